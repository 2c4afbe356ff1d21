// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Opening the fixed-path input files, which anybody able to write their directories could
// replace by a FIFO, a device or a link to one.
#ifndef TAMRIX_COMMON_REGULAR_FILE_H
#define TAMRIX_COMMON_REGULAR_FILE_H

#include <cstdio>

// `path` opened for reading when it is a regular file (a link to one is followed). The
// open never waits: a FIFO without a writer or a device at the path is refused at once.
// Null with errno set when the file cannot be opened, EINVAL when it is not a regular file.
FILE *open_regular_file(const char *path);

#endif
