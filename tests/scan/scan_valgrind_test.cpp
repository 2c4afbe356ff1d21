// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// scanimage runs a feeder batch under valgrind: no error may point into the backend or the
// simulated SDK.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Every error block of a valgrind log that names one of our libraries in its stack.
std::vector<std::string> errors_in(const std::string &log, const std::vector<std::string> &libraries) {
    // Blocks are gathered line by line and judged only when they end, because the library name may
    // appear in any frame of the stack.
    std::vector<std::string> found;
    std::string block;
    // A block is stored once even if it names both libraries, since the loop stops at the first
    // match. The block is cleared in either case, so text of one error can't count towards the
    // next.
    auto flush = [&]() {
        for (const auto &lib : libraries)
            if (block.find(lib) != std::string::npos && block.find("ERROR SUMMARY") == std::string::npos) {
                found.push_back(block);
                break;
            }
        block.clear();
    };
    for (const std::string &line : harness::lines_of(log)) {
        // "==123== " alone ends a block
        size_t tail = line.find("== ");
        // In "==123== " the match is at 5 and the search starts at 8, the end of the line, so it
        // finds nothing and the block closes. With text after the prefix it finds a character and
        // the line is kept.
        if (tail != std::string::npos && line.find_first_not_of(' ', tail + 3) == std::string::npos) {
            flush();
            continue;
        }
        block += line + "\n";
    }
    // The log may end without a blank line, so the last block has to be judged here.
    flush();
    return found;
}

TEST(ScanimageValgrind, FeederBatchHasNoErrorInOurLibraries) {
    ASSERT_TRUE(harness::write_file("/opt/tamrix/scanner/tamrix4/models/x.ini",
                                    "[Support Model]\n0x1234,Demo,1,\"DS-100\",1,1\n"));
    ASSERT_TRUE(harness::write_file("/etc/opt/tamrix/scanner/tamrix4/qvsanenetdevice.cfg",
                                    "DEVICE=Demo , \"DS-100\" , 0x1234 , IP-ADDRESS=192.0.2.10\n"));
    // The three sheets set here are what makes p3.pnm the last page to look for below.
    ASSERT_TRUE(harness::write_file("/tmp/vg-sim.conf", "device_category = 2\nsheets = 3\n"));
    ASSERT_TRUE(harness::make_dirs("/tmp/vg"));
    std::vector<std::string> env = harness::sane_frontend_env("/tmp/tamrix-sane-config");
    env.push_back("VESPARO_SIM_DEVICES=/tmp/vg-sim.conf");
    harness::RunResult r = harness::run({"valgrind",
                                         "--log-file=/tmp/vg.log",
                                         "--track-origins=yes",
                                         "--leak-check=full",
                                         "--show-leak-kinds=definite",
                                         "scanimage",
                                         "-d",
                                         "tamrix4:net1;dev0",
                                         "--source",
                                         "Automatic Document Feeder(left aligned)",
                                         "--mode",
                                         "True Gray",
                                         "--resolution",
                                         "100",
                                         "-x",
                                         "40",
                                         "-y",
                                         "40",
                                         "--format=pnm",
                                         "--batch=/tmp/vg/p%d.pnm"},
                                        env, 240.0);
    // Read before the assertions so that a failed scan can print the log with its message.
    std::string log = harness::read_file("/tmp/vg.log");
    ASSERT_FALSE(r.timed_out);
    // Without an error exit code option valgrind passes on the status of scanimage, so zero here
    // says nothing about memory errors; those come from the log alone.
    ASSERT_EQ(r.status, 0) << r.err << log;
    EXPECT_TRUE(harness::file_exists("/tmp/vg/p3.pnm"));
    // A log cut short would give an empty list of errors and look like success, so the closing
    // summary must be present first.
    ASSERT_NE(log.find("ERROR SUMMARY"), std::string::npos) << log;
    auto ours = errors_in(log, {"libsane-tamrix4", "libVesparo"});
    // One failure per block puts each stack in the test report.
    for (const auto &b : ours)
        ADD_FAILURE() << b;
}

} // namespace
