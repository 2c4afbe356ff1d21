// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The SANE front ends, each run for real through the SANE dll meta-backend, the built
// backend and the simulated SDK: scanadf's feeder batch to files; python3-sane (its single
// scan and its feeder iterator, which must end cleanly; a batch of slow sheets, whose pages
// end without waiting for the next sheet; a cancel right after a page's end, which stops the
// device and gets every page back without a further call); scanimage on a device that stops
// in the middle of a batch, and Ctrl-C in a batch of slow sheets.
#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "py_client.h"
#include "sim_page.h"

namespace {

using demo::kDevice;
using sim_page::area_args;
using sim_page::parse_pnm;
using sim_page::rendered;

const char kFeeder[] = "Automatic Document Feeder(left aligned)";

class Frontends : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(demo::setup("sheets = 3\n")); }

    static std::vector<std::string> scan_args(const char *source, const char *mode, int w_mm, int h_mm,
                                              int dpi) {
        std::vector<std::string> args = {"-d", kDevice, "--source", source, "--mode", mode};
        for (auto &a : area_args(w_mm, h_mm, dpi))
            args.push_back(a);
        return args;
    }

    // A front end on this machine: the dll meta-backend loads the built backend, the
    // simulator writes its trace to `trace` when given.
    static std::vector<std::string> local_env(const std::string &trace = "") {
        std::vector<std::string> env = harness::sane_frontend_env("/tmp/tamrix-sane-config");
        for (auto &e : demo::sim_env())
            env.push_back(e);
        if (!trace.empty()) {
            harness::write_file(trace, "");
            env.push_back("VESPARO_SIM_TRACE=" + trace);
        }
        return env;
    }
};

// scanadf writes one file per feeder page; it used to crash on the geometry group.
TEST_F(Frontends, ScanadfFeederBatchToFiles) {
    if (harness::run({"sh", "-c", "command -v scanadf"}, {}, 10.0).status != 0)
        GTEST_SKIP() << "scanadf is not installed (the package sane, which Debian 13 does not have)";
    ASSERT_TRUE(harness::make_dirs("/tmp/adf"));
    for (const auto &m : sim_page::kModes) {
        SCOPED_TRACE(m.mode);
        std::vector<std::string> argv = {"scanadf"};
        for (auto &a : scan_args(kFeeder, m.mode, 40, 30, 100))
            argv.push_back(a);
        const std::string pattern = std::string("/tmp/adf/") + m.magic + "-%d";
        argv.push_back("-o");
        argv.push_back(pattern);
        std::vector<std::string> env = harness::sane_frontend_env("/tmp/tamrix-sane-config");
        for (auto &e : demo::sim_env())
            env.push_back(e);
        harness::RunResult r = harness::run(argv, env, 120.0);
        ASSERT_LT(r.status, 128) << "crashed: " << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Scanned 3 pages"), std::string::npos) << r.err;
        for (int n = 1; n <= 3; ++n) {
            std::string path = std::string("/tmp/adf/") + m.magic + "-" + std::to_string(n);
            sim_page::Pnm p = parse_pnm(harness::read_file(path));
            EXPECT_EQ(p.magic, m.magic) << path;
            EXPECT_TRUE(p.data == rendered(m.colortype, 100, 40, 30, n)) << path;
        }
    }
}

// python3-sane (the system's python: the module is a Debian package).
TEST_F(Frontends, PythonSaneListsOpensReadsOptionsAndScans) {
    ASSERT_TRUE(harness::file_exists("/usr/bin/python3"));
    harness::RunResult r = py_client::run("tour", kDevice, "/tmp/py", local_env());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("init True\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("devices ['tamrix4:net1;dev0']\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("options mode,resolution,source,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(",tl-x,tl-y,br-x,br-y\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mode 24bit Color[Fast]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("scan RGB 240 160\n"), std::string::npos) << r.out;
    EXPECT_TRUE(harness::read_file("/tmp/py/scan.raw") == rendered(5, 100, 60, 40, 1));
    EXPECT_NE(r.out.find("multi_scan 3\n"), std::string::npos) << r.out;
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(harness::read_file("/tmp/py/multi" + std::to_string(n) + ".raw") ==
                    rendered(3, 100, 40, 30, n))
            << n;
    }
}

