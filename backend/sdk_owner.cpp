// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// sdk_owner: the SDK's selected scanner and the job that holds the SDK, under one lock that
// the front ends' threads take (an open, a job start, a job's release) and a cancelled job's
// reading thread when it gives the SDK back. sane_cancel never takes it; a job's own SDK
// calls need no selection, since nothing selects another scanner while the job holds it.
//
// Decisions:
// - An open selects its scanner, as it always did, unless a job holds the SDK: then the open
//   of that job's scanner keeps the selection as it is and the open of any other scanner is
//   refused with SANE_STATUS_DEVICE_BUSY.
// - A job start selects its scanner only when another one is selected, and logs it; while
//   another handle's job holds the SDK it is refused with SANE_STATUS_DEVICE_BUSY before
//   the SDK is asked anything.
// - After a failed selection nothing is known to be selected, so the next user selects.
#include "sdk_owner.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "enumdev_store.h"
#include "wqsdkwrapper.h"
#include "writelog.h"

static const char kModule[] = "device";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)
#define DETECT() error_detect(kModule, __LINE__)

namespace {

struct SdkOwner {
    int selected = -1; // index of the selected scanner in the available-scanner list; -1 none or unknown
    const ScanJob *job_owner = nullptr; // the job that holds the SDK
    int job_index = -1; // its scanner
    const std::atomic<int> *job_cancels = nullptr; // its cancel count
    int job_cancel_base = 0; // the count's value when its job started
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_released = PTHREAD_COND_INITIALIZER; // a job gave the SDK back
SdkOwner g_owner;

// Under g_lock: a cancelled job that still holds the SDK gives it back by itself once its
// device is done and its pages are back; an open or another job's start waits for that,
// about 2 s at most (a reading thread that drains a refused abort takes longer).
void wait_for_cancelled_owner(const ScanJob *self) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 2;
    while (g_owner.job_owner != nullptr && g_owner.job_owner != self &&
           g_owner.job_cancels->load() != g_owner.job_cancel_base) {
        if (pthread_cond_timedwait(&g_released, &g_lock, &deadline) != 0)
            return;
    }
}

struct Locked {
    Locked() { pthread_mutex_lock(&g_lock); }
    ~Locked() { pthread_mutex_unlock(&g_lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

const char *scanner_name(int index) {
    const char *name = get_registored_scanner_name(index);
    return name != nullptr ? name : "";
}

// Selects scanner `index` in the SDK (under g_lock); 0 or the SDK's result.
int32_t select_scanner(int index) {
    const AvailableScanner *rec = select_available_scanner(index);
    if (rec == nullptr)
        return -1;
    DevInfo info;
    memset(&info, 0, sizeof(info));
    if (rec->type == SCANNER_TYPE_USB) {
        const UsbLocation loc = usb_location(*rec);
        info.kind = 1;
        info.subkind = 2;
        info.usbVendorId = loc.vendor_id;
        info.usbProductId = loc.product_id;
        LOG("wqsdkwrapper_SelectDevice [%s]\n", info.deviceName);
    } else {
        info.kind = 2;
        info.subkind = 3;
        snprintf(info.deviceName, sizeof(info.deviceName), "%s", rec->registored_name);
        const size_t len = strnlen(reinterpret_cast<const char *>(rec->location), sizeof(rec->location));
        memcpy(info.address, rec->location, len < sizeof(info.address) ? len : sizeof(info.address) - 1);
        LOG("wqsdkwrapper_SelectDevice [%s] %s\n", info.deviceName, info.address);
    }
    const int32_t result = wqsdkwrapper_SelectDevice(&info);
    g_owner.selected = result == 0 ? index : -1;
    if (result != 0) {
        LOG("wqsdkwrapper_SelectDevice ERROR %x (%s)\n", static_cast<unsigned>(result), info.deviceName);
        DETECT();
    }
    return result;
}

} // namespace

void sdk_owner_reset(void) {
    Locked lock;
    g_owner = SdkOwner();
}

void sdk_open_hold(void) {
    pthread_mutex_lock(&g_lock);
    wait_for_cancelled_owner(nullptr);
}

void sdk_open_unhold(void) {
    pthread_mutex_unlock(&g_lock);
}

SANE_Status sdk_select_for_open(int index) {
    if (g_owner.job_owner != nullptr) {
        if (g_owner.job_index != index) {
            LOG("the SDK is busy: a job of %s runs, %s is not selected\n", scanner_name(g_owner.job_index),
                scanner_name(index));
            return SANE_STATUS_DEVICE_BUSY;
        }
        LOG("a job of %s runs: it stays selected\n", scanner_name(index));
        return SANE_STATUS_GOOD;
    }
    return select_scanner(index) == 0 ? SANE_STATUS_GOOD : SANE_STATUS_INVAL;
}

SANE_Status sdk_job_claim(const ScanJob *job, int index, const std::atomic<int> *cancels, int cancel_base) {
    Locked lock;
    wait_for_cancelled_owner(job);
    if (g_owner.job_owner != nullptr && g_owner.job_owner != job) {
        LOG("the SDK is busy: a job of %s runs, no job of %s starts\n", scanner_name(g_owner.job_index),
            scanner_name(index));
        return SANE_STATUS_DEVICE_BUSY;
    }
    if (g_owner.selected != index) {
        LOG("selecting %s for its job (%s was selected)\n", scanner_name(index),
            g_owner.selected >= 0 ? scanner_name(g_owner.selected) : "none");
        if (select_scanner(index) != 0)
            return SANE_STATUS_INVAL;
    }
    g_owner.job_owner = job;
    g_owner.job_index = index;
    g_owner.job_cancels = cancels;
    g_owner.job_cancel_base = cancel_base;
    return SANE_STATUS_GOOD;
}

void sdk_job_release(const ScanJob *job) {
    Locked lock;
    if (g_owner.job_owner != job)
        return;
    g_owner.job_owner = nullptr;
    g_owner.job_index = -1;
    g_owner.job_cancels = nullptr;
    pthread_cond_broadcast(&g_released);
}
