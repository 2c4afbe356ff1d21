// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The SANE entry points of the whole backend, in-process against the simulated SDK: the
// version code, argument checks, the read counter with its log lines, and cancelling.
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sane/sane.h>
#include <string>
#include <vector>

#include "foundation_util.h"
#include "device.h"
#include "sanei_debug.h"
#include "tamrix4.h"

namespace {

// The name the tests open with success. FailedOpenHandsOutNothing uses the same prefix with
// another ending and must be refused.
const char kDevice[] = "net1;dev0";

// Writes the model list, the device registration, the simulator file and the settings before each
// test, but leaves sane_init to the test, so a test can first replace the simulator file. The
// backend's trace file is the main evidence: the helpers below read it back and filter it.
class EntryPoints : public ::testing::Test {
  protected:
    void SetUp() override {
        foundation::reset_support_state();
        // One registered network scanner of a listed model; the simulator answers for it.
        ASSERT_TRUE(harness::write_file(std::string(TAMRIX_MODEL_DIR) + "/entry.ini",
                                        "[Support Model]\n0x1234,Demo,1,\"DS-100\",1,1\n"));
        // The model name and the code 0x1234 repeat those of the model line above, so change them
        // in both places. The address comes from a block reserved for documentation and belongs to
        // no real host.
        ASSERT_TRUE(harness::write_file(TAMRIX_BACKEND_NETDEVICE_FILE,
                                        "DEVICE=Demo , \"DS-100\" , 0x1234 , IP-ADDRESS=192.0.2.10\n"));
        device_file("device_category = 2\n");
        settings("LOG=3\nMEMCHK=2\n");
    }
    void TearDown() override {
        // The variable belongs to the whole process and would otherwise lead later tests to this
        // fixture's simulator file.
        unsetenv("VESPARO_SIM_DEVICES");
        foundation::reset_support_state();
    }
    static void settings(const std::string &text) {
        ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, text));
    }
    // Replaces the whole file, so a caller has to repeat each setting it still wants, such as
    // device_category. Call it before sane_init. A failed write ends only this helper: a test body
    // that called it runs on.
    static void device_file(const std::string &text) {
        ASSERT_TRUE(harness::write_file("/tmp/entry-sim.conf", text));
        setenv("VESPARO_SIM_DEVICES", "/tmp/entry-sim.conf", 1);
    }
    // Lines of the trace written by the entry-point module.
    static std::vector<std::string> entry_lines() {
        std::vector<std::string> out;
        // Keeps lines that begin with "tamrix4(" and cuts them after the first "):", so
        // "tamrix4(7):sane_cancel end" becomes "sane_cancel end".
        for (const std::string &line : harness::lines_of(harness::read_file(TAMRIX_LOG_FILE)))
            if (line.rfind("tamrix4(", 0) == 0)
                out.push_back(line.substr(line.find("):") + 2));
        return out;
    }
    // Compares whole lines, so the blanks at the end of the expected texts count. Use trace_count
    // for a part of a line.
    static int count_of(const std::vector<std::string> &lines, const std::string &text) {
        int n = 0;
        for (const auto &l : lines)
            n += l == text;
        return n;
    }
    // Opens the scanner with a small colour area at a low resolution.
    SANE_Handle open_small_scan() {
        SANE_Handle h = nullptr;
        EXPECT_EQ(sane_open(kDevice, &h), SANE_STATUS_GOOD);
        // The ASSERT macros need a void function, so a failed open is passed on as null and each
        // caller checks for it.
        if (h == nullptr)
            return nullptr;
        // A writable array with room to spare, not a literal, because SANE lets a backend store
        // the value it really used back into the argument.
        char source[64] = "FlatBed";
        EXPECT_EQ(sane_control_option(h, optScanSrc, SANE_ACTION_SET_VALUE, source, nullptr),
                  SANE_STATUS_GOOD);
        SANE_Word dpi = 100;
        EXPECT_EQ(sane_control_option(h, optResolution, SANE_ACTION_SET_VALUE, &dpi, nullptr),
                  SANE_STATUS_GOOD);
        const int corner[] = {optTLX, optTLY, optBRX, optBRY};
        // Pairs by index with corner: top left 0,0 and bottom right 30,20 in millimetres. At 100
        // dpi a row is about 118 pixels, or 354 bytes at three bytes each, and the page has about
        // 78 rows. The buffer sizes in the read tests depend on this.
        const double mm[] = {0, 0, 30, 20};
        for (int i = 0; i < 4; ++i) {
            SANE_Word v = SANE_FIX(mm[i]);
            EXPECT_EQ(sane_control_option(h, corner[i], SANE_ACTION_SET_VALUE, &v, nullptr),
                      SANE_STATUS_GOOD);
        }
        return h;
    }
    // Call it after sane_exit, since the backend may hold memory until then. It compares the two
    // counters with each other, so a changed number of allocations does no harm as long as each
    // one is released.
    void expect_balanced_after_exit() {
        EXPECT_EQ(nMallocCnt.load(), nFreeCnt.load());
        EXPECT_EQ(malloc_tbl_count, 0);
    }
};

