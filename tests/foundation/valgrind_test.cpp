// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// scanimage listing devices under valgrind: no memory error and no definite leak whose
// stack passes through the backend (errors of the front end itself are not ours).
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "foundation_util.h"

namespace {

// Valgrind's report split into its blank-line separated blocks, prefixes removed.
std::vector<std::string> blocks_of(const std::string &report) {
    std::vector<std::string> blocks(1);
    for (std::string line : harness::lines_of(report)) {
        if (line.rfind("==", 0) == 0) {
            size_t end = line.find("== ");
            line = end == std::string::npos ? std::string() : line.substr(end + 3);
        }
        if (line.empty()) {
            if (!blocks.back().empty())
                blocks.emplace_back();
        } else {
            blocks.back() += line + "\n";
        }
    }
    return blocks;
}

class Valgrind : public ::testing::TestWithParam<const char *> {};

TEST_P(Valgrind, ListingLeavesNoErrorInBackend) {
    foundation::reset_support_state();
    ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, GetParam()));
    const std::string report_path = "/tmp/valgrind-scanimage.log";
    std::vector<std::string> argv = {"valgrind",
                                     "--log-file=" + report_path,
                                     "--leak-check=full",
                                     "--show-leak-kinds=definite",
                                     "--errors-for-leak-kinds=definite",
                                     "--keep-debuginfo=yes", // frames of the unloaded backend stay named
                                     "--fullpath-after=",
                                     "scanimage",
                                     "-L"};
    std::vector<std::string> env = harness::sane_frontend_env("/tmp/tamrix-sane-config");
    harness::RunResult r = harness::run(argv, env, 280.0);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    std::string report = harness::read_file(report_path);
    ASSERT_NE(report.find("ERROR SUMMARY"), std::string::npos) << report;
    const std::string source = harness::source_dir();
    const std::string ours[] = {"libsane-tamrix4", source + "/backend/", source + "/sanei/",
                                source + "/common/"};
    for (const std::string &block : blocks_of(report)) {
        bool in_backend = false;
        for (const std::string &mark : ours)
            in_backend = in_backend || block.find(mark) != std::string::npos;
        EXPECT_FALSE(in_backend) << block;
    }
    EXPECT_NE(harness::read_file(TAMRIX_LOG_FILE).find("<<< sane_init start >>> "), std::string::npos);
}

// Unchecked, and with the checked allocator and its table switched on.
INSTANTIATE_TEST_SUITE_P(Settings, Valgrind, ::testing::Values("LOG=3\n", "LOG=3\nMEMCHK=2\n"));

} // namespace
