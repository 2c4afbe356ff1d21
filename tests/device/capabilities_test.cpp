// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Capabilities read from the (simulated) SDK into the handle's DevCap record.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bugchk.h"
#include "device.h"
#include "sim_support.h"

using namespace simfix;

namespace {

// Queries the capabilities of a simulated device described by `keys` (device-file lines).
DevCap query(const std::string &keys, SANE_Status *status_out = nullptr) {
    // The one section matches any device, so keys alone decide what is reported; keys left out
    // keep the simulator's defaults.
    use_device_file("[device *]\n" + keys);
    SdkSession sdk;
    EXPECT_EQ(sdk.init_result, 0);
    EXPECT_EQ(select_network_device("192.0.2.10"), 0);
    My_Scanner h{};
    DevCap cap;
    // A recognisable fill instead of zeros: a field the query forgets to write shows up as 0x33
    // bytes, and the failure test compares against the same pattern.
    memset(&cap, 0x33, sizeof(cap));
    h.dev_cap = &cap;
    SANE_Status status = my_get_device_capabilities(&h);
    // Callers that pass no status_out expect success, so it is checked here. The others receive
    // the status and check it themselves.
    if (status_out)
        *status_out = status;
    else
        EXPECT_EQ(status, SANE_STATUS_GOOD);
    return cap;
}

// Compared as whole strings, including the missing space before Duplex, so they must match the
// labels in the record exactly.
const char *const FB = "FlatBed";
const char *const ADF_L = "Automatic Document Feeder(left aligned)";
const char *const ADF_C = "Automatic Document Feeder(center aligned)";
const char *const ADF_LD = "Automatic Document Feeder(left aligned,Duplex)";
const char *const ADF_CD = "Automatic Document Feeder(center aligned,Duplex)";
const char *const CARD = "Card Slot";
const char *const CARD_D = "Card Slot(Duplex)";

// Alignment 0 offers left only, 1 and 2 offer both, and other values such as 7 or -1 offer center
// only. Duplex without a feeder still brings the simplex feeder entry along, although hasAdf stays
// 0, and it also adds the duplex card slot when a slot is present.
TEST(Capabilities, SourcesFollowThePresentSourcesAndFeederAlignment) {
    struct Case {
        const char *keys;
        std::vector<std::string> sources;
        int hasAdf, hasDuplex;
    } cases[] = {
        {"flatbed=1\nadf=1\nduplex=1\ncard_slot=0\nadf_alignment=0\n", {FB, ADF_L, ADF_LD}, 1, 1},
        {"flatbed=1\nadf=1\nduplex=1\ncard_slot=0\nadf_alignment=2\n",
         {FB, ADF_L, ADF_C, ADF_LD, ADF_CD},
         1,
         1},
        {"flatbed=1\nadf=1\nduplex=1\ncard_slot=0\nadf_alignment=1\n",
         {FB, ADF_L, ADF_C, ADF_LD, ADF_CD},
         1,
         1},
        {"flatbed=0\nadf=1\nduplex=0\ncard_slot=0\nadf_alignment=1\n", {ADF_L, ADF_C}, 1, 0},
        {"flatbed=0\nadf=1\nduplex=0\ncard_slot=0\nadf_alignment=0\n", {ADF_L}, 1, 0},
        {"flatbed=0\nadf=1\nduplex=0\ncard_slot=0\nadf_alignment=7\n", {ADF_C}, 1, 0},
        {"flatbed=0\nadf=1\nduplex=0\ncard_slot=0\nadf_alignment=-1\n", {ADF_C}, 1, 0},
        {"flatbed=0\nadf=0\nduplex=1\ncard_slot=1\nadf_alignment=0\n", {ADF_L, ADF_LD, CARD, CARD_D}, 0, 1},
        {"flatbed=1\nadf=0\nduplex=0\ncard_slot=1\nadf_alignment=0\n", {FB, CARD}, 0, 0},
        {"flatbed=0\nadf=0\nduplex=0\ncard_slot=0\n", {}, 0, 0},
    };
    for (const auto &c : cases) {
        // Names the failing row by its keys, since all rows share the same assertions.
        SCOPED_TRACE(c.keys);
        DevCap cap = query(c.keys);
        EXPECT_EQ(offered_sources(cap), c.sources);
        EXPECT_EQ(cap.hasAdf, c.hasAdf);
        EXPECT_EQ(cap.hasDuplex, c.hasDuplex);
    }
}

// The expected numbers are ids, not dpi: 100 is id 0, 300 is id 5 and 9600 is id 12. Values
// without an entry, here 19200 and 250, are dropped silently, and a repeated 300 still gives one
// entry.
TEST(Capabilities, ResolutionsSwitchOnTemplateEntriesOnly) {
    struct Case {
        const char *keys;
        std::vector<int> ids;
    } cases[] = {
        {"resolutions=150,300,600\n", {1, 5, 7}},
        {"resolutions=100,19200,250,9600\n", {0, 12}},
        {"resolutions=200,400,800,1200,2400,4800\n", {3, 6, 8, 9, 10, 11}},
        {"resolutions=300,300\n", {5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        DevCap cap = query(c.keys);
        EXPECT_EQ(offered_resolution_ids(cap), c.ids);
        // the dpi and id columns stay the template's
        for (int k = 0; k < 11; k++) {
            EXPECT_EQ(cap.resolutions[k].dpi, TEMPLATE_DEVCAP.resolutions[k].dpi);
            EXPECT_EQ(cap.resolutions[k].id, TEMPLATE_DEVCAP.resolutions[k].id);
        }
    }
}

// A color device gets the fast colour entry only. The expected lists follow the order of the
// record, not of the keys: fast colour comes first even when color is named last.
TEST(Capabilities, ModesNeverOfferPlainColour) {
    struct Case {
        const char *keys;
        std::vector<std::string> modes;
    } cases[] = {
        {"modes=color\n", {"24bit Color[Fast]"}},
        {"modes=bw,gray\n", {"Black & White", "True Gray"}},
        {"modes=errdiff\n", {"Gray[Error Diffusion]"}},
        {"modes=bw,errdiff,gray,color\n",
         {"24bit Color[Fast]", "Black & White", "True Gray", "Gray[Error Diffusion]"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        DevCap cap = query(c.keys);
        EXPECT_EQ(offered_modes(cap), c.modes);
        // Entry 0 has to be switched off explicitly even for color devices, as the 0x33 fill would
        // otherwise read as supported.
        EXPECT_EQ(cap.modes[0].supported, 0);
    }
}

// Unit 0 multiplies by 254 and divides by 100, cutting the rest: 8500 gives 21590, 3 gives 7 and
// 99 gives 251. Any other unit, such as 5, passes values through. The last row mixes the units, so
// using the page unit for the margins would fail it.
TEST(Capabilities, PageSizesAndMarginsAreConvertedByTheirUnits) {
    struct Case {
        const char *keys;
        int fbw, fbh, adfw, adfh, dupw, duph;
        int64_t left, right, top, bottom;
    } cases[] = {
        {"page_size_unit=0\nfb_max=8500,11000\nadf_max=8500,14000\nadf_duplex_max=8000,13000\n"
         "margin_unit=0\nmargins=100,200,300,400\n",
         21590, 27940, 21590, 35560, 20320, 33020, 254, 508, 762, 1016},
        {"page_size_unit=1\nfb_max=8500,11000\nadf_max=8500,14000\nadf_duplex_max=8000,13000\n"
         "margin_unit=5\nmargins=100,200,300,400\n",
         8500, 11000, 8500, 14000, 8000, 13000, 100, 200, 300, 400},
        // the two units are independent
        {"page_size_unit=1\nfb_max=21000,29700\nadf_max=0,0\nadf_duplex_max=0,0\n"
         "margin_unit=0\nmargins=3,0,1,99\n",
         21000, 29700, 0, 0, 0, 0, 7, 0, 2, 251},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        DevCap cap = query(c.keys);
        EXPECT_EQ(cap.fbMaxWidth, c.fbw);
        EXPECT_EQ(cap.fbMaxHeight, c.fbh);
        EXPECT_EQ(cap.adfMaxWidth, c.adfw);
        EXPECT_EQ(cap.adfMaxHeight, c.adfh);
        EXPECT_EQ(cap.adfDuplexMaxWidth, c.dupw);
        EXPECT_EQ(cap.adfDuplexMaxHeight, c.duph);
        EXPECT_EQ(cap.marginLeft, c.left);
        EXPECT_EQ(cap.marginRight, c.right);
        EXPECT_EQ(cap.marginTop, c.top);
        EXPECT_EQ(cap.marginBottom, c.bottom);
    }
}

// The product is reduced to 32 bits before the division. 0xFEFEFEFE is -16843010; times 254 it
// wraps to 16842756, giving 168427. 10000000 * 254 wraps to -1754967296, giving -17549672.
// Negative results are cut toward zero, so -1 gives -2.
TEST(Capabilities, UnitConversionIsThirtyTwoBitAndTruncates) {
    struct Case {
        int unit, value, result;
    } cases[] = {
        {0, 8500, 21590},
        {1, 8500, 8500},
        {-3, 8500, 8500},
        {0, 1, 2},
        {0, -1, -2},
        {0, 0, 0},
        // products beyond 32 bits wrap instead of overflowing (an unfilled 0xFEFEFEFE word)
        {0, static_cast<int>(0xFEFEFEFEu), 168427},
        {0, 10000000, -17549672},
    };
    for (const auto &c : cases)
        EXPECT_EQ(unitmm(c.unit, c.value), c.result) << c.unit << " " << c.value;
}

// Paper size detection and its link need a 0 anywhere in paper_sizes. Skew, multi feed and blank
// removal need the value 2; 1 is not enough. The blank levels have three outcomes: copied when
// removal is on and the first blank_level word is 2, -1 when removal is on but that word is 1, and
// 0 when removal is off.
TEST(Capabilities, ImageFunctionsAndBlankLevels) {
    const std::string SIZE = "Paper size detection", SKEW = "  Skew adjust", MULTI = "Multi feed detect",
                      BLANK = "  Blank page removal";
    struct Case {
        const char *keys;
        std::vector<std::string> features;
        int link;
        int def, min, max;
    } cases[] = {
        {"paper_sizes=0,1,2,3\ndeskew=2\nmultifeed=2\nblank_removal=2\nblank_level=2,40,10,100\n",
         {SIZE, SKEW, MULTI, BLANK},
         1,
         40,
         10,
         100},
        {"paper_sizes=1,2,3\ndeskew=2\nmultifeed=0\nblank_removal=0\n", {SKEW}, 0, 0, 0, 0},
        {"paper_sizes=5,9,0\ndeskew=1\nmultifeed=1\nblank_removal=2\nblank_level=1,40,10,100\n",
         {SIZE, BLANK},
         1,
         -1,
         -1,
         -1},
        {"paper_sizes=\ndeskew=0\nmultifeed=2\nblank_removal=1\nblank_level=2,40,10,100\n",
         {MULTI},
         0,
         0,
         0,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        DevCap cap = query(c.keys);
        EXPECT_EQ(offered_features(cap), c.features);
        EXPECT_EQ(cap.sizeDetectLink, c.link);
        EXPECT_EQ(cap.blankLevelDef, c.def);
        EXPECT_EQ(cap.blankLevelMin, c.min);
        EXPECT_EQ(cap.blankLevelMax, c.max);
    }
}

TEST(Capabilities, EveryQueryStartsFromTheTemplate) {
    DevCap cap = query("device_category=2\n");
    EXPECT_EQ(cap.deviceCategory, 2);
    for (int k = 0; k < 12; k++) {
        EXPECT_STREQ(cap.sources[k].label, TEMPLATE_DEVCAP.sources[k].label);
        EXPECT_EQ(cap.sources[k].id, TEMPLATE_DEVCAP.sources[k].id);
    }
    for (int k = 0; k < 5; k++) {
        EXPECT_STREQ(cap.modes[k].label, TEMPLATE_DEVCAP.modes[k].label);
        EXPECT_EQ(cap.modes[k].id, TEMPLATE_DEVCAP.modes[k].id);
    }
    EXPECT_EQ(cap.deviceCategory, 2);
}

// The two rows fail at different steps, the selected-device lookup and the capability query. Both
// SDK codes must come back as SANE_STATUS_INVAL.
TEST(Capabilities, FailuresLeaveTheRecordAsItWas) {
    struct Case {
        const char *keys;
        SANE_Status status;
    } cases[] = {
        {"getselected_result=0x55\n", SANE_STATUS_INVAL},
        {"query_caps_result=0x70210009\n", SANE_STATUS_INVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        SANE_Status status = SANE_STATUS_GOOD;
        // Passing &status keeps query from demanding success. It starts as GOOD, so a status that
        // never arrived would fail the next check.
        DevCap cap = query(c.keys, &status);
        EXPECT_EQ(status, c.status);
        DevCap untouched;
        memset(&untouched, 0x33, sizeof(untouched));
        // Byte equality shows that not even the template was copied in before the failure.
        EXPECT_EQ(memcmp(&cap, &untouched, sizeof(cap)), 0);
    }

    // The zeroed handle has a null dev_cap, which must be reported as SANE_STATUS_NO_MEM instead
    // of being written through.
    My_Scanner h{};
    EXPECT_EQ(my_get_device_capabilities(&h), SANE_STATUS_NO_MEM);
}

} // namespace
