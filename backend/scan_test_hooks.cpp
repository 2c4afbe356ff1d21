// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The scan engine's test hooks (see scan_test_hooks.h).
#include "scan_test_hooks.h"

#include <pthread.h>

#include "scan_engine.h"
#include "scan_queue.h"

void scan_set_timing(const ScanTiming *t) {
    const ScanTiming defaults = {1000, 200, 2};
    if (t == nullptr)
        t = &defaults;
    // The page time-out divides by this length, so a zero must not get through.
    g_scan_ms_per_second = t->ms_per_second > 0 ? t->ms_per_second : 1;
    // A negative length would make the reader's poll sleep without limit, and zero would make it
    // spin.
    g_scan_poll_ms = t->poll_ms > 0 ? t->poll_ms : 1;
    g_scan_abort_drain_seconds = t->abort_drain_seconds;
}

ScanJob *scan_test_job(int mode_id) {
    ScanJob *job = scan_job_new(-1, ScanJobPlanner{nullptr, nullptr});
    if (job == nullptr)
        return nullptr;
    // A new job must be IDLE here: the start event leads to STARTING, and the started event below
    // to NO_PAGE, from which a page can be taken.
    job_event(job, EVENT_START, "scan_test_job");
    job->queue_limit = kDefaultQueuedPages;
    initialize_pagelink(job);
    job->settings.mode_id = mode_id;
    job_event(job, EVENT_STARTED, "scan_test_job");
    return job;
}

// The total and the reason are set before the gate opens, as a waiting front end may go on at
// once. Only the first recorded reason counts, so a repeated call leaves it unchanged.
void scan_test_reading_ends(ScanJob *job, int total) {
    job->total_pages = total;
    reader_record_end(job, READ_END_NO_PAPER);
    unlock_last_pagelink_mutex(job);
}

std::vector<int> scan_test_queue_numbers(const ScanJob *job) {
    std::vector<int> out;
    // The lock keeps the links steady during the walk; the cast is needed because locking changes
    // the mutex of a const job.
    pthread_mutex_lock(const_cast<pthread_mutex_t *>(&job->lock));
    for (const PageRecord *p = job->pagelink; p != nullptr; p = p->next)
        out.push_back(p->pagenum);
    pthread_mutex_unlock(const_cast<pthread_mutex_t *>(&job->lock));
    return out;
}

// Takes no lock, and the record stays the queue's: the pointer must not be used after that record
// is taken out.
const PageRecord *scan_test_queue_head(const ScanJob *job) {
    return job->pagelink;
}

ScanTestProgress scan_test_progress(const ScanJob *job) {
    return ScanTestProgress{job->current_page, job->last_received_page.load(), job->total_pages.load()};
}
