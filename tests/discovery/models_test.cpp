// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The supported-model list: model line parsing, the block with its end mark and growth,
// and reading the model list files from their directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "modelenum.h"
#include "paths.h"
#include "regular_file.h"
#include "scramble.h"

namespace {

// The size field is the byte offset, counted from the start of the block, at which the four
// letters of the end mark begin. They are compared as raw bytes, so no terminator has to follow
// them.
bool mark_at_size(const sd_list *list) {
    return std::memcmp(reinterpret_cast<const char *>(list) + list->size, "LAST", 4) == 0;
}

// Header plus all slots, used or not, without the end mark. The size field must equal this after
// growth too, otherwise mark_at_size looks in the wrong place.
size_t expected_size(int capacity) {
    return offsetof(sd_list, elements) + static_cast<size_t>(capacity) * sizeof(sd_element);
}

// add_element takes a writable string, so the line is copied into a buffer with its own
// terminator. Callers must go on with the returned pointer, because growth may move the block and
// leave the old pointer dangling.
sd_list *add(sd_list *list, const std::string &line) {
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    return add_element(list, buf.data());
}

// Copies the names and ids out in list order, so the result stays usable after the block has been
// moved or freed.
std::vector<std::pair<std::string, unsigned>> elements(const sd_list *list) {
    std::vector<std::pair<std::string, unsigned>> out;
    for (int i = 0; i < list->count; ++i)
        out.emplace_back(list->elements[i].model_name, list->elements[i].product_id);
    return out;
}

using Elements = std::vector<std::pair<std::string, unsigned>>;

// Returns the scrambled form of one line. The buffer has five bytes more than the plain text for
// what encode_sub adds, and the result is taken as a C string up to its first zero byte.
std::string scrambled(const std::string &plain_line, char k1, char k2) {
    std::vector<char> out(plain_line.size() + 5);
    encode_sub(plain_line.c_str(), k1, k2, out.data());
    return out.data();
}

} // namespace

// Each row gives a line, whether it is accepted, and the id and name expected from it. Ids are
// read as hexadecimal with or without 0x and must fit 16 bits: 0xFFFF passes and 0x10000 is
// refused. The 40-character name comes back as 31 characters, since the name buffer of 32 also has
// to hold the terminator.
TEST(ModelLine, ParseTable) {
    const std::string name40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
    const std::string long_field(130, 'x');
    struct Case {
        std::string line;
        int accepted;
        unsigned product_id;
        std::string name;
    } cases[] = {
        {"0x1A2b,Flatbed scanner$FL,1,\"Model 100\",2,3", 1, 0x1a2b, "Model 100"},
        {"1A2b,Flatbed scanner$FL,1,\"Model 100\",2,3", 1, 0x1a2b, "Model 100"},
        {"0,text,1,\"Zero\",2,3", 1, 0, "Zero"},
        {"0xFFFF,text,1,\"Top\",2,3", 1, 0xffff, "Top"},
        {"0x10000,text,1,\"Above\",2,3", 0, 0, ""},
        {"0xFFFFFFFF,text,1,\"TopBit\",2,3", 0, 0, ""},
        {"-1,text,1,\"Negative\",2,3", 0, 0, ""},
        {"zz,text,1,\"NoDigits\",2,3", 0, 0, ""},
        {"123456789abcdef01,text,1,\"Huge\",2,3", 0, 0, ""},
        // a number that would wrap to 0 in 32 bits is still out of range
        {"0x100000000,text,1,\"Wraps\",2,3", 0, 0, ""},
        // the tool's vendor-and-product form: the vendor number is taken
        {"0x3b5e:0x0123,text,1,\"Pair\",2,3", 1, 0x3b5e, "Pair"},
        // an empty field ends the reading before the name
        {"0x1234,,1,\"Lost\",2,3", 0, 0, ""},
        {",text,1,\"Lost\",2,3", 0, 0, ""},
        // a blank before the opening quote keeps quote and blank
        {"0x1234,text,1, \"Spaced\",2,3", 1, 0x1234, " \"Spaced\""},
        {"0x1234,text,1,Unquoted name,2,3", 1, 0x1234, "Unquoted name"},
        {"0x1234,text,1,\"Open quote,2,3", 1, 0x1234, "Open quote"},
        {"0x1234,text,1,\"Cut\"after,2,3", 1, 0x1234, "Cut"},
        {"0x1234,text,1,\"" + name40 + "\",2,3", 1, 0x1234, name40.substr(0, 31)},
        {"0x1234,text,1,\"\",2,3", 0, 0, ""},
        {"0x1234,text,1,\"*\",2,3", 1, 0x1234, "*"},
        {"0x1234,text,1,\"Short\"", 1, 0x1234, "Short"},
        {"0x1234,text,1", 0, 0, ""},
        {"0x1234", 0, 0, ""},
        {"", 0, 0, ""},
        // a field longer than 127 characters is cut and ends the reading
        {"0x1234," + long_field + ",1,\"AfterLong\",2,3", 0, 0, ""},
        {"0x1234,text,1," + long_field, 1, 0x1234, long_field.substr(0, 31)},
        {"0x0042,text,1,\"Name\",2," + long_field, 1, 0x42, "Name"},
    };
    for (const Case &c : cases) {
        char name[32];
        // Both outputs start with values that no accepted row expects. With no zero byte in the
        // buffer beforehand, the name can match only if parse_line wrote its own terminator.
        std::memset(name, 'Q', sizeof name);
        unsigned short pid = 0xbeef;
        EXPECT_EQ(c.accepted, parse_line(c.line.c_str(), name, sizeof name, &pid)) << c.line;
        if (c.accepted) {
            EXPECT_EQ(c.name, std::string(name)) << c.line;
            EXPECT_EQ(c.product_id, pid) << c.line;
        } else {
            // A rejected line must leave the caller's product id as it was. The name buffer is not
            // checked here, so nothing is promised about its content after a rejection.
            EXPECT_EQ(0xbeef, pid) << "product id written for a rejected line: " << c.line;
        }
    }
}

