// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The mDNS TXT record reader: the record in its wire form (length-prefixed strings).
#include <cstring>

#include <avahi-common/strlst.h>

#include "avahi.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in{data, size};
    const size_t model_size = 1 + in.byte() % 160;
    AvahiStringList *txt = nullptr;
    if (avahi_string_list_parse(in.data, in.size, &txt) != 0)
        return 0;
    char model[161];
    std::memset(model, 'Z', sizeof model);
    int is_maker = -1;
    read_txt(txt, &is_maker, model, model_size);
    FUZZ_CHECK(is_maker == 0 || is_maker == 1, "");
    FUZZ_CHECK(strnlen(model, model_size) < model_size, "");
    FUZZ_CHECK(std::strlen(model) <= 127, "");
    FUZZ_CHECK(model[model_size] == 'Z' || model_size == sizeof model - 1, "");
    avahi_string_list_free(txt);
    return 0;
}
