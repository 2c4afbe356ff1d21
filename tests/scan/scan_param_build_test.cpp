// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The ScanParam record of a job built from its settings, without threads or SDK (a table of
// records as the SDK received them from the job start), and for a table of option
// combinations the SANE parameters, the record and the pages through the simulated SDK.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan_fixture.h"
#include "scan_param.h"

namespace {

// ================================================================ build_scan_param

// Capability records as the backend makes them from a device that offers the flatbed, the
// feeder (left aligned, and centred unless `left_only`), both sides and the card slot.
DevCap device(int32_t fb_w, int32_t fb_h, int32_t adf_w, int32_t adf_h, int32_t duplex_w, int32_t duplex_h,
              int64_t margin_left, int64_t margin_top, int64_t margin_right, int64_t margin_bottom,
              bool left_only) {
    // The record starts as a copy of the template, so a field that is not assigned below keeps the
    // template's value. Sizes and margins are in 0.01 mm: a width of 21590 is 215.9 mm, and a
    // margin of 300 is 3 mm.
    DevCap cap = TEMPLATE_DEVCAP;
    cap.fbMaxWidth = fb_w;
    cap.fbMaxHeight = fb_h;
    cap.adfMaxWidth = adf_w;
    cap.adfMaxHeight = adf_h;
    cap.adfDuplexMaxWidth = duplex_w;
    cap.adfDuplexMaxHeight = duplex_h;
    cap.marginLeft = margin_left;
    cap.marginTop = margin_top;
    cap.marginRight = margin_right;
    cap.marginBottom = margin_bottom;
    // The right-aligned sources are not marked here, nor is the centred flatbed, although the
    // table of settings uses them. Their entries stay as the template has them, and the table
    // still expects a full record for them.
    for (int id : {kSourceFlatbed, kSourceAdfLeft, kSourceAdfLeftDuplex, kSourceCard, kSourceCardDuplex})
        cap.sources[id].supported = 1;
    // Without the two centred entries a push scan has to fall back to the left. With kLeftOnly the
    // table expects duplex source 7 instead of 9, and a requested centred source 6 gets offset 0
    // and width 9700 (10000 less the left margin of 300) instead of an offset in the middle of the
    // feeder.
    if (!left_only) {
        cap.sources[kSourceAdfCenter].supported = 1;
        cap.sources[kSourceAdfCenterDuplex].supported = 1;
    }
    cap.hasAdf = 1;
    cap.hasDuplex = 1;
    return cap;
}

// kLeftOnly has the sizes and margins of kMargins and differs from it only in the centred sources,
// so a changed record between the two comes from the choice of alignment alone.
enum Device { kPlain, kMargins, kLeftOnly };

// The unequal numbers show which size and which margin went into a result. A centred area 100 mm
// wide lands at (21000 - 10000) / 2 = 5500 on the flatbed, at (20000 - 10000) / 2 - 300 = 4700 on
// the feeder and at (19000 - 10000) / 2 - 300 = 4200 on the two-sided feeder, so a mixed-up field
// gives a different offset.
DevCap make_device(Device d) {
    if (d == kPlain) // no margins, the feeder longer than the bed
        return device(21590, 29700, 21590, 35560, 21590, 35560, 0, 0, 0, 0, false);
    // every size different; margins left 3 mm, top 1 mm, right 2 mm, bottom 4 mm
    return device(21000, 29700, 20000, 35000, 19000, 34000, 300, 100, 200, 400, d == kLeftOnly);
}

// With kNoPush the records carry paper source 1, 2 or 3 according to the chosen source.
const PushScan kNoPush = {false, false, 0};
// With a push scan the expected paper source is 0, and the feeder_loaded flag decides whether the
// feeder's or the flatbed's size is used, even when the settings ask for the flatbed.
const PushScan kPush = {true, false, 0};
// Here the device decides on both sides: the records have duplex 1 although the settings name a
// one-sided source, and the source id changes from 0 to 9, or to 7 when the device has no centred
// feeder.
const PushScan kPushDuplex = {true, true, 1};

// The tables fill this by position, so the order of the members is part of the cases: inserting or
// moving one shifts the values of the rows below, and the compiler may accept it without a word.
struct Settings {
    int source;
    int mode;
    int dpi;
    int64_t area[4]; // left, top, right, bottom in whole millimetres
    bool size_detect;
    bool functions; // skew, multi-feed, blank removal (level 75), brightness 5, contrast -2
};

ScanSettings scan_settings(const Settings &s) {
    ScanSettings out;
    // A setting that is not assigned below is 0, which the expected records rely on: with
    // functions off they end in 0,0,0,0,0,0,0. The memset needs ScanSettings to stay a plain
    // struct; a member with a constructor, such as a string, must not be added without changing
    // this line.
    memset(&out, 0, sizeof out);
    out.dpi = s.dpi;
    out.mode_id = s.mode;
    out.source_id = s.source;
    out.left_mm = s.area[0];
    out.top_mm = s.area[1];
    out.right_mm = s.area[2];
    out.bottom_mm = s.area[3];
    out.size_detect = s.size_detect;
    // The values differ from each other, and contrast is negative, so that a swap or a lost sign
    // shows. The record then ends in 5,-2,1,0,1,75,1: brightness, contrast, deskew, auto crop
    // (which stays 0), blank removal, its level and multi-feed detection.
    if (s.functions) {
        out.skew_adjust = 1;
        out.multifeed_detect = 1;
        out.blank_remove = 1;
        out.blank_level = 75;
        out.brightness = 5;
        out.contrast = -2;
    }
    return out;
}

// Turns a built record into one line, so that a failed comparison prints both records in readable
// form. The source id comes from the build result and not from the record: a right-aligned flatbed
// has source 1 in the record and id 2 beside it.
std::string describe(const ScanParamBuild &b) {
    const ScanParam &p = b.param;
    const ScanAreaInfo &a = p.scanAreaInfo;
    char text[512];
    // The format and the expected texts must change together, since the comparison is on the exact
    // text. The conversions must also match the field types, with %u for the unsigned ones. The 21
    // numbers take at most 11 characters each, so the line fits into 512 bytes and is not cut. A
    // field added here has to be cleared in expect_rest_of_record as well.
    snprintf(text, sizeof text,
             "%d,%d dpi type %d paper %d %dx%d sel %u at %d,%d size %dx%d duplex %d source %d id %d "
             "functions %d,%d,%u,%u,%u,%d,%u",
             p.resolutionX, p.resolutionY, p.colortype, a.papertype, a.customPaperSize.size.x,
             a.customPaperSize.size.y, a.areaSelected, a.selectArea.offsetX, a.selectArea.offsetY,
             a.selectArea.width, a.selectArea.height, p.duplextype, p.paperSource, b.source_id, p.brightness,
             p.contrast, p.enhanced.deskew, p.enhanced.autoCrop, p.blankRemoval.remove, p.blankRemoval.level,
             p.multifeedDetect);
    return text;
}

// Every byte of the record outside the described fields: the two units are 1, the rest 0.
void expect_rest_of_record(const ScanParam &built) {
    // Works on a copy, so the caller's record stays whole. The fields that describe prints are set
    // to 0 in the copy, and what is left must equal an all-zero record. A new field that the
    // builder starts to fill therefore fails here until it is described and cleared too.
    ScanParam p = built;
    // The units have to be checked before the two structs are replaced below, because that sets
    // the units to 0 along with the sizes.
    EXPECT_EQ(p.scanAreaInfo.customPaperSize.unit, 1);
    EXPECT_EQ(p.scanAreaInfo.selectArea.unit, 1);
    p.resolutionX = p.resolutionY = p.colortype = 0;
    p.scanAreaInfo.papertype = 0;
    p.scanAreaInfo.customPaperSize = ScanCustomPaperSize{};
    p.scanAreaInfo.areaSelected = 0;
    p.scanAreaInfo.selectArea = ScanSelectArea{};
    p.brightness = p.contrast = p.duplextype = p.paperSource = 0;
    p.enhanced.deskew = p.enhanced.autoCrop = 0;
    p.blankRemoval.remove = 0;
    p.blankRemoval.level = 0;
    p.multifeedDetect = 0;
    static const ScanParam zero{};
    // memcmp looks at the raw bytes, including any padding between the fields, so the builder has
    // to clear the memory of the record and not just assign its members.
    EXPECT_EQ(memcmp(&p, &zero, sizeof p), 0) << "a byte outside the fields is set";
}

// The expected text is in the form that describe writes. In the rows without a push scan
// feeder_loaded is false even for the feeder sources, and they still expect the feeder's size: the
// flag makes a difference only in the push scan rows.
struct BuildCase {
    const char *name;
    Device device;
    Settings settings;
    PushScan push;
    bool feeder_loaded;
    const char *expect;
};

// Each record is the one StartScanning received from the job start for the same device,
// options and answers of the device (push scan, feeder loaded).
TEST(BuildScanParam, RecordsForATableOfSettings) {
    // The sums behind the rows, in 0.01 mm: an area {10, 20, 300, 420} on the 21000x29700 flatbed
    // keeps 21000 - 1000 - 200 = 19800 by 29700 - 2000 - 400 = 27300. On the feeder the left
    // offset also loses the left margin, 1000 - 300 = 700, while the top offset stays 2000. An
    // area starting at 0 cannot move, so it loses the margin in size: 10000 - 300 = 9700 and 15000
    // - 100 = 14900. Right-aligned on the flatbed, it starts at 21000 - 10000 = 11000 and loses
    // the right margin, 9800.
    const BuildCase cases[] = {
        {"flatbed, area inside the bed",
         kMargins,
         {0, kModeBlackWhite, 100, {5, 10, 105, 200}, false, false},
         kNoPush,
         false,
         "100,100 dpi type 1 paper 26 21000x29700 sel 1 at 500,1000 size 10000x19000 "
         "duplex 0 source 1 id 0 functions 0,0,0,0,0,0,0"},
        {"flatbed from 0: the left and top margins cut the area",
         kMargins,
         {0, kModeBlackWhite, 100, {0, 0, 100, 150}, false, false},
         kNoPush,
         false,
         "100,100 dpi type 1 paper 26 21000x29700 sel 1 at 0,0 size 9700x14900 "
         "duplex 0 source 1 id 0 functions 0,0,0,0,0,0,0"},
        {"flatbed, area beyond the bed: cut at the bed less the right and bottom margins",
         kMargins,
         {0, kModeColorFast, 300, {10, 20, 300, 420}, false, false},
         kNoPush,
         false,
         "300,300 dpi type 5 paper 26 21000x29700 sel 1 at 1000,2000 size 19800x27300 "
         "duplex 0 source 1 id 0 functions 0,0,0,0,0,0,0"},
        {"flatbed, right aligned",
         kMargins,
         {2, kModeBlackWhite, 100, {0, 0, 100, 150}, false, false},
         kNoPush,
         false,
         "100,100 dpi type 1 paper 26 21000x29700 sel 1 at 11000,0 size 9800x14900 "
         "duplex 0 source 1 id 2 functions 0,0,0,0,0,0,0"},
        {"flatbed, centred",
         kMargins,
         {3, kModeBlackWhite, 100, {0, 0, 100, 150}, false, false},
         kNoPush,
         false,
         "100,100 dpi type 1 paper 26 21000x29700 sel 1 at 5500,0 size 10000x14900 "
         "duplex 0 source 1 id 3 functions 0,0,0,0,0,0,0"},
        {"feeder from 5 mm: the offset moves by the left margin",
         kMargins,
         {4, kModeBlackWhite, 100, {5, 10, 105, 200}, false, false},
         kNoPush,
         false,
         "100,100 dpi type 1 paper 26 20000x35000 sel 1 at 200,1000 size 10000x19000 "
         "duplex 0 source 2 id 4 functions 0,0,0,0,0,0,0"},
        {"feeder from 0: the left margin cuts the width",
         kMargins,
         {4, kModeColorFast, 300, {0, 0, 100, 150}, false, false},
         kNoPush,
         false,
         "300,300 dpi type 5 paper 26 20000x35000 sel 1 at 0,0 size 9700x14900 "
         "duplex 0 source 2 id 4 functions 0,0,0,0,0,0,0"},
        {"feeder, centred on its width",
         kMargins,
         {6, kModeBlackWhite, 100, {0, 0, 100, 150}, false, false},
         kNoPush,
         false,
         "100,100 dpi type 1 paper 26 20000x35000 sel 1 at 4700,0 size 10000x14900 "
         "duplex 0 source 2 id 6 functions 0,0,0,0,0,0,0"},
        {"feeder, right aligned",
         kMargins,
         {5, kModeBlackWhite, 100, {0, 0, 100, 150}, false, false},
         kNoPush,
         false,
         "100,100 dpi type 1 paper 26 20000x35000 sel 1 at 9700,0 size 9800x14900 "
         "duplex 0 source 2 id 5 functions 0,0,0,0,0,0,0"},
        {"feeder, area beyond the feeder",
         kMargins,
         {4, kModeBlackWhite, 100, {10, 20, 300, 420}, false, false},
         kNoPush,
         false,
         "100,100 dpi type 1 paper 26 20000x35000 sel 1 at 700,2000 size 18800x32600 "
         "duplex 0 source 2 id 4 functions 0,0,0,0,0,0,0"},
        {"duplex, left aligned: the area's corner is the paper size",
         kMargins,
         {7, kModeBlackWhite, 100, {5, 10, 105, 200}, false, false},
         kNoPush,
         false,
         "100,100 dpi type 1 paper 26 10500x20000 sel 1 at 200,1000 size 10000x19000 "
         "duplex 1 source 2 id 7 functions 0,0,0,0,0,0,0"},
        {"duplex, centred: the two-sided feeder's size",
         kMargins,
         {9, kModeBlackWhite, 100, {5, 10, 105, 200}, false, false},
         kNoPush,
         false,
         "100,100 dpi type 1 paper 26 19000x34000 sel 1 at 4700,1000 size 10000x19000 "
         "duplex 1 source 2 id 9 functions 0,0,0,0,0,0,0"},
        {"duplex, right aligned",
         kMargins,
         {8, kModeBlackWhite, 100, {0, 0, 100, 150}, false, false},
         kNoPush,
         false,
         "100,100 dpi type 1 paper 26 19000x34000 sel 1 at 8700,0 size 9800x14900 "
         "duplex 1 source 2 id 8 functions 0,0,0,0,0,0,0"},
        {"card slot: the corner is the paper size, no area selected",
         kMargins,
         {10, kModeBlackWhite, 300, {3, 1, 86, 54}, false, false},
         kNoPush,
         false,
         "300,300 dpi type 1 paper 26 8600x5400 sel 0 at 300,100 size 8300x5300 "
         "duplex 0 source 3 id 10 functions 0,0,0,0,0,0,0"},
        {"card slot, both sides",
         kMargins,
         {11, kModeColorFast, 300, {3, 1, 86, 54}, false, false},
         kNoPush,
         false,
         "300,300 dpi type 5 paper 26 8600x5400 sel 0 at 300,100 size 8300x5300 "
         "duplex 1 source 3 id 11 functions 0,0,0,0,0,0,0"},
        {"paper size detection on the feeder: the flatbed's size, no area selected",
         kMargins,
         {4, kModeBlackWhite, 100, {5, 10, 105, 200}, true, false},
         kNoPush,
         false,
         "100,100 dpi type 1 paper 0 21000x29700 sel 0 at 200,1000 size 10000x19000 "
         "duplex 0 source 2 id 4 functions 0,0,0,0,0,0,0"},
        {"paper size detection with the card slot: the corner is the paper size",
         kMargins,
         {10, kModeBlackWhite, 100, {3, 1, 86, 54}, true, false},
         kNoPush,
         false,
         "100,100 dpi type 1 paper 0 8600x5400 sel 0 at 300,100 size 8300x5300 "
         "duplex 0 source 3 id 10 functions 0,0,0,0,0,0,0"},
        {"image functions, brightness and contrast",
         kMargins,
         {0, kModeColorFast, 300, {0, 0, 100, 150}, false, true},
         kNoPush,
         false,
         "300,300 dpi type 5 paper 26 21000x29700 sel 1 at 0,0 size 9700x14900 "
         "duplex 0 source 1 id 0 functions 5,-2,1,0,1,75,1"},
        {"no margins, the whole flatbed",
         kPlain,
         {0, kModeColorFast, 100, {0, 0, 216, 356}, false, false},
         kNoPush,
         false,
         "100,100 dpi type 5 paper 26 21590x29700 sel 1 at 0,0 size 21590x29700 "
         "duplex 0 source 1 id 0 functions 0,0,0,0,0,0,0"},
        {"no margins, the whole feeder",
         kPlain,
         {4, kModeColorFast, 100, {0, 0, 216, 356}, false, false},
         kNoPush,
         false,
         "100,100 dpi type 5 paper 26 21590x35560 sel 1 at 0,0 size 21590x35560 "
         "duplex 0 source 2 id 4 functions 0,0,0,0,0,0,0"},
        {"push scan, feeder loaded: the feeder, centred",
         kMargins,
         {0, kModeBlackWhite, 100, {5, 10, 105, 200}, false, false},
         kPush,
         true,
         "100,100 dpi type 1 paper 26 20000x35000 sel 1 at 5200,1000 size 10000x19000 "
         "duplex 0 source 0 id 0 functions 0,0,0,0,0,0,0"},
        {"push scan, feeder empty: the flatbed",
         kMargins,
         {0, kModeBlackWhite, 100, {5, 10, 105, 200}, false, false},
         kPush,
         false,
         "100,100 dpi type 1 paper 26 21000x29700 sel 1 at 500,1000 size 10000x19000 "
         "duplex 0 source 0 id 0 functions 0,0,0,0,0,0,0"},
        {"push scan, feeder empty: a centred source stays centred",
         kMargins,
         {6, kModeBlackWhite, 100, {0, 0, 100, 150}, false, false},
         kPush,
         false,
         "100,100 dpi type 1 paper 26 21000x29700 sel 1 at 5500,0 size 10000x14900 "
         "duplex 0 source 0 id 6 functions 0,0,0,0,0,0,0"},
        {"push scan, both sides by the device, left-aligned feeder only: duplex left",
         kLeftOnly,
         {0, kModeBlackWhite, 100, {5, 10, 105, 200}, false, false},
         kPushDuplex,
         true,
         "100,100 dpi type 1 paper 26 10500x20000 sel 1 at 200,1000 size 10000x19000 "
         "duplex 1 source 0 id 7 functions 0,0,0,0,0,0,0"},
        {"push scan, both sides by the device: duplex centred",
         kMargins,
         {0, kModeBlackWhite, 100, {5, 10, 105, 200}, false, false},
         kPushDuplex,
         true,
         "100,100 dpi type 1 paper 26 19000x34000 sel 1 at 4700,1000 size 10000x19000 "
         "duplex 1 source 0 id 9 functions 0,0,0,0,0,0,0"},
        {"push scan, feeder loaded, left-aligned feeder only: a centred source goes left",
         kLeftOnly,
         {6, kModeBlackWhite, 100, {0, 0, 100, 150}, false, false},
         kPush,
         true,
         "100,100 dpi type 1 paper 26 20000x35000 sel 1 at 0,0 size 9700x14900 "
         "duplex 0 source 0 id 6 functions 0,0,0,0,0,0,0"},
        {"push scan, feeder empty, both sides by the device: the flatbed's size",
         kPlain,
         {0, kModeColorFast, 100, {0, 0, 216, 356}, false, false},
         kPushDuplex,
         false,
         "100,100 dpi type 5 paper 26 21590x29700 sel 1 at -5,0 size 21590x29700 "
         "duplex 1 source 0 id 9 functions 0,0,0,0,0,0,0"},
        {"push scan with the card slot, feeder loaded",
         kMargins,
         {10, kModeBlackWhite, 100, {3, 1, 86, 54}, false, false},
         kPush,
         true,
         "100,100 dpi type 1 paper 26 8600x5400 sel 0 at 5850,100 size 8300x5300 "
         "duplex 0 source 0 id 10 functions 0,0,0,0,0,0,0"},
    };
    // The expectations in this loop do not stop the test, so one run reports every row that
    // differs, each under its name.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DevCap cap = make_device(c.device);
        // The last parameter, the stream for the margin lines, is left at its default here;
        // MarginLinesOnlyWhenAsked covers it.
        const ScanParamBuild b = build_scan_param(scan_settings(c.settings), cap, c.push, c.feeder_loaded);
        // One side is a std::string, so the characters are compared and not the pointers.
        EXPECT_EQ(describe(b), c.expect);
        expect_rest_of_record(b.param);
    }
}

