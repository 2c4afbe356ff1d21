// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Small helpers shared by the fuzz programs.
#ifndef TAMRIX_FUZZ_UTIL_H
#define TAMRIX_FUZZ_UTIL_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

// Stops the program with a message: libFuzzer records the input as a crash.
[[noreturn]] inline void fail(const char *what, const std::string &detail = "") {
    std::fprintf(stderr, "fuzz invariant broken: %s %s\n", what, detail.c_str());
    std::abort();
}
#define FUZZ_CHECK(cond, detail)                                                                             \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            ::fuzz::fail(#cond, detail);                                                                     \
    } while (0)

// Takes bytes off the front of the input.
struct Input {
    const uint8_t *data;
    size_t size;
    uint8_t byte(uint8_t fallback = 0) {
        if (size == 0)
            return fallback;
        --size;
        return *data++;
    }
    int32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return static_cast<int32_t>(v);
    }
    // A text of at most `max` bytes, ended early by a NUL in the input (not kept).
    std::string text(size_t max) {
        std::string s;
        while (size > 0 && s.size() < max) {
            uint8_t c = byte();
            if (c == '\0')
                break;
            s.push_back(static_cast<char>(c));
        }
        return s;
    }
    std::string rest() {
        std::string s(reinterpret_cast<const char *>(data), size);
        data += size;
        size = 0;
        return s;
    }
};

// The input as a read-only stream (a copy of the bytes; closed by the holder).
struct Stream {
    std::string bytes;
    FILE *fp = nullptr;
    explicit Stream(std::string b) : bytes(std::move(b)) {
        if (bytes.empty())
            bytes.push_back('\n'); // fmemopen needs a non-empty buffer
        fp = fmemopen(&bytes[0], bytes.size(), "r");
        if (fp == nullptr)
            fail("fmemopen");
    }
    ~Stream() { std::fclose(fp); }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
};

// Writes `text` to `path`, making its directories when needed (fixed paths, in a private
// file system).
inline bool write_file(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0755);
        f = std::fopen(path.c_str(), "w");
    }
    if (f == nullptr)
        return false;
    std::fputs(text.c_str(), f);
    return std::fclose(f) == 0;
}

// The pieces of `text` between line feeds (line feed kept), NULs removed.
inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == '\0')
            continue;
        cur.push_back(c);
        if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

} // namespace fuzz

#endif
