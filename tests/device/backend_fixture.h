// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Files that make the backend find simulated network scanners: a model list file, the
// registration file, the settings file and the simulator's device file, all at the real
// (isolated) paths; and the checked allocator's balance around a test.
#ifndef TAMRIX_TESTS_BACKEND_FIXTURE_H
#define TAMRIX_TESTS_BACKEND_FIXTURE_H

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sane/sane.h>

#include "bugchk.h"
#include "harness.h"
#include "paths.h"
#include "sim_support.h"

namespace backfix {

// Models QX-100 (product 0x1234) and QX-200 (product 0x1235).
inline void write_model_list() {
    ASSERT_TRUE(harness::write_file(std::string(TAMRIX_MODEL_DIR) + "/test.ini",
                                    "[Support Model]\n"
                                    "0x1234,QX-100 scanner$FL1,1,\"QX-100\",1,1\n"
                                    "0x1235,QX-200 scanner$FL2,1,\"QX-200\",1,1\n"));
}

struct Registration {
    std::string name;
    std::string model;
    std::string address;
};

inline void write_registrations(const std::vector<Registration> &regs) {
    std::string text;
    for (const auto &r : regs)
        text += "DEVICE=" + r.name + " , \"" + r.model + "\" , 0x3b5e:0x1234 , IP-ADDRESS=" + r.address +
                " , FLAG=\n";
    ASSERT_TRUE(harness::write_file(TAMRIX_BACKEND_NETDEVICE_FILE, text));
}

inline void write_settings(const std::string &text) {
    ASSERT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, text));
}

inline void remove_backend_files() {
    std::remove(TAMRIX_BACKEND_NETDEVICE_FILE);
    std::remove(TAMRIX_SETTINGS_FILE);
    std::remove((std::string(TAMRIX_MODEL_DIR) + "/test.ini").c_str());
}

inline int outstanding_blocks() {
    return nMallocCnt.load() - nFreeCnt.load();
}

// Runs with the full allocation table: every test checks that what it took came back.
class BackendTest : public ::testing::Test {
  protected:
    int blocks_before = 0;
    int table_before = 0;
    void SetUp() override {
        setenv("vurava5_memchk", "2", 1);
        remove_backend_files();
        write_model_list();
        blocks_before = outstanding_blocks();
        table_before = malloc_tbl_count;
    }
    // Call after sane_exit.
    void expect_balanced() {
        EXPECT_EQ(memchk, 2);
        EXPECT_EQ(outstanding_blocks(), blocks_before);
        EXPECT_EQ(malloc_tbl_count, table_before);
    }
};

} // namespace backfix

#endif
