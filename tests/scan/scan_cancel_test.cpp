// Cancels that arrive while sane_start or sane_read blocks, from another thread or from a
// signal handler, and closing or exiting with a job still running.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <pthread.h>
#include <random>
#include <sys/resource.h>
#include <thread>

#include <gtest/gtest.h>

#include "scan_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using scanfix::Session;

using scanfix::expect_sdk_pages_balanced;
using scanfix::finish_and_capture;

// Calls sane_cancel from another thread after `delay`; returns when it was made.
std::future<Clock::time_point> cancel_later(SANE_Handle h, std::chrono::milliseconds delay) {
    return std::async(std::launch::async, [h, delay] {
        std::this_thread::sleep_for(delay);
        Clock::time_point at = Clock::now();
        sane_cancel(h);
        return at;
    });
}

// The blocked call returns CANCELLED well under half a second after the cancel, also while
// the device never delivers a page; the job is released by the front end's next call (here a
// read, which does not wait: the device took the abort).
TEST(AsyncCancel, FromAnotherThreadWhileStartWaitsForAPageThatNeverComes) {
    Session s("waiting_insertion_ms = 600000\n");
    s.set_area(0, 0, 20, 20);
    auto canceller = cancel_later(s.h, 300ms);
    SANE_Status st = sane_start(s.h);
    Clock::time_point returned = Clock::now();
    Clock::time_point cancelled_at = canceller.get();
    EXPECT_EQ(st, SANE_STATUS_CANCELLED);
    EXPECT_LT(std::chrono::duration<double>(returned - cancelled_at).count(), 0.5);
    EXPECT_NE(s.s()->pagelink, nullptr) << "released under the other thread's feet";

    SANE_Byte buf[64];
    SANE_Int len = 3;
    Clock::time_point before_read = Clock::now();
    EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), SANE_STATUS_CANCELLED); // releases the job
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - before_read).count(), 0.5);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(scanfix::trace_lines("AbortScanning result=0x0").size(), 1u);
    EXPECT_EQ(s.s()->pagelink, nullptr);
    EXPECT_EQ(s.s()->scan_param, nullptr);
    EXPECT_EQ(s.s()->job_state.load(), JOB_IDLE);
    sane_cancel(s.h);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

TEST(AsyncCancel, FromAnotherThreadWhileReadWaitsForTheNextPage) {
    Session s("sheets = 3\nwaiting_next_page_ms = 3000\n");
    s.small_feeder_batch();
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    // Read page 1 to its last row; the next read waits for page 2.
    std::vector<SANE_Byte> buf(1 << 20);
    SANE_Int len = 0;
    while (sane_read(s.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len) == SANE_STATUS_GOOD &&
           s.s()->current_page_record->done != s.s()->current_page_record->num_of_pixel) {}
    auto canceller = cancel_later(s.h, 300ms);
    SANE_Status st = sane_read(s.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
    Clock::time_point returned = Clock::now();
    EXPECT_EQ(st, SANE_STATUS_CANCELLED);
    EXPECT_EQ(len, 0);
    EXPECT_LT(std::chrono::duration<double>(returned - canceller.get()).count(), 0.5);
    EXPECT_EQ(sane_read(s.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len), SANE_STATUS_CANCELLED);
    EXPECT_EQ(s.s()->pagelink, nullptr);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

SANE_Handle g_handle = nullptr;
std::atomic<int> g_handled{0};

void cancel_handler(int) {
    sane_cancel(g_handle);
    g_handled.fetch_add(1);
}

struct HandlerScope {
    struct sigaction old;
    HandlerScope() {
        struct sigaction sa = {};
        sa.sa_handler = cancel_handler;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, &old);
    }
    ~HandlerScope() { sigaction(SIGUSR1, &old, nullptr); }
};

// A front end's SIGINT handler calls sane_cancel on the thread that is blocked in sane_start.
TEST(AsyncCancel, FromASignalHandlerWhileStartBlocks) {
    Session s("page_delay_ms = 2500\n");
    s.set_area(0, 0, 20, 20);
    g_handle = s.h;
    g_handled = 0;
    HandlerScope scope;
    pthread_t self = pthread_self();
    auto sender = std::async(std::launch::async, [self] {
        std::this_thread::sleep_for(300ms);
        Clock::time_point at = Clock::now();
        pthread_kill(self, SIGUSR1);
        return at;
    });
    SANE_Status st = sane_start(s.h);
    Clock::time_point returned = Clock::now();
    EXPECT_EQ(st, SANE_STATUS_CANCELLED);
    EXPECT_EQ(g_handled.load(), 1);
    EXPECT_LT(std::chrono::duration<double>(returned - sender.get()).count(), 0.5);
    sane_cancel(s.h);
    EXPECT_NE(s.s()->pagelink, nullptr) << "sane_cancel released the job itself";
    SANE_Byte buf[64];
    SANE_Int len = 3;
    EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), SANE_STATUS_CANCELLED);
    EXPECT_EQ(s.s()->pagelink, nullptr);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

