// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The handle table's test hooks (see handle_test_hooks.h).
#include "handle_test_hooks.h"

#include "handle_table.h"

void handle_set_generation_limit(unsigned limit) {
    g_handle_generation_limit.store(limit, std::memory_order_relaxed);
}
