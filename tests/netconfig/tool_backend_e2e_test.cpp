// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// A scanner registered with the tool is listed by the real scanimage through the backend,
// and is gone once the tool removes it.
#include <sys/stat.h>
#include <unistd.h>

#include "tool_fixture.h"

namespace {

class ToolAndBackend : public nc::ToolTest {};

TEST_F(ToolAndBackend, RegisteredScannerIsListedUntilRemoved) {
    // the same model in the backend's and the tool's model lists
    ASSERT_TRUE(harness::write_file(std::string(TAMRIX_MODEL_DIR) + "/e2e.ini",
                                    "[Support Model]\n0x1234,Scanner$E2E,1,\"Model X\",1,1\n"));
    ASSERT_TRUE(harness::write_file(nc::kModelDir + "/e2e.ini",
                                    "[Support Model]\n0x3b5e:0x1234,Scanner$E2E,1,\"Model X\",1,1\n"));
    // what the installation does: the backend's name links to the tool's file, which does
    // not exist yet
    ASSERT_TRUE(harness::make_dirs("/etc/opt/tamrix/scanner/tamrix4"));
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

} // namespace
