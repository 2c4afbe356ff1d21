// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The page queue between a job's reading thread and the front end's thread. Every function
// takes the job; each says which thread calls it.
#ifndef TAMRIX_BACKEND_SCAN_QUEUE_H
#define TAMRIX_BACKEND_SCAN_QUEUE_H

#include <atomic>

#include "page.h"
#include "scan_engine.h"
#include "sdk_records.h"

// Front end, at a job start: the queue of one placeholder expecting page 1, and the job's
// wake-ups (made once). False when there is no memory or no wake-up.
bool initialize_pagelink(ScanJob *job);

// What add_page_to_pagelink did with a page.
enum PageStore {
    PAGE_STORED, // stored, a placeholder behind it
    PAGE_STORED_LAST, // stored, but no placeholder could be made: the queue takes no more
    PAGE_NOT_STORED // no queue, or nothing waits to be filled
};
// Reading thread: the page becomes the placeholder's, and its gate opens.
PageStore add_page_to_pagelink(ScanJob *job, const ScannedBmpData *image, int pagenum, unsigned status);
// Reading thread, whenever it stops taking pages: the last record's gate opens. False when
// there is no queue.
bool unlock_last_pagelink_mutex(ScanJob *job);
// Reading thread: the queue holds queue_limit stored pages the front end has not taken.
bool queue_full(const ScanJob *job);

// Front end, at the read that finds the current page read to its end: the page's image goes
// back to the SDK now, with its trace lines, while the front end writes the page out; the
// record stays current (the job's parameters) until the next sane_start takes it out. Once:
// a page given back already (after a cancel, say) is not given back again.
void give_back_read_page(ScanJob *job, PageRecord *page);
// Front end (sane_start): takes the current page `current` out (null: none yet), its image
// handed back unless its last read did that, with every skipped page before the next one;
// then waits for the next deliverable page and counts it as taken. *page_status gets the
// SANE status of its error code (GOOD: none), decoded once here. Null when the job's reading
// stopped first, or with *cancelled set on a cancel.
PageRecord *take_next_page(ScanJob *job, PageRecord *current, bool *cancelled, SANE_Status *page_status);
// The page claim (scan_queue.cpp says why it is sound): true while membarrier's expedited
// barrier is registered for the process, so that the claim's store may be a plain one.
// Hidden: the library's own, read without a look-up table on the read path.
extern bool g_claim_barrier __attribute__((visibility("hidden")));

// Front end (sane_read): the page it copies from is marked (false: the job was cancelled:
// nothing is copied), and let go again. The claim holds the read's one look at the cancel
// count.
inline bool claim_page(ScanJob *job, PageRecord *page) {
    if (__builtin_expect(g_claim_barrier, 1)) {
        job->page_in_use.store(page, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst); // the barrier's other half
    } else {
        job->page_in_use.store(page);
    }
    if (!job_cancelled(job))
        return true;
    job->page_in_use.store(nullptr, std::memory_order_release); // cancelled: no read copies
    return false;
}
inline void unclaim_page(ScanJob *job) {
    // The rows copied before happen before a hand-back that reads the cleared claim; after a
    // cancel the reading thread gives this page back once it sees it let go.
    job->page_in_use.store(nullptr, std::memory_order_release);
}

// What the reading thread's hand-back after a cancel came to.
enum HandBack {
    HANDED_BACK_ALL, // every page is back, none on its way: the SDK may go back
    HAND_BACK_PENDING, // a read copies from a page, or a page is on its way back: look again
    HAND_BACK_LEFT_TO_RELEASE // no process-wide barrier now (a child after fork): the release does it
};
// Reading thread, after a cancel: every stored page that no sane_read is copying goes back
// to the SDK now, each with the release's trace lines.
HandBack hand_back_queued_pages(ScanJob *job);

// A child made by fork deletes its copy of the parent's job: the records are freed, no page
// goes back to the SDK, no lock is taken (the parent's thread may have held it).
void forget_page_link(ScanJob *job);
// Front end, in the release: the page of that number goes back (with its trace lines) and its
// record goes. False when there is no queue.
bool remove_page_from_pagelink(ScanJob *job, int page);
// Front end, the release: every page still held goes back with its trace lines, every record
// goes. False when there is no queue.
bool remove_page_link(ScanJob *job);
// The queue's records in the trace (with the log on). False when there is no queue.
bool debug_print_all_pagelink(ScanJob *job);

// The wake-ups (ScanWake), made by initialize_pagelink. Writing is async-signal-safe.
// sane_cancel (any thread or a signal handler): wakes the front end's page wait.
void scan_wake_frontend(ScanWake *wake);
// sane_cancel and the release: wakes the reading thread.
void scan_wake_reader(ScanWake *wake);
// Reading thread: sleeps up to `us` microseconds (-1: no limit), less when woken.
void scan_wake_reader_sleep(ScanWake *wake, long us);
// Front end, when the job's record goes: the descriptors are closed.
void scan_wake_close(ScanWake *wake);

#endif
