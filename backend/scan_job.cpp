// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The scan engine: a job's record, its state machines' events, the start (the
// SDK claimed, the owner's plan, the SDK scan, the reading thread), the step to the next
// page, the cancel and the one release.
//
// Every arrow of the job's two state machines is made from the tables of scan_state.cpp:
// the front end's calls here make the job's events; the reading thread reports its outcomes
// and the table decides its arrow. An arrow the table refuses fails the event, and the call
// answers an error status.
//
// A cancel is not a state but a count: sane_cancel adds one to `cancels`, and a job is
// cancelled once the count differs from the value it had when the job's sane_start began
// (`cancel_base`). So a cancel that lands at any moment, also while sane_start still
// releases an earlier job, belongs to the job of the call it interrupts and is never cleared
// after the fact. The cancel only adds to the count and writes to the two wake-up eventfds.
// The reading thread then asks the SDK once to abort, hands back every page that still
// arrives and, once the device is done, every queued page, and then gives the SDK back by
// itself, so no other handle's call has to end the job. The front end's next call releases
// what is left (the thread joined, the records freed).
//
// The one release (release_running_job) ends a job for every reason: the end of a batch, a
// failed start, a cancel, a time-out, a close, sane_exit. Where a job may not run it is
// reached through release_job (scan_job_release outside), which makes it idempotent. It is
// the only route by which a job's SDK goes back, and gives back every page still held. The
// other hand-backs of a page (the read at its end, the next sane_start, the reading thread's
// after a cancel) go through the same queue functions (scan_queue), each page once.
//
// Other decisions kept on purpose:
// - A queue that cannot be made fails the start with SANE_STATUS_NO_MEM; a placeholder that
//   cannot be made closes the queue behind the stored page (later pages go straight back to
//   the SDK, and the batch ends with NO_MEM).
// - The rows of a job are cut by the mode it was started with, and the parameters during a
//   job are the job's.
// - When the reading thread cannot be created after the SDK scan started, the scan is aborted.
// - A job whose area the device's margins leave with a negative side is refused with
//   SANE_STATUS_INVAL before StartScanning (an empty area still goes to the SDK, which
//   refuses it).
// - A source that holds one sheet (the flatbed, the card slot: one card per scan) scans
//   again: the sane_start after its pages ends the finished job and starts a new one. A
//   feeder's batch ends with SANE_STATUS_NO_DOCS until sane_cancel.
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
#include "scan_engine.h"
#include "scan_modes.h"
#include "scan_param.h"
#include "scan_queue.h"
#include "scan_thread.h"
#include "sdk_owner.h"
#include "settle.h"
#include "writelog.h"
#include "wqsdkwrapper.h"

static const char kModule[] = "scan";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)
#define DETECT() error_detect(kModule, __LINE__)

// ================================================================ the record and the cancel

ScanJob *scan_job_new(int device_index, ScanJobPlanner planner) {
    void *memory = bugchk_malloc(sizeof(ScanJob), __LINE__, kModule);
    if (memory == nullptr) {
        DETECT();
        return nullptr;
    }
    ScanJob *job = new (memory) ScanJob(); // all fields zero: idle, no wake-ups yet
    job->device_index = device_index;
    job->planner = planner;
    pthread_mutex_init(&job->lock, nullptr);
    return job;
}

bool scan_job_inherited(const ScanJob *job) {
    return job != nullptr && job_running(job) &&
           job->process.load(std::memory_order_relaxed) != sdk_process();
}

void scan_job_cancel(ScanJob *job) {
    if (job == nullptr)
        return;
    const int saved_errno = errno; // may run in a signal handler
    job->cancels.fetch_add(1);
    if (!scan_job_inherited(job)) { // the parent's threads are not woken
        scan_wake_frontend(&job->wake);
        scan_wake_reader(&job->wake);
    }
    errno = saved_errno;
}

int scan_job_cancels(const ScanJob *job) {
    return job->cancels.load();
}

// ================================================================ the release

