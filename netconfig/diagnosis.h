// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The diagnosis report, the device list and the ping of the registered scanners.
#ifndef TAMRIX_NETCONFIG_DIAGNOSIS_H
#define TAMRIX_NETCONFIG_DIAGNOSIS_H

// Prints `command_line` as a line and runs it through the command interpreter. Only for the
// report's fixed command lines: nothing from files or arguments goes into them.
void run_and_echo(const char *command_line);
int list_network_devices();
int ping_network_devices();
void diagnose(int level);
void print_model_list();

#endif
