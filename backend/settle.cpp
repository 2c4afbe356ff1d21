// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// settle: the settle step. The option values and the capability record become one
// ScanSettings record (the ids of the chosen mode, resolution and source, the scan area in
// whole millimetres and in pixels, the image functions and their levels), once when the
// options are built and once per successful set; the job plan (job_plan.h) reads that record
// and nothing else of the values. Also the lookups between the option texts, dpi and the
// device's ids. Nothing here asks the SDK or reads a file.
#include "settle.h"

#include <cstring>
#include <utility>

#include "option_table.h"
#include "scan_modes.h"
#include "writelog.h"

static const char kModule[] = "option";

// ---------------------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------------------

namespace {

const DevCapEntry *entry_labelled(const DevCapEntry *entries, int count, const char *label) {
    if (entries == nullptr || label == nullptr)
        return nullptr;
    for (int i = 0; i < count; i++)
        if (strcmp(entries[i].label, label) == 0)
            return &entries[i];
    return nullptr;
}

const DevCapResolution *resolution_of_dpi(const DevCap &cap, int dpi) {
    for (const auto &r : cap.resolutions)
        if (r.dpi == dpi)
            return &r;
    return nullptr;
}

} // namespace

SANE_Status get_id_from_label(const DevCapEntry *entries, const char *label, int count, int *id) {
    const DevCapEntry *e = entry_labelled(entries, count, label);
    if (e == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    if (id)
        *id = e->id;
    return SANE_STATUS_GOOD;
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

// ---------------------------------------------------------------------------------------
// The settle step
// ---------------------------------------------------------------------------------------

namespace {

int64_t fixed_to_whole_mm(SANE_Word w) {
    return static_cast<int64_t>(w / 65536.0 + 0.5);
}

// Millimetres to pixels: the product in single precision, then to tenths of a millimetre.
int32_t mm_to_px(int64_t mm, int dpi) {
    float product = static_cast<float>(mm) * static_cast<float>(dpi);
    return static_cast<int32_t>(static_cast<double>(product) * 10.0 / 254.0);
}

// The same, rounded to the nearest multiple of 16 (halves up).
int32_t mm_to_px16(int64_t mm, int dpi) {
    return (mm_to_px(mm, dpi) + 8) & ~15;
}

// The area in whole millimetres (A4 portrait when an edge is out of the page, the corners in
// order) and in pixels at the resolution, rounded as the mode's rows are, at least 16 a side.
// An unknown mode (none is: the mode option holds a listed text) leaves the edges at 0.
void settle_area(SANE_Word tl_x, SANE_Word tl_y, SANE_Word br_x, SANE_Word br_y, ScanSettings *s) {
    separate_corners(&tl_x, &br_x);
    separate_corners(&tl_y, &br_y);
    s->left_mm = fixed_to_whole_mm(tl_x);
    s->right_mm = fixed_to_whole_mm(br_x);
    s->top_mm = fixed_to_whole_mm(tl_y);
    s->bottom_mm = fixed_to_whole_mm(br_y);
    if (s->left_mm < 0 || s->right_mm <= 0 || s->top_mm < 0 || s->bottom_mm <= 0) {
        s->left_mm = 0;
        s->top_mm = 0;
        s->right_mm = 210;
        s->bottom_mm = 297;
    }
    if (s->top_mm > s->bottom_mm)
        std::swap(s->top_mm, s->bottom_mm);
    if (s->left_mm > s->right_mm)
        std::swap(s->left_mm, s->right_mm);

    if (const ScanMode *mode = scan_mode(s->mode_id)) {
        s->left_px = mm_to_px16(s->left_mm, s->dpi);
        s->right_px = mm_to_px16(s->right_mm, s->dpi);
        s->top_px = mode->linesTo16 ? mm_to_px16(s->top_mm, s->dpi) : mm_to_px(s->top_mm, s->dpi);
        s->bottom_px = mode->linesTo16 ? mm_to_px16(s->bottom_mm, s->dpi) : mm_to_px(s->bottom_mm, s->dpi);
    }
    if (s->top_px == s->bottom_px)
        s->bottom_px = s->top_px + 16;
    if (s->left_px == s->right_px)
        s->right_px = s->left_px + 16;
    s->width_px = static_cast<int32_t>(s->right_px - s->left_px);
    s->height_px = static_cast<int32_t>(s->bottom_px - s->top_px);
}

// A level cut toward zero, held within the 32-bit range.
int32_t float_to_level(float level) {
    if (level >= 2147483648.0f)
        return INT32_MAX;
    if (level <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(level);
}

// The sensitivity (0..50..100 %) onto the device's levels min..def..max, in single precision.
// The level differences are taken in 64 bits and the result kept within 32 bits, so that no
// level the device reports can overflow.
int32_t blank_level(const DevCap &cap, SANE_Word sensitivity) {
    const float s = static_cast<float>(sensitivity / 65536.0);
    const int def = cap.blankLevelDef, min = cap.blankLevelMin, max = cap.blankLevelMax;
    if (s == 50.0f)
        return def;
    if (s > 50.0f) {
        const float span = static_cast<float>(static_cast<int64_t>(max) - def);
        return float_to_level(span * (s - 50.0f) / 50.0f + static_cast<float>(def));
    }
    const float span = static_cast<float>(static_cast<int64_t>(def) - min);
    return float_to_level(span * (s / 50.0f) + static_cast<float>(min));
}

// What reaches the device of a brightness or contrast value: its lowest 16 bits, signed.
int32_t low_16_bits(SANE_Word w) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(w) & 0xFFFFu));
}

} // namespace

