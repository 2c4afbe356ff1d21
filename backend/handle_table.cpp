// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// handle_table: every open handle sits in a slot of a fixed table. A call looks its handle up
// there by value, so a handle that is not in the table is never dereferenced; the close
// empties the slot first (no call gets the handle any more), waits until the calls running
// with it have returned, and only then frees the handle; the slot is taken again only after
// that.
//
// How a running call is seen, two ways:
// - A call marker per thread (the fast way, for every call but sane_cancel): the call writes
//   its handle into its thread's marker, then checks the slot, with only a compiler barrier
//   in between; the close, after emptying the slot, makes every thread of the process pass a
//   full memory barrier (membarrier) before it reads the markers. So either the call sees
//   the empty slot, or the close sees the marker. A call thus costs two plain stores.
// - A count per slot (one atomic add and one subtract): sane_cancel always (it may come from
//   a signal handler, also one that interrupts a call or the close on the same thread, and
//   must neither wait nor take a marker), and every call when the system has no membarrier,
//   when its thread has no marker (the pool is used up) or when its thread's marker is taken
//   by a call it interrupted.
// A cancel that interrupts the close on the same thread finishes before the close goes on,
// so the close's wait (a yield, then short sleeps) never waits for its own thread.
//
// One more user of a slot: a call that must act on another handle with no call running on
// it (handle_enter_alone) sets kExclusive in the slot's count; calls on that handle wait
// until it is done, cancels do not.
#include "handle_table.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kHandleSlots = 64;
constexpr int kCallMarkers = 256;
constexpr uint32_t kExclusive = 1u << 30;
constexpr uint32_t kUsersMask = kExclusive - 1;

} // namespace

struct HandleSlot {
    std::atomic<const void *> handle{nullptr}; // the open handle; null: free or being closed
    std::atomic<uint32_t> users{0}; // calls counted on the slot, | kExclusive
    std::atomic<int> taken{0}; // 1 from the open until the close has freed the handle
};

struct CallMarker {
    std::atomic<const void *> handle{nullptr}; // the handle of the thread's running call
    std::atomic<int> taken{0}; // 1 while a thread owns the marker
};

namespace {

HandleSlot g_slots[kHandleSlots];
std::atomic<int> g_slots_used{0}; // slots ever taken: lookups look no further
CallMarker g_markers[kCallMarkers];
std::atomic<int> g_markers_used{0};
std::atomic<bool> g_markers_on{false}; // the closing side's barrier works

static_assert(std::atomic<const void *>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "sane_cancel's lookup takes no lock");

thread_local CallMarker *t_marker = nullptr;
thread_local bool t_marker_gone = false; // the thread is ending: its calls count on the slot

// The thread's marker, given back when the thread ends.
struct ThreadMarker {
    CallMarker *marker = nullptr;
    ThreadMarker() = default;
    ThreadMarker(const ThreadMarker &) = delete;
    ThreadMarker &operator=(const ThreadMarker &) = delete;
    ~ThreadMarker() {
        t_marker = nullptr;
        t_marker_gone = true;
        if (marker != nullptr)
            marker->taken.store(0, std::memory_order_release);
    }
};

// Takes a free entry of a pool (its `taken` 0 -> 1) and keeps `used` above it; null when
// every entry is taken.
template <typename Entry, int N> Entry *take_entry(Entry (&pool)[N], std::atomic<int> *used) {
    for (int i = 0; i < N; ++i) {
        int free_entry = 0;
        if (!pool[i].taken.compare_exchange_strong(free_entry, 1))
            continue;
        int seen = used->load();
        while (seen < i + 1 && !used->compare_exchange_weak(seen, i + 1)) {}
        return &pool[i];
    }
    return nullptr;
}

// The calling thread's marker (taken from the pool at its first call), or null.
CallMarker *thread_marker() {
    if (t_marker != nullptr || t_marker_gone)
        return t_marker;
    CallMarker *marker = take_entry(g_markers, &g_markers_used);
    if (marker != nullptr) {
        static thread_local ThreadMarker owner;
        owner.marker = marker;
        t_marker = marker;
    }
    return marker;
}

long membarrier(int command) {
    return syscall(SYS_membarrier, command, 0, 0);
}

// Every thread of the process passes a full memory barrier before this returns.
void barrier_on_every_thread() {
    if (!g_markers_on.load(std::memory_order_relaxed) || membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return;
    // A child made by fork after sane_init registers on its own.
    if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
        membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return;
    // No barrier to be had: calls count on the slots from now on, and the markers of calls
    // already running are read after a pause that lets every processor drain its stores.
    g_markers_on.store(false);
    const struct timespec pause = {0, 2000000};
    nanosleep(&pause, nullptr);
}

HandleSlot *slot_of(const void *handle) {
    if (handle == nullptr)
        return nullptr;
    const int used = g_slots_used.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i)
        if (g_slots[i].handle.load(std::memory_order_acquire) == handle)
            return &g_slots[i];
    return nullptr;
}

// The slot holding `handle`, with one more user counted on it, or null. `before` gets the
// count word before. Lock-free and async-signal-safe.
HandleSlot *count_on(const void *handle, uint32_t *before) {
    HandleSlot *slot = slot_of(handle);
    if (slot == nullptr)
        return nullptr;
    *before = slot->users.fetch_add(1, std::memory_order_seq_cst);
    // Counted before the close emptied the slot, or the close has not begun.
    if (slot->handle.load(std::memory_order_seq_cst) == handle)
        return slot;
    slot->users.fetch_sub(1, std::memory_order_release);
    return nullptr;
}

bool marked_by_a_call(const void *handle) {
    const int used = g_markers_used.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i)
        if (g_markers[i].handle.load(std::memory_order_acquire) == handle)
            return true;
    return false;
}

} // namespace

