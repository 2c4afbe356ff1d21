// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// SANE-style debug channels: a name and a level variable each; a message is shown when
// its level is not above the channel's level.
#ifndef TAMRIX_SANEI_DEBUG_H
#define TAMRIX_SANEI_DEBUG_H

#include <cstdarg>

extern "C" {

// Level variables of the three channels, 0 at load. The backend's own channel variable is
// part of the library's exported interface.
extern "C" int sanei_debug_tamrix4;
extern int sanei_debug_sanei_debug;
extern int sanei_debug_sanei_config;

// Sets *level_var from the environment variable SANE_DEBUG_<CHANNEL> (0 when unset).
void sanei_init_debug(const char *channel, int *level_var);

// Prints the message when level <= max_level: to the system log at debug priority when
// standard error is a socket, else to standard error after "[channel] ".
void sanei_debug_msg(int level, int max_level, const char *channel, const char *format, va_list args)
    __attribute__((format(printf, 4, 0)));

// The message functions of the channels.
void sanei_debug_tamrix4_call(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void sanei_debug_sanei_debug_call(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void sanei_debug_sanei_config_call(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

} // extern "C"

#endif
