// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The job plan: what a job started now does (push scan or the chosen source, the source
// scanned, the SDK's ScanParam record and the page the SDK makes of it), planned from the
// settled options, the capabilities and the device's latest answers that the handle holds.
// The job start and sane_get_parameters both use it. The answers are read only by the
// refresh, at sane_open and at each sane_start; a query reads nothing but memory.
#ifndef TAMRIX_BACKEND_JOB_PLAN_H
#define TAMRIX_BACKEND_JOB_PLAN_H

#include <cstdint>
#include <cstdio>
#include <sane/sane.h>

#include "device.h"
#include "scan_param.h"

// Who asks: the parameters before a job use whether the feeder holds paper only for a push
// scan, a job start always.
enum class PlanFor { parameters, start };

struct JobPlan {
    PushDecision decision;
    PushScan push; // with the device's push settings when it is a push scan
    bool feeder_loaded; // as the ScanParam build reads it
    ScanParamBuild build; // the record for StartScanning and the source scanned
    int32_t pixels_per_line, lines; // the page the SDK makes of that record
};

// Pure: the plan of a job from the settled options, the capabilities and the answers. When
// `margin_log` is not null, the margin computation is written to it.
JobPlan plan_job(const ScanSettings &settings, const DevCap &cap, const DeviceAnswers &answers,
                 PlanFor purpose, FILE *margin_log = nullptr);

// Reads afresh what a job start asks besides the options (the running program's path, the
// settings file's SKEYAPP and SKEYDSENABLE, for a push scan the device's push settings, and
// whether the feeder holds paper: at a start always, else only for a push scan) into
// handle->answers. Runs at sane_open and at each job start, with the SDK at the handle's device.
void refresh_device_answers(My_Scanner *h, PlanFor purpose);

// The parameters of the page the next job gets (while a job runs, the entry point asks the
// scan engine for the job's instead). No SDK call, no file read.
SANE_Status my_sane_get_parameters(My_Scanner *h, SANE_Parameters *p);

#endif
