// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The scan engine's own record of a handle's job, seen only by the scan_* modules: the two
// state machines (the front end's batch and the reading thread), the cancel's base, why the
// reading ended, the wake-ups, the page queue with its counters, the ScanParam record and
// the reading thread. The engine makes the record when the handle opens and frees it when
// the handle closes; the handle keeps only a pointer to it.
//
// The front end's batch (ScanJob::batch), changed only on the front end's thread, only by
// batch_move:
//
//                 sane_start            started            takes the next page
//   IDLE/FAILED ------------> STARTING --------> NO_PAGE <--------------------> PAGE
//        ^                       |                  |     hands the page back     |
//        |                       |                  | no page follows             |
//        |                       |                  v                             |
//        |                       |                 OVER                           |
//        |                       v                  v                             v
//        +--- joined, freed --- RELEASING <---------+-----------------------------+
//                           (a failed start, a cancel, sane_close)
//
// The reading thread (ScanJob::reader), changed by reader_move: to READING by the front end
// just before it creates the thread, back to NONE by the front end once it joined it (or the
// thread could not be made); every other change by the reading thread itself:
//
//      NONE --> READING --the queue cannot grow--> CLOSED
//                  |                                 |
//                  +--cancel, release, time-out------+--> DRAINING (AbortScanning asked once)
//                  |                                 |        |
//                  +----------the device is done-----+--------+--> HOLDING --joined--> NONE
//
// A cancel is not a state: it is the handle's cancel count moving on from the job's own.
#ifndef TAMRIX_BACKEND_SCAN_ENGINE_H
#define TAMRIX_BACKEND_SCAN_ENGINE_H

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <sane/sane.h>

#include "device.h"
#include "page.h"
#include "scan_wake.h"

// A pointer as the engine's log lines print it (%lx).
inline unsigned long log_address(const void *p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

enum BatchState {
    BATCH_IDLE, // no job
    BATCH_FAILED, // no job: the latest sane_start failed, and a sane_read hears its status
    BATCH_STARTING, // sane_start builds the ScanParam record and starts the SDK scan
    BATCH_NO_PAGE, // the job runs and no page is current (before the first, or between two)
    BATCH_PAGE, // a page is current (current_page_record)
    BATCH_OVER, // no page follows the batch's pages: SANE_STATUS_NO_DOCS until sane_cancel
    BATCH_RELEASING // the front end releases the job: the reading thread stops, is joined
};

enum ReaderState {
    READER_NONE, // no reading thread
    READER_READING, // polls the device and stores its pages
    READER_CLOSED, // the queue takes no more pages (no memory): what still arrives goes back
    READER_DRAINING, // the device was asked to abort: what still arrives goes back
    READER_HOLDING // the device is done: the queue waits for the front end's release
};

// Why the reading ended, as the front end's next sane_start after the last page hears it.
// The first reason stays.
enum ReadEnd {
    READ_END_NONE, // still reading
    READ_END_NO_PAPER, // the feeder is empty, nobody fed paper, or a failed page ended the job
    READ_END_CANCELLED, // sane_cancel
    READ_END_DEVICE_STOPPED, // the device stopped in the middle of the job
    READ_END_NO_MEMORY // no record for the next page
};

// How the current page's rows are cut for the job's mode, worked out at the page's first read
// (the front end's own): bytes a row gives the front end, the distance between rows in the
// SDK's image, whether the bytes are inverted (1-bit), and where the reading stands.
struct PageCut {
    const PageRecord *page; // the page this cut is of (null: none yet)
    int status; // 0, or the copy's error when the page cannot be cut into rows
    int64_t row_bytes;
    int64_t stride;
    bool invert;
    int64_t rows; // rows on the page
    int64_t next_row; // the first row not yet delivered in whole
    int space; // the buffer space of the latest whole-row read (-1: none yet)
    int64_t space_rows; // the further whole rows such a read takes
};

struct ScanJob {
    std::atomic<int> batch; // BatchState: written by the front end's thread only
    std::atomic<int> reader; // ReaderState
    // The handle's cancel_requested counts the cancels; this is its value when the job's
    // sane_start began, so the job is cancelled once the two differ.
    std::atomic<int> cancel_base;
    std::atomic<int> read_end; // ReadEnd
    int failure; // in BATCH_FAILED: the status of the sane_start that failed
    ScanWake wake;
    pthread_t thread; // the reading thread, while reader is not NONE
    ScanParam *scan_param; // the record the SDK scan was started with
    ScanSettings settings; // the settled options when the job started (its mode cuts the rows)
    int queue_limit; // stored pages the front end has not taken that the reading thread may hold

    // The page queue (scan_queue). Its shape and the counters below are guarded by the
    // handle's mutex.
    PageRecord *pagelink;
    int untaken_pages; // stored pages not yet made current
    int reader_waits_for_room; // the reading thread sleeps while the queue is full
    // The page a sane_read is copying from: set and cleared by the front end without the
    // lock, read under it by the reading thread (scan_queue.cpp says why that suffices).
    std::atomic<PageRecord *> page_in_use;
    // The front end's own:
    PageRecord *current_page_record; // in BATCH_PAGE: the page sane_read takes rows from
    int current_page; // its number (the next one's before the first)
    int pages; // pages of the job made current so far
    PageCut cut; // the current page's rows
    // Written by the reading thread, read by the front end's:
    std::atomic<int> last_received_page;
    std::atomic<int> total_pages; // -1 until the device reports the end
    // The reading thread's own:
    int pages_stored; // pages it stored in the queue
    int64_t drain_deadline_ms; // end of the drain after an abort
    // A cancelled job gives the SDK back by itself, under the handle's mutex: the reading
    // thread ended after the cancel, and whoever then finds every page back releases it once.
    int reader_gone;
    int sdk_back;
    std::atomic<unsigned> process; // sdk_process() when the job started: another one in a child after fork
};

// The front end's batch moves to `to`; false (and nothing changes) when the drawing above
// has no such arrow from the present state. Front end's thread only.
bool batch_move(ScanJob *job, BatchState to, int failure = SANE_STATUS_GOOD);
// The reading thread's state moves to `to`; false when there is no such arrow.
bool reader_move(ScanJob *job, ReaderState to);

inline BatchState batch_state(const ScanJob *job) {
    return static_cast<BatchState>(job->batch.load());
}
inline ReaderState reader_state(const ScanJob *job) {
    return static_cast<ReaderState>(job->reader.load());
}
// The handle has a job: from the start of its sane_start to its release.
inline bool batch_running(const ScanJob *job) {
    const BatchState b = batch_state(job);
    return b != BATCH_IDLE && b != BATCH_FAILED;
}

// A cancel came since the job (or, with no job, the latest sane_start) began.
inline bool scan_job_cancelled(const My_Scanner *h) {
    return h->cancel_requested.load() != h->job->cancel_base.load();
}

// Reading thread: the job is cancelled or being released.
inline bool scan_reader_should_stop(const My_Scanner *h) {
    return scan_job_cancelled(h) || batch_state(h->job) == BATCH_RELEASING;
}

// Records why the job's reading ended: the first reason stays.
inline void scan_record_stop(My_Scanner *h, ReadEnd why) {
    int none = READ_END_NONE;
    h->job->read_end.compare_exchange_strong(none, why);
}

#endif
