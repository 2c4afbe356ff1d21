// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// option_values: reading and setting the option values, and what a set changes besides its
// own value: the area ranges and corners that follow the source, the paper size detection
// that the skew adjustment and blank-page removal need, the corners that must not meet.
// Every successful set ends in the settle step (settle.h).
#include "option_values.h"

#include <cstdio>
#include <initializer_list>

#include "bugchk.h"
#include "option.h"
#include "sanei_constrain_value.h"
#include "settle.h"
#include "writelog.h"

static const char kModule[] = "option";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)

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

// Equal corners would make an empty area: they become 0 and 10 mm, in the values themselves.
static void separate_equal_corners(My_Scanner *h) {
    if (separate_corners(&h->val[optTLX].w, &h->val[optBRX].w))
        error_detect(kModule, __LINE__);
    if (separate_corners(&h->val[optTLY].w, &h->val[optBRY].w))
        error_detect(kModule, __LINE__);
}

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

    if (h->dev_cap != nullptr) {
        separate_equal_corners(h);
        settle(h);
    }
    return SANE_STATUS_GOOD;
}
