// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Entries for the fuzz programs: a candidate made by a source's pure part, handed to the
// list's admission as the orchestrator hands it.
#include "enumdev_fuzz_hooks.h"

#include "enumdev_file.h"

int add_usb_scanner_entry(sd_list *list, int other, const struct libusb_device_descriptor *desc,
                          unsigned char *text, size_t text_size, int n, int bus, int port) {
    ScannerCandidate candidate;
    const uint8_t ports[] = {static_cast<uint8_t>(port)};
    usb_candidate(desc, text, text_size, n, bus, port, ports, 1, &candidate);
    return admit_scanner_candidate(candidate, list, other);
}

int parse_registration_line(const char *piece, sd_list *list, int other) {
    ScannerCandidate candidate;
    if (!registration_candidate(piece, &candidate))
        return 0;
    return admit_scanner_candidate(candidate, list, other);
}
