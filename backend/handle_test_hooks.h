// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// What only the tests change in the handle table: how many generations a slot has before
// it is retired, so that a test drives one slot through the end of its generations in a few
// opens. Linked into the test archive of the backend, never into the shared library.
#ifndef TAMRIX_BACKEND_HANDLE_TEST_HOOKS_H
#define TAMRIX_BACKEND_HANDLE_TEST_HOOKS_H

// A slot is retired after its open with generation `limit`; 0: the product's (as many as a
// handle value's bits hold).
void handle_set_generation_limit(unsigned limit);

#endif
