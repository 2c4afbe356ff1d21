// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The scan engine's wake-ups (see scan_wake.h).
#include "scan_wake.h"

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

void wake(int fd) {
    const uint64_t one = 1;
    ssize_t n = write(fd, &one, sizeof one);
    (void)n; // a full counter already wakes
}

void drain(int fd) {
    uint64_t count;
    ssize_t n = read(fd, &count, sizeof count);
    (void)n;
}

bool gate_set(const int *gate) {
    return __atomic_load_n(gate, __ATOMIC_ACQUIRE) != 0;
}

} // namespace

bool scan_wake_open(ScanWake *w) {
    if (w->open)
        return true;
    w->frontend_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    w->reader_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w->frontend_fd < 0 || w->reader_fd < 0) {
        if (w->frontend_fd >= 0)
            close(w->frontend_fd);
        if (w->reader_fd >= 0)
            close(w->reader_fd);
        return false;
    }
    w->open = 1;
    return true;
}

void scan_wake_close(ScanWake *w) {
    if (!w->open)
        return;
    w->open = 0;
    close(w->frontend_fd);
    close(w->reader_fd);
}

void scan_wake_frontend(ScanWake *w) {
    if (w->open)
        wake(w->frontend_fd);
}

void scan_wake_frontend_if_waiting(ScanWake *w) {
    // The gate's store (sequentially consistent) before this look at the waiter, as the
    // waiter's store before its look at the gate: one of the two sees the other.
    if (w->frontend_waits.load() != 0)
        scan_wake_frontend(w);
}

void scan_wake_reader(ScanWake *w) {
    if (w->open)
        wake(w->reader_fd);
}

bool scan_wake_wait_gate(ScanWake *w, const int *gate, const std::atomic<int> *count, int base) {
    if (count->load() != base)
        return false;
    if (gate_set(gate))
        return true; // the page is there: no system call
    bool result = true;
    w->frontend_waits.store(1); // sequentially consistent: before the looks below
    for (;;) {
        // Drained before the checks: a wake-up after them leaves the counter set for poll.
        drain(w->frontend_fd);
        if (count->load() != base) {
            result = false;
            break;
        }
        if (__atomic_load_n(gate, __ATOMIC_SEQ_CST) != 0)
            break;
        struct pollfd pfd = {w->frontend_fd, POLLIN, 0};
        poll(&pfd, 1, -1); // EINTR: a signal; look again
    }
    w->frontend_waits.store(0, std::memory_order_relaxed);
    return result;
}

void scan_wake_reader_sleep(ScanWake *w, int ms) {
    struct pollfd pfd = {w->reader_fd, POLLIN, 0};
    if (poll(&pfd, 1, ms) > 0)
        drain(w->reader_fd);
}
