// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The shared library exports the SANE operations under both names, the status texts and
// the backend's debug level, and nothing else.
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

#include "harness.h"

namespace {

TEST(Exports, ExactlyTheSaneInterface) {
    const std::string library = harness::lib_dir() + "/libsane-tamrix4.so.1";
    ASSERT_TRUE(harness::file_exists(library)) << library;
    harness::RunResult r = harness::run({"nm", "-D", "--defined-only", library});
    ASSERT_EQ(r.status, 0) << r.err;

    std::set<std::string> found;
    for (const std::string &line : harness::lines_of(r.out)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (name.empty() || type == "A") // version nodes
            continue;
        name = name.substr(0, name.find('@'));
        if (name == "_init" || name == "_fini")
            continue;
        found.insert(name);
    }

    const char *operations[] = {
        "init",           "exit",           "get_devices", "open", "close",  "get_option_descriptor",
        "control_option", "get_parameters", "start",       "read", "cancel", "set_io_mode",
        "get_select_fd"};
    std::set<std::string> expected = {"sane_strstatus", "sanei_debug_tamrix4"};
    for (const char *op : operations) {
        expected.insert(std::string("sane_") + op);
        expected.insert(std::string("sane_tamrix4_") + op);
    }
    EXPECT_EQ(found, expected);
}

} // namespace
