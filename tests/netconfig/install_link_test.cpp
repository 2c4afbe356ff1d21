// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The install step makes the backend's registration file name a link to the tool's file:
// for the system's prefix, or when asked for.
#include <sys/stat.h>
#include <unistd.h>

#include "tool_fixture.h"

namespace {

class InstallLink : public nc::ToolTest {
  protected:
    const std::string destdir = "/tmp/nc-destdir";
    const std::string link = destdir + TAMRIX_BACKEND_NETDEVICE_FILE;
    const std::string tool_file = destdir + "/etc/opt/tamrix/scanner/tamrix4/bin/qvsanenetdevice.cfg";

    harness::RunResult install() {
        return harness::run({NC_CMAKE_COMMAND, "--install", NC_BUILD_DIR, "--component", "tool"},
                            {"DESTDIR=" + destdir}, 120.0);
    }
    std::string link_target() {
        char buf[256] = {};
        ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
};

TEST_F(InstallLink, LinksAndKeepsExistingRegistrations) {
    const std::string target = "/etc/opt/tamrix/scanner/tamrix4/bin/qvsanenetdevice.cfg";
    nc::remove_tree(destdir);
    auto r = install();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(link_target(), target);
    // again over the link: unchanged
    r = install();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(link_target(), target);

    // a file already at the backend's name becomes the tool's file
    nc::remove_tree(destdir);
    ASSERT_TRUE(harness::write_file(link, "DEVICE=Kept , \"M\" , Unknown , IP-ADDRESS=192.0.2.1 , FLAG=\n"));
    r = install();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(link_target(), target);
    EXPECT_EQ(harness::read_file(tool_file),
              "DEVICE=Kept , \"M\" , Unknown , IP-ADDRESS=192.0.2.1 , FLAG=\n");
    nc::remove_tree(destdir);
}

// An install into another prefix, without DESTDIR, keeps to it: nothing at the fixed paths,
// and a line that says how to make the link. The component registration-link makes it at
// the real fixed path (a private one here); the tool's file need not exist, and the first
// registration made with the installed tool is seen under the backend's name.
TEST_F(InstallLink, PrefixInstallKeepsToItsPrefix) {
    const std::string prefix = "/tmp/nc-prefix";
    nc::remove_tree(prefix);
    auto r = harness::run(
        {NC_CMAKE_COMMAND, "--install", NC_BUILD_DIR, "--prefix", prefix, "--component", "tool"}, {}, 120.0);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(nc::list_dir("/etc/opt/tamrix").empty());
    EXPECT_NE(r.out.find("Not linking " TAMRIX_BACKEND_NETDEVICE_FILE), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--component registration-link"), std::string::npos) << r.out;

    r = harness::run({NC_CMAKE_COMMAND, "--install", NC_BUILD_DIR, "--component", "registration-link"}, {},
                     120.0);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    char buf[256] = {};
    ASSERT_GT(readlink(TAMRIX_BACKEND_NETDEVICE_FILE, buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "/etc/opt/tamrix/scanner/tamrix4/bin/qvsanenetdevice.cfg");
    struct stat st;
    EXPECT_NE(stat(TAMRIX_BACKEND_NETDEVICE_FILE, &st), 0); // nothing registered yet

    r = harness::run({prefix + "/bin/tamrixscan4config", "-a", "name=First", "ip=192.0.2.7"}, {}, 30.0);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(harness::read_file(TAMRIX_BACKEND_NETDEVICE_FILE),
              "DEVICE=First , \"\" , Unknown , IP-ADDRESS=192.0.2.7 , FLAG=\n");
    nc::remove_tree(prefix);
}

} // namespace
