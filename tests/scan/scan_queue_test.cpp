// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The page queue between the reading thread and the front end: gates, page search, removal,
// and the rule that nobody waits on a gate while holding the list lock.
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "scan_fixture.h"
#include "scan_job.h"
#include "scan_queue.h"
#include "scan_test_hooks.h"
#include "wqsdkwrapper.h"

namespace {

using namespace std::chrono_literals;

unsigned char g_pixels[64];
SANE_Status g_page_status; // the status of the page a take made current (GOOD: no error code)

ScannedBmpData image(bool with_pixels = true, uint8_t skip = 0) {
    ScannedBmpData d;
    memset(&d, 0, sizeof d);
    d.pDataPtr = with_pixels ? g_pixels : nullptr;
    d.dataSize = sizeof g_pixels;
    d.bitDepth = 8;
    d.width = 8;
    d.height = 8;
    d.bytesPerLine = 8;
    d.skipPage = skip;
    return d;
}

// A job of the engine with its queue, as its start leaves it (no SDK scan, no thread).
class Queue : public ::testing::Test {
  protected:
    ScanJob *h = nullptr;
    void SetUp() override { ASSERT_NE(h = scan_test_job(5), nullptr); }
    void TearDown() override { scan_job_delete(h); }
    std::vector<int> numbers() { return scan_test_queue_numbers(h); }
    // The queue of a new job, in place of the present one.
    void renew() {
        scan_job_delete(h);
        ASSERT_NE(h = scan_test_job(5), nullptr);
    }
};

TEST_F(Queue, OperationsWithoutAJobFailAndChangeNothing) {
    // The engine's record of an idle handle: no job, no queue.
    ScanJob *idle = scan_job_new(-1, ScanJobPlanner{nullptr, nullptr});
    ASSERT_NE(idle, nullptr);
    ScannedBmpData d = image();
    bool cancelled = true;
    EXPECT_EQ(add_page_to_pagelink(idle, &d, 1, 0), PAGE_NOT_STORED);
    EXPECT_EQ(take_next_page(idle, nullptr, &cancelled, &g_page_status), nullptr);
    EXPECT_FALSE(cancelled);
    EXPECT_FALSE(unlock_last_pagelink_mutex(idle));
    EXPECT_FALSE(remove_page_from_pagelink(idle, 1));
    EXPECT_FALSE(remove_page_link(idle));
    EXPECT_FALSE(debug_print_all_pagelink(idle));
    EXPECT_EQ(scan_test_queue_head(idle), nullptr);
    SANE_Byte buf[16];
    SANE_Int len = 7;
    EXPECT_EQ(scan_job_read(idle, buf, sizeof buf, &len), SANE_STATUS_INVAL);
    EXPECT_EQ(len, 0);
    scan_job_delete(idle);
}

TEST_F(Queue, NewQueueIsOnePlaceholderExpectingPageOne) {
    EXPECT_EQ(numbers(), std::vector<int>({1}));
    const ScanTestProgress at = scan_test_progress(h);
    EXPECT_EQ(at.current_page, 1);
    EXPECT_EQ(at.last_received_page, 1);
    EXPECT_EQ(at.total_pages, -1);
    EXPECT_EQ(scan_test_queue_head(h)->ScannedBmpData.pDataPtr, nullptr);
}

TEST_F(Queue, PlaceholderFollowsTheSdkNumberAcrossGaps) {
    ScannedBmpData d = image();
    ASSERT_EQ(add_page_to_pagelink(h, &d, 1, 0), PAGE_STORED);
    ASSERT_EQ(add_page_to_pagelink(h, &d, 3, 0), PAGE_STORED);
    EXPECT_EQ(numbers(), std::vector<int>({1, 3, 4}));
    EXPECT_EQ(scan_test_queue_head(h)->num_of_pixel, 64);
}

struct SearchCase {
    const char *name;
    ScannedBmpData first;
    uint32_t first_status;
    int expect_pagenum;
    std::vector<int> left; // the records after the take (a passed-over page went back)
};

TEST_F(Queue, PageSearchPassesOverPagesThatCannotBeDelivered) {
    const SearchCase cases[] = {
        {"plain page", image(), 0, 1, {1, 2, 3}},
        {"skipPage 1: the next page", image(true, 1), 0, 2, {2, 3}},
        {"error code without image", image(false), 0x01000091u, 1, {1, 2, 3}},
        {"status without error code, no image", image(false), 0x00000091u, 2, {2, 3}},
        {"error code with low byte 0, no image", image(false), 0x01000000u, 2, {2, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        ScannedBmpData second = image();
        ASSERT_EQ(add_page_to_pagelink(h, &c.first, 1, c.first_status), PAGE_STORED);
        ASSERT_EQ(add_page_to_pagelink(h, &second, 2, 0), PAGE_STORED);
        bool cancelled = true;
        PageRecord *p = take_next_page(h, nullptr, &cancelled, &g_page_status);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(cancelled);
        EXPECT_EQ(p->pagenum, c.expect_pagenum);
        EXPECT_EQ(numbers(), c.left);
    }
}

TEST_F(Queue, EndOfJobWakesAReaderWithNoPage) {
    auto waiter = std::async(std::launch::async, [this] {
        bool cancelled = true;
        PageRecord *p = take_next_page(h, nullptr, &cancelled, &g_page_status);
        return std::make_pair(p, cancelled);
    });
    EXPECT_EQ(waiter.wait_for(150ms), std::future_status::timeout); // blocks: nothing stored yet
    ASSERT_TRUE(unlock_last_pagelink_mutex(h));
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    auto r = waiter.get();
    EXPECT_EQ(r.first, nullptr);
    EXPECT_FALSE(r.second);
    // Asked again after the end: null at once.
    bool cancelled = true;
    EXPECT_EQ(take_next_page(h, nullptr, &cancelled, &g_page_status), nullptr);
    EXPECT_FALSE(cancelled);
}

// The reader waits on page 2's gate; the writer must still be able to take the list lock
// for page 2 and page 3. A reader holding the lock while waiting would deadlock here.
TEST_F(Queue, WaitingReaderDoesNotHoldTheListLock) {
    ScannedBmpData first = image();
    add_page_to_pagelink(h, &first, 1, 0);
    bool first_cancelled = false;
    PageRecord *one = take_next_page(h, nullptr, &first_cancelled, &g_page_status);
    ASSERT_NE(one, nullptr);
    auto waiter = std::async(std::launch::async, [this, one] {
        bool cancelled = false;
        return take_next_page(h, one, &cancelled, &g_page_status); // hands page 1 back, waits for page 2
    });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    auto writer = std::async(std::launch::async, [this] {
        ScannedBmpData d = image();
        add_page_to_pagelink(h, &d, 2, 0);
        add_page_to_pagelink(h, &d, 3, 0);
    });
    ASSERT_EQ(writer.wait_for(5s), std::future_status::ready) << "writer blocked on the list lock";
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    PageRecord *p = waiter.get();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pagenum, 2);
}

// Producer and consumer at full speed: every page arrives once, in order, with the fields
// written before its gate opened.
TEST_F(Queue, ProducerAndConsumerHandOverEveryPage) {
    const int kPages = 300;
    std::thread producer([this] {
        for (int n = 1; n <= kPages; ++n) {
            ScannedBmpData d = image();
            d.width = n;
            d.height = 2;
            add_page_to_pagelink(h, &d, n, 0);
        }
        scan_test_reading_ends(h, kPages);
    });
    int seen = 0;
    PageRecord *previous = nullptr;
    for (int n = 1;; ++n) {
        bool cancelled = false;
        PageRecord *p = take_next_page(h, previous, &cancelled, &g_page_status);
        if (p == nullptr)
            break;
        ASSERT_EQ(p->pagenum, n);
        ASSERT_EQ(p->pixels_per_line, n);
        ASSERT_EQ(p->num_of_pixel, 2 * n);
        ++seen;
        previous = p;
    }
    producer.join();
    EXPECT_EQ(seen, kPages);
    EXPECT_EQ(numbers(), std::vector<int>({kPages + 1}));
}

TEST_F(Queue, RemovalKeepsTheRestOfTheList) {
    ScannedBmpData d = image();
    add_page_to_pagelink(h, &d, 1, 0);
    add_page_to_pagelink(h, &d, 2, 0);
    const PageRecord *head = scan_test_queue_head(h);
    EXPECT_TRUE(remove_page_from_pagelink(h, 7)); // not in the list
    EXPECT_EQ(numbers(), std::vector<int>({1, 2, 3}));
    EXPECT_TRUE(remove_page_from_pagelink(h, 3)); // the placeholder is never removed by number
    EXPECT_EQ(numbers(), std::vector<int>({1, 2, 3}));
    EXPECT_TRUE(remove_page_from_pagelink(h, 2));
    EXPECT_EQ(numbers(), std::vector<int>({1, 3}));
    EXPECT_EQ(scan_test_queue_head(h), head);
}

// A cancel gives up a wait for a page that does not come.
TEST_F(Queue, CancelRequestEndsAWaitPromptly) {
    bool cancelled = false;
    auto waiter = std::async(std::launch::async, [this, &cancelled] {
        return take_next_page(h, nullptr, &cancelled, &g_page_status);
    });
    std::this_thread::sleep_for(100ms);
    auto t0 = std::chrono::steady_clock::now();
    scan_job_cancel(h);
    ASSERT_EQ(waiter.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms);
    EXPECT_EQ(waiter.get(), nullptr);
    EXPECT_TRUE(cancelled);
}

// Releasing the whole list hands every stored page back to the SDK exactly once, also when
// the SDK never reported the page count.
TEST(QueueRelease, EveryStoredPageGoesBackOnce) {
    scanfix::write_device("");
    ASSERT_EQ(wqsdkwrapper_Initialize(nullptr, 0), 0);
    for (int total : {-1, 2}) {
        SCOPED_TRACE(total);
        harness::write_file(scanfix::kSimTrace, "");
        ScanJob *h = scan_test_job(5);
        ASSERT_NE(h, nullptr);
        ScannedBmpData d = image();
        for (int n : {1, 2, 5})
            add_page_to_pagelink(h, &d, n, 0);
        scan_test_reading_ends(h, total);
        EXPECT_TRUE(remove_page_link(h));
        EXPECT_EQ(scan_test_queue_head(h), nullptr);
        scan_job_delete(h);
        auto frees = scanfix::trace_lines("FreeImageData");
        ASSERT_EQ(frees.size(), 3u);
        EXPECT_EQ(frees[0].find("FreeImageData page=1 "), 0u);
        EXPECT_EQ(frees[1].find("FreeImageData page=2 "), 0u);
        EXPECT_EQ(frees[2].find("FreeImageData page=5 "), 0u);
    }
    wqsdkwrapper_UnInitialize();
}

} // namespace
