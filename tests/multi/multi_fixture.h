// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Three registered network scanners, each a device of its own in the simulated SDK with its
// own feeder and page numbers (so a page tells which scanner made it), and what the
// simulator's trace says about the scanner each job went to.
#ifndef TAMRIX_TESTS_MULTI_FIXTURE_H
#define TAMRIX_TESTS_MULTI_FIXTURE_H

#include <string>
#include <vector>

#include "harness.h"
#include "paths.h"

namespace multifix {

struct Scanner {
    const char *name; // SANE device name
    const char *address;
    int first_page;
    int sheets;
};
const Scanner kA = {"net1;dev0", "192.0.2.10", 101, 3};
const Scanner kB = {"net1;dev1", "192.0.2.11", 201, 5};
const Scanner kC = {"net1;dev2", "192.0.2.12", 301, 2};
const Scanner *const kScanners[] = {&kA, &kB, &kC};

// The model list and registration file at the real (isolated) paths, and the simulator's
// device file at `sim_conf` (`keys_of_a`: further lines of the first scanner's section).
inline bool register_scanners(const std::string &sim_conf, const std::string &keys_of_a = "") {
    std::string registrations, devices = "device_category = 2\n";
    for (const Scanner *s : kScanners) {
        registrations += std::string("DEVICE=Demo") + s->name[8] +
                         " , \"DS-100\" , 0x1234 , IP-ADDRESS=" + s->address + "\n";
        devices += std::string("[device net:") + s->address + "]\nsheets = " + std::to_string(s->sheets) +
                   "\npage_numbers = " + std::to_string(s->first_page) + "\n";
        if (s == &kA)
            devices += keys_of_a;
    }
    return harness::write_file(std::string(TAMRIX_MODEL_DIR) + "/x.ini",
                               "[Support Model]\n0x1234,Demo,1,\"DS-100\",1,1\n") &&
           harness::write_file(TAMRIX_BACKEND_NETDEVICE_FILE, registrations) &&
           harness::write_file(sim_conf, devices);
}

inline std::vector<int> pages_of(const Scanner &s) {
    std::vector<int> pages;
    for (int i = 0; i < s.sheets; ++i)
        pages.push_back(s.first_page + i);
    return pages;
}

// The scanner each StartScanning of the trace went to, in order: the address of the latest
// successful SelectDevice before it.
inline std::vector<std::string> started_on(const std::string &trace) {
    std::vector<std::string> out;
    std::string selected = "-";
    for (const std::string &line : harness::lines_of(harness::read_file(trace))) {
        if (line.rfind("SelectDevice ", 0) == 0 && line.find("result=0x0") != std::string::npos) {
            const size_t at = line.find("address=") + 8;
            selected = line.substr(at, line.find(' ', at) - at);
        } else if (line.rfind("StartScanning ", 0) == 0) {
            out.push_back(selected);
        }
    }
    return out;
}

} // namespace multifix

#endif
