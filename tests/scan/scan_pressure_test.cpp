// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Back-pressure between the device and a front end that reads slower than the device scans,
// and the pages of a cancelled job going back to the SDK while the front end makes no call.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scan_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using scanfix::Session;

// Pages the device has handed out and not yet got back, at its highest, read from the trace.
int most_pages_out(const std::string &trace) {
    int out = 0, most = 0;
    size_t pos = 0;
    while (pos < trace.size()) {
        size_t end = trace.find('\n', pos);
        if (end == std::string::npos)
            end = trace.size();
        const std::string line = trace.substr(pos, end - pos);
        if (line.rfind("ReadImageData page=", 0) == 0)
            most = std::max(most, ++out);
        else if (line.rfind("FreeImageData page=", 0) == 0 && line.find("result=0x0") != std::string::npos)
            --out;
        pos = end + 1;
    }
    return most;
}

// A front end that pauses after every page: the reading thread stores the number of pages the
// settings allow and then takes nothing more from the device until a page is taken, so the
// device holds its next image (the trace shows the pauses) and the SDK never has more than
// those pages and the current one out. Every page arrives, in order, as rendered.
TEST(BackPressure, TheDeviceWaitsForASlowFrontEnd) {
    struct Case {
        const char *settings; // the settings file; empty: none
        int most_out; // queued pages + the current one
    } cases[] = {
        {"", kDefaultQueuedPages + 1},
        {"QueuedPages=2\n", 3},
        {"QueuedPages=0\n", 2}, // at least one page is queued
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        if (c.settings[0] != '\0') {
            ASSERT_TRUE(harness::write_file("/usr/local/etc/sane.d/tamrix4.ini", c.settings));
        }
        {
            const int sheets = 8;
            Session s("sheets = " + std::to_string(sheets) + "\n");
            s.small_feeder_batch();
            for (int page = 1; page <= sheets; ++page) {
                SCOPED_TRACE(page);
                ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
                std::this_thread::sleep_for(300ms); // the device is done long before
                scanfix::PageRead r = scanfix::read_page(s.h, 65536);
                EXPECT_EQ(r.last, SANE_STATUS_EOF);
                EXPECT_TRUE(r.bytes ==
                            scanfix::expected_page(scanfix::started_param(), page, SIM_SIDE_FRONT));
            }
            EXPECT_EQ(sane_start(s.h), SANE_STATUS_NO_DOCS);
            const std::string trace = harness::read_file(scanfix::kSimTrace);
            EXPECT_EQ(most_pages_out(trace), c.most_out) << trace;
            EXPECT_NE(trace.find("Held image="), std::string::npos) << "the device never waited";
            EXPECT_EQ(scanfix::trace_lines("ReadImageData page=").size(), static_cast<size_t>(sheets));
            scanfix::expect_sdk_pages_balanced(scanfix::finish_and_capture(s));
        }
        harness::write_file("/usr/local/etc/sane.d/tamrix4.ini", "");
    }
}

// After a cancel the front end goes quiet (a desktop program waiting for the user): the
// current page and every queued one go back to the SDK within a second, with no further call.
TEST(CancelledJob, PagesGoBackWithoutAFurtherCall) {
    scanfix::LogOn log;
    Session s("sheets = 8\n");
    s.small_feeder_batch();
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
    // The reading thread fills the queue behind page 1.
    const auto full_by = Clock::now() + 5s;
    while (scanfix::trace_lines("ReadImageData page=").size() < kDefaultQueuedPages + 1u &&
           Clock::now() < full_by)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(scanfix::trace_lines("ReadImageData page=").size(), kDefaultQueuedPages + 1u);

    sane_cancel(s.h);
    const Clock::time_point cancelled = Clock::now();
    while (scanfix::trace_lines("FreeImageData").size() < kDefaultQueuedPages + 1u &&
           Clock::now() < cancelled + 5s)
        std::this_thread::sleep_for(5ms);
    const double took = std::chrono::duration<double>(Clock::now() - cancelled).count();
    EXPECT_EQ(scanfix::trace_lines("FreeImageData page=").size(), kDefaultQueuedPages + 1u);
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(scanfix::trace_lines("AbortScanning").size(), 1u);
    EXPECT_EQ(scanfix::released_jobs(), 0) << "sane_cancel freed the queue itself";
    // The front end's next call releases the job; nothing goes back twice.
    SANE_Byte buf[64];
    SANE_Int len = 1;
    EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), SANE_STATUS_CANCELLED);
    EXPECT_EQ(scanfix::released_jobs(), 1);
    scanfix::expect_sdk_pages_balanced(scanfix::finish_and_capture(s));
}

// A page read to its end goes back to the SDK at the read that returns SANE_STATUS_EOF, so
// a front end that writes the page out before its next sane_start holds one page less; the
// parameters still describe that page until then. A page left before its end goes back at
// the next sane_start. No page goes back twice.
TEST(PagesGoBack, AtTheEndOfFileReadOrTheNextStart) {
    struct Case {
        const char *name;
        int read_bytes; // of each page; -1: to its end
        bool back_before_start; // the page went back before the next sane_start
    } cases[] = {
        {"read to its end", -1, true},
        {"left after 100 bytes", 100, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int sheets = 3;
        Session s("sheets = " + std::to_string(sheets) + "\n");
        s.small_feeder_batch();
        for (int page = 1; page <= sheets; ++page) {
            SCOPED_TRACE(page);
            ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
            SANE_Parameters before, after;
            ASSERT_EQ(sane_get_parameters(s.h, &before), SANE_STATUS_GOOD);
            const size_t back = scanfix::trace_lines("FreeImageData page=").size();
            EXPECT_EQ(back, static_cast<size_t>(page - 1)) << "the page before went back late";
            if (c.read_bytes < 0) {
                EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
            } else {
                std::vector<SANE_Byte> buf(static_cast<size_t>(c.read_bytes));
                SANE_Int len = 0;
                ASSERT_EQ(sane_read(s.h, buf.data(), c.read_bytes, &len), SANE_STATUS_GOOD);
            }
            const auto freed = scanfix::trace_lines("FreeImageData page=");
            EXPECT_EQ(freed.size(), back + (c.back_before_start ? 1 : 0));
            ASSERT_EQ(sane_get_parameters(s.h, &after), SANE_STATUS_GOOD);
            EXPECT_EQ(after.lines, before.lines);
            EXPECT_EQ(after.bytes_per_line, before.bytes_per_line);
        }
        EXPECT_EQ(sane_start(s.h), SANE_STATUS_NO_DOCS);
        scanfix::expect_sdk_pages_balanced(scanfix::finish_and_capture(s));
    }
}

} // namespace
