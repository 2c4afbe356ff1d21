// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The reading thread takes page records while the front end's thread releases them, and
// both write trace lines: counters and table must stay exact, lines must stay whole.
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>

#include "foundation_util.h"

namespace {

class SharedByThreads : public ::testing::Test {
  protected:
    void SetUp() override { foundation::reset_support_state(); }
    void TearDown() override { foundation::reset_support_state(); }
};

TEST_F(SharedByThreads, AllocatorCountsAndTableStayExact) {
    bugchk_start(2);
    const int kBlocks = 20000;
    std::mutex lock;
    std::condition_variable ready, room;
    std::deque<void *> handed_over;
    const size_t kInFlight = 64; // well below the table size, as a page queue stays

    // One thread takes blocks and hands them over; the other gives them back, while it
    // also takes and releases blocks of its own.
    std::thread producer([&] {
        for (int i = 0; i < kBlocks; ++i) {
            void *p = bugchk_malloc(32, i, "producer");
            std::unique_lock<std::mutex> guard(lock);
            room.wait(guard, [&] { return handed_over.size() < kInFlight; });
            handed_over.push_back(p);
            ready.notify_one();
        }
    });
    std::thread consumer([&] {
        for (int released = 0; released < kBlocks;) {
            void *own = bugchk_malloc(8, released, "consumer");
            std::unique_lock<std::mutex> guard(lock);
            ready.wait(guard, [&] { return !handed_over.empty(); });
            void *p = handed_over.front();
            handed_over.pop_front();
            room.notify_one();
            guard.unlock();
            bugchk_free(p, released, "consumer");
            bugchk_free(own, released, "consumer");
            ++released;
        }
    });
    producer.join();
    consumer.join();

    EXPECT_EQ(nMallocCnt, 2 * kBlocks);
    EXPECT_EQ(nFreeCnt, 2 * kBlocks);
    EXPECT_EQ(malloc_tbl_count, 0);
    foundation::StderrCapture capture;
    bugchk_end();
    EXPECT_EQ(capture.text(), "");
}

TEST_F(SharedByThreads, LogLinesStayWhole) {
    nLogFile = 3;
    const int kLines = 2000;
    const std::string long_a(300, 'a');
    const std::string long_b(700, 'b');
    auto writer = [&](const char *module, const std::string &text) {
        for (int i = 0; i < kLines; ++i)
            writelog(module, 1, 3, "%s", text.c_str());
    };
    std::thread a(writer, "first", long_a);
    std::thread b(writer, "second", long_b);
    a.join();
    b.join();

    const std::string line_a = "   first(1):" + long_a;
    const std::string line_b = "   second(1):" + long_b;
    int count_a = 0, count_b = 0;
    for (const std::string &line : harness::lines_of(harness::read_file(TAMRIX_LOG_FILE))) {
        if (line == line_a)
            ++count_a;
        else if (line == line_b)
            ++count_b;
        else
            ADD_FAILURE() << "torn line: " << line.substr(0, 80);
    }
    EXPECT_EQ(count_a, kLines);
    EXPECT_EQ(count_b, kLines);
}

} // namespace
