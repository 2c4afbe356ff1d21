// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The scan job: its state, its start (the SDK's ScanParam record, the SDK scan and the
// reading thread), the cancel, and the release of everything a job holds.
//
// The job's two state machines (the front end's batch and the reading thread) are drawn in
// scan_engine.h; their one transition function each is in scan_state.cpp.
//
// A cancel is not a state but a count: sane_cancel adds one to cancel_requested, and a job is
// cancelled once that count differs from the value it had when the job's sane_start began
// (cancel_base). So a cancel that lands at any moment, also while sane_start still releases
// an earlier job, belongs to the job of the call it interrupts and is never cleared after the
// fact. The request (scan_cancel_request) may come from a signal handler, another thread or
// the front end's own thread: it only adds to the count and writes to the two wake-up
// eventfds; nothing is freed, joined, locked or logged. The front end's waits (page gates)
// block in poll on their eventfd, which a page's arrival and a cancel write to. The reading
// thread sleeps between its SDK polls, and while the queue is full, on the other eventfd; on
// a cancel it asks the SDK once to abort the scan (AbortScanning), hands back every queued
// page that no sane_read is copying, and every page that still arrives, and ends when the
// SDK reports the end or a short bound passes (the page time-out when the SDK refuses the
// abort). The release runs on the front end's thread at its next sane_start, sane_read,
// sane_close or sane_exit.
//
// Other decisions kept on purpose:
// - Allocation failures: a queue or ScanParam record that cannot be made fails the start with
//   SANE_STATUS_NO_MEM; a placeholder that cannot be made closes the queue behind the stored
//   page (later pages go straight back to the SDK, and the batch ends with NO_MEM).
// - The rows of a job are cut by the mode it was started with (its settings), and the
//   parameters during a job are the job's.
// - When the reading thread cannot be created after the SDK scan started, the scan is aborted.
// - A job whose area the device's margins leave with a negative side is refused with
//   SANE_STATUS_INVAL before StartScanning (an empty area still goes to the SDK, which
//   refuses it).
#include "scan_job.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <new>

#include "bugchk.h"
#include "ini.h"
#include "number_text.h"
#include "job_plan.h"
#include "scan_engine.h"
#include "scan_param.h"
#include "scan_queue.h"
#include "scan_thread.h"
#include "sdk_owner.h"
#include "writelog.h"
#include "wqsdkwrapper.h"

static const char kModule[] = "scan";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)
#define DETECT() error_detect(kModule, __LINE__)

// ================================================================ the job's record, cancel, release

namespace {

// The batch is idle again and the SDK free for another handle's job: after the job's last
// SDK call (its pages handed back).
void batch_set_idle(My_Scanner *h) {
    batch_move(h->job, BATCH_IDLE);
    sdk_job_release(h);
}

// Frees what a job holds on the front end's thread: its pages (handed back to the SDK),
// the queue and the ScanParam record.
void release_job_memory(ScanJob *job, My_Scanner *h) {
    if (job->pagelink != nullptr)
        remove_page_link(h);
    job->current_page_record = nullptr;
    if (job->scan_param != nullptr) {
        bugchk_free(job->scan_param, __LINE__, kModule);
        job->scan_param = nullptr;
    }
}

} // namespace

int scan_handle_open(My_Scanner *handle) {
    void *memory = bugchk_malloc(sizeof(ScanJob), __LINE__, kModule);
    if (memory == nullptr) {
        DETECT();
        return -1;
    }
    handle->job = new (memory) ScanJob(); // all fields zero: idle, no wake-ups yet
    return 0;
}

bool scan_job_inherited(const My_Scanner *handle) {
    const ScanJob *job = handle->job;
    return job != nullptr && batch_running(job) &&
           job->process.load(std::memory_order_relaxed) != sdk_process();
}

void scan_cancel_request(My_Scanner *h) {
    if (h == nullptr)
        return;
    const int saved_errno = errno; // may run in a signal handler
    h->cancel_requested.fetch_add(1);
    if (h->job != nullptr && !scan_job_inherited(h)) { // the parent's threads are not woken
        scan_wake_frontend(&h->job->wake);
        scan_wake_reader(&h->job->wake);
    }
    errno = saved_errno;
}

int scan_job_end(My_Scanner *handle) {
    ScanJob *job = handle->job;
    if (job == nullptr || !batch_running(job) || scan_job_inherited(handle))
        return 0;
    // The reading thread stops taking pages (it aborts the SDK's scan once and hands back
    // what still arrives), whether or not the job was cancelled.
    batch_move(job, BATCH_RELEASING);
    scan_wake_reader(&job->wake);
    if (reader_state(job) != READER_NONE) {
        pthread_join(job->thread, nullptr);
        reader_move(job, READER_NONE);
    }
    release_job_memory(job, handle);
    batch_set_idle(handle);
    return 0;
}

