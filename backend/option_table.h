// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The option table: one row per option, in index order (device.h), and everything the
// option modules know of an option apart from its value: the descriptor's fixed part, the
// name log lines write, whether its value is a word or a text (from its type), its initial
// value, what a set of it changes besides its own value, and the field of ScanSettings it
// settles into. Data only, so that the table, the values and the settle step read it without
// calling each other.
#ifndef TAMRIX_BACKEND_OPTION_TABLE_H
#define TAMRIX_BACKEND_OPTION_TABLE_H

#include <cstddef>
#include <cstdint>
#include <sane/sane.h>
#include <sane/saneopts.h>

#include "device.h"

// How an option's initial value is chosen.
enum class OptionInitial {
    none, // a group: no value
    word, // the row's word; a word with a range starts within it
    device_mode, // the device's colour mode (fast colour, else colour, else black and white)
    device_source, // the left-aligned feeder where the device has one, else the flatbed
};

// What a set changes besides the option's own value (option_values.cpp carries them out).
enum class OptionSetHook {
    store, // nothing
    reload_params, // the parameters change
    mode, // a mode the device lists; options and parameters change
    source, // the area's ranges follow the source, and the corners move into them
    size_detect, // switched off, it switches off what needs it (where the device links them)
    needs_size_detect, // switched on, it switches the size detection on (likewise)
    count
};

// What the value amounts to in ScanSettings (settle.cpp).
enum class OptionSettle {
    none,
    mode, // mode_id of the listed text
    resolution, // dpi and resolution_id
    source, // source_id of the listed text (the flatbed when none is)
    corner, // the area, from the four corners together
    flag, // `flag`: 0 or 1
    low16, // `level`: the value's lowest 16 bits, signed
    blank_removal, // blank_remove
    blank_sensitivity, // blank_level, while the blank removal (a row above) is on
};

struct OptionRow {
    int index; // the option's index (device.h): the row's place in the table
    const char *log_name;
    SANE_String_Const name;
    SANE_String_Const title;
    SANE_String_Const desc;
    SANE_Value_Type type;
    SANE_Unit unit;
    SANE_Int size;
    SANE_Int cap;
    SANE_Constraint_Type constraint;
    int feature; // the DevCap feature the option needs (-1: none); inactive without it
    OptionInitial initial;
    SANE_Word initial_word;
    OptionSetHook on_set;
    OptionSettle settle;
    const SANE_Range *range; // a fixed range (the area's and the lists come from the device)
    uint8_t ScanSettings::*flag;
    int32_t ScanSettings::*level;
};

// A value is a word for every type but a text (and a group, which has none).
constexpr bool option_is_word(const OptionRow &row) {
    return row.type == SANE_TYPE_BOOL || row.type == SANE_TYPE_INT || row.type == SANE_TYPE_FIXED;
}
constexpr bool option_is_text(const OptionRow &row) {
    return row.type == SANE_TYPE_STRING;
}

inline constexpr SANE_Range kBrightnessContrastRange = {SANE_FIX(-50.0), SANE_FIX(50.0), SANE_FIX(1.0)};
inline constexpr SANE_Range kSensitivityRange = {SANE_FIX(0.0), SANE_FIX(100.0), SANE_FIX(1.0)};

// Settable by software and readable; advanced; inactive until the mode allows it.
inline constexpr SANE_Int kCapSD = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
inline constexpr SANE_Int kCapSDA = kCapSD | SANE_CAP_ADVANCED;
inline constexpr SANE_Int kCapSDI = kCapSD | SANE_CAP_INACTIVE;

