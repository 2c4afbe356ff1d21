// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The option table built from a capability record: descriptors, lists, ranges, initial values.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sane/saneopts.h>

#include "option_fixture.h"

using namespace optfix;

namespace {

// Fills a DevCap by hand, lets InitOptions turn it into the descriptors in h->opt and the initial
// values, and compares both with expectations worked out here from the same record. The record has
// to be filled between the making of a Handle, whose constructor writes TEMPLATE_DEVCAP into it,
// and the call of InitOptions, which builds the lists and ranges. Table-driven tests make a new
// Handle per case, so no offered entry carries over to the next one. The last test leaves the
// table aside and checks the lookups from labels, dpi values and mode ids to the ids used further
// down, which need no InitOptions.
const SANE_Int kSoftBits = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;

// The labels of the entries the device offers, in table order.
std::vector<std::string> offered(const DevCapEntry *entries, int count) {
    std::vector<std::string> out;
    // An entry counts when its flag is exactly 1; the feature test below shows a 2 being treated
    // as not offered. The table order is kept because the result is compared with the option's
    // list element by element.
    for (int i = 0; i < count; i++)
        if (entries[i].supported == 1)
            out.push_back(entries[i].label);
    return out;
}

// The dpi counterpart of offered(): same test for exactly 1 and same table order, without the
// leading count that a SANE word list carries.
std::vector<int> offered_dpi(const DevCap &cap) {
    std::vector<int> out;
    for (const auto &r : cap.resolutions)
        if (r.supported == 1)
            out.push_back(r.dpi);
    return out;
}

// A size in 0.01 mm as a SANE_Fixed millimetre value, cut toward zero, and the step of the
// area's 0.1 mm grid at or below it (where an area range ends).
SANE_Word fixed_mm(int size) {
    // The size must stay below 3276800 (32768 mm), the end of a 32-bit SANE_Fixed, since
    // converting a larger double to SANE_Word is undefined. The largest size passed here is 43180.
    return static_cast<SANE_Word>(size / 100.0 * 65536.0);
}
// The integer division drops the part step. For 21600 (216 mm) the fixed value is 14155776, which
// holds 2160 whole steps of 6553, so the range ends at 14154480 and not at the exact 216 mm.
SANE_Word grid_mm(int size) {
    return fixed_mm(size) / 6553 * 6553;
}

// Returns the first index whose name matches, or -1, which callers must rule out before indexing
// h->opt. Names that are null are skipped because strcmp may not be given one.
int find_option(My_Scanner *h, const char *name) {
    for (int i = 0; i < NUM_OPTIONS; i++)
        if (h->opt[i].name != nullptr && strcmp(h->opt[i].name, name) == 0)
            return i;
    return -1;
}

// One simulated device: make switches entries on in a record that already holds the template. The
// expected page size is written out by hand, so that it checks which source's limits InitOptions
// picked instead of repeating that choice.
struct DeviceCase {
    const char *what;
    void (*make)(DevCap *);
    int max_w, max_h; // largest page of the initial source (0.01 mm): the area's ranges
};

void rich_device(DevCap *cap) {
    make_rich(cap);
}
// Changes nothing, so InitOptions sees the bare template: empty lists and area ranges from 0 to 0.
void bare_device(DevCap *) {}
// Has card slots but neither a flatbed nor a left-aligned feeder. The 8560 x 5398 page belongs to
// the adf limits, while the initial source falls back to the flatbed, whose limits are still 0;
// hence the 0, 0 expected in kDevices.
void grey_card_device(DevCap *cap) {
    offer_modes(cap, {"True Gray", "Black & White"});
    offer_sources(cap, {"Card Slot", "Card Slot(Duplex)"});
    offer_resolutions(cap, {300, 1200});
    cap->adfMaxWidth = 8560;
    cap->adfMaxHeight = 5398;
    cap->features[FEATURE_BLANK_REMOVAL].supported = 1;
    // With the three levels at -1 the blank-page sensitivity has no usable scale, although blank
    // removal itself is offered.
    cap->blankLevelDef = cap->blankLevelMin = cap->blankLevelMax = -1;
}
void wide_flatbed_device(DevCap *cap) {
    offer_modes(cap, {"24bit Color[Fast]", "Gray[Error Diffusion]"});
    offer_sources(cap, {"FlatBed"});
    offer_resolutions(cap, {100, 200, 400, 800, 2400, 4800, 9600});
    cap->fbMaxWidth = 29700;
    cap->fbMaxHeight = 43180;
    cap->adfMaxWidth = 21000;
    cap->adfMaxHeight = 50000;
    cap->features[FEATURE_SIZE_DETECT].supported = 1;
}

// The initial source is the left-aligned feeder where the device has one, else the flatbed
// (also on the card scanner, which has none: its ranges are empty until a card slot is chosen).
const DeviceCase kDevices[] = {
    {"rich", rich_device, 21600, 35600},
    {"bare", bare_device, 0, 0},
    {"grey card scanner", grey_card_device, 0, 0},
    {"wide flatbed", wide_flatbed_device, 29700, 43180},
};

// What a front end relies on, for devices of different capabilities: how it finds and
// walks the options, and that every list and range is the device's own.
TEST(OptionTable, DescriptorsFollowTheDeviceCapabilities) {
    for (const auto &d : kDevices) {
        SCOPED_TRACE(d.what);
        Handle h;
        d.make(h->dev_cap);
        // Copied before InitOptions runs, so the expected lists come from what the device offered
        // even if the call were to alter the record.
        const DevCap cap = *h->dev_cap;
        ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);

        // Option 0 tells how many options there are; it can be read, not set.
        EXPECT_EQ(h->opt[0].type, SANE_TYPE_INT);
        EXPECT_EQ(h->opt[0].size, static_cast<SANE_Int>(sizeof(SANE_Word)));
        EXPECT_TRUE(h->opt[0].cap & SANE_CAP_SOFT_DETECT);
        EXPECT_FALSE(h->opt[0].cap & SANE_CAP_SOFT_SELECT);
        EXPECT_EQ(get_word(h, 0), NUM_OPTIONS);

        // Declared inside the device loop: names have to be unique within one handle, while the
        // same names come back on the next device.
        std::set<std::string> names;
        for (int i = 0; i < NUM_OPTIONS; i++) {
            SCOPED_TRACE(i);
            const SANE_Option_Descriptor &o = h->opt[i];
            // The ASSERT forms guard the pointers that are dereferenced further down. A failure
            // leaves the whole test, so the remaining devices are not looked at, and the Handle's
            // destructor still releases the options.
            ASSERT_NE(o.title, nullptr);
            ASSERT_NE(o.desc, nullptr);
            // Groups are finished here, because the checks below on names, sizes and constraints
            // are about options that hold a value.
            if (o.type == SANE_TYPE_GROUP) {
                // A group only heads the options after it: nothing to set or read.
                EXPECT_EQ(o.cap & kSoftBits, 0);
                EXPECT_TRUE(o.name != nullptr && o.name[0] == '\0') << "a group's name is empty";
                EXPECT_EQ(o.constraint_type, SANE_CONSTRAINT_NONE);
                SANE_Word w;
                EXPECT_EQ(my_control_get_option(h, i, &w), SANE_STATUS_INVAL);
                continue;
            }
            ASSERT_NE(o.name, nullptr);
            if (o.cap & SANE_CAP_SOFT_SELECT) {
                EXPECT_NE(o.name[0], '\0') << "a settable option needs a name";
                EXPECT_NE(o.title[0], '\0');
                EXPECT_TRUE(o.cap & SANE_CAP_SOFT_DETECT) << "what can be set can be read";
            }
            // Empty names are left out of the uniqueness check, since groups share the empty name.
            // For the others, insert reports false in second when the name is already in the set.
            if (o.name[0] != '\0') {
                EXPECT_TRUE(names.insert(o.name).second) << "duplicate name " << o.name;
            }
            if (o.type == SANE_TYPE_STRING) {
                ASSERT_EQ(o.constraint_type, SANE_CONSTRAINT_STRING_LIST);
                // Strictly less, because the size has to hold the terminating null as well: "24bit
                // Color[Fast]" has 17 characters and needs a size of at least 18.
                for (const auto &entry : string_list(o.constraint.string_list))
                    EXPECT_LT(entry.size(), static_cast<size_t>(o.size)) << entry << " does not fit";
            } else {
                // Whatever is neither a group nor a string passes through one SANE_Word, booleans
                // and fixed-point values included.
                EXPECT_EQ(o.size, static_cast<SANE_Int>(sizeof(SANE_Word)));
            }
            if (o.type == SANE_TYPE_BOOL) {
                EXPECT_EQ(o.constraint_type, SANE_CONSTRAINT_NONE);
            }
            if (o.constraint_type == SANE_CONSTRAINT_RANGE) {
                ASSERT_NE(o.constraint.range, nullptr);
                // Equal ends are allowed: on the bare device the corner ranges run from 0 to 0.
                EXPECT_LE(o.constraint.range->min, o.constraint.range->max);
            }
        }

        // The well-known options, found by name as front ends do, with the types and
        // units the SANE standard gives them, and the device's lists and sizes.
        const int mode = find_option(h, SANE_NAME_SCAN_MODE);
        const int source = find_option(h, SANE_NAME_SCAN_SOURCE);
        const int resolution = find_option(h, SANE_NAME_SCAN_RESOLUTION);
        // find_option gives -1 for a missing name, which would index before the start of h->opt in
        // the checks that follow.
        ASSERT_GE(mode, 0);
        ASSERT_GE(source, 0);
        ASSERT_GE(resolution, 0);
        EXPECT_EQ(h->opt[mode].type, SANE_TYPE_STRING);
        // Compares content and order, so a list that holds the right labels in another order than
        // the capability table fails too.
        EXPECT_EQ(string_list(h->opt[mode].constraint.string_list), offered(cap.modes, kMenuModeCount));
        EXPECT_EQ(h->opt[source].type, SANE_TYPE_STRING);
        EXPECT_EQ(string_list(h->opt[source].constraint.string_list), offered(cap.sources, kScanSourceCount));
        EXPECT_EQ(h->opt[resolution].type, SANE_TYPE_INT);
        EXPECT_EQ(h->opt[resolution].unit, SANE_UNIT_DPI);
        ASSERT_EQ(h->opt[resolution].constraint_type, SANE_CONSTRAINT_WORD_LIST);
        EXPECT_EQ(word_list(h->opt[resolution].constraint.word_list), offered_dpi(cap));

        // Both corners of an axis share one upper end, as the top-left corner may be moved as far
        // as the bottom-right one. On the rich device that is 14154480 for x and the step at or
        // below 356 mm for y.
        const struct {
            const char *name;
            SANE_Word max;
        } corners[] = {
            {SANE_NAME_SCAN_TL_X, grid_mm(d.max_w)},
            {SANE_NAME_SCAN_BR_X, grid_mm(d.max_w)},
            {SANE_NAME_SCAN_TL_Y, grid_mm(d.max_h)},
            {SANE_NAME_SCAN_BR_Y, grid_mm(d.max_h)},
        };
        for (const auto &c : corners) {
            SCOPED_TRACE(c.name);
            int i = find_option(h, c.name);
            ASSERT_GE(i, 0);
            EXPECT_EQ(h->opt[i].type, SANE_TYPE_FIXED);
            EXPECT_EQ(h->opt[i].unit, SANE_UNIT_MM);
            ASSERT_EQ(h->opt[i].constraint_type, SANE_CONSTRAINT_RANGE);
            EXPECT_EQ(h->opt[i].constraint.range->min, 0);
            EXPECT_EQ(h->opt[i].constraint.range->max, c.max);
            EXPECT_EQ(h->opt[i].constraint.range->quant, 6553); // 0.1 mm
            // get_word starts from -12345, so a read that stored nothing also fails the check
            // against 0.
            SANE_Word w = get_word(h, i);
            EXPECT_GE(w, 0);
            EXPECT_LE(w, c.max) << "the initial corner lies on the device";
        }
        for (const char *name : {SANE_NAME_BRIGHTNESS, SANE_NAME_CONTRAST}) {
            int i = find_option(h, name);
            ASSERT_GE(i, 0) << name;
            EXPECT_EQ(h->opt[i].unit, SANE_UNIT_PERCENT) << name;
            EXPECT_TRUE(h->opt[i].cap & SANE_CAP_INACTIVE) << name << " is never used";
        }
    }
}

