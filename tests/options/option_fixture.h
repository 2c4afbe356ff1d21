// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// A scanner handle with a capability record filled by hand, for the option tests.
#ifndef TAMRIX_TESTS_OPTION_FIXTURE_H
#define TAMRIX_TESTS_OPTION_FIXTURE_H

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bugchk.h"
#include "device.h"
#include "option.h"
#include "option_values.h"
#include "job_plan.h"
#include "settle.h"

namespace optfix {

// Switches on the entries of `caps` whose label (or dpi) is listed.
inline void offer_modes(DevCap *cap, const std::vector<std::string> &labels) {
    for (auto &m : cap->modes)
        for (const auto &l : labels)
            if (l == m.label)
                m.supported = 1;
}
inline void offer_sources(DevCap *cap, const std::vector<std::string> &labels) {
    for (auto &s : cap->sources)
        for (const auto &l : labels)
            if (l == s.label)
                s.supported = 1;
}
inline void offer_resolutions(DevCap *cap, const std::vector<int> &dpis) {
    for (auto &r : cap->resolutions)
        for (int d : dpis)
            if (d == r.dpi)
                r.supported = 1;
}

// A device that offers a bit of everything: colour, grey, black and white, flatbed and the
// left/center feeder entries, the common resolutions, all four image functions.
inline void make_rich(DevCap *cap) {
    *cap = TEMPLATE_DEVCAP;
    offer_modes(cap, {"24bit Color[Fast]", "Black & White", "True Gray", "Gray[Error Diffusion]"});
    offer_sources(cap, {"FlatBed", "Automatic Document Feeder(left aligned)",
                        "Automatic Document Feeder(center aligned)",
                        "Automatic Document Feeder(left aligned,Duplex)",
                        "Automatic Document Feeder(center aligned,Duplex)"});
    offer_resolutions(cap, {100, 150, 200, 300, 600});
    cap->fbMaxWidth = 21600;
    cap->fbMaxHeight = 29700;
    cap->adfMaxWidth = 21600;
    cap->adfMaxHeight = 35600;
    for (auto &f : cap->features)
        f.supported = 1;
    cap->blankLevelDef = 40;
    cap->blankLevelMin = 10;
    cap->blankLevelMax = 100;
    cap->sizeDetectLink = 1;
}

// A handle as sane_open leaves it: zeroed, with a DevCap from the checked allocator.
struct Handle {
    My_Scanner *h = nullptr;
    Handle() {
        h = new My_Scanner();
        h->dev_cap = static_cast<DevCap *>(bugchk_calloc(1, sizeof(DevCap), __LINE__, "test"));
        *h->dev_cap = TEMPLATE_DEVCAP;
    }
    ~Handle() {
        clearOptions(h);
        delete h;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    My_Scanner *operator->() { return h; }
    operator My_Scanner *() { return h; }
};

// The ScanParam a job started now would hand to the SDK (no device asked: nothing answered).
inline ScanParam planned_param(My_Scanner *h) {
    return plan_job(h->settings, *h->dev_cap, h->answers, PlanFor::start).build.param;
}

inline std::vector<std::string> string_list(const SANE_String_Const *list) {
    std::vector<std::string> out;
    for (int i = 0; list && list[i]; i++)
        out.push_back(list[i]);
    return out;
}

inline std::vector<int> word_list(const SANE_Word *list) {
    std::vector<int> out;
    for (int i = 1; list && i <= list[0]; i++)
        out.push_back(list[i]);
    return out;
}

inline std::string get_text(My_Scanner *h, int index) {
    char buf[64];
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(my_control_get_option(h, index, buf), SANE_STATUS_GOOD);
    return std::string(buf, strnlen(buf, sizeof(buf)));
}

inline SANE_Word get_word(My_Scanner *h, int index) {
    SANE_Word w = -12345;
    EXPECT_EQ(my_control_get_option(h, index, &w), SANE_STATUS_GOOD);
    return w;
}

// Sets a text option through a buffer of the option's size, as a front end does.
inline SANE_Status set_text(My_Scanner *h, int index, const std::string &text, SANE_Int *info,
                            std::string *rewritten = nullptr) {
    std::vector<char> buf(static_cast<size_t>(h->opt[index].size), '\0');
    snprintf(buf.data(), buf.size(), "%s", text.c_str());
    SANE_Status s = my_control_set_option(h, index, buf.data(), info);
    if (rewritten)
        *rewritten = buf.data();
    return s;
}

inline SANE_Status set_word(My_Scanner *h, int index, SANE_Word w, SANE_Int *info,
                            SANE_Word *stored_arg = nullptr) {
    SANE_Status s = my_control_set_option(h, index, &w, info);
    if (stored_arg)
        *stored_arg = w;
    return s;
}

} // namespace optfix

#endif
