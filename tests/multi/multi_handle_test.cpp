// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Several handles in one process, each on a scanner of its own, through the SANE entry
// points against the simulated SDK, which has one selected device and one job: every job
// scans its own handle's scanner, a start or an open of another scanner while a job holds
// the SDK is refused, a close that cancels from other threads and signal handlers overlap
// frees nothing that is still in use, a closed handle stays closed, the table of handles
// grows, and a child made by fork leaves its parent's job alone and waits on no lock that a
// thread of the parent held.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <pthread.h>
#include <random>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "multi_fixture.h"
#include "scan_fixture.h"

namespace {

using scanfix::expect_sdk_pages_balanced;

using multifix::kA;
using multifix::kB;
using multifix::kC;
using multifix::pages_of;
using multifix::Scanner;

std::vector<std::string> started_on() {
    return multifix::started_on(scanfix::kSimTrace);
}

size_t selections() {
    return scanfix::trace_lines("SelectDevice ").size();
}

// sane_init with the three scanners registered; sane_exit (and the simulator's word on its
// pages) at the end.
struct Backend {
    explicit Backend(const std::string &keys_of_a = "") {
        scanfix::write_device(""); // the simulator in this process, its trace cleared
        EXPECT_TRUE(multifix::register_scanners(demo::kSimConf, keys_of_a));
        EXPECT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
    }
    ~Backend() { finish(); }
    void finish() {
        if (done)
            return;
        done = true;
        harness::StderrCapture capture;
        sane_exit();
        expect_sdk_pages_balanced(capture.text());
    }
    bool done = false;
};

SANE_Status set_text(SANE_Handle h, int option, const std::string &text) {
    char buf[128] = {};
    text.copy(buf, sizeof buf - 1);
    return sane_control_option(h, option, SANE_ACTION_SET_VALUE, buf, nullptr);
}

SANE_Status set_word(SANE_Handle h, int option, SANE_Word value) {
    return sane_control_option(h, option, SANE_ACTION_SET_VALUE, &value, nullptr);
}

// Opens a scanner and sets a small feeder batch in `mode` at `dpi`.
SANE_Handle open_feeder(const Scanner &s, const char *mode, int dpi) {
    SANE_Handle h = nullptr;
    EXPECT_EQ(sane_open(s.name, &h), SANE_STATUS_GOOD) << s.name;
    if (h == nullptr)
        return nullptr;
    EXPECT_EQ(set_text(h, optScanSrc, scanfix::kFeederLeft), SANE_STATUS_GOOD);
    EXPECT_EQ(set_text(h, optMode, mode), SANE_STATUS_GOOD);
    EXPECT_EQ(set_word(h, optResolution, dpi), SANE_STATUS_GOOD);
    EXPECT_EQ(set_word(h, optBRX, SANE_FIX(20)), SANE_STATUS_GOOD);
    EXPECT_EQ(set_word(h, optBRY, SANE_FIX(15)), SANE_STATUS_GOOD);
    return h;
}

// sane_init with the scanners registered, and two handles on the first two scanners, each
// set to a small feeder batch.
class MultiHandle : public ::testing::Test {
  protected:
    void open_two(const char *mode_a, int dpi_a, const char *mode_b, int dpi_b) {
        a = open_feeder(kA, mode_a, dpi_a);
        b = open_feeder(kB, mode_b, dpi_b);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }
    void TearDown() override {
        for (SANE_Handle h : {a, b})
            if (h != nullptr)
                sane_close(h);
    }
    Backend backend;
    SANE_Handle a = nullptr, b = nullptr;
};

// A page read to its end (its first bytes `begun` read before) and compared with what the
// simulator renders for the running job (the latest StartScanning: one job at a time): the
// number of the scanners' page it is when intact, -1 otherwise.
int read_checked_page(SANE_Handle h, const std::vector<SANE_Byte> &begun = {}) {
    const ScanParam param = scanfix::started_param();
    scanfix::PageRead r = scanfix::read_page(h, 4096);
    if (r.last != SANE_STATUS_EOF)
        return -1;
    r.bytes.insert(r.bytes.begin(), begun.begin(), begun.end());
    for (const multifix::Scanner *s : multifix::kScanners)
        for (int page : pages_of(*s))
            if (r.bytes == scanfix::expected_page(param, page, SIM_SIDE_FRONT))
                return page;
    return -1;
}

// A whole feeder batch as scanimage reads it (pages until NO_DOCS, then sane_cancel); the
// page numbers of the intact pages, -1 for each other one.
std::vector<int> scan_batch(SANE_Handle h) {
    std::vector<int> pages;
    SANE_Status st;
    while ((st = sane_start(h)) == SANE_STATUS_GOOD)
        pages.push_back(read_checked_page(h));
    EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
    sane_cancel(h);
    return pages;
}

// Scans alternate between two handles on two scanners, set to different modes: each job
// starts after its own scanner was selected, and every page is its own scanner's, intact.
TEST_F(MultiHandle, ScansAlternatingBetweenTwoScanners) {
    open_two("24bit Color[Fast]", 100, "True Gray", 150);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(scan_batch(a), pages_of(kA));
        EXPECT_EQ(scan_batch(b), pages_of(kB));
    }
    const std::vector<std::string> want = {kA.address, kB.address, kA.address, kB.address};
    EXPECT_EQ(started_on(), want);
}