// On a device that offers them, every initial value is one the option itself accepts, so a
// front end can set back what it read.
TEST(OptionTable, InitialValuesAreWithinTheirConstraints) {
    Handle h;
    make_rich(h->dev_cap);
    ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);
    // Works through the options in index order, giving back to each settable one the value it has
    // just reported. Groups and options without SANE_CAP_SOFT_SELECT are passed over.
    for (int i = 0; i < NUM_OPTIONS; i++) {
        const SANE_Option_Descriptor &o = h->opt[i];
        if (!(o.cap & SANE_CAP_SOFT_SELECT) || o.type == SANE_TYPE_GROUP)
            continue;
        SCOPED_TRACE(o.name);
        SANE_Int info = 0;
        SANE_Status status;
        if (o.type == SANE_TYPE_STRING) {
            std::string text = get_text(h, i);
            std::string written;
            // set_text hands over a buffer of the option's size and copies out what the backend
            // left in it, so a replaced text shows up as a difference from the one sent.
            status = set_text(h, i, text, &info, &written);
            EXPECT_EQ(written, text);
        } else {
            SANE_Word w = get_word(h, i);
            SANE_Word stored = 0;
            status = set_word(h, i, w, &info, &stored);
            EXPECT_EQ(stored, w);
        }
        EXPECT_EQ(status, SANE_STATUS_GOOD);
        // A value off its range's step or outside its limits would come back replaced, with this
        // flag set. The initial values must therefore already lie on the grid.
        EXPECT_FALSE(info & SANE_INFO_INEXACT);
    }
    // These reads come after the loop has set the values back, so they also show that doing so
    // moved none of them, for instance through one option switching another.
    EXPECT_EQ(get_text(h, optMode), "24bit Color[Fast]");
    EXPECT_EQ(get_text(h, optScanSrc), "Automatic Document Feeder(left aligned)");
    EXPECT_EQ(get_word(h, optResolution), 100);
    // The sensitivity starts at 50 although make_rich gives the device a default level of 40: the
    // option has its own scale from 0 to 100, checked below, apart from the device's levels of 10
    // to 100.
    EXPECT_EQ(get_word(h, optBlankRemovalLvl), SANE_FIX(50.0));
    for (int i : {optMultiFeedDetect, optSizeDetect, optSkewAdjust, optBlankRemoval})
        EXPECT_EQ(get_word(h, i), SANE_FALSE) << i;
    EXPECT_EQ(get_word(h, optTLX), 0);
    EXPECT_EQ(get_word(h, optTLY), 0);

    // The fixed ranges of brightness, contrast and the blank-page sensitivity.
    const SANE_Range *bright = h->opt[optBrightness].constraint.range;
    EXPECT_EQ(bright->min, SANE_FIX(-50.0));
    EXPECT_EQ(bright->max, SANE_FIX(50.0));
    EXPECT_EQ(bright->quant, SANE_FIX(1.0));
    // Compares addresses: contrast points to the very range object of brightness, so a change to
    // that object reaches both options.
    EXPECT_EQ(h->opt[optContrast].constraint.range, bright);
    const SANE_Range *sens = h->opt[optBlankRemovalLvl].constraint.range;
    EXPECT_EQ(sens->min, 0);
    EXPECT_EQ(sens->max, SANE_FIX(100.0));
    EXPECT_EQ(sens->quant, SANE_FIX(1.0));
}

