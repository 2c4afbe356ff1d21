// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Start-up with long lists: 1000 registrations and 25,000 model lines against one
// registration and one model line, in the same run. The figure is the time of `scanimage -L`
// through the SANE dll meta-backend, the start-up a user waits for; the same ratio for
// sane_init, sane_get_devices and sane_exit in-process (against the simulated SDK) follows,
// where the baseline holds no process start at all. Every registration names the last model
// of the list, so each support check has the whole list to go through. Writes the lists at
// the driver's fixed paths: run it only inside tests/isolate (bench/startup/run), with the
// built libraries' directory as the argument.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sane/sane.h>

#include "paths.h"

namespace {

double now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool write_text(const std::string &path, const std::string &text) {
    std::string dir = path.substr(0, path.rfind('/'));
    std::string mk = "mkdir -p '" + dir + "'";
    if (std::system(mk.c_str()) != 0)
        return false;
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// The lists of one case: `models` model lines, `registrations` device lines naming the last.
bool write_lists(int models, int registrations) {
    std::string list = "[Support Model]\n";
    char line[160];
    for (int i = 0; i < models; ++i) {
        std::snprintf(line, sizeof line, "0x%04x,Model %d,1,\"QX %05d\",0,0\n", 0x1000 + i % 0xe000, i, i);
        list += line;
    }
    std::string regs;
    for (int i = 0; i < registrations; ++i) {
        std::snprintf(line, sizeof line,
                      "DEVICE=scanner%d , \"QX %05d\" , 0x3b5e:0x1000 , IP-ADDRESS=10.1.%d.%d , FLAG=\n", i,
                      models - 1, i / 250, i % 250 + 1);
        regs += line;
    }
    return write_text(std::string(TAMRIX_MODEL_DIR) + "/bench.ini", list) &&
           write_text(TAMRIX_BACKEND_NETDEVICE_FILE, regs);
}

// Best time of `runs` start-ups, in ms; `listed` the devices of the last one (-1: failed).
double best_startup(int runs, int *listed) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        *listed = -1;
        double t0 = now_ms();
        SANE_Int version = 0;
        const SANE_Device **devices = nullptr;
        if (sane_init(&version, nullptr) == SANE_STATUS_GOOD &&
            sane_get_devices(&devices, SANE_FALSE) == SANE_STATUS_GOOD) {
            *listed = 0;
            while (devices[*listed] != nullptr)
                ++*listed;
        }
        sane_exit();
        best = std::min(best, now_ms() - t0);
    }
    return best;
}

// Best time of `runs` runs of scanimage -L, in ms (-1: it failed).
double best_scanimage(int runs, const std::string &lib_dir) {
    static const std::string config = "/tmp/bench-startup-sane";
    if (!write_text(config + "/dll.conf", "tamrix4\n"))
        return -1;
    std::string env_config = "SANE_CONFIG_DIR=" + config;
    std::string env_lib = "LD_LIBRARY_PATH=" + lib_dir;
    std::string env_path = std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    char *envp[] = {&env_config[0], &env_lib[0], &env_path[0], nullptr};
    char arg0[] = "scanimage";
    char arg1[] = "-L";
    char *argv[] = {arg0, arg1, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    double best = 1e30;
    for (int r = 0; r < runs && best >= 0; ++r) {
        double t0 = now_ms();
        pid_t pid;
        int status = 0;
        if (posix_spawnp(&pid, "scanimage", &actions, nullptr, argv, envp) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            best = -1;
        else
            best = std::min(best, now_ms() - t0);
    }
    posix_spawn_file_actions_destroy(&actions);
    return best;
}

} // namespace

int main(int argc, char **argv) {
    const std::string lib_dir = argc > 1 ? argv[1] : ".";
    const int kModels = 25000;
    const int kRegistrations = 1000;
    int listed_small = 0;
    int listed_large = 0;
    if (!write_lists(1, 1))
        return 2;
    best_scanimage(3, lib_dir); // warm-up: the file cache
    const double front_small = best_scanimage(20, lib_dir);
    const double small = best_startup(30, &listed_small);
    if (!write_lists(kModels, kRegistrations))
        return 2;
    const double front_large = best_scanimage(10, lib_dir);
    const double large = best_startup(10, &listed_large);
    if (front_small <= 0 || front_large <= 0) {
        std::fprintf(stderr, "bench_startup: scanimage -L failed\n");
        return 1;
    }
    std::printf("scanimage -L, 1 registration x 1 model line:          %8.2f ms\n", front_small);
    std::printf("scanimage -L, %d registrations x %d model lines: %8.2f ms\n", kRegistrations, kModels,
                front_large);
    std::printf("start-up ratio: %.1f (goal <= 8)\n", front_large / front_small);
    std::printf(
        "in-process sane_init to sane_exit: %.2f ms (%d listed) and %.2f ms (%d listed), ratio %.1f\n", small,
        listed_small, large, listed_large, large / small);
    return 0;
}
