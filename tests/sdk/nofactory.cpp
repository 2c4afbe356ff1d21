// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// A library named like the scanner SDK that lacks its factory.
extern "C" int NotTheFactory(void) {
    return 42;
}
