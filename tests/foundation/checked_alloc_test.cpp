// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The checked allocator: choice of the level, block layout, the allocation table and the
// leak report, and the messages of the aborting paths.
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "foundation_util.h"

namespace {

// Tests the checking allocator through its public calls, its global counters and its table of live
// blocks. A test typically picks a level through the settings file or environment, takes and
// releases blocks, then compares captured standard error with exact text. The level, counts, table
// and settings file outlive a test, so the fixture resets them before and after it. The tail of
// the file covers releases and sizes that must abort, which run as death tests so that the test
// process itself survives.
std::string hex(const void *p) {
    char text[32];
    snprintf(text, sizeof text, "%lx", reinterpret_cast<unsigned long>(p));
    return text;
}

// Formats with %p because the abort messages print addresses that way, while the trace and leak
// lines use the bare hexadecimal of hex(). The two forms are not interchangeable in an exact
// comparison.
std::string pointer(const void *p) {
    char text[32];
    snprintf(text, sizeof text, "%p", p);
    return text;
}

// Copies the eight bytes instead of dereferencing a cast pointer, since the offset may be
// unaligned: with a 13-byte block the end mark starts at byte 13. Negative offsets reach the words
// in front of the block.
uint64_t word_at(const void *p, ptrdiff_t offset) {
    uint64_t w;
    memcpy(&w, static_cast<const unsigned char *>(p) + offset, sizeof w);
    return w;
}

// Resets on both sides of a test, so neither leftovers from another suite nor a failed assertion
// here can leak a level or count into the next one.
class CheckedAlloc : public ::testing::Test {
  protected:
    void SetUp() override { foundation::reset_support_state(); }
    void TearDown() override { foundation::reset_support_state(); }

    // Switches checking on at `level` the way sane_init does.
    static void start(int level) {
        // Level 0 writes no file, so the start falls back to the environment or, if nothing
        // chooses, to the current memchk. A failed ASSERT returns from this helper only; the
        // calling test runs on.
        if (level != 0) {
            ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, "MEMCHK=" + std::to_string(level) + "\n"));
        }
        foundation::start_allocator_from_settings();
    }
};

// One row of configuration and the level it must give. A null pointer leaves that source out
// altogether, which differs from a source that is present and says 0.
struct LevelCase {
    const char *what;
    const char *settings; // null: no settings file
    const char *memchk_env; // null: unset
    const char *log_env; // null: unset
    int level;
};

// Fixes the precedence: a non-zero settings value wins, then vurava5_memchk, then the debug log
// level. A 0 in the file does not decide, so MEMCHK=0 with debug log 4 ends at 2, whereas a 0 in
// the environment does decide and keeps debug log 4 from asking for the table.
TEST_F(CheckedAlloc, LevelChoiceTable) {
    const LevelCase cases[] = {
        {"nothing configured", nullptr, nullptr, nullptr, 0},
        {"settings file 1", "MEMCHK=1\n", nullptr, nullptr, 1},
        {"settings file wins over environment", "MEMCHK=5\n", "1", nullptr, 5},
        {"negative value from settings file", "MEMCHK=-1\n", nullptr, nullptr, -1},
        {"environment 2", nullptr, "2", nullptr, 2},
        {"environment with blank is ignored", nullptr, "2 ", nullptr, 0},
        {"environment 3 is not a level", nullptr, "3", nullptr, 0},
        {"debug log 4 asks for the table", "MEMCHK=0\n", nullptr, "4", 2},
        {"debug log 2 asks for the table", nullptr, nullptr, "2", 2},
        {"environment 0 overrides debug log", nullptr, "0", "4", 0},
        {"debug log 3 leaves it off", nullptr, nullptr, "3", 0},
    };
    for (const auto &c : cases) {
        // Clears the previous row's file and variables; otherwise a row with null entries would
        // inherit them.
        foundation::reset_support_state();
        if (c.settings) {
            ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, c.settings));
        }
        if (c.memchk_env)
            setenv("vurava5_memchk", c.memchk_env, 1);
        if (c.log_env)
            setenv("vurava5_debuglog", c.log_env, 1);
        foundation::StderrCapture capture;
        foundation::start_allocator_from_settings();
        // The text is dropped on purpose: rows with a debug log level may print while starting,
        // and only the chosen level is compared.
        capture.text();
        EXPECT_EQ(memchk, c.level) << c.what;
        // From level 2 on the allocation table must exist, so it is checked here for 2 and 5
        // alike.
        if (c.level >= 2) {
            EXPECT_NE(malloc_tbl, nullptr) << c.what;
        }
    }
}

