// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The options as a front end meets them through the SANE entry points, on the demo scanner
// and the simulated SDK: the area across source switches, the info flags of every set that
// changes more than its own value, the group descriptors, a selection smaller than a
// millimetre, and the log lines of the job start.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sane/sane.h>

#include "../scan/scan_fixture.h"
#include "harness.h"
#include "paths.h"

namespace {

using scanfix::kFeederLeft;
using scanfix::Session;

const SANE_Int kReloadBoth = SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;

SANE_Word get_word(SANE_Handle h, int option) {
    SANE_Word w = -12345;
    EXPECT_EQ(sane_control_option(h, option, SANE_ACTION_GET_VALUE, &w, nullptr), SANE_STATUS_GOOD);
    return w;
}

SANE_Word range_end(SANE_Handle h, int option) {
    return sane_get_option_descriptor(h, option)->constraint.range->max;
}

SANE_Status set_text(SANE_Handle h, int option, const std::string &text, SANE_Int *info) {
    char buf[128] = {};
    text.copy(buf, sizeof buf - 1);
    return sane_control_option(h, option, SANE_ACTION_SET_VALUE, buf, info);
}

// Every value a front end can read, by option index (texts as text, words as their number).
std::map<int, std::string> all_values(SANE_Handle h) {
    std::map<int, std::string> values;
    for (int i = 1; i < NUM_OPTIONS; i++) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
        if (d->type == SANE_TYPE_GROUP)
            continue;
        char buf[128] = {};
        EXPECT_EQ(sane_control_option(h, i, SANE_ACTION_GET_VALUE, buf, nullptr), SANE_STATUS_GOOD);
        values[i] = d->type == SANE_TYPE_STRING ? std::string(buf)
                                                : std::to_string(*reinterpret_cast<SANE_Word *>(buf));
    }
    return values;
}

// The options other than `own` whose values differ.
std::vector<int> changed_others(const std::map<int, std::string> &before,
                                const std::map<int, std::string> &after, int own) {
    std::vector<int> changed;
    for (const auto &v : before)
        if (v.first != own && after.at(v.first) != v.second)
            changed.push_back(v.first);
    return changed;
}

// When a set changed another option's value, its info tells the front end to read the
// options again.
void expect_reload_if_others_changed(const std::map<int, std::string> &before, SANE_Handle h, int own,
                                     SANE_Int info) {
    const std::vector<int> changed = changed_others(before, all_values(h), own);
    if (!changed.empty()) {
        EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS) << sane_get_option_descriptor(h, changed.front())->name;
    }
}

// ================================================================ the area across source switches

