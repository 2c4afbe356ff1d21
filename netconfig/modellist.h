// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The tool's own list of supported models, read from the model list files in the tool's
// directory. It gives a new registration its product ids and FL string and is printed by
// the level-3 diagnosis.
#ifndef TAMRIX_NETCONFIG_MODELLIST_H
#define TAMRIX_NETCONFIG_MODELLIST_H

#include <cstdio>

// Vendor id of a model whose first field names only the product id.
#define DEFAULT_MODEL_VENDOR_ID 0x3b5fu

struct ModelEntry {
    char name[128]; // field 4, quotes kept, blanks removed
    unsigned int product_id; // 0xFFFF when field 1 gives none
    unsigned int vendor_id; // DEFAULT_MODEL_VENDOR_ID when field 1 gives none
    int type;
    int re;
    int we;
    char fl[256]; // field 2 from its first "$" on
    char cm[3][64]; // fields 7 to 9
    ModelEntry *next;
};

// Reads the model list files once per run: 0, or -1 when the list holds entries already.
int load_model_list();
// Number of model lines of `path` handed to the parser (0 when it cannot be opened).
int read_model_file(const char *path);
// The same over an open file, from its current position (the file stays open).
int read_model_list_stream(FILE *f);
// Appends one entry for `line` (changed in place): 0, or -1 when no entry could be allocated.
int parse_model_line(char *line);
// Cuts `text` at its next comma and scans the piece with `format` ("%s" or "%d") into `out`
// (a text of `capacity` bytes, or an int). Returns the rest after the comma, or null when
// there was no comma. Given null, writes the default (`default_value`, or the empty text)
// into `out` and returns null.
char *next_field(char *text, void *out, const char *format, int capacity, int default_value);

// 1 with the ids of the first entry whose name equals `quoted_model` with blanks ignored.
int get_model_ids(const char *quoted_model, unsigned int *vendor_id, unsigned int *product_id);
// FL string of the first entry whose name equals `quoted_model` exactly, or null.
const char *get_model_flag(const char *quoted_model);
// The first entry, in reading order (null when the list is empty).
const ModelEntry *model_list_head();
void free_model_list();

// How the backend's own model lists (its directory, read by its rules: the header on the
// first line, a model's name from field 4 without its quotes, taken only with a product id)
// take the model `name` (without quotes; blanks are ignored).
enum BackendListing {
    BACKEND_NOT_LISTED = 0, // the backend offers no scanner of this model
    BACKEND_WILDCARD = 1, // only a wildcard entry "*" admits it (with the setting Other=1)
    BACKEND_LISTED = 2,
};
BackendListing backend_listing(const char *name);
// The same for one model list over an open file.
BackendListing backend_listing_stream(FILE *f, const char *name);

#endif
