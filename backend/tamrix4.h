// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The backend-prefixed SANE operations (the SANE meta-backend looks these names up; the
// plain SANE names of <sane/sane.h> forward to them unchanged).
#ifndef TAMRIX_BACKEND_TAMRIX4_H
#define TAMRIX_BACKEND_TAMRIX4_H

#include <sane/sane.h>

extern "C" {
SANE_Status sane_tamrix4_init(SANE_Int *version_code, SANE_Auth_Callback authorize);
void sane_tamrix4_exit(void);
SANE_Status sane_tamrix4_get_devices(const SANE_Device ***device_list, SANE_Bool local_only);
SANE_Status sane_tamrix4_open(SANE_String_Const devicename, SANE_Handle *handle);
void sane_tamrix4_close(SANE_Handle handle);
const SANE_Option_Descriptor *sane_tamrix4_get_option_descriptor(SANE_Handle handle, SANE_Int option);
SANE_Status sane_tamrix4_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action, void *value,
                                        SANE_Int *info);
SANE_Status sane_tamrix4_get_parameters(SANE_Handle handle, SANE_Parameters *params);
SANE_Status sane_tamrix4_start(SANE_Handle handle);
SANE_Status sane_tamrix4_read(SANE_Handle handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length);
void sane_tamrix4_cancel(SANE_Handle handle);
SANE_Status sane_tamrix4_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking);
SANE_Status sane_tamrix4_get_select_fd(SANE_Handle handle, SANE_Int *fd);
}

#endif
