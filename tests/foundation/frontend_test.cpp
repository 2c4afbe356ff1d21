// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The built backend under a real SANE front end: scanimage loads it through the SANE
// meta-backend, lists devices and reports versions.
#include <gtest/gtest.h>
#include <string>

#include "foundation_util.h"

namespace {

class Frontend : public ::testing::Test {
  protected:
    void SetUp() override {
        foundation::reset_support_state();
        ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, "LOG=3\n"));
    }
};

TEST_F(Frontend, ListAndVersionRunCleanly) {
    harness::RunResult list = harness::scanimage({"-L"});
    EXPECT_FALSE(list.timed_out);
    EXPECT_EQ(list.status, 0) << list.out << list.err;
    std::string log = harness::read_file(TAMRIX_LOG_FILE);
    EXPECT_NE(log.find("tamrix4("), std::string::npos) << log;
    EXPECT_NE(log.find(":<<< sane_init start >>> \n"), std::string::npos) << log;
    EXPECT_NE(log.find(":<<< sane_exit end >>> \n"), std::string::npos) << log;
    EXPECT_EQ(log.find("DETECT ERROR @tamrix4("), std::string::npos) << log;

    harness::RunResult version = harness::scanimage({"-V"});
    EXPECT_FALSE(version.timed_out);
    EXPECT_EQ(version.status, 0) << version.out << version.err;
    EXPECT_NE(version.out.find("backend version"), std::string::npos) << version.out;
}

} // namespace
