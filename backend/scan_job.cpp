// The scan job: its state, its start (the SDK's ScanParam record, the SDK scan and the
// reading thread), the cancel, and the release of everything a job holds.
//
// Job state, one atomic per handle (job_state). Every change goes through scan_job_move (a
// compare-and-swap along the arrows below) or, back to IDLE, job_set_idle:
//
//             sane_start              SDK scan started        reading thread stops
//     IDLE ------------> STARTING -----------------> SCANNING -------------------> READ_END
//      ^                  |                                                          |
//      |  start failed    |                                                          |
//      +------------------+----------------------------------------------------------+
//        release on the front end's thread: join the reading thread, hand back the pages,
//        free the queue and ScanParam (a cancelled job, a sane_start that fails, sane_close)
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
// - The rows of a job are cut by the mode it was started with (job_settings), and the
//   parameters during a job are the job's.
// - When the reading thread cannot be created after the SDK scan started, the scan is aborted.
#include "scan.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "bugchk.h"
#include "ini.h"
#include "number_text.h"
#include "scan_param.h"
#include "settle.h"
#include "writelog.h"
#include "wqsdkwrapper.h"

static const char kModule[] = "scan";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)
#define DETECT() error_detect(kModule, __LINE__)

// ================================================================ state, clocks, wake-ups

namespace {

std::atomic<int> g_ms_per_second{1000};
std::atomic<int> g_poll_ms{200};
std::atomic<int> g_abort_drain_seconds{2};

void job_set_idle(My_Scanner *h) {
    h->job_state.store(JOB_IDLE);
}

// Frees what a job holds on the front end's thread: its pages (handed back to the SDK),
// the queue and the ScanParam record.
void release_job_memory(My_Scanner *h) {
    if (h->pagelink != nullptr)
        remove_page_link(h);
    h->current_page_record = nullptr;
    h->end_of_job = 0;
    if (h->scan_param != nullptr) {
        bugchk_free(h->scan_param, __LINE__, kModule);
        h->scan_param = nullptr;
    }
}

void wake(int fd) {
    const uint64_t one = 1;
    ssize_t n = write(fd, &one, sizeof one);
    (void)n; // a full counter already wakes
}

void drain(int fd) {
    uint64_t count;
    ssize_t n = read(fd, &count, sizeof count);
    (void)n;
}

} // namespace

bool scan_job_move(My_Scanner *h, int from, int to) {
    return h->job_state.compare_exchange_strong(from, to);
}

ScanTiming scan_timing(void) {
    return ScanTiming{g_ms_per_second.load(), g_poll_ms.load(), g_abort_drain_seconds.load()};
}

void scan_set_timing(const ScanTiming *t) {
    const ScanTiming defaults = {1000, 200, 2};
    if (t == nullptr)
        t = &defaults;
    g_ms_per_second = t->ms_per_second > 0 ? t->ms_per_second : 1;
    g_poll_ms = t->poll_ms > 0 ? t->poll_ms : 1;
    g_abort_drain_seconds = t->abort_drain_seconds;
}

int scan_wake_open(My_Scanner *h) {
    if (h->wake_open)
        return 0;
    h->wake_frontend_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    h->wake_reader_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (h->wake_frontend_fd < 0 || h->wake_reader_fd < 0) {
        if (h->wake_frontend_fd >= 0)
            close(h->wake_frontend_fd);
        if (h->wake_reader_fd >= 0)
            close(h->wake_reader_fd);
        return -1;
    }
    h->wake_open = 1;
    return 0;
}

void scan_wake_close(My_Scanner *h) {
    if (!h->wake_open)
        return;
    h->wake_open = 0;
    close(h->wake_frontend_fd);
    close(h->wake_reader_fd);
}

void scan_wake_frontend(My_Scanner *h) {
    if (h->wake_open)
        wake(h->wake_frontend_fd);
}

void scan_wake_reader(My_Scanner *h) {
    if (h->wake_open)
        wake(h->wake_reader_fd);
}

bool scan_job_cancelled(const My_Scanner *h) {
    return h->cancel_requested.load() != h->cancel_base.load();
}

void scan_record_stop(My_Scanner *h, int status) {
    int none = 0;
    h->stop_status.compare_exchange_strong(none, status);
}

bool scan_reader_should_stop(const My_Scanner *h) {
    return scan_job_cancelled(h) || h->job_release.load() != 0;
}

int scan_wait_gate(My_Scanner *h, const PageRecord *record) {
    if (scan_job_cancelled(h))
        return -1;
    if (__atomic_load_n(&record->ready_gate, __ATOMIC_ACQUIRE) != 0)
        return 0; // the page is there: no system call
    for (;;) {
        // Drained before the checks: a wake-up after them leaves the counter set for poll.
        drain(h->wake_frontend_fd);
        if (scan_job_cancelled(h))
            return -1;
        if (__atomic_load_n(&record->ready_gate, __ATOMIC_ACQUIRE) != 0)
            return 0;
        struct pollfd pfd = {h->wake_frontend_fd, POLLIN, 0};
        poll(&pfd, 1, -1); // EINTR: a signal; look again
    }
}

