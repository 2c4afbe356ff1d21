// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// handle_table: the values the front ends get as handles. A value names a slot of the table
// and the open's generation, and no value is handed out twice in the life of the process
// (sane_exit and a new sane_init go on counting): so a call with a closed handle, or with a
// handle of before sane_exit, finds no open handle and touches none, whichever handle now
// uses the slot. Entry points only.
#ifndef TAMRIX_BACKEND_HANDLE_TABLE_H
#define TAMRIX_BACKEND_HANDLE_TABLE_H

#include <atomic>
#include <cstdint>

// The highest generation a slot takes before it is retired; 0: as many as the value's bits
// hold (the product's). Only tests lower it (handle_test_hooks.h).
extern std::atomic<uintptr_t> g_handle_generation_limit;

// sane_open: the value of a new open handle for `scanner`; null when the table cannot grow
// (no memory). Front ends' threads.
void *handle_table_add(void *scanner);
// sane_exit: the value of any handle still open, or null. The table keeps its slots and
// their generations (a late call with a handle of before sane_exit finds nothing).
void *handle_table_any(void);

// Any call but sane_cancel and sane_close: the scanner of the open handle `handle`, or null
// when it is not open. No lock, no locked instruction, no thread-local data; inline below,
// the same few steps for every slot.
inline void *handle_find(const void *handle);

struct HandleSlot;

// sane_cancel: the slot of the open handle `handle` with one cancel counted on it as in
// flight, or null when it is not open; then the scanner, and the slot let go. Lock-free and
// async-signal-safe; never waits.
HandleSlot *handle_enter_cancel(const void *handle);
void handle_leave_cancel(HandleSlot *slot);
void *handle_slot_scanner(const HandleSlot *slot);

// sane_close: the handle is open for no further call from here on; its slot, or null when
// it was not open (closed before, or another close has it). Then the wait until no cancel is
// in flight on the slot (a cancel that interrupts the close on the same thread has finished
// before the close goes on), and the slot given back once the scanner is freed.
HandleSlot *handle_take_out(const void *handle);
void handle_wait_cancels(HandleSlot *slot);
void handle_slot_free(HandleSlot *slot);

// ---- The table as its lookup reads it (handle_table.cpp keeps it and says why it is sound).

// A value's low bits: its slot's number (its place in the table plus one); the bits above:
// the generation.
constexpr int kHandleNumberBits = sizeof(uintptr_t) >= 8 ? 32 : 16;
constexpr uintptr_t kHandleNumberMask = (static_cast<uintptr_t>(1) << kHandleNumberBits) - 1;

// A slot has a cache line of its own: a cancel's count on one handle does not slow another.
struct alignas(64) HandleSlot {
    std::atomic<uintptr_t> value{0}; // the open handle's value; 0: free or being closed
    std::atomic<void *> scanner{nullptr}; // the open handle's scanner (set before the value)
    std::atomic<uint32_t> cancels{0}; // sane_cancel calls in flight on the slot
    uintptr_t next_free = 0; // under the table's lock: the next free slot's number (0: none)
    uintptr_t number = 0; // its own number, set when it is made
    uintptr_t generation = 0; // under the table's lock: its latest open's generation (0: never open)
};

struct HandleTable {
    std::atomic<HandleSlot *> slots; // slot n at slots[n - 1]; null before the first open
    std::atomic<uintptr_t> made; // slots made so far: the numbers 1 to `made` name one
};
extern HandleTable g_handle_table;

// A slot's number names a slot made (0 and those beyond, none). Lock-free, async-signal-safe.
inline bool handle_number_made(uintptr_t number) {
    return number - 1 < g_handle_table.made.load(std::memory_order_acquire);
}
// The slot of a number that handle_number_made accepts.
inline HandleSlot *handle_slot_of(uintptr_t number) {
    return &g_handle_table.slots.load(std::memory_order_relaxed)[number - 1];
}
// The slot that `value` names, when it exists; null otherwise.
inline HandleSlot *handle_slot_named(uintptr_t value) {
    const uintptr_t number = value & kHandleNumberMask;
    return handle_number_made(number) ? handle_slot_of(number) : nullptr;
}

inline void *handle_find(const void *handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    const HandleSlot *slot = handle_slot_named(value);
    if (slot == nullptr || slot->value.load(std::memory_order_acquire) != value)
        return nullptr;
    return slot->scanner.load(std::memory_order_relaxed);
}

#endif
