// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// option: the option table. The seventeen descriptors with their lists and ranges (from the
// capability record), the initial values, and the release of both. The area's ranges are the
// selected source's. Reading and setting values is option_values; what the values amount to
// is settle, which runs once when the table is built.
#include "option.h"

#include <cstdint>
#include <cstring>

#include <sane/saneopts.h>

#include "bugchk.h"
#include "scan_modes.h"
#include "scan_param.h"
#include "settle.h"
#include "writelog.h"

static const char kModule[] = "option";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)

// Fixed ranges shared by every handle (they never change).
static const SANE_Range kBrightnessContrastRange = {SANE_FIX(-50.0), SANE_FIX(50.0), SANE_FIX(1.0)};
static const SANE_Range kSensitivityRange = {SANE_FIX(0.0), SANE_FIX(100.0), SANE_FIX(1.0)};

// Quantisation of the area ranges: 0.1 mm cut down to fixed point.
constexpr SANE_Word kAreaQuant = 6553;

// Initial corners of the scan area, in millimetres.
static const double kInitialCornerMm[4] = {0.0, 0.0, 297.0, 420.0};

constexpr SANE_Int kCapSD = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;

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
    static const char *const names[NUM_OPTIONS] = {
        "optCount           ", "optGroupMode       ", "optMode            ", "optResolution      ",
        "optScanSrc         ", "optBrightness      ", "optContrast        ", "optMultiFeedDetect ",
        "optSizeDetect      ", "optSkewAdjust      ", "optBlankRemoval    ", "optBlankRemovalLvl",
        "optGroupGeometry   ", "optTLX             ", "optTLY             ", "optBRX             ",
        "optBRY             "};
    if (index < 0 || index >= NUM_OPTIONS)
        return "optUNKNOWN         ";
    return names[index];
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
    h->rangeXmm.min = 0;
    h->rangeXmm.max = mm_limit_fixed(width);
    h->rangeXmm.quant = kAreaQuant;
    h->rangeYmm.min = 0;
    h->rangeYmm.max = mm_limit_fixed(height);
    h->rangeYmm.quant = kAreaQuant;
}

// The fixed part of every descriptor, one row per option in index order.
struct OptionRow {
    SANE_String_Const name;
    SANE_String_Const title;
    SANE_String_Const desc;
    SANE_Value_Type type;
    SANE_Unit unit;
    SANE_Int size;
    SANE_Int cap;
    SANE_Constraint_Type constraint;
};

constexpr SANE_Int kCapSDA = kCapSD | SANE_CAP_ADVANCED;
constexpr SANE_Int kCapSDI = kCapSD | SANE_CAP_INACTIVE;

static const OptionRow kOptionRows[NUM_OPTIONS] = {
    {SANE_NAME_NUM_OPTIONS, "Number of options",
     "Read-only option that specifies how many options a specific devices supports.", SANE_TYPE_INT,
     SANE_UNIT_NONE, 4, SANE_CAP_SOFT_DETECT, SANE_CONSTRAINT_NONE},
    // Groups: only title and type count; a group is never settable.
    {"", "", "", SANE_TYPE_GROUP, SANE_UNIT_NONE, 4, 0, SANE_CONSTRAINT_NONE},
    {SANE_NAME_SCAN_MODE, "Scan mode", "Select the scan mode", SANE_TYPE_STRING, SANE_UNIT_NONE, 30, kCapSD,
     SANE_CONSTRAINT_STRING_LIST},
    {SANE_NAME_SCAN_RESOLUTION, "Scan resolution", "Sets the resolution of the scanned image.", SANE_TYPE_INT,
     SANE_UNIT_DPI, 4, kCapSD, SANE_CONSTRAINT_WORD_LIST},
    {SANE_NAME_SCAN_SOURCE, "Scan source", "Selects the scan source (such as a document-feeder).",
     SANE_TYPE_STRING, SANE_UNIT_NONE, 64, kCapSD, SANE_CONSTRAINT_STRING_LIST},
    {SANE_NAME_BRIGHTNESS, "Brightness", "Controls the brightness of the acquired image.", SANE_TYPE_FIXED,
     SANE_UNIT_PERCENT, 4, kCapSDI, SANE_CONSTRAINT_RANGE},
    {SANE_NAME_CONTRAST, "Contrast", "Controls the contrast of the acquired image.", SANE_TYPE_FIXED,
     SANE_UNIT_PERCENT, 4, kCapSDI, SANE_CONSTRAINT_RANGE},
    {"MultifeedDetection", "Multifeed Detection", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, 4, kCapSDA,
     SANE_CONSTRAINT_NONE},
    {"AutoDocumentSize", "Auto Document Size", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, 4, kCapSDA,
     SANE_CONSTRAINT_NONE},
    {"AutoDeskew", "Auto Deskew", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, 4, kCapSDA, SANE_CONSTRAINT_NONE},
    {"SkipBlankPage", "Skip Blank Page", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, 4, kCapSDA,
     SANE_CONSTRAINT_NONE},
    {"SkipBlankPageSensitivity", "Skip Blank Page sensitivity", "", SANE_TYPE_FIXED, SANE_UNIT_PERCENT, 4,
     kCapSDA, SANE_CONSTRAINT_RANGE},
    {"", "Geometry", "", SANE_TYPE_GROUP, SANE_UNIT_NONE, 4, 0, SANE_CONSTRAINT_NONE},
    {"tl-x", "Top-left x", "Top-left x position of scan area.", SANE_TYPE_FIXED, SANE_UNIT_MM, 4, kCapSD,
     SANE_CONSTRAINT_RANGE},
    {"tl-y", "Top-left y", "Top-left y position of scan area.", SANE_TYPE_FIXED, SANE_UNIT_MM, 4, kCapSD,
     SANE_CONSTRAINT_RANGE},
    {"br-x", "Bottom-right x", "Bottom-right x position of scan area.", SANE_TYPE_FIXED, SANE_UNIT_MM, 4,
     kCapSD, SANE_CONSTRAINT_RANGE},
    {"br-y", "Bottom-right y", "Bottom-right y position of scan area.", SANE_TYPE_FIXED, SANE_UNIT_MM, 4,
     kCapSD, SANE_CONSTRAINT_RANGE},
};

