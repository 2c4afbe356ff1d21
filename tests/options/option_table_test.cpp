// The option table built from a capability record: descriptors, lists, ranges, initial values.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sane/saneopts.h>

#include "option_fixture.h"

using namespace optfix;

namespace {

const SANE_Int SD = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;

struct DescriptorRow {
    int index;
    const char *name;
    const char *title;
    SANE_Value_Type type;
    SANE_Unit unit;
    SANE_Int size;
    SANE_Int cap;  // as built for the rich device
    SANE_Constraint_Type constraint;
};

const DescriptorRow kRichDescriptors[] = {
    {optCount, "", "Number of options", SANE_TYPE_INT, SANE_UNIT_NONE, 4, SANE_CAP_SOFT_DETECT,
     SANE_CONSTRAINT_NONE},
    // groups: an empty name and no capability, so no front end takes them for settable
    {optGroupMode, "", "", SANE_TYPE_GROUP, SANE_UNIT_NONE, 4, 0, SANE_CONSTRAINT_NONE},
    {optMode, "mode", "Scan mode", SANE_TYPE_STRING, SANE_UNIT_NONE, 30, SD,
     SANE_CONSTRAINT_STRING_LIST},
    {optResolution, "resolution", "Scan resolution", SANE_TYPE_INT, SANE_UNIT_DPI, 4, SD,
     SANE_CONSTRAINT_WORD_LIST},
    {optScanSrc, "source", "Scan source", SANE_TYPE_STRING, SANE_UNIT_NONE, 64, SD,
     SANE_CONSTRAINT_STRING_LIST},
    {optBrightness, "brightness", "Brightness", SANE_TYPE_FIXED, SANE_UNIT_PERCENT, 4,
     SD | SANE_CAP_INACTIVE, SANE_CONSTRAINT_RANGE},
    {optContrast, "contrast", "Contrast", SANE_TYPE_FIXED, SANE_UNIT_PERCENT, 4,
     SD | SANE_CAP_INACTIVE, SANE_CONSTRAINT_RANGE},
    {optMultiFeedDetect, "MultifeedDetection", "Multifeed Detection", SANE_TYPE_BOOL,
     SANE_UNIT_NONE, 4, SD | SANE_CAP_ADVANCED, SANE_CONSTRAINT_NONE},
    {optSizeDetect, "AutoDocumentSize", "Auto Document Size", SANE_TYPE_BOOL, SANE_UNIT_NONE, 4,
     SD | SANE_CAP_ADVANCED, SANE_CONSTRAINT_NONE},
    {optSkewAdjust, "AutoDeskew", "Auto Deskew", SANE_TYPE_BOOL, SANE_UNIT_NONE, 4,
     SD | SANE_CAP_ADVANCED, SANE_CONSTRAINT_NONE},
    {optBlankRemoval, "SkipBlankPage", "Skip Blank Page", SANE_TYPE_BOOL, SANE_UNIT_NONE, 4,
     SD | SANE_CAP_ADVANCED, SANE_CONSTRAINT_NONE},
    {optBlankRemovalLvl, "SkipBlankPageSensitivity", "Skip Blank Page sensitivity",
     SANE_TYPE_FIXED, SANE_UNIT_PERCENT, 4, SD | SANE_CAP_ADVANCED, SANE_CONSTRAINT_RANGE},
    {optGroupGeometry, "", "Geometry", SANE_TYPE_GROUP, SANE_UNIT_NONE, 4, 0,
     SANE_CONSTRAINT_NONE},
    {optTLX, "tl-x", "Top-left x", SANE_TYPE_FIXED, SANE_UNIT_MM, 4, SD, SANE_CONSTRAINT_RANGE},
    {optTLY, "tl-y", "Top-left y", SANE_TYPE_FIXED, SANE_UNIT_MM, 4, SD, SANE_CONSTRAINT_RANGE},
    {optBRX, "br-x", "Bottom-right x", SANE_TYPE_FIXED, SANE_UNIT_MM, 4, SD, SANE_CONSTRAINT_RANGE},
    {optBRY, "br-y", "Bottom-right y", SANE_TYPE_FIXED, SANE_UNIT_MM, 4, SD, SANE_CONSTRAINT_RANGE},
};

TEST(OptionTable, RichDeviceDescriptorsAndInitialValues)
{
    Handle h;
    make_rich(h->dev_cap);
    ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);

