// The install step makes the backend's registration file name a link to the tool's file.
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

}  // namespace
