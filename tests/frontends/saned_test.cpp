// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// saned serving the built backend on loopback, and the SANE net backend as its client, in a
// network namespace of this test process's own (only lo; nothing reaches the host's network).
// Lists, options, a scan in every mode and a feeder batch through the network are
// byte-identical to the same scans made locally; four clients scanning feeder batches at
// once each get every page intact (saned serves each connection in a process of its own).
// python3-sane as a client of saned: with slow sheets each page ends without waiting for the
// next sheet, and a cancel right after a page's end stops the device and gets every page
// back while the client makes no further call.
#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "netns.h"
#include "py_client.h"
#include "sim_page.h"

namespace {

using sim_page::area_args;
using sim_page::parse_pnm;
using sim_page::rendered;

const char kNetDevice[] = "net:127.0.0.1:tamrix4:net1;dev0";
const char kFeeder[] = "Automatic Document Feeder(left aligned)";
const char kServerConfig[] = "/tmp/saned-config";
const char kClientConfig[] = "/tmp/net-client-config";
const char kSanedLog[] = "/tmp/saned.log";
const char kSanedTrace[] = "/tmp/saned-sim.trace"; // the simulator's trace in saned's processes

// Whether saned listens on 127.0.0.1:6566, read from this network namespace's socket table
// (/proc/net/tcp: the local address in hex, state 0A is LISTEN). No probe connection: saned
// would serve it in a child of its own, and Debian unstable's saned (1.4.0) stops on an
// assertion in its accept loop after such quick connections.
bool port_open() {
    const std::string table = harness::read_file("/proc/net/tcp");
    size_t at = 0;
    while ((at = table.find("0100007F:19A6 ", at)) != std::string::npos) {
        if (at < 2 || table.compare(at - 2, 2, ": ") != 0) { // the remote address column
            at += 1;
            continue;
        }
        // "sl: local remote st": the state follows the remote address
        const size_t remote = table.find(' ', at) + 1;
        const size_t state = table.find(' ', remote) + 1;
        if (table.compare(state, 2, "0A") == 0)
            return true;
        at = state;
    }
    return false;
}

class Saned : public ::testing::Test {
  protected:
    static pid_t saned_;
    static std::string setup_error_;
    static bool skip_;

