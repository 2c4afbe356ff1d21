// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Device discovery: rebuilding the available-scanner list at sane_init by
// asking each source, USB, then the registration file, then mDNS, for its candidates
// and handing them to the list, which admits them.
//
// The callers of discovery (device, the tests) get the list's and the support check's
// declarations through this header as well.
#ifndef TAMRIX_BACKEND_ENUMDEV_H
#define TAMRIX_BACKEND_ENUMDEV_H

#include <libusb.h>

#include "enumdev_store.h"
#include "enumdev_support.h"
#include "enumdev_usb.h"
#include "modelenum.h"

// Clears the list and fills it from the three sources.
void initialize_available_scanners(void);

// Each source into the list. USB: 0, or -1 when there was no device or a configuration
// could not be read. Registration file: the number added, or -1 when the file cannot be
// opened. mDNS: the number added (at most `max`), or -1 when "Browse" is off. Network: the
// file's and mDNS's scanners added together.
int enum_my_usb_scanner(sd_list *list, int other, libusb_device **devices, ssize_t count);
int enum_my_net_scanner_from_ini(sd_list *list, int other);
int enum_my_net_scanner_from_mdns(int max, sd_list *list, int other);
int enum_my_net_scanner(sd_list *list, int other);

#endif
