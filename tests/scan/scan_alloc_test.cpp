// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Allocation failures during a job (possible when allocation checking is off) and a reading
// thread that cannot start: the job ends cleanly, every device page goes back exactly once.
// The checked allocator and pthread_create are wrapped at link time (see CMakeLists.txt).
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <pthread.h>
#include <string>

#include <gtest/gtest.h>

#include "bugchk.h"
#include "scan_fixture.h"

namespace {

std::atomic<size_t> g_fail_size{0}; // allocations of this size may fail
std::atomic<int> g_fail_at{0}; // ... the Nth one from now (1 = the next)
std::atomic<int> g_fail_threads{0};
std::atomic<int> g_scan_blocks{0}; // blocks of the scan engine not freed yet

bool engine_block(const char *module) {
    return module != nullptr && std::string(module) == "scan";
}

bool should_fail(size_t size) {
    if (g_fail_size.load() == 0 || size != g_fail_size.load())
        return false;
    if (g_fail_at.fetch_sub(1) == 1) {
        g_fail_size = 0;
        return true;
    }
    return false;
}

} // namespace

extern "C" {
void *__real_bugchk_malloc(size_t size, int line, const char *module);
void *__real_bugchk_calloc(size_t count, size_t size, int line, const char *module);
void __real_bugchk_free(void *block, int line, const char *module);
void *__wrap_bugchk_malloc(size_t size, int line, const char *module) {
    void *block = should_fail(size) ? nullptr : __real_bugchk_malloc(size, line, module);
    g_scan_blocks += block != nullptr && engine_block(module);
    return block;
}
void *__wrap_bugchk_calloc(size_t count, size_t size, int line, const char *module) {
    void *block = should_fail(count * size) ? nullptr : __real_bugchk_calloc(count, size, line, module);
    g_scan_blocks += block != nullptr && engine_block(module);
    return block;
}
void __wrap_bugchk_free(void *block, int line, const char *module) {
    g_scan_blocks -= block != nullptr && engine_block(module);
    __real_bugchk_free(block, line, module);
}
int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
int __wrap_pthread_create(pthread_t *t, const pthread_attr_t *a, void *(*fn)(void *), void *arg) {
    if (g_fail_threads.load() != 0)
        return EAGAIN;
    return __real_pthread_create(t, a, fn, arg);
}
}

namespace {

using scanfix::Session;

void expect_balanced_exit(Session &s) {
    harness::StderrCapture capture;
    s.finish();
    std::string err = capture.text();
    EXPECT_EQ(err.find("never freed"), std::string::npos) << err;
    EXPECT_EQ(err.find("freed twice"), std::string::npos) << err;
}

struct StartFailure {
    const char *name;
    size_t size;
    SANE_Status status;
    bool device_started; // StartScanning was called
};

TEST(AllocationFailure, StartFailsCleanlyAndTheNextStartWorks) {
    const StartFailure cases[] = {
        {"first page record", sizeof(PageRecord), SANE_STATUS_NO_MEM, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Session s("");
        s.set_area(0, 0, 20, 20);
        const int held_idle = g_scan_blocks.load(); // the engine's record of the open handle
        g_fail_size = c.size;
        g_fail_at = 1;
        EXPECT_EQ(sane_start(s.h), c.status);
        g_fail_size = 0;
        EXPECT_EQ(g_scan_blocks.load(), held_idle) << "the failed start kept memory of its job";
        EXPECT_EQ(scanfix::trace_lines("StartScanning").empty(), !c.device_started);
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
        expect_balanced_exit(s);
    }
}

// The placeholder behind page 2 cannot be made: pages 1 and 2 still reach the front end,
// the batch then ends with SANE_STATUS_NO_MEM (not as if the feeder were empty: page 3 is
// missing), and a page 3 goes straight back to the device.
TEST(AllocationFailure, PlaceholderMissingEndsTheBatchAfterTheStoredPage) {
    Session s("sheets = 3\n");
    ASSERT_EQ(s.set_text(optScanSrc, "Automatic Document Feeder(left aligned)"), SANE_STATUS_GOOD);
    s.set_area(0, 0, 20, 20);
    g_fail_size = sizeof(PageRecord);
    g_fail_at = 3; // records of this size: the first one, behind page 1, behind page 2
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    scanfix::PageRead two = scanfix::read_page(s.h, 65536);
    EXPECT_EQ(two.last, SANE_STATUS_EOF);
    EXPECT_TRUE(two.bytes == scanfix::expected_page(scanfix::started_param(), 2, SIM_SIDE_FRONT));
    EXPECT_EQ(sane_start(s.h), SANE_STATUS_NO_MEM);
    g_fail_size = 0;
    sane_cancel(s.h);
    expect_balanced_exit(s);
    // Page 3 went straight back, unless the cancel's abort came before the device fed it.
    const size_t fed = scanfix::trace_lines("ReadImageData page=").size();
    EXPECT_GE(fed, 2u);
    EXPECT_EQ(scanfix::trace_lines("FreeImageData").size(), fed);
}

TEST(AllocationFailure, ReadingThreadThatCannotStart) {
    Session s("");
    s.set_area(0, 0, 20, 20);
    const int held_idle = g_scan_blocks.load();
    g_fail_threads = 1;
    EXPECT_EQ(sane_start(s.h), SANE_STATUS_INVAL);
    g_fail_threads = 0;
    EXPECT_EQ(g_scan_blocks.load(), held_idle) << "the failed start kept memory of its job";
    EXPECT_EQ(scanfix::trace_lines("AbortScanning").size(), 1u) << "the started scan is stopped";
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
    expect_balanced_exit(s);
}

} // namespace