    // One network namespace and one saned for the whole test program.
    static void SetUpTestSuite() {
        setup_error_ = netns::enter_loopback_only(&skip_);
        if (!setup_error_.empty())
            return;
        harness::write_file(std::string(kServerConfig) + "/saned.conf", "127.0.0.1\n");
        harness::write_file(std::string(kClientConfig) + "/dll.conf", "net\n");
        harness::write_file(std::string(kClientConfig) + "/net.conf", "127.0.0.1\nconnect_timeout = 10\n");
        std::vector<std::string> env = harness::sane_frontend_env(kServerConfig);
        for (auto &e : demo::sim_env())
            env.push_back(e);
        env.push_back(std::string("VESPARO_SIM_TRACE=") + kSanedTrace);
        saned_ =
            harness::start({"/usr/sbin/saned", "-l", "-e", "-b", "127.0.0.1", "-d", "1"}, env, kSanedLog);
        for (int i = 0; i < 500 && saned_ > 0 && !port_open(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (saned_ <= 0 || !port_open())
            setup_error_ = "saned does not listen: " + harness::read_file(kSanedLog);
    }

    static void TearDownTestSuite() {
        if (saned_ > 0) {
            kill(saned_, SIGTERM);
            int st = 0;
            waitpid(saned_, &st, 0);
        }
    }

    void SetUp() override {
        if (skip_)
            GTEST_SKIP() << setup_error_;
        ASSERT_EQ(setup_error_, "");
        ASSERT_TRUE(demo::setup("sheets = 4\n"));
    }

    // A front end as a client of saned.
    static std::vector<std::string> client_env() { return {std::string("SANE_CONFIG_DIR=") + kClientConfig}; }

    static harness::RunResult remote(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {"scanimage"};
        argv.insert(argv.end(), args.begin(), args.end());
        return harness::run(argv, client_env(), 120.0);
    }

    static harness::RunResult local(const std::vector<std::string> &args) {
        return harness::scanimage(args, demo::sim_env());
    }

    static std::vector<std::string> scan_args(const std::string &device, const char *source,
                                              const char *mode) {
        std::vector<std::string> args = {"-d", device, "--source", source, "--mode", mode, "--format=pnm"};
        for (auto &a : area_args(50, 30, 100))
            args.push_back(a);
        return args;
    }
};

pid_t Saned::saned_ = -1;
std::string Saned::setup_error_;
bool Saned::skip_ = false;

TEST_F(Saned, ListAndOptionsAsLocally) {
    harness::RunResult list = remote({"-L"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find(std::string("device `") + kNetDevice + "' is a Tamrix Demo"), std::string::npos)
        << list.out;

    harness::RunResult there = remote({"-d", kNetDevice, "-A"});
    harness::RunResult here = local({"-d", demo::kDevice, "-A"});
    ASSERT_EQ(there.status, 0) << there.err;
    ASSERT_EQ(here.status, 0) << here.err;
    std::string expected = here.out;
    const std::string local_name = demo::kDevice;
    expected.replace(expected.find(local_name), local_name.size(), kNetDevice);
    EXPECT_EQ(there.out, expected);
}

TEST_F(Saned, ScanInEveryModeIsByteIdenticalToALocalScan) {
    for (const auto &m : sim_page::kModes) {
        SCOPED_TRACE(m.mode);
        harness::RunResult there = remote(scan_args(kNetDevice, "FlatBed", m.mode));
        harness::RunResult here = local(scan_args(demo::kDevice, "FlatBed", m.mode));
        ASSERT_EQ(there.status, 0) << there.err;
        ASSERT_EQ(here.status, 0) << here.err;
        EXPECT_TRUE(there.out == here.out);
        sim_page::Pnm p = parse_pnm(there.out);
        EXPECT_EQ(p.magic, m.magic);
        EXPECT_TRUE(p.data == rendered(m.colortype, 100, 50, 30, 1));
    }
}

TEST_F(Saned, FeederBatchIsByteIdenticalToALocalBatch) {
    ASSERT_TRUE(harness::make_dirs("/tmp/net-batch"));
    ASSERT_TRUE(harness::make_dirs("/tmp/local-batch"));
    std::vector<std::string> there_args = scan_args(kNetDevice, kFeeder, "True Gray");
    there_args.push_back("--batch=/tmp/net-batch/p%d.pnm");
    std::vector<std::string> here_args = scan_args(demo::kDevice, kFeeder, "True Gray");
    here_args.push_back("--batch=/tmp/local-batch/p%d.pnm");
    harness::RunResult there = remote(there_args);
    harness::RunResult here = local(here_args);
    EXPECT_EQ(there.status, 0) << there.err;
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_NE(there.err.find("sane_start: Document feeder out of documents"), std::string::npos) << there.err;
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        std::string there_page = harness::read_file("/tmp/net-batch/p" + std::to_string(n) + ".pnm");
        EXPECT_TRUE(there_page == harness::read_file("/tmp/local-batch/p" + std::to_string(n) + ".pnm"));
        EXPECT_TRUE(parse_pnm(there_page).data == rendered(3, 100, 50, 30, n));
    }
}

TEST_F(Saned, FourClientsScanningBatchesAtOnceLoseNothing) {
    // One shell starts the four clients together and waits for all of them.
    std::string script;
    for (int c = 1; c <= 4; ++c) {
        std::string dir = "/tmp/client" + std::to_string(c);
        ASSERT_TRUE(harness::make_dirs(dir));
        script += "scanimage -d '" + std::string(kNetDevice) + "' --source '" + kFeeder +
                  "' --mode 'True Gray' -l 0 -t 0 -x 50 -y 30 --resolution 100 --format=pnm --batch=" + dir +
                  "/p%d.pnm >" + dir + "/out 2>&1 & pids=\"$pids $!\"; ";
    }
    script += "s=0; for p in $pids; do wait $p || s=1; done; exit $s";
    harness::RunResult r = harness::run({"sh", "-c", script}, client_env(), 180.0);
    EXPECT_EQ(r.status, 0) << r.err;
    for (int c = 1; c <= 4; ++c) {
        std::string dir = "/tmp/client" + std::to_string(c);
        SCOPED_TRACE(dir + ": " + harness::read_file(dir + "/out"));
        for (int n = 1; n <= 4; ++n) {
            sim_page::Pnm p = parse_pnm(harness::read_file(dir + "/p" + std::to_string(n) + ".pnm"));
            EXPECT_EQ(p.magic, "P5") << n;
            EXPECT_TRUE(p.data == rendered(3, 100, 50, 30, n)) << n;
        }
    }
}

TEST_F(Saned, PythonSaneSlowSheetsEachPageEndsAtOnce) {
    py_client::check_slow_sheets(kNetDevice, "/tmp/net-py-slow", client_env());
}

TEST_F(Saned, PythonSaneCancelRightAfterAPageEnd) {
    py_client::check_cancels_after_eof(kNetDevice, "/tmp/net-py-", kSanedTrace, client_env());
}

} // namespace
