// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The registration file's lines as both readers take them: the tool's registration list and
// the backend's network scanners. Each reader then scans the fields in its own way (the
// backend takes only DEVICE= lines and a quoted model of its known characters; the tool also
// keeps the log= line and the FLAG= field); the steps below are the same for both.
#ifndef TAMRIX_COMMON_REGISTRATION_LINE_H
#define TAMRIX_COMMON_REGISTRATION_LINE_H

#include <cstddef>

// Characters each of the first three commas of a line gains when widened (" , ").
constexpr int kWidenedCommasExtra = 6;

// Copies `in` into `out` with each of its first three commas replaced by " , ", so that a
// line written with bare commas reads like one the tool wrote. Cuts what does not fit.
void widen_registration_commas(const char *in, char *out, size_t out_size);

// A widened line that holds no registration: empty, a comment ('#'), a section header ('[')
// or a line without any '='.
bool is_registration_skip_line(const char *line);

#endif
