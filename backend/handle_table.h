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

struct HandleSlot;

// sane_open: the value of a new open handle for `scanner`; null when the table cannot grow
// (no memory). Front ends' threads.
void *handle_table_add(void *scanner);
// sane_exit: the value of any handle still open, or null; then, with every handle closed,
// the table's memory given back (a later open makes it again).
void *handle_table_any(void);
void handle_table_end(void);

// Any call but sane_cancel and sane_close: the scanner of the open handle `handle`, or null
// when it is not open. No lock, no locked instruction, no thread-local data.
void *handle_find(const void *handle);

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

#endif
