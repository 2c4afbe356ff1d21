#include "diagnosis.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modellist.h"
#include "netlist.h"
#include "textutil.h"

namespace {

const char kSeparator[] = "-----------------------------";

// Blanks after a column of `length` characters.
void print_filler(size_t length) {
    size_t blanks = length <= 18 ? 20 - length : 1;
    for (size_t i = 0; i < blanks; ++i) std::putchar(' ');
}

void separator() {
    std::puts(kSeparator);
    std::fflush(stdout);
}

}  // namespace

void run_and_echo(const char *command_line) {
    std::puts(command_line);
    std::fflush(stdout);
    int ignored = std::system(command_line);
    (void)ignored;
}

void print_model_list() {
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
    for (int i = count - 1; i >= 0; --i) {
        char name[64], target[64];
        get_registration_field(i, REG_FIELD_NAME, name, sizeof name);
        std::printf("test %s\n", name);
        if (get_registration_field(i, REG_FIELD_NODENAME, target, sizeof target) == nullptr)
            get_registration_field(i, REG_FIELD_ADDRESS, target, sizeof target);
        if (target[0] == '\0') continue;
        if (target[0] == '-') {
            // ping would read it as one of its options
            std::printf("skipped %s\n", target);
            continue;
        }
        std::printf("ping %s -w 10\n\n", target);
        const char *args[] = {"ping", target, "-w", "10", nullptr};
        spawn_and_wait("ping", args, true);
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
    load_model_list();
    if (level > 2) print_model_list();
    std::puts(kSeparator);
    if (level > 2) list_network_devices();
    std::puts("ping");
    ping_network_devices();
}