namespace {

// The one release: ends a running job (of this process) for every reason; `failure` is the
// status a failed sane_start leaves for the reads after it (GOOD: any other release).
void release_running_job(ScanJob *job, SANE_Status failure, const char *caller) {
    if (!job_event(job, EVENT_RELEASE, caller))
        return;
    // The reading thread stops taking pages (it aborts the SDK's scan once and hands back
    // what still arrives), whether or not the job was cancelled.
    scan_wake_reader(&job->wake);
    if (reader_state(job) != READER_NONE) {
        pthread_join(job->thread, nullptr);
        reader_reports(job, OUTCOME_THREAD_GONE, caller);
    }
    job->current_page_record = nullptr;
    if (job->pagelink != nullptr)
        remove_page_link(job);
    job_give_back_sdk(job); // after the job's last SDK call
    job->failure = failure;
    job_event(job, failure == SANE_STATUS_GOOD ? EVENT_RELEASED : EVENT_FAILED_RELEASED, caller);
}

// The release where a job may or may not run: nothing when none runs, nor for a child's copy
// of its parent's job after fork.
void release_job(ScanJob *job, const char *caller) {
    if (job_running(job) && !scan_job_inherited(job))
        release_running_job(job, SANE_STATUS_GOOD, caller);
}

// A sane_start that fails releases its job (once: a sane_start runs only in the job's own
// process), so the next one begins a new job. A front end that reads anyway gets the same
// status.
SANE_Status fail_start(ScanJob *job, SANE_Status status) {
    release_running_job(job, status, "a failed sane_start");
    return status;
}

} // namespace

void scan_job_release(ScanJob *job) {
    release_job(job, "scan_job_release");
}

void scan_job_delete(ScanJob *job) {
    if (job == nullptr)
        return;
    // The child's copy of the parent's job after fork: its records are freed, nothing is
    // joined or handed back to the SDK (the parent's job goes on whole).
    if (scan_job_inherited(job))
        forget_page_link(job);
    else
        release_job(job, "scan_job_delete");
    scan_wake_close(&job->wake);
    pthread_mutex_destroy(&job->lock);
    job->~ScanJob();
    bugchk_free(job, __LINE__, kModule);
}

// ================================================================ the start

int scan_queue_limit(void) {
    char text[16];
    if (get_inifile_string("QueuedPages", text, sizeof text, "") == nullptr || text[0] == '\0')
        return kDefaultQueuedPages;
    const int pages = leading_decimal_number(text);
    return pages < 1 ? 1 : pages;
}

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

// The owner's plan becomes the job's: its settings (with the source it scans) and its
// ScanParam record. False when the plan says that the device's margins leave the record no
// area (a side may be zero, not negative); the log line names the margins.
bool take_plan(ScanJob *job, const ScanJobPlan &plan) {
    job->settings = plan.settings;
    job->scan_param = plan.param;
    const ScanSource *source = scan_source(plan.settings.source_id);
    job->one_sheet = source != nullptr && (source->paperSource == kPaperSourceFlatbed ||
                                           source->paperSource == kPaperSourceCardSlot);
    const ScanParam *sp = &job->scan_param;
    debug_print_scan_setting(sp);
    const ScanSelectArea &a = sp->scanAreaInfo.selectArea;
    margin_debug("pScanParam->scanAreaInfo.selectArea.offsetX =%d\n", a.offsetX);
    margin_debug("pScanParam->scanAreaInfo.selectArea.offsetY =%d\n", a.offsetY);
    margin_debug("pScanParam->scanAreaInfo.selectArea.width =%d\n", a.width);
    margin_debug("pScanParam->scanAreaInfo.selectArea.height =%d\n", a.height);
    if (plan.has_area)
        return true;
    LOG("scan_job_start: the margins left %ld top %ld right %ld bottom %ld (0.01 mm) leave no area: "
        "width %d height %d\n",
        static_cast<long>(plan.margins[0]), static_cast<long>(plan.margins[1]),
        static_cast<long>(plan.margins[2]), static_cast<long>(plan.margins[3]), a.width, a.height);
    return false;
}

// The reading thread of a job whose SDK scan runs; it takes no asynchronous signal (a front
// end's handler runs on its own threads). False when it cannot be made.
bool start_reading_thread(ScanJob *job) {
    reader_reports(job, OUTCOME_THREAD_MADE, "scan_job_start");
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const int rc = pthread_create(&job->thread, nullptr, scan_all_page, job);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0)
        reader_reports(job, OUTCOME_THREAD_GONE, "scan_job_start");
    return rc == 0;
}

} // namespace

