// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The job's reading thread: polls the SDK's scan status, stores each page the SDK hands over
// in the page queue, and stops at the end of the job, a failed read, or the page time-out;
// whenever it stops taking pages it opens the queue's last gate and records why
// (read_end). Between polls it sleeps on the handle's reader eventfd, so a cancel wakes it
// at once. While the front end has not taken the pages already stored (queue_limit of them)
// it asks the SDK for nothing and sleeps until a page is taken: the device keeps the next
// sheet, and the page time-out does not run. On a cancel, a release by the front end, or a
// time-out it asks the SDK once to abort the scan and hands back every page that still
// arrives; on a cancel it also gives back the pages already queued. Once the device is done
// the thread sleeps until the front end releases the job, so that a cancel in between still
// gets the queued pages back without a further call.
#include "scan_thread.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "scan_engine.h"
#include "scan_queue.h"
#include "sdk_owner.h"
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
void stop_reading(My_Scanner *h, const ScanTiming &t, int timeout_s, int64_t now, const char *why) {
    ScanJob *job = h->job;
    if (!reader_move(job, READER_DRAINING))
        return;
    if (scan_job_cancelled(h)) {
        scan_record_stop(h, READ_END_CANCELLED);
        hand_back_queued_pages(h); // the front end may make no further call for a while
    }
    LOG("wqsdkwrapper_AbortScanning (%s)\n", why);
    const int32_t rc = wqsdkwrapper_AbortScanning();
    const int seconds = rc == 0 ? t.abort_drain_seconds : timeout_s;
    if (rc != 0)
        LOG("AbortScanning refused %x: the job drains\n", static_cast<unsigned>(rc));
    job->drain_deadline_ms = now + static_cast<int64_t>(seconds) * t.ms_per_second;
}

bool draining(const My_Scanner *h) {
    return reader_state(h->job) == READER_DRAINING;
}

// Back-pressure: while the queue holds queue_limit pages the front end has not taken, the
// thread takes no further page from the SDK. Returns when there is room or the job stops.
// It looks again at its poll interval, and the front end wakes it once it has taken every
// queued page (so a sane_start of a queued page mostly costs no wake-up); a cancel wakes it
// at once.
void wait_for_room(My_Scanner *h, const ScanTiming &t) {
    bool said = false;
    while (!scan_reader_should_stop(h) && queue_full(h)) {
        if (!said)
            LOG("read_one_page: %d pages wait for the front end\n", h->job->queue_limit);
        said = true;
        scan_wake_reader_sleep(&h->job->wake, t.poll_ms);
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
int32_t wait_for_page(My_Scanner *handle, const ScanTiming &t, int timeout) {
    ScanJob *job = handle->job;
    const int64_t start = now_ms(); // the time-out counts the device's time, not the front end's
    int32_t previous = SDK_STATUS_STANDBY;
    for (;;) {
        const int64_t now = now_ms();
        if (!draining(handle)) {
            if (scan_reader_should_stop(handle)) {
                stop_reading(handle, t, timeout, now, "after sane_cancel");
            } else if ((now - start) / t.ms_per_second > timeout) {
                LOG("read_one_page: time-out after %d s\n", timeout);
                scan_record_stop(handle, timed_out(previous, job->pages_stored));
                stop_reading(handle, t, timeout, now, "after a time-out");
            }
        }
        if (draining(handle) && now > job->drain_deadline_ms)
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
ReadStep take_page(My_Scanner *handle) {
    ScanJob *job = handle->job;
    ScannedBmpData record;
    memset(&record, 0, sizeof record);
    int32_t pagenum = 0;
    LOG("ReadImageData  XFERREADY pagenum = %d; start\n", pagenum);
    LOG("wqsdkwrapper_ReadImageData\n");
    const int32_t result = wqsdkwrapper_ReadImageData(&record, &pagenum);
    if (reader_state(job) != READER_READING || scan_reader_should_stop(handle)) {
        LOG("wqsdkwrapper_FreeImageData (after sane_cancel)\n");
        wqsdkwrapper_FreeImageData(pagenum);
        return result == 0 ? READ_STEP_NEXT : READ_STEP_STOPPED;
    }

    LOG("ReadImageData  pagenum = %d; result=%x ptr=%lx\n", pagenum, static_cast<unsigned>(result),
        log_address(record.pDataPtr));
    const int added = add_page_to_pagelink(handle, &record, pagenum, static_cast<unsigned>(result));
    if (added == -1) {
        // Not stored: the page goes straight back.
        wqsdkwrapper_FreeImageData(pagenum);
        scan_record_stop(handle, READ_END_DEVICE_STOPPED);
        return READ_STEP_STOPPED;
    }
    job->last_received_page = pagenum;
    job->pages_stored += 1;
    if (added == -2) {
        // Stored as the last record (the batch ends there with NO_MEM): later pages are
        // handed back until the SDK is done.
        reader_move(job, READER_CLOSED);
    }
    if (result == 0)
        return READ_STEP_NEXT;
    // The failed page is stored with its code; the device ends the job there.
    scan_record_stop(handle, READ_END_NO_PAPER);
    return READ_STEP_STOPPED;
}

} // namespace

ReadStep read_one_page(My_Scanner *handle) {
    ScanJob *job = handle->job;
    const ScanTiming t = scan_timing();
    const int timeout = scan_page_timeout_seconds(job->scan_param->resolutionX);
    if (!draining(handle))
        wait_for_room(handle, t);
    ReadStep step;
    switch (wait_for_page(handle, t, timeout)) {
    case SDK_STATUS_XFERREADY:
        step = take_page(handle);
        break;
    case SDK_STATUS_ALLEND:
        LOG("ReadImageData  ALLEND pagenum = %d\n", 0);
        if (!draining(handle)) {
            job->total_pages = job->last_received_page.load();
            scan_record_stop(handle, READ_END_NO_PAPER); // the feeder is empty: the batch is over
        }
        step = READ_STEP_ALL_DONE;
        break;
    default:
        step = READ_STEP_STOPPED; // the drain ran out
        break;
    }
    // Whenever the reading stops taking pages, a front end waiting for one wakes up.
    if (step != READ_STEP_NEXT)
        unlock_last_pagelink_mutex(handle);
    return step;
}

void *scan_all_page(void *arg) {
    My_Scanner *handle = static_cast<My_Scanner *>(arg);
    while (read_one_page(handle) == READ_STEP_NEXT) {}
    reader_move(handle->job, READER_HOLDING);
    // The device is done, but the job lives on until the front end releases it: a cancel
    // meanwhile (a front end that goes quiet after it) still gets the pages back at once.
    while (!scan_reader_should_stop(handle))
        scan_wake_reader_sleep(&handle->job->wake, -1);
    // A cancelled job gives the SDK back by itself once its last page is back: another
    // handle's job may start without this handle's next call.
    if (scan_job_cancelled(handle) && hand_back_at_reader_end(handle))
        sdk_job_release(handle);
    return nullptr;
}
