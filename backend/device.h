// The scanner handle, the capability record and the backend-wide device list.
#ifndef TAMRIX_BACKEND_DEVICE_H
#define TAMRIX_BACKEND_DEVICE_H

#include <atomic>
#include <cstdint>
#include <pthread.h>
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
    int curResolutionId;
    DevCapEntry sources[kScanSourceCount]; // by source id
    int curSourceId;
    DevCapEntry modes[kMenuModeCount]; // the offered modes of kScanModes, in order
    int curModeId;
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

// ---- scanner handle ----
union Option_Value {
    SANE_Word w;
    SANE_Word *wa;
    SANE_String s;
    void *p;
};

struct PageRecord; // page queue record, see page.h

struct My_Scanner {
    SANE_Option_Descriptor opt[NUM_OPTIONS];
    Option_Value val[NUM_OPTIONS];
    char *device_name;
    DevCap *dev_cap;
    std::atomic<int> cancel_requested;
    int scanning;
    pthread_t thread;
    ScanParam *scan_param;
    std::atomic<int> last_received_page;
    int current_page;
    std::atomic<int> total_pages;
    int end_of_job;
    PageRecord *pagelink;
    PageRecord *current_page_record;
    pthread_mutex_t mutex;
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

    // ---- scan job control (owned by the scan module) ----
    // cancel_requested counts the cancels (sane_cancel adds one, from any thread or a signal
    // handler); cancel_base is its value when the job began, so the job is cancelled once
    // the two differ, and a cancel can never be cleared after the fact.
    std::atomic<int> cancel_base;
    std::atomic<int> job_state; // JobState (page.h)
    std::atomic<int> job_release; // the front end releases the job: the reading thread stops
    std::atomic<int> stop_status; // why the reading ended (a SANE status; 0 while it reads)
    std::atomic<int> wake_open; // the two descriptors below exist (set after them)
    int wake_frontend_fd; // eventfd: a page gate opened, or a cancel
    int wake_reader_fd; // eventfd: a cancel, or the front end took a page
    int thread_started; // the reading thread exists and is not joined yet
    ScanSettings job_settings; // the settings when the job started (its mode cuts the rows)
    int job_pages; // pages of the job made current so far
    int queue_limit; // stored pages the front end has not taken that the reading thread may hold
    int untaken_pages; // under the list lock: stored pages not yet made current
    PageRecord *page_in_use; // under the list lock: the page a sane_read is copying from
    int handed_back; // under the list lock: the reading thread gave the cancelled job's pages back
    int reading_closed; // reading thread only: the queue takes no more pages
    int stopping; // reading thread only: it asked the SDK to abort and drains
    int abort_sent; // reading thread only: AbortScanning was asked
    int64_t drain_deadline_ms; // reading thread only: end of the drain after an abort
    // Calls running on the handle (under the entry points' lock of open handles); sane_close
    // waits until none is left.
    int calls_in_flight;
    int start_failure; // the SANE status of the latest sane_start when it failed, else 0
    My_Scanner *next_open; // chain of open handles (entry points)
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
