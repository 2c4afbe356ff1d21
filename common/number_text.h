// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Numbers in texts, shared by the backend's settings and the SANE debug channels.
#ifndef TAMRIX_COMMON_NUMBER_TEXT_H
#define TAMRIX_COMMON_NUMBER_TEXT_H

#include <cstdint>

extern "C" {

// The leading decimal number of a text: white space and a sign may come first, the number
// ends at the first other character, no digits give 0; held within the 32-bit range.
int32_t leading_decimal_number(const char *text);

} // extern "C"

#endif