inline constexpr OptionRow kOptionRows[] = {
    {optCount, "optCount           ", SANE_NAME_NUM_OPTIONS, "Number of options",
     "Read-only option that specifies how many options a specific devices supports.", SANE_TYPE_INT,
     SANE_UNIT_NONE, 4, SANE_CAP_SOFT_DETECT, SANE_CONSTRAINT_NONE, -1, OptionInitial::word, NUM_OPTIONS,
     OptionSetHook::store, OptionSettle::none, nullptr, nullptr, nullptr},
    // Groups: only title, type and the advanced flag count. A group is never set or read, and
    // has neither SANE_CAP_SOFT_SELECT nor SANE_CAP_SOFT_DETECT: front ends that see either
    // treat the group as a value and fail on it.
    {optGroupMode, "optGroupMode       ", "", "", "", SANE_TYPE_GROUP, SANE_UNIT_NONE, 4, SANE_CAP_ADVANCED,
     SANE_CONSTRAINT_NONE, -1, OptionInitial::none, 0, OptionSetHook::store, OptionSettle::none, nullptr,
     nullptr, nullptr},
    {optMode, "optMode            ", SANE_NAME_SCAN_MODE, "Scan mode", "Select the scan mode",
     SANE_TYPE_STRING, SANE_UNIT_NONE, 30, kCapSD, SANE_CONSTRAINT_STRING_LIST, -1,
     OptionInitial::device_mode, 0, OptionSetHook::mode, OptionSettle::mode, nullptr, nullptr, nullptr},
    {optResolution, "optResolution      ", SANE_NAME_SCAN_RESOLUTION, "Scan resolution",
     "Sets the resolution of the scanned image.", SANE_TYPE_INT, SANE_UNIT_DPI, 4, kCapSD,
     SANE_CONSTRAINT_WORD_LIST, -1, OptionInitial::word, 100, OptionSetHook::reload_params,
     OptionSettle::resolution, nullptr, nullptr, nullptr},
    {optScanSrc, "optScanSrc         ", SANE_NAME_SCAN_SOURCE, "Scan source",
     "Selects the scan source (such as a document-feeder).", SANE_TYPE_STRING, SANE_UNIT_NONE, 64, kCapSD,
     SANE_CONSTRAINT_STRING_LIST, -1, OptionInitial::device_source, 0, OptionSetHook::source,
     OptionSettle::source, nullptr, nullptr, nullptr},
    {optBrightness, "optBrightness      ", SANE_NAME_BRIGHTNESS, "Brightness",
     "Controls the brightness of the acquired image.", SANE_TYPE_FIXED, SANE_UNIT_PERCENT, 4, kCapSDI,
     SANE_CONSTRAINT_RANGE, -1, OptionInitial::word, SANE_FIX(0.0), OptionSetHook::store, OptionSettle::low16,
     &kBrightnessContrastRange, nullptr, &ScanSettings::brightness},
    {optContrast, "optContrast        ", SANE_NAME_CONTRAST, "Contrast",
     "Controls the contrast of the acquired image.", SANE_TYPE_FIXED, SANE_UNIT_PERCENT, 4, kCapSDI,
     SANE_CONSTRAINT_RANGE, -1, OptionInitial::word, SANE_FIX(0.0), OptionSetHook::store, OptionSettle::low16,
     &kBrightnessContrastRange, nullptr, &ScanSettings::contrast},
    {optMultiFeedDetect, "optMultiFeedDetect ", "MultifeedDetection", "Multifeed Detection", "",
     SANE_TYPE_BOOL, SANE_UNIT_NONE, 4, kCapSDA, SANE_CONSTRAINT_NONE, FEATURE_MULTI_FEED,
     OptionInitial::word, SANE_FALSE, OptionSetHook::store, OptionSettle::flag, nullptr,
     &ScanSettings::multifeed_detect, nullptr},
    {optSizeDetect, "optSizeDetect      ", "AutoDocumentSize", "Auto Document Size", "", SANE_TYPE_BOOL,
     SANE_UNIT_NONE, 4, kCapSDA, SANE_CONSTRAINT_NONE, FEATURE_SIZE_DETECT, OptionInitial::word, SANE_FALSE,
     OptionSetHook::size_detect, OptionSettle::flag, nullptr, &ScanSettings::size_detect, nullptr},
    {optSkewAdjust, "optSkewAdjust      ", "AutoDeskew", "Auto Deskew", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, 4,
     kCapSDA, SANE_CONSTRAINT_NONE, FEATURE_SKEW_ADJUST, OptionInitial::word, SANE_FALSE,
     OptionSetHook::needs_size_detect, OptionSettle::flag, nullptr, &ScanSettings::skew_adjust, nullptr},
    {optBlankRemoval, "optBlankRemoval    ", "SkipBlankPage", "Skip Blank Page", "", SANE_TYPE_BOOL,
     SANE_UNIT_NONE, 4, kCapSDA, SANE_CONSTRAINT_NONE, FEATURE_BLANK_REMOVAL, OptionInitial::word, SANE_FALSE,
     OptionSetHook::needs_size_detect, OptionSettle::blank_removal, nullptr, nullptr, nullptr},
    {optBlankRemovalLvl, "optBlankRemovalLvl", "SkipBlankPageSensitivity", "Skip Blank Page sensitivity", "",
     SANE_TYPE_FIXED, SANE_UNIT_PERCENT, 4, kCapSDA, SANE_CONSTRAINT_RANGE, -1, OptionInitial::word,
     SANE_FIX(50.0), OptionSetHook::store, OptionSettle::blank_sensitivity, &kSensitivityRange, nullptr,
     nullptr},
    {optGroupGeometry, "optGroupGeometry   ", "", "Geometry", "", SANE_TYPE_GROUP, SANE_UNIT_NONE, 4, 0,
     SANE_CONSTRAINT_NONE, -1, OptionInitial::none, 0, OptionSetHook::store, OptionSettle::none, nullptr,
     nullptr, nullptr},
    {optTLX, "optTLX             ", "tl-x", "Top-left x", "Top-left x position of scan area.",
     SANE_TYPE_FIXED, SANE_UNIT_MM, 4, kCapSD, SANE_CONSTRAINT_RANGE, -1, OptionInitial::word, SANE_FIX(0.0),
     OptionSetHook::reload_params, OptionSettle::corner, nullptr, nullptr, nullptr},
    {optTLY, "optTLY             ", "tl-y", "Top-left y", "Top-left y position of scan area.",
     SANE_TYPE_FIXED, SANE_UNIT_MM, 4, kCapSD, SANE_CONSTRAINT_RANGE, -1, OptionInitial::word, SANE_FIX(0.0),
     OptionSetHook::reload_params, OptionSettle::corner, nullptr, nullptr, nullptr},
    {optBRX, "optBRX             ", "br-x", "Bottom-right x", "Bottom-right x position of scan area.",
     SANE_TYPE_FIXED, SANE_UNIT_MM, 4, kCapSD, SANE_CONSTRAINT_RANGE, -1, OptionInitial::word,
     SANE_FIX(297.0), OptionSetHook::reload_params, OptionSettle::corner, nullptr, nullptr, nullptr},
    {optBRY, "optBRY             ", "br-y", "Bottom-right y", "Bottom-right y position of scan area.",
     SANE_TYPE_FIXED, SANE_UNIT_MM, 4, kCapSD, SANE_CONSTRAINT_RANGE, -1, OptionInitial::word,
     SANE_FIX(420.0), OptionSetHook::reload_params, OptionSettle::corner, nullptr, nullptr, nullptr},
};

