// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The option values: reading and setting them through sane_control_option. A successful set
// settles the values (settle.h) before it returns.
#ifndef TAMRIX_BACKEND_OPTION_VALUES_H
#define TAMRIX_BACKEND_OPTION_VALUES_H

#include <sane/sane.h>

#include "device.h"

SANE_Status my_control_get_option(My_Scanner *h, int index, void *value);
// `info` may be null.
SANE_Status my_control_set_option(My_Scanner *h, int index, void *value, SANE_Int *info);

#endif
