// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// A long feeder batch read by a front end slower than the device: the backend holds no more
// than its queued pages, the one being rendered and the one being read, whatever the
// batch's length. A process of its own, so that its peak resident size is this test's.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "scan_fixture.h"

namespace {

using scanfix::Session;

// Peak resident size of the process so far, in bytes (VmHWM).
long long peak_rss() {
    FILE *f = fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long long kb = -1;
    while (fgets(line, sizeof line, f) != nullptr)
        if (sscanf(line, "VmHWM: %lld kB", &kb) == 1)
            break;
    fclose(f);
    return kb * 1024;
}

uint64_t fnv1a(const unsigned char *p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

TEST(SlowReader, FiveHundredSheetsStayWithinTheQueueBound) {
    const int sheets = 500;
    // The pages the device will render (A4, 100 dpi, colour), known before the batch so that
    // checking them costs the front end no page of memory while it runs.
    ScanParam a4{};
    a4.resolutionX = a4.resolutionY = 100;
    a4.colortype = 5;
    a4.scanAreaInfo.areaSelected = 1;
    a4.scanAreaInfo.selectArea.width = 21000;
    a4.scanAreaInfo.selectArea.height = 29700;
    a4.scanAreaInfo.selectArea.unit = 1;
    SimPageSpec spec;
    ASSERT_TRUE(sim_spec_from_scan_param(a4, SIM_ONEBIT_THRESHOLD, 0, &spec));
    std::vector<uint64_t> expected;
    for (int page = 1; page <= sheets; ++page) {
        spec.pageNumber = page;
        const std::vector<unsigned char> px = sim_render_page(spec);
        expected.push_back(fnv1a(px.data(), px.size()));
    }

    Session s("sheets = " + std::to_string(sheets) + "\n");
    ASSERT_EQ(s.set_text(optScanSrc, scanfix::kFeederLeft), SANE_STATUS_GOOD);
    ASSERT_EQ(s.set_text(optMode, "24bit Color[Fast]"), SANE_STATUS_GOOD);
    ASSERT_EQ(s.set_word(optResolution, 100), SANE_STATUS_GOOD);
    s.set_area(0, 0, 210, 297);
    SANE_Parameters p;
    ASSERT_EQ(sane_get_parameters(s.h, &p), SANE_STATUS_GOOD);
    const size_t page_bytes = static_cast<size_t>(p.bytes_per_line) * static_cast<size_t>(p.lines);
    std::vector<unsigned char> got(page_bytes, 1); // the front end's page, made before the baseline
    std::vector<SANE_Byte> buf(32768, 1);
    const long long baseline = peak_rss();

    for (int page = 1; page <= sheets; ++page) {
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD) << page;
        if (page == 1) {
            SimPageSpec job;
            ASSERT_TRUE(sim_spec_from_scan_param(scanfix::started_param(), SIM_ONEBIT_THRESHOLD, 0, &job));
            ASSERT_EQ(job.width, spec.width);
            ASSERT_EQ(job.height, spec.height);
            ASSERT_EQ(job.bitDepth, spec.bitDepth);
        }
        size_t have = 0;
        SANE_Int len = 0;
        SANE_Status st;
        while ((st = sane_read(s.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len)) ==
               SANE_STATUS_GOOD) {
            ASSERT_LE(have + static_cast<size_t>(len), page_bytes);
            std::copy(buf.begin(), buf.begin() + len, got.begin() + static_cast<long>(have));
            have += static_cast<size_t>(len);
        }
        ASSERT_EQ(st, SANE_STATUS_EOF);
        ASSERT_EQ(have, page_bytes) << page;
        ASSERT_EQ(fnv1a(got.data(), got.size()), expected[static_cast<size_t>(page - 1)]) << "page " << page;
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // slower than the device
    }
    EXPECT_EQ(sane_start(s.h), SANE_STATUS_NO_DOCS);
    // At the peak the backend holds the queued pages, the page the device is rendering and
    // the page the front end reads: kDefaultQueuedPages + 2 pages. The resident size counts
    // whole memory pages, so each page's allocation weighs up to one memory page more than
    // its bytes (its end, and the allocator's header before it), and the threads' stacks and
    // the allocator's own records come on top. With every page held complete at the same
    // moment, that once gave 6.0007 pages against a bound of 6: the allowance below, far
    // less than one page, covers it, and a page more than the bound still fails.
    const long long peak = peak_rss() - baseline;
    const long long mem_page = sysconf(_SC_PAGESIZE);
    const long long held_pages = kDefaultQueuedPages + 2;
    const long long allowance = held_pages * mem_page + 256 * 1024;
    const double pages_held = static_cast<double>(peak) / static_cast<double>(page_bytes);
    RecordProperty("pages_held", std::to_string(pages_held));
    EXPECT_LE(peak, held_pages * static_cast<long long>(page_bytes) + allowance)
        << "peak " << pages_held << " pages above the start, the bound " << held_pages << " pages";
    scanfix::expect_sdk_pages_balanced(scanfix::finish_and_capture(s));
}

} // namespace
