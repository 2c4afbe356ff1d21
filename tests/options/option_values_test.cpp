// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Option values: setting and reading, the consequences between options, the scan area,
// the SANE parameters and the settings the scan job reads.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "option_fixture.h"

using namespace optfix;

namespace {

// The tests compare info with this for equality, so a set that also raised SANE_INFO_INEXACT, or
// raised one reload flag alone, fails.
const SANE_Int RELOAD_BOTH = SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;

// gtest builds a new fixture object for each TEST_F, so a value set in one test never reaches the
// next. Within a test the handle is shared, and the table tests below rely on that: a refused row
// expects the value that an earlier row stored.
class OptionValues : public ::testing::Test {
  protected:
    Handle h;
    void SetUp() override {
        make_rich(h->dev_cap);
        // The capabilities must be filled in first, because InitOptions derives the options'
        // ranges from them. A fatal failure here makes gtest skip the test body, so no test runs
        // on a half-built handle.
        ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);
    }
};

// Matching ignores case and works from the start of the entry: "Gray" completes to "Gray[Error
// Diffusion]" and is not confused by "True Gray". A prefix is accepted when one entry alone fits
// it, so the comma after "center aligned" is enough to pick the duplex feeder.
TEST_F(OptionValues, TextOptionsCompleteToTheListSpelling) {
    struct Case {
        int index;
        const char *given;
        SANE_Status status;
        // For a refused mode this is what the row before left behind, so the mode rows depend on
        // their order. For a refused source it is the flatbed set at the top of the loop.
        const char *stored; // value afterwards
        SANE_Int info;
    } cases[] = {
        {optMode, "black & white", SANE_STATUS_GOOD, "Black & White", RELOAD_BOTH},
        {optMode, "TRUE", SANE_STATUS_GOOD, "True Gray", RELOAD_BOTH},
        {optMode, "Gray", SANE_STATUS_GOOD, "Gray[Error Diffusion]", RELOAD_BOTH},
        // "24bit Color" is never offered, and "24bit" is shared by nothing else
        {optMode, "24bit Color", SANE_STATUS_GOOD, "24bit Color[Fast]", RELOAD_BOTH},
        {optMode, "Colour", SANE_STATUS_INVAL, "24bit Color[Fast]", 0},
        // a source brings its own area ranges
        {optScanSrc, "flatbed", SANE_STATUS_GOOD, "FlatBed", RELOAD_BOTH},
        {optScanSrc, "automatic document feeder(center aligned)", SANE_STATUS_GOOD,
         "Automatic Document Feeder(center aligned)", RELOAD_BOTH},
        {optScanSrc, "Automatic Document Feeder(center aligned,", SANE_STATUS_GOOD,
         "Automatic Document Feeder(center aligned,Duplex)", RELOAD_BOTH},
        // left aligned and left aligned,Duplex share this prefix
        {optScanSrc, "Automatic Document Feeder(left", SANE_STATUS_INVAL, "FlatBed", 0},
        {optScanSrc, "Autom", SANE_STATUS_INVAL, "FlatBed", 0},
        {optScanSrc, "Card Slot", SANE_STATUS_INVAL, "FlatBed", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        SANE_Int info = 0;
        // Each source case starts from the flatbed so that a refusal is visible.
        if (c.index == optScanSrc) {
            ASSERT_EQ(set_text(h, optScanSrc, "FlatBed", &info), SANE_STATUS_GOOD);
        }
        // No combination of flags gives -1, so a set that forgets to write info cannot pass on the
        // value left by the flatbed step above.
        info = -1;
        // Receives the caller's text buffer after the call. An accepted abbreviation has to come
        // back in the list spelling, so that a frontend shows the same text that a later read
        // returns.
        std::string rewritten;
        EXPECT_EQ(set_text(h, c.index, c.given, &info, &rewritten), c.status);
        if (c.status == SANE_STATUS_GOOD) {
            EXPECT_EQ(rewritten, c.stored);
            EXPECT_EQ(info, c.info);
        }
        // Checked after refusals too: a refused text must leave the stored value untouched.
        EXPECT_EQ(get_text(h, c.index), c.stored);
    }
}

TEST_F(OptionValues, ModeChangeKeepsBrightnessAndContrastInactive) {
    SANE_Int info = 0;
    ASSERT_EQ(set_text(h, optMode, "True Gray", &info), SANE_STATUS_GOOD);
    // The settings are up to date as soon as the set returns; no separate call is needed to
    // refresh them.
    EXPECT_EQ(h->settings.mode_id, 3);
    EXPECT_TRUE(h->opt[optBrightness].cap & SANE_CAP_INACTIVE);
    EXPECT_TRUE(h->opt[optContrast].cap & SANE_CAP_INACTIVE);
}

// Area values snap down to multiples of 6553, the fixed-point form of 0.1 mm (6553.6, truncated).
// SANE_FIX(100.0) is 6553600, which holds 1000 whole steps, so 6553000 is stored and reported as
// inexact. For 300 mm the value is first limited to 216 mm and then snapped to 2160 steps,
// 14154480. Out-of-range numbers are therefore adjusted, while unlisted resolutions and booleans
// other than 0 and 1 are refused.
TEST_F(OptionValues, WordOptionsAreConstrained) {
    struct Case {
        const char *what;
        int index;
        SANE_Word given;
        SANE_Status status;
        // The rows share one handle, so order matters: both refused resolutions expect the 300 of
        // the first row, and the refused multi-feed values expect the SANE_TRUE set just before
        // them.
        SANE_Word stored; // value afterwards
        SANE_Int info;
    } cases[] = {
        {"listed resolution", optResolution, 300, SANE_STATUS_GOOD, 300, SANE_INFO_RELOAD_PARAMS},
        {"unlisted resolution", optResolution, 250, SANE_STATUS_INVAL, 300, 0},
        {"unsupported template resolution", optResolution, 400, SANE_STATUS_INVAL, 300, 0},
        {"br-x 100.0 mm quantised", optBRX, SANE_FIX(100.0), SANE_STATUS_GOOD, 6553 * 1000,
         SANE_INFO_RELOAD_PARAMS | SANE_INFO_INEXACT},
        {"br-x above the range", optBRX, SANE_FIX(300.0), SANE_STATUS_GOOD, SANE_FIX(216.0) / 6553 * 6553,
         SANE_INFO_RELOAD_PARAMS | SANE_INFO_INEXACT},
        {"tl-y below the range", optTLY, SANE_FIX(-5.0), SANE_STATUS_GOOD, 0,
         SANE_INFO_RELOAD_PARAMS | SANE_INFO_INEXACT},
        {"tl-y on the grid", optTLY, 6553 * 30, SANE_STATUS_GOOD, 6553 * 30, SANE_INFO_RELOAD_PARAMS},
        {"brightness while inactive", optBrightness, SANE_FIX(10.0), SANE_STATUS_GOOD, SANE_FIX(10.0), 0},
        {"contrast clamped", optContrast, SANE_FIX(60.0), SANE_STATUS_GOOD, SANE_FIX(50.0),
         SANE_INFO_INEXACT},
        {"sensitivity", optBlankRemovalLvl, SANE_FIX(75.0), SANE_STATUS_GOOD, SANE_FIX(75.0), 0},
        {"sensitivity rounded to whole percent", optBlankRemovalLvl, SANE_FIX(75.4), SANE_STATUS_GOOD,
         SANE_FIX(75.0), SANE_INFO_INEXACT},
        {"boolean false", optMultiFeedDetect, SANE_FALSE, SANE_STATUS_GOOD, SANE_FALSE, 0},
        {"boolean true", optMultiFeedDetect, SANE_TRUE, SANE_STATUS_GOOD, SANE_TRUE, 0},
        {"boolean 2 refused", optMultiFeedDetect, 2, SANE_STATUS_INVAL, SANE_TRUE, 0},
        {"boolean -1 refused", optMultiFeedDetect, -1, SANE_STATUS_INVAL, SANE_TRUE, 0},
        {"boolean 3 refused", optSkewAdjust, 3, SANE_STATUS_INVAL, SANE_FALSE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SANE_Int info = -1;
        EXPECT_EQ(set_word(h, c.index, c.given, &info), c.status);
        if (c.status == SANE_STATUS_GOOD) {
            // Skipped for refused rows, so the 0 in their info column is not compared with
            // anything. RefusedIndexesAndActions covers info on a refusal.
            EXPECT_EQ(info, c.info);
        }
        EXPECT_EQ(get_word(h, c.index), c.stored);
    }
    // The rows above leave brightness at 10 and contrast at 50, yet the planned job carries 0 for
    // both: a stored value does not by itself reach the job. Multi-feed detection is still 1
    // because the refused values did not disturb it.
    const ScanParam sp = planned_param(h);
    EXPECT_EQ(sp.multifeedDetect, 1);
    EXPECT_EQ(sp.brightness, 0);
    EXPECT_EQ(sp.contrast, 0);
}

TEST_F(OptionValues, BrX100MmGivesAWhole100MmArea) {
    SANE_Int info = 0;
    ASSERT_EQ(set_word(h, optBRX, SANE_FIX(100.0), &info), SANE_STATUS_GOOD);
    EXPECT_EQ(get_word(h, optBRX), 6553000);
    // The stored 6553000 is about 99.99 mm. Cutting off the fraction would give 99 and lose a
    // millimetre of the page, so the settings have to round to the nearest whole millimetre.
    EXPECT_EQ(h->settings.right_mm, 100);
}

TEST_F(OptionValues, RefusedIndexesAndActions) {
    // A value that would be noticed if it were stored: the count read back at the end must be
    // NUM_OPTIONS and not 5.
    SANE_Word w = 5;
    SANE_Int info = -1;
    // read-only count, both groups (never settable), out of range
    EXPECT_EQ(my_control_set_option(h, optCount, &w, &info), SANE_STATUS_INVAL);
    // A refused set still writes info: the -1 from above is replaced by 0, so the caller sees no
    // stale reload flags.
    EXPECT_EQ(info, 0);
    EXPECT_EQ(my_control_set_option(h, optGroupMode, &w, &info), SANE_STATUS_INVAL);
    EXPECT_EQ(my_control_set_option(h, optGroupGeometry, &w, &info), SANE_STATUS_INVAL);
    // NUM_OPTIONS is the first index past the end and -1 the last one before the start. Both have
    // to be turned away before the index is used on the option arrays, for reads as well as for
    // writes.
    EXPECT_EQ(my_control_set_option(h, NUM_OPTIONS, &w, &info), SANE_STATUS_INVAL);
    EXPECT_EQ(my_control_set_option(h, -1, &w, &info), SANE_STATUS_INVAL);
    EXPECT_EQ(my_control_get_option(h, NUM_OPTIONS, &w), SANE_STATUS_INVAL);
    EXPECT_EQ(my_control_get_option(h, -1, &w), SANE_STATUS_INVAL);
    EXPECT_EQ(get_word(h, optCount), NUM_OPTIONS);
    // info may be null
    w = 200;
    EXPECT_EQ(my_control_set_option(h, optResolution, &w, nullptr), SANE_STATUS_GOOD);
    EXPECT_EQ(get_word(h, optResolution), 200);
}

// Skew adjustment and blank-page removal need paper size detection while the device links them.
TEST_F(OptionValues, SizeDetectionConsequences) {
    // One set and the state of all three switches after it, since the consequence shows in options
    // that the step does not name.
    struct Step {
        int index;
        SANE_Word value;
        // In this table RELOAD_BOTH goes with the steps that change another switch as well. A step
        // that changes just its own switch reports 0, even with the link on.
        SANE_Int info;
        SANE_Word size, skew, blank; // afterwards
    };
    struct Case {
        const char *what;
        int link;
        std::vector<Step> steps;
    } cases[] = {
        {"skew on switches size detection on", 1, {{optSkewAdjust, 1, RELOAD_BOTH, 1, 1, 0}}},
        {"blank removal on switches size detection on", 1, {{optBlankRemoval, 1, RELOAD_BOTH, 1, 0, 1}}},
        {"size detection off switches both off",
         1,
         {{optSkewAdjust, 1, RELOAD_BOTH, 1, 1, 0},
          {optBlankRemoval, 1, 0, 1, 1, 1}, // size detection is on already: nothing else changes
          {optSizeDetect, 0, RELOAD_BOTH, 0, 0, 0}}},
        {"size detection on changes nothing else", 1, {{optSizeDetect, 1, 0, 1, 0, 0}}},
        {"skew off leaves size detection on",
         1,
         {{optSkewAdjust, 1, RELOAD_BOTH, 1, 1, 0}, {optSkewAdjust, 0, 0, 1, 0, 0}}},
        {"no link: independent",
         0,
         {{optSkewAdjust, 1, 0, 0, 1, 0},
          {optBlankRemoval, 1, 0, 0, 1, 1},
          {optSizeDetect, 1, 0, 1, 1, 1},
          {optSizeDetect, 0, 0, 0, 1, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A handle per case, not the fixture's: every case starts with the three switches off, and
        // the link is part of the capabilities that are set before InitOptions.
        Handle fresh;
        make_rich(fresh->dev_cap);
        fresh->dev_cap->sizeDetectLink = c.link;
        ASSERT_EQ(InitOptions(fresh), SANE_STATUS_GOOD);
        for (const auto &s : c.steps) {
            SANE_Int info = -1;
            ASSERT_EQ(set_word(fresh, s.index, s.value, &info), SANE_STATUS_GOOD);
            EXPECT_EQ(info, s.info) << s.index;
            EXPECT_EQ(get_word(fresh, optSizeDetect), s.size);
            EXPECT_EQ(get_word(fresh, optSkewAdjust), s.skew);
            EXPECT_EQ(get_word(fresh, optBlankRemoval), s.blank);
        }
        // The settings and the job must agree with the options once the last step is done. In the
        // unlinked case that means size_detect 0 together with deskew 1, a pair that the link
        // would not allow.
        EXPECT_EQ(fresh->settings.size_detect, get_word(fresh, optSizeDetect) ? 1 : 0);
        EXPECT_EQ(planned_param(fresh).enhanced.deskew, get_word(fresh, optSkewAdjust) ? 1 : 0);
    }
}

// An area with no width or height cannot be scanned, so a set that makes the two corners of an
// axis equal resets that axis to 0 and 10 mm. The new end is exactly SANE_FIX(10.0), 655360, which
// is not a multiple of 6553 (100 steps make 655300), so it is written without going through the
// range grid.
TEST_F(OptionValues, EqualCornersBecomeZeroAndTenMillimetres) {
    SANE_Int info = 0;
    ASSERT_EQ(set_word(h, optTLX, 6553 * 500, &info), SANE_STATUS_GOOD);
    ASSERT_EQ(set_word(h, optBRX, 6553 * 500, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(get_word(h, optTLX), 0);
    EXPECT_EQ(get_word(h, optBRX), SANE_FIX(10.0));
    EXPECT_EQ(h->settings.left_mm, 0);
    EXPECT_EQ(h->settings.right_mm, 10);

    // The vertical axis is handled in the same way, here with both corners at 0.
    ASSERT_EQ(set_word(h, optBRY, 0, &info), SANE_STATUS_GOOD); // tl-y is 0 already
    EXPECT_EQ(get_word(h, optTLY), 0);
    EXPECT_EQ(get_word(h, optBRY), SANE_FIX(10.0));
}

// The area options' ranges are the selected source's largest page (the job clamps the area to
// it); a source change reports new options and parameters, moves a corner that stood at the
// old range's end to the new end and brings the others into the new ranges. Another handle
// keeps its own ranges.
TEST(AreaRanges, FollowTheSelectedSource) {
    // Width and height in 0.01 mm. The feeder is narrower but longer than the flatbed, so leaving
    // it for the flatbed widens one range and shortens the other in a single change.
    const int kFlatbed[2] = {21600, 29700}, kFeeder[2] = {21000, 35600}, kDuplex[2] = {20000, 34000};
    const struct {
        const char *source;
        const int *size;
    } cases[] = {
        {"FlatBed", kFlatbed},
        {"FlatBed(right aligned)", kFlatbed},
        {"Automatic Document Feeder(center aligned)", kFeeder},
        {"Automatic Document Feeder(right aligned,Duplex)", kDuplex},
        {"Card Slot", kFeeder},
        {"Card Slot(Duplex)", kDuplex},
        {"Automatic Document Feeder(left aligned)", kFeeder},
    };
    auto make = [&](Handle &h) {
        for (auto &src : h->dev_cap->sources)
            src.supported = 1;
        offer_modes(h->dev_cap, {"True Gray"});
        offer_resolutions(h->dev_cap, {100});
        h->dev_cap->fbMaxWidth = kFlatbed[0];
        h->dev_cap->fbMaxHeight = kFlatbed[1];
        h->dev_cap->adfMaxWidth = kFeeder[0];
        h->dev_cap->adfMaxHeight = kFeeder[1];
        h->dev_cap->adfDuplexMaxWidth = kDuplex[0];
        h->dev_cap->adfDuplexMaxHeight = kDuplex[1];
        ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);
    };
    // A size (0.01 mm) as the end of an area range: the 0.1 mm step at or below it.
    auto range_end = [](int size) { return static_cast<SANE_Word>(size / 100.0 * 65536.0) / 6553 * 6553; };
    Handle other;
    make(other);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        Handle h;
        make(h);
        // Guards the old_max computed further down, which takes the feeder's size as the range in
        // force before the change.
        ASSERT_EQ(h->opt[optBRY].constraint.range->max, range_end(kFeeder[1])) << "starts on the feeder";
        // The far corner as far as the feeder reaches, the near one inside every source.
        SANE_Int info = 0;
        ASSERT_EQ(set_word(h, optTLX, SANE_FIX(150.0), &info), SANE_STATUS_GOOD);
        ASSERT_EQ(set_word(h, optTLY, SANE_FIX(250.0), &info), SANE_STATUS_GOOD);
        // 1000 mm lies beyond every source. The set limits it to the feeder's range end, which
        // places the far corner exactly on the old maximum.
        ASSERT_EQ(set_word(h, optBRX, SANE_FIX(1000.0), &info), SANE_STATUS_GOOD);
        ASSERT_EQ(set_word(h, optBRY, SANE_FIX(1000.0), &info), SANE_STATUS_GOOD);
        // Read back rather than taken from the numbers above, because the sets have already
        // limited the values and snapped them to the grid.
        SANE_Word before[NUM_OPTIONS];
        for (int i : {optTLX, optTLY, optBRX, optBRY})
            before[i] = get_word(h, i);

        info = -1;
        ASSERT_EQ(set_text(h, optScanSrc, c.source, &info), SANE_STATUS_GOOD);
        // Expected for the last row too, where the new source has the same page size and the
        // ranges end up unchanged.
        EXPECT_EQ(info, RELOAD_BOTH);
        // For the flatbed width 21600 this gives 14154480, and for the feeder width 21000 it gives
        // 13761300, both whole multiples of 6553.
        const SANE_Word max_x = range_end(c.size[0]), max_y = range_end(c.size[1]);
        for (int i : {optTLX, optTLY, optBRX, optBRY}) {
            SCOPED_TRACE(h->opt[i].name);
            const SANE_Word max = (i == optTLX || i == optBRX) ? max_x : max_y;
            EXPECT_EQ(h->opt[i].constraint.range->min, 0);
            EXPECT_EQ(h->opt[i].constraint.range->max, max);
            const SANE_Word old_max =
                (i == optTLX || i == optBRX) ? range_end(kFeeder[0]) : range_end(kFeeder[1]);
            // From the feeder to the flatbed, br-x stands at the old end of 210 mm and has to grow
            // to 216 mm. Taking the smaller of value and maximum would leave it at 210 and cut the
            // wider page. The near corners are below every maximum and stay where they are.
            EXPECT_EQ(get_word(h, i), before[i] == old_max ? max : std::min(before[i], max));
        }
        // a value beyond the new range is refused as beyond it
        ASSERT_EQ(set_word(h, optBRY, SANE_FIX(1000.0), &info), SANE_STATUS_GOOD);
        EXPECT_LE(get_word(h, optBRY), max_y);
        EXPECT_TRUE(info & SANE_INFO_INEXACT);
    }
    EXPECT_EQ(other->opt[optBRX].constraint.range->max, range_end(kFeeder[0]));
    EXPECT_EQ(other->opt[optBRY].constraint.range->max, range_end(kFeeder[1]));
}

struct AreaCase {
    const char *what;
    const char *mode;
    int dpi;
    double tlx, tly, brx, bry; // mm
    // Bytes per line follow from the pixels: 2480 pixels take 7440 bytes in RGB, 2480 in 8-bit
    // grey and 310 at one bit each.
    int ppl, lines, bpl, depth;
    SANE_Frame format;
};

// Millimetres become pixels by cutting off the fraction, then go to the nearest multiple of 16. At
// 100 dpi 210 mm is 826 pixels and becomes 832, while 297 mm is 1169 and becomes 1168. In 1-bit
// modes the width is still rounded but the line count is not, hence 3507 lines instead of 3504 at
// 300 dpi.
TEST(ScanArea, PixelsAndParametersOfTheArea) {
    const AreaCase cases[] = {
        {"A4 300 dpi colour", "24bit Color[Fast]", 300, 0, 0, 210, 297, 2480, 3504, 7440, 8, SANE_FRAME_RGB},
        {"A4 300 dpi black and white", "Black & White", 300, 0, 0, 210, 297, 2480, 3507, 310, 1,
         SANE_FRAME_GRAY},
        {"A4 300 dpi error diffusion", "Gray[Error Diffusion]", 300, 0, 0, 210, 297, 2480, 3507, 310, 1,
         SANE_FRAME_GRAY},
        {"A4 100 dpi true grey", "True Gray", 100, 0, 0, 210, 297, 832, 1168, 832, 8, SANE_FRAME_GRAY},
        // 200 x 277 mm: the page's sides are rounded, not its edges
        {"swapped corners", "True Gray", 100, 210, 297, 10, 20, 784, 1088, 784, 8, SANE_FRAME_GRAY},
        // 10 to 20 mm: 10 mm (39 pixels) rounds to 32
        {"half millimetres round up", "True Gray", 100, 9.5, 0, 20.4, 10, 32, 32, 32, 8, SANE_FRAME_GRAY},
        // 1 mm at 100 dpi is 3 pixels: rounded to 0 on the 16 grid, then widened to 16
        {"tiny area widened", "24bit Color[Fast]", 100, 0, 0, 1, 1, 16, 16, 48, 8, SANE_FRAME_RGB},
        // a right edge of 0 mm (0.4 rounds down) falls back to A4
        {"zero right edge falls back to A4", "24bit Color[Fast]", 300, 0, 0, 0.4, 50, 2480, 3504, 7440, 8,
         SANE_FRAME_RGB},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Handle h;
        make_rich(h->dev_cap);
        // 297 x 420 mm, larger than any area in the table, so the expected numbers come from
        // rounding and not from the page limit.
        h->dev_cap->fbMaxWidth = h->dev_cap->adfMaxWidth = 29700;
        h->dev_cap->fbMaxHeight = h->dev_cap->adfMaxHeight = 42000;
        ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);
        // Corners go in directly: the test is about the area, not the range grid.
        h->val[optTLX].w = SANE_FIX(c.tlx);
        h->val[optTLY].w = SANE_FIX(c.tly);
        h->val[optBRX].w = SANE_FIX(c.brx);
        h->val[optBRY].w = SANE_FIX(c.bry);
        SANE_Int info = 0;
        // Writing to val directly does not refresh the handle's settings, but setting an option
        // does, so these two calls come after the corners.
        ASSERT_EQ(set_text(h, optMode, c.mode, &info), SANE_STATUS_GOOD);
        ASSERT_EQ(set_word(h, optResolution, c.dpi, &info), SANE_STATUS_GOOD);

        SANE_Parameters p;
        // Junk in every field, so one that the call leaves unwritten cannot match by chance.
        memset(&p, 0x55, sizeof(p));
        ASSERT_EQ(my_sane_get_parameters(h, &p), SANE_STATUS_GOOD);
        EXPECT_EQ(p.pixels_per_line, c.ppl);
        EXPECT_EQ(p.lines, c.lines);
        EXPECT_EQ(p.bytes_per_line, c.bpl);
        EXPECT_EQ(p.depth, c.depth);
        EXPECT_EQ(p.format, c.format);
        // True for colour as well: RGB arrives interleaved in one frame, not as three separate
        // passes.
        EXPECT_EQ(p.last_frame, SANE_TRUE);
        // the corner options themselves are never rewritten by the area fallback or swap
        EXPECT_EQ(h->val[optBRX].w, SANE_FIX(c.brx));
    }
}

// Input corners are doubles so that a row can test the rounding to whole millimetres. The mm
// columns already include the swap and the fallbacks, and the px columns are derived from them.
struct SettleCase {
    const char *what;
    const char *mode;
    int dpi;
    double corners[4]; // tl-x, tl-y, br-x, br-y in mm
    int64_t mm[4]; // left, top, right, bottom
    // Width and height are the differences of the rounded edges: the swapped row gives 832 - 32 =
    // 800. ScanArea expects 784 pixels per line for the same corners, because the parameters round
    // the length of the side instead.
    int64_t px[6]; // left, top, right, bottom, width, height
};

// The settle step alone: the area in whole millimetres and in pixels at the resolution, rounded
// as the mode's rows are; the values themselves stay as they were.
TEST(Settle, AreaInMillimetresAndPixels) {
    const char *colour = "24bit Color[Fast]", *grey = "True Gray", *bw = "Black & White";
    // When the right edge rounds to 0 mm the whole area is replaced, not just that edge: the
    // bottom of 50 mm becomes 297 as well.
    const SettleCase cases[] = {
        {"A4 300 dpi RGB", colour, 300, {0, 0, 210, 297}, {0, 0, 210, 297}, {0, 0, 2480, 3504, 2480, 3504}},
        // lines are not rounded to 16 in 1-bit modes
        {"A4 300 dpi 1-bit", bw, 300, {0, 0, 210, 297}, {0, 0, 210, 297}, {0, 0, 2480, 3507, 2480, 3507}},
        {"A4 100 dpi grey", grey, 100, {0, 0, 210, 297}, {0, 0, 210, 297}, {0, 0, 832, 1168, 832, 1168}},
        // each edge is rounded to 16 on its own: 10 mm is 39 pixels (32), 210 mm 826 (832)
        {"swapped", grey, 100, {210, 297, 10, 20}, {10, 20, 210, 297}, {32, 80, 832, 1168, 800, 1088}},
        {"half mm round up", grey, 100, {9.5, 0, 20.4, 10}, {10, 0, 20, 10}, {32, 0, 80, 32, 48, 32}},
        {"equal corners: 0 to 10", grey, 100, {50, 20, 50, 20}, {0, 0, 10, 10}, {0, 0, 32, 32, 32, 32}},
        {"right edge 0 mm: A4", bw, 100, {0, 0, 0.4, 50}, {0, 0, 210, 297}, {0, 0, 832, 1169, 832, 1169}},
        // 1 mm at 100 dpi rounds to no pixel: widened to 16
        {"1 mm square", colour, 100, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 16, 16, 16, 16}},
    };
    DevCap cap;
    make_rich(&cap);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Option_Value holds a plain, writable char pointer, so the texts are copied into local
        // strings that must stay alive until settle_options has returned.
        std::string mode = c.mode, source = "FlatBed";
        // Zeroed, so the switches not set below read as off.
        Option_Value val[NUM_OPTIONS] = {};
        val[optMode].s = &mode[0];
        val[optScanSrc].s = &source[0];
        val[optResolution].w = c.dpi;
        const int corner_options[4] = {optTLX, optTLY, optBRX, optBRY};
        for (int i = 0; i < 4; i++)
            val[corner_options[i]].w = SANE_FIX(c.corners[i]);
        // Works from the capabilities and the values alone, so no handle or InitOptions is needed
        // here.
        const ScanSettings s = settle_options(cap, val);
        EXPECT_EQ(s.dpi, c.dpi);
        EXPECT_EQ(std::vector<int64_t>({s.left_mm, s.top_mm, s.right_mm, s.bottom_mm}),
                  std::vector<int64_t>(c.mm, c.mm + 4));
        EXPECT_EQ(
            std::vector<int64_t>({s.left_px, s.top_px, s.right_px, s.bottom_px, s.width_px, s.height_px}),
            std::vector<int64_t>(c.px, c.px + 6));
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(val[corner_options[i]].w, SANE_FIX(c.corners[i])) << "a value changed";
    }
}

// In the table paperSource is 1 for the flatbed, 2 for the feeder and 3 for the card slot.
// Alignment is 0 for centre, 1 for left and 2 for right, and sources that name no alignment count
// as left.
TEST(JobSettings, SourceDecidesDuplexPaperSourceAndAlignment) {
    struct Case {
        const char *source;
        // The ids do not follow the order of the alignment codes: the right aligned feeder is 5
        // and the centred one 6. They have to be looked up and cannot be calculated.
        int id, duplex, papersource, align;
    } cases[] = {
        {"FlatBed", 0, 0, 1, 1},
        {"Automatic Document Feeder(left aligned)", 4, 0, 2, 1},
        {"Automatic Document Feeder(center aligned)", 6, 0, 2, 0},
        {"Automatic Document Feeder(right aligned)", 5, 0, 2, 2},
        {"Automatic Document Feeder(left aligned,Duplex)", 7, 1, 2, 1},
        {"Automatic Document Feeder(right aligned,Duplex)", 8, 1, 2, 2},
        {"Automatic Document Feeder(center aligned,Duplex)", 9, 1, 2, 0},
        {"FlatBed(center aligned)", 3, 0, 1, 0},
        {"FlatBed(right aligned)", 2, 0, 1, 2},
        {"Card Slot", 10, 0, 3, 1},
        {"Card Slot(Duplex)", 11, 1, 3, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        Handle h;
        for (auto &s : h->dev_cap->sources)
            s.supported = 1;
        offer_modes(h->dev_cap, {"True Gray"});
        offer_resolutions(h->dev_cap, {100});
        ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);
        SANE_Int info = 0;
        ASSERT_EQ(set_text(h, optScanSrc, c.source, &info), SANE_STATUS_GOOD);
        EXPECT_EQ(h->settings.source_id, c.id);
        const ScanParam sp = planned_param(h);
        EXPECT_EQ(sp.duplextype, c.duplex);
        EXPECT_EQ(sp.paperSource, c.papersource);
        EXPECT_EQ(scan_source_or_flatbed(h->settings.source_id).align, c.align);
    }
    // an id that no source has counts as the flatbed
    Handle h;
    // Written straight into the settings, since no source text leads to such an id. The three
    // results below match the "FlatBed" row of the table.
    h->settings.source_id = 42;
    const ScanParam sp = planned_param(h);
    EXPECT_EQ(sp.duplextype, 0);
    EXPECT_EQ(sp.paperSource, 1);
    EXPECT_EQ(scan_source_or_flatbed(h->settings.source_id).align, 1);
}

// The level runs along two straight lines: sensitivity 0 gives the device minimum, 50 its default
// and 100 its maximum. With 10, 40 and 100, a sensitivity of 75 lies halfway up the upper line, 40
// + 60 * 25 / 50 = 70, and 25 halfway up the lower one, 10 + 30 * 25 / 50 = 25.
TEST(JobSettings, BlankRemovalLevelFollowsTheSensitivity) {
    struct Case {
        int removal;
        double sensitivity;
        // In the last row the distance from -2 to INT32_MAX is 2147483649, already too large for
        // 32 bits before it is multiplied, so the calculation needs a wider type.
        int def, min, max;
        uint8_t remove;
        int level;
    } cases[] = {
        {1, 75, 40, 10, 100, 1, 70},
        {1, 25, 40, 10, 100, 1, 25},
        {1, 50, 40, 10, 100, 1, 40},
        {1, 100, 40, 10, 100, 1, 100},
        {1, 0, 40, 10, 100, 1, 10},
        {1, 33, 50, 0, 100, 1, 33},
        {0, 75, 40, 10, 100, 0, 0},
        {1, 60, 40, 10, 100, 1, 52},
        // extreme device levels: the level stays within 32 bits
        {1, 100, -2, 0, INT32_MAX, 1, INT32_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sensitivity);
        Handle h;
        make_rich(h->dev_cap);
        h->dev_cap->blankLevelDef = c.def;
        h->dev_cap->blankLevelMin = c.min;
        h->dev_cap->blankLevelMax = c.max;
        ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);
        SANE_Int info = 0;
        // Set while removal is still off: the sensitivity must be kept and take effect once the
        // switch goes on. With removal left off, the job's level is 0 whatever the sensitivity.
        ASSERT_EQ(set_word(h, optBlankRemovalLvl, SANE_FIX(c.sensitivity), &info), SANE_STATUS_GOOD);
        ASSERT_EQ(set_word(h, optBlankRemoval, c.removal, &info), SANE_STATUS_GOOD);
        const ScanParam sp = planned_param(h);
        EXPECT_EQ(sp.blankRemoval.remove, c.remove);
        EXPECT_EQ(sp.blankRemoval.level, c.level);
    }
}

TEST(JobSettings, AutocropIsAlwaysOffAndTheSwitchesReadAsOneOrZero) {
    Handle h;
    make_rich(h->dev_cap);
    ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);
    EXPECT_EQ(planned_param(h).enhanced.autoCrop, 0);
    EXPECT_EQ(planned_param(h).multifeedDetect, 0);
    SANE_Int info = 0;
    ASSERT_EQ(set_word(h, optSkewAdjust, SANE_TRUE, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(planned_param(h).enhanced.deskew, 1);
    // Nobody set this switch: turning skew adjustment on brought size detection with it.
    EXPECT_EQ(h->settings.size_detect, 1);
    // Repeated now that size detection is on, as neither it nor deskew may switch cropping on.
    EXPECT_EQ(planned_param(h).enhanced.autoCrop, 0);
}

} // namespace
