// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The python3-sane client (sane_client.py) as the tests of this directory run it, locally or
// as a client of saned, and what its lines and the simulated SDK's trace say.
#ifndef TAMRIX_TESTS_FRONTENDS_PY_CLIENT_H
#define TAMRIX_TESTS_FRONTENDS_PY_CLIENT_H

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "sim_page.h"

namespace py_client {

// Runs `sane_client.py ACTION DEVICE OUTDIR [TRACE]` with the system's python (the module is a
// Debian package); `env` makes the SANE library find the device.
inline harness::RunResult run(const std::string &action, const std::string &device, const std::string &outdir,
                              const std::vector<std::string> &env, const std::string &trace = "") {
    std::vector<std::string> argv = {"/usr/bin/python3", FRONTENDS_PY_CLIENT, action, device, outdir};
    if (!trace.empty())
        argv.push_back(trace);
    if (!harness::make_dirs(outdir))
        ADD_FAILURE() << "cannot make " << outdir;
    return harness::run(argv, env, 120.0);
}

// The simulated SDK's trace: its lines in order.
struct Trace {
    std::vector<std::string> lines;
    explicit Trace(const std::string &path) : lines(harness::lines_of(harness::read_file(path))) {}
    // Positions of the lines that begin with `prefix`.
    std::vector<size_t> find(const std::string &prefix) const {
        std::vector<size_t> at;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].compare(0, prefix.size(), prefix) == 0)
                at.push_back(i);
        return at;
    }
    size_t count(const std::string &prefix) const { return find(prefix).size(); }
    std::string text() const {
        std::string t;
        for (const auto &l : lines)
            if (l.compare(0, 13, "GetScanStatus") != 0)
                t += l + "\n";
        return t;
    }
};

// The device stopped once (one AbortScanning), took no image from then on, and every image it
// handed out came back.
inline void expect_aborted_once_and_all_back(const Trace &t) {
    const std::vector<size_t> aborts = t.find("AbortScanning");
    ASSERT_EQ(aborts.size(), 1u) << t.text();
    EXPECT_EQ(t.lines[aborts[0]], "AbortScanning result=0x0");
    for (size_t r : t.find("ReadImageData page="))
        EXPECT_LT(r, aborts[0]) << "taken after the abort: " << t.lines[r] << "\n" << t.text();
    EXPECT_EQ(t.count("FreeImageData page="), t.count("ReadImageData page=")) << t.text();
}

// One line per page of the client's slow-batch action: how long sane_start waited for the
// page and how long its reads took, the last one returning the end of the page.
struct PageTimes {
    int page = 0, start_ms = -1, reads_ms = -1;
};

inline std::vector<PageTimes> page_times(const std::string &out) {
    std::vector<PageTimes> pages;
    size_t pos = 0;
    while ((pos = out.find("page ", pos)) != std::string::npos) {
        PageTimes p;
        p.page = atoi(out.c_str() + pos + 5);
        const size_t s = out.find(" start_ms ", pos);
        const size_t r = out.find(" reads_ms ", pos);
        if (s == std::string::npos || r == std::string::npos)
            break;
        p.start_ms = atoi(out.c_str() + s + 10);
        p.reads_ms = atoi(out.c_str() + r + 10);
        pages.push_back(p);
        pos = r;
    }
    return pages;
}

// Sheets 2.5 s apart, read by the slow-batch action on `device`: each page's reads end well
// within a sheet's time (the end of a page does not wait for the next sheet), the wait for
// the sheet is sane_start's, the batch ends with the feeder's message, and every page is the
// device's.
inline void check_slow_sheets(const std::string &device, const std::string &outdir,
                              const std::vector<std::string> &env) {
    const int sheets = 3, sheet_ms = 2500;
    ASSERT_TRUE(demo::setup("sheets = " + std::to_string(sheets) +
                            "\nwaiting_next_page_ms = " + std::to_string(sheet_ms) + "\n"));
    const harness::RunResult r = run("slow-batch", device, outdir, env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<PageTimes> pages = page_times(r.out);
    ASSERT_EQ(pages.size(), static_cast<size_t>(sheets)) << r.out;
    for (const PageTimes &p : pages) {
        SCOPED_TRACE("page " + std::to_string(p.page));
        EXPECT_LT(p.reads_ms, sheet_ms / 2) << r.out;
        if (p.page > 1) {
            EXPECT_GT(p.start_ms, sheet_ms * 3 / 5) << "the sheets were not slow: " << r.out;
        }
        EXPECT_TRUE(harness::read_file(outdir + "/page" + std::to_string(p.page) + ".raw") ==
                    sim_page::rendered(3, 100, 40, 30, p.page));
    }
    EXPECT_NE(r.out.find("end Document feeder out of documents\n"), std::string::npos) << r.out;
}

// The client's cancel actions: a cancel right after page 1's end, then no call until the
// device has every page back.
struct CancelCase {
    const char *action;
    const char *conf; // the simulator's device file, after device_category
    size_t pages_taken; // images the device handed out before the cancel
    bool device_running; // the device's job was still going at the cancel
};
const CancelCase kCancelCases[] = {
    // The next sheet is still in the device: it is never fed.
    {"cancel-sheet", "sheets = 5\nwaiting_next_page_ms = 2500\n", 1, true},
    // Fast sheets: four pages wait in the queue (its bound), none taken after them.
    {"cancel-queued", "sheets = 10\n", 5, true},
    // The device has reported the end of its job (its one sheet): the page read is the
    // last one, as with every flatbed scan.
    {"cancel-ended", "sheets = 1\n", 1, false},
};

// Each of kCancelCases on `device`, whose simulator writes its trace to `trace`.
inline void check_cancels_after_eof(const std::string &device, const std::string &dir_prefix,
                                    const std::string &trace, const std::vector<std::string> &env) {
    for (const CancelCase &c : kCancelCases) {
        SCOPED_TRACE(c.action);
        ASSERT_TRUE(demo::setup(c.conf));
        ASSERT_TRUE(harness::write_file(trace, ""));
        const std::string dir = dir_prefix + c.action;
        const harness::RunResult r = run(c.action, device, dir, env, trace);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const size_t back = r.out.find("pages back after ");
        EXPECT_NE(back, std::string::npos) << r.out;
        if (back != std::string::npos) {
            EXPECT_LT(atoi(r.out.c_str() + back + 17), 2000) << r.out;
        }
        EXPECT_TRUE(harness::read_file(dir + "/page1.raw") == sim_page::rendered(3, 100, 40, 30, 1));
        const Trace t(trace);
        EXPECT_EQ(t.count("ReadImageData page="), c.pages_taken) << t.text();
        if (c.device_running) {
            expect_aborted_once_and_all_back(t);
        } else {
            EXPECT_LE(t.count("AbortScanning"), 1u) << t.text();
        }
    }
}

} // namespace py_client

#endif
