// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// SANE-style debug channels: levels from the environment and the form of the messages.
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>

#include "foundation_util.h"
#include "sanei_debug.h"

namespace {

// Exercises the debug channel functions by setting environment variables or the channel level and
// reading what lands on standard error. The message helper turns a variable argument list into the
// va_list that sanei_debug_msg takes, and its format attribute lets the compiler check the
// arguments. There is no fixture, so tests that change a variable or the shared backend level put
// it back themselves. The last test swaps descriptor 2 for a socket and must restore it before
// anything else prints.
void message(int level, int max_level, const char *channel, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void message(int level, int max_level, const char *channel, const char *format, ...) {
    va_list args;
    va_start(args, format);
    sanei_debug_msg(level, max_level, channel, format, args);
    va_end(args);
}

// One value of the channel's variable and the level it must yield.
struct InitCase {
    const char *what;
    const char *value; // null: variable unset
    int level;
};

// Leading blanks and a sign are accepted and reading stops at the first non-digit, so "4x" gives 4
// and "abc" gives 0. A variable that is set is announced even when its level comes out as 0; an
// unset one is silent.
TEST(DebugChannel, LevelFromEnvironmentTable) {
    const InitCase cases[] = {
        {"unset", nullptr, 0},           {"digit", "3", 3},       {"digit then letter", "4x", 4},
        {"blanks and sign", "  -2", -2}, {"no digits", "abc", 0}, {"empty", "", 0},
    };
    for (const auto &c : cases) {
        if (c.value)
            setenv("SANE_DEBUG_SANEI_CONFIG", c.value, 1);
        else
            unsetenv("SANE_DEBUG_SANEI_CONFIG");
        // Starts from a value no row expects, so the unset case proves that 0 is actually stored
        // rather than left over.
        int level = 99;
        foundation::StderrCapture capture;
        sanei_init_debug("sanei_config", &level);
        std::string err = capture.text();
        EXPECT_EQ(level, c.level) << c.what;
        if (c.value) {
            EXPECT_EQ(err, "[sanei_debug] Setting debug level of sanei_config to " + std::to_string(c.level) +
                               ".\n")
                << c.what;
        } else {
            EXPECT_EQ(err, "") << c.what;
        }
    }
    unsetenv("SANE_DEBUG_SANEI_CONFIG");
}

// Letters are raised while the digit and the underscore stay: mixed_Case9 is looked up as
// MIXED_CASE9 behind the SANE_DEBUG_ prefix.
TEST(DebugChannel, VariableNameIsUpperCasedChannel) {
    setenv("SANE_DEBUG_MIXED_CASE9", "5", 1);
    int level = 0;
    foundation::StderrCapture capture;
    sanei_init_debug("mixed_Case9", &level);
    capture.text();
    EXPECT_EQ(level, 5);
    unsetenv("SANE_DEBUG_MIXED_CASE9");
}

// The limit is inclusive: 2 against 2 prints and 3 against 2 does not. Level 0 prints even on a
// channel at 0. The expected text also shows that no line feed is added; the format has to bring
// its own.
TEST(DebugChannel, MessageShownOnlyUpToChannelLevel) {
    struct {
        int level, max_level;
        const char *expected;
    } cases[] = {
        {2, 2, "[chan] value 7"}, {1, 2, "[chan] value 7"}, {3, 2, ""}, {0, 0, "[chan] value 7"}, {1, 0, ""},
    };
    for (const auto &c : cases) {
        foundation::StderrCapture capture;
        message(c.level, c.max_level, "chan", "value %d", 7);
        EXPECT_EQ(capture.text(), c.expected) << c.level << " against " << c.max_level;
    }
}

TEST(DebugChannel, BackendChannelStaysQuietAtLevelZero) {
    // The level is a process-wide variable, so this also catches an earlier test that left it
    // raised.
    ASSERT_EQ(sanei_debug_tamrix4, 0);
    foundation::StderrCapture capture;
    sanei_debug_tamrix4_call(2, " version: %lx\n", 0x1000001UL);
    EXPECT_EQ(capture.text(), "");

    sanei_debug_tamrix4 = 2;
    foundation::StderrCapture shown;
    sanei_debug_tamrix4_call(2, " version: %lx\n", 0x1000001UL);
    // Two blanks follow the bracket: one from the channel prefix and one that starts the format.
    EXPECT_EQ(shown.text(), "[tamrix4]  version: 1000001\n");
    sanei_debug_tamrix4 = 0;
}

// With standard error a socket (as under a network daemon) the messages go to the
// system log, not into the socket.
TEST(DebugChannel, SocketStandardErrorGoesToSystemLog) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Empties the stream before the switch, so text buffered earlier does not end up in the socket
    // and spoil the result.
    fflush(stderr);
    int saved = dup(2);
    dup2(pair[0], 2);
    message(0, 5, "chan", "to the system log %d", 1);
    // Flushes while descriptor 2 is still the socket; text wrongly written there would otherwise
    // surface only after the restore and go unnoticed.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    // Without this the read below would wait forever in the good case, where nothing was sent.
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    char buf[64];
    // Must be negative, not zero: pair[0] is still open, so an empty socket gives an error instead
    // of end of file.
    EXPECT_LT(read(pair[1], buf, sizeof buf), 0);
    close(pair[0]);
    close(pair[1]);
}

} // namespace
