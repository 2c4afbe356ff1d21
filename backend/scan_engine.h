// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The scan engine's own record of a handle's job, seen only by the scan_* modules (and the
// engine's tests): its state, the cancel's base, why its reading ended, the wake-ups, the
// back-pressure counters and the reading thread's bookkeeping. The handle keeps the page
// queue, the page counters and the ScanParam record; the engine makes this record when the
// handle opens and frees it when the handle closes.
#ifndef TAMRIX_BACKEND_SCAN_ENGINE_H
#define TAMRIX_BACKEND_SCAN_ENGINE_H

#include <atomic>
#include <cstdint>
#include <sane/sane.h>

#include "device.h"
#include "page.h"
#include "scan_wake.h"

// A pointer as the engine's log lines print it (%lx).
inline unsigned long log_address(const void *p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

struct ScanJob {
    std::atomic<int> state; // JobState (page.h)
    // The handle's cancel_requested counts the cancels; this is its value when the job's
    // sane_start began, so the job is cancelled once the two differ.
    std::atomic<int> cancel_base;
    std::atomic<int> release; // the front end releases the job: the reading thread stops
    std::atomic<int> stop_status; // why the reading ended (a SANE status; 0 while it reads)
    ScanWake wake;
    int thread_started; // the reading thread exists and is not joined yet
    ScanSettings settings; // the settled options when the job started (its mode cuts the rows)
    int pages; // pages of the job made current so far
    int start_failure; // the status of the latest sane_start when it failed, else 0
    int queue_limit; // stored pages the front end has not taken that the reading thread may hold
    // Under the handle's mutex:
    int untaken_pages; // stored pages not yet made current
    PageRecord *page_in_use; // the page a sane_read is copying from
    int handed_back; // the reading thread gave the cancelled job's pages back
    // The reading thread's own:
    int reading_closed; // the queue takes no more pages
    int stopping; // it asked the SDK to abort and drains
    int abort_sent; // AbortScanning was asked
    int64_t drain_deadline_ms; // end of the drain after an abort
};

// The one way the state changes (besides the release to JOB_IDLE): from `from` to `to`
// when it is `from`. Lock-free.
inline bool scan_job_move(My_Scanner *h, int from, int to) {
    return h->job->state.compare_exchange_strong(from, to);
}

// A cancel came since the job (or, with no job, the latest sane_start) began.
inline bool scan_job_cancelled(const My_Scanner *h) {
    return h->cancel_requested.load() != h->job->cancel_base.load();
}

// Reading thread: the job is cancelled or being released.
inline bool scan_reader_should_stop(const My_Scanner *h) {
    return scan_job_cancelled(h) || h->job->release.load() != 0;
}

// Why the job's reading ended, as the front end will hear it: the first reason stays.
inline void scan_record_stop(My_Scanner *h, int status) {
    int none = 0;
    h->job->stop_status.compare_exchange_strong(none, status);
}

#endif
