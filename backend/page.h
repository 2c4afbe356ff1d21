// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// One page of a scan job as the page queue holds it, and the job's states.
#ifndef TAMRIX_BACKEND_PAGE_H
#define TAMRIX_BACKEND_PAGE_H

#include <cstdint>
#include <sane/sane.h>

#include "device.h"
#include "scan_param.h"
#include "sdk_records.h"

struct PageRecord {
    int32_t pagenum;
    ::ScannedBmpData ScannedBmpData;
    PageRecord *next;
    // Progress in pixels. 64-bit: width x height of a large grey page exceeds 2^31.
    int64_t done;
    int64_t num_of_pixel;
    int64_t row_offset; // bytes of the current row already delivered (a read shorter than a row)
    uint32_t status;
    int32_t pixels_per_line;
    int32_t lines;
    int32_t depth;
    // One-shot gate: 0 when the record is made, set to 1 once (release order) when the
    // record holds its page or the job's reading ended; read with acquire order.
    int ready_gate;
    int filled; // 1 once the reading thread stored a page here (the placeholder has 0)
    int returned; // under the list lock: the page's image went back to the SDK (a cancel)
};

// The job's state (ScanJob::state); the transitions are drawn in scan_job.cpp.
// Whether a job is cancelled is not a state: it is the cancel count moving on from the
// job's own (see scan_job_cancelled).
enum JobState {
    JOB_IDLE = 0, // no job
    JOB_STARTING = 1, // sane_start is starting the SDK scan
    JOB_SCANNING = 2, // the reading thread takes pages
    JOB_READ_END = 3 // the reading thread stopped (end of job, failed page, time-out, cancel)
};

#endif
