// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The simulated scanner SDK: a library with the factory and the operation table of the
// real one, whose virtual devices and scan scenarios come from a device file (README.md).
// One mutex guards all state; the page images are rendered outside it.
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "scan_modes.h"
#include "sdk_records.h"
#include "sim_config.h"
#include "sim_render.h"

namespace {

// Result codes of the simulator itself (the device's own codes come from the device file).
const int32_t SIM_BAD_DEVICE_FILE = 0x70210010;
const int32_t SIM_NOT_INITIALIZED = 0x70210011;
const int32_t SIM_NO_DEVICE = 0x70210012;
const int32_t SIM_BAD_ARGUMENT = 0x70210013;
const int32_t SIM_BAD_SCAN_PARAM = 0x70210014;
const int32_t SIM_NO_PAGE_READY = 0x70210015;
const int32_t SIM_UNKNOWN_PAGE = 0x70210016;

// A ready image that waits this long for the host shows in the trace as a pause ("Held"):
// longer than a reading thread takes between two looks at the device.
const long long kHeldTraceMs = 250;

// Largest page image handed out, in bytes.
const size_t kMaxPageBytes = size_t(1) << 30;

typedef std::chrono::steady_clock Clock;
typedef std::shared_ptr<std::vector<unsigned char>> Pixels;

struct Outstanding {
    int32_t page;
    Pixels pixels; // may be null (an error page without image)
};

struct Job {
    bool active = false;
    SimPageSpec spec; // page format; number and side set per image
    int32_t source = 0; // effective source: 1 flatbed, 2 feeder, 3 card slot
    bool duplex = false;
    int32_t images = 0; // images of the job
    int32_t next_image = 0; // 0-based index of the next image to hand out
    bool ended = false; // an error page or AbortScanning ended the job early
    bool aborted = false; // AbortScanning accepted: no image after it, the job is at its end
    Clock::time_point phase_start;
    Pixels fast_cache; // fast_pages: the one rendering every page shares
};

struct State {
    std::mutex mutex;
    std::string trace_path;
    bool initialized = false;
    SimConfig config;
    bool selected = false;
    SimDevice device;
    DevInfo selected_info;
    Job job;
    std::list<Outstanding> outstanding;
    std::vector<int32_t> freed; // pages freed since the job started
};

// Room for the pages a job frees, kept from job to job, so that a FreeImageData in the middle
// of a long batch does not stop to grow the list (a call the front end times).
const size_t kFreedRoom = 4096;

// Made when the library is loaded and freed when it is unloaded (or after every exit
// handler at process end): a front end may call sane_exit, and so UnInitialize, from an exit
// handler that runs after the library's static objects would have been destroyed.
//
// fork: the mutex is held only for a call's few steps, so the fork takes it and both
// processes go on with the state whole and the mutex free (a thread of the parent that the
// child does not have may have held it).
State *g_state = nullptr;
__attribute__((constructor)) void make_state() {
    g_state = new State;
    pthread_atfork([] { g_state->mutex.lock(); }, [] { g_state->mutex.unlock(); },
                   [] { g_state->mutex.unlock(); });
}
__attribute__((destructor)) void free_state() {
    delete g_state;
    g_state = nullptr;
}

State &state() {
    return *g_state;
}

// One trace line, appended with a single write. Called with the state locked.
void trace(State &st, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void trace(State &st, const char *fmt, ...) {
    if (st.trace_path.empty())
        return;
    char line[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof line - 1 ? static_cast<size_t>(n) : sizeof line - 2;
    line[len++] = '\n';
    int fd = open(st.trace_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t w = write(fd, line, len);
    (void)w;
    close(fd);
}

void read_trace_env(State &st) {
    const char *t = getenv("VESPARO_SIM_TRACE");
    st.trace_path = t ? t : "";
}

std::string text_field(const char *field, size_t size) {
    std::string s(field, strnlen(field, size));
    for (char &c : s)
        if (c == ' ' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    return s.empty() ? "-" : s;
}

void report_unfreed(State &st) {
    for (const Outstanding &o : st.outstanding)
        fprintf(stderr, "vesparo-sim: page %d never freed\n", o.page);
    st.outstanding.clear();
}

// Back to the state before Initialize: pages never freed are reported, job and device dropped.
void reset(State &st) {
    report_unfreed(st);
    st.job = Job();
    st.freed.clear();
    st.selected = false;
    st.initialized = false;
}

// The checks an operation starts with, in order: initialised, the caller's arguments usable,
// and (for the operations that need one) a device selected. Returns 0 or the first failure.
int32_t check_call(const State &st, bool args_ok, bool needs_device) {
    if (!st.initialized)
        return SIM_NOT_INITIALIZED;
    if (!args_ok)
        return SIM_BAD_ARGUMENT;
    if (needs_device && !st.selected)
        return SIM_NO_DEVICE;
    return 0;
}

// Page number of the image at a 0-based index: the device file's list, then counting on.
int32_t page_number_of(const SimDevice &dev, int32_t index) {
    const std::vector<int32_t> &list = dev.page_numbers;
    if (index < static_cast<int32_t>(list.size()))
        return list[static_cast<size_t>(index)];
    // Counting on wraps through 32 bits, as a device's page counter would.
    uint32_t last = list.empty() ? 0u : static_cast<uint32_t>(list.back());
    return static_cast<int32_t>(last + static_cast<uint32_t>(index - static_cast<int32_t>(list.size())) + 1u);
}

// Scan status at `now`; the state is locked.
int32_t current_status(const State &st, Clock::time_point now) {
    const Job &job = st.job;
    if (!st.initialized || !job.active)
        return SDK_STATUS_STANDBY;
    if (job.aborted)
        return SDK_STATUS_ALLEND;
    if (job.ended || job.next_image >= job.images)
        return st.device.never_allend ? SDK_STATUS_WAITINGNEXTPAGE : SDK_STATUS_ALLEND;
    if (st.device.stall_after > 0 && job.next_image >= st.device.stall_after)
        return SDK_STATUS_RECEIVING; // stopped in the middle of the job: nothing more comes
    long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - job.phase_start).count();
    bool first = job.next_image == 0;
    long long wait = first ? st.device.waiting_insertion_ms : st.device.waiting_next_page_ms;
    if (elapsed < wait)
        return first ? SDK_STATUS_WAITINGDOCUMENTINSERTION : SDK_STATUS_WAITINGNEXTPAGE;
    if (elapsed < wait + st.device.page_delay_ms)
        return SDK_STATUS_RECEIVING;
    return SDK_STATUS_XFERREADY;
}

// How long the current image has been ready (XFERREADY) in the device. Locked.
long long held_ms(const State &st, Clock::time_point now) {
    const bool first = st.job.next_image == 0;
    const long long ready_after =
        (first ? st.device.waiting_insertion_ms : st.device.waiting_next_page_ms) + st.device.page_delay_ms;
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - st.job.phase_start).count();
    return elapsed > ready_after ? elapsed - ready_after : 0;
}

// ---- the operations ----

int32_t op_unused(SdkInstance *, int slot) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    trace(st, "Unused slot=%d", slot);
    return 0;
}
// One entry point per unused slot of the table, each reporting its own slot number.
template <int Slot> int32_t op_unused_slot(SdkInstance *p) {
    return op_unused(p, Slot);
}

int32_t op_Initialize(SdkInstance *, void *pointer, uint8_t flag) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    read_trace_env(st);
    reset(st);
    SimConfig cfg;
    int32_t result = 0;
    const char *path = getenv("VESPARO_SIM_DEVICES");
    if (path && *path) {
        std::vector<std::string> errors;
        if (!sim_load_device_file(path, &cfg, &errors)) {
            for (const std::string &e : errors)
                fprintf(stderr, "vesparo-sim: %s\n", e.c_str());
            result = SIM_BAD_DEVICE_FILE;
        }
    }
    if (result == 0) {
        result = cfg.initialize_result;
        st.config = cfg;
        st.initialized = result == 0;
    }
    trace(st, "Initialize pointer=%p flag=%u devices=%s result=0x%x", pointer, flag,
          path && *path ? path : "(built-in)", static_cast<unsigned>(result));
    return result;
}

int32_t op_UnInitialize(SdkInstance *) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    reset(st);
    trace(st, "UnInitialize result=0x0");
    return 0;
}

