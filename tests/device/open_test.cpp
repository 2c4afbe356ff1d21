// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Opening a scanner through sane_open: the name lookup, the SDK selection and connection
// check, the capability query, and the release of everything on every failure.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sane/sane.h>

#include "backend_fixture.h"
#include "device.h"
#include "enumdev.h"

using namespace backfix;

namespace {

// Opens registered network scanners through sane_open against a simulated SDK and checks what the
// handle then offers, or that nothing stays behind when the open is refused. Each test writes the
// registrations and the device file before sane_init, because names such as net1;dev0 come from
// the order of registration while capabilities come from the device section with the same address.
// Options are read by number, so a change in the option order breaks these tests. Handles are
// closed before sane_exit, and expect_balanced comes last.
class Open : public BackendTest {};

// One registered network scanner; its simulated device answers as `keys` say.
TEST_F(Open, FailuresAreRefusedAndReleaseEverything) {
    // One thing is wrong in each case. The first three use a healthy device and a name that is not
    // listed; the others use the listed name and make one SDK step fail. A connection answer of 2
    // is refused like 0, so being nonzero is not enough.
    struct Case {
        const char *what;
        const char *name;
        const char *keys;
    } cases[] = {
        {"unknown name", "net1;dev9", ""},
        {"empty name", "", ""},
        {"name differing in case", "NET1;DEV0", ""},
        {"selection refused", "net1;dev0", "select_result=0x70210005\n"},
        {"connection answers 0", "net1;dev0", "check_connection=0\n"},
        {"connection answers 2", "net1;dev0", "check_connection=2\n"},
        {"selected device info fails", "net1;dev0", "getselected_result=0x11\n"},
        {"capability query fails", "net1;dev0", "query_caps_result=0x12\n"},
    };
    write_registrations({{"office", "QX-100", "192.0.2.10"}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The keys follow the section header directly, so they apply to this one device.
        simfix::use_device_file(std::string("[device net:192.0.2.10]\n") + c.keys);
        blocks_before = outstanding_blocks();
        table_before = malloc_tbl_count;
        ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
        SANE_Handle h = nullptr;
        // No handle comes back and sane_close is not called, so the balance check below holds only
        // if sane_open released what it had taken before the failing step.
        EXPECT_EQ(sane_open(c.name, &h), SANE_STATUS_INVAL);
        sane_exit();
        expect_balanced();
    }
}

TEST_F(Open, ListedNetworkScannerOpensAndCloses) {
    write_registrations({{"office", "QX-100", "192.0.2.10"}});
    simfix::use_device_file("[device net:192.0.2.10]\nresolutions=150,300\nmodes=bw,gray\n");
    ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
    SANE_Handle h = nullptr;
    ASSERT_EQ(sane_open("net1;dev0", &h), SANE_STATUS_GOOD);
    ASSERT_NE(h, nullptr);
    const SANE_Option_Descriptor *mode = sane_get_option_descriptor(h, 2);
    ASSERT_NE(mode, nullptr);
    ASSERT_EQ(mode->constraint_type, SANE_CONSTRAINT_STRING_LIST);
    EXPECT_STREQ(mode->constraint.string_list[0], "Black & White");
    EXPECT_STREQ(mode->constraint.string_list[1], "True Gray");
    // The null entry ends the list right after the two modes named in the device file, so no
    // colour mode is offered.
    EXPECT_EQ(mode->constraint.string_list[2], nullptr);
    sane_close(h);
    sane_exit();
    expect_balanced();
}

// The constraint is a union and its type is not checked here: call this only for an option with a
// string list, which ends with a null pointer.
std::vector<std::string> strings(const SANE_Option_Descriptor *o) {
    std::vector<std::string> out;
    for (int i = 0; o->constraint.string_list[i]; i++)
        out.push_back(o->constraint.string_list[i]);
    return out;
}

// A SANE word list begins with its own length: {2, 100, 300} is read from index 1 up to, but not
// including, index 3. Only valid for an option with a word list.
std::vector<int> words(const SANE_Option_Descriptor *o) {
    return std::vector<int>(o->constraint.word_list + 1,
                            o->constraint.word_list + 1 + o->constraint.word_list[0]);
}

// Two handles at once on devices with different capabilities: each keeps its own lists,
// ranges and values, also after the other one is closed.
TEST_F(Open, TwoHandlesWithDifferentCapabilities) {
    write_registrations({{"office", "QX-100", "192.0.2.10"}, {"lab", "QX-200", "192.0.2.11"}});
    simfix::use_device_file("[device net:192.0.2.10]\n"
                            "resolutions=100,300\nmodes=bw\nflatbed=1\nadf=0\nduplex=0\ncard_slot=0\n"
                            "fb_max=21600,29700\nadf_max=0,0\n"
                            "[device net:192.0.2.11]\n"
                            "resolutions=150,600\nmodes=gray,color\nflatbed=0\nadf=1\nduplex=1\ncard_slot=0\n"
                            "adf_alignment=0\nadf_max=21000,35600\nfb_max=0,0\n");
    ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);

    SANE_Handle first = nullptr, second = nullptr;
    ASSERT_EQ(sane_open("net1;dev0", &first), SANE_STATUS_GOOD);
    ASSERT_EQ(sane_open("net1;dev1", &second), SANE_STATUS_GOOD);

    auto check_first = [&]() {
        EXPECT_EQ(strings(sane_get_option_descriptor(first, 2)), std::vector<std::string>{"Black & White"});
        EXPECT_EQ(words(sane_get_option_descriptor(first, 3)), (std::vector<int>{100, 300}));
        EXPECT_EQ(strings(sane_get_option_descriptor(first, 4)), std::vector<std::string>{"FlatBed"});
        EXPECT_EQ(sane_get_option_descriptor(first, 15)->constraint.range->max,
                  SANE_FIX(216.0) / 6553 * 6553);
        EXPECT_EQ(sane_get_option_descriptor(first, 16)->constraint.range->max,
                  SANE_FIX(297.0) / 6553 * 6553);
    };
    check_first();
    EXPECT_EQ(strings(sane_get_option_descriptor(second, 2)),
              (std::vector<std::string>{"24bit Color[Fast]", "True Gray"}));
    EXPECT_EQ(words(sane_get_option_descriptor(second, 3)), (std::vector<int>{150, 600}));
    EXPECT_EQ(strings(sane_get_option_descriptor(second, 4)),
              (std::vector<std::string>{"Automatic Document Feeder(left aligned)",
                                        "Automatic Document Feeder(left aligned,Duplex)"}));
    EXPECT_EQ(sane_get_option_descriptor(second, 15)->constraint.range->max, SANE_FIX(210.0) / 6553 * 6553);
    EXPECT_EQ(sane_get_option_descriptor(second, 16)->constraint.range->max, SANE_FIX(356.0) / 6553 * 6553);

    char text[64] = {0};
    ASSERT_EQ(sane_control_option(first, 2, SANE_ACTION_GET_VALUE, text, nullptr), SANE_STATUS_GOOD);
    EXPECT_STREQ(text, "Black & White");
    ASSERT_EQ(sane_control_option(second, 2, SANE_ACTION_GET_VALUE, text, nullptr), SANE_STATUS_GOOD);
    EXPECT_STREQ(text, "24bit Color[Fast]");

    sane_close(second);
    check_first();
    SANE_Word dpi = 300;
    SANE_Int info = 0;
    EXPECT_EQ(sane_control_option(first, 3, SANE_ACTION_SET_VALUE, &dpi, &info), SANE_STATUS_GOOD);
    dpi = 600; // the closed handle's resolution
    EXPECT_EQ(sane_control_option(first, 3, SANE_ACTION_SET_VALUE, &dpi, &info), SANE_STATUS_INVAL);
    snprintf(text, sizeof(text), "flat");
    EXPECT_EQ(sane_control_option(first, 4, SANE_ACTION_SET_VALUE, text, &info), SANE_STATUS_GOOD);
    EXPECT_STREQ(text, "FlatBed");

    sane_close(first);
    sane_exit();
    expect_balanced();
}

// The SDK is told which device to take: the network kind with the device and address fields.
TEST_F(Open, SelectionNamesTheRegisteredDevice) {
    write_registrations({{"office", "QX-100", "192.0.2.10"}, {"lab", "QX-200", "192.0.2.11"}});
    // Only the second address is known to the simulator: opening it proves the DevInfo's
    // address field; the first one cannot be selected.
    simfix::use_device_file("[device net:192.0.2.11]\n");
    ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
    SANE_Handle h = nullptr;
    // The refused open must also leave the SDK ready for the next selection.
    EXPECT_EQ(sane_open("net1;dev0", &h), SANE_STATUS_INVAL);
    ASSERT_EQ(sane_open("net1;dev1", &h), SANE_STATUS_GOOD);
    DevInfo info;
    memset(&info, 0, sizeof(info));
    // Asked while the handle is still open, so that the answer describes the selection sane_open
    // made. Kind 2 and subkind 3 are the values select_network_device in sim_support.h uses too.
    ASSERT_EQ(wqsdkwrapper_GetSelectedDevInfo(&info), 0);
    EXPECT_EQ(info.kind, 2);
    EXPECT_EQ(info.subkind, 3);
    EXPECT_STREQ(info.deviceName, "net1;dev1");
    EXPECT_STREQ(info.address, "192.0.2.11");
    EXPECT_EQ(info.usbVendorId, 0);
    EXPECT_EQ(info.usbProductId, 0);
    sane_close(h);
    sane_exit();
    expect_balanced();
}

} // namespace
