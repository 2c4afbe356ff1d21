// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// SANE-style debug channels: levels from SANE_DEBUG_<CHANNEL>, messages to standard error
// or, when standard error is a socket, to the system log.
#include "sanei_debug.h"
#include "number_text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

extern "C" {
// Filters debug messages by channel level and sends them to one of two outputs. sanei_init_debug
// fills a level variable from the environment; the generated call functions read their variable at
// each message and pass it to sanei_debug_msg. Until a channel is initialised its level is 0, so
// only messages of level 0 or below appear.
int sanei_debug_tamrix4 = 0;
}
int sanei_debug_sanei_debug = 0;
int sanei_debug_sanei_config = 0;

namespace {

// A failing fstat, as with a closed descriptor, counts as no socket.
bool stderr_is_socket() {
    struct stat st;
    return fstat(STDERR_FILENO, &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

void sanei_init_debug(const char *channel, int *level_var) {
    *level_var = 0;
    char name[256];
    int n = snprintf(name, sizeof name, "SANE_DEBUG_%s", channel);
    if (n < 0)
        return;
    // Only the part after the prefix needs upper case: tamrix4 gives SANE_DEBUG_TAMRIX4.
    for (char *p = name + strlen("SANE_DEBUG_"); *p; ++p)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    const char *value = getenv(name);
    if (value == nullptr)
        return;
    *level_var = leading_decimal_number(value);
    sanei_debug_sanei_debug_call(0, "Setting debug level of %s to %d.\n", channel, *level_var);
}

void sanei_debug_msg(int level, int max_level, const char *channel, const char *format, va_list args) {
    if (max_level < level)
        return;
    if (stderr_is_socket()) {
        // The 4 covers both brackets, the blank and the terminator: channel "tamrix4" with a
        // two-character format needs 7 + 2 + 4 = 13 bytes.
        size_t size = strlen(channel) + strlen(format) + 4;
        char *with_channel = static_cast<char *>(malloc(size));
        // The channel names are this library's own texts; the format is the caller's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (with_channel != nullptr) {
            snprintf(with_channel, size, "[%s] %s", channel, format);
            // The prefix is joined to the format, not the finished text, so args is consumed just
            // once and the entry stays whole.
            vsyslog(LOG_DEBUG, with_channel, args);
            free(with_channel);
        } else {
            syslog(LOG_DEBUG, "[sanei_debug] malloc() failed\n");
            vsyslog(LOG_DEBUG, format, args);
        }
#pragma GCC diagnostic pop
        return;
    }
    fprintf(stderr, "[%s] ", channel);
    vfprintf(stderr, format, args);
}

// The name forms the function name, selects the level variable and, as text, becomes the printed
// prefix, so a new channel needs a variable called sanei_debug_ plus its name.
#define TAMRIX_DEBUG_CHANNEL(name)                                                                           \
    void sanei_debug_##name##_call(int level, const char *format, ...) {                                     \
        va_list args;                                                                                        \
        va_start(args, format);                                                                              \
        sanei_debug_msg(level, sanei_debug_##name, #name, format, args);                                     \
        va_end(args);                                                                                        \
    }

// These definitions get their C linkage from the header's declarations.
TAMRIX_DEBUG_CHANNEL(tamrix4)
TAMRIX_DEBUG_CHANNEL(sanei_debug)
TAMRIX_DEBUG_CHANNEL(sanei_config)
