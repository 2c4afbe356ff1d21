// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Checked allocator: guard marks, counters and an allocation table when switched on.
#ifndef TAMRIX_BACKEND_BUGCHK_H
#define TAMRIX_BACKEND_BUGCHK_H

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {

extern int32_t memchk; // checking level, 0 = off

// Sets the checking level (sane_init hands it down from the settings) and makes the
// allocation table from level 2 on.
int bugchk_start(int32_t level);
void bugchk_end(void);
void *bugchk_malloc(size_t size, int line, const char *module);
void *bugchk_calloc(size_t count, size_t size, int line, const char *module);
char *bugchk_strdup(const char *text, int line, const char *module);
void bugchk_free(void *block, int line, const char *module);

} // extern "C"

// ---- checker state (shared by the front end's thread and the reading thread) ----

#define BUGCHK_TABLE_SIZE 512
#define BUGCHK_MARK 0x53545244ULL // begin and end mark of a checked block

// One live block of the allocation table.
struct MallocTblEntry {
    void *ptr; // the address handed to the caller
    char module[32]; // the caller's module, cut to 30 characters
    int32_t line; // the caller's line
};

extern std::atomic<int32_t> nMallocCnt; // checked allocations
extern std::atomic<int32_t> nFreeCnt; // checked releases
// Table and count are guarded by the checker's lock; read them only while no other
// thread allocates.
extern MallocTblEntry *malloc_tbl;
extern int32_t malloc_tbl_count;

#endif
