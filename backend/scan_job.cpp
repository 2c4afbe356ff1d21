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
// - The rows of a job are cut by the mode it was started with (job_mode_id), and the
//   parameters during a job are the job's.
// - When the reading thread cannot be created after the SDK scan started, the scan is aborted.
#include "scan.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "bugchk.h"
#include "ini.h"
#include "number_text.h"
#include "option.h"
#include "paths.h"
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

// A millimetre value cut to 32 bits, times 100 in 32-bit arithmetic (wrapping, never UB).
int32_t mm_x100(int64_t mm) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(mm)) * 100u);
}

int32_t cut32(int64_t v) {
    return static_cast<int32_t>(v);
}

bool decide_push_scan(const DevCap *cap, const char *callerapp, const char *skeyapp, int dsenable) {
    if (cap->hasDuplex == 0 && cap->hasAdf == 0) {
        LOG("sourceAdfDuplex != TRUE [0]\n");
        return false;
    }
    if (skeyapp[0] != '\0' && strcmp(skeyapp, callerapp) != 0) {
        LOG("skeyapp is specified but  not matched [0]\n");
        return false;
    }
    if (dsenable == 1) {
        LOG("skeyapp is matched or not specified  [1]\n");
        return true;
    }
    if (cap->deviceCategory != DEVCAPV1_DOCUMENTSCANNER) {
        LOG("DeviceCategory != DOCUMENTSCANNER [1]\n");
        return true;
    }
    LOG("DeviceCategory == DOCUMENTSCANNER [0]\n");
    return false;
}

// Releases what a failed start made: the queue and the ScanParam record.
void release_failed_start(My_Scanner *h) {
    release_job_memory(h);
    job_set_idle(h);
}