static_assert(sizeof kOptionRows / sizeof kOptionRows[0] == NUM_OPTIONS, "one row per option");

// Every row names itself for the log, a row that settles into a field names the field, and
// the blank-page sensitivity follows its switch, and a word option holds one word.
constexpr bool option_rows_complete() {
    bool blank_switch_seen = false;
    for (const OptionRow &row : kOptionRows) {
        blank_switch_seen = blank_switch_seen || row.settle == OptionSettle::blank_removal;
        if (row.settle == OptionSettle::blank_sensitivity && !blank_switch_seen)
            return false;
        if (row.log_name == nullptr || row.on_set >= OptionSetHook::count)
            return false;
        if ((row.settle == OptionSettle::flag) != (row.flag != nullptr))
            return false;
        if ((row.settle == OptionSettle::low16) != (row.level != nullptr))
            return false;
        // A word option's value is one SANE_Word: read, set and given back as one.
        if (option_is_word(row) && row.size != static_cast<SANE_Int>(sizeof(SANE_Word)))
            return false;
    }
    return true;
}
static_assert(option_rows_complete(), "every row complete");

// Every row stands at its option's index, so that no two rows can change places unseen.
constexpr bool option_rows_at_their_index() {
    for (size_t i = 0; i < sizeof kOptionRows / sizeof kOptionRows[0]; i++)
        if (kOptionRows[i].index != static_cast<int>(i))
            return false;
    return true;
}
static_assert(option_rows_at_their_index(), "every row at its option's index");

#endif
