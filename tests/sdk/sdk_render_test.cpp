// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The page renderer of the simulated SDK: sizes agree with the backend's area arithmetic,
// the formats derive from one colour page, and the page shows what a person looks for.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "sim_render.h"

namespace {

// The backend's conversion of whole millimetres to pixels (float product, then double).
int64_t backend_px(int64_t mm, int dpi) {
    // A float holds whole numbers exactly up to 16777216, and the largest product tested, 1000 *
    // 9600, stays below that. The cast then cuts the fraction: 210 mm at 300 dpi is 63000 * 10 /
    // 254 = 2480.3, so 2480.
    float product = static_cast<float>(mm) * static_cast<float>(dpi);
    return static_cast<int32_t>(static_cast<double>(product) * 10.0 / 254.0);
}

TEST(RenderSize, WholeMillimetresGiveTheBackendsPixelCount) {
    const int dpis[] = {75, 100, 150, 200, 240, 300, 400, 600, 800, 1200, 2400, 4800, 9600};
    for (int dpi : dpis) {
        for (int64_t mm = 0; mm <= 1000; ++mm) {
            int64_t px = backend_px(mm, dpi);
            // The simulator takes hundredths of a millimetre, hence the factor 100.
            ASSERT_EQ(sim_length_to_px(mm * 100, dpi), px) << mm << " mm at " << dpi;
            // The second function rounds to the nearest multiple of 16, halves upwards: 297 mm at
            // 300 dpi is 3507 pixels, 3515 after adding 8, and 3504 once the low four bits are
            // cleared.
            ASSERT_EQ(sim_length_to_px16(mm * 100, dpi), (px + 8) & ~int64_t(15)) << mm << " mm at " << dpi;
        }
    }
    // Negative lengths and resolutions give -1 rather than 0, because 0 is the proper answer for a
    // length of zero.
    EXPECT_EQ(sim_length_to_px(-1, 300), -1);
    EXPECT_EQ(sim_length_to_px16(100, -300), -1);
}

TEST(RenderSize, SpecFromScanParam) {
    auto param = [](int colortype, int dpix, int dpiy, int w, int h, int unit) {
        ScanParam p;
        // Zeroing the record first gives the fields not set below a known value.
        memset(&p, 0, sizeof p);
        p.resolutionX = dpix;
        p.resolutionY = dpiy;
        p.colortype = colortype;
        p.scanAreaInfo.areaSelected = 1;
        p.scanAreaInfo.selectArea.width = w;
        p.scanAreaInfo.selectArea.height = h;
        p.scanAreaInfo.selectArea.unit = unit;
        return p;
    };
    // Colour and gray sizes are rounded to multiples of 16, while one-bit pages keep the exact
    // height: the same 29700 gives 3504 in colour and 3507 in black and white. In thousandths of
    // an inch, 8500 at 100 dpi is 850 pixels, rounded to 848. The 2540 at 100 and 200 dpi is one
    // inch, so 100 becomes 96 and 200 becomes 208.
    const struct {
        const char *what;
        ScanParam p;
        int method, padding;
        bool ok;
        int w, h, depth, expect_method, expect_padding;
    } cases[] = {
        {"colour keeps no padding", param(5, 300, 300, 21000, 29700, 1), 0, 5, true, 2480, 3504, 24, 0, 0},
        {"bw threshold with padding", param(1, 300, 300, 21000, 29700, 1), 0, 5, true, 2480, 3507, 1, 0, 5},
        {"bw follows the device method", param(1, 300, 300, 21000, 29700, 1), 1, 0, true, 2480, 3507, 1, 1,
         0},
        {"error diffusion is always diffusion", param(2, 300, 300, 21000, 29700, 1), 0, 0, true, 2480, 3507,
         1, 1, 0},
        {"thousandths of an inch", param(3, 100, 100, 8500, 11000, 0), 0, 0, true, 848, 1104, 8, 0, 0},
        {"separate x and y resolutions", param(3, 100, 200, 2540, 2540, 1), 0, 0, true, 96, 208, 8, 0, 0},
        {"unknown colour type", param(0, 300, 300, 21000, 29700, 1), 0, 0, false, 0, 0, 0, 0, 0},
        {"colour type 6", param(6, 300, 300, 21000, 29700, 1), 0, 0, false, 0, 0, 0, 0, 0},
        {"resolution above 9600", param(5, 9601, 9601, 100, 100, 1), 0, 0, false, 0, 0, 0, 0, 0},
        {"zero height", param(5, 300, 300, 100, 0, 1), 0, 0, false, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SimPageSpec spec;
        // A width no page can have, so that a rejected request which still wrote to the spec is
        // noticed.
        spec.width = -7;
        ASSERT_EQ(sim_spec_from_scan_param(c.p, c.method, c.padding, &spec), c.ok);
        if (!c.ok) {
            EXPECT_EQ(spec.width, -7) << "untouched";
            continue;
        }
        EXPECT_EQ(spec.width, c.w);
        EXPECT_EQ(spec.height, c.h);
        EXPECT_EQ(spec.bitDepth, c.depth);
        // The method has a meaning only for one-bit pages, so other depths are not compared.
        if (c.depth == 1) {
            EXPECT_EQ(spec.oneBitMethod, c.expect_method);
        }
        EXPECT_EQ(spec.padding, c.expect_padding);
    }
}

// Padding and one-bit method are not set here; tests that depend on them set them on the result.
SimPageSpec page(int w, int h, int depth, int number = 1, int side = SIM_SIDE_FRONT) {
    SimPageSpec s;
    s.width = w;
    s.height = h;
    s.bitDepth = depth;
    s.pageNumber = number;
    s.side = side;
    return s;
}

TEST(RenderFormats, GrayAndOneBitComeFromTheColourPage) {
    // The width is 339, not a multiple of 8, so one-bit rows take 43 bytes and end in five spare
    // bits.
    const SimPageSpec colour = page(21 * 16 + 3, 29 * 12, 24, 7, SIM_SIDE_BACK);
    SimPageSpec gray = colour, bw = colour, diff = colour;
    gray.bitDepth = 8;
    bw.bitDepth = 1;
    bw.padding = 2;
    diff.bitDepth = 1;
    diff.oneBitMethod = SIM_ONEBIT_DIFFUSION;
    std::vector<unsigned char> c = sim_render_page(colour), g = sim_render_page(gray),
                               b = sim_render_page(bw), d = sim_render_page(diff);
    const size_t W = static_cast<size_t>(colour.width), H = static_cast<size_t>(colour.height);
    // The sizes must hold before the loop, which indexes all four buffers by them.
    ASSERT_EQ(c.size(), 3 * W * H);
    ASSERT_EQ(g.size(), W * H);
    // Row bytes are rounded up, then the padding is added: 43 + 2 = 45. The diffusion page has no
    // padding, so its rows are 43 bytes.
    const size_t stride = (W + 7) / 8 + 2;
    ASSERT_EQ(b.size(), stride * H);
    const size_t dstride = (W + 7) / 8;
    ASSERT_EQ(d.size(), dstride * H);
    size_t black_t = 0, black_d = 0;
    long long dark_sum = 0;
    for (size_t y = 0; y < H; ++y) {
        for (size_t x = 0; x < W; ++x) {
            const unsigned char *p = &c[3 * (y * W + x)];
            // The weights add up to 1000 and the 500 rounds to nearest. Pure red gives (76245 +
            // 500) / 1000 = 76, which is black at the threshold of 128; pure yellow gives 226,
            // which is white.
            unsigned char lum =
                static_cast<unsigned char>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
            ASSERT_EQ(g[y * W + x], lum) << x << "," << y;
            // The device's rows mark white pixels; a clear bit is black.
            bool black = !(b[y * stride + x / 8] & (0x80 >> (x % 8)));
            ASSERT_EQ(black, lum < 128) << x << "," << y;
            black_t += black;
            // The leftmost pixel is the highest bit of its byte, the same order as the mask used
            // for the threshold page.
            black_d += !((d[y * dstride + x / 8] >> (7 - x % 8)) & 1);
            // Sums darkness, where a black pixel counts 255 and a white one 0.
            dark_sum += 255 - lum;
        }
        // The two padding bytes follow the 43 data bytes of the row and must be zero.
        EXPECT_EQ(b[y * stride + dstride], 0) << "padding";
        EXPECT_EQ(b[y * stride + dstride + 1], 0) << "padding";
    }
    // Diffusion keeps the page's overall darkness (within a few percent); threshold does not
    // have to, and the two differ.
    double expected_black = static_cast<double>(dark_sum) / 255.0;
    EXPECT_NEAR(static_cast<double>(black_d), expected_black, expected_black * 0.05);
    // Equal counts would suggest that the chosen one-bit method was ignored.
    EXPECT_NE(black_t, black_d);
}

TEST(RenderFormats, OddWidthsLeaveTheSpareBitsClear) {
    // None of these widths is a multiple of 8, so the last data byte of each row has unused bits.
    for (int w : {1, 5, 13, 21}) {
        SCOPED_TRACE(w);
        for (int method : {SIM_ONEBIT_THRESHOLD, SIM_ONEBIT_DIFFUSION}) {
            SimPageSpec s = page(w, 40, 1);
            s.oneBitMethod = method;
            s.padding = 1;
            std::vector<unsigned char> bytes = sim_render_page(s);
            const size_t stride = (static_cast<size_t>(w) + 7) / 8 + 1;
            ASSERT_EQ(bytes.size(), stride * 40);
            // Masks the bits after the last pixel: for width 13 the remainder is 5 and 0xFF >> 5
            // is 0x07, the three low bits. A multiple of 8 would shift by 8 and leave no bits to
            // check.
            const unsigned char spare = static_cast<unsigned char>(0xFF >> (w % 8 == 0 ? 8 : w % 8));
            for (size_t y = 0; y < 40; ++y) {
                // With one byte of padding, stride - 2 is the last data byte and stride - 1 the
                // padding. A set bit means white, so filling a white row with whole 0xFF bytes
                // would fail here.
                EXPECT_EQ(bytes[y * stride + stride - 2] & spare, 0);
                EXPECT_EQ(bytes[y * stride + stride - 1], 0);
            }
        }
    }
}

TEST(RenderFormats, InvalidSpecsRenderNothing) {
    // Size and depth are valid in this spec and the next, so only the one changed field can cause
    // the refusal.
    SimPageSpec bad_method = page(16, 16, 1);
    bad_method.oneBitMethod = 5;
    SimPageSpec bad_padding = page(16, 16, 1);
    bad_padding.padding = -1;
    const SimPageSpec cases[] = {page(0, 10, 24), page(10, 0, 8), page(10, 10, 16),
                                 page(-3, 10, 1), bad_method,     bad_padding};
    for (const SimPageSpec &s : cases) {
        // The buffer is far smaller than a page; the refusal has to come before anything is
        // written to it.
        unsigned char sentinel[4] = {1, 2, 3, 4};
        EXPECT_FALSE(sim_render_page(s, sentinel));
        EXPECT_EQ(sentinel[0], 1);
        EXPECT_TRUE(sim_render_page(s).empty());
        // A size of zero agrees with the empty vector, so a caller that asks for the size first
        // also learns that there is no page.
        EXPECT_EQ(sim_page_bytes(s), 0u);
    }
}

TEST(RenderContent, TinyAndNarrowPagesRender) {
    const int sizes[][2] = {{1, 1}, {16, 16}, {3, 1000}, {1000, 3}, {17, 5}};
    for (const auto &sz : sizes) {
        for (int depth : {1, 8, 24}) {
            // A six-digit page number on a page as small as one pixel makes the drawing exceed the
            // page, so it has to be clipped. Only the size of the result is checked.
            SimPageSpec s = page(sz[0], sz[1], depth, 123456);
            EXPECT_EQ(sim_render_page(s).size(), sim_page_bytes(s));
        }
    }
}

TEST(RenderContent, PageNumberAndSideChangeThePageAndNothingElseDoes) {
    const SimPageSpec base = page(400, 560, 24, 3);
    // Each copy differs from the base in one field, so a difference in the bytes has a single
    // cause.
    SimPageSpec other_number = base, back = base;
    other_number.pageNumber = 4;
    back.side = SIM_SIDE_BACK;
    std::vector<unsigned char> a = sim_render_page(base);
    EXPECT_EQ(a, sim_render_page(base)) << "deterministic";
    EXPECT_NE(a, sim_render_page(other_number));
    EXPECT_NE(a, sim_render_page(back));
}

TEST(RenderContent, ColourPageShowsBarsRampTextAndTitle) {
    // This is A4 at 300 dpi, the size the colour case of SpecFromScanParam arrives at.
    const SimPageSpec s = page(2480, 3504, 24, 12);
    std::vector<unsigned char> c = sim_render_page(s);
    const size_t W = 2480;
    // Colours are collected as 0xRRGGBB, so the bars can be looked up by value wherever they
    // stand.
    std::set<uint32_t> colours;
    bool ramp = false;
    size_t dark_rows = 0;
    for (size_t y = 0; y < 3504; ++y) {
        const unsigned char *row = &c[3 * y * W];
        for (size_t x = 0; x < W; ++x)
            colours.insert(static_cast<uint32_t>(row[3 * x]) << 16 | row[3 * x + 1] << 8 | row[3 * x + 2]);
        // A ramp row: grey pixels rising from black to white across the page.
        unsigned char prev = 0;
        // Only the middle of the row is examined, columns 248 to 2231, leaving a tenth at each
        // side. Equal neighbours are allowed, because 1984 columns share at most 256 gray levels.
        bool rising = true;
        size_t grey = 0;
        for (size_t x = W / 10; x < W - W / 10; ++x) {
            const unsigned char *p = &row[3 * x];
            if (p[0] != p[1] || p[1] != p[2] || p[0] < prev)
                rising = false;
            prev = p[0];
            ++grey;
        }
        // A row of one gray also never falls, so the ends must differ as well: below 40 at the
        // left and above 215 at the right.
        if (rising && grey && row[3 * (W / 10)] < 40 && row[3 * (W - W / 10 - 1)] > 215)
            ramp = true;
        size_t dark = 0;
        for (size_t x = 0; x < W; ++x)
            dark += row[3 * x] < 80 && row[3 * x + 1] < 80 && row[3 * x + 2] < 80;
        // More than a quarter of the row, 620 pixels, must be dark. A row that is dark from edge
        // to edge is not counted as text.
        if (dark > W / 4 && dark < W)
            ++dark_rows;
    }
    for (uint32_t bar : {0xFFFF00u, 0x00FFFFu, 0x00FF00u, 0xFF00FFu, 0xFF0000u, 0x0000FFu, 0x000000u})
        EXPECT_TRUE(colours.count(bar)) << std::hex << bar;
    // This blue differs from the bar's 0x0000FF, so the bars can't satisfy the check. The page is
    // a front because that is the default of page().
    EXPECT_TRUE(colours.count(0x0000AAu)) << "the front's side word";
    EXPECT_TRUE(ramp);
    EXPECT_GT(dark_rows, 300u) << "lines of text";
}

} // namespace