int32_t op_EnumerateDevice(SdkInstance *, void *list, int32_t *count) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    int32_t result = st.initialized ? 0 : SIM_NOT_INITIALIZED;
    if (result == 0 && count)
        *count = 0;
    trace(st, "EnumerateDevice list=%p result=0x%x", list, static_cast<unsigned>(result));
    return result;
}

int32_t op_SelectDevice(SdkInstance *, DevInfo *info) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    const SimDevice *dev = nullptr;
    int32_t result = check_call(st, info != nullptr, false);
    if (result == 0) {
        dev = sim_match_device(st.config, *info);
        result = dev ? dev->select_result : SIM_NO_DEVICE;
    }
    if (result == 0) {
        st.device = *dev;
        st.selected_info = *info;
        st.selected = true;
    }
    if (info) {
        trace(
            st,
            "SelectDevice kind=%d subkind=%d deviceName=%s address=%s usbVendorId=0x%04x usbProductId=0x%04x "
            "device=%s result=0x%x",
            info->kind, info->subkind, text_field(info->deviceName, sizeof info->deviceName).c_str(),
            text_field(info->address, sizeof info->address).c_str(), info->usbVendorId, info->usbProductId,
            dev ? dev->title.c_str() : "-", static_cast<unsigned>(result));
    } else {
        trace(st, "SelectDevice info=(nil) result=0x%x", static_cast<unsigned>(result));
    }
    return result;
}

