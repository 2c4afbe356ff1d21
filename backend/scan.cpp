// Scan engine: the page queue between the reading thread and the front end, the start of a
// scan job (the SDK's ScanParam record), the reading thread, and the delivery of whole rows
// to sane_read.
//
// Threads. The front end's thread runs sane_start / sane_read / sane_cancel; each job has one
// reading thread that polls the SDK and appends pages. The handle's mutex guards the shape of
// the queue; each record has a one-shot gate that the reading thread opens and the front
// end's thread waits on, never while holding the mutex. Only the front end's thread removes
// records.
//
// Cancel. A sane_cancel that comes while a call runs, from another thread, or from a signal
// handler only sets two atomics (scan_cancel_request_if_async). Gate waits are timed
// (kGateSliceMs) and give up when they see the request, so the blocked call returns
// SANE_STATUS_CANCELLED at once; the job is released later on the front end's thread.
// The release joins the reading thread. After a cancel that thread hands every further page
// straight back to the SDK and polls until ALLEND, a failed read, or the page time-out; the
// whole drain after the cancel is also limited to one page time-out (10, 30 or 120 seconds
// by resolution), so the join after a cancel never waits longer than that.
//
// Other decisions kept on purpose:
// - sane_close and sane_exit end a job that is still running (scan_handle_closing) before
//   the handle or the SDK goes, so the reading thread never outlives them.
// - A 1-bit row reaches the front end as (width + 7) / 8 bytes, the figure sane_get_parameters
//   reports; the SDK's bytesPerLine is used only as the distance between rows.
// - Allocation failures: a queue or ScanParam record that cannot be made fails the start with
//   SANE_STATUS_NO_MEM; a placeholder that cannot be made closes the queue behind the stored
//   page (later pages go straight back to the SDK). Only stored pages are ever removed, never
//   the trailing placeholder.
// - Page progress (done, num_of_pixel) is counted in 64 bits, and rows are never taken from
//   beyond the image's dataSize.
// - The rows of a job are cut by the mode it was started with (job_mode_id).
// - When the reading thread cannot be created after the SDK scan started, the scan is aborted.
#include "scan.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>

#include "bugchk.h"
#include "ini.h"
#include "option.h"
#include "paths.h"
#include "writelog.h"
#include "wqsdkwrapper.h"

static const char MODULE[] = "scan";

#define LOG(...) writelog(MODULE, __LINE__, 3, __VA_ARGS__)
#define DETECT() error_detect(MODULE, __LINE__)