TEST_F(CheckedAlloc, StartIsLoggedWithLevel) {
    setenv("vurava5_debuglog", "1", 1);
    setenv("vurava5_memchk", "1", 1);
    StartSettings settings = read_start_settings();
    // Logging starts before the capture begins, which keeps its banner out of the text examined
    // below.
    loging_start(settings.logLevel);
    foundation::StderrCapture capture;
    bugchk_start(settings.memchkLevel);
    std::string err = capture.text();
    EXPECT_NE(err.find("   bugchk("), std::string::npos) << err;
    // Two line feeds are expected because the message carries its own and writelog adds another.
    EXPECT_NE(err.find("):bugchk_start MEMCHK=1\n\n"), std::string::npos) << err;
}

// Pins the layout around the returned pointer p: mark at p-16, size at p-8, data from p, second
// mark at p+size. For 13 bytes the end mark covers bytes 13 to 20; for an empty block it sits at p
// itself, directly after the size word.
TEST_F(CheckedAlloc, CheckedBlockLayout) {
    start(1);
    struct {
        const char *what;
        size_t size;
    } cases[] = {{"odd size, unaligned end mark", 13}, {"empty block", 0}, {"larger block", 4096}};
    for (const auto &c : cases) {
        unsigned char *p = static_cast<unsigned char *>(bugchk_malloc(c.size, __LINE__, "test"));
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(word_at(p, -16), BUGCHK_MARK) << c.what;
        EXPECT_EQ(word_at(p, -8), c.size) << c.what;
        EXPECT_EQ(word_at(p, static_cast<ptrdiff_t>(c.size)), BUGCHK_MARK) << c.what;
        // Plain malloc promises no cleared memory, but a checked block must read as zero
        // throughout.
        for (size_t i = 0; i < c.size; ++i)
            ASSERT_EQ(p[i], 0) << c.what << " byte " << i;
        bugchk_free(p, __LINE__, "test");
    }
    EXPECT_EQ(nMallocCnt, 3);
    EXPECT_EQ(nFreeCnt, 3);
}

// Runs the same calls with checking off and on, so callers see equal results at levels 0, 1 and 2.
// The words around the block are examined only when checking is on, as an unchecked block need not
// have them.
TEST_F(CheckedAlloc, EveryWayOfTakingGivesZeroedCheckedBlocks) {
    for (int level : {0, 1, 2}) {
        foundation::reset_support_state();
        start(level);
        char *copy = bugchk_strdup("hello", __LINE__, "test");
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, "hello");
        int *array = static_cast<int *>(bugchk_calloc(3, sizeof(int), __LINE__, "test"));
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array[0] | array[1] | array[2], 0);
        if (level != 0) {
            // The recorded size includes the terminator: five letters plus one byte gives 6.
            EXPECT_EQ(word_at(copy, -8), 6u);
            EXPECT_EQ(word_at(array, -8), 3 * sizeof(int));
            EXPECT_EQ(word_at(array, 3 * sizeof(int)), BUGCHK_MARK);
        }
        bugchk_free(copy, __LINE__, "test");
        bugchk_free(array, __LINE__, "test");
        foundation::StderrCapture capture;
        // With both blocks released the end report must stay silent, at level 0 as well.
        bugchk_end();
        EXPECT_EQ(capture.text(), "") << "level " << level << ": a clean run reports nothing";
    }
}

// Taking a block is traced at levels 1 and 2, releasing it only at level 2. Logging is set to
// level 1 by hand so that the lines arrive on standard error.
TEST_F(CheckedAlloc, MallocAndFreeLinesAtFullLevel) {
    nLogFile = 1;
    struct {
        int level;
        bool table_lines;
    } cases[] = {{1, false}, {2, true}};
    for (const auto &c : cases) {
        memchk = 0;
        start(c.level);
        foundation::StderrCapture capture;
        void *p = bugchk_malloc(8, 42, "mod");
        bugchk_free(p, 43, "mod");
        std::string err = capture.text();
        EXPECT_NE(err.find("):MALLOC ptr=" + hex(p) + "   @mod(42)\n\n"), std::string::npos) << err;
        // Compares presence with the expected flag, so an unexpected FREE line at level 1 fails
        // just as a missing one at level 2 does.
        EXPECT_EQ(err.find("):FREE " + hex(p) + " @mod(43) \n\n") != std::string::npos, c.table_lines) << err;
    }
}