int32_t op_GetSelectedDevInfo(SdkInstance *, DevInfo *info) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    int32_t result = check_call(st, info != nullptr, true);
    if (result == 0)
        result = st.device.getselected_result;
    if (result == 0)
        *info = st.selected_info;
    trace(st, "GetSelectedDevInfo result=0x%x", static_cast<unsigned>(result));
    return result;
}

uint8_t op_CheckConnection(SdkInstance *) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    uint8_t answer = st.initialized && st.selected ? static_cast<uint8_t>(st.device.check_connection) : 0;
    trace(st, "CheckConnection result=%u", answer);
    return answer;
}

int32_t op_QueryDeviceCapabilities(SdkInstance *, int32_t version, DevCapV1 *cap) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    int32_t result = check_call(st, cap && version == 1, true);
    if (result == 0)
        result = st.device.query_caps_result;
    if (result == 0)
        sim_fill_capabilities(st.device, cap);
    trace(st, "QueryDeviceCapabilities version=%d result=0x%x", version, static_cast<unsigned>(result));
    return result;
}

int32_t op_GetIccProfile(SdkInstance *, void *profile, int32_t *size) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    int32_t result = st.initialized ? 0 : SIM_NOT_INITIALIZED;
    if (result == 0 && size)
        *size = 0; // no profile
    trace(st, "GetIccProfile profile=%p result=0x%x", profile, static_cast<unsigned>(result));
    return result;
}

int32_t op_GetPushScanParameter(SdkInstance *, int32_t version, PushScanParam *param) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    int32_t result = check_call(st, param && version == 1, true);
    if (result == 0)
        result = st.device.push_result;
    if (result == 0) {
        memset(param, 0, sizeof *param);
        param->valid = static_cast<uint8_t>(st.device.push_valid);
        param->duplexType = st.device.push_duplex;
    }
    trace(st, "GetPushScanParameter version=%d valid=%d duplexType=%d result=0x%x", version,
          result == 0 ? param->valid : 0, result == 0 ? param->duplexType : 0, static_cast<unsigned>(result));
    return result;
}

