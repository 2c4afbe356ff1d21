// One page of a scan job as the page queue holds it: the SDK's image record, the progress
// of its delivery and the gate the reading thread opens when the page is there. The scan
// engine owns the records; the option module reads the current page's size.
#ifndef TAMRIX_BACKEND_PAGE_H
#define TAMRIX_BACKEND_PAGE_H

#include <cstdint>
#include <pthread.h>

#include "sdk_records.h"

// One-shot gate: closed when made, opened once, never closed again.
struct PageGate {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    int open;
};

struct PageRecord {
    int32_t pagenum;
    ::ScannedBmpData ScannedBmpData;
    PageRecord *next;
    // Progress in pixels. 64-bit: width x height of a large grey page exceeds 2^31.
    int64_t done;
    int64_t num_of_pixel;
    int64_t row_offset;  // bytes of the current row already delivered (a read shorter than a row)
    uint32_t status;
    int32_t pixels_per_line;
    int32_t lines;
    int32_t depth;
    PageGate ready_gate;
    int filled;  // 1 once the reading thread stored a page here (the placeholder has 0)
};

#endif
