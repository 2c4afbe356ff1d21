// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception

#include "modellist.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model_line.h"
#include "paths.h"
#include "regfile.h"
#include "scramble.h"
#include "textutil.h"

namespace {

// Parses comma-separated model lines into one linked list and, separately, finds out how the
// backend's lists treat a name. Loading runs from load_model_list through read_model_file and
// read_model_list_stream to parse_model_line, which appends to the shared list. The lookups only
// walk that list, so they find nothing until something has been loaded. backend_listing and its
// stream form keep no state and leave the list alone.
ModelEntry *g_head = nullptr;
ModelEntry *g_tail = nullptr;

} // namespace

const ModelEntry *model_list_head() {
    return g_head;
}

// Callers feed the returned rest into the next call; once a line runs out, the null passes along
// and each later field gets its default. A piece that is present but holds no number or word
// leaves `out` as it was, so callers set a starting value first.
char *next_field(char *text, void *out, const char *format, int capacity, int default_value) {
    const bool is_int = format != nullptr && std::strcmp(format, "%d") == 0;
    if (text == nullptr) {
        if (is_int)
            *static_cast<int *>(out) = default_value;
        else if (capacity > 0)
            static_cast<char *>(out)[0] = '\0';
        return nullptr;
    }
    char *rest = std::strchr(text, ',');
    if (rest != nullptr)
        *rest++ = '\0';
    if (is_int) {
        int value;
        if (std::sscanf(text, "%d", &value) == 1)
            *static_cast<int *>(out) = value;
    } else {
        // As "%s": the first word of the piece, cut to the capacity; nothing when none.
        const char *p = text;
        while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            ++p;
        size_t n = 0;
        while (p[n] != '\0' && p[n] != ' ' && !(p[n] >= '\t' && p[n] <= '\r'))
            ++n;
        if (n > 0 && capacity > 0) {
            // Keeps one byte for the terminator: with a capacity of 4, "abcdef" becomes "abc".
            if (n > static_cast<size_t>(capacity - 1))
                n = static_cast<size_t>(capacity - 1);
            std::memcpy(out, p, n);
            static_cast<char *>(out)[n] = '\0';
        }
    }
    return rest;
}

int parse_model_line(char *line) {
    strip_blanks(line);
    ModelEntry *e = static_cast<ModelEntry *>(std::calloc(1, sizeof(ModelEntry)));
    if (e == nullptr)
        return -1;
    // Linked in before the fields are read, so a line with too few fields still leaves an entry,
    // filled with defaults.
    chain_append(g_head, g_tail, e);
    // An empty field keeps this -1, whereas a line that ends before the field gets 65535 from
    // next_field.
    e->re = -1;
    e->we = -1;

    char ids[56] = "";
    char *rest = next_field(line, ids, "%s", sizeof ids, 0);
    e->product_id = 0xFFFF;
    e->vendor_id = DEFAULT_MODEL_VENDOR_ID;
    // "0x3b5e:0x0101" sets both ids; "0x0202" sets only the product and keeps the default vendor.
    // A scan that fails leaves the values assigned above.
    if (std::strstr(ids, ":0x") != nullptr)
        std::sscanf(ids, "0x%x:0x%x", &e->vendor_id, &e->product_id);
    else
        std::sscanf(ids, "0x%x", &e->product_id);

    char text[512] = "";
    rest = next_field(rest, text, "%s", sizeof text, 0);
    // "X$FL-A" gives "$FL-A". Without a dollar sign fl stays the empty text from calloc, so
    // get_model_flag returns an empty string, not null, for such a model.
    const char *dollar = std::strchr(text, '$');
    if (dollar != nullptr)
        copy_cut(e->fl, sizeof e->fl, dollar);

    rest = next_field(rest, &e->type, "%d", 0, 65535);
    rest = next_field(rest, e->name, "%s", sizeof e->name, 0);
    rest = next_field(rest, &e->re, "%d", 0, 65535);
    rest = next_field(rest, &e->we, "%d", 0, 65535);
    for (auto &cm : e->cm)
        rest = next_field(rest, cm, "%s", sizeof cm, 0);
    return 0;
}

