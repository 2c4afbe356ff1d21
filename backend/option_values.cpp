// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// option_values: reading and setting the option values, and what a set changes besides its
// own value: the area ranges and corners that follow the source, the paper size detection
// that the skew adjustment and blank-page removal need, the corners that must not meet.
// Every successful set ends in the settle step (settle.h).
#include "option_values.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "bugchk.h"
#include "option.h"
#include "option_table.h"
#include "sanei_constrain_value.h"
#include "settle.h"
#include "writelog.h"

static const char kModule[] = "option";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)

// The corners after a source changed their ranges from `old_x` and `old_y`: a corner that
// stood at its old range's end stands at the new end (a whole page stays a whole page of the
// new source, longer or shorter), any other corner stays where it is as far as the new range
// reaches.
static void corners_follow_ranges(My_Scanner *h, const SANE_Range &old_x, const SANE_Range &old_y) {
    for (int i : {optTLX, optTLY, optBRX, optBRY}) {
        const bool across = i == optTLX || i == optBRX;
        const SANE_Range &was = across ? old_x : old_y;
        const SANE_Range &now = across ? h->rangeXmm : h->rangeYmm;
        SANE_Word &w = h->val[i].w;
        if (w == was.max)
            w = now.max;
        if (w > now.max)
            w = now.max;
        if (w < now.min)
            w = now.min;
    }
}

// Equal corners would make an empty area: they become 0 and 10 mm, in the values themselves.
static void separate_equal_corners(My_Scanner *h) {
    if (separate_corners(&h->val[optTLX].w, &h->val[optBRX].w))
        error_detect(kModule, __LINE__);
    if (separate_corners(&h->val[optTLY].w, &h->val[optBRY].w))
        error_detect(kModule, __LINE__);
}