// The size passed is 5 although the buffer has 8 bytes, so a write past the stated size would show
// up inside the array. Four letters and the terminator fill bytes 0 to 4, and byte 5 must still
// hold its 'Q'.
TEST(ModelLine, NameIsCutToTheCallersSize) {
    char name[8];
    std::memset(name, 'Q', sizeof name);
    unsigned short pid = 0;
    EXPECT_EQ(1, parse_line("0x1,t,1,\"LongerThanEight\",1,1", name, 5, &pid));
    EXPECT_STREQ("Long", name);
    EXPECT_EQ('Q', name[5]);
}

// A new block has two free slots and already carries its mark. The null cases are part of the
// contract: deleting a null list does nothing, and adding to one gives null back.
TEST(SupportedModelList, FreshBlock) {
    sd_list *list = init_support_devices_list();
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(0, list->count);
    EXPECT_EQ(2, list->capacity);
    EXPECT_EQ(expected_size(2), static_cast<size_t>(list->size));
    EXPECT_TRUE(mark_at_size(list));
    delete_support_devices_list(list);
    delete_support_devices_list(nullptr);
    EXPECT_EQ(nullptr, add_element(nullptr, const_cast<char *>("0x1,t,1,\"A\",1,1")));
}

// Growth by two slots, 2 -> 4 -> ... -> 12, before the parse; the mark follows every time.
TEST(SupportedModelList, GrowsByTwoAndKeepsTheMark) {
    sd_list *list = init_support_devices_list();
    ASSERT_NE(nullptr, list);
    Elements want;
    for (int i = 1; i <= 12; ++i) {
        char line[64];
        // The id is written in hexadecimal and the name in decimal: element 10 is the line with
        // 0x000a and "Model 10". The id expected below is therefore simply the number i.
        std::snprintf(line, sizeof line, "0x%04x,text,1,\"Model %02d\",1,1", i, i);
        list = add(list, line);
        ASSERT_NE(nullptr, list);
        want.emplace_back(std::string("Model ") + (i < 10 ? "0" : "") + std::to_string(i), i);
        EXPECT_EQ(i, list->count);
        // Rounds i up to the next even number: 3 gives 4 / 2 * 2 = 4, and 12 gives 13 / 2 * 2 = 12
        // in integer arithmetic. Growth thus happens when an element finds no free slot, not as
        // soon as the last slot is filled.
        EXPECT_EQ((i + 1) / 2 * 2, list->capacity) << "after element " << i;
        EXPECT_EQ(expected_size(list->capacity), static_cast<size_t>(list->size));
        EXPECT_TRUE(mark_at_size(list)) << "after element " << i;
    }
    // Compared once more after five growths, so elements lost or damaged while the block was
    // enlarged are noticed.
    EXPECT_EQ(want, elements(list));

    // A rejected line at full capacity still grows the block.
    list = add(list, "no product id,text,1,\"X\",1,1");
    EXPECT_EQ(12, list->count);
    EXPECT_EQ(14, list->capacity);
    EXPECT_TRUE(mark_at_size(list));
    delete_support_devices_list(list);
}

