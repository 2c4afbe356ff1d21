// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// One plain function per operation of the scanner SDK, which is loaded at run time.
#ifndef TAMRIX_BACKEND_WQSDKWRAPPER_H
#define TAMRIX_BACKEND_WQSDKWRAPPER_H

#include <cstdint>
#include "sdk_records.h"

int32_t wqsdkwrapper_Initialize(void *pointer, uint8_t flag);
int32_t wqsdkwrapper_UnInitialize(void);
int32_t wqsdkwrapper_EnumerateDevice(void *list, int32_t *count);
void wqsdkwrapper_ReleaseDeviceList(void);
int32_t wqsdkwrapper_SelectDevice(DevInfo *info);
int32_t wqsdkwrapper_GetSelectedDevInfo(DevInfo *info);
uint8_t wqsdkwrapper_CheckConnection(void);
int32_t wqsdkwrapper_QueryDeviceCapabilities(int32_t version, DevCapV1 *cap);
int32_t wqsdkwrapper_GetIccProfile(void *profile, int32_t *size);
int32_t wqsdkwrapper_GetPushScanParameter(int32_t version, PushScanParam *param);
bool wqsdkwrapper_IsAdfInserted(void);
int32_t wqsdkwrapper_StartScanning(ScanParam *param);
int32_t wqsdkwrapper_ReadImageData(ScannedBmpData *image, int32_t *pagenum);
int32_t wqsdkwrapper_AbortScanning(void);
int32_t wqsdkwrapper_FreeImageData(int32_t pagenum);
int32_t wqsdkwrapper_GetScanStatus(void);
int32_t wqsdkwrapper_GetCurrentReceivedLines(int32_t *lines);
int32_t wqsdkwrapper_GetScanBitmapImageInfo(ScannedBmpData *image);

#endif