SANE_Status my_control_get_option(My_Scanner *h, int index, void *value) {
    if (h == nullptr || index < 0 || index >= NUM_OPTIONS || value == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    const OptionRow &row = kOptionRows[index];
    if (option_is_word(row)) {
        *static_cast<SANE_Word *>(value) = h->val[index].w;
        return SANE_STATUS_GOOD;
    }
    if (option_is_text(row)) {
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

// Stores a set's value, a text or a word as the option's row says.
static SANE_Status store_value(My_Scanner *h, int index, void *value) {
    if (option_is_text(kOptionRows[index]))
        return store_text(h, index, static_cast<const char *>(value));
    store_word(h, index, *static_cast<SANE_Word *>(value));
    return SANE_STATUS_GOOD;
}

static void add_info(SANE_Int *info, SANE_Int flags) {
    if (info)
        *info |= flags;
}

constexpr SANE_Int kReloadBoth = SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;

// ---- what a set changes besides its own value, one hook per OptionSetHook (option_table.h)

namespace {

using SetHook = SANE_Status (*)(My_Scanner *h, int index, void *value, SANE_Int *info);

SANE_Status set_plain(My_Scanner *h, int index, void *value, SANE_Int *) {
    return store_value(h, index, value);
}

SANE_Status set_reloading_params(My_Scanner *h, int index, void *value, SANE_Int *info) {
    add_info(info, SANE_INFO_RELOAD_PARAMS);
    return store_value(h, index, value);
}

SANE_Status set_mode(My_Scanner *h, int index, void *value, SANE_Int *info) {
    add_info(info, kReloadBoth);
    const char *text = static_cast<const char *>(value);
    int mode_id = get_scanmode_id(h, text);
    if (mode_id == -1) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    SetupScanMode(h, mode_id);
    return store_value(h, index, value);
}

// The area follows the source: its ranges, and the corners with them.
SANE_Status set_source(My_Scanner *h, int index, void *value, SANE_Int *info) {
    SANE_Status status = store_value(h, index, value);
    if (status != SANE_STATUS_GOOD)
        return status;
    add_info(info, kReloadBoth);
    const SANE_Range old_x = h->rangeXmm, old_y = h->rangeYmm;
    set_area_ranges(h, get_scansrc_id(h, h->val[index].s));
    corners_follow_ranges(h, old_x, old_y);
    return SANE_STATUS_GOOD;
}

// Where the device links them, the skew adjustment and blank-page removal need the paper size
// detection: switching it off switches them off, switching one of them on switches it on.
bool size_detect_linked(const My_Scanner *h) {
    return h->dev_cap && h->dev_cap->sizeDetectLink != 0;
}

// (The set reports the other values it changed: my_control_set_option.)
SANE_Status set_size_detect(My_Scanner *h, int index, void *value, SANE_Int *) {
    store_value(h, index, value);
    if (size_detect_linked(h) && h->val[index].w == 0) {
        h->val[optSkewAdjust].w = 0;
        h->val[optBlankRemoval].w = 0;
    }
    return SANE_STATUS_GOOD;
}

SANE_Status set_needing_size_detect(My_Scanner *h, int index, void *value, SANE_Int *) {
    store_value(h, index, value);
    if (size_detect_linked(h) && h->val[index].w != 0)
        h->val[optSizeDetect].w = 1;
    return SANE_STATUS_GOOD;
}

const SetHook kSetHooks[] = {set_plain,  set_reloading_params, set_mode,
                             set_source, set_size_detect,      set_needing_size_detect};
static_assert(sizeof kSetHooks / sizeof kSetHooks[0] == static_cast<size_t>(OptionSetHook::count),
              "one hook per OptionSetHook");

// Whether the value may be set at all: a settable option, a value, a SANE_Bool that is
// SANE_FALSE or SANE_TRUE; then the value within the option's constraint.
SANE_Status check_value(My_Scanner *h, int index, void *value, SANE_Int *info) {
    if (!(h->opt[index].cap & SANE_CAP_SOFT_SELECT) || value == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    if (h->opt[index].type == SANE_TYPE_BOOL) {
        SANE_Word b = *static_cast<SANE_Word *>(value);
        if (b != SANE_FALSE && b != SANE_TRUE) {
            error_detect(kModule, __LINE__);
            return SANE_STATUS_INVAL;
        }
    }
    SANE_Status status = sanei_constrain_value(&h->opt[index], value, info);
    if (status != SANE_STATUS_GOOD)
        error_detect(kModule, __LINE__);
    return status;
}

} // namespace

// Whether an option other than `index` has a value other than in `before` (a text is
// replaced, never changed in place, so its pointer tells).
static bool others_changed(const My_Scanner *h, int index, const Option_Value *before) {
    for (int i = 0; i < NUM_OPTIONS; i++) {
        if (i == index)
            continue;
        const OptionRow &row = kOptionRows[i];
        if ((option_is_word(row) && h->val[i].w != before[i].w) ||
            (option_is_text(row) && h->val[i].s != before[i].s))
            return true;
    }
    return false;
}

SANE_Status my_control_set_option(My_Scanner *h, int index, void *value, SANE_Int *info) {
    if (h == nullptr || index < 0 || index >= NUM_OPTIONS) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    if (info)
        *info = 0;
    SANE_Status status = check_value(h, index, value, info);
    if (status != SANE_STATUS_GOOD)
        return status;
    Option_Value before[NUM_OPTIONS];
    memcpy(before, h->val, sizeof before);
    status = kSetHooks[static_cast<size_t>(kOptionRows[index].on_set)](h, index, value, info);
    if (status != SANE_STATUS_GOOD)
        return status;

    if (h->dev_cap != nullptr) {
        separate_equal_corners(h);
        settle(h);
    }
    // A front end shows the other options as it read them until it is told to read them again,
    // and takes its own value back when it is told that the stored one differs.
    if (others_changed(h, index, before))
        add_info(info, kReloadBoth);
    if (option_is_word(kOptionRows[index]) && h->val[index].w != *static_cast<SANE_Word *>(value)) {
        *static_cast<SANE_Word *>(value) = h->val[index].w;
        add_info(info, SANE_INFO_INEXACT);
    }
    return SANE_STATUS_GOOD;
}