bool separate_corners(SANE_Word *near, SANE_Word *far) {
    if (*near != *far)
        return false;
    *near = SANE_FIX(0.0);
    *far = SANE_FIX(10.0);
    return true;
}

ScanSettings settle_options(const DevCap &cap, const Option_Value *val) {
    ScanSettings s;
    memset(&s, 0, sizeof s);
    s.mode_id = -1;
    s.source_id = kSourceFlatbed;
    s.resolution_id = -1;
    s.dpi = -1;
    // Row by row; the area needs the mode and dpi, so the corners are settled together after.
    for (int i = 0; i < NUM_OPTIONS; i++) {
        const OptionRow &row = kOptionRows[i];
        switch (row.settle) {
        case OptionSettle::mode:
            if (const DevCapEntry *mode = entry_labelled(cap.modes, kMenuModeCount, val[i].s))
                s.mode_id = mode->id;
            break;
        case OptionSettle::source:
            if (const DevCapEntry *source = entry_labelled(cap.sources, kScanSourceCount, val[i].s))
                s.source_id = source->id;
            break;
        case OptionSettle::resolution:
            if (const DevCapResolution *resolution = resolution_of_dpi(cap, val[i].w)) {
                s.resolution_id = resolution->id;
                s.dpi = resolution->dpi;
            }
            break;
        case OptionSettle::flag:
            s.*row.flag = val[i].w != 0 ? 1 : 0;
            break;
        case OptionSettle::low16:
            s.*row.level = low_16_bits(val[i].w);
            break;
        case OptionSettle::blank_removal:
            s.blank_remove = val[i].w != 0 ? 1 : 0;
            break;
        case OptionSettle::blank_sensitivity: // its row follows the switch's
            if (s.blank_remove)
                s.blank_level = blank_level(cap, val[i].w);
            break;
        case OptionSettle::none:
        case OptionSettle::corner:
            break;
        }
    }
    settle_area(val[optTLX].w, val[optTLY].w, val[optBRX].w, val[optBRY].w, &s);
    s.auto_crop = 0; // never asked for
    return s;
}

void settle(My_Scanner *h) {
    if (h == nullptr || h->dev_cap == nullptr)
        return;
    h->settings = settle_options(*h->dev_cap, h->val);
}

// ---------------------------------------------------------------------------------------
// The SANE parameters
// ---------------------------------------------------------------------------------------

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
