// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception

#include "registration_line.h"

#include <cstring>

void widen_registration_commas(const char *in, char *out, size_t out_size) {
    // Not even the terminator would fit, so out stays untouched.
    if (out_size == 0)
        return;
    size_t j = 0;
    int widened = 0;
    for (size_t i = 0; in[i] != '\0' && j + 1 < out_size; ++i) {
        // Needs room for three characters and the terminator; otherwise the comma is copied bare:
        // "a,b" with out_size 4 stays "a,b".
        if (in[i] == ',' && widened < 3 && j + 3 < out_size) {
            out[j++] = ' ';
            out[j++] = ',';
            out[j++] = ' ';
            ++widened;
        } else {
            out[j++] = in[i];
        }
    }
    out[j] = '\0';
}

// Markers count only as the first character; an empty string is skipped for lacking '='.
bool is_registration_skip_line(const char *line) {
    return line[0] == '\n' || line[0] == '#' || line[0] == '[' || std::strchr(line, '=') == nullptr;
}
