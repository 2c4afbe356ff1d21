// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Backend settings file: KEY=value lines, read afresh for every key that is wanted.
#include "ini.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "number_text.h"
#include "paths.h"
#include "regular_file.h"
#include "sanei_debug.h"
#include "writelog.h"

static const char kModule[] = "ini";

namespace {
// The trace has said in this start that the settings file is too large.
std::atomic<bool> g_too_large_said{false};
} // namespace

namespace {

// Lines are taken in pieces of at most 126 characters; a longer line reads as several.
const int kPiece = 127;

// Looks for the first line holding `key` (first column, exactly the key, then '=').
// Returns 1 and the value in `value` (line end included, if the piece has one) when a
// line holds it, 0 when none does.
int find_key(FILE *fp, const char *key, char *piece) {
    size_t key_len = strlen(key);
    while (fgets(piece, kPiece, fp) != nullptr) {
        if (piece[0] == '#')
            continue;
        if (strncmp(piece, key, key_len) == 0 && piece[key_len] == '=')
            return 1;
    }
    return 0;
}

} // namespace

char *get_inifile_string(const char *key, char *out, int size, const char *fallback) {
    // A FIFO or a device at the path is no settings file, nor is a file larger than any
    // settings file: the fallbacks hold, as without one.
    FILE *fp = open_bounded_file(TAMRIX_SETTINGS_FILE, kSettingsFileBound);
    if (fp == nullptr && errno == EINVAL)
        writelog(kModule, __LINE__, 3, "%s is not a regular file: skipped\n", TAMRIX_SETTINGS_FILE);
    // Said once a start (the settings are read for every key), once the trace is on.
    if (fp == nullptr && errno == EFBIG && nLogFile != 0 && !g_too_large_said.exchange(true))
        writelog(kModule, __LINE__, 3, "%s is larger than %ld bytes: skipped\n", TAMRIX_SETTINGS_FILE,
                 kSettingsFileBound);
    char *result = read_setting(fp, key, out, size, fallback);
    if (fp != nullptr)
        fclose(fp);
    return result;
}

char *read_setting(FILE *fp, const char *key, char *out, int size, const char *fallback) {
    if (size <= 0) {
        error_detect(kModule, __LINE__);
        return nullptr;
    }
    if (fallback != nullptr && strlen(fallback) >= static_cast<size_t>(size)) {
        error_detect(kModule, __LINE__);
        return nullptr;
    }

    const char *result = fallback;
    char piece[kPiece];
    if (fp != nullptr && key != nullptr && find_key(fp, key, piece)) {
        char *value = piece + strlen(key) + 1;
        size_t len = strlen(value);
        // The length is judged with the line end still on the value.
        if (len < static_cast<size_t>(size)) {
            if (len > 0 && (value[len - 1] == '\n' || value[len - 1] == '\r'))
                value[len - 1] = '\0';
            result = value;
        }
    }

    if (result == nullptr) {
        out[0] = '\0';
        return out;
    }
    size_t len = strlen(result);
    memcpy(out, result, len);
    memset(out + len, 0, static_cast<size_t>(size) - len);
    return out;
}

int32_t get_inifile_int(const char *key, int fallback) {
    char text[16];
    if (get_inifile_string(key, text, sizeof text, "0") == nullptr)
        return fallback;
    return leading_decimal_number(text);
}

int level_from_environment(const char *variable, int highest) {
    const char *value = getenv(variable);
    if (value == nullptr || value[0] < '0' || value[0] > '0' + highest || value[1] != '\0')
        return -1;
    return value[0] - '0';
}

int trace_level_from_sane_debug(int sane_level) {
    if (sane_level <= 0)
        return 0;
    return sane_level < kSaneDebugDetail ? 1 : 2;
}

StartSettings read_start_settings(void) {
    // SANE_DEBUG_TAMRIX4, as every SANE backend reads its own; announced on standard error.
    sanei_init_debug("tamrix4", &sanei_debug_tamrix4);
    g_too_large_said = false;

    StartSettings settings = {0, 0, 0};
    settings.logLevel = get_inifile_int("LOG", 0);
    if (settings.logLevel == 0) {
        int level = level_from_environment("vurava5_debuglog", 4);
        if (level <= 0)
            level = trace_level_from_sane_debug(sanei_debug_tamrix4);
        if (level > 0) {
            settings.logLevel = level;
            if (level == 2 || level == 4) {
                // these two levels also ask for the full allocation table
                settings.memchkLevel = 2;
                settings.memchkChosen = 1;
            }
        }
    }
    int32_t level = get_inifile_int("MEMCHK", 0);
    if (level != 0) {
        settings.memchkLevel = level;
        settings.memchkChosen = 1;
    } else {
        int env_level = level_from_environment("vurava5_memchk", 2);
        if (env_level >= 0) {
            settings.memchkLevel = env_level;
            settings.memchkChosen = 1;
        }
    }
    return settings;
}