    for (const auto &row : kRichDescriptors) {
        SCOPED_TRACE(row.index);
        const SANE_Option_Descriptor &o = h->opt[row.index];
        EXPECT_STREQ(o.name, row.name);
        EXPECT_STREQ(o.title, row.title);
        ASSERT_NE(o.desc, nullptr);
        EXPECT_EQ(o.type, row.type);
        EXPECT_EQ(o.unit, row.unit);
        EXPECT_EQ(o.size, row.size);
        EXPECT_EQ(o.cap, row.cap);
        EXPECT_EQ(o.constraint_type, row.constraint);
    }
    EXPECT_STREQ(h->opt[optCount].desc,
                 "Read-only option that specifies how many options a specific devices supports.");
    EXPECT_STREQ(h->opt[optScanSrc].desc, "Selects the scan source (such as a document-feeder).");
    EXPECT_STREQ(h->opt[optBRY].desc, "Bottom-right y position of scan area.");

    EXPECT_EQ(string_list(h->opt[optMode].constraint.string_list),
              (std::vector<std::string>{"24bit Color[Fast]", "Black & White", "True Gray",
                                        "Gray[Error Diffusion]"}));
    EXPECT_EQ(string_list(h->opt[optScanSrc].constraint.string_list),
              (std::vector<std::string>{"FlatBed", "Automatic Document Feeder(left aligned)",
                                        "Automatic Document Feeder(center aligned)",
                                        "Automatic Document Feeder(left aligned,Duplex)",
                                        "Automatic Document Feeder(center aligned,Duplex)"}));
    EXPECT_EQ(word_list(h->opt[optResolution].constraint.word_list),
              (std::vector<int>{100, 150, 200, 300, 600}));

    // flatbed 216.0 x 297.0, feeder 216.0 x 356.0: the larger of each
    const SANE_Range *rx = h->opt[optTLX].constraint.range;
    const SANE_Range *ry = h->opt[optBRY].constraint.range;
    EXPECT_EQ(rx, h->opt[optBRX].constraint.range);
    EXPECT_EQ(ry, h->opt[optTLY].constraint.range);
    EXPECT_EQ(rx->min, 0);
    EXPECT_EQ(rx->max, SANE_FIX(216.0));
    EXPECT_EQ(rx->quant, 6553);
    EXPECT_EQ(ry->max, SANE_FIX(356.0));
    EXPECT_EQ(ry->quant, 6553);
    const SANE_Range *bright = h->opt[optBrightness].constraint.range;
    EXPECT_EQ(bright->min, SANE_FIX(-50.0));
    EXPECT_EQ(bright->max, SANE_FIX(50.0));
    EXPECT_EQ(bright->quant, SANE_FIX(1.0));
    const SANE_Range *sens = h->opt[optBlankRemovalLvl].constraint.range;
    EXPECT_EQ(sens->min, 0);
    EXPECT_EQ(sens->max, SANE_FIX(100.0));
    EXPECT_EQ(sens->quant, SANE_FIX(1.0));