// The help texts a front end shows beside each option.
TEST(OptionTable, HelpTexts) {
    // The record is left at the template, which offers nothing, so the texts must be present for
    // inactive options as well.
    Handle h;
    ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);
    const struct {
        int index;
        const char *title;
        const char *desc;
    } texts[] = {
        {optCount, "Number of options",
         "Read-only option that specifies how many options a specific devices supports."},
        {optMode, "Scan mode", "Select the scan mode"},
        {optResolution, "Scan resolution", "Sets the resolution of the scanned image."},
        {optScanSrc, "Scan source", "Selects the scan source (such as a document-feeder)."},
        {optBrightness, "Brightness", "Controls the brightness of the acquired image."},
        {optContrast, "Contrast", "Controls the contrast of the acquired image."},
        {optMultiFeedDetect, "Multifeed Detection", ""},
        {optSizeDetect, "Auto Document Size", ""},
        {optSkewAdjust, "Auto Deskew", ""},
        {optBlankRemoval, "Skip Blank Page", ""},
        {optBlankRemovalLvl, "Skip Blank Page sensitivity", ""},
        {optGroupGeometry, "Geometry", ""},
        {optTLX, "Top-left x", "Top-left x position of scan area."},
        {optTLY, "Top-left y", "Top-left y position of scan area."},
        {optBRX, "Bottom-right x", "Bottom-right x position of scan area."},
        {optBRY, "Bottom-right y", "Bottom-right y position of scan area."},
    };
    // Rows are found by option index and may stand in any order. The strings are compared by
    // content, and an empty description has to be an empty string, since a null pointer does not
    // equal one.
    for (const auto &t : texts) {
        EXPECT_STREQ(h->opt[t.index].title, t.title) << t.index;
        EXPECT_STREQ(h->opt[t.index].desc, t.desc) << t.index;
    }
}

