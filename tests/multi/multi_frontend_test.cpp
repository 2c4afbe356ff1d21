// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Real front ends with several scanners open at once, through the SANE dll meta-backend,
// the built backend and the simulated SDK: a python3-sane script with two scanners, and the
// way a button daemon opens every scanner it finds (sane_get_devices, then sane_open of
// each, a polling thread per scanner) and scans on each in turn.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "multi_fixture.h"
#include "sim_page.h"

namespace {

using multifix::kA;
using multifix::kB;
using multifix::kC;
using multifix::Scanner;

const char kSimConf[] = "/tmp/multi-sim.conf";
const char kTrace[] = "/tmp/multi-sim.trace";
const char kOut[] = "/tmp/multi-out";

harness::RunResult run_client(const std::string &action) {
    EXPECT_TRUE(multifix::register_scanners(kSimConf));
    EXPECT_TRUE(harness::write_file(kTrace, ""));
    EXPECT_TRUE(harness::make_dirs(kOut));
    std::vector<std::string> env = harness::sane_frontend_env("/tmp/multi-sane-config");
    env.push_back(std::string("VESPARO_SIM_DEVICES=") + kSimConf);
    env.push_back(std::string("VESPARO_SIM_TRACE=") + kTrace);
    return harness::run({"/usr/bin/python3", MULTI_PY_CLIENT, action, kOut}, env, 120.0);
}

// Every page of the batch `name` the client saved is the scanner's own, intact (20 x 15 mm
// at 100 dpi in the colour type the client set).
void expect_batch(const std::string &name, const Scanner &s, int colortype) {
    for (int n = 1; n <= s.sheets; ++n) {
        const std::string path = std::string(kOut) + "/" + name + "-" + std::to_string(n) + ".raw";
        EXPECT_TRUE(harness::read_file(path) ==
                    sim_page::rendered(colortype, 100, 20, 15, s.first_page + n - 1))
            << path;
    }
}

void expect_line(const harness::RunResult &r, const std::string &line) {
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out << r.err;
}

TEST(MultiFrontend, PythonSaneWithTwoScannersOpen) {
    const harness::RunResult r = run_client("two");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char *line : {"start second Device busy", "open third Device busy", "batch a1 3", "batch b1 5",
                             "batch a2 3", "batch b2 5", "open third after the batches ok", "done"})
        expect_line(r, line);
    expect_batch("a1", kA, 3);
    expect_batch("a2", kA, 3);
    expect_batch("b1", kB, 5);
    expect_batch("b2", kB, 5);
    const std::vector<std::string> want = {kA.address, kB.address, kA.address, kB.address};
    EXPECT_EQ(multifix::started_on(kTrace), want);
}

TEST(MultiFrontend, EveryScannerOpenedAsAButtonDaemonDoes) {
    const harness::RunResult r = run_client("every");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char *line : {"batch dev0 3", "batch dev1 5", "batch dev2 2", "polled True", "done"})
        expect_line(r, line);
    expect_batch("dev0", kA, 3);
    expect_batch("dev1", kB, 3);
    expect_batch("dev2", kC, 3);
    const std::vector<std::string> want = {kA.address, kB.address, kC.address};
    EXPECT_EQ(multifix::started_on(kTrace), want);
}

} // namespace