int read_model_file(const char *path) {
    // Read up to the bound of a model list, as the backend reads its own.
    FILE *f = open_bounded_file(path, kListFileBound);
    if (f == nullptr) {
        if (errno == EFBIG) {
            // Pushes out the report text printed so far, so that it comes before this message when
            // both streams share a terminal.
            std::fflush(stdout);
            std::fprintf(stderr, "tamrixscan4config: %s is larger than %ld bytes: skipped\n",
                         plain_path(path).c_str(), kListFileBound);
        }
        return 0;
    }
    const int count = read_model_list_stream(f);
    std::fclose(f);
    return count;
}

int read_model_list_stream(FILE *f) {
    char line[1024];
    bool in_models = false;
    int count = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // Decoding comes first because the header test and the parser both work on the decoded
        // text.
        decode(line);
        if (!in_models) {
            if (is_model_list_header(line))
                in_models = true;
            continue;
        }
        char *p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\n' || *p == '#')
            continue;
        // The next section header ends the model section; nothing after it is read.
        if (*p == '[')
            break;
        ++count;
        parse_model_line(p);
    }
    return count;
}

int load_model_list() {
    if (g_head != nullptr)
        return -1;
    for_each_model_list_file(TAMRIX_TOOL_MODEL_DIR, [](const char *path) {
        read_model_file(path);
        return true;
    });
    // Read last, so for a name that is also in the directory's files their entry wins: the lookups
    // stop at the first match.
    read_model_file(TAMRIX_TOOL_QVSANE_INI);
    return 0;
}

// Either pointer may be null when that id is not wanted. Without a match neither is written.
int get_model_ids(const char *quoted_model, unsigned int *vendor_id, unsigned int *product_id) {
    for (const ModelEntry *e = g_head; e != nullptr; e = e->next) {
        if (strcmp_ns(e->name, quoted_model) == 0) {
            if (vendor_id != nullptr)
                *vendor_id = e->vendor_id;
            if (product_id != nullptr)
                *product_id = e->product_id;
            return 1;
        }
    }
    return 0;
}

// The result points into the entry itself, so it must not be used after free_model_list.
const char *get_model_flag(const char *quoted_model) {
    for (const ModelEntry *e = g_head; e != nullptr; e = e->next)
        if (std::strcmp(e->name, quoted_model) == 0)
            return e->fl;
    return nullptr;
}

void free_model_list() {
    chain_free(g_head, g_tail);
}

BackendListing backend_listing_stream(FILE *f, const char *name) {
    BackendListing found = BACKEND_NOT_LISTED;
    if (name == nullptr)
        return found;
    // In pieces, as the backend reads them; only a line that it takes names a model.
    read_model_pieces(
        f, [](const char *) {},
        [name, &found](char *line) {
            ModelLine fields;
            split_model_line(line, &fields);
            char listed[kModelNameSize];
            if (!model_line_name(fields, listed, sizeof listed))
                return true;
            if (strcmp_ns(listed, name) == 0) {
                found = BACKEND_LISTED;
                return false;
            }
            // A wildcard does not end the search, since a later line may still name the model: "*"
            // followed by the name itself ends as BACKEND_LISTED.
            if (std::strcmp(listed, "*") == 0)
                found = BACKEND_WILDCARD;
            return true;
        });
    return found;
}

BackendListing backend_listing(const char *name) {
    BackendListing found = BACKEND_NOT_LISTED;
    for_each_model_list_file(TAMRIX_MODEL_DIR, [name, &found](const char *path) {
        FILE *f = open_bounded_file(path, kListFileBound);
        if (f == nullptr)
            return true;
        const BackendListing here = backend_listing_stream(f, name);
        std::fclose(f);
        // Relies on the enum's values rising from not listed (0) over wildcard (1) to listed (2),
        // so the strongest answer of all files is kept. Reordering them would break this.
        if (here > found)
            found = here;
        return found != BACKEND_LISTED;
    });
    return found;
}
