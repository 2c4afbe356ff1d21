// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception

#include "tool.h"

int main(int argc, char **argv) {
    return run_tool(argc, argv);
}