// The margin computation is written where the caller asks, and nowhere otherwise.
TEST(BuildScanParam, MarginLinesOnlyWhenAsked) {
    const DevCap cap = make_device(kMargins);
    // The area of 300 x 420 mm passes the 210 x 297 mm bed on both axes and starts at 0, so the
    // right and bottom cuts as well as the left and top margins show up in the printed lines.
    const ScanSettings s =
        scan_settings({kSourceFlatbed, kModeBlackWhite, 100, {0, 0, 300, 420}, false, false});
    char *text = nullptr;
    size_t size = 0;
    // open_memstream grows a buffer as the stream is written. It fills in text and size only when
    // the stream is flushed or closed, and the buffer then belongs to the caller.
    FILE *to = open_memstream(&text, &size);
    ASSERT_NE(to, nullptr);
    const ScanParamBuild logged = build_scan_param(s, cap, kNoPush, false, to);
    // The stream has to be closed before text is read, otherwise the pointer may still be null or
    // the text incomplete.
    fclose(to);
    // The width step by step: 21000 - 0 - 30000 = -9000, so the area sticks out by 9000; with the
    // right margin of 200 that is a cut of 9200, leaving 20800, and the left margin of 300 leaves
    // 20500. The height likewise: 12300 + 400 = 12700 is cut from 42000, leaving 29300, and the
    // top margin of 100 leaves 29200. The empty line at the end is part of the expected text.
    EXPECT_STREQ(text, "max_height FB 29700 (0.01mm unit)\n"
                       "m_right = -9000(21000 - 0 - 30000) m_bottom = -12300(29700 - 0 - 42000)\n"
                       "Right --(9200)\n"
                       "Bottom --(12700)\n"
                       "offsetX    : 0 -> 0 (300)\n"
                       "offsetY    : 0 -> 0 (100)\n"
                       "width      : 30000(21000) -> 20500 (200)\n"
                       "height     : 42000(29700) -> 29200 (400)\n"
                       "\n");
    // The memory behind the stream was allocated with malloc, so it is released with free, after
    // the last use of text.
    free(text);
    // The same settings without a stream must give the same bytes: writing the lines may not
    // influence the record.
    const ScanParamBuild quiet = build_scan_param(s, cap, kNoPush, false);
    EXPECT_EQ(memcmp(&logged.param, &quiet.param, sizeof quiet.param), 0);
}

