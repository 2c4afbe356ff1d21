// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Trace log of the backend. The level is chosen once per sane_init from the settings
// file or the environment; every message then goes to standard error or is appended to
// the log file, which is opened and closed around each single message. Logging never
// blocks: a message that finds no log file of its own is dropped.
#include "writelog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "paths.h"

int32_t nLogFile = 0;
int32_t debug_margin = 0;

static const char kModule[] = "writelog";

namespace {

const int kMessageBuffer = 1024;

// The log file lives in a world-writable directory, where anybody may have put something
// at its path first: never follow a link planted there, never wait on the open (a FIFO,
// a device), never hand the descriptor to a started program, and write only to a regular
// file of the process's own user, which a new file is, private. Anything else is no log
// file at all, as when the open fails.
int open_log_file() {
    int fd = open(TAMRIX_LOG_FILE,
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes `indent` blanks and then the given pieces as one write, so that lines of the
// two threads never tear apart inside the append-only file.
void append_to_log_file(int indent, const struct iovec *pieces, int count) {
    int fd = open_log_file();
    if (fd < 0)
        return; // nowhere to write: the message is dropped
    static const char blanks[] = "                                                                ";
    const int kBlanks = static_cast<int>(sizeof blanks) - 1;
    // Unreasonably deep indents are written in front, in separate pieces.
    const int kMaxBlankPieces = 8;
    while (indent > kMaxBlankPieces * kBlanks) {
        ssize_t ignored = write(fd, blanks, kBlanks);
        (void)ignored;
        indent -= kBlanks;
    }
    struct iovec iov[kMaxBlankPieces + 8];
    int n = 0;
    while (indent > 0) {
        int chunk = indent < kBlanks ? indent : kBlanks;
        iov[n].iov_base = const_cast<char *>(blanks);
        iov[n].iov_len = static_cast<size_t>(chunk);
        ++n;
        indent -= chunk;
    }
    for (int i = 0; i < count && n < static_cast<int>(sizeof iov / sizeof iov[0]); ++i)
        iov[n++] = pieces[i];
    ssize_t ignored = writev(fd, iov, n);
    (void)ignored;
    close(fd);
}

struct iovec piece(const char *text) {
    struct iovec v;
    v.iov_base = const_cast<char *>(text);
    v.iov_len = strlen(text);
    return v;
}

} // namespace

int loging_start(int32_t level) {
    nLogFile = level;
    if (nLogFile != 0)
        writelog(kModule, __LINE__, 1, "compiled at %s on %s", __TIME__, __DATE__);
    return 0;
}

void writelog(const char *module, int line, int indent, const char *format, ...) {
    if (nLogFile == 0)
        return;
    const int level = nLogFile;
    if (level < 1 || level > 4)
        return;

    char message[kMessageBuffer];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0)
        message[0] = '\0';

    if (module == nullptr)
        module = "";
    if (level <= 2) {
        fprintf(stderr, "%*s%s(%d):%s\n", indent > 0 ? indent : 0, "", module, line, message);
        fflush(stderr);
        return;
    }
    char where[32];
    snprintf(where, sizeof where, "(%d):", line);
    struct iovec pieces[] = {piece(module), piece(where), piece(message), piece("\n")};
    append_to_log_file(indent, pieces, 4);
}

void error_detect(const char *module, int line) {
    const int level = nLogFile;
    if (level < 1 || level > 4)
        return;
    if (module == nullptr)
        module = "";
    if (level <= 2) {
        fprintf(stderr, "DETECT ERROR @%s(%d)\n", module, line);
        fflush(stderr);
        return;
    }
    char where[32];
    snprintf(where, sizeof where, "(%d)\n", line);
    struct iovec pieces[] = {piece("DETECT ERROR @"), piece(module), piece(where)};
    append_to_log_file(0, pieces, 3);
}
