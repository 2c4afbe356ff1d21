// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// sdk_owner: the SDK's selected scanner and the handle whose job holds the SDK, under one
// lock that the front ends' threads take (an open, a job start, a job's release), and the
// reading thread of a cancelled job when it gives the SDK back. sane_cancel never takes it:
// a job's own SDK calls need no selection, since nothing selects another scanner while the
// job holds the SDK.
//
// Decisions:
// - An open selects its scanner, as it always did, unless a job holds the SDK: then the open
//   of that job's scanner keeps the selection as it is and the open of any other scanner is
//   refused with SANE_STATUS_DEVICE_BUSY.
// - A job start selects its scanner only when another one is selected, and logs it; while
//   another handle's job holds the SDK it is refused with SANE_STATUS_DEVICE_BUSY before
//   the SDK is asked anything.
// - After a failed selection nothing is known to be selected, so the next user selects.
// - A cancelled job gives the SDK back by itself (its reading thread, once every page is back;
//   a read that copies from one lets it go first). An open or a start that finds the SDK held by a cancelled
//   job of this process waits for that on a condition variable, at most kCancelledJobWaitMs, and then decides
//   as above ("cancel, then use another scanner" on one thread). A job inherited from the parent process is
//   never waited for: nothing in the child ends it.
#include "sdk_owner.h"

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
    unsigned job_process = 0; // sdk_process() when its job claimed the SDK
};

// Longer than a cancelled job's drain after the SDK took its abort (scan_timing's bound).
constexpr long kCancelledJobWaitMs = 5000;

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_released; // a job gave the SDK back (CLOCK_MONOTONIC)
pthread_once_t g_once = PTHREAD_ONCE_INIT;
SdkOwner g_owner;

// The condition variable, on the clock of the wait's bound.
void make_released() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&g_released, &attr);
    pthread_condattr_destroy(&attr);
}

// In a child made by fork, single-threaded: the lock and the condition variable are made
// anew, since a thread of the parent that the child does not have may have held the lock
// (an open holds it while it asks the device) or waited on the condition. g_owner stays: a
// job it names is of the parent's generation, which the child never waits for.
void on_fork_child() {
    g_sdk_process.fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_init(&g_lock, nullptr);
    make_released();
}

void set_up_once() {
    make_released();
    pthread_atfork(nullptr, nullptr, on_fork_child);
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

// Selects the scanner that `info` describes in the SDK (under g_lock); 0 or the SDK's
// result. The caller records the selection: after a failure nothing is known to be selected.
int32_t select_device(DevInfo *info) {
    if (info->kind == 1)
        LOG("wqsdkwrapper_SelectDevice [%s]\n", info->deviceName);
    else
        LOG("wqsdkwrapper_SelectDevice [%s] %s\n", info->deviceName, info->address);
    const int32_t result = wqsdkwrapper_SelectDevice(info);
    if (result != 0) {
        LOG("wqsdkwrapper_SelectDevice ERROR %x (%s)\n", static_cast<unsigned>(result), info->deviceName);
        DETECT();
    }
    return result;
}

// Under g_lock: the SDK's job was cancelled and will give the SDK back by itself.
bool held_by_cancelled_job(const ScanJob *self) {
    return g_owner.job_owner != nullptr && g_owner.job_owner != self &&
           g_owner.job_process == g_sdk_process.load(std::memory_order_relaxed) &&
           g_owner.job_cancels->load() != g_owner.job_cancel_base;
}

// Under g_lock: waits until no cancelled job of another handle holds the SDK, or the bound
// passed. The owner's record lives until its release, which takes the lock.
void wait_for_cancelled_job(const ScanJob *self) {
    pthread_once(&g_once, set_up_once);
    if (!held_by_cancelled_job(self))
        return;
    LOG("the SDK is held by a cancelled job of %s: waiting for its release\n",
        scanner_name(g_owner.job_index));
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += kCancelledJobWaitMs / 1000;
    until.tv_nsec += (kCancelledJobWaitMs % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    while (held_by_cancelled_job(self))
        if (pthread_cond_timedwait(&g_released, &g_lock, &until) != 0)
            break; // the time is up: the caller decides with the SDK still held
}

} // namespace

std::atomic<unsigned> g_sdk_process{0};

void sdk_owner_reset(void) {
    pthread_once(&g_once, set_up_once);
    Locked lock;
    g_owner = SdkOwner();
    pthread_cond_broadcast(&g_released);
}

void sdk_open_hold(void) {
    pthread_mutex_lock(&g_lock);
}

void sdk_open_unhold(void) {
    pthread_mutex_unlock(&g_lock);
}

SANE_Status sdk_select_for_open(int index) {
    wait_for_cancelled_job(nullptr);
    if (g_owner.job_owner != nullptr) {
        if (g_owner.job_index != index) {
            LOG("the SDK is busy: a job of %s runs, %s is not selected\n", scanner_name(g_owner.job_index),
                scanner_name(index));
            return SANE_STATUS_DEVICE_BUSY;
        }
        LOG("a job of %s runs: it stays selected\n", scanner_name(index));
        return SANE_STATUS_GOOD;
    }
    DevInfo info;
    if (available_scanner_device(index, &info) == nullptr)
        return SANE_STATUS_INVAL;
    const int32_t result = select_device(&info);
    g_owner.selected = result == 0 ? index : -1;
    return result == 0 ? SANE_STATUS_GOOD : SANE_STATUS_INVAL;
}

SANE_Status sdk_job_claim(const ScanJob *job, int index, const std::atomic<int> *cancels, int cancel_base) {
    Locked lock;
    wait_for_cancelled_job(job);
    DevInfo info; // the scanner looked up once: its name for the log lines, its selection
    const char *listed = available_scanner_device(index, &info);
    const char *name = listed != nullptr ? listed : "";
    // A job of the parent's, in a child made by fork, holds it too (a new job of the child may
    // have the freed record's address).
    if (g_owner.job_owner != nullptr &&
        (g_owner.job_owner != job || g_owner.job_process != g_sdk_process.load(std::memory_order_relaxed))) {
        LOG("the SDK is busy: a job of %s runs, no job of %s starts\n", scanner_name(g_owner.job_index),
            name);
        return SANE_STATUS_DEVICE_BUSY;
    }
    if (g_owner.selected != index) {
        LOG("selecting %s for its job (%s was selected)\n", name,
            g_owner.selected >= 0 ? scanner_name(g_owner.selected) : "none");
        if (listed == nullptr)
            return SANE_STATUS_INVAL;
        const int32_t result = select_device(&info);
        g_owner.selected = result == 0 ? index : -1;
        if (result != 0)
            return SANE_STATUS_INVAL;
    }
    g_owner.job_owner = job;
    g_owner.job_index = index;
    g_owner.job_cancels = cancels;
    g_owner.job_cancel_base = cancel_base;
    g_owner.job_process = g_sdk_process.load(std::memory_order_relaxed);
    return SANE_STATUS_GOOD;
}

void sdk_job_release(const ScanJob *job) {
    Locked lock;
    if (g_owner.job_owner != job)
        return;
    g_owner.job_owner = nullptr;
    g_owner.job_index = -1;
    g_owner.job_cancels = nullptr;
    pthread_once(&g_once, set_up_once);
    pthread_cond_broadcast(&g_released);
}
