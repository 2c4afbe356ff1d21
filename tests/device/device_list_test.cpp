// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The device list handed to front ends: the three device-name forms, the empty list and
// the cut of long names.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sane/sane.h>

#include "backend_fixture.h"
#include "device.h"
#include "enumdev.h"

using namespace backfix;

namespace {

// Checks the device list that the backend gives to front ends, and that each listed name can be
// opened again. The tests write the registration, settings and device files first, because
// sane_init already builds the list from them; the listing, opening and closing calls then work on
// that list. Listed holds copies of the four strings of an entry, so lists can be compared with ==
// and printed by Google Test without touching backend memory. Every test ends with sane_exit and
// then expect_balanced, in that order, since the list lives until the exit.
struct Listed {
    std::string name, vendor, model, type;
    bool operator==(const Listed &o) const {
        return name == o.name && vendor == o.vendor && model == o.model && type == o.type;
    }
};
std::ostream &operator<<(std::ostream &os, const Listed &l) {
    return os << "{" << l.name << "|" << l.vendor << "|" << l.model << "|" << l.type << "}";
}

// Asks for local devices only, yet the tests expect registered network scanners in the answer. The
// status check does not stop the function, so the loop guards against a null list itself.
std::vector<Listed> list_devices() {
    const SANE_Device **list = nullptr;
    EXPECT_EQ(sane_get_devices(&list, SANE_TRUE), SANE_STATUS_GOOD);
    std::vector<Listed> out;
    for (int i = 0; list && list[i]; i++)
        out.push_back({list[i]->name, list[i]->vendor, list[i]->model, list[i]->type});
    return out;
}

class DeviceList : public BackendTest {};

TEST_F(DeviceList, NetworkNamesInTheThreeForms) {
    // With name_type=7, a value with no form of its own, the result is the semicolon form, with
    // the registered name as model and the model as type. Forms 1 and 2 put the real model in the
    // model field and a fixed text in the type. Form 2 builds its name from a two-digit index and
    // the registered name, so entry 1 is net01:lab.
    struct Case {
        const char *settings;
        std::vector<Listed> devices;
    } cases[] = {
        {"", {{"net1;dev0", "Tamrix", "office", "QX-100"}, {"net1;dev1", "Tamrix", "lab", "QX-200"}}},
        {"name_type=7\n",
         {{"net1;dev0", "Tamrix", "office", "QX-100"}, {"net1;dev1", "Tamrix", "lab", "QX-200"}}},
        {"name_type=1\n",
         {{"net1:0", "Tamrix", "QX-100", "NET scanner"}, {"net1:1", "Tamrix", "QX-200", "NET scanner"}}},
        {"name_type=2\n",
         {{"net00:office", "Tamrix", "QX-100", "NET scanner"},
          {"net01:lab", "Tamrix", "QX-200", "NET scanner"}}},
    };
    write_registrations({{"office", "QX-100", "192.0.2.10"}, {"lab", "QX-200", "192.0.2.11"}});
    simfix::use_device_file("[device *]\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        write_settings(c.settings);
        // Both baselines are taken anew before each sane_init, so a round is measured alone.
        blocks_before = outstanding_blocks();
        table_before = malloc_tbl_count;
        ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
        EXPECT_EQ(list_devices(), c.devices);
        // a second call hands out the same list again
        EXPECT_EQ(list_devices(), c.devices);
        // Still 2 after two listings: asking again must not append entries. The name lookup by
        // index follows the same order as the list.
        EXPECT_EQ(devBase.count, static_cast<int>(c.devices.size()));
        for (size_t i = 0; i < c.devices.size(); i++)
            EXPECT_EQ(get_registored_scanner_name(static_cast<int>(i)), c.devices[i].name);
        // every listed name opens its scanner
        for (const auto &d : c.devices) {
            SANE_Handle h = nullptr;
            ASSERT_EQ(sane_open(d.name.c_str(), &h), SANE_STATUS_GOOD) << d.name;
            sane_close(h);
        }
        sane_exit();
        expect_balanced();
        // The next round calls sane_init in the same process, so its count is right only if this
        // exit emptied the list.
        EXPECT_EQ(devBase.first, nullptr);
        EXPECT_EQ(devBase.count, 0);
    }
}

TEST_F(DeviceList, EmptyListHoldsOnlyTheTerminator) {
    simfix::use_device_file("[device *]\n"); // no registration file at all
    ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
    const SANE_Device **list = nullptr;
    ASSERT_EQ(sane_get_devices(&list, SANE_FALSE), SANE_STATUS_GOOD);
    // Front ends walk the array until a null entry, so even an empty list must be a real array.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], nullptr);
    SANE_Handle h = nullptr;
    EXPECT_EQ(sane_open("", &h), SANE_STATUS_INVAL);
    EXPECT_EQ(sane_open("net1;dev0", &h), SANE_STATUS_INVAL);
    sane_exit();
    expect_balanced();
}

TEST_F(DeviceList, LongNamesAreCutTo63Characters) {
    const std::string long_name(63, 'n'); // the longest name the registration reader keeps
    write_registrations({{long_name, "QX-100", "192.0.2.10"}});
    write_settings("name_type=2\n");
    simfix::use_device_file("[device *]\n");
    ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
    std::vector<Listed> devices = list_devices();
    ASSERT_EQ(devices.size(), 1u);
    // The prefix takes 6 characters, so 6 + 63 = 69 are cut to 63 and only 57 of the n's remain.
    const std::string expected = ("net00:" + long_name).substr(0, 63);
    EXPECT_EQ(devices[0].name, expected);
    EXPECT_EQ(devices[0].name.size(), 63u);
    SANE_Handle h = nullptr;
    ASSERT_EQ(sane_open(expected.c_str(), &h), SANE_STATUS_GOOD);
    sane_close(h);
    // The lookup compares with the stored, cut name, so the full 69-character name finds nothing.
    EXPECT_EQ(sane_open(("net00:" + long_name).c_str(), &h), SANE_STATUS_INVAL);
    sane_exit();
    expect_balanced();
}

TEST_F(DeviceList, FailingSdkStartKeepsTheListAndExitFreesIt) {
    write_registrations({{"office", "QX-100", "192.0.2.10"}});
    simfix::use_device_file("initialize_result=0x7\n[device *]\n");
    EXPECT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_INVAL);
    // The entry is there although sane_init failed, so the list is built before the SDK result is
    // acted on, and sane_exit is still needed to free it.
    EXPECT_EQ(devBase.count, 1);
    sane_exit();
    expect_balanced();
}

} // namespace
