// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// scan_param: the SDK's ScanParam record of a job (paper source and size, alignment, margin
// clamps, image functions) and the size of the page the SDK makes of it.
#include "scan_param.h"

#include <cstdarg>
#include <cstring>

namespace {

// Does nothing when there is no log, so fill_scan_area can call it unconditionally and run the
// same arithmetic with or without a margin log.
__attribute__((format(printf, 2, 3))) void margin_line(FILE *to, const char *format, ...) {
    if (to == nullptr)
        return;
    va_list ap;
    va_start(ap, format);
    vfprintf(to, format, ap);
    va_end(ap);
}

// A millimetre value cut to 32 bits, times 100 in 32-bit arithmetic (wrapping, never UB).
int32_t mm_x100(int64_t mm) {
    // The multiplication is done unsigned because signed overflow would be undefined: 216 gives
    // 21600, while 21474837 wraps to -2147483596.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(mm)) * 100u);
}

int32_t cut32(int64_t v) {
    return static_cast<int32_t>(v);
}

// The paper the record asks for and the largest area the source allows (max_w x max_h).
void choose_paper(const ScanSettings &s, const DevCap &cap, int source_id, bool adf_loaded, ScanParam *sp,
                  int32_t *max_w, int32_t *max_h, FILE *log) {
    ScanAreaInfo &area = sp->scanAreaInfo;
    const bool fb_area =
        sp->paperSource == kPaperSourceFlatbed || (sp->paperSource == kPaperSourceAuto && !adf_loaded);
    const char *which = nullptr;
    area.papertype = s.size_detect ? 0 : 26;
    area.areaSelected = s.size_detect ? 0 : 1;
    if (s.size_detect || fb_area) {
        *max_w = cap.fbMaxWidth;
        *max_h = cap.fbMaxHeight;
        which = s.size_detect ? nullptr : "FB";
    } else if (sp->duplextype == 0) {
        *max_w = cap.adfMaxWidth;
        *max_h = cap.adfMaxHeight;
        which = "ADF S";
    } else {
        *max_w = cap.adfDuplexMaxWidth;
        *max_h = cap.adfDuplexMaxHeight;
        which = "ADF D";
    }
    area.customPaperSize.size.x = *max_w;
    area.customPaperSize.size.y = *max_h;
    if (which != nullptr)
        margin_line(log, "max_height %s %d (0.01mm unit)\n", which, *max_h);
    // The left-aligned two-sided feeder and the card slot take the area's far corner as the paper.
    const bool paper_is_area =
        (!s.size_detect && !fb_area && sp->duplextype != 0 && source_id == kSourceAdfLeftDuplex) ||
        source_id == kSourceCard || source_id == kSourceCardDuplex;
    if (paper_is_area) {
        area.customPaperSize.size.x = mm_x100(s.right_mm);
        area.customPaperSize.size.y = mm_x100(s.bottom_mm);
    }
    if (source_id == kSourceCard || source_id == kSourceCardDuplex)
        area.areaSelected = 0;
    area.customPaperSize.unit = 1;
}

// Moves the area (`area_w` wide, 0.01 mm) across for a centred or right-aligned source (a push
// scan with paper in the feeder takes the feeder's alignment).
void align_area(int64_t area_w, const DevCap &cap, int source_id, bool push, bool adf_loaded, int32_t max_w,
                ScanSelectArea *sel) {
    int align = scan_source_or_flatbed(source_id).align;
    if (push && adf_loaded) {
        if (cap.sources[kSourceAdfCenter].supported != 0)
            align = kAlignCenter;
        else if (cap.sources[kSourceAdfLeft].supported != 0)
            align = kAlignLeft;
    }
    if (align == kAlignCenter)
        sel->offsetX = cut32(sel->offsetX + (static_cast<int64_t>(max_w) - area_w) / 2);
    else if (align == kAlignRight)
        sel->offsetX = cut32(sel->offsetX + (static_cast<int64_t>(max_w) - area_w));
}

// Keeps the area inside the device's minimum margins.
void clamp_to_margins(const DevCap &cap, bool adf_loaded, int32_t max_w, int32_t max_h, ScanParam *sp,
                      FILE *log) {
    ScanSelectArea &sel = sp->scanAreaInfo.selectArea;
    const int32_t ox = sel.offsetX;
    const int32_t oy = sel.offsetY;
    const int32_t m_right =
        cut32(static_cast<int64_t>(max_w) - (static_cast<int64_t>(sel.offsetX) + sel.width));
    const int32_t m_bottom =
        cut32(static_cast<int64_t>(max_h) - (static_cast<int64_t>(sel.offsetY) + sel.height));
    margin_line(log, "m_right = %d(%d - %d - %d) m_bottom = %d(%d - %d - %d)\n", m_right, max_w, sel.offsetX,
                sel.width, m_bottom, max_h, sel.offsetY, sel.height);

    const int32_t width0 = sel.width;
    const int32_t height0 = sel.height;
    const bool fb_like = sp->paperSource == kPaperSourceFlatbed || sp->paperSource == kPaperSourceCardSlot ||
                         (sp->paperSource == kPaperSourceAuto && !adf_loaded);
    if (ox < cap.marginLeft)
        sel.width = cut32(sel.width - (cap.marginLeft - ox));
    else if (!fb_like)
        sel.offsetX = cut32(sel.offsetX - cap.marginLeft);
    if (oy < cap.marginTop)
        sel.height = cut32(sel.height - (cap.marginTop - oy));
    if (m_right < cap.marginRight) {
        sel.width = cut32(sel.width - (cap.marginRight - m_right));
        margin_line(log, "Right --(%ld)\n", static_cast<long>(cap.marginRight - m_right));
    }
    if (m_bottom < cap.marginBottom) {
        sel.height = cut32(sel.height - (cap.marginBottom - m_bottom));
        margin_line(log, "Bottom --(%ld)\n", static_cast<long>(cap.marginBottom - m_bottom));
    }
    margin_line(log, "offsetX    : %d -> %d (%ld)\n", ox, sel.offsetX, static_cast<long>(cap.marginLeft));
    margin_line(log, "offsetY    : %d -> %d (%ld)\n", oy, sel.offsetY, static_cast<long>(cap.marginTop));
    margin_line(log, "width      : %d(%d) -> %d (%ld)\n", width0, max_w, sel.width,
                static_cast<long>(cap.marginRight));
    margin_line(log, "height     : %d(%d) -> %d (%ld)\n", height0, max_h, sel.height,
                static_cast<long>(cap.marginBottom));
    margin_line(log, "\n");
}

// A side (whole millimetres, near <= far) that a selection of less than a millimetre leaves
// empty becomes one millimetre long, the least the job asks for and the device scans: from
// its edge on, or back from it where one more millimetre would pass the end `max` (0.01 mm).
void widen_empty_side(int64_t *near, int64_t *far, int32_t max) {
    if (*near != *far)
        return;
    if ((*far + 1) * 100 <= max || *near < 1)
        ++*far;
    else
        --*near;
}

// Paper size, maximum area, alignment and margin clamps.
void fill_scan_area(const ScanSettings &s, const DevCap &cap, int source_id, bool push, bool adf_loaded,
                    ScanParam *sp, FILE *log) {
    int32_t max_w, max_h;
    choose_paper(s, cap, source_id, adf_loaded, sp, &max_w, &max_h, log);
    int64_t left = s.left_mm, top = s.top_mm, right = s.right_mm, bottom = s.bottom_mm;
    widen_empty_side(&left, &right, max_w);
    widen_empty_side(&top, &bottom, max_h);
    ScanSelectArea &sel = sp->scanAreaInfo.selectArea;
    sel.offsetX = mm_x100(left);
    sel.offsetY = mm_x100(top);
    sel.width = mm_x100(right - left);
    sel.height = mm_x100(bottom - top);
    sel.unit = 1;
    align_area((right - left) * 100, cap, source_id, push, adf_loaded, max_w, &sel);
    clamp_to_margins(cap, adf_loaded, max_w, max_h, sp, log);
}

// Lengths (0.01 mm) to pixels as the SDK converts them: cut toward zero, or rounded to the
// nearest multiple of 16 (halves up). A page side beyond kMaxSide the SDK refuses.
constexpr int64_t kMaxSide = INT32_MAX / 4;

int32_t length_to_px(int64_t length, int32_t dpi, bool to16) {
    if (length <= 0 || dpi <= 0)
        return 16; // no page: the SDK refuses the record; the smallest page stands in
    // 2540 is one inch in 0.01 mm. Multiplying before dividing, in 64 bits, keeps the fraction
    // until the final cut: 21590 at 300 dpi gives 2550, which the rounding below turns into 2544.
    int64_t px = length * dpi / 2540;
    if (to16)
        px = (px + 8) & ~static_cast<int64_t>(15);
    // Rounding brings anything under 8 pixels down to 0, which is raised to one full step of 16.
    if (px == 0)
        return 16;
    // The cap keeps the conversion to 32 bits from changing the value.
    return static_cast<int32_t>(px < kMaxSide ? px : kMaxSide);
}

} // namespace

