// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The tool's commands that change the registration file: add, remove, log on and log off
// each hold the registration lock, build the new content in a staging file in the temporary
// directory and have regfile write it over the file; save and load copy the file to and
// from a labelled copy in the tool's directory, under the same lock. Also the hand-over to
// the maker's network configuration programs (-a without a registration, -q).
//
// An add is checked whole before anything is written: the friendly name, the model and node
// name (no text that would break a line's fields), the address, and a name that the backend
// could read. A refused add prints one line and leaves the file as it was. An add of a model
// that the backend's model lists lack is made, with a warning that the backend will not
// list the scanner.

#include "registration.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "modellist.h"
#include "netlist.h"
#include "paths.h"
#include "regfile.h"
#include "textutil.h"

namespace {

const char kLogLine[] = "log=/tmp/qv_sane.log , 1 , w\n";

// The staging file of one editing command: created exclusively in the temporary directory,
// removed when the command ends.
struct Staging {
    char path[sizeof TAMRIX_TOOL_TEMPFILE_TEMPLATE];
    bool made = false;
    Staging() {
        std::snprintf(path, sizeof path, "%s", TAMRIX_TOOL_TEMPFILE_TEMPLATE);
        int fd = mkstemp(path);
        if (fd >= 0) {
            close(fd);
            made = true;
        }
    }
    ~Staging() {
        if (made)
            unlink(path);
    }
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;
};

// Holds the registration lock for one command.
struct Locked {
    RegLock lock;
    bool held;
    Locked() { held = lock_registration(&lock) == 0; }
    ~Locked() { unlock_registration(&lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

// Runs one editing command: `edit` gets the path of a fresh staging file and works under
// the registration lock. 1 when the lock or the staging file cannot be had. The staging file
// is made once the lock is held, so that every staging file found then is left from an edit
// that was killed (the lock removes those).
template <class Edit> int edit_registration(Edit edit) {
    Locked locked;
    if (!locked.held)
        return 1;
    Staging staging;
    if (!staging.made)
        return 1;
    return edit(staging.path);
}

// A model or node name is written between the separators of one registration line: it may
// hold no double quote, no comma, no control character, and no "=" (the readers find the
// address or node name field by its "IP-ADDRESS=" or "NODENAME=" anywhere in the line).
bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

bool fits_registration_line(const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p)
        if (*p == '"' || *p == ',' || *p == '=' || is_control(*p))
            return false;
    return true;
}

// The value (after the key) of the first argument that begins with `key`, or null.
const char *find_argument(char **args, int count, const char *key) {
    if (args == nullptr || key == nullptr)
        return nullptr;
    const size_t key_len = std::strlen(key);
    for (int i = 0; i < count; ++i)
        if (args[i] != nullptr && std::strncmp(args[i], key, key_len) == 0)
            return args[i] + key_len;
    return nullptr;
}

// The whole value of the first argument that begins with `key` (up to a tab or the end), or
// the empty text.
std::string whole_argument_value(char **args, int count, const char *key) {
    const char *value = find_argument(args, count, key);
    return value != nullptr ? std::string(value, std::strcspn(value, "\t")) : std::string();
}

// The fields of one add, as the arguments give them and as they are written.
struct NewRegistration {
    char name[64] = "";
    char model[64] = ""; // model[0] is kept for the opening quote
    char address[30] = "";
    char nodename[64] = "";
    char ids[32] = "";
    std::string whole_address; // the address judged whole: a value longer than the buffer is no address
};

void read_add_arguments(char **args, int count, NewRegistration *reg) {
    get_argument_value(args, count, "name=", reg->name, sizeof reg->name);
    get_argument_value(args, count, "model=", reg->model + 1, sizeof reg->model - 2);
    reg->whole_address = whole_argument_value(args, count, "ip=");
    get_argument_value(args, count, "ip=", reg->address, sizeof reg->address);
    get_argument_value(args, count, "nodename=", reg->nodename, sizeof reg->nodename);
}

// The checks of the given texts before anything is made of them: false after the message.
bool arguments_acceptable(NewRegistration *reg) {
    if (reg->name[0] != '\0') {
        if (!is_valid_friendly_name(reg->name)) {
            std::puts("Invalid name");
            return false;
        }
        char found[64];
        if (find_registration_field(reg->name, REG_FIELD_NAME, found, sizeof found) != nullptr) {
            std::printf("\"%s\" is already registered.\n", reg->name);
            return false;
        }
    }
    if (!fits_registration_line(reg->model + 1)) {
        std::puts("Invalid model name");
        return false;
    }
    if (!fits_registration_line(reg->nodename)) {
        std::puts("Invalid NODENAME");
        return false;
    }
    // A node name of blanks only is no node name (it would be written empty).
    strip_blanks(reg->nodename);
    if (reg->address[0] == '\0' && reg->nodename[0] == '\0') {
        std::puts("Invalid IP address or NODENAME");
        return false;
    }
    return true;
}

// Quotes the model, looks up its product ids and, without a name, makes the quoted model the
// name. The backend reads a name only up to its first blank, and the rest of such a line
// then as no model: a name from a model with a blank is refused (false after the message).
bool complete_fields(NewRegistration *reg) {
    char *model = reg->model;
    model[0] = '"';
    const size_t len = std::strlen(model);
    model[len] = '"';
    model[len + 1] = '\0';

    unsigned int vendor_id = 0, product_id = 0;
    if (get_model_ids(model, &vendor_id, &product_id))
        std::snprintf(reg->ids, sizeof reg->ids, "0x%x:0x%x", vendor_id, product_id);
    else
        std::snprintf(reg->ids, sizeof reg->ids, "Unknown");

    if (reg->name[0] == '\0') {
        if (std::strchr(model, ' ') != nullptr) {
            std::printf("Invalid name: the model %s holds a blank; give the scanner a name with name=\n",
                        model);
            return false;
        }
        copy_cut(reg->name, sizeof reg->name, model);
    }
    strip_blanks(model);
    strip_blanks(reg->address);
    strip_blanks(reg->ids);
    return true;
}

// The registration is made as asked; a model that none of the backend's model lists names
// (nor admits by a wildcard entry) is a scanner the backend never offers: said in one line.
void warn_unless_backend_lists(const char *quoted_model) {
    std::string name = quoted_model;
    if (name.size() >= 2)
        name = name.substr(1, name.size() - 2);
    if (backend_listing(name.c_str()) != BACKEND_NOT_LISTED)
        return;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "tamrixscan4config: warning: the model %s is in none of the backend's model lists "
                 "(%s/*.ini): the backend will not list this scanner\n",
                 quoted_model, TAMRIX_MODEL_DIR);
}

int add_with_staging(char **args, int count, const char *staging) {
    load_model_list();
    NewRegistration reg;
    read_add_arguments(args, count, &reg);
    const bool address_given = reg.address[0] != '\0';
    if (!arguments_acceptable(&reg) || !complete_fields(&reg))
        return 1;
    if (address_given &&
        (reg.whole_address.size() >= sizeof reg.address || !is_valid_ip_address(reg.address))) {
        strip_blanks(&reg.whole_address[0]);
        std::printf("Invalid IP address (%s)\n", reg.whole_address.c_str());
        return 1;
    }

    const char *flag = get_model_flag(reg.model);
    if (flag == nullptr)
        flag = "";
    FILE *out = std::fopen(staging, "w");
    if (out == nullptr)
        return 1;
    if (reg.nodename[0] != '\0')
        std::fprintf(out, "DEVICE=%s , %s , %s , NODENAME=%s , FLAG=%s\n", reg.name, reg.model, reg.ids,
                     reg.nodename, flag);
    else
        std::fprintf(out, "DEVICE=%s , %s , %s , IP-ADDRESS=%s , FLAG=%s\n", reg.name, reg.model, reg.ids,
                     reg.address, flag);
    if (std::fclose(out) != 0)
        return 1;

    if (stage_registration_file(staging, "a") != 0 || rewrite_registration_file(staging, nullptr) != 0)
        return 1;
    warn_unless_backend_lists(reg.model);
    return 0;
}

// A label names a file in the tool's directory: it may not lead out of it.
bool label_path(const char *label, char *out, size_t size) {
    if (std::strchr(label, '/') != nullptr || std::strcmp(label, "..") == 0)
        return false;
    // A control character (a line feed, say) makes no file name anyone can type.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(label); *p != '\0'; ++p)
        if (is_control(*p))
            return false;
    int n = std::snprintf(out, size, "%s%s%s", TAMRIX_TOOL_DIR, label, kSavedCopySuffix);
    return n >= 0 && static_cast<size_t>(n) < size;
}

} // namespace

void get_argument_value(char **args, int count, const char *key, char *out, int capacity) {
    const char *value = find_argument(args, count, key);
    if (value == nullptr || out == nullptr || capacity <= 0)
        return;
    int n = 0;
    while (value[n] != '\0' && value[n] != '\t' && n < capacity - 1) {
        out[n] = value[n];
        ++n;
    }
    out[n] = '\0';
}

int is_valid_friendly_name(const char *name) {
    if (name == nullptr || name[0] == '\0')
        return 0;
    for (const char *p = name; *p != '\0'; ++p) {
        const char c = *p;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok)
            return 0;
    }
    return 1;
}

