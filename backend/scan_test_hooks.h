// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// What only the tests and the fuzzers change in the scan engine: the reading thread's
// clocks. Linked into the test archive of the backend, never into the shared library.
#ifndef TAMRIX_BACKEND_SCAN_TEST_HOOKS_H
#define TAMRIX_BACKEND_SCAN_TEST_HOOKS_H

#include "scan_thread.h"

// Sets the reading thread's clocks (null: the defaults, 1000, 200, 2); a length below 1
// counts as 1.
void scan_set_timing(const ScanTiming *timing);

#endif
