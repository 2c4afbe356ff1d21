// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception

#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>

// Gives the tests their file helpers, a standard error capture and two ways to run a program. Both
// run() and start() merge the environment and build the exec vectors before they fork, and the
// child calls die_with_parent() before it redirects its descriptors. run() then collects output
// through pipes until both close or the deadline passes, whereas start() returns at once and
// leaves the output in a file. scanimage() is run() with the environment of sane_frontend_env().
extern char **environ;

namespace harness {

// A variable that is set but empty counts as unset, so the fallback applies to it too.
static std::string env_or(const char *name, const char *fallback) {
    const char *v = getenv(name);
    return (v && *v) ? v : fallback;
}

std::string lib_dir() {
    return env_or("TAMRIX_LIB_DIR", TAMRIX_LIB_DIR);
}
std::string bin_dir() {
    return env_or("TAMRIX_BIN_DIR", TAMRIX_BIN_DIR);
}
std::string source_dir() {
    return env_or("TAMRIX_SOURCE_DIR", TAMRIX_SOURCE_DIR);
}

bool real_root() {
    // The initial namespace maps every id onto itself: "0 0 4294967295".
    std::string map = read_file("/proc/self/uid_map");
    // Being effective user 0 is not enough, since a user namespace can map an ordinary user to 0.
    // A map of "0 1000 1" gives outside = 1000 and count = 1, so the answer is false.
    unsigned long inside = 1, outside = 1, count = 0;
    return geteuid() == 0 && sscanf(map.c_str(), "%lu %lu %lu", &inside, &outside, &count) == 3 &&
           inside == 0 && outside == 0 && count == 4294967295UL;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t pos = 0;
    // A final line feed leaves pos at text.size(), so no empty last line is added: "a\nb\n" moves
    // pos from 0 to 2 to 4 and stops.
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

StderrCapture::StderrCapture() {
    fflush(stderr);
    char name[] = "/tmp/stderr-capture-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return; // nothing captured: text() gives ""
    path_ = name;
    // The duplicate keeps the original standard error reachable; a value of 0 or more also marks
    // the capture as running.
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture() {
    restore();
    if (!path_.empty())
        unlink(path_.c_str());
}

std::string StderrCapture::text() {
    restore();
    return path_.empty() ? std::string() : read_file(path_);
}

// Both text() and the destructor call this; setting saved_ back to -1 turns the second call into a
// no-op.
void StderrCapture::restore() {
    if (saved_ < 0)
        return;
    // Flushed while descriptor 2 is still the capture file, or buffered text would land on the
    // real standard error.
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
}

bool make_dirs(const std::string &path) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 steps over a leading slash. "/tmp/a" yields "/tmp" and then, with
        // pos at npos, the whole path.
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (cur.empty())
            continue;
        if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool write_file(const std::string &path, const std::string &content) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(path.substr(0, slash)))
        return false;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t off = 0;
    // write() may take fewer bytes than offered, so the loop goes on from off until all are
    // written.
    while (off < content.size()) {
        ssize_t n = write(fd, content.data() + off, content.size() - off);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

std::string read_file(const std::string &path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The monotonic clock keeps run()'s deadline unaffected by changes to the system time.
static double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Our environment, with the extra entries replacing same-named ones.
static std::vector<std::string> merged_env(const std::vector<std::string> &extra_env) {
    std::vector<std::string> env;
    // Inherited entries whose name occurs in extra_env are dropped, not just followed by the new
    // value, because a lookup in an environment with duplicates usually finds the first.
    for (char **e = environ; *e; ++e) {
        std::string s(*e);
        std::string key = s.substr(0, s.find('='));
        bool replaced = false;
        for (const auto &x : extra_env)
            if (x.substr(0, x.find('=')) == key)
                replaced = true;
        if (!replaced)
            env.push_back(s);
    }
    for (const auto &x : extra_env)
        env.push_back(x);
    return env;
}

// Null-terminated argument and environment vectors for execve, pointing into the strings
// the object keeps.
struct ExecVectors {
    // args and envp point into these strings, so the strings must not change once the constructor
    // has run, and the object must outlive the exec call. A copy's pointers would still refer to
    // the source object.
    std::vector<std::string> argv_text, env_text;
    std::vector<char *> args, envp;
    ExecVectors(const std::vector<std::string> &argv, std::vector<std::string> env)
        : argv_text(argv), env_text(std::move(env)) {
        for (auto &s : argv_text)
            args.push_back(const_cast<char *>(s.c_str()));
        args.push_back(nullptr);
        for (auto &s : env_text)
            envp.push_back(const_cast<char *>(s.c_str()));
        envp.push_back(nullptr);
    }
};

void die_with_parent(pid_t parent) {
    // The signal is requested before the parent is checked: a parent that ended before the request
    // sends none, and only the changed getppid() reveals that.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
}

pid_t start(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
            const std::string &output_path) {
    if (argv.empty())
        return -1;
    ExecVectors exec(argv, merged_env(extra_env));
    char **args = exec.args.data();
    char **envp = exec.envp.data();
    int fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        die_with_parent(parent);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execve(args[0], args, envp);
        // A failed exec shows up as exit status 127 of the child; start() has still returned a
        // valid pid.
        _exit(127);
    }
    close(fd);
    return pid;
}

RunResult run(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
              double timeout_s, const std::string &stdin_text) {
    RunResult r;
    if (argv.empty())
        return r;
    int out_p[2], err_p[2], in_p[2];
    // Close-on-exec removes the child's spare pipe ends. If the program kept the write end of its
    // own standard input, it would never read end of file there.
    if (pipe2(out_p, O_CLOEXEC) || pipe2(err_p, O_CLOEXEC) || pipe2(in_p, O_CLOEXEC))
        return r;

    ExecVectors exec(argv, merged_env(extra_env));
    char **args = exec.args.data();
    char **envp = exec.envp.data();

    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        die_with_parent(parent);
        dup2(in_p[0], 0);
        dup2(out_p[1], 1);
        dup2(err_p[1], 2);
        // A process group of its own lets the timeout kill the program's descendants along with
        // it.
        setpgid(0, 0);
        // PATH lookup with the child's own PATH.
        for (auto &s : exec.env_text)
            if (s.rfind("PATH=", 0) == 0)
                setenv("PATH", s.c_str() + 5, 1);
        // execvpe() searches the PATH of the calling process, not the one in envp, hence the
        // setenv() before it.
        execvpe(args[0], args, envp);
        _exit(127);
    }
    // The parent must drop its copies of the child's ends, or the output pipes would never report
    // end of file.
    close(in_p[0]);
    close(out_p[1]);
    close(err_p[1]);
    if (pid < 0) {
        close(in_p[1]);
        close(out_p[0]);
        close(err_p[0]);
        return r;
    }
    if (!stdin_text.empty()) {
        // A child that exits without reading its input would otherwise end the test by SIGPIPE.
        // The setting stays in force for the whole process afterwards.
        signal(SIGPIPE, SIG_IGN);
        ssize_t ignored = write(in_p[1], stdin_text.data(), stdin_text.size());
        (void)ignored;
    }
    close(in_p[1]);

    double deadline = now_s() + timeout_s;
    struct pollfd fds[2] = {{out_p[0], POLLIN, 0}, {err_p[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        double left = deadline - now_s();
        if (left <= 0) {
            r.timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        // The extra millisecond stops a remainder below 1 ms from becoming a zero timeout and a
        // busy loop: 0.0004 s gives 1, not 0.
        int n = poll(fds, 2, static_cast<int>(left * 1000) + 1);
        if (n < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            // End of file or an error retires this pipe; poll() ignores entries with a negative
            // descriptor.
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    // A program killed at the deadline by SIGKILL (9) reports 128 + 9 = 137, with timed_out set.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::vector<std::string> sane_frontend_env(const std::string &config_dir) {
    write_file(config_dir + "/dll.conf", "tamrix4\n");
    std::vector<std::string> env = {
        "SANE_CONFIG_DIR=" + config_dir,
        "LD_LIBRARY_PATH=" + lib_dir(),
    };
    // An empty value means no preloading, and the sanitizer options are then left out as well.
    std::string preload = env_or("TAMRIX_PRELOAD", TAMRIX_PRELOAD);
    if (!preload.empty()) {
        env.push_back("LD_PRELOAD=" + preload);
        // scanimage itself is not ours: only our library's faults should fail a test.
        env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:exitcode=99");
        env.push_back("TSAN_OPTIONS=exitcode=99");
    }
    return env;
}

RunResult scanimage(const std::vector<std::string> &args, const std::vector<std::string> &extra_env,
                    double timeout_s) {
    std::vector<std::string> argv = {"scanimage"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = sane_frontend_env("/tmp/tamrix-sane-config");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return run(argv, env, timeout_s);
}

} // namespace harness
