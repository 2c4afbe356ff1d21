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

#include "scan_delivery.h"
#include "scan_engine.h"
#include "scan_job.h"
#include "scan_queue.h"
#include "scan_thread.h"
#include "scan_fixture.h"
#include "wqsdkwrapper.h"

namespace {

using namespace std::chrono_literals;

unsigned char g_pixels[64];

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

// A bare handle with a job's queue, as scan_job_start leaves it (no SDK scan, no thread).
class Queue : public ::testing::Test {
  protected:
    My_Scanner *h = nullptr;
    void SetUp() override {
        h = new My_Scanner();
        pthread_mutex_init(&h->mutex, nullptr);
        EXPECT_EQ(scan_handle_open(h), 0);
        ASSERT_EQ(initialize_pagelink(h), 0);
    }
    void TearDown() override {
        remove_page_link(h);
        scan_handle_closing(h);
        pthread_mutex_destroy(&h->mutex);
        delete h;
    }
    std::vector<int> numbers() {
        std::vector<int> out;
        for (PageRecord *p = h->job->pagelink; p != nullptr; p = p->next)
            out.push_back(p->pagenum);
        return out;
    }
};

TEST_F(Queue, OperationsWithoutAJobFailAndChangeNothing) {
    My_Scanner idle{};
    pthread_mutex_init(&idle.mutex, nullptr);
    ASSERT_EQ(scan_handle_open(&idle), 0); // the engine's record, no job
    ScannedBmpData d = image();
    bool cancelled = true;
    EXPECT_EQ(add_page_to_pagelink(&idle, &d, 1, 0), -1);
    EXPECT_EQ(take_next_page(&idle, nullptr, &cancelled), nullptr);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(unlock_last_pagelink_mutex(&idle), -1);
    EXPECT_EQ(remove_page_from_pagelink(&idle, 1), -1);
    EXPECT_EQ(remove_page_link(&idle), -1);
    EXPECT_EQ(debug_print_all_pagelink(&idle), -1);
    EXPECT_EQ(idle.job->pagelink, nullptr);
    scan_handle_closing(&idle);
    pthread_mutex_destroy(&idle.mutex);
}

TEST_F(Queue, NewQueueIsOnePlaceholderExpectingPageOne) {
    EXPECT_EQ(numbers(), std::vector<int>({1}));
    EXPECT_EQ(h->job->current_page, 1);
    EXPECT_EQ(h->job->last_received_page.load(), 1);
    EXPECT_EQ(h->job->total_pages.load(), -1);
    EXPECT_EQ(h->job->pagelink->ScannedBmpData.pDataPtr, nullptr);
}

TEST_F(Queue, PlaceholderFollowsTheSdkNumberAcrossGaps) {
    ScannedBmpData d = image();
    ASSERT_EQ(add_page_to_pagelink(h, &d, 1, 0), 0);
    ASSERT_EQ(add_page_to_pagelink(h, &d, 3, 0), 0);
    EXPECT_EQ(numbers(), std::vector<int>({1, 3, 4}));
    EXPECT_EQ(h->job->pagelink->num_of_pixel, 64);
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
        remove_page_link(h);
        ASSERT_EQ(initialize_pagelink(h), 0);
        ScannedBmpData second = image();
        ASSERT_EQ(add_page_to_pagelink(h, &c.first, 1, c.first_status), 0);
        ASSERT_EQ(add_page_to_pagelink(h, &second, 2, 0), 0);
        bool cancelled = true;
        PageRecord *p = take_next_page(h, nullptr, &cancelled);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(cancelled);
        EXPECT_EQ(p->pagenum, c.expect_pagenum);
        EXPECT_EQ(numbers(), c.left);
    }
}

TEST_F(Queue, EndOfJobWakesAReaderWithNoPage) {
    auto waiter = std::async(std::launch::async, [this] {
        bool cancelled = true;
        PageRecord *p = take_next_page(h, nullptr, &cancelled);
        return std::make_pair(p, cancelled);
    });
    EXPECT_EQ(waiter.wait_for(150ms), std::future_status::timeout); // blocks: nothing stored yet
    ASSERT_EQ(unlock_last_pagelink_mutex(h), 0);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    auto r = waiter.get();
    EXPECT_EQ(r.first, nullptr);
    EXPECT_FALSE(r.second);
    // Asked again after the end: null at once.
    bool cancelled = true;
    EXPECT_EQ(take_next_page(h, nullptr, &cancelled), nullptr);
    EXPECT_FALSE(cancelled);
}

// The reader waits on page 2's gate; the writer must still be able to take the list lock
// for page 2 and page 3. A reader holding the lock while waiting would deadlock here.
TEST_F(Queue, WaitingReaderDoesNotHoldTheListLock) {
    ScannedBmpData first = image();
    add_page_to_pagelink(h, &first, 1, 0);
    PageRecord *one = h->job->pagelink;
    auto waiter = std::async(std::launch::async, [this, one] {
        bool cancelled = false;
        return take_next_page(h, one, &cancelled); // hands page 1 back, waits for page 2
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
            h->job->last_received_page = n;
        }
        h->job->total_pages = kPages;
        unlock_last_pagelink_mutex(h);
    });
    int seen = 0;
    PageRecord *previous = nullptr;
    for (int n = 1;; ++n) {
        bool cancelled = false;
        PageRecord *p = take_next_page(h, previous, &cancelled);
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
    PageRecord *head = h->job->pagelink;
    EXPECT_EQ(remove_page_from_pagelink(h, 7), 0); // not in the list
    EXPECT_EQ(numbers(), std::vector<int>({1, 2, 3}));
    EXPECT_EQ(remove_page_from_pagelink(h, 3), 0); // the placeholder is never removed by number
    EXPECT_EQ(numbers(), std::vector<int>({1, 2, 3}));
    EXPECT_EQ(remove_page_from_pagelink(h, 2), 0);
    EXPECT_EQ(numbers(), std::vector<int>({1, 3}));
    EXPECT_EQ(h->job->pagelink, head);
}

// A cancel gives up a wait for a page that does not come.
TEST_F(Queue, CancelRequestEndsAWaitPromptly) {
    bool cancelled = false;
    auto waiter =
        std::async(std::launch::async, [this, &cancelled] { return take_next_page(h, nullptr, &cancelled); });
    std::this_thread::sleep_for(100ms);
    auto t0 = std::chrono::steady_clock::now();
    my_sane_cancel(h);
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
        My_Scanner *h = new My_Scanner();
        pthread_mutex_init(&h->mutex, nullptr);
        EXPECT_EQ(scan_handle_open(h), 0);
        ASSERT_EQ(initialize_pagelink(h), 0);
        ScannedBmpData d = image();
        for (int n : {1, 2, 5})
            add_page_to_pagelink(h, &d, n, 0);
        h->job->total_pages = total;
        EXPECT_EQ(remove_page_link(h), 0);
        EXPECT_EQ(h->job->pagelink, nullptr);
        scan_handle_closing(h);
        auto frees = scanfix::trace_lines("FreeImageData");
        ASSERT_EQ(frees.size(), 3u);
        EXPECT_EQ(frees[0].find("FreeImageData page=1 "), 0u);
        EXPECT_EQ(frees[1].find("FreeImageData page=2 "), 0u);
        EXPECT_EQ(frees[2].find("FreeImageData page=5 "), 0u);
        pthread_mutex_destroy(&h->mutex);
        delete h;
    }
    wqsdkwrapper_UnInitialize();
}

} // namespace
