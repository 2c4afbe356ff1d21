// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Byte layouts of the records exchanged with the scanner SDK (libVesparo.so.3).
// The backend and the simulated SDK both include this header; the static_asserts
// pin every offset the two sides rely on. All records are little-endian.
#ifndef TAMRIX_COMMON_SDK_RECORDS_H
#define TAMRIX_COMMON_SDK_RECORDS_H

#include <cstddef>
#include <cstdint>

// Device record handed to SelectDevice and filled by GetSelectedDevInfo.
struct DevInfo {
    int32_t kind; // 1 USB, 2 network
    int32_t subkind; // 2 USB, 3 network
    // The two 128-byte texts sit back to back: 8 + 128 = 136 is where address starts, and 136 +
    // 128 = 264 is where the USB ids start. Lengthening one text moves what follows it and stops
    // the build at the asserts below.
    char deviceName[128]; // network: the SANE device name
    char address[128]; // network: IP address or node name
    // The two 16-bit ids share one 32-bit slot, 264 to 267, so reserved lands on 268 without
    // padding from the compiler.
    uint16_t usbVendorId;
    uint16_t usbProductId;
    int32_t reserved;
};
static_assert(sizeof(DevInfo) == 272, "DevInfo size");
static_assert(offsetof(DevInfo, kind) == 0, "DevInfo.kind");
static_assert(offsetof(DevInfo, subkind) == 4, "DevInfo.subkind");
static_assert(offsetof(DevInfo, deviceName) == 8, "DevInfo.deviceName");
static_assert(offsetof(DevInfo, address) == 136, "DevInfo.address");
static_assert(offsetof(DevInfo, usbVendorId) == 264, "DevInfo.usbVendorId");
static_assert(offsetof(DevInfo, usbProductId) == 266, "DevInfo.usbProductId");
static_assert(offsetof(DevInfo, reserved) == 268, "DevInfo.reserved");

// Capability word value meaning "supported".
#define DEVCAPV1_CAP_SUPPORTED 2
// DeviceCategory of a document scanner.
#define DEVCAPV1_DOCUMENTSCANNER 2

// Eight bytes in all, so inside DevCapV1 the record runs from 936 to 943 and blankLevel follows
// directly at 944.
struct DevCapV1BlankRemoval {
    int32_t cap;
    int32_t reserved;
};
// The maximum comes before the minimum here. Fill or read the levels by name, since a positional
// initialiser written as minimum, maximum, default would swap the first two. The 20 bytes end at
// 963 inside DevCapV1.
struct DevCapV1BlankLevel {
    int32_t cap;
    int32_t reserved;
    int32_t levelmax;
    int32_t levelMin;
    int32_t levelDef;
};

