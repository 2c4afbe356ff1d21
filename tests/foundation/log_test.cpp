// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The trace log: choice of the level, the form of the lines, where they go, and the log
// file in the world-writable directory.
#include <cstring>
#include <gtest/gtest.h>
#include <cctype>
#include <string>
#include <sys/stat.h>

#include "foundation_util.h"

namespace {

// Each test starts and ends in the reset state, because the log level, the environment variables
// and the log file outlive a single test and would otherwise leak into the next one. Some tests go
// through read_start_settings and loging_start to have the level chosen; the others set nLogFile
// directly and so check the writing apart from the choice.
class TraceLog : public ::testing::Test {
  protected:
    void SetUp() override {
        foundation::reset_support_state();
        // The reset removes the settings and log files but not the targets of the link tests. A
        // created-through-link left by an earlier run would make PlantedLinkDropsMessages fail
        // without cause.
        unlink("/tmp/victim");
        unlink("/tmp/created-through-link");
    }
    void TearDown() override { foundation::reset_support_state(); }
};

// One row of the start table: three inputs and the two results expected from them. sane_env stands
// last with a default, so rows that don't use it can leave it out.
struct StartCase {
    const char *what;
    const char *settings; // null: no settings file
    const char *log_env; // null: unset
    int level;
    int memchk_after;
    const char *sane_env = nullptr; // SANE_DEBUG_TAMRIX4; null: unset
};

// Rows with two inputs set fix the precedence: settings file, then the driver's own variable, then
// the SANE level. LOG=0 counts as no choice, so with the variable at "4" the row expects level 4
// and table level 2, while LOG=3 with the variable at "1" stays at 3.
TEST_F(TraceLog, LevelChoiceTable) {
    const StartCase cases[] = {
        {"nothing configured", nullptr, nullptr, 0, 0},
        {"settings file wins over environment", "LOG=3\n", "1", 3, 0},
        {"environment 1", nullptr, "1", 1, 0},
        {"environment 2 asks for the table", nullptr, "2", 2, 2},
        {"environment 3", nullptr, "3", 3, 0},
        {"environment 4 asks for the table", nullptr, "4", 4, 2},
        {"environment 0", nullptr, "0", 0, 0},
        {"trailing blank is not a level", nullptr, "3 ", 0, 0},
        {"leading zero is not a level", nullptr, "03", 0, 0},
        {"other numbers are not levels", nullptr, "5", 0, 0},
        {"settings file 4 does not ask for the table", "LOG=4\n", nullptr, 4, 0},
        {"settings file 0 lets the environment decide", "LOG=0\n", "4", 4, 2},
        {"unknown level from settings file is kept", "LOG=7\n", nullptr, 7, 0},
        {"SANE level 1 traces to standard error", nullptr, nullptr, 1, 0, "1"},
        {"SANE level 4 still the plain trace", nullptr, nullptr, 1, 0, "4"},
        {"SANE level 5 adds the table", nullptr, nullptr, 2, 2, "5"},
        {"SANE level 255", nullptr, nullptr, 2, 2, "255"},
        {"SANE level 0 is off", nullptr, nullptr, 0, 0, "0"},
        {"SANE level not a number is off", nullptr, nullptr, 0, 0, "x"},
        {"SANE level negative is off", nullptr, nullptr, 0, 0, "-3"},
        {"own variable wins over SANE level", nullptr, "3", 3, 0, "1"},
        {"settings file wins over SANE level", "LOG=4\n", nullptr, 4, 0, "9"},
    };
    for (const auto &c : cases) {
        // Variables set for one row stay in the process, so the fixture's reset alone would let
        // them reach the following rows.
        foundation::reset_support_state();
        if (c.settings) {
            ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, c.settings));
        }
        if (c.log_env)
            setenv("vurava5_debuglog", c.log_env, 1);
        if (c.sane_env)
            setenv("SANE_DEBUG_TAMRIX4", c.sane_env, 1);
        // The capture opens before the settings are read, so that output of both calls is caught.
        foundation::StderrCapture capture;
        StartSettings settings = read_start_settings();
        EXPECT_EQ(loging_start(settings.logLevel), 0) << c.what;
        std::string err = capture.text();
        EXPECT_EQ(nLogFile, c.level) << c.what;
        // An allocator level that was not chosen is compared as 0, so a 0 in the table covers both
        // "not chosen" and "chosen as 0".
        EXPECT_EQ(settings.memchkChosen ? settings.memchkLevel : 0, c.memchk_after) << c.what;
        if (c.sane_env) {
            // the SANE convention: the channel's level is announced
            EXPECT_NE(err.find("[sanei_debug] Setting debug level of tamrix4 to "), std::string::npos)
                << c.what << err;
            // Levels 1 and 2 trace to standard error, so the start banner must show up in the
            // capture. The rows ending at 3 or 4 are checked for the announcement alone.
            if (c.level == 1 || c.level == 2) {
                EXPECT_NE(err.find("writelog("), std::string::npos) << c.what << err;
            }
        } else if (c.level == 0 || c.level > 4) {
            EXPECT_EQ(err, "") << c.what;
            EXPECT_FALSE(harness::file_exists(TAMRIX_LOG_FILE)) << c.what;
        }
    }
}

