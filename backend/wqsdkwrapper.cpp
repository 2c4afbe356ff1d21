// wqsdkwrapper: loads the scanner SDK at run time and offers one plain function per
// operation of its table. The SDK is loaded once by sane_init and unloaded by sane_exit;
// every call before loading (or after a failed load) returns SDK_RESULT_NOT_LOADED.
#include "wqsdkwrapper.h"

#include <cstdio>
#include <dlfcn.h>

#include "paths.h"

static void *dlhandle = nullptr; // the library
static SdkInstance *pp = nullptr; // the one SDK instance of the backend

// The table of the loaded instance, or null when there is none.
static const SdkOperations *ops(void) {
    return pp ? pp->ops : nullptr;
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
    const SdkOperations *t = ops();
    return t ? t->EnumerateDevice(pp, list, count) : SDK_RESULT_NOT_LOADED;
}

void wqsdkwrapper_ReleaseDeviceList(void) {}

int32_t wqsdkwrapper_SelectDevice(DevInfo *info) {
    const SdkOperations *t = ops();
    return t ? t->SelectDevice(pp, info) : SDK_RESULT_NOT_LOADED;
}

int32_t wqsdkwrapper_GetSelectedDevInfo(DevInfo *info) {
    const SdkOperations *t = ops();
    return t ? t->GetSelectedDevInfo(pp, info) : SDK_RESULT_NOT_LOADED;
}

uint8_t wqsdkwrapper_CheckConnection(void) {
    const SdkOperations *t = ops();
    return t ? t->CheckConnection(pp) : 0;
}

int32_t wqsdkwrapper_QueryDeviceCapabilities(int32_t version, DevCapV1 *cap) {
    const SdkOperations *t = ops();
    return t ? t->QueryDeviceCapabilities(pp, version, cap) : SDK_RESULT_NOT_LOADED;
}

int32_t wqsdkwrapper_GetIccProfile(void *profile, int32_t *size) {
    const SdkOperations *t = ops();
    return t ? t->GetIccProfile(pp, profile, size) : SDK_RESULT_NOT_LOADED;
}

int32_t wqsdkwrapper_GetPushScanParameter(int32_t version, PushScanParam *param) {
    const SdkOperations *t = ops();
    return t ? t->GetPushScanParameter(pp, version, param) : SDK_RESULT_NOT_LOADED;
}

bool wqsdkwrapper_IsAdfInserted(void) {
    const SdkOperations *t = ops();
    return t ? t->IsAdfInserted(pp) == 2 : false;
}

int32_t wqsdkwrapper_StartScanning(ScanParam *param) {
    const SdkOperations *t = ops();
    return t ? t->StartScanning(pp, param) : SDK_RESULT_NOT_LOADED;
}

int32_t wqsdkwrapper_ReadImageData(ScannedBmpData *image, int32_t *pagenum) {
    const SdkOperations *t = ops();
    return t ? t->ReadImageData(pp, image, pagenum) : SDK_RESULT_NOT_LOADED;
}

int32_t wqsdkwrapper_AbortScanning(void) {
    const SdkOperations *t = ops();
    return t ? t->AbortScanning(pp) : SDK_RESULT_NOT_LOADED;
}

int32_t wqsdkwrapper_FreeImageData(int32_t pagenum) {
    const SdkOperations *t = ops();
    return t ? t->FreeImageData(pp, pagenum) : SDK_RESULT_NOT_LOADED;
}

int32_t wqsdkwrapper_GetScanStatus(void) {
    const SdkOperations *t = ops();
    return t ? t->GetScanStatus(pp) : SDK_RESULT_NOT_LOADED;
}

int32_t wqsdkwrapper_GetCurrentReceivedLines(int32_t *lines) {
    const SdkOperations *t = ops();
    return t ? t->GetCurrentReceivedLines(pp, lines) : SDK_RESULT_NOT_LOADED;
}

int32_t wqsdkwrapper_GetScanBitmapImageInfo(ScannedBmpData *image) {
    const SdkOperations *t = ops();
    return t ? t->GetScanBitmapImageInfo(pp, image) : SDK_RESULT_NOT_LOADED;
}
