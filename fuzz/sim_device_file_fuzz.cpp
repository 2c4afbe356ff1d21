// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The simulated SDK's device file: read from a buffer, a device picked for a few
// addresses, and its capability record filled.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "sim_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::istringstream text(std::string(reinterpret_cast<const char *>(data), size));
    SimConfig config;
    std::vector<std::string> errors;
    const bool ok = sim_read_device_stream(text, "devices.conf", &config, &errors);
    FUZZ_CHECK(ok == errors.empty(), "");
    if (!ok)
        return 0;
    DevInfo infos[3];
    std::memset(infos, 0, sizeof infos);
    infos[1].kind = 2;
    std::snprintf(infos[1].address, sizeof infos[1].address, "192.0.2.10");
    infos[2].kind = 1;
    infos[2].usbProductId = 0x0101;
    for (const DevInfo &info : infos) {
        const SimDevice *dev = sim_match_device(config, info);
        if (dev == nullptr)
            continue;
        DevCapV1 cap;
        std::memset(&cap, 0, sizeof cap);
        sim_fill_capabilities(*dev, &cap);
    }
    return 0;
}
