// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The queries a front end makes between scans (sane_get_parameters, sane_control_option,
// sane_get_option_descriptor) answer from memory: no SDK call (the simulated SDK's trace) and
// no file opened or link read by the backend (open, fopen, opendir and readlink are wrapped), on a
// device that takes its own settings (push scan) and on a document scanner. What a job start
// asks is asked again at the start.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sane/sane.h>

#include "../scan/scan_fixture.h"
#include "harness.h"
#include "paths.h"

namespace {
std::atomic<int> g_file_calls{0};
} // namespace

// Every open of a file or directory and every read of a link in the test program (the
// backend's own calls of these kinds, which it links in).
extern "C" {
FILE *__real_fopen(const char *path, const char *mode);
int __real_open(const char *path, int flags, ...);
DIR *__real_opendir(const char *path);
ssize_t __real_readlink(const char *path, char *buf, size_t size);

FILE *__wrap_fopen(const char *path, const char *mode) {
    g_file_calls++;
    return __real_fopen(path, mode);
}
int __wrap_open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    g_file_calls++;
    return __real_open(path, flags, mode);
}
DIR *__wrap_opendir(const char *path) {
    g_file_calls++;
    return __real_opendir(path);
}
ssize_t __wrap_readlink(const char *path, char *buf, size_t size) {
    g_file_calls++;
    return __real_readlink(path, buf, size);
}
}

namespace {

const char kCenterDuplex[] = "Automatic Document Feeder(center aligned,Duplex)";

// A front end between scans: the parameters after every option, every value read, a few set.
void query_like_a_front_end(SANE_Handle h, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        SANE_Parameters p;
        ASSERT_EQ(sane_get_parameters(h, &p), SANE_STATUS_GOOD);
        SANE_Int count = 0;
        ASSERT_EQ(sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr), SANE_STATUS_GOOD);
        for (SANE_Int i = 1; i < count; ++i) {
            const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
            ASSERT_NE(d, nullptr);
            if (d->type == SANE_TYPE_GROUP || (d->cap & SANE_CAP_INACTIVE) != 0)
                continue;
            char value[128] = {};
            ASSERT_EQ(sane_control_option(h, i, SANE_ACTION_GET_VALUE, value, nullptr), SANE_STATUS_GOOD);
            SANE_Int info = 0;
            if ((d->cap & SANE_CAP_SOFT_SELECT) != 0) {
                ASSERT_EQ(sane_control_option(h, i, SANE_ACTION_SET_VALUE, value, &info), SANE_STATUS_GOOD)
                    << d->name;
            }
            ASSERT_EQ(sane_get_parameters(h, &p), SANE_STATUS_GOOD);
        }
        const char *source = round % 2 == 0 ? kCenterDuplex : "FlatBed";
        char text[128] = {};
        snprintf(text, sizeof text, "%s", source);
        ASSERT_EQ(sane_control_option(h, optScanSrc, SANE_ACTION_SET_VALUE, text, nullptr), SANE_STATUS_GOOD);
        SANE_Word dpi = round % 3 == 0 ? 300 : 100;
        ASSERT_EQ(sane_control_option(h, optResolution, SANE_ACTION_SET_VALUE, &dpi, nullptr),
                  SANE_STATUS_GOOD);
        ASSERT_EQ(sane_get_parameters(h, &p), SANE_STATUS_GOOD);
    }
}

struct QueryCase {
    const char *name;
    std::string conf;
};

TEST(Queries, AskNoDeviceAndReadNoFile) {
    const QueryCase cases[] = {
        {"document scanner", ""},
        {"push scan with the device's duplex setting",
         "device_category = 1\npush_valid = 1\npush_duplex = 1\n"},
        {"push scan without valid settings, no paper", "device_category = 1\nadf_inserted = 0\n"},
    };
    ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, "SKEYDSENABLE=0\n"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scanfix::Session s(c.conf);
        ASSERT_NE(s.h, nullptr);
        ASSERT_TRUE(harness::write_file(scanfix::kSimTrace, ""));
        const int files_before = g_file_calls.load();
        query_like_a_front_end(s.h, 200);
        EXPECT_EQ(g_file_calls.load() - files_before, 0);
        const auto sdk_calls = harness::lines_of(harness::read_file(scanfix::kSimTrace));
        EXPECT_EQ(sdk_calls.size(), 0u) << "first: " << (sdk_calls.empty() ? "" : sdk_calls.front());
    }
}

// The parameters before a job are planned from the answers of the open; the start asks again,
// so a settings file changed in between decides the job, and the parameters after it.
TEST(Queries, TheJobStartAsksAgain) {
    ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, ""));
    scanfix::Session s("device_category = 1\npush_valid = 1\npush_duplex = 1\n");
    ASSERT_NE(s.h, nullptr);
    SANE_Parameters push_page, chosen_page;
    ASSERT_EQ(sane_get_parameters(s.h, &push_page), SANE_STATUS_GOOD);

    // SKEYAPP names another program: no push scan any more, the chosen flatbed is scanned.
    ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, "SKEYAPP=/usr/bin/another-program\n"));
    SANE_Parameters before;
    ASSERT_EQ(sane_get_parameters(s.h, &before), SANE_STATUS_GOOD);
    EXPECT_EQ(before.lines, push_page.lines); // nothing read until the start
    ASSERT_TRUE(harness::write_file(scanfix::kSimTrace, ""));
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    auto f = scanfix::start_record_fields();
    EXPECT_EQ(f["paperSource"], "1");
    EXPECT_EQ(f["duplextype"], "0");
    EXPECT_EQ(scanfix::trace_lines("GetPushScanParameter").size(), 0u);
    EXPECT_EQ(scanfix::trace_lines("IsAdfInserted").size(), 1u);
    ASSERT_EQ(sane_get_parameters(s.h, &chosen_page), SANE_STATUS_GOOD);
    scanfix::read_page(s.h, 65536);
    sane_cancel(s.h);
    SANE_Parameters after;
    ASSERT_EQ(sane_get_parameters(s.h, &after), SANE_STATUS_GOOD);
    EXPECT_EQ(after.lines, chosen_page.lines);
    EXPECT_EQ(after.pixels_per_line, chosen_page.pixels_per_line);
    ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, ""));
}

} // namespace
