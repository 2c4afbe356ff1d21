// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The backend's registration file reader, piece by piece as it reads the file: every
// scanner it adds carries texts that fit their fields and an address of at most 31
// characters.
#include <cstring>
#include <string>

#include "enumdev_fuzz_hooks.h"
#include "fuzz_util.h"

namespace {

sd_list *model_list() {
    static sd_list *list = [] {
        sd_list *l = init_support_devices_list();
        char a[] = "0x0101,$FL,1,\"DS-100\",1,1";
        char b[] = "0x0202,$FL,1,\"*\",1,1";
        l = add_element(l, a);
        l = add_element(l, b);
        return l;
    }();
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in{data, size};
    const int other = in.byte() & 1;
    std::memset(&available_scanner_list, 0, sizeof available_scanner_list);
    int added = 0;
    // The file reader takes lines in pieces of at most 276 characters.
    for (const std::string &line : fuzz::lines_of(in.rest()))
        for (size_t at = 0; at < line.size(); at += 276)
            added += parse_registration_line(line.substr(at, 276).c_str(), model_list(), other);
    FUZZ_CHECK(added == get_available_scanner_num(), "");
    for (int i = 0; i < get_available_scanner_num(); ++i) {
        const AvailableScanner *s = select_available_scanner(i);
        FUZZ_CHECK(s->type == SCANNER_TYPE_NET, "");
        FUZZ_CHECK(strnlen(reinterpret_cast<const char *>(s->location), sizeof s->location) < 32, "");
        FUZZ_CHECK(std::strchr(reinterpret_cast<const char *>(s->location), ',') == nullptr, "");
    }
    return 0;
}
