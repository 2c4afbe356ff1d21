// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The option table and the text values when the checked allocator has nothing to give.
// The executable wraps the allocator's copy and array calls so that a chosen call fails.
#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

#include "option_fixture.h"

using namespace optfix;

namespace {
std::atomic<int> strdup_calls_until_failure{-1}; // -1: never fail
std::atomic<int> calloc_calls_until_failure{-1};

bool should_fail(std::atomic<int> &counter) {
    int left = counter.load();
    if (left < 0)
        return false;
    counter.store(left - 1);
    return left == 0;
}
} // namespace

// The linker routes the backend's calls here (-Wl,--wrap of the two symbols).
extern "C" char *__real_bugchk_strdup(const char *text, int line, const char *module);
extern "C" char *__wrap_bugchk_strdup(const char *text, int line, const char *module) {
    if (should_fail(strdup_calls_until_failure))
        return nullptr;
    return __real_bugchk_strdup(text, line, module);
}
extern "C" void *__real_bugchk_calloc(size_t count, size_t size, int line, const char *module);
extern "C" void *__wrap_bugchk_calloc(size_t count, size_t size, int line, const char *module) {
    if (should_fail(calloc_calls_until_failure))
        return nullptr;
    return __real_bugchk_calloc(count, size, line, module);
}

namespace {

class AllocFailure : public ::testing::Test {
  protected:
    void TearDown() override {
        strdup_calls_until_failure = -1;
        calloc_calls_until_failure = -1;
    }
};

// InitOptions copies the mode text first and the source text second, and takes three lists
// (modes, resolutions, sources). Whichever of them fails, the build reports NO_MEM and never
// leaves a value slot of a text option empty behind a GOOD result.
TEST_F(AllocFailure, InitOptionsReportsEveryFailedCopyOrList) {
    struct Case {
        const char *what;
        int strdup_fail, calloc_fail;
    } cases[] = {
        {"mode text", 0, -1},       {"source text", 1, -1}, {"mode list", -1, 0},
        {"resolution list", -1, 1}, {"source list", -1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Handle h; // the handle's own DevCap was taken before the failures are armed
        make_rich(h->dev_cap);
        strdup_calls_until_failure = c.strdup_fail;
        calloc_calls_until_failure = c.calloc_fail;
        EXPECT_EQ(InitOptions(h), SANE_STATUS_NO_MEM);
        strdup_calls_until_failure = -1;
        calloc_calls_until_failure = -1;
    }
    // with nothing failing the same device builds
    Handle h;
    make_rich(h->dev_cap);
    EXPECT_EQ(InitOptions(h), SANE_STATUS_GOOD);
    EXPECT_NE(h->val[optMode].s, nullptr);
    EXPECT_NE(h->val[optScanSrc].s, nullptr);
}

TEST_F(AllocFailure, FailedCopyOfANewTextKeepsTheOldValue) {
    Handle h;
    make_rich(h->dev_cap);
    ASSERT_EQ(InitOptions(h), SANE_STATUS_GOOD);
    for (int index : {optMode, optScanSrc}) {
        SCOPED_TRACE(index);
        std::string before = get_text(h, index);
        strdup_calls_until_failure = 0;
        SANE_Int info = 0;
        EXPECT_EQ(set_text(h, index, index == optMode ? "True Gray" : "FlatBed", &info), SANE_STATUS_NO_MEM);
        strdup_calls_until_failure = -1;
        EXPECT_EQ(get_text(h, index), before);
        SANE_Parameters p;
        EXPECT_EQ(my_sane_get_parameters(h, &p), SANE_STATUS_GOOD);
    }
}

} // namespace
