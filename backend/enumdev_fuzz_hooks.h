// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Entries for the fuzz programs: one USB device or one registration line taken into the
// available-scanner list the way discovery takes them. Built into the fuzz programs only,
// never into the backend.
#ifndef TAMRIX_BACKEND_ENUMDEV_FUZZ_HOOKS_H
#define TAMRIX_BACKEND_ENUMDEV_FUZZ_HOOKS_H

#include <cstddef>
#include <libusb.h>

#include "enumdev.h"

// One USB device of the maker (see usb_candidate; its port path is the port alone) into the
// list: 1 when it was added.
int add_usb_scanner_entry(sd_list *list, int other, const struct libusb_device_descriptor *desc,
                          unsigned char *text, size_t text_size, int n, int bus, int port);
// One piece of a registration file line (at most 276 characters) into the list: 1 when it
// named a supported scanner that was added.
int parse_registration_line(const char *piece, sd_list *list, int other);

#endif
