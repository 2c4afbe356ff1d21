// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Loads the SDK through the binding in a process of its own (so that LD_LIBRARY_PATH can
// be chosen) and prints what the binding answered, then calls a few operations.
#include <cstdio>

#include "wqsdkwrapper.h"

int main() {
    int32_t init = wqsdkwrapper_Initialize(nullptr, 0);
    DevInfo info{};
    ScannedBmpData image{};
    int32_t pagenum = 0;
    printf("initialize=0x%x\n", static_cast<unsigned>(init));
    printf("select=0x%x\n", static_cast<unsigned>(wqsdkwrapper_SelectDevice(&info)));
    printf("status=0x%x\n", static_cast<unsigned>(wqsdkwrapper_GetScanStatus()));
    printf("read=0x%x\n", static_cast<unsigned>(wqsdkwrapper_ReadImageData(&image, &pagenum)));
    printf("connection=%u\n", wqsdkwrapper_CheckConnection());
    printf("uninitialize=0x%x\n", static_cast<unsigned>(wqsdkwrapper_UnInitialize()));
    return 0;
}