// ================================================================ options to parameters, record and pages

const char kMarginsDevice[] = "margins = 300,200,100,400\n" // left, right, top, bottom
                              "fb_max = 21000,29700\nadf_max = 20000,35000\nadf_duplex_max = 19000,34000\n";

// An option set after the case's own ones: a text when `text` is given, else the word.
struct OptionStep {
    // Either word or text is used, never both: the loop that applies the steps takes the text
    // whenever it is not null, and the word next to it is then ignored.
    int option;
    SANE_Word word;
    const char *text;
};

// The options a case sets, in this order.
struct Choice {
    // A row that gives {} for its choice ends up here as null, and then mode, dpi, set_area and
    // size_detect are not looked at either.
    const char *source; // null: nothing is set, every option as the scanner opened
    const char *mode;
    int dpi;
    bool set_area; // false: the corners the options start with, within the source's ranges
    // Millimetres with fractions, as a front end may send them; the records show them rounded to
    // whole millimetres. Left 10.2 and right 120.7 become 10 and 121, hence an offset of 1000 and
    // a width of 11100. A right corner of 0.4 becomes 0, and the record then holds A4,
    // 21000x29700.
    double area[4];
    bool size_detect;
    // The steps run after the settings above, in the order of the list, and the order matters:
    // switching size detection off after deskew leaves both off in the record. The default lets
    // the rows without steps leave the list out.
    std::vector<OptionStep> more = {};
};

