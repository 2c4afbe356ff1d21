// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// enumdev (store): the available-scanner list and the admission of the sources' candidates:
// the support check by each source's rule, the duplicate network address, the 16 records.
#include "enumdev_store.h"

#include <cstdio>
#include <cstring>

#include "enumdev_support.h"

// Turns candidates into records of one global array and answers later questions about them by
// index. admit_scanner_candidate picks the USB or the network rule, and both end in
// add_available_scanner_to_list, which writes the record and raises the count. The functions that
// take an index rely on select_available_scanner for the range check. Records are only appended,
// so an index keeps its meaning until clear_available_scanners runs. A record's registored_name
// starts empty, so set_registored_scanner_name has to run before that name is of use to a reader.
AvailableScannerList available_scanner_list;

namespace {

constexpr int kLocationSize = sizeof(AvailableScanner::location);
// A candidate's model with the wildcard mark in front.
constexpr int kMarkedModelSize = sizeof(ScannerCandidate::model) + 1;

void copy_text(char (&dst)[64], const char *src) {
    std::snprintf(dst, sizeof(dst), "%s", src != nullptr ? src : "");
}

// A USB device: named by its product id and checked with it.
int admit_usb(const ScannerCandidate &c, sd_list *list, int other) {
    char name[64] = "";
    // An unknown product id leaves name empty, and the support check below then runs on the empty
    // text.
    if (!get_name_by_pid(list, c.product_id, name, sizeof name))
        name[0] = '\0';
    name[sizeof name - 1] = '\0';
    char model[64];
    char usb_model[64];
    std::snprintf(model, sizeof model, "%s", name);
    // usb_model keeps the plain name, while model may still get the "*" in front.
    std::snprintf(usb_model, sizeof usb_model, "%s", name);

    switch (is_supported_scanner(name, list, c.product_id)) {
    case SUPPORT_LISTED:
        break;
    case SUPPORT_WILDCARD:
        if (other != 1)
            return 0;
        std::snprintf(model, sizeof model, "*%s", name);
        break;
    default: // SUPPORT_NONE, SUPPORT_PID_MISMATCH
        return 0;
    }
    // Stops a listed entry without a name; the wildcard branch has left at least "*" in model, so
    // it passes here.
    if (model[0] == '\0')
        return 0;
    // A positive result is the new count, not a flag: 5 becomes 1 here, and both 0 (full) and -1
    // (duplicate) become 0.
    return add_available_scanner_to_list(name, model, c.vendor, usb_model, SCANNER_TYPE_USB, c.location,
                                         AVAILABLE_SCANNER_MAX) > 0
               ? 1
               : 0;
}

// A registered or announced network scanner, checked by its model alone.
int admit_network(const ScannerCandidate &c, sd_list *list, int other) {
    char model[kMarkedModelSize];
    // With all bits set the product id is not compared, so SUPPORT_PID_MISMATCH cannot come back
    // and the default case stands for SUPPORT_NONE alone.
    switch (is_supported_scanner(c.model, list, static_cast<unsigned long>(-1))) {
    case SUPPORT_LISTED:
        std::snprintf(model, sizeof model, "%s", c.model);
        break;
    case SUPPORT_WILDCARD:
        if (c.source == CandidateSource::Mdns) { // any "Other" but 0, unmarked
            if (other == 0)
                return 0;
            std::snprintf(model, sizeof model, "%s", c.model);
        } else { // "Other" 1 only, marked
            if (other != 1)
                return 0;
            std::snprintf(model, sizeof model, "*%s", c.model);
        }
        break;
    default:
        return 0;
    }
    return add_available_scanner_to_list(c.name, model, c.vendor, nullptr, SCANNER_TYPE_NET, c.location,
                                         AVAILABLE_SCANNER_MAX) > 0
               ? 1
               : 0;
}

} // namespace

void clear_available_scanners(void) {
    std::memset(&available_scanner_list, 0, sizeof(available_scanner_list));
}

int admit_scanner_candidate(const ScannerCandidate &candidate, sd_list *list, int other) {
    if (available_scanner_list.count >= AVAILABLE_SCANNER_MAX)
        return 0; // a full list takes nobody: no support check is needed
    if (candidate.source == CandidateSource::Usb)
        return admit_usb(candidate, list, other);
    return admit_network(candidate, list, other);
}

