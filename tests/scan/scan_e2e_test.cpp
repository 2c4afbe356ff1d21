// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// scanimage for real through the SANE dll meta-backend, the built
// backend and the simulated SDK: single pages in every mode, feeder, duplex and card-slot
// batches and their ending, scanimage's self-test and odd buffer sizes, the device's errors
// as scanimage reports them, and SIGINT in the middle of a slow page or a batch.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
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

using demo::kDevice;
using demo::sim_env;
using sim_page::area_args;
using sim_page::parse_pnm;
using sim_page::Pnm;
using sim_page::rendered;

const char kFeederLeft[] = "Automatic Document Feeder(left aligned)";
const char kDuplexLeft[] = "Automatic Document Feeder(left aligned,Duplex)";

void setup_device(const std::string &conf) {
    ASSERT_TRUE(demo::setup(conf));
}

// The arguments with a scan area of w x h millimetres from the corner at `dpi` appended.
std::vector<std::string> with_area(std::vector<std::string> args, int w_mm, int h_mm, int dpi) {
    for (const std::string &a : area_args(w_mm, h_mm, dpi))
        args.push_back(a);
    return args;
}

TEST(ScanimageE2E, FlatbedPageInEveryModeEqualsTheDevicesImage) {
    setup_device("");
    for (const auto &c : sim_page::kModes) {
        SCOPED_TRACE(c.mode);
        std::vector<std::string> args = {"-d",     kDevice, "--source",    "FlatBed",
                                         "--mode", c.mode,  "--format=pnm"};
        args = with_area(args, 60, 40, 100);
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
    int batch_count = 0; // --batch-count (0: none)
    bool new_scans = false; // a source of one sheet: each file is a scan of its own
};

TEST(ScanimageE2E, BatchesFromFeederDuplexAndCardSlot) {
    const BatchCase cases[] = {
        {"feeder, five sheets", "sheets = 5\n", kFeederLeft, 5, false},
        {"duplex, five sheets", "sheets = 5\n", kDuplexLeft, 10, true},
        // One card a scan: the batch goes on until its count.
        {"card slot", "", "Card Slot", 2, false, 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup_device(c.conf);
        std::string dir = std::string("/tmp/batch-") + std::to_string(c.files) + (c.duplex ? "d" : "s");
        ASSERT_TRUE(harness::make_dirs(dir));
        std::vector<std::string> args = {
            "-d",     kDevice,     "--source",     c.source,
            "--mode", "True Gray", "--format=pnm", "--batch=" + dir + "/p%d.pnm"};
        if (c.batch_count > 0)
            args.push_back("--batch-count=" + std::to_string(c.batch_count));
        args = with_area(args, 40, 30, 100);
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
            EXPECT_TRUE(p.data == rendered(3, 100, 40, 30, c.new_scans ? 1 : n, side)) << path;
        }
    }
}

// Lines of the simulator's trace file that begin with `prefix`, and their positions.
std::vector<std::pair<size_t, std::string>> trace_lines(const std::string &path, const std::string &prefix) {
    std::vector<std::pair<size_t, std::string>> out;
    const std::vector<std::string> all = harness::lines_of(harness::read_file(path));
    for (size_t n = 0; n < all.size(); ++n)
        if (all[n].compare(0, prefix.size(), prefix) == 0)
            out.emplace_back(n, all[n]);
    return out;
}

// A flatbed batch with a prompt, as a user scans a stack of single pages on the glass: three
// Enter presses give three pages, each a scan of its own; a feeder batch still ends when the
// feeder is empty.
TEST(ScanimageE2E, FlatbedBatchWithAPromptScansEachPageAnew) {
    setup_device("sheets = 2\n");
    const std::string dir = "/tmp/flatbed-prompt";
    ASSERT_TRUE(harness::make_dirs(dir));
    const std::string trace = dir + "/sim-trace";
    std::vector<std::string> argv = {"scanimage",
                                     "-d",
                                     kDevice,
                                     "--source",
                                     "FlatBed",
                                     "--mode",
                                     "True Gray",
                                     "--format=pnm",
                                     "--batch=" + dir + "/p%d.pnm",
                                     "--batch-prompt",
                                     "--batch-count=3"};
    argv = with_area(argv, 30, 20, 100);
    std::vector<std::string> env = harness::sane_frontend_env("/tmp/tamrix-sane-config");
    for (const std::string &e : sim_env())
        env.push_back(e);
    env.push_back("VESPARO_SIM_TRACE=" + trace);
    harness::RunResult r = harness::run(argv, env, 120.0, "\n\n\n");
    EXPECT_EQ(r.status, 0) << r.err;
    for (int n = 1; n <= 3; ++n) {
        const std::string path = dir + "/p" + std::to_string(n) + ".pnm";
        Pnm p = parse_pnm(harness::read_file(path));
        ASSERT_EQ(p.magic, "P5") << path << "\n" << r.err;
        EXPECT_TRUE(p.data == rendered(3, 100, 30, 20, 1, SIM_SIDE_FRONT)) << path;
    }
    EXPECT_FALSE(harness::file_exists(dir + "/p4.pnm"));
    EXPECT_EQ(trace_lines(trace, "StartScanning ").size(), 3u) << "each page a scan of its own";
}

struct ErrorCase {
    const char *name;
    std::string conf;
    bool batch;
    const char *message;
    int pages_before;
    bool scanned = true; // the device was asked to scan
};

TEST(ScanimageE2E, DeviceErrorsReachTheUser) {
    const ErrorCase cases[] = {
        {"jam on page 3", "sheets = 5\nerror_on_page = 3:0x01000091\n", true, "Document feeder jammed", 2},
        {"cover open", "sheets = 5\nerror_on_page = 1:0x010000A0\n", false, "Scanner cover is open", 0},
        {"no documents", "sheets = 5\nerror_on_page = 1:0x01000090\n", false,
         "Document feeder out of documents", 0},
        {"margins larger than the page", "margins = 30000,30000,30000,30000\n", false, "Invalid argument", 0,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup_device(c.conf);
        std::string dir = std::string("/tmp/err-") + std::to_string(c.pages_before) + c.message[0];
        ASSERT_TRUE(harness::make_dirs(dir));
        std::vector<std::string> args = {"-d", kDevice, "--source", kFeederLeft, "--format=pnm"};
        if (c.batch)
            args.push_back("--batch=" + dir + "/p%d.pnm");
        args = with_area(args, 30, 30, 100);
        const std::string trace = dir + "/sim-trace";
        std::vector<std::string> env = sim_env();
        env.push_back("VESPARO_SIM_TRACE=" + trace);
        harness::RunResult r = harness::scanimage(args, env);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(trace_lines(trace, "StartScanning").empty(), !c.scanned);
        EXPECT_LT(r.status, 128) << "crashed: " << r.err;
        for (int n = 1; n <= c.pages_before; ++n)
            EXPECT_TRUE(harness::file_exists(dir + "/p" + std::to_string(n) + ".pnm")) << n;
        if (c.batch) {
            EXPECT_FALSE(harness::file_exists(dir + "/p" + std::to_string(c.pages_before + 1) + ".pnm"));
        }
    }
}

// scanimage started with its standard error in a file; SIGINT after `delay`. Returns the
// seconds from the signal to scanimage's exit and fills its standard error; fails the test
// when scanimage hangs or dies of a signal.
double sigint_scanimage_after(const std::vector<std::string> &args, const std::vector<std::string> &extra_env,
                              std::chrono::milliseconds delay, std::string *err) {
    std::vector<std::string> env_strings;
    for (char **e = environ; *e != nullptr; ++e)
        env_strings.push_back(*e);
    for (auto &x : harness::sane_frontend_env("/tmp/tamrix-sane-config"))
        env_strings.push_back(x);
    for (auto &x : extra_env)
        env_strings.push_back(x);
    std::vector<char *> envp;
    for (auto &e : env_strings)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<std::string> argv_s = {"scanimage"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_s)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    int err_fd = open("/tmp/sigint.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(err_fd, 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawnp(&pid, "scanimage", &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(err_fd);

    std::this_thread::sleep_for(delay);
    auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    *err = harness::read_file("/tmp/sigint.err");
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "scanimage hangs after SIGINT\n" << *err;
    }
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << "\n" << *err;
    EXPECT_NE(err->find("received signal"), std::string::npos) << *err;
    return took;
}

// scanimage's SIGINT handler calls sane_cancel while sane_start waits for a slow page: the
// device's scan is aborted and scanimage exits at once.
TEST(ScanimageE2E, SigintDuringASlowPageEndsScanimagePromptly) {
    setup_device("page_delay_ms = 4000\n");
    std::vector<std::string> args = {"-d",           kDevice, "--source",       "FlatBed",
                                     "--format=pnm", "-o",    "/tmp/sigint.pnm"};
    args = with_area(args, 50, 50, 100);
    std::string err;
    double took = sigint_scanimage_after(args, sim_env(), std::chrono::milliseconds(1500), &err);
    EXPECT_LT(took, 1.0) << err;
}

// Ctrl-C in a 10-sheet feeder batch with 1 s pages: scanimage exits within a second, the SDK
// is asked once to abort, and no sheet is fed after that.
TEST(ScanimageE2E, SigintInAFeederBatchAbortsTheDevice) {
    setup_device("sheets = 10\npage_delay_ms = 1000\n");
    const std::string trace = "/tmp/sigint-trace.log";
    ASSERT_TRUE(harness::write_file(trace, ""));
    ASSERT_TRUE(harness::make_dirs("/tmp/sigint-batch"));
    std::vector<std::string> args = {"-d",        kDevice,        "--source",
                                     kFeederLeft, "--format=pnm", "--batch=/tmp/sigint-batch/p%d.pnm"};
    args = with_area(args, 30, 30, 100);
    std::vector<std::string> env = sim_env();
    env.push_back("VESPARO_SIM_TRACE=" + trace);
    std::string err;
    double took = sigint_scanimage_after(args, env, std::chrono::milliseconds(3200), &err);
    EXPECT_LT(took, 1.0) << err;
    auto aborts = trace_lines(trace, "AbortScanning");
    ASSERT_EQ(aborts.size(), 1u) << harness::read_file(trace);
    EXPECT_EQ(aborts[0].second, "AbortScanning result=0x0");
    auto reads = trace_lines(trace, "ReadImageData page=");
    EXPECT_GE(reads.size(), 2u);
    EXPECT_LE(reads.size(), 4u);
    for (const auto &r : reads)
        EXPECT_LT(r.first, aborts[0].first) << "fed after the abort: " << r.second;
    EXPECT_EQ(trace_lines(trace, "FreeImageData page=").size(), reads.size());
}

// scanimage's own test of a backend (-T): reads of one byte, of odd sizes, cancel and
// restart; every step must pass for the flatbed and the feeder in each mode, with rows of
// an odd length (50 mm at 100 dpi).
TEST(ScanimageE2E, ScanimageSelfTestPassesInEveryModeAndSource) {
    setup_device("sheets = 50\n");
    for (const char *source : {"FlatBed", kFeederLeft}) {
        for (const char *mode :
             {"24bit Color[Fast]", "True Gray", "Black & White", "Gray[Error Diffusion]"}) {
            SCOPED_TRACE(std::string(source) + " / " + mode);
            std::vector<std::string> args = {"-d", kDevice, "--source", source, "--mode", mode, "-T"};
            args = with_area(args, 50, 37, 100);
            harness::RunResult r = harness::scanimage(args, sim_env());
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.find("FAIL"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("reading one byte...\t\tPASS"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("stepped read, 3 bytes... \tPASS"), std::string::npos) << r.err;
        }
    }
}

// --buffer-size=1 (a 1 KiB buffer, shorter than a row of A4 width at 1200 dpi in every mode:
// 1240 bytes in 1 bit) gives the same file as the default buffer.
TEST(ScanimageE2E, OneKibBufferGivesTheSameFileInEveryMode) {
    setup_device("");
    for (const char *mode : {"24bit Color[Fast]", "True Gray", "Black & White", "Gray[Error Diffusion]"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = {"-d",     kDevice, "--source",    "FlatBed",
                                         "--mode", mode,    "--format=pnm"};
        args = with_area(args, 210, 2, 1200);
        harness::RunResult whole = harness::scanimage(args, sim_env());
        args.push_back("--buffer-size=1");
        harness::RunResult bytes = harness::scanimage(args, sim_env());
        ASSERT_EQ(whole.status, 0) << whole.err;
        ASSERT_EQ(bytes.status, 0) << bytes.err;
        Pnm p = parse_pnm(whole.out);
        ASSERT_FALSE(p.magic.empty());
        EXPECT_GT(p.width / 8, 1024);
        EXPECT_TRUE(whole.out == bytes.out) << "files differ";
    }
}

// 2400 dpi colour across A4: a row is 59,520 bytes, more than scanimage's default buffer.
TEST(ScanimageE2E, RowsLongerThanTheDefaultBuffer) {
    setup_device("resolutions = 100,300,600,1200,2400\n");
    std::vector<std::string> args = {
        "-d", kDevice, "--source", "FlatBed", "--mode", "24bit Color[Fast]", "--format=pnm"};
    args = with_area(args, 210, 3, 2400);
    harness::RunResult r = harness::scanimage(args, sim_env());
    ASSERT_EQ(r.status, 0) << r.err;
    Pnm p = parse_pnm(r.out);
    ASSERT_EQ(p.magic, "P6");
    EXPECT_GT(3 * p.width, 32768);
    EXPECT_TRUE(p.data == rendered(5, 2400, 210, 3, 1)) << p.width << "x" << p.height;
}

// A run of scanimage with sane-backends' own test backend, the reference for our endings.
// Inside a PID namespace that backend now and then hangs in the middle of a feeder batch
// (with none of our code loaded), so each try has a time limit and a hung try is made once
// more; `hung` says that both hung. TAMRIX_TEST_REFERENCE names a program to run in
// scanimage's place, to try this path with one that hangs.
struct Reference {
    harness::RunResult result;
    bool hung = false;
};

Reference reference_run(std::vector<std::string> args, const std::vector<std::string> &env) {
    const double kLimitS = 10.0; // a try takes some 30 ms, also under a sanitizer
    const char *program = getenv("TAMRIX_TEST_REFERENCE");
    args.insert(args.begin(), program != nullptr && *program != '\0' ? program : "scanimage");
    Reference ref;
    for (int attempt = 0; attempt < 2; ++attempt) {
        ref.result = harness::run(args, env, kLimitS);
        if (!ref.result.timed_out)
            return ref;
    }
    ref.hung = true;
    return ref;
}

// The end of a feeder batch as scanimage shows it with sane-backends' own test backend:
// its sane_start notice, the right page count, exit 0; no sane_read error. Our runs are
// checked in full whatever the reference does; a reference that hung twice skips the test
// after them (a failure of ours still fails it).
TEST(ScanimageE2E, BatchEndsAsWithTheTestBackend) {
    // The test backend's ending, from this machine's scanimage.
    const std::string config = "/tmp/tamrix-and-test";
    std::vector<std::string> env = harness::sane_frontend_env(config);
    ASSERT_TRUE(harness::write_file(config + "/dll.conf", "tamrix4\ntest\n"));
    ASSERT_TRUE(harness::make_dirs("/tmp/testbe"));
    const Reference ref =
        reference_run({"-d", "test", "--source", "Automatic Document Feeder", "--resolution", "50", "-x",
                       "20", "-y", "20", "--batch=/tmp/testbe/p%d.pnm"},
                      env);
    const std::string notice = "scanimage: sane_start: Document feeder out of documents";
    if (!ref.hung) {
        ASSERT_EQ(ref.result.status, 0) << ref.result.err;
        ASSERT_NE(ref.result.err.find(notice + "\nBatch terminated, 10 pages scanned"), std::string::npos)
            << ref.result.err;
    }

    // A feeder that keeps waiting for a next page after its last sheet ends the batch the
    // same way once the page time-out (10 s at 100 dpi) has passed, with the device told to
    // stop once.
    struct Case {
        const char *name;
        const char *conf;
        const char *source;
        int pages;
        size_t aborts;
    } cases[] = {
        {"3 sheets", "sheets = 3\n", kFeederLeft, 3, 0},
        {"5 sheets", "sheets = 5\n", kFeederLeft, 5, 0},
        {"duplex, 3 sheets", "sheets = 3\n", kDuplexLeft, 6, 0},
        {"3 sheets, then waiting for a next page", "sheets = 3\nnever_allend = 1\n", kFeederLeft, 3, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup_device(c.conf);
        std::string dir = std::string("/tmp/end-") + std::to_string(c.pages) + (c.aborts ? "w" : "");
        ASSERT_TRUE(harness::make_dirs(dir));
        std::vector<std::string> args = {"-d",     kDevice,        "--source",
                                         c.source, "--format=pnm", "--batch=" + dir + "/p%d.pnm"};
        args = with_area(args, 20, 20, 100);
        const std::string trace = dir + "/sim-trace";
        std::vector<std::string> env = sim_env();
        env.push_back("VESPARO_SIM_TRACE=" + trace);
        harness::RunResult r = harness::scanimage(args, env);
        EXPECT_EQ(trace_lines(trace, "AbortScanning").size(), c.aborts);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(notice + "\nBatch terminated, " + std::to_string(c.pages) + " pages scanned"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("sane_read:"), std::string::npos) << r.err;
        EXPECT_TRUE(harness::file_exists(dir + "/p" + std::to_string(c.pages) + ".pnm"));
        EXPECT_FALSE(harness::file_exists(dir + "/p" + std::to_string(c.pages + 1) + ".pnm"));
    }

    // More pages asked for than the feeder holds: as many files as sheets, and scanimage's own
    // ending for a feeder that ran empty early (exit status 7, as with the test backend).
    const Reference ref12 =
        reference_run({"-d", "test", "--source", "Automatic Document Feeder", "--resolution", "50", "-x",
                       "20", "-y", "20", "--batch=/tmp/testbe/q%d.pnm", "--batch-count=12"},
                      env);
    setup_device("sheets = 3\n");
    ASSERT_TRUE(harness::make_dirs("/tmp/end-count"));
    std::vector<std::string> args = {"-d",
                                     kDevice,
                                     "--source",
                                     kFeederLeft,
                                     "--format=pnm",
                                     "--batch=/tmp/end-count/p%d.pnm",
                                     "--batch-count=5"};
    args = with_area(args, 20, 20, 100);
    harness::RunResult r = harness::scanimage(args, sim_env());
    if (!ref12.hung) {
        EXPECT_EQ(ref12.result.status, 7) << ref12.result.err;
    }
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.err.find(notice + "\nBatch terminated, 3 pages scanned"), std::string::npos) << r.err;
    EXPECT_TRUE(harness::file_exists("/tmp/end-count/p3.pnm"));
    EXPECT_FALSE(harness::file_exists("/tmp/end-count/p4.pnm"));
    for (const Reference *hung : {&ref, &ref12}) {
        if (hung->hung)
            GTEST_SKIP() << "the reference run with sane-backends' test backend hung twice (a fault of that "
                            "backend, seen in PID namespaces); our runs were checked, the comparison was "
                            "not made. Its last output:\n"
                         << hung->result.err;
    }
}

// The checked allocator at its full level finds nothing left over after a batch.
TEST(ScanimageE2E, CheckedAllocatorReportsNoLeakAfterABatch) {
    setup_device("sheets = 3\n");
    ASSERT_TRUE(harness::make_dirs("/tmp/leak"));
    std::vector<std::string> args = {"-d",        kDevice,        "--source",
                                     kFeederLeft, "--format=pnm", "--batch=/tmp/leak/p%d.pnm"};
    args = with_area(args, 30, 30, 100);
    std::vector<std::string> env = sim_env();
    env.push_back("vurava5_memchk=2");
    harness::RunResult r = harness::scanimage(args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(harness::file_exists("/tmp/leak/p3.pnm"));
    EXPECT_EQ(r.err.find("Memory leak"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("memory leak@"), std::string::npos) << r.err;
}

} // namespace