// Equality on the whole text also proves that the released block is not named. With two taken and
// one freed, the header reads malloc=2 free=1 remain=1 and one line follows for the block from
// beta(22).
TEST_F(CheckedAlloc, LeakReportNamesLeftBlocks) {
    setenv("vurava5_memchk", "2", 1);
    foundation::start_allocator_from_settings();
    void *kept = bugchk_malloc(16, 22, "beta");
    void *freed = bugchk_malloc(16, 11, "alpha");
    bugchk_free(freed, 12, "alpha");
    foundation::StderrCapture capture;
    bugchk_end();
    EXPECT_EQ(capture.text(), "!! Memory leak malloc=2 free=1 remain=1\n"
                              "bugchk_malloc  memory leak@beta(22) " +
                                  hex(kept) + "\n");
    // Released after the report, which lists blocks but leaves them valid.
    bugchk_free(kept, 23, "beta");
}

TEST_F(CheckedAlloc, ReleaseKeepsTableOrder) {
    start(2);
    const char *modules[] = {"one", "two", "three", "four", "five"};
    void *blocks[5];
    for (int i = 0; i < 5; ++i)
        blocks[i] = bugchk_malloc(4, 100 + i, modules[i]);
    bugchk_free(blocks[2], 1, "test");
    ASSERT_EQ(malloc_tbl_count, 4);
    const int order[] = {0, 1, 3, 4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(malloc_tbl[i].ptr, blocks[order[i]]);
        EXPECT_STREQ(malloc_tbl[i].module, modules[order[i]]);
        EXPECT_EQ(malloc_tbl[i].line, 100 + order[i]);
    }
    foundation::StderrCapture capture;
    bugchk_end();
    std::string expected = "!! Memory leak malloc=5 free=1 remain=4\n";
    for (int i : order)
        expected += std::string("bugchk_malloc  memory leak@") + modules[i] + "(" + std::to_string(100 + i) +
                    ") " + hex(blocks[i]) + "\n";
    EXPECT_EQ(capture.text(), expected);
    for (int i : order)
        bugchk_free(blocks[i], 2, "test");
}

TEST_F(CheckedAlloc, ModuleNameCutTo30) {
    start(2);
    std::string name(40, 'm');
    void *p = bugchk_malloc(1, 7, name.c_str());
    foundation::StderrCapture capture;
    bugchk_end();
    // The opening parenthesis directly after the 30 letters proves the cut; a longer name would
    // put another letter there.
    EXPECT_NE(capture.text().find("memory leak@" + std::string(30, 'm') + "(7) "), std::string::npos);
    bugchk_free(p, 8, "test");
}

// Takes 515 blocks against a table of 512, so three go unrecorded. Neither releasing an unrecorded
// block nor a recorded one lowers the count once the table is full.
TEST_F(CheckedAlloc, FullTableStopsRecordingButKeepsCounting) {
    start(2);
    std::vector<void *> blocks;
    for (int i = 0; i < BUGCHK_TABLE_SIZE + 3; ++i)
        blocks.push_back(bugchk_malloc(1, i, "many"));
    EXPECT_EQ(malloc_tbl_count, BUGCHK_TABLE_SIZE);
    bugchk_free(blocks.back(), 1, "many");
    blocks.pop_back();
    bugchk_free(blocks.front(), 1, "many");
    EXPECT_EQ(malloc_tbl_count, BUGCHK_TABLE_SIZE) << "a full table no longer loses entries";
    foundation::StderrCapture capture;
    bugchk_end();
    // Here remain equals the table count of 512, not 515 - 2 = 513, and no lines naming blocks
    // follow the header.
    EXPECT_EQ(capture.text(), "!! Memory leak malloc=515 free=2 remain=512\n");
    // Starts at 1 because the front block is already released but still in the vector, while the
    // last one was popped.
    for (size_t i = 1; i < blocks.size(); ++i)
        bugchk_free(blocks[i], 1, "many");
}

// Relies on the reset leaving level 0. A null release is then accepted without output and without
// counting as a free; at level 1 the same call aborts.
TEST_F(CheckedAlloc, UncheckedLevelFreesNullQuietly) {
    foundation::StderrCapture capture;
    bugchk_free(nullptr, 1, "test");
    bugchk_end();
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(nFreeCnt, 0);
}

// ---- aborting paths: exact messages on standard error, then abort ----

using CheckedAllocDeath = CheckedAlloc;

