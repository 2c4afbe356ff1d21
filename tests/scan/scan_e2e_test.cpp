// The real scanimage through the SANE dll meta-backend, the built backend and the simulated
// SDK: single pages in every mode, feeder, duplex and card-slot batches, the device's
// errors as scanimage reports them, and SIGINT in the middle of a slow page.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "sim_page.h"

extern char **environ;

namespace {

using sim_page::area_args;
using sim_page::kDevice;
using sim_page::parse_pnm;
using sim_page::Pnm;
using sim_page::rendered;
using sim_page::sim_env;

const char kFeederLeft[] = "Automatic Document Feeder(left aligned)";
const char kDuplexLeft[] = "Automatic Document Feeder(left aligned,Duplex)";

void setup_device(const std::string &conf) { ASSERT_TRUE(sim_page::setup_device(conf)); }

TEST(ScanimageE2E, FlatbedPageInEveryModeEqualsTheDevicesImage)
{
    setup_device("");
    for (const auto &c : sim_page::kModes) {
        SCOPED_TRACE(c.mode);
        std::vector<std::string> args = {"-d", kDevice, "--source", "FlatBed", "--mode", c.mode,
                                         "--format=pnm"};
        for (auto &a : area_args(60, 40, 100))
            args.push_back(a);
        harness::RunResult r = harness::scanimage(args, sim_env());
        ASSERT_EQ(r.status, 0) << r.err;
        Pnm p = parse_pnm(r.out);
        ASSERT_EQ(p.magic, c.magic) << r.err;
        EXPECT_TRUE(p.data == rendered(c.colortype, 100, 60, 40, 1)) << "size " << p.width << "x" << p.height;
    }
}

struct BatchCase {
    const char *name;
    std::string conf;
    const char *source;
    int files;
    bool duplex;
};

TEST(ScanimageE2E, BatchesFromFeederDuplexAndCardSlot)
{
    const BatchCase cases[] = {
        {"feeder, five sheets", "sheets = 5\n", kFeederLeft, 5, false},
        {"duplex, five sheets", "sheets = 5\n", kDuplexLeft, 10, true},
        {"card slot", "", "Card Slot", 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup_device(c.conf);
        std::string dir = std::string("/tmp/batch-") + std::to_string(c.files) + (c.duplex ? "d" : "s");
        ASSERT_TRUE(harness::make_dirs(dir));
        std::vector<std::string> args = {"-d", kDevice, "--source", c.source, "--mode", "True Gray",
                                         "--format=pnm", "--batch=" + dir + "/p%d.pnm"};
        for (auto &a : area_args(40, 30, 100))
            args.push_back(a);
        harness::RunResult r = harness::scanimage(args, sim_env());
        EXPECT_EQ(r.status, 0) << r.err;
        for (int n = 1; n <= c.files + 1; ++n) {
            std::string path = dir + "/p" + std::to_string(n) + ".pnm";
            if (n > c.files) {
                EXPECT_FALSE(harness::file_exists(path)) << path;
                continue;
            }
            Pnm p = parse_pnm(harness::read_file(path));
            ASSERT_EQ(p.magic, "P5") << path;
            int side = c.duplex && n % 2 == 0 ? SIM_SIDE_BACK : SIM_SIDE_FRONT;
            EXPECT_TRUE(p.data == rendered(3, 100, 40, 30, n, side)) << path;
        }
    }
}

struct ErrorCase {
    const char *name;
    std::string conf;
    bool batch;
    const char *message;
    int pages_before;
};

TEST(ScanimageE2E, DeviceErrorsReachTheUser)
{
    const ErrorCase cases[] = {
        {"jam on page 3", "sheets = 5\nerror_on_page = 3:0x01000091\n", true, "Document feeder jammed", 2},
        {"cover open", "sheets = 5\nerror_on_page = 1:0x010000A0\n", false, "Scanner cover is open", 0},
        {"no documents", "sheets = 5\nerror_on_page = 1:0x01000090\n", false, "Document feeder out of documents",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup_device(c.conf);
        std::string dir = std::string("/tmp/err-") + std::to_string(c.pages_before) + c.message[0];
        ASSERT_TRUE(harness::make_dirs(dir));
        std::vector<std::string> args = {"-d", kDevice, "--source", kFeederLeft, "--format=pnm"};
        if (c.batch)
            args.push_back("--batch=" + dir + "/p%d.pnm");
        for (auto &a : area_args(30, 30, 100))
            args.push_back(a);
        harness::RunResult r = harness::scanimage(args, sim_env());
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_LT(r.status, 128) << "crashed: " << r.err;
        for (int n = 1; n <= c.pages_before; ++n)
            EXPECT_TRUE(harness::file_exists(dir + "/p" + std::to_string(n) + ".pnm")) << n;
        if (c.batch) {
            EXPECT_FALSE(harness::file_exists(dir + "/p" + std::to_string(c.pages_before + 1) + ".pnm"));
        }
    }
}

// scanimage's SIGINT handler calls sane_cancel while sane_start waits for a slow page.
TEST(ScanimageE2E, SigintDuringASlowPageEndsScanimagePromptly)
{
    setup_device("page_delay_ms = 4000\n");
    std::vector<std::string> env_strings;
    for (char **e = environ; *e != nullptr; ++e)
        env_strings.push_back(*e);
    for (auto &x : harness::sane_frontend_env("/tmp/tamrix-sane-config"))
        env_strings.push_back(x);
    for (auto &x : sim_env())
        env_strings.push_back(x);
    std::vector<char *> envp;
    for (auto &s : env_strings)
        envp.push_back(const_cast<char *>(s.c_str()));
    envp.push_back(nullptr);
    std::vector<std::string> argv_s = {"scanimage", "-d", kDevice, "--source", "FlatBed", "--format=pnm",
                                       "-o", "/tmp/sigint.pnm"};
    for (auto &a : area_args(50, 50, 100))
        argv_s.push_back(a);
    std::vector<char *> argv;
    for (auto &s : argv_s)
        argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);

    int err_fd = open("/tmp/sigint.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(err_fd, 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "scanimage", &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(err_fd);

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "scanimage hangs after SIGINT";
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string err = harness::read_file("/tmp/sigint.err");
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << "\n" << err;
    // The device finishes the page it is on (2.5 s more) and the job ends; nothing waits for the
    // 10-second page time-out.
    EXPECT_LT(took, 8.0) << err;
    EXPECT_NE(err.find("received signal"), std::string::npos) << err;
}

// The checked allocator at its full level finds nothing left over after a batch.
TEST(ScanimageE2E, CheckedAllocatorReportsNoLeakAfterABatch)
{
    setup_device("sheets = 3\n");
    ASSERT_TRUE(harness::make_dirs("/tmp/leak"));
    std::vector<std::string> args = {"-d", kDevice, "--source", kFeederLeft, "--format=pnm",
                                     "--batch=/tmp/leak/p%d.pnm"};
    for (auto &a : area_args(30, 30, 100))
        args.push_back(a);
    std::vector<std::string> env = sim_env();
    env.push_back("vurava5_memchk=2");
    harness::RunResult r = harness::scanimage(args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(harness::file_exists("/tmp/leak/p3.pnm"));
    EXPECT_EQ(r.err.find("Memory leak"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("memory leak@"), std::string::npos) << r.err;
}

}  // namespace