int32_t op_IsAdfInserted(SdkInstance *) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    int32_t answer = st.initialized && st.selected ? st.device.adf_inserted : 0;
    trace(st, "IsAdfInserted result=%d", answer);
    return answer;
}

// Checks a scan request against the selected device; returns 0 or SIM_BAD_SCAN_PARAM and
// fills the job's format on success.
int32_t plan_job(const SimDevice &dev, const ScanParam &p, Job *job, const char **why) {
    SimPageSpec spec;
    if (!sim_spec_from_scan_param(p, dev.one_bit_method, dev.padded_1bit, &spec)) {
        *why = "page format";
        return SIM_BAD_SCAN_PARAM;
    }
    if (sim_page_bytes(spec) > kMaxPageBytes) {
        *why = "page too large";
        return SIM_BAD_SCAN_PARAM;
    }
    int32_t source = p.paperSource;
    if (source == kPaperSourceAuto)
        source = dev.adf_inserted == 2 ? kPaperSourceFeeder : kPaperSourceFlatbed;
    bool duplex = p.duplextype != 0;
    int32_t images = 0;
    switch (source) {
    case kPaperSourceFlatbed:
        if (!dev.flatbed) {
            *why = "no flatbed";
            return SIM_BAD_SCAN_PARAM;
        }
        duplex = false;
        images = 1;
        break;
    case kPaperSourceFeeder:
        if (!dev.adf) {
            *why = "no feeder";
            return SIM_BAD_SCAN_PARAM;
        }
        if (duplex && !dev.duplex) {
            *why = "no duplex";
            return SIM_BAD_SCAN_PARAM;
        }
        images = dev.sheets * (duplex ? 2 : 1);
        break;
    case kPaperSourceCardSlot:
        if (!dev.card_slot) {
            *why = "no card slot";
            return SIM_BAD_SCAN_PARAM;
        }
        if (duplex && !dev.duplex) {
            *why = "no duplex";
            return SIM_BAD_SCAN_PARAM;
        }
        images = duplex ? 2 : 1;
        break;
    default:
        *why = "paper source";
        return SIM_BAD_SCAN_PARAM;
    }
    if (dev.allend_before_pages)
        images = 0;
    *job = Job();
    job->active = true;
    job->spec = spec;
    job->source = source;
    job->duplex = duplex;
    job->images = images;
    job->phase_start = Clock::now();
    return 0;
}

int32_t op_StartScanning(SdkInstance *, ScanParam *p) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    const char *why = "";
    int32_t result = check_call(st, p != nullptr, true);
    if (result == 0)
        result = st.device.start_result;
    if (result == 0) {
        Job job;
        result = plan_job(st.device, *p, &job, &why);
        if (result == 0) {
            st.job = job;
            st.freed.clear();
            st.freed.reserve(kFreedRoom);
        }
    }
    if (!p) {
        trace(st, "StartScanning param=(nil) result=0x%x", static_cast<unsigned>(result));
        return result;
    }
    const ScanAreaInfo &a = p->scanAreaInfo;
    trace(
        st,
        "StartScanning resolutionX=%d resolutionY=%d colortype=%d papertype=%d customPaperSize.x=%d "
        "customPaperSize.y=%d customPaperSize.unit=%d areaSelected=%u offsetX=%d offsetY=%d width=%d height=%d "
        "selectArea.unit=%d brightness=%d contrast=%d duplextype=%d paperSource=%d landscapeMode=%u autoCrop=%u "
        "deskew=%u imageMerge=%d blankRemoval.remove=%u blankRemoval.level=%d multifeedDetect=%u result=0x%x%s%s",
        p->resolutionX, p->resolutionY, p->colortype, a.papertype, a.customPaperSize.size.x,
        a.customPaperSize.size.y, a.customPaperSize.unit, a.areaSelected, a.selectArea.offsetX,
        a.selectArea.offsetY, a.selectArea.width, a.selectArea.height, a.selectArea.unit, p->brightness,
        p->contrast, p->duplextype, p->paperSource, p->landscapeMode, p->enhanced.autoCrop,
        p->enhanced.deskew, p->enhanced.imageMerge, p->blankRemoval.remove, p->blankRemoval.level,
        p->multifeedDetect, static_cast<unsigned>(result), *why ? " refused=" : "", why);
    if (result == 0) {
        trace(st, "ScanJob source=%d duplex=%d images=%d width=%d height=%d bitDepth=%d", st.job.source,
              st.job.duplex ? 1 : 0, st.job.images, st.job.spec.width, st.job.spec.height,
              st.job.spec.bitDepth);
    }
    return result;
}