TEST(OptionTable, BareDeviceHasEmptyListsAndInactiveFeatures) {
    Handle h; // template only: nothing offered, no size limits
    ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);

    EXPECT_TRUE(string_list(h->opt[optMode].constraint.string_list).empty());
    // string_list also returns nothing for a null pointer, so the check above cannot tell an empty
    // list from a missing one. A front end walks the list to its null end and needs the pointer to
    // be there.
    ASSERT_NE(h->opt[optMode].constraint.string_list, nullptr);
    EXPECT_TRUE(string_list(h->opt[optScanSrc].constraint.string_list).empty());
    ASSERT_NE(h->opt[optResolution].constraint.word_list, nullptr);
    // The first word of a word list is its count, so an empty list is a single 0 and not a null
    // pointer.
    EXPECT_EQ(h->opt[optResolution].constraint.word_list[0], 0);

    // With nothing offered the options still hold fixed fallbacks, so reading them works even
    // though their lists are empty.
    EXPECT_EQ(get_text(h, optMode), "Black & White");
    EXPECT_EQ(get_text(h, optScanSrc), "FlatBed");
    EXPECT_EQ(get_word(h, optResolution), 100);

    EXPECT_EQ(h->opt[optTLX].constraint.range->max, 0);
    EXPECT_EQ(h->opt[optTLY].constraint.range->max, 0);
    // The bottom-right corner cannot start beyond its range, and the range ends at 0 here, so the
    // selected area is empty.
    EXPECT_EQ(get_word(h, optBRX), 0);
    EXPECT_EQ(get_word(h, optBRY), 0);

    for (int i : {optMultiFeedDetect, optSizeDetect, optSkewAdjust, optBlankRemoval, optBlankRemovalLvl}) {
        EXPECT_TRUE(h->opt[i].cap & SANE_CAP_INACTIVE) << i;
        EXPECT_TRUE(h->opt[i].cap & SANE_CAP_ADVANCED) << i;
    }

    // The initial values are not in the empty lists, so they cannot be set back.
    SANE_Int info;
    // Membership in the list decides, not equality with the current value: setting the text that
    // the option already holds is refused as well.
    EXPECT_EQ(set_text(h, optMode, "Black & White", &info), SANE_STATUS_INVAL);
    EXPECT_EQ(set_word(h, optResolution, 100, &info), SANE_STATUS_INVAL);
}

