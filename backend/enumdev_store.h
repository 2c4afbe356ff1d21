// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The available-scanner list: every scanner discovery found, 16 at most, and the
// one place that decides whether a source's candidate is listed.
#ifndef TAMRIX_BACKEND_ENUMDEV_STORE_H
#define TAMRIX_BACKEND_ENUMDEV_STORE_H

#include <cstddef>

#include "enumdev_candidate.h"
#include "modelenum.h"
#include "sdk_records.h"

#define AVAILABLE_SCANNER_MAX 16

struct AvailableScanner {
    char name[64];
    char model[64];
    char vendor[64];
    char registored_name[64];
    char usb_model[64];
    unsigned char location[32];
    int type;
};

struct AvailableScannerList {
    int count;
    AvailableScanner scanners[AVAILABLE_SCANNER_MAX];
};
extern AvailableScannerList available_scanner_list;

// Empties the list (count 0, every record zero).
void clear_available_scanners(void);

// Lists `candidate` if the supported-model list admits it, by its source's rule: a USB
// device is named by its product id and checked with it; a registered or announced model is
// checked by name alone. A model admitted only through the wildcard entry is listed when
// "Other" (`other`) is 1, with "*" in front, for USB and the registration file, and when
// "Other" is not 0, unmarked, for mDNS. 1 when the candidate was added; 0 when it was not
// admitted, the list is full or its network address is listed already.
int admit_scanner_candidate(const ScannerCandidate &candidate, sd_list *list, int other);

// Appends a record (texts cut to 63 characters, `usb_model` may be null, `location` points
// to 32 bytes). Returns the new count, 0 when the list holds `limit` records (never more
// than AVAILABLE_SCANNER_MAX), -1 for a network address that is already listed.
int add_available_scanner_to_list(const char *name, const char *model, const char *vendor,
                                  const char *usb_model, int type, const void *location, int limit);
int get_available_scanner_num(void);
// Record i, or null when i is not below the count.
AvailableScanner *select_available_scanner(int i);
// 0, or -1 (field unchanged) for a name of 64 characters or more or an i beyond the count.
int set_registored_scanner_name(int i, const char *name);
// Record i's SANE device name, or null when i is not below the count.
const char *get_registored_scanner_name(int i);
// Record i as the SDK's SelectDevice takes it (*info: a USB device by its ids, a network
// one by its SANE device name and address), and its SANE device name; null (*info
// untouched) when i is not below the count.
const char *available_scanner_device(int i, DevInfo *info);

// The place of USB record i in its device name: the port number ("4"), or, when an earlier
// USB record has the same bus and port number (two hubs), the bus and the port path from
// the root hub ("1-2.4"), which no port number reads like and which stays with the port.
// Empty when i is no USB record.
void usb_name_place(int i, char *out, size_t size);
// The bus, port and ids a USB scanner's record holds (its location bytes).
UsbLocation usb_location(const AvailableScanner &s);

#endif