// While a job holds the SDK, a start on another handle and an open of another scanner are
// refused with SANE_STATUS_DEVICE_BUSY and change nothing: no selection, no job, the batch
// goes on intact. An open of the job's own scanner works and selects nothing. Once the job
// is cancelled, the refused open and start work.
TEST_F(MultiHandle, AnotherScannerIsBusyWhileAJobHoldsTheSdk) {
    open_two("True Gray", 100, "True Gray", 100);
    ASSERT_EQ(sane_start(a), SANE_STATUS_GOOD);
    SANE_Byte row[64];
    SANE_Int len = 0;
    ASSERT_EQ(sane_read(a, row, sizeof row, &len), SANE_STATUS_GOOD); // page 1 begun
    const size_t selected = selections();

    std::vector<SANE_Handle> opened;
    struct Case {
        const char *what;
        std::function<SANE_Status()> call;
        SANE_Status want;
    } cases[] = {
        {"start on the other scanner's handle", [&] { return sane_start(b); }, SANE_STATUS_DEVICE_BUSY},
        {"open of a third scanner",
         [&] {
             SANE_Handle h = nullptr;
             SANE_Status st = sane_open(kC.name, &h);
             EXPECT_EQ(h, nullptr) << "a refused open handed out a handle";
             return st;
         },
         SANE_STATUS_DEVICE_BUSY},
        {"open of the job's own scanner",
         [&] {
             SANE_Handle h = nullptr;
             SANE_Status st = sane_open(kA.name, &h);
             opened.push_back(h);
             return st;
         },
         SANE_STATUS_GOOD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.want);
        EXPECT_EQ(selections(), selected) << "selected during the job";
        EXPECT_EQ(scanfix::trace_lines("StartScanning ").size(), 1u);
    }
    // The rest of page 1, then pages 2 and 3: the batch as if nothing had happened.
    std::vector<unsigned char> page1 =
        scanfix::expected_page(scanfix::started_param(), kA.first_page, SIM_SIDE_FRONT);
    scanfix::PageRead rest = scanfix::read_page(a, 4096);
    EXPECT_EQ(rest.last, SANE_STATUS_EOF);
    rest.bytes.insert(rest.bytes.begin(), row, row + len);
    EXPECT_TRUE(rest.bytes == page1);
    std::vector<int> more;
    SANE_Status st;
    while ((st = sane_start(a)) == SANE_STATUS_GOOD)
        more.push_back(read_checked_page(a));
    EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
    EXPECT_EQ(more, std::vector<int>({kA.first_page + 1, kA.first_page + 2}));
    EXPECT_EQ(selections(), selected);

    sane_cancel(a); // the SDK is free again
    SANE_Handle c = nullptr;
    EXPECT_EQ(sane_open(kC.name, &c), SANE_STATUS_GOOD);
    EXPECT_EQ(scan_batch(b), pages_of(kB));
    const std::vector<std::string> want = {kA.address, kB.address};
    EXPECT_EQ(started_on(), want);
    opened.push_back(c);
    for (SANE_Handle h : opened)
        sane_close(h);
}