int32_t op_ReadImageData(SdkInstance *, ScannedBmpData *img, int32_t *pagenum) {
    State &st = state();
    SimPageSpec spec;
    uint32_t code = 0;
    bool skip = false, with_image = true, fast = false;
    Pixels pixels;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        int32_t result = check_call(st, img && pagenum, false);
        if (result == 0 && current_status(st, Clock::now()) != SDK_STATUS_XFERREADY)
            result = SIM_NO_PAGE_READY;
        if (result != 0) {
            trace(st, "ReadImageData result=0x%x", static_cast<unsigned>(result));
            return result;
        }
        Job &job = st.job;
        const int32_t index = job.next_image;
        // The device keeps a finished image until the host takes it and feeds nothing
        // meanwhile: a long hold is a pause of the device, and the trace says so.
        const long long ready_for = held_ms(st, Clock::now());
        if (ready_for >= kHeldTraceMs)
            trace(st, "Held image=%d ms=%lld", index + 1, ready_for);
        spec = job.spec;
        spec.pageNumber = page_number_of(st.device, index);
        spec.side = job.duplex && index % 2 == 1 ? SIM_SIDE_BACK : SIM_SIDE_FRONT;
        auto e = st.device.error_on_page.find(index + 1);
        if (e != st.device.error_on_page.end()) {
            code = e->second;
            with_image = st.device.error_page_image != 0;
        }
        skip = st.device.skip_page.count(index + 1) != 0;
        fast = st.device.fast_pages != 0;
        job.next_image = index + 1;
        job.phase_start = Clock::now();
        if (code != 0)
            job.ended = true;
        if (with_image && fast) {
            if (!job.fast_cache) {
                SimPageSpec first = job.spec;
                first.pageNumber = 1;
                job.fast_cache = std::make_shared<std::vector<unsigned char>>(sim_render_page(first));
            }
            pixels = job.fast_cache;
        }
    }
    if (with_image && !fast)
        pixels = std::make_shared<std::vector<unsigned char>>(sim_render_page(spec));

    memset(img, 0, sizeof *img);
    img->bitDepth = spec.bitDepth;
    img->width = spec.width;
    img->height = spec.height;
    img->bytesPerLine = static_cast<int32_t>(sim_row_bytes(spec));
    img->skipPage = skip ? 1 : 0;
    if (pixels) {
        img->pDataPtr = pixels->data();
        img->dataSize = static_cast<uint32_t>(pixels->size());
    } else {
        img->width = 0;
        img->height = 0;
    }
    *pagenum = spec.pageNumber;

    std::lock_guard<std::mutex> lock(st.mutex);
    st.outstanding.push_back(Outstanding{spec.pageNumber, pixels});
    trace(
        st,
        "ReadImageData page=%d side=%s width=%d height=%d bitDepth=%d bytesPerLine=%d dataSize=%u skipPage=%u "
        "result=0x%x",
        spec.pageNumber, spec.side == SIM_SIDE_BACK ? "back" : "front", img->width, img->height,
        img->bitDepth, img->bytesPerLine, img->dataSize, img->skipPage, code);
    return static_cast<int32_t>(code);
}

int32_t op_AbortScanning(SdkInstance *) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    int32_t result = check_call(st, true, true);
    if (result == 0)
        result = st.device.abort_result;
    if (result == 0 && st.job.active) {
        st.job.ended = true;
        st.job.aborted = true;
    }
    trace(st, "AbortScanning result=0x%x", static_cast<unsigned>(result));
    return result;
}

