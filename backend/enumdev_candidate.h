// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// A scanner one discovery source saw (USB, registration file, mDNS), as it hands it on to
// the available-scanner list (enumdev_store), which decides whether it is listed.
#ifndef TAMRIX_BACKEND_ENUMDEV_CANDIDATE_H
#define TAMRIX_BACKEND_ENUMDEV_CANDIDATE_H

#include <cstdint>

enum { SCANNER_TYPE_USB = 0, SCANNER_TYPE_NET = 1 };

// USB form of a location (AvailableScanner.location).
struct UsbLocation {
    uint16_t vendor_id;
    uint16_t product_id;
    int32_t bus;
    int32_t port;
    int32_t bus_again;
    int32_t port_again;
    uint8_t port_depth; // hubs' ports from the root hub to the device, at most 7 (0: unknown)
    uint8_t port_path[7]; // those port numbers, the root hub's first
    uint8_t zero[4];
};
static_assert(sizeof(UsbLocation) == 32, "UsbLocation size");

// Which source found the scanner: the store names and judges each kind by its own rule.
enum class CandidateSource { Usb, File, Mdns };

// Texts hold at most their size minus one characters; the store cuts them to its fields.
struct ScannerCandidate {
    CandidateSource source;
    // File: the DEVICE= name; mDNS: the service name. USB: empty (the store names the
    // device from the supported-model list by its product id).
    char name[128];
    // File: the registered model; mDNS: the announced model, cleaned. USB: empty.
    char model[128];
    // USB: the device's manufacturer text; network: the maker's name.
    char vendor[64];
    // USB: the device's product id (the support check compares it); network: unused.
    uint16_t product_id;
    // USB: a UsbLocation; network: the address text, zero-filled to 32 bytes.
    unsigned char location[32];
};

#endif
