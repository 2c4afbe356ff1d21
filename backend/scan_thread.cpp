// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The job's reading thread: polls the SDK's scan status, stores each page the SDK hands over
// in the page queue, and stops at the end of the job, a failed read, or the page time-out;
// whenever it stops taking pages it opens the queue's last gate and records why
// (read_end). It reports its outcomes to the engine (reader_reports), which moves its state.
// Between polls it sleeps on the job's reader eventfd, so a cancel wakes it at once. While
// the front end has not taken the pages already stored (queue_limit of them) it asks the
// SDK for nothing and looks at the queue again on a short timer that grows to the poll
// interval: the device keeps the next sheet, the page time-out does not run, and the front
// end's taking of a page costs no system call. On a cancel, a release by the front end, or
// a time-out it asks the SDK once to abort the scan and hands back every page that still
// arrives; on a cancel it also gives back the pages already queued and, once the device is
// done and every page is back, the SDK. Without a cancel the thread sleeps, once the device
// is done, until the front end releases the job.
#include "scan_thread.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "scan_engine.h"
#include "scan_queue.h"
#include "writelog.h"
#include "wqsdkwrapper.h"

static const char kModule[] = "scan";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)

namespace {

int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Once per job: the reading stops taking pages. Asks the SDK to abort and fixes how long the
// drain may last from now (a short bound when the SDK took the abort, else a page time-out).
void stop_reading(ScanJob *job, const ScanTiming &t, int timeout_s, int64_t now, const char *why) {
    if (!reader_reports(job, OUTCOME_ABORTED, "stop_reading"))
        return;
    if (job_cancelled(job)) {
        reader_record_end(job, READ_END_CANCELLED);
        hand_back_queued_pages(job); // the front end may make no further call for a while
    }
    LOG("wqsdkwrapper_AbortScanning (%s)\n", why);
    const int32_t rc = wqsdkwrapper_AbortScanning();
    const int seconds = rc == 0 ? t.abort_drain_seconds : timeout_s;
    if (rc != 0)
        LOG("AbortScanning refused %x: the job drains\n", static_cast<unsigned>(rc));
    job->drain_deadline_ms = now + static_cast<int64_t>(seconds) * t.ms_per_second;
}

bool draining(const ScanJob *job) {
    return reader_state(job) == READER_DRAINING;
}

// The first look again at a full queue, in milliseconds; each later one waits twice as long,
// up to the poll interval.
const int kRoomFirstLookMs = 1;

// Back-pressure: while the queue holds queue_limit pages the front end has not taken, the
// thread takes no further page from the SDK. Returns when there is room or the job stops.
// Nobody wakes it for room (taking a page costs the front end no system call): it looks
// again after 1 ms, then after twice as long each time up to its poll interval, so a
// quick reader finds the queue refilled and a slow one costs a few wake-ups a second. A
// cancel or a release wakes it at once.
void wait_for_room(ScanJob *job, const ScanTiming &t) {
    bool said = false;
    int look_ms = kRoomFirstLookMs;
    while (!reader_should_stop(job) && queue_full(job)) {
        if (!said)
            LOG("read_one_page: %d pages wait for the front end\n", job->queue_limit);
        said = true;
        scan_wake_reader_sleep(&job->wake, look_ms < t.poll_ms ? look_ms : t.poll_ms);
        look_ms = look_ms < t.poll_ms ? 2 * look_ms : t.poll_ms;
    }
}

} // namespace

std::atomic<int> g_scan_ms_per_second{1000};
std::atomic<int> g_scan_poll_ms{200};
std::atomic<int> g_scan_abort_drain_seconds{2};

ScanTiming scan_timing(void) {
    return ScanTiming{g_scan_ms_per_second.load(), g_scan_poll_ms.load(), g_scan_abort_drain_seconds.load()};
}

int scan_page_timeout_seconds(int dpi) {
    if (dpi < 300)
        return 10;
    if (dpi > 600)
        return 120;
    return 30;
}