void scan_reader_sleep(My_Scanner *h, int ms) {
    struct pollfd pfd = {h->wake_reader_fd, POLLIN, 0};
    if (poll(&pfd, 1, ms) > 0)
        drain(h->wake_reader_fd);
}

void scan_cancel_request(My_Scanner *h) {
    if (h == nullptr)
        return;
    const int saved_errno = errno; // may run in a signal handler
    h->cancel_requested.fetch_add(1);
    if (h->wake_open) {
        wake(h->wake_frontend_fd);
        wake(h->wake_reader_fd);
    }
    errno = saved_errno;
}

int scan_job_end(My_Scanner *handle) {
    if (handle->job_state.load() == JOB_IDLE)
        return 0;
    LOG("my_sane_cancel(SANE_Handle handle)\n");
    // The reading thread stops taking pages (it aborts the SDK's scan once and hands back
    // what still arrives), whether or not the job was cancelled.
    handle->job_release.store(1);
    scan_wake_reader(handle);
    if (handle->thread_started) {
        pthread_join(handle->thread, nullptr);
        handle->thread_started = 0;
    }
    release_job_memory(handle);
    handle->scanning = 0;
    job_set_idle(handle);
    return 0;
}

void scan_handle_closing(My_Scanner *handle) {
    if (handle == nullptr)
        return;
    scan_job_end(handle);
    scan_wake_close(handle);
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

// Releases what a failed start made: the queue and the ScanParam record.
void release_failed_start(My_Scanner *h) {
    release_job_memory(h);
    job_set_idle(h);
}

} // namespace

int scan_queue_limit(void) {
    char text[16];
    if (get_inifile_string("QueuedPages", text, sizeof text, "") == nullptr || text[0] == '\0')
        return kDefaultQueuedPages;
    const int pages = leading_decimal_number(text);
    return pages < 1 ? 1 : pages;
}

int scan_job_start(My_Scanner *handle) {
    LOG("scan_job_start \n");
    if (nLogFile != 0)
        debug_margin = 1;
    if (handle->dev_cap == nullptr) {
        DETECT();
        return SANE_STATUS_INVAL;
    }
    DevCap *cap = handle->dev_cap;

    PushScanInputs in;
    read_push_scan_inputs(&in);
    LOG("callerapp = [%s]\nskeyapp = [%s]\ndsenable = %d\n", in.callerapp, in.skeyapp, in.dsenable);
    const PushDecision decision = decide_push_scan(*cap, in.callerapp, in.skeyapp, in.dsenable);
    LOG("%s", decision.why);

    if (!scan_job_move(handle, JOB_IDLE, JOB_STARTING)) {
        DETECT();
        return SANE_STATUS_INVAL;
    }
    handle->job_release.store(0);
    handle->stop_status.store(0);
    handle->queue_limit = scan_queue_limit();
    if (initialize_pagelink(handle) != 0) {
        job_set_idle(handle);
        return SANE_STATUS_NO_MEM;
    }

    ScanParam *sp = static_cast<ScanParam *>(bugchk_calloc(1, sizeof(ScanParam), __LINE__, kModule));
    if (sp == nullptr) {
        DETECT();
        release_failed_start(handle);
        return SANE_STATUS_NO_MEM;
    }
    handle->scan_param = sp;
    const PushScan push = ask_push_scan(decision.push);
    if (push.duplex_known && push.duplex_type != 0)
        LOG("wqsdkwrapper_StartScanning PushScan duplex\n");
    const bool adf_loaded = wqsdkwrapper_IsAdfInserted();
    // The job keeps the settings it started with; the source is the one scanned.
    handle->job_settings = handle->settings;
    const ScanParamBuild built =
        build_scan_param(handle->job_settings, *cap, push, adf_loaded, debug_margin == 1 ? stderr : nullptr);
    *sp = built.param;
    handle->job_settings.source_id = built.source_id;
    debug_print_scan_setting(sp);
    margin_debug("pScanParam->scanAreaInfo.selectArea.offsetX =%d\n", sp->scanAreaInfo.selectArea.offsetX);
    margin_debug("pScanParam->scanAreaInfo.selectArea.offsetY =%d\n", sp->scanAreaInfo.selectArea.offsetY);
    margin_debug("pScanParam->scanAreaInfo.selectArea.width =%d\n", sp->scanAreaInfo.selectArea.width);
    margin_debug("pScanParam->scanAreaInfo.selectArea.height =%d\n", sp->scanAreaInfo.selectArea.height);

    handle->reading_closed = 0;
    handle->stopping = 0;
    handle->abort_sent = 0;
    handle->drain_deadline_ms = 0;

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
    scan_job_move(handle, JOB_STARTING, JOB_SCANNING);
    // The reading thread takes no asynchronous signal: a front end's handler runs on its own threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int trc = pthread_create(&handle->thread, nullptr, scan_all_page, handle);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (trc != 0) {
        DETECT();
        // Nobody would collect the pages of the scan that the device has begun.
        wqsdkwrapper_AbortScanning();
        release_failed_start(handle);
        return SANE_STATUS_INVAL;
    }
    handle->thread_started = 1;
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
