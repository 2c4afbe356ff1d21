// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Scan modes and scan sources: their ids, option texts and what each one means to the
// SDK, declared once for the backend and the simulated SDK. Also the SDK's colour types,
// paper sources and alignments that the rows refer to.
//
// A mode's row layout, as the backend reports it to the front end and cuts the SDK's
// page image into rows:
//   channels 3 -> SANE_FRAME_RGB, channels 1 -> SANE_FRAME_GRAY; the SANE depth is
//   bitsPerSample; a row of `width` pixels is scan_mode_row_bytes() bytes (3 x width,
//   width, or (width + 7) / 8).
//   sdkRowStride: the page image's rows lie the SDK's bytesPerLine apart (it may pad a
//   row); otherwise they follow each other without gaps.
//   invertRows: every byte is inverted on the way out (the device sets a 1-bit pixel for
//   white, SANE for black).
//   linesTo16: the top and bottom edges of the area are rounded to 16 pixels like the
//   left and right ones (the SDK delivers as many lines).
#ifndef TAMRIX_COMMON_SCAN_MODES_H
#define TAMRIX_COMMON_SCAN_MODES_H

#include <cstdint>

// ---- the SDK's colour types (ScanParam.colortype) ----
enum : int32_t {
    kColorTypeBlackWhite = 1, // 1 bit per pixel, threshold
    kColorTypeErrorDiffusion = 2, // 1 bit per pixel, error diffusion
    kColorTypeTrueGray = 3, // 8-bit grey
    kColorTypeGray = 4, // 8-bit grey
    kColorType24Bit = 5, // 8-bit red, green, blue
    kColorTypeNone = -2 // no colour type: a mode id that does not exist
};

// ---- scan modes ----
enum : int {
    kModeBlackWhite = 0,
    kModeErrorDiffusion = 1,
    kModeTrueGray = 3,
    kModeGray = 4, // the SDK's plain grey: never offered, it has no option text
    kModeColor = 5,
    kModeColorFast = 7
};

struct ScanMode {
    int id;
    const char *label; // the option text; null for a mode that is never offered
    int32_t colorType;
    int channels; // 1 or 3
    int bitsPerSample; // 1 or 8
    bool sdkRowStride;
    bool invertRows;
    bool linesTo16;
};

// The offered modes in menu order (the capability record's mode table), then the others.
inline constexpr int kMenuModeCount = 5;
inline constexpr ScanMode kScanModes[] = {
    {kModeColor, "24bit Color", kColorType24Bit, 3, 8, false, false, true},
    {kModeColorFast, "24bit Color[Fast]", kColorType24Bit, 3, 8, false, false, true},
    {kModeBlackWhite, "Black & White", kColorTypeBlackWhite, 1, 1, true, true, false},
    {kModeTrueGray, "True Gray", kColorTypeTrueGray, 1, 8, false, false, true},
    {kModeErrorDiffusion, "Gray[Error Diffusion]", kColorTypeErrorDiffusion, 1, 1, true, true, false},
    {kModeGray, nullptr, kColorTypeGray, 1, 8, false, false, true},
};
inline constexpr int kScanModeCount = static_cast<int>(sizeof kScanModes / sizeof kScanModes[0]);

// Position of a mode in kScanModes (and in the capability record's mode table), or -1.
constexpr int scan_mode_index(int id) {
    for (int i = 0; i < kScanModeCount; ++i)
        if (kScanModes[i].id == id)
            return i;
    return -1;
}

// The mode of an id, or null.
constexpr const ScanMode *scan_mode(int id) {
    int i = scan_mode_index(id);
    return i < 0 ? nullptr : &kScanModes[i];
}

// The first mode that asks the SDK for a colour type, or null: what a page of that type
// looks like.
constexpr const ScanMode *scan_mode_of_color_type(int32_t color_type) {
    for (const ScanMode &m : kScanModes)
        if (m.colorType == color_type)
            return &m;
    return nullptr;
}

