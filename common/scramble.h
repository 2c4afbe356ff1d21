// Shared by the backend and the configuration tool: the model-line descrambler,
// the model-file name test and the blank-insensitive comparison.
#ifndef TAMRIX_COMMON_SCRAMBLE_H
#define TAMRIX_COMMON_SCRAMBLE_H

int decode(char *line);
int decode_sub(const char *in, char *out);
int scramble_add(int c, int offset);
int scramble_rev(int c);
int scramble_swap1(int c);
int scramble_swap2(int c);
int scramble_swap3(int c);
int scramble_swap4(int c);
int scramble_swap5(int c);
int scramble_swap6(int c);

int check_inifile_name(const char *file_name);
int strcmp_ns(const char *a, const char *b);

#endif
