// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Checked allocator. At level 0 it is the system allocator. At any other level every
// block carries a begin mark and its size in front and an end mark behind it, and the
// blocks taken and released are counted; from level 2 on, live blocks are recorded in a
// table with the place that took them. Damage found at release ends the process with a
// message naming the place.
#include "bugchk.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>

#include "writelog.h"

int32_t memchk = 0;
std::atomic<int32_t> nMallocCnt{0};
std::atomic<int32_t> nFreeCnt{0};
MallocTblEntry *malloc_tbl = nullptr;
int32_t malloc_tbl_count = 0;

static const char kModule[] = "bugchk";

namespace {

// Guards malloc_tbl and malloc_tbl_count.
std::mutex table_lock;
pthread_once_t fork_once = PTHREAD_ONCE_INIT;

// In a child made by fork, single-threaded: the lock is made anew, since a thread of the
// parent that the child does not have may have held it. The table is the parent's at that
// moment (an entry being added or removed may be half there: the child's leak report only).
void after_fork_in_child() {
    new (&table_lock) std::mutex;
}
void set_up_fork() {
    pthread_atfork(nullptr, nullptr, after_fork_in_child);
}

const size_t kHeader = 16; // begin mark, size
const size_t kOverhead = 24; // header and end mark

// Largest request a caller may make: sizes are handled as signed 32-bit numbers.
const size_t kMaxRequest = INT32_MAX;

uint64_t read_word(const unsigned char *at) {
    uint64_t word;
    memcpy(&word, at, sizeof word);
    return word;
}

void write_word(unsigned char *at, uint64_t word) {
    memcpy(at, &word, sizeof word);
}

int size_for_message(size_t size) {
    return size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

[[noreturn]] void fail_allocation(size_t size, int line, const char *module) {
    fprintf(stderr, "bugchk_malloc(size=%d), can't allocate@%s(%d)\n", size_for_message(size), module, line);
    fflush(stderr);
    abort();
}

void record_block(void *user, int line, const char *module) {
    std::lock_guard<std::mutex> guard(table_lock);
    if (malloc_tbl == nullptr || malloc_tbl_count < 0 || malloc_tbl_count >= BUGCHK_TABLE_SIZE)
        return;
    MallocTblEntry &entry = malloc_tbl[malloc_tbl_count++];
    entry.ptr = user;
    snprintf(entry.module, sizeof entry.module, "%.30s", module);
    entry.line = line;
}

// Removes the entry of `user` and keeps the rest in order. Returns true when it was found.
bool unrecord_block(void *user) {
    std::lock_guard<std::mutex> guard(table_lock);
    if (malloc_tbl == nullptr || malloc_tbl_count < 0 || malloc_tbl_count >= BUGCHK_TABLE_SIZE)
        return false;
    for (int32_t i = 0; i < malloc_tbl_count; ++i) {
        if (malloc_tbl[i].ptr != user)
            continue;
        memmove(&malloc_tbl[i], &malloc_tbl[i + 1],
                static_cast<size_t>(malloc_tbl_count - i - 1) * sizeof(MallocTblEntry));
        --malloc_tbl_count;
        memset(&malloc_tbl[malloc_tbl_count], 0, sizeof(MallocTblEntry));
        return true;
    }
    return false;
}

// The table outlives sane_exit (its entries are the leak report of a later sane_exit too);
// it is given back when the library is unloaded, where nothing can reach it any more.
__attribute__((destructor)) void release_table_at_unload() {
    std::lock_guard<std::mutex> guard(table_lock);
    free(malloc_tbl);
    malloc_tbl = nullptr;
    malloc_tbl_count = 0;
}

} // namespace

int bugchk_start(int32_t level) {
    pthread_once(&fork_once, set_up_fork);
    memchk = level;
    writelog(kModule, __LINE__, 3, "bugchk_start MEMCHK=%d\n", memchk);

    if (memchk >= 2) {
        std::lock_guard<std::mutex> guard(table_lock);
        // A later sane_init keeps the table and its entries: blocks recorded before are
        // still live and must stay findable.
        if (malloc_tbl == nullptr) {
            malloc_tbl = static_cast<MallocTblEntry *>(calloc(BUGCHK_TABLE_SIZE, sizeof(MallocTblEntry)));
            malloc_tbl_count = 0;
            if (malloc_tbl == nullptr)
                error_detect(kModule, __LINE__); // checking goes on without the table
        }
    }
    return 0;
}

void *bugchk_malloc(size_t size, int line, const char *module) {
    if (memchk == 0)
        return calloc(1, size);

    ++nMallocCnt;
    if (size > SIZE_MAX - kOverhead)
        fail_allocation(size, line, module);
    unsigned char *block = static_cast<unsigned char *>(calloc(1, size + kOverhead));
    if (block == nullptr)
        fail_allocation(size, line, module);
    write_word(block, BUGCHK_MARK);
    write_word(block + 8, static_cast<uint64_t>(size));
    write_word(block + kHeader + size, BUGCHK_MARK);
    void *user = block + kHeader;

    if (memchk >= 2)
        record_block(user, line, module);
    writelog(kModule, __LINE__, 3, "MALLOC ptr=%lx   @%s(%d)\n", reinterpret_cast<unsigned long>(user),
             module, line);
    return user;
}

void *bugchk_calloc(size_t count, size_t size, int line, const char *module) {
    // The product must neither wrap nor leave the signed 32-bit range that sizes are
    // handled in: such a request fails instead of giving a smaller block.
    bool too_large = size != 0 && count > kMaxRequest / size;
    if (memchk == 0) {
        if (too_large)
            return nullptr;
        return calloc(count, size);
    }
    if (too_large) {
        ++nMallocCnt;
        fail_allocation(SIZE_MAX, line, module);
    }
    size_t total = count * size;
    void *block = bugchk_malloc(total, line, module);
    memset(block, 0, total);
    return block;
}

char *bugchk_strdup(const char *text, int line, const char *module) {
    if (text == nullptr)
        return nullptr;
    if (memchk == 0)
        return strdup(text);
    size_t len = strlen(text);
    char *copy = static_cast<char *>(bugchk_malloc(len + 1, line, module));
    memcpy(copy, text, len + 1);
    return copy;
}

void bugchk_free(void *block, int line, const char *module) {
    if (memchk == 0) {
        free(block);
        return;
    }

    ++nFreeCnt;
    if (reinterpret_cast<uintptr_t>(block) < 100) {
        fprintf(stderr, "bugchk_free(ptr=%p)@%s(%d)\n", block, module, line);
        fflush(stderr);
        abort();
    }
    unsigned char *user = static_cast<unsigned char *>(block);
    uint64_t begin = read_word(user - kHeader);
    if (begin != BUGCHK_MARK) {
        fprintf(stderr, "bugchk_free(ptr=%p), invalid begin-mark=0x%lx@%s(%d)\n", block,
                static_cast<unsigned long>(begin), module, line);
        fflush(stderr);
        abort();
    }
    uint64_t size = read_word(user - 8);
    uint64_t end = read_word(user + size);
    if (end != BUGCHK_MARK) {
        fprintf(stderr, "bugchk_free(ptr=%p), invalid end-mark=0x%lx,size=%d@%s(%d)\n", block,
                static_cast<unsigned long>(end), size_for_message(size), module, line);
        fflush(stderr);
        abort();
    }

    // The entry goes before the block is given back, so that an address the system
    // allocator hands out again is never confused with this one.
    bool recorded = memchk >= 2 && unrecord_block(block);
    free(user - kHeader);
    if (recorded)
        writelog(kModule, __LINE__, 3, "FREE %lx @%s(%d) \n", reinterpret_cast<unsigned long>(block), module,
                 line);
}

void bugchk_end(void) {
    if (memchk == 0)
        return;
    std::lock_guard<std::mutex> guard(table_lock);
    int32_t allocated = nMallocCnt;
    int32_t released = nFreeCnt;
    if (allocated != released) {
        fprintf(stderr, "!! Memory leak malloc=%d free=%d remain=%d\n", allocated, released,
                malloc_tbl_count);
        fflush(stderr);
    }
    if (memchk >= 2 && malloc_tbl != nullptr && malloc_tbl_count < BUGCHK_TABLE_SIZE) {
        for (int32_t i = 0; i < malloc_tbl_count; ++i)
            fprintf(stderr, "bugchk_malloc  memory leak@%s(%d) %lx\n", malloc_tbl[i].module,
                    malloc_tbl[i].line, reinterpret_cast<unsigned long>(malloc_tbl[i].ptr));
        fflush(stderr);
    }
}