struct AgreeCase {
    const char *name;
    // Extra lines for the simulated device. It is a std::string because some rows join several
    // pieces with +.
    std::string conf; // simulated device (a document scanner unless it says otherwise)
    Choice set;
    // What the front end and the device saw, recorded from a run of the backend:
    const char *parameters; // sane_get_parameters before sane_start
    const char *record; // the ScanParam that StartScanning received
    // When sane_start fails there are no pages, and this holds "start: " and the status text
    // instead.
    const char *pages; // the pages read (count, FNV-1a of all their bytes) and the batch's end
};

// The width and height of the page the simulated SDK made for the last job.
bool sdk_page_size(int *width, int *height) {
    // The trace is read after sane_start, and the last ScanJob line belongs to the job just
    // started. The result is false when there is no such line or it has another form; the caller
    // must not use the two numbers then.
    auto jobs = scanfix::trace_lines("ScanJob ");
    // The empty check has to come first, since back() on an empty list is undefined. The %*d items
    // are read but not stored, so sscanf counts just the width and the height and returns 2 when
    // both were found.
    return !jobs.empty() &&
           sscanf(jobs.back().c_str(), "ScanJob source=%*d duplex=%*d images=%*d width=%d height=%d", width,
                  height) == 2;
}

// Used for the parameters before, during and after the batch, so that all three are compared with
// the same text. No row expects "more frames", so a page announced as one of several frames fails
// the comparison.
std::string describe_parameters(const SANE_Parameters &p) {
    char text[128];
    snprintf(text, sizeof text, "%s %d-bit %dx%d, %d bytes a line%s",
             p.format == SANE_FRAME_RGB    ? "RGB"
             : p.format == SANE_FRAME_GRAY ? "grey"
                                           : "other",
             p.depth, p.pixels_per_line, p.lines, p.bytes_per_line, p.last_frame ? "" : ", more frames");
    return text;
}