// The feature options and the capability entry each one depends on.
static const struct {
    int option;
    int feature;
} kFeatureOptions[] = {
    {optMultiFeedDetect, FEATURE_MULTI_FEED},
    {optSizeDetect, FEATURE_SIZE_DETECT},
    {optSkewAdjust, FEATURE_SKEW_ADJUST},
    {optBlankRemoval, FEATURE_BLANK_REMOVAL},
};

// A copy of an initial text value; the failure is reported and the build stops.
static SANE_Status set_initial_text(My_Scanner *h, int index, const char *text) {
    h->val[index].s = bugchk_strdup(text, __LINE__, kModule);
    if (h->val[index].s == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_NO_MEM;
    }
    return SANE_STATUS_GOOD;
}

SANE_Status InitOptions(My_Scanner *h) {
    LOG("InitOptions (My_Scanner *this)");
    if (h == nullptr || h->dev_cap == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    DevCap *cap = h->dev_cap;

    // A second build on the same handle must not leak the first one's texts and lists.
    release_value_texts(h);
    release_lists(h);
    memset(h->opt, 0, sizeof(h->opt));
    memset(h->val, 0, sizeof(h->val));

    // The initial source (the left-aligned feeder where the device has one) and its area ranges.
    const int initial_source = cap->sources[kSourceAdfLeft].supported != 0 ? kSourceAdfLeft : kSourceFlatbed;
    set_area_ranges(h, initial_source);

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
    }

    for (const auto &f : kFeatureOptions) {
        if (cap->features[f.feature].supported != 1)
            h->opt[f.option].cap |= SANE_CAP_INACTIVE;
    }
    bool levels = cap->blankLevelDef != -1 && cap->blankLevelMin != -1 && cap->blankLevelMax != -1;
    if (!(cap->features[FEATURE_BLANK_REMOVAL].supported == 1 && levels))
        h->opt[optBlankRemovalLvl].cap |= SANE_CAP_INACTIVE;

    h->opt[optBrightness].constraint.range = &kBrightnessContrastRange;
    h->opt[optContrast].constraint.range = &kBrightnessContrastRange;
    h->opt[optBlankRemovalLvl].constraint.range = &kSensitivityRange;
    h->opt[optTLX].constraint.range = &h->rangeXmm;
    h->opt[optTLY].constraint.range = &h->rangeYmm;
    h->opt[optBRX].constraint.range = &h->rangeXmm;
    h->opt[optBRY].constraint.range = &h->rangeYmm;

    // Lists and initial values; a list or copy that cannot be made leaves what was built.
    h->val[optCount].w = NUM_OPTIONS;

    h->scanModeList = get_option_menu(h, cap->modes, kMenuModeCount);
    if (h->scanModeList == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_NO_MEM;
    }
    h->opt[optMode].constraint.string_list = h->scanModeList;
    int initial_mode = scan_mode_index(kModeBlackWhite);
    if (cap->modes[scan_mode_index(kModeColorFast)].supported != 0)
        initial_mode = scan_mode_index(kModeColorFast);
    else if (cap->modes[scan_mode_index(kModeColor)].supported != 0)
        initial_mode = scan_mode_index(kModeColor);
    const char *mode = cap->modes[initial_mode].label;
    SANE_Status status = set_initial_text(h, optMode, mode);
    if (status != SANE_STATUS_GOOD)
        return status;
    LOG("MODE : default = %s\n", h->val[optMode].s);

    h->scanResoList = get_option_menu_reso(h, cap->resolutions, 11);
    if (h->scanResoList == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_NO_MEM;
    }
    h->opt[optResolution].constraint.word_list = h->scanResoList;
    h->val[optResolution].w = 100;

    h->scanSrcList = get_option_menu(h, cap->sources, kScanSourceCount);
    if (h->scanSrcList == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_NO_MEM;
    }
    h->opt[optScanSrc].constraint.string_list = h->scanSrcList;
    status = set_initial_text(h, optScanSrc, cap->sources[initial_source].label);
    if (status != SANE_STATUS_GOOD)
        return status;

    h->val[optBrightness].w = SANE_FIX(0.0);
    h->val[optContrast].w = SANE_FIX(0.0);
    for (const auto &f : kFeatureOptions)
        h->val[f.option].w = SANE_FALSE;
    h->val[optBlankRemovalLvl].w = SANE_FIX(50.0);

    // The corners; the bottom-right ones no further than the device reaches.
    h->val[optTLX].w = SANE_FIX(kInitialCornerMm[0]);
    h->val[optTLY].w = SANE_FIX(kInitialCornerMm[1]);
    h->val[optBRX].w = SANE_FIX(kInitialCornerMm[2]);
    if (h->rangeXmm.max < h->val[optBRX].w)
        h->val[optBRX].w = h->rangeXmm.max;
    h->val[optBRY].w = SANE_FIX(kInitialCornerMm[3]);
    if (h->rangeYmm.max < h->val[optBRY].w)
        h->val[optBRY].w = h->rangeYmm.max;

    SetupScanMode(h, cap->modes[initial_mode].id);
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
