// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The descrambler and its inverse, the model-file name test and the blank-insensitive
// comparison, and the packagers' scrambler program.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "scramble.h"

namespace {

std::string decoded(const std::string &in) {
    std::vector<char> out(in.size() + 1, 'Z');
    EXPECT_EQ(0, decode_sub(in.c_str(), out.data()));
    return std::string(out.data());
}

std::string encoded(const std::string &in, char k1, char k2) {
    std::vector<char> out(in.size() + 5, 'Z');
    EXPECT_EQ(0, encode_sub(in.c_str(), k1, k2, out.data()));
    return std::string(out.data());
}

// Every byte value but the terminator, printable ones in the middle.
std::string all_bytes() {
    std::string s;
    for (int c = 1; c < 256; ++c)
        s.push_back(static_cast<char>(c));
    return s;
}

bool printable(unsigned char c) {
    return c >= 0x20 && c <= 0x7e;
}

} // namespace

// Every key pair (so every variant and every offset): scrambling keeps the line's length
// and marker, leaves control characters and codes above 127 alone, keeps printable
// characters printable, and descrambling gives the line back.
TEST(Descrambler, RoundTripOverEveryKeyPair) {
    const std::string line = all_bytes();
    int failures = 0;
    for (int k1 = 1; k1 < 256 && failures < 5; ++k1) {
        for (int k2 = 1; k2 < 256 && failures < 5; ++k2) {
            const std::string s = encoded(line, static_cast<char>(k1), static_cast<char>(k2));
            bool ok = s.size() == line.size() + 4 && s[0] == '?' && s[1] == '#' &&
                      static_cast<unsigned char>(s[2]) == k1 && static_cast<unsigned char>(s[3]) == k2;
            for (size_t i = 0; ok && i < line.size(); ++i) {
                const unsigned char p = static_cast<unsigned char>(line[i]);
                const unsigned char c = static_cast<unsigned char>(s[4 + i]);
                ok = printable(p) ? printable(c) : c == p;
            }
            ok = ok && decoded(s) == line;
            if (!ok) {
                ++failures;
                ADD_FAILURE() << "keys " << k1 << "," << k2;
            }
        }
    }
}

// A scrambled model line really is scrambled (not copied) for every variant, and
// different keys give different scrambled texts.
TEST(Descrambler, ScrambledTextDiffersFromPlain) {
    const std::string plain = "0x1234,Document scanner$FL,1,\"Model 100\",2,3";
    std::set<std::string> seen;
    for (char k1 : std::string("ABCDEFGH")) {
        const std::string s = encoded(plain, k1, 'a');
        EXPECT_NE(plain, s.substr(4)) << "key " << k1;
        seen.insert(s.substr(4));
    }
    EXPECT_EQ(8u, seen.size());
}

TEST(Descrambler, SingleStepsArePermutationsOfThePrintableBand) {
    using Step = int (*)(int);
    const Step steps[] = {scramble_swap1, scramble_swap2, scramble_swap3, scramble_swap4,
                          scramble_swap5, scramble_swap6, scramble_rev};
    for (size_t n = 0; n < sizeof(steps) / sizeof(steps[0]); ++n) {
        std::set<int> images;
        for (int c = 0x20; c <= 0x7e; ++c) {
            const int d = steps[n](c);
            EXPECT_TRUE(d >= 0x20 && d <= 0x7e) << "step " << n << " code " << c;
            images.insert(d);
        }
        EXPECT_EQ(95u, images.size()) << "step " << n;
        for (int c = 0; c < 256; ++c)
            if (c < 0x20 || c > 0x7e) {
                EXPECT_EQ(c, steps[n](c)) << "step " << n;
            }
    }
    // The reflection turns the lowest codes of the band into the highest.
    EXPECT_GT(scramble_rev(0x21), scramble_rev(0x7d));
    for (int c = 0; c < 256; ++c)
        if (c < 0x20 || c > 0x7e) {
            EXPECT_EQ(c, scramble_add(c, -100));
        }
}

TEST(Descrambler, PlainAndShortLines) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"[Support Model]\n", "[Support Model]\n"}, // plain: unchanged
        {"", ""},
        {"?", "?"},
        {"#?ab", "#?ab"},
        {"?x#", "?x#"},
        {"?#", ""}, // marker, no key characters
        {"?#A", ""}, // marker, one key character
        {"?#\n", ""}, // a line feed as the only key character
        {"?#AB", ""}, // keys, no text
        {"?#AB\n", "\n"}, // the line feed passes unchanged
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.out, decoded(c.in)) << "input \"" << c.in << "\"";
}

