// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// tamrix4-scramble: scrambles model list lines for packaging.
//
//   tamrix4-scramble KEYS < plain.ini > scrambled.ini
//
// KEYS is two printable characters (no blank); they become the key characters of every
// line. Each line of standard input is written to standard output scrambled, line feed
// kept. A line longer than the backend reads at once (235 characters before scrambling)
// is refused, because it would be split and its second part read as a plain line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scramble.h"

namespace {

// The backend reads 239 characters at a time; the marker and keys take four of them.
constexpr size_t kMaxPlain = 239 - 4;

void usage() {
    std::fprintf(stderr, "usage: tamrix4-scramble KEYS < plain > scrambled\n"
                         "  KEYS: two printable characters other than the blank\n");
}

bool good_key(char c) {
    return c > 0x20 && c < 0x7f;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2 || std::strlen(argv[1]) != 2 || !good_key(argv[1][0]) || !good_key(argv[1][1])) {
        usage();
        return 2;
    }
    const char k1 = argv[1][0];
    const char k2 = argv[1][1];

    std::string line;
    unsigned long number = 0;
    int c;
    bool more = true;
    while (more) {
        line.clear();
        while ((c = std::getchar()) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        more = (c != EOF);
        if (!more && line.empty())
            break;
        ++number;
        if (line.size() > kMaxPlain) {
            std::fprintf(stderr, "tamrix4-scramble: line %lu is longer than %zu characters\n", number,
                         kMaxPlain);
            return 1;
        }
        if (line.find('\0') != std::string::npos) {
            std::fprintf(stderr, "tamrix4-scramble: line %lu holds a zero byte\n", number);
            return 1;
        }
        if (more)
            line.push_back('\n');
        std::string out(line.size() + 5, '\0');
        encode_sub(line.c_str(), k1, k2, &out[0]);
        std::fputs(out.c_str(), stdout);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "tamrix4-scramble: write error\n");
        return 1;
    }
    return 0;
}
