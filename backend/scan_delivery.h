// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Image data delivery: sane_start, sane_read and sane_cancel of the scan engine.
#ifndef TAMRIX_BACKEND_SCAN_DELIVERY_H
#define TAMRIX_BACKEND_SCAN_DELIVERY_H

#include <sane/sane.h>

#include "device.h"

// `base`: the handle's cancel count as the entry point read it first; a cancel counted after
// it belongs to the job this call starts or continues.
SANE_Status my_sane_start(My_Scanner *handle, int base);
SANE_Status my_sane_read(My_Scanner *handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length);
// The parameters of the running job: its mode, and its first page's size until a page is
// current, then that page's. False when the handle has no running job (none, or cancelled).
bool scan_job_parameters(const My_Scanner *handle, SANE_Parameters *params);
// Only records the cancel and wakes the waits (scan_cancel_request); safe in a signal handler.
SANE_Status my_sane_cancel(My_Scanner *handle);

#endif
