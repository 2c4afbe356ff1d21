// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The options of a handle: the descriptors and initial values from the option table's rows
// (option_table.h), their lists and ranges, and their release.
#ifndef TAMRIX_BACKEND_OPTION_H
#define TAMRIX_BACKEND_OPTION_H

#include <sane/sane.h>

#include "device.h"

// Builds the descriptors and the initial values from the capability record, and settles them.
SANE_Status InitOptions(My_Scanner *handle);
// Releases what InitOptions made and the handle's capability record.
void clearOptions(My_Scanner *handle);

// The labels (a null-terminated list) and the dpi values (a word list: the count first) of
// the entries offered, in table order; null when no memory is left.
SANE_String_Const *get_option_menu(My_Scanner *handle, const DevCapEntry *entries, int count);
SANE_Word *get_option_menu_reso(My_Scanner *handle, const DevCapResolution *entries, int count);
// The option's name as log lines write it.
const char *debug_option_string(int index);
// Brightness and contrast stay inactive whatever the mode.
int SetupScanMode(My_Scanner *handle, int mode_id);
// The area options' ranges: from 0 to the largest page the job scans from the source.
void set_area_ranges(My_Scanner *handle, int source_id);

#endif