// Each '#' of the mask stands for a digit, each '?' for any character.
bool matches_mask(const std::string &text, const std::string &mask) {
    // Equal lengths anchor the mask at both ends and keep text[i] within range in the loop.
    if (text.size() != mask.size())
        return false;
    for (size_t i = 0; i < mask.size(); ++i) {
        // The conditional binds more loosely than && and !=: a '#' gets the digit test alone, and
        // other mask characters must be equal unless they are '?'. The cast is needed because
        // isdigit is undefined for negative char values.
        if (mask[i] == '#' ? !isdigit(static_cast<unsigned char>(text[i]))
                           : mask[i] != '?' && mask[i] != text[i])
            return false;
    }
    return true;
}

TEST_F(TraceLog, BannerNamesBuildTimeAndDate) {
    setenv("vurava5_debuglog", "1", 1);
    foundation::StderrCapture capture;
    loging_start(read_start_settings().logLevel);
    std::string err = capture.text();
    const std::string head = " writelog(";
    const std::string middle = "):compiled at ";
    size_t at = err.find(middle);
    // rfind with position 0 can match at the very start alone, which makes this a prefix test.
    ASSERT_EQ(err.rfind(head, 0), 0u) << err;
    ASSERT_NE(at, std::string::npos) << err;
    // If no line number were printed, the middle part would begin exactly at head.size().
    EXPECT_GT(at, head.size()) << "line number missing: " << err;
    // This takes everything up to the end of the capture, so the mask also proves that nothing
    // follows the banner's line feed.
    std::string when = err.substr(at + middle.size());
    // time hh:mm:ss, month abbreviation, day padded with a blank, four-digit year
    EXPECT_TRUE(matches_mask(when, "##:##:## on ??? ?# ####\n")) << when;
    // Index 16 is the tens place of the day, where the mask's '?' lets any character through; here
    // it is narrowed to a blank or a digit.
    EXPECT_TRUE(when[16] == ' ' || isdigit(static_cast<unsigned char>(when[16]))) << when;
}

struct LineCase {
    const char *what;
    int line;
    int indent;
    const char *message;
    const char *expected;
};

TEST_F(TraceLog, LineFormTable) {
    // The expected texts show that a negative indent acts as 0 and that a line feed is added even
    // if the message ends in one, hence the empty line.
    const LineCase cases[] = {
        {"indent 3", 12, 3, "abc", "   mod(12):abc\n"},
        {"indent 0", 5, 0, "abc", "mod(5):abc\n"},
        {"negative indent", 5, -4, "abc", "mod(5):abc\n"},
        {"own line feed gives an empty line", 7, 1, "abc\n", " mod(7):abc\n\n"},
        {"empty message", 8, 0, "", "mod(8):\n"},
    };
    for (int level : {1, 2, 3, 4}) {
        for (const auto &c : cases) {
            // The file is appended to, so without this the previous row's line would still be in
            // it.
            unlink(TAMRIX_LOG_FILE);
            nLogFile = level;
            foundation::StderrCapture capture;
            writelog("mod", c.line, c.indent, "%s", c.message);
            std::string err = capture.text();
            std::string file = harness::read_file(TAMRIX_LOG_FILE);
            // Both destinations are checked at each level: the line must arrive at one and leave
            // the other empty.
            if (level <= 2) {
                EXPECT_EQ(err, c.expected) << c.what << " level " << level;
                EXPECT_EQ(file, "") << c.what << " level " << level;
            } else {
                EXPECT_EQ(file, c.expected) << c.what << " level " << level;
                EXPECT_EQ(err, "") << c.what << " level " << level;
            }
        }
    }
}

// The three calls also show that error_detect shares the file with writelog, in call order and
// without an indent.
TEST_F(TraceLog, FileIsAppendedToNeverTruncated) {
    ASSERT_TRUE(harness::write_file(TAMRIX_LOG_FILE, "earlier\n"));
    nLogFile = 3;
    writelog("mod", 1, 0, "one %d", 1);
    error_detect("mod", 2);
    writelog("mod", 3, 3, "two");
    EXPECT_EQ(harness::read_file(TAMRIX_LOG_FILE),
              "earlier\nmod(1):one 1\nDETECT ERROR @mod(2)\n   mod(3):two\n");
}