// Version-1 capability record filled by QueryDeviceCapabilities(1, ...).
// Only the named fields are defined; the reserved ranges belong to the SDK.
struct DevCapV1 {
    // The reserved arrays act as spacers: when a range gets a named field, shorten the array by
    // exactly the bytes the field takes, or what lies behind it no longer matches the SDK's
    // record.
    uint8_t reserved0[136];
    int32_t DeviceCategory; // 136
    uint8_t reserved1[40];
    // Eleven words take 44 bytes, 180 to 223, and the colour flags start right behind them at 224.
    // The array has no count field beside it, unlike paperSizes.
    int32_t resolutions[11]; // 180: supported dpi values
    uint8_t colorBlackWhite; // 224
    uint8_t colorErrorDiffusion; // 225
    uint8_t colorTrueGray; // 226
    // This byte at 227 keeps color24 at 228, and the three bytes after color24 bring the next word
    // to the aligned offset 232.
    uint8_t reserved2;
    uint8_t color24; // 228
    uint8_t reserved3[3];
    int32_t fbMaxWidth; // 232
    int32_t fbMaxHeight;
    int32_t adfMaxWidth;
    int32_t adfMaxHeight;
    int32_t adfDuplexMaxWidth;
    int32_t adfDuplexMaxHeight;
    uint8_t reserved4[8];
    // A length in 1/1000 inch is multiplied by 2.54 to get the 0.01 mm that ScanParam uses: 8500
    // (8.5 inches) becomes 21590. With a non-zero unit the number can be taken over as it is.
    int32_t pageSizeUnit; // 264: 0 = 1/1000 inch, else 0.01 mm
    uint8_t reserved5[36];
    // There is room for 27 codes, 304 to 411. paperSizeCount is a plain number that the type does
    // not limit, so a loop over the codes must also stop at 27.
    int32_t paperSizes[27]; // 304: code 0 = automatic size
    uint32_t paperSizeCount; // 412
    uint8_t reserved6[20];
    // The four sources are separate one-byte flags, not bits of one mask, and together fill the
    // word 436 to 439.
    uint8_t sourceFlatbed; // 436
    uint8_t sourceAdf; // 437
    uint8_t sourceAdfDuplex; // 438
    uint8_t sourceCardSlot; // 439
    uint8_t reserved7[16];
    int32_t adfPaperAlignment; // 456
    uint8_t reserved8[12];
    int32_t marginLeft; // 472
    int32_t marginRight; // 476
    int32_t marginTop; // 480
    int32_t marginBottom; // 484
    // The margins carry their own unit word, apart from pageSizeUnit, so convert them by this one
    // and not by the unit of the page sizes.
    int32_t marginUnit; // 488
    int32_t autoCrop; // 492
    // Three words, 496 to 507. The 428 reserved bytes after them reach up to blankRemoval: 508 +
    // 428 = 936.
    int32_t deskew[3]; // 496: first word is the capability
    uint8_t reserved9[428];
    DevCapV1BlankRemoval blankRemoval; // 936
    DevCapV1BlankLevel blankLevel; // 944
    uint8_t reserved10[12];
    int32_t multifeedDetect; // 976
    uint8_t reserved11[116];
};
// The SDK writes the whole record through a pointer, so a struct smaller than 1096 bytes would let
// it write past the caller's object. The unnamed tail must therefore stay: 976 + 4 + 116 = 1096.
static_assert(sizeof(DevCapV1) == 1096, "DevCapV1 size");
// The size alone cannot prove the layout, because one spacer four bytes too long and a later one
// four bytes too short cancel out. Pinning the offsets one by one catches that and points at the
// first field that moved.
static_assert(offsetof(DevCapV1, DeviceCategory) == 136, "DevCapV1.DeviceCategory");
static_assert(offsetof(DevCapV1, resolutions) == 180, "DevCapV1.resolutions");
static_assert(offsetof(DevCapV1, colorBlackWhite) == 224, "DevCapV1.colorBlackWhite");
static_assert(offsetof(DevCapV1, colorErrorDiffusion) == 225, "DevCapV1.colorErrorDiffusion");
static_assert(offsetof(DevCapV1, colorTrueGray) == 226, "DevCapV1.colorTrueGray");
static_assert(offsetof(DevCapV1, color24) == 228, "DevCapV1.color24");
static_assert(offsetof(DevCapV1, fbMaxWidth) == 232, "DevCapV1.fbMaxWidth");
static_assert(offsetof(DevCapV1, fbMaxHeight) == 236, "DevCapV1.fbMaxHeight");
static_assert(offsetof(DevCapV1, adfMaxWidth) == 240, "DevCapV1.adfMaxWidth");
static_assert(offsetof(DevCapV1, adfMaxHeight) == 244, "DevCapV1.adfMaxHeight");
static_assert(offsetof(DevCapV1, adfDuplexMaxWidth) == 248, "DevCapV1.adfDuplexMaxWidth");
static_assert(offsetof(DevCapV1, adfDuplexMaxHeight) == 252, "DevCapV1.adfDuplexMaxHeight");
static_assert(offsetof(DevCapV1, pageSizeUnit) == 264, "DevCapV1.pageSizeUnit");
static_assert(offsetof(DevCapV1, paperSizes) == 304, "DevCapV1.paperSizes");
static_assert(offsetof(DevCapV1, paperSizeCount) == 412, "DevCapV1.paperSizeCount");
static_assert(offsetof(DevCapV1, sourceFlatbed) == 436, "DevCapV1.sourceFlatbed");
static_assert(offsetof(DevCapV1, sourceAdf) == 437, "DevCapV1.sourceAdf");
static_assert(offsetof(DevCapV1, sourceAdfDuplex) == 438, "DevCapV1.sourceAdfDuplex");
static_assert(offsetof(DevCapV1, sourceCardSlot) == 439, "DevCapV1.sourceCardSlot");
static_assert(offsetof(DevCapV1, adfPaperAlignment) == 456, "DevCapV1.adfPaperAlignment");
static_assert(offsetof(DevCapV1, marginLeft) == 472, "DevCapV1.marginLeft");
static_assert(offsetof(DevCapV1, marginRight) == 476, "DevCapV1.marginRight");
static_assert(offsetof(DevCapV1, marginTop) == 480, "DevCapV1.marginTop");
static_assert(offsetof(DevCapV1, marginBottom) == 484, "DevCapV1.marginBottom");
static_assert(offsetof(DevCapV1, marginUnit) == 488, "DevCapV1.marginUnit");
static_assert(offsetof(DevCapV1, autoCrop) == 492, "DevCapV1.autoCrop");
static_assert(offsetof(DevCapV1, deskew) == 496, "DevCapV1.deskew");
static_assert(offsetof(DevCapV1, blankRemoval) == 936, "DevCapV1.blankRemoval");
static_assert(offsetof(DevCapV1, blankLevel) == 944, "DevCapV1.blankLevel");
// Offsets in the nested record are added to where it starts: blankLevel at 944 plus cap and
// reserved, 8 bytes, gives 952.
static_assert(offsetof(DevCapV1, blankLevel) + offsetof(DevCapV1BlankLevel, levelmax) == 952, "levelmax");
static_assert(offsetof(DevCapV1, blankLevel) + offsetof(DevCapV1BlankLevel, levelMin) == 956, "levelMin");
static_assert(offsetof(DevCapV1, blankLevel) + offsetof(DevCapV1BlankLevel, levelDef) == 960, "levelDef");
static_assert(offsetof(DevCapV1, multifeedDetect) == 976, "DevCapV1.multifeedDetect");

