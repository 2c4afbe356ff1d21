// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// A network namespace holding only the loopback interface, for the tests that run a daemon
// on it. Bringing the loopback up takes CAP_NET_ADMIN over the namespace: root has it on a
// machine, an ordinary user has it in the user namespace tests/isolate gives it, and root in
// a container that drops it (a default systemd-nspawn or docker container) lacks it.
#ifndef TAMRIX_TESTS_NETNS_H
#define TAMRIX_TESTS_NETNS_H

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>

#include "harness.h"

namespace netns {

// Whether the effective capabilities of this process hold CAP_NET_ADMIN (bit 12).
inline bool has_net_admin() {
    std::string status = harness::read_file("/proc/self/status");
    size_t at = status.find("\nCapEff:");
    unsigned long long caps = 0;
    return at != std::string::npos && sscanf(status.c_str() + at + 8, "%llx", &caps) == 1 &&
           (caps >> 12 & 1) != 0;
}

inline const char kNoNetAdmin[] = "root without CAP_NET_ADMIN (a container's root) cannot bring up a "
                                  "network namespace's loopback";

inline bool write_proc(const char *path, const std::string &text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Moves this process into a network namespace of its own with the loopback up. Without
// CAP_NET_ADMIN it first enters a user namespace that maps its own ids to root, as an
// ordinary user's test runs (the process must be single-threaded for that). Returns "" or
// why it cannot; `*skip` is set when the reason is the missing capability, not a fault.
inline std::string enter_loopback_only(bool *skip) {
    *skip = false;
    if (!has_net_admin()) {
        uid_t uid = geteuid();
        gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER) != 0) {
            *skip = true;
            return std::string(kNoNetAdmin) + ", and no user namespace can be made: " + strerror(errno);
        }
        if (!write_proc("/proc/self/setgroups", "deny") ||
            !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return std::string(kNoNetAdmin) + ", and the user namespace's ids cannot be mapped";
    }
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("cannot make a network namespace: ") + strerror(errno);
    harness::RunResult lo = harness::run({"ip", "link", "set", "lo", "up"});
    if (lo.status != 0)
        return "ip link set lo up: " + lo.err;
    return "";
}

} // namespace netns

#endif