// Bytes the front end receives for a row of `width` pixels (no padding).
constexpr int64_t scan_mode_row_bytes(const ScanMode &mode, int64_t width) {
    return (width * mode.channels * mode.bitsPerSample + 7) / 8;
}

// Bits of one pixel as the SDK reports a page's depth: 1, 8 or 24.
constexpr int scan_mode_pixel_bits(const ScanMode &mode) {
    return mode.channels * mode.bitsPerSample;
}

// ---- the SDK's paper sources (ScanParam.paperSource) and alignments ----
enum : int32_t {
    kPaperSourceAuto = 0, // the device's choice: the feeder when it holds paper
    kPaperSourceFlatbed = 1,
    kPaperSourceFeeder = 2,
    kPaperSourceCardSlot = 3
};
enum : int32_t { kAlignCenter = 0, kAlignLeft = 1, kAlignRight = 2 };

// ---- scan sources; an id is also the source's position in kScanSources ----
enum : int {
    kSourceFlatbed = 0,
    kSourceFlatbedLeft = 1,
    kSourceFlatbedRight = 2,
    kSourceFlatbedCenter = 3,
    kSourceAdfLeft = 4,
    kSourceAdfRight = 5,
    kSourceAdfCenter = 6,
    kSourceAdfLeftDuplex = 7,
    kSourceAdfRightDuplex = 8,
    kSourceAdfCenterDuplex = 9,
    kSourceCard = 10,
    kSourceCardDuplex = 11
};

struct ScanSource {
    const char *label; // the option text
    int id;
    int32_t paperSource;
    int32_t duplex; // 1: both sides
    int32_t align;
};

inline constexpr ScanSource kScanSources[] = {
    {"FlatBed", kSourceFlatbed, kPaperSourceFlatbed, 0, kAlignLeft},
    {"FlatBed(left aligned)", kSourceFlatbedLeft, kPaperSourceFlatbed, 0, kAlignLeft},
    {"FlatBed(right aligned)", kSourceFlatbedRight, kPaperSourceFlatbed, 0, kAlignRight},
    {"FlatBed(center aligned)", kSourceFlatbedCenter, kPaperSourceFlatbed, 0, kAlignCenter},
    {"Automatic Document Feeder(left aligned)", kSourceAdfLeft, kPaperSourceFeeder, 0, kAlignLeft},
    {"Automatic Document Feeder(right aligned)", kSourceAdfRight, kPaperSourceFeeder, 0, kAlignRight},
    {"Automatic Document Feeder(center aligned)", kSourceAdfCenter, kPaperSourceFeeder, 0, kAlignCenter},
    {"Automatic Document Feeder(left aligned,Duplex)", kSourceAdfLeftDuplex, kPaperSourceFeeder, 1,
     kAlignLeft},
    {"Automatic Document Feeder(right aligned,Duplex)", kSourceAdfRightDuplex, kPaperSourceFeeder, 1,
     kAlignRight},
    {"Automatic Document Feeder(center aligned,Duplex)", kSourceAdfCenterDuplex, kPaperSourceFeeder, 1,
     kAlignCenter},
    {"Card Slot", kSourceCard, kPaperSourceCardSlot, 0, kAlignLeft},
    {"Card Slot(Duplex)", kSourceCardDuplex, kPaperSourceCardSlot, 1, kAlignLeft},
};
inline constexpr int kScanSourceCount = static_cast<int>(sizeof kScanSources / sizeof kScanSources[0]);

// The source of an id, or null.
constexpr const ScanSource *scan_source(int id) {
    return id >= 0 && id < kScanSourceCount ? &kScanSources[id] : nullptr;
}

constexpr bool scan_sources_in_id_order() {
    for (int i = 0; i < kScanSourceCount; ++i)
        if (kScanSources[i].id != i)
            return false;
    return true;
}
static_assert(scan_sources_in_id_order(), "a source's id is its position");
static_assert(kScanSourceCount == 12, "twelve sources");
static_assert(kMenuModeCount <= kScanModeCount, "the offered modes come first");

#endif
