// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The scan engine's record of a job (ScanJob), seen only by the scan_* modules and their
// tests: its lock, its cancel count and base, the scanner it scans, its two state machines,
// the wake-ups, the page queue with its counters, the ScanParam record and the reading
// thread. The engine's API is scan_job.h; its state machines' tables are in scan_state.cpp,
// the only place that changes them (docs/architecture.md shows the tables).
#ifndef TAMRIX_BACKEND_SCAN_ENGINE_H
#define TAMRIX_BACKEND_SCAN_ENGINE_H

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <sane/sane.h>

#include "device.h"
#include "page.h"
#include "scan_job_types.h"

// A pointer as the engine's log lines print it (%lx).
inline unsigned long log_address(const void *p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// How the current page's rows are cut for the job's mode, worked out when the page becomes
// current: bytes a row gives the front end, the distance between rows in the SDK's image,
// whether the bytes are inverted (1-bit), and where the reading stands.
struct PageCut {
    bool ok; // false: the page cannot be cut into rows (a read answers SANE_STATUS_INVAL)
    int64_t rows; // rows on the page (-1: not worked out yet)
    int64_t next_row; // the first row not yet delivered in whole
    const unsigned char *row; // that row's first byte in the SDK's image
    int64_t offset; // bytes of that row already delivered (a read shorter than a row)
    int64_t row_bytes;
    int64_t stride;
    int64_t width; // pixels a row
    bool invert;
    int space; // the buffer space of the latest whole-row read (-1: none yet)
    int64_t space_rows; // the further whole rows such a read takes
};

// The job's wake-ups (scan_queue.h): two eventfds. The front end's thread sleeps on one while
// it waits for a page (a page's arrival and a cancel write to it); the reading thread sleeps
// on the other between its polls of the SDK and while the queue is full (a cancel and a
// release write to it). A page's arrival writes only while the front end sleeps on its
// gate, so a page that is there already costs no system call on either side.
struct ScanWake {
    std::atomic<int> open; // both descriptors exist (set after them)
    int frontend_fd;
    int reader_fd;
    std::atomic<int> frontend_waits; // the front end sleeps (or is about to) on a gate
};

struct ScanJob {
    // ---- fixed from the constructor on
    int device_index; // the scanner the job scans: its place in the available-scanner list
    pthread_mutex_t lock; // guards the queue's shape (the fields marked "lock" below)
    ScanJobPlanner planner; // the owner's plan of each start

    // ---- the cancel: sane_cancel adds to `cancels`; the job is cancelled once it differs
    // from `cancel_base`, its value when the job's sane_start began.
    std::atomic<int> cancels;
    std::atomic<int> cancel_base;

    // ---- the state machines (scan_state.cpp's tables)
    std::atomic<int> batch; // JobState: written by the front end's thread only
    std::atomic<int> reader; // ReaderState
    std::atomic<int> read_end; // ReadEnd: the first reason stays
    SANE_Status failure; // in JOB_FAILED: the status of the sane_start that failed
    std::atomic<int> sdk_held; // 1 while the job holds the SDK (given back once)

    ScanWake wake;
    pthread_t thread; // the reading thread, while reader is not NONE
    ScanParam scan_param; // the record the SDK scan was started with
    ScanSettings settings; // the settled options when the job started (its mode cuts the rows)
    bool one_sheet; // its source holds one sheet: a start after its pages begins a new job
    int queue_limit; // stored pages the front end has not taken that the reading thread may hold

    // ---- the page queue (scan_queue)
    PageRecord *pagelink; // lock
    std::atomic<int> untaken; // stored pages not yet taken (the reading thread's look at a full queue)
    std::atomic<int> returns_in_flight; // pages marked as given back whose FreeImageData runs
    // The page a sane_read is copying from: set and cleared by the front end without the
    // lock, read under it by the reading thread (scan_queue.cpp says why that suffices).
    std::atomic<PageRecord *> page_in_use;

    // ---- the front end's own
    PageRecord *current_page_record; // in JOB_PAGE: the page sane_read takes rows from
    int current_page; // its number (the next one's before the first)
    int pages; // pages of the job made current so far
    PageCut cut; // the current page's rows

    // ---- written by the reading thread, read by the front end's
    std::atomic<int> last_received_page;
    std::atomic<int> total_pages; // -1 until the device reports the end
    // ---- the reading thread's own
    int pages_stored; // pages it stored in the queue
    bool barrier_passed; // its hand-back after the cancel made every thread pass a barrier
    int64_t drain_deadline_ms; // end of the drain after an abort
    // sdk_process() when the job started: another value in a child made by fork, which has
    // neither the job's reading thread nor its SDK job.
    std::atomic<unsigned> process;
};

inline JobState job_state(const ScanJob *job) {
    return static_cast<JobState>(job->batch.load(std::memory_order_relaxed));
}
inline ReaderState reader_state(const ScanJob *job) {
    return static_cast<ReaderState>(job->reader.load());
}
// The job runs: from the start of its sane_start to its release.
inline bool job_running(const ScanJob *job) {
    const JobState b = job_state(job);
    return b != JOB_IDLE && b != JOB_FAILED;
}

// A cancel came since the job (or, with no job, the latest sane_start) began.
inline bool job_cancelled(const ScanJob *job) {
    return job->cancels.load() != job->cancel_base.load(std::memory_order_relaxed);
}

// Reading thread: the job is cancelled or being released.
inline bool reader_should_stop(const ScanJob *job) {
    return job_cancelled(job) || job_state(job) == JOB_RELEASING;
}

// The reading thread's outcomes, which the engine turns into its arrows (scan_state.cpp).
enum ReaderOutcome {
    OUTCOME_THREAD_MADE, // the front end made the thread: READING
    OUTCOME_THREAD_GONE, // the front end joined it, or it could not be made: NONE
    OUTCOME_QUEUE_CLOSED, // a page was stored as the last record (no memory): CLOSED
    OUTCOME_ABORTED, // a cancel, a release or a time-out: AbortScanning asked once
    OUTCOME_DEVICE_DONE, // the device is done (ALLEND, a failed page, the drain's end)
    READER_OUTCOME_COUNT
};

// The engine's two tables (scan_state.cpp): the state each event or outcome leads to from
// each state, -1 where there is no arrow; and the names the log and the architecture
// document give them.
extern const signed char kJobArrows[JOB_STATE_COUNT][JOB_EVENT_COUNT];
extern const signed char kReaderArrows[READER_STATE_COUNT][READER_OUTCOME_COUNT];
extern const char *const kJobStateNames[JOB_STATE_COUNT];
extern const char *const kJobEventNames[JOB_EVENT_COUNT];
extern const char *const kReaderStateNames[READER_STATE_COUNT];
extern const char *const kReaderOutcomeNames[READER_OUTCOME_COUNT];
// Front end's thread: the event moves the job (scan_state.cpp's table); false, and nothing
// changes, when the table refuses (the log line names the state, the event and `caller`).
bool job_event(ScanJob *job, JobEvent event, const char *caller);
// Reading thread (and the front end for the two thread outcomes): the engine moves the
// reading thread's state; false when its table refuses (the log line names both).
bool reader_reports(ScanJob *job, ReaderOutcome outcome, const char *caller);
// Reading thread: why the reading ended (the first reason stays).
void reader_record_end(ScanJob *job, ReadEnd why);
// Reading thread, once it makes no further SDK call and every page went back: the job
// gives the SDK back by itself (a cancelled job, so no other handle has to end it).
void job_give_back_sdk(ScanJob *job);

#endif