// Scan-parameter record handed to StartScanning. Lengths in 0.01 mm.
struct ScanPaperSize {
    int32_t x;
    int32_t y;
};
// Twelve bytes: x and y first, then the unit. In ScanParam they lie at 16, 20 and 24.
struct ScanCustomPaperSize {
    ScanPaperSize size;
    int32_t unit;
};
struct ScanSelectArea {
    int32_t offsetX;
    int32_t offsetY;
    int32_t width;
    int32_t height;
    int32_t unit;
};
// Forty bytes, from 12 to 51 of ScanParam, with brightness next at 52. The custom size and the
// selected area have separate unit words, so setting one does not set the other.
struct ScanAreaInfo {
    int32_t papertype; // 0 automatic size, 26 custom
    ScanCustomPaperSize customPaperSize;
    uint8_t areaSelected;
    // Written out as explicit padding after the one-byte flag, so that selectArea starts on a
    // word: 12 + 20 = 32 in ScanParam.
    uint8_t reserved[3];
    ScanSelectArea selectArea;
};
// Offsets in ScanParam are 72 higher than here: the two flags and 150 reserved bytes put
// imageMerge at 72 + 152 = 224, and the group's 252 bytes end where blankRemoval starts, at 324.
struct ScanEnhanced {
    uint8_t autoCrop;
    uint8_t deskew;
    uint8_t reserved0[150];
    int32_t imageMerge;
    uint8_t reserved1[96];
};
// Sixteen bytes, 324 to 339. The trailing reserved bytes count, since multifeedDetect must follow
// at 340.
struct ScanBlankRemoval {
    uint8_t remove;
    uint8_t reserved0[3];
    int32_t level;
    uint8_t reserved1[8];
};
// The caller owns this record and passes its address to StartScanning. Clear it before filling it,
// so that the reserved ranges do not carry stray stack or heap bytes to the SDK.
struct ScanParam {
    int32_t resolutionX; // 0
    int32_t resolutionY; // 4
    int32_t colortype; // 8
    ScanAreaInfo scanAreaInfo; // 12
    int32_t brightness; // 52
    int32_t contrast; // 56
    int32_t duplextype; // 60: 1 duplex, 0 simplex
    int32_t paperSource; // 64: 0 automatic, 1 flatbed, 2 feeder, 3 card slot
    uint8_t landscapeMode; // 68
    uint8_t reserved0[3];
    ScanEnhanced enhanced; // 72 (autoCrop 72, deskew 73, imageMerge 224)
    ScanBlankRemoval blankRemoval; // 324
    // The SDK keeps the multi-feed switch of its enhanced group here, behind blankRemoval.
    uint8_t multifeedDetect; // 340
    // 341 + 143 = 484. The size is a multiple of four, so the compiler adds no tail padding of its
    // own.
    uint8_t reserved1[143];
};
static_assert(sizeof(ScanParam) == 484, "ScanParam size");
static_assert(offsetof(ScanParam, resolutionX) == 0, "resolutionX");
static_assert(offsetof(ScanParam, resolutionY) == 4, "resolutionY");
static_assert(offsetof(ScanParam, colortype) == 8, "colortype");
static_assert(offsetof(ScanParam, scanAreaInfo) + offsetof(ScanAreaInfo, papertype) == 12, "papertype");
static_assert(offsetof(ScanParam, scanAreaInfo) + offsetof(ScanAreaInfo, customPaperSize) == 16, "size.x");
// Three levels of nesting are summed: scanAreaInfo at 12, customPaperSize 4 into it, unit 8 into
// that, which makes 24.
static_assert(offsetof(ScanParam, scanAreaInfo) + offsetof(ScanAreaInfo, customPaperSize) +
                      offsetof(ScanCustomPaperSize, unit) ==
                  24,
              "customPaperSize.unit");
