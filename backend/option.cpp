// option: the seventeen SANE options, their values, the scan area and the SANE parameters.
#include "option.h"

#include <cstdio>
#include <cstring>

#include <sane/saneopts.h>

#include "bugchk.h"
#include "sanei_constrain_value.h"
#include "scan.h"
#include "writelog.h"

static const char MODULE[] = "option";

#define LOG(...) writelog(MODULE, __LINE__, 3, __VA_ARGS__)

// Fixed ranges shared by every handle (they never change).
static const SANE_Range brightnessContrastRange = {SANE_FIX(-50.0), SANE_FIX(50.0), SANE_FIX(1.0)};
static const SANE_Range sensitivityRange = {SANE_FIX(0.0), SANE_FIX(100.0), SANE_FIX(1.0)};

// Quantisation of the area ranges: 0.1 mm cut down to fixed point.
#define AREA_QUANT 6553

// Initial corners of the scan area, in millimetres.
static const double initialCornerMm[4] = {0.0, 0.0, 297.0, 420.0};

// Template indexes of the entries that decide the initial choices.
enum { MODE_IDX_COLOR = 0, MODE_IDX_COLOR_FAST = 1, MODE_IDX_BW = 2 };
enum { SRC_IDX_FLATBED = 0, SRC_IDX_ADF_LEFT = 4 };

#define CAP_SD (SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT)

// ---------------------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------------------

SANE_String_Const *get_option_menu(My_Scanner *handle, const DevCapEntry *entries, int count)
{
    (void)handle;
    if (entries == nullptr || count < 0)
        return nullptr;
    int n = 0;
    for (int i = 0; i < count; i++)
        if (entries[i].supported == 1)
            n++;
    SANE_String_Const *list = static_cast<SANE_String_Const *>(
        bugchk_calloc(n + 1, sizeof(SANE_String_Const), __LINE__, MODULE));
    if (list == nullptr)
        return nullptr;
    int k = 0;
    for (int i = 0; i < count; i++)
        if (entries[i].supported == 1)
            list[k++] = entries[i].label;
    list[k] = nullptr;
    return list;
}

SANE_Word *get_option_menu_reso(My_Scanner *handle, const DevCapResolution *entries, int count)
{
    (void)handle;
    if (entries == nullptr || count < 0)
        return nullptr;
    int n = 0;
    for (int i = 0; i < count; i++)
        if (entries[i].supported == 1)
            n++;
    SANE_Word *list =
        static_cast<SANE_Word *>(bugchk_calloc(n + 1, sizeof(SANE_Word), __LINE__, MODULE));
    if (list == nullptr)
        return nullptr;
    list[0] = n;
    int k = 1;
    for (int i = 0; i < count; i++)
        if (entries[i].supported == 1)
            list[k++] = entries[i].dpi;
    return list;
}

SANE_Status get_id_from_label(const DevCapEntry *entries, const char *label, int count, int *id)
{
    if (entries != nullptr && label != nullptr) {
        for (int i = 0; i < count; i++) {
            if (strcmp(entries[i].label, label) == 0) {
                if (id)
                    *id = entries[i].id;
                return SANE_STATUS_GOOD;
            }
        }
    }
    error_detect(MODULE, __LINE__);
    return SANE_STATUS_INVAL;
}

int get_scanmode_id(My_Scanner *handle, const char *label)
{
    int id = -1;
    if (handle == nullptr || handle->dev_cap == nullptr ||
        get_id_from_label(handle->dev_cap->modes, label, 5, &id) != SANE_STATUS_GOOD) {
        error_detect(MODULE, __LINE__);
        return -1;
    }
    return id;
}

int get_scansrc_id(My_Scanner *handle, const char *label)
{
    int id = 0;
    if (handle == nullptr || handle->dev_cap == nullptr ||
        get_id_from_label(handle->dev_cap->sources, label, 12, &id) != SANE_STATUS_GOOD) {
        error_detect(MODULE, __LINE__);
        return 0;
    }
    return id;
}

