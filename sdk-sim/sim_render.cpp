// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Page renderer of the simulated scanner SDK; see sim_render.h for the page it draws.
#include "sim_render.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "scan_modes.h"

namespace {

// Draws a synthetic test page row by row. A layout is worked out once from the page size, each row
// is painted as RGB into a scratch buffer, and that row is then copied, reduced to grey,
// thresholded or diffused into the caller's buffer. A scan record can be turned into the size and
// depth of such a page first, with page number and side left to the caller. One validity check
// guards both the byte counts and the renderer, so an invalid spec gives 0 bytes and no output.
// Nothing survives between calls; only the diffusion errors pass from one row to the next.
const int64_t kMaxDpi = 9600;

struct Rgb {
    unsigned char r, g, b;
};

const Rgb kFrame = {110, 110, 110};
const Rgb kTitle = {0, 0, 0};
const Rgb kFrontMark = {0, 0, 170};
const Rgb kBackMark = {170, 0, 0};
const Rgb kText = {45, 45, 45};
const Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

// 5 x 7 letters of the few words the page shows.
struct Glyph {
    char ch;
    // Indexed as rows[0..6][0..4] without a length check, so a new glyph needs seven strings of
    // five characters.
    const char *rows[7];
};
// Covers the digits, the letters of PAGE, FRONT and BACK, and the minus sign that a negative page
// number prints. The space has no entry and stays blank.
const Glyph kGlyphs[] = {
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
};

const Glyph *find_glyph(char c) {
    for (const Glyph &g : kGlyphs)
        if (g.ch == c)
            return &g;
    return nullptr; // blank
}

uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Each argument is altered differently before mixing, so swapping page and line, for instance,
// gives another value. The unsigned products wrap modulo 2^32, which keeps the result equal on
// every platform.
uint32_t hash3(uint32_t a, uint32_t b, uint32_t c) {
    return mix(a * 0x9e3779b1U ^ mix(b + 0x632be5abU) ^ mix(c * 0x85ebca77U + 1));
}

// One line of large letters: its text, top row, scale (pixels per font dot) and colour.
struct TextLine {
    std::string text;
    int64_t top = 0;
    int64_t left = 0;
    int64_t scale = 0; // 0: not drawn
    Rgb colour = kTitle;
};

// Row positions of the page's parts, worked out once per page.
struct Layout {
    // Kept in 64 bits so that products such as H * 9 or x * 255 cannot overflow for any 32-bit
    // page size.
    int64_t W = 0, H = 0;
    int64_t frame = 1;
    int64_t left = 0, right = 0; // content columns [left, right)
    TextLine title, side;
    int64_t rampTop = 0, rampBottom = 0;
    int64_t barsTop = 0, barsBottom = 0;
    int64_t textTop = 0, textBottom = 0, pitch = 1, ink = 1, unit = 1;
};

// Stacks the parts from top to bottom, each placed relative to the one above. For 832 x 1168
// pixels, page 1, front: frame 4, columns 34 to 798, title scale 15 at row 46, side scale 7 at row
// 181, ramp 260 to 330, bars 353 to 446, text 492 to 1110.
Layout make_layout(const SimPageSpec &spec) {
    Layout l;
    l.W = spec.width;
    l.H = spec.height;
    int64_t shorter = l.W < l.H ? l.W : l.H;
    l.frame = shorter / 200 > 0 ? shorter / 200 : 1;
    int64_t margin = l.W / 24;
    // Keeps the content at least one pixel clear of the frame. On a very narrow page right can
    // then fall below left, which is why span is clamped to 0 for the scale divisions.
    if (margin < l.frame + 1)
        margin = l.frame + 1;
    l.left = margin;
    l.right = l.W - margin;
    int64_t span = l.right > l.left ? l.right - l.left : 0;

    l.title.text = "PAGE " + std::to_string(spec.pageNumber);
    l.side.text = spec.side == SIM_SIDE_BACK ? "BACK" : "FRONT";
    l.side.colour = spec.side == SIM_SIDE_BACK ? kBackMark : kFrontMark;

    // The title takes 9 % of the height over 7 dot rows. The width limit counts 6 columns per
    // character, five of glyph and one of gap, so a long page number shrinks the title instead of
    // running off the page.
    int64_t s = (l.H * 9 / 100) / 7;
    int64_t fit = span / (6 * static_cast<int64_t>(l.title.text.size()));
    if (fit < s)
        s = fit;
    l.title.scale = s > 0 ? s : 0;
    l.title.top = l.H * 4 / 100 > l.frame ? l.H * 4 / 100 : l.frame + 1;
    l.title.left = l.left;

    // Half the title's scale, except that a title of scale 1 keeps the side at 1 rather than
    // losing it to the division.
    int64_t s2 = s / 2 > 0 ? s / 2 : s;
    int64_t fit2 = span / (6 * static_cast<int64_t>(l.side.text.size()));
    if (fit2 < s2)
        s2 = fit2;
    l.side.scale = s2 > 0 ? s2 : 0;
    // Seven glyph rows plus two blank ones. A title too small to draw counts as scale 1, so the
    // parts below still move down.
    l.side.top = l.title.top + 9 * (l.title.scale > 0 ? l.title.scale : 1);
    l.side.left = l.left;

    int64_t gap = l.H / 50;
    int64_t headerEnd = l.side.top + 8 * (l.side.scale > 0 ? l.side.scale : 1);
    l.rampTop = headerEnd + gap;
    l.rampBottom = l.rampTop + l.H * 6 / 100;
    l.barsTop = l.rampBottom + gap;
    l.barsBottom = l.barsTop + l.H * 8 / 100;
    l.textTop = l.barsBottom + l.H / 25;
    l.textBottom = l.H - l.H / 20;
    // The pitch is a divisor later, and its minimum of 3 leaves one inked row and two blank ones,
    // so text lines stay apart even on tiny pages.
    l.pitch = l.H / 40 > 3 ? l.H / 40 : 3;
    l.ink = l.pitch * 6 / 10 > 0 ? l.pitch * 6 / 10 : 1;
    l.unit = l.W / 120 > 0 ? l.W / 120 : 1;
    return l;
}

// Does no bounds check: x must lie in [0, W).
void put(unsigned char *row, int64_t x, Rgb c) {
    row[3 * x] = c.r;
    row[3 * x + 1] = c.g;
    row[3 * x + 2] = c.b;
}

// Paints the half-open range [x0, x1) after clipping it to the row, so callers may pass ranges
// that stick out at either end.
void fill(unsigned char *row, int64_t W, int64_t x0, int64_t x1, Rgb c) {
    if (x0 < 0)
        x0 = 0;
    if (x1 > W)
        x1 = W;
    for (int64_t x = x0; x < x1; ++x)
        put(row, x, c);
}

void draw_text_row(const TextLine &t, int64_t y, int64_t W, unsigned char *row) {
    // Rejecting scale 0 here also protects the division below. Past this test gy is 0 to 6: with
    // top 46 and scale 15, row 80 gives 34 / 15 = 2, the third glyph row.
    if (t.scale <= 0 || y < t.top || y >= t.top + 7 * t.scale)
        return;
    int64_t gy = (y - t.top) / t.scale;
    for (size_t i = 0; i < t.text.size(); ++i) {
        const Glyph *g = find_glyph(t.text[i]);
        if (!g)
            continue;
        int64_t cx = t.left + static_cast<int64_t>(i) * 6 * t.scale;
        for (int gx = 0; gx < 5; ++gx) {
            if (g->rows[gy][gx] != '#')
                continue;
            fill(row, W, cx + gx * t.scale, cx + (gx + 1) * t.scale, t.colour);
        }
    }
}

// Text-like blocks of one line: words of 2 to 8 units with one unit between them; a
// line ends somewhere in its last fifth, every seventh line is a paragraph break.
void draw_words_row(const Layout &l, const SimPageSpec &spec, int64_t line, unsigned char *row) {
    if (line % 7 == 6)
        return;
    uint32_t page = static_cast<uint32_t>(spec.pageNumber);
    uint32_t side = static_cast<uint32_t>(spec.side);
    int64_t span = l.right - l.left;
    if (span <= 0)
        return;
    // Cuts 0 to 4 twenty-fifths off the right end: with a span of 764 that is 0, 30, 61, 91 or 122
    // pixels. The hash depends on the line and not on y, so all pixel rows of a line end at the
    // same column.
    int64_t end =
        l.right - static_cast<int64_t>(hash3(page, side, static_cast<uint32_t>(line)) % 5) * span / 25;
    // The last line before a paragraph break is shorter, ending between 50 % and 80 % of the span.
    if (line % 7 == 5)
        end = l.left + span / 2 +
              static_cast<int64_t>(hash3(page, side + 7, static_cast<uint32_t>(line)) % 4) * span / 10;
    int64_t x = l.left;
    for (uint32_t w = 0; x < end; ++w) {
        // w numbers the word within its line, giving each its own length of 2 to 8 units. As unit
        // is at least 1, x grows in every round and the loop ends.
        int64_t len = (2 + hash3(page * 31 + side, static_cast<uint32_t>(line), w) % 7) * l.unit;
        int64_t x1 = x + len < end ? x + len : end;
        fill(row, l.W, x, x1, kText);
        x = x1 + l.unit;
    }
}

void render_rgb_row(const Layout &l, const SimPageSpec &spec, int64_t y, unsigned char *row) {
    const int64_t W = l.W;
    // The caller reuses one row buffer, so the previous row has to be wiped first.
    memset(row, 255, static_cast<size_t>(3 * W));
    if (y < l.frame || y >= l.H - l.frame) {
        fill(row, W, 0, W, kFrame);
        return;
    }
    fill(row, W, 0, l.frame, kFrame);
    fill(row, W, W - l.frame, W, kFrame);
    int64_t span = l.right - l.left;
    draw_text_row(l.title, y, W, row);
    draw_text_row(l.side, y, W, row);
    if (span > 0 && y >= l.rampTop && y < l.rampBottom) {
        for (int64_t x = l.left; x < l.right; ++x) {
            // Dividing by span - 1 makes the last column exactly 255; a span of 1 would divide by
            // zero and gets black instead. With a span of 764, offset 382 gives 127.
            unsigned char v = span > 1 ? static_cast<unsigned char>((x - l.left) * 255 / (span - 1)) : 0;
            put(row, x, Rgb{v, v, v});
        }
    } else if (span > 0 && y >= l.barsTop && y < l.barsBottom) {
        // The offset is below span, so the index stays within 0 to 7. With a span of 764, offset
        // 95 is still bar 0 and offset 96 starts bar 1.
        for (int64_t x = l.left; x < l.right; ++x)
            put(row, x, kBars[(x - l.left) * 8 / span]);
    } else if (y >= l.textTop && y < l.textBottom) {
        int64_t line = (y - l.textTop) / l.pitch;
        if ((y - l.textTop) % l.pitch < l.ink)
            draw_words_row(l, spec, line, row);
    }
}

// The weights add up to 1000, so equal channels keep their value: 255 stays 255 and the text's 45
// stays 45. Yellow becomes 226 and magenta 105.
inline unsigned char luminance(const unsigned char *p) {
    return static_cast<unsigned char>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
}

bool spec_valid(const SimPageSpec &spec) {
    if (spec.width <= 0 || spec.height <= 0)
        return false;
    if (spec.bitDepth != 1 && spec.bitDepth != 8 && spec.bitDepth != 24)
        return false;
    // Padding and method matter to 1-bit pages only, so other depths are accepted whatever these
    // fields hold.
    if (spec.bitDepth == 1 && (spec.padding < 0 || spec.padding > 4096))
        return false;
    if (spec.bitDepth == 1 && spec.oneBitMethod != SIM_ONEBIT_THRESHOLD &&
        spec.oneBitMethod != SIM_ONEBIT_DIFFUSION)
        return false;
    return true;
}

} // namespace