void scan_handle_closing(My_Scanner *handle) {
    if (handle == nullptr || handle->job == nullptr)
        return;
    if (scan_job_inherited(handle)) {
        // The child's copy of the parent's job: its records are freed, nothing is joined or
        // handed back to the SDK (the parent's job goes on whole).
        forget_page_link(handle);
        if (handle->job->scan_param != nullptr)
            bugchk_free(handle->job->scan_param, __LINE__, kModule);
        handle->job->scan_param = nullptr;
    }
    scan_job_end(handle);
    scan_wake_close(&handle->job->wake);
    handle->job->~ScanJob();
    bugchk_free(handle->job, __LINE__, kModule);
    handle->job = nullptr;
}

// ================================================================ job start

namespace {

// The margin computation goes to standard error once logging was on at a job start.
__attribute__((format(printf, 1, 2))) void margin_debug(const char *format, ...) {
    if (debug_margin != 1)
        return;
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}

// Releases what a failed start made (the queue and the ScanParam record); the handle is
// idle again, and the caller records the failure.
void release_failed_start(My_Scanner *h) {
    batch_move(h->job, BATCH_RELEASING);
    release_job_memory(h->job, h);
    batch_set_idle(h);
}

} // namespace

int scan_queue_limit(void) {
    char text[16];
    if (get_inifile_string("QueuedPages", text, sizeof text, "") == nullptr || text[0] == '\0')
        return kDefaultQueuedPages;
    const int pages = leading_decimal_number(text);
    return pages < 1 ? 1 : pages;
}

namespace {

// The job's plan (job_plan.h) from what the device answers now: the push-scan decision, the
// source and the ScanParam record. The job keeps the settings it started with, with the
// source it scans.
void plan_the_job(My_Scanner *handle, const DevCap &cap, ScanParam *sp) {
    refresh_device_answers(handle, PlanFor::start);
    const JobPlan plan = plan_job(handle->settings, cap, handle->answers, PlanFor::start,
                                  debug_margin == 1 ? stderr : nullptr);
    *sp = plan.build.param;
    ScanJob *job = handle->job;
    job->settings = handle->settings;
    job->settings.source_id = plan.build.source_id;
    debug_print_scan_setting(sp);
    margin_debug("pScanParam->scanAreaInfo.selectArea.offsetX =%d\n", sp->scanAreaInfo.selectArea.offsetX);
    margin_debug("pScanParam->scanAreaInfo.selectArea.offsetY =%d\n", sp->scanAreaInfo.selectArea.offsetY);
    margin_debug("pScanParam->scanAreaInfo.selectArea.width =%d\n", sp->scanAreaInfo.selectArea.width);
    margin_debug("pScanParam->scanAreaInfo.selectArea.height =%d\n", sp->scanAreaInfo.selectArea.height);
}

// Whether the device's margins leave the job an area (a side may be zero, not negative);
// the log line names the margins when they do not.
bool area_left_by_margins(const DevCap &cap, const ScanParam &sp) {
    if (scan_param_has_area(sp))
        return true;
    LOG("scan_job_start: the margins left %ld top %ld right %ld bottom %ld (0.01 mm) leave no area: "
        "width %d height %d\n",
        static_cast<long>(cap.marginLeft), static_cast<long>(cap.marginTop),
        static_cast<long>(cap.marginRight), static_cast<long>(cap.marginBottom),
        sp.scanAreaInfo.selectArea.width, sp.scanAreaInfo.selectArea.height);
    return false;
}

// The reading thread of a job whose SDK scan runs; it takes no asynchronous signal (a front
// end's handler runs on its own threads). 0, or pthread_create's error.
int start_reading_thread(My_Scanner *handle) {
    ScanJob *job = handle->job;
    reader_move(job, READER_READING);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const int rc = pthread_create(&job->thread, nullptr, scan_all_page, handle);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0)
        reader_move(job, READER_NONE);
    return rc;
}

} // namespace

