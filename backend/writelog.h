// Trace log of the backend: level chosen at sane_init, lines to stderr or the log file.
#ifndef TAMRIX_BACKEND_WRITELOG_H
#define TAMRIX_BACKEND_WRITELOG_H

#include <cstdint>

extern int32_t nLogFile;     // log level, 0 = off
extern int32_t debug_margin; // 1 once a scan job started with logging on

int loging_start(void);
void writelog(const char *module, int line, int indent, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void error_detect(const char *module, int line);

// The level named by environment variable `variable`: exactly one of the digits 0 to
// `highest` (at most 9), else -1 (also when it is not set).
int level_from_environment(const char *variable, int highest);

// The trace level for a SANE_DEBUG_TAMRIX4 level (0-255): 0 off, 1 to 4 the trace on
// standard error, kSaneDebugDetail and above the trace plus the allocation table.
const int kSaneDebugDetail = 5;
int trace_level_from_sane_debug(int sane_level);

#endif