int get_reso_id(My_Scanner *handle, int dpi)
{
    if (handle == nullptr || handle->dev_cap == nullptr)
        return -1;
    for (const auto &r : handle->dev_cap->resolutions)
        if (r.dpi == dpi)
            return r.id;
    return -1;
}

int get_reso_from_id(My_Scanner *handle, int id)
{
    if (handle == nullptr || handle->dev_cap == nullptr)
        return -1;
    for (const auto &r : handle->dev_cap->resolutions)
        if (r.id == id)
            return r.dpi;
    return -1;
}

int get_colortype_from_scanmode(int mode_id)
{
    switch (mode_id) {
    case 0: return 1;
    case 1: return 2;
    case 3: return 3;
    case 4: return 4;
    case 5: return 5;
    case 7: return 5;
    default: return -2;
    }
}

const char *debug_option_string(int index)
{
    static const char *const names[NUM_OPTIONS] = {
        "optCount           ", "optGroupMode       ", "optMode            ",
        "optResolution      ", "optScanSrc         ", "optBrightness      ",
        "optContrast        ", "optMultiFeedDetect ", "optSizeDetect      ",
        "optSkewAdjust      ", "optBlankRemoval    ", "optBlankRemovalLvl",
        "optGroupGeometry   ", "optTLX             ", "optTLY             ",
        "optBRX             ", "optBRY             "};
    if (index < 0 || index >= NUM_OPTIONS)
        return "optUNKNOWN         ";
    return names[index];
}