int scan_job_start(My_Scanner *handle) {
    LOG("scan_job_start \n");
    if (nLogFile != 0)
        debug_margin = 1;
    if (handle->dev_cap == nullptr) {
        DETECT();
        return SANE_STATUS_INVAL;
    }
    ScanJob *job = handle->job;
    if (!batch_running(job))
        job->process.store(sdk_process(), std::memory_order_relaxed); // before the job runs
    if (!batch_move(job, BATCH_STARTING))
        return SANE_STATUS_INVAL;
    // Before the SDK is asked anything for the job: the handle's scanner selected, the SDK
    // the job's until its release (another handle's job running: SANE_STATUS_DEVICE_BUSY).
    const SANE_Status held =
        sdk_job_claim(handle, handle->device_index, &handle->cancel_requested, job->cancel_base.load());
    if (held != SANE_STATUS_GOOD) {
        release_failed_start(handle);
        return held;
    }
    job->read_end.store(READ_END_NONE);
    job->queue_limit = scan_queue_limit();
    job->drain_deadline_ms = 0;
    job->pages_stored = 0;
    if (initialize_pagelink(handle) != 0) {
        release_failed_start(handle);
        return SANE_STATUS_NO_MEM;
    }
    ScanParam *sp = static_cast<ScanParam *>(bugchk_calloc(1, sizeof(ScanParam), __LINE__, kModule));
    if (sp == nullptr) {
        DETECT();
        release_failed_start(handle);
        return SANE_STATUS_NO_MEM;
    }
    job->scan_param = sp;
    plan_the_job(handle, *handle->dev_cap, sp);
    if (!area_left_by_margins(*handle->dev_cap, *sp)) {
        DETECT();
        release_failed_start(handle);
        return SANE_STATUS_INVAL;
    }

    LOG("wqsdkwrapper_StartScanning\n");
    int32_t rc = wqsdkwrapper_StartScanning(sp);
    if (rc != 0) {
        const char *why = dlerror();
        LOG("StartScanning(pScanParam);ERR %x %s\n", static_cast<unsigned>(rc), why != nullptr ? why : "");
        DETECT();
        release_failed_start(handle);
        return SANE_STATUS_INVAL;
    }
    // The thread takes pages from now on; a cancel made meanwhile stays (the thread aborts).
    batch_move(job, BATCH_NO_PAGE);
    if (start_reading_thread(handle) != 0) {
        DETECT();
        // Nobody would collect the pages of the scan that the device has begun.
        wqsdkwrapper_AbortScanning();
        release_failed_start(handle);
        return SANE_STATUS_INVAL;
    }
    return 0;
}

void debug_print_scan_setting(const ScanParam *r) {
    if (nLogFile == 0 || r == nullptr)
        return;
    const ScanAreaInfo &a = r->scanAreaInfo;
    LOG("pScanParam->resolutionX  %d %d\n", r->resolutionX, 300);
    LOG("pScanParam->resolutionY  %d %d\n", r->resolutionY, 300);
    LOG("pScanParam->colortype  %d %d\n", r->colortype, 5);
    LOG("pScanParam->scanAreaInfo.papertype  %d %d\n", a.papertype, 1);
    LOG("pScanParam->scanAreaInfo.customPaperSize.size = {%d,%d}\n", a.customPaperSize.size.x,
        a.customPaperSize.size.y);
    LOG("pScanParam->scanAreaInfo.customPaperSize.size.x  %d %d\n", a.customPaperSize.size.x, 0);
    LOG("pScanParam->scanAreaInfo.customPaperSize.size.y  %d %d\n", a.customPaperSize.size.y, 0);
    LOG("pScanParam->brightness  %d %d\n", r->brightness, 0);
    LOG("pScanParam->contrast  %d %d\n", r->contrast, 0);
    LOG("pScanParam->duplextype  %d %d\n", r->duplextype, 0);
    LOG("pScanParam->paperSource  %d %d\n", r->paperSource, 2);
    LOG("pScanParam->landscapeMode  %d %d\n", r->landscapeMode, 0);
    LOG("pScanParam->enhanced.imageMerge  %d %d\n", r->enhanced.imageMerge, 1);
    LOG("pScanParam->enhanced.multifeedDetect  %d %d\n", r->multifeedDetect, 1);
    LOG("pScanParam->enhanced.deskew  %d %d\n", r->enhanced.deskew, 0);
    LOG("pScanParam->blankRemoval.remove(%d),level(%d)\n", r->blankRemoval.remove, r->blankRemoval.level);
    LOG("pScanParam->scanAreaInfo.selectArea.offsetX =%d\n", a.selectArea.offsetX);
    LOG("pScanParam->scanAreaInfo.selectArea.offsetY =%d\n", a.selectArea.offsetY);
    LOG("pScanParam->scanAreaInfo.selectArea.width =%d\n", a.selectArea.width);
    LOG("pScanParam->scanAreaInfo.selectArea.height =%d\n", a.selectArea.height);
    LOG("pScanParam->scanAreaInfo.selectArea.unit =%d\n", a.selectArea.unit);
    LOG("pScanParam->scanAreaInfo.areaSelected =%d\n", a.areaSelected);
}
