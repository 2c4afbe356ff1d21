// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// enumdev (USB source): walks the devices libusb reports, opens the maker's, reads their
// manufacturer text and place, and hands each one on as a candidate.
#include "enumdev_usb.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "maker.h"
#include "writelog.h"

// Steps through a device array the caller got from libusb and packs each matching device into a
// self-contained candidate. usb_cursor_start sets the position and the result, then each
// usb_cursor_next resumes behind the last device looked at and lets usb_candidate fill the output.
// The array must stay alive until the walk ends, but a candidate holds copies and outlasts the
// device handle.
static const char kModule[] = "enumdev";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)
#define DETECT() error_detect(kModule, __LINE__)

void usb_candidate(const struct libusb_device_descriptor *desc, unsigned char *text, size_t text_size, int n,
                   int bus, int port, const uint8_t *ports, int depth, ScannerCandidate *out) {
    memset(out, 0, sizeof *out);
    out->source = CandidateSource::Usb;
    // A length of 0 counts as read and gives an empty vendor; a negative one takes the fallback
    // below.
    if (n >= 0 && text != nullptr && text_size > 0) {
        // Keeps the closing zero inside the buffer: with 1024 bytes, n = 1024 becomes 1023.
        if (static_cast<size_t>(n) >= text_size)
            n = static_cast<int>(text_size - 1);
        text[n] = '\0';
        snprintf(out->vendor, sizeof out->vendor, "%.63s", reinterpret_cast<const char *>(text));
    } else {
        // A device whose manufacturer text cannot be read: the maker's name, in small letters.
        snprintf(out->vendor, sizeof out->vendor, "%s", kMakerName);
        for (char *c = out->vendor; *c != '\0'; ++c)
            *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    }
    out->product_id = desc->idProduct;

    UsbLocation location;
    // The struct is later copied byte by byte, so unused path entries must hold zeros, not
    // leftovers from the stack.
    memset(&location, 0, sizeof location);
    location.vendor_id = desc->idVendor;
    location.product_id = desc->idProduct;
    location.bus = bus;
    location.port = port;
    location.bus_again = location.bus;
    location.port_again = location.port;
    // A negative depth is libusb's error code and is treated as no known path.
    if (ports == nullptr || depth < 0)
        depth = 0;
    if (depth > static_cast<int>(sizeof location.port_path))
        depth = static_cast<int>(sizeof location.port_path);
    location.port_depth = static_cast<uint8_t>(depth);
    if (depth > 0)
        memcpy(location.port_path, ports, static_cast<size_t>(depth));
    // usb_location in the store copies these bytes back into the same struct, so both sides depend
    // on one layout.
    memcpy(out->location, &location, sizeof location);
}

void usb_cursor_start(UsbCursor *cursor, libusb_device **devices, ssize_t count) {
    cursor->devices = devices;
    cursor->count = count;
    cursor->at = 0;
    // An empty list counts as a failure too, just like a negative count from libusb.
    cursor->result = (count <= 0 || !devices) ? -1 : 0;
}

bool usb_cursor_next(UsbCursor *cursor, ScannerCandidate *out) {
    if (cursor->result < 0)
        return false;
    while (cursor->at < cursor->count && cursor->devices[cursor->at]) {
        // The position moves on before any check, so a skipped device is not looked at again.
        libusb_device *dev = cursor->devices[cursor->at++];
        struct libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(dev, &desc) != 0)
            continue;
        // Tested before the open, so devices of other vendors are never opened.
        if (desc.idVendor != SCANNER_USB_VENDOR_ID)
            continue;

        libusb_device_handle *handle = nullptr;
        int rc = libusb_open(dev, &handle);
        if (rc < 0 || !handle) {
            LOG("libusb_open error %d\n", rc);
            continue;
        }

        // Only a check that the device answers with its configuration.
        struct libusb_config_descriptor *config = nullptr;
        if (libusb_get_config_descriptor(dev, 0, &config) != 0) {
            // This early return must close the handle itself; out has not been written yet.
            libusb_close(handle);
            DETECT();
            cursor->result = -1;
            return false;
        }
        libusb_free_config_descriptor(config);

        unsigned char text[1024];
        // Reading the text needs the open handle, so the close comes after it. A failed read gives
        // a negative n, which usb_candidate handles, and the device is still reported.
        int n = libusb_get_string_descriptor_ascii(handle, desc.iManufacturer, text, sizeof text);
        uint8_t ports[7];
        int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
        usb_candidate(&desc, text, sizeof text, n, libusb_get_bus_number(dev), libusb_get_port_number(dev),
                      ports, depth, out);
        libusb_close(handle);
        return true;
    }
    return false;
}