int is_valid_ip_address(const char *text) {
    if (text == nullptr)
        return 0;
    const size_t len = std::strlen(text);
    if (len < 7)
        return 0;
    int dots = 0;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == '.') {
            ++dots;
            if (i + 1 < len && text[i + 1] == '.')
                return 0;
        } else if (text[i] < '0' || text[i] > '9') {
            return 0;
        }
    }
    if (dots != 3 || text[0] == '.' || text[len - 1] == '.')
        return 0;
    // Each number is read as a whole, however many digits it has.
    const char *p = text;
    for (int part = 0; part < 4; ++part) {
        unsigned long value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<unsigned long>(*p - '0');
            if (value > 255)
                return 0;
            ++p;
        }
        if (*p == '.')
            ++p;
    }
    return 1;
}

int add_network_scanner(char **args, int count) {
    return edit_registration([&](const char *staging) { return add_with_staging(args, count, staging); });
}

int remove_network_scanners(char **args, int count) {
    return edit_registration([&](const char *staging) {
        for (int i = 1; i < count; ++i) {
            if (stage_registration_file(staging, "w") != 0)
                return 1;
            const std::string cut = std::string("DEVICE=") + args[i] + " ";
            if (rewrite_registration_file(staging, cut.c_str()) != 0)
                return 1;
        }
        return 0;
    });
}

