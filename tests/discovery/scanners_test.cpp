// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The support check and its name helpers, the available-scanner list, the registration
// file reader and the rebuild of the list from the model and registration files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "enumdev.h"
#include "harness.h"
#include "modelenum.h"
#include "paths.h"

namespace {

// The list is one block obtained by its own functions, so it is handed back through
// delete_support_devices_list rather than by delete.
struct ListDeleter {
    void operator()(sd_list *l) const { delete_support_devices_list(l); }
};
using ListPtr = std::unique_ptr<sd_list, ListDeleter>;

// Builds a supported-model list from model lines and gives its ownership to the caller. Lines are
// copied because add_element wants a writable string, and the returned pointer is kept because a
// third line already makes the two-slot block grow.
ListPtr make_list(std::initializer_list<std::string> lines) {
    sd_list *list = init_support_devices_list();
    for (const std::string &line : lines) {
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        list = add_element(list, buf.data());
    }
    return ListPtr(list);
}

// All bits set, outside the 16-bit range of real ids. A check with this value rests on the name
// alone: "ModelOne" is then listed without its id being compared.
const unsigned long kNoPid = static_cast<unsigned long>(-1);

// A location argument: always 32 bytes, text and zeros.
struct Loc {
    char bytes[32] = {};
    // The text is cut to 31 characters, so at least one zero byte always follows it.
    explicit Loc(const char *text) { std::snprintf(bytes, sizeof bytes, "%s", text); }
};

// The list is a global shared by the tests of the process, so records of one test would show up in
// the next. Zeroing the whole structure also sets the count to 0.
void clear_available() {
    std::memset(&available_scanner_list, 0, sizeof available_scanner_list);
}

// Reading stops at the end of the field, because a location is a byte array and need not contain a
// terminator.
std::string location_text(const AvailableScanner &s) {
    return std::string(reinterpret_cast<const char *>(s.location),
                       strnlen(reinterpret_cast<const char *>(s.location), sizeof s.location));
}

// The parts of a record that the registration file decides. Whole lists can be compared in one
// expectation, order included.
struct Entry {
    std::string name, model, location;
    bool operator==(const Entry &o) const {
        return name == o.name && model == o.model && location == o.location;
    }
};
// GoogleTest finds this operator and prints readable records when two lists differ, instead of raw
// bytes.
std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "{" << e.name << " | " << e.model << " | " << e.location << "}";
}

// Copies the records in list order. The type is not looked at, so a USB record would be included
// too.
std::vector<Entry> net_entries() {
    std::vector<Entry> out;
    for (int i = 0; i < get_available_scanner_num(); ++i) {
        const AvailableScanner *s = select_available_scanner(i);
        out.push_back({s->name, s->model, location_text(*s)});
    }
    return out;
}

} // namespace

// --- support check ----------------------------------------------------------------------