// The signal comes between two reads (the front end was writing its file): the handler's
// cancel frees nothing; the next read reports the cancel; sane_cancel releases the job.
TEST(AsyncCancel, FromASignalHandlerBetweenReads) {
    Session s("");
    s.set_area(0, 0, 50, 50);
    g_handle = s.h;
    g_handled = 0;
    HandlerScope scope;
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    std::vector<SANE_Byte> buf(65536);
    SANE_Int len = 0;
    ASSERT_EQ(sane_read(s.h, buf.data(), 65536, &len), SANE_STATUS_GOOD);
    raise(SIGUSR1);
    EXPECT_EQ(g_handled.load(), 1);
    EXPECT_NE(s.s()->pagelink, nullptr) << "the handler released the job";
    EXPECT_NE(s.s()->current_page_record, nullptr);
    EXPECT_EQ(sane_read(s.h, buf.data(), 65536, &len), SANE_STATUS_CANCELLED);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(s.s()->pagelink, nullptr);
    EXPECT_EQ(sane_read(s.h, buf.data(), 65536, &len), SANE_STATUS_CANCELLED); // until the next start
    sane_cancel(s.h);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

// The front end skips sane_cancel after an asynchronous cancel and starts again: the old
// job is released first, the new one runs.
TEST(AsyncCancel, StartAfterAnAsynchronousCancelBeginsANewJob) {
    Session s("sheets = 3\nwaiting_next_page_ms = 1000\n");
    s.small_feeder_batch();
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    std::async(std::launch::async, [&s] { sane_cancel(s.h); }).get(); // another thread, no call running
    EXPECT_NE(s.s()->pagelink, nullptr);
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    EXPECT_EQ(s.s()->current_page, 1);
    EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

// Tests shorten the engine's clocks: a "second" of 20 ms, polls every 5 ms.
struct FastClocks {
    FastClocks() {
        const ScanTiming fast = {20, 5, 2};
        scan_set_timing(&fast);
    }
    ~FastClocks() { scan_set_timing(nullptr); }
};

// A cancel in the middle of a feeder batch aborts the device's scan once: no sheet is fed
// after it, and the release does not wait for the rest of the stack. When the device
// refuses the abort, the job drains as before: later sheets are fed and handed straight back.
TEST(CancelAbort, DeviceStopsFeedingOrDrainsWhenItRefuses) {
    struct Case {
        const char *name;
        const char *conf;
        bool accepted;
    } cases[] = {
        {"abort accepted", "", true},
        {"abort refused", "abort_result = 0x70210099\n", false},
    };
    FastClocks clocks;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Session s(std::string("sheets = 6\nwaiting_next_page_ms = 10\n") + c.conf);
        s.small_feeder_batch();
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
        sane_cancel(s.h);
        SANE_Byte buf[64];
        SANE_Int len = 1;
        EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), SANE_STATUS_CANCELLED);
        EXPECT_EQ(s.s()->job_state.load(), JOB_IDLE);
        std::string all = harness::read_file(scanfix::kSimTrace);
        size_t abort_at = all.find("AbortScanning");
        ASSERT_NE(abort_at, std::string::npos);
        EXPECT_EQ(all.find("AbortScanning", abort_at + 1), std::string::npos) << "asked more than once";
        const bool fed_after = all.find("ReadImageData page=", abort_at) != std::string::npos;
        EXPECT_EQ(fed_after, !c.accepted) << all;
        if (!c.accepted) {
            EXPECT_EQ(scanfix::trace_lines("ReadImageData page=").size(), 6u);
        }
        expect_sdk_pages_balanced(finish_and_capture(s));
    }
}

