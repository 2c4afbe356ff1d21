// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Helpers of the SDK tests: a device file and trace per test, the SDK loaded through the
// binding, a batch read back like the backend's reading thread, captured standard error.
#ifndef TAMRIX_TESTS_SDK_SESSION_H
#define TAMRIX_TESTS_SDK_SESSION_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "sdk_records.h"
#include "wqsdkwrapper.h"

namespace sdktest {

// Standard error captured, and a text cut into lines (tests/support).
using harness::lines_of;
using harness::StderrCapture;

// Trace lines that begin with `op` followed by a blank or the end.
inline std::vector<std::string> trace_lines(const std::string &path, const std::string &op) {
    std::vector<std::string> out;
    for (const std::string &l : lines_of(harness::read_file(path)))
        if (l.compare(0, op.size(), op) == 0 && (l.size() == op.size() || l[op.size()] == ' '))
            out.push_back(l);
    return out;
}

// A scan request as the backend makes it for an area from (0, 0), in 0.01 mm.
inline ScanParam scan_param(int dpi, int colortype, int source, int duplex, int width, int height) {
    ScanParam p;
    memset(&p, 0, sizeof p);
    p.resolutionX = dpi;
    p.resolutionY = dpi;
    p.colortype = colortype;
    p.scanAreaInfo.papertype = 26;
    p.scanAreaInfo.customPaperSize.size.x = width;
    p.scanAreaInfo.customPaperSize.size.y = height;
    p.scanAreaInfo.customPaperSize.unit = 1;
    p.scanAreaInfo.areaSelected = 1;
    p.scanAreaInfo.selectArea.width = width;
    p.scanAreaInfo.selectArea.height = height;
    p.scanAreaInfo.selectArea.unit = 1;
    p.duplextype = duplex;
    p.paperSource = source;
    return p;
}

// One image as the SDK handed it out (the backend's pages as a front end reads them are
// scanfix::PageRead).
struct SdkImageRead {
    int32_t result = 0;
    int32_t pagenum = 0;
    ScannedBmpData record{};
    std::vector<unsigned char> bytes; // copy of dataSize bytes
};

struct Batch {
    std::vector<SdkImageRead> pages;
    std::vector<int32_t> statuses; // every status polled, in order
    bool allend = false; // ended by ALLEND (else by a failed read or time-out)
};

// Reads a started job as the backend does: poll, read each XFERREADY image, stop at ALLEND
// or at the first nonzero read. Every page is copied and freed at once unless keep_pages.
inline Batch read_batch(double timeout_s = 10.0, bool keep_pages = false) {
    Batch b;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < timeout_s) {
        int32_t s = wqsdkwrapper_GetScanStatus();
        b.statuses.push_back(s);
        if (s == SDK_STATUS_ALLEND) {
            b.allend = true;
            break;
        }
        if (s != SDK_STATUS_XFERREADY) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        SdkImageRead p;
        p.result = wqsdkwrapper_ReadImageData(&p.record, &p.pagenum);
        if (p.record.pDataPtr)
            p.bytes.assign(p.record.pDataPtr, p.record.pDataPtr + p.record.dataSize);
        if (!keep_pages)
            wqsdkwrapper_FreeImageData(p.pagenum);
        b.pages.push_back(p);
        if (p.result != 0)
            break;
    }
    return b;
}

// Each test gets its own device file and trace and a fresh SDK session.
class SdkSession : public ::testing::Test {
  protected:
    std::string dir_;
    std::string devices_;
    std::string trace_;

    void SetUp() override {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name)
            if (c == '/')
                c = '_';
        dir_ = "/tmp/sdk-tests/" + name;
        harness::make_dirs(dir_);
        devices_ = dir_ + "/devices.conf";
        trace_ = dir_ + "/trace.log";
        unlink(trace_.c_str());
        setenv("VESPARO_SIM_TRACE", trace_.c_str(), 1);
        unsetenv("VESPARO_SIM_DEVICES");
    }
    void TearDown() override {
        wqsdkwrapper_UnInitialize();
        unsetenv("VESPARO_SIM_DEVICES");
        unsetenv("VESPARO_SIM_TRACE");
    }

    // Writes the device file (empty text: the built-in device) and initialises the SDK.
    int32_t load(const std::string &device_file) {
        if (device_file.empty()) {
            unsetenv("VESPARO_SIM_DEVICES");
        } else {
            harness::write_file(devices_, device_file);
            setenv("VESPARO_SIM_DEVICES", devices_.c_str(), 1);
        }
        return wqsdkwrapper_Initialize(nullptr, 0);
    }

    static DevInfo net_device(const char *address) {
        DevInfo d;
        memset(&d, 0, sizeof d);
        d.kind = 2;
        d.subkind = 3;
        snprintf(d.deviceName, sizeof d.deviceName, "net1;dev0");
        snprintf(d.address, sizeof d.address, "%s", address);
        return d;
    }
    static DevInfo usb_device(uint16_t pid) {
        DevInfo d;
        memset(&d, 0, sizeof d);
        d.kind = 1;
        d.subkind = 2;
        d.usbVendorId = 0x04f9;
        d.usbProductId = pid;
        return d;
    }

    // Loads the device file and selects a network device; fails the test on any error.
    void open_device(const std::string &device_file, const char *address = "10.0.0.5") {
        ASSERT_EQ(load(device_file), 0);
        DevInfo d = net_device(address);
        ASSERT_EQ(wqsdkwrapper_SelectDevice(&d), 0);
    }
};

} // namespace sdktest

#endif
