// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// saned serving the built backend on loopback, and the SANE net backend as its client, in a
// network namespace of this test process's own (only lo; nothing reaches the host's network).
// Lists, options, a scan in every mode and a feeder batch through the network are
// byte-identical to the same scans made locally; four clients scanning feeder batches at
// once each get every page intact (each connection is served by a saned of its own, started
// for it as Debian's socket unit does).
// python3-sane as a client of saned: with slow sheets each page ends without waiting for the
// next sheet, and a cancel right after a page's end stops the device and gets every page
// back while the client makes no further call.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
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

// saned as Debian runs it (saned.socket with Accept=yes): a process of this test listens on
// 127.0.0.1:6566 and starts one saned for each connection, the connection its standard input
// and output, the log its standard error. (saned's own listening loop, -l, stops on an
// assertion once its first connection ends in Debian unstable's sane-backends 1.4.0.)
// The port listens when this returns. Returns the listening process, or -1 and the reason.
pid_t serve_saned(const std::vector<std::string> &env, std::string *error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(6566);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        *error = std::string("cannot listen on 127.0.0.1:6566: ") + strerror(errno);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    const int log = open(kSanedLog, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    const pid_t test = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        harness::die_with_parent(test);
        const pid_t server = getpid();
        signal(SIGCHLD, SIG_IGN); // each connection's saned is reaped by the kernel
        for (const auto &e : env)
            putenv(strdup(e.c_str()));
        for (;;) {
            const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                _exit(1);
            }
            if (fork() == 0) {
                harness::die_with_parent(server);
                signal(SIGCHLD, SIG_DFL);
                dup2(c, 0);
                dup2(c, 1);
                if (log >= 0)
                    dup2(log, 2);
                execl("/usr/sbin/saned", "saned", "-e", "-d", "1", static_cast<char *>(nullptr));
                _exit(127);
            }
            close(c);
        }
    }
    close(fd);
    if (log >= 0)
        close(log);
    if (pid < 0)
        *error = std::string("cannot fork: ") + strerror(errno);
    return pid;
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
        saned_ = serve_saned(env, &setup_error_);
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
