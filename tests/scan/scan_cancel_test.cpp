// Cancels that arrive while sane_start or sane_read blocks, from another thread or from a
// signal handler, and closing or exiting with a job still running.
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <pthread.h>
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
std::future<Clock::time_point> cancel_later(SANE_Handle h, std::chrono::milliseconds delay)
{
    return std::async(std::launch::async, [h, delay] {
        std::this_thread::sleep_for(delay);
        Clock::time_point at = Clock::now();
        sane_cancel(h);
        return at;
    });
}

// The blocked call returns CANCELLED well under a second after the cancel; the job is
// released afterwards by the front end's own sane_cancel, and a new job then runs.
TEST(AsyncCancel, FromAnotherThreadWhileStartWaitsForASlowPage)
{
    Session s("page_delay_ms = 2500\n");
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
    EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), SANE_STATUS_CANCELLED);  // releases the job
    EXPECT_EQ(len, 0);
    EXPECT_EQ(s.s()->pagelink, nullptr);
    EXPECT_EQ(s.s()->scan_param, nullptr);
    EXPECT_EQ(s.s()->job_state.load(), JOB_IDLE);
    sane_cancel(s.h);

    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

TEST(AsyncCancel, FromAnotherThreadWhileReadWaitsForTheNextPage)
{
    Session s("sheets = 3\nwaiting_next_page_ms = 3000\n");
    s.small_feeder_batch();
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    // Read page 1 to its last row; the next read waits for page 2.
    std::vector<SANE_Byte> buf(1 << 20);
    SANE_Int len = 0;
    while (sane_read(s.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len) == SANE_STATUS_GOOD &&
           s.s()->current_page_record->done != s.s()->current_page_record->num_of_pixel) {
    }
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

void cancel_handler(int)
{
    sane_cancel(g_handle);
    g_handled.fetch_add(1);
}

struct HandlerScope {
    struct sigaction old;
    HandlerScope()
    {
        struct sigaction sa = {};
        sa.sa_handler = cancel_handler;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, &old);
    }
    ~HandlerScope() { sigaction(SIGUSR1, &old, nullptr); }
};

// A front end's SIGINT handler calls sane_cancel on the thread that is blocked in sane_start.
TEST(AsyncCancel, FromASignalHandlerWhileStartBlocks)
{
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
TEST(AsyncCancel, FromASignalHandlerBetweenReads)
{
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
    EXPECT_EQ(sane_read(s.h, buf.data(), 65536, &len), SANE_STATUS_CANCELLED);  // until the next start
    sane_cancel(s.h);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

// The front end skips sane_cancel after an asynchronous cancel and starts again: the old
// job is released first, the new one runs.
TEST(AsyncCancel, StartAfterAnAsynchronousCancelBeginsANewJob)
{
    Session s("sheets = 3\nwaiting_next_page_ms = 1000\n");
    s.small_feeder_batch();
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    std::async(std::launch::async, [&s] { sane_cancel(s.h); }).get();  // another thread, no call running
    EXPECT_NE(s.s()->pagelink, nullptr);
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    EXPECT_EQ(s.s()->current_page, 1);
    EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

// sane_close with the job still running, and sane_exit with the handle still open: the
// reading thread ends before its memory and the SDK go.
TEST(JobEnd, CloseAndExitWithTheJobRunning)
{
    {
        Session s("sheets = 4\nwaiting_next_page_ms = 300\n");
        s.small_feeder_batch();
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        testing::internal::CaptureStderr();
        sane_close(s.h);
        s.h = nullptr;
        s.finish();
        expect_sdk_pages_balanced(testing::internal::GetCapturedStderr());
    }
    {
        Session s("sheets = 4\nwaiting_next_page_ms = 300\n");
        s.small_feeder_batch();
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        SANE_Handle second = nullptr;
        ASSERT_EQ(sane_open(scanfix::kDeviceName, &second), SANE_STATUS_GOOD);
        testing::internal::CaptureStderr();
        s.h = nullptr;  // both handles left open
        s.finish();
        expect_sdk_pages_balanced(testing::internal::GetCapturedStderr());
    }
}

}  // namespace
