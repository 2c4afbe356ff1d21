// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Page renderer of the simulated scanner SDK, and the page geometry it derives from a
// ScanParam record. Pure functions: the same inputs always give the same bytes, so tests
// can compute exactly what the simulated SDK hands out for page N, side S, mode and size.
//
// Page size in pixels
// -------------------
// A length L (in 0.01 mm) at D dpi is
//     px(L)   = floor(L * D / 2540)            (exact 64-bit integer arithmetic)
//     px16(L) = (px(L) + 8) with the lowest four bits cleared (nearest multiple of 16,
//               halves up)
// which is the backend's own conversion of a whole-millimetre area (millimetres times
// dpi, times 10, divided by 254, cut toward zero; then rounded to 16 pixels) for every
// length that is a whole number of millimetres, so that the parameters the backend
// reports before a scan and the delivered page agree for an area starting at 0.
//     width  = px16(area width) at resolutionX                       in every mode
//     height = px16(area height) at resolutionY for grey and colour,
//              px(area height) at resolutionY for the 1-bit modes
// A size that comes out as 0 becomes 16, as the backend widens an empty area by 16.
// The area is selectArea.width/height when areaSelected is not 0, otherwise the custom
// paper size (customPaperSize.size.x/y). A unit word of 0 means 1/1000 inch (converted
// to 0.01 mm as L * 254 / 100, cut toward zero); any other value 0.01 mm.
//
// Colour types (ScanParam.colortype) and the page format, as common/scan_modes.h declares them
//     1  black & white        1 bit per pixel, threshold (or the device's one_bit_method)
//     2  error-diffusion gray 1 bit per pixel, Floyd-Steinberg error diffusion
//     3  true gray            8 bits per pixel
//     4  gray                 8 bits per pixel
//     5  24-bit colour        R, G, B bytes per pixel
// 1-bit rows: bit 7 of the first byte is the leftmost pixel, a set bit is white (the
// device's convention; the backend inverts every byte into SANE's set bit = black); the
// unused bits of the last byte and the padding bytes are 0. bytesPerLine is
// (width + 7) / 8 + padding for 1-bit, width for gray, 3 * width for colour.
//
// Content: a white page with a thin frame, "PAGE <n>" in large letters with the side
// ("FRONT" or "BACK") beside it, a grey ramp from black to white, eight colour bars
// (white, yellow, cyan, green, magenta, red, blue, black) and lines of text-like blocks
// whose word lengths depend on the page number and side. Grey is the luminance
// (299 R + 587 G + 114 B + 500) / 1000 of the colour page; threshold 1-bit pixels are
// black (bit clear) where that grey is below 128.
#ifndef TAMRIX_SDK_SIM_RENDER_H
#define TAMRIX_SDK_SIM_RENDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk_records.h"

// How 1-bit rows are made from grey.
enum SimOneBitMethod { SIM_ONEBIT_THRESHOLD = 0, SIM_ONEBIT_DIFFUSION = 1 };

// Sides of a sheet.
enum SimSide { SIM_SIDE_FRONT = 0, SIM_SIDE_BACK = 1 };

struct SimPageSpec {
    int32_t width = 0; // pixels per line, > 0
    int32_t height = 0; // lines, > 0
    int32_t bitDepth = 24; // 1, 8 or 24
    int32_t oneBitMethod = SIM_ONEBIT_THRESHOLD; // for bitDepth 1
    int32_t padding = 0; // extra bytes at the end of each 1-bit row
    int32_t pageNumber = 1; // printed on the page
    int32_t side = SIM_SIDE_FRONT;
};

// px() and px16() above; both return -1 for a negative length or dpi.
int64_t sim_length_to_px(int64_t length_001mm, int32_t dpi);
int64_t sim_length_to_px16(int64_t length_001mm, int32_t dpi);

// Fills spec->width, height, bitDepth, oneBitMethod and padding from a ScanParam as the
// simulated SDK does (see above). `one_bit_method` applies to colour type 1 (type 2 is
// always diffusion); `padding` to 1-bit pages. Returns false when the record cannot
// describe a page (unknown colour type, a resolution outside 1..9600, an empty or
// negative area); spec is then untouched.
bool sim_spec_from_scan_param(const ScanParam &param, int32_t one_bit_method, int32_t padding,
                              SimPageSpec *spec);

// Bytes of one row and of the whole page.
size_t sim_row_bytes(const SimPageSpec &spec);
size_t sim_page_bytes(const SimPageSpec &spec);

// Renders the page into `out`, which has room for sim_page_bytes(spec) bytes. Returns
// false (and writes nothing) for an invalid spec.
bool sim_render_page(const SimPageSpec &spec, unsigned char *out);

// The same into a new vector (empty for an invalid spec).
std::vector<unsigned char> sim_render_page(const SimPageSpec &spec);

#endif