// Sheets 2.5 s apart: each page's reads, the one returning its end last, take far less than
// a sheet; the wait for the next sheet is the next sane_start's.
TEST_F(Frontends, PythonSaneSlowSheetsEachPageEndsAtOnce) {
    py_client::check_slow_sheets(kDevice, "/tmp/py-slow", local_env());
}

// A cancel right after page 1's end: the device is stopped before it feeds anything more,
// and every page it handed out comes back before the front end makes a further call.
TEST_F(Frontends, PythonSaneCancelRightAfterAPageEnd) {
    const std::string trace = "/tmp/py-cancel.trace";
    py_client::check_cancels_after_eof(kDevice, "/tmp/py-", trace, local_env(trace));
}

// A device that stops answering after page 1 of 5: page 1 is kept intact, the batch fails
// with the I/O error (not the feeder's normal end) once the page time-out has passed (10 s
// at 100 dpi: the backend's own clock, which a front end cannot shorten), and the device
// is told to stop.
TEST_F(Frontends, ScanimageBatchOnADeviceThatStopsFailsWithAnIoError) {
    ASSERT_TRUE(demo::setup("sheets = 5\nstall_after = 1\n"));
    const std::string trace = "/tmp/stall.trace";
    std::vector<std::string> args = scan_args(kFeeder, "True Gray", 40, 30, 100);
    args.push_back("--format=pnm");
    args.push_back("--batch=/tmp/stall/p%d.pnm");
    ASSERT_TRUE(harness::make_dirs("/tmp/stall"));
    harness::RunResult r = harness::scanimage(args, local_env(trace), 60.0);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_LT(r.status, 128) << "crashed: " << r.err;
    EXPECT_NE(r.err.find("scanimage: sane_start: Error during device I/O"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("out of documents"), std::string::npos) << r.err;
    EXPECT_TRUE(parse_pnm(harness::read_file("/tmp/stall/p1.pnm")).data == rendered(3, 100, 40, 30, 1));
    EXPECT_FALSE(harness::file_exists("/tmp/stall/p2.pnm"));
    py_client::expect_aborted_once_and_all_back(py_client::Trace(trace));
}

// Ctrl-C while scanimage waits for the third of five sheets 2.5 s apart: scanimage ends at
// once, pages 1 and 2 are intact, and the device is stopped before it feeds sheet 3.
TEST_F(Frontends, SigintInASlowFeederBatchStopsTheDevice) {
    ASSERT_TRUE(demo::setup("sheets = 5\nwaiting_next_page_ms = 2500\n"));
    const std::string trace = "/tmp/sigint.trace";
    ASSERT_TRUE(harness::make_dirs("/tmp/sigint"));
    std::vector<std::string> argv = {"/usr/bin/scanimage"};
    for (auto &a : scan_args(kFeeder, "True Gray", 40, 30, 100))
        argv.push_back(a);
    argv.push_back("--format=pnm");
    argv.push_back("--batch=/tmp/sigint/p%d.pnm");
    const pid_t pid = harness::start(argv, local_env(trace), "/tmp/sigint.err");
    ASSERT_GT(pid, 0);
    using Clock = std::chrono::steady_clock;
    // scanimage names a page's file when the page is complete.
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
    while (!harness::file_exists("/tmp/sigint/p2.pnm") && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Clock::time_point signalled = Clock::now();
    kill(pid, SIGINT);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           Clock::now() - signalled < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double took = std::chrono::duration<double>(Clock::now() - signalled).count();
    const std::string err = harness::read_file("/tmp/sigint.err");
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_NE(done, 0) << "scanimage hangs after SIGINT\n" << err;
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << "\n" << err;
    EXPECT_LT(took, 1.0) << err;
    for (int n = 1; n <= 2; ++n)
        EXPECT_TRUE(parse_pnm(harness::read_file("/tmp/sigint/p" + std::to_string(n) + ".pnm")).data ==
                    rendered(3, 100, 40, 30, n))
            << n << "\n"
            << err;
    EXPECT_FALSE(harness::file_exists("/tmp/sigint/p3.pnm"));
    const py_client::Trace t(trace);
    EXPECT_EQ(t.count("ReadImageData page="), 2u) << t.text();
    py_client::expect_aborted_once_and_all_back(t);
}

} // namespace
