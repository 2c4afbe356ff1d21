// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// enumdev (mDNS source): one browse for the maker's scanners when "Browse" is on, and each
// service found handed on as a candidate.
#include "enumdev_mdns.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "enumdev_support.h"
#include "ini.h"
#include "maker.h"
#include "writelog.h"

static const char kModule[] = "enumdev";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)

static const char kServiceType[] = "_scanner._tcp";

int mdns_cursor_browse(MdnsCursor *cursor) {
    cursor->found = nullptr;
    cursor->at = 0;
    if (get_inifile_int("Browse", 0) == 0)
        return -1;

    cursor->found = get_avahi_device_list(kServiceType);
    LOG("  avahi_device_list = %lx \n",
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cursor->found)));
    return 0;
}

bool mdns_cursor_next(MdnsCursor *cursor, ScannerCandidate *out) {
    if (!cursor->found || cursor->at >= cursor->found->count)
        return false;
    const avahi_device_entry &entry = cursor->found->entries[cursor->at++];
    memset(out, 0, sizeof *out);
    out->source = CandidateSource::Mdns;
    snprintf(out->name, sizeof out->name, "%.31s", entry.name);
    snprintf(out->model, sizeof out->model, "%.31s", entry.model);
    remove_vendor_name_and_postfix(out->model);
    snprintf(out->vendor, sizeof out->vendor, "%s", kMakerName);
    snprintf(reinterpret_cast<char *>(out->location), sizeof out->location, "%.31s", entry.address);
    return true;
}

void mdns_cursor_close(MdnsCursor *cursor) {
    free_avahi_device_list(cursor->found);
    cursor->found = nullptr;
}
