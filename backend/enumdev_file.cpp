// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// enumdev (registration-file source): reads the backend's registration file in pieces and
// turns each device line into a candidate: friendly name, model and address as written.
#include "enumdev_file.h"

#include <cerrno>
#include <cstring>

#include "enumdev_support.h"
#include "maker.h"
#include "paths.h"
#include "registration_line.h"
#include "regular_file.h"
#include "writelog.h"

static const char kModule[] = "enumdev";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)

namespace {

// Longest piece of a registration file line read at once.
constexpr int kNetLineMax = 276;
// A registration line field: 127 characters and terminator.
constexpr int kNetFieldSize = 128;
constexpr int kLocationSize = sizeof(ScannerCandidate::location);

} // namespace

int registration_candidate(const char *piece, ScannerCandidate *out) {
    if (piece == nullptr)
        return 0;
    char line[kNetLineMax + kWidenedCommasExtra + 1];
    widen_registration_commas(piece, line, sizeof(line));
    // Of the registrations, the backend takes only the scanners (DEVICE= lines).
    if (is_registration_skip_line(line) || std::strncmp(line, "DEVICE=", 7) != 0)
        return 0;

    char name[kNetFieldSize] = {};
    char model[kNetFieldSize] = {};
    char ids[kNetFieldSize] = {};
    char address[kNetFieldSize] = {};
    if (std::strstr(line, "IP-ADDRESS=") != nullptr) {
        std::sscanf(line,
                    "DEVICE=%127s , \"%127[a-zA-Z 0-9*()_#%$+-<>?]\" , %127s , "
                    "IP-ADDRESS=%127s ",
                    name, model, ids, address);
    } else if (std::strstr(line, "NODENAME=") != nullptr) {
        std::sscanf(line,
                    "DEVICE=%127s , \"%127[a-zA-Z 0-9*()_#%$+-<>?]\" , %127s , "
                    "NODENAME=%127s ",
                    name, model, ids, address);
    }
    // No address or node name holds a comma: on a line written with bare commas the
    // address ends at the comma before "FLAG=", as it ends at the blank on the tool's.
    char *comma = std::strchr(address, ',');
    if (comma != nullptr)
        *comma = '\0';
    address[kLocationSize - 1] = '\0'; // an address holds at most 31 characters

    if (name[0] == '\0')
        return 0;
    remove_double_quotation(name);
    remove_double_quotation(model);
    remove_double_quotation(address);

    std::memset(out, 0, sizeof *out);
    out->source = CandidateSource::File;
    std::snprintf(out->name, sizeof out->name, "%s", name);
    std::snprintf(out->model, sizeof out->model, "%s", model);
    std::snprintf(out->vendor, sizeof out->vendor, "%s", kMakerName);
    std::memcpy(out->location, address, std::strlen(address));
    return 1;
}

int registration_cursor_open(RegistrationCursor *cursor) {
    // Anything but a regular file (a FIFO, a device), or a file larger than any registration
    // file, counts as no registration file.
    cursor->file = open_bounded_file(TAMRIX_BACKEND_NETDEVICE_FILE, kListFileBound);
    if (cursor->file == nullptr) {
        if (errno == EINVAL)
            LOG("inifile %s is not a regular file: skipped\n", TAMRIX_BACKEND_NETDEVICE_FILE);
        else if (errno == EFBIG)
            LOG("inifile %s is larger than %ld bytes: skipped\n", TAMRIX_BACKEND_NETDEVICE_FILE,
                kListFileBound);
        else
            LOG("oops:inifile(%s) error:", TAMRIX_BACKEND_NETDEVICE_FILE);
        return -1;
    }
    return 0;
}

bool registration_cursor_next(RegistrationCursor *cursor, ScannerCandidate *out) {
    if (cursor->file == nullptr)
        return false;
    char piece[kNetLineMax + 1];
    while (std::fgets(piece, sizeof(piece), cursor->file) != nullptr)
        if (registration_candidate(piece, out))
            return true;
    return false;
}

void registration_cursor_close(RegistrationCursor *cursor) {
    if (cursor->file != nullptr)
        std::fclose(cursor->file);
    cursor->file = nullptr;
}
