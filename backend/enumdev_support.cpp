// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// enumdev (support check): whether the supported-model list admits a model name, with or
// without its product id; the name by product id; the name cleaning of the network readers.
#include "enumdev_support.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "maker.h"
#include "scramble.h"

namespace {

// Whether `name` begins with the maker's name, in any case, and `separator` behind it.
bool begins_with_maker(const char *name, char separator) {
    return strncasecmp(name, kMakerName, kMakerNameLength) == 0 && name[kMakerNameLength] == separator;
}

} // namespace

int is_supported_scanner(const char *name, sd_list *list, unsigned long product_id) {
    if (name == nullptr || list == nullptr)
        return SUPPORT_NONE;
    check_support_devices_list(list);

    const char *shortened = name;
    if (begins_with_maker(name, ' '))
        shortened = name + kMakerNameLength + 1;

    bool wildcard = false;
    const sd_element *e = find_support_element(list, shortened, &wildcard);
    if (e != nullptr) {
        if (product_id == static_cast<unsigned long>(-1))
            return SUPPORT_LISTED;
        if (product_id > 0xffff)
            return SUPPORT_PID_MISMATCH;
        return product_id == e->product_id ? SUPPORT_LISTED : SUPPORT_PID_MISMATCH;
    }
    if (wildcard && is_in_blacklist(name) == 0)
        return SUPPORT_WILDCARD;
    return SUPPORT_NONE;
}

int get_name_by_pid(sd_list *list, int product_id, char *out, int out_size) {
    if (list == nullptr || out == nullptr || out_size <= 0)
        return 0;
    for (int i = 0; i < list->count; ++i) {
        const sd_element &e = list->elements[i];
        if (e.product_id == product_id) {
            // The precision stops the read at the 32 bytes of the field, even if no terminator is
            // found there.
            std::snprintf(out, static_cast<size_t>(out_size), "%.*s", static_cast<int>(sizeof(e.model_name)),
                          e.model_name);
            return 1;
        }
    }
    return 0;
}

void remove_double_quotation(char *text) {
    if (text == nullptr || text[0] != '"')
        return;
    // The length counted from the quote equals the remaining text plus its terminator, so the
    // terminator moves along.
    std::memmove(text, text + 1, std::strlen(text));
    char *close = std::strchr(text, '"');
    if (close != nullptr)
        *close = '\0';
}

void remove_vendor_name_and_postfix(char *name) {
    if (name == nullptr)
        return;
    const size_t skip = kMakerNameLength + 1;
    if (begins_with_maker(name, ' '))
        std::memmove(name, name + skip, std::strlen(name + skip) + 1);
    if (begins_with_maker(name, '_'))
        std::memmove(name, name + skip, std::strlen(name + skip) + 1);
    char *cut = strcasestr(name, " series");
    if (cut != nullptr)
        *cut = '\0';
    cut = strcasestr(name, "_series");
    if (cut != nullptr)
        *cut = '\0';
}