TEST(Descrambler, DecodeInPlaceAndLengthLimit) {
    const std::string plain = "0x0001,x,1,\"A\",1,1\n";
    std::string s = encoded(plain, 'k', 'Q');
    char buf[600];
    std::snprintf(buf, sizeof buf, "%s", s.c_str());
    EXPECT_EQ(0, decode(buf));
    EXPECT_STREQ(plain.c_str(), buf);

    // 496 characters are descrambled, 497 are left untouched.
    const std::string body(492, 'm');
    std::string at_limit = encoded(body, 'x', 'y');
    ASSERT_EQ(496u, at_limit.size());
    std::snprintf(buf, sizeof buf, "%s", at_limit.c_str());
    EXPECT_EQ(0, decode(buf));
    EXPECT_EQ(body, std::string(buf));

    std::string over = encoded(body + "m", 'x', 'y');
    std::snprintf(buf, sizeof buf, "%s", over.c_str());
    EXPECT_EQ(-1, decode(buf));
    EXPECT_EQ(over, std::string(buf));
}

TEST(Descrambler, EncodeRefusesAMissingKey) {
    char out[16] = "unchanged";
    EXPECT_EQ(-1, encode_sub("abc", '\0', 'b', out));
    EXPECT_EQ(-1, encode_sub("abc", 'a', '\0', out));
    EXPECT_STREQ("unchanged", out);
}

TEST(ModelFileName, Rules) {
    struct Case {
        const char *name;
        int result;
    } cases[] = {
        {"a.ini", 0},        {"models.ini", 0}, {"x.y.ini", 0}, {".ini", -1},
        {".hidden.ini", -1}, {"a.INI", -1},     {"a.Ini", -1},  {"a.ini.bak", -1},
        {"aini", -1},        {"ini", -1},       {"", -1},       {"a.in", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, check_inifile_name(c.name)) << c.name;
    EXPECT_EQ(-1, check_inifile_name(nullptr));
}

TEST(BlankInsensitiveCompare, Cases) {
    const std::string a511(511, 'a');
    struct Case {
        std::string a, b;
        int sign;
    } cases[] = {
        {"Model 100", "Model100", 0},
        {"Model 100", " Model  100 ", 0},
        {"Model\t100", "Model100", -1}, // a tab counts
        {"Model\t100", "Model 100", -1},
        {"", "   ", 0},
        {"abc", "abd", -1},
        {"ab", "abc", -1},
        {"\xe9", "a", 1}, // compared as unsigned bytes, like strcmp
        // only the first 511 characters of each text are looked at
        {a511 + "x", a511 + "y", 0},
        {a511.substr(1) + "x", a511.substr(1) + "y", -1},
    };
    for (const Case &c : cases) {
        const int r = strcmp_ns(c.a.c_str(), c.b.c_str());
        const int sign = (r > 0) - (r < 0);
        EXPECT_EQ(c.sign, sign) << "\"" << c.a << "\" vs \"" << c.b << "\"";
    }
}

TEST(ScramblerProgram, ScramblesEveryLineWithTheGivenKeys) {
    const std::string prog = harness::bin_dir() + "/tamrix4-scramble";
    const std::string plain = "[Support Model]\n"
                              "# comment\n"
                              "\n"
                              "0x1234,Scanner$FL=1,1,\"Model 100\",2,3\r\n"
                              "last line without line feed";
    harness::RunResult r = harness::run({prog, "Kq"}, {}, 30, plain);
    ASSERT_EQ(0, r.status) << r.err;

    std::istringstream in(r.out);
    std::istringstream want(plain + "\n");
    std::string got_line, want_line;
    int lines = 0;
    while (std::getline(want, want_line)) {
        ASSERT_TRUE(static_cast<bool>(std::getline(in, got_line)));
        ASSERT_GE(got_line.size(), 4u);
        EXPECT_EQ("?#Kq", got_line.substr(0, 4));
        EXPECT_EQ(want_line, decoded(got_line));
        ++lines;
    }
    EXPECT_EQ(5, lines);
    EXPECT_FALSE(std::getline(in, got_line));
    // the last line had no line feed and gets none
    EXPECT_NE('\n', r.out.back());
}

TEST(ScramblerProgram, RefusesBadKeysAndOverlongLines) {
    const std::string prog = harness::bin_dir() + "/tamrix4-scramble";
    for (const std::vector<std::string> &args : {std::vector<std::string>{prog},
                                                 {prog, "A"},
                                                 {prog, "ABC"},
                                                 {prog, "A "},
                                                 {prog, "\tA"},
                                                 {prog, "Ab", "extra"}}) {
        harness::RunResult r = harness::run(args, {}, 30, "x\n");
        EXPECT_EQ(2, r.status) << args.size();
        EXPECT_TRUE(r.out.empty());
    }
    // 235 characters still fit into the 239 characters the backend reads at once.
    harness::RunResult fits = harness::run({prog, "Ab"}, {}, 30, std::string(235, 'x') + "\n");
    EXPECT_EQ(0, fits.status);
    EXPECT_EQ(240u, fits.out.size());
    harness::RunResult too_long = harness::run({prog, "Ab"}, {}, 30, "ok\n" + std::string(236, 'x') + "\n");
    EXPECT_EQ(1, too_long.status);
    EXPECT_NE(std::string::npos, too_long.err.find("line 2"));
}
