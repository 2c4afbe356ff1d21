// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The scan job: the engine's record of a handle (made at sane_open, freed at sane_close),
// the job's start (ScanParam, SDK scan, reading thread), the cancel request and the release.
#ifndef TAMRIX_BACKEND_SCAN_JOB_H
#define TAMRIX_BACKEND_SCAN_JOB_H

#include "device.h"
#include "sdk_records.h"

// sane_open: makes the engine's record of the handle (0, or -1 when there is no memory).
int scan_handle_open(My_Scanner *handle);
// sane_close: ends a running job, then frees the engine's record. Idempotent.
void scan_handle_closing(My_Scanner *handle);

// Stored pages the reading thread may hold before the front end takes one: the settings
// file's "QueuedPages", 4 when it has none.
const int kDefaultQueuedPages = 4;
int scan_queue_limit(void);

int scan_job_start(My_Scanner *handle);
void debug_print_scan_setting(const ScanParam *record);
// Stops and joins the reading thread and releases the job (queue, pages, ScanParam); the
// handle is then idle. Front end's thread only.
int scan_job_end(My_Scanner *handle);
// Counts a cancel and wakes every wait: async-signal-safe, never frees, joins or locks.
void scan_cancel_request(My_Scanner *handle);
// The handle's job runs in the parent process: this is a child made by fork, which has
// neither the job's reading thread nor its SDK job. Its calls then touch neither (a start
// answers SANE_STATUS_IO_ERROR, the release and the close leave both alone). Any thread,
// async-signal-safe.
bool scan_job_inherited(const My_Scanner *handle);

#endif