TEST(SupportCheck, Table) {
    // No wildcard in this list, and two elements share a name under different ids. The second of
    // them cannot be reached by name, since the first match decides: "Twin Name" with 0x303 is a
    // mismatch.
    ListPtr plain = make_list({
        "0x0101,t,1,\"ModelOne\",1,1",
        "0x0202,t,1,\"Twin Name\",1,1",
        "0x0303,t,1,\"Twin Name\",1,1",
        "0x0404,t,1,\"Model100\",1,1",
    });
    // The wildcard stands before "Twin Name" on purpose: a listed name must win even if the search
    // meets the wildcard first.
    ListPtr wild = make_list({
        "0x0101,t,1,\"ModelOne\",1,1",
        "0x0000,t,1,\"*\",1,1",
        "0x0202,t,1,\"Twin Name\",1,1",
    });
    // The id is wider than the 16 bits stored in the list and must not be shortened before the
    // comparison. 0x10101 would become 0x101 and pass for ModelOne; it has to be a mismatch.
    struct Case {
        sd_list *list;
        const char *name;
        unsigned long pid;
        int result;
    } cases[] = {
        {plain.get(), "ModelOne", kNoPid, SUPPORT_LISTED},
        {plain.get(), "ModelOne", 0x101, SUPPORT_LISTED},
        {plain.get(), "ModelOne", 0x102, SUPPORT_PID_MISMATCH},
        {plain.get(), "ModelOne", 0x10101, SUPPORT_PID_MISMATCH},
        {plain.get(), "Model One", 0x101, SUPPORT_LISTED}, // blanks ignored
        {plain.get(), "modelone", kNoPid, SUPPORT_NONE}, // case counts in the name
        // two elements of one name: only the first decides
        {plain.get(), "Twin Name", 0x202, SUPPORT_LISTED},
        {plain.get(), "Twin Name", 0x303, SUPPORT_PID_MISMATCH},
        // the maker prefix (any case, with its blank) is skipped
        {plain.get(), "TAMRIX Model 100", kNoPid, SUPPORT_LISTED},
        {plain.get(), "tamrix Model 100", 0x404, SUPPORT_LISTED},
        {plain.get(), "TAMRIX Model 100", 0x10000, SUPPORT_PID_MISMATCH},
        {plain.get(), "TAMRIXModel100", kNoPid, SUPPORT_NONE},
        {plain.get(), "Model\t100", kNoPid, SUPPORT_NONE},
        {plain.get(), "Unknown", kNoPid, SUPPORT_NONE},
        {plain.get(), "", kNoPid, SUPPORT_NONE},
        {plain.get(), "*", kNoPid, SUPPORT_NONE},
        // a wildcard entry admits unlisted names, never overrides a listed one
        {wild.get(), "Unknown", kNoPid, SUPPORT_WILDCARD},
        {wild.get(), "Unknown", 0x999, SUPPORT_WILDCARD},
        {wild.get(), "", kNoPid, SUPPORT_WILDCARD},
        {wild.get(), "ModelOne", 0x102, SUPPORT_PID_MISMATCH},
        {wild.get(), "Twin Name", 0x202, SUPPORT_LISTED},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, is_supported_scanner(c.name, c.list, c.pid))
            << "\"" << c.name << "\" pid " << std::hex << c.pid
            << (c.list == wild.get() ? " (wildcard list)" : "");

    // With no elements, and so no wildcard, any name is unsupported.
    ListPtr empty = make_list({});
    EXPECT_EQ(SUPPORT_NONE, is_supported_scanner("ModelOne", empty.get(), kNoPid));
}

// The list may grow between two checks: what joined it counts, and an element of a name
// (blanks aside) that came first still decides.
TEST(SupportCheck, ElementsAddedAfterACheckCount) {
    // The first check runs before the list grows, so anything remembered from it must not hide the
    // elements that are added later.
    ListPtr list = make_list({"0x0101,t,1,\"ModelOne\",1,1"});
    EXPECT_EQ(SUPPORT_NONE, is_supported_scanner("Later", list.get(), kNoPid));
    // Ownership is given up during the additions because add_element may move the block, and the
    // smart pointer would then free a stale address. The list has one element: the first addition
    // fills the two slots and the second makes it grow.
    sd_list *grown = list.release();
    for (const char *line :
         {"0x0202,t,1,\"Later\",1,1", "0x0303,t,1,\"Model One\",1,1", "0x0000,t,1,\"*\",1,1"}) {
        std::vector<char> buf(line, line + std::strlen(line) + 1);
        grown = add_element(grown, buf.data());
    }
    list.reset(grown);
    EXPECT_EQ(SUPPORT_LISTED, is_supported_scanner("Later", list.get(), 0x202));
    // "Model One" equals the earlier "ModelOne" once blanks are ignored. That element has id
    // 0x101, so 0x303 is a mismatch although an element with exactly this name and id exists.
    EXPECT_EQ(SUPPORT_PID_MISMATCH, is_supported_scanner("Model One", list.get(), 0x303));
    EXPECT_EQ(SUPPORT_WILDCARD, is_supported_scanner("Unknown", list.get(), kNoPid));
}

