// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// A capability record as the SDK may hand it over, turned into the option table; then
// option reads and writes with any value (texts without a terminator included), and the
// parameters and settings that a job start takes from the options.
#include <cstring>
#include <string>
#include <vector>

#include "bugchk.h"
#include "device.h"
#include "fuzz_util.h"
#include "job_plan.h"
#include "option.h"
#include "option_values.h"
#include "settle.h"

namespace {

// SANE word lists keep their length in element 0, so {3, 100, 200, 300} is searched from index 1
// to 3. A length of 0 finds nothing.
bool in_word_list(const SANE_Word *list, SANE_Word w) {
    for (SANE_Word i = 1; i <= list[0]; ++i)
        if (list[i] == w)
            return true;
    return false;
}

// SANE string lists end with a null pointer and have no length. The match is exact, including
// case.
bool in_string_list(const SANE_String_Const *list, const char *text) {
    for (int i = 0; list[i] != nullptr; ++i)
        if (std::strcmp(list[i], text) == 0)
            return true;
    return false;
}

void check_parameters(My_Scanner *h) {
    SANE_Parameters p;
    std::memset(&p, 0x5a, sizeof p);
    FUZZ_CHECK(my_sane_get_parameters(h, &p) == SANE_STATUS_GOOD, "");
    FUZZ_CHECK(p.last_frame == SANE_TRUE, "");
    if (p.format == SANE_FRAME_RGB) {
        FUZZ_CHECK(p.depth == 8 && p.bytes_per_line == 3 * p.pixels_per_line, "");
    } else {
        FUZZ_CHECK(p.format == SANE_FRAME_GRAY, "");
        if (p.depth == 8)
            FUZZ_CHECK(p.bytes_per_line == p.pixels_per_line, "");
        else
            FUZZ_CHECK(p.depth == 1 && p.bytes_per_line == (p.pixels_per_line + 7) / 8, "");
    }
    // What the job start hands to the SDK besides the area.
    const ScanSettings &set = h->settings;
    FUZZ_CHECK(set.skew_adjust == 0 || set.skew_adjust == 1, "");
    FUZZ_CHECK(set.size_detect == 0 || set.size_detect == 1, "");
    FUZZ_CHECK(set.multifeed_detect == 0 || set.multifeed_detect == 1, "");
    FUZZ_CHECK(set.auto_crop == 0, "");
    const ScanSource &chosen = scan_source_or_flatbed(set.source_id);
    FUZZ_CHECK(chosen.duplex == 0 || chosen.duplex == 1, "");
    FUZZ_CHECK(chosen.paperSource >= 1 && chosen.paperSource <= 3, "");
    FUZZ_CHECK(chosen.align >= 0 && chosen.align <= 2, "");
    const DevCap *cap = h->dev_cap;
    // The level is worked out in single precision: exact while the levels stay below 2^24.
    const auto small = [](int32_t v) { return v > -(1 << 24) && v < (1 << 24); };
    if (set.blank_remove && cap->blankLevelMin <= cap->blankLevelDef &&
        cap->blankLevelDef <= cap->blankLevelMax && small(cap->blankLevelMin) && small(cap->blankLevelMax))
        FUZZ_CHECK(set.blank_level >= cap->blankLevelMin && set.blank_level <= cap->blankLevelMax, "");
    // The job plan of any settled options builds.
    plan_job(set, *cap, h->answers, PlanFor::start);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in{data, size};
    DevCapV1 v1;
    std::memset(&v1, 0, sizeof v1);
    // The first 1096 bytes become the record and the rest drives the option loop. A shorter input
    // leaves the remaining fields zero: 100 bytes never reach DeviceCategory at 136, and the loop
    // does not run.
    const size_t take = in.size < sizeof v1 ? in.size : sizeof v1;
    std::memcpy(&v1, in.data, take);
    in.data += take;
    in.size -= take;

    My_Scanner *h = new My_Scanner();
    h->dev_cap = static_cast<DevCap *>(bugchk_calloc(1, sizeof(DevCap), __LINE__, "fuzz"));
    devcap_from_v1(v1, h->dev_cap);
    // Refusing a record is a valid outcome, not a finding. Options may be partly set up by then,
    // so they are cleared before the scanner goes.
    if (InitOptions(h) != SANE_STATUS_GOOD) {
        clearOptions(h);
        delete h;
        return 0;
    }
    check_parameters(h);

    // A round takes at least one byte, so the loop ends for any input.
    while (in.size > 0) {
        // The remainder runs from 0 to NUM_OPTIONS + 1, so option runs from -1 to NUM_OPTIONS and
        // both ends are invalid numbers.
        const int option = in.byte() % (NUM_OPTIONS + 2) - 1; // one beyond each end
        const bool set = in.byte() & 1;
        const SANE_Option_Descriptor *d = (option >= 0 && option < NUM_OPTIONS) ? &h->opt[option] : nullptr;
        // The value buffer has exactly the option's size, as a front end's would.
        const size_t value_size = d != nullptr && d->size > 0 ? static_cast<size_t>(d->size) : 4;
        // A heap block of exactly this size lets a memory checker catch a read or write one byte
        // beyond it. Options without a size get 4 bytes.
        std::vector<char> value(value_size, '\0');
        for (size_t k = 0; k < value_size && in.size > 0; ++k) {
            value[k] = static_cast<char>(in.byte());
            // In a text, a NUL takes one more input byte: odd ends the text, even goes on behind
            // the NUL. Without a NUL the buffer can fill up unterminated.
            if (d != nullptr && d->type == SANE_TYPE_STRING && value[k] == '\0' && (in.byte() & 1))
                break; // a terminated text, usually
        }
        SANE_Int info = 0;
        SANE_Status st = set ? my_control_set_option(h, option, value.data(), &info)
                             : my_control_get_option(h, option, value.data());
        if (d == nullptr) {
            FUZZ_CHECK(st == SANE_STATUS_INVAL, "");
            continue;
        }
        // Only an accepted write is read back. The stored value may differ from the one written,
        // so the checks ask whether it meets the constraint, not whether it is equal.
        if (st != SANE_STATUS_GOOD || !set)
            continue;
        SANE_Word w;
        switch (d->constraint_type) {
        case SANE_CONSTRAINT_RANGE:
            FUZZ_CHECK(my_control_get_option(h, option, &w) == SANE_STATUS_GOOD, "");
            // The four corners of the scan area are exempt from the range check on the value read
            // back.
            if (option != optTLX && option != optTLY && option != optBRX && option != optBRY)
                FUZZ_CHECK(w >= d->constraint.range->min && w <= d->constraint.range->max, "");
            break;
        case SANE_CONSTRAINT_WORD_LIST:
            FUZZ_CHECK(my_control_get_option(h, option, &w) == SANE_STATUS_GOOD, "");
            FUZZ_CHECK(in_word_list(d->constraint.word_list, w), "");
            break;
        case SANE_CONSTRAINT_STRING_LIST: {
            // The extra zero byte keeps the text terminated for strcmp even if the option fills
            // all value_size bytes.
            std::vector<char> got(value_size + 1, '\0');
            FUZZ_CHECK(my_control_get_option(h, option, got.data()) == SANE_STATUS_GOOD, "");
            FUZZ_CHECK(in_string_list(d->constraint.string_list, got.data()), got.data());
            break;
        }
        default:
            break;
        }
        check_parameters(h);
    }
    // Covers inputs without a loop round, and whatever reads and refused writes came after the
    // last accepted write.
    check_parameters(h);
    clearOptions(h);
    delete h;
    return 0;
}
