// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// handle_table: a handle's value is its slot's number in the low bits and the slot's
// generation above them: the count of the slot's opens, which sane_exit does not reset. A
// slot whose generation would wrap is retired (never given out again), so no value comes
// twice in the life of the process. The slot holds the value while the handle is open (0
// otherwise) and the scanner; a lookup finds the slot from the value's low bits in the same
// few steps for every slot and compares the whole value, so a stale value (a slot closed, or
// taken again by a later open, also after sane_exit and a new sane_init) finds nothing.
//
// The slots lie one after the other in one stretch of address space, reserved at the first
// open (inaccessible) for 1,048,576 slots (64 MiB; on a 32-bit system as many as the
// value's number bits hold, 65,535), or half as many when the process may not map that much
// (a limit on its address space), and so on; its pages are made usable 1024 slots at a time
// as the table grows, and it is never moved or unmapped (sane_exit included). Slots are
// made in the order of their numbers and the count of those made is published after the
// slot: a lookup compares the number with that count (one comparison for 0 and for a number
// too high) and finds the slot at the table's start plus the number, the same steps for
// every slot. So a lookup on another thread or in a signal handler, a late cancel of a
// closed handle say, always reads a live slot. The table grows until the stretch or the
// memory runs out (over a million slots; 65,535 on a 32-bit system): it holds as many
// slots as were open at once, and those retired. Opens and closes take the table's lock to
// take and give back slots; lookups and cancels take none.
//
// sane_cancel counts itself on the slot while it runs (one atomic add and subtract), and the
// close waits for that count after it emptied the slot: a cancel either counted itself
// before the close emptied the slot (the close then waits for it), or sees the slot empty
// and touches nothing. A cancel that counted itself on a slot already closed and taken again
// finds the new value, lets the count go and touches nothing; the new handle's close at most
// waits for that moment. Other calls count nothing: a front end never closes a handle while
// another of its calls runs on it.
//
// fork: the table's lock is held only for a few steps (a slot taken or given back, at most
// one mmap or mprotect), so the fork takes it (a
// prepare handler) and the child, single-threaded, starts with it free and the table whole.
#include "handle_table.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

namespace {

constexpr uintptr_t kGenerations = ~static_cast<uintptr_t>(0) >> kHandleNumberBits; // the highest
// The slots the table's stretch is reserved for at most, and those made usable at a time.
constexpr uintptr_t kMostSlots = sizeof(uintptr_t) >= 8 ? static_cast<uintptr_t>(1) << 20 : kHandleNumberMask;
constexpr uintptr_t kSlotsAtATime = 1024;

static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<void *>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free &&
                  std::atomic<HandleSlot *>::is_always_lock_free,
              "sane_cancel's lookup takes no lock");
static_assert(kMostSlots <= kHandleNumberMask, "every slot has a number");

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
uintptr_t g_reserved = 0; // under g_lock: the slots the stretch has room for
uintptr_t g_usable = 0; // under g_lock: the slots whose pages are usable
uintptr_t g_free = 0; // under g_lock: the first free slot's number (0: none)
pthread_once_t g_once = PTHREAD_ONCE_INIT;

// Under g_lock: the stretch reserved, at the first open; false when no stretch of room for
// kSlotsAtATime slots can be had.
bool reserve_slots() {
    for (uintptr_t slots = kMostSlots; slots >= kSlotsAtATime; slots /= 2) {
        void *p = mmap(nullptr, slots * sizeof(HandleSlot), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            g_reserved = slots;
            g_handle_table.slots.store(static_cast<HandleSlot *>(p),
                                       std::memory_order_relaxed); // with `made`
            return true;
        }
    }
    return false;
}

// Under g_lock: the next slot to make, `number`, its pages made usable when it is the first
// on them; null when there is no memory or room for it. The caller publishes it by counting
// it as made.
HandleSlot *slot_made(uintptr_t number) {
    if (g_reserved == 0 && !reserve_slots())
        return nullptr;
    if (number > g_reserved)
        return nullptr;
    HandleSlot *slots = g_handle_table.slots.load(std::memory_order_relaxed);
    if (number > g_usable) {
        const uintptr_t more = g_reserved - g_usable < kSlotsAtATime ? g_reserved - g_usable : kSlotsAtATime;
        if (mprotect(slots + g_usable, more * sizeof(HandleSlot), PROT_READ | PROT_WRITE) != 0)
            return nullptr;
        g_usable += more;
    }
    HandleSlot *slot = new (&slots[number - 1]) HandleSlot;
    slot->number = number;
    return slot;
}

