// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Small text and process helpers of the configuration tool.
#ifndef TAMRIX_NETCONFIG_TEXTUTIL_H
#define TAMRIX_NETCONFIG_TEXTUTIL_H

#include <cstdlib>

// Removes, in place, every blank, tab, line feed, form feed and carriage return.
void strip_blanks(char *text);

// Copies `src` into `out` (capacity bytes with the terminator), cutting what does not fit.
void copy_cut(char *out, int capacity, const char *src);

// Starts the program at the path `program` with the argument vector `argv` (argv[0]
// included, null-terminated) and waits for it. Standard output is flushed first so that the
// tool's own lines come before the program's. Returns the exit status, -1 when the program
// was ended by a signal, or kCannotStart with errno set when it could not be started.
constexpr int kCannotStart = -2;
int spawn_and_wait(const char *program, const char *const argv[]);

// Says in one line, on standard error, that `program` could not be run and why (an errno
// value).
void say_cannot_run(const char *program, int reason);
// The same, and ends the tool with exit status 1.
[[noreturn]] void cannot_run(const char *program, int reason);

// The tool's lists are singly linked chains of calloc'ed entries with a `next` field, kept
// in reading order through a head and a tail pointer.
template <class Entry> void chain_append(Entry *&head, Entry *&tail, Entry *entry) {
    if (tail != nullptr)
        tail->next = entry;
    else
        head = entry;
    tail = entry;
}

// Frees every entry of a chain; head and tail are null afterwards.
template <class Entry> void chain_free(Entry *&head, Entry *&tail) {
    while (head != nullptr) {
        Entry *next = head->next;
        std::free(head);
        head = next;
    }
    tail = nullptr;
}

#endif