// An unknown id returns 0 and leaves the buffer alone. With two elements of one id the first gives
// the name. A result too long for the buffer is cut and still counts as found: six bytes hold
// "ABCDE" and the terminator.
TEST(SupportCheck, NameByProductId) {
    ListPtr list = make_list({
        "0x0202,t,1,\"First Of Two\",1,1",
        "0x0202,t,1,\"Second Of Two\",1,1",
        "0x0303,t,1,\"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234\",1,1",
    });
    char out[64] = "untouched";
    EXPECT_EQ(0, get_name_by_pid(list.get(), 0x0999, out, sizeof out));
    EXPECT_STREQ("untouched", out);
    EXPECT_EQ(1, get_name_by_pid(list.get(), 0x0202, out, sizeof out));
    EXPECT_STREQ("First Of Two", out);
    EXPECT_EQ(1, get_name_by_pid(list.get(), 0x0303, out, sizeof out));
    EXPECT_STREQ("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", out);
    char small[6];
    EXPECT_EQ(1, get_name_by_pid(list.get(), 0x0303, small, sizeof small));
    EXPECT_STREQ("ABCDE", small);
}

// Quotes matter only if the text begins with one: it is dropped and the text ends at the next
// quote, or at its own end if there is none. So "a"b" gives a, while in"side" stays as it is.
TEST(NameHelpers, RemoveDoubleQuotation) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"\"Model A\"", "Model A"},
        {"\"Open", "Open"},
        {"Plain", "Plain"},
        {"\"a\"b\"", "a"},
        {"\"\"", ""},
        {"\"", ""},
        {"", ""},
        {"in\"side\"", "in\"side\""},
    };
    for (const Case &c : cases) {
        char buf[32];
        // The helper changes its argument in place, so it works on a copy and not on the literal
        // of the table.
        std::snprintf(buf, sizeof buf, "%s", c.in);
        remove_double_quotation(buf);
        EXPECT_STREQ(c.out, buf) << c.in;
    }
}

// The maker's name goes only together with a blank or underscore after it, in any case, and also
// when it stands there twice. "TAMRIX" alone stays, while "TAMRIX " becomes empty. The word series
// is cut off with everything behind it, as "Model SERIES extra" shows.
TEST(NameHelpers, RemoveVendorNameAndPostfix) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"TAMRIX Doc Station series", "Doc Station"},
        {"Tamrix_DS900_Series", "DS900"},
        {"tamrix LongModelName123", "LongModelName123"},
        {"TAMRIX tamrix_X1", "X1"},
        {"Model Y", "Model Y"},
        {"Model SERIES extra", "Model"},
        {"TAMRIX", "TAMRIX"},
        {"TAMRIX ", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        remove_vendor_name_and_postfix(buf);
        EXPECT_STREQ(c.out, buf) << c.in;
    }
}

// --- the available-scanner list ---------------------------------------------------------

class AvailableList : public ::testing::Test {
  protected:
    void SetUp() override { clear_available(); }
    void TearDown() override { clear_available(); }
};

TEST_F(AvailableList, HoldsSixteenInOrder) {
    for (int i = 0; i < 17; ++i) {
        char name[16], loc[32] = {};
        std::snprintf(name, sizeof name, "scanner%02d", i);
        std::snprintf(loc, sizeof loc, "10.0.0.%d", i);
        const int type = i % 2 ? SCANNER_TYPE_NET : SCANNER_TYPE_USB;
        // The result is the new number of records, so 1 to 16 for the first sixteen calls and 0
        // for the refused one. The addresses differ because a repeated network address would be
        // refused for another reason.
        EXPECT_EQ(i < 16 ? i + 1 : 0, add_available_scanner_to_list(name, "M", "V", nullptr, type, loc, 16));
    }
    ASSERT_EQ(16, get_available_scanner_num());
    for (int i = 0; i < 16; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "scanner%02d", i);
        EXPECT_STREQ(name, select_available_scanner(i)->name);
        EXPECT_EQ(i % 2 ? SCANNER_TYPE_NET : SCANNER_TYPE_USB, select_available_scanner(i)->type);
    }
    // An index outside the list gives null, just past the end as well as below zero.
    EXPECT_EQ(nullptr, select_available_scanner(16));
    EXPECT_EQ(nullptr, select_available_scanner(-1));
    // a larger limit cannot push the list past its 16 records
    EXPECT_EQ(0, add_available_scanner_to_list("x", "M", "V", nullptr, SCANNER_TYPE_USB,
                                               Loc("10.9.9.9").bytes, 100));
    EXPECT_EQ(16, get_available_scanner_num());
}

