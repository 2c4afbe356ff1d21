// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Opening an input file only when it is a regular file, without blocking on the open.
#include "regular_file.h"

#include <cerrno>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The descriptor of a regular file opened for reading without blocking, with `st` its
// status; -1 with errno set (EINVAL: not a regular file).
int open_regular_fd(const char *path, struct stat *st) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // Reads of a regular file never wait; the flag goes so that the stream behaves as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// A stream over a descriptor that ends after `left` more bytes.
struct BoundedReader {
    int fd;
    long left;
};

ssize_t bounded_read(void *cookie, char *buf, size_t size) {
    auto *reader = static_cast<BoundedReader *>(cookie);
    if (reader->left <= 0)
        return 0;
    if (size > static_cast<size_t>(reader->left))
        size = static_cast<size_t>(reader->left);
    ssize_t n;
    do
        n = read(reader->fd, buf, size);
    while (n < 0 && errno == EINTR);
    if (n > 0)
        reader->left -= n;
    return n;
}

int bounded_close(void *cookie) {
    auto *reader = static_cast<BoundedReader *>(cookie);
    const int result = close(reader->fd);
    delete reader;
    return result;
}

} // namespace

FILE *open_regular_file(const char *path) {
    struct stat st;
    const int fd = open_regular_fd(path, &st);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "r");
    if (f == nullptr)
        close(fd);
    return f;
}

FILE *open_bounded_file(const char *path, long bound) {
    struct stat st;
    const int fd = open_regular_fd(path, &st);
    if (fd < 0)
        return nullptr;
    if (st.st_size > bound) {
        close(fd);
        errno = EFBIG;
        return nullptr;
    }
    auto *reader = new (std::nothrow) BoundedReader{fd, bound};
    cookie_io_functions_t io = {bounded_read, nullptr, nullptr, bounded_close};
    FILE *f = reader != nullptr ? fopencookie(reader, "r", io) : nullptr;
    if (f == nullptr) {
        close(fd);
        delete reader;
        errno = ENOMEM;
    }
    return f;
}