SANE_Status scan_job_start(ScanJob *job, int base) {
    LOG("scan_job_start \n");
    if (nLogFile != 0)
        debug_margin = 1;
    job->cancel_base.store(base);
    job->process.store(sdk_process(), std::memory_order_relaxed); // before the job runs
    if (!job_event(job, EVENT_START, "scan_job_start"))
        return SANE_STATUS_INVAL;
    // Before the SDK is asked anything for the job: the job's scanner selected, the SDK the
    // job's until its release (another handle's job running: SANE_STATUS_DEVICE_BUSY).
    const SANE_Status held = sdk_job_claim(job, job->device_index, &job->cancels, base);
    if (held != SANE_STATUS_GOOD)
        return fail_start(job, held);
    job->sdk_held.store(1);
    job->read_end.store(READ_END_NONE);
    job->queue_limit = scan_queue_limit();
    job->drain_deadline_ms = 0;
    job->pages_stored = 0;
    job->barrier_passed = false;
    if (!initialize_pagelink(job))
        return fail_start(job, SANE_STATUS_NO_MEM);
    ScanJobPlan plan;
    if (!job->planner.plan(job->planner.owner, &plan)) {
        DETECT();
        return fail_start(job, SANE_STATUS_INVAL);
    }
    if (!take_plan(job, plan)) {
        DETECT();
        return fail_start(job, SANE_STATUS_INVAL);
    }

    LOG("wqsdkwrapper_StartScanning\n");
    const int32_t rc = wqsdkwrapper_StartScanning(&job->scan_param);
    if (rc != 0) {
        const char *why = dlerror();
        LOG("StartScanning(pScanParam);ERR %x %s\n", static_cast<unsigned>(rc), why != nullptr ? why : "");
        DETECT();
        return fail_start(job, SANE_STATUS_INVAL);
    }
    // The thread takes pages from now on; a cancel made meanwhile stays (the thread aborts).
    job_event(job, EVENT_STARTED, "scan_job_start");
    if (!start_reading_thread(job)) {
        DETECT();
        // Nobody would collect the pages of the scan that the device has begun.
        wqsdkwrapper_AbortScanning();
        return fail_start(job, SANE_STATUS_INVAL);
    }
    return SANE_STATUS_GOOD;
}

// ================================================================ the next page