TEST_F(EntryPoints, InitReportsVersionCode) {
    for (bool with_pointer : {true, false}) {
        SANE_Int version = 0;
        foundation::StderrCapture capture;
        ASSERT_EQ(sane_init(with_pointer ? &version : nullptr, nullptr), SANE_STATUS_GOOD);
        sane_exit();
        EXPECT_EQ(capture.text(), "") << "the backend's debug channel stays at level 0";
        if (with_pointer) {
            // The macro puts the major number in the top byte, the minor in the next and the build
            // in the low 16 bits: 1, 0, 1 gives 0x01000001. The second check pins that number
            // independently of the macro.
            EXPECT_EQ(version, SANE_VERSION_CODE(1, 0, 1));
            EXPECT_EQ(version, 0x01000001);
        }
    }
    std::vector<std::string> lines = entry_lines();
    // One line from each pass of the loop, so the second sane_init must add to the trace and not
    // start it afresh.
    EXPECT_EQ(count_of(lines, "<<< sane_init start >>> "), 2);
    EXPECT_EQ(count_of(lines, "<<< sane_exit end >>> "), 2);
    expect_balanced_after_exit();
}

// A front end raises the channel with SANE_DEBUG_TAMRIX4 before the first sane_init.
TEST_F(EntryPoints, VersionGoesToRaisedDebugChannel) {
    setenv("SANE_DEBUG_TAMRIX4", "2", 1);
    SANE_Int version = 0;
    foundation::StderrCapture capture;
    ASSERT_EQ(sane_tamrix4_init(&version, nullptr), SANE_STATUS_GOOD);
    std::string err = capture.text();
    sane_tamrix4_exit();
    unsetenv("SANE_DEBUG_TAMRIX4");
    // The level is a global that outlives the variable. Left raised, it would break
    // InitReportsVersionCode, which expects nothing on stderr, if that test ran later in the same
    // process.
    sanei_debug_tamrix4 = 0;
    // The version is printed in hexadecimal without padding, so 0x01000001 appears as 1000001.
    EXPECT_NE(err.find("[tamrix4]  version: 1000001\n"), std::string::npos) << err;
}

TEST_F(EntryPoints, InitFailsWhenSdkDoesNotStart) {
    device_file("initialize_result = 1\n");
    EXPECT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_INVAL);
    sane_exit();
}

TEST_F(EntryPoints, FailedOpenHandsOutNothing) {
    ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
    for (const char *name : {"", "net1;dev9", "unknown"}) {
        // A recognisable value that is never dereferenced. It shows that a failed open leaves the
        // caller's handle alone and does not even set it to null.
        SANE_Handle h = reinterpret_cast<SANE_Handle>(0x1234);
        EXPECT_EQ(sane_open(name, &h), SANE_STATUS_INVAL) << name;
        EXPECT_EQ(h, reinterpret_cast<SANE_Handle>(0x1234)) << name;
    }
    sane_exit();
    expect_balanced_after_exit();
}

