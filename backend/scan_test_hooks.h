// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// What only the tests and the fuzzers use of the scan engine: the reading thread's clocks,
// a job that runs without a device (its pages stored by hand, as the reading thread would),
// and read-only accessors of the queue. Linked into the test archive of the backend, never
// into the shared library.
#ifndef TAMRIX_BACKEND_SCAN_TEST_HOOKS_H
#define TAMRIX_BACKEND_SCAN_TEST_HOOKS_H

#include <vector>

#include "page.h"
#include "scan_job.h"
#include "scan_thread.h"

// Sets the reading thread's clocks (null: the defaults, 1000, 200, 2); a length below 1
// counts as 1.
void scan_set_timing(const ScanTiming *timing);

// A job made by the engine's constructor and driven through its start events without a
// device: no SDK claim, no SDK scan, no reading thread; its queue is open and its rows are
// cut by `mode_id`. Pages are stored with add_page_to_pagelink; scan_job_delete ends it.
ScanJob *scan_test_job(int mode_id);
// The reading thread's last word on such a job: the device reported `total` pages (-1: it
// never did), and the last gate opens.
void scan_test_reading_ends(ScanJob *job, int total);

// The queue as it stands: each record's page number, in list order (the placeholder last).
std::vector<int> scan_test_queue_numbers(const ScanJob *job);
// The head record (null: no queue).
const PageRecord *scan_test_queue_head(const ScanJob *job);
struct ScanTestProgress {
    int current_page; // the page the front end reads, or reads next
    int last_received_page; // the latest page the reading thread stored
    int total_pages; // -1 until the device reports the end
};
ScanTestProgress scan_test_progress(const ScanJob *job);

#endif
