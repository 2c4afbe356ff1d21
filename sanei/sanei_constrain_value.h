// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The value constraint applied before an option value is stored.
#ifndef TAMRIX_SANEI_CONSTRAIN_VALUE_H
#define TAMRIX_SANEI_CONSTRAIN_VALUE_H

#include <sane/sane.h>

extern "C" {

// Checks and adjusts the value against the descriptor's constraint (one word for ranges
// and word lists). Adds SANE_INFO_INEXACT to *info (when info is not null) when the value
// was changed; never clears bits of *info.
SANE_Status sanei_constrain_value(const SANE_Option_Descriptor *opt, void *value, SANE_Word *info);

} // extern "C"

#endif
