// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Two scanners behind two hubs on port 4 of each (1-1.4 and 1-2.4), fake USB devices
// (umockdev) listed by the real scanimage: each gets a name of its own, and each keeps it
// when the front end starts again and when the scanners are plugged in afresh.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "paths.h"

namespace {

struct Device {
    std::string place; // sysfs name: "1-1", "1-2.4"
    int devnum;
    const char *ids; // vendor and product id in descriptor order, "5E3B3412"
};

// umockdev's record of one device: a device descriptor and a whole configuration.
std::string record(const Device &d) {
    const std::string parent =
        d.place.find('.') == std::string::npos ? "" : d.place.substr(0, d.place.rfind('.')) + "/";
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", d.devnum);
    return "P: /devices/pci0000:00/0000:00:14.0/usb1/" + parent + d.place + "\n" + "N: " + node +
           "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/" + node +
           "\nE: BUSNUM=001\nE: DEVNUM=" + std::to_string(d.devnum) +
           "\nA: busnum=1\\n\nA: devnum=" + std::to_string(d.devnum) +
           "\\n\nH: descriptors=1201000200000040" + d.ids +
           "000101020301090212000101008032090400000000FF000000\n\n";
}

// The hubs of the two ports, then a scanner of model QX-100 at 1-1.4 and one of QX-200 at
// 1-2.4, with the device numbers given.
std::string two_hubs(int hub_a, int hub_b, int scanner_a, int scanner_b) {
    return record({"1-1", hub_a, "6B1D0200"}) + record({"1-2", hub_b, "6B1D0200"}) +
           record({"1-1.4", scanner_a, "5E3B3412"}) + record({"1-2.4", scanner_b, "5E3B3512"});
}

// The device name of each model in scanimage -L's listing.
std::map<std::string, std::string> names_by_model(const std::string &out) {
    std::map<std::string, std::string> names;
    for (const std::string &line : harness::lines_of(out)) {
        size_t open = line.find("`tamrix4:");
        size_t close = line.find('\'');
        size_t model = line.find(" QX-");
        if (open != std::string::npos && close != std::string::npos && model != std::string::npos)
            names[line.substr(model + 1, 6)] = line.substr(open + 9, close - open - 9);
    }
    return names;
}

TEST(UsbHubs, SamePortNumberOnTwoHubsGivesTwoStableNames) {
    const std::string dir = "/tmp/usb-hubs";
    ASSERT_TRUE(harness::write_file(std::string(TAMRIX_MODEL_DIR) + "/usb.ini",
                                    "[Support Model]\n0x1234,QX-100$FL1,1,\"QX-100\",1,1\n"
                                    "0x1235,QX-200$FL1,1,\"QX-200\",1,1\n"));
    std::vector<std::string> env = harness::sane_frontend_env(dir + "/sane");
    env.push_back("TMPDIR=" + dir);
    for (auto &e : env) // the fake-device library is preloaded too
        if (e.rfind("ASAN_OPTIONS=", 0) == 0)
            e += ":verify_asan_link_order=0";

    struct Form {
        const char *settings;
        const char *first; // the name of the scanner met first, as a single one gets it
        const char *prefix; // the other's name: the prefix and its port path
    } forms[] = {{"", "bus1;dev4", "bus1;dev"}, {"name_type=1\n", "bus1:4", "bus1:"}};
    for (const auto &f : forms) {
        SCOPED_TRACE(f.settings);
        ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, f.settings));
        std::map<std::string, std::string> seen;
        // Started twice with the same devices, then with both plugged in afresh (new device
        // numbers, the second scanner plugged first).
        const std::string plugs[] = {two_hubs(2, 3, 5, 6), two_hubs(2, 3, 5, 6), two_hubs(2, 3, 9, 7)};
        for (const std::string &devices : plugs) {
            ASSERT_TRUE(harness::write_file(dir + "/devices.umockdev", devices));
            harness::RunResult r = harness::run(
                {"umockdev-run", "-d", dir + "/devices.umockdev", "--", "scanimage", "-L"}, env, 60);
            ASSERT_EQ(r.status, 0) << r.err;
            std::map<std::string, std::string> names = names_by_model(r.out);
            ASSERT_EQ(names.size(), 2u) << r.out;
            const std::string a = names["QX-100"];
            const std::string b = names["QX-200"];
            EXPECT_NE(a, b) << r.out;
            // One keeps the single scanner's name, the other's tells its hub.
            const std::string &other = a == f.first ? b : a;
            EXPECT_TRUE(a == f.first || b == f.first) << r.out;
            EXPECT_TRUE(other == std::string(f.prefix) + "1-1.4" || other == std::string(f.prefix) + "1-2.4")
                << r.out;
            if (!seen.empty()) {
                EXPECT_EQ(names, seen) << "names changed between starts";
            }
            seen = names;
        }
    }
}

} // namespace