namespace {

// A waiting front-end call looks at the cancel request this often.
const int kGateSliceMs = 20;
// Poll interval of the reading thread.
const int kPollMs = 200;
// Rows one sane_read takes at most.
const int kMaxRowsPerRead = 257;

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(int ms)
{
    struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

unsigned long addr(const void *p)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// ---- one-shot gate ----

int gate_init(PageGate *g)
{
    g->open = 0;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        return -1;
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_mutex_init(&g->lock, nullptr);
    if (rc == 0) {
        rc = pthread_cond_init(&g->cond, &attr);
        if (rc != 0)
            pthread_mutex_destroy(&g->lock);
    }
    pthread_condattr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

void gate_destroy(PageGate *g)
{
    pthread_cond_destroy(&g->cond);
    pthread_mutex_destroy(&g->lock);
}

// Opening publishes every write made to the record before it (the gate's mutex orders them).
void gate_open(PageGate *g)
{
    pthread_mutex_lock(&g->lock);
    g->open = 1;
    pthread_cond_broadcast(&g->cond);
    pthread_mutex_unlock(&g->lock);
}

// Waits until the gate is open: 0. Gives up with -1 once the front end asked for a cancel.
int gate_wait(My_Scanner *h, PageGate *g)
{
    int result = 0;
    pthread_mutex_lock(&g->lock);
    while (!g->open) {
        if (h->cancel_pending.load()) {
            result = -1;
            break;
        }
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ts.tv_nsec += kGateSliceMs * 1000000L;
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_sec += 1;
            ts.tv_nsec -= 1000000000L;
        }
        pthread_cond_timedwait(&g->cond, &g->lock, &ts);
    }
    pthread_mutex_unlock(&g->lock);
    return result;
}

PageRecord *new_record(int line)
{
    PageRecord *r = static_cast<PageRecord *>(bugchk_calloc(1, sizeof(PageRecord), line, MODULE));
    if (r == nullptr)
        return nullptr;
    if (gate_init(&r->ready_gate) != 0) {
        bugchk_free(r, line, MODULE);
        return nullptr;
    }
    return r;
}

void free_record(PageRecord *r)
{
    gate_destroy(&r->ready_gate);
    bugchk_free(r, __LINE__, MODULE);
}

PageRecord *last_record(My_Scanner *h)
{
    PageRecord *p = h->pagelink;
    while (p->next != nullptr)
        p = p->next;
    return p;
}

// Counts the calls running on a handle, for the asynchronous cancel.
struct CallScope {
    My_Scanner *h;
    explicit CallScope(My_Scanner *handle) : h(handle) { h->calls_active.fetch_add(1); }
    ~CallScope() { h->calls_active.fetch_sub(1); }
};

bool cancel_seen(My_Scanner *h)
{
    return h->cancel_requested.load() == 1 || h->cancel_pending.load() != 0;
}

}  // namespace

// ================================================================ page queue

int initialize_pagelink(My_Scanner *handle)
{
    PageRecord *first = new_record(__LINE__);
    if (first == nullptr) {
        DETECT();
        return -1;
    }
    first->pagenum = 1;

    pthread_mutex_lock(&handle->mutex);
    handle->end_of_job = 0;
    handle->pagelink = first;
    handle->current_page = 1;
    handle->last_received_page = 1;
    handle->total_pages = -1;
    pthread_mutex_unlock(&handle->mutex);
    return 0;
}

int add_page_to_pagelink(My_Scanner *handle, const ScannedBmpData *image, int pagenum, unsigned status)
{
    // The next placeholder is made before the lock is taken; without it the page is still
    // stored, but as the last record, and the queue takes no further page.
    PageRecord *next = new_record(__LINE__);

    // pagelink is read under the lock: the front end moves it when it removes the head page.
    pthread_mutex_lock(&handle->mutex);
    if (handle->pagelink == nullptr) {
        pthread_mutex_unlock(&handle->mutex);
        if (next != nullptr)
            free_record(next);
        return -1;
    }
    PageRecord *p = last_record(handle);
    if (p->filled) {
        // An earlier placeholder could not be made: nothing is waiting to be filled.
        pthread_mutex_unlock(&handle->mutex);
        if (next != nullptr)
            free_record(next);
        DETECT();
        return -1;
    }
    LOG("add_page_to_pagelink page = %lx pagenum = %d status = %d\n", addr(p), pagenum, static_cast<int>(status));
    p->status = status;
    p->ScannedBmpData = *image;
    p->done = 0;
    p->num_of_pixel = static_cast<int64_t>(image->width) * image->height;
    p->pixels_per_line = image->width;
    p->lines = image->height;
    p->depth = image->bitDepth;
    p->pagenum = pagenum;
    p->filled = 1;
    if (next != nullptr) {
        next->pagenum = static_cast<int32_t>(static_cast<uint32_t>(pagenum) + 1u);
        p->next = next;
    }
    gate_open(&p->ready_gate);
    pthread_mutex_unlock(&handle->mutex);

    if (next == nullptr) {
        DETECT();
        return -2;
    }
    return 0;
}

PageRecord *get_page_from_pagelink(My_Scanner *handle, int page, int *skip)
{
    if (skip != nullptr)
        *skip = 0;
    if (handle->pagelink == nullptr)
        return nullptr;

    pthread_mutex_lock(&handle->mutex);
    PageRecord *p = handle->pagelink;
    while (p != nullptr) {
        if (p->pagenum < page) {
            p = p->next;
            continue;
        }
        // Records are removed only by this (the front end's) thread, so p stays valid while
        // the lock is released for the wait.
        pthread_mutex_unlock(&handle->mutex);
        LOG("get_page_from_pagelink:lock page = %d\n", page);
        if (gate_wait(handle, &p->ready_gate) != 0) {
            LOG("get_page_from_pagelink:cancelled\n");
            if (skip != nullptr)
                *skip = -1;
            return nullptr;
        }
        LOG("get_page_from_pagelink:unlock\n");
        pthread_mutex_lock(&handle->mutex);

        if ((p->status >> 24) != 0 && (p->status & 0xffu) != 0) {
            pthread_mutex_unlock(&handle->mutex);
            return p;  // a failed page: delivered for its error code
        }
        if (p->ScannedBmpData.skipPage != 1 && p->ScannedBmpData.pDataPtr != nullptr) {
            if (skip != nullptr)
                *skip = p->pagenum - page;
            pthread_mutex_unlock(&handle->mutex);
            return p;
        }
        p = p->next;
    }
    if (skip != nullptr)
        *skip = -1;
    LOG("get_page_from_pagelink ERROR\n");
    pthread_mutex_unlock(&handle->mutex);
    return nullptr;
}

int unlock_last_pagelink_mutex(My_Scanner *handle)
{
    pthread_mutex_lock(&handle->mutex);
    if (handle->pagelink == nullptr) {
        pthread_mutex_unlock(&handle->mutex);
        return -1;
    }
    PageRecord *p = last_record(handle);
    LOG("unlock_last_pagelink_mutex unlock page%x mutex\n", static_cast<unsigned>(p->pagenum));
    gate_open(&p->ready_gate);
    pthread_mutex_unlock(&handle->mutex);
    return 0;
}

int remove_page_from_pagelink(My_Scanner *handle, int page)
{
    if (handle->pagelink == nullptr)
        return -1;
    pthread_mutex_lock(&handle->mutex);
    PageRecord *prev = nullptr;
    PageRecord *p = handle->pagelink;
    while (p != nullptr && p->pagenum < page) {
        prev = p;
        p = p->next;
    }
    // Only stored pages go; the placeholder stays the list's end.
    if (p != nullptr && p->pagenum == page && p->filled) {
        LOG("remove_page_from_pagelink:REMOVE page = %d\n", p->pagenum);
        LOG("wqsdkwrapper_FreeImageData\n");
        wqsdkwrapper_FreeImageData(p->pagenum);
        if (prev == nullptr)
            handle->pagelink = p->next;
        else
            prev->next = p->next;
        free_record(p);
    }
    pthread_mutex_unlock(&handle->mutex);
    return 0;
}

int remove_page_link(My_Scanner *handle)
{
    LOG("remove_page_link \n");
    if (handle->pagelink == nullptr)
        return -1;

    // Pages numbered 1 to total_pages, in list order. The walk follows the records rather
    // than counting up to total_pages, so a huge page number from the SDK costs nothing.
    int total = handle->total_pages.load();
    if (total > 0) {
        int64_t last = 0;
        for (;;) {
            int found = 0, number = 0;
            pthread_mutex_lock(&handle->mutex);
            for (PageRecord *p = handle->pagelink; p != nullptr; p = p->next) {
                if (p->filled && p->pagenum >= 1 && p->pagenum <= total && p->pagenum > last) {
                    found = 1;
                    number = p->pagenum;
                    break;
                }
            }
            pthread_mutex_unlock(&handle->mutex);
            if (!found)
                break;
            remove_page_from_pagelink(handle, number);
            debug_print_all_pagelink(handle);
            last = number;
        }
    }

    // Whatever is left: stored pages go back to the SDK, every record is released.
    pthread_mutex_lock(&handle->mutex);
    PageRecord *p = handle->pagelink;
    handle->pagelink = nullptr;
    pthread_mutex_unlock(&handle->mutex);
    while (p != nullptr) {
        PageRecord *next = p->next;
        if (p->filled)
            wqsdkwrapper_FreeImageData(p->pagenum);
        free_record(p);
        p = next;
    }
    return 0;
}

int debug_print_all_pagelink(My_Scanner *handle)
{
    if (handle->pagelink == nullptr)
        return -1;
    if (nLogFile == 0)
        return 0;
    pthread_mutex_lock(&handle->mutex);
    LOG("============print pagelink ==============\n");
    for (PageRecord *p = handle->pagelink; p != nullptr; p = p->next) {
        LOG("page = %lx\n", addr(p));
        LOG("page->pagenum = %d\n", p->pagenum);
        LOG("page->status = %x\n", p->status);
        LOG("page->next = %lx\n", addr(p->next));
        LOG("page->ScannedBmpData.pDataPtr = %lx\n", addr(p->ScannedBmpData.pDataPtr));
        LOG("page->ScannedBmpData.dataSize = %d\n", static_cast<int>(p->ScannedBmpData.dataSize));
        LOG("page->done = %d\n", static_cast<int>(p->done));
        LOG("page->num_of_pixel = %d\n", static_cast<int>(p->num_of_pixel));
        LOG("================================\n");
    }
    pthread_mutex_unlock(&handle->mutex);
    return 0;
}

// ================================================================ job start

namespace {

// The margin computation goes to standard error once logging was on at a job start.
__attribute__((format(printf, 1, 2))) void margin_debug(const char *format, ...)
{
    if (debug_margin != 1)
        return;
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}

// A millimetre value cut to 32 bits, times 100 in 32-bit arithmetic (wrapping, never UB).
int32_t mm_x100(int64_t mm)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(mm)) * 100u);
}

