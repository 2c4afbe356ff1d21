// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The scanner handle, the capability record and the backend-wide device list.
#ifndef TAMRIX_BACKEND_DEVICE_H
#define TAMRIX_BACKEND_DEVICE_H

#include <atomic>
#include <cstdint>
#include <sane/sane.h>

#include "scan_modes.h"
#include "sdk_records.h"

#define NUM_OPTIONS 17

// ---- capability record (lengths in 0.01 mm) ----
struct DevCapResolution {
    int dpi;
    int supported; // 1 = offered
    int id;
};
struct DevCapEntry { // a scan source or a scan mode
    char label[64]; // the option text
    int supported;
    int id;
};
struct DevCapFeature {
    char label[64];
    int supported;
};
struct DevCap {
    DevCapResolution resolutions[11];
    DevCapEntry sources[kScanSourceCount]; // by source id
    DevCapEntry modes[kMenuModeCount]; // the offered modes of kScanModes, in order
    int fbMaxWidth, fbMaxHeight;
    int adfDuplexMaxWidth, adfDuplexMaxHeight;
    int adfMaxWidth, adfMaxHeight;
    DevCapFeature features[4]; // size detection, skew adjust, multi feed, blank removal
    int blankLevelDef, blankLevelMin, blankLevelMax;
    int sizeDetectLink;
    int64_t marginLeft, marginTop, marginRight, marginBottom;
    uint8_t hasDuplex;
    uint8_t hasAdf;
    int deviceCategory;
};
extern const DevCap TEMPLATE_DEVCAP;

// Indexes into DevCap.features.
enum { FEATURE_SIZE_DETECT = 0, FEATURE_SKEW_ADJUST = 1, FEATURE_MULTI_FEED = 2, FEATURE_BLANK_REMOVAL = 3 };

// ---- option slots and the settled settings (option, option_values, settle) ----

// Where each option sits in the handle's descriptors (opt) and values (val).
enum {
    optCount = 0,
    optGroupMode,
    optMode,
    optResolution,
    optScanSrc,
    optBrightness,
    optContrast,
    optMultiFeedDetect,
    optSizeDetect,
    optSkewAdjust,
    optBlankRemoval,
    optBlankRemovalLvl,
    optGroupGeometry,
    optTLX,
    optTLY,
    optBRX,
    optBRY
};
static_assert(optBRY + 1 == NUM_OPTIONS, "one slot per option");

// The option values settled against the capabilities: what sane_get_parameters and a job
// start read (settle.h makes it).
struct ScanSettings {
    int32_t dpi; // of the selected resolution (-1: not in the device's table)
    int resolution_id; // its id (-1 likewise)
    int mode_id; // -1: a mode text not in the table
    int source_id; // 0 (the flatbed) for a source text not in the table
    int64_t left_mm, top_mm, right_mm, bottom_mm; // the area, whole millimetres
    int64_t left_px, top_px, right_px, bottom_px; // the same at dpi, rounded as the mode's rows
    int64_t width_px, height_px;
    uint8_t size_detect, skew_adjust, multifeed_detect, auto_crop; // 0 or 1
    uint8_t blank_remove;
    int32_t blank_level;
    int32_t brightness, contrast;
};

// What a job start reads besides the options, as the latest sane_open or job start found it
// (job_plan.h reads it into the handle and plans from it).
struct DeviceAnswers {
    char callerapp[256]; // the running program
    char skeyapp[256]; // the settings file's SKEYAPP and SKEYDSENABLE
    int dsenable;
    uint8_t push_duplex_known; // a push scan's GetPushScanParameter gave valid settings
    int32_t push_duplex_type;
    uint8_t feeder_loaded; // IsAdfInserted (not asked: 0)
};

// ---- scanner handle ----
union Option_Value {
    SANE_Word w;
    SANE_Word *wa;
    SANE_String s;
    void *p;
};

struct ScanJob; // the scan engine's job (scan_job.h is its API)

struct My_Scanner {
    SANE_Option_Descriptor opt[NUM_OPTIONS];
    Option_Value val[NUM_OPTIONS];
    char *device_name;
    DevCap *dev_cap;
    int read_count;

    // Option constraint lists, kept per handle so that several open handles stay valid.
    SANE_String_Const *scanModeList;
    SANE_String_Const *scanSrcList;
    SANE_Word *scanResoList;
    SANE_Range rangeXmm;
    SANE_Range rangeYmm;

    // ---- settled options (settle.h) ----
    // The option values settled into the one record that the parameters and a job start
    // read: made when the options are built and after every successful set, nowhere else.
    ScanSettings settings;
    DeviceAnswers answers; // the device's latest answers (job_plan.h)

    ScanJob *job; // the scan engine's job (scan_job.h): its lock, cancel count, queue and thread
    int device_index; // the scanner opened: its place in the available-scanner list (sdk_owner.h)
    // sane_cancel calls not yet written to the trace (a cancel may come from a signal
    // handler, which must not write): the handle's next call writes their lines.
    std::atomic<int> cancels_unlogged;
};

// ---- backend-wide device list ----
struct TDevice {
    TDevice *next;
    SANE_Device sane;
};
struct TDeviceBase {
    TDevice *first;
    int count;
};
extern TDeviceBase devBase;
extern const SANE_Device **devlist;

int initializeTDevice(void);
void freeTDevice(void);
SANE_Status my_get_devices(const SANE_Device ***device_list);
SANE_Status open_my_scanner_function(My_Scanner *handle, const char *name);

SANE_Status my_get_device_capabilities(My_Scanner *handle);
// The capability record as the SDK gave it (version 1), turned into the backend's record:
// TEMPLATE_DEVCAP with the entries the device offers switched on.
void devcap_from_v1(const DevCapV1 &v1, DevCap *cap);
void debug_print_DevCap_ver1(const DevCapV1 *record);
int unitmm(int unit, int value);

#endif
