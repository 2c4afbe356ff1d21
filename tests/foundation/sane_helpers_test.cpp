// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Status texts, value constraints and the configuration-file helpers.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "foundation_util.h"
#include "sanei_config.h"
#include "sanei_constrain_value.h"

namespace {

// The position in the array is the status code, so the order of the texts is part of what is
// checked: index 3 must be the text of code 3, "Device busy". The loop bound has to match the
// number of entries, since a larger bound would read past the array and a smaller one would skip
// the last texts.
TEST(StatusText, KnownCodes) {
    const char *texts[] = {"Success",
                           "Operation not supported",
                           "Operation was cancelled",
                           "Device busy",
                           "Invalid argument",
                           "End of file reached",
                           "Document feeder jammed",
                           "Document feeder out of documents",
                           "Scanner cover is open",
                           "Error during device I/O",
                           "Out of memory",
                           "Access to resource has been denied"};
    for (int code = 0; code < 12; ++code)
        EXPECT_STREQ(sane_strstatus(static_cast<SANE_Status>(code)), texts[code]) << code;
}

// A code outside the table gets its text formatted into storage that is reused by the next such
// call. A caller that needs the text for longer has to copy it.
TEST(StatusText, UnknownCodesShareOneBuffer) {
    const char *first = sane_strstatus(static_cast<SANE_Status>(12));
    EXPECT_STREQ(first, "Unknown SANE status code 12");
    const char *second = sane_strstatus(static_cast<SANE_Status>(13));
    EXPECT_EQ(first, second);
    // The pointer from the first call is read again on purpose: its text has changed from 12 to
    // 13.
    EXPECT_STREQ(first, "Unknown SANE status code 13");
    // INT_MIN shows that negative codes also take the unknown path, and its number is the longest
    // an int can print, 11 characters.
    EXPECT_STREQ(sane_strstatus(static_cast<SANE_Status>(INT_MIN)), "Unknown SANE status code -2147483648");
}

// Returns a zeroed descriptor with the type, size and constraint kind set. The caller then points
// the matching member of the constraint union at its own data, which has to live as long as the
// descriptor is used. For strings the size is the capacity of the value buffer in bytes,
// terminator included.
SANE_Option_Descriptor descriptor(SANE_Constraint_Type type, SANE_Int size = sizeof(SANE_Word)) {
    SANE_Option_Descriptor d;
    memset(&d, 0, sizeof d);
    d.type = type == SANE_CONSTRAINT_STRING_LIST ? SANE_TYPE_STRING : SANE_TYPE_INT;
    d.size = size;
    d.constraint_type = type;
    return d;
}

struct RangeCase {
    const char *what;
    SANE_Word min, max, quant;
    SANE_Word in, out;
    bool inexact;
};

// Values are first clamped to the range, then rounded to the nearest step counted from min, not
// from zero. With min 10 and quant 5, 12 is 2 above min and goes to 10, while 13 is 3 above and
// goes to 15. A quant of 0 means no grid.
TEST(Constraint, RangeTable) {
    // Two rows guard the upper end. With 0..100 in steps of 40, the nearest step to 100 would be
    // 120, so the result drops to 80. In the wide range the distance from min is 4000000000, more
    // than a signed 32-bit word holds; 1333333333 whole steps of 3 give 1999999999.
    const RangeCase cases[] = {
        {"above max", 0, 100, 0, 150, 100, true},
        {"inside", 0, 100, 0, 50, 50, false},
        {"below min", 0, 100, 0, -5, 0, true},
        {"on the edges", 0, 100, 0, 100, 100, false},
        {"fixed point grid from min", 0, SANE_FIX(100.0), 6553, SANE_FIX(0.5), 32765, true},
        {"rounds down to grid", 10, 100, 5, 12, 10, true},
        {"rounds half up to grid", 10, 100, 5, 13, 15, true},
        {"on the grid", 10, 100, 5, 15, 15, false},
        {"negative range", -100, -10, 10, -96, -100, true},
        {"clamped then on grid", 10, 100, 5, 500, 100, true},
        {"max off the grid stays inside", 0, 100, 40, 100, 80, true},
        {"wide range does not overflow", -2000000000, 2000000000, 3, 2000000000, 1999999999, true},
    };
    for (const auto &c : cases) {
        SANE_Range range = {c.min, c.max, c.quant};
        SANE_Option_Descriptor d = descriptor(SANE_CONSTRAINT_RANGE);
        d.constraint.range = &range;
        SANE_Word value = c.in;
        SANE_Word info = SANE_INFO_RELOAD_OPTIONS; // bits already set are kept
        EXPECT_EQ(sanei_constrain_value(&d, &value, &info), SANE_STATUS_GOOD) << c.what;
        EXPECT_EQ(value, c.out) << c.what;
        EXPECT_EQ(info, SANE_INFO_RELOAD_OPTIONS | (c.inexact ? SANE_INFO_INEXACT : 0)) << c.what;
        // The first call may have overwritten value, so the input is restored before the run with
        // a null info pointer, which must give the same result.
        value = c.in;
        EXPECT_EQ(sanei_constrain_value(&d, &value, nullptr), SANE_STATUS_GOOD) << c.what << " without info";
        EXPECT_EQ(value, c.out) << c.what << " without info";
    }
}

// Unlike a range, a word list accepts exact members only, and a refused value stays as it was.
TEST(Constraint, WordListTable) {
    // The first word is the number of entries that follow, not an entry. The value 3 must
    // therefore be refused here, just as 0 must be for the empty list, where it equals the count.
    const SANE_Word resolutions[] = {3, 100, 200, 300};
    const SANE_Word empty[] = {0};
    struct {
        const SANE_Word *list;
        SANE_Word value;
        SANE_Status status;
    } cases[] = {
        {resolutions, 200, SANE_STATUS_GOOD},  {resolutions, 300, SANE_STATUS_GOOD},
        {resolutions, 250, SANE_STATUS_INVAL}, {resolutions, 3, SANE_STATUS_INVAL},
        {empty, 0, SANE_STATUS_INVAL},
    };
    for (const auto &c : cases) {
        SANE_Option_Descriptor d = descriptor(SANE_CONSTRAINT_WORD_LIST);
        d.constraint.word_list = c.list;
        SANE_Word value = c.value;
        SANE_Word info = 0;
        EXPECT_EQ(sanei_constrain_value(&d, &value, &info), c.status) << c.value;
        EXPECT_EQ(value, c.value) << "never rounded to a member";
        EXPECT_EQ(info, 0);
    }
}

// Matching ignores case, and an accepted value is rewritten in the spelling of the list entry. A
// whole match wins at once; otherwise exactly one entry may begin with the text.
TEST(Constraint, StringListTable) {
    // String lists end with a null pointer and carry no count. "flatbed" begins two of these
    // entries but is the whole of the first, so it is accepted; "Flat" begins the same two and is
    // the whole of neither, so it is refused.
    SANE_String_Const sources[] = {"FlatBed", "FlatBed(left aligned)", "ADF", nullptr};
    SANE_String_Const none[] = {nullptr};
    struct {
        const char *what;
        SANE_String_Const *list;
        const char *in;
        SANE_Status status;
        const char *out;
    } cases[] = {
        {"whole entry wins over longer prefix match", sources, "flatbed", SANE_STATUS_GOOD, "FlatBed"},
        {"exact spelling", sources, "FlatBed", SANE_STATUS_GOOD, "FlatBed"},
        {"unique prefix completes", sources, "FlatBed(l", SANE_STATUS_GOOD, "FlatBed(left aligned)"},
        {"unique prefix ignoring case", sources, "ad", SANE_STATUS_GOOD, "ADF"},
        {"two prefix matches", sources, "Flat", SANE_STATUS_INVAL, "Flat"},
        {"no match", sources, "Film", SANE_STATUS_INVAL, "Film"},
        {"longer than every entry", sources, "ADF2", SANE_STATUS_INVAL, "ADF2"},
        {"empty text matches everything", sources, "", SANE_STATUS_INVAL, ""},
        {"empty list", none, "ADF", SANE_STATUS_INVAL, "ADF"},
    };
    for (const auto &c : cases) {
        SANE_Option_Descriptor d = descriptor(SANE_CONSTRAINT_STRING_LIST, 64);
        d.constraint.string_list = c.list;
        char value[64];
        // The value is copied into a writable array because a match is written back in place,
        // possibly longer than the input: "FlatBed(l" grows to 21 characters plus the terminator,
        // which the size of 64 leaves room for.
        snprintf(value, sizeof value, "%s", c.in);
        EXPECT_EQ(sanei_constrain_value(&d, value, nullptr), c.status) << c.what;
        EXPECT_STREQ(value, c.out) << c.what;
    }
}

// A completing entry that would not fit in the option's buffer is refused, not written
// past the buffer.
TEST(Constraint, CompletionLongerThanOptionSizeIsRefused) {
    SANE_String_Const list[] = {"FlatBed(left aligned)", nullptr};
    // The single entry needs 22 bytes with its terminator and the option has 10. "Flat" is a
    // unique prefix, so only the size can be the reason for the refusal.
    SANE_Option_Descriptor d = descriptor(SANE_CONSTRAINT_STRING_LIST, 10);
    d.constraint.string_list = list;
    char value[10] = "Flat";
    EXPECT_EQ(sanei_constrain_value(&d, value, nullptr), SANE_STATUS_INVAL);
    EXPECT_STREQ(value, "Flat");
}

// A value with no terminator within the option's size is no text: refused, and nothing is
// read past the size (the terminator that follows it does not count).
TEST(Constraint, TextWithoutTerminatorWithinTheSizeIsRefused) {
    SANE_String_Const list[] = {"ADF", "FlatBed", nullptr};
    struct {
        const char *what;
        int size;
    } cases[] = {
        {"a whole entry filling the size", 3},
        {"an entry running past the size", 2},
    };
    for (const auto &c : cases) {
        // With size 3 the bytes seen are "ADF" without a terminator, and with size 2 just "AD".
        // Either would match the first entry if the missing terminator were ignored.
        SANE_Option_Descriptor d = descriptor(SANE_CONSTRAINT_STRING_LIST, c.size);
        d.constraint.string_list = list;
        char value[4] = "ADF";
        EXPECT_EQ(sanei_constrain_value(&d, value, nullptr), SANE_STATUS_INVAL) << c.what;
        EXPECT_STREQ(value, "ADF") << c.what;
    }
}

TEST(Constraint, NoConstraintAcceptsAnything) {
    SANE_Option_Descriptor d = descriptor(SANE_CONSTRAINT_NONE);
    // The value 12345 is neither of the two boolean values, yet without a constraint it passes
    // unchanged even for a boolean option.
    d.type = SANE_TYPE_BOOL;
    SANE_Word value = 12345;
    SANE_Word info = 0;
    EXPECT_EQ(sanei_constrain_value(&d, &value, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(value, 12345);
    EXPECT_EQ(info, 0);
}

// Four reads give four lines: the blank line comes back as empty text, and the last line needs no
// line feed.
TEST(ConfigHelpers, ReadTrimsBothEnds) {
    ASSERT_TRUE(harness::write_file("/tmp/cfg-read.conf", "  key value \t\n\n\t indented\r\nlast"));
    FILE *fp = fopen("/tmp/cfg-read.conf", "r");
    ASSERT_NE(fp, nullptr);
    const char *expected[] = {"key value", "", "indented", "last"};
    char buffer[64];
    for (const char *e : expected) {
        ASSERT_EQ(sanei_config_read(buffer, sizeof buffer, fp), buffer);
        EXPECT_STREQ(buffer, e);
    }
    // Null is returned at the end of the input and not for a blank line, so a reading loop can
    // tell the two apart.
    EXPECT_EQ(sanei_config_read(buffer, sizeof buffer, fp), nullptr);
    fclose(fp);
}

TEST(ConfigHelpers, ReadSplitsLongLines) {
    ASSERT_TRUE(harness::write_file("/tmp/cfg-long.conf", "abcdefgh\n"));
    FILE *fp = fopen("/tmp/cfg-long.conf", "r");
    ASSERT_NE(fp, nullptr);
    // Five bytes hold four characters and the terminator, so "abcdefgh" arrives as "abcd" and
    // "efgh". The rest of a long line is not dropped but returned by the next call as if it were a
    // line.
    char buffer[5];
    ASSERT_NE(sanei_config_read(buffer, sizeof buffer, fp), nullptr);
    EXPECT_STREQ(buffer, "abcd");
    ASSERT_NE(sanei_config_read(buffer, sizeof buffer, fp), nullptr);
    EXPECT_STREQ(buffer, "efgh");
    fclose(fp);
}

TEST(ConfigHelpers, GetStringTable) {
    struct {
        const char *what;
        const char *text;
        const char *token; // null: out must stay untouched
        // Offset of the returned pointer from the start of the text. A quoted token is consumed
        // with its closing quote, so two blanks plus the five characters of "a b" in quotes give
        // 7; a plain token stops at the white space after it.
        size_t consumed;
    } cases[] = {
        {"quoted token", "  \"a b\" rest", "a b", 7},    {"plain token", "word next", "word", 4},
        {"leading white space", "\t\n word", "word", 7}, {"end of input gives empty text", "   ", "", 3},
        {"unclosed quote", " \"open end", nullptr, 10},  {"empty quotes", "\"\"x", "", 2},
    };
    for (const auto &c : cases) {
        // The address of a local array can't be that of an allocated token, so comparing pointers
        // shows whether out was assigned.
        char sentinel[] = "untouched";
        char *out = sentinel;
        const char *rest = sanei_config_get_string(c.text, &out);
        EXPECT_EQ(rest, c.text + c.consumed) << c.what;
        if (c.token == nullptr) {
            EXPECT_EQ(out, sentinel) << c.what;
        } else {
            // This has to be fatal: going on with an unassigned out would pass the local array to
            // free.
            ASSERT_NE(out, sentinel) << c.what;
            EXPECT_STREQ(out, c.token) << c.what;
            // The token is a heap copy that belongs to the caller.
            free(out);
        }
    }
}

TEST(ConfigHelpers, SkipWhitespace) {
    EXPECT_EQ(sanei_config_skip_whitespace(nullptr), nullptr);
    // Six different white space characters come before the x, hence the offset of 6. Text of
    // blanks alone yields a pointer to its terminator, and null is passed through.
    const char *text = " \t\v\f\r\nx";
    EXPECT_EQ(sanei_config_skip_whitespace(text), text + 6);
    const char *blank = "  ";
    EXPECT_EQ(sanei_config_skip_whitespace(blank), blank + 2);
}

// The search list is fixed at the first sanei_config_open of a process, so each case
// runs in a fresh process of its own.
class ConfigSearch : public ::testing::Test {
  protected:
    // In the threadsafe style the child process starts the test program anew and runs the test up
    // to its EXPECT_EXIT, instead of continuing from a fork that would inherit an already fixed
    // search list. The setup lines before that statement therefore run in the child too.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Body of the child process. The parent compares what is written to stderr, so the outcome is
// printed there after the helper's own debug lines. _exit ends the process without running exit
// handlers, which could add output.
void open_and_exit(const char *name) {
    FILE *fp = sanei_config_open(name);
    fprintf(stderr, "result: %s\n", fp ? "found" : "none");
    _exit(0);
}

TEST_F(ConfigSearch, ListEndingInColonContinuesWithDefaults) {
    // The trailing colon is what appends the default directories, "." and the compiled-in one,
    // after /tmp/cfg-a.
    setenv("SANE_CONFIG_DIR", "/tmp/cfg-a:", 1);
    // The level is read as a leading number, so "4x" counts as 4.
    setenv("SANE_DEBUG_SANEI_CONFIG", "4x", 1);
    ASSERT_TRUE(harness::write_file(std::string(TAMRIX_SANE_CONFIG_DEFAULT_DIR) + "/probe.conf", "x\n"));
    const std::string expected =
        "[sanei_debug] Setting debug level of sanei_config to 4.\n"
        "[sanei_config] sanei_config_open: attempting to open `/tmp/cfg-a/probe.conf'\n"
        "[sanei_config] sanei_config_open: attempting to open `./probe.conf'\n"
        "[sanei_config] sanei_config_open: attempting to open `" TAMRIX_SANE_CONFIG_DEFAULT_DIR
        "/probe.conf'\n"
        "[sanei_config] sanei_config_open: using file `" TAMRIX_SANE_CONFIG_DEFAULT_DIR "/probe.conf'\n"
        "result: found\n";
    // Anchored at both ends, the pattern covers the whole of stderr, so an extra or reordered line
    // fails the test.
    EXPECT_EXIT(open_and_exit("probe.conf"), ::testing::ExitedWithCode(0),
                "^" + foundation::literal(expected) + "$");
    // The variables were also set in the parent process, so they are removed before later tests
    // start their children.
    unsetenv("SANE_CONFIG_DIR");
    unsetenv("SANE_DEBUG_SANEI_CONFIG");
}

TEST_F(ConfigSearch, ExplicitListAndMissingFile) {
    setenv("SANE_CONFIG_DIR", ":/tmp/cfg-b", 1);
    // At level 2 the failure is reported but the single attempts, which appear at level 4, are
    // not.
    setenv("SANE_DEBUG_SANEI_CONFIG", "2", 1);
    const std::string expected =
        "[sanei_debug] Setting debug level of sanei_config to 2.\n"
        "[sanei_config] sanei_config_open: could not find config file `absent.conf'\n"
        "result: none\n";
    EXPECT_EXIT(open_and_exit("absent.conf"), ::testing::ExitedWithCode(0),
                "^" + foundation::literal(expected) + "$");
    unsetenv("SANE_CONFIG_DIR");
    unsetenv("SANE_DEBUG_SANEI_CONFIG");
}

TEST_F(ConfigSearch, EmptyEntryFormsRootPath) {
    // The leading colon makes an empty first entry. It is joined with a slash like the others, so
    // it names the root directory and not the current one.
    setenv("SANE_CONFIG_DIR", ":/tmp/cfg-c", 1);
    setenv("SANE_DEBUG_SANEI_CONFIG", "4", 1);
    ASSERT_TRUE(harness::write_file("/tmp/cfg-c/here.conf", "x\n"));
    const std::string expected =
        "[sanei_config] sanei_config_open: attempting to open `/here.conf'\n"
        "[sanei_config] sanei_config_open: attempting to open `/tmp/cfg-c/here.conf'\n"
        "[sanei_config] sanei_config_open: using file `/tmp/cfg-c/here.conf'\n"
        "result: found\n";
    // There is no anchor at the start, as the line announcing the debug level comes first and is
    // not part of this expectation.
    EXPECT_EXIT(open_and_exit("here.conf"), ::testing::ExitedWithCode(0),
                foundation::literal(expected) + "$");
    unsetenv("SANE_CONFIG_DIR");
    unsetenv("SANE_DEBUG_SANEI_CONFIG");
}

} // namespace