void handle_pause(int round) {
    if (round < 64) {
        sched_yield();
        return;
    }
    const struct timespec pause = {0, 200000};
    nanosleep(&pause, nullptr);
}

void handle_table_start(void) {
    if (g_markers_on.load())
        return;
    const bool works = membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
                       membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
    g_markers_on.store(works);
}

bool handle_table_add(void *handle) {
    HandleSlot *slot = take_entry(g_slots, &g_slots_used);
    if (slot == nullptr)
        return false;
    slot->handle.store(handle, std::memory_order_release);
    return true;
}

void *handle_table_any(void) {
    const int used = g_slots_used.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i) {
        const void *h = g_slots[i].handle.load(std::memory_order_acquire);
        if (h != nullptr)
            return const_cast<void *>(h);
    }
    return nullptr;
}

HandleHold handle_enter(const void *handle) {
    HandleHold hold;
    CallMarker *marker = g_markers_on.load(std::memory_order_relaxed) ? thread_marker() : nullptr;
    for (int round = 0;; ++round) {
        if (marker != nullptr && marker->handle.load(std::memory_order_relaxed) == nullptr) {
            // Release: a close that sees this marker also sees the thread's earlier calls.
            marker->handle.store(handle, std::memory_order_release);
            std::atomic_signal_fence(std::memory_order_seq_cst); // the close's barrier does the rest
            HandleSlot *slot = slot_of(handle);
            if (slot == nullptr) {
                marker->handle.store(nullptr, std::memory_order_release);
                return hold;
            }
            if ((slot->users.load(std::memory_order_acquire) & kExclusive) == 0) {
                hold.handle = const_cast<void *>(handle);
                hold.marker = marker;
                return hold;
            }
            marker->handle.store(nullptr, std::memory_order_release);
        } else {
            uint32_t before = 0;
            HandleSlot *slot = count_on(handle, &before);
            if (slot == nullptr)
                return hold;
            if ((before & kExclusive) == 0) {
                hold.handle = const_cast<void *>(handle);
                hold.slot = slot;
                return hold;
            }
            slot->users.fetch_sub(1, std::memory_order_release);
        }
        handle_pause(round); // another call holds the handle alone
    }
}

void handle_leave(HandleHold *hold) {
    if (hold->marker != nullptr)
        hold->marker->handle.store(nullptr, std::memory_order_release);
    else if (hold->slot != nullptr)
        hold->slot->users.fetch_sub(1, std::memory_order_release);
    *hold = HandleHold();
}

HandleSlot *handle_enter_cancel(const void *handle) {
    uint32_t before = 0;
    return count_on(handle, &before);
}

void handle_leave_cancel(HandleSlot *slot) {
    slot->users.fetch_sub(1, std::memory_order_release);
}

HandleSlot *handle_take_out(const void *handle) {
    if (handle == nullptr)
        return nullptr;
    const int used = g_slots_used.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i) {
        const void *expected = handle;
        if (g_slots[i].handle.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst)) {
            barrier_on_every_thread(); // every call that found the handle has its marker seen
            return &g_slots[i];
        }
    }
    return nullptr;
}

bool handle_in_use(HandleSlot *slot, const void *handle) {
    return (slot->users.load(std::memory_order_seq_cst) & kUsersMask) != 0 || marked_by_a_call(handle);
}

void handle_wait_unused(HandleSlot *slot, const void *handle) {
    for (int round = 0; handle_in_use(slot, handle); ++round)
        handle_pause(round);
}

void handle_slot_free(HandleSlot *slot) {
    slot->taken.store(0, std::memory_order_release);
}
