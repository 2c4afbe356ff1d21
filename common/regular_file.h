// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Opening the fixed-path input files, which anybody able to write their directories could
// replace by a FIFO, a device or a link to one, or make larger than any reader should read.
#ifndef TAMRIX_COMMON_REGULAR_FILE_H
#define TAMRIX_COMMON_REGULAR_FILE_H

#include <cstdio>

// `path` opened for reading when it is a regular file (a link to one is followed). The
// open never waits: a FIFO without a writer or a device at the path is refused at once.
// Null with errno set when the file cannot be opened, EINVAL when it is not a regular file.
FILE *open_regular_file(const char *path);

// The bounds of the fixed input files, far above the size of any real one: a line is a few
// hundred bytes, a settings file holds ten keys, a model list some hundred models.
constexpr long kSettingsFileBound = 1L << 20; // 1 MiB
constexpr long kListFileBound = 16L << 20; // the registration file and each model list: 16 MiB

// open_regular_file for a file that is read up to `bound` bytes: a file larger than that is
// refused (null, errno EFBIG), and one that grows while it is read ends at the bound.
FILE *open_bounded_file(const char *path, long bound);

#endif