// Every field of the record StartScanning received, from the simulator's trace.
std::string describe_start_record() {
    // A start that never got as far as the SDK leaves no fields. The text returned then matches no
    // row and says in the failure message what happened.
    auto f = scanfix::start_record_fields();
    if (f.empty())
        return "no StartScanning";
    // The units follow the sizes after a slash, and the result of the call comes last. That makes
    // a refused start visible as well: the device without size limits gives a 0x0 paper and ends
    // in 0x70210014 instead of 0x0.
    return f["resolutionX"] + "x" + f["resolutionY"] + " dpi type " + f["colortype"] + "; paper " +
           f["papertype"] + " " + f["customPaperSize.x"] + "x" + f["customPaperSize.y"] + "/" +
           f["customPaperSize.unit"] + "; sel " + f["areaSelected"] + " at " + f["offsetX"] + "," +
           f["offsetY"] + " size " + f["width"] + "x" + f["height"] + "/" + f["selectArea.unit"] + "; bc " +
           f["brightness"] + "," + f["contrast"] + "; duplex " + f["duplextype"] + " source " +
           f["paperSource"] + "; landscape " + f["landscapeMode"] + " crop " + f["autoCrop"] + " deskew " +
           f["deskew"] + " merge " + f["imageMerge"] + "; blank " + f["blankRemoval.remove"] + "," +
           f["blankRemoval.level"] + "; multifeed " + f["multifeedDetect"] + "; " + f["result"];
}

