// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// What the tool prints to help find out why a scanner is not offered: the diagnosis report
// (the fixed system commands, echoed and run through the command interpreter, then the
// model list and the registered scanners at level 3), the device list, and the ping of the
// registered scanners, from the last entry to the first. ping is started directly with the
// target as one argument, never through the interpreter. None of this reports a failure: a
// program that cannot be run says so in one line on standard error and the report goes on.

#include "diagnosis.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "modellist.h"
#include "netlist.h"
#include "textutil.h"

namespace {

// Prints the diagnosis report: fixed system commands run through the shell, then the model list,
// the registered devices and a ping of each usable target. diagnose sets the order and loads the
// model list itself, while registrations are read by index through get_registration_field. Ping is
// located on PATH and started with an argument array, because its target comes from the
// registrations and must not enter a shell command line.
const char kSeparator[] = "-----------------------------";

// Blanks after a column of `length` characters.
void print_filler(size_t length) {
    // Pads to a 20-character column: 5 characters get 15 blanks and 18 get 2. Longer text still
    // gets one blank, so neighbouring columns never touch.
    size_t blanks = length <= 18 ? 20 - length : 1;
    for (size_t i = 0; i < blanks; ++i)
        std::putchar(' ');
}

void separator() {
    std::puts(kSeparator);
    // A child process writes to the same output on its own, so text still buffered here would
    // appear after the child's output.
    std::fflush(stdout);
}

// Finds `program` as execvp would: the PATH directories in order (a name holding '/' as
// given). Fills `out` and returns 0, or returns the reason it cannot be run (an errno value).
int locate_program(const char *program, char *out, size_t capacity) {
    if (std::strchr(program, '/') != nullptr) {
        std::snprintf(out, capacity, "%s", program);
        return access(out, X_OK) == 0 ? 0 : errno;
    }
    const char *path = std::getenv("PATH");
    if (path == nullptr || *path == '\0')
        path = "/usr/bin:/bin";
    // A file that exists but can't be executed changes the reason to EACCES, yet the search goes
    // on, since a later directory may hold a usable one.
    int reason = ENOENT;
    for (const char *dir = path;;) {
        const char *end = std::strchr(dir, ':');
        size_t len = end != nullptr ? static_cast<size_t>(end - dir) : std::strlen(dir);
        // An empty PATH entry gets no slash, so the bare name is tried in the current directory:
        // "/usr/bin::/bin" gives "/usr/bin/ping", "ping", "/bin/ping".
        int n =
            std::snprintf(out, capacity, "%.*s%s%s", static_cast<int>(len), dir, len > 0 ? "/" : "", program);
        struct stat st;
        // A path cut by snprintf could name a different file, so it is not tried. Directories can
        // pass the X_OK test as well, hence the check for a regular file.
        if (n > 0 && static_cast<size_t>(n) < capacity && stat(out, &st) == 0 && S_ISREG(st.st_mode)) {
            if (access(out, X_OK) == 0)
                return 0;
            reason = EACCES;
        }
        if (end == nullptr)
            break;
        dir = end + 1;
    }
    // Drops the last candidate tried: ping_network_devices takes an empty buffer to mean that no
    // path has been found yet.
    out[0] = '\0';
    return reason;
}

} // namespace

void run_and_echo(const char *command_line) {
    std::puts(command_line);
    std::fflush(stdout);
    int ignored = std::system(command_line);
    (void)ignored;
}

void print_model_list() {
    // An re or we of -1, left when the field is present but holds no number, prints as 0xffffffff.
    for (const ModelEntry *e = model_list_head(); e != nullptr; e = e->next)
        std::printf("MODEL:%s,ID:0x%x:0x%x,TYPE:%d,RE:0x%x,WE:0x%x FL:%s,CM:%s,%s,%s\n", e->name,
                    e->vendor_id, e->product_id, e->type, static_cast<unsigned int>(e->re),
                    static_cast<unsigned int>(e->we), e->fl, e->cm[0], e->cm[1], e->cm[2]);
}

int list_network_devices() {
    const int count = count_registrations();
    std::puts("\nDevices on network");
    for (int i = 0; i < count; ++i) {
        char name[64], model[64], address[64], nodename[64];
        get_registration_field(i, REG_FIELD_NAME, name, sizeof name);
        get_registration_field(i, REG_FIELD_MODEL, model, sizeof model);
        get_registration_field(i, REG_FIELD_ADDRESS, address, sizeof address);
        get_registration_field(i, REG_FIELD_NODENAME, nodename, sizeof nodename);
        std::printf("%3d %s", i, name);
        print_filler(std::strlen(name));
        std::printf("%s", model);
        print_filler(std::strlen(model));
        if (nodename[0] != '\0')
            std::printf("N:%s", nodename);
        else if (address[0] != '\0')
            std::printf("I:%s", address);
        std::putchar('\n');
    }
    return 1;
}

int ping_network_devices() {
    const int count = count_registrations();
    char ping[4096] = "";
    int cannot_start = -1; // why ping cannot be run (0: it can), once looked up
    for (int i = count - 1; i >= 0; --i) {
        char name[64], target[64];
        get_registration_field(i, REG_FIELD_NAME, name, sizeof name);
        std::printf("test %s\n", name);
        if (get_registration_field(i, REG_FIELD_NODENAME, target, sizeof target) == nullptr)
            get_registration_field(i, REG_FIELD_ADDRESS, target, sizeof target);
        if (target[0] == '\0')
            continue;
        if (target[0] == '-') {
            // ping would read it as one of its options
            std::printf("skipped %s\n", target);
            continue;
        }
        std::printf("ping %s -w 10\n\n", target);
        if (cannot_start < 0)
            cannot_start = locate_program("ping", ping, sizeof ping);
        const char *args[] = {"ping", target, "-w", "10", nullptr};
        if (cannot_start != 0)
            say_cannot_run("ping", cannot_start);
        else if (spawn_and_wait(ping, args) == kCannotStart)
            say_cannot_run("ping", errno);
    }
    std::fflush(stdout);
    return 1;
}

void diagnose(int level) {
    separator();
    run_and_echo("cat /etc/fstab");
    separator();
    run_and_echo("sane-find-scanner");
    separator();
    run_and_echo("ls -R -all /proc/bus/usb");
    separator();
    run_and_echo("cat /proc/bus/usb/devices");
    separator();
    run_and_echo("scanimage -L");
    std::puts(kSeparator);
    // Must come before print_model_list, which only walks what is already loaded.
    load_model_list();
    if (level > 2)
        print_model_list();
    std::puts(kSeparator);
    if (level > 2)
        list_network_devices();
    std::puts("ping");
    ping_network_devices();
}
