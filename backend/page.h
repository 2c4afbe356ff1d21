// One page of a scan job as the page queue holds it, the job's state, and the job's
// parameters while it runs: what the option module reads of the engine, without the
// engine's interface.
#ifndef TAMRIX_BACKEND_PAGE_H
#define TAMRIX_BACKEND_PAGE_H

#include <cstdint>
#include <sane/sane.h>

#include "device.h"
#include "scan_param.h"
#include "sdk_records.h"

struct PageRecord {
    int32_t pagenum;
    ::ScannedBmpData ScannedBmpData;
    PageRecord *next;
    // Progress in pixels. 64-bit: width x height of a large grey page exceeds 2^31.
    int64_t done;
    int64_t num_of_pixel;
    int64_t row_offset; // bytes of the current row already delivered (a read shorter than a row)
    uint32_t status;
    int32_t pixels_per_line;
    int32_t lines;
    int32_t depth;
    // One-shot gate: 0 when the record is made, set to 1 once (release order) when the
    // record holds its page or the job's reading ended; read with acquire order.
    int ready_gate;
    int filled; // 1 once the reading thread stored a page here (the placeholder has 0)
    int returned; // under the list lock: the page's image went back to the SDK (a cancel)
};

// The job's state (My_Scanner::job_state); the transitions are drawn in scan_job.cpp.
// Whether a job is cancelled is not a state: it is the cancel count moving on from the
// job's own (see scan_job_cancelled).
enum JobState {
    JOB_IDLE = 0, // no job
    JOB_STARTING = 1, // sane_start is starting the SDK scan
    JOB_SCANNING = 2, // the reading thread takes pages
    JOB_READ_END = 3 // the reading thread stopped (end of job, failed page, time-out, cancel)
};

// The job's parameters while a job runs (the mode it started with; the current page's size,
// else the size of the page its ScanParam makes): true; false when the handle has no running
// job. (Inline: the parameters are worked out without the engine's interface.)
inline bool scan_job_parameters(const My_Scanner *h, int *mode_id, SANE_Int *pixels_per_line,
                                SANE_Int *lines) {
    const int st = h->job_state.load();
    if (st != JOB_STARTING && st != JOB_SCANNING && st != JOB_READ_END)
        return false;
    if (h->cancel_requested.load() != h->cancel_base.load())
        return false; // cancelled: the next job's parameters count

    *mode_id = h->job_settings.mode_id;
    if (h->current_page_record != nullptr) {
        *pixels_per_line = h->current_page_record->pixels_per_line;
        *lines = h->current_page_record->lines;
    } else if (h->scan_param != nullptr) {
        scan_param_page_size(*h->scan_param, pixels_per_line, lines); // the page the SDK makes
    } else {
        return false; // the job's record is not made yet: the next job's parameters count
    }
    return true;
}

#endif
