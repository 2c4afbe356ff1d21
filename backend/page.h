// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// One page of a scan job as the page queue holds it (scan_queue decodes its status word).
#ifndef TAMRIX_BACKEND_PAGE_H
#define TAMRIX_BACKEND_PAGE_H

#include <cstdint>
#include <sane/sane.h>

#include "sdk_records.h"

struct PageRecord {
    int32_t pagenum;
    ::ScannedBmpData ScannedBmpData;
    PageRecord *next;
    // Progress in pixels. 64-bit: width x height of a large grey page exceeds 2^31. Written by
    // the front end's reads without the lock; the reading thread's page list (log on) reads
    // it meanwhile: that write and that read are relaxed atomic accesses.
    int64_t done;
    int64_t num_of_pixel;
    uint32_t status;
    int32_t pixels_per_line;
    int32_t lines;
    // One-shot gate: 0 when the record is made, set to 1 once (sequentially consistent, so
    // that the look at a sleeping front end after it cannot pass it) when the record holds its
    // page or the job's reading ended; read with acquire order.
    int ready_gate;
    int filled; // 1 once the reading thread stored a page here (the placeholder has 0)
    int returned; // under the list lock: the page's image went back to the SDK (once)
};

#endif
