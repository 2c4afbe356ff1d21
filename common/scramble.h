// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Shared by the backend and the configuration tool: the model-line descrambler (and its
// inverse, for packagers and tests), the model-file name test and the blank-insensitive
// comparison.
#ifndef TAMRIX_COMMON_SCRAMBLE_H
#define TAMRIX_COMMON_SCRAMBLE_H

#include <cstddef>

// Longest line decode() works on; longer lines are left as they are.
#define SCRAMBLE_MAX_LINE 496

// Descrambles `line` in place. 0, or -1 when the line is longer than SCRAMBLE_MAX_LINE
// characters (the line is then left untouched).
int decode(char *line);
// Writes the descrambled form of `in` to `out` (a plain line is copied unchanged). `out`
// needs room for strlen(in) + 1 bytes. A scrambled line that ends before its two key
// characters ("?#" or "?#" and one character) yields an empty line. Returns 0.
int decode_sub(const char *in, char *out);

// Single-character steps of the descrambler. Codes outside the scrambled band pass
// unchanged through every step.
int scramble_add(int c, int offset);
int scramble_rev(int c);
int scramble_swap1(int c);
int scramble_swap2(int c);
int scramble_swap3(int c);
int scramble_swap4(int c);
int scramble_swap5(int c);
int scramble_swap6(int c);

// Inverse of decode_sub: writes "?#", the two key characters and the scrambled form of `in`
// to `out`, which needs room for strlen(in) + 5 bytes. Returns 0, or -1 (nothing written)
// when a key character is the terminator.
int encode_sub(const char *in, char key1, char key2, char *out);

// 0 when `file_name` names a model list file (at least 4 characters, not beginning with
// ".", ending in ".ini"), -1 otherwise.
int check_inifile_name(const char *file_name);
// Compares two texts as strcmp does after dropping every blank (code 32 only); each text is
// looked at up to its end or its first 511 characters.
int strcmp_ns(const char *a, const char *b);
// The text strcmp_ns compares: up to the first 511 characters of `text` (null: none),
// blanks dropped.
void without_blanks(const char *text, char (&out)[512]);

#endif
