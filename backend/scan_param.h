// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The SDK's scan-parameter record (ScanParam) of a job, built from the job's settings and
// the device's capabilities, and the page the SDK makes of such a record. Pure: no SDK call
// and no global state; what the device answers at the start (push scan, feeder loaded) comes
// in from the caller. The job start and the parameters before a job use the same build.
#ifndef TAMRIX_BACKEND_SCAN_PARAM_H
#define TAMRIX_BACKEND_SCAN_PARAM_H

#include <cstdint>
#include <cstdio>

#include "device.h"
#include "scan_modes.h"
#include "sdk_records.h"

// A push scan leaves the paper source to the device; its own push settings may ask for both
// sides (duplex_known: the settings were read and valid).
struct PushScan {
    bool on;
    bool duplex_known;
    int32_t duplex_type;
};

struct ScanParamBuild {
    ScanParam param;
    int source_id; // the source scanned: the selected one, or the duplex feeder of a push scan
};

// The source of an id; an id outside the table counts as the flatbed.
const ScanSource &scan_source_or_flatbed(int id);

// The largest page of a source (0.01 mm) as the job clamps the area to it: the flatbed's for
// the flatbed entries, the two-sided feeder's for the duplex entries (card slot included),
// the one-sided feeder's for the other feeder and card-slot entries.
void scan_source_max_size(const DevCap &cap, int source_id, int32_t *width, int32_t *height);

// The push-scan decision and the log line of the rule that made it.
struct PushDecision {
    bool push;
    const char *why;
};
PushDecision decide_push_scan(const DevCap &cap, const char *callerapp, const char *skeyapp, int dsenable);

// The record for StartScanning. When `margin_log` is not null, the margin computation is
// written to it.
ScanParamBuild build_scan_param(const ScanSettings &settings, const DevCap &cap, const PushScan &push,
                                bool feeder_loaded, FILE *margin_log = nullptr);

// The selected area, after the device's margins were taken off it, has no negative side.
// Margins larger than the page leave one (an empty area goes to the SDK, which refuses it).
bool scan_param_has_area(const ScanParam &param);

// Pixels per line and lines of the page the SDK delivers for a record (at least 16 each).
void scan_param_page_size(const ScanParam &param, int32_t *pixels_per_line, int32_t *lines);

#endif