static_assert(offsetof(ScanParam, scanAreaInfo) + offsetof(ScanAreaInfo, areaSelected) == 28, "areaSelected");
static_assert(offsetof(ScanParam, scanAreaInfo) + offsetof(ScanAreaInfo, selectArea) == 32, "selectArea");
// 12 for scanAreaInfo, 20 for selectArea within it and 16 for unit behind the four lengths make
// 48.
static_assert(offsetof(ScanParam, scanAreaInfo) + offsetof(ScanAreaInfo, selectArea) +
                      offsetof(ScanSelectArea, unit) ==
                  48,
              "selectArea.unit");
static_assert(offsetof(ScanParam, brightness) == 52, "brightness");
static_assert(offsetof(ScanParam, contrast) == 56, "contrast");
static_assert(offsetof(ScanParam, duplextype) == 60, "duplextype");
static_assert(offsetof(ScanParam, paperSource) == 64, "paperSource");
static_assert(offsetof(ScanParam, landscapeMode) == 68, "landscapeMode");
static_assert(offsetof(ScanParam, enhanced) + offsetof(ScanEnhanced, autoCrop) == 72, "autoCrop");
static_assert(offsetof(ScanParam, enhanced) + offsetof(ScanEnhanced, deskew) == 73, "deskew");
static_assert(offsetof(ScanParam, enhanced) + offsetof(ScanEnhanced, imageMerge) == 224, "imageMerge");
static_assert(offsetof(ScanParam, blankRemoval) + offsetof(ScanBlankRemoval, remove) == 324, "remove");
static_assert(offsetof(ScanParam, blankRemoval) + offsetof(ScanBlankRemoval, level) == 328, "level");
static_assert(offsetof(ScanParam, multifeedDetect) == 340, "multifeedDetect");