namespace {
// Lets a test tell a growth that was tried and refused from one that was never tried.
int failing_growths = 0;
// Behaves like realloc out of memory: it returns null and leaves the old block untouched, so the
// list is still valid and still has to be freed.
void *failing_realloc(void *, size_t) {
    ++failing_growths;
    return nullptr;
}

// Replaces the list's growth function for the length of a scope. The destructor puts realloc back
// even when a failed assert leaves the test early, so later tests can grow their lists again.
struct FailingGrowth {
    FailingGrowth() { sd_list_realloc = failing_realloc; }
    ~FailingGrowth() { sd_list_realloc = realloc; }
};
} // namespace

// When the block cannot grow, the new element is dropped and the list stays as it was. The third
// line is lost for good: after growth works again the list holds First, Second and Fourth.
TEST(SupportedModelList, FailedGrowthKeepsTheElementsRead) {
    sd_list *list = init_support_devices_list();
    list = add(list, "0x1,t,1,\"First\",1,1");
    list = add(list, "0x2,t,1,\"Second\",1,1");
    {
        FailingGrowth failing;
        // Both slots are taken, so this line needs a growth. The old pointer must come back rather
        // than null, because callers overwrite their own pointer with the result and would
        // otherwise lose the block.
        sd_list *same = add(list, "0x3,t,1,\"Third\",1,1");
        ASSERT_EQ(list, same);
        EXPECT_EQ(1, failing_growths);
    }
    EXPECT_EQ((Elements{{"First", 1}, {"Second", 2}}), elements(list));
    EXPECT_EQ(2, list->capacity);
    EXPECT_TRUE(mark_at_size(list));
    // growth works again afterwards
    list = add(list, "0x4,t,1,\"Fourth\",1,1");
    EXPECT_EQ((Elements{{"First", 1}, {"Second", 2}, {"Fourth", 4}}), elements(list));
    delete_support_devices_list(list);
}

// The mark is checked before a list is used, and damage ends the process with the checking
// function's name in the error output. The threadsafe style starts the test program anew for each
// death check instead of going on from a bare fork.
TEST(SupportedModelListDeathTest, OverwrittenMarkStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sd_list *list = init_support_devices_list();
    ASSERT_NE(nullptr, list);
    // Offset 1 within the mark turns "LAST" into "LXST", the kind of damage a write past the last
    // slot would do.
    reinterpret_cast<char *>(list)[list->size + 1] = 'X';
    EXPECT_DEATH(check_support_devices_list(list), "check_support_devices_list");
    EXPECT_DEATH(add(list, "0x1,t,1,\"A\",1,1"), "check_support_devices_list");
    // The death checks ran in child processes, so the damage is still present in this one. The
    // mark is mended before the list is handed back.
    reinterpret_cast<char *>(list)[list->size + 1] = 'A';
    delete_support_devices_list(list);
}

// --- the model list files ---------------------------------------------------------------

class ModelDirectory : public ::testing::Test {
  protected:
    // Each test starts with an empty model directory and a fresh list. The error code overload
    // keeps remove_all from throwing, and a directory that does not exist is no error to it.
    void SetUp() override {
        std::error_code ec;
        std::filesystem::remove_all(TAMRIX_MODEL_DIR, ec);
        ASSERT_TRUE(harness::make_dirs(TAMRIX_MODEL_DIR));
        list_ = init_support_devices_list();
        ASSERT_NE(nullptr, list_);
    }
    void TearDown() override { delete_support_devices_list(list_); }

    // A failed assert leaves just this helper: the test is marked as failed, but its body runs on.
    void write(const std::string &file, const std::string &content) {
        ASSERT_TRUE(harness::write_file(std::string(TAMRIX_MODEL_DIR) + "/" + file, content));
    }
    // The list is passed by address because reading may grow it and so replace the pointer. The
    // result 0 is expected also when growth fails or the directory is missing, so it does not tell
    // whether anything was read.
    Elements scan() {
        EXPECT_EQ(0, scan_model_directory(&list_));
        EXPECT_TRUE(mark_at_size(list_));
        return elements(list_);
    }