int64_t sim_length_to_px(int64_t length_001mm, int32_t dpi) {
    if (length_001mm < 0 || dpi < 0)
        return -1;
    return length_001mm * dpi / 2540;
}

int64_t sim_length_to_px16(int64_t length_001mm, int32_t dpi) {
    int64_t px = sim_length_to_px(length_001mm, dpi);
    // Tested before rounding, because (-1 + 8) with the low four bits cleared would turn the error
    // into 0.
    if (px < 0)
        return -1;
    return (px + 8) & ~static_cast<int64_t>(15);
}

bool sim_spec_from_scan_param(const ScanParam &param, int32_t one_bit_method, int32_t padding,
                              SimPageSpec *spec) {
    const ScanMode *mode = scan_mode_of_color_type(param.colortype);
    if (mode == nullptr || !spec)
        return false;
    int32_t depth = scan_mode_pixel_bits(*mode);
    if (param.resolutionX <= 0 || param.resolutionX > kMaxDpi)
        return false;
    if (param.resolutionY <= 0 || param.resolutionY > kMaxDpi)
        return false;
    const ScanAreaInfo &a = param.scanAreaInfo;
    int64_t w, h;
    int32_t unit;
    if (a.areaSelected) {
        w = a.selectArea.width;
        h = a.selectArea.height;
        unit = a.selectArea.unit;
    } else {
        w = a.customPaperSize.size.x;
        h = a.customPaperSize.size.y;
        unit = a.customPaperSize.unit;
    }
    if (w <= 0 || h <= 0)
        return false;
    // The product is formed before the division to keep precision: 8500 becomes 21590, while 85 *
    // 254 alone would need no cut.
    if (unit == 0) { // thousandths of an inch
        w = w * 254 / 100;
        h = h * 254 / 100;
        if (w <= 0 || h <= 0)
            return false;
    }
    int64_t pw = sim_length_to_px16(w, param.resolutionX);
    int64_t ph =
        mode->linesTo16 ? sim_length_to_px16(h, param.resolutionY) : sim_length_to_px(h, param.resolutionY);
    // An area below half a step rounds to 0 and would fail spec_valid later. The width is a
    // multiple of 16 from here on, so 1-bit rows made from a scan record have no unused bits in
    // their last pixel byte.
    if (pw == 0)
        pw = 16;
    if (ph == 0)
        ph = 16;
    // Both values must fit the 32-bit fields, and the limit keeps three bytes per pixel of width
    // below INT32_MAX too.
    if (pw > INT32_MAX / 4 || ph > INT32_MAX / 4)
        return false;
    // Nothing is stored until every check has passed. pageNumber and side keep what the caller
    // set.
    spec->width = static_cast<int32_t>(pw);
    spec->height = static_cast<int32_t>(ph);
    spec->bitDepth = depth;
    // one_bit_method is passed on unchecked; an unknown value is rejected by spec_valid when the
    // depth is 1.
    spec->oneBitMethod = param.colortype == kColorTypeErrorDiffusion ? SIM_ONEBIT_DIFFUSION : one_bit_method;
    spec->padding = depth == 1 ? padding : 0;
    return true;
}