// The scanner opens on the feeder, whose page is longer than the flatbed's. A corner at its
// range's end follows the end of each source's range; one inside both ranges stays.
TEST(SourceSwitch, ACornerAtItsRangesEndFollowsTheSourceAndOneInsideStays) {
    const struct {
        const char *what;
        bool set_corner; // br-y set to 200 mm first, else as the scanner opened
        bool at_end; // the corner follows the ends
    } cases[] = {
        {"br-y as the scanner opened, at the feeder's end", false, true},
        {"br-y at 200 mm, inside both ranges", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Session s("", false);
        ASSERT_NE(s.h, nullptr);
        const SANE_Word feeder_end = range_end(s.h, optBRY);
        const SANE_Word user = SANE_FIX(200.0) / 6553 * 6553; // as the range's step stores it
        SANE_Int info = 0;
        if (c.set_corner) {
            ASSERT_EQ(s.set_mm(optBRY, 200.0), SANE_STATUS_GOOD);
        }
        EXPECT_EQ(get_word(s.h, optBRY), c.at_end ? feeder_end : user);

        ASSERT_EQ(set_text(s.h, optScanSrc, "FlatBed", &info), SANE_STATUS_GOOD);
        EXPECT_EQ(info & kReloadBoth, kReloadBoth);
        const SANE_Word flatbed_end = range_end(s.h, optBRY);
        ASSERT_LT(flatbed_end, feeder_end);
        EXPECT_EQ(get_word(s.h, optBRY), c.at_end ? flatbed_end : user);

        ASSERT_EQ(set_text(s.h, optScanSrc, kFeederLeft, &info), SANE_STATUS_GOOD);
        EXPECT_EQ(info & kReloadBoth, kReloadBoth);
        EXPECT_EQ(range_end(s.h, optBRY), feeder_end);
        EXPECT_EQ(get_word(s.h, optBRY), c.at_end ? feeder_end : user);

        // The feeder's job asks for the whole length again (355.6 mm), or the user's 200 mm.
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        EXPECT_EQ(scanfix::start_record_fields()["height"], c.at_end ? "35560" : "20000");
        sane_cancel(s.h);
    }
}

// ================================================================ the info flags

struct Step {
    int option;
    double value; // mm, or a boolean's 0/1
};

struct InfoCase {
    const char *what;
    std::vector<Step> before; // set first
    const char *source; // a source set is the case's set when not null
    Step set; // else this set
    SANE_Int info; // what the set answers
    std::map<int, SANE_Word> after; // values the set leaves (its own included)
};

// A corner's millimetres as a SANE_Fixed, a boolean as it is.
SANE_Word value_word(int option, double value) {
    return option >= optTLX ? SANE_FIX(value) : static_cast<SANE_Word>(value);
}

// Each set that changes another option's value answers SANE_INFO_RELOAD_OPTIONS with the new
// parameters; a set whose own value is replaced also answers SANE_INFO_INEXACT and gives the
// stored value back.
TEST(InfoFlags, EachSetThatChangesAnotherOptionSaysSo) {
    const SANE_Word q50 = SANE_FIX(50.0) / 6553 * 6553, q100 = SANE_FIX(100.0) / 6553 * 6553;
    const InfoCase cases[] = {
        {"br-x set to tl-x",
         {{optTLX, 50}},
         nullptr,
         {optBRX, 50},
         kReloadBoth | SANE_INFO_INEXACT,
         {{optTLX, 0}, {optBRX, SANE_FIX(10.0)}}},
        {"tl-x set to br-x",
         {{optBRX, 100}},
         nullptr,
         {optTLX, 100},
         kReloadBoth | SANE_INFO_INEXACT,
         {{optTLX, 0}, {optBRX, SANE_FIX(10.0)}}},
        {"br-y set to tl-y",
         {{optTLY, 50}},
         nullptr,
         {optBRY, 50},
         kReloadBoth | SANE_INFO_INEXACT,
         {{optTLY, 0}, {optBRY, SANE_FIX(10.0)}}},
        {"tl-y set to br-y",
         {{optBRY, 100}},
         nullptr,
         {optTLY, 100},
         kReloadBoth | SANE_INFO_INEXACT,
         {{optTLY, 0}, {optBRY, SANE_FIX(10.0)}}},
        {"br-x set to tl-x at 0: only its own value changes",
         {},
         nullptr,
         {optBRX, 0},
         SANE_INFO_RELOAD_PARAMS | SANE_INFO_INEXACT,
         {{optTLX, 0}, {optBRX, SANE_FIX(10.0)}}},
        {"AutoDocumentSize off switches AutoDeskew and SkipBlankPage off",
         {{optSkewAdjust, 1}, {optBlankRemoval, 1}},
         nullptr,
         {optSizeDetect, 0},
         kReloadBoth,
         {{optSizeDetect, 0}, {optSkewAdjust, 0}, {optBlankRemoval, 0}}},
        {"AutoDeskew on switches AutoDocumentSize on",
         {},
         nullptr,
         {optSkewAdjust, 1},
         kReloadBoth,
         {{optSizeDetect, 1}, {optSkewAdjust, 1}}},
        {"SkipBlankPage on switches AutoDocumentSize on",
         {},
         nullptr,
         {optBlankRemoval, 1},
         kReloadBoth,
         {{optSizeDetect, 1}, {optBlankRemoval, 1}}},
        {"the feeder moves br-y from the flatbed's end to its own",
         {},
         kFeederLeft,
         {},
         kReloadBoth,
         {{optBRY, SANE_FIX(355.6) / 6553 * 6553}}},
        {"the corners inside both ranges stay",
         {{optTLX, 50}, {optBRX, 100}, {optBRY, 100}},
         kFeederLeft,
         {},
         kReloadBoth,
         {{optTLX, q50}, {optBRX, q100}, {optBRY, q100}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Session s(""); // on the flatbed
        ASSERT_NE(s.h, nullptr);
        for (const Step &step : c.before)
            ASSERT_EQ(s.set_word(step.option, value_word(step.option, step.value)), SANE_STATUS_GOOD);
        const auto before = all_values(s.h);

        SANE_Int info = -1;
        SANE_Word given = value_word(c.set.option, c.set.value);
        const int own = c.source != nullptr ? optScanSrc : c.set.option;
        if (c.source != nullptr)
            ASSERT_EQ(set_text(s.h, optScanSrc, c.source, &info), SANE_STATUS_GOOD);
        else
            ASSERT_EQ(sane_control_option(s.h, c.set.option, SANE_ACTION_SET_VALUE, &given, &info),
                      SANE_STATUS_GOOD);
        EXPECT_EQ(info, c.info);
        for (const auto &v : c.after)
            EXPECT_EQ(get_word(s.h, v.first), v.second) << sane_get_option_descriptor(s.h, v.first)->name;
        if (c.source == nullptr && (info & SANE_INFO_INEXACT) != 0) {
            EXPECT_EQ(given, get_word(s.h, c.set.option)) << "the stored value given back";
        }
        expect_reload_if_others_changed(before, s.h, own, info);
    }
}

// Every set a front end can make from the opened scanner (each listed text, each listed word,
// a range's ends and the paired corner's value, both boolean values), from the flatbed and
// the feeder: when another option's value changed, the set said so.
TEST(InfoFlags, NoSetChangesAnotherOptionUnsaid) {
    for (const char *source : {"FlatBed", kFeederLeft}) {
        Session s("");
        ASSERT_NE(s.h, nullptr);
        for (int i = 1; i < NUM_OPTIONS; i++) {
            const SANE_Option_Descriptor *d = sane_get_option_descriptor(s.h, i);
            if ((d->cap & SANE_CAP_SOFT_SELECT) == 0)
                continue;
            std::vector<std::string> texts;
            std::vector<SANE_Word> words;
            if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
                for (int k = 0; d->constraint.string_list[k] != nullptr; k++)
                    texts.push_back(d->constraint.string_list[k]);
            else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST)
                for (int k = 1; k <= d->constraint.word_list[0]; k++)
                    words.push_back(d->constraint.word_list[k]);
            else if (d->constraint_type == SANE_CONSTRAINT_RANGE)
                words = {d->constraint.range->min, d->constraint.range->max};
            else if (d->type == SANE_TYPE_BOOL)
                words = {SANE_TRUE, SANE_FALSE, SANE_TRUE};
            for (const std::string &text : texts) {
                SCOPED_TRACE(std::string(source) + ": " + d->name + " = " + text);
                ASSERT_EQ(set_text(s.h, optScanSrc, source, nullptr), SANE_STATUS_GOOD);
                const auto before = all_values(s.h);
                SANE_Int info = 0;
                ASSERT_EQ(set_text(s.h, i, text, &info), SANE_STATUS_GOOD);
                expect_reload_if_others_changed(before, s.h, i, info);
            }
            auto set_word = [&](SANE_Word w) {
                SCOPED_TRACE(std::string(source) + ": " + d->name + " = " + std::to_string(w));
                const auto before = all_values(s.h);
                SANE_Int info = 0;
                SANE_Word given = w;
                ASSERT_EQ(sane_control_option(s.h, i, SANE_ACTION_SET_VALUE, &given, &info),
                          SANE_STATUS_GOOD);
                expect_reload_if_others_changed(before, s.h, i, info);
                EXPECT_EQ(given, get_word(s.h, i)) << "what the set leaves in the front end's buffer";
            };
            for (SANE_Word w : words)
                set_word(w);
            if (i >= optTLX) // the value of the corner across from it
                set_word(get_word(s.h, i < optBRX ? i + 2 : i - 2));
        }
    }
}

// ================================================================ the groups

// A group heads the options after it and has no value: neither SANE_CAP_SOFT_SELECT nor
// SANE_CAP_SOFT_DETECT; the scan mode's group is advanced, the geometry's is not.
TEST(Groups, CapabilitiesOfTheTwoGroups) {
    Session s("", false);
    ASSERT_NE(s.h, nullptr);
    const SANE_Option_Descriptor *mode = sane_get_option_descriptor(s.h, optGroupMode);
    const SANE_Option_Descriptor *geometry = sane_get_option_descriptor(s.h, optGroupGeometry);
    ASSERT_EQ(mode->type, SANE_TYPE_GROUP);
    ASSERT_EQ(geometry->type, SANE_TYPE_GROUP);
    EXPECT_EQ(mode->cap, SANE_CAP_ADVANCED);
    EXPECT_EQ(geometry->cap, 0);
}

// ================================================================ a selection under a millimetre

// A rubber band drawn smaller than a millimetre: the parameters announce the page of the
// smallest area the job asks for (one millimetre a side), and the job scans exactly that page.
TEST(TinySelection, TheParametersAndTheStartAgree) {
    const struct {
        const char *what;
        const char *mode;
        int dpi;
        double area[4];
        const char *offset_size; // the selected area the device is given (0.01 mm)
        int pixels_per_line, lines;
    } cases[] = {
        {"colour, 100 dpi", "24bit Color[Fast]", 100, {10, 10, 10.1, 10.1}, "1000,1000 100x100", 16, 16},
        {"black and white: lines not rounded to 16",
         "Black & White",
         100,
         {10, 10, 10.1, 10.1},
         "1000,1000 100x100",
         16,
         3},
        {"colour, 1200 dpi", "24bit Color[Fast]", 1200, {10, 10, 10.1, 10.1}, "1000,1000 100x100", 48, 48},
        // the whole millimetres end past the bed's 215.9 mm, which cuts the area to it
        {"at the bed's far end: the millimetre before it",
         "True Gray",
         100,
         {215.5, 296.6, 215.8, 296.9},
         "21500,29600 90x100",
         16,
         16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Session s(""); // on the flatbed
        ASSERT_NE(s.h, nullptr);
        ASSERT_EQ(s.set_text(optMode, c.mode), SANE_STATUS_GOOD);
        ASSERT_EQ(s.set_word(optResolution, c.dpi), SANE_STATUS_GOOD);
        s.set_area(c.area[0], c.area[1], c.area[2], c.area[3]);
        SANE_Parameters p;
        ASSERT_EQ(sane_get_parameters(s.h, &p), SANE_STATUS_GOOD);
        EXPECT_EQ(p.pixels_per_line, c.pixels_per_line);
        EXPECT_EQ(p.lines, c.lines);

        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        auto f = scanfix::start_record_fields();
        EXPECT_EQ(f["offsetX"] + "," + f["offsetY"] + " " + f["width"] + "x" + f["height"], c.offset_size);
        SANE_Parameters during;
        ASSERT_EQ(sane_get_parameters(s.h, &during), SANE_STATUS_GOOD);
        EXPECT_EQ(during.pixels_per_line, p.pixels_per_line);
        EXPECT_EQ(during.lines, p.lines);
        const scanfix::PageRead page = scanfix::read_page(s.h, 65536);
        EXPECT_EQ(page.last, SANE_STATUS_EOF);
        EXPECT_EQ(page.bytes.size(), static_cast<size_t>(p.bytes_per_line) * static_cast<size_t>(p.lines));
        sane_cancel(s.h);
    }
}

// ================================================================ the job start's log lines

// The module a log line of the backend's log file names ("   scan(12):text" gives "scan"),
// or "" for a continuation line.
std::string module_of(const std::string &line) {
    const size_t start = line.find_first_not_of(' ');
    const size_t paren = line.find('(', start);
    if (start == std::string::npos || paren == std::string::npos ||
        line.find("):", paren) == std::string::npos)
        return "";
    return line.substr(start, paren - start);
}

// Every line of the job start, the push-scan decision's among them, names the module "scan",
// for a document scanner and for one that takes its own settings.
TEST(JobStartLog, ThePushScanDecisionLinesAreTheScanJobs) {
    const struct {
        const char *what;
        std::string conf;
        std::vector<const char *> lines; // each in the log under "scan"
    } cases[] = {
        {"document scanner", "", {"callerapp = [", "DeviceCategory == DOCUMENTSCANNER [0]"}},
        {"push scan with the device's duplex setting",
         "device_category = 1\npush_valid = 1\npush_duplex = 1\n",
         {"callerapp = [", "DeviceCategory != DOCUMENTSCANNER [1]",
          "wqsdkwrapper_StartScanning PushScan duplex"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        scanfix::LogOn log;
        Session s(c.conf);
        ASSERT_NE(s.h, nullptr);
        ASSERT_TRUE(harness::write_file(TAMRIX_LOG_FILE, ""));
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        const auto lines = harness::lines_of(harness::read_file(TAMRIX_LOG_FILE));
        for (const char *wanted : c.lines) {
            bool found = false;
            for (const std::string &line : lines) {
                if (line.find(wanted) == std::string::npos)
                    continue;
                found = true;
                EXPECT_EQ(module_of(line), "scan") << line;
            }
            EXPECT_TRUE(found) << wanted;
        }
        // Every line from the job start's first to the SDK scan's start is the scan job's.
        bool in_start = false;
        for (const std::string &line : lines) {
            in_start = in_start || line.find("scan_job_start") != std::string::npos;
            if (in_start && !module_of(line).empty()) {
                EXPECT_EQ(module_of(line), "scan") << line;
            }
            if (line.find("):wqsdkwrapper_StartScanning") != std::string::npos &&
                line.find("PushScan") == std::string::npos)
                break;
        }
        EXPECT_TRUE(in_start);
        sane_cancel(s.h);
    }
}

} // namespace
