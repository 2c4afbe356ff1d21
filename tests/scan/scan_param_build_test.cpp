// The ScanParam record of a job built from its settings, without threads or SDK (a table of
// records as the SDK received them from the job start), and the SANE parameters before a
// scan against the page the scan delivers through the simulated SDK.
#include <cstdio>
#include <cstring>
#include <string>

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
    for (int id : {kSourceFlatbed, kSourceAdfLeft, kSourceAdfLeftDuplex, kSourceCard, kSourceCardDuplex})
        cap.sources[id].supported = 1;
    if (!left_only) {
        cap.sources[kSourceAdfCenter].supported = 1;
        cap.sources[kSourceAdfCenterDuplex].supported = 1;
    }
    cap.hasAdf = 1;
    cap.hasDuplex = 1;
    return cap;
}

enum Device { kPlain, kMargins, kLeftOnly };

DevCap make_device(Device d) {
    if (d == kPlain) // no margins, the feeder longer than the bed
        return device(21590, 29700, 21590, 35560, 21590, 35560, 0, 0, 0, 0, false);
    // every size different; margins left 3 mm, top 1 mm, right 2 mm, bottom 4 mm
    return device(21000, 29700, 20000, 35000, 19000, 34000, 300, 100, 200, 400, d == kLeftOnly);
}

const PushScan kNoPush = {false, false, 0};
const PushScan kPush = {true, false, 0};
const PushScan kPushDuplex = {true, true, 1};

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
    memset(&out, 0, sizeof out);
    out.dpi = s.dpi;
    out.mode_id = s.mode;
    out.source_id = s.source;
    out.left_mm = s.area[0];
    out.top_mm = s.area[1];
    out.right_mm = s.area[2];
    out.bottom_mm = s.area[3];
    out.size_detect = s.size_detect;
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

std::string describe(const ScanParamBuild &b) {
    const ScanParam &p = b.param;
    const ScanAreaInfo &a = p.scanAreaInfo;
    char text[512];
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
    ScanParam p = built;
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
    EXPECT_EQ(memcmp(&p, &zero, sizeof p), 0) << "a byte outside the fields is set";
}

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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DevCap cap = make_device(c.device);
        const ScanParamBuild b = build_scan_param(scan_settings(c.settings), cap, c.push, c.feeder_loaded);
        EXPECT_EQ(describe(b), c.expect);
        expect_rest_of_record(b.param);
    }
}

// The margin computation is written where the caller asks, and nowhere otherwise.
TEST(BuildScanParam, MarginLinesOnlyWhenAsked) {
    const DevCap cap = make_device(kMargins);
    const ScanSettings s =
        scan_settings({kSourceFlatbed, kModeBlackWhite, 100, {0, 0, 300, 420}, false, false});
    char *text = nullptr;
    size_t size = 0;
    FILE *to = open_memstream(&text, &size);
    ASSERT_NE(to, nullptr);
    const ScanParamBuild logged = build_scan_param(s, cap, kNoPush, false, to);
    fclose(to);
    EXPECT_STREQ(text, "max_height FB 29700 (0.01mm unit)\n"
                       "m_right = -9000(21000 - 0 - 30000) m_bottom = -12300(29700 - 0 - 42000)\n"
                       "Right --(9200)\n"
                       "Bottom --(12700)\n"
                       "offsetX    : 0 -> 0 (300)\n"
                       "offsetY    : 0 -> 0 (100)\n"
                       "width      : 30000(21000) -> 20500 (200)\n"
                       "height     : 42000(29700) -> 29200 (400)\n"
                       "\n");
    free(text);
    const ScanParamBuild quiet = build_scan_param(s, cap, kNoPush, false);
    EXPECT_EQ(memcmp(&logged.param, &quiet.param, sizeof quiet.param), 0);
}

// ================================================================ parameters before a scan

const char kMarginsDevice[] = "margins = 300,200,100,400\n" // left, right, top, bottom
                              "fb_max = 21000,29700\nadf_max = 20000,35000\nadf_duplex_max = 19000,34000\n";

struct AgreeCase {
    const char *name;
    std::string conf; // simulated device (a document scanner unless it says otherwise)
    const char *source;
    const char *mode;
    int dpi;
    bool set_area; // false: the corners the options start with, within the source's ranges
    double area[4];
    bool size_detect;
};

// The width and height of the page the simulated SDK made for the last job.
bool sdk_page_size(int *width, int *height) {
    auto jobs = scanfix::trace_lines("ScanJob ");
    return !jobs.empty() &&
           sscanf(jobs.back().c_str(), "ScanJob source=%*d duplex=%*d images=%*d width=%d height=%d", width,
                  height) == 2;
}

