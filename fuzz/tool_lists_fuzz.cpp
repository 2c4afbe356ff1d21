// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The tool's readers of the registration file and of a model list file (its own reading
// and the backend's), over a buffer, and the lookups that use what they read.
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "modellist.h"
#include "netlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in{data, size};
    const bool models = in.byte() & 1;
    const std::string bytes = in.rest();
    fuzz::Stream file(bytes);
    if (models) {
        // The backend's reading of the same list, for the add command's warning.
        fuzz::Stream again(bytes);
        const BackendListing listing = backend_listing_stream(again.fp, "ModelX");
        FUZZ_CHECK(listing == BACKEND_NOT_LISTED || listing == BACKEND_WILDCARD || listing == BACKEND_LISTED,
                   "");
        read_model_list_stream(file.fp);
        for (const ModelEntry *e = model_list_head(); e != nullptr; e = e->next) {
            FUZZ_CHECK(std::strlen(e->name) < sizeof e->name, "");
            unsigned vid = 0, pid = 0;
            FUZZ_CHECK(get_model_ids(e->name, &vid, &pid) == 1, e->name);
            FUZZ_CHECK(get_model_flag(e->name) != nullptr, e->name);
        }
        free_model_list();
    } else {
        const int n = read_registration_stream(file.fp);
        FUZZ_CHECK(n == count_registrations(), "");
        char out[64];
        for (int i = 0; i < n; ++i) {
            for (int field = REG_FIELD_NAME; field <= REG_FIELD_IDS + 1; ++field) {
                char *got = get_registration_field(i, field, out, sizeof out);
                FUZZ_CHECK(got == nullptr || std::strlen(got) < sizeof out, "");
            }
        }
        FUZZ_CHECK(get_registration_field(n, REG_FIELD_NAME, out, sizeof out) == nullptr, "");
        free_registration_list();
    }
    return 0;
}
