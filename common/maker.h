// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The maker's name as its scanners and services spell it.
#ifndef TAMRIX_COMMON_MAKER_H
#define TAMRIX_COMMON_MAKER_H

#include <cstddef>

constexpr char kMakerName[] = "Tamrix";
constexpr size_t kMakerNameLength = sizeof kMakerName - 1;

#endif
