// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The backend settings file: which line holds a key, what its value is, and the limits
// of the value buffer.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "foundation_util.h"
#include "ini.h"

namespace {

// The tests change the global nLogFile and write to one fixed settings path, so the support state
// is reset on both sides of each test.
class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override { foundation::reset_support_state(); }
    void TearDown() override { foundation::reset_support_state(); }
    // A failed ASSERT_TRUE returns from this helper only; the calling test is marked as failed but
    // goes on.
    static void settings(const std::string &content) {
        ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, content));
    }
};

struct IntCase {
    const char *what;
    std::string content;
    int expected;
};

// The first line that starts with the exact key and '=' decides, even when its value is unusable.
// The fallback passed is 0, so an expected 0 stands for an absent key as well as for a value that
// gives no number.
TEST_F(SettingsFile, IntegerKeyTable) {
    // The length rows fix the room for a value at 15 characters, line feed included: 14 digits and
    // a line feed fit, 15 digits fit only on a last line without one. Lines are read in pieces of
    // 126 characters, so after 126 x's "LOG=4" starts a new piece and is found, while after 125
    // its L ends the first piece.
    const IntCase cases[] = {
        {"plain value", "LOG=3\n", 3},
        {"last line without line feed", "LOG=2", 2},
        {"blanks around '=' match nothing", "LOG = 3\n", 0},
        {"blank before the key", " LOG=3\n", 0},
        {"case matters", "log=3\n", 0},
        {"comment line is skipped", "#LOG=3\nLOG=1\n", 1},
        {"first line decides", "LOG=1\nLOG=3\n", 1},
        {"longer key is another key", "LOGX=9\nLOG=5\n", 5},
        {"section headers are ordinary lines", "[general]\nLOG=2\n[other]\nLOG=4\n", 2},
        {"trailing text stops the number", "LOG=3x\n", 3},
        {"leading text gives no number", "LOG=x3\n", 0},
        {"negative value", "LOG=-1\n", -1},
        {"carriage return before line feed", "LOG=2\r\n", 2},
        {"14 characters and line feed fit", "LOG=00000000000007\n", 7},
        {"15 characters and line feed do not", "LOG=000000000000007\n", 0},
        {"15 characters on a last line fit", "LOG=000000000000007", 7},
        {"rejected long value still decides", "LOG=000000000000007\nLOG=2\n", 0},
        {"long line reads as pieces of 126", std::string(126, 'x') + "LOG=4\n", 4},
        {"key not at a piece start", std::string(125, 'x') + "LOG=4\n", 0},
        {"other keys do no harm", "MEMCHK=2\nBrowse=1\nfree text\nLOG=3\n", 3},
        {"empty file", "", 0},
    };
    for (const auto &c : cases) {
        settings(c.content);
        EXPECT_EQ(get_inifile_int("LOG", 0), c.expected) << c.what;
    }
}

TEST_F(SettingsFile, MissingFileGivesFallbackQuietly) {
    // At this level the argument errors tested below do reach stderr, so an empty capture means
    // that a missing file is not reported.
    nLogFile = 1;
    foundation::StderrCapture capture;
    EXPECT_EQ(get_inifile_int("LOG", 0), 0);
    char out[8];
    EXPECT_STREQ(get_inifile_string("SKEYAPP", out, sizeof out, "none"), "none");
    EXPECT_EQ(capture.text(), "");
}

struct StringCase {
    const char *what;
    std::string content;
    const char *key;
    // The size passed to the call, not the real size of the array, which is larger so that writes
    // past the limit can be seen.
    int size;
    const char *fallback;
    const char *expected;
};

TEST_F(SettingsFile, StringKeyTable) {
    // The line feed takes up room while the value is read, although it is not returned. For size
    // 4, "abc" with line feed and terminator needs 5 bytes and yields the fallback; on a last line
    // it needs 4 and fits.
    const StringCase cases[] = {
        {"value with line feed too long for 4", "a=abc\n", "a", 4, "fb", "fb"},
        {"same value on last line fits", "a=abc", "a", 4, "fb", "abc"},
        {"carriage return is kept", "SKEYAPP=/usr/bin/app\r\n", "SKEYAPP", 255, "", "/usr/bin/app\r"},
        {"blanks are kept", "a= x y \n", "a", 32, nullptr, " x y "},
        {"hash inside a value is text", "a=1#2\n", "a", 32, nullptr, "1#2"},
        {"empty value", "a=\n", "a", 32, "fb", ""},
        {"absent key, null fallback", "b=1\n", "a", 32, nullptr, ""},
        {"absent key, fallback", "b=1\n", "a", 32, "fb", "fb"},
    };
    for (const auto &c : cases) {
        settings(c.content);
        char out[300];
        memset(out, 'Z', sizeof out);
        ASSERT_EQ(get_inifile_string(c.key, out, c.size, c.fallback), out) << c.what;
        EXPECT_STREQ(out, c.expected) << c.what;
        // The one row left out has an absent key and a null fallback; there the text must be
        // empty, but the bytes after its terminator are not checked.
        if (c.fallback != nullptr || strcmp(c.expected, "") != 0) {
            // the rest of the buffer is zero-filled, and nothing is written beyond it
            for (int i = static_cast<int>(strlen(out)); i < c.size; ++i)
                ASSERT_EQ(out[i], '\0') << c.what << " at " << i;
        }
        // Index c.size is the first byte beyond the stated size and must still hold the fill
        // character.
        EXPECT_EQ(out[c.size], 'Z') << c.what;
    }
}

TEST_F(SettingsFile, ArgumentErrorsLeaveBufferAndReportOnce) {
    settings("a=1\n");
    nLogFile = 1;
    struct {
        const char *what;
        int size;
        const char *fallback;
    } cases[] = {
        {"size 0", 0, "x"},
        {"fallback does not fit", 4, "four"},
    };
    for (const auto &c : cases) {
        char out[8];
        memset(out, 'Z', sizeof out);
        foundation::StderrCapture capture;
        EXPECT_EQ(get_inifile_string("a", out, c.size, c.fallback), nullptr) << c.what;
        std::string err = capture.text();
        // Searching backwards from position 0 tests for a prefix. This check also catches empty
        // output, which the next one would let through, since npos equals size() - 1 for an empty
        // string.
        EXPECT_EQ(err.rfind("DETECT ERROR @ini(", 0), 0u) << c.what << ": " << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << c.what << ": one line only";
        // All 8 bytes are compared by length, as the untouched buffer has no terminator.
        EXPECT_EQ(std::string(out, sizeof out), std::string(8, 'Z')) << c.what;
    }
}

} // namespace