int32_t op_FreeImageData(SdkInstance *, int32_t page) {
    State &st = state();
    int32_t delay_ms = 0;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        if (st.device.free_delay_ms > 0 && page == st.device.free_delay_page) {
            delay_ms = st.device.free_delay_ms;
            trace(st, "Delaying FreeImageData page=%d ms=%d", page, static_cast<int>(delay_ms));
        }
    }
    if (delay_ms > 0) // other calls go on meanwhile
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    Pixels released; // dropped after the lock is given up
    std::lock_guard<std::mutex> lock(st.mutex);
    int32_t result = 0;
    auto it = st.outstanding.begin();
    while (it != st.outstanding.end() && it->page != page)
        ++it;
    if (it != st.outstanding.end()) {
        released.swap(it->pixels);
        st.outstanding.erase(it);
        st.freed.push_back(page);
    } else {
        bool twice = false;
        for (int32_t f : st.freed)
            twice = twice || f == page;
        if (twice)
            fprintf(stderr, "vesparo-sim: page %d freed twice\n", page);
        else
            fprintf(stderr, "vesparo-sim: page %d freed but never handed out\n", page);
        result = SIM_UNKNOWN_PAGE;
    }
    trace(st, "FreeImageData page=%d result=0x%x", page, static_cast<unsigned>(result));
    return result;
}

int32_t op_GetScanStatus(SdkInstance *) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    int32_t s = current_status(st, Clock::now());
    trace(st, "GetScanStatus result=%d state=%s", s, sdk_status_name(s));
    return s;
}

int32_t op_GetCurrentReceivedLines(SdkInstance *, int32_t *lines) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    int32_t result = check_call(st, lines != nullptr, false);
    if (result == 0)
        *lines = current_status(st, Clock::now()) == SDK_STATUS_XFERREADY ? st.job.spec.height : 0;
    trace(st, "GetCurrentReceivedLines result=0x%x", static_cast<unsigned>(result));
    return result;
}

int32_t op_GetScanBitmapImageInfo(SdkInstance *, ScannedBmpData *img) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    int32_t result = check_call(st, img != nullptr, false);
    if (result == 0 && !st.job.active)
        result = SIM_NO_PAGE_READY;
    if (result == 0) {
        memset(img, 0, sizeof *img);
        img->bitDepth = st.job.spec.bitDepth;
        img->width = st.job.spec.width;
        img->height = st.job.spec.height;
        img->bytesPerLine = static_cast<int32_t>(sim_row_bytes(st.job.spec));
        img->dataSize = static_cast<uint32_t>(sim_page_bytes(st.job.spec));
    }
    trace(st, "GetScanBitmapImageInfo result=0x%x", static_cast<unsigned>(result));
    return result;
}

const SdkOperations kOperations = {
    op_unused_slot<0>,
    op_unused_slot<1>,
    op_Initialize,
    op_UnInitialize,
    op_unused_slot<4>,
    op_unused_slot<5>,
    op_EnumerateDevice,
    op_SelectDevice,
    op_GetSelectedDevInfo,
    op_CheckConnection,
    op_QueryDeviceCapabilities,
    op_GetIccProfile,
    op_GetPushScanParameter,
    op_IsAdfInserted,
    op_unused_slot<14>,
    op_StartScanning,
    op_ReadImageData,
    op_AbortScanning,
    op_unused_slot<18>,
    op_FreeImageData,
    op_GetScanStatus,
    op_unused_slot<21>,
    op_unused_slot<22>,
    op_unused_slot<23>,
    op_GetCurrentReceivedLines,
    op_GetScanBitmapImageInfo,
};

SdkInstance g_instance = {&kOperations};

} // namespace

// The factory: one instance for the whole process.
extern "C" __attribute__((visibility("default"))) SdkInstance *CreateInstance(void) {
    State &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    read_trace_env(st);
    trace(st, "CreateInstance");
    return &g_instance;
}
