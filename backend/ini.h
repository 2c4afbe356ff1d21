// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Backend settings file: one KEY=value line read afresh for every key.
#ifndef TAMRIX_BACKEND_INI_H
#define TAMRIX_BACKEND_INI_H

#include <cstdint>
#include <cstdio>

extern "C" {

char *get_inifile_string(const char *key, char *out, int size, const char *fallback);
int32_t get_inifile_int(const char *key, int fallback);
// get_inifile_string over an open settings file read from its current position (`fp` may
// be null: no file).
char *read_setting(FILE *fp, const char *key, char *out, int size, const char *fallback);

// The level named by environment variable `variable`: exactly one of the digits 0 to
// `highest` (at most 9), else -1 (also when it is not set).
int level_from_environment(const char *variable, int highest);

// The trace level for a SANE_DEBUG_TAMRIX4 level (0-255): 0 off, 1 to 4 the trace on
// standard error, kSaneDebugDetail and above the trace plus the allocation table.
const int kSaneDebugDetail = 5;
int trace_level_from_sane_debug(int sane_level);

// The log level and the allocation-check level, read once by sane_init from the settings
// file and the environment and handed to the logger and the checked allocator.
struct StartSettings {
    int32_t logLevel;
    int32_t memchkLevel;
    int memchkChosen; // 0: nothing chose a checking level; the current one stays
};
StartSettings read_start_settings(void);

} // extern "C"

#endif
