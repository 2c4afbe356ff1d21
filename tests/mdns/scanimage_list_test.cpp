// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The whole discovery through the real scanimage: a fake USB scanner (umockdev), a scanner
// in the registration file and one announced by a real avahi-daemon, listed by `scanimage -L`
// with their default device names, USB first, then registered, then announced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "netns.h"
#include "paths.h"

namespace {

// A USB device of the maker on bus 1, port 4, with one whole configuration.
const char kUsbDevice[] = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-4\n"
                          "N: bus/usb/001/005\n"
                          "E: DEVNAME=/dev/bus/usb/001/005\n"
                          "E: DEVTYPE=usb_device\n"
                          "E: SUBSYSTEM=usb\n"
                          "E: BUSNUM=001\n"
                          "E: DEVNUM=005\n"
                          "A: busnum=1\\n\n"
                          "A: devnum=5\\n\n"
                          "A: idVendor=3b5e\\n\n"
                          "A: idProduct=1001\\n\n"
                          "A: speed=480\\n\n"
                          "A: bConfigurationValue=1\\n\n"
                          "H: descriptors=12010002000000405e3b0110000101000001"
                          "0902120001010080320904000000ff000000\n";

// The model text carries the maker's word and a postfix around "VX 400"; the listing is expected
// to show "VX 400" alone, so this record also covers that trimming.
const char kService[] = "<?xml version=\"1.0\" standalone='no'?>\n"
                        "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
                        "<service-group>\n  <name>Lobby Scanner</name>\n  <service>\n"
                        "    <type>_scanner._tcp</type>\n    <port>9100</port>\n"
                        "    <host-name>lobby.local</host-name>\n"
                        "    <txt-record>mfg=Tamrix</txt-record>\n"
                        "    <txt-record>mdl=TAMRIX VX 400 series</txt-record>\n"
                        "  </service>\n</service-group>\n";

TEST(ScanimageList, UsbRegisteredAndAnnouncedScannersInThatOrder) {
    // Both skips come before the first write, so a run without the needed rights leaves the shared
    // model, registration and settings files untouched.
    if (!harness::real_root())
        GTEST_SKIP() << "needs real root: avahi-daemon gives its runtime directory to the avahi "
                        "user, whom a user namespace that maps only root lacks";
    if (!netns::has_net_admin())
        GTEST_SKIP() << netns::kNoNetAdmin << " for the avahi sandbox";
    const std::string dir = "/tmp/scanimage-list";
    ASSERT_TRUE(harness::write_file(dir + "/services/lobby.service", kService));
    ASSERT_TRUE(harness::write_file(dir + "/services/hosts", "192.0.2.11 lobby.local\n"));
    ASSERT_TRUE(harness::write_file(dir + "/usb.umockdev", kUsbDevice));
    // Product 0x1001 covers both the USB device and the announced VX 400; 0x1002 is the product
    // named in the registration line below.
    ASSERT_TRUE(harness::write_file(std::string(TAMRIX_MODEL_DIR) + "/test.ini",
                                    "[Support Model]\n"
                                    "0x1001,VX 400 desc,1,\"VX400\",0,0\n"
                                    "0x1002,VX 500 desc,1,\"VX 500\",0,0\n"));
    ASSERT_TRUE(
        harness::write_file(TAMRIX_BACKEND_NETDEVICE_FILE,
                            "DEVICE=office , \"VX500\" , 0x3b5e:0x1002 , IP-ADDRESS=192.0.2.20 , FLAG=\n"));
    // With this setting absent or 0 the backend does not browse, and the announced scanner would
    // be missing from the list.
    ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, "Browse=1\n"));

    std::vector<std::string> env = harness::sane_frontend_env(dir + "/sane.d");
    env.push_back("TMPDIR=" + dir);
    // The loop edits the entries in place and does nothing when ASAN_OPTIONS is absent. With the
    // link order check on, the sanitizer would abort at start because its runtime is not the first
    // library loaded.
    for (auto &e : env) // umockdev's preload goes in front of the sanitizer runtime
        if (e.rfind("ASAN_OPTIONS=", 0) == 0)
            e += ":verify_asan_link_order=0";
    // The commands nest: the sandbox runs umockdev-run, which runs scanimage, so one process sees
    // both the fake USB device and the daemon. The "--" keeps -L for scanimage.
    harness::RunResult r =
        harness::run({harness::source_dir() + "/tests/mdns/avahi-sandbox", dir + "/services", "umockdev-run",
                      "-d", dir + "/usb.umockdev", "--", "scanimage", "-L"},
                     env, 60);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // dev4 is the port from the sysfs name 1-4, not devnum 5. The closing quote keeps dev1 from
    // matching a name such as dev10.
    const std::vector<std::string> names = {"`tamrix4:bus1;dev4'", "`tamrix4:net1;dev0'",
                                            "`tamrix4:net1;dev1'"};
    // Each search starts behind the previous match, so a name that is printed too early is not
    // found and fails the test.
    size_t at = 0;
    for (const auto &n : names) {
        size_t found = r.out.find(n, at);
        ASSERT_NE(found, std::string::npos) << n << " missing or out of order in:\n" << r.out << r.err;
        at = found + n.size();
    }
    // Here `at` lies just behind the third name, so a further device listed after it is caught.
    EXPECT_EQ(r.out.find("tamrix4:", at), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("`tamrix4:net1;dev0' is a Tamrix office VX500"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("`tamrix4:net1;dev1' is a Tamrix Lobby Scanner VX 400"), std::string::npos) << r.out;
}

} // namespace
