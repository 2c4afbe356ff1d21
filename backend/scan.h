// Scan engine: page queue, job start, reading thread and image delivery.
#ifndef TAMRIX_BACKEND_SCAN_H
#define TAMRIX_BACKEND_SCAN_H

#include <cstdint>
#include <pthread.h>
#include <sane/sane.h>

#include "device.h"
#include "sdk_records.h"

// One-shot gate: closed when made, opened once, never closed again.
struct PageGate {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    int open;
};

struct PageRecord {
    int32_t pagenum;
    ScannedBmpData ScannedBmpData;
    PageRecord *next;
    int32_t done;
    int32_t num_of_pixel;
    uint32_t status;
    int32_t pixels_per_line;
    int32_t lines;
    int32_t depth;
    PageGate ready_gate;
};

// page queue
int initialize_pagelink(My_Scanner *handle);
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
    GRFWQ_BUFFER_TOO_SMALL = -2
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

#endif