size_t sim_row_bytes(const SimPageSpec &spec) {
    if (!spec_valid(spec))
        return 0;
    size_t w = static_cast<size_t>(spec.width);
    switch (spec.bitDepth) {
    case 1:
        // Rounds up to whole bytes before padding: 10 pixels take 2 bytes.
        return (w + 7) / 8 + static_cast<size_t>(spec.padding);
    case 8:
        return w;
    default:
        return 3 * w;
    }
}

size_t sim_page_bytes(const SimPageSpec &spec) {
    return sim_row_bytes(spec) * static_cast<size_t>(spec_valid(spec) ? spec.height : 0);
}

bool sim_render_page(const SimPageSpec &spec, unsigned char *out) {
    if (!spec_valid(spec) || !out)
        return false;
    const Layout l = make_layout(spec);
    const size_t W = static_cast<size_t>(spec.width);
    const size_t stride = sim_row_bytes(spec);
    std::vector<unsigned char> rgb(3 * W);
    // Error rows of the diffusion, one pixel of slack at each end; errors in 1/16 units.
    std::vector<int32_t> err_cur, err_next;
    if (spec.bitDepth == 1 && spec.oneBitMethod == SIM_ONEBIT_DIFFUSION) {
        err_cur.assign(W + 2, 0);
        err_next.assign(W + 2, 0);
    }
    for (int64_t y = 0; y < spec.height; ++y) {
        render_rgb_row(l, spec, y, rgb.data());
        unsigned char *dst = out + static_cast<size_t>(y) * stride;
        if (spec.bitDepth == 24) {
            memcpy(dst, rgb.data(), 3 * W);
        } else if (spec.bitDepth == 8) {
            for (size_t x = 0; x < W; ++x)
                dst[x] = luminance(&rgb[3 * x]);
        } else {
            // Pixels are only ever OR-ed in, so black pixels, unused bits and padding rely on this
            // clearing.
            memset(dst, 0, stride);
            if (spec.oneBitMethod == SIM_ONEBIT_THRESHOLD) {
                // Of the eight bars the first four (grey 255, 226, 179, 150) come out white and
                // the last four (105, 76, 29, 0) black.
                for (size_t x = 0; x < W; ++x)
                    if (luminance(&rgb[3 * x]) >= 128)
                        dst[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            } else {
                // After the swap this row holds errors that were already used, and they must not
                // be added again.
                std::fill(err_next.begin(), err_next.end(), 0);
                for (size_t x = 0; x < W; ++x) {
                    // Pixel x owns slot x + 1, so the neighbours at x - 1 and x + 1 exist even at
                    // the row's ends.
                    int32_t v = luminance(&rgb[3 * x]) * 16 + err_cur[x + 1];
                    int32_t target = v < 128 * 16 ? 0 : 255 * 16;
                    if (target != 0)
                        dst[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
                    // A frame pixel of grey 110 without carried error gives v = 1760, below 2048,
                    // so it is black with e = 1760: 770 goes right, 330, 550 and 110 to the row
                    // below. The next pixel reaches 2530 and turns white with e = -1550. Each
                    // share is cut toward zero.
                    int32_t e = v - target;
                    err_cur[x + 2] += e * 7 / 16;
                    err_next[x] += e * 3 / 16;
                    err_next[x + 1] += e * 5 / 16;
                    err_next[x + 2] += e * 1 / 16;
                }
                err_cur.swap(err_next);
            }
        }
    }
    return true;
}

std::vector<unsigned char> sim_render_page(const SimPageSpec &spec) {
    std::vector<unsigned char> out(sim_page_bytes(spec));
    // An invalid spec has 0 bytes and stops here, before the renderer is handed the data pointer
    // of an empty vector.
    if (out.empty() || !sim_render_page(spec, out.data()))
        out.clear();
    return out;
}