int SetupScanMode(My_Scanner *handle, int mode_id)
{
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

static void release_lists(My_Scanner *h)
{
    if (h->scanResoList) {
        bugchk_free(h->scanResoList, __LINE__, MODULE);
        h->scanResoList = nullptr;
    }
    if (h->scanSrcList) {
        bugchk_free(h->scanSrcList, __LINE__, MODULE);
        h->scanSrcList = nullptr;
    }
    if (h->scanModeList) {
        bugchk_free(h->scanModeList, __LINE__, MODULE);
        h->scanModeList = nullptr;
    }
}

static void release_value_texts(My_Scanner *h)
{
    if (h->val[optScanSrc].s) {
        bugchk_free(h->val[optScanSrc].s, __LINE__, MODULE);
        h->val[optScanSrc].s = nullptr;
    }
    if (h->val[optMode].s) {
        bugchk_free(h->val[optMode].s, __LINE__, MODULE);
        h->val[optMode].s = nullptr;
    }
}

static SANE_Word mm_limit_fixed(int a, int b)
{
    int larger = a > b ? a : b;
    return static_cast<SANE_Word>(larger / 100.0 * 65536.0);
}

static void set_feature_option(SANE_Option_Descriptor *o, const char *name, const char *title,
                               bool offered)
{
    o->name = name;
    o->title = title;
    o->desc = "";
    o->type = SANE_TYPE_BOOL;
    o->unit = SANE_UNIT_NONE;
    o->cap = CAP_SD | SANE_CAP_ADVANCED;
    if (!offered)
        o->cap |= SANE_CAP_INACTIVE;
    o->constraint_type = SANE_CONSTRAINT_NONE;
}

static void set_corner_option(SANE_Option_Descriptor *o, const char *name, const char *title,
                              const char *desc, const SANE_Range *range)
{
    o->name = name;
    o->title = title;
    o->desc = desc;
    o->type = SANE_TYPE_FIXED;
    o->unit = SANE_UNIT_MM;
    o->constraint_type = SANE_CONSTRAINT_RANGE;
    o->constraint.range = range;
}

SANE_Status InitOptions(My_Scanner *h)
{
    LOG("InitOptions (My_Scanner *this)");
    if (h == nullptr || h->dev_cap == nullptr) {
        error_detect(MODULE, __LINE__);
        return SANE_STATUS_INVAL;
    }
    DevCap *cap = h->dev_cap;

    // A second build on the same handle must not leak the first one's texts and lists.
    release_value_texts(h);
    release_lists(h);
    memset(h->opt, 0, sizeof(h->opt));
    memset(h->val, 0, sizeof(h->val));

    // Area ranges from the larger of flatbed and feeder.
    h->rangeXmm.min = 0;
    h->rangeXmm.max = mm_limit_fixed(cap->fbMaxWidth, cap->adfMaxWidth);
    h->rangeXmm.quant = AREA_QUANT;
    h->rangeYmm.min = 0;
    h->rangeYmm.max = mm_limit_fixed(cap->fbMaxHeight, cap->adfMaxHeight);
    h->rangeYmm.quant = AREA_QUANT;

    SANE_Word brx = SANE_FIX(initialCornerMm[2]);
    if (h->rangeXmm.max < brx)
        brx = h->rangeXmm.max;
    SANE_Word bry = SANE_FIX(initialCornerMm[3]);
    if (h->rangeYmm.max < bry)
        bry = h->rangeYmm.max;

    for (int i = 0; i < NUM_OPTIONS; i++) {
        SANE_Option_Descriptor *o = &h->opt[i];
        o->size = sizeof(SANE_Word);
        o->cap = CAP_SD;

        switch (i) {
        case optCount:
            o->name = SANE_NAME_NUM_OPTIONS;
            o->title = "Number of options";
            o->desc = "Read-only option that specifies how many options a specific devices supports.";
            o->type = SANE_TYPE_INT;
            o->unit = SANE_UNIT_NONE;
            o->cap = SANE_CAP_SOFT_DETECT;
            o->constraint_type = SANE_CONSTRAINT_NONE;
            h->val[i].w = NUM_OPTIONS;
            break;

        case optGroupMode:
            o->name = nullptr;
            o->title = "";
            o->desc = "";
            o->type = SANE_TYPE_GROUP;
            o->unit = SANE_UNIT_NONE;
            o->cap = SANE_CAP_ADVANCED;
            o->constraint_type = SANE_CONSTRAINT_NONE;
            break;

        case optMode: {
            o->name = SANE_NAME_SCAN_MODE;
            o->title = "Scan mode";
            o->desc = "Select the scan mode";
            o->type = SANE_TYPE_STRING;
            o->unit = SANE_UNIT_NONE;
            o->size = 30;
            h->scanModeList = get_option_menu(h, cap->modes, 5);
            if (h->scanModeList == nullptr) {
                error_detect(MODULE, __LINE__);
                return SANE_STATUS_NO_MEM;
            }
            o->constraint_type = SANE_CONSTRAINT_STRING_LIST;
            o->constraint.string_list = h->scanModeList;
            const char *initial;
            if (cap->modes[MODE_IDX_COLOR_FAST].supported != 0)
                initial = cap->modes[MODE_IDX_COLOR_FAST].label;
            else if (cap->modes[MODE_IDX_COLOR].supported != 0)
                initial = cap->modes[MODE_IDX_COLOR].label;
            else
                initial = cap->modes[MODE_IDX_BW].label;
            h->val[i].s = bugchk_strdup(initial, __LINE__, MODULE);
            if (h->val[i].s == nullptr) {
                error_detect(MODULE, __LINE__);
                return SANE_STATUS_NO_MEM;
            }
            LOG("MODE : default = %s\n", h->val[i].s);
            break;
        }

        case optResolution:
            o->name = SANE_NAME_SCAN_RESOLUTION;
            o->title = "Scan resolution";
            o->desc = "Sets the resolution of the scanned image.";
            o->type = SANE_TYPE_INT;
            o->unit = SANE_UNIT_DPI;
            h->scanResoList = get_option_menu_reso(h, cap->resolutions, 11);
            if (h->scanResoList == nullptr) {
                error_detect(MODULE, __LINE__);
                return SANE_STATUS_NO_MEM;
            }
            o->constraint_type = SANE_CONSTRAINT_WORD_LIST;
            o->constraint.word_list = h->scanResoList;
            h->val[i].w = 100;
            break;

        case optScanSrc: {
            o->name = SANE_NAME_SCAN_SOURCE;
            o->title = "Scan source";
            o->desc = "Selects the scan source (such as a document-feeder).";
            o->type = SANE_TYPE_STRING;
            o->unit = SANE_UNIT_NONE;
            o->size = 64;
            h->scanSrcList = get_option_menu(h, cap->sources, 12);
            if (h->scanSrcList == nullptr) {
                error_detect(MODULE, __LINE__);
                return SANE_STATUS_NO_MEM;
            }
            o->constraint_type = SANE_CONSTRAINT_STRING_LIST;
            o->constraint.string_list = h->scanSrcList;
            const char *initial = cap->sources[SRC_IDX_ADF_LEFT].supported != 0
                                      ? cap->sources[SRC_IDX_ADF_LEFT].label
                                      : cap->sources[SRC_IDX_FLATBED].label;
            h->val[i].s = bugchk_strdup(initial, __LINE__, MODULE);
            if (h->val[i].s == nullptr) {
                error_detect(MODULE, __LINE__);
                return SANE_STATUS_NO_MEM;
            }
            break;
        }

        case optBrightness:
        case optContrast:
            if (i == optBrightness) {
                o->name = SANE_NAME_BRIGHTNESS;
                o->title = "Brightness";
                o->desc = "Controls the brightness of the acquired image.";
            } else {
                o->name = SANE_NAME_CONTRAST;
                o->title = "Contrast";
                o->desc = "Controls the contrast of the acquired image.";
            }
            o->type = SANE_TYPE_FIXED;
            o->unit = SANE_UNIT_PERCENT;
            o->cap |= SANE_CAP_INACTIVE;
            o->constraint_type = SANE_CONSTRAINT_RANGE;
            o->constraint.range = &brightnessContrastRange;
            h->val[i].w = SANE_FIX(0.0);
            break;

        case optMultiFeedDetect:
            set_feature_option(o, "MultifeedDetection", "Multifeed Detection",
                               cap->features[FEATURE_MULTI_FEED].supported == 1);
            h->val[i].w = SANE_FALSE;
            break;
        case optSizeDetect:
            set_feature_option(o, "AutoDocumentSize", "Auto Document Size",
                               cap->features[FEATURE_SIZE_DETECT].supported == 1);
            h->val[i].w = SANE_FALSE;
            break;
        case optSkewAdjust:
            set_feature_option(o, "AutoDeskew", "Auto Deskew",
                               cap->features[FEATURE_SKEW_ADJUST].supported == 1);
            h->val[i].w = SANE_FALSE;
            break;
        case optBlankRemoval:
            set_feature_option(o, "SkipBlankPage", "Skip Blank Page",
                               cap->features[FEATURE_BLANK_REMOVAL].supported == 1);
            h->val[i].w = SANE_FALSE;
            break;

        case optBlankRemovalLvl: {
            o->name = "SkipBlankPageSensitivity";
            o->title = "Skip Blank Page sensitivity";
            o->desc = "";
            o->type = SANE_TYPE_FIXED;
            o->unit = SANE_UNIT_PERCENT;
            o->cap = CAP_SD | SANE_CAP_ADVANCED;
            bool levels = cap->blankLevelDef != -1 && cap->blankLevelMin != -1 &&
                          cap->blankLevelMax != -1;
            if (!(cap->features[FEATURE_BLANK_REMOVAL].supported == 1 && levels))
                o->cap |= SANE_CAP_INACTIVE;
            o->constraint_type = SANE_CONSTRAINT_RANGE;
            o->constraint.range = &sensitivityRange;
            h->val[i].w = SANE_FIX(50.0);
            break;
        }

        case optGroupGeometry:
            o->name = nullptr;
            o->title = "Geometry";
            o->desc = "";
            o->type = SANE_TYPE_GROUP;
            o->unit = SANE_UNIT_NONE;
            o->constraint_type = SANE_CONSTRAINT_NONE;
            break;

        case optTLX:
            set_corner_option(o, "tl-x", "Top-left x", "Top-left x position of scan area.",
                              &h->rangeXmm);
            h->val[i].w = SANE_FIX(initialCornerMm[0]);
            break;
        case optTLY:
            set_corner_option(o, "tl-y", "Top-left y", "Top-left y position of scan area.",
                              &h->rangeYmm);
            h->val[i].w = SANE_FIX(initialCornerMm[1]);
            break;
        case optBRX:
            set_corner_option(o, "br-x", "Bottom-right x",
                              "Bottom-right x position of scan area.", &h->rangeXmm);
            h->val[i].w = brx;
            break;
        case optBRY:
            set_corner_option(o, "br-y", "Bottom-right y",
                              "Bottom-right y position of scan area.", &h->rangeYmm);
            h->val[i].w = bry;
            break;
        }
    }

    int m = 0;
    if (cap->modes[MODE_IDX_COLOR_FAST].supported != 0)
        m = 7;
    else if (cap->modes[MODE_IDX_COLOR].supported != 0)
        m = 5;
    SetupScanMode(h, m);

    LOG("InitOptions (My_Scanner *this) end");
    return SANE_STATUS_GOOD;
}

void clearOptions(My_Scanner *h)
{
    if (h == nullptr)
        return;
    release_lists(h);
    release_value_texts(h);
    if (h->dev_cap) {
        bugchk_free(h->dev_cap, __LINE__, MODULE);
        h->dev_cap = nullptr;
    }
}

// ---------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------

static bool is_word_option(int index)
{
    return index == optCount || index == optResolution ||
           (index >= optBrightness && index <= optBlankRemovalLvl) ||
           (index >= optTLX && index <= optBRY);
}

SANE_Status my_control_get_option(My_Scanner *h, int index, void *value)
{
    if (h == nullptr || index < 0 || index >= NUM_OPTIONS || value == nullptr) {
        error_detect(MODULE, __LINE__);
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
    error_detect(MODULE, __LINE__);
    return SANE_STATUS_INVAL;
}

// Replaces a stored text by a copy of `text`; the old text stays when no copy can be made.
static SANE_Status store_text(My_Scanner *h, int index, const char *text)
{
    char *copy = bugchk_strdup(text, __LINE__, MODULE);
    if (copy == nullptr) {
        error_detect(MODULE, __LINE__);
        return SANE_STATUS_NO_MEM;
    }
    if (h->val[index].s)
        bugchk_free(h->val[index].s, __LINE__, MODULE);
    LOG("PUT:%s  val=%s", debug_option_string(index), text);
    h->val[index].s = copy;
    return SANE_STATUS_GOOD;
}

static void store_word(My_Scanner *h, int index, SANE_Word w)
{
    LOG("PUT:%s  val=%d", debug_option_string(index), w);
    h->val[index].w = w;
}

SANE_Status my_control_set_option(My_Scanner *h, int index, void *value, SANE_Int *info)
{
    if (h == nullptr || index < 0 || index >= NUM_OPTIONS) {
        error_detect(MODULE, __LINE__);
        return SANE_STATUS_INVAL;
    }
    if (info)
        *info = 0;
    if (!(h->opt[index].cap & SANE_CAP_SOFT_SELECT)) {
        error_detect(MODULE, __LINE__);
        return SANE_STATUS_INVAL;
    }
    if (value == nullptr) {
        error_detect(MODULE, __LINE__);
        return SANE_STATUS_INVAL;
    }

    SANE_Status status = sanei_constrain_value(&h->opt[index], value, info);
    if (status != SANE_STATUS_GOOD) {
        error_detect(MODULE, __LINE__);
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
        if (get_scanmode_id(h, text) == -1) {
            error_detect(MODULE, __LINE__);
            return SANE_STATUS_INVAL;
        }
        SetupScanMode(h, get_scanmode_id(h, text));
        status = store_text(h, index, text);
        if (status != SANE_STATUS_GOOD)
            return status;
        break;
    }
    case optScanSrc:
        status = store_text(h, index, static_cast<const char *>(value));
        if (status != SANE_STATUS_GOOD)
            return status;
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
        error_detect(MODULE, __LINE__);
        return SANE_STATUS_INVAL;
    }

    return static_cast<SANE_Status>(SetupInternalParameters(h));
}

static int64_t fixed_to_whole_mm(SANE_Word w)
{
    return static_cast<int64_t>(w / 65536.0 + 0.5);
}

int SetupInternalParameters(My_Scanner *h)
{
    if (h == nullptr || h->dev_cap == nullptr)
        return 0;
    DevCap *cap = h->dev_cap;
    cap->curModeId = get_scanmode_id(h, h->val[optMode].s);
    cap->curResolutionId = get_reso_id(h, h->val[optResolution].w);
    cap->curSourceId = get_scansrc_id(h, h->val[optScanSrc].s);

    if (h->val[optTLX].w == h->val[optBRX].w) {
        error_detect(MODULE, __LINE__);
        h->val[optTLX].w = SANE_FIX(0.0);
        h->val[optBRX].w = SANE_FIX(10.0);
    }
    h->areaLeftMm = fixed_to_whole_mm(h->val[optTLX].w);
    h->areaRightMm = fixed_to_whole_mm(h->val[optBRX].w);

    if (h->val[optTLY].w == h->val[optBRY].w) {
        error_detect(MODULE, __LINE__);
        h->val[optTLY].w = SANE_FIX(0.0);
        h->val[optBRY].w = SANE_FIX(10.0);
    }
    h->areaTopMm = fixed_to_whole_mm(h->val[optTLY].w);
    h->areaBottomMm = fixed_to_whole_mm(h->val[optBRY].w);

    my_get_actual_scanarea(h);
    return 0;
}

// Millimetres to pixels: the product in single precision, then to tenths of a millimetre.
static int32_t mm_to_px(int64_t mm, int dpi)
{
    float product = static_cast<float>(mm) * static_cast<float>(dpi);
    return static_cast<int32_t>(static_cast<double>(product) * 10.0 / 254.0);
}

// The same, rounded to the nearest multiple of 16 (halves up).
static int32_t mm_to_px16(int64_t mm, int dpi)
{
    return (mm_to_px(mm, dpi) + 8) & ~15;
}

int my_get_actual_scanarea(My_Scanner *h)
{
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

    switch (h->dev_cap->curModeId) {
    case 3:
    case 5:
    case 7:
        h->areaLeftPx = mm_to_px16(h->areaLeftMm, dpi);
        h->areaRightPx = mm_to_px16(h->areaRightMm, dpi);
        h->areaTopPx = mm_to_px16(h->areaTopMm, dpi);
        h->areaBottomPx = mm_to_px16(h->areaBottomMm, dpi);
        break;
    case 0:
    case 1:
        h->areaLeftPx = mm_to_px16(h->areaLeftMm, dpi);
        h->areaRightPx = mm_to_px16(h->areaRightMm, dpi);
        h->areaTopPx = mm_to_px(h->areaTopMm, dpi);
        h->areaBottomPx = mm_to_px(h->areaBottomMm, dpi);
        break;
    default:
        break;
    }

    if (h->areaTopPx == h->areaBottomPx)
        h->areaBottomPx = h->areaTopPx + 16;
    if (h->areaLeftPx == h->areaRightPx)
        h->areaRightPx = h->areaLeftPx + 16;

    h->areaWidthPx = static_cast<int32_t>(h->areaRightPx - h->areaLeftPx);
    h->areaHeightPx = static_cast<int32_t>(h->areaBottomPx - h->areaTopPx);
    return 0;
}

SANE_Status my_sane_get_parameters(My_Scanner *h, SANE_Parameters *p)
{
    if (h == nullptr || p == nullptr) {
        error_detect(MODULE, __LINE__);
        return SANE_STATUS_INVAL;
    }
    SetupInternalParameters(h);

    if (h->scanning && h->current_page_record) {
        p->pixels_per_line = h->current_page_record->pixels_per_line;
        p->lines = h->current_page_record->lines;
        p->depth = h->current_page_record->depth;
    } else {
        p->pixels_per_line = static_cast<SANE_Int>(h->areaRightPx - h->areaLeftPx);
        p->lines = static_cast<SANE_Int>(h->areaBottomPx - h->areaTopPx);
    }
    p->last_frame = SANE_TRUE;

    int mode = h->dev_cap ? h->dev_cap->curModeId : -1;
    switch (mode) {
    case 5:
    case 7:
        p->format = SANE_FRAME_RGB;
        p->depth = 8;
        p->bytes_per_line = 3 * p->pixels_per_line;
        break;
    case 0:
    case 1:
        p->format = SANE_FRAME_GRAY;
        p->depth = 1;
        p->bytes_per_line = (p->pixels_per_line + 7) / 8;
        break;
    case 3:
    default:
        p->format = SANE_FRAME_GRAY;
        p->depth = 8;
        p->bytes_per_line = p->pixels_per_line;
        break;
    }
    return SANE_STATUS_GOOD;
}

// ---------------------------------------------------------------------------------------
// Accessors for the scan job
// ---------------------------------------------------------------------------------------

int get_current_skewAdjust_setting(My_Scanner *h)
{
    return h->val[optSkewAdjust].w != 0 ? 1 : 0;
}

int get_current_sizeDetect_setting(My_Scanner *h)
{
    return h->val[optSizeDetect].w != 0 ? 1 : 0;
}

int get_current_multiFeedDetect_setting(My_Scanner *h)
{
    return h->val[optMultiFeedDetect].w != 0 ? 1 : 0;
}

int get_current_autocrop_setting(My_Scanner *h)
{
    (void)h;
    return 0;
}

BlankRemovalSetting get_current_blankremoval_setting(My_Scanner *h)
{
    BlankRemovalSetting r = {0, 0};
    if (h->val[optBlankRemoval].w == 0)
        return r;
    r.remove = 1;
    float s = static_cast<float>(h->val[optBlankRemovalLvl].w / 65536.0);
    int def = h->dev_cap ? h->dev_cap->blankLevelDef : 0;
    int min = h->dev_cap ? h->dev_cap->blankLevelMin : 0;
    int max = h->dev_cap ? h->dev_cap->blankLevelMax : 0;
    if (s == 50.0f) {
        r.level = def;
    } else if (s > 50.0f) {
        float level = static_cast<float>(max - def) * (s - 50.0f) / 50.0f + static_cast<float>(def);
        r.level = static_cast<int32_t>(level);
    } else {
        float level = static_cast<float>(def - min) * (s / 50.0f) + static_cast<float>(min);
        r.level = static_cast<int32_t>(level);
    }
    return r;
}

static int32_t low_16_bits(SANE_Word w)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(w) & 0xFFFFu));
}

int32_t get_current_brightness_level(My_Scanner *h)
{
    return low_16_bits(h->val[optBrightness].w);
}

int32_t get_current_contrast_level(My_Scanner *h)
{
    return low_16_bits(h->val[optContrast].w);
}

int32_t get_selected_duplex_type(My_Scanner *h)
{
    switch (h->dev_cap ? h->dev_cap->curSourceId : -1) {
    case 7:
    case 8:
    case 9:
    case 11:
        return 1;
    default:
        return 0;
    }
}

int32_t get_selected_papersource(My_Scanner *h)
{
    int id = h->dev_cap ? h->dev_cap->curSourceId : -1;
    if (id >= 0 && id <= 3)
        return 1;
    if (id >= 4 && id <= 9)
        return 2;
    if (id == 10 || id == 11)
        return 3;
    return 1;
}

int32_t get_selected_paper_align_type(My_Scanner *h)
{
    switch (h->dev_cap ? h->dev_cap->curSourceId : -1) {
    case 3:
    case 6:
    case 9:
        return 0;
    case 2:
    case 5:
    case 8:
        return 2;
    default:
        return 1;
    }
}
