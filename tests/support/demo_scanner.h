// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The demo scanner of the tests: a network registration at the backend's fixed (isolated)
// paths and a document scanner in the simulated SDK's device file. In-process tests open
// it as kName, front ends through the dll backend as kDevice.
#ifndef TAMRIX_TESTS_DEMO_SCANNER_H
#define TAMRIX_TESTS_DEMO_SCANNER_H

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "paths.h"

namespace demo {

const char kName[] = "net1;dev0";
const char kDevice[] = "tamrix4:net1;dev0";
const char kSimConf[] = "/tmp/demo-sim.conf";
const char kSimTrace[] = "/tmp/demo-sim-trace.log";

// The model list and the registration that make the demo scanner appear as kName.
inline bool register_scanner() {
    return harness::write_file(std::string(TAMRIX_MODEL_DIR) + "/x.ini",
                               "[Support Model]\n0x1234,Demo,1,\"DS-100\",1,1\n") &&
           harness::write_file(TAMRIX_BACKEND_NETDEVICE_FILE,
                               "DEVICE=Demo , \"DS-100\" , 0x1234 , IP-ADDRESS=192.0.2.10\n");
}

// The registration and the simulator's device file: a document scanner (the chosen source
// is scanned, no push scan) with `conf` added; the simulator's trace is cleared.
inline bool setup(const std::string &conf) {
    return register_scanner() && harness::write_file(kSimConf, "device_category = 2\n" + conf) &&
           harness::write_file(kSimTrace, "");
}

// The environment that points a front end's process at the device file.
inline std::vector<std::string> sim_env() {
    return {std::string("VESPARO_SIM_DEVICES=") + kSimConf};
}

// The same for the simulator loaded into this process, which traces to kSimTrace.
inline bool setup_in_process(const std::string &conf) {
    if (!setup(conf))
        return false;
    setenv("VESPARO_SIM_DEVICES", kSimConf, 1);
    setenv("VESPARO_SIM_TRACE", kSimTrace, 1);
    return true;
}

} // namespace demo

#endif
