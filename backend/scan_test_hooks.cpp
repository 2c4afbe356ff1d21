// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The scan engine's test hooks (see scan_test_hooks.h).
#include "scan_test_hooks.h"

void scan_set_timing(const ScanTiming *t) {
    const ScanTiming defaults = {1000, 200, 2};
    if (t == nullptr)
        t = &defaults;
    g_scan_ms_per_second = t->ms_per_second > 0 ? t->ms_per_second : 1;
    g_scan_poll_ms = t->poll_ms > 0 ? t->poll_ms : 1;
    g_scan_abort_drain_seconds = t->abort_drain_seconds;
}
