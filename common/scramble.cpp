// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// scramble: the model-line descrambler and its inverse, the model-file name test and the
// blank-insensitive comparison. Linked into the backend and the configuration tool.
//
// A scrambled line is "?#", two key characters K1 and K2, then the scrambled text. Every
// character of the text inside the band goes through three steps:
//   1. the swap of the line's variant (an exchange inside small groups of neighbouring codes),
//   2. the reflection about the band's centre,
//   3. the shift by the variant's offset, -(key character) - (variant constant), wrapped
//      back into the output range.
// The variant is (K1 + K2) mod 8. With the constants below each step is one-to-one on the
// band and the result always lands in the band again, so every line can be scrambled
// (encode_sub) and descrambled back.
#include "scramble.h"

#include <cstring>

namespace {

// The scrambled band: blank to tilde.
constexpr int kBandLow = 0x20;
constexpr int kBandHigh = 0x7e;
constexpr int kBandWidth = kBandHigh - kBandLow + 1; // 95
// Reflection: c -> 2 * centre - c, centre 0x4f.
constexpr int kReflectSum = kBandLow + kBandHigh;
// Output range of the shift: one code above the band; the wrap amount is the band width.
constexpr int kOutLow = kBandLow;
constexpr int kOutHigh = kBandHigh + 1;
constexpr int kWrap = kBandWidth;
constexpr int kMaxWraps = 3;

struct Variant {
    int (*swap)(int);
    int key; // 0: the first key character, 1: the second
    int constant; // offset = -(key character) - constant
};

// The offsets reach from -1 to -(255 + 30); three wraps of 95 bring every shifted code
// back into the band as long as no constant exceeds 30.
constexpr int kMaxConstant = kMaxWraps * kWrap - 255;
static_assert(kMaxConstant == 30, "variant constants must stay at or below 30");

const Variant kVariants[8] = {
    {scramble_swap1, 0, 3},  {scramble_swap2, 1, 17}, {scramble_swap3, 0, 8},  {scramble_swap4, 1, 29},
    {scramble_swap5, 0, 12}, {scramble_swap6, 1, 1},  {scramble_swap1, 1, 22}, {scramble_swap4, 0, 6},
};

bool in_band(int c) {
    return c >= kBandLow && c <= kBandHigh;
}

// Maps a band index through an exchange; indices whose partner falls outside stay.
int swap_index(int c, int partner_index) {
    if (partner_index < 0 || partner_index >= kBandWidth)
        return c;
    return kBandLow + partner_index;
}

int line_offset(const Variant &v, unsigned char k1, unsigned char k2) {
    return -static_cast<int>(v.key == 0 ? k1 : k2) - v.constant;
}

// The band code that scramble_add takes to `plain`.
int unshift(int plain, int offset) {
    int r = (plain - offset - kBandLow) % kWrap;
    if (r < 0)
        r += kWrap;
    return kBandLow + r;
}

} // namespace

int scramble_add(int c, int offset) {
    if (!in_band(c))
        return c;
    int s = c + offset;
    for (int i = 0; i < kMaxWraps && s > kOutHigh; ++i)
        s -= kWrap;
    for (int i = 0; i < kMaxWraps && s < kOutLow; ++i)
        s += kWrap;
    return s;
}

int scramble_rev(int c) {
    if (!in_band(c))
        return c;
    return kReflectSum - c;
}

namespace {

// Exchanges band index i with i ^ mask.
int swap_xor(int c, int mask) {
    if (!in_band(c))
        return c;
    return swap_index(c, (c - kBandLow) ^ mask);
}

// Reverses the order inside each complete group of `width` band indices; the indices of an
// incomplete last group stay.
int swap_reversed_groups(int c, int width) {
    if (!in_band(c))
        return c;
    const int i = c - kBandLow;
    const int first = i / width * width;
    if (first + width - 1 >= kBandWidth)
        return c;
    return swap_index(c, first + width - 1 - i % width);
}

} // namespace

