// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The scan engine's vocabulary, part of its API (scan_job.h): the job's states and events,
// the reading thread's states, why a reading ends, and what the owner of a job hands its
// start. The table of arrows is in scan_state.cpp.
#ifndef TAMRIX_BACKEND_SCAN_JOB_TYPES_H
#define TAMRIX_BACKEND_SCAN_JOB_TYPES_H

#include "device.h"
#include "sdk_records.h"

struct ScanJob;

// The job's state as the front end's calls move it (docs/architecture.md draws it).
enum JobState {
    JOB_IDLE, // no job
    JOB_FAILED, // no job: the latest sane_start failed, and a sane_read hears its status
    JOB_STARTING, // sane_start claims the SDK, plans and starts the SDK scan
    JOB_NO_PAGE, // the job runs and no page is current (before the first, or between two)
    JOB_PAGE, // a page is current: sane_read takes its rows
    JOB_OVER, // no page follows the batch's pages: SANE_STATUS_NO_DOCS until sane_cancel
    JOB_RELEASING, // the release: the reading thread stops and is joined, pages go back
    JOB_STATE_COUNT
};

// The front end's events, each an arrow of the table in scan_state.cpp.
enum JobEvent {
    EVENT_START, // sane_start begins a job
    EVENT_STARTED, // the SDK scan and the reading thread run
    EVENT_PAGE_TAKEN, // a page becomes current
    EVENT_PAGE_LEFT, // the page read before leaves the queue (its image goes back, if not yet)
    EVENT_BATCH_OVER, // no page follows the batch's pages
    EVENT_RELEASE, // the release begins
    EVENT_RELEASED, // the release is done: no job
    EVENT_FAILED_RELEASED, // the release of a failed sane_start is done: its status stays
    JOB_EVENT_COUNT
};

// The reading thread's state (docs/architecture.md draws it).
enum ReaderState {
    READER_NONE, // no reading thread
    READER_READING, // polls the device and stores its pages
    READER_CLOSED, // the queue takes no more pages (no memory): what still arrives goes back
    READER_DRAINING, // the device was asked to abort: what still arrives goes back
    READER_HOLDING, // the device is done: the queue waits for the release
    READER_STATE_COUNT
};

// Why the reading ended, as the front end's next sane_start after the last page hears it.
enum ReadEnd {
    READ_END_NONE, // still reading
    READ_END_NO_PAPER, // the feeder is empty, nobody fed paper, or a failed page ended the job
    READ_END_CANCELLED, // sane_cancel
    READ_END_DEVICE_STOPPED, // the device stopped in the middle of the job
    READ_END_NO_MEMORY // no record for the next page
};

// What the owner hands a job start once the SDK is the job's: the settled options the job
// keeps (with the source it scans), the ScanParam record for StartScanning, whether the
// device's margins leave the record an area (scan_param_has_area), and those margins (left,
// top, right, bottom in 0.01 mm) for the log of an area they leave none.
struct ScanJobPlan {
    ScanSettings settings;
    ScanParam param;
    bool has_area;
    long margins[4];
};
// The owner's plan of a start: called once per job start on the start's thread, after the
// SDK was claimed for the job and before StartScanning. False: the owner cannot plan (the
// start fails with SANE_STATUS_INVAL).
struct ScanJobPlanner {
    bool (*plan)(void *owner, ScanJobPlan *out);
    void *owner;
};

#endif
