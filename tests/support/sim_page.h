// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// What a front end's image file should hold: binary PNM files read back and the simulated
// SDK's rendering of a page computed in the test (the scanner is demo_scanner.h's). For
// targets that link vesparo_sim_render.
#ifndef TAMRIX_TESTS_SIM_PAGE_H
#define TAMRIX_TESTS_SIM_PAGE_H

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo_scanner.h"
#include "harness.h"
#include "sim_render.h"

namespace sim_page {

struct Pnm {
    std::string magic;
    int width = 0, height = 0;
    std::string data;
};

// Parses a binary PNM (P4, P5, P6); an empty magic when it is none.
inline Pnm parse_pnm(const std::string &file) {
    Pnm p;
    size_t pos = 0;
    auto token = [&]() {
        for (;;) {
            while (pos < file.size() && isspace(static_cast<unsigned char>(file[pos])))
                ++pos;
            if (pos < file.size() && file[pos] == '#') {
                while (pos < file.size() && file[pos] != '\n')
                    ++pos;
                continue;
            }
            break;
        }
        size_t start = pos;
        while (pos < file.size() && !isspace(static_cast<unsigned char>(file[pos])))
            ++pos;
        return file.substr(start, pos - start);
    };
    std::string magic = token();
    if (magic != "P4" && magic != "P5" && magic != "P6")
        return p;
    p.width = atoi(token().c_str());
    p.height = atoi(token().c_str());
    if (magic != "P4")
        token(); // maxval
    p.data = file.substr(pos + 1);
    p.magic = magic;
    return p;
}

// The page the simulator hands out for a job's ScanParam, as the front end must receive it:
// 1-bit rows inverted (SANE's 1 is black) and without the device's padding.
inline std::vector<unsigned char> expected_page(const ScanParam &param, int page_number, int side,
                                                int one_bit_method = SIM_ONEBIT_THRESHOLD) {
    SimPageSpec spec;
    if (!sim_spec_from_scan_param(param, one_bit_method, 0, &spec))
        return {};
    spec.pageNumber = page_number;
    spec.side = side;
    std::vector<unsigned char> px = sim_render_page(spec);
    if (spec.bitDepth == 1)
        for (auto &b : px)
            b = static_cast<unsigned char>(~b);
    return px;
}

// The page the simulator renders for a selected area of w x h millimetres from the corner,
// as SANE delivers it.
inline std::string rendered(int colortype, int dpi, int w_mm, int h_mm, int page, int side = SIM_SIDE_FRONT) {
    ScanParam sp;
    memset(&sp, 0, sizeof sp);
    sp.resolutionX = sp.resolutionY = dpi;
    sp.colortype = colortype;
    sp.scanAreaInfo.areaSelected = 1;
    sp.scanAreaInfo.selectArea.width = w_mm * 100;
    sp.scanAreaInfo.selectArea.height = h_mm * 100;
    sp.scanAreaInfo.selectArea.unit = 1;
    std::vector<unsigned char> px = expected_page(sp, page, side);
    return std::string(px.begin(), px.end());
}

// scanimage's options for an area of w x h millimetres from the corner at `dpi`.
inline std::vector<std::string> area_args(int w_mm, int h_mm, int dpi) {
    return {"-l",           "0",
            "-t",           "0",
            "-x",           std::to_string(w_mm),
            "-y",           std::to_string(h_mm),
            "--resolution", std::to_string(dpi)};
}

// The three scan modes with the simulator's colour type and the PNM kind scanimage writes.
struct ModeCase {
    const char *mode;
    int colortype;
    const char *magic;
};
const ModeCase kModes[] = {
    {"24bit Color[Fast]", 5, "P6"},
    {"True Gray", 3, "P5"},
    {"Black & White", 1, "P4"},
};

} // namespace sim_page

#endif
