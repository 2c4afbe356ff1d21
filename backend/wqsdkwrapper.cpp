// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// wqsdkwrapper: loads the scanner SDK at run time and offers one plain function per
// operation of its table. The SDK is loaded once by sane_init and unloaded by sane_exit;
// every call before loading (or after a failed load) returns SDK_RESULT_NOT_LOADED.
#include "wqsdkwrapper.h"

#include <cstdio>
#include <dlfcn.h>
#include <type_traits>

#include "paths.h"

static void *dlhandle = nullptr; // the library
static SdkInstance *pp = nullptr; // the one SDK instance of the backend

// An operation of the SDK's table, taking the instance first and then `Params`.
template <typename R, typename... Params>
using SdkOperation = R (*SdkOperations::*)(SdkInstance *, Params...);

// The body of every wrapper below: operation `op` of the loaded instance with `args`, its
// result unchanged; `unloaded` when no instance is loaded. (std::common_type_t keeps the
// result and argument types out of the deduction: both come from `op` alone, so the
// arguments convert as they would in a direct call.)
template <typename R, typename... Params>
static R call(SdkOperation<R, Params...> op, std::common_type_t<R> unloaded,
              std::common_type_t<Params>... args) {
    if (!pp || !pp->ops)
        return unloaded;
    return (pp->ops->*op)(pp, args...);
}

int32_t wqsdkwrapper_Initialize(void *pointer, uint8_t flag) {
    if (!dlhandle) {
        dlhandle = dlopen(SDK_LIBRARY_NAME, RTLD_LAZY);
        if (!dlhandle) {
            const char *err = dlerror();
            fprintf(stderr, "%s\n", err ? err : SDK_LIBRARY_NAME ": cannot be loaded");
            // What the user lacks, and where it goes, in one line beside the loader's.
            fprintf(stderr, "tamrix4: no scanner SDK: install the maker's " SDK_LIBRARY_NAME
                            " in a library directory of the dynamic linker (then run ldconfig) and its model "
                            "lists in " TAMRIX_MODEL_DIR "; see sane-tamrix4(5)\n");
            return SDK_RESULT_NOT_LOADED;
        }
    }
    if (!pp) {
        dlerror();
        SdkCreateInstanceFn create = reinterpret_cast<SdkCreateInstanceFn>(dlsym(dlhandle, SDK_FACTORY_NAME));
        if (!create) {
            const char *err = dlerror();
            fprintf(stderr, "%s\n", err ? err : SDK_FACTORY_NAME ": symbol not found");
            dlclose(dlhandle);
            dlhandle = nullptr;
            return SDK_RESULT_NOT_LOADED;
        }
        pp = create();
        if (!pp || !pp->ops) {
            fprintf(stderr, "%s: %s returned no instance\n", SDK_LIBRARY_NAME, SDK_FACTORY_NAME);
            pp = nullptr;
            dlclose(dlhandle);
            dlhandle = nullptr;
            return SDK_RESULT_NOT_LOADED;
        }
    }
    return pp->ops->Initialize(pp, pointer, flag);
}

int32_t wqsdkwrapper_UnInitialize(void) {
    int32_t result = 0;
    if (pp)
        result = pp->ops->UnInitialize(pp);
    pp = nullptr;
    if (dlhandle) {
        dlclose(dlhandle);
        dlhandle = nullptr;
    }
    return result;
}

int32_t wqsdkwrapper_EnumerateDevice(void *list, int32_t *count) {
    return call(&SdkOperations::EnumerateDevice, SDK_RESULT_NOT_LOADED, list, count);
}

void wqsdkwrapper_ReleaseDeviceList(void) {}

int32_t wqsdkwrapper_SelectDevice(DevInfo *info) {
    return call(&SdkOperations::SelectDevice, SDK_RESULT_NOT_LOADED, info);
}

int32_t wqsdkwrapper_GetSelectedDevInfo(DevInfo *info) {
    return call(&SdkOperations::GetSelectedDevInfo, SDK_RESULT_NOT_LOADED, info);
}

uint8_t wqsdkwrapper_CheckConnection(void) {
    return call(&SdkOperations::CheckConnection, 0);
}

int32_t wqsdkwrapper_QueryDeviceCapabilities(int32_t version, DevCapV1 *cap) {
    return call(&SdkOperations::QueryDeviceCapabilities, SDK_RESULT_NOT_LOADED, version, cap);
}

int32_t wqsdkwrapper_GetIccProfile(void *profile, int32_t *size) {
    return call(&SdkOperations::GetIccProfile, SDK_RESULT_NOT_LOADED, profile, size);
}

int32_t wqsdkwrapper_GetPushScanParameter(int32_t version, PushScanParam *param) {
    return call(&SdkOperations::GetPushScanParameter, SDK_RESULT_NOT_LOADED, version, param);
}

// The SDK's state 2 is "a document in the feeder"; without an instance there is none.
bool wqsdkwrapper_IsAdfInserted(void) {
    return call(&SdkOperations::IsAdfInserted, 0) == 2;
}

int32_t wqsdkwrapper_StartScanning(ScanParam *param) {
    return call(&SdkOperations::StartScanning, SDK_RESULT_NOT_LOADED, param);
}

int32_t wqsdkwrapper_ReadImageData(ScannedBmpData *image, int32_t *pagenum) {
    return call(&SdkOperations::ReadImageData, SDK_RESULT_NOT_LOADED, image, pagenum);
}

int32_t wqsdkwrapper_AbortScanning(void) {
    return call(&SdkOperations::AbortScanning, SDK_RESULT_NOT_LOADED);
}

int32_t wqsdkwrapper_FreeImageData(int32_t pagenum) {
    return call(&SdkOperations::FreeImageData, SDK_RESULT_NOT_LOADED, pagenum);
}

int32_t wqsdkwrapper_GetScanStatus(void) {
    return call(&SdkOperations::GetScanStatus, SDK_RESULT_NOT_LOADED);
}

int32_t wqsdkwrapper_GetCurrentReceivedLines(int32_t *lines) {
    return call(&SdkOperations::GetCurrentReceivedLines, SDK_RESULT_NOT_LOADED, lines);
}

int32_t wqsdkwrapper_GetScanBitmapImageInfo(ScannedBmpData *image) {
    return call(&SdkOperations::GetScanBitmapImageInfo, SDK_RESULT_NOT_LOADED, image);
}