int copy_configuration(int direction, const char *label_path) {
    if (direction != 0 && direction != 1)
        return 0;
    // A save holds the lock too: it copies a whole edit, and its temporary file is never
    // taken for one left by a killed run.
    Locked locked;
    if (!locked.held)
        return 0;
    if (direction == 0)
        return replace_with_copy(TAMRIX_TOOL_NETDEVICE_FILE, label_path);
    return replace_registration_with_copy(label_path);
}

namespace {

// Save (direction 0) or load (direction 1) under `label`.
int copy_labelled(int direction, const char *label) {
    char path[512];
    if (!label_path(label, path, sizeof path) || copy_configuration(direction, path) == 0) {
        std::puts("Invalid parameter");
        return 1;
    }
    return 0;
}

} // namespace

int save_configuration(const char *label) {
    return copy_labelled(0, label);
}

int load_configuration(const char *label) {
    return copy_labelled(1, label);
}

int log_on() {
    return edit_registration([](const char *staging) {
        FILE *out = std::fopen(staging, "a");
        if (out == nullptr)
            return 1;
        std::fputs(kLogLine, out);
        if (std::fclose(out) != 0 || stage_registration_file(staging, "a") != 0)
            return 1;
        return rewrite_registration_file(staging, nullptr) == 0 ? 0 : 1;
    });
}

int log_off() {
    return edit_registration([](const char *staging) {
        if (stage_registration_file(staging, "a") != 0)
            return 1;
        return rewrite_registration_file(staging, "log=") == 0 ? 0 : 1;
    });
}

int run_net_config_tool(const char *argument) {
    char arg[512] = "";
    if (argument != nullptr) {
        copy_cut(arg, sizeof arg, argument);
        // The program path, a blank and the argument stay within 254 characters.
        arg[204] = '\0';
    }
    const char *torvane_args[] = {TAMRIX_PROG_TORVANE, argument != nullptr ? arg : nullptr, nullptr};
    if (file_exists(TAMRIX_PROG_TORVANE) && spawn_and_wait(TAMRIX_PROG_TORVANE, torvane_args) == 0)
        return 0;
    // The second program is the last resort: when it cannot be run either, say so.
    const char *quillet_args[] = {TAMRIX_PROG_QUILLET, argument != nullptr ? arg : nullptr, nullptr};
    if (spawn_and_wait(TAMRIX_PROG_QUILLET, quillet_args) == kCannotStart)
        cannot_run(TAMRIX_PROG_QUILLET, errno);
    return 0;
}

int query_network_scanners() {
    const char *args[] = {TAMRIX_PROG_QUILLET, "--query-network-scanner", nullptr};
    if (spawn_and_wait(TAMRIX_PROG_QUILLET, args) == kCannotStart)
        cannot_run(TAMRIX_PROG_QUILLET, errno);
    return 0;
}
