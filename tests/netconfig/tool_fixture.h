// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Runs the built configuration tool against the real (isolated) paths, with every outside
// program it may start replaced by a recording fake.
#ifndef TAMRIX_TESTS_NETCONFIG_TOOL_FIXTURE_H
#define TAMRIX_TESTS_NETCONFIG_TOOL_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "paths.h"

namespace nc {

extern const std::string kRegFile; // the tool's registration file
extern const std::string kRegFileNamed; // the same as the tool's messages name it (no "//")
extern const std::string kToolDir; // the tool's directory (no trailing slash)
extern const std::string kModelDir; // the tool's model list directory
extern const std::string kQvsaneIni; // the tool's extra model list file
extern const std::string kFakeBin; // fakes of cat, ls, ping, scanimage, sane-find-scanner
extern const std::string kRecordDir; // where the fakes record their calls

// Runs the tool with the fakes first in PATH (no fake, no real ping ever runs); `program`
// is the built tool unless another copy is named.
harness::RunResult tool(const std::vector<std::string> &args, double timeout_s = 30.0,
                        const std::string &program = "");
// A copy of the built tool outside /tmp, for tests that mount over /tmp (the build may lie
// below it); its path.
std::string tool_outside_tmp();

std::string reg();
void write_reg(const std::string &content);
// Each call of the fake `name` as one line: the argument count, then "|" and each argument.
std::vector<std::string> calls(const std::string &name);

// A fake network configuration program at its fixed path, ending with `status`.
void install_net_program(const std::string &path, int status);

// Scrambles one plain line (line end included) with the key characters k1, k2.
std::string scramble(const std::string &plain, char k1 = 'q', char k2 = 'Z');

// Removes a directory tree (no error when missing).
void remove_tree(const std::string &path);
// Names of the files in `dir`.
std::vector<std::string> list_dir(const std::string &dir);

class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // Every command removes its staging file and its temporary files, on every path.
    void TearDown() override;
};

} // namespace nc

#endif
