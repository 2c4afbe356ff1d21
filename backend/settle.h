// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The settle step: the option values and the capability record turned into the one
// ScanSettings record (device.h) that the job plan reads; the lookups between option texts,
// dpi and the device's ids; the SANE parameters of a page. No SDK call, no file read.
#ifndef TAMRIX_BACKEND_SETTLE_H
#define TAMRIX_BACKEND_SETTLE_H

#include <cstdint>
#include <sane/sane.h>

#include "device.h"

// ---- lookups (the supported flags are not looked at)

// The id of the first of `count` entries labelled `label` exactly; SANE_STATUS_INVAL (and
// `id` untouched) when none is.
SANE_Status get_id_from_label(const DevCapEntry *entries, const char *label, int count, int *id);
int get_scanmode_id(My_Scanner *handle, const char *label); // -1: no such mode
int get_scansrc_id(My_Scanner *handle, const char *label); // 0 (the flatbed): no such source

// ---- the settle step

// Equal corners (16.16 mm) would make an empty area: they stand for 0 and 10 mm. True when
// they were equal (they are then changed).
bool separate_corners(SANE_Word *near, SANE_Word *far);
// What the option values (val, by option index) amount to on a device. Pure: nothing is
// written but the result (equal corners count as 0 and 10 mm without being changed).
ScanSettings settle_options(const DevCap &cap, const Option_Value *val);
// The handle's settings from its values; the one place they are written. Runs when the
// options are built and after every successful set.
void settle(My_Scanner *h);

// ---- what the front end and the job read

// The SANE parameters of a page of `pixels_per_line` by `lines` in the given mode.
void sane_parameters_of(int mode_id, SANE_Int pixels_per_line, SANE_Int lines, SANE_Parameters *p);

#endif
