// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// option: the descriptors and values an option table row (option_table.h) makes, with the
// lists and ranges from the capability record, and the release of both. The area's ranges are
// the selected source's. Reading and setting values is option_values; what the values amount
// to is settle, which runs once when the descriptors are built.
#include "option.h"

#include <cstdint>
#include <cstring>

#include "bugchk.h"
#include "option_table.h"
#include "sanei_constrain_value.h"
#include "scan_modes.h"
#include "scan_param.h"
#include "settle.h"
#include "writelog.h"

static const char kModule[] = "option";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)

// Quantisation of the area ranges: 0.1 mm cut down to fixed point.
constexpr SANE_Word kAreaQuant = 6553;

// ---------------------------------------------------------------------------------------
// Lists and names
// ---------------------------------------------------------------------------------------

// The number of entries a list offers: those whose supported flag is exactly 1.
template <typename Entry> static int count_offered(const Entry *entries, int count) {
    int n = 0;
    for (int i = 0; i < count; i++)
        if (entries[i].supported == 1)
            n++;
    return n;
}

SANE_String_Const *get_option_menu(My_Scanner *handle, const DevCapEntry *entries, int count) {
    (void)handle;
    if (entries == nullptr || count < 0)
        return nullptr;
    int n = count_offered(entries, count);
    SANE_String_Const *list =
        static_cast<SANE_String_Const *>(bugchk_calloc(n + 1, sizeof(SANE_String_Const), __LINE__, kModule));
    if (list == nullptr)
        return nullptr;
    int k = 0;
    for (int i = 0; i < count; i++)
        if (entries[i].supported == 1)
            list[k++] = entries[i].label;
    list[k] = nullptr;
    return list;
}

SANE_Word *get_option_menu_reso(My_Scanner *handle, const DevCapResolution *entries, int count) {
    (void)handle;
    if (entries == nullptr || count < 0)
        return nullptr;
    int n = count_offered(entries, count);
    SANE_Word *list = static_cast<SANE_Word *>(bugchk_calloc(n + 1, sizeof(SANE_Word), __LINE__, kModule));
    if (list == nullptr)
        return nullptr;
    list[0] = n;
    int k = 1;
    for (int i = 0; i < count; i++)
        if (entries[i].supported == 1)
            list[k++] = entries[i].dpi;
    return list;
}

const char *debug_option_string(int index) {
    if (index < 0 || index >= NUM_OPTIONS)
        return "optUNKNOWN         ";
    return kOptionRows[index].log_name;
}

int SetupScanMode(My_Scanner *handle, int mode_id) {
    (void)mode_id;
    if (handle == nullptr)
        return 0;
    handle->opt[optBrightness].cap |= SANE_CAP_INACTIVE;
    handle->opt[optContrast].cap |= SANE_CAP_INACTIVE;
    return 0;
}

// ---------------------------------------------------------------------------------------
// The option table
// ---------------------------------------------------------------------------------------

static void release_lists(My_Scanner *h) {
    if (h->scanResoList) {
        bugchk_free(h->scanResoList, __LINE__, kModule);
        h->scanResoList = nullptr;
    }
    if (h->scanSrcList) {
        bugchk_free(h->scanSrcList, __LINE__, kModule);
        h->scanSrcList = nullptr;
    }
    if (h->scanModeList) {
        bugchk_free(h->scanModeList, __LINE__, kModule);
        h->scanModeList = nullptr;
    }
}

static void release_value_texts(My_Scanner *h) {
    if (h->val[optScanSrc].s) {
        bugchk_free(h->val[optScanSrc].s, __LINE__, kModule);
        h->val[optScanSrc].s = nullptr;
    }
    if (h->val[optMode].s) {
        bugchk_free(h->val[optMode].s, __LINE__, kModule);
        h->val[optMode].s = nullptr;
    }
}