namespace {

// The SANE status a reading that ended for `why` gives the front end.
SANE_Status read_end_status(ReadEnd why) {
    switch (why) {
    case READ_END_NONE:
    case READ_END_NO_PAPER:
        return SANE_STATUS_NO_DOCS;
    case READ_END_CANCELLED:
        return SANE_STATUS_CANCELLED;
    case READ_END_DEVICE_STOPPED:
        return SANE_STATUS_IO_ERROR;
    case READ_END_NO_MEMORY:
        return SANE_STATUS_NO_MEM;
    }
    return SANE_STATUS_IO_ERROR;
}

// What no following page means: the batch is over (NO_DOCS, which stays until sane_cancel,
// or for a source of one sheet a new job), or the start fails and releases the job.
// GOOD: a source of one sheet ended its job well; the caller starts the next one.
SANE_Status no_next_page(ScanJob *job) {
    const SANE_Status why = read_end_status(static_cast<ReadEnd>(job->read_end.load()));
    if (why == SANE_STATUS_CANCELLED || job_cancelled(job))
        return fail_start(job, SANE_STATUS_CANCELLED);
    if (why == SANE_STATUS_NO_DOCS && job->pages > 0) {
        if (job->one_sheet) {
            LOG("my_sane_start: the sheet was scanned; a new scan\n");
            release_running_job(job, SANE_STATUS_GOOD, "sane_start after the sheet");
            return SANE_STATUS_GOOD;
        }
        // The batch is over after its pages: the answer stays until sane_cancel.
        job_event(job, EVENT_BATCH_OVER, "sane_start");
        LOG("my_sane_start SANE_STATUS_NO_DOCS; page = %d\n", job->current_page);
        return SANE_STATUS_NO_DOCS;
    }
    if (why == SANE_STATUS_NO_DOCS) {
        LOG("my_sane_start SANE_STATUS_NO_DOCS; no page\n");
        return fail_start(job, SANE_STATUS_NO_DOCS); // nothing fed: the user may add paper
    }
    LOG("my_sane_start %s; the device stopped after page %d\n", sane_strstatus(why), job->current_page);
    DETECT();
    return fail_start(job, why);
}

// One step of a sane_start: the job's next page current, the job started first when none
// runs (`state`: the job's as the call found it, IDLE when it released it). GOOD with
// `*again` set: a source of one sheet ended its job, and a new one starts.
SANE_Status next_page_of_job(ScanJob *job, int base, JobState state, bool *again) {
    *again = false;
    if (state == JOB_IDLE || state == JOB_FAILED) {
        const SANE_Status started = scan_job_start(job, base);
        if (started != SANE_STATUS_GOOD)
            return started;
    } else if (state == JOB_OVER) {
        LOG("my_sane_start SANE_STATUS_NO_DOCS; end of the job\n");
        return SANE_STATUS_NO_DOCS;
    }
    // A second sane_start before any byte of the current page was read keeps that page.
    PageRecord *previous = job->current_page_record;
    const PageCut &cut = job->cut;
    if (previous != nullptr && previous->num_of_pixel > 0 &&
        (cut.rows < 0 || (cut.next_row == 0 && cut.offset == 0)))
        return SANE_STATUS_GOOD;
    // The page read before leaves the queue (its image went back at its last read, else it
    // goes back now), and the next one becomes current.
    if (previous != nullptr) {
        job->current_page_record = nullptr;
        job_event(job, EVENT_PAGE_LEFT, "sane_start");
    }
    bool cancelled = false;
    SANE_Status page_status = SANE_STATUS_GOOD;
    PageRecord *page = take_next_page(job, previous, &cancelled, &page_status);
    if (cancelled)
        return fail_start(job, SANE_STATUS_CANCELLED);
    if (page == nullptr) {
        const SANE_Status st = no_next_page(job);
        *again = st == SANE_STATUS_GOOD;
        return st;
    }
    if (!job_event(job, EVENT_PAGE_TAKEN, "sane_start"))
        return fail_start(job, SANE_STATUS_INVAL);
    job->current_page_record = page;
    job->cut.rows = -1; // its rows are worked out at its first read
    job->current_page = page->pagenum;
    job->pages += 1;
    if (page_status != SANE_STATUS_GOOD)
        return fail_start(job, page_status);
    if (job_cancelled(job))
        return fail_start(job, SANE_STATUS_CANCELLED);
    return SANE_STATUS_GOOD;
}

} // namespace

SANE_Status scan_job_next_page(ScanJob *job, int base) {
    LOG("my_sane_start \n");
    JobState state = job_state(job); // the one look: the call's own events move it from here
    if (state != JOB_IDLE && state != JOB_FAILED && base != job->cancel_base.load()) {
        release_running_job(job, SANE_STATUS_GOOD, "sane_start after a cancel");
        state = JOB_IDLE;
    }
    bool again = false;
    SANE_Status st = next_page_of_job(job, base, state, &again);
    if (again) // the sheet of the job before was scanned: this start scans anew
        st = next_page_of_job(job, base, JOB_IDLE, &again);
    return again ? SANE_STATUS_NO_DOCS : st; // (a new job ends with a page taken first)
}

// ================================================================ parameters

bool scan_job_parameters(const ScanJob *job, SANE_Parameters *params) {
    if (job == nullptr)
        return false;
    const JobState state = job_state(job);
    if (!job_running(job) || state == JOB_STARTING || state == JOB_RELEASING)
        return false;
    if (job_cancelled(job))
        return false; // cancelled: the next job's parameters count
    SANE_Int pixels_per_line, lines;
    if (job->current_page_record != nullptr) {
        pixels_per_line = job->current_page_record->pixels_per_line;
        lines = job->current_page_record->lines;
    } else {
        scan_param_page_size(job->scan_param, &pixels_per_line, &lines); // the page the SDK makes
    }
    sane_parameters_of(job->settings.mode_id, pixels_per_line, lines, params);
    return true;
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