// Two threads scan two scanners at the same time, as a front end with two windows would:
// a start refused as busy is tried again. Each batch is whole and its own scanner's.
TEST_F(MultiHandle, TwoThreadsScanTwoScannersAtOnce) {
    open_two("24bit Color[Fast]", 100, "True Gray", 150);
    auto user = [](SANE_Handle h, std::vector<std::vector<int>> *batches) {
        for (int batch = 0; batch < 3; ++batch) {
            std::vector<int> pages;
            SANE_Status st;
            while ((st = sane_start(h)) == SANE_STATUS_DEVICE_BUSY && pages.empty())
                std::this_thread::yield();
            while (st == SANE_STATUS_GOOD) {
                pages.push_back(read_checked_page(h));
                st = sane_start(h);
            }
            EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
            sane_cancel(h);
            batches->push_back(pages);
        }
    };
    std::vector<std::vector<int>> of_a, of_b;
    std::thread ta(user, a, &of_a);
    std::thread tb(user, b, &of_b);
    ta.join();
    tb.join();
    EXPECT_EQ(of_a, std::vector<std::vector<int>>(3, pages_of(kA)));
    EXPECT_EQ(of_b, std::vector<std::vector<int>>(3, pages_of(kB)));
    std::vector<std::string> on = started_on();
    EXPECT_EQ(std::count(on.begin(), on.end(), kA.address), 3);
    EXPECT_EQ(std::count(on.begin(), on.end(), kB.address), 3);
}

std::atomic<SANE_Handle> g_target{nullptr};
std::atomic<int> g_signals{0};
void cancel_handler(int) {
    sane_cancel(g_target.load());
    g_signals.fetch_add(1);
}

// A thread that cancels one handle without a pause until it is stopped.
struct Canceller {
    explicit Canceller(SANE_Handle h)
        : thread([h, this] {
              while (!stop.load()) {
                  sane_cancel(h);
                  std::this_thread::yield();
              }
          }) {}
    ~Canceller() {
        stop = true;
        thread.join();
    }
    Canceller(const Canceller &) = delete;
    Canceller &operator=(const Canceller &) = delete;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// sane_close of a handle in the middle of a batch while another thread cancels it without
// a pause and a signal handler on the closing thread cancels it at a random moment (before,
// during or after the close): the close waits for the cancels in flight, none reaches the
// freed handle, and every page goes back to the device. The cancels go on after the close,
// while the next round's handle (in the closed one's place and memory) opens and reads:
// they touch it not.
TEST(MultiHandleClose, WhileCancelsComeFromAnotherThreadAndASignalHandler) {
    const ScanTiming fast = {20, 5, 2};
    scan_set_timing(&fast);
    setenv("vurava5_memchk", "2", 1);
    Backend backend;
    struct sigaction sa = {}, old = {};
    sa.sa_handler = cancel_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &old);
    const pthread_t self = pthread_self();
    std::mt19937 rng(2027);
    const int rounds = 300;
    g_signals = 0;
    std::unique_ptr<Canceller> late; // still cancelling the handle closed in the round before
    int intact = 0;
    for (int round = 0; round < rounds; ++round) {
        SANE_Handle h = open_feeder(kB, "True Gray", 100);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(sane_start(h), SANE_STATUS_GOOD);
        SANE_Byte row[64];
        SANE_Int len = 0;
        const SANE_Status first = sane_read(h, row, sizeof row, &len);
        EXPECT_EQ(first, SANE_STATUS_GOOD) << "round " << round;
        intact += first == SANE_STATUS_GOOD;
        late.reset();
        g_target = h;
        Canceller canceller(h);
        const int alarm_us = static_cast<int>(rng() % 3000);
        std::thread alarm([self, alarm_us] {
            std::this_thread::sleep_for(std::chrono::microseconds(alarm_us));
            pthread_kill(self, SIGUSR1);
        });
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1500));
        sane_close(h);
        alarm.join();
        late.reset(new Canceller(h));
        canceller.stop = true;
    }
    late.reset();
    sigaction(SIGUSR1, &old, nullptr);
    scan_set_timing(nullptr);
    EXPECT_EQ(intact, rounds);
    EXPECT_EQ(g_signals.load(), rounds);
    harness::StderrCapture capture;
    backend.done = true;
    sane_exit();
    const std::string err = capture.text();
    unsetenv("vurava5_memchk");
    expect_sdk_pages_balanced(err);
    EXPECT_EQ(err.find("Memory leak"), std::string::npos) << err;
    EXPECT_EQ(err.find("memory leak@"), std::string::npos) << err;
}