namespace {

// Why the reading ends when the device sat in `status` for a whole page time-out: nobody
// fed paper, or a feeder that waits for a next page after its last sheet (the paper ran
// out), or else the device stopped in the middle of a page or before its first one.
ReadEnd timed_out(int32_t status, int pages_stored) {
    if (status == SDK_STATUS_WAITINGDOCUMENTINSERTION)
        return READ_END_NO_PAPER;
    if (status == SDK_STATUS_WAITINGNEXTPAGE && pages_stored > 0)
        return READ_END_NO_PAPER;
    return READ_END_DEVICE_STOPPED;
}

// Polls the device until it has a page (XFERREADY) or is done (ALLEND): SDK_STATUS_XFERREADY,
// SDK_STATUS_ALLEND, or -1 when the drain after an abort ran out. Asks for the abort on a
// cancel, a release or the page time-out, and records why the reading ends on a time-out.
int32_t wait_for_page(ScanJob *job, const ScanTiming &t, int timeout) {
    const int64_t start = now_ms(); // the time-out counts the device's time, not the front end's
    int32_t previous = SDK_STATUS_STANDBY;
    for (;;) {
        const int64_t now = now_ms();
        if (!draining(job)) {
            if (reader_should_stop(job)) {
                stop_reading(job, t, timeout, now, "after sane_cancel");
            } else if ((now - start) / t.ms_per_second > timeout) {
                LOG("read_one_page: time-out after %d s\n", timeout);
                reader_record_end(job, timed_out(previous, job->pages_stored));
                stop_reading(job, t, timeout, now, "after a time-out");
            }
        }
        if (draining(job) && now > job->drain_deadline_ms)
            return -1;
        LOG("wqsdkwrapper_GetScanStatus\n");
        const int32_t st = wqsdkwrapper_GetScanStatus();
        if (st != previous) {
            LOG("GetScanStatus() %s\n", sdk_status_name(st));
            previous = st;
        }
        if (st == SDK_STATUS_XFERREADY || st == SDK_STATUS_ALLEND)
            return st;
        scan_wake_reader_sleep(&job->wake, t.poll_ms);
    }
}

// Reads the page the device has ready and stores it in the queue, or hands it straight back
// when the queue takes no more pages.
ReadStep take_page(ScanJob *job) {
    ScannedBmpData record;
    memset(&record, 0, sizeof record);
    int32_t pagenum = 0;
    LOG("ReadImageData  XFERREADY pagenum = %d; start\n", pagenum);
    LOG("wqsdkwrapper_ReadImageData\n");
    const int32_t result = wqsdkwrapper_ReadImageData(&record, &pagenum);
    if (reader_state(job) != READER_READING || reader_should_stop(job)) {
        LOG("wqsdkwrapper_FreeImageData (after sane_cancel)\n");
        wqsdkwrapper_FreeImageData(pagenum);
        return result == 0 ? READ_STEP_NEXT : READ_STEP_STOPPED;
    }

    LOG("ReadImageData  pagenum = %d; result=%x ptr=%lx\n", pagenum, static_cast<unsigned>(result),
        log_address(record.pDataPtr));
    const PageStore added = add_page_to_pagelink(job, &record, pagenum, static_cast<unsigned>(result));
    if (added == PAGE_NOT_STORED) {
        // Not stored: the page goes straight back.
        wqsdkwrapper_FreeImageData(pagenum);
        reader_record_end(job, READ_END_DEVICE_STOPPED);
        return READ_STEP_STOPPED;
    }
    job->last_received_page = pagenum;
    job->pages_stored += 1;
    if (added == PAGE_STORED_LAST) {
        // Stored as the last record (the batch ends there with NO_MEM): later pages are
        // handed back until the SDK is done.
        reader_reports(job, OUTCOME_QUEUE_CLOSED, "take_page");
    }
    if (result == 0)
        return READ_STEP_NEXT;
    // The failed page is stored with its code; the device ends the job there.
    reader_record_end(job, READ_END_NO_PAPER);
    return READ_STEP_STOPPED;
}

} // namespace

ReadStep read_one_page(ScanJob *job) {
    const ScanTiming t = scan_timing();
    const int timeout = scan_page_timeout_seconds(job->scan_param.resolutionX);
    if (!draining(job))
        wait_for_room(job, t);
    ReadStep step;
    switch (wait_for_page(job, t, timeout)) {
    case SDK_STATUS_XFERREADY:
        step = take_page(job);
        break;
    case SDK_STATUS_ALLEND:
        LOG("ReadImageData  ALLEND pagenum = %d\n", 0);
        if (!draining(job)) {
            job->total_pages = job->last_received_page.load();
            reader_record_end(job, READ_END_NO_PAPER); // the feeder is empty: the batch is over
        }
        step = READ_STEP_ALL_DONE;
        break;
    default:
        step = READ_STEP_STOPPED; // the drain ran out
        break;
    }
    // Whenever the reading stops taking pages, a front end waiting for one wakes up.
    if (step != READ_STEP_NEXT)
        unlock_last_pagelink_mutex(job);
    return step;
}

void *scan_all_page(void *arg) {
    ScanJob *job = static_cast<ScanJob *>(arg);
    while (read_one_page(job) == READ_STEP_NEXT) {}
    reader_reports(job, OUTCOME_DEVICE_DONE, "scan_all_page");
    // The device is done, but the job lives on until the front end releases it. A cancel
    // meanwhile (a front end that goes quiet after it) gets the pages back at once and, once
    // the last one is back (a read that copies from one lets it go first), the SDK.
    for (;;) {
        if (job_state(job) == JOB_RELEASING)
            return nullptr; // the release hands back what is left
        if (!job_cancelled(job)) {
            scan_wake_reader_sleep(&job->wake, -1);
            continue;
        }
        switch (hand_back_queued_pages(job)) {
        case HANDED_BACK_ALL:
            job_give_back_sdk(job);
            return nullptr;
        case HAND_BACK_LEFT_TO_RELEASE:
            return nullptr;
        case HAND_BACK_PENDING:
            scan_wake_reader_sleep(&job->wake, kRoomFirstLookMs);
            break;
        }
    }
}
