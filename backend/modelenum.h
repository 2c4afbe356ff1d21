// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Supported-model list: the in-memory block and the model list file reader.
#ifndef TAMRIX_BACKEND_MODELENUM_H
#define TAMRIX_BACKEND_MODELENUM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct sd_element {
    char model_name[32];
    unsigned short product_id;
};

// The four bytes of the end mark, in memory order.
#define SD_LIST_MARK "LAST"

// The lookup of the elements by name, kept beside the block (modelenum.cpp).
struct sd_list_index;

// One heap block: header, `capacity` elements, then the four bytes "LAST" at `size`.
struct sd_list {
    int32_t count;
    int32_t capacity;
    int32_t size;
    sd_list_index *index; // made by the first lookup, grown by the next; null before
    sd_element elements[1]; // really `capacity` slots
};

sd_list *init_support_devices_list(void);
void delete_support_devices_list(sd_list *list);
void check_support_devices_list(sd_list *list);
sd_list *add_element(sd_list *list, char *line);
int parse_line(const char *line, char *name, int name_size, unsigned short *product_id);
int scan_model_directory(sd_list **list);
// Reads one model list file from `fp` (named `path` in the log): a "[Support Model]" first
// line, then model lines. Returns the list, grown by the lines that parse.
sd_list *read_model_stream(FILE *fp, const char *path, sd_list *list);
int is_in_blacklist(const char *name);

// The first element whose name equals `name` once every blank is dropped from both (the
// comparison of strcmp_ns), or null; `wildcard` tells whether an element is named "*".
// Each element's name is cleaned once for all lookups in the list.
const sd_element *find_support_element(sd_list *list, const char *name, bool *wildcard);

// Reallocation used to grow the block (realloc; tests replace it to make growth fail).
extern void *(*sd_list_realloc)(void *block, size_t size);

#endif