    EXPECT_EQ(get_word(h, optCount), 17);
    EXPECT_EQ(get_text(h, optMode), "24bit Color[Fast]");
    EXPECT_EQ(get_word(h, optResolution), 100);
    EXPECT_EQ(get_text(h, optScanSrc), "Automatic Document Feeder(left aligned)");
    EXPECT_EQ(get_word(h, optBrightness), 0);
    EXPECT_EQ(get_word(h, optContrast), 0);
    for (int i : {optMultiFeedDetect, optSizeDetect, optSkewAdjust, optBlankRemoval})
        EXPECT_EQ(get_word(h, i), SANE_FALSE) << i;
    EXPECT_EQ(get_word(h, optBlankRemovalLvl), SANE_FIX(50.0));
    EXPECT_EQ(get_word(h, optTLX), 0);
    EXPECT_EQ(get_word(h, optTLY), 0);
    EXPECT_EQ(get_word(h, optBRX), SANE_FIX(216.0));
    EXPECT_EQ(get_word(h, optBRY), SANE_FIX(356.0));

    SANE_Word w;
    EXPECT_EQ(my_control_get_option(h, optGroupMode, &w), SANE_STATUS_INVAL);
    EXPECT_EQ(my_control_get_option(h, optGroupGeometry, &w), SANE_STATUS_INVAL);
}

TEST(OptionTable, BareDeviceHasEmptyListsAndInactiveFeatures)
{
    Handle h;  // template only: nothing offered, no size limits
    ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);

    EXPECT_TRUE(string_list(h->opt[optMode].constraint.string_list).empty());
    ASSERT_NE(h->opt[optMode].constraint.string_list, nullptr);
    EXPECT_TRUE(string_list(h->opt[optScanSrc].constraint.string_list).empty());
    ASSERT_NE(h->opt[optResolution].constraint.word_list, nullptr);
    EXPECT_EQ(h->opt[optResolution].constraint.word_list[0], 0);

    EXPECT_EQ(get_text(h, optMode), "Black & White");
    EXPECT_EQ(get_text(h, optScanSrc), "FlatBed");
    EXPECT_EQ(get_word(h, optResolution), 100);

    EXPECT_EQ(h->opt[optTLX].constraint.range->max, 0);
    EXPECT_EQ(h->opt[optTLY].constraint.range->max, 0);
    EXPECT_EQ(get_word(h, optBRX), 0);
    EXPECT_EQ(get_word(h, optBRY), 0);

    for (int i : {optMultiFeedDetect, optSizeDetect, optSkewAdjust, optBlankRemoval,
                  optBlankRemovalLvl}) {
        EXPECT_TRUE(h->opt[i].cap & SANE_CAP_INACTIVE) << i;
        EXPECT_TRUE(h->opt[i].cap & SANE_CAP_ADVANCED) << i;
    }

    // The initial values are not in the empty lists, so they cannot be set back.
    SANE_Int info;
    EXPECT_EQ(set_text(h, optMode, "Black & White", &info), SANE_STATUS_INVAL);
    EXPECT_EQ(set_word(h, optResolution, 100, &info), SANE_STATUS_INVAL);
}

struct InitialChoiceCase {
    const char *what;
    std::vector<std::string> modes;
    std::vector<std::string> sources;
    const char *mode;
    const char *source;
};

TEST(OptionTable, InitialModeAndSourceFollowTheOfferedEntries)
{
    const InitialChoiceCase cases[] = {
        {"black and white and grey only", {"Black & White", "True Gray"}, {"FlatBed"},
         "Black & White", "FlatBed"},
        {"colour offered", {"True Gray", "24bit Color[Fast]"}, {"FlatBed"}, "24bit Color[Fast]",
         "FlatBed"},
        {"grey only still starts in black and white", {"True Gray"}, {"FlatBed"},
         "Black & White", "FlatBed"},
        {"feeder without the left entry", {"True Gray"},
         {"Automatic Document Feeder(center aligned)", "Card Slot"}, "Black & White",
         "FlatBed"},
        {"left feeder entry wins over the flatbed", {"True Gray"},
         {"FlatBed", "Automatic Document Feeder(left aligned)"}, "Black & White",
         "Automatic Document Feeder(left aligned)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Handle h;
        offer_modes(h->dev_cap, c.modes);
        offer_sources(h->dev_cap, c.sources);
        ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);
        EXPECT_EQ(get_text(h, optMode), c.mode);
        EXPECT_EQ(get_text(h, optScanSrc), c.source);
    }
}