// The rest of a page begun with `begun` read to its end, and the pages after it until
// NO_DOCS: the numbers of the intact pages, -1 for each other one.
std::vector<int> finish_batch(SANE_Handle h, const std::vector<SANE_Byte> &begun) {
    std::vector<int> pages = {read_checked_page(h, begun)};
    const std::vector<int> more = scan_batch(h);
    pages.insert(pages.end(), more.begin(), more.end());
    return pages;
}

// Every call with a closed handle answers as for a handle never opened and touches no other
// handle, also the handle that the next open made in the closed one's place (its table slot
// and its memory), and also after sane_exit and a new sane_init: a cancel, a second close,
// and every other call, in the middle of the new handle's job, which then goes on whole.
TEST(StaleHandles, ACallWithAClosedHandleTouchesNoOtherHandle) {
    struct Case {
        const char *what;
        std::function<void(SANE_Handle)> call;
    } cases[] = {
        {"sane_cancel", [](SANE_Handle h) { sane_cancel(h); }},
        {"a second sane_close", [](SANE_Handle h) { sane_close(h); }},
        {"sane_start", [](SANE_Handle h) { EXPECT_EQ(sane_start(h), SANE_STATUS_INVAL); }},
        {"sane_read",
         [](SANE_Handle h) {
             SANE_Byte buf[16];
             SANE_Int len = 7;
             EXPECT_EQ(sane_read(h, buf, sizeof buf, &len), SANE_STATUS_INVAL);
             EXPECT_EQ(len, 0);
         }},
        {"sane_control_option",
         [](SANE_Handle h) {
             SANE_Word dpi = 300;
             EXPECT_EQ(sane_control_option(h, optResolution, SANE_ACTION_SET_VALUE, &dpi, nullptr),
                       SANE_STATUS_INVAL);
         }},
        {"sane_get_parameters",
         [](SANE_Handle h) {
             SANE_Parameters p{};
             EXPECT_EQ(sane_get_parameters(h, &p), SANE_STATUS_INVAL);
         }},
        {"sane_get_option_descriptor",
         [](SANE_Handle h) { EXPECT_EQ(sane_get_option_descriptor(h, 0), nullptr); }},
    };
    for (bool across_exit : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (across_exit ? ", after sane_exit and sane_init" : ""));
            std::unique_ptr<Backend> backend(new Backend);
            SANE_Handle closed = open_feeder(kA, "True Gray", 100);
            ASSERT_NE(closed, nullptr);
            if (across_exit) {
                backend.reset(); // sane_exit closes the handle
                backend.reset(new Backend);
            } else {
                sane_close(closed);
            }
            SANE_Handle h = open_feeder(kA, "True Gray", 100);
            ASSERT_NE(h, nullptr);
            EXPECT_NE(h, closed) << "a handle value came back";
            ASSERT_EQ(sane_start(h), SANE_STATUS_GOOD);
            std::vector<SANE_Byte> begun(64);
            SANE_Int len = 0;
            ASSERT_EQ(sane_read(h, begun.data(), static_cast<SANE_Int>(begun.size()), &len),
                      SANE_STATUS_GOOD);
            begun.resize(static_cast<size_t>(len));
            c.call(closed);
            EXPECT_EQ(finish_batch(h, begun), pages_of(kA));
            sane_close(h);
        }
    }
}

// 300 handles of one scanner open at once (as a daemon that opens every scanner might have
// many), each value of its own, and the last one opened scans its batch whole.
TEST(ManyHandles, ThreeHundredOfOneScannerAndTheLastOneScans) {
    Backend backend;
    std::vector<SANE_Handle> open;
    for (int i = 0; i < 299; ++i) {
        SANE_Handle h = nullptr;
        ASSERT_EQ(sane_open(kA.name, &h), SANE_STATUS_GOOD) << "open " << i + 1;
        open.push_back(h);
    }
    SANE_Handle last = open_feeder(kA, "True Gray", 100);
    ASSERT_NE(last, nullptr);
    open.push_back(last);
    std::vector<SANE_Handle> sorted = open;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two handles share a value";
    EXPECT_EQ(scan_batch(last), pages_of(kA));
    for (size_t i = 0; i + 1 < open.size(); ++i)
        sane_close(open[i]);
    EXPECT_EQ(scan_batch(last), pages_of(kA)) << "closing the others touched the last";
    sane_close(last);
}

