// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The ScanParam record a job hands to the SDK: paper size, alignment, margin clamps, card
// slot, paper size detection and the push-scan decision. The numbers are read from the
// simulator's call trace, which records the record as StartScanning received it.
#include <functional>
#include <map>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scan_fixture.h"

namespace {

using Fields = std::map<std::string, std::string>;

using scanfix::kDuplexLeft;
using scanfix::kFeederLeft;
const char kFeederCenter[] = "Automatic Document Feeder(center aligned)";

// What a job asks for before its start. The corners are in millimetres while the record counts in
// 0.01 mm, so l = 5 and r = 105 ask for an offset of 500 and a width of 10000.
struct Setup {
    const char *source;
    double l, t, r, b;
    int size_detect;
};

// One job start on a fresh backend; the record's fields as StartScanning saw them.
Fields start_job(const std::string &conf, const Setup &s) {
    // The session must outlive the start; the fields are read into the returned map before it is
    // destroyed.
    scanfix::Session session(conf);
    // EXPECT, since the ASSERT macros need a function returning void. A refused option is reported
    // and the start still goes ahead.
    EXPECT_EQ(session.set_text(optScanSrc, s.source), SANE_STATUS_GOOD) << s.source;
    EXPECT_EQ(session.set_word(optSizeDetect, s.size_detect), SANE_STATUS_GOOD);
    session.set_area(s.l, s.t, s.r, s.b);
    // The status is dropped on purpose of the callers' checks: a start that never reached
    // StartScanning leaves no fields to compare.
    sane_start(session.h);
    return scanfix::start_record_fields();
}

struct AreaCase {
    const char *name;
    std::string conf;
    Setup setup;
    // Only the fields the case is about; others in the record are not compared.
    Fields expect;
};

TEST(ScanParam, AreaAlignmentAndMargins) {
    // Worked numbers, in 0.01 mm. Centred: 10097 - 10100 = -3, halved to -1 (rounding down would
    // give -2), and the width is cut to the feeder's 10097. A left margin of 300 with the area
    // from 0 keeps offset 0 and shortens 10000 to 9700. From 5 mm the width stays whole, but the
    // feeder's offset drops to 500 - 300 = 200 while the flatbed's stays 500. With right 500, top
    // 200 and bottom 400, the width is 21590 - 500 = 21090 and the height equals 29700 - 200 - 400
    // = 29100.
    const AreaCase cases[] = {
        {"feeder centre: (21000 - 10000) / 2",
         "adf_max = 21000,35560\n",
         {kFeederCenter, 0, 0, 100, 200, 0},
         {{"offsetX", "5500"},
          {"width", "10000"},
          {"offsetY", "0"},
          {"height", "20000"},
          {"papertype", "26"},
          {"areaSelected", "1"},
          {"customPaperSize.x", "21000"},
          {"customPaperSize.y", "35560"},
          {"customPaperSize.unit", "1"},
          {"selectArea.unit", "1"},
          {"paperSource", "2"},
          {"duplextype", "0"}}},
        {"odd negative difference halves toward zero",
         "adf_max = 10097,35560\n",
         {kFeederCenter, 0, 0, 101, 100, 0},
         {{"offsetX", "-1"}, {"width", "10097"}}},
        {"flatbed, left margin, area from 0",
         "margins = 300,0,0,0\n",
         {"FlatBed", 0, 0, 100, 100, 0},
         {{"offsetX", "0"},
          {"width", "9700"},
          {"paperSource", "1"},
          {"customPaperSize.x", "21590"},
          {"customPaperSize.y", "29700"}}},
        {"feeder, left margin, area from 0",
         "margins = 300,0,0,0\n",
         {kFeederLeft, 0, 0, 100, 100, 0},
         {{"offsetX", "0"}, {"width", "9700"}}},
        {"feeder, left margin, area from 5 mm",
         "margins = 300,0,0,0\n",
         {kFeederLeft, 5, 0, 105, 100, 0},
         {{"offsetX", "200"}, {"width", "10000"}}},
        {"flatbed, left margin, area from 5 mm",
         "margins = 300,0,0,0\n",
         {"FlatBed", 5, 0, 105, 100, 0},
         {{"offsetX", "500"}, {"width", "10000"}}},
        {"flatbed, top, right and bottom margins",
         "margins = 0,500,200,400\n",
         {"FlatBed", 0, 1, 214, 296, 0},
         {{"offsetX", "0"}, {"offsetY", "100"}, {"width", "21090"}, {"height", "29100"}}},
        {"paper size detection on a feeder: flatbed maximum",
         "",
         {kFeederLeft, 0, 0, 100, 100, 1},
         {{"papertype", "0"},
          {"areaSelected", "0"},
          {"customPaperSize.x", "21590"},
          {"customPaperSize.y", "29700"},
          {"paperSource", "2"}}},
        {"card slot: corner as the custom size",
         "",
         {"Card Slot", 0, 0, 86, 54, 0},
         {{"papertype", "26"},
          {"areaSelected", "0"},
          {"customPaperSize.x", "8600"},
          {"customPaperSize.y", "5400"},
          {"paperSource", "3"}}},
        {"duplex, left aligned: corner as the custom size",
         "adf_duplex_max = 21000,30000\n",
         {kDuplexLeft, 10, 0, 150, 200, 0},
         {{"customPaperSize.x", "15000"},
          {"customPaperSize.y", "20000"},
          {"duplextype", "1"},
          {"offsetX", "1000"},
          {"width", "14000"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fields got = start_job(c.conf, c.setup);
        // Ends the whole test, not just this case; otherwise each expected field would fail with
        // an empty value and hide the real cause.
        ASSERT_FALSE(got.empty()) << "no StartScanning call";
        // Indexing the map adds an empty string for an absent field, so a missing field shows up
        // as a mismatch.
        for (const auto &kv : c.expect)
            EXPECT_EQ(got[kv.first], kv.second) << kv.first;
    }
}

struct PushCase {
    const char *name;
    std::string conf;
    std::string settings; // backend settings file
    // Expected paperSource: "0" when the job becomes a push scan, "1" when it stays the flatbed
    // scan that was asked for.
    const char *paper_source;
    const char *duplex; // (the source id each case scans is in the recorded build table)
};

std::string own_exe() {
    char buf[256] = {};
    // readlink adds no terminating null, so the string is built from the count it returns; a
    // failure (-1) gives an empty string.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(ScanParam, PushScanDecision) {
    // The first two cases set the defaults: category 1 pushes, category 2 does not. The later ones
    // each change one condition: SKEYDSENABLE=1 turns category 2 into a push scan, an SKEYAPP path
    // other than the running program's stops it for category 1, and so does a device without
    // feeder and duplex. push_duplex = 1 reaches duplextype only together with push_valid = 1.
    const PushCase cases[] = {
        {"not a document scanner: push scan", "device_category = 1\n", "", "0", "0"},
        {"document scanner: no push scan", "device_category = 2\n", "", "1", "0"},
        {"document scanner with SKEYDSENABLE=1", "device_category = 2\n", "SKEYDSENABLE=1\n", "0", "0"},
        {"SKEYAPP names another program", "device_category = 1\n", "SKEYAPP=/usr/bin/other-program\n", "1",
         "0"},
        {"SKEYAPP names this program", "device_category = 1\n", "SKEYAPP=" + own_exe() + "\n", "0", "0"},
        {"no feeder at all", "device_category = 1\nadf = 0\nduplex = 0\n", "", "1", "0"},
        {"device's duplex setting", "device_category = 1\npush_valid = 1\npush_duplex = 1\n", "", "0", "1"},
        {"push settings not valid", "device_category = 1\npush_valid = 0\npush_duplex = 1\n", "", "0", "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Written for each case, even when empty, so that the settings of the case before do not
        // carry over; it has to be in place before the job starts.
        ASSERT_TRUE(harness::write_file("/usr/local/etc/sane.d/tamrix4.ini", c.settings));
        // The same flatbed request each time, so a different paperSource can come only from the
        // configuration or the settings.
        Fields got = start_job(c.conf, {"FlatBed", 0, 0, 100, 100, 0});
        EXPECT_EQ(got["paperSource"], c.paper_source);
        EXPECT_EQ(got["duplextype"], c.duplex);
    }
    // The path is shared with the other tests, which expect no leftover settings.
    harness::write_file("/usr/local/etc/sane.d/tamrix4.ini", "");
}

TEST(ScanParam, ResolutionAndColourType) {
    scanfix::Session session("");
    ASSERT_EQ(session.set_text(optMode, "True Gray"), SANE_STATUS_GOOD);
    ASSERT_EQ(session.set_word(optResolution, 200), SANE_STATUS_GOOD);
    ASSERT_EQ(sane_start(session.h), SANE_STATUS_GOOD);
    Fields sp = scanfix::start_record_fields();
    ASSERT_FALSE(sp.empty());
    EXPECT_EQ(sp["resolutionX"], "200");
    EXPECT_EQ(sp["resolutionY"], "200");
    // The expected code comes from the backend's own mode table, so this checks that the mode
    // chosen by name reaches the record, whatever its number is.
    EXPECT_EQ(sp["colortype"], std::to_string(scan_mode(kModeTrueGray)->colorType));
    EXPECT_EQ(sp["landscapeMode"], "0");
    EXPECT_EQ(sp["imageMerge"], "0");
}

// The margin report goes to standard error only once logging was on at a job start.
TEST(ScanParam, MarginReportOnlyWithLogging) {
    const std::string conf = "margins = 300,0,0,0\n";
    harness::write_file("/usr/local/etc/sane.d/tamrix4.ini", "");
    // Capturing has to begin before the job, as the report is printed while it starts.
    harness::StderrCapture quiet_capture;
    start_job(conf, {"FlatBed", 0, 0, 100, 100, 0});
    std::string quiet = quiet_capture.text();
    EXPECT_EQ(quiet.find("m_right = "), std::string::npos) << quiet;

    // Must come before the next start_job, because logging is picked up at a job start.
    harness::write_file("/usr/local/etc/sane.d/tamrix4.ini", "LOG=7\n"); // on, but writes no trace
    harness::StderrCapture loud_capture;
    start_job(conf, {"FlatBed", 0, 0, 100, 100, 0});
    std::string loud = loud_capture.text();
    EXPECT_NE(loud.find("max_height FB 29700 (0.01mm unit)\n"), std::string::npos) << loud;
    EXPECT_NE(loud.find("offsetX    : 0 -> 0 (300)\n"), std::string::npos) << loud;
    // The same job as the flatbed case above: 10000 asked for, less the left margin of 300, gives
    // 9700, and the next line checks that this is the width put in the record.
    EXPECT_NE(loud.find("width      : 10000(21590) -> 9700 (0)\n"), std::string::npos) << loud;
    EXPECT_NE(loud.find("pScanParam->scanAreaInfo.selectArea.width =9700\n"), std::string::npos) << loud;
    harness::write_file("/usr/local/etc/sane.d/tamrix4.ini", "");
}

// Margins that leave a negative side of the page: the job is refused before the device is
// asked to scan, with SANE_STATUS_INVAL and a log line that names the margins; margins that
// leave an area start it. (Runs after the margin report's test: logging stays on for it.)
TEST(ScanParam, MarginsLargerThanThePageAreRefusedBeforeTheScan) {
    // Against a page of 21590 by 29700, 20000 + 20000 and 16000 + 16000 are too much both ways,
    // 12000 + 12000 = 24000 is too much across only, and 300 + 300 fits. One side without room is
    // enough for a refusal.
    struct Case {
        const char *name;
        const char *conf; // margins: left, right, top, bottom
        SANE_Status status;
        const char *logged;
    } cases[] = {
        {"larger than the page both ways", "margins = 20000,20000,16000,16000\n", SANE_STATUS_INVAL,
         "the margins left 20000 top 16000 right 20000 bottom 16000 (0.01 mm) leave no area"},
        {"larger than the page across", "margins = 12000,12000,0,0\n", SANE_STATUS_INVAL,
         "the margins left 12000 top 0 right 12000 bottom 0 (0.01 mm) leave no area"},
        {"inside the page", "margins = 300,300,300,300\n", SANE_STATUS_GOOD, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scanfix::LogOn log;
        scanfix::Session s(c.conf);
        s.set_area(0, 0, 100, 100);
        EXPECT_EQ(sane_start(s.h), c.status);
        // The status alone could also come from a refusal after the device was asked; the count of
        // calls shows that it came before.
        EXPECT_EQ(scanfix::trace_lines("StartScanning").size(), c.status == SANE_STATUS_GOOD ? 1u : 0u);
        const std::string text = harness::read_file(TAMRIX_LOG_FILE);
        if (c.logged != nullptr) {
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        } else {
            // Holds only if the log has no lines left from the refused cases that ran before this
            // one.
            EXPECT_EQ(text.find("leave no area"), std::string::npos);
        }
    }
}

} // namespace
