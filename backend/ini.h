// Backend settings file: one KEY=value line read afresh for every key.
#ifndef TAMRIX_BACKEND_INI_H
#define TAMRIX_BACKEND_INI_H

#include <cstdint>
#include <cstdio>

char *get_inifile_string(const char *key, char *out, int size, const char *fallback);
int32_t get_inifile_int(const char *key, int fallback);
// get_inifile_string over an open settings file read from its current position (`fp` may
// be null: no file).
char *read_setting(FILE *fp, const char *key, char *out, int size, const char *fallback);

// The leading decimal number of a text: white space and a sign may come first, the number
// ends at the first other character, no digits give 0; held within the 32-bit range.
int32_t leading_decimal_number(const char *text);

#endif