// The value as the front end holds it: a pointer that points nowhere and is never
// dereferenced (its bytes are the value's).
void *as_handle(uintptr_t value) {
    static_assert(sizeof(void *) == sizeof(uintptr_t), "a handle holds the value");
    void *handle;
    std::memcpy(&handle, &value, sizeof handle);
    return handle;
}

struct Locked {
    Locked() { pthread_mutex_lock(&g_lock); }
    ~Locked() { pthread_mutex_unlock(&g_lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

void before_fork() {
    pthread_mutex_lock(&g_lock);
}
void after_fork() {
    pthread_mutex_unlock(&g_lock);
}
void set_up_once() {
    pthread_atfork(before_fork, after_fork, after_fork);
}

// Under g_lock: the highest generation a slot takes; after its open with it, it is retired.
uintptr_t last_generation() {
    const uintptr_t limit = g_handle_generation_limit.load(std::memory_order_relaxed);
    return limit != 0 && limit < kGenerations ? limit : kGenerations;
}

} // namespace

std::atomic<uintptr_t> g_handle_generation_limit{0};
HandleTable g_handle_table;

void *handle_table_add(void *scanner) {
    pthread_once(&g_once, set_up_once);
    Locked lock;
    HandleSlot *slot;
    if (g_free != 0) {
        slot = handle_slot_named(g_free);
        g_free = slot->next_free;
    } else {
        const uintptr_t made = g_handle_table.made.load(std::memory_order_relaxed);
        slot = slot_made(made + 1);
        if (slot == nullptr)
            return nullptr;
        g_handle_table.made.store(made + 1, std::memory_order_release); // the slot with it
    }
    // Below the last generation: a slot that had it is never given back (handle_slot_free).
    const uintptr_t value = (++slot->generation << kHandleNumberBits) | slot->number;
    slot->scanner.store(scanner, std::memory_order_relaxed);
    slot->value.store(value, std::memory_order_release); // the scanner with it
    return as_handle(value);
}

void *handle_table_any(void) {
    const uintptr_t made = g_handle_table.made.load(std::memory_order_acquire);
    for (uintptr_t number = 1; number <= made; ++number) {
        const uintptr_t value = handle_slot_named(number)->value.load(std::memory_order_acquire);
        if (value != 0)
            return as_handle(value);
    }
    return nullptr;
}

HandleSlot *handle_enter_cancel(const void *handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    HandleSlot *slot = handle_slot_named(value);
    if (slot == nullptr || slot->value.load(std::memory_order_relaxed) != value)
        return nullptr;
    slot->cancels.fetch_add(1, std::memory_order_seq_cst);
    // Counted before the close emptied the slot, or the close has not begun.
    if (slot->value.load(std::memory_order_seq_cst) == value)
        return slot;
    slot->cancels.fetch_sub(1, std::memory_order_release);
    return nullptr;
}

void handle_leave_cancel(HandleSlot *slot) {
    slot->cancels.fetch_sub(1, std::memory_order_release);
}

void *handle_slot_scanner(const HandleSlot *slot) {
    return slot->scanner.load(std::memory_order_relaxed);
}

HandleSlot *handle_take_out(const void *handle) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    HandleSlot *slot = handle_slot_named(value);
    if (slot == nullptr || !slot->value.compare_exchange_strong(value, 0, std::memory_order_seq_cst))
        return nullptr;
    return slot;
}

void handle_wait_cancels(HandleSlot *slot) {
    // A cancel in flight holds the count for a few instructions: a yield, then short pauses
    // in case its thread was preempted.
    // The load is in the one order of the cancel's add and its load of the value, after the
    // seq_cst exchange that emptied the slot: one of the two sees the other.
    for (int round = 0; slot->cancels.load(std::memory_order_seq_cst) != 0; ++round) {
        if (round < 64) {
            sched_yield();
        } else {
            const struct timespec pause = {0, 200000};
            nanosleep(&pause, nullptr);
        }
    }
}

void handle_slot_free(HandleSlot *slot) {
    Locked lock;
    if (slot->generation >= last_generation())
        return; // retired: its next value would be one handed out before
    slot->next_free = g_free;
    g_free = slot->number;
}