TEST_F(EntryPoints, ArgumentChecksOnHandle) {
    ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
    SANE_Handle h = nullptr;
    ASSERT_EQ(sane_open(kDevice, &h), SANE_STATUS_GOOD);
    // The handle's descriptors are one array: option 0 (the count) to option 16.
    const SANE_Option_Descriptor *first = sane_get_option_descriptor(h, 0);
    ASSERT_NE(first, nullptr);
    // Addresses are compared, not contents. Option 16 is the last valid one and 17 the first past
    // the end.
    struct {
        SANE_Int option;
        const SANE_Option_Descriptor *expected;
    } descriptors[] = {{0, first}, {16, first + 16}, {17, nullptr}, {-1, nullptr}, {1000, nullptr}};
    for (const auto &d : descriptors)
        EXPECT_EQ(sane_get_option_descriptor(h, d.option), d.expected) << d.option;

    struct {
        const char *what;
        SANE_Int option;
        int action;
        SANE_Status status;
    } controls[] = {
        {"option 17", 17, SANE_ACTION_GET_VALUE, SANE_STATUS_INVAL},
        {"negative option", -1, SANE_ACTION_SET_VALUE, SANE_STATUS_INVAL},
        {"automatic value", optResolution, SANE_ACTION_SET_AUTO, SANE_STATUS_UNSUPPORTED},
        {"unknown action", optResolution, 3, SANE_STATUS_GOOD},
    };
    for (const auto &c : controls) {
        // Both start with values the backend would not leave by chance. In each case info must
        // come back as 0, even on an error, while value stays as it was. Action 3 lies beyond the
        // three SANE defines and is accepted without effect.
        SANE_Word value = 4242;
        SANE_Int info = 0x7f;
        EXPECT_EQ(sane_control_option(h, c.option, static_cast<SANE_Action>(c.action), &value, &info),
                  c.status)
            << c.what;
        EXPECT_EQ(info, 0) << c.what;
        EXPECT_EQ(value, 4242) << c.what;
    }

    EXPECT_EQ(sane_set_io_mode(h, SANE_TRUE), SANE_STATUS_UNSUPPORTED);
    EXPECT_EQ(sane_set_io_mode(h, SANE_FALSE), SANE_STATUS_GOOD);
    SANE_Int fd = -77;
    EXPECT_EQ(sane_get_select_fd(h, &fd), SANE_STATUS_UNSUPPORTED);
    EXPECT_EQ(fd, -77);

    sane_close(h);
    sane_exit();
    expect_balanced_after_exit();
}

TEST_F(EntryPoints, ReadsOfAPageLeaveOneSummaryLine) {
    ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
    SANE_Handle h = open_small_scan();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(sane_start(h), SANE_STATUS_GOOD);
    std::vector<SANE_Byte> buffer(512);
    int good = 0;
    SANE_Status status;
    SANE_Int length = 0;
    while ((status = sane_read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &length)) ==
           SANE_STATUS_GOOD)
        ++good;
    EXPECT_EQ(status, SANE_STATUS_EOF);
    // With a single good read the summary line could not show that reads are counted together.
    ASSERT_GT(good, 1);

    std::vector<std::string> lines = entry_lines();
    // The good reads share one line carrying their number. The read that ends the page gets its
    // own line, with 5 for SANE_STATUS_EOF.
    EXPECT_EQ(count_of(lines, "sane_read(1)  x " + std::to_string(good) + " "), 1);
    EXPECT_EQ(count_of(lines, "<<< sane_read  >>>  return 5"), 1);
    EXPECT_EQ(count_of(lines, "<<< sane_start End 0 >>> "), 1);

    sane_cancel(h); // logs nothing: it may come from a signal handler
    lines = entry_lines();
    for (const auto &l : lines)
        EXPECT_EQ(l.rfind("sane_read(2)", 0), std::string::npos) << "no reads were pending";

    sane_close(h);
    sane_exit();
    expect_balanced_after_exit();
}

