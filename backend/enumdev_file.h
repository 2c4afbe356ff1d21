// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Registration-file discovery source: the scanners an administrator registered
// in the backend's registration file, one candidate per device line.
#ifndef TAMRIX_BACKEND_ENUMDEV_FILE_H
#define TAMRIX_BACKEND_ENUMDEV_FILE_H

#include <cstdio>

#include "enumdev_candidate.h"

struct RegistrationCursor {
    FILE *file;
};

// Opens the registration file: 0, or -1 (logged) when it cannot be opened.
int registration_cursor_open(RegistrationCursor *cursor);
// The next device line that names a scanner, as a candidate; false at the end of the file.
bool registration_cursor_next(RegistrationCursor *cursor, ScannerCandidate *out);
void registration_cursor_close(RegistrationCursor *cursor);

// One piece of a registration file line (at most 276 characters, as the file is read): 1
// with its candidate when it is a device line with a name, else 0.
int registration_candidate(const char *piece, ScannerCandidate *out);

#endif
