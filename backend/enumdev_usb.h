// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// USB discovery source: the maker's devices that libusb reports, one candidate
// at a time.
#ifndef TAMRIX_BACKEND_ENUMDEV_USB_H
#define TAMRIX_BACKEND_ENUMDEV_USB_H

#include <cstddef>
#include <libusb.h>

#include "enumdev_candidate.h"

// The maker's USB vendor id: the only vendor whose devices are examined.
#define SCANNER_USB_VENDOR_ID 0x3b5e

// A walk over libusb's device list (the caller owns and frees the list).
struct UsbCursor {
    libusb_device **devices;
    ssize_t count;
    ssize_t at; // next device to look at
    int result; // 0, or -1: no device at all, or a configuration could not be read
};

void usb_cursor_start(UsbCursor *cursor, libusb_device **devices, ssize_t count);
// The next device of the maker that opens and answers with its configuration, as a
// candidate; false at the end of the walk (cursor->result says how it ended). A device
// that cannot be opened is logged and passed over; one whose configuration cannot be read
// ends the walk.
bool usb_cursor_next(UsbCursor *cursor, ScannerCandidate *out);

// One device of the maker as a candidate: its descriptor, the manufacturer text as libusb
// read it into `text` (`text_size` bytes; `n` characters, or n < 0 when it could not be
// read), its bus and port, and the port numbers from the root hub to it (`depth` of them,
// at most 7 are kept; `ports` may be null when depth is 0).
void usb_candidate(const struct libusb_device_descriptor *desc, unsigned char *text, size_t text_size, int n,
                   int bus, int port, const uint8_t *ports, int depth, ScannerCandidate *out);

#endif