TEST(OptionTable, BottomRightStartsAtA3OrTheRangeLimit)
{
    struct Case {
        int fbw, fbh, adfw, adfh;
        SANE_Word brx, bry;
    } cases[] = {
        {21600, 29700, 21600, 35600, SANE_FIX(216.0), SANE_FIX(356.0)},
        {29700, 42000, 0, 0, SANE_FIX(297.0), SANE_FIX(420.0)},
        {0, 0, 33000, 50000, SANE_FIX(297.0), SANE_FIX(420.0)},
        {0, 0, 0, 0, 0, 0},
        // 215.9 mm: cut toward zero in fixed point
        {21590, 27940, 0, 0, static_cast<SANE_Word>(215.9 * 65536.0),
         static_cast<SANE_Word>(279.4 * 65536.0)},
        // sizes too large for a fixed-point word: the range ends at the word's limit
        {INT32_MAX, INT32_MAX, 0, 0, SANE_FIX(297.0), SANE_FIX(420.0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fbw);
        Handle h;
        h->dev_cap->fbMaxWidth = c.fbw;
        h->dev_cap->fbMaxHeight = c.fbh;
        h->dev_cap->adfMaxWidth = c.adfw;
        h->dev_cap->adfMaxHeight = c.adfh;
        ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);
        EXPECT_EQ(get_word(h, optBRX), c.brx);
        EXPECT_EQ(get_word(h, optBRY), c.bry);
        EXPECT_GE(h->opt[optBRX].constraint.range->max, c.brx);
        EXPECT_GE(h->opt[optBRY].constraint.range->max, c.bry);
    }
}

