// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The scan engine's API. A ScanJob is the engine: it owns its lock, its cancel count, the
// scanner it scans, its page queue and its reading thread; the handle keeps the options,
// the settled settings, the device's latest answers and its job. Every function takes the
// job, never the handle, and says from which thread or context it may be called.
//
// Threads: sane_cancel may come from any thread or a signal handler at any moment;
// every other function runs on the thread of the front end's call on the job's handle (a
// front end serialises its calls on one handle), beside calls on other handles.
#ifndef TAMRIX_BACKEND_SCAN_JOB_H
#define TAMRIX_BACKEND_SCAN_JOB_H

#include <sane/sane.h>

#include "scan_job_types.h"

// Stored pages the reading thread may hold before the front end takes one: the settings
// file's "QueuedPages", 4 when it has none. The front end's thread, at a job start.
const int kDefaultQueuedPages = 4;
int scan_queue_limit(void);

// sane_open: a job record of scanner `device_index` (its place in the available-scanner
// list), idle; null when there is no memory.
ScanJob *scan_job_new(int device_index, ScanJobPlanner planner);
// sane_close and sane_exit, with no other call running on the handle (cancels aside): the
// release, then the record is freed. Null: nothing.
void scan_job_delete(ScanJob *job);

// Any thread or a signal handler: counts a cancel and wakes every wait of the job. No lock,
// no allocation, no log line.
void scan_job_cancel(ScanJob *job);
// Any thread: the cancel count. An entry point reads it first: a cancel counted after it
// belongs to the job its sane_start starts or continues.
int scan_job_cancels(const ScanJob *job);
// Any thread, async-signal-safe: the job runs in the parent process, and this is a child made
// by fork, which has neither its reading thread nor its SDK job. The child's calls touch
// neither: a start answers SANE_STATUS_IO_ERROR (the entry point's), the release and the
// delete leave both alone.
bool scan_job_inherited(const ScanJob *job);

// sane_start: makes the job's next page current. A cancelled job, a failed one and one whose
// single sheet was read are released and a new job starts (`base`: the cancel count as the
// entry point read it). SANE_STATUS_NO_DOCS after a feeder batch's last page.
SANE_Status scan_job_next_page(ScanJob *job, int base);
// Within scan_job_next_page, with no job running: claims the SDK, plans (the planner), starts
// the SDK scan and the reading thread. A failure is released once and its status kept.
SANE_Status scan_job_start(ScanJob *job, int base);
// sane_read: the current page's next bytes, whatever the buffer's size.
SANE_Status scan_job_read(ScanJob *job, SANE_Byte *data, SANE_Int max_length, SANE_Int *length);
// The front end's thread (sane_start, sane_read, sane_close, sane_exit): ends the job for
// every reason (the end of a batch, a failed start, a cancel, a time-out, a close): the
// reading thread stops and is joined, every page and the SDK go back. Idempotent.
void scan_job_release(ScanJob *job);
// sane_get_parameters: the running job's parameters (its mode, its first page's size until
// a page is current, then that page's). False when no job runs (none, or cancelled).
bool scan_job_parameters(const ScanJob *job, SANE_Parameters *params);

// The job start's trace of its ScanParam record (with the log on). The front end's thread.
void debug_print_scan_setting(const ScanParam *record);

#endif
