// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// mDNS discovery source: the maker's scanners that one browse found, one
// candidate per service.
#ifndef TAMRIX_BACKEND_ENUMDEV_MDNS_H
#define TAMRIX_BACKEND_ENUMDEV_MDNS_H

#include "avahi.h"
#include "enumdev_candidate.h"

struct MdnsCursor {
    avahi_device_list *found; // null when the browse failed
    int at; // next entry
};

// Browses once when the setting "Browse" is on: 0 (the services found, possibly none), or
// -1 when "Browse" is off and nothing was browsed.
int mdns_cursor_browse(MdnsCursor *cursor);
// The next service found, as a candidate (name, model and address cut to 31 characters,
// the model cleaned of the maker's name and the "series" postfix); false after the last.
bool mdns_cursor_next(MdnsCursor *cursor, ScannerCandidate *out);
void mdns_cursor_close(MdnsCursor *cursor);

#endif