// A size (0.01 mm) as 16.16 millimetres, cut toward zero. A size beyond what a SANE word can
// hold (no real page, e.g. a field the device left unfilled) ends at the word's limit instead
// of overflowing the conversion.
static SANE_Word mm_limit_fixed(int size) {
    double fixed = size / 100.0 * 65536.0;
    if (fixed >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    if (fixed <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    return static_cast<SANE_Word>(fixed);
}

// The area ranges of a source: from 0 to the largest page the job scans from it.
void set_area_ranges(My_Scanner *h, int source_id) {
    int32_t width = 0, height = 0;
    scan_source_max_size(*h->dev_cap, source_id, &width, &height);
    // Each range ends at a point of its grid, so a value read back is stored unchanged.
    h->rangeXmm.min = 0;
    h->rangeXmm.max = mm_limit_fixed(width) / kAreaQuant * kAreaQuant;
    h->rangeXmm.quant = kAreaQuant;
    h->rangeYmm.min = 0;
    h->rangeYmm.max = mm_limit_fixed(height) / kAreaQuant * kAreaQuant;
    h->rangeYmm.quant = kAreaQuant;
}

// A copy of an initial text value; the failure is reported and the build stops.
static SANE_Status set_initial_text(My_Scanner *h, int index, const char *text) {
    h->val[index].s = bugchk_strdup(text, __LINE__, kModule);
    if (h->val[index].s == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_NO_MEM;
    }
    return SANE_STATUS_GOOD;
}

namespace {

// The descriptors from the rows; an option whose feature the device lacks is inactive, so is
// the blank-page sensitivity without the device's levels.
void build_descriptors(My_Scanner *h, const DevCap &cap) {
    for (int i = 0; i < NUM_OPTIONS; i++) {
        const OptionRow &row = kOptionRows[i];
        SANE_Option_Descriptor *o = &h->opt[i];
        o->name = row.name;
        o->title = row.title;
        o->desc = row.desc;
        o->type = row.type;
        o->unit = row.unit;
        o->size = row.size;
        o->cap = row.cap;
        o->constraint_type = row.constraint;
        if (row.range != nullptr)
            o->constraint.range = row.range;
        if (row.feature >= 0 && cap.features[row.feature].supported != 1)
            o->cap |= SANE_CAP_INACTIVE;
    }
    bool levels = cap.blankLevelDef != -1 && cap.blankLevelMin != -1 && cap.blankLevelMax != -1;
    if (!(cap.features[FEATURE_BLANK_REMOVAL].supported == 1 && levels))
        h->opt[optBlankRemovalLvl].cap |= SANE_CAP_INACTIVE;
    h->opt[optTLX].constraint.range = &h->rangeXmm;
    h->opt[optTLY].constraint.range = &h->rangeYmm;
    h->opt[optBRX].constraint.range = &h->rangeXmm;
    h->opt[optBRY].constraint.range = &h->rangeYmm;
}

// The lists the device offers (modes, resolutions, sources) as the options' constraints.
SANE_Status build_lists(My_Scanner *h, const DevCap &cap) {
    h->scanModeList = get_option_menu(h, cap.modes, kMenuModeCount);
    if (h->scanModeList == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_NO_MEM;
    }
    h->opt[optMode].constraint.string_list = h->scanModeList;
    h->scanResoList = get_option_menu_reso(h, cap.resolutions, 11);
    if (h->scanResoList == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_NO_MEM;
    }
    h->opt[optResolution].constraint.word_list = h->scanResoList;
    h->scanSrcList = get_option_menu(h, cap.sources, kScanSourceCount);
    if (h->scanSrcList == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_NO_MEM;
    }
    h->opt[optScanSrc].constraint.string_list = h->scanSrcList;
    return SANE_STATUS_GOOD;
}

int initial_mode_index(const DevCap &cap) {
    if (cap.modes[scan_mode_index(kModeColorFast)].supported != 0)
        return scan_mode_index(kModeColorFast);
    if (cap.modes[scan_mode_index(kModeColor)].supported != 0)
        return scan_mode_index(kModeColor);
    return scan_mode_index(kModeBlackWhite);
}

int initial_source(const DevCap &cap) {
    return cap.sources[kSourceAdfLeft].supported != 0 ? kSourceAdfLeft : kSourceFlatbed;
}

// A word's initial value; a word with a range within it and on its grid, as a set of the
// same value would store it (so a front end that writes back what it read changes nothing).
SANE_Word initial_word(SANE_Option_Descriptor *o, SANE_Word w) {
    if (o->constraint_type == SANE_CONSTRAINT_RANGE)
        sanei_constrain_value(o, &w, nullptr);
    return w;
}

// Every value as its row says; a text that cannot be copied stops the build.
SANE_Status set_initial_values(My_Scanner *h, const DevCap &cap) {
    for (int i = 0; i < NUM_OPTIONS; i++) {
        const OptionRow &row = kOptionRows[i];
        SANE_Status status = SANE_STATUS_GOOD;
        switch (row.initial) {
        case OptionInitial::none:
            break;
        case OptionInitial::word:
            h->val[i].w = initial_word(&h->opt[i], row.initial_word);
            break;
        case OptionInitial::device_mode:
            status = set_initial_text(h, i, cap.modes[initial_mode_index(cap)].label);
            if (status == SANE_STATUS_GOOD)
                LOG("MODE : default = %s\n", h->val[i].s);
            break;
        case OptionInitial::device_source:
            status = set_initial_text(h, i, cap.sources[initial_source(cap)].label);
            break;
        }
        if (status != SANE_STATUS_GOOD)
            return status;
    }
    return SANE_STATUS_GOOD;
}

} // namespace

SANE_Status InitOptions(My_Scanner *h) {
    LOG("InitOptions (My_Scanner *this)");
    if (h == nullptr || h->dev_cap == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    const DevCap &cap = *h->dev_cap;

    // A second build on the same handle must not leak the first one's texts and lists.
    release_value_texts(h);
    release_lists(h);
    memset(h->opt, 0, sizeof(h->opt));
    memset(h->val, 0, sizeof(h->val));

    // The initial source's area ranges, before the corners are put within them.
    set_area_ranges(h, initial_source(cap));
    build_descriptors(h, cap);
    // A list or copy that cannot be made leaves what was built.
    SANE_Status status = build_lists(h, cap);
    if (status == SANE_STATUS_GOOD)
        status = set_initial_values(h, cap);
    if (status != SANE_STATUS_GOOD)
        return status;

    SetupScanMode(h, cap.modes[initial_mode_index(cap)].id);
    settle(h); // what the initial values amount to

    LOG("InitOptions (My_Scanner *this) end");
    return SANE_STATUS_GOOD;
}

void clearOptions(My_Scanner *h) {
    if (h == nullptr)
        return;
    release_lists(h);
    release_value_texts(h);
    if (h->dev_cap) {
        bugchk_free(h->dev_cap, __LINE__, kModule);
        h->dev_cap = nullptr;
    }
}