// The device stops sending without reporting the end: after the page time-out (10 seconds
// at 100 dpi, on the shortened clock) the reading ends and the batch with it.
TEST(CancelAbort, WaitForANextPageEndsAtTheTimeOut) {
    FastClocks clocks;
    Session s("sheets = 1\nnever_allend = 1\n");
    ASSERT_EQ(s.set_text(optScanSrc, scanfix::kFeederLeft), SANE_STATUS_GOOD);
    ASSERT_EQ(s.set_word(optResolution, 100), SANE_STATUS_GOOD);
    s.set_area(0, 0, 20, 20);
    auto t0 = Clock::now();
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
    double waited = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_GT(waited, 0.2); // more than 10 whole "seconds" of 20 ms
    EXPECT_LT(waited, 5.0);
    EXPECT_EQ(sane_start(s.h), SANE_STATUS_NO_DOCS);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

// While sane_start waits for a page, the front end's thread sleeps: a handful of wake-ups
// (voluntary context switches of the thread) in a one-second wait, not one every few ms.
TEST(Waits, APageWaitCostsAHandfulOfWakeUps) {
    Session s("page_delay_ms = 1000\n");
    s.set_area(0, 0, 20, 20);
    struct rusage before, after;
    getrusage(RUSAGE_THREAD, &before);
    auto t0 = Clock::now();
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_GT(Clock::now() - t0, 900ms);
    EXPECT_LE(after.ru_nvcsw - before.ru_nvcsw, 6);
    EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

SANE_Handle g_storm_handle = nullptr;
void storm_handler(int) {
    sane_cancel(g_storm_handle);
}

// 200 cancels at random moments of a feeder batch, from a signal handler on the front end's
// thread or from another thread, while the front end starts and reads: no crash, no hang,
// every device page back once, and no record left to the checked allocator.
TEST(CancelStorm, TwoHundredRandomCancels) {
    FastClocks clocks;
    setenv("vurava5_memchk", "2", 1);
    Session s("sheets = 4\npage_delay_ms = 3\nwaiting_next_page_ms = 2\n");
    s.small_feeder_batch();
    g_storm_handle = s.h;
    struct sigaction sa = {}, old;
    sa.sa_handler = storm_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, &old);
    std::mt19937 rng(4711);
    const pthread_t self = pthread_self();
    std::vector<SANE_Byte> buf(777);
    for (int round = 0; round < 200; ++round) {
        const int delay_us = static_cast<int>(rng() % 15000);
        const bool by_signal = round % 2 == 0;
        std::atomic<bool> done{false};
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            if (by_signal)
                pthread_kill(self, SIGUSR2);
            else
                sane_cancel(s.h);
            done = true;
        });
        // The front end scans until the cancel shows (or the batch ends).
        for (int guard = 0; guard < 10000; ++guard) {
            SANE_Status st = sane_start(s.h);
            if (st != SANE_STATUS_GOOD)
                break;
            SANE_Int len = 0;
            while ((st = sane_read(s.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len)) ==
                   SANE_STATUS_GOOD) {}
            if (st != SANE_STATUS_EOF)
                break;
        }
        canceller.join();
        ASSERT_TRUE(done.load());
        sane_cancel(s.h); // the front end's own, as scanimage does
    }
    sigaction(SIGUSR2, &old, nullptr);
    harness::StderrCapture capture;
    s.finish();
    std::string err = capture.text();
    unsetenv("vurava5_memchk");
    expect_sdk_pages_balanced(err);
    EXPECT_EQ(err.find("Memory leak"), std::string::npos) << err;
    EXPECT_EQ(err.find("memory leak@"), std::string::npos) << err;
}

// sane_close with the job still running, and sane_exit with the handle still open: the
// reading thread ends before its memory and the SDK go.
TEST(JobEnd, CloseAndExitWithTheJobRunning) {
    {
        Session s("sheets = 4\nwaiting_next_page_ms = 300\n");
        s.small_feeder_batch();
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        harness::StderrCapture capture;
        sane_close(s.h);
        s.h = nullptr;
        s.finish();
        expect_sdk_pages_balanced(capture.text());
    }
    {
        Session s("sheets = 4\nwaiting_next_page_ms = 300\n");
        s.small_feeder_batch();
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        SANE_Handle second = nullptr;
        ASSERT_EQ(sane_open(scanfix::kDeviceName, &second), SANE_STATUS_GOOD);
        harness::StderrCapture capture;
        s.h = nullptr; // both handles left open
        s.finish();
        expect_sdk_pages_balanced(capture.text());
    }
}

} // namespace