// Takes the hash so far and returns it with the bytes added, so the pages of a batch can be
// chained through it. The product wraps modulo 2^64, which is well defined for an unsigned type
// and part of the algorithm. The XOR has to come before the multiplication: the other order is
// FNV-1 and gives different values from the recorded ones.
uint64_t fnv1a(uint64_t hash, const std::vector<unsigned char> &bytes) {
    for (unsigned char b : bytes)
        hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

// For a table of option combinations: what sane_get_parameters announces before sane_start,
// every field of the ScanParam the job hands to the SDK, and every byte of every page the
// front end reads, as recorded from the backend. The announced parameters are also those of
// the page the SDK makes and the front end reads, for every page of the batch and after its
// end until the job is cancelled.
TEST(ParametersBeforeAScan, AgreeWithTheRecordAndTheDeliveredPages) {
    // A std::string copy, so that rows can write push + margins; two char pointers could not be
    // added. It describes the same device as kMargins in the first table, but the text lists the
    // margins as left, right, top, bottom, whereas device() takes left, top, right, bottom.
    const std::string margins = kMarginsDevice;
    const std::string push = "device_category = 1\n";
    // The page sizes follow from the record. At 100 dpi 21590 is 850 pixels, and the nearest
    // multiple of 16 is 848; 29700 is 1169 lines, which becomes 1168 in grey and colour but stays
    // 1169 in the 1-bit modes. Where no area is selected the paper size counts: the card of
    // 8600x5400 at 300 dpi gives 1008x637. Sizes in thousandths of an inch are converted first,
    // 8500 * 2.54 = 21590, and a margin of 100 becomes 254, so a width of 21000 from 0 shrinks to
    // 20746.
    const AgreeCase cases[] = {
        {"flatbed, the initial corners",
         "",
         {"FlatBed", "24bit Color[Fast]", 100, false, {}, false},
         "RGB 8-bit 848x1168, 2544 bytes a line",
         "100x100 dpi type 5; paper 26 21590x29700/1; sel 1 at 0,0 size 21590x29700/1; "
         "bc 0,0; duplex 0 source 1; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages cda08d54956b6dbb, then a new scan"},
        {"flatbed, black and white: lines not rounded to 16",
         "",
         {"FlatBed", "Black & White", 100, false, {}, false},
         "grey 1-bit 848x1169, 106 bytes a line",
         "100x100 dpi type 1; paper 26 21590x29700/1; sel 1 at 0,0 size 21590x29700/1; "
         "bc 0,0; duplex 0 source 1; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages 8320c2aedcdef5b2, then a new scan"},
        {"flatbed, A4 at 300 dpi",
         "",
         {"FlatBed", "24bit Color[Fast]", 300, true, {0, 0, 210, 297}, false},
         "RGB 8-bit 2480x3504, 7440 bytes a line",
         "300x300 dpi type 5; paper 26 21590x29700/1; sel 1 at 0,0 size 21000x29700/1; "
         "bc 0,0; duplex 0 source 1; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages d450b51f4bd51ad2, then a new scan"},
        {"flatbed with margins, an area off the origin",
         margins,
         {"FlatBed", "True Gray", 150, true, {10.2, 5, 120.7, 80}, false},
         "grey 8-bit 656x448, 656 bytes a line",
         "150x150 dpi type 3; paper 26 21000x29700/1; sel 1 at 1000,500 size 11100x7500/1; "
         "bc 0,0; duplex 0 source 1; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages 55a60edd913db524, then a new scan"},
        {"flatbed with margins, the initial corners",
         margins,
         {"FlatBed", "Gray[Error Diffusion]", 100, false, {}, false},
         "grey 1-bit 768x1149, 96 bytes a line",
         "100x100 dpi type 2; paper 26 21000x29700/1; sel 1 at 0,0 size 19700x29200/1; "
         "bc 0,0; duplex 0 source 1; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages c14003519dad6600, then a new scan"},
        {"feeder with margins, from the origin",
         margins,
         {scanfix::kFeederLeft, "24bit Color[Fast]", 300, true, {0, 0, 100, 150}, false},
         "RGB 8-bit 1152x1760, 3456 bytes a line",
         "300x300 dpi type 5; paper 26 20000x35000/1; sel 1 at 0,0 size 9700x14900/1; "
         "bc 0,0; duplex 0 source 2; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "2 pages 222c3c1332fa9ddf, then Document feeder out of documents"},
        {"feeder centred, with margins",
         margins,
         {"Automatic Document Feeder(center aligned)",
          "Gray[Error Diffusion]",
          200,
          true,
          {5, 10, 105, 200},
          false},
         "grey 1-bit 784x1496, 98 bytes a line",
         "200x200 dpi type 2; paper 26 20000x35000/1; sel 1 at 5200,1000 size 10000x19000/1; "
         "bc 0,0; duplex 0 source 2; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "2 pages 6f414731b4460472, then Document feeder out of documents"},
        {"feeder with margins, the initial corners",
         margins,
         {scanfix::kFeederLeft, "True Gray", 100, false, {}, false},
         "grey 8-bit 768x1168, 768 bytes a line",
         "100x100 dpi type 3; paper 26 20000x35000/1; sel 1 at 0,0 size 19500x29600/1; "
         "bc 0,0; duplex 0 source 2; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "2 pages 15860d43c44c797b, then Document feeder out of documents"},
        {"both sides, left aligned",
         "",
         {scanfix::kDuplexLeft, "Black & White", 100, true, {5, 10, 105, 200}, false},
         "grey 1-bit 400x748, 50 bytes a line",
         "100x100 dpi type 1; paper 26 10500x20000/1; sel 1 at 500,1000 size 10000x19000/1; "
         "bc 0,0; duplex 1 source 2; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "4 pages 8383707b409edc22, then Document feeder out of documents"},
        {"both sides centred, with margins, the initial corners",
         margins,
         {"Automatic Document Feeder(center aligned,Duplex)", "24bit Color[Fast]", 100, false, {}, false},
         "RGB 8-bit 736x1168, 2208 bytes a line",
         "100x100 dpi type 5; paper 26 19000x34000/1; sel 1 at 0,0 size 18500x29600/1; "
         "bc 0,0; duplex 1 source 2; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "4 pages aec22e50a1995c38, then Document feeder out of documents"},
        {"card slot: the corner is the card",
         "",
         {"Card Slot", "Black & White", 300, true, {3.4, 0.6, 86, 54}, false},
         "grey 1-bit 1008x637, 126 bytes a line",
         "300x300 dpi type 1; paper 26 8600x5400/1; sel 0 at 300,100 size 8300x5300/1; "
         "bc 0,0; duplex 0 source 3; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages f267c25e5edf5654, then a new scan"},
        {"card slot, both sides",
         margins,
         {"Card Slot(Duplex)", "True Gray", 150, true, {0, 0, 86, 54}, false},
         "grey 8-bit 512x320, 512 bytes a line",
         "150x150 dpi type 3; paper 26 8600x5400/1; sel 0 at 0,0 size 8300x5300/1; "
         "bc 0,0; duplex 1 source 3; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "2 pages 860821e8f6fd2d65, then a new scan"},
        {"paper size detection: the flatbed's page",
         "",
         {scanfix::kFeederLeft, "24bit Color[Fast]", 100, true, {10, 10, 50, 50}, true},
         "RGB 8-bit 848x1168, 2544 bytes a line",
         "100x100 dpi type 5; paper 0 21590x29700/1; sel 0 at 1000,1000 size 4000x4000/1; "
         "bc 0,0; duplex 0 source 2; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "2 pages b44219a125b146bd, then Document feeder out of documents"},
        {"push scan, feeder loaded",
         push + margins,
         {"FlatBed", "24bit Color[Fast]", 100, true, {5, 10, 105, 200}, false},
         "RGB 8-bit 400x752, 1200 bytes a line",
         "100x100 dpi type 5; paper 26 20000x35000/1; sel 1 at 5200,1000 size 10000x19000/1; "
         "bc 0,0; duplex 0 source 0; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "2 pages fde5c85054ec96d7, then a new scan"},
        {"push scan, both sides by the device",
         push + "push_valid = 1\npush_duplex = 1\n" + margins,
         {"FlatBed", "True Gray", 100, true, {5, 10, 105, 200}, false},
         "grey 8-bit 400x752, 400 bytes a line",
         "100x100 dpi type 3; paper 26 19000x34000/1; sel 1 at 4700,1000 size 10000x19000/1; "
         "bc 0,0; duplex 1 source 0; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "4 pages 92c31618d397beaa, then Document feeder out of documents"},
        {"push scan, feeder empty",
         push + "adf_inserted = 0\n" + margins,
         {"Automatic Document Feeder(center aligned)", "Black & White", 100, true, {5, 10, 105, 200}, false},
         "grey 1-bit 400x748, 50 bytes a line",
         "100x100 dpi type 1; paper 26 21000x29700/1; sel 1 at 6000,1000 size 10000x19000/1; "
         "bc 0,0; duplex 0 source 0; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages 4ed6941a1bbe08b2, then Document feeder out of documents"},
        {"nothing set: the options as the scanner opens",
         "sheets = 1\n",
         {},
         "RGB 8-bit 848x1408, 2544 bytes a line",
         "100x100 dpi type 5; paper 26 21590x35560/1; sel 1 at 0,0 size 21590x35560/1; "
         "bc 0,0; duplex 0 source 2; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages 4e25391f4b6e96b7, then Document feeder out of documents"},
        {"nothing set, a device without size limits: the corners start equal",
         "fb_max = 0,0\nadf_max = 0,0\nadf_duplex_max = 0,0\n",
         {},
         "RGB 8-bit 16x16, 48 bytes a line",
         "100x100 dpi type 5; paper 26 0x0/1; sel 1 at 0,0 size 0x0/1; "
         "bc 0,0; duplex 0 source 2; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x70210014",
         "start: Invalid argument"},
        {"image functions on the feeder: multi-feed, deskew, blank removal at 75",
         margins,
         {scanfix::kFeederLeft,
          "True Gray",
          100,
          true,
          {0, 0, 60, 80},
          false,
          {{optMultiFeedDetect, SANE_TRUE, nullptr},
           {optSkewAdjust, SANE_TRUE, nullptr},
           {optBlankRemoval, SANE_TRUE, nullptr},
           {optBlankRemovalLvl, SANE_FIX(75.0), nullptr}}},
         "grey 8-bit 832x1168, 832 bytes a line",
         "100x100 dpi type 3; paper 0 21000x29700/1; sel 0 at 0,0 size 5700x7900/1; "
         "bc 0,0; duplex 0 source 2; landscape 0 crop 0 deskew 1 merge 0; blank 1,75; multifeed 1; 0x0",
         "2 pages 9f99cbd1bfc35269, then Document feeder out of documents"},
        {"blank removal at 20 switches size detection on",
         "",
         {"FlatBed",
          "Black & White",
          200,
          true,
          {0, 0, 50, 50},
          false,
          {{optBlankRemovalLvl, SANE_FIX(20.0), nullptr}, {optBlankRemoval, SANE_TRUE, nullptr}}},
         "grey 1-bit 1696x2338, 212 bytes a line",
         "200x200 dpi type 1; paper 0 21590x29700/1; sel 0 at 0,0 size 5000x5000/1; "
         "bc 0,0; duplex 0 source 1; landscape 0 crop 0 deskew 0 merge 0; blank 1,20; multifeed 0; 0x0",
         "1 pages 87c5095be8b3a1e2, then a new scan"},
        {"size detection off after deskew switches both off",
         "",
         {scanfix::kFeederLeft,
          "True Gray",
          100,
          true,
          {0, 0, 40, 40},
          false,
          {{optSkewAdjust, SANE_TRUE, nullptr}, {optSizeDetect, SANE_FALSE, nullptr}}},
         "grey 8-bit 160x160, 160 bytes a line",
         "100x100 dpi type 3; paper 26 21590x35560/1; sel 1 at 0,0 size 4000x4000/1; "
         "bc 0,0; duplex 0 source 2; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "2 pages 62375f22a24d59c5, then Document feeder out of documents"},
        {"brightness and contrast are stored but never reach the device",
         "",
         {"FlatBed",
          "24bit Color[Fast]",
          100,
          true,
          {0, 0, 40, 40},
          false,
          {{optBrightness, SANE_FIX(10.0), nullptr}, {optContrast, SANE_FIX(-20.0), nullptr}}},
         "RGB 8-bit 160x160, 480 bytes a line",
         "100x100 dpi type 5; paper 26 21590x29700/1; sel 1 at 0,0 size 4000x4000/1; "
         "bc 0,0; duplex 0 source 1; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages 72a9b5bceb1521db, then a new scan"},
        {"corners swapped",
         "",
         {"FlatBed", "True Gray", 100, true, {100, 150, 20, 30}, false},
         "grey 8-bit 320x480, 320 bytes a line",
         "100x100 dpi type 3; paper 26 21590x29700/1; sel 1 at 2000,3000 size 8000x12000/1; "
         "bc 0,0; duplex 0 source 1; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages 37f270787692222b, then a new scan"},
        {"equal left and right corners become 0 and 10 mm",
         "",
         {"FlatBed", "True Gray", 100, true, {50, 20, 50, 60}, false},
         "grey 8-bit 32x160, 32 bytes a line",
         "100x100 dpi type 3; paper 26 21590x29700/1; sel 1 at 0,2000 size 1000x4000/1; "
         "bc 0,0; duplex 0 source 1; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages 5da07d0761e66361, then a new scan"},
        {"a right corner under half a millimetre: A4",
         "",
         {"FlatBed", "Black & White", 100, true, {0, 0, 0.4, 50}, false},
         "grey 1-bit 832x1169, 104 bytes a line",
         "100x100 dpi type 1; paper 26 21590x29700/1; sel 1 at 0,0 size 21000x29700/1; "
         "bc 0,0; duplex 0 source 1; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages 80353bbff20f32e5, then a new scan"},
        {"the flatbed after a long feeder area: the corners within the bed",
         "",
         {scanfix::kFeederLeft,
          "True Gray",
          100,
          true,
          {0, 0, 100, 350},
          false,
          {{optScanSrc, 0, "FlatBed"}}},
         "grey 8-bit 400x1168, 400 bytes a line",
         "100x100 dpi type 3; paper 26 21590x29700/1; sel 1 at 0,0 size 10000x29700/1; "
         "bc 0,0; duplex 0 source 1; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages a785279dd4fb5f59, then a new scan"},
        {"600 dpi colour, a small area",
         "",
         {"FlatBed", "24bit Color[Fast]", 600, true, {10, 10, 40, 30}, false},
         "RGB 8-bit 704x480, 2112 bytes a line",
         "600x600 dpi type 5; paper 26 21590x29700/1; sel 1 at 1000,1000 size 3000x2000/1; "
         "bc 0,0; duplex 0 source 1; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages 6d112aa135d85161, then a new scan"},
        {"1200 dpi grey, a tiny area",
         "",
         {"FlatBed", "True Gray", 1200, true, {0, 0, 5, 5}, false},
         "grey 8-bit 240x240, 240 bytes a line",
         "1200x1200 dpi type 3; paper 26 21590x29700/1; sel 1 at 0,0 size 500x500/1; "
         "bc 0,0; duplex 0 source 1; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages 13536bf99b396502, then a new scan"},
        {"both sides centred, 150 dpi error diffusion",
         margins,
         {"Automatic Document Feeder(center aligned,Duplex)",
          "Gray[Error Diffusion]",
          150,
          true,
          {10, 0, 110, 100},
          false},
         "grey 1-bit 592x584, 74 bytes a line",
         "150x150 dpi type 2; paper 26 19000x34000/1; sel 1 at 5200,0 size 10000x9900/1; "
         "bc 0,0; duplex 1 source 2; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "4 pages c3153651deac8635, then Document feeder out of documents"},
        {"sizes and margins in thousandths of an inch",
         "page_size_unit = 0\nmargin_unit = 0\nfb_max = 8500,11690\nmargins = 100,100,100,100\n",
         {"FlatBed", "Black & White", 300, true, {0, 0, 210, 297}, false},
         "grey 1-bit 2448x3446, 306 bytes a line",
         "300x300 dpi type 1; paper 26 21590x29692/1; sel 1 at 0,0 size 20746x29184/1; "
         "bc 0,0; duplex 0 source 1; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "1 pages 80ecce69d4e159a8, then a new scan"},
        {"a mode change after the area",
         "",
         {scanfix::kFeederLeft,
          "24bit Color[Fast]",
          150,
          true,
          {5, 5, 45, 65},
          false,
          {{optMode, 0, "True Gray"}, {optResolution, 200, nullptr}}},
         "grey 8-bit 320x480, 320 bytes a line",
         "200x200 dpi type 3; paper 26 21590x35560/1; sel 1 at 500,500 size 4000x6000/1; "
         "bc 0,0; duplex 0 source 2; landscape 0 crop 0 deskew 0 merge 0; blank 0,0; multifeed 0; 0x0",
         "2 pages 108369c9d018ec29, then Document feeder out of documents"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Choice &o = c.set;
        // The case's own lines come after the common one, so a row can replace it: with "sheets =
        // 1" the batch has one page. With the default of two sheets the feeder gives two pages, or
        // four when both sides are scanned. Each row opens its own session, so no option carries
        // over to the next.
        scanfix::Session s("sheets = 2\n" + c.conf, o.source != nullptr);
        // The source is set first and the area last, because the range of the corners depends on
        // the source. A feeder area 350 mm long is cut to the 297 mm of the bed once the flatbed
        // is chosen.
        if (o.source != nullptr) {
            // ASSERT leaves the whole test and not just this row. That is wanted here, since
            // records and pages mean nothing if an option was refused.
            ASSERT_EQ(s.set_text(optScanSrc, o.source), SANE_STATUS_GOOD);
            ASSERT_EQ(s.set_text(optMode, o.mode), SANE_STATUS_GOOD);
            ASSERT_EQ(s.set_word(optResolution, o.dpi), SANE_STATUS_GOOD);
            ASSERT_EQ(s.set_word(optSizeDetect, o.size_detect), SANE_STATUS_GOOD);
            if (o.set_area)
                s.set_area(o.area[0], o.area[1], o.area[2], o.area[3]);
        }
        // These steps may undo or alter what was set above, for example a change of mode and
        // resolution after the area. The area in millimetres stays, and the pixels follow the new
        // resolution: 40 mm at 200 dpi is 315, rounded to 320.
        for (const auto &m : o.more) {
            SCOPED_TRACE(m.option);
            ASSERT_EQ(m.text != nullptr ? s.set_text(m.option, m.text) : s.set_word(m.option, m.word),
                      SANE_STATUS_GOOD);
        }

        // Before sane_start the SANE standard allows these values to be an estimate. This test
        // asks for more: they must be exactly those of the page that follows.
        SANE_Parameters before;
        ASSERT_EQ(sane_get_parameters(s.h, &before), SANE_STATUS_GOOD);
        EXPECT_EQ(describe_parameters(before), c.parameters);
        SANE_Status st = sane_start(s.h);
        // The record is compared before the status is looked at, because a start refused by the
        // SDK has a record too. It also has to happen before the page loop, where a further
        // sane_start may begin another scan with a record of its own.
        EXPECT_EQ(describe_start_record(), c.record);
        // A failed start is an expected outcome for the device without size limits. There is
        // nothing to read, so the row ends here.
        if (st != SANE_STATUS_GOOD) {
            EXPECT_EQ(std::string("start: ") + sane_strstatus(st), c.pages);
            continue;
        }
        int width = 0, height = 0;
        // Without a ScanJob line the two numbers would still be 0 and the comparisons below would
        // mislead, so the test stops.
        ASSERT_TRUE(sdk_page_size(&width, &height));
        // Compares the announcement with the page the simulated SDK made, independently of the
        // texts in the table: a row recorded anew with a wrong size would still fail here.
        EXPECT_EQ(before.pixels_per_line, width);
        EXPECT_EQ(before.lines, height);

        // The pages of this job: a source of one sheet starts a new scan at the start after
        // its pages (the simulator's StartScanning lines count the scans).
        const size_t scans = scanfix::trace_lines("StartScanning ").size();
        int pages = 0;
        // The starting value that 64-bit FNV-1a prescribes. It is set once per row and not per
        // page, so the final hash depends on the content of the pages and on their order.
        uint64_t hash = 14695981039346656037ull;
        // The loop has two ways out. The feeder ends with a status: after the second of two sheets
        // sane_start reports that it is out of documents. The flatbed ends with the count: its
        // second sane_start succeeds but has called StartScanning again, so that page belongs to a
        // new scan and is not read. Without the count the loop would go on reading the flatbed.
        while (st == SANE_STATUS_GOOD && scanfix::trace_lines("StartScanning ").size() == scans) {
            SCOPED_TRACE(pages);
            SANE_Parameters during;
            // Asked anew for each page, since a backend could change its answer once the first
            // page is through.
            ASSERT_EQ(sane_get_parameters(s.h, &during), SANE_STATUS_GOOD);
            EXPECT_EQ(describe_parameters(during), c.parameters);
            scanfix::PageRead page = scanfix::read_page(s.h, 65536);
            EXPECT_EQ(page.last, SANE_STATUS_EOF);
            // The hash says nothing about where one page ends and the next begins, so the length
            // is checked page by page. The factors are widened before the multiplication so that
            // it is done in size_t.
            EXPECT_EQ(page.bytes.size(),
                      static_cast<size_t>(before.bytes_per_line) * static_cast<size_t>(before.lines));
            hash = fnv1a(hash, page.bytes);
            ++pages;
            // Asks for the next page without sane_cancel, as SANE front ends do within a batch.
            // The status decides whether the loop goes on and also goes into the text compared at
            // the end.
            st = sane_start(s.h);
        }
        // The batch is over but not cancelled: the parameters are still the job's.
        SANE_Parameters after;
        // Where the last start began a new scan, that scan runs with the same options, so the same
        // text is expected in both cases.
        ASSERT_EQ(sane_get_parameters(s.h, &after), SANE_STATUS_GOOD);
        EXPECT_EQ(describe_parameters(after), c.parameters);
        char got[128];
        // The hash is padded to 16 digits, since a leading zero would otherwise be missing
        // compared with the recorded text. The cast gives %llx the type it needs on platforms
        // where uint64_t is unsigned long.
        snprintf(got, sizeof got, "%d pages %016llx, then %s", pages, static_cast<unsigned long long>(hash),
                 st == SANE_STATUS_GOOD ? "a new scan" : sane_strstatus(st));
        // One comparison covers the number of pages, their bytes and the way the batch ended. A
        // failure here with the earlier checks passing points to the pixel content or to the end
        // of the batch.
        EXPECT_EQ(got, std::string(c.pages));
    }
}

} // namespace
