// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The backend's settings file reader over a buffer: every key the backend asks for, with
// the buffer sizes it uses, and the number reading of the values.
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "ini.h"
#include "number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const kKeys[] = {"LOG",    "Other",  "SKEYAPP",   "SKEYDSENABLE",
                                        "Browse", "MEMCHK", "name_type", ""};
    fuzz::Input in{data, size};
    const char *key = kKeys[in.byte() % 8];
    const uint8_t sizing = in.byte();
    // The size the backend uses for numbers, or any other.
    const int size_used = (sizing & 1) ? 16 : 1 + (sizing >> 1) % 200;
    fuzz::Stream file(in.rest());
    std::string out(static_cast<size_t>(size_used) + 1, '\x5a');
    char *got = read_setting(file.fp, key, &out[0], size_used, "0");
    if (size_used < 2) {
        FUZZ_CHECK(got == nullptr, ""); // the fallback does not fit
        return 0;
    }
    FUZZ_CHECK(got == &out[0], key);
    FUZZ_CHECK(std::strlen(got) < static_cast<size_t>(size_used), key);
    FUZZ_CHECK(out[static_cast<size_t>(size_used)] == '\x5a', key); // nothing past the end
    leading_decimal_number(got);
    return 0;
}
