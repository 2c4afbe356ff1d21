// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The tool's commands with any arguments. Whatever an add writes must be one registration
// line that the tool's reader and the backend's reader both read as the entry the arguments
// gave; a refused command leaves the file as it was.
// Runs in a private file system (tests/isolate): it writes the fixed paths.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "enumdev_fuzz_hooks.h"
#include "fuzz_util.h"
#include "netlist.h"
#include "paths.h"
#include "tool.h"

namespace {

const char kOld[] = "DEVICE=Old , \"M1\" , Unknown , IP-ADDRESS=192.0.2.1 , FLAG=\n";

std::string read_file(const char *path) {
    std::string out;
    FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

std::string stripped(std::string s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r')
            out.push_back(c);
    return out;
}

// The value of the first argument beginning with `key`, up to a tab.
bool value_of(const std::vector<std::string> &args, const char *key, std::string *out) {
    for (const std::string &a : args) {
        if (a.compare(0, std::strlen(key), key) != 0)
            continue;
        *out = a.substr(std::strlen(key));
        *out = out->substr(0, out->find('\t'));
        return true;
    }
    return false;
}

sd_list *wildcard_models() {
    static sd_list *list = [] {
        sd_list *l = init_support_devices_list();
        char any[] = "0x0101,$FL,1,\"*\",1,1";
        return add_element(l, any);
    }();
    return list;
}

// A model name the backend can read: not empty, and only the characters of its scan set
// (letters, digits, blank, "*()_#%$>?" and the range from "+" to "<").
bool backend_model_text(const std::string &model) {
    if (stripped(model).empty())
        return false;
    for (unsigned char c : model)
        if (!std::isalnum(c) && std::strchr(" *()_#%$>?", c) == nullptr && !(c >= '+' && c <= '<'))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!fuzz::write_file(
            std::string(TAMRIX_TOOL_MODEL_DIR) + "/fuzz.ini",
            "[Support Model]\n0x3b5e:0x0101,X$FL-A,1,\"DS-100\",1,1\n0x0202,Y,1,\"Model Y 2\",1,1\n")) {
        std::fprintf(stderr, "cannot write the fixed paths: run through tests/isolate\n");
        std::exit(2);
    }
    // The tool's messages are not the point here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::exit(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const kOptions[] = {"-a", "-a", "-a", "-a", "-a", "-r", "-LI", "-LO"};
    fuzz::Input in{data, size};
    std::vector<std::string> args = {"tamrixscan4config", kOptions[in.byte() % 8]};
    while (in.size > 0 && args.size() < 8)
        args.push_back(in.text(200));
    if (args[1] == "-a" && (args.size() < 3 || args[2].find('=') == std::string::npos))
        return 0; // that starts the network configuration program
    if (!fuzz::write_file(TAMRIX_TOOL_NETDEVICE_FILE, kOld))
        fuzz::fail("registration file");

    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int status = run_tool(static_cast<int>(args.size()), argv.data());
    const std::string after = read_file(TAMRIX_TOOL_NETDEVICE_FILE);
    if (args[1] != "-a") {
        FUZZ_CHECK(status == 0, "");
        return 0;
    }
    if (status != 0) {
        FUZZ_CHECK(after == kOld, after);
        return 0;
    }

    // One new line, first, of the device-line form; the old line after it.
    const size_t end = after.find('\n');
    FUZZ_CHECK(end != std::string::npos && after.substr(end + 1) == kOld, after);
    const std::string line = after.substr(0, end + 1);
    FUZZ_CHECK(line.compare(0, 7, "DEVICE=") == 0, line);

    std::string name, model, ip, nodename;
    const bool has_name = value_of(args, "name=", &name);
    value_of(args, "model=", &model);
    const bool has_ip = value_of(args, "ip=", &ip) && !ip.empty();
    const bool has_node = value_of(args, "nodename=", &nodename) && !stripped(nodename.substr(0, 63)).empty();
    FUZZ_CHECK(has_ip || has_node, line);

    // Values as the tool takes them: cut to their buffers, blanks removed where it removes them.
    // Without a name the name is the quoted model as given, blanks included.
    name =
        (has_name && !name.empty()) ? name.substr(0, 63) : ("\"" + model.substr(0, 61) + "\"").substr(0, 63);
    nodename = stripped(nodename.substr(0, 63));
    ip = stripped(ip);
    const std::string where = has_node ? nodename : ip;
    // A name with blanks (a model name with blanks and no name given) is read up to its first
    // blank by both readers, as the file format has it.
    if (name.find(' ') != std::string::npos)
        return 0;

    // The tool's reader.
    fuzz::Stream file(after);
    FUZZ_CHECK(read_registration_stream(file.fp) == 2, after);
    char got[64];
    FUZZ_CHECK(get_registration_field(0, REG_FIELD_NAME, got, sizeof got) != nullptr, line);
    FUZZ_CHECK(name == got, line);
    FUZZ_CHECK(get_registration_field(0, has_node ? REG_FIELD_NODENAME : REG_FIELD_ADDRESS, got,
                                      sizeof got) != nullptr,
               line);
    FUZZ_CHECK(where == got, line);
    free_registration_list();

    // The backend's reader: the same name and where, for every model it can read.
    if (backend_model_text(model)) {
        std::memset(&available_scanner_list, 0, sizeof available_scanner_list);
        FUZZ_CHECK(parse_registration_line(line.c_str(), wildcard_models(), 1) == 1, line);
        const AvailableScanner *s = select_available_scanner(0);
        std::string shown = name;
        if (shown[0] == '"')
            shown = shown.substr(1, shown.find('"', 1) - 1);
        FUZZ_CHECK(shown == s->name, line);
        FUZZ_CHECK(where.substr(0, 31) == reinterpret_cast<const char *>(s->location), line);
    }
    return 0;
}
