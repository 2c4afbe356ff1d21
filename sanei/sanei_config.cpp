// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Configuration-file helpers: the SANE_CONFIG_DIR search list and simple line parsing.
#include "sanei_config.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "paths.h"
#include "sanei_debug.h"

#define DBG sanei_debug_sanei_config_call

namespace {

const char kDefaultDirs[] = ".:" TAMRIX_SANE_CONFIG_DEFAULT_DIR;
const size_t kMaxPath = 4096; // room for 4095 characters and the terminator

// Fixed at the first call, kept for the life of the process.
char *search_dirs = nullptr;

const char *search_list() {
    if (search_dirs != nullptr)
        return search_dirs;
    sanei_init_debug("sanei_config", &sanei_debug_sanei_config);
    const char *env = getenv("SANE_CONFIG_DIR");
    if (env == nullptr) {
        search_dirs = strdup(kDefaultDirs);
    } else {
        size_t len = strlen(env);
        if (len > 0 && env[len - 1] == ':') {
            // a list ending in ':' continues with the default directories
            search_dirs = static_cast<char *>(malloc(len + sizeof kDefaultDirs));
            if (search_dirs != nullptr) {
                memcpy(search_dirs, env, len);
                memcpy(search_dirs + len, kDefaultDirs, sizeof kDefaultDirs);
            }
        } else {
            search_dirs = strdup(env);
        }
    }
    return search_dirs;
}

bool is_space(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

FILE *sanei_config_open(const char *filename) {
    const char *list = search_list();
    char *copy = list != nullptr ? strdup(list) : nullptr;
    if (copy != nullptr) {
        char *rest = copy;
        for (;;) {
            char *dir = rest;
            char *colon = strchr(rest, ':');
            if (colon != nullptr)
                *colon = '\0';
            char path[kMaxPath];
            int n = snprintf(path, sizeof path, "%s/%s", dir, filename);
            // A name that does not fit would open some other file: skip that directory.
            if (n >= 0 && static_cast<size_t>(n) < sizeof path) {
                DBG(4, "sanei_config_open: attempting to open `%s'\n", path);
                FILE *fp = fopen(path, "re");
                if (fp != nullptr) {
                    DBG(3, "sanei_config_open: using file `%s'\n", path);
                    free(copy);
                    return fp;
                }
            }
            if (colon == nullptr)
                break;
            rest = colon + 1;
        }
        free(copy);
    }
    DBG(2, "sanei_config_open: could not find config file `%s'\n", filename);
    return nullptr;
}

char *sanei_config_read(char *buffer, int size, FILE *stream) {
    if (size <= 0 || fgets(buffer, size, stream) == nullptr)
        return nullptr;
    size_t len = strlen(buffer);
    while (len > 0 && is_space(buffer[len - 1]))
        buffer[--len] = '\0';
    size_t start = 0;
    while (start < len && is_space(buffer[start]))
        ++start;
    if (start > 0)
        memmove(buffer, buffer + start, len - start + 1);
    return buffer;
}

const char *sanei_config_skip_whitespace(const char *text) {
    if (text == nullptr)
        return nullptr;
    while (*text != '\0' && is_space(*text))
        ++text;
    return text;
}

const char *sanei_config_get_string(const char *text, char **out) {
    text = sanei_config_skip_whitespace(text);
    if (text == nullptr)
        return nullptr;
    if (*text == '"') {
        const char *start = text + 1;
        const char *end = strchr(start, '"');
        if (end == nullptr)
            return start + strlen(start); // no closing quote: *out stays as it is
        *out = strndup(start, static_cast<size_t>(end - start));
        return end + 1;
    }
    const char *end = text;
    while (*end != '\0' && !is_space(*end))
        ++end;
    *out = strndup(text, static_cast<size_t>(end - text));
    return end;
}
