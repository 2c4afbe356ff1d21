// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The diagnosis report, the device list and ping.
#include <unistd.h>

#include "tool_fixture.h"

namespace {

using nc::tool;
using nc::write_reg;

const std::string kSep = "-----------------------------\n";

// The five fixed commands, each echoed and then run (here: the recording fakes).
const std::string kCommands = kSep + "cat /etc/fstab\nFAKE cat </etc/fstab>\n" + kSep +
                              "sane-find-scanner\nFAKE sane-find-scanner\n" + kSep +
                              "ls -R -all /proc/bus/usb\nFAKE ls <-R> <-all> </proc/bus/usb>\n" + kSep +
                              "cat /proc/bus/usb/devices\n"
                              "FAKE cat </proc/bus/usb/devices>\n" +
                              kSep + "scanimage -L\nFAKE scanimage <-L>\n";

const std::string kTwoScanners = "log=/tmp/qv_sane.log , 1 , w\n"
                                 "DEVICE=First , \"ModelA\" , 0x3b5e:0x1 , IP-ADDRESS=192.0.2.1 , FLAG=$F\n"
                                 "# comment\n"
                                 "DEVICE=Second , \"ModelB\" , Unknown , NODENAME=QVN_2 , FLAG=\n";

const std::string kPingPart = "ping\n"
                              "test Second\nping QVN_2 -w 10\n\nFAKE ping <QVN_2> <-w> <10>\n"
                              "test First\nping 192.0.2.1 -w 10\n\nFAKE ping <192.0.2.1> <-w> <10>\n";

class Diagnosis : public nc::ToolTest {};

TEST_F(Diagnosis, LevelZeroRunsTheCommandsInOrderThenPings) {
    write_reg(kTwoScanners);
    auto r = tool({"-d"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kCommands + kSep + kSep + kPingPart);
}

TEST_F(Diagnosis, LevelThreeAddsTheModelListAndTheDeviceList) {
    write_reg(kTwoScanners);
    ASSERT_TRUE(harness::write_file(nc::kQvsaneIni,
                                    "[Support Model]\n0x3b5e:0x1,Scanner$F,2,\"Model A\",1,2,x,y,z\n"));
    auto r = tool({"-D3"});
    EXPECT_EQ(r.status, 0);
    const std::string pad12(12, ' '), pad14(14, ' ');
    EXPECT_EQ(r.out, kCommands + kSep +
                         "MODEL:\"ModelA\",ID:0x3b5e:0x1,TYPE:2,RE:0x1,WE:0x2 FL:$F,CM:x,y,z\n" + kSep +
                         "\nDevices on network\n" + "  0 First" + std::string(15, ' ') + "\"ModelA\"" +
                         pad12 + "I:192.0.2.1\n" + "  1 Second" + pad14 + "\"ModelB\"" + pad12 + "N:QVN_2\n" +
                         kPingPart);
}

// The column filler: 20 - n blanks up to 18 characters, one blank beyond.
TEST_F(Diagnosis, DeviceListColumns) {
    struct Case {
        std::string name, model;
        size_t name_pad, model_pad;
    } cases[] = {
        {"A", "\"\"", 19, 18},
        {"Abcde", "\"Model\"", 15, 13},
        {std::string(18, 'n'), "\"" + std::string(16, 'm') + "\"", 2, 2},
        {std::string(19, 'n'), "\"" + std::string(17, 'm') + "\"", 1, 1},
        {std::string(40, 'n'), "\"" + std::string(40, 'm') + "\"", 1, 1},
    };
    std::string file, expected = "\nDevices on network\n";
    int i = 0;
    for (const auto &c : cases) {
        file += "DEVICE=" + c.name + " , " + c.model + " , Unknown , IP-ADDRESS=192.0.2." +
                std::to_string(i) + " , FLAG=\n";
        char index[8];
        snprintf(index, sizeof index, "%3d ", i);
        expected += index + c.name + std::string(c.name_pad, ' ') + c.model + std::string(c.model_pad, ' ') +
                    "I:192.0.2." + std::to_string(i) + "\n";
        ++i;
    }
    // an entry made from a line that is not a device line: empty columns, no address
    file += "key=value\n";
    expected += "  5 " + std::string(20, ' ') + std::string(20, ' ') + "\n";
    write_reg(file);
    auto r = tool({"-D3"});
    const size_t at = r.out.find("\nDevices on network\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    const size_t end = r.out.find("ping\n", at);
    EXPECT_EQ(r.out.substr(at, end - at), expected);
}

TEST_F(Diagnosis, PingGoesFromTheLastEntryToTheFirstPreferringNodeNames) {
    write_reg("DEVICE=One , \"M\" , Unknown , IP-ADDRESS=192.0.2.1 , FLAG=\n"
              "DEVICE=Two , \"M\" , Unknown , NODENAME=QVN_2 , IP-ADDRESS=192.0.2.2 , FLAG=\n"
              "other=line\n"
              "DEVICE=Three , \"M\" , Unknown , NODENAME=QVN_3 , FLAG=\n");
    auto r = tool({"-p"});
    EXPECT_EQ(r.status, 0);
    // "Two" holds both keys: it is read in the address form, whose scan stops at
    // "NODENAME=", so it has no target
    EXPECT_EQ(r.out, "test Three\nping QVN_3 -w 10\n\nFAKE ping <QVN_3> <-w> <10>\n"
                     "test \n"
                     "test Two\n"
                     "test One\nping 192.0.2.1 -w 10\n\nFAKE ping <192.0.2.1> <-w> <10>\n");
    EXPECT_EQ(nc::calls("ping"), (std::vector<std::string>{"3|QVN_3|-w|10", "3|192.0.2.1|-w|10"}));
}

// A registration never chooses ping's options.
TEST_F(Diagnosis, PingSkipsTargetsThatLookLikeOptions) {
    write_reg("DEVICE=Bad , \"M\" , Unknown , NODENAME=-fc100000 , FLAG=\n"
              "DEVICE=Bad2 , \"M\" , Unknown , IP-ADDRESS=-i0 , FLAG=\n"
              "DEVICE=Good , \"M\" , Unknown , NODENAME=QVN_9 , FLAG=\n");
    auto r = tool({"-p"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "test Good\nping QVN_9 -w 10\n\nFAKE ping <QVN_9> <-w> <10>\n"
                     "test Bad2\nskipped -i0\n"
                     "test Bad\nskipped -fc100000\n");
    EXPECT_EQ(nc::calls("ping"), (std::vector<std::string>{"3|QVN_9|-w|10"}));
}

// A ping that cannot be started is said in one line for each entry it was to ping, and the
// command goes on with the next entry: every "test" line, ping line and empty line is
// printed, and the report ends with 0 as when ping runs.
TEST_F(Diagnosis, PingThatCannotRunIsSaidAndTheReportGoesOn) {
    const std::string unpinged = "test Second\nping QVN_2 -w 10\n\ntest First\nping 192.0.2.1 -w 10\n\n";
    struct Case {
        const char *what;
        bool present; // a ping file in the only PATH directory, without execute permission
        const char *option;
        std::string out;
        const char *reason;
    } cases[] = {
        {"ping missing, -p", false, "-p", unpinged, "not found in PATH"},
        {"ping missing, -d", false, "-d", kCommands + kSep + kSep + "ping\n" + unpinged, "not found in PATH"},
        {"ping not executable, -p", true, "-p", unpinged, "Permission denied"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_reg(kTwoScanners);
        const std::string ping = nc::kFakeBin + "/ping";
        ASSERT_EQ(unlink(ping.c_str()), 0);
        if (c.present) {
            ASSERT_TRUE(harness::write_file(ping, "#!/bin/sh\nexit 0\n"));
        }
        // PATH holds only the fakes: the machine's own ping must not be found
        auto r =
            harness::run({harness::bin_dir() + "/tamrixscan4config", c.option}, {"PATH=" + nc::kFakeBin});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, c.out);
        const std::string said = std::string("tamrixscan4config: cannot run ping: ") + c.reason + "\n";
        EXPECT_EQ(r.err, said + said);
        EXPECT_TRUE(nc::calls("ping").empty());
        if (!c.present) {
            ASSERT_TRUE(harness::write_file(ping, "")); // for the next case's unlink
        }
    }
}

TEST_F(Diagnosis, NoRegistrationFileGivesAnEmptyListAndNoPing) {
    auto r = tool({"-p"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    r = tool({"-D3"});
    EXPECT_EQ(r.out, kCommands + kSep + kSep + "\nDevices on network\nping\n");
}

// Registration lines read into fixed fields: long tokens are cut, the rest still read.
TEST_F(Diagnosis, OverlongTokensAreCutToTheirFields) {
    const std::string name(66, 'n'), model = "\"" + std::string(64, 'm') + "\"", node(66, 'q');
    write_reg("DEVICE=" + name + " , " + model + " , " + std::string(10, 'i') + " , NODENAME=" + node +
              " , FLAG=\n" + "DEVICE=" + std::string(300, 'x') + "\n");
    auto r = tool({"-D3"});
    EXPECT_EQ(r.status, 0);
    const std::string line0 =
        "  0 " + name.substr(0, 63) + " " + model.substr(0, 63) + " N:" + node.substr(0, 63) + "\n";
    EXPECT_NE(r.out.find(line0), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAKE ping <" + node.substr(0, 63) + "> <-w> <10>"), std::string::npos);
}

} // namespace