// What sane_get_parameters announces before sane_start is what the job gets: the same
// before its first page and with the page, and the page the SDK makes and the front end reads.
TEST(ParametersBeforeAScan, AgreeWithTheDeliveredPage) {
    const std::string margins = kMarginsDevice;
    const std::string push = "device_category = 1\n";
    const AgreeCase cases[] = {
        {"flatbed, the initial corners", "", "FlatBed", "24bit Color[Fast]", 100, false, {}, false},
        {"flatbed, black and white: lines not rounded to 16",
         "",
         "FlatBed",
         "Black & White",
         100,
         false,
         {},
         false},
        {"flatbed, A4 at 300 dpi", "", "FlatBed", "24bit Color[Fast]", 300, true, {0, 0, 210, 297}, false},
        {"flatbed with margins, an area off the origin",
         margins,
         "FlatBed",
         "True Gray",
         150,
         true,
         {10.2, 5, 120.7, 80},
         false},
        {"flatbed with margins, the initial corners",
         margins,
         "FlatBed",
         "Gray[Error Diffusion]",
         100,
         false,
         {},
         false},
        {"feeder with margins, from the origin",
         margins,
         scanfix::kFeederLeft,
         "24bit Color[Fast]",
         300,
         true,
         {0, 0, 100, 150},
         false},
        {"feeder centred, with margins",
         margins,
         "Automatic Document Feeder(center aligned)",
         "Gray[Error Diffusion]",
         200,
         true,
         {5, 10, 105, 200},
         false},
        {"feeder with margins, the initial corners",
         margins,
         scanfix::kFeederLeft,
         "True Gray",
         100,
         false,
         {},
         false},
        {"both sides, left aligned",
         "",
         scanfix::kDuplexLeft,
         "Black & White",
         100,
         true,
         {5, 10, 105, 200},
         false},
        {"both sides centred, with margins, the initial corners",
         margins,
         "Automatic Document Feeder(center aligned,Duplex)",
         "24bit Color[Fast]",
         100,
         false,
         {},
         false},
        {"card slot: the corner is the card",
         "",
         "Card Slot",
         "Black & White",
         300,
         true,
         {3.4, 0.6, 86, 54},
         false},
        {"card slot, both sides",
         margins,
         "Card Slot(Duplex)",
         "True Gray",
         150,
         true,
         {0, 0, 86, 54},
         false},
        {"paper size detection: the flatbed's page",
         "",
         scanfix::kFeederLeft,
         "24bit Color[Fast]",
         100,
         true,
         {10, 10, 50, 50},
         true},
        {"push scan, feeder loaded",
         push + margins,
         "FlatBed",
         "24bit Color[Fast]",
         100,
         true,
         {5, 10, 105, 200},
         false},
        {"push scan, both sides by the device",
         push + "push_valid = 1\npush_duplex = 1\n" + margins,
         "FlatBed",
         "True Gray",
         100,
         true,
         {5, 10, 105, 200},
         false},
        {"push scan, feeder empty",
         push + "adf_inserted = 0\n" + margins,
         "Automatic Document Feeder(center aligned)",
         "Black & White",
         100,
         true,
         {5, 10, 105, 200},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scanfix::Session s(c.conf);
        ASSERT_EQ(s.set_text(optScanSrc, c.source), SANE_STATUS_GOOD);
        ASSERT_EQ(s.set_text(optMode, c.mode), SANE_STATUS_GOOD);
        ASSERT_EQ(s.set_word(optResolution, c.dpi), SANE_STATUS_GOOD);
        ASSERT_EQ(s.set_word(optSizeDetect, c.size_detect), SANE_STATUS_GOOD);
        if (c.set_area)
            s.set_area(c.area[0], c.area[1], c.area[2], c.area[3]);

        SANE_Parameters before;
        ASSERT_EQ(sane_get_parameters(s.h, &before), SANE_STATUS_GOOD);
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        int width = 0, height = 0;
        ASSERT_TRUE(sdk_page_size(&width, &height));
        EXPECT_EQ(before.pixels_per_line, width);
        EXPECT_EQ(before.lines, height);
        // before the job's first page is current, the job announces its own figures
        EXPECT_EQ(s.s()->job->pixels_per_line, before.pixels_per_line);
        EXPECT_EQ(s.s()->job->lines, before.lines);
        SANE_Parameters during;
        ASSERT_EQ(sane_get_parameters(s.h, &during), SANE_STATUS_GOOD);
        EXPECT_EQ(during.pixels_per_line, before.pixels_per_line);
        EXPECT_EQ(during.lines, before.lines);
        EXPECT_EQ(during.bytes_per_line, before.bytes_per_line);
        scanfix::PageRead page = scanfix::read_page(s.h, 65536);
        EXPECT_EQ(page.last, SANE_STATUS_EOF);
        EXPECT_EQ(page.bytes.size(),
                  static_cast<size_t>(before.bytes_per_line) * static_cast<size_t>(before.lines));
    }
}

} // namespace