TEST_F(TraceLog, ErrorReportByLevel) {
    for (int level : {0, 1, 2, 3, 4, 7, -1}) {
        unlink(TAMRIX_LOG_FILE);
        nLogFile = level;
        foundation::StderrCapture capture;
        error_detect("scan", 321);
        std::string err = capture.text();
        std::string file = harness::read_file(TAMRIX_LOG_FILE);
        const std::string line = "DETECT ERROR @scan(321)\n";
        // The comparison is evaluated before the conditional, so the expected text is the line at
        // levels 1 and 2 and empty at the others, including 7 and -1.
        EXPECT_EQ(err, level == 1 || level == 2 ? line : "") << "level " << level;
        EXPECT_EQ(file, level == 3 || level == 4 ? line : "") << "level " << level;
    }
}

TEST_F(TraceLog, OtherLevelsWriteNothing) {
    for (int level : {0, 5, 7, -3}) {
        nLogFile = level;
        foundation::StderrCapture capture;
        writelog("mod", 1, 3, "abc");
        EXPECT_EQ(capture.text(), "") << "level " << level;
        EXPECT_FALSE(harness::file_exists(TAMRIX_LOG_FILE)) << "level " << level;
    }
}

// The limit applies to the message, not to the whole line: the 7 characters of "mod(9):" and the
// line feed come on top, giving 1031 characters.
TEST_F(TraceLog, LongMessageIsCutAt1023) {
    std::string longtext(5000, 'q');
    for (int level : {1, 3}) {
        unlink(TAMRIX_LOG_FILE);
        nLogFile = level;
        foundation::StderrCapture capture;
        writelog("mod", 9, 0, "%s", longtext.c_str());
        std::string out = level == 1 ? capture.text() : harness::read_file(TAMRIX_LOG_FILE);
        EXPECT_EQ(out, "mod(9):" + std::string(1023, 'q') + "\n") << "level " << level;
    }
}

TEST_F(TraceLog, LogFileIsCreatedPrivate) {
    nLogFile = 3;
    writelog("mod", 1, 0, "x");
    struct stat st;
    // lstat does not follow a symbolic link, so the type and mode checked are those of the entry
    // at the path itself.
    ASSERT_EQ(lstat(TAMRIX_LOG_FILE, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A link planted at the log file's path must not redirect the trace anywhere: the message
// is dropped instead, whether the link points to an existing file or to a new name.
TEST_F(TraceLog, PlantedLinkDropsMessages) {
    ASSERT_TRUE(harness::write_file("/tmp/victim", "keep\n"));
    struct {
        const char *what;
        const char *target;
    } cases[] = {
        {"link to an existing file", "/tmp/victim"},
        {"link to a new name", "/tmp/created-through-link"},
    };
    for (const auto &c : cases) {
        // unlink removes the link and not its target; without it the second symlink call would
        // fail because the name exists.
        unlink(TAMRIX_LOG_FILE);
        ASSERT_EQ(symlink(c.target, TAMRIX_LOG_FILE), 0) << c.what;
        for (int level : {3, 4}) {
            nLogFile = level;
            writelog("mod", 1, 3, "secret");
            error_detect("mod", 2);
        }
        EXPECT_EQ(harness::read_file("/tmp/victim"), "keep\n") << c.what;
        EXPECT_FALSE(harness::file_exists("/tmp/created-through-link")) << c.what;
    }
}

// A hard link at the log file's path (another user's, where links to files one cannot
// write are allowed) is another file's second name: nothing is written to it, and the
// messages go on being dropped as without a log file. A private file of one name is used.
TEST_F(TraceLog, HardLinkedLogFileGetsNothing) {
    ASSERT_TRUE(harness::write_file("/tmp/victim", "keep\n"));
    // The victim gets the mode a new log file has, so the mode does not set it apart from a proper
    // log file and its second name does.
    ASSERT_EQ(chmod("/tmp/victim", 0600), 0);
    unlink(TAMRIX_LOG_FILE);
    ASSERT_EQ(link("/tmp/victim", TAMRIX_LOG_FILE), 0);
    for (int level : {3, 4}) {
        nLogFile = level;
        writelog("mod", 1, 3, "secret");
        error_detect("mod", 2);
    }
    EXPECT_EQ(harness::read_file("/tmp/victim"), "keep\n");
    // The log path must still lead to the same content, which shows that the file was not replaced
    // by a fresh one either.
    EXPECT_EQ(harness::read_file(TAMRIX_LOG_FILE), "keep\n");

    unlink("/tmp/victim"); // the log file's own name is left: now its only one
    nLogFile = 3;
    // The link count is back to 1, so the same file is now accepted. The result also shows that
    // the messages dropped earlier are not written later.
    writelog("mod", 1, 0, "now");
    EXPECT_EQ(harness::read_file(TAMRIX_LOG_FILE), "keep\nmod(1):now\n");
}

} // namespace
