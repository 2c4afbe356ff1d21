// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Helpers for SANE configuration files searched along SANE_CONFIG_DIR.
#ifndef TAMRIX_SANEI_CONFIG_H
#define TAMRIX_SANEI_CONFIG_H

#include <cstdio>

extern "C" {

// Opens `filename` in the first directory of the search list that has it, or null.
FILE *sanei_config_open(const char *filename);
// One line of at most size - 1 characters, trimmed of white space at both ends; null at
// end of file.
char *sanei_config_read(char *buffer, int size, FILE *stream);
// Skips white space and copies the next token (or the text between double quotes) into a
// new string at *out, which the caller frees. Returns the position after the token.
const char *sanei_config_get_string(const char *text, char **out);
// The first character of the text that is not white space; null gives null.
const char *sanei_config_skip_whitespace(const char *text);

} // extern "C"

#endif
