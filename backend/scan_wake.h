// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The scan engine's wake-ups: two eventfds per handle. The front end's thread sleeps on one
// while it waits for a page (a page's arrival and a cancel write to it); the reading thread
// sleeps on the other between its polls of the SDK and while the queue is full (a cancel and
// a release write to it). Writing is async-signal-safe. A page's arrival writes only while
// the front end sleeps on its gate, so a page that is there already costs no system call on
// either side.
#ifndef TAMRIX_BACKEND_SCAN_WAKE_H
#define TAMRIX_BACKEND_SCAN_WAKE_H

#include <atomic>

struct ScanWake {
    std::atomic<int> open; // both descriptors exist (set after them)
    int frontend_fd;
    int reader_fd;
    std::atomic<int> frontend_waits; // the front end sleeps (or is about to) on a gate
};

// False when a descriptor cannot be made. Opening twice keeps the first pair.
bool scan_wake_open(ScanWake *wake);
void scan_wake_close(ScanWake *wake);
void scan_wake_frontend(ScanWake *wake); // async-signal-safe
// After a gate was opened (a sequentially consistent store): wakes the front end when it
// sleeps on a gate.
void scan_wake_frontend_if_waiting(ScanWake *wake);
void scan_wake_reader(ScanWake *wake); // async-signal-safe

// Front end: waits until the one-shot gate is set (true) or `count` has moved on from `base`
// (false: a cancel). A gate already set costs no system call.
bool scan_wake_wait_gate(ScanWake *wake, const int *gate, const std::atomic<int> *count, int base);
// Reading thread: sleeps up to `ms` (-1: no limit), less when woken.
void scan_wake_reader_sleep(ScanWake *wake, int ms);

#endif
