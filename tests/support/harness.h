// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Small helpers shared by the test areas: files at the real (isolated) paths, running
// programs with a captured output, capturing the test's own standard error, splitting a
// text into lines, and the environment for a real SANE front end.
#ifndef TAMRIX_TESTS_HARNESS_H
#define TAMRIX_TESTS_HARNESS_H

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace harness {

// Writes `content` to `path`, creating the parent directories. Returns false on failure.
bool write_file(const std::string &path, const std::string &content);
// The whole file, or an empty string when it cannot be read.
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
bool make_dirs(const std::string &path);

// `text` cut at its line feeds, without them: "a\nb\n" and "a\nb" are {"a", "b"},
// "a\n\nb" is {"a", "", "b"}, "" is {}.
std::vector<std::string> lines_of(const std::string &text);

// Redirects the process's standard error (file descriptor 2) into a private file from
// construction until text() or destruction; text() ends the capture and gives what was
// written (also when called again).
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;
    std::string text();

  private:
    void restore();
    std::string path_;
    int saved_ = -1;
};

struct RunResult {
    int status = -1; // exit code, or 128 + signal number
    bool timed_out = false;
    std::string out; // standard output
    std::string err; // standard error
};

// Runs argv[0] (searched in PATH) with extra environment entries ("NAME=value") added to
// the test's own environment; kills it after `timeout_s` seconds.
RunResult run(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env = {},
              double timeout_s = 60.0, const std::string &stdin_text = "");

// For a child of fork, called first: the child gets the signal KILL when the thread that
// forked it ends (the kernel's parent-death signal follows that thread, not its process), and
// ends at once when `parent` has ended already. So a program started from the test's main
// thread dies with the test, however the test dies; one started from another thread dies
// when that thread ends.
void die_with_parent(pid_t parent);

// Starts argv[0] (a full path) in the background with the extra environment entries, its
// standard output and error going to `output_path`. The pid, or -1. The caller ends it.
pid_t start(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
            const std::string &output_path);

// A private SANE configuration directory whose dll.conf names only tamrix4, and the
// environment that makes the SANE dll meta-backend load the freshly built backend and the
// simulated SDK (LD_LIBRARY_PATH; in sanitizer builds the runtime goes into LD_PRELOAD).
std::vector<std::string> sane_frontend_env(const std::string &config_dir);

// Runs the real scanimage through the dll meta-backend with sane_frontend_env().
RunResult scanimage(const std::vector<std::string> &args, const std::vector<std::string> &extra_env = {},
                    double timeout_s = 120.0);

// True when the process is root of the machine, false when it is root only inside a user
// namespace that maps nothing but its own user (tests/isolate run by an ordinary user).
bool real_root();

// Directory of the built shared libraries and programs.
std::string lib_dir();
std::string bin_dir();
std::string source_dir();

} // namespace harness

#endif
