// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// tamrixscan4config: registers network scanners for the backend, removes, lists and pings
// them, saves and loads labelled copies of the registration file, switches the log line,
// prints a diagnosis and starts the network configuration programs. One option per run.
#include <cstdio>
#include <cstring>

#include "diagnosis.h"
#include "modellist.h"
#include "netlist.h"
#include "registration.h"
#include "tool.h"

void print_usage() {
    // The first line has no line end of its own; every further line has one.
    static const char *const kLines[] = {
        "   OPTION:",
        "       -a name=FRIENDLY-NAME model=MODEL-NAME ip=xx.xx.xx.xx    ",
        "       -a name=FRIENDLY-NAME model=MODEL-NAME nodename=QVN_xxxxx ",
        "                   : Add network scanner",
        "       -r FRIENDLY-NAME [FRIENDLY-NAME ...]",
        "                   : Remove network scanner",
        "       -q          : Query network scanners",
        "       -d          : Diagnosis",
        "       -p          : Ping (for network scanners)  ",
        "       -s:[LABEL]  : Save current configuration",
        "       -l:[LABEL]  : Load saved configuration",
    };
    std::fputs("USAGE: tamrixscan4config [-OPTION]", stdout);
    for (const char *line : kLines)
        std::puts(line);
}

namespace {

// The option is the first argument when it has two characters, else its first three.
void option_of(int argc, char **argv, char (&option)[4]) {
    option[0] = '\0';
    if (argc < 2 || argv[1] == nullptr)
        return;
    const size_t len = std::strlen(argv[1]);
    if (len < 2)
        return;
    const size_t take = len == 2 ? 2 : 3;
    std::memcpy(option, argv[1], take);
    option[take] = '\0';
}

int run_option(int argc, char **argv) {
    char option[4];
    option_of(argc, argv, option);
    if (std::strcmp(option, "-a") == 0) {
        if (argc < 3)
            return run_net_config_tool(nullptr);
        if (std::strchr(argv[2], '=') != nullptr)
            return add_network_scanner(argv, argc);
        return run_net_config_tool(argv[2]);
    }
    if (std::strcmp(option, "-r") == 0)
        return remove_network_scanners(argv, argc);
    if (std::strcmp(option, "-q") == 0)
        return query_network_scanners();
    if (std::strcmp(option, "-p") == 0) {
        ping_network_devices();
        return 0;
    }
    if (std::strcmp(option, "-d") == 0) {
        diagnose(0);
        return 0;
    }
    if (std::strcmp(option, "-D3") == 0) {
        diagnose(3);
        return 0;
    }
    if (std::strcmp(option, "-s:") == 0) {
        load_model_list();
        return save_configuration(argv[1] + 3);
    }
    if (std::strcmp(option, "-l:") == 0)
        return load_configuration(argv[1] + 3);
    if (std::strcmp(option, "-LI") == 0)
        return log_on();
    if (std::strcmp(option, "-LO") == 0)
        return log_off();
    if (std::strcmp(option, "-i") == 0)
        return 0;
    print_usage();
    return 0;
}

} // namespace

int run_tool(int argc, char **argv) {
    const int status = run_option(argc, argv);
    free_model_list();
    free_registration_list();
    std::fflush(stdout);
    return status;
}
