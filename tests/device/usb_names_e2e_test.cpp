// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Device names of USB scanners, as a real front end lists them: fake USB devices (umockdev)
// of a listed model next to a registered network scanner, under each name form.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "paths.h"

namespace {

// Two scanners of product 0x1234 on bus 1, ports 4 and 2 (device descriptor followed by a
// whole configuration descriptor).
const char kUsbDevices[] = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-4\n"
                           "N: bus/usb/001/005\n"
                           "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/bus/usb/001/005\n"
                           "E: BUSNUM=001\nE: DEVNUM=005\n"
                           "A: busnum=1\\n\nA: devnum=5\\n\n"
                           "H: descriptors=12010002000000405E3B3412000101020301"
                           "090212000101008032090400000000FF000000\n"
                           "\n"
                           "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
                           "N: bus/usb/001/006\n"
                           "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/bus/usb/001/006\n"
                           "E: BUSNUM=001\nE: DEVNUM=006\n"
                           "A: busnum=1\\n\nA: devnum=6\\n\n"
                           "H: descriptors=12010002000000405E3B3412000101020301"
                           "090212000101008032090400000000FF000000\n";

TEST(UsbNames, ThreeFormsWithUsbAndNetworkScanners) {
    const std::string dir = "/tmp/usb-names";
    ASSERT_TRUE(harness::write_file(dir + "/devices.umockdev", kUsbDevices));
    ASSERT_TRUE(harness::write_file(std::string(TAMRIX_MODEL_DIR) + "/usb.ini",
                                    "[Support Model]\n0x1234,QX-100$FL1,1,\"QX-100\",1,1\n"));
    ASSERT_TRUE(
        harness::write_file(TAMRIX_BACKEND_NETDEVICE_FILE,
                            "DEVICE=lab , \"QX-100\" , 0x3b5e:0x1234 , IP-ADDRESS=192.0.2.11 , FLAG=$FL1\n"));

    std::vector<std::string> env = harness::sane_frontend_env(dir + "/sane");
    for (auto &e : env) // the fake-device library is preloaded too
        if (e.rfind("ASAN_OPTIONS=", 0) == 0)
            e += ":verify_asan_link_order=0";

    struct Case {
        const char *settings;
        std::vector<std::string> lines;
    } cases[] = {
        {"",
         {"`tamrix4:bus1;dev4' is a tamrix QX-100 USB scanner",
          "`tamrix4:bus1;dev2' is a tamrix QX-100 USB scanner",
          "`tamrix4:net1;dev0' is a Tamrix lab QX-100"}},
        {"name_type=1\n",
         {"`tamrix4:bus1:4' is a tamrix QX-100 USB scanner",
          "`tamrix4:bus1:2' is a tamrix QX-100 USB scanner",
          "`tamrix4:net1:0' is a Tamrix QX-100 NET scanner"}},
        {"name_type=2\n",
         {"`tamrix4:usb00:QX-100' is a tamrix QX-100 USB scanner",
          "`tamrix4:usb01:QX-100' is a tamrix QX-100 USB scanner",
          "`tamrix4:net00:lab' is a Tamrix QX-100 NET scanner"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, c.settings));
        harness::RunResult r =
            harness::run({"umockdev-run", "-d", dir + "/devices.umockdev", "--", "scanimage", "-L"}, env, 60);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto &line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
}

} // namespace
