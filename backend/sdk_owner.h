// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// sdk_owner: who the SDK works for. The SDK has one selected device and one scan job at a
// time for every handle of the process; this module knows which scanner is selected and
// which handle's job holds the SDK, selects a handle's scanner before the SDK acts on it for
// that handle, and refuses (SANE_STATUS_DEVICE_BUSY) what would change the selection under a
// running job. Front ends' threads, and the reading thread of a cancelled job that gives the
// SDK back by itself (sdk_job_release); sane_cancel never calls it.
#ifndef TAMRIX_BACKEND_SDK_OWNER_H
#define TAMRIX_BACKEND_SDK_OWNER_H

#include <atomic>
#include <sane/sane.h>

struct ScanJob; // the scan engine's job (scan_job.h); only its address is kept here

// sane_init and sane_exit: the SDK is (re)loaded, nothing is selected, no job holds it.
void sdk_owner_reset(void);

// The process's generation: it changes in a child made by fork (from the first sane_init
// on), so a job can tell that it was inherited from the parent, whose reading thread and SDK
// job the child does not have. Any thread, async-signal-safe: one relaxed load (inline: a
// read looks at it; hidden, so without a look-up table).
extern std::atomic<unsigned> g_sdk_process __attribute__((visibility("hidden")));
inline unsigned sdk_process(void) {
    return g_sdk_process.load(std::memory_order_relaxed);
}

// A handle's open holds the selection from sdk_open_hold to sdk_open_unhold, so that the
// connection check and the device's answers are those of the scanner it selected.
void sdk_open_hold(void);
void sdk_open_unhold(void);
// Inside the hold: scanner `index` (of the available-scanner list) becomes the selected one
// for an open. SANE_STATUS_DEVICE_BUSY while another scanner's job holds the SDK; while a job
// of this scanner runs it stays selected as it is; otherwise it is selected (as every open
// does), and SANE_STATUS_INVAL when the SDK refuses. A job that holds the SDK although it was
// cancelled gives it back by itself, once its reading thread has drained the device and every
// page is back: the open waits for that first, 5 s at most.
SANE_Status sdk_select_for_open(int index);

// A start of `job` on scanner `index`: the SDK is the job's from now on.
// SANE_STATUS_DEVICE_BUSY while another job holds it (nothing changes), and
// SANE_STATUS_INVAL when the scanner cannot be selected. The job is cancelled once its
// cancel count (`cancels`, which lives as long as the job) differs from `cancel_base`, its
// value when the job started; a start that finds the SDK held by another cancelled job waits
// for its release as an open does.
SANE_Status sdk_job_claim(const ScanJob *job, int index, const std::atomic<int> *cancels, int cancel_base);
// The SDK is no longer the job's, after its last SDK call: others may select and start.
// Nothing when the job does not hold it. A front end's thread, or the reading thread of a
// cancelled job once the job's last page went back.
void sdk_job_release(const ScanJob *job);

#endif
