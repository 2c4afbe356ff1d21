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
    int64_t areaLeftMm, areaTopMm, areaRightMm, areaBottomMm;
    int64_t areaLeftPx, areaTopPx, areaRightPx, areaBottomPx;
    int64_t areaWidthPx, areaHeightPx;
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
    int job_mode_id; // curModeId when the job started: the row layout
    int job_pages; // pages of the job made current so far
    SANE_Int job_pixels_per_line; // the job's area when it started, for the parameters
    SANE_Int job_lines; //   before its first page is current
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