// neighbouring pairs: 0<->1, 2<->3, ...
int scramble_swap1(int c) {
    return swap_xor(c, 1);
}

// within groups of four: 0<->2, 1<->3
int scramble_swap2(int c) {
    return swap_xor(c, 2);
}

// within groups of four: 0<->3, 1<->2
int scramble_swap3(int c) {
    return swap_xor(c, 3);
}

// within complete groups of three: 0<->2, the middle stays
int scramble_swap4(int c) {
    return swap_reversed_groups(c, 3);
}

// pairs shifted by one: 1<->2, 3<->4, ...; index 0 stays
int scramble_swap5(int c) {
    if (!in_band(c))
        return c;
    int i = c - kBandLow;
    if (i == 0)
        return c;
    return swap_index(c, ((i - 1) ^ 1) + 1);
}

// within complete groups of five, reversed: 0<->4, 1<->3
int scramble_swap6(int c) {
    return swap_reversed_groups(c, 5);
}

int decode_sub(const char *in, char *out) {
    if (in == nullptr || out == nullptr)
        return 0;
    if (in[0] != '?' || in[1] != '#') {
        std::memmove(out, in, std::strlen(in) + 1);
        return 0;
    }
    if (in[2] == '\0' || in[3] == '\0') { // marker without both key characters
        out[0] = '\0';
        return 0;
    }
    const unsigned char k1 = static_cast<unsigned char>(in[2]);
    const unsigned char k2 = static_cast<unsigned char>(in[3]);
    const Variant &v = kVariants[(k1 + k2) % 8];
    const int offset = line_offset(v, k1, k2);
    const char *p = in + 4;
    char *q = out;
    for (; *p != '\0'; ++p, ++q) {
        int c = static_cast<unsigned char>(*p);
        if (in_band(c))
            c = scramble_add(scramble_rev(v.swap(c)), offset);
        *q = static_cast<char>(c);
    }
    *q = '\0';
    return 0;
}

int decode(char *line) {
    if (line == nullptr)
        return -1;
    if (std::strlen(line) > SCRAMBLE_MAX_LINE)
        return -1;
    char work[512];
    decode_sub(line, work);
    std::memcpy(line, work, std::strlen(work) + 1);
    return 0;
}

int encode_sub(const char *in, char key1, char key2, char *out) {
    if (in == nullptr || out == nullptr || key1 == '\0' || key2 == '\0')
        return -1;
    const unsigned char k1 = static_cast<unsigned char>(key1);
    const unsigned char k2 = static_cast<unsigned char>(key2);
    const Variant &v = kVariants[(k1 + k2) % 8];
    const int offset = line_offset(v, k1, k2);
    // Written back to front so that `in` and `out + 4` may overlap.
    const size_t n = std::strlen(in);
    out[4 + n] = '\0';
    for (size_t i = n; i-- > 0;) {
        int c = static_cast<unsigned char>(in[i]);
        // the swaps and the reflection are their own inverses
        if (in_band(c))
            c = v.swap(scramble_rev(unshift(c, offset)));
        out[4 + i] = static_cast<char>(c);
    }
    out[0] = '?';
    out[1] = '#';
    out[2] = key1;
    out[3] = key2;
    return 0;
}

int check_inifile_name(const char *file_name) {
    if (file_name == nullptr)
        return -1;
    const size_t n = std::strlen(file_name);
    if (n < 4)
        return -1;
    if (file_name[0] == '.')
        return -1;
    if (std::strcmp(file_name + n - 4, ".ini") != 0)
        return -1;
    return 0;
}

void without_blanks(const char *text, char (&out)[512]) {
    size_t j = 0;
    if (text != nullptr) {
        for (size_t i = 0; i < 511 && text[i] != '\0'; ++i)
            if (text[i] != ' ')
                out[j++] = text[i];
    }
    out[j] = '\0';
}

int strcmp_ns(const char *a, const char *b) {
    char left[512];
    char right[512];
    without_blanks(a, left);
    without_blanks(b, right);
    return std::strcmp(left, right);
}
