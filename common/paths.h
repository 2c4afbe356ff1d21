// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Fixed locations of the driver's files. Every program and test takes them from here.
#ifndef TAMRIX_COMMON_PATHS_H
#define TAMRIX_COMMON_PATHS_H

// Backend settings file.
#define TAMRIX_SETTINGS_FILE "/usr/local/etc/sane.d/tamrix4.ini"
// Default directory list of the SANE configuration helpers.
#define TAMRIX_SANE_CONFIG_DEFAULT_DIR "/usr/local/etc/sane.d"
// Trace log of the backend.
#define TAMRIX_LOG_FILE "/tmp/tamrix4.log"
// Model list files read by the backend.
#define TAMRIX_MODEL_DIR "/opt/tamrix/scanner/tamrix4/models"
// Registration file as the backend reads it.
#define TAMRIX_BACKEND_NETDEVICE_FILE "/etc/opt/tamrix/scanner/tamrix4/qvsanenetdevice.cfg"
// The configuration tool's directory and files.
#define TAMRIX_TOOL_DIR "/etc/opt/tamrix/scanner/tamrix4/bin/"
#define TAMRIX_TOOL_NETDEVICE_FILE "/etc/opt/tamrix/scanner/tamrix4/bin//qvsanenetdevice.cfg"
#define TAMRIX_TOOL_MODEL_DIR "/etc/opt/tamrix/scanner/tamrix4/bin//models"
#define TAMRIX_TOOL_QVSANE_INI "/etc/opt/tamrix/scanner/tamrix4/bin//Qvsane.ini"
#define TAMRIX_TOOL_TEMPFILE_TEMPLATE "/tmp/qvsane_tempfile5_XXXXXX"
// The maker's network configuration programs.
#define TAMRIX_PROG_TORVANE "/opt/tamrix/scanner/tamrix4/bin/torvane"
#define TAMRIX_PROG_QUILLET "/opt/tamrix/scanner/tamrix4/bin/quillet"
// Link to the running program.
#define TAMRIX_SELF_EXE "/proc/self/exe"

// The directories tests cover with private, empty file systems.
#define TAMRIX_ISOLATED_DIRS "/usr/local/etc/sane.d", "/opt/tamrix", "/etc/opt/tamrix", "/tmp"

#endif
