// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The tool's reading of the registration file: one entry per accepted line, in file order.
#ifndef TAMRIX_NETCONFIG_NETLIST_H
#define TAMRIX_NETCONFIG_NETLIST_H

#include <cstdio>

// Field selectors of the accessors.
enum {
    REG_FIELD_NAME = 0,
    REG_FIELD_MODEL = 1,
    REG_FIELD_ADDRESS = 2,
    REG_FIELD_NODENAME = 3,
    REG_FIELD_IDS = 4,
};

struct RegEntry {
    char name[64];
    char model[64];
    char address[64];
    char nodename[64];
    char ids[64];
    char flag[256];
    RegEntry *next;
};

// Number of entries read, or -1 when the file cannot be opened or an entry cannot be
// allocated.
int read_registration_file();
// The same over an open file, from its current position (the file stays open).
int read_registration_stream(FILE *f);
// Number of entries; reads the file first while the list is empty.
int count_registrations();
// The selected field of the entry at `index` copied into `out`; null (and `out` emptied)
// when there is no such entry, the selector is unknown or the field is empty.
char *get_registration_field(int index, int field, char *out, int capacity);
// As get_registration_field for the first entry whose friendly name is `name`. Null without
// touching `out` when the list is empty or its first entry has no friendly name.
char *find_registration_field(const char *name, int field, char *out, int capacity);
void free_registration_list();

#endif
