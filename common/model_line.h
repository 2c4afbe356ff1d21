// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The backend's model lists as the backend reads them, line by line: for the backend's
// reader and for the configuration tool, which tells at add time whether the backend lists
// a model.
#ifndef TAMRIX_COMMON_MODEL_LINE_H
#define TAMRIX_COMMON_MODEL_LINE_H

#include <cstdint>
#include <cstdio>
#include <dirent.h>

#include "scramble.h"

constexpr int kModelLineMax = 239; // a list is read in pieces of at most this many characters
constexpr int kModelFieldSize = 128; // one field, 127 characters and the terminator
constexpr int kModelNameSize = 32; // a model's name as the backend keeps it, terminator included

// A decoded first line that opens a model list: "[Support Model]", anything after it aside.
bool is_model_list_header(const char *line);

// Whether a decoded line after the header is one to read as a model, neither a comment
// ('#') nor empty; when it is, its end of line (from the first '\n', then the first '\r') is
// cut off.
bool cut_model_entry(char *line);

struct ModelLine {
    // The six comma-separated fields, as sscanf("%127[^,],%127[^,],...") reads them: a field
    // longer than 127 characters is cut there and ends the reading, as does an empty field.
    // Fields not reached stay empty.
    char field[6][kModelFieldSize];
    // Field 1's leading hexadecimal number, with or without "0x", as a signed 32-bit value;
    // -1 without digits or when the number does not fit 32 bits.
    int32_t product_id;
};

void split_model_line(const char *line, ModelLine *out);

// The model's name, field 4 without its opening quote and anything from the closing one
// on, cut to `name_size` - 1 characters into `name`. True when the backend takes the line:
// a product id from 0 to 0xFFFF and a name.
bool model_line_name(const ModelLine &line, char *name, int name_size);

// Reads a model list from `f` as the backend does, in pieces of kModelLineMax characters,
// each decoded: a list whose first piece is not the header has no models. `seen(piece)`
// gets every decoded piece, the header's included; `entry(piece)` each piece to read as a
// model (cut_model_entry), and ends the reading by returning false.
template <typename Seen, typename Entry> void read_model_pieces(FILE *f, Seen seen, Entry entry) {
    char line[kModelLineMax + 1];
    if (f == nullptr || std::fgets(line, sizeof line, f) == nullptr)
        return;
    decode(line);
    seen(static_cast<const char *>(line));
    if (!is_model_list_header(line))
        return;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        decode(line);
        seen(static_cast<const char *>(line));
        if (cut_model_entry(line) && !entry(line))
            return;
    }
}

// Each file in `dir` whose name a model list may have (check_inifile_name), by its path, in
// the directory's order; `fn(path)` ends the walk by returning false.
template <typename Fn> void for_each_model_list_file(const char *dir, Fn fn) {
    DIR *d = opendir(dir);
    if (d == nullptr)
        return;
    while (const struct dirent *de = readdir(d)) {
        if (check_inifile_name(de->d_name) != 0)
            continue;
        char path[4096];
        const int n = std::snprintf(path, sizeof path, "%s/%s", dir, de->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path)
            continue;
        if (!fn(static_cast<const char *>(path)))
            break;
    }
    closedir(d);
}

#endif