// A child made by fork in the middle of a job has the job's records but not its reading
// thread nor its SDK job: its sane_read (in the middle of the current page) and its
// sane_start answer SANE_STATUS_IO_ERROR at once, and its cancel and close touch neither
// (the simulated SDK hears nothing from the child). A start on a new handle there finds the
// SDK busy with the parent's job. The parent's job then goes on whole.
TEST(ForkedChild, ItsReadAndStartFailAtOnceAndTheParentsJobStaysWhole) {
    Backend backend;
    SANE_Handle h = open_feeder(kA, "True Gray", 100);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(sane_start(h), SANE_STATUS_GOOD);
    std::vector<SANE_Byte> begun(64);
    SANE_Int len = 0;
    ASSERT_EQ(sane_read(h, begun.data(), static_cast<SANE_Int>(begun.size()), &len), SANE_STATUS_GOOD);
    begun.resize(static_cast<size_t>(len));
    // The reading thread has every sheet and waits for the front end (it holds no lock).
    for (int ms = 0; scanfix::trace_lines("GetScanStatus result=5").empty(); ++ms) {
        ASSERT_LT(ms, 20000) << "the device never reported the batch's end";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const size_t sdk_calls = harness::lines_of(harness::read_file(scanfix::kSimTrace)).size();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20); // a start that waits is killed
        int failed = 0;
        const auto started = std::chrono::steady_clock::now();
        SANE_Byte rest[64];
        SANE_Int got = -1;
        failed |= sane_read(h, rest, sizeof rest, &got) != SANE_STATUS_IO_ERROR || got != 0 ? 8 : 0;
        failed |= sane_start(h) != SANE_STATUS_IO_ERROR ? 1 : 0;
        sane_cancel(h);
        failed |= sane_read(h, rest, sizeof rest, &got) != SANE_STATUS_IO_ERROR || got != 0 ? 8 : 0;
        failed |= sane_start(h) != SANE_STATUS_IO_ERROR ? 2 : 0;
        failed |= std::chrono::steady_clock::now() - started > std::chrono::seconds(5) ? 4 : 0;
        sane_close(h);
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1, 2: a start did not answer IO_ERROR; 4: it waited; 8: a read did not";
    EXPECT_EQ(harness::lines_of(harness::read_file(scanfix::kSimTrace)).size(), sdk_calls)
        << "the child called the SDK";

    // A child that closes the inherited handle and starts on a new one of the same scanner:
    // the parent's job still holds the SDK there, also when the new job's record takes the
    // freed one's address, so the start answers SANE_STATUS_DEVICE_BUSY.
    const pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        alarm(20);
        sane_close(h);
        SANE_Handle fresh = nullptr;
        if (sane_open(kA.name, &fresh) != SANE_STATUS_GOOD)
            _exit(1);
        const SANE_Status started = sane_start(fresh);
        _exit(started == SANE_STATUS_DEVICE_BUSY ? 0 : 2);
    }
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status)) << "the second child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the open failed; 2: the start did not answer DEVICE_BUSY";
    EXPECT_EQ(finish_batch(h, begun), pages_of(kA));
    sane_close(h);
}