    // Still null if SetUp stops at its first assert. TearDown runs even then and passes the null
    // on, which delete_support_devices_list accepts.
    sd_list *list_ = nullptr;
};

// Text after the header's closing bracket does no harm, and a line starting with # is skipped even
// if the rest is a good entry. Gamma ends right after its quote with CR LF, and neither character
// may get into the name. Entries sharing an id are both kept, and the last line counts without a
// line feed.
TEST_F(ModelDirectory, HeaderCommentsEmptyLinesAndLineEnds) {
    write("models.ini", "[Support Model] version 2\n"
                        "# a comment\n"
                        "\n"
                        "0x0101,Scanner$FL,1,\"Alpha\",1,1\r\n"
                        "0x0102,Scanner,1,\"Beta\",1,1\n"
                        "#0x0103,Scanner,1,\"Commented\",1,1\n"
                        "0x0104,Scanner,1,\"Gamma\"\r\n"
                        "0x0104,Scanner,1,\"Duplicate Gamma\",1,1\n"
                        "0x0105,Scanner,1,\"NoLineFeed\",1,1");
    EXPECT_EQ((Elements{{"Alpha", 0x101},
                        {"Beta", 0x102},
                        {"Gamma", 0x104},
                        {"Duplicate Gamma", 0x104},
                        {"NoLineFeed", 0x105}}),
              scan());
}

// The header has to be the very first line. A comment ahead of it makes the whole file ignored,
// although the entry below would be good by itself.
TEST_F(ModelDirectory, FilesWithoutHeaderAreIgnored) {
    write("comment-first.ini", "# models\n[Support Model]\n0x1,t,1,\"A\",1,1\n");
    write("other-section.ini", "[Other]\n0x2,t,1,\"B\",1,1\n");
    write("empty.ini", "");
    write("header-only.ini", "[Support Model]\n");
    EXPECT_EQ(Elements{}, scan());
}

// The name must end in lower-case .ini and must not start with a dot. Every file has its own id
// and model name, so a failure shows which file was wrongly read.
TEST_F(ModelDirectory, OnlyModelFileNamesAreRead) {
    auto file = [](int pid, const char *name) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "[Support Model]\n0x%x,t,1,\"%s\",1,1\n", pid, name);
        return std::string(buf);
    };
    write(".hidden.ini", file(1, "Hidden"));
    write("upper.INI", file(2, "Upper"));
    write(".ini", file(3, "Bare"));
    write("models.ini.bak", file(4, "Backup"));
    write("a.ini", file(5, "OneLetter"));
    EXPECT_EQ((Elements{{"OneLetter", 5}}), scan());
}

TEST_F(ModelDirectory, ScrambledFile) {
    const std::vector<std::string> plain = {
        "[Support Model]\n",
        "# scrambled comment\n",
        "0x0201,Scanner$FL,1,\"Scrambled One\",1,1\r\n",
        "0x0202,Scanner,1,\"Scrambled Two\",1,1\n",
        "\n",
    };
    std::string content;
    // Each line gets its own pair of characters, 'A' and 'z' for the first and 'E' and 'v' for the
    // fifth. A reader that carried the pair of one line over to the next would fail.
    for (size_t i = 0; i < plain.size(); ++i)
        content += scrambled(plain[i], static_cast<char>('A' + i), static_cast<char>('z' - i));
    // plain lines may be mixed in, and a cut-off scrambled line adds nothing
    content += "0x0203,Scanner,1,\"Plain Three\",1,1\n?#\n?#Q\n";
    write("scrambled.ini", content);
    EXPECT_EQ((Elements{{"Scrambled One", 0x201}, {"Scrambled Two", 0x202}, {"Plain Three", 0x203}}), scan());
}

// The file content comes from the program's output instead of encode_sub called in the test, so
// the installed program and the reader have to agree on the form.
TEST_F(ModelDirectory, FileScrambledByThePackagersProgram) {
    const std::string plain = "[Support Model]\n0x0301,Scanner,1,\"Packaged\",1,1\n";
    harness::RunResult r = harness::run({harness::bin_dir() + "/tamrix4-scramble", "#7"}, {}, 30, plain);
    ASSERT_EQ(0, r.status) << r.err;
    write("packaged.ini", r.out);
    EXPECT_EQ((Elements{{"Packaged", 0x301}}), scan());
}