// One page image as ReadImageData hands it over. The pixels stay in the SDK's memory.
struct ScannedBmpData {
    // The pointer takes the first eight bytes. With 4-byte pointers dataSize would land on 4 and
    // the assert below would fail, so this header builds only for 64-bit targets.
    unsigned char *pDataPtr; // 0: first row first
    uint32_t dataSize; // 8
    uint8_t reserved0[8];
    int32_t bitDepth; // 20
    int32_t width; // 24: pixels per line
    int32_t height; // 28: lines
    // Step from row to row by this value instead of computing it from width: 2479 pixels need
    // (2479 + 7) / 8 = 310 bytes, but a stride may be larger than the pixels need.
    int32_t bytesPerLine; // 32: row stride of 1-bit images
    uint8_t skipPage; // 36: 1 = never deliver this page
    uint8_t reserved1[11];
};
// 37 + 11 = 48, a multiple of the pointer's alignment of eight, so no padding is added and an
// array of records keeps this step.
static_assert(sizeof(ScannedBmpData) == 48, "ScannedBmpData size");
static_assert(offsetof(ScannedBmpData, pDataPtr) == 0, "pDataPtr");
static_assert(offsetof(ScannedBmpData, dataSize) == 8, "dataSize");
static_assert(offsetof(ScannedBmpData, bitDepth) == 20, "bitDepth");
static_assert(offsetof(ScannedBmpData, width) == 24, "width");
static_assert(offsetof(ScannedBmpData, height) == 28, "height");
static_assert(offsetof(ScannedBmpData, bytesPerLine) == 32, "bytesPerLine");
static_assert(offsetof(ScannedBmpData, skipPage) == 36, "skipPage");

// The device's push-scan settings, filled by GetPushScanParameter(1, ...).
struct PushScanParam {
    uint8_t reserved0[16];
    uint8_t valid; // 16
    uint8_t reserved1[3];
    // Test this for non-zero, not for 1. ScanParam.duplextype knows only 0 and 1, so a value such
    // as 2 has to be turned into 1 before it is used there.
    int32_t duplexType; // 20: 0 simplex, else duplex
    uint8_t reserved2[144];
};
static_assert(sizeof(PushScanParam) == 168, "PushScanParam size");
static_assert(offsetof(PushScanParam, valid) == 16, "PushScanParam.valid");
static_assert(offsetof(PushScanParam, duplexType) == 20, "PushScanParam.duplexType");

// Scan states answered by GetScanStatus.
enum SdkScanStatus {
    // The numbers are written out because they are compared with the plain integer the SDK
    // returns. They are part of the interface and must not be renumbered when a state is added.
    SDK_STATUS_STANDBY = 0,
    SDK_STATUS_WAITINGNEXTPAGE = 1,
    SDK_STATUS_RECEIVING = 2,
    SDK_STATUS_XFERREADY = 3,
    SDK_STATUS_WAITINGDOCUMENTINSERTION = 4,
    SDK_STATUS_ALLEND = 5
};

// The name of a scan state as the logs print it.
inline const char *sdk_status_name(int32_t status) {
    // Takes the raw integer, not the enum, so a number the enum does not list is still valid
    // input: 6 gives "UNKNOWN". The results are string literals, so the caller never gets null and
    // must not free them.
    switch (status) {
    case SDK_STATUS_STANDBY:
        return "STANDBY";
    case SDK_STATUS_WAITINGNEXTPAGE:
        return "WAITINGNEXTPAGE";
    case SDK_STATUS_RECEIVING:
        return "RECEIVING";
    case SDK_STATUS_XFERREADY:
        return "XFERREADY";
    case SDK_STATUS_WAITINGDOCUMENTINSERTION:
        return "WAITINGDOCUMENTINSERTION";
    case SDK_STATUS_ALLEND:
        return "ALLEND";
    default:
        return "UNKNOWN";
    }
}

// Result of the binding when the SDK library or its factory is missing.
#define SDK_RESULT_NOT_LOADED 0x70210002

