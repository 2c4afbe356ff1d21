// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Commands that change the registration file or hand work to the network configuration
// programs. Each returns the tool's exit status: 0, or 1 when it reported an error or could
// not write the file.
#ifndef TAMRIX_NETCONFIG_REGISTRATION_H
#define TAMRIX_NETCONFIG_REGISTRATION_H

// The first argument (program name and option included) beginning with `key` gives `out`
// its characters after the key, up to a tab or the end, at most capacity - 1 of them.
// Without such an argument `out` is not written.
void get_argument_value(char **args, int count, const char *key, char *out, int capacity);
int is_valid_friendly_name(const char *name);
int is_valid_ip_address(const char *text);

int add_network_scanner(char **args, int count);
int remove_network_scanners(char **args, int count);
// direction 0: registration file to `label_path`; 1: `label_path` to the registration file.
// 1 when the copy was made, else 0.
int copy_configuration(int direction, const char *label_path);
// Save ("-s:") and load ("-l:") under the label that follows the option.
int save_configuration(const char *label);
int load_configuration(const char *label);
int log_on();
int log_off();
// Runs the first network configuration program with `argument` (or none); when it is
// missing or does not end with status 0, the second one.
int run_net_config_tool(const char *argument);
int query_network_scanners();

#endif
