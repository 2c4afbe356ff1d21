// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// enumdev (orchestrator): rebuilds the available-scanner list at sane_init. It starts
// libusb and reads the supported-model list, then walks the three sources in the order that
// decides between two scanners of one address (USB, the registration file, mDNS) and hands every candidate to
// the list (enumdev_store), which admits it or not. The sources never touch the list themselves.
#include "enumdev.h"

#include "enumdev_file.h"
#include "enumdev_mdns.h"
#include "ini.h"

namespace {

// At most this many scanners come from mDNS in one enumeration.
constexpr int kMdnsMax = 8;

} // namespace

int enum_my_usb_scanner(sd_list *list, int other, libusb_device **devices, ssize_t count) {
    UsbCursor usb;
    usb_cursor_start(&usb, devices, count);
    ScannerCandidate candidate;
    while (usb_cursor_next(&usb, &candidate))
        admit_scanner_candidate(candidate, list, other); // a full list simply takes no more
    return usb.result;
}

int enum_my_net_scanner_from_ini(sd_list *list, int other) {
    RegistrationCursor file;
    if (registration_cursor_open(&file) < 0)
        return -1;
    int added = 0;
    ScannerCandidate candidate;
    // Once the list is full no further line could be listed: the rest is not read.
    while (get_available_scanner_num() < AVAILABLE_SCANNER_MAX && registration_cursor_next(&file, &candidate))
        added += admit_scanner_candidate(candidate, list, other);
    registration_cursor_close(&file);
    return added;
}

int enum_my_net_scanner_from_mdns(int max, sd_list *list, int other) {
    MdnsCursor mdns;
    if (mdns_cursor_browse(&mdns) < 0)
        return -1;
    int added = 0;
    ScannerCandidate candidate;
    while (added < max && mdns_cursor_next(&mdns, &candidate))
        added += admit_scanner_candidate(candidate, list, other);
    mdns_cursor_close(&mdns);
    return added;
}

int enum_my_net_scanner(sd_list *list, int other) {
    int n = enum_my_net_scanner_from_ini(list, other);
    if (n < 0)
        n = 0;
    int m = enum_my_net_scanner_from_mdns(kMdnsMax, list, other);
    return m > 0 ? n + m : n;
}

void initialize_available_scanners(void) {
    const int other = get_inifile_int("Other", 0);
    clear_available_scanners();

    libusb_context *ctx = nullptr;
    libusb_device **devices = nullptr;
    ssize_t count = 0;
    if (libusb_init(&ctx) == 0) {
        libusb_set_option(ctx, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
        count = libusb_get_device_list(ctx, &devices);
        if (count < 0) {
            count = 0;
            devices = nullptr;
        }
    } else {
        ctx = nullptr;
    }

    sd_list *list = init_support_devices_list();
    if (list != nullptr) {
        scan_model_directory(&list);
        enum_my_usb_scanner(list, other, devices, count);
        enum_my_net_scanner(list, other);
        delete_support_devices_list(list);
    }

    // Nothing keeps a device after the walk (locations are copied), so the list's
    // references go with it.
    if (devices != nullptr)
        libusb_free_device_list(devices, 1);
    if (ctx != nullptr)
        libusb_exit(ctx);
}
