// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The backend's model lists as the backend reads them, line by line: for the backend's
// reader and for the configuration tool, which tells at add time whether the backend lists
// a model.
#ifndef TAMRIX_COMMON_MODEL_LINE_H
#define TAMRIX_COMMON_MODEL_LINE_H

#include <cstdint>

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

#endif