TEST(OptionTable, FeatureOptionsActiveOnlyWhereOffered)
{
    struct Case {
        const char *what;
        int features[4];  // size detect, skew, multi feed, blank removal
        int def, min, max;
        bool active[5];  // multifeed, size, skew, blank, sensitivity
    } cases[] = {
        {"all", {1, 1, 1, 1}, 40, 10, 100, {true, true, true, true, true}},
        {"blank removal without levels", {1, 1, 1, 1}, -1, -1, -1,
         {true, true, true, true, false}},
        {"one level missing", {0, 0, 0, 1}, 40, -1, 100, {false, false, false, true, false}},
        {"levels without blank removal", {1, 0, 1, 0}, 40, 10, 100,
         {true, true, false, false, false}},
        {"supported flag other than 1 does not count", {2, 2, 2, 2}, 40, 10, 100,
         {false, false, false, false, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Handle h;
        for (int k = 0; k < 4; k++)
            h->dev_cap->features[k].supported = c.features[k];
        h->dev_cap->blankLevelDef = c.def;
        h->dev_cap->blankLevelMin = c.min;
        h->dev_cap->blankLevelMax = c.max;
        ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);
        const int idx[5] = {optMultiFeedDetect, optSizeDetect, optSkewAdjust, optBlankRemoval,
                            optBlankRemovalLvl};
        for (int k = 0; k < 5; k++)
            EXPECT_EQ((h->opt[idx[k]].cap & SANE_CAP_INACTIVE) == 0, c.active[k]) << idx[k];
    }
}

// Each handle keeps its own lists and ranges: opening a second device with other
// capabilities, or closing it, leaves the first handle's descriptors intact.
TEST(OptionTable, TwoHandlesKeepTheirOwnListsAndRanges)
{
    Handle first;
    make_rich(first->dev_cap);
    ASSERT_EQ(InitOptions(first), SANE_STATUS_GOOD);
    {
        Handle second;
        offer_modes(second->dev_cap, {"True Gray"});
        offer_sources(second->dev_cap, {"Card Slot"});
        offer_resolutions(second->dev_cap, {300});
        second->dev_cap->fbMaxWidth = 10000;
        second->dev_cap->fbMaxHeight = 15000;
        ASSERT_EQ(InitOptions(second), SANE_STATUS_GOOD);

        EXPECT_EQ(string_list(second->opt[optMode].constraint.string_list),
                  std::vector<std::string>{"True Gray"});
        EXPECT_EQ(word_list(second->opt[optResolution].constraint.word_list),
                  std::vector<int>{300});
        EXPECT_EQ(second->opt[optBRX].constraint.range->max, SANE_FIX(100.0));
        EXPECT_EQ(get_word(second, optBRX), SANE_FIX(100.0));
    }  // second handle released here

    EXPECT_EQ(string_list(first->opt[optMode].constraint.string_list).size(), 4u);
    EXPECT_EQ(string_list(first->opt[optScanSrc].constraint.string_list).size(), 5u);
    EXPECT_EQ(word_list(first->opt[optResolution].constraint.word_list),
              (std::vector<int>{100, 150, 200, 300, 600}));
    EXPECT_EQ(first->opt[optBRX].constraint.range->max, SANE_FIX(216.0));
    EXPECT_EQ(first->opt[optBRY].constraint.range->max, SANE_FIX(356.0));

    SANE_Int info = 0;
    EXPECT_EQ(set_word(first, optResolution, 600, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(set_text(first, optScanSrc, "FlatBed", &info), SANE_STATUS_GOOD);
}

TEST(OptionTable, LookupsTranslateLabelsAndDpi)
{
    Handle h;
    struct {
        const char *label;
        int id;
    } modes[] = {{"24bit Color", 5}, {"24bit Color[Fast]", 7}, {"Black & White", 0},
                 {"True Gray", 3}, {"Gray[Error Diffusion]", 1}, {"true gray", -1},
                 {"True Gray ", -1}, {"", -1}};
    for (const auto &m : modes)
        EXPECT_EQ(get_scanmode_id(h, m.label), m.id) << m.label;
    EXPECT_EQ(get_scansrc_id(h, "Card Slot(Duplex)"), 11);
    EXPECT_EQ(get_scansrc_id(h, "Automatic Document Feeder(center aligned,Duplex)"), 9);
    EXPECT_EQ(get_scansrc_id(h, "no such source"), 0);

    const int dpi[] = {100, 150, 200, 300, 400, 600, 800, 1200, 2400, 4800, 9600};
    const int ids[] = {0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12};
    for (int k = 0; k < 11; k++) {
        EXPECT_EQ(get_reso_id(h, dpi[k]), ids[k]);
        EXPECT_EQ(get_reso_from_id(h, ids[k]), dpi[k]);
    }
    EXPECT_EQ(get_reso_id(h, 250), -1);
    EXPECT_EQ(get_reso_from_id(h, 2), -1);
    EXPECT_EQ(get_reso_from_id(h, 4), -1);

    const int colour[][2] = {{0, 1}, {1, 2}, {3, 3}, {4, 4}, {5, 5}, {7, 5}, {2, -2}, {6, -2}, {-1, -2}};
    for (const auto &c : colour)
        EXPECT_EQ(get_colortype_from_scanmode(c[0]), c[1]) << c[0];

    int id = 77;
    EXPECT_EQ(get_id_from_label(h->dev_cap->sources, "Card", 12, &id), SANE_STATUS_INVAL);
    EXPECT_EQ(id, 77);

    EXPECT_STREQ(debug_option_string(0), "optCount           ");
    EXPECT_STREQ(debug_option_string(11), "optBlankRemovalLvl");
    EXPECT_STREQ(debug_option_string(17), "optUNKNOWN         ");
    EXPECT_STREQ(debug_option_string(-1), "optUNKNOWN         ");
    for (int i = 0; i < 17; i++)
        EXPECT_EQ(strlen(debug_option_string(i)), i == 11 ? 18u : 19u) << i;
}

}  // namespace
