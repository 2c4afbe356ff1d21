// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The tool's whole run: recognises the option, runs it, frees the lists. main() calls it.
#ifndef TAMRIX_NETCONFIG_TOOL_H
#define TAMRIX_NETCONFIG_TOOL_H

int run_tool(int argc, char **argv);
void print_usage();

#endif
