// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The handle table under the entry points: a late sane_cancel on a closed handle reads only
// memory that stays valid while handles come and go and sane_exit runs, a slot whose
// generation would wrap is retired, so no handle value is ever handed out twice, and every
// slot is found alike, also in a process of limited address space.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <sane/sane.h>

#include "handle_table.h"
#include "handle_test_hooks.h"

namespace {

int g_scanner; // a scanner's stand-in: the table keeps the address and never reads it

void *open_one() {
    return handle_table_add(&g_scanner);
}

void close_one(void *handle) {
    HandleSlot *slot = handle_take_out(handle);
    ASSERT_NE(slot, nullptr);
    handle_wait_cancels(slot);
    handle_slot_free(slot);
}

// More handles than the table makes usable at its first open (1024 slots), so the last ones
// lie on pages the table made usable when it grew.
constexpr int kBeyondFirstChunk = 1024 + 1;

// One thread cancels a closed handle of the grown part without a pause while the main
// thread opens and closes that many handles again and again (some 340,000 opens), each round
// ended by sane_exit (with no handle open). Under the address sanitizer a cancel that read
// memory given back at sane_exit is a use after free; in every build the cancel finds no
// open handle.
TEST(HandleTable, LateCancelsOnAClosedHandleWhileHandlesComeAndGoAndSaneExitRuns) {
    std::vector<void *> handles;
    for (int i = 0; i < kBeyondFirstChunk; ++i)
        handles.push_back(open_one());
    void *const closed = handles.back();
    for (void *h : handles)
        close_one(h);
    sane_exit();

    std::atomic<bool> stop{false};
    std::atomic<long> found{0};
    std::thread canceller([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            HandleSlot *slot = handle_enter_cancel(closed);
            if (slot != nullptr) {
                found.fetch_add(1);
                handle_leave_cancel(slot);
            }
            sane_cancel(closed);
        }
    });
    for (int round = 0; round < 340000 / kBeyondFirstChunk; ++round) {
        handles.clear();
        for (int i = 0; i < kBeyondFirstChunk; ++i) {
            void *h = open_one();
            ASSERT_NE(h, nullptr);
            ASSERT_NE(h, closed) << "a handle value came back";
            handles.push_back(h);
        }
        for (void *h : handles)
            close_one(h);
        sane_exit();
    }
    stop = true;
    canceller.join();
    EXPECT_EQ(found.load(), 0) << "a cancel on the closed handle found an open one";
}

// One handle opened and closed at a time always takes the same slot (the free list is last
// in, first out). With the generations cut down to three, the slot is retired after its
// third open: the values stay distinct, the next opens take another slot, and the closed
// values still find nothing (a cancel, a second close, a lookup).
TEST(HandleTable, ASlotIsRetiredBeforeItsGenerationWraps) {
    const unsigned limit = 3;
    handle_set_generation_limit(limit);
    std::vector<void *> values;
    std::set<void *> distinct;
    for (unsigned i = 0; i < 4 * limit + 1; ++i) {
        void *h = open_one();
        ASSERT_NE(h, nullptr) << "open " << i + 1;
        values.push_back(h);
        distinct.insert(h);
        close_one(h);
    }
    handle_set_generation_limit(0);
    EXPECT_EQ(distinct.size(), values.size()) << "a handle value came back";
    void *open = open_one();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(distinct.count(open), 0u) << "a handle value came back";
    for (void *stale : values) {
        EXPECT_EQ(handle_find(stale), nullptr);
        EXPECT_EQ(handle_enter_cancel(stale), nullptr);
        EXPECT_EQ(handle_take_out(stale), nullptr);
    }
    EXPECT_EQ(handle_find(open), &g_scanner) << "a stale value touched the open handle";
    close_one(open);
}

// Handles on the table's first pages and on those it made usable as it grew (1024 slots at
// a time): each value finds its own scanner; a value whose number names no slot made (0,
// the first number beyond, the highest) or names an open slot with another generation
// finds nothing, in the lookup, the cancel and the close alike.
TEST(HandleTable, EverySlotIsFoundInTheSameStepsAndNoOtherValueIs) {
    const int count = 2 * 1024 + 3;
    std::vector<int> scanners(count);
    std::vector<void *> handles;
    for (int &scanner : scanners) {
        void *h = handle_table_add(&scanner);
        ASSERT_NE(h, nullptr);
        handles.push_back(h);
    }
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(handle_find(handles[i]), &scanners[i]) << "handle " << i;

    const uintptr_t open = reinterpret_cast<uintptr_t>(handles.back());
    const uintptr_t generation = open & ~kHandleNumberMask;
    const uintptr_t made = g_handle_table.made.load();
    const uintptr_t bogus[] = {0, generation, generation | (made + 1), generation | kHandleNumberMask,
                               open + (static_cast<uintptr_t>(1) << kHandleNumberBits)};
    for (const uintptr_t value : bogus) {
        void *h = nullptr;
        std::memcpy(&h, &value, sizeof h);
        SCOPED_TRACE(value);
        EXPECT_EQ(handle_find(h), nullptr);
        EXPECT_EQ(handle_enter_cancel(h), nullptr);
        EXPECT_EQ(handle_take_out(h), nullptr);
    }
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(handle_find(handles[i]), &scanners[i]) << "a bogus value touched handle " << i;
    for (void *h : handles)
        close_one(h);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Opens and closes 1100 handles with the address space limited to what the process maps
// now and 16 MiB more (the whole stretch takes 64 MiB): exits 0 when each was found.
void open_under_an_address_space_limit() {
    FILE *status = fopen("/proc/self/status", "r");
    if (status == nullptr)
        _exit(2);
    char line[256];
    unsigned long kib = 0;
    while (fgets(line, sizeof line, status) != nullptr && sscanf(line, "VmSize: %lu kB", &kib) != 1) {}
    fclose(status);
    if (kib == 0)
        _exit(3);
    const rlim_t limit = (static_cast<rlim_t>(kib) << 10) + (static_cast<rlim_t>(16) << 20);
    const struct rlimit as = {limit, limit};
    if (setrlimit(RLIMIT_AS, &as) != 0)
        _exit(4);
    std::vector<int> scanners(1100);
    std::vector<void *> handles;
    for (int &scanner : scanners) {
        void *h = handle_table_add(&scanner);
        if (h == nullptr)
            _exit(5);
        handles.push_back(h);
    }
    for (size_t i = 0; i < handles.size(); ++i)
        if (handle_find(handles[i]) != &scanners[i])
            _exit(6);
    for (void *h : handles) {
        HandleSlot *slot = handle_take_out(h);
        if (slot == nullptr)
            _exit(7);
        handle_slot_free(slot);
    }
    _exit(0);
}
#endif

// A process whose address space is limited (ulimit -v) may not map the table's whole
// stretch: the table takes a shorter one, and its handles work as ever. In a process of its
// own, since the stretch is reserved at a process's first open.
TEST(HandleTable, AnAddressSpaceLimitTakesAShorterStretch) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs the address space unlimited";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(open_under_an_address_space_limit(), ::testing::ExitedWithCode(0), "")
        << "2, 3: no VmSize; 4: no limit set; 5: an open failed; 6: a lookup; 7: a close";
#endif
}

} // namespace
