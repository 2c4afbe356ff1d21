// Scan engine: page queue, job start, reading thread and image delivery.
#ifndef TAMRIX_BACKEND_SCAN_H
#define TAMRIX_BACKEND_SCAN_H

#include <cstdint>
#include <pthread.h>
#include <sane/sane.h>

#include "device.h"
#include "page.h"
#include "sdk_records.h"

// page queue
int initialize_pagelink(My_Scanner *handle);
// 0; -1 when no list exists; -2 when the page was stored but no placeholder could be made
// behind it (the queue then takes no further page).
int add_page_to_pagelink(My_Scanner *handle, const ScannedBmpData *image, int pagenum, unsigned status);
PageRecord *get_page_from_pagelink(My_Scanner *handle, int page, int *skip);
int unlock_last_pagelink_mutex(My_Scanner *handle);
int remove_page_from_pagelink(My_Scanner *handle, int page);
int remove_page_link(My_Scanner *handle);
int debug_print_all_pagelink(My_Scanner *handle);

// job start
int scan_job_start(My_Scanner *handle);
void debug_print_scan_setting(const ScanParam *record);

// delivery
enum {
    GRFWQ_END_OF_JOB = 2,
    GRFWQ_CONTINUE = 1,
    GRFWQ_END_OF_PAGE = 0,
    GRFWQ_ERROR = -1,
    GRFWQ_CANCELLED = -3  // the front end cancelled while the call waited for the next page
};
SANE_Status my_sane_start(My_Scanner *handle);
SANE_Status my_sane_read(My_Scanner *handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length);
SANE_Status my_sane_cancel(My_Scanner *handle);
int get_rawdata_from_wq_bmp(My_Scanner *handle, PageRecord *page, SANE_Byte *destination, int space,
                            int *copied);

// reading thread and job end
void *scan_all_page(void *handle);
int read_one_page(My_Scanner *handle);
bool check_next_end_of_job(My_Scanner *handle);
int scan_job_end(My_Scanner *handle);
// Seconds the reading thread waits for one page at the given resolution.
int scan_page_timeout_seconds(int dpi);

// Asynchronous cancel. sane_cancel calls this first. When the cancel arrives while another
// call on the handle runs, from another thread than the front end's scanning thread, or
// possibly inside a signal handler, it only records the request (atomic stores, safe in a
// signal handler) and returns true: the running call returns SANE_STATUS_CANCELLED, and the
// job is released on the front end's thread by its next sane_cancel, sane_start, sane_close
// or sane_exit. Returns false when sane_cancel may end the job itself.
bool scan_cancel_request_if_async(My_Scanner *handle);

// Open handles, so that sane_exit can close what the front end left open.
void scan_handle_opened(My_Scanner *handle);
// Ends the handle's job (waits for its reading thread, releases pages and ScanParam) and
// forgets the handle. sane_close calls it before it releases anything else.
void scan_handle_closing(My_Scanner *handle);
// Any handle still open, or null.
My_Scanner *scan_any_open_handle(void);

#endif
