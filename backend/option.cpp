// option: the seventeen SANE options, their values, the scan area and the SANE parameters;
// the settings a job reads from them, and what a job start asks besides them (the push-scan
// decision's inputs, the device's push settings). The area's ranges are the selected source's.
#include "option.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include <sane/saneopts.h>

#include "bugchk.h"
#include "ini.h"
#include "paths.h"
#include "sanei_constrain_value.h"
#include "scan_modes.h"
#include "writelog.h"
#include "wqsdkwrapper.h"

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
// Lookups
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

SANE_Status get_id_from_label(const DevCapEntry *entries, const char *label, int count, int *id) {
    if (entries != nullptr && label != nullptr) {
        for (int i = 0; i < count; i++) {
            if (strcmp(entries[i].label, label) == 0) {
                if (id)
                    *id = entries[i].id;
                return SANE_STATUS_GOOD;
            }
        }
    }
    error_detect(kModule, __LINE__);
    return SANE_STATUS_INVAL;
}

int get_scanmode_id(My_Scanner *handle, const char *label) {
    int id = -1;
    if (handle == nullptr || handle->dev_cap == nullptr ||
        get_id_from_label(handle->dev_cap->modes, label, kMenuModeCount, &id) != SANE_STATUS_GOOD) {
        error_detect(kModule, __LINE__);
        return -1;
    }
    return id;
}

int get_scansrc_id(My_Scanner *handle, const char *label) {
    int id = 0;
    if (handle == nullptr || handle->dev_cap == nullptr ||
        get_id_from_label(handle->dev_cap->sources, label, kScanSourceCount, &id) != SANE_STATUS_GOOD) {
        error_detect(kModule, __LINE__);
        return 0;
    }
    return id;
}

int get_reso_id(My_Scanner *handle, int dpi) {
    if (handle == nullptr || handle->dev_cap == nullptr)
        return -1;
    for (const auto &r : handle->dev_cap->resolutions)
        if (r.dpi == dpi)
            return r.id;
    return -1;
}

int get_reso_from_id(My_Scanner *handle, int id) {
    if (handle == nullptr || handle->dev_cap == nullptr)
        return -1;
    for (const auto &r : handle->dev_cap->resolutions)
        if (r.id == id)
            return r.dpi;
    return -1;
}