TEST_F(EntryPoints, CancelMidPageEndsReadsUntilNextStart) {
    ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
    SANE_Handle h = open_small_scan();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(sane_start(h), SANE_STATUS_GOOD);
    std::vector<SANE_Byte> buffer(1024); // room for two rows
    SANE_Int length = 0;
    // Three reads of at most two rows each take 6 of about 78 rows, so the cancel falls well
    // inside the page.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sane_read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &length),
                  SANE_STATUS_GOOD);

    sane_cancel(h); // only recorded: it may come from a signal handler
    // The second round shows that the cancelled state lasts beyond the first refused read. Length
    // starts at -1 so that the 0 must come from the backend.
    for (int i = 0; i < 2; ++i) {
        length = -1;
        EXPECT_EQ(sane_read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &length),
                  SANE_STATUS_CANCELLED);
        EXPECT_EQ(length, 0);
    }
    // The first call after the cancel wrote the cancel's lines with the reads it ended (and
    // reset the count, so no read summary follows); the read released the job.
    std::vector<std::string> lines = entry_lines();
    EXPECT_EQ(count_of(lines, "sane_read  x 3 SUCCESS"), 1);
    EXPECT_EQ(count_of(lines, "sane_read(2)  x 3 "), 1);
    EXPECT_EQ(count_of(lines, "sane_cancel start"), 1);
    EXPECT_EQ(count_of(lines, "sane_cancel end"), 1);
    EXPECT_EQ(count_of(lines, "sane_read(1)  x 3 "), 0);
    // Searches the whole file because entry_lines would drop lines with another prefix.
    const std::string log = harness::read_file(TAMRIX_LOG_FILE);
    EXPECT_NE(log.find("):remove_page_link \n"), std::string::npos) << "the job's queue was not released";
    sane_close(h);
    sane_exit();
    expect_balanced_after_exit();
}

// A signal handler receives only the signal number, so the handle reaches it through this global.
// Set it before raising the signal.
SANE_Handle g_cancel_target = nullptr;
void cancel_from_handler(int) {
    sane_cancel(g_cancel_target);
}

// Lines of the whole trace that hold `text`.
int trace_count(const std::string &text) {
    int n = 0;
    for (const std::string &line : harness::lines_of(harness::read_file(TAMRIX_LOG_FILE)))
        n += line.find(text) != std::string::npos;
    return n;
}

// A cancel from a signal handler writes nothing; the handle's next call writes its lines in
// order, with the reads it ended, once per cancel. A start that fails is no cancel.
TEST_F(EntryPoints, CancelLinesOncePerCancelWrittenByTheNextCall) {
    device_file("device_category = 2\nstart_result = 0x70210014\n");
    ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
    SANE_Handle h = open_small_scan();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sane_start(h), SANE_STATUS_INVAL); // the device refuses the job
    // Checked before sane_close, so it covers the refused start alone.
    EXPECT_EQ(trace_count("my_sane_cancel(SANE_Handle handle)"), 0);
    sane_close(h);
    sane_exit();

    device_file("device_category = 2\n");
    ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
    h = open_small_scan();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(sane_start(h), SANE_STATUS_GOOD);
    std::vector<SANE_Byte> buffer(1024);
    SANE_Int length = 0;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(sane_read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &length),
                  SANE_STATUS_GOOD);
    g_cancel_target = h;
    struct sigaction sa = {}, old = {};
    sa.sa_handler = cancel_from_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &old);
    // raise returns only after the handler has run, so the next trace check sees the state after
    // the cancel.
    raise(SIGUSR1);
    // Restored at once, so that a later SIGUSR1 cannot cancel a handle that is already closed.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(trace_count("sane_cancel start"), 0) << "the handler wrote";
    EXPECT_EQ(sane_read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &length),
              SANE_STATUS_CANCELLED);
    sane_cancel(h); // the front end's own, as scanimage makes it
    sane_close(h);
    // The first five lines come from the refused read: the first cancel's four with its 2 reads,
    // then the read's own result, where 2 is SANE_STATUS_CANCELLED. The last three belong to the
    // second cancel and are written by sane_close. No read succeeded in between, so its count is 0
    // and the sane_read(2) line is absent.
    const std::vector<std::string> want = {
        "sane_read  x 2 SUCCESS",       "sane_read(2)  x 2 ",     "sane_cancel start", "sane_cancel end",
        "<<< sane_read  >>>  return 2", "sane_read  x 0 SUCCESS", "sane_cancel start", "sane_cancel end"};
    std::vector<std::string> got;
    for (const std::string &line : entry_lines())
        if (line.rfind("sane_read ", 0) == 0 || line.rfind("sane_read(", 0) == 0 ||
            line.rfind("<<< sane_read", 0) == 0 || line.rfind("sane_cancel", 0) == 0)
            got.push_back(line);
    EXPECT_EQ(got, want);
    // One for each cancel. The trace also spans the first session, so a line from the refused
    // start would make it three.
    EXPECT_EQ(trace_count("my_sane_cancel(SANE_Handle handle)"), 2);
    sane_exit();
    expect_balanced_after_exit();
}

} // namespace
