// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The main function of every GoogleTest program here. A program whose cases were all
// skipped (GTEST_SKIP: a daemon, a capability or a front end this machine lacks) exits with
// 77, which ctest reports as "Skipped" (the tests' SKIP_RETURN_CODE), not as "Passed";
// gtest has printed each case's reason. Any failure keeps gtest's own exit status.
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest &run = *testing::UnitTest::GetInstance();
    if (status == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count())
        return 77;
    return status;
}
