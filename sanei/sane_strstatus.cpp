// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The status texts that a front end shows for SANE status codes.
#include <cstdio>
#include <cstring>
#include <sane/sane.h>

extern "C" SANE_String_Const sane_strstatus(SANE_Status status_code) {
    // A C front end may pass any int, which the enum type cannot hold: the bytes are read
    // as an int, never loaded as the enum.
    int status;
    std::memcpy(&status, &status_code, sizeof status);
    switch (status) {
    case SANE_STATUS_GOOD:
        return "Success";
    case SANE_STATUS_UNSUPPORTED:
        return "Operation not supported";
    case SANE_STATUS_CANCELLED:
        return "Operation was cancelled";
    case SANE_STATUS_DEVICE_BUSY:
        return "Device busy";
    case SANE_STATUS_INVAL:
        return "Invalid argument";
    case SANE_STATUS_EOF:
        return "End of file reached";
    case SANE_STATUS_JAMMED:
        return "Document feeder jammed";
    case SANE_STATUS_NO_DOCS:
        return "Document feeder out of documents";
    case SANE_STATUS_COVER_OPEN:
        return "Scanner cover is open";
    case SANE_STATUS_IO_ERROR:
        return "Error during device I/O";
    case SANE_STATUS_NO_MEM:
        return "Out of memory";
    case SANE_STATUS_ACCESS_DENIED:
        return "Access to resource has been denied";
    default: {
        // One shared buffer: the text of an unknown code lasts until the next one.
        static char unknown[80];
        snprintf(unknown, sizeof unknown, "Unknown SANE status code %d", status);
        return unknown;
    }
    }
}