// Lets callers read the entry's fields without a null check.
const ScanSource &scan_source_or_flatbed(int id) {
    const ScanSource *source = scan_source(id);
    return source != nullptr ? *source : kScanSources[kSourceFlatbed];
}

void scan_source_max_size(const DevCap &cap, int source_id, int32_t *width, int32_t *height) {
    const ScanSource &source = scan_source_or_flatbed(source_id);
    // Goes by the table entry alone, with the flatbed tested before duplex. It knows nothing of a
    // push scan, where fill_scan_area chooses by the record's paperSource and duplextype and may
    // use another maximum.
    if (source.paperSource == kPaperSourceFlatbed) {
        *width = cap.fbMaxWidth;
        *height = cap.fbMaxHeight;
    } else if (source.duplex != 0) {
        *width = cap.adfDuplexMaxWidth;
        *height = cap.adfDuplexMaxHeight;
    } else {
        *width = cap.adfMaxWidth;
        *height = cap.adfMaxHeight;
    }
}

// The rules run in order and the first match decides. Both strings must be non-null, and `why`
// points to a string literal that the caller must not free.
PushDecision decide_push_scan(const DevCap &cap, const char *callerapp, const char *skeyapp, int dsenable) {
    if (cap.hasDuplex == 0 && cap.hasAdf == 0)
        return {false, "sourceAdfDuplex != TRUE [0]\n"};
    // An empty skeyapp matches every caller and goes on to the next rules.
    if (skeyapp[0] != '\0' && strcmp(skeyapp, callerapp) != 0)
        return {false, "skeyapp is specified but  not matched [0]\n"};
    // Tested before the device category, so a document scanner with dsenable 1 still gets a push
    // scan.
    if (dsenable == 1)
        return {true, "skeyapp is matched or not specified  [1]\n"};
    if (cap.deviceCategory != DEVCAPV1_DOCUMENTSCANNER)
        return {true, "DeviceCategory != DOCUMENTSCANNER [1]\n"};
    return {false, "DeviceCategory == DOCUMENTSCANNER [0]\n"};
}

