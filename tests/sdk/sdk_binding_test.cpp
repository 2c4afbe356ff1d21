// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The binding: every wrapper reaches its own operation of the table, the library or the
// factory missing, and calls without a loaded SDK.
#include <functional>

#include "sdk_session.h"

namespace {

using sdktest::SdkSession;
using sdktest::trace_lines;

class Binding : public SdkSession {};

// Each wrapper is called once; the trace's last line must name the operation of its slot.
TEST_F(Binding, EveryWrapperReachesItsOwnSlot) {
    // The empty text selects the built-in device. This load also writes the first trace lines,
    // which are checked at the end.
    ASSERT_EQ(load(""), 0);
    DevInfo dev = net_device("10.0.0.9");
    DevCapV1 cap;
    PushScanParam push;
    ScanParam param = sdktest::scan_param(100, 3, 1, 0, 2540, 2540);
    ScannedBmpData image;
    // The cases share these variables by reference: ReadImageData fills number, and FreeImageData
    // then hands that same number back.
    int32_t number = 0, count = 0, size = 0, lines = 0;
    struct Case {
        const char *op;
        std::function<void()> call;
    };
    // The order is that of a real session and matters: a device is selected before the scan
    // starts, an image is read before it is freed, and UnInitialize comes last because it ends the
    // session the others need.
    const Case cases[] = {
        {"SelectDevice", [&] { EXPECT_EQ(wqsdkwrapper_SelectDevice(&dev), 0); }},
        {"GetSelectedDevInfo", [&] { EXPECT_EQ(wqsdkwrapper_GetSelectedDevInfo(&dev), 0); }},
        {"CheckConnection", [&] { EXPECT_EQ(wqsdkwrapper_CheckConnection(), 1); }},
        {"QueryDeviceCapabilities", [&] { EXPECT_EQ(wqsdkwrapper_QueryDeviceCapabilities(1, &cap), 0); }},
        {"GetIccProfile", [&] { EXPECT_EQ(wqsdkwrapper_GetIccProfile(nullptr, &size), 0); }},
        {"GetPushScanParameter", [&] { EXPECT_EQ(wqsdkwrapper_GetPushScanParameter(1, &push), 0); }},
        {"IsAdfInserted", [&] { EXPECT_TRUE(wqsdkwrapper_IsAdfInserted()); }},
        {"EnumerateDevice", [&] { EXPECT_EQ(wqsdkwrapper_EnumerateDevice(nullptr, &count), 0); }},
        {"StartScanning", [&] { EXPECT_EQ(wqsdkwrapper_StartScanning(&param), 0); }},
        {"GetScanStatus", [&] { EXPECT_EQ(wqsdkwrapper_GetScanStatus(), SDK_STATUS_XFERREADY); }},
        {"GetCurrentReceivedLines", [&] { EXPECT_EQ(wqsdkwrapper_GetCurrentReceivedLines(&lines), 0); }},
        {"GetScanBitmapImageInfo", [&] { EXPECT_EQ(wqsdkwrapper_GetScanBitmapImageInfo(&image), 0); }},
        {"ReadImageData", [&] { EXPECT_EQ(wqsdkwrapper_ReadImageData(&image, &number), 0); }},
        {"FreeImageData", [&] { EXPECT_EQ(wqsdkwrapper_FreeImageData(number), 0); }},
        {"AbortScanning", [&] { EXPECT_EQ(wqsdkwrapper_AbortScanning(), 0); }},
        {"UnInitialize", [&] { EXPECT_EQ(wqsdkwrapper_UnInitialize(), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        // The trace only grows during the test, so the count before the call is the index of the
        // first line the call adds. If 5 lines exist, the call's own line is all[5]; any further
        // lines it causes are not compared.
        size_t before = sdktest::lines_of(harness::read_file(trace_)).size();
        c.call();
        std::vector<std::string> all = sdktest::lines_of(harness::read_file(trace_));
        // Guards the index below: a wrapper that reached no operation adds no line.
        ASSERT_GT(all.size(), before);
        // Cutting at the first blank drops the arguments and compares the whole name, so
        // GetScanStatus can't pass for a longer name with the same beginning.
        EXPECT_EQ(all[before].substr(0, all[before].find(' ')), c.op) << all[before];
    }
    // The factory and Initialize were traced first.
    std::vector<std::string> all = sdktest::lines_of(harness::read_file(trace_));
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], "CreateInstance");
    // The 11 characters include the blank, so the operation name must end there.
    EXPECT_EQ(all[1].substr(0, 11), "Initialize ");
    // These are the null pointer and zero that load() hands to Initialize; "(nil)" is how glibc
    // prints a null pointer.
    EXPECT_NE(all[1].find("pointer=(nil) flag=0"), std::string::npos) << all[1];
}

TEST_F(Binding, IsAdfInsertedIsTrueOnlyForStateTwo) {
    // The values 1, 3 and -1 are nonzero but must give false, which rules out a plain test for
    // nonzero or for "at least 2".
    const struct {
        int state;
        bool expected;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, false}, {-1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        // The state is part of the device file, so each value needs its own load, and the session
        // is closed again before the next one.
        open_device("adf_inserted = " + std::to_string(c.state) + "\n");
        EXPECT_EQ(wqsdkwrapper_IsAdfInserted(), c.expected);
        wqsdkwrapper_UnInitialize();
    }
}

TEST_F(Binding, ResultsOfTheSdkPassThroughUnchanged) {
    // The device file makes the simulated SDK answer with a chosen code, which must come back with
    // no mapping to an error of the binding's own.
    ASSERT_EQ(load("select_result = 0x1000190\n"), 0);
    DevInfo dev = net_device("10.0.0.5");
    EXPECT_EQ(static_cast<uint32_t>(wqsdkwrapper_SelectDevice(&dev)), 0x1000190u);
    wqsdkwrapper_UnInitialize();
    // A failing Initialize must report the SDK's 7, not the not-loaded code, because here the
    // library was found and did answer.
    EXPECT_EQ(load("initialize_result = 7\n"), 7);
}

TEST_F(Binding, CallsWithoutALoadedSdkReturnTheNotLoadedCode) {
    // SetUp loads nothing; this call also covers unloading when no session is open.
    wqsdkwrapper_UnInitialize();
    DevInfo dev{};
    DevCapV1 cap;
    PushScanParam push;
    ScanParam param{};
    ScannedBmpData image;
    int32_t n = 0;
    EXPECT_EQ(wqsdkwrapper_SelectDevice(&dev), SDK_RESULT_NOT_LOADED);
    EXPECT_EQ(wqsdkwrapper_GetSelectedDevInfo(&dev), SDK_RESULT_NOT_LOADED);
    // This wrapper answers 1 for connected, so without an SDK it must say 0; the not-loaded code
    // is nonzero and would read as a connection. IsAdfInserted answers false for the same reason.
    EXPECT_EQ(wqsdkwrapper_CheckConnection(), 0);
    EXPECT_EQ(wqsdkwrapper_QueryDeviceCapabilities(1, &cap), SDK_RESULT_NOT_LOADED);
    EXPECT_EQ(wqsdkwrapper_GetPushScanParameter(1, &push), SDK_RESULT_NOT_LOADED);
    EXPECT_FALSE(wqsdkwrapper_IsAdfInserted());
    EXPECT_EQ(wqsdkwrapper_StartScanning(&param), SDK_RESULT_NOT_LOADED);
    EXPECT_EQ(wqsdkwrapper_ReadImageData(&image, &n), SDK_RESULT_NOT_LOADED);
    EXPECT_EQ(wqsdkwrapper_FreeImageData(1), SDK_RESULT_NOT_LOADED);
    EXPECT_EQ(wqsdkwrapper_GetScanStatus(), SDK_RESULT_NOT_LOADED);
    EXPECT_EQ(wqsdkwrapper_AbortScanning(), SDK_RESULT_NOT_LOADED);
    EXPECT_EQ(wqsdkwrapper_EnumerateDevice(nullptr, &n), SDK_RESULT_NOT_LOADED);
    EXPECT_EQ(wqsdkwrapper_GetIccProfile(nullptr, &n), SDK_RESULT_NOT_LOADED);
    EXPECT_EQ(wqsdkwrapper_GetCurrentReceivedLines(&n), SDK_RESULT_NOT_LOADED);
    EXPECT_EQ(wqsdkwrapper_GetScanBitmapImageInfo(&image), SDK_RESULT_NOT_LOADED);
    // No result is checked here; the call only has to return.
    wqsdkwrapper_ReleaseDeviceList();
    EXPECT_EQ(wqsdkwrapper_UnInitialize(), 0);
    // SetUp removed the old trace and set the trace variable, so a file found now could only come
    // from a call made in this test.
    EXPECT_FALSE(harness::file_exists(trace_)) << "nothing reached the SDK";
}

TEST_F(Binding, LoadingAgainAfterUnloadGivesAFreshSession) {
    open_device("");
    ScanParam param = sdktest::scan_param(100, 5, 2, 0, 2540, 2540);
    // This job is left unread, so the unload below happens with a scan started and its images not
    // collected.
    ASSERT_EQ(wqsdkwrapper_StartScanning(&param), 0);
    wqsdkwrapper_UnInitialize();
    open_device("sheets = 1\n");
    ASSERT_EQ(wqsdkwrapper_StartScanning(&param), 0);
    sdktest::Batch b = sdktest::read_batch();
    // One sheet with duplex 0 gives exactly one page. Pages or settings left from the first
    // session would change the count or keep ALLEND from arriving.
    EXPECT_TRUE(b.allend);
    EXPECT_EQ(b.pages.size(), 1u);
}

// The library or its factory missing: the loader's message on standard error, the
// not-loaded code, and no crash in the calls that follow.
TEST(BindingLoad, MissingLibraryOrFactoryGivesTheNotLoadedCode) {
    const std::string empty_dir = "/tmp/sdk-binding-empty";
    harness::make_dirs(empty_dir);
    const struct {
        const char *what;
        std::string lib_path;
        const char *message;
    } cases[] = {
        {"no library", empty_dir, "libVesparo.so.3: cannot open shared object file"},
        {"no factory", SDK_NOFACTORY_DIR, "undefined symbol: CreateInstance"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The loader takes LD_LIBRARY_PATH from the environment at process start, so changing it
        // inside this test would have no effect. Hence a child process for each path.
        harness::RunResult r = harness::run({SDK_LOAD_PROBE}, {"LD_LIBRARY_PATH=" + c.lib_path});
        // The probe returns 0 whatever the binding answered, so another status means that it
        // crashed or did not run.
        ASSERT_EQ(r.status, 0) << r.err;
        // The newline in the expected text pins the whole number; a longer one with the same
        // beginning would not match.
        EXPECT_NE(r.out.find("initialize=0x70210002\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("select=0x70210002\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("read=0x70210002\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("connection=0\n"), std::string::npos) << r.out;
        // dlerror() as one line of its own.
        bool found = false;
        // Both texts must be on the same line. For the missing factory this demands that the
        // message also names the library in which the symbol was sought.
        for (const std::string &l : sdktest::lines_of(r.err))
            if (l.find(c.message) != std::string::npos && l.find("libVesparo.so.3") != std::string::npos)
                found = true;
        EXPECT_TRUE(found) << r.err;
    }
}

TEST(BindingLoad, TheSimulatedLibraryLoadsInAChildProcess) {
    // The counterpart of the failing cases: the same probe with the right directory must
    // initialise and leave standard error empty, which shows that the messages above belong to the
    // failures.
    harness::RunResult r = harness::run({SDK_LOAD_PROBE}, {"LD_LIBRARY_PATH=" + harness::lib_dir()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("initialize=0x0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

} // namespace
