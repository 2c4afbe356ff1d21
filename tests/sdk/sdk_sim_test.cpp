// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The simulated SDK read back through the binding: device files, capabilities, scan
// scenarios, the delivered pixels, page bookkeeping and the call trace.
#include <algorithm>

#include "sdk_session.h"
#include "sim_render.h"

namespace {

using sdktest::Batch;
using sdktest::read_batch;
using sdktest::scan_param;
using sdktest::SdkSession;
using sdktest::StderrCapture;
using sdktest::trace_lines;

// Result codes are kept unsigned and each call's signed return value is cast before comparing, so
// the two sides have the same type. In a trace line the same numbers appear in hex, for example
// kUnknownPage as result=0x70210016.
const uint32_t kBadDeviceFile = 0x70210010;
const uint32_t kNoDevice = 0x70210012;
const uint32_t kBadScanParam = 0x70210014;
const uint32_t kNoPageReady = 0x70210015;
const uint32_t kUnknownPage = 0x70210016;

// A small page keeps the scenarios fast: 20 x 30 mm.
const int kW = 2000, kH = 3000;

// Order and repeats are kept, so comparing the result with a literal list checks the count, the
// sequence and the gaps in one step. An image whose read returned an error still counts if the
// batch recorded it.
std::vector<int32_t> numbers_of(const Batch &b) {
    std::vector<int32_t> n;
    for (const auto &p : b.pages)
        n.push_back(p.pagenum);
    return n;
}

// ---------------------------------------------------------------- device file

class DeviceFile : public SdkSession {};

TEST_F(DeviceFile, BuiltInDeviceHasEverySourceModeAndFunction) {
    // An empty device file leaves every key at its default, so the expectations below pin the
    // built-in values. Other tests rely on them, for example on the feeder and duplex being
    // present.
    open_device("");
    DevCapV1 cap;
    // The record starts out filled with a non-zero pattern, so a field that the query leaves
    // unwritten cannot pass as one of the expected zeros, such as the unused resolution slots or
    // the margins.
    memset(&cap, 0xFE, sizeof cap);
    ASSERT_EQ(wqsdkwrapper_QueryDeviceCapabilities(1, &cap), 0);
    // Seven resolutions are followed by zeros up to the size of the array. Comparing all eleven
    // slots checks the fill as well as the values.
    const int32_t dpis[11] = {100, 150, 200, 300, 400, 600, 1200, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(dpis, dpis + 11, cap.resolutions));
    EXPECT_EQ(cap.DeviceCategory, 1);
    EXPECT_EQ(cap.colorBlackWhite, 1);
    EXPECT_EQ(cap.colorErrorDiffusion, 1);
    EXPECT_EQ(cap.colorTrueGray, 1);
    EXPECT_EQ(cap.color24, 1);
    EXPECT_EQ(cap.sourceFlatbed, 1);
    EXPECT_EQ(cap.sourceAdf, 1);
    EXPECT_EQ(cap.sourceAdfDuplex, 1);
    EXPECT_EQ(cap.sourceCardSlot, 1);
    EXPECT_EQ(cap.adfPaperAlignment, 1);
    EXPECT_EQ(cap.fbMaxWidth, 21590);
    EXPECT_EQ(cap.fbMaxHeight, 29700);
    EXPECT_EQ(cap.adfMaxWidth, 21590);
    EXPECT_EQ(cap.adfMaxHeight, 35560);
    EXPECT_EQ(cap.adfDuplexMaxWidth, 21590);
    EXPECT_EQ(cap.adfDuplexMaxHeight, 35560);
    EXPECT_EQ(cap.pageSizeUnit, 1);
    EXPECT_EQ(cap.marginUnit, 1);
    EXPECT_EQ(cap.marginLeft + cap.marginRight + cap.marginTop + cap.marginBottom, 0);
    EXPECT_EQ(cap.paperSizeCount, 4u);
    EXPECT_EQ(cap.paperSizes[0], 0);
    EXPECT_EQ(cap.autoCrop, 0);
    EXPECT_EQ(cap.deskew[0], DEVCAPV1_CAP_SUPPORTED);
    EXPECT_EQ(cap.multifeedDetect, DEVCAPV1_CAP_SUPPORTED);
    EXPECT_EQ(cap.blankRemoval.cap, DEVCAPV1_CAP_SUPPORTED);
    // A blank level is a capability value with its own default and range: here 2, with 50 inside 0
    // to 100. The blank_level key sets all four together.
    EXPECT_EQ(cap.blankLevel.cap, 2);
    EXPECT_EQ(cap.blankLevel.levelDef, 50);
    EXPECT_EQ(cap.blankLevel.levelMin, 0);
    EXPECT_EQ(cap.blankLevel.levelmax, 100);
    EXPECT_EQ(wqsdkwrapper_CheckConnection(), 1);
    EXPECT_TRUE(wqsdkwrapper_IsAdfInserted());
}

TEST_F(DeviceFile, KeysReachTheCapabilityRecord) {
    // The text also exercises the parser: a full-line comment, a comment after a value, and lists
    // with and without blanks after the comma. Values such as category 2 and page size unit 0
    // differ from the built-in ones, so an ignored key would show up.
    open_device("# a document scanner with a feeder only\n"
                "device_category = 2\n"
                "resolutions = 150, 300,600   # three of them\n"
                "modes = bw,gray\n"
                "flatbed = 0\n"
                "card_slot = 0\n"
                "duplex = 0\n"
                "adf_alignment = 2\n"
                "fb_max = 8500,11000\n"
                "adf_max = 8500, 14000\n"
                "adf_duplex_max = 8000,13000\n"
                "page_size_unit = 0\n"
                "margins = 300,200,100,50\n"
                "margin_unit = 0\n"
                "paper_sizes = 4,5\n"
                "auto_crop = 2\n"
                "deskew = 0\n"
                "multifeed = 1\n"
                "blank_removal = 2\n"
                "blank_level = 1,40,10,90\n");
    DevCapV1 cap;
    ASSERT_EQ(wqsdkwrapper_QueryDeviceCapabilities(1, &cap), 0);
    EXPECT_EQ(cap.DeviceCategory, DEVCAPV1_DOCUMENTSCANNER);
    EXPECT_EQ(cap.resolutions[0], 150);
    EXPECT_EQ(cap.resolutions[1], 300);
    EXPECT_EQ(cap.resolutions[2], 600);
    // The slot after the third value must be zero again; the built-in list has 300 there, so a
    // shorter list replaces the default one and is not merged into it.
    EXPECT_EQ(cap.resolutions[3], 0);
    EXPECT_EQ(cap.colorBlackWhite, 1);
    EXPECT_EQ(cap.colorErrorDiffusion, 0);
    EXPECT_EQ(cap.colorTrueGray, 1);
    EXPECT_EQ(cap.color24, 0);
    EXPECT_EQ(cap.sourceFlatbed, 0);
    // The file has no adf key, so this source keeps its built-in value while the flatbed, card
    // slot and duplex are switched off around it.
    EXPECT_EQ(cap.sourceAdf, 1);
    EXPECT_EQ(cap.sourceAdfDuplex, 0);
    EXPECT_EQ(cap.sourceCardSlot, 0);
    EXPECT_EQ(cap.adfPaperAlignment, 2);
    EXPECT_EQ(cap.fbMaxWidth, 8500);
    EXPECT_EQ(cap.fbMaxHeight, 11000);
    EXPECT_EQ(cap.adfMaxHeight, 14000);
    // The duplex limits are still reported although duplex = 0 switches the source off: size keys
    // and source keys act independently.
    EXPECT_EQ(cap.adfDuplexMaxWidth, 8000);
    EXPECT_EQ(cap.adfDuplexMaxHeight, 13000);
    EXPECT_EQ(cap.pageSizeUnit, 0);
    // The margins key is read in the order left, right, top, bottom. Four different numbers make a
    // swapped pair fail.
    EXPECT_EQ(cap.marginLeft, 300);
    EXPECT_EQ(cap.marginRight, 200);
    EXPECT_EQ(cap.marginTop, 100);
    EXPECT_EQ(cap.marginBottom, 50);
    EXPECT_EQ(cap.marginUnit, 0);
    EXPECT_EQ(cap.paperSizeCount, 2u);
    EXPECT_EQ(cap.paperSizes[0], 4);
    EXPECT_EQ(cap.paperSizes[1], 5);
    EXPECT_EQ(cap.autoCrop, 2);
    EXPECT_EQ(cap.deskew[0], 0);
    EXPECT_EQ(cap.multifeedDetect, 1);
    // The list 1,40,10,90 is read as capability, default, minimum, maximum, so the default comes
    // before the range it lies in.
    EXPECT_EQ(cap.blankLevel.cap, 1);
    EXPECT_EQ(cap.blankLevel.levelDef, 40);
    EXPECT_EQ(cap.blankLevel.levelMin, 10);
    EXPECT_EQ(cap.blankLevel.levelmax, 90);
}

TEST_F(DeviceFile, ResultKeysAndPushSettings) {
    // Each *_result key makes one call return the given number in place of its usual result. Hex
    // values are accepted, and the calls whose keys are absent keep working, as the successful
    // SelectDevice shows.
    ASSERT_EQ(load("check_connection = 0\n"
                   "getselected_result = 0x1000005\n"
                   "query_caps_result = 0x1000006\n"
                   "push_valid = 1\n"
                   "push_duplex = 1\n"
                   "start_result = 0x10000a0\n"),
              0);
    // The file has no device section, so a product id that nothing names is still accepted. Once a
    // file has sections, one of them has to match.
    DevInfo dev = usb_device(0x1234);
    ASSERT_EQ(wqsdkwrapper_SelectDevice(&dev), 0);
    DevInfo back;
    DevCapV1 cap;
    PushScanParam push;
    // The fill makes the reserved0 check meaningful: a zero there can only come from the call
    // writing the record.
    memset(&push, 0xAB, sizeof push);
    EXPECT_EQ(wqsdkwrapper_CheckConnection(), 0);
    EXPECT_EQ(static_cast<uint32_t>(wqsdkwrapper_GetSelectedDevInfo(&back)), 0x1000005u);
    EXPECT_EQ(static_cast<uint32_t>(wqsdkwrapper_QueryDeviceCapabilities(1, &cap)), 0x1000006u);
    ASSERT_EQ(wqsdkwrapper_GetPushScanParameter(1, &push), 0);
    EXPECT_EQ(push.valid, 1);
    EXPECT_EQ(push.duplexType, 1);
    EXPECT_EQ(push.reserved0[0], 0);
    // The arguments are resolution, colour type, paper source, duplex, width and height, with the
    // lengths in 0.01 mm.
    ScanParam p = scan_param(100, 5, 1, 0, kW, kH);
    EXPECT_EQ(static_cast<uint32_t>(wqsdkwrapper_StartScanning(&p)), 0x10000a0u);
    // A start that was made to fail must not leave a job behind, so the status is still the idle
    // one.
    EXPECT_EQ(wqsdkwrapper_GetScanStatus(), SDK_STATUS_STANDBY);

    // The session is closed before another file is loaded, and the device has to be selected again
    // afterwards because the selection belongs to the old session.
    wqsdkwrapper_UnInitialize();
    ASSERT_EQ(load("push_result = 0x55\n"), 0);
    ASSERT_EQ(wqsdkwrapper_SelectDevice(&dev), 0);
    EXPECT_EQ(wqsdkwrapper_GetPushScanParameter(1, &push), 0x55);
}

TEST_F(DeviceFile, SelectedDeviceIsTheFirstMatchingSection) {
    const std::string file = "sheets = 2\n"
                             "device_category = 7\n"
                             "[device net:10.0.0.5]\n"
                             "device_category = 11\n"
                             "[device usb:60a0]\n"
                             "device_category = 12\n"
                             "[device usb:0x60A1]\n"
                             "[device net:scanner.local]\n"
                             "device_category = 14\n"
                             "[device *]\n"
                             "device_category = 15\n"
                             "[device net:10.0.0.6]\n"
                             "device_category = 16\n";
    // USB ids are compared as hex numbers: 60a0 without a prefix matches 0x60a0, and 0x60A1
    // matches whatever the case of its letters. The last row checks that an address spelled like
    // an id does not match a usb section.
    const struct {
        const char *what;
        DevInfo dev;
        int category;
    } cases[] = {
        {"network address", net_device("10.0.0.5"), 11},
        {"usb product id", usb_device(0x60a0), 12},
        {"hex with 0x, inherits the defaults", usb_device(0x60a1), 7},
        {"node name", net_device("scanner.local"), 14},
        {"anything else falls to *", net_device("10.0.0.6"), 15},
        {"usb id that no usb section names", usb_device(0x5), 15},
        {"network address is not a usb id", net_device("60a0"), 15},
    };
    // The file is loaded once and the cases only select anew, so this also checks that a later
    // selection replaces the settings of the earlier one.
    ASSERT_EQ(load(file), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The table row is const and SelectDevice gets a pointer to the record, so each case works
        // on its own copy.
        DevInfo dev = c.dev;
        ASSERT_EQ(wqsdkwrapper_SelectDevice(&dev), 0);
        DevCapV1 cap;
        ASSERT_EQ(wqsdkwrapper_QueryDeviceCapabilities(1, &cap), 0);
        EXPECT_EQ(cap.DeviceCategory, c.category);
        DevInfo back;
        ASSERT_EQ(wqsdkwrapper_GetSelectedDevInfo(&back), 0);
        // The whole record is compared byte by byte, so every field the caller passed in must come
        // back unchanged, including those that play no part in matching.
        EXPECT_EQ(memcmp(&back, &dev, sizeof dev), 0);
    }
}

TEST_F(DeviceFile, NoMatchingSectionRefusesTheSelection) {
    ASSERT_EQ(load("[device net:10.0.0.5]\n"), 0);
    DevInfo other = net_device("10.0.0.99");
    EXPECT_EQ(static_cast<uint32_t>(wqsdkwrapper_SelectDevice(&other)), kNoDevice);
    // The refusal leaves no device selected: the connection check says no, and the capability
    // query returns the same code as the selection did.
    EXPECT_EQ(wqsdkwrapper_CheckConnection(), 0);
    DevCapV1 cap;
    EXPECT_EQ(static_cast<uint32_t>(wqsdkwrapper_QueryDeviceCapabilities(1, &cap)), kNoDevice);
}

TEST_F(DeviceFile, SectionListsReplaceInheritedOnesAndRepeatedLinesAdd) {
    // An error_on_page entry is an image position and a result. The first device's own lists push
    // out the inherited 2:0x1000191 and skip page 1, and its two skip_page lines add up to pages 3
    // and 4. The second device's section is empty and inherits both lists.
    ASSERT_EQ(load("sheets = 6\n"
                   "error_on_page = 2:0x1000191\n"
                   "skip_page = 1\n"
                   "[device net:10.0.0.1]\n"
                   "error_on_page = 5:0x1000190\n"
                   "skip_page = 3\n"
                   "skip_page = 4\n"
                   "[device net:10.0.0.2]\n"),
              0);
    const struct {
        const char *address;
        // The failing image is the last one read, so the lists end there and not at the sixth
        // sheet: five pages for the error on image 5, two for the error on image 2.
        std::vector<int32_t> pages; // page numbers read
        std::vector<int> skipped; // their skipPage flags
        uint32_t last_result;
    } cases[] = {
        {"10.0.0.1", {1, 2, 3, 4, 5}, {0, 0, 1, 1, 0}, 0x1000190},
        {"10.0.0.2", {1, 2}, {1, 0}, 0x1000191},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        DevInfo dev = net_device(c.address);
        ASSERT_EQ(wqsdkwrapper_SelectDevice(&dev), 0);
        ScanParam p = scan_param(100, 3, 2, 0, kW, kH);
        ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
        Batch b = read_batch();
        EXPECT_EQ(numbers_of(b), c.pages);
        std::vector<int> skipped;
        for (const auto &pg : b.pages)
            skipped.push_back(pg.record.skipPage);
        EXPECT_EQ(skipped, c.skipped);
        // The last element is read next, which would be undefined on an empty batch, so the test
        // stops here if nothing was delivered.
        ASSERT_FALSE(b.pages.empty());
        EXPECT_EQ(static_cast<uint32_t>(b.pages.back().result), c.last_result);
    }
}

TEST_F(DeviceFile, ProblemsAreReportedWithFileAndLineAndFailInitialize) {
    // The number at the start of each message is the line in the device file, so the two-line
    // texts expect 2. Some messages give only their beginning, since they are searched for as part
    // of the output. Twelve resolutions are refused because the capability record has eleven
    // slots.
    const struct {
        const char *text;
        const char *message; // after "vesparo-sim: FILE:"
    } cases[] = {
        {"sheets = 3\nshets = 4\n", "2: unknown key 'shets'"},
        {"sheets = many\n", "1: bad value 'many' for sheets"},
        {"sheets = -1\n", "1: bad value '-1' for sheets"},
        {"resolutions = 1,2,3,4,5,6,7,8,9,10,11,12\n", "1: bad value"},
        {"modes = bw,sepia\n", "1: bad value 'bw,sepia' for modes"},
        {"fb_max = 100\n", "1: bad value '100' for fb_max"},
        {"error_on_page = 3\n", "1: bad value '3' for error_on_page"},
        {"one_bit_method = dither\n", "1: bad value 'dither' for one_bit_method"},
        {"never_allend = 2\n", "1: bad value '2' for never_allend"},
        {"just words\n", "1: expected key = value"},
        {"[device usb:xyz]\n", "1: bad usb product id"},
        {"[device]\n", "1: bad device match"},
        {"[printer *]\n", "1: bad section"},
        {"[device *]\ninitialize_result = 1\n", "2: initialize_result belongs before the first section"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The capture has to start before the load, because the message is written while the file
        // is being read. A new one for each case keeps an earlier message from satisfying a later
        // search.
        StderrCapture err;
        EXPECT_EQ(static_cast<uint32_t>(load(c.text)), kBadDeviceFile);
        std::string text = err.text();
        EXPECT_NE(text.find("vesparo-sim: " + devices_ + ":" + c.message), std::string::npos) << text;
        DevInfo dev = net_device("10.0.0.5");
        EXPECT_NE(wqsdkwrapper_SelectDevice(&dev), 0) << "a failed Initialize leaves the SDK unusable";
        // The shutdown is called after a failed start too, so the next case begins from a clean
        // state.
        wqsdkwrapper_UnInitialize();
    }
    StderrCapture err;
    // A missing file has no line to point at, so the message carries only the path. Initialize is
    // called directly, with the environment variable naming a path that does not exist.
    setenv("VESPARO_SIM_DEVICES", "/tmp/sdk-tests/no-such-file.conf", 1);
    EXPECT_EQ(static_cast<uint32_t>(wqsdkwrapper_Initialize(nullptr, 0)), kBadDeviceFile);
    EXPECT_NE(err.text().find("vesparo-sim: /tmp/sdk-tests/no-such-file.conf: cannot read the device file"),
              std::string::npos);
}

// ---------------------------------------------------------------- scan scenarios

class Scenario : public SdkSession {};

TEST_F(Scenario, ImagesPerJobBySourceAndDuplex) {
    // Sources are 0 automatic, 1 flatbed, 2 feeder and 3 card slot. The feeder gives one image per
    // sheet, or two with duplex; the flatbed gives one, and the card slot one or two. Automatic
    // takes the feeder's sheets, but a single page when the file has adf_inserted = 1. Page
    // numbers go to images, not sheets: 1,3,7 is followed by 8. The smallest 32-bit value is
    // written as a subtraction because its digits alone do not fit an int.
    const struct {
        const char *what;
        std::string file;
        int source, duplex;
        std::vector<int32_t> pages;
        std::vector<int> sides; // 0 front, 1 back, from the trace
    } cases[] = {
        {"feeder, five sheets by default", "", 2, 0, {1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}},
        {"feeder duplex, two images a sheet", "sheets = 2\n", 2, 1, {1, 2, 3, 4}, {0, 1, 0, 1}},
        {"flatbed: one page whatever the feeder holds", "sheets = 4\n", 1, 0, {1}, {0}},
        {"flatbed ignores duplex", "", 1, 1, {1}, {0}},
        {"card slot", "", 3, 0, {1}, {0}},
        {"card slot duplex", "", 3, 1, {1, 2}, {0, 1}},
        {"automatic with paper in the feeder", "sheets = 3\n", 0, 0, {1, 2, 3}, {0, 0, 0}},
        {"automatic with an empty feeder", "adf_inserted = 1\n", 0, 0, {1}, {0}},
        {"empty feeder", "sheets = 0\n", 2, 0, {}, {}},
        {"page numbers with gaps, then counting on",
         "sheets = 4\npage_numbers = 1,3,7\n",
         2,
         0,
         {1, 3, 7, 8},
         {0, 0, 0, 0}},
        {"page numbers with a trailing ellipsis",
         "sheets = 2\npage_numbers = 2,3,...\n",
         2,
         0,
         {2, 3},
         {0, 0}},
        {"ALLEND before any page", "allend_before_pages = 1\n", 2, 0, {}, {}},
        {"counting on wraps through 32 bits",
         "sheets = 2\npage_numbers = 2147483647\n",
         2,
         0,
         {2147483647, -2147483647 - 1},
         {0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open_device(c.file);
        ScanParam p = scan_param(100, 5, c.source, c.duplex, kW, kH);
        // A failed ASSERT leaves the whole test and not just this case, so the rows after it are
        // not run. The trace text set above tells which row failed.
        ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
        Batch b = read_batch();
        EXPECT_TRUE(b.allend);
        EXPECT_EQ(numbers_of(b), c.pages);
        std::vector<int> sides;
        for (const std::string &l : trace_lines(trace_, "ReadImageData"))
            sides.push_back(l.find(" side=back ") != std::string::npos ? 1 : 0);
        // There is one entry per traced read, so this also fails if the number of reads differs
        // from the number of images.
        EXPECT_EQ(sides, c.sides);
        for (const auto &pg : b.pages)
            EXPECT_EQ(pg.result, 0);
        EXPECT_EQ(wqsdkwrapper_GetScanStatus(), SDK_STATUS_ALLEND) << "ALLEND stays";
        wqsdkwrapper_UnInitialize();
        // The trace file is removed between cases so that the side list of the next case is built
        // from its own reads only.
        unlink(trace_.c_str());
    }
}

TEST_F(Scenario, ErrorOnThirdImageEndsTheBatchThere) {
    // The stack has five sheets, so an end after three images can only come from the error and not
    // from an empty feeder.
    open_device("sheets = 5\nerror_on_page = 3:0x01000191\n");
    ScanParam p = scan_param(100, 3, 2, 0, kW, kH);
    ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
    Batch b = read_batch();
    // The batch must have exactly three entries before they are indexed; a missing one would
    // otherwise be read out of bounds.
    ASSERT_EQ(b.pages.size(), 3u);
    EXPECT_EQ(b.pages[0].result, 0);
    EXPECT_EQ(b.pages[1].result, 0);
    EXPECT_EQ(static_cast<uint32_t>(b.pages[2].result), 0x01000191u);
    EXPECT_EQ(b.pages[2].pagenum, 3);
    EXPECT_NE(b.pages[2].record.pDataPtr, nullptr) << "the failed image still carries its page";
    EXPECT_EQ(wqsdkwrapper_GetScanStatus(), SDK_STATUS_ALLEND) << "no fourth page follows";
}

TEST_F(Scenario, ErrorImageWithoutPixels) {
    // With error_page_image = 0 the failing read still fills in a record, but one with a null
    // pointer and no size. Code that handles a failed read must therefore cope with both forms.
    open_device("error_on_page = 1:0x1000190\nerror_page_image = 0\n");
    ScanParam p = scan_param(100, 5, 2, 0, kW, kH);
    ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
    Batch b = read_batch();
    ASSERT_EQ(b.pages.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(b.pages[0].result), 0x1000190u);
    EXPECT_EQ(b.pages[0].record.pDataPtr, nullptr);
    EXPECT_EQ(b.pages[0].record.width, 0);
    EXPECT_EQ(b.pages[0].record.height, 0);
}

TEST_F(Scenario, StatusesFollowTheConfiguredTimes) {
    // Each wait is long enough to be seen by polling. Two sheets take one wait for insertion, two
    // page delays and one wait between the pages, 4 x 250 = 1000 ms of configured time.
    open_device("sheets = 2\nwaiting_insertion_ms = 250\npage_delay_ms = 250\nwaiting_next_page_ms = 250\n");
    ScanParam p = scan_param(100, 5, 2, 0, kW, kH);
    ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
    // This must run within the first 250 ms after the start, or the state has already moved on.
    EXPECT_EQ(wqsdkwrapper_GetScanStatus(), SDK_STATUS_WAITINGDOCUMENTINSERTION);
    ScannedBmpData img;
    int32_t n = 0;
    // A read that comes too early is refused and must not use up a page or disturb the sequence:
    // both pages still arrive in the batch below.
    EXPECT_EQ(static_cast<uint32_t>(wqsdkwrapper_ReadImageData(&img, &n)), kNoPageReady);
    Batch b = read_batch();
    ASSERT_EQ(b.pages.size(), 2u);
    // Collapse repeats: the order of the distinct states.
    std::vector<int32_t> seq;
    for (int32_t s : b.statuses)
        if (seq.empty() || seq.back() != s)
            seq.push_back(s);
    // The wait for a next page comes only between the two pages. After the last one the state goes
    // straight from ready to ALLEND.
    const std::vector<int32_t> expected = {SDK_STATUS_WAITINGDOCUMENTINSERTION,
                                           SDK_STATUS_RECEIVING,
                                           SDK_STATUS_XFERREADY,
                                           SDK_STATUS_WAITINGNEXTPAGE,
                                           SDK_STATUS_RECEIVING,
                                           SDK_STATUS_XFERREADY,
                                           SDK_STATUS_ALLEND};
    EXPECT_EQ(seq, expected);
}

TEST_F(Scenario, NeverAllendKeepsWaitingForTheNextPage) {
    open_device("sheets = 1\nnever_allend = 1\n");
    ScanParam p = scan_param(100, 5, 2, 0, kW, kH);
    ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
    // Without an ALLEND the reading would have no natural end, so a short time limit stops it.
    Batch b = read_batch(0.3);
    EXPECT_FALSE(b.allend);
    EXPECT_EQ(b.pages.size(), 1u);
    EXPECT_EQ(b.statuses.back(), SDK_STATUS_WAITINGNEXTPAGE);
    EXPECT_EQ(wqsdkwrapper_GetScanStatus(), SDK_STATUS_WAITINGNEXTPAGE) << "the device never says ALLEND";
}

// An accepted abort ends the job at once, like a device that stops feeding: no page is ready
// after it, then ALLEND (also on a device that never reports the end by itself). A refused
// abort changes nothing.
TEST_F(Scenario, AbortEndsTheJob) {
    // In the last row abort_result makes the call fail, so the first page must still be ready
    // afterwards. The other two rows must give the same outcome with and without never_allend.
    const struct {
        const char *conf;
        int32_t result, status_after;
    } cases[] = {
        {"sheets = 5\n", 0, SDK_STATUS_ALLEND},
        {"sheets = 5\nnever_allend = 1\n", 0, SDK_STATUS_ALLEND},
        {"sheets = 5\nabort_result = 0x70210099\n", 0x70210099, SDK_STATUS_XFERREADY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.conf);
        open_device(c.conf);
        ScanParam p = scan_param(100, 5, 2, 0, kW, kH);
        ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
        // With no delays configured the first page is ready as soon as the scan starts, so the
        // abort below meets a page that is waiting to be read.
        EXPECT_EQ(wqsdkwrapper_GetScanStatus(), SDK_STATUS_XFERREADY);
        EXPECT_EQ(wqsdkwrapper_AbortScanning(), c.result);
        EXPECT_EQ(wqsdkwrapper_GetScanStatus(), c.status_after);
        // After a refused abort the waiting page may still be read, so only the accepted ones are
        // checked for a failing read.
        if (c.result == 0) {
            ScannedBmpData img;
            int32_t page = 0;
            EXPECT_NE(wqsdkwrapper_ReadImageData(&img, &page), 0) << "a page after the abort";
        }
    }
}

TEST_F(Scenario, RefusedScanRequests) {
    // One field or one missing capability is wrong in each row. The last is about size: 21590 at
    // 9600 dpi is 81600 pixels, and some 112000 lines at 3 bytes a pixel make about 27 billion
    // bytes. That does not fit 32 bits either, so a size computed in 32 bits could wrap and slip
    // under the limit.
    const struct {
        const char *what;
        std::string file;
        ScanParam param;
    } cases[] = {
        {"unknown colour type", "", scan_param(100, -2, 2, 0, kW, kH)},
        {"resolution 0", "", scan_param(0, 5, 2, 0, kW, kH)},
        {"empty area", "", scan_param(100, 5, 2, 0, 0, kH)},
        {"negative area", "", scan_param(100, 5, 2, 0, kW, -5)},
        {"unknown source", "", scan_param(100, 5, 4, 0, kW, kH)},
        {"no flatbed", "flatbed = 0\n", scan_param(100, 5, 1, 0, kW, kH)},
        {"no feeder", "adf = 0\n", scan_param(100, 5, 2, 0, kW, kH)},
        {"no duplex", "duplex = 0\n", scan_param(100, 5, 2, 1, kW, kH)},
        {"no card slot", "card_slot = 0\n", scan_param(100, 5, 3, 0, kW, kH)},
        {"page over 1 GiB", "", scan_param(9600, 5, 1, 0, 21590, 29700)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open_device(c.file);
        ScanParam p = c.param;
        EXPECT_EQ(static_cast<uint32_t>(wqsdkwrapper_StartScanning(&p)), kBadScanParam);
        // A refused request must not change the state: no job exists and no page can follow.
        EXPECT_EQ(wqsdkwrapper_GetScanStatus(), SDK_STATUS_STANDBY);
        std::vector<std::string> lines = trace_lines(trace_, "StartScanning");
        ASSERT_FALSE(lines.empty());
        // The trace file is not removed between these cases, so only its last line is sure to
        // belong to the current one.
        EXPECT_NE(lines.back().find(" refused="), std::string::npos) << lines.back();
        wqsdkwrapper_UnInitialize();
    }
}

// ---------------------------------------------------------------- delivered pixels

class Pixels : public SdkSession {};

TEST_F(Pixels, DeliveredBytesEqualTheRenderer) {
    // Colour type 1 gives threshold or diffusion according to one_bit_method, while type 2 gives
    // diffusion without that key. Types 3 and 4 both arrive as 8-bit gray and type 5 as 24-bit
    // colour.
    const struct {
        const char *what;
        std::string file;
        int colortype, duplex;
        int depth;
        int method;
    } cases[] = {
        {"colour", "sheets = 2\n", 5, 0, 24, SIM_ONEBIT_THRESHOLD},
        {"true gray", "sheets = 2\n", 3, 0, 8, SIM_ONEBIT_THRESHOLD},
        {"gray type 4", "sheets = 1\n", 4, 0, 8, SIM_ONEBIT_THRESHOLD},
        {"black and white, threshold", "sheets = 2\n", 1, 0, 1, SIM_ONEBIT_THRESHOLD},
        {"black and white, diffusion by the device", "sheets = 1\none_bit_method = diffusion\n", 1, 0, 1,
         SIM_ONEBIT_DIFFUSION},
        {"error diffusion", "sheets = 1\n", 2, 0, 1, SIM_ONEBIT_DIFFUSION},
        {"padded 1-bit rows", "sheets = 2\npadded_1bit = 3\n", 1, 0, 1, SIM_ONEBIT_THRESHOLD},
        {"duplex colour", "sheets = 1\npage_numbers = 4\n", 5, 1, 24, SIM_ONEBIT_THRESHOLD},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open_device(c.file);
        // 25.4 x 30 mm at 150 dpi: 150 pixels -> 144 (px16); 177 lines (-> 176 unless 1-bit).
        ScanParam p = scan_param(150, c.colortype, 2, c.duplex, 2540, 3000);
        ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
        Batch b = read_batch();
        ASSERT_FALSE(b.pages.empty());
        // The expected padding is taken from the file text, so the table needs no column for it;
        // the search string has to stay the same as in the padded row.
        int padding = c.file.find("padded_1bit = 3") != std::string::npos ? 3 : 0;
        for (size_t i = 0; i < b.pages.size(); ++i) {
            const sdktest::SdkImageRead &pg = b.pages[i];
            SimPageSpec spec;
            spec.width = 144;
            spec.height = c.depth == 1 ? 177 : 176;
            spec.bitDepth = c.depth;
            spec.oneBitMethod = c.method;
            spec.padding = padding;
            // The expected page is rendered with the number that was delivered. In the duplex row
            // numbering starts at 4, so one sheet gives front 4 and back 5.
            spec.pageNumber = pg.pagenum;
            // Duplex images alternate, so odd positions in the batch are backs. The whole &&
            // expression is the condition of the ?: operator.
            spec.side = c.duplex && i % 2 == 1 ? SIM_SIDE_BACK : SIM_SIDE_FRONT;
            EXPECT_EQ(pg.record.width, spec.width);
            EXPECT_EQ(pg.record.height, spec.height);
            EXPECT_EQ(pg.record.bitDepth, c.depth);
            // For 144 pixels a row is 432 bytes in colour, 144 in gray and 18 in 1-bit, or 21 with
            // 3 bytes of padding. The padding counts towards the data size: 21 x 177 = 3717 bytes.
            const int32_t row = c.depth == 24 ? 3 * 144 : c.depth == 8 ? 144 : 144 / 8 + padding;
            EXPECT_EQ(pg.record.bytesPerLine, row);
            EXPECT_EQ(pg.record.dataSize, static_cast<uint32_t>(row * spec.height));
            std::vector<unsigned char> expected = sim_render_page(spec);
            // The lengths are compared first and end the test if they differ. The contents are
            // compared as a plain truth value, so a failure names the page and does not list
            // bytes.
            ASSERT_EQ(pg.bytes.size(), expected.size());
            EXPECT_TRUE(pg.bytes == expected) << "page " << pg.pagenum;
        }
        wqsdkwrapper_UnInitialize();
    }
}

// The sizes the backend reports for an area from the origin (see the scan-area tests of
// the options) are the sizes of the delivered page.
TEST_F(Pixels, PageSizeMatchesTheBackendArea) {
    // A length becomes pixels as value x dpi / 2540, cut to a whole number. The width then goes to
    // the nearest multiple of 16, up or down: 21000 at 100 dpi is 826 and becomes 832, and 21590
    // at 200 dpi is 1700 and becomes 1696. Lines are kept as they are for 1-bit pages and rounded
    // otherwise, 3507 to 3504.
    const struct {
        int dpi, colortype, w, h; // area in 0.01 mm
        int px_w, px_h;
    } cases[] = {
        {300, 5, 21000, 29700, 2480, 3504}, // A4 colour
        {300, 1, 21000, 29700, 2480, 3507}, // A4 black and white: lines not rounded
        {100, 3, 21000, 29700, 832, 1168}, // A4 true gray at 100 dpi
        {100, 2, 100, 100, 16, 3}, // 1 mm: an empty width widens to 16
        {200, 5, 21590, 35560, 1696, 2800}, // the feeder's largest page
    };
    open_device("sheets = 1\nfast_pages = 1\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi type " << c.colortype << " " << c.w << "x" << c.h);
        ScanParam p = scan_param(c.dpi, c.colortype, 2, 0, c.w, c.h);
        ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
        ScannedBmpData info;
        // The size is asked for before the first read, so a caller can learn it ahead of the
        // pixels; it must agree with the page that follows.
        ASSERT_EQ(wqsdkwrapper_GetScanBitmapImageInfo(&info), 0);
        EXPECT_EQ(info.width, c.px_w);
        EXPECT_EQ(info.height, c.px_h);
        Batch b = read_batch();
        ASSERT_EQ(b.pages.size(), 1u);
        EXPECT_EQ(b.pages[0].record.width, c.px_w);
        EXPECT_EQ(b.pages[0].record.height, c.px_h);
    }
}

TEST_F(Pixels, AreaComesFromTheCustomSizeWithoutASelectedArea) {
    open_device("sheets = 1\n");
    // This area would be 200 pixels each way at 100 dpi. The much larger page expected below can
    // only come from the custom size, so the test fails if the area is used despite areaSelected
    // being 0.
    ScanParam p = scan_param(100, 5, 2, 0, 5080, 5080);
    p.scanAreaInfo.areaSelected = 0;
    p.scanAreaInfo.papertype = 0;
    p.scanAreaInfo.customPaperSize.size.x = 21590; // what paper size detection sends
    p.scanAreaInfo.customPaperSize.size.y = 29700;
    ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
    Batch b = read_batch();
    ASSERT_EQ(b.pages.size(), 1u);
    EXPECT_EQ(b.pages[0].record.width, 848); // 850 -> 848
    EXPECT_EQ(b.pages[0].record.height, 1168);
}

TEST_F(Pixels, FastPagesShareOneRendering) {
    open_device("sheets = 3\nfast_pages = 1\n");
    ScanParam p = scan_param(100, 5, 2, 0, kW, kH);
    ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
    // The second argument keeps the pages from being freed during reading, so their pointers can
    // still be compared and the test frees them itself.
    Batch b = read_batch(10.0, true);
    ASSERT_EQ(b.pages.size(), 3u);
    // Pages share their pixels but are still counted one by one: each number needs its own free,
    // and freeing one must not invalidate the others.
    EXPECT_EQ(b.pages[0].record.pDataPtr, b.pages[2].record.pDataPtr);
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(numbers_of(b), (std::vector<int32_t>{1, 2, 3}));
    for (const auto &pg : b.pages)
        EXPECT_EQ(wqsdkwrapper_FreeImageData(pg.pagenum), 0);
    // Unfreed pages are reported during the shutdown, so the capture has to be in place before it.
    // Empty output means that all three frees were counted.
    StderrCapture err;
    wqsdkwrapper_UnInitialize();
    EXPECT_EQ(err.text(), "");
}

// ---------------------------------------------------------------- page bookkeeping

class Bookkeeping : public SdkSession {};

TEST_F(Bookkeeping, BadFreesAndUnfreedPagesAreReported) {
    open_device("sheets = 3\n");
    ScanParam p = scan_param(100, 3, 2, 0, kW, kH);
    ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
    Batch b = read_batch(10.0, true);
    ASSERT_EQ(b.pages.size(), 3u);
    StderrCapture err;
    // The frees go 3, 3, 9, 1 and leave out page 2. A second free and an unknown number return the
    // same code, so only the message tells them apart.
    EXPECT_EQ(wqsdkwrapper_FreeImageData(3), 0);
    EXPECT_EQ(static_cast<uint32_t>(wqsdkwrapper_FreeImageData(3)), kUnknownPage);
    EXPECT_EQ(static_cast<uint32_t>(wqsdkwrapper_FreeImageData(9)), kUnknownPage);
    EXPECT_EQ(wqsdkwrapper_FreeImageData(1), 0);
    wqsdkwrapper_UnInitialize();
    // The whole text is compared, which also fixes the order: bad frees are reported when the call
    // is made, leftover pages at the shutdown.
    EXPECT_EQ(err.text(), "vesparo-sim: page 3 freed twice\n"
                          "vesparo-sim: page 9 freed but never handed out\n"
                          "vesparo-sim: page 2 never freed\n");
    std::vector<std::string> frees = trace_lines(trace_, "FreeImageData");
    // Refused frees are traced as well as successful ones, while the page left over at shutdown
    // adds no line, hence four for the four calls above.
    ASSERT_EQ(frees.size(), 4u);
    EXPECT_EQ(frees[0], "FreeImageData page=3 result=0x0");
    EXPECT_EQ(frees[1], "FreeImageData page=3 result=0x70210016");
}

TEST_F(Bookkeeping, PagesOfAnEarlierJobCanStillBeFreed) {
    open_device("sheets = 2\n");
    ScanParam p = scan_param(100, 5, 2, 0, kW, kH);
    ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
    Batch first = read_batch(10.0, true);
    ASSERT_EQ(first.pages.size(), 2u);
    // The next job starts while both pages of the first are still held. Starting must neither free
    // them nor forget them.
    ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
    Batch second = read_batch(10.0, true);
    ASSERT_EQ(second.pages.size(), 2u);
    StderrCapture err;
    // Both jobs handed out pages 1 and 2; each number can be freed once per handing out.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(wqsdkwrapper_FreeImageData(1), 0);
        EXPECT_EQ(wqsdkwrapper_FreeImageData(2), 0);
    }
    // A page still outstanding from either job would be reported here, so silence shows that all
    // four handings out were matched.
    wqsdkwrapper_UnInitialize();
    EXPECT_EQ(err.text(), "");
}

// ---------------------------------------------------------------- call trace

class Trace : public SdkSession {};

TEST_F(Trace, StartScanningLineNamesEveryFieldTheBackendSets) {
    open_device("");
    // The fields get mostly different values, so a value printed under the wrong name is likely to
    // show. The negative brightness checks that it is printed as a signed number.
    ScanParam p = scan_param(300, 5, 2, 1, 21000, 29700);
    p.scanAreaInfo.papertype = 26;
    p.scanAreaInfo.customPaperSize.size.x = 21590;
    p.scanAreaInfo.customPaperSize.size.y = 35560;
    p.scanAreaInfo.selectArea.offsetX = 295;
    p.scanAreaInfo.selectArea.offsetY = 10;
    p.brightness = -3;
    p.contrast = 4;
    p.enhanced.autoCrop = 1;
    p.enhanced.deskew = 1;
    p.blankRemoval.remove = 1;
    p.blankRemoval.level = 70;
    p.multifeedDetect = 1;
    ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
    std::vector<std::string> lines = trace_lines(trace_, "StartScanning");
    ASSERT_EQ(lines.size(), 1u);
    // The full line is compared, so names, order and spacing are all fixed. Adding a field to the
    // trace means changing this text too.
    EXPECT_EQ(
        lines[0],
        "StartScanning resolutionX=300 resolutionY=300 colortype=5 papertype=26 customPaperSize.x=21590 "
        "customPaperSize.y=35560 customPaperSize.unit=1 areaSelected=1 offsetX=295 offsetY=10 width=21000 "
        "height=29700 selectArea.unit=1 brightness=-3 contrast=4 duplextype=1 paperSource=2 landscapeMode=0 "
        "autoCrop=1 deskew=1 imageMerge=0 blankRemoval.remove=1 blankRemoval.level=70 multifeedDetect=1 "
        "result=0x0");
    std::vector<std::string> job = trace_lines(trace_, "ScanJob");
    ASSERT_EQ(job.size(), 1u);
    // Five default sheets with two sides give 10 images. The size follows the selected 21000 x
    // 29700 and not the larger custom size, which would be 2550 pixels wide before rounding; the
    // offsets do not change it.
    EXPECT_EQ(job[0], "ScanJob source=2 duplex=1 images=10 width=2480 height=3504 bitDepth=24");
    // None of the ten images is read, so the job is ended here before the session is taken down.
    wqsdkwrapper_AbortScanning();
}

TEST_F(Trace, SelectDeviceAndPageLinesCarryTheirArguments) {
    open_device("sheets = 1\n", "192.168.1.20");
    ScanParam p = scan_param(100, 5, 2, 0, 2540, 2540);
    ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
    Batch b = read_batch();
    ASSERT_EQ(b.pages.size(), 1u);
    std::vector<std::string> sel = trace_lines(trace_, "SelectDevice");
    ASSERT_EQ(sel.size(), 1u);
    // A network device shows zero for both USB ids. The file has no section, so the matched device
    // is printed as default.
    EXPECT_EQ(sel[0],
              "SelectDevice kind=2 subkind=3 deviceName=net1;dev0 address=192.168.1.20 usbVendorId=0x0000 "
              "usbProductId=0x0000 device=default result=0x0");
    std::vector<std::string> reads = trace_lines(trace_, "ReadImageData");
    ASSERT_EQ(reads.size(), 1u);
    // 2540 at 100 dpi is 100 pixels, which becomes 96 both ways. In colour that is 96 x 3 = 288
    // bytes a row and 288 x 96 = 27648 in all.
    EXPECT_EQ(
        reads[0],
        "ReadImageData page=1 side=front width=96 height=96 bitDepth=24 bytesPerLine=288 dataSize=27648 "
        "skipPage=0 result=0x0");
    EXPECT_FALSE(trace_lines(trace_, "GetScanStatus").empty());
    // The batch polls the status until the job ends, so the last status line in the trace is the
    // one that ended it, given both as number and as name.
    EXPECT_EQ(trace_lines(trace_, "GetScanStatus").back(), "GetScanStatus result=5 state=ALLEND");
}

} // namespace
