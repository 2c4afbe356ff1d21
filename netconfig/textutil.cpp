// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception

#include "textutil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Edits C strings within fixed buffers and runs other programs to their end. After spawn_and_wait
// returns kCannotStart, errno holds the reason that cannot_run expects.
extern char **environ;

void strip_blanks(char *text) {
    if (text == nullptr)
        return;
    // The write position never passes the read position, so one buffer serves both.
    char *out = text;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\f' || *p == '\r')
            continue;
        *out++ = *p;
    }
    *out = '\0';
}

void copy_cut(char *out, int capacity, const char *src) {
    if (out == nullptr || capacity <= 0)
        return;
    if (src == nullptr)
        src = "";
    size_t n = std::strlen(src);
    // One byte stays reserved for the terminator: capacity 4 and "abcdef" give n = 3 and "abc".
    if (n > static_cast<size_t>(capacity - 1))
        n = static_cast<size_t>(capacity - 1);
    std::memcpy(out, src, n);
    out[n] = '\0';
}

int spawn_and_wait(const char *program, const char *const argv[]) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program, nullptr, nullptr, const_cast<char *const *>(argv), environ);
    if (rc != 0) {
        // posix_spawn returns its error number, so it is put into errno for the caller.
        errno = rc;
        return kCannotStart;
    }
    int status = 0;
    // A signal can interrupt the wait; without the retry the child would be left unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return -1;
}

void say_cannot_run(const char *program, int reason) {
    std::fflush(stdout);
    if (reason == ENOENT && std::strchr(program, '/') == nullptr)
        std::fprintf(stderr, "tamrixscan4config: cannot run %s: not found in PATH\n", program);
    else
        std::fprintf(stderr, "tamrixscan4config: cannot run %s: %s\n", program, std::strerror(reason));
}

void cannot_run(const char *program, int reason) {
    say_cannot_run(program, reason);
    std::exit(1);
}
