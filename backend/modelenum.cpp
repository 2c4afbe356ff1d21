// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// modelenum: the supported-model list (one growing heap block closed by an end mark) and
// the reader of the model list files.
#include "modelenum.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "model_line.h"
#include "paths.h"
#include "regular_file.h"
#include "scramble.h"
#include "writelog.h"

static const char kModule[] = "modelenum";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)
#define DETECT() error_detect(kModule, __LINE__)

void *(*sd_list_realloc)(void *block, size_t size) = realloc;

struct sd_list_index {
    int32_t count = 0; // elements looked at so far
    bool wildcard = false;
    std::unordered_map<std::string, int32_t> first; // cleaned name -> its first element
};

namespace {

constexpr int kNameSize = kModelNameSize;
constexpr int kGrowth = 2;
constexpr size_t kHeaderSize = offsetof(sd_list, elements);

size_t block_size(int capacity) {
    return kHeaderSize + static_cast<size_t>(capacity) * sizeof(sd_element);
}

unsigned char *mark_of(sd_list *list) {
    return reinterpret_cast<unsigned char *>(list) + list->size;
}

void write_mark(sd_list *list) {
    std::memcpy(mark_of(list), SD_LIST_MARK, 4);
}

} // namespace

void check_support_devices_list(sd_list *list) {
    if (list == nullptr)
        return;
    if (std::memcmp(mark_of(list), SD_LIST_MARK, 4) != 0) {
        // The block has been overwritten: nothing read from it can be trusted.
        std::fprintf(stderr, "%s:%d: %s: Assertion `end mark \"%s\" at size' failed.\n", kModule, __LINE__,
                     __func__, SD_LIST_MARK);
        std::fflush(stderr);
        std::abort();
    }
}

sd_list *init_support_devices_list(void) {
    const size_t size = block_size(kGrowth);
    sd_list *list = static_cast<sd_list *>(std::calloc(1, size + 4));
    if (list == nullptr) {
        DETECT();
        return nullptr;
    }
    list->count = 0;
    list->capacity = kGrowth;
    list->size = static_cast<int32_t>(size);
    write_mark(list);
    check_support_devices_list(list);
    return list;
}

void delete_support_devices_list(sd_list *list) {
    if (list == nullptr)
        return;
    check_support_devices_list(list);
    delete list->index;
    std::free(list);
}

sd_list *add_element(sd_list *list, char *line) {
    if (list == nullptr)
        return nullptr;
    check_support_devices_list(list);

    if (list->count >= list->capacity) {
        const int capacity = list->capacity + kGrowth;
        const size_t old_size = static_cast<size_t>(list->size);
        const size_t size = block_size(capacity);
        void *grown = sd_list_realloc(list, size + 4);
        if (grown == nullptr) {
            // The old block is still intact: the list keeps what it holds and the line is
            // left out.
            DETECT();
            return list;
        }
        list = static_cast<sd_list *>(grown);
        std::memset(reinterpret_cast<unsigned char *>(list) + old_size, 0, size - old_size);
        list->capacity = capacity;
        list->size = static_cast<int32_t>(size);
        write_mark(list);
    }

    char name[kNameSize];
    unsigned short product_id = 0;
    if (parse_line(line, name, kNameSize, &product_id) == 1) {
        sd_element &e = list->elements[list->count];
        std::memcpy(e.model_name, name, sizeof(e.model_name));
        e.product_id = product_id;
        ++list->count;
    }
    check_support_devices_list(list);
    return list;
}

int parse_line(const char *line, char *name, int name_size, unsigned short *product_id) {
    if (line == nullptr || name == nullptr || name_size <= 0)
        return 0;
    ModelLine fields;
    split_model_line(line, &fields);
    const bool taken = model_line_name(fields, name, name_size);
    LOG("parsed %x %s %s %s\n", static_cast<unsigned>(fields.product_id), fields.field[0], fields.field[1],
        name);
    if (!taken)
        return 0;
    if (product_id != nullptr)
        *product_id = static_cast<unsigned short>(fields.product_id);
    return 1;
}

sd_list *read_model_stream(FILE *fp, const char *path, sd_list *list) {
    read_model_pieces(
        fp, [path](const char *piece) { LOG("inifile=%s  : %s\n", path, piece); },
        [&list](char *piece) {
            list = add_element(list, piece);
            return true;
        });
    return list;
}

int scan_model_directory(sd_list **list) {
    if (list == nullptr)
        return 0;
    sd_list *current = *list;
    for_each_model_list_file(TAMRIX_MODEL_DIR, [&current](const char *path) {
        // A FIFO or a device under a list's name is passed over, as an unreadable file is,
        // and so is a file larger than any model list.
        FILE *fp = open_bounded_file(path, kListFileBound);
        if (fp == nullptr) {
            if (errno == EINVAL)
                LOG("inifile=%s is not a regular file: skipped\n", path);
            else if (errno == EFBIG)
                LOG("inifile=%s is larger than %ld bytes: skipped\n", path, kListFileBound);
            return true;
        }
        current = read_model_stream(fp, path, current);
        std::fclose(fp);
        return true;
    });
    *list = current;
    return 0;
}

int is_in_blacklist(const char *name) {
    return 0;
}

namespace {

// The lookup without an index: every element compared in turn.
const sd_element *find_element_in_turn(const sd_list *list, const char *name, bool *wildcard) {
    const sd_element *found = nullptr;
    *wildcard = false;
    for (int i = 0; i < list->count; ++i) {
        const sd_element &e = list->elements[i];
        *wildcard = *wildcard || std::strcmp(e.model_name, "*") == 0;
        if (found == nullptr && strcmp_ns(e.model_name, name) == 0)
            found = &e;
    }
    return found;
}

} // namespace

const sd_element *find_support_element(sd_list *list, const char *name, bool *wildcard) {
    try {
        if (list->index == nullptr)
            list->index = new sd_list_index;
        sd_list_index *index = list->index;
        char cleaned[512];
        // Elements added since the last lookup join the index; an earlier element of a name
        // keeps its place.
        for (; index->count < list->count; ++index->count) {
            const sd_element &e = list->elements[index->count];
            index->wildcard = index->wildcard || std::strcmp(e.model_name, "*") == 0;
            without_blanks(e.model_name, cleaned);
            index->first.emplace(cleaned, index->count);
        }
        *wildcard = index->wildcard;
        without_blanks(name, cleaned);
        auto at = index->first.find(cleaned);
        return at != index->first.end() ? &list->elements[at->second] : nullptr;
    } catch (const std::bad_alloc &) {
        delete list->index; // no memory for the index: compared in turn, as before it
        list->index = nullptr;
        return find_element_in_turn(list, name, wildcard);
    }
}
