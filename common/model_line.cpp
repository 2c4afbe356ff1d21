// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception

#include "model_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int32_t read_product_id(const char *field) {
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(field, &end, 16);
    if (end == field)
        return -1;
    if (errno == ERANGE || v > 0xffffffffULL)
        return -1;
    // Values from 0x80000000 up turn negative here, and 0xffffffff becomes the same -1 as a
    // failure; model_line_name refuses them all.
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

} // namespace

bool is_model_list_header(const char *line) {
    static const char kHeader[] = "[Support Model]";
    return std::strncmp(line, kHeader, sizeof kHeader - 1) == 0;
}

bool cut_model_entry(char *line) {
    if (line[0] == '#' || line[0] == '\n')
        return false;
    line[std::strcspn(line, "\n")] = '\0';
    // A line of just "\r\n" ends up empty but still counts as an entry; split_model_line then
    // gives it product id -1.
    line[std::strcspn(line, "\r")] = '\0';
    return true;
}

void split_model_line(const char *line, ModelLine *out) {
    // The zeros also terminate the fields, as the copy below takes at most 127 characters and no
    // terminator.
    std::memset(out->field, 0, sizeof out->field);
    const char *at = line;
    for (auto &field : out->field) {
        size_t n = 0;
        while (n < kModelFieldSize - 1 && at[n] != '\0' && at[n] != ',')
            ++n;
        if (n == 0)
            break;
        std::memcpy(field, at, n);
        at += n;
        // A field cut at 127 characters stops here, since the character after it is not a comma.
        if (*at != ',')
            break;
        ++at;
    }
    out->product_id = read_product_id(out->field[0]);
}

bool model_line_name(const ModelLine &line, char *name, int name_size) {
    if (name == nullptr || name_size <= 0)
        return false;
    const char *src = line.field[3];
    size_t len;
    if (*src == '"') {
        ++src;
        // Commas split the line before quotes are looked at, so "QX,5" arrives as "QX with no
        // closing quote and gives the name QX.
        const char *close = std::strchr(src, '"');
        len = close != nullptr ? static_cast<size_t>(close - src) : std::strlen(src);
    } else {
        len = std::strlen(src);
    }
    if (len > static_cast<size_t>(name_size - 1))
        len = static_cast<size_t>(name_size - 1);
    std::memcpy(name, src, len);
    name[len] = '\0';
    // The name has been written by now, even when the result is false.
    return line.product_id >= 0 && line.product_id <= 0xffff && name[0] != '\0';
}