ScanParamBuild build_scan_param(const ScanSettings &s, const DevCap &cap, const PushScan &push,
                                bool feeder_loaded, FILE *margin_log) {
    ScanParamBuild b;
    // Fields that nothing below assigns reach the SDK as zero.
    memset(&b, 0, sizeof b);
    ScanParam &sp = b.param;
    b.source_id = s.source_id;

    const ScanMode *mode = scan_mode(s.mode_id);
    sp.resolutionX = s.dpi;
    sp.resolutionY = s.dpi;
    sp.colortype = mode != nullptr ? mode->colorType : kColorTypeNone;
    sp.duplextype = scan_source_or_flatbed(s.source_id).duplex;
    sp.paperSource = scan_source_or_flatbed(s.source_id).paperSource;

    // A push scan: the device picks the paper, and its own settings may ask for both sides.
    if (push.on) {
        sp.paperSource = kPaperSourceAuto;
        // When the push settings are not known, the duplex type of the selected source stays in
        // force.
        if (push.duplex_known) {
            sp.duplextype = push.duplex_type;
            if (sp.duplextype != 0) {
                // The source id must follow the two-sided choice, since fill_scan_area takes the
                // alignment and the left-duplex paper size from it. The centre feeder wins when
                // both are supported and is also the fallback when neither is.
                if (cap.sources[kSourceAdfCenter].supported != 0)
                    b.source_id = kSourceAdfCenterDuplex;
                else if (cap.sources[kSourceAdfLeft].supported != 0)
                    b.source_id = kSourceAdfLeftDuplex;
                else
                    b.source_id = kSourceAdfCenterDuplex;
            }
        }
    }

    // Must follow the push block, which may still change the paper source, duplex type and source
    // id this call depends on.
    fill_scan_area(s, cap, b.source_id, push.on, feeder_loaded, &sp, margin_log);

    sp.brightness = static_cast<int16_t>(s.brightness);
    sp.contrast = static_cast<int16_t>(s.contrast);
    sp.landscapeMode = 0;
    sp.enhanced.deskew = s.skew_adjust;
    sp.multifeedDetect = s.multifeed_detect;
    sp.enhanced.autoCrop = s.auto_crop;
    sp.blankRemoval.remove = s.blank_remove;
    sp.blankRemoval.level = s.blank_level;
    return b;
}

bool scan_param_has_area(const ScanParam &param) {
    const ScanSelectArea &sel = param.scanAreaInfo.selectArea;
    return sel.width >= 0 && sel.height >= 0;
}

void scan_param_page_size(const ScanParam &param, int32_t *pixels_per_line, int32_t *lines) {
    const ScanAreaInfo &a = param.scanAreaInfo;
    // The build always gives lengths in 0.01 mm (unit 1).
    const int64_t w = a.areaSelected ? a.selectArea.width : a.customPaperSize.size.x;
    // Both sides come from the same rectangle: the trimmed selectArea, or customPaperSize for size
    // detection and card sources, where the margin trims have no effect on the page size.
    const int64_t h = a.areaSelected ? a.selectArea.height : a.customPaperSize.size.y;
    const ScanMode *mode = scan_mode_of_color_type(param.colortype);
    // A colour type without a mode entry gets its lines rounded to 16, as the line width is for
    // every mode.
    const bool lines_to_16 = mode == nullptr || mode->linesTo16;
    *pixels_per_line = length_to_px(w, param.resolutionX, true);
    *lines = length_to_px(h, param.resolutionY, lines_to_16);
}