// The first two lists say what is switched on in the record; the last two members are the texts
// the options must start with, which need not be among the offered ones.
struct InitialChoiceCase {
    const char *what;
    std::vector<std::string> modes;
    std::vector<std::string> sources;
    const char *mode;
    const char *source;
};

// Mode and source are chosen independently. The mode is "24bit Color[Fast]" when offered and
// "Black & White" otherwise, even where just "True Gray" is offered. The source is the
// left-aligned feeder when offered and "FlatBed" otherwise, so a device with a centre feeder and a
// card slot still starts on "FlatBed". The order of the labels in a case has no effect, since they
// merely set flags in the table.
TEST(OptionTable, InitialModeAndSourceFollowTheOfferedEntries) {
    const InitialChoiceCase cases[] = {
        {"black and white and grey only",
         {"Black & White", "True Gray"},
         {"FlatBed"},
         "Black & White",
         "FlatBed"},
        {"colour offered", {"True Gray", "24bit Color[Fast]"}, {"FlatBed"}, "24bit Color[Fast]", "FlatBed"},
        {"grey only still starts in black and white", {"True Gray"}, {"FlatBed"}, "Black & White", "FlatBed"},
        {"feeder without the left entry",
         {"True Gray"},
         {"Automatic Document Feeder(center aligned)", "Card Slot"},
         "Black & White",
         "FlatBed"},
        {"left feeder entry wins over the flatbed",
         {"True Gray"},
         {"FlatBed", "Automatic Document Feeder(left aligned)"},
         "Black & White",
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

// A corner starts at the smaller of A3 (297 x 420 mm) and the end of its range, axis by axis. A
// 330 x 500 mm feeder gives 297 and 420, while a 216 x 356 mm one gives its own ends. For 215.9 mm
// the fixed value 14149222 holds 2159 steps, so the corner starts at 14147927.
TEST(OptionTable, BottomRightStartsAtA3OrTheRangeLimit) {
    // The ranges are the initial source's: the feeder where it is offered, else the flatbed.
    // Either corner lies on the area's 0.1 mm grid (here the step below).
    const auto step = [](double mm) { return static_cast<SANE_Word>(mm * 65536.0) / 6553 * 6553; };
    // Page limits in 0.01 mm, whether the left-aligned feeder is offered, and the expected corner
    // as SANE_Fixed. The same 330 x 500 mm feeder limits appear with the flag on and off: without
    // the feeder entry they are ignored and the corner is 0, 0.
    struct Case {
        int fbw, fbh, adfw, adfh;
        bool feeder;
        SANE_Word brx, bry;
    } cases[] = {
        {21600, 29700, 21600, 35600, true, step(216.0), step(356.0)},
        {21600, 29700, 21600, 35600, false, step(216.0), step(297.0)},
        {29700, 42000, 0, 0, false, step(297.0), step(420.0)},
        {0, 0, 33000, 50000, true, step(297.0), step(420.0)},
        {0, 0, 33000, 50000, false, 0, 0},
        {0, 0, 0, 0, false, 0, 0},
        // 215.9 mm: cut toward zero in fixed point, then to the step below
        {21590, 27940, 0, 0, false, step(215.9), step(279.4)},
        // sizes too large for a fixed-point word: the range ends at the word's limit
        {INT32_MAX, INT32_MAX, 0, 0, false, step(297.0), step(420.0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fbw << " " << c.adfw << (c.feeder ? " feeder" : " flatbed"));
        Handle h;
        h->dev_cap->fbMaxWidth = c.fbw;
        h->dev_cap->fbMaxHeight = c.fbh;
        h->dev_cap->adfMaxWidth = c.adfw;
        h->dev_cap->adfMaxHeight = c.adfh;
        if (c.feeder)
            offer_sources(h->dev_cap, {"Automatic Document Feeder(left aligned)"});
        ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);
        EXPECT_EQ(get_word(h, optBRX), c.brx);
        EXPECT_EQ(get_word(h, optBRY), c.bry);
        // A lower bound and not an exact end, because ranges larger than A3 end beyond the initial
        // corner. For the INT32_MAX sizes it shows that the end did not wrap to a small or
        // negative value.
        EXPECT_GE(h->opt[optBRX].constraint.range->max, c.brx);
        EXPECT_GE(h->opt[optBRY].constraint.range->max, c.bry);
    }
}

// A feature option is active when its flag is exactly 1. The sensitivity also needs blank removal
// and all three levels: with 40, -1, 100 it stays inactive while blank removal is active.
TEST(OptionTable, FeatureOptionsActiveOnlyWhereOffered) {
    struct Case {
        const char *what;
        int features[4]; // size detect, skew, multi feed, blank removal
        int def, min, max;
        bool active[5]; // multifeed, size, skew, blank, sensitivity
    } cases[] = {
        {"all", {1, 1, 1, 1}, 40, 10, 100, {true, true, true, true, true}},
        {"blank removal without levels", {1, 1, 1, 1}, -1, -1, -1, {true, true, true, true, false}},
        {"one level missing", {0, 0, 0, 1}, 40, -1, 100, {false, false, false, true, false}},
        {"levels without blank removal", {1, 0, 1, 0}, 40, 10, 100, {true, true, false, false, false}},
        {"supported flag other than 1 does not count",
         {2, 2, 2, 2},
         40,
         10,
         100,
         {false, false, false, false, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Handle h;
        // Writes the flags by position, so the columns of a case must follow the order of the
        // record's features array.
        for (int k = 0; k < 4; k++)
            h->dev_cap->features[k].supported = c.features[k];
        h->dev_cap->blankLevelDef = c.def;
        h->dev_cap->blankLevelMin = c.min;
        h->dev_cap->blankLevelMax = c.max;
        ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);
        // The expected flags follow this order, which differs from that of the features. In
        // "levels without blank removal", {1, 0, 1, 0} offers size detection and multifeed
        // detection, which become the first two values of active.
        const int idx[5] = {optMultiFeedDetect, optSizeDetect, optSkewAdjust, optBlankRemoval,
                            optBlankRemovalLvl};
        for (int k = 0; k < 5; k++)
            EXPECT_EQ((h->opt[idx[k]].cap & SANE_CAP_INACTIVE) == 0, c.active[k]) << idx[k];
    }
}

// Each handle keeps its own lists and ranges: opening a second device with other
// capabilities, or closing it, leaves the first handle's descriptors intact.
TEST(OptionTable, TwoHandlesKeepTheirOwnListsAndRanges) {
    Handle first;
    make_rich(first->dev_cap);
    ASSERT_EQ(InitOptions(first), SANE_STATUS_GOOD);
    {
        // Lives in an inner block so that its destructor clears its options while the first handle
        // is still in use. The checks after the block then read the first handle's lists once the
        // second one's are gone.
        Handle second;
        offer_modes(second->dev_cap, {"True Gray"});
        offer_sources(second->dev_cap, {"Card Slot"});
        offer_resolutions(second->dev_cap, {300});
        second->dev_cap->fbMaxWidth = 10000;
        second->dev_cap->fbMaxHeight = 15000;
        ASSERT_EQ(InitOptions(second), SANE_STATUS_GOOD);

        EXPECT_EQ(string_list(second->opt[optMode].constraint.string_list),
                  std::vector<std::string>{"True Gray"});
        EXPECT_EQ(word_list(second->opt[optResolution].constraint.word_list), std::vector<int>{300});
        // The card slot is not an initial source, so the flatbed's 100 mm counts: 6553600 holds
        // 1000 steps, which puts the end at 6553000.
        EXPECT_EQ(second->opt[optBRX].constraint.range->max, SANE_FIX(100.0) / 6553 * 6553);
        EXPECT_EQ(get_word(second, optBRX), SANE_FIX(100.0) / 6553 * 6553);
    } // second handle released here

    EXPECT_EQ(string_list(first->opt[optMode].constraint.string_list).size(), 4u);
    EXPECT_EQ(string_list(first->opt[optScanSrc].constraint.string_list).size(), 5u);
    EXPECT_EQ(word_list(first->opt[optResolution].constraint.word_list),
              (std::vector<int>{100, 150, 200, 300, 600}));
    EXPECT_EQ(first->opt[optBRX].constraint.range->max, SANE_FIX(216.0) / 6553 * 6553);
    EXPECT_EQ(first->opt[optBRY].constraint.range->max, SANE_FIX(356.0) / 6553 * 6553);

    SANE_Int info = 0;
    // Neither 600 dpi nor "FlatBed" is offered by the second device, so these sets succeed only if
    // the values are checked against the first handle's own lists.
    EXPECT_EQ(set_word(first, optResolution, 600, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(set_text(first, optScanSrc, "FlatBed", &info), SANE_STATUS_GOOD);
}

TEST(OptionTable, LookupsTranslateLabelsAndDpi) {
    // InitOptions is not called and nothing is offered, so the label lookups find entries of the
    // capability table whether or not the device supports them.
    Handle h;
    struct {
        const char *label;
        int id;
    } modes[] = {
        {"24bit Color", 5},           {"24bit Color[Fast]", 7}, {"Black & White", 0}, {"True Gray", 3},
        {"Gray[Error Diffusion]", 1}, {"true gray", -1},        {"True Gray ", -1},   {"", -1}};
    // The match is exact: another case, a trailing space or an empty text gives -1.
    for (const auto &m : modes)
        EXPECT_EQ(get_scanmode_id(h, m.label), m.id) << m.label;
    EXPECT_EQ(get_scansrc_id(h, "Card Slot(Duplex)"), 11);
    EXPECT_EQ(get_scansrc_id(h, "Automatic Document Feeder(center aligned,Duplex)"), 9);
    // An unknown source gives 0, whereas an unknown mode gives -1, so callers cannot use one test
    // for both.
    EXPECT_EQ(get_scansrc_id(h, "no such source"), 0);

    // A resolution settles into the device's id of its dpi (-1 for both when none has it).
    const int dpi[] = {100, 150, 200, 300, 400, 600, 800, 1200, 2400, 4800, 9600, 250};
    // The ids skip 2 and 4, so an id must not be taken for a position in the list of resolutions.
    const int ids[] = {0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12, -1};
    for (int k = 0; k < 12; k++) {
        // Zeroed anew for each dpi, so the resolution is the sole value that differs between the
        // calls. For 250, which no entry has, the settled dpi becomes -1 along with the id instead
        // of keeping the requested number.
        Option_Value val[NUM_OPTIONS] = {};
        val[optResolution].w = dpi[k];
        const ScanSettings s = settle_options(*h->dev_cap, val);
        EXPECT_EQ(s.resolution_id, ids[k]) << dpi[k];
        EXPECT_EQ(s.dpi, ids[k] == -1 ? -1 : dpi[k]);
    }

    // A mode id reaches the SDK as its colour type (-2: none).
    const int colour[][2] = {{0, 1}, {1, 2}, {3, 3}, {4, 4}, {5, 5}, {7, 5}, {2, -2}, {6, -2}, {-1, -2}};
    for (const auto &c : colour) {
        ScanSettings s = {};
        s.mode_id = c[0];
        EXPECT_EQ(build_scan_param(s, *h->dev_cap, PushScan{false, false, 0}, false).param.colortype, c[1])
            << c[0];
    }

    // "Card" is just the beginning of "Card Slot" and must not match. The 77 is a marker: after a
    // failed lookup the caller's variable has to keep its value.
    int id = 77;
    EXPECT_EQ(get_id_from_label(h->dev_cap->sources, "Card", 12, &id), SANE_STATUS_INVAL);
    EXPECT_EQ(id, 77);

    EXPECT_STREQ(debug_option_string(0), "optCount           ");
    EXPECT_STREQ(debug_option_string(11), "optBlankRemovalLvl");
    // The first index past the end and a negative one both get the placeholder name, so the
    // function may be called with an unchecked index.
    EXPECT_STREQ(debug_option_string(NUM_OPTIONS), "optUNKNOWN         ");
    EXPECT_STREQ(debug_option_string(-1), "optUNKNOWN         ");
    // The names are padded with spaces to 19 characters; the one at index 11 has 18 and no
    // padding.
    for (int i = 0; i < NUM_OPTIONS; i++)
        EXPECT_EQ(strlen(debug_option_string(i)), i == 11 ? 18u : 19u) << i;
}

} // namespace
