// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// A scanner registered with the tool is listed by the real scanimage through the backend,
// and is gone once the tool removes it.
#include <sys/stat.h>
#include <unistd.h>

#include "tool_fixture.h"

namespace {

class ToolAndBackend : public nc::ToolTest {
  protected:
    void SetUp() override {
        nc::ToolTest::SetUp();
        // the same model in the backend's and the tool's model lists
        ASSERT_TRUE(harness::write_file(std::string(TAMRIX_MODEL_DIR) + "/e2e.ini",
                                        "[Support Model]\n0x1234,Scanner$E2E,1,\"Model X\",1,1\n"));
        ASSERT_TRUE(harness::write_file(nc::kModelDir + "/e2e.ini",
                                        "[Support Model]\n0x3b5e:0x1234,Scanner$E2E,1,\"Model X\",1,1\n"));
        ASSERT_TRUE(harness::make_dirs("/etc/opt/tamrix/scanner/tamrix4"));
    }

    // The line of the network scanner that scanimage -L lists, or the empty text.
    static std::string listed_line() {
        auto listed = harness::scanimage({"-L"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        const size_t at = listed.out.find("tamrix4:net1;dev0");
        return at == std::string::npos ? std::string()
                                       : listed.out.substr(at, listed.out.find('\n', at) - at);
    }
};

TEST_F(ToolAndBackend, RegisteredScannerIsListedUntilRemoved) {
    // what the installation does: the backend's name links to the tool's file, which does
    // not exist yet
    ASSERT_EQ(
        symlink("/etc/opt/tamrix/scanner/tamrix4/bin/qvsanenetdevice.cfg", TAMRIX_BACKEND_NETDEVICE_FILE), 0);

    auto before = harness::scanimage({"-L"});
    EXPECT_EQ(before.out.find("tamrix4:net1;dev0"), std::string::npos) << before.out;

    auto r = nc::tool({"-a", "name=Office", "model=Model X", "ip=192.0.2.10"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(nc::reg(), "DEVICE=Office , \"ModelX\" , 0x3b5e:0x1234 , IP-ADDRESS=192.0.2.10 , FLAG=$E2E\n");

    auto listed = harness::scanimage({"-L"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    const size_t at = listed.out.find("tamrix4:net1;dev0");
    ASSERT_NE(at, std::string::npos) << listed.out << listed.err;
    const std::string line = listed.out.substr(at, listed.out.find('\n', at) - at);
    EXPECT_NE(line.find("Office"), std::string::npos) << line;

    r = nc::tool({"-r", "Office"});
    ASSERT_EQ(r.status, 0);
    auto gone = harness::scanimage({"-L"});
    EXPECT_EQ(gone.out.find("tamrix4:net1;dev0"), std::string::npos) << gone.out;
    EXPECT_EQ(gone.out.find("Office"), std::string::npos) << gone.out;
}

// An administrator who made the backend's name a hard link of the tool's file: the first
// edit does not split the two names, so the backend lists what the tool registered.
TEST_F(ToolAndBackend, HardLinkedBackendNameSeesTheRegistration) {
    const std::string old_line = "DEVICE=Old , \"Gone\" , Unknown , IP-ADDRESS=192.0.2.99 , FLAG=\n";
    ASSERT_TRUE(harness::write_file(nc::kRegFile, old_line));
    ASSERT_EQ(link(nc::kRegFile.c_str(), TAMRIX_BACKEND_NETDEVICE_FILE), 0);
    EXPECT_EQ(listed_line(), "");

    auto r = nc::tool({"-a", "name=Office", "model=Model X", "ip=192.0.2.10"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(harness::read_file(TAMRIX_BACKEND_NETDEVICE_FILE),
              "DEVICE=Office , \"ModelX\" , 0x3b5e:0x1234 , IP-ADDRESS=192.0.2.10 , FLAG=$E2E\n" + old_line);
    EXPECT_NE(listed_line().find("Office"), std::string::npos);

    ASSERT_EQ(nc::tool({"-r", "Office"}).status, 0);
    EXPECT_EQ(listed_line(), "");
}

// Without a name the quoted model would be the name, which the backend reads only up to a
// blank: the tool refuses such an add, and the backend lists nothing half-registered.
TEST_F(ToolAndBackend, ModelWithABlankNeedsAName) {
    ASSERT_EQ(
        symlink("/etc/opt/tamrix/scanner/tamrix4/bin/qvsanenetdevice.cfg", TAMRIX_BACKEND_NETDEVICE_FILE), 0);
    auto r = nc::tool({"-a", "model=Model X", "ip=192.0.2.10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Invalid name: the model \"Model X\" holds a blank; give the scanner a name with name=\n");
    EXPECT_FALSE(harness::file_exists(nc::kRegFile));
    EXPECT_EQ(listed_line(), "");

    // a model without a blank is still a name of its own
    ASSERT_EQ(nc::tool({"-a", "model=ModelX", "ip=192.0.2.10"}).status, 0);
    EXPECT_NE(listed_line().find("ModelX"), std::string::npos);
}

} // namespace
