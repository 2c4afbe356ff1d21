// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The support check that admits a scanner by its model name, the product-id
// lookup in the supported-model list, and the two name-cleaning routines of the network
// readers.
#ifndef TAMRIX_BACKEND_ENUMDEV_SUPPORT_H
#define TAMRIX_BACKEND_ENUMDEV_SUPPORT_H

#include "modelenum.h"

// support check results
enum { SUPPORT_NONE = 0, SUPPORT_LISTED = 1, SUPPORT_WILDCARD = 2, SUPPORT_PID_MISMATCH = 3 };

// `product_id` -1 (all bits set): the product id is not checked.
int is_supported_scanner(const char *name, sd_list *list, unsigned long product_id);
// 1 with the first element's name for `product_id` in `out` (at most out_size bytes), else 0
// and `out` untouched.
int get_name_by_pid(sd_list *list, int product_id, char *out, int out_size);
void remove_double_quotation(char *text);
void remove_vendor_name_and_postfix(char *name);

#endif
