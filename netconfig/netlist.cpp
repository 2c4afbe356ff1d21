// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception

#include "netlist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "paths.h"
#include "registration_line.h"
#include "regfile.h"
#include "textutil.h"

namespace {

// Turns registration lines into a linked list of entries and hands out copies of their fields by
// index and selector. The accessors read the file themselves while the list is empty, so callers
// need no loading step. Head, tail and count must change together. Reading again without
// free_registration_list appends to the entries already there.
RegEntry *g_head = nullptr;
RegEntry *g_tail = nullptr;
int g_count = 0;

// Pieces are read 276 characters at a time; widening three commas adds six.
constexpr int kPiece = 277;
// Comes to 285 with the six extra characters, which is what the %284s widths below rely on: 284
// characters and the terminator. A change here must change those widths too.
constexpr int kLine = kPiece + kWidenedCommasExtra + 2;

const char *field_of(const RegEntry *e, int field) {
    switch (field) {
    case REG_FIELD_NAME:
        return e->name;
    case REG_FIELD_MODEL:
        return e->model;
    case REG_FIELD_ADDRESS:
        return e->address;
    case REG_FIELD_NODENAME:
        return e->nodename;
    case REG_FIELD_IDS:
        return e->ids;
    default:
        return nullptr;
    }
}

} // namespace

int read_registration_file() {
    FILE *f = open_regular_file(TAMRIX_TOOL_NETDEVICE_FILE);
    if (f == nullptr)
        return -1;
    const int read = read_registration_stream(f);
    std::fclose(f);
    return read;
}

int read_registration_stream(FILE *f) {
    char piece[kPiece];
    int read = 0;
    while (std::fgets(piece, sizeof piece, f) != nullptr) {
        char line[kLine];
        widen_registration_commas(piece, line, sizeof line);
        if (is_registration_skip_line(line))
            continue;
        // The log line's values mean nothing to the tool: it makes no entry.
        if (std::strncmp(line, "log=", 4) == 0)
            continue;
        // When this fails, entries appended earlier stay in the list although -1 is returned.
        RegEntry *e = static_cast<RegEntry *>(std::calloc(1, sizeof(RegEntry)));
        if (e == nullptr)
            return -1;
        // Every token fits these buffers (the whole line does); the entry's fields take
        // as much of each as their capacity allows.
        char name[kLine] = "", model[kLine] = "", ids[kLine] = "", where[kLine] = "", flag[kLine] = "";
        // Tested first, so a line holding both markers is read as an address line.
        if (std::strstr(line, "IP-ADDRESS=") != nullptr) {
            // Each %s stops at a blank, which is why the commas were widened. `DEVICE=Old , "M1" ,
            // Unknown , ...` gives the name Old, the model "M1" with its quotes and the ids
            // Unknown; tokens that are not reached stay empty.
            std::sscanf(line, "DEVICE=%284s , %284s , %284s , IP-ADDRESS=%284s , FLAG=%284s", name, model,
                        ids, where, flag);
            copy_cut(e->address, sizeof e->address, where);
        } else if (std::strstr(line, "NODENAME=") != nullptr) {
            std::sscanf(line, "DEVICE=%284s , %284s , %284s , NODENAME=%284s ", name, model, ids, where);
            copy_cut(e->nodename, sizeof e->nodename, where);
        }
        copy_cut(e->name, sizeof e->name, name);
        copy_cut(e->model, sizeof e->model, model);
        copy_cut(e->ids, sizeof e->ids, ids);
        copy_cut(e->flag, sizeof e->flag, flag);
        chain_append(g_head, g_tail, e);
        ++g_count;
        ++read;
    }
    return read;
}

int count_registrations() {
    if (g_head == nullptr)
        read_registration_file();
    return g_count;
}

char *get_registration_field(int index, int field, char *out, int capacity) {
    if (g_head == nullptr)
        read_registration_file();
    const RegEntry *e = g_head;
    for (int i = 0; e != nullptr && i < index; ++i)
        e = e->next;
    // A negative index skips the loop above and leaves e on the first entry, so it has to be
    // refused here.
    const char *value = (index >= 0 && e != nullptr) ? field_of(e, field) : nullptr;
    // An empty field counts as absent, which lets a caller try the node name and fall back to the
    // address when null comes back.
    if (value == nullptr || value[0] == '\0') {
        if (out != nullptr && capacity > 0)
            out[0] = '\0';
        return nullptr;
    }
    if (out == nullptr || capacity <= 0)
        return nullptr;
    copy_cut(out, capacity, value);
    return out;
}

char *find_registration_field(const char *name, int field, char *out, int capacity) {
    if (g_head == nullptr)
        read_registration_file();
    if (g_head == nullptr || g_head->name[0] == '\0')
        return nullptr;
    int index = 0;
    const RegEntry *e = g_head;
    for (; e != nullptr; e = e->next, ++index)
        if (name != nullptr && std::strcmp(e->name, name) == 0)
            break;
    // An index of -1 makes get_registration_field empty `out` and return null, as for any missing
    // entry.
    if (e == nullptr)
        index = -1;
    return get_registration_field(index, field, out, capacity);
}

void free_registration_list() {
    chain_free(g_head, g_tail);
    // Has to go back to 0 with the list, or the next read would count on from the old total.
    g_count = 0;
}
