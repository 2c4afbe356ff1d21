// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Trace log of the backend: level chosen at sane_init, lines to stderr or the log file.
#ifndef TAMRIX_BACKEND_WRITELOG_H
#define TAMRIX_BACKEND_WRITELOG_H

#include <cstdint>

extern "C" {

extern int32_t nLogFile; // log level, 0 = off
extern int32_t debug_margin; // 1 once a scan job started with logging on

// Sets the log level (sane_init hands it down from the settings) and writes the banner.
int loging_start(int32_t level);
void writelog(const char *module, int line, int indent, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void error_detect(const char *module, int line);

} // extern "C"

#endif