int get_colortype_from_scanmode(int mode_id) {
    const ScanMode *mode = scan_mode(mode_id);
    return mode != nullptr ? mode->colorType : kColorTypeNone;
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
static void set_area_ranges(My_Scanner *h, int source_id) {
    int32_t width = 0, height = 0;
    scan_source_max_size(*h->dev_cap, source_id, &width, &height);
    h->rangeXmm.min = 0;
    h->rangeXmm.max = mm_limit_fixed(width);
    h->rangeXmm.quant = kAreaQuant;
    h->rangeYmm.min = 0;
    h->rangeYmm.max = mm_limit_fixed(height);
    h->rangeYmm.quant = kAreaQuant;
}

// Moves each corner into its range (a source change may shrink the ranges).
static void clamp_corners(My_Scanner *h) {
    for (int i : {optTLX, optTLY, optBRX, optBRY}) {
        const SANE_Range &r = (i == optTLX || i == optBRX) ? h->rangeXmm : h->rangeYmm;
        if (h->val[i].w > r.max)
            h->val[i].w = r.max;
        if (h->val[i].w < r.min)
            h->val[i].w = r.min;
    }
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

// ---------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------

static bool is_word_option(int index) {
    return index == optCount || index == optResolution ||
           (index >= optBrightness && index <= optBlankRemovalLvl) || (index >= optTLX && index <= optBRY);
}

SANE_Status my_control_get_option(My_Scanner *h, int index, void *value) {
    if (h == nullptr || index < 0 || index >= NUM_OPTIONS || value == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    if (is_word_option(index)) {
        *static_cast<SANE_Word *>(value) = h->val[index].w;
        return SANE_STATUS_GOOD;
    }
    if (index == optMode || index == optScanSrc) {
        const char *text = h->val[index].s ? h->val[index].s : "";
        size_t size = static_cast<size_t>(h->opt[index].size);
        snprintf(static_cast<char *>(value), size, "%s", text);
        LOG("GET:%s  val=%s", debug_option_string(index), static_cast<char *>(value));
        return SANE_STATUS_GOOD;
    }
    error_detect(kModule, __LINE__);
    return SANE_STATUS_INVAL;
}

// Replaces a stored text by a copy of `text`; the old text stays when no copy can be made.
static SANE_Status store_text(My_Scanner *h, int index, const char *text) {
    char *copy = bugchk_strdup(text, __LINE__, kModule);
    if (copy == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_NO_MEM;
    }
    if (h->val[index].s)
        bugchk_free(h->val[index].s, __LINE__, kModule);
    LOG("PUT:%s  val=%s", debug_option_string(index), text);
    h->val[index].s = copy;
    return SANE_STATUS_GOOD;
}

static void store_word(My_Scanner *h, int index, SANE_Word w) {
    LOG("PUT:%s  val=%d", debug_option_string(index), w);
    h->val[index].w = w;
}

SANE_Status my_control_set_option(My_Scanner *h, int index, void *value, SANE_Int *info) {
    if (h == nullptr || index < 0 || index >= NUM_OPTIONS) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    if (info)
        *info = 0;
    if (!(h->opt[index].cap & SANE_CAP_SOFT_SELECT)) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    if (value == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }

    // A SANE_Bool is SANE_FALSE or SANE_TRUE; anything else is refused and changes nothing.
    if (h->opt[index].type == SANE_TYPE_BOOL) {
        SANE_Word b = *static_cast<SANE_Word *>(value);
        if (b != SANE_FALSE && b != SANE_TRUE) {
            error_detect(kModule, __LINE__);
            return SANE_STATUS_INVAL;
        }
    }

    SANE_Status status = sanei_constrain_value(&h->opt[index], value, info);
    if (status != SANE_STATUS_GOOD) {
        error_detect(kModule, __LINE__);
        return status;
    }

    SANE_Word w = 0;
    if (index != optMode && index != optScanSrc)
        w = *static_cast<SANE_Word *>(value);
    const SANE_Int reload_both = SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;

    switch (index) {
    case optMode: {
        if (info)
            *info |= reload_both;
        const char *text = static_cast<const char *>(value);
        int mode_id = get_scanmode_id(h, text);
        if (mode_id == -1) {
            error_detect(kModule, __LINE__);
            return SANE_STATUS_INVAL;
        }
        SetupScanMode(h, mode_id);
        status = store_text(h, index, text);
        if (status != SANE_STATUS_GOOD)
            return status;
        break;
    }
    case optScanSrc:
        status = store_text(h, index, static_cast<const char *>(value));
        if (status != SANE_STATUS_GOOD)
            return status;
        // The area follows the source: its ranges, and the corners within them.
        if (info)
            *info |= reload_both;
        set_area_ranges(h, get_scansrc_id(h, h->val[optScanSrc].s));
        clamp_corners(h);
        break;

    case optResolution:
    case optTLX:
    case optTLY:
    case optBRX:
    case optBRY:
        if (info)
            *info |= SANE_INFO_RELOAD_PARAMS;
        store_word(h, index, w);
        break;

    case optBrightness:
    case optContrast:
    case optMultiFeedDetect:
    case optBlankRemovalLvl:
        store_word(h, index, w);
        break;

    case optSizeDetect:
        store_word(h, index, w);
        if (h->dev_cap && h->dev_cap->sizeDetectLink != 0 && w == 0) {
            h->val[optSkewAdjust].w = 0;
            h->val[optBlankRemoval].w = 0;
            if (info)
                *info |= reload_both;
        }
        break;

    case optSkewAdjust:
    case optBlankRemoval:
        store_word(h, index, w);
        if (h->dev_cap && h->dev_cap->sizeDetectLink != 0 && w != 0) {
            h->val[optSizeDetect].w = 1;
            if (info)
                *info |= reload_both;
        }
        break;

    default:
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }

    return static_cast<SANE_Status>(SetupInternalParameters(h));
}

static int64_t fixed_to_whole_mm(SANE_Word w) {
    return static_cast<int64_t>(w / 65536.0 + 0.5);
}

int SetupInternalParameters(My_Scanner *h) {
    if (h == nullptr || h->dev_cap == nullptr)
        return 0;
    DevCap *cap = h->dev_cap;
    cap->curModeId = get_scanmode_id(h, h->val[optMode].s);
    cap->curResolutionId = get_reso_id(h, h->val[optResolution].w);
    cap->curSourceId = get_scansrc_id(h, h->val[optScanSrc].s);

    if (h->val[optTLX].w == h->val[optBRX].w) {
        error_detect(kModule, __LINE__);
        h->val[optTLX].w = SANE_FIX(0.0);
        h->val[optBRX].w = SANE_FIX(10.0);
    }
    h->areaLeftMm = fixed_to_whole_mm(h->val[optTLX].w);
    h->areaRightMm = fixed_to_whole_mm(h->val[optBRX].w);

    if (h->val[optTLY].w == h->val[optBRY].w) {
        error_detect(kModule, __LINE__);
        h->val[optTLY].w = SANE_FIX(0.0);
        h->val[optBRY].w = SANE_FIX(10.0);
    }
    h->areaTopMm = fixed_to_whole_mm(h->val[optTLY].w);
    h->areaBottomMm = fixed_to_whole_mm(h->val[optBRY].w);

    my_get_actual_scanarea(h);
    return 0;
}

// Millimetres to pixels: the product in single precision, then to tenths of a millimetre.
static int32_t mm_to_px(int64_t mm, int dpi) {
    float product = static_cast<float>(mm) * static_cast<float>(dpi);
    return static_cast<int32_t>(static_cast<double>(product) * 10.0 / 254.0);
}

// The same, rounded to the nearest multiple of 16 (halves up).
static int32_t mm_to_px16(int64_t mm, int dpi) {
    return (mm_to_px(mm, dpi) + 8) & ~15;
}

int my_get_actual_scanarea(My_Scanner *h) {
    if (h == nullptr || h->dev_cap == nullptr)
        return 0;
    int dpi = get_reso_from_id(h, h->dev_cap->curResolutionId);

    if (h->areaLeftMm < 0 || h->areaRightMm <= 0 || h->areaTopMm < 0 || h->areaBottomMm <= 0) {
        h->areaLeftMm = 0;
        h->areaTopMm = 0;
        h->areaRightMm = 210;
        h->areaBottomMm = 297;
    }
    if (h->areaTopMm > h->areaBottomMm) {
        int64_t t = h->areaTopMm;
        h->areaTopMm = h->areaBottomMm;
        h->areaBottomMm = t;
    }
    if (h->areaLeftMm > h->areaRightMm) {
        int64_t t = h->areaLeftMm;
        h->areaLeftMm = h->areaRightMm;
        h->areaRightMm = t;
    }

    // An unknown mode keeps the previous pixel edges.
    if (const ScanMode *mode = scan_mode(h->dev_cap->curModeId)) {
        h->areaLeftPx = mm_to_px16(h->areaLeftMm, dpi);
        h->areaRightPx = mm_to_px16(h->areaRightMm, dpi);
        h->areaTopPx = mode->linesTo16 ? mm_to_px16(h->areaTopMm, dpi) : mm_to_px(h->areaTopMm, dpi);
        h->areaBottomPx = mode->linesTo16 ? mm_to_px16(h->areaBottomMm, dpi) : mm_to_px(h->areaBottomMm, dpi);
    }

    if (h->areaTopPx == h->areaBottomPx)
        h->areaBottomPx = h->areaTopPx + 16;
    if (h->areaLeftPx == h->areaRightPx)
        h->areaRightPx = h->areaLeftPx + 16;

    h->areaWidthPx = static_cast<int32_t>(h->areaRightPx - h->areaLeftPx);
    h->areaHeightPx = static_cast<int32_t>(h->areaBottomPx - h->areaTopPx);
    return 0;
}

// The page a job started now gets: its ScanParam built as the job start builds it, asking the
// device what the start asks (for a push scan: its push settings and whether the feeder holds
// paper), and that record's page size as the SDK makes it.
static void next_job_page_size(My_Scanner *h, SANE_Int *pixels_per_line, SANE_Int *lines) {
    PushScanInputs in;
    read_push_scan_inputs(&in);
    const PushScan push =
        ask_push_scan(decide_push_scan(*h->dev_cap, in.callerapp, in.skeyapp, in.dsenable).push);
    const bool feeder_loaded = push.on && wqsdkwrapper_IsAdfInserted();
    const ScanParamBuild built = build_scan_param(current_scan_settings(h), *h->dev_cap, push, feeder_loaded);
    scan_param_page_size(built.param, pixels_per_line, lines);
}

SANE_Status my_sane_get_parameters(My_Scanner *h, SANE_Parameters *p) {
    if (h == nullptr || p == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    SetupInternalParameters(h);

    // The page the next job will get (a running job's are the scan engine's).
    const int mode = h->dev_cap ? h->dev_cap->curModeId : -1;
    SANE_Int pixels_per_line, lines;
    if (h->dev_cap != nullptr) {
        next_job_page_size(h, &pixels_per_line, &lines);
    } else {
        pixels_per_line = static_cast<SANE_Int>(h->areaRightPx - h->areaLeftPx);
        lines = static_cast<SANE_Int>(h->areaBottomPx - h->areaTopPx);
    }
    sane_parameters_of(mode, pixels_per_line, lines, p);
    return SANE_STATUS_GOOD;
}

void sane_parameters_of(int mode_id, SANE_Int pixels_per_line, SANE_Int lines, SANE_Parameters *p) {
    const ScanMode *layout = scan_mode(mode_id);
    if (layout == nullptr)
        layout = scan_mode(kModeTrueGray); // not reached: the mode option holds a listed text
    p->pixels_per_line = pixels_per_line;
    p->lines = lines;
    p->last_frame = SANE_TRUE;
    p->format = layout->channels == 3 ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    p->depth = layout->bitsPerSample;
    p->bytes_per_line = static_cast<SANE_Int>(scan_mode_row_bytes(*layout, p->pixels_per_line));
}

// ---------------------------------------------------------------------------------------
// Accessors for the scan job
// ---------------------------------------------------------------------------------------

int get_current_skewAdjust_setting(My_Scanner *h) {
    return h->val[optSkewAdjust].w != 0 ? 1 : 0;
}

int get_current_sizeDetect_setting(My_Scanner *h) {
    return h->val[optSizeDetect].w != 0 ? 1 : 0;
}

int get_current_multiFeedDetect_setting(My_Scanner *h) {
    return h->val[optMultiFeedDetect].w != 0 ? 1 : 0;
}

int get_current_autocrop_setting(My_Scanner *h) {
    (void)h;
    return 0;
}

// A level cut toward zero, held within the 32-bit range.
static int32_t float_to_level(float level) {
    if (level >= 2147483648.0f)
        return INT32_MAX;
    if (level <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(level);
}

BlankRemovalSetting get_current_blankremoval_setting(My_Scanner *h) {
    BlankRemovalSetting r = {0, 0};
    if (h->val[optBlankRemoval].w == 0)
        return r;
    r.remove = 1;
    float s = static_cast<float>(h->val[optBlankRemovalLvl].w / 65536.0);
    int def = h->dev_cap ? h->dev_cap->blankLevelDef : 0;
    int min = h->dev_cap ? h->dev_cap->blankLevelMin : 0;
    int max = h->dev_cap ? h->dev_cap->blankLevelMax : 0;
    // The level differences are taken in 64 bits and the result kept within 32 bits, so that
    // no level the device reports can overflow.
    if (s == 50.0f) {
        r.level = def;
    } else if (s > 50.0f) {
        float span = static_cast<float>(static_cast<int64_t>(max) - def);
        r.level = float_to_level(span * (s - 50.0f) / 50.0f + static_cast<float>(def));
    } else {
        float span = static_cast<float>(static_cast<int64_t>(def) - min);
        r.level = float_to_level(span * (s / 50.0f) + static_cast<float>(min));
    }
    return r;
}

static int32_t low_16_bits(SANE_Word w) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(w) & 0xFFFFu));
}

int32_t get_current_brightness_level(My_Scanner *h) {
    return low_16_bits(h->val[optBrightness].w);
}

int32_t get_current_contrast_level(My_Scanner *h) {
    return low_16_bits(h->val[optContrast].w);
}

// The chosen source; an id outside the table counts as the flatbed.
static const ScanSource &selected_source(My_Scanner *h) {
    return scan_source_or_flatbed(h->dev_cap ? h->dev_cap->curSourceId : kSourceFlatbed);
}

int32_t get_selected_duplex_type(My_Scanner *h) {
    return selected_source(h).duplex;
}

int32_t get_selected_papersource(My_Scanner *h) {
    return selected_source(h).paperSource;
}

int32_t get_selected_paper_align_type(My_Scanner *h) {
    return selected_source(h).align;
}

ScanSettings current_scan_settings(My_Scanner *h) {
    const DevCap *cap = h->dev_cap;
    ScanSettings s;
    s.dpi = get_reso_from_id(h, cap->curResolutionId);
    s.mode_id = cap->curModeId;
    s.source_id = cap->curSourceId;
    s.left_mm = h->areaLeftMm;
    s.top_mm = h->areaTopMm;
    s.right_mm = h->areaRightMm;
    s.bottom_mm = h->areaBottomMm;
    s.size_detect = static_cast<uint8_t>(get_current_sizeDetect_setting(h));
    s.skew_adjust = static_cast<uint8_t>(get_current_skewAdjust_setting(h));
    s.multifeed_detect = static_cast<uint8_t>(get_current_multiFeedDetect_setting(h));
    s.auto_crop = static_cast<uint8_t>(get_current_autocrop_setting(h));
    const BlankRemovalSetting blank = get_current_blankremoval_setting(h);
    s.blank_remove = blank.remove;
    s.blank_level = blank.level;
    s.brightness = get_current_brightness_level(h);
    s.contrast = get_current_contrast_level(h);
    return s;
}

// ---------------------------------------------------------------------------------------
// What a job start asks besides the options
// ---------------------------------------------------------------------------------------

void read_push_scan_inputs(PushScanInputs *in) {
    ssize_t n = readlink(TAMRIX_SELF_EXE, in->callerapp, sizeof in->callerapp - 1);
    in->callerapp[n > 0 ? n : 0] = '\0';
    if (get_inifile_string("SKEYAPP", in->skeyapp, sizeof in->skeyapp, "") == nullptr)
        in->skeyapp[0] = '\0';
    in->dsenable = get_inifile_int("SKEYDSENABLE", 0);
}

PushScan ask_push_scan(bool push) {
    PushScan answer = {push, false, 0};
    if (!push)
        return answer;
    PushScanParam record;
    memset(&record, 0, sizeof record);
    if (wqsdkwrapper_GetPushScanParameter(1, &record) == 0 && record.valid != 0) {
        answer.duplex_known = true;
        answer.duplex_type = record.duplexType;
    }
    return answer;
}
