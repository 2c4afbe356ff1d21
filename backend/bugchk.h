// Checked allocator: guard marks, counters and an allocation table when switched on.
#ifndef TAMRIX_BACKEND_BUGCHK_H
#define TAMRIX_BACKEND_BUGCHK_H

#include <cstddef>
#include <cstdint>

extern int32_t memchk;  // checking level, 0 = off

int bugchk_start(void);
void bugchk_end(void);
void *bugchk_malloc(size_t size, int line, const char *module);
void *bugchk_calloc(size_t count, size_t size, int line, const char *module);
char *bugchk_strdup(const char *text, int line, const char *module);
void bugchk_free(void *block, int line, const char *module);

#endif
