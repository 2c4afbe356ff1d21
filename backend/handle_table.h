// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// handle_table: the open handles, so that any call can tell an open handle from a closed
// one without a lock and without touching a closed handle's memory, and so that a close
// frees a handle only after every call running with it has returned, sane_cancel's
// included. Entry points only.
#ifndef TAMRIX_BACKEND_HANDLE_TABLE_H
#define TAMRIX_BACKEND_HANDLE_TABLE_H

struct HandleSlot;
struct CallMarker;

// One call's hold on an open handle (handle_enter to handle_leave).
struct HandleHold {
    void *handle = nullptr; // null: the handle is not open, the call touches nothing
    HandleSlot *slot = nullptr;
    CallMarker *marker = nullptr;
};

// sane_init, with no handle open: sets up the closing side's barrier when the system has it.
void handle_table_start(void);

// A new handle becomes open for every call; false when the table is full.
bool handle_table_add(void *handle);
// Any handle still open, or null.
void *handle_table_any(void);

// A call on `handle` begins: the hold's handle is null when it is not open. While another
// call holds the handle alone (handle_enter_alone) the call waits for it.
HandleHold handle_enter(const void *handle);
void handle_leave(HandleHold *hold);

// sane_cancel's hold: never waits, takes no lock, async-signal-safe; null when not open.
HandleSlot *handle_enter_cancel(const void *handle);
void handle_leave_cancel(HandleSlot *slot);

// sane_close: the handle is open for no new call from here on; null when it was not open
// (or another close has it).
HandleSlot *handle_take_out(const void *handle);
// After handle_take_out: whether calls still run with the handle; the wait until none does;
// and the slot given back once the handle is freed.
bool handle_in_use(HandleSlot *slot, const void *handle);
void handle_wait_unused(HandleSlot *slot, const void *handle);
void handle_slot_free(HandleSlot *slot);

// One pause of a wait for another thread's call, the `round`th: a yield first, then a fifth
// of a millisecond.
void handle_pause(int round);

#endif