// The SDK's operation table, in slot order. Each operation takes the instance first.
struct SdkInstance;
// Placeholder type for slots the driver does not call. It has the size of any other function
// pointer here, which is all a placeholder needs; the real signature must be declared before such
// a slot is called.
typedef int32_t (*SdkUnusedOp)(SdkInstance *);
// The position of a member decides which SDK function is called, its name does not. Removing a
// placeholder or inserting a member shifts all later calls to a wrong function, so replace
// placeholders in place.
struct SdkOperations {
    SdkUnusedOp unused0;
    SdkUnusedOp unused1;
    int32_t (*Initialize)(SdkInstance *, void *, uint8_t);
    int32_t (*UnInitialize)(SdkInstance *);
    SdkUnusedOp unused4;
    SdkUnusedOp unused5;
    int32_t (*EnumerateDevice)(SdkInstance *, void *, int32_t *);
    int32_t (*SelectDevice)(SdkInstance *, DevInfo *);
    int32_t (*GetSelectedDevInfo)(SdkInstance *, DevInfo *);
    // The result is one byte, unlike that of the other operations. Declaring it as int32_t could
    // pick up upper bits that the SDK never set.
    uint8_t (*CheckConnection)(SdkInstance *);
    // The integer is the record version and must match the pointer's type: 1 goes with DevCapV1.
    // GetPushScanParameter takes its version the same way.
    int32_t (*QueryDeviceCapabilities)(SdkInstance *, int32_t, DevCapV1 *);
    int32_t (*GetIccProfile)(SdkInstance *, void *, int32_t *);
    int32_t (*GetPushScanParameter)(SdkInstance *, int32_t, PushScanParam *);
    int32_t (*IsAdfInserted)(SdkInstance *);
    SdkUnusedOp unused14;
    int32_t (*StartScanning)(SdkInstance *, ScanParam *);
    // The record receives a pointer into the SDK's memory, not a copy of the pixels, so the caller
    // must not free that pointer itself; the table has FreeImageData for giving images back.
    int32_t (*ReadImageData)(SdkInstance *, ScannedBmpData *, int32_t *);
    int32_t (*AbortScanning)(SdkInstance *);
    SdkUnusedOp unused18;
    int32_t (*FreeImageData)(SdkInstance *, int32_t);
    // Returns the state itself, not a result code, so the value can go straight to
    // sdk_status_name.
    int32_t (*GetScanStatus)(SdkInstance *);
    SdkUnusedOp unused21;
    SdkUnusedOp unused22;
    SdkUnusedOp unused23;
    int32_t (*GetCurrentReceivedLines)(SdkInstance *, int32_t *);
    int32_t (*GetScanBitmapImageInfo)(SdkInstance *, ScannedBmpData *);
};
// Members are one pointer wide, so a pin fixes how many slots lie before it: two here, whatever
// the pointer size. It does not fix the order between pins, which has to be kept by hand.
static_assert(offsetof(SdkOperations, Initialize) == 2 * sizeof(void *), "slot Initialize");
static_assert(offsetof(SdkOperations, EnumerateDevice) == 6 * sizeof(void *), "slot EnumerateDevice");
static_assert(offsetof(SdkOperations, IsAdfInserted) == 13 * sizeof(void *), "slot IsAdfInserted");
static_assert(offsetof(SdkOperations, StartScanning) == 15 * sizeof(void *), "slot StartScanning");
static_assert(offsetof(SdkOperations, FreeImageData) == 19 * sizeof(void *), "slot FreeImageData");
static_assert(offsetof(SdkOperations, GetScanStatus) == 20 * sizeof(void *), "slot GetScanStatus");
static_assert(offsetof(SdkOperations, GetScanBitmapImageInfo) == 25 * sizeof(void *),
              "slot GetScanBitmapImageInfo");

// An instance: its first word points to the operation table.
struct SdkInstance {
    // A call names the instance twice, as in inst->ops->StartScanning(inst, &param): once to find
    // the table and once as the first argument.
    const SdkOperations *ops;
};

// The factory the library exports.
extern "C" {
// C linkage in the type matches the exported function, whose symbol is the plain name in
// SDK_FACTORY_NAME, without C++ name mangling.
typedef SdkInstance *(*SdkCreateInstanceFn)(void);
}
// The name includes the major number 3, so a library with another major number, and possibly other
// record layouts, is not picked up by this name.
#define SDK_LIBRARY_NAME "libVesparo.so.3"
#define SDK_FACTORY_NAME "CreateInstance"

#endif
