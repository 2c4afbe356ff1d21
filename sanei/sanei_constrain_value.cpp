// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Value constraints of the SANE options: ranges with their grid, word lists, string lists.
#include "sanei_constrain_value.h"

#include <cstdint>
#include <cstring>
#include <strings.h>

namespace {

void add_inexact(SANE_Word *info) {
    if (info != nullptr)
        *info |= SANE_INFO_INEXACT;
}

SANE_Status constrain_range(const SANE_Range *range, SANE_Word *word, SANE_Word *info) {
    SANE_Word v = *word;
    if (v < range->min) {
        v = range->min;
        *word = v;
        add_inexact(info);
    }
    if (v > range->max) {
        v = range->max;
        *word = v;
        add_inexact(info);
    }
    if (range->quant != 0) {
        // The grid is counted from min; division cuts toward zero. Worked out in 64 bits so
        // that wide ranges cannot overflow.
        int64_t quant = range->quant;
        int64_t r = ((static_cast<int64_t>(v) - range->min) + quant / 2) / quant * quant + range->min;
        // Rounding up may step past a max that is not on the grid: take the grid point below.
        if (r > range->max) {
            r -= quant;
            if (r < range->min)
                r = range->min;
        }
        if (r != v) {
            *word = static_cast<SANE_Word>(r);
            add_inexact(info);
        }
    }
    return SANE_STATUS_GOOD;
}

SANE_Status constrain_word_list(const SANE_Word *list, const SANE_Word *word) {
    SANE_Word count = list[0];
    for (SANE_Word i = 1; i <= count; ++i)
        if (list[i] == *word)
            return SANE_STATUS_GOOD;
    return SANE_STATUS_INVAL;
}

SANE_Status constrain_string_list(const SANE_String_Const *list, char *text, SANE_Int size) {
    // The caller's value is `size` bytes: a text without a terminator within them is no text.
    size_t len = size > 0 ? strnlen(text, static_cast<size_t>(size)) : strlen(text);
    if (size > 0 && len == static_cast<size_t>(size))
        return SANE_STATUS_INVAL;
    int prefix_matches = 0;
    const char *prefix_entry = nullptr;
    for (int i = 0; list[i] != nullptr; ++i) {
        const char *entry = list[i];
        if (strncasecmp(entry, text, len) != 0)
            continue;
        size_t entry_len = strlen(entry);
        if (entry_len < len)
            continue;
        if (entry_len == len) {
            // the whole entry, ignoring case: take its spelling
            if (strcmp(entry, text) != 0)
                memcpy(text, entry, len);
            return SANE_STATUS_GOOD;
        }
        ++prefix_matches;
        prefix_entry = entry;
    }
    if (prefix_matches != 1)
        return SANE_STATUS_INVAL;
    size_t entry_len = strlen(prefix_entry);
    if (size > 0 && entry_len >= static_cast<size_t>(size))
        return SANE_STATUS_INVAL; // the entry would not fit in the caller's buffer
    memcpy(text, prefix_entry, entry_len + 1);
    return SANE_STATUS_GOOD;
}

} // namespace

SANE_Status sanei_constrain_value(const SANE_Option_Descriptor *opt, void *value, SANE_Word *info) {
    switch (opt->constraint_type) {
    case SANE_CONSTRAINT_RANGE:
        if (opt->constraint.range == nullptr)
            return SANE_STATUS_INVAL;
        return constrain_range(opt->constraint.range, static_cast<SANE_Word *>(value), info);
    case SANE_CONSTRAINT_WORD_LIST:
        if (opt->constraint.word_list == nullptr)
            return SANE_STATUS_INVAL;
        return constrain_word_list(opt->constraint.word_list, static_cast<const SANE_Word *>(value));
    case SANE_CONSTRAINT_STRING_LIST:
        if (opt->constraint.string_list == nullptr)
            return SANE_STATUS_INVAL;
        return constrain_string_list(opt->constraint.string_list, static_cast<char *>(value), opt->size);
    case SANE_CONSTRAINT_NONE:
    default:
        return SANE_STATUS_GOOD;
    }
}