// Lines are read in pieces of 239 characters; the rest of a longer line is a line of its own.
TEST_F(ModelDirectory, LongLinesAreReadInPieces) {
    std::string head = "0x0401,t,1,\"Head\",1,";
    // The text so far has 20 characters, so 219 letters 'p' bring the piece to exactly 239 and the
    // next piece starts at "4402".
    head += std::string(239 - head.size(), 'p');
    // a piece boundary one character off would change or drop the tail's product id
    write("long.ini", "[Support Model]\n" + head + "4402,t,1,\"Tail\",1,1\n");
    // The tail's id is read as hexadecimal without 0x. A boundary one character later would leave
    // "402" and give 0x402; one character earlier would leave "p4402", which has no leading digits
    // and is rejected.
    EXPECT_EQ((Elements{{"Head", 0x401}, {"Tail", 0x4402}}), scan());
}

TEST_F(ModelDirectory, GrowsAcrossFilesAndKeepsWhatWasReadWhenGrowthFails) {
    std::string content = "[Support Model]\n";
    for (int i = 1; i <= 5; ++i)
        content += "0x" + std::to_string(i) + ",t,1,\"M" + std::to_string(i) + "\",1,1\n";
    write("five.ini", content);
    {
        FailingGrowth failing;
        // The fresh list has two slots, so M1 and M2 are kept and the other three lines are
        // dropped, while the scan still reports 0.
        EXPECT_EQ((Elements{{"M1", 1}, {"M2", 2}}), scan());
    }
    // A new list takes the place of the half-filled one, so the second scan shows what one
    // undisturbed reading gives. TearDown frees the new list.
    delete_support_devices_list(list_);
    list_ = init_support_devices_list();
    EXPECT_EQ((Elements{{"M1", 1}, {"M2", 2}, {"M3", 3}, {"M4", 4}, {"M5", 5}}), scan());
    // Five elements need two growths, 2 to 4 and 4 to 6, which leaves one slot free.
    EXPECT_EQ(6, list_->capacity);
}

// The list gets an element first, so that a scan which emptied or replaced it would be noticed. A
// missing directory counts as success.
TEST_F(ModelDirectory, MissingDirectoryLeavesTheListAlone) {
    std::filesystem::remove_all(TAMRIX_MODEL_DIR);
    list_ = add(list_, "0x1,t,1,\"Kept\",1,1");
    sd_list *before = list_;
    EXPECT_EQ((Elements{{"Kept", 1}}), scan());
    EXPECT_EQ(before, list_);
}

// A bounded input file: a file of the bound's size is read whole, one byte more is refused
// with EFBIG, and a file that grows while it is read ends at the bound.
TEST(BoundedFile, ReadUpToTheBound) {
    const std::string path = "/tmp/bounded.ini";
    for (const long size : {100L, 101L}) {
        ASSERT_TRUE(harness::write_file(path, std::string(static_cast<size_t>(size), 'x')));
        // Cleared so that the EFBIG expected below can come only from this call and not from an
        // earlier one.
        errno = 0;
        FILE *f = open_bounded_file(path.c_str(), 100);
        EXPECT_EQ(f != nullptr, size == 100) << size;
        if (f != nullptr)
            std::fclose(f);
        else
            EXPECT_EQ(errno, EFBIG);
    }
    ASSERT_TRUE(harness::write_file(path, std::string(60, 'x')));
    FILE *f = open_bounded_file(path.c_str(), 100);
    ASSERT_NE(f, nullptr);
    FILE *grow = std::fopen(path.c_str(), "a");
    ASSERT_NE(grow, nullptr);
    // Appended through a second stream after the file was opened and its size of 60 was accepted.
    // The close that follows flushes the text, so it is in the file before the read.
    std::fputs(std::string(1000, 'y').c_str(), grow);
    std::fclose(grow);
    char buf[4096];
    // The buffer could take all 1060 bytes, so the bound alone ends the read: 60 bytes that were
    // there at opening and 40 of the appended ones.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 100u);
    std::fclose(f);
    unlink(path.c_str());
}