// Children made by fork while another thread of the parent opens and closes handles, so
// that the fork comes at any step of an open or a close, also while that thread holds the
// lock of the SDK's selection (an open holds it while it asks the device), of the handle
// table or of the checked allocator's table: each child opens and closes a handle and
// closes an idle handle it inherited, at once. A child that waits is ended by its alarm.
TEST(ForkedChild, OpensAndClosesWhileAThreadOfTheParentOpensAndCloses) {
    setenv("vurava5_memchk", "2", 1); // every allocation takes the allocator table's lock
    Backend backend;
    unsetenv("vurava5_memchk");
    SANE_Handle idle = nullptr;
    ASSERT_EQ(sane_open(kA.name, &idle), SANE_STATUS_GOOD);
    std::atomic<bool> stop{false};
    std::atomic<int> opens{0};
    std::thread opener([&] {
        while (!stop.load()) {
            SANE_Handle h = nullptr;
            if (sane_open(kA.name, &h) == SANE_STATUS_GOOD)
                sane_close(h);
            opens.fetch_add(1);
        }
    });
    while (opens.load() == 0)
        std::this_thread::yield();
    const int children = 40;
    int hung = 0, failed = 0, made = 0;
    for (; made < children && hung == 0; ++made) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(10); // a child that waits on a lock is ended by SIGALRM
            int result = 0;
            SANE_Handle h = nullptr;
            if (sane_open(kA.name, &h) == SANE_STATUS_GOOD)
                sane_close(h);
            else
                result |= 1;
            sane_close(idle);
            _exit(result);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        hung += WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? 1 : 0;
        failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0 ? 1 : 0;
    }
    stop = true;
    opener.join();
    EXPECT_EQ(hung, 0) << "a child waited (stopped after child " << made << ")";
    EXPECT_EQ(failed, 0) << "of " << made << " children";
    sane_close(idle);
}

// A cancelled job gives the SDK back only after its last SDK call, whoever makes it. The
// front end's read at the end of the page hands the page back (its FreeImageData, which the
// simulator holds back for a while) when a cancel comes from another thread, which then
// starts a job on another scanner's handle: that start waits for the cancelled job to give
// the SDK back, and so its selection and StartScanning come after the page's FreeImageData.
// The started job scans its own pages whole.
TEST(CancelledJob, GivesTheSdkBackAfterItsLastFreeImageData) {
    const ScanTiming fast = {20, 5, 2};
    scan_set_timing(&fast);
    Backend backend("free_delay_page = " + std::to_string(kA.first_page) + "\nfree_delay_ms = 300\n");
    SANE_Handle a = open_feeder(kA, "True Gray", 100);
    SANE_Handle b = open_feeder(kB, "True Gray", 100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(sane_start(a), SANE_STATUS_GOOD);
    EXPECT_EQ(read_checked_page(a), kA.first_page);
    const std::string held = "Delaying FreeImageData page=" + std::to_string(kA.first_page) + " ";
    SANE_Status started_b = SANE_STATUS_INVAL;
    std::vector<int> pages_b;
    std::thread other([&] {
        for (int ms = 0; scanfix::trace_lines(held).empty(); ++ms) {
            ASSERT_LT(ms, 20000) << "the page never went back";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sane_cancel(a); // while the page's FreeImageData runs
        started_b = sane_start(b);
        if (started_b == SANE_STATUS_GOOD)
            pages_b = finish_batch(b, {});
    });
    sane_start(a); // the next page's wait ends with the cancel
    other.join();
    scan_set_timing(nullptr);
    EXPECT_EQ(started_b, SANE_STATUS_GOOD);
    EXPECT_EQ(pages_b, pages_of(kB));
    // The trace's order: the page's FreeImageData, then the other scanner's selection and job.
    const std::vector<std::string> trace = harness::lines_of(harness::read_file(scanfix::kSimTrace));
    const std::string freed = "FreeImageData page=" + std::to_string(kA.first_page) + " ";
    size_t freed_at = trace.size(), started_at = trace.size();
    bool job_of_a = false;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].rfind(freed, 0) == 0 && freed_at == trace.size())
            freed_at = i;
        job_of_a = job_of_a || trace[i].rfind("StartScanning ", 0) == 0;
        if (job_of_a && trace[i].rfind("SelectDevice ", 0) == 0 &&
            trace[i].find(kB.address) != std::string::npos && started_at == trace.size())
            started_at = i; // the first selection of the other scanner after the job began
    }
    ASSERT_LT(freed_at, trace.size()) << "the page never went back";
    ASSERT_LT(started_at, trace.size()) << "the other scanner was never selected";
    EXPECT_LT(freed_at, started_at) << "the page of the cancelled job went back during another scanner's job";
    sane_close(a);
    sane_close(b);
}

} // namespace
