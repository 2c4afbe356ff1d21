// Scan engine. Four files, one role each:
//   scan_queue.cpp     the page queue between the reading thread and the front end
//   scan_job.cpp       the job: its state, start (the SDK's ScanParam), cancel and release
//   scan_thread.cpp    the reading thread that polls the SDK and stores pages
//   scan_delivery.cpp  sane_start / sane_read / sane_cancel: pages to the front end
#ifndef TAMRIX_BACKEND_SCAN_H
#define TAMRIX_BACKEND_SCAN_H

#include <cstdint>
#include <pthread.h>
#include <sane/sane.h>

#include "device.h"
#include "page.h"
#include "sdk_records.h"

// A pointer as the engine's log lines print it (%lx).
inline unsigned long log_address(const void *p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// ================================================================ page queue

int initialize_pagelink(My_Scanner *handle);
// 0; -1 when no list exists; -2 when the page was stored but no placeholder could be made
// behind it (the queue then takes no further page).
int add_page_to_pagelink(My_Scanner *handle, const ScannedBmpData *image, int pagenum, unsigned status);
// The first deliverable page numbered `page` or later, waiting for it (null after the job's
// reading ended or on a cancel).
PageRecord *get_page_from_pagelink(My_Scanner *handle, int page, int *skip);
// sane_start's step to the next page: hands the current page `current` back (null: none yet)
// with every skipped page before the next one, then waits for the next deliverable page and
// counts it as taken. Null when the job's reading stopped first, or with *cancelled set on a
// cancel.
PageRecord *take_next_page(My_Scanner *handle, PageRecord *current, bool *cancelled);
// sane_read marks the page it copies from (false: the page already went back after a cancel)
// and lets it go again (handing it back when the reading thread gave back the others).
bool claim_page(My_Scanner *handle, PageRecord *page);
void unclaim_page(My_Scanner *handle, PageRecord *page);
// Reading thread, after a cancel: every stored page that no sane_read is copying goes back
// to the SDK now.
void hand_back_queued_pages(My_Scanner *handle);
// Stored pages that the front end has not taken yet.
int untaken_page_count(My_Scanner *handle);
int unlock_last_pagelink_mutex(My_Scanner *handle);
int remove_page_from_pagelink(My_Scanner *handle, int page);
int remove_page_link(My_Scanner *handle);
int debug_print_all_pagelink(My_Scanner *handle);

// ================================================================ job

// Clocks of the engine, in one place so that tests can shorten them: the page time-outs
// (10, 30, 120 seconds by resolution) and the bound of the drain after an accepted abort
// are counted in seconds of `ms_per_second` milliseconds; the reading thread polls the
// SDK every `poll_ms`.
struct ScanTiming {
    int ms_per_second;
    int poll_ms;
    int abort_drain_seconds;
};
ScanTiming scan_timing(void);
void scan_set_timing(const ScanTiming *timing); // null: the defaults (1000, 200, 2)

// The one way the state changes (besides the release to JOB_IDLE): from `from` to `to`
// when it is `from`. Lock-free.
bool scan_job_move(My_Scanner *handle, int from, int to);

// Stored pages the reading thread may hold before the front end takes one: the settings
// file's "QueuedPages", 4 when it has none.
const int kDefaultQueuedPages = 4;
int scan_queue_limit(void);

int scan_job_start(My_Scanner *handle);
void debug_print_scan_setting(const ScanParam *record);
// Stops and joins the reading thread and releases the job (queue, pages, ScanParam); the
// handle is then idle. Front end's thread only.
int scan_job_end(My_Scanner *handle);
// Counts a cancel and wakes every wait: async-signal-safe, never frees, joins or locks.
void scan_cancel_request(My_Scanner *handle);

// The handle's wake-up descriptors (made with the first job, kept until the handle closes)
// and the waits on them.
int scan_wake_open(My_Scanner *handle);
void scan_wake_close(My_Scanner *handle);
void scan_wake_frontend(My_Scanner *handle); // async-signal-safe
void scan_wake_reader(My_Scanner *handle); // async-signal-safe
// Front end: waits until the record's gate is open (0) or the job is cancelled (-1).
int scan_wait_gate(My_Scanner *handle, const PageRecord *record);
// A cancel came since the job (or, with no job, the latest sane_start) began.
bool scan_job_cancelled(const My_Scanner *handle);
// Why the job's reading ended, as the front end will hear it: the first reason recorded
// stays (a SANE status).
void scan_record_stop(My_Scanner *handle, int status);
// Reading thread: the job is cancelled or being released.
bool scan_reader_should_stop(const My_Scanner *handle);
// Reading thread: sleeps up to `ms` (-1: no limit), or less when a cancel or a taken page
// wakes it.
void scan_reader_sleep(My_Scanner *handle, int ms);

// sane_close: ends a running job before the handle goes; sane_exit closes open handles.
void scan_handle_closing(My_Scanner *handle);

// ================================================================ reading thread

void *scan_all_page(void *handle);
int read_one_page(My_Scanner *handle);
// Seconds the reading thread waits for one page at the given resolution.
int scan_page_timeout_seconds(int dpi);

// ================================================================ delivery

enum { GRFWQ_END_OF_JOB = 2, GRFWQ_CONTINUE = 1, GRFWQ_END_OF_PAGE = 0, GRFWQ_ERROR = -1 };
SANE_Status my_sane_start(My_Scanner *handle);
SANE_Status my_sane_read(My_Scanner *handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length);
// Only records the cancel and wakes the waits (scan_cancel_request); safe in a signal handler.
SANE_Status my_sane_cancel(My_Scanner *handle);

#endif
