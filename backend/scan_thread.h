// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// A job's reading thread: polls the SDK, stores the pages, stops at the end, a failed read,
// a time-out or a cancel. Its clocks are kept in one place (scan_test_hooks.h shortens them).
#ifndef TAMRIX_BACKEND_SCAN_THREAD_H
#define TAMRIX_BACKEND_SCAN_THREAD_H

#include <atomic>

struct ScanJob;

// Clocks of the reading thread: the page time-outs (10, 30, 120 seconds by resolution) and
// the bound of the drain after an accepted abort are counted in seconds of `ms_per_second`
// milliseconds; the thread polls the SDK every `poll_ms`.
struct ScanTiming {
    int ms_per_second;
    int poll_ms;
    int abort_drain_seconds;
};
ScanTiming scan_timing(void);
// The clocks scan_timing reads: 1000, 200 and 2 unless a test hook changed them.
extern std::atomic<int> g_scan_ms_per_second, g_scan_poll_ms, g_scan_abort_drain_seconds;

// The reading thread's body; its argument is the job.
void *scan_all_page(void *job);

// What one round of the reading thread came to.
enum ReadStep {
    READ_STEP_NEXT, // a page was taken (or handed back): poll for the next one
    READ_STEP_ALL_DONE, // the device reported the end of the job
    READ_STEP_STOPPED // the reading stopped: a failed page, a time-out, the drain's end, no queue
};
ReadStep read_one_page(ScanJob *job);
// Seconds the reading thread waits for one page at the given resolution.
int scan_page_timeout_seconds(int dpi);

#endif