int32_t cut32(int64_t v)
{
    return static_cast<int32_t>(v);
}

bool decide_push_scan(const DevCap *cap, const char *callerapp, const char *skeyapp, int dsenable)
{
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
void release_failed_start(My_Scanner *h)
{
    remove_page_link(h);
    if (h->scan_param != nullptr) {
        bugchk_free(h->scan_param, __LINE__, MODULE);
        h->scan_param = nullptr;
    }
    h->scanning = 0;
}

// Fills the area part of the record: paper size, alignment and margin clamps.
void fill_scan_area(My_Scanner *h, ScanParam *sp, bool push, bool adf_loaded)
{
    DevCap *cap = h->dev_cap;
    ScanAreaInfo &area = sp->scanAreaInfo;
    ScanSelectArea &sel = area.selectArea;
    int32_t max_w, max_h;

    const bool fb_area = sp->paperSource == 1 || (sp->paperSource == 0 && !adf_loaded);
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
            if (cap->curSourceId == 7) {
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

    if (cap->curSourceId == 10 || cap->curSourceId == 11) {
        area.customPaperSize.size.x = mm_x100(h->areaRightMm);
        area.customPaperSize.size.y = mm_x100(h->areaBottomMm);
        area.customPaperSize.unit = 1;
        area.areaSelected = 0;
    }

    int align = get_selected_paper_align_type(h);
    if (push) {
        if (cap->sources[6].supported != 0) {
            if (adf_loaded)
                align = 0;
        } else if (cap->sources[4].supported != 0) {
            if (adf_loaded)
                align = 1;
        }
    }
    const int64_t area_w = (h->areaRightMm - h->areaLeftMm) * 100;
    if (align == 0)
        sel.offsetX = cut32(sel.offsetX + (static_cast<int64_t>(max_w) - area_w) / 2);
    else if (align == 2)
        sel.offsetX = cut32(sel.offsetX + (static_cast<int64_t>(max_w) - area_w));

    const int32_t ox = sel.offsetX;
    const int32_t oy = sel.offsetY;
    const int32_t m_right = cut32(static_cast<int64_t>(max_w) - (static_cast<int64_t>(sel.offsetX) + sel.width));
    const int32_t m_bottom =
        cut32(static_cast<int64_t>(max_h) - (static_cast<int64_t>(sel.offsetY) + sel.height));
    margin_debug("m_right = %d(%d - %d - %d) m_bottom = %d(%d - %d - %d)\n", m_right, max_w, sel.offsetX,
                 sel.width, m_bottom, max_h, sel.offsetY, sel.height);

    const int32_t width0 = sel.width;
    const int32_t height0 = sel.height;
    const bool fb_like = sp->paperSource == 1 || sp->paperSource == 3 || (sp->paperSource == 0 && !adf_loaded);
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
    margin_debug("width      : %d(%d) -> %d (%ld)\n", width0, max_w, sel.width, static_cast<long>(cap->marginRight));
    margin_debug("height     : %d(%d) -> %d (%ld)\n", height0, max_h, sel.height,
                 static_cast<long>(cap->marginBottom));
    margin_debug("\n");
}

}  // namespace

int scan_job_start(My_Scanner *handle)
{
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

    handle->cancel_requested = 0;
    handle->scanning = 1;
    if (initialize_pagelink(handle) != 0) {
        handle->scanning = 0;
        return SANE_STATUS_NO_MEM;
    }

    ScanParam *sp = static_cast<ScanParam *>(bugchk_calloc(1, sizeof(ScanParam), __LINE__, MODULE));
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
        sp->paperSource = 0;
        PushScanParam pp;
        memset(&pp, 0, sizeof pp);
        if (wqsdkwrapper_GetPushScanParameter(1, &pp) == 0 && pp.valid != 0) {
            sp->duplextype = pp.duplexType;
            if (sp->duplextype != 0) {
                LOG("wqsdkwrapper_StartScanning PushScan duplex\n");
                if (cap->sources[6].supported != 0)
                    cap->curSourceId = 9;
                else if (cap->sources[4].supported != 0)
                    cap->curSourceId = 7;
                else
                    cap->curSourceId = 9;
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
    handle->reading_closed = 0;
    handle->cancel_drain_deadline_ms = 0;

    LOG("wqsdkwrapper_StartScanning\n");
    int32_t rc = wqsdkwrapper_StartScanning(sp);
    if (rc != 0) {
        const char *why = dlerror();
        LOG("StartScanning(pScanParam);ERR %x %s\n", static_cast<unsigned>(rc), why != nullptr ? why : "");
        DETECT();
        release_failed_start(handle);
        return SANE_STATUS_INVAL;
    }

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

void debug_print_scan_setting(const ScanParam *r)
{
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

// ================================================================ delivery

namespace {

// The SANE status of a page's error code. Returns false when the page is read like a good one.
bool page_error_status(const PageRecord *page, bool in_start, SANE_Status *out)
{
    const uint32_t st = page->status;
    if (st == 0)
        return false;
    LOG("Error detect %x   page=%d\n", st, page->pagenum);
    if ((st >> 24) == 0)
        return false;
    switch (st & 0xffu) {
    case 0x00:
        return false;
    case 0x90:
        LOG("my_sane_read SANE_STATUS_NO_DOCS; page = %d\n", page->pagenum);
        *out = SANE_STATUS_NO_DOCS;
        return true;
    case 0x91:
    case 0x93:
        LOG("my_sane_read SANE_STATUS_JAMMED;\n");
        *out = SANE_STATUS_JAMMED;
        return true;
    case 0xA0:
        LOG("my_sane_read SANE_STATUS_COVER_OPEN\n");
        *out = SANE_STATUS_COVER_OPEN;
        return true;
    default:
        if (in_start) {
            DETECT();
            LOG("my_sane_read ERR2  status = %x\n", st);
        } else {
            LOG("my_sane_read ERR2  status = %x\n", st);
            DETECT();
        }
        *out = SANE_STATUS_INVAL;
        return true;
    }
}

// Inverts n bytes (1-bit rows: the SDK's 1 is white, SANE's 1 is black), 64 bytes a step.
void copy_inverted(SANE_Byte *dst, const unsigned char *src, size_t n)
{
    typedef unsigned char Block __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        Block a, b, c, d;
        memcpy(&a, src + i, 16);
        memcpy(&b, src + i + 16, 16);
        memcpy(&c, src + i + 32, 16);
        memcpy(&d, src + i + 48, 16);
        a = ~a;
        b = ~b;
        c = ~c;
        d = ~d;
        memcpy(dst + i, &a, 16);
        memcpy(dst + i + 16, &b, 16);
        memcpy(dst + i + 32, &c, 16);
        memcpy(dst + i + 48, &d, 16);
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, src + i, 8);
        w = ~w;
        memcpy(dst + i, &w, 8);
    }
    for (; i < n; ++i)
        dst[i] = static_cast<SANE_Byte>(~src[i]);
}

// How the rows of a page are cut for the job's mode: bytes a row gives the front end, the
// distance between rows in the SDK's image, and whether the bytes are inverted (1-bit).
struct RowLayout {
    int64_t row_bytes;
    int64_t stride;
    bool invert;
};

// 0, or GRFWQ_ERROR when the page cannot be cut into rows. Every row must lie inside the
// image the SDK gave (dataSize bytes); a page whose dataSize is 0 has no rows.
int page_layout(const My_Scanner *handle, const PageRecord *page, RowLayout *out)
{
    const ScannedBmpData &img = page->ScannedBmpData;
    const int64_t width = img.width;
    if (width <= 0 || img.height <= 0 || img.pDataPtr == nullptr || page->done < 0 ||
        page->done > page->num_of_pixel) {
        LOG("get_rawdata_from_wq_bmp:GRFWQ_ERROR 4; width = %d\n", img.width);
        return GRFWQ_ERROR;
    }
    switch (handle->job_mode_id) {
    case 5:
    case 7:
        *out = RowLayout{3 * width, 3 * width, false};
        break;
    case 3:
        *out = RowLayout{width, width, false};
        break;
    case 0:
    case 1:
        // The front end gets (width + 7) / 8 bytes a row, as sane_get_parameters says; the
        // SDK's bytesPerLine is only the distance between rows and may include padding.
        *out = RowLayout{(width + 7) / 8, img.bytesPerLine, true};
        if (out->stride < out->row_bytes) {
            LOG("get_rawdata_from_wq_bmp:GRFWQ_ERROR 6; bytesPerLine = %d width = %d\n", img.bytesPerLine,
                img.width);
            return GRFWQ_ERROR;
        }
        break;
    default:
        LOG("get_rawdata_from_wq_bmp:GRFWQ_ERROR 7; mode = %d\n", handle->job_mode_id);
        return GRFWQ_ERROR;
    }
    const int64_t needed = (static_cast<int64_t>(img.height) - 1) * out->stride + out->row_bytes;
    if (needed > static_cast<int64_t>(img.dataSize)) {
        LOG("get_rawdata_from_wq_bmp:GRFWQ_ERROR 8; %d rows need %ld bytes, the image has %u\n", img.height,
            static_cast<long>(needed), img.dataSize);
        return GRFWQ_ERROR;
    }
    return 0;
}

void copy_bytes(SANE_Byte *dst, const unsigned char *src, size_t n, bool invert)
{
    if (invert)
        copy_inverted(dst, src, n);
    else
        memcpy(dst, src, n);
}

// Copies `rows` whole rows from the page's next unread row on (no partial row pending).
int copy_rows(PageRecord *page, const RowLayout &layout, SANE_Byte *destination, int64_t rows)
{
    const ScannedBmpData &img = page->ScannedBmpData;
    const int64_t first = page->done / img.width;
    const unsigned char *src = img.pDataPtr + first * layout.stride;
    if (layout.stride == layout.row_bytes) {
        copy_bytes(destination, src, static_cast<size_t>(rows * layout.row_bytes), layout.invert);
    } else {
        for (int64_t r = 0; r < rows; ++r)
            copy_bytes(destination + r * layout.row_bytes, src + r * layout.stride,
                       static_cast<size_t>(layout.row_bytes), layout.invert);
    }
    page->done += rows * img.width;
    if (page->done < page->num_of_pixel)
        return GRFWQ_CONTINUE;
    LOG("get_rawdata_from_wq_bmp:GRFWQ_END_OF_PAGE;\n");
    return GRFWQ_END_OF_PAGE;
}

// The front end's thread releases a job whose cancel was only requested, when no other call runs.
void release_pending_cancel(My_Scanner *h)
{
    if (h->cancel_pending.load() != 0)
        scan_job_end(h);
}

}  // namespace

SANE_Status my_sane_start(My_Scanner *handle)
{
    CallScope scope(handle);
    handle->owner_thread.store(pthread_self());
    handle->owner_known.store(1);
    LOG("my_sane_start \n");
    if (handle->calls_active.load() == 1)
        release_pending_cancel(handle);

    if (handle->pagelink == nullptr) {
        int rc = scan_job_start(handle);
        if (rc != 0)
            return rc == SANE_STATUS_NO_MEM ? SANE_STATUS_NO_MEM : SANE_STATUS_INVAL;
    }

    int skip = 0;
    PageRecord *page = get_page_from_pagelink(handle, handle->current_page, &skip);
    if (handle->cancel_pending.load() != 0)
        return SANE_STATUS_CANCELLED;
    handle->current_page_record = page;
    if (skip > 0)
        handle->current_page += skip;
    if (page == nullptr) {
        LOG("my_sane_read ERR1  page count = %d\n", handle->current_page);
        DETECT();
        return SANE_STATUS_INVAL;
    }
    SANE_Status st;
    if (page_error_status(page, true, &st))
        return st;
    return SANE_STATUS_GOOD;
}

int get_rawdata_from_wq_bmp(My_Scanner *handle, PageRecord *page, SANE_Byte *destination, int space,
                            int *copied)
{
    *copied = 0;
    if (handle->end_of_job == 1)
        return GRFWQ_END_OF_JOB;

    if (page->done == page->num_of_pixel) {
        const bool last = check_next_end_of_job(handle);
        if (handle->cancel_pending.load() != 0)
            return GRFWQ_CANCELLED;  // nothing changed; the job is released later
        if (last) {
            handle->end_of_job = 1;
        } else {
            handle->current_page += 1;
            handle->current_page_record = nullptr;
            remove_page_from_pagelink(handle, page->pagenum);
        }
        return GRFWQ_END_OF_PAGE;
    }

    RowLayout layout;
    if (page_layout(handle, page, &layout) != 0)
        return GRFWQ_ERROR;
    if (space <= 0)
        return GRFWQ_CONTINUE;
    // The rest of the current row, or as much of it as fits: a buffer shorter than a row
    // takes the row in pieces, and the row position inside the row is kept on the page.
    const int64_t left = layout.row_bytes - page->row_offset;
    const int64_t n = space < left ? space : left;
    const int64_t row = page->done / page->ScannedBmpData.width;
    const unsigned char *src = page->ScannedBmpData.pDataPtr + row * layout.stride + page->row_offset;
    copy_bytes(destination, src, static_cast<size_t>(n), layout.invert);
    *copied = static_cast<int>(n);
    page->row_offset += n;
    if (page->row_offset < layout.row_bytes)
        return GRFWQ_CONTINUE;
    page->row_offset = 0;
    page->done += page->ScannedBmpData.width;
    if (page->done < page->num_of_pixel)
        return GRFWQ_CONTINUE;
    LOG("get_rawdata_from_wq_bmp:GRFWQ_END_OF_PAGE;\n");
    return GRFWQ_END_OF_PAGE;
}

SANE_Status my_sane_read(My_Scanner *handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length)
{
    CallScope scope(handle);
    SANE_Int ignored = 0;
    if (length == nullptr)
        length = &ignored;
    *length = 0;
    if (cancel_seen(handle))
        return SANE_STATUS_CANCELLED;
    PageRecord *page = handle->current_page_record;
    if (page == nullptr || data == nullptr || max_length < 1) {
        DETECT();
        return SANE_STATUS_INVAL;
    }
    SANE_Status page_st;
    if (page_error_status(page, false, &page_st))
        return page_st;

    int space = max_length;
    int got = 0;
    int result = get_rawdata_from_wq_bmp(handle, page, data, space, &got);
    space -= got;
    int total = got;
    RowLayout layout;
    if (result == GRFWQ_CONTINUE && page->row_offset == 0 && page_layout(handle, page, &layout) == 0 &&
        space > layout.row_bytes + 32) {
        // Further whole rows go in one copy while the space left exceeds a row plus 32 bytes,
        // up to the page's last row and the per-call limit.
        const int64_t rows_left = (page->num_of_pixel - page->done) / page->ScannedBmpData.width;
        int64_t more = (static_cast<int64_t>(space) - 33) / layout.row_bytes;
        if (more > rows_left)
            more = rows_left;
        if (more > kMaxRowsPerRead - 1)
            more = kMaxRowsPerRead - 1;
        result = copy_rows(page, layout, data + total, more);
        total += static_cast<int>(more * layout.row_bytes);
    }

    *length = total;
    switch (result) {
    case GRFWQ_CONTINUE:
        return SANE_STATUS_GOOD;
    case GRFWQ_END_OF_PAGE:
        if (total > 0) {
            LOG("sane_read   : SANE_STATUS_EOF but data remained %d\n", total);
            return SANE_STATUS_GOOD;
        }
        LOG("sane_read   : SANE_STATUS_EOF;\n");
        return SANE_STATUS_EOF;
    case GRFWQ_END_OF_JOB:
        LOG("sane_read   : SANE_STATUS_NO_DOCS; page=%d\n", page->pagenum);
        return SANE_STATUS_NO_DOCS;
    case GRFWQ_CANCELLED:
        *length = 0;
        return SANE_STATUS_CANCELLED;
    default:
        *length = 0;
        DETECT();
        LOG("my_sane_read ERR4  result = %x\n", static_cast<unsigned>(result));
        return SANE_STATUS_INVAL;
    }
}

SANE_Status my_sane_cancel(My_Scanner *handle)
{
    handle->cancel_requested = 1;
    LOG("my_sane_cancel(SANE_Handle handle)\n");
    scan_job_end(handle);
    return SANE_STATUS_GOOD;
}

// ================================================================ reading thread and job end

int scan_page_timeout_seconds(int dpi)
{
    if (dpi < 300)
        return 10;
    if (dpi > 600)
        return 120;
    return 30;
}

namespace {

// After a cancel the drain is limited to one page time-out from the moment it was seen.
bool drain_expired(My_Scanner *h, int timeout_s, int64_t now)
{
    if (!cancel_seen(h))
        return false;
    if (h->cancel_drain_deadline_ms == 0)
        h->cancel_drain_deadline_ms = now + static_cast<int64_t>(timeout_s) * 1000;
    return now > h->cancel_drain_deadline_ms;
}

}  // namespace

int read_one_page(My_Scanner *handle)
{
    ScannedBmpData record;
    memset(&record, 0, sizeof record);
    int32_t pagenum = 0;

    const int timeout = scan_page_timeout_seconds(handle->scan_param->resolutionX);
    const int64_t start = now_ms();
    int32_t previous = SDK_STATUS_STANDBY;
    int32_t st;
    for (;;) {
        const int64_t now = now_ms();
        if ((now - start) / 1000 > timeout || drain_expired(handle, timeout, now)) {
            LOG("read_one_page: time-out after %d s\n", timeout);
            unlock_last_pagelink_mutex(handle);
            return 3;
        }
        LOG("wqsdkwrapper_GetScanStatus\n");
        st = wqsdkwrapper_GetScanStatus();
        if (st != previous) {
            LOG("GetScanStatus() %s\n", sdk_status_name(st));
            previous = st;
        }
        if (st == SDK_STATUS_XFERREADY || st == SDK_STATUS_ALLEND)
            break;
        sleep_ms(kPollMs);
    }

    if (st == SDK_STATUS_ALLEND) {
        LOG("ReadImageData  ALLEND pagenum = %d\n", pagenum);
        handle->total_pages = handle->last_received_page.load();
        unlock_last_pagelink_mutex(handle);
        return 0;
    }

    LOG("ReadImageData  XFERREADY pagenum = %d; start\n", pagenum);
    LOG("wqsdkwrapper_ReadImageData\n");
    const int32_t result = wqsdkwrapper_ReadImageData(&record, &pagenum);
    if (cancel_seen(handle) || handle->reading_closed) {
        LOG("wqsdkwrapper_FreeImageData (after sane_cancel)\n");
        wqsdkwrapper_FreeImageData(pagenum);
        if (result == 0)
            return 1;
        unlock_last_pagelink_mutex(handle);
        return 3;
    }

    LOG("ReadImageData  pagenum = %d; result=%x ptr=%lx\n", pagenum, static_cast<unsigned>(result),
        addr(record.pDataPtr));
    const int added = add_page_to_pagelink(handle, &record, pagenum, static_cast<unsigned>(result));
    if (added == -1) {
        // Not stored: the page goes straight back.
        wqsdkwrapper_FreeImageData(pagenum);
        unlock_last_pagelink_mutex(handle);
        return 3;
    }
    handle->last_received_page = pagenum;
    if (added == -2) {
        // Stored as the last record: later pages are handed back until the SDK is done.
        handle->reading_closed = 1;
    }
    if (result == 0)
        return 1;
    unlock_last_pagelink_mutex(handle);
    return 3;
}

void *scan_all_page(void *arg)
{
    My_Scanner *handle = static_cast<My_Scanner *>(arg);
    while (read_one_page(handle) == 1) {
    }
    return nullptr;
}

bool check_next_end_of_job(My_Scanner *handle)
{
    int total = handle->total_pages.load();
    if (total > 0 && handle->current_page >= total)
        return true;
    PageRecord *following = get_page_from_pagelink(handle, handle->current_page + 1, nullptr);
    if (following == nullptr)
        return true;
    total = handle->total_pages.load();
    return total > 0 && following->pagenum > total;
}

int scan_job_end(My_Scanner *handle)
{
    handle->scanning = 0;
    if (handle->thread_started) {
        pthread_join(handle->thread, nullptr);
        handle->thread_started = 0;
    }
    if (handle->pagelink != nullptr)
        remove_page_link(handle);
    handle->current_page_record = nullptr;
    if (handle->scan_param != nullptr) {
        bugchk_free(handle->scan_param, __LINE__, MODULE);
        handle->scan_param = nullptr;
    }
    handle->cancel_requested = 0;
    handle->cancel_pending = 0;
    return 0;
}

// ================================================================ asynchronous cancel, open handles

namespace {

// A signal handler runs with its signal blocked (unless installed with SA_NODEFER). A cancel
// that finds one of the usual termination signals blocked may come from such a handler and
// must not free, lock or log.
bool maybe_in_signal_handler()
{
    sigset_t current;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &current) != 0)
        return true;
    static const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};
    for (int s : kSignals)
        if (sigismember(&current, s) == 1)
            return true;
    return false;
}

pthread_mutex_t g_open_lock = PTHREAD_MUTEX_INITIALIZER;
My_Scanner *g_open_handles = nullptr;

}  // namespace

