// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The simulated SDK for the device tests: a device file, an SDK session and small readers of
// a capability record.
#ifndef TAMRIX_TESTS_SIM_SUPPORT_H
#define TAMRIX_TESTS_SIM_SUPPORT_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "harness.h"
#include "wqsdkwrapper.h"

namespace simfix {

// Writes the simulator's device file and points the simulator at it.
inline void use_device_file(const std::string &content) {
    const std::string path = "/tmp/vesparo-sim-devices.ini";
    ASSERT_TRUE(harness::write_file(path, content));
    setenv("VESPARO_SIM_DEVICES", path.c_str(), 1);
}

// The SDK loaded and initialised for the length of a test.
struct SdkSession {
    int32_t init_result;
    SdkSession() { init_result = wqsdkwrapper_Initialize(nullptr, 0); }
    ~SdkSession() { wqsdkwrapper_UnInitialize(); }
};

inline int32_t select_network_device(const char *address) {
    DevInfo info;
    memset(&info, 0, sizeof(info));
    info.kind = 2;
    info.subkind = 3;
    snprintf(info.deviceName, sizeof(info.deviceName), "net1;dev0");
    snprintf(info.address, sizeof(info.address), "%s", address);
    return wqsdkwrapper_SelectDevice(&info);
}

inline std::vector<std::string> offered_sources(const DevCap &cap) {
    std::vector<std::string> out;
    for (const auto &s : cap.sources)
        if (s.supported == 1)
            out.push_back(s.label);
    return out;
}

inline std::vector<std::string> offered_modes(const DevCap &cap) {
    std::vector<std::string> out;
    for (const auto &m : cap.modes)
        if (m.supported == 1)
            out.push_back(m.label);
    return out;
}

inline std::vector<int> offered_resolution_ids(const DevCap &cap) {
    std::vector<int> out;
    for (const auto &r : cap.resolutions)
        if (r.supported == 1)
            out.push_back(r.id);
    return out;
}

inline std::vector<std::string> offered_features(const DevCap &cap) {
    std::vector<std::string> out;
    for (const auto &f : cap.features)
        if (f.supported == 1)
            out.push_back(f.label);
    return out;
}

} // namespace simfix

#endif
