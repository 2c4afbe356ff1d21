// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Runs the backend's mDNS discovery inside avahi-sandbox and prints what it found, one
// line per fact, for mdns_test to check. Actions run in the order given:
//   browse              get_avahi_device_list("_scanner._tcp"):
//                       "browse null|list <count> <ms>" and "entry\t<name>\t<address>\t<model>"
//   mdns MAX            enum_my_net_scanner_from_mdns(MAX, model list, Other):
//                       "mdns <result> <ms>"
//   enum                initialize_available_scanners(): "enum <count> <ms>" and
//                       "scanner\t<name>\t<model>\t<vendor>\t<type>\t<location text>"
//   settings TEXT       writes TEXT (with "\n" for line ends) as the settings file
//   stop-daemon         stops avahi-daemon (SIGSTOP)
//   stop-daemon-in MS   stops avahi-daemon MS milliseconds later, while the next actions run
//   late-host ADDR NAME once the browse reports its first answer complete while resolvers
//                       are still running, adds "ADDR NAME" to the sandbox's hosts file and
//                       makes the daemon reload it
// Trace lines go to the log file.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "avahi.h"
#include "enumdev.h"
#include "harness.h"
#include "modelenum.h"
#include "paths.h"
#include "writelog.h"

namespace {

double now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

pid_t daemon_pid() {
    const char *p = getenv("AVAHI_DAEMON_PID");
    return (p && *p) ? static_cast<pid_t>(atoi(p)) : 0;
}

std::string unescape(const char *text) {
    std::string out;
    for (const char *c = text; *c; ++c) {
        if (c[0] == '\\' && c[1] == 'n') {
            out += '\n';
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}

// Waits (at most 10 s) for the trace line of an incomplete first answer, then publishes
// the host that the waiting resolver needs.
void publish_late(std::string line, std::string hosts_file) {
    for (int i = 0; i < 1000; ++i) {
        std::string log = harness::read_file(TAMRIX_LOG_FILE);
        size_t at = log.find("AVAHI_BROWSER_ALL_FOR_NOW: ");
        if (at != std::string::npos) {
            if (atoi(log.c_str() + at + strlen("AVAHI_BROWSER_ALL_FOR_NOW: ")) > 0) {
                std::string hosts = harness::read_file(hosts_file);
                harness::write_file(hosts_file, hosts + line + "\n");
                if (daemon_pid() > 0)
                    kill(daemon_pid(), SIGHUP);
                printf("late-host published\n");
            } else {
                printf("late-host not needed\n");
            }
            return;
        }
        usleep(10000);
    }
    printf("late-host timed out\n");
}

} // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    nLogFile = 3;
    std::thread late;
    for (int i = 1; i < argc; ++i) {
        std::string action = argv[i];
        if (action == "browse") {
            double t0 = now_ms();
            avahi_device_list *list = get_avahi_device_list("_scanner._tcp");
            double ms = now_ms() - t0;
            printf("browse %s %d %.0f\n", list ? "list" : "null", list ? list->count : 0, ms);
            for (int k = 0; list && k < list->count; ++k)
                printf("entry\t%s\t%s\t%s\n", list->entries[k].name, list->entries[k].address,
                       list->entries[k].model);
            free_avahi_device_list(list);
        } else if (action == "mdns" && i + 1 < argc) {
            int max = atoi(argv[++i]);
            sd_list *models = init_support_devices_list();
            scan_model_directory(&models);
            memset(&available_scanner_list, 0, sizeof available_scanner_list);
            double t0 = now_ms();
            int r = enum_my_net_scanner_from_mdns(max, models, 0);
            printf("mdns %d %.0f\n", r, now_ms() - t0);
            delete_support_devices_list(models);
        } else if (action == "enum") {
            double t0 = now_ms();
            initialize_available_scanners();
            printf("enum %d %.0f\n", available_scanner_list.count, now_ms() - t0);
            for (int k = 0; k < available_scanner_list.count; ++k) {
                const AvailableScanner &s = available_scanner_list.scanners[k];
                printf("scanner\t%s\t%s\t%s\t%d\t%s\n", s.name, s.model, s.vendor, s.type,
                       s.type == SCANNER_TYPE_NET ? reinterpret_cast<const char *>(s.location) : "");
            }
        } else if (action == "settings" && i + 1 < argc) {
            harness::write_file(TAMRIX_SETTINGS_FILE, unescape(argv[++i]));
        } else if (action == "stop-daemon") {
            if (daemon_pid() <= 0 || kill(daemon_pid(), SIGSTOP) != 0) {
                printf("stop-daemon failed\n");
                return 2;
            }
        } else if (action == "stop-daemon-in" && i + 1 < argc) {
            const int ms = atoi(argv[++i]);
            if (daemon_pid() <= 0) {
                printf("stop-daemon failed\n");
                return 2;
            }
            late = std::thread([ms] {
                usleep(static_cast<useconds_t>(ms) * 1000);
                if (kill(daemon_pid(), SIGSTOP) != 0)
                    printf("stop-daemon failed\n");
            });
        } else if (action == "late-host" && i + 2 < argc) {
            std::string line = std::string(argv[i + 1]) + " " + argv[i + 2];
            i += 2;
            late = std::thread(publish_late, line, "/etc/avahi/hosts");
        } else {
            fprintf(stderr, "mdns_probe: bad action %s\n", action.c_str());
            return 2;
        }
    }
    if (late.joinable())
        late.join();
    return 0;
}
