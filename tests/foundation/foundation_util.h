// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Helpers of the support-service tests: capturing standard error, resetting the shared
// state of logging and the checked allocator, and escaping exact texts for death tests.
#ifndef TAMRIX_TESTS_FOUNDATION_UTIL_H
#define TAMRIX_TESTS_FOUNDATION_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "bugchk.h"
#include "harness.h"
#include "ini.h"
#include "paths.h"
#include "sanei_debug.h"
#include "writelog.h"

namespace foundation {

// Standard error captured (one capture for all test areas, tests/support).
using harness::StderrCapture;

// Back to the state at load: logging off, checking off, no counts, empty table, no
// settings file, no log file, none of the driver's environment variables.
inline void reset_support_state() {
    nLogFile = 0;
    debug_margin = 0;
    memchk = 0;
    nMallocCnt = 0;
    nFreeCnt = 0;
    malloc_tbl_count = 0;
    unlink(TAMRIX_SETTINGS_FILE);
    unlink(TAMRIX_LOG_FILE);
    unsetenv("vurava5_debuglog");
    unsetenv("vurava5_memchk");
    unsetenv("SANE_DEBUG_TAMRIX4");
    sanei_debug_tamrix4 = 0;
}

// Starts the checked allocator at the level the settings file and the environment choose,
// as sane_init does.
inline void start_allocator_from_settings() {
    StartSettings settings = read_start_settings();
    bugchk_start(settings.memchkChosen ? settings.memchkLevel : memchk);
}

// The text as a regular expression that matches exactly that text.
inline std::string literal(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace foundation

#endif
