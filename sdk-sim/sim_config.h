// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Device file of the simulated scanner SDK: the virtual devices and their scenarios.
// The format is described in README.md next to this file.
#ifndef TAMRIX_SDK_SIM_CONFIG_H
#define TAMRIX_SDK_SIM_CONFIG_H

#include <cstdint>
#include <istream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sdk_records.h"

struct SimDevice {
    enum Match { MATCH_ANY, MATCH_NET, MATCH_USB };
    Match match = MATCH_ANY;
    std::string matchAddress; // MATCH_NET
    uint16_t matchProductId = 0; // MATCH_USB
    std::string title = "default"; // the section's MATCH

    int32_t select_result = 0;
    int32_t getselected_result = 0;
    int32_t check_connection = 1;
    int32_t query_caps_result = 0;
    int32_t device_category = 1;
    std::vector<int32_t> resolutions{100, 150, 200, 300, 400, 600, 1200};
    bool mode_bw = true, mode_errdiff = true, mode_gray = true, mode_color = true;
    int32_t flatbed = 1, adf = 1, duplex = 1, card_slot = 1;
    int32_t adf_alignment = 1;
    int32_t fb_max[2] = {21590, 29700};
    int32_t adf_max[2] = {21590, 35560};
    int32_t adf_duplex_max[2] = {21590, 35560};
    int32_t page_size_unit = 1;
    int32_t margins[4] = {0, 0, 0, 0}; // left, right, top, bottom
    int32_t margin_unit = 1;
    std::vector<int32_t> paper_sizes{0, 1, 2, 3};
    int32_t auto_crop = 0, deskew = 2, multifeed = 2, blank_removal = 2;
    int32_t blank_level[4] = {2, 50, 0, 100}; // cap, levelDef, levelMin, levelmax
    int32_t push_result = 0, push_valid = 0, push_duplex = 0;
    int32_t adf_inserted = 2;
    int32_t start_result = 0;
    int32_t sheets = 5;
    std::vector<int32_t> page_numbers; // empty: 1, 2, 3, ...
    std::map<int32_t, uint32_t> error_on_page; // image index (1-based) -> code
    std::set<int32_t> skip_page; // image indexes (1-based)
    int32_t page_delay_ms = 0;
    int32_t waiting_next_page_ms = 0;
    int32_t waiting_insertion_ms = 0;
    int32_t never_allend = 0;
    int32_t stall_after = 0; // > 0: after that many images the device stops (RECEIVING for ever)
    int32_t allend_before_pages = 0;
    int32_t padded_1bit = 0;
    int32_t one_bit_method = 0; // 0 threshold, 1 diffusion
    int32_t fast_pages = 0;
    int32_t error_page_image = 1;
    int32_t abort_result = 0; // result of AbortScanning; nonzero: the abort is refused
    int32_t free_delay_page = 0; // the page number whose FreeImageData waits free_delay_ms
    int32_t free_delay_ms = 0;

    // Set while parsing: the repeatable keys given in the current scope replace the
    // inherited list at their first occurrence and add to it afterwards.
    bool own_errors = false, own_skips = false;
};

struct SimConfig {
    int32_t initialize_result = 0;
    SimDevice defaults; // keys before the first section
    std::vector<SimDevice> sections; // in file order
};

// Reads a device file. Every problem is appended to `errors` as "FILE:LINE: text";
// returns false when there was any.
bool sim_load_device_file(const std::string &path, SimConfig *config, std::vector<std::string> *errors);
// The same over an open stream; `path` names it in the messages.
bool sim_read_device_stream(std::istream &in, const std::string &path, SimConfig *config,
                            std::vector<std::string> *errors);

// The device that SelectDevice picks for `info`: the first section that matches, or the
// defaults when the file has no section. Null when sections exist and none matches.
const SimDevice *sim_match_device(const SimConfig &config, const DevInfo &info);

// Fills the capability record of a device.
void sim_fill_capabilities(const SimDevice &dev, DevCapV1 *cap);

#endif