bool scan_cancel_request_if_async(My_Scanner *handle)
{
    if (handle == nullptr)
        return false;
    bool async = handle->calls_active.load() > 0;
    if (!async && handle->owner_known.load() != 0 && !pthread_equal(handle->owner_thread.load(), pthread_self()))
        async = true;
    if (!async)
        async = maybe_in_signal_handler();
    if (!async)
        return false;
    // Only lock-free atomic stores from here: this may run inside a signal handler.
    handle->cancel_pending.store(1);
    handle->cancel_requested.store(1);
    return true;
}

void scan_handle_opened(My_Scanner *handle)
{
    pthread_mutex_lock(&g_open_lock);
    handle->next_open = g_open_handles;
    g_open_handles = handle;
    pthread_mutex_unlock(&g_open_lock);
}

void scan_handle_closing(My_Scanner *handle)
{
    if (handle == nullptr)
        return;
    if (handle->thread_started || handle->pagelink != nullptr || handle->scan_param != nullptr) {
        LOG("scan_handle_closing: ending the running job\n");
        handle->cancel_requested = 1;
        scan_job_end(handle);
    }
    pthread_mutex_lock(&g_open_lock);
    for (My_Scanner **pp = &g_open_handles; *pp != nullptr; pp = &(*pp)->next_open) {
        if (*pp == handle) {
            *pp = handle->next_open;
            break;
        }
    }
    handle->next_open = nullptr;
    pthread_mutex_unlock(&g_open_lock);
}

My_Scanner *scan_any_open_handle(void)
{
    pthread_mutex_lock(&g_open_lock);
    My_Scanner *h = g_open_handles;
    pthread_mutex_unlock(&g_open_lock);
    return h;
}