// Fills the area part of the record: paper size, alignment and margin clamps.
void fill_scan_area(My_Scanner *h, ScanParam *sp, bool push, bool adf_loaded) {
    DevCap *cap = h->dev_cap;
    ScanAreaInfo &area = sp->scanAreaInfo;
    ScanSelectArea &sel = area.selectArea;
    int32_t max_w, max_h;

    const bool fb_area =
        sp->paperSource == kPaperSourceFlatbed || (sp->paperSource == kPaperSourceAuto && !adf_loaded);
    if (get_current_sizeDetect_setting(h)) {
        area.papertype = 0;
        area.areaSelected = 0;
        max_w = cap->fbMaxWidth;
        max_h = cap->fbMaxHeight;
        area.customPaperSize.size.x = max_w;
        area.customPaperSize.size.y = max_h;
    } else {
        area.papertype = 26;
        area.areaSelected = 1;
        if (fb_area) {
            max_w = cap->fbMaxWidth;
            max_h = cap->fbMaxHeight;
            area.customPaperSize.size.x = max_w;
            area.customPaperSize.size.y = max_h;
            margin_debug("max_height FB %d (0.01mm unit)\n", max_h);
        } else if (sp->duplextype == 0) {
            max_w = cap->adfMaxWidth;
            max_h = cap->adfMaxHeight;
            area.customPaperSize.size.x = max_w;
            area.customPaperSize.size.y = max_h;
            margin_debug("max_height ADF S %d (0.01mm unit)\n", max_h);
        } else {
            max_w = cap->adfDuplexMaxWidth;
            max_h = cap->adfDuplexMaxHeight;
            area.customPaperSize.size.x = max_w;
            area.customPaperSize.size.y = max_h;
            margin_debug("max_height ADF D %d (0.01mm unit)\n", max_h);
            if (cap->curSourceId == kSourceAdfLeftDuplex) {
                area.customPaperSize.size.x = mm_x100(h->areaRightMm);
                area.customPaperSize.size.y = mm_x100(h->areaBottomMm);
            }
        }
    }

    area.customPaperSize.unit = 1;
    sel.offsetX = mm_x100(h->areaLeftMm);
    sel.offsetY = mm_x100(h->areaTopMm);
    sel.width = mm_x100(h->areaRightMm - h->areaLeftMm);
    sel.height = mm_x100(h->areaBottomMm - h->areaTopMm);
    sel.unit = 1;

    if (cap->curSourceId == kSourceCard || cap->curSourceId == kSourceCardDuplex) {
        area.customPaperSize.size.x = mm_x100(h->areaRightMm);
        area.customPaperSize.size.y = mm_x100(h->areaBottomMm);
        area.customPaperSize.unit = 1;
        area.areaSelected = 0;
    }

    int align = get_selected_paper_align_type(h);
    if (push) {
        if (cap->sources[kSourceAdfCenter].supported != 0) {
            if (adf_loaded)
                align = kAlignCenter;
        } else if (cap->sources[kSourceAdfLeft].supported != 0) {
            if (adf_loaded)
                align = kAlignLeft;
        }
    }
    const int64_t area_w = (h->areaRightMm - h->areaLeftMm) * 100;
    if (align == kAlignCenter)
        sel.offsetX = cut32(sel.offsetX + (static_cast<int64_t>(max_w) - area_w) / 2);
    else if (align == kAlignRight)
        sel.offsetX = cut32(sel.offsetX + (static_cast<int64_t>(max_w) - area_w));

    const int32_t ox = sel.offsetX;
    const int32_t oy = sel.offsetY;
    const int32_t m_right =
        cut32(static_cast<int64_t>(max_w) - (static_cast<int64_t>(sel.offsetX) + sel.width));
    const int32_t m_bottom =
        cut32(static_cast<int64_t>(max_h) - (static_cast<int64_t>(sel.offsetY) + sel.height));
    margin_debug("m_right = %d(%d - %d - %d) m_bottom = %d(%d - %d - %d)\n", m_right, max_w, sel.offsetX,
                 sel.width, m_bottom, max_h, sel.offsetY, sel.height);

    const int32_t width0 = sel.width;
    const int32_t height0 = sel.height;
    const bool fb_like = sp->paperSource == kPaperSourceFlatbed || sp->paperSource == kPaperSourceCardSlot ||
                         (sp->paperSource == kPaperSourceAuto && !adf_loaded);
    if (ox < cap->marginLeft)
        sel.width = cut32(sel.width - (cap->marginLeft - ox));
    else if (!fb_like)
        sel.offsetX = cut32(sel.offsetX - cap->marginLeft);
    if (oy < cap->marginTop)
        sel.height = cut32(sel.height - (cap->marginTop - oy));
    if (m_right < cap->marginRight) {
        sel.width = cut32(sel.width - (cap->marginRight - m_right));
        margin_debug("Right --(%ld)\n", static_cast<long>(cap->marginRight - m_right));
    }
    if (m_bottom < cap->marginBottom) {
        sel.height = cut32(sel.height - (cap->marginBottom - m_bottom));
        margin_debug("Bottom --(%ld)\n", static_cast<long>(cap->marginBottom - m_bottom));
    }
    margin_debug("offsetX    : %d -> %d (%ld)\n", ox, sel.offsetX, static_cast<long>(cap->marginLeft));
    margin_debug("offsetY    : %d -> %d (%ld)\n", oy, sel.offsetY, static_cast<long>(cap->marginTop));
    margin_debug("width      : %d(%d) -> %d (%ld)\n", width0, max_w, sel.width,
                 static_cast<long>(cap->marginRight));
    margin_debug("height     : %d(%d) -> %d (%ld)\n", height0, max_h, sel.height,
                 static_cast<long>(cap->marginBottom));
    margin_debug("\n");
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
    SetupInternalParameters(handle);
    DevCap *cap = handle->dev_cap;

    char callerapp[256];
    ssize_t n = readlink(TAMRIX_SELF_EXE, callerapp, 255);
    callerapp[n > 0 ? n : 0] = '\0';
    char skeyapp[256];
    if (get_inifile_string("SKEYAPP", skeyapp, sizeof skeyapp, "") == nullptr)
        skeyapp[0] = '\0';
    int dsenable = get_inifile_int("SKEYDSENABLE", 0);
    LOG("callerapp = [%s]\nskeyapp = [%s]\ndsenable = %d\n", callerapp, skeyapp, dsenable);
    const bool push = decide_push_scan(cap, callerapp, skeyapp, dsenable);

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
    sp->resolutionX = get_reso_from_id(handle, cap->curResolutionId);
    sp->resolutionY = sp->resolutionX;
    sp->colortype = get_colortype_from_scanmode(cap->curModeId);
    sp->duplextype = get_selected_duplex_type(handle);
    sp->paperSource = get_selected_papersource(handle);

    if (push) {
        sp->paperSource = kPaperSourceAuto;
        PushScanParam pp;
        memset(&pp, 0, sizeof pp);
        if (wqsdkwrapper_GetPushScanParameter(1, &pp) == 0 && pp.valid != 0) {
            sp->duplextype = pp.duplexType;
            if (sp->duplextype != 0) {
                LOG("wqsdkwrapper_StartScanning PushScan duplex\n");
                if (cap->sources[kSourceAdfCenter].supported != 0)
                    cap->curSourceId = kSourceAdfCenterDuplex;
                else if (cap->sources[kSourceAdfLeft].supported != 0)
                    cap->curSourceId = kSourceAdfLeftDuplex;
                else
                    cap->curSourceId = kSourceAdfCenterDuplex;
            }
        }
    }
    const bool adf_loaded = wqsdkwrapper_IsAdfInserted();

    fill_scan_area(handle, sp, push, adf_loaded);

    sp->brightness = static_cast<int16_t>(get_current_brightness_level(handle));
    sp->contrast = static_cast<int16_t>(get_current_contrast_level(handle));
    sp->landscapeMode = 0;
    sp->enhanced.deskew = static_cast<uint8_t>(get_current_skewAdjust_setting(handle));
    sp->multifeedDetect = static_cast<uint8_t>(get_current_multiFeedDetect_setting(handle));
    sp->enhanced.autoCrop = static_cast<uint8_t>(get_current_autocrop_setting(handle));
    BlankRemovalSetting blank = get_current_blankremoval_setting(handle);
    sp->blankRemoval.remove = blank.remove;
    sp->blankRemoval.level = blank.level;
    debug_print_scan_setting(sp);
    margin_debug("pScanParam->scanAreaInfo.selectArea.offsetX =%d\n", sp->scanAreaInfo.selectArea.offsetX);
    margin_debug("pScanParam->scanAreaInfo.selectArea.offsetY =%d\n", sp->scanAreaInfo.selectArea.offsetY);
    margin_debug("pScanParam->scanAreaInfo.selectArea.width =%d\n", sp->scanAreaInfo.selectArea.width);
    margin_debug("pScanParam->scanAreaInfo.selectArea.height =%d\n", sp->scanAreaInfo.selectArea.height);

    // The rows of this job are cut by the mode it was started with, whatever the option says later.
    handle->job_mode_id = cap->curModeId;
    handle->job_pixels_per_line = static_cast<SANE_Int>(handle->areaRightPx - handle->areaLeftPx);
    handle->job_lines = static_cast<SANE_Int>(handle->areaBottomPx - handle->areaTopPx);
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