int add_available_scanner_to_list(const char *name, const char *model, const char *vendor,
                                  const char *usb_model, int type, const void *location, int limit) {
    AvailableScannerList &l = available_scanner_list;
    unsigned char loc[kLocationSize] = {};
    // Reads the full 32 bytes however short the address text is, so the caller's buffer must be
    // that large. A null location stays all zero.
    if (location != nullptr)
        std::memcpy(loc, location, sizeof(loc));

    // Runs before the limit test, so a known address gives -1 even when the list is full. The
    // comparison ends at the first zero byte, which suits address text but not the binary USB
    // location, so USB records are left out. Two network records without a location count as
    // duplicates, both being empty text.
    if (type == SCANNER_TYPE_NET) {
        for (int i = 0; i < l.count && i < AVAILABLE_SCANNER_MAX; ++i) {
            const AvailableScanner &s = l.scanners[i];
            if (s.type == SCANNER_TYPE_NET &&
                std::strncmp(reinterpret_cast<const char *>(s.location), reinterpret_cast<const char *>(loc),
                             sizeof(loc)) == 0)
                return -1;
        }
    }
    // The caller's limit can only lower the bound: 20 acts as 16, while 4 refuses the fifth
    // record.
    if (limit > AVAILABLE_SCANNER_MAX)
        limit = AVAILABLE_SCANNER_MAX;
    if (l.count >= limit)
        return 0;

    AvailableScanner &s = l.scanners[l.count];
    std::memset(&s, 0, sizeof(s));
    copy_text(s.name, name);
    copy_text(s.model, model);
    copy_text(s.vendor, vendor);
    copy_text(s.usb_model, usb_model);
    std::memcpy(s.location, loc, sizeof(loc));
    s.type = type;
    // The count goes up after the record is complete. The first record returns 1 and has index 0,
    // so a new record's index is the result minus one.
    return ++l.count;
}

int get_available_scanner_num(void) {
    return available_scanner_list.count;
}

AvailableScanner *select_available_scanner(int i) {
    if (i < 0 || i >= available_scanner_list.count)
        return nullptr;
    return &available_scanner_list.scanners[i];
}

int set_registored_scanner_name(int i, const char *name) {
    AvailableScanner *s = select_available_scanner(i);
    if (s == nullptr || name == nullptr)
        return -1;
    // A longer name is refused, not cut, since a shortened device name would no longer match the
    // full one.
    if (std::strlen(name) >= sizeof(s->registored_name))
        return -1;
    std::snprintf(s->registored_name, sizeof(s->registored_name), "%s", name);
    return 0;
}

const char *get_registored_scanner_name(int i) {
    AvailableScanner *s = select_available_scanner(i);
    // A record whose name was not set yet gives an empty string; null means only a bad index.
    return s != nullptr ? s->registored_name : nullptr;
}

const char *available_scanner_device(int i, DevInfo *info) {
    const AvailableScanner *rec = select_available_scanner(i);
    if (rec == nullptr)
        return nullptr;
    std::memset(info, 0, sizeof *info);
    if (rec->type == SCANNER_TYPE_USB) {
        const UsbLocation loc = usb_location(*rec);
        info->kind = 1;
        info->subkind = 2;
        info->usbVendorId = loc.vendor_id;
        info->usbProductId = loc.product_id;
    } else {
        info->kind = 2;
        info->subkind = 3;
        std::snprintf(info->deviceName, sizeof(info->deviceName), "%s", rec->registored_name);
        // The location may fill its 32 bytes without a closing zero, so the search for the end is
        // bounded.
        const size_t len = strnlen(reinterpret_cast<const char *>(rec->location), sizeof(rec->location));
        // Copies one byte less than the address field at most; the zero left by the memset above
        // ends the text.
        std::memcpy(info->address, rec->location,
                    len < sizeof(info->address) ? len : sizeof(info->address) - 1);
    }
    return rec->registored_name;
}

UsbLocation usb_location(const AvailableScanner &s) {
    UsbLocation loc;
    static_assert(sizeof loc == sizeof s.location, "location size");
    // Copied rather than cast, so the byte array needs no special alignment. The result has
    // meaning for a USB record only, as a network record holds address text in the same bytes.
    std::memcpy(&loc, s.location, sizeof loc);
    return loc;
}

void usb_name_place(int i, char *out, size_t size) {
    if (out == nullptr || size == 0)
        return;
    out[0] = '\0';
    const AvailableScanner *s = select_available_scanner(i);
    if (s == nullptr || s->type != SCANNER_TYPE_USB)
        return;
    const UsbLocation loc = usb_location(*s);
    bool taken = false;
    // Only earlier records are compared, so the first one at a place keeps the short form and
    // later ones take the long form. The result therefore depends on the order of the list.
    for (int j = 0; j < i && !taken; ++j) {
        const AvailableScanner &earlier = available_scanner_list.scanners[j];
        const UsbLocation other = usb_location(earlier);
        taken = earlier.type == SCANNER_TYPE_USB && other.bus == loc.bus && other.port == loc.port;
    }
    if (!taken) {
        std::snprintf(out, size, "%d", loc.port);
        return;
    }
    // The kernel's form of the place: bus, then the ports joined by dots.
    int n = std::snprintf(out, size, "%d-", loc.bus);
    const int depth = loc.port_depth > 0 ? loc.port_depth : 0;
    // For bus 1 and path 2, 4 the text grows from "1-" to "1-2" to "1-2.4". snprintf returns the
    // length it wanted, so n can pass size when the text is cut; the condition then stops the loop
    // before out + n leaves the buffer.
    for (int k = 0; k < depth && n >= 0 && static_cast<size_t>(n) < size; ++k)
        n += std::snprintf(out + n, size - static_cast<size_t>(n), k == 0 ? "%d" : ".%d", loc.port_path[k]);
    // Without a port path the port number stands in for it, as in "1-4".
    if (depth == 0 && n >= 0 && static_cast<size_t>(n) < size)
        std::snprintf(out + n, size - static_cast<size_t>(n), "%d", loc.port);
}
