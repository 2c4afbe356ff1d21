// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception

#include "tool_fixture.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "scramble.h"

namespace nc {

const std::string kRegFile = TAMRIX_TOOL_NETDEVICE_FILE;
// Drops the last character, the trailing slash, so that paths can be joined with "/" without
// doubling it.
const std::string kToolDir = std::string(TAMRIX_TOOL_DIR).substr(0, std::string(TAMRIX_TOOL_DIR).size() - 1);
// Uses kToolDir and must stay below it: constants of one source file are initialized in the order
// of their definitions.
const std::string kRegFileNamed = kToolDir + "/qvsanenetdevice.cfg";
const std::string kModelDir = TAMRIX_TOOL_MODEL_DIR;
const std::string kQvsaneIni = TAMRIX_TOOL_QVSANE_INI;
const std::string kFakeBin = "/tmp/nc-fakebin";
const std::string kRecordDir = "/tmp/nc-record";

namespace {

// Callback for nftw. remove() handles files and empty directories alike, and a nonzero result ends
// the walk.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return ::remove(path);
}

// Prints "FAKE name <arg>..." and records the call.
std::string fake_script(const std::string &name, int status) {
    // The script prints its call for the tool to read and appends it to the record as count and
    // arguments: `ping host -w 10` is recorded as "3|host|-w|10". The name is placed inside single
    // quotes, so it must not contain one.
    std::ostringstream s;
    s << "#!/bin/sh\n"
      << "printf 'FAKE %s' '" << name << "'; for a in \"$@\"; do printf ' <%s>' \"$a\"; done; "
      << "printf '\\n'\n"
      << "{ printf '%s' \"$#\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; printf '\\n'; } >> "
      << kRecordDir << "/" << name << ".calls\n"
      << "exit " << status << "\n";
    return s.str();
}

void write_exec(const std::string &path, const std::string &content) {
    ASSERT_TRUE(harness::write_file(path, content)) << path;
    ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
}

} // namespace

// FTW_DEPTH visits the contents before their directory, which must be empty to be removed.
// FTW_PHYS takes a symbolic link as itself, so the link goes and its target stays. The result is
// ignored, which makes a missing path harmless.
void remove_tree(const std::string &path) {
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Hidden names are included, which TearDown relies on. A directory that cannot be opened gives an
// empty list.
std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

harness::RunResult tool(const std::vector<std::string> &args, double timeout_s, const std::string &program) {
    std::vector<std::string> argv = {program.empty() ? harness::bin_dir() + "/tamrixscan4config" : program};
    argv.insert(argv.end(), args.begin(), args.end());
    const char *path = getenv("PATH");
    return harness::run(argv, {"PATH=" + kFakeBin + ":" + (path ? path : "/usr/bin:/bin")}, timeout_s);
}

// Returns the empty text when the tool cannot be read, written or made executable, so callers have
// to check the result.
std::string tool_outside_tmp() {
    const std::string copy = "/opt/tamrix/nc-tool";
    const std::string bytes = harness::read_file(harness::bin_dir() + "/tamrixscan4config");
    if (bytes.empty() || !harness::write_file(copy, bytes) || chmod(copy.c_str(), 0755) != 0)
        return "";
    return copy;
}

std::string reg() {
    return harness::read_file(kRegFile);
}

void write_reg(const std::string &content) {
    ASSERT_TRUE(harness::write_file(kRegFile, content));
}

std::vector<std::string> calls(const std::string &name) {
    return harness::lines_of(harness::read_file(kRecordDir + "/" + name + ".calls"));
}

void install_net_program(const std::string &path, int status) {
    // The part after the last slash names the record file, so calls() finds it under the program's
    // plain name. Without a slash, npos + 1 is 0 and the whole path is the name.
    const std::string name = path.substr(path.rfind('/') + 1);
    write_exec(path, fake_script(name, status));
}

std::string scramble(const std::string &plain, char k1, char k2) {
    // Inverts the shared descrambler one character at a time: the variant is fixed for the
    // whole line, so each plain character has its own scrambled code.
    std::string out = {'?', '#', k1, k2};
    for (char want : plain) {
        bool found = false;
        // Tries every byte value but 0, which would end the C string given to decode_sub.
        for (int c = 1; c < 256 && !found; ++c) {
            const char in[6] = {'?', '#', k1, k2, static_cast<char>(c), '\0'};
            char dec[8] = {};
            decode_sub(in, dec);
            // The second comparison demands exactly one decoded character, so a code that yields
            // more is passed over.
            if (dec[0] == want && dec[1] == '\0') {
                out.push_back(static_cast<char>(c));
                found = true;
            }
        }
        EXPECT_TRUE(found) << "no scrambled code for " << static_cast<int>(want);
    }
    return out;
}

// Removes the results of earlier tests first, then makes the directories, then fills in the fakes,
// which need both: one to live in and one to record to.
void ToolTest::SetUp() {
    remove_tree("/etc/opt/tamrix/scanner");
    remove_tree("/opt/tamrix/scanner");
    remove_tree(kFakeBin);
    remove_tree(kRecordDir);
    ASSERT_TRUE(harness::make_dirs(kFakeBin));
    ASSERT_TRUE(harness::make_dirs(kRecordDir));
    for (const char *name : {"cat", "ls", "ping", "scanimage", "sane-find-scanner"})
        write_exec(kFakeBin + "/" + name, fake_script(name, 0));
}

void ToolTest::TearDown() {
    // rfind with position 0 can match only at the start, so this tests for the prefix. EXPECT
    // rather than ASSERT lets each leftover file be reported.
    for (const auto &n : list_dir("/tmp"))
        EXPECT_NE(n.rfind("qvsane_tempfile5_", 0), 0u) << "staging file left: " << n;
    // Temporary files are hidden names beside the file they replace; the copy saved under the
    // empty label is the one hidden name of the directory.
    for (const auto &n : list_dir(kToolDir))
        EXPECT_TRUE(n[0] != '.' || n == ".qvsaneconfig5") << "temporary file left: " << n;
}

} // namespace nc