// Two different refusals are told apart by their result: -1 for a network address that is already
// listed and 0 for a list that has reached the caller's limit.
TEST_F(AvailableList, SmallerLimitAndDuplicateAddresses) {
    unsigned char usb[32] = {0x5e, 0x3b, 0x01, 0x02, 1, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(1, add_available_scanner_to_list("u", "M", "V", "M", SCANNER_TYPE_USB, usb, 16));
    // USB records are never compared: the same model on the same bytes is added again
    EXPECT_EQ(2, add_available_scanner_to_list("u", "M", "V", "M", SCANNER_TYPE_USB, usb, 16));
    char a[32] = "192.168.1.5";
    // The first address is a beginning of this one. It must still be accepted, so addresses have
    // to be compared to their ends.
    char b[32] = "192.168.1.50";
    EXPECT_EQ(3, add_available_scanner_to_list("n1", "M", "V", nullptr, SCANNER_TYPE_NET, a, 16));
    EXPECT_EQ(-1, add_available_scanner_to_list("n2", "M", "V", nullptr, SCANNER_TYPE_NET, a, 16));
    EXPECT_EQ(4, add_available_scanner_to_list("n3", "M", "V", nullptr, SCANNER_TYPE_NET, b, 16));
    // Four records are present and the limit is 4, so a new address is refused although the list
    // itself has room for sixteen.
    EXPECT_EQ(0, add_available_scanner_to_list("n4", "M", "V", nullptr, SCANNER_TYPE_NET,
                                               Loc("10.1.1.1").bytes, 4));
    // the duplicate test comes before the limit
    EXPECT_EQ(-1, add_available_scanner_to_list("n5", "M", "V", nullptr, SCANNER_TYPE_NET, b, 4));
    ASSERT_EQ(4, get_available_scanner_num());
    // This location is binary with zero bytes in between, so all 32 bytes are compared; a string
    // comparison would stop at the first zero.
    EXPECT_EQ(0, std::memcmp(usb, select_available_scanner(1)->location, 32));
    EXPECT_STREQ("n3", select_available_scanner(3)->name);
}

// The text fields keep 63 characters and a terminator: 63 letters come back whole, while 70 and
// 300 are cut. Long texts do not make the call fail, and a null USB model is stored as an empty
// text.
TEST_F(AvailableList, TextsAreCutToTheirFields) {
    const std::string s63(63, 'a'), s70(70, 'b'), s300(300, 'c');
    EXPECT_EQ(1, add_available_scanner_to_list(s63.c_str(), s70.c_str(), s300.c_str(), s63.c_str(),
                                               SCANNER_TYPE_USB, Loc("loc").bytes, 16));
    EXPECT_EQ(2, add_available_scanner_to_list(s70.c_str(), s63.c_str(), "Tamrix", nullptr, SCANNER_TYPE_NET,
                                               Loc("loc").bytes, 16));
    const AvailableScanner *a = select_available_scanner(0);
    EXPECT_EQ(s63, a->name);
    EXPECT_EQ(s70.substr(0, 63), a->model);
    EXPECT_EQ(s300.substr(0, 63), a->vendor);
    EXPECT_EQ(s63, a->usb_model);
    const AvailableScanner *b = select_available_scanner(1);
    EXPECT_EQ(s70.substr(0, 63), b->name);
    EXPECT_STREQ("", b->usb_model);
    EXPECT_STREQ("", b->registored_name);
}

// Unlike the fields filled when a record is added, a registered name that does not fit is refused
// whole. 63 characters are stored, 64 give -1 and leave the earlier name in place. An index at or
// past the count gives -1 when setting and null when reading.
TEST_F(AvailableList, RegisteredNames) {
    add_available_scanner_to_list("a", "M", "V", nullptr, SCANNER_TYPE_USB, Loc("l").bytes, 16);
    EXPECT_EQ(-1, set_registored_scanner_name(0, std::string(64, 'x').c_str()));
    EXPECT_STREQ("", get_registored_scanner_name(0));
    EXPECT_EQ(0, set_registored_scanner_name(0, std::string(63, 'y').c_str()));
    EXPECT_EQ(std::string(63, 'y'), get_registored_scanner_name(0));
    EXPECT_EQ(-1, set_registored_scanner_name(0, std::string(64, 'z').c_str()));
    EXPECT_EQ(std::string(63, 'y'), get_registored_scanner_name(0));
    EXPECT_EQ(-1, set_registored_scanner_name(1, "beyond the count"));
    EXPECT_EQ(nullptr, get_registored_scanner_name(1));
}

// --- the registration file --------------------------------------------------------------

class RegistrationFile : public ::testing::Test {
  protected:
    // Files left by an earlier test would change the results, so both go. The error code overload
    // is used because a missing file must not throw or count as a failure.
    void SetUp() override {
        clear_available();
        std::error_code ec;
        std::filesystem::remove(TAMRIX_BACKEND_NETDEVICE_FILE, ec);
        std::filesystem::remove(TAMRIX_SETTINGS_FILE, ec); // no "Browse": no mDNS
    }
    void TearDown() override { clear_available(); }

    // The short model "Mo" serves the row with "Mo=del", whose reading ends at the equals sign:
    // what is left must be a listed model for the line to give a record.
    static ListPtr listed() {
        return make_list(
            {"0x1001,t,1,\"ModelA\",1,1", "0x1002,t,1,\"Model B\",1,1", "0x1003,t,1,\"Mo\",1,1"});
    }
    // "Model B" is absent here. Names other than ModelA, including an empty one, match the
    // wildcard.
    static ListPtr with_wildcard() { return make_list({"0x1001,t,1,\"ModelA\",1,1", "0x0,t,1,\"*\",1,1"}); }
    // Replaces the registration file and reads it, returning the number of scanners added. The
    // Other value is passed directly, so these tests need no settings file. A failed write is
    // reported without stopping, since an assert cannot leave a function that returns a value.
    int read(const std::string &content, sd_list *list, int other) {
        EXPECT_TRUE(harness::write_file(TAMRIX_BACKEND_NETDEVICE_FILE, content));
        return enum_my_net_scanner_from_ini(list, other);
    }
};

TEST_F(RegistrationFile, LineForms) {
    // Lengths around the limits of the reader: 63 fits a name field, 70 is cut to 63, 200 is also
    // over the 127 characters at which the reading of a line ends, and 40 is over the 31 that a
    // location holds.
    const std::string n63(63, 'n'), n70(70, 'm'), n200(200, 'w'), node40(40, 'h');
    // Each row gives a file content, the list and Other value to read it with, and the records
    // wanted. Where reading ends early, the fields after that point stay empty, and an empty model
    // can be admitted only by the wildcard, as "*". Models admitted that way get a star in front,
    // so 200 letters M become the star and 62 letters, 63 characters together.
    struct Case {
        const char *what;
        std::string content;
        bool wildcard;
        int other;
        std::vector<Entry> want;
    } cases[] = {
        {"address form as the tool writes it",
         "DEVICE=office , \"ModelA\" , 0x3b5e:0x1001 , IP-ADDRESS=192.168.0.10 , FLAG=$FL1\n",
         false,
         0,
         {{"office", "ModelA", "192.168.0.10"}}},
        {"bare commas",
         "DEVICE=office,\"ModelA\",0x3b5e:0x1001,IP-ADDRESS=192.168.0.10,FLAG=$FL1\n",
         false,
         0,
         {{"office", "ModelA", "192.168.0.10"}}},
        {"node-name form",
         "DEVICE=lab , \"Model B\" , Unknown , NODENAME=scan-1.local , FLAG=\n",
         false,
         0,
         {{"lab", "Model B", "scan-1.local"}}},
        {"both forms: the address wins",
         "DEVICE=x , \"ModelA\" , Unknown , IP-ADDRESS=10.0.0.1 , NODENAME=other , FLAG=\n",
         false,
         0,
         {{"x", "ModelA", "10.0.0.1"}}},
        {"quoted name and address",
         "DEVICE=\"desk\" , \"ModelA\" , Unknown , IP-ADDRESS=\"10.0.0.2\" , FLAG=\n",
         false,
         0,
         {{"desk", "ModelA", "10.0.0.2"}}},
        {"no line feed at the end",
         "DEVICE=y , \"ModelA\" , Unknown , IP-ADDRESS=10.0.0.3",
         false,
         0,
         {{"y", "ModelA", "10.0.0.3"}}},
        {"CRLF line end",
         "DEVICE=y , \"ModelA\" , Unknown , IP-ADDRESS=10.0.0.3\r\n",
         false,
         0,
         {{"y", "ModelA", "10.0.0.3"}}},
        {"skipped lines",
         "log=/tmp/qv_sane.log , 1 , w\n# DEVICE=c , \"ModelA\" , Unknown , IP-ADDRESS=1.1.1.1\n"
         "\n[DEVICE]\nDEVICE\nXDEVICE=z , \"ModelA\" , Unknown , IP-ADDRESS=1.1.1.2\n"
         " DEVICE=z , \"ModelA\" , Unknown , IP-ADDRESS=1.1.1.3\n",
         false,
         0,
         {}},
        {"unlisted model", "DEVICE=u , \"Unlisted\" , Unknown , IP-ADDRESS=1.2.3.4\n", false, 1, {}},
        {"wildcard model with Other 1",
         "DEVICE=w , \"Unlisted\" , Unknown , IP-ADDRESS=1.2.3.4\n",
         true,
         1,
         {{"w", "*Unlisted", "1.2.3.4"}}},
        {"wildcard model with Other 0",
         "DEVICE=w , \"Unlisted\" , Unknown , IP-ADDRESS=1.2.3.4\n",
         true,
         0,
         {}},
        {"wildcard model with Other 2",
         "DEVICE=w , \"Unlisted\" , Unknown , IP-ADDRESS=1.2.3.4\n",
         true,
         2,
         {}},
        {"'=' in the model ends the line's reading",
         "DEVICE=e , \"Mo=del\" , Unknown , IP-ADDRESS=1.2.3.5\n",
         false,
         0,
         {{"e", "Mo", ""}}},
        {"model quotes missing, no wildcard",
         "DEVICE=q , ModelA , Unknown , IP-ADDRESS=1.2.3.6\n",
         false,
         1,
         {}},
        {"model quotes missing, wildcard and Other 1",
         "DEVICE=q , ModelA , Unknown , IP-ADDRESS=1.2.3.6\n",
         true,
         1,
         {{"q", "*", ""}}},
        {"a blank inside the name",
         "DEVICE=\"Model A\" , \"ModelA\" , Unknown , IP-ADDRESS=1.2.3.7\n",
         true,
         1,
         {{"Model", "*", ""}}},
        {"duplicate addresses: the first line stays",
         "DEVICE=first , \"ModelA\" , Unknown , IP-ADDRESS=10.1.1.1\n"
         "DEVICE=second , \"Model B\" , Unknown , IP-ADDRESS=10.1.1.1\n"
         "DEVICE=third , \"ModelA\" , Unknown , NODENAME=10.1.1.1\n",
         false,
         0,
         {{"first", "ModelA", "10.1.1.1"}}},
        {"unadmitted line takes no place",
         "DEVICE=bad , \"Unlisted\" , Unknown , IP-ADDRESS=10.2.2.2\n"
         "DEVICE=good , \"ModelA\" , Unknown , IP-ADDRESS=10.2.2.2\n",
         false,
         0,
         {{"good", "ModelA", "10.2.2.2"}}},
        {"name of 63 characters",
         "DEVICE=" + n63 + " , \"ModelA\" , Unknown , IP-ADDRESS=1.1.1.1\n",
         false,
         0,
         {{n63, "ModelA", "1.1.1.1"}}},
        {"name of 70 characters",
         "DEVICE=" + n70 + " , \"ModelA\" , Unknown , IP-ADDRESS=1.1.1.1\n",
         false,
         0,
         {{n70.substr(0, 63), "ModelA", "1.1.1.1"}}},
        {"name over 127 characters ends the line's reading",
         "DEVICE=" + n200 + " , \"ModelA\" , Unknown , IP-ADDRESS=1.1.1.1\n",
         true,
         1,
         {{n200.substr(0, 63), "*", ""}}},
        {"node name cut to 31 characters",
         "DEVICE=h , \"ModelA\" , Unknown , NODENAME=" + node40 + " , FLAG=\n",
         false,
         0,
         {{"h", "ModelA", node40.substr(0, 31)}}},
        {"long model field is cut, not overrun",
         "DEVICE=l , \"" + std::string(200, 'M') + "\" , Unknown , IP-ADDRESS=1.1.1.8\n",
         true,
         1,
         {{"l", "*" + std::string(62, 'M'), ""}}},
    };
    for (const Case &c : cases) {
        // SetUp runs once for the whole table, so the list is emptied for each row. Otherwise
        // addresses used by several rows would be refused as duplicates.
        clear_available();
        ListPtr list = c.wildcard ? with_wildcard() : listed();
        // The returned number must agree with the records found in the list, so a refused or
        // duplicate line must not be counted.
        const int added = read(c.content, list.get(), c.other);
        EXPECT_EQ(static_cast<int>(c.want.size()), added) << c.what;
        EXPECT_EQ(c.want, net_entries()) << c.what;
        for (int i = 0; i < get_available_scanner_num(); ++i) {
            const AvailableScanner *s = select_available_scanner(i);
            EXPECT_EQ(SCANNER_TYPE_NET, s->type) << c.what;
            EXPECT_STREQ("Tamrix", s->vendor) << c.what;
            EXPECT_STREQ("", s->usb_model) << c.what;
            // The bytes after the text must be zero up to the end of the field. With an empty
            // location this covers the whole field.
            for (size_t k = location_text(*s).size(); k < sizeof s->location; ++k)
                EXPECT_EQ(0, s->location[k]) << c.what << " byte " << k;
        }
    }
}

// Lines are read in pieces of 276 characters; the rest of a longer line is a line of its own.
TEST_F(RegistrationFile, LongLinesAreReadInPieces) {
    ListPtr list = listed();
    // The comment fills one piece exactly, # and 275 letters, so the next piece begins with
    // DEVICE=. A boundary one character off would leave "xDEVICE=" or "EVICE=", and no scanner
    // would be added.
    const std::string comment = "#" + std::string(275, 'x');
    EXPECT_EQ(1, read(comment + "DEVICE=tail , \"ModelA\" , Unknown , IP-ADDRESS=5.5.5.5\n", list.get(), 0));
    EXPECT_EQ((std::vector<Entry>{{"tail", "ModelA", "5.5.5.5"}}), net_entries());
}

TEST_F(RegistrationFile, SixteenAtMost) {
    ListPtr list = listed();
    std::string content;
    for (int i = 0; i < 18; ++i)
        content += "DEVICE=s" + std::to_string(i) + " , \"ModelA\" , Unknown , IP-ADDRESS=10.0.0." +
                   std::to_string(i) + "\n";
    EXPECT_EQ(16, read(content, list.get(), 0));
    ASSERT_EQ(16, get_available_scanner_num());
    EXPECT_STREQ("s0", select_available_scanner(0)->name);
    EXPECT_STREQ("s15", select_available_scanner(15)->name);
}

// The reader itself reports a missing file with -1, so a caller that adds up counts must not use
// the result unchecked.
TEST_F(RegistrationFile, MissingFile) {
    ListPtr list = listed();
    EXPECT_EQ(-1, enum_my_net_scanner_from_ini(list.get(), 1));
    // the network enumeration counts a missing file as none
    EXPECT_EQ(0, enum_my_net_scanner(list.get(), 1));
    EXPECT_EQ(0, get_available_scanner_num());
}

// With no settings file there is no search of the network, so the count comes from the file alone:
// one scanner given by address and one by node name.
TEST_F(RegistrationFile, NetworkEnumerationCountsTheFilesScanners) {
    ListPtr list = listed();
    ASSERT_TRUE(harness::write_file(TAMRIX_BACKEND_NETDEVICE_FILE,
                                    "DEVICE=a , \"ModelA\" , Unknown , IP-ADDRESS=1.0.0.1\n"
                                    "DEVICE=b , \"Model B\" , Unknown , NODENAME=b.local\n"));
    EXPECT_EQ(2, enum_my_net_scanner(list.get(), 0));
    EXPECT_EQ(2, get_available_scanner_num());
}

// --- the whole rebuild ------------------------------------------------------------------

class Rebuild : public ::testing::Test {
  protected:
    // The rebuild reads three inputs from fixed paths: the model directory, the registration file
    // and the settings. All are removed so that a test sees just what it writes itself.
    void SetUp() override {
        std::error_code ec;
        std::filesystem::remove_all(TAMRIX_MODEL_DIR, ec);
        std::filesystem::remove(TAMRIX_BACKEND_NETDEVICE_FILE, ec);
        std::filesystem::remove(TAMRIX_SETTINGS_FILE, ec);
        clear_available();
    }
    void TearDown() override { clear_available(); }
};

// The same registrations are listed twice under different settings. "Other" is not a listed model
// and matches only the wildcard, so it depends on the Other setting. The record added by hand must
// be gone after the first rebuild.
TEST_F(Rebuild, ListsRegisteredScannersOfListedModelsAfresh) {
    ASSERT_TRUE(harness::write_file(std::string(TAMRIX_MODEL_DIR) + "/models.ini",
                                    "[Support Model]\n0x1001,t,1,\"ModelA\",1,1\n0x0,t,1,\"*\",1,1\n"));
    ASSERT_TRUE(harness::write_file(TAMRIX_BACKEND_NETDEVICE_FILE,
                                    "DEVICE=one , \"ModelA\" , Unknown , IP-ADDRESS=1.0.0.1\n"
                                    "DEVICE=two , \"Other\" , Unknown , IP-ADDRESS=1.0.0.2\n"));
    // leftovers of an earlier enumeration go
    add_available_scanner_to_list("old", "M", "V", nullptr, SCANNER_TYPE_NET, Loc("9.9.9.9").bytes, 16);

    initialize_available_scanners(); // "Other" absent: 0
    EXPECT_EQ((std::vector<Entry>{{"one", "ModelA", "1.0.0.1"}}), net_entries());

    // The setting changes between two rebuilds in one process, so it has to be read again each
    // time instead of being remembered from the first.
    ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, "Other=1\n"));
    initialize_available_scanners();
    // The second scanner now appears, with the star that marks a model admitted by the wildcard.
    // The first is there once, not twice, after two rebuilds.
    EXPECT_EQ((std::vector<Entry>{{"one", "ModelA", "1.0.0.1"}, {"two", "*Other", "1.0.0.2"}}),
              net_entries());
}

// Other=1 does not admit anything by itself: without a model file there is neither a listed name
// nor a wildcard entry to match, so even a well-formed registration is left out.
TEST_F(Rebuild, NoReadableModelFileListsNothing) {
    ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, "Other=1\n"));
    ASSERT_TRUE(harness::write_file(TAMRIX_BACKEND_NETDEVICE_FILE,
                                    "DEVICE=one , \"ModelA\" , Unknown , IP-ADDRESS=1.0.0.1\n"));
    initialize_available_scanners();
    EXPECT_EQ(0, get_available_scanner_num());
}