// EXPECT_DEATH runs the call in a child process, so the parent's blocks stay allocated and can be
// repaired and released afterwards. The anchored, escaped patterns demand that the message is the
// entire output.
TEST_F(CheckedAllocDeath, BadReleasesAbortWithPlace) {
    start(1);
    EXPECT_DEATH(bugchk_free(nullptr, 7, "mod"),
                 "^" + foundation::literal("bugchk_free(ptr=(nil))@mod(7)\n") + "$");
    // Not null, yet far too small for a block address; it gets the same plain message as null,
    // with no mark value in it.
    void *tiny = reinterpret_cast<void *>(50);
    EXPECT_DEATH(bugchk_free(tiny, 8, "mod"),
                 "^" + foundation::literal("bugchk_free(ptr=" + pointer(tiny) + ")@mod(8)\n") + "$");

    unsigned char *overrun = static_cast<unsigned char *>(bugchk_malloc(10, 1, "mod"));
    overrun[10] = 'X'; // one byte past the end lands on the end mark
    // The message shows the low 32 bits of the mark. On a little-endian machine the byte at offset
    // 10 is the lowest one, so writing 'X' (0x58) over 0x44 changes only the final two digits.
    EXPECT_DEATH(bugchk_free(overrun, 9, "mod"),
                 "^" +
                     foundation::literal("bugchk_free(ptr=" + pointer(overrun) +
                                         "), invalid end-mark=0x53545258,size=10@mod(9)\n") +
                     "$");
    // Puts the original byte back so that the real release in this process passes the check.
    overrun[10] = 0x44;
    bugchk_free(overrun, 10, "mod");

    unsigned char *underrun = static_cast<unsigned char *>(bugchk_malloc(10, 1, "mod"));
    // Offset -16 is the lowest byte of the begin mark, so the printed value ends in 00.
    underrun[-16] = 0;
    EXPECT_DEATH(bugchk_free(underrun, 11, "mod"),
                 "^" +
                     foundation::literal("bugchk_free(ptr=" + pointer(underrun) +
                                         "), invalid begin-mark=0x53545200@mod(11)\n") +
                     "$");
    underrun[-16] = 0x44;
    bugchk_free(underrun, 12, "mod");
}

// Adding the 16 bytes in front and the 8-byte end mark to SIZE_MAX - 8 would wrap to 15, a tiny
// request that could succeed. The allocator must abort instead, and reports the size as 2147483647
// rather than the number asked for.
TEST_F(CheckedAllocDeath, ImpossibleSizeAbortsWithPlace) {
    start(1);
    EXPECT_DEATH(bugchk_malloc(SIZE_MAX - 8, 5, "mod"),
                 "^" + foundation::literal("bugchk_malloc(size=2147483647), can't allocate@mod(5)\n") + "$");
}

// count x size that wraps, or leaves the signed 32-bit range, must never produce a block
// smaller than asked: null when unchecked, the can't-allocate abort when checked.
struct OverflowCase {
    const char *what;
    size_t count, size;
};

// Products chosen for a 64-bit size_t: 2^63 x 2 wraps to 0; 2^16 x 2^16 is 2^32, whose low 32 bits
// are 0; one more element leaves 65536 in them; 2^20 x 2048 is 2^31, one above the signed maximum;
// 2^40 also has 32 zero low bits.
const OverflowCase kOverflows[] = {
    {"wraps size_t", SIZE_MAX / 2 + 1, 2},
    {"wraps 32 bits to zero", size_t{1} << 16, size_t{1} << 16},
    {"wraps 32 bits to a small size", (size_t{1} << 16) + 1, size_t{1} << 16},
    {"just beyond signed 32 bits", size_t{1} << 20, 2048},
    {"huge element size", 1, size_t{1} << 40},
};

TEST_F(CheckedAlloc, CallocOverflowGivesNullUnchecked) {
    for (const auto &c : kOverflows)
        EXPECT_EQ(bugchk_calloc(c.count, c.size, 1, "mod"), nullptr) << c.what;
}

TEST_F(CheckedAllocDeath, CallocOverflowAbortsChecked) {
    for (int level : {1, 2}) {
        foundation::reset_support_state();
        start(level);
        for (const auto &c : kOverflows)
            EXPECT_DEATH(
                bugchk_calloc(c.count, c.size, 31, "mod"),
                "^" + foundation::literal("bugchk_malloc(size=2147483647), can't allocate@mod(31)\n") + "$")
                << c.what << " at level " << level;
    }
}

} // namespace
