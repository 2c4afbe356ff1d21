// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Image data delivery: sane_start makes the job's next page current (starting the job when
// the handle has none), sane_read cuts the page into SANE rows for the front end's buffer,
// whatever its size, and sane_cancel records the cancel.
//
// A read whose buffer holds a whole row takes whole rows, copied straight from the SDK's
// image: up to 257 a call, another only while the space left exceeds a row plus 32 bytes.
// A shorter buffer takes the row in pieces (the byte position is kept on the page) and the
// next call finishes that row before it goes on with whole rows. A 1-bit row reaches the
// front end as (width + 7) / 8 bytes, the figure sane_get_parameters reports, inverted (the
// SDK's set bit is white); the SDK's bytesPerLine is only the distance between its rows.
// Every row must lie inside the dataSize bytes the SDK gave for the page.
//
// The end of a page: the read after a page's last row returns SANE_STATUS_EOF at once. The
// next sane_start hands that page back and makes the following one current, or answers
// why no page follows: SANE_STATUS_NO_DOCS when the feeder is empty (then again for every
// later sane_start until the job is cancelled), SANE_STATUS_IO_ERROR when the device stopped
// in the middle of the job. Every other error a sane_start returns releases its job, so the
// next sane_start begins a new one.
#include "scan_delivery.h"

#include <cstring>

#include "scan_engine.h"
#include "scan_job.h"
#include "scan_param.h"
#include "scan_queue.h"
#include "settle.h"
#include "writelog.h"

static const char kModule[] = "scan";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)
#define DETECT() error_detect(kModule, __LINE__)

namespace {

// What a step of the row copy came to.
enum { GRFWQ_CONTINUE = 1, GRFWQ_END_OF_PAGE = 0, GRFWQ_ERROR = -1 };

// Rows one sane_read takes at most.
const int kMaxRowsPerRead = 257;

// The SANE status of a page's error code. Returns false when the page is read like a good one.
bool page_error_status(const PageRecord *page, bool in_start, SANE_Status *out) {
    const uint32_t st = page->status;
    if (st == 0)
        return false;
    LOG("Error detect %x   page=%d\n", st, page->pagenum);
    switch (page_code(st)) {
    case PAGE_CODE_NONE:
        return false;
    case PAGE_CODE_NO_PAPER:
        LOG("my_sane_read SANE_STATUS_NO_DOCS; page = %d\n", page->pagenum);
        *out = SANE_STATUS_NO_DOCS;
        return true;
    case PAGE_CODE_JAMMED:
        LOG("my_sane_read SANE_STATUS_JAMMED;\n");
        *out = SANE_STATUS_JAMMED;
        return true;
    case PAGE_CODE_COVER_OPEN:
        LOG("my_sane_read SANE_STATUS_COVER_OPEN\n");
        *out = SANE_STATUS_COVER_OPEN;
        return true;
    case PAGE_CODE_UNKNOWN:
        break;
    }
    if (in_start) {
        DETECT();
        LOG("my_sane_read ERR2  status = %x\n", st);
    } else {
        LOG("my_sane_read ERR2  status = %x\n", st);
        DETECT();
    }
    *out = SANE_STATUS_INVAL;
    return true;
}

// Inverts n bytes (1-bit rows: the SDK's 1 is white, SANE's 1 is black), 32 bytes a step;
// the last step overlaps the one before instead of going byte by byte. Built twice, for AVX2
// and for any x86-64, and picked by the processor at load time (not under ThreadSanitizer,
// whose runtime is not ready when the loader makes that choice).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void copy_inverted(SANE_Byte *dst, const unsigned char *src, size_t n)
{
    typedef unsigned char Block __attribute__((vector_size(32)));
    const size_t step = sizeof(Block);
    if (n < step) {
        for (size_t i = 0; i < n; ++i)
            dst[i] = static_cast<SANE_Byte>(~src[i]);
        return;
    }
    Block b;
    size_t i = 0;
    for (; i + step <= n; i += step) {
        memcpy(&b, src + i, step);
        b = ~b;
        memcpy(dst + i, &b, step);
    }
    if (i < n) {
        memcpy(&b, src + n - step, step);
        b = ~b;
        memcpy(dst + n - step, &b, step);
    }
}

// 0, or GRFWQ_ERROR when the page cannot be cut into rows: the page's rows as the job's mode
// cuts them, worked out once per page (at its first read). Every row must lie inside the image
// the SDK gave (dataSize bytes); a page whose dataSize is 0 has no rows.
int page_layout(const My_Scanner *handle, const PageRecord *page, PageCut *out) {
    const ScannedBmpData &img = page->ScannedBmpData;
    const int64_t width = img.width;
    if (width <= 0 || img.height <= 0 || img.pDataPtr == nullptr || page->done < 0 ||
        page->done > page->num_of_pixel) {
        LOG("get_rawdata_from_wq_bmp:GRFWQ_ERROR 4; width = %d\n", img.width);
        return GRFWQ_ERROR;
    }
    // Only the offered modes (those with an option text) are ever a job's mode.
    const ScanMode *mode = scan_mode(handle->job->settings.mode_id);
    if (mode == nullptr || mode->label == nullptr) {
        LOG("get_rawdata_from_wq_bmp:GRFWQ_ERROR 7; mode = %d\n", handle->job->settings.mode_id);
        return GRFWQ_ERROR;
    }
    // The front end gets scan_mode_row_bytes a row, as sane_get_parameters says; where the
    // SDK pads rows (1-bit), its bytesPerLine is only the distance between them.
    out->row_bytes = scan_mode_row_bytes(*mode, width);
    out->stride = mode->sdkRowStride ? img.bytesPerLine : out->row_bytes;
    out->invert = mode->invertRows;
    if (out->stride < out->row_bytes) {
        LOG("get_rawdata_from_wq_bmp:GRFWQ_ERROR 6; bytesPerLine = %d width = %d\n", img.bytesPerLine,
            img.width);
        return GRFWQ_ERROR;
    }
    const int64_t needed = (static_cast<int64_t>(img.height) - 1) * out->stride + out->row_bytes;
    if (needed > static_cast<int64_t>(img.dataSize)) {
        LOG("get_rawdata_from_wq_bmp:GRFWQ_ERROR 8; %d rows need %ld bytes, the image has %u\n", img.height,
            static_cast<long>(needed), img.dataSize);
        return GRFWQ_ERROR;
    }
    out->rows = img.height;
    out->next_row = page->done / width; // a whole number of rows
    out->space = -1;
    return 0;
}

// The current page's cut, worked out at its first read.
PageCut *page_cut(My_Scanner *handle, PageRecord *page) {
    PageCut &cut = handle->job->cut;
    if (cut.page != page) {
        cut.page = page;
        cut.status = page_layout(handle, page, &cut);
    }
    return cut.status == 0 ? &cut : nullptr;
}

void copy_bytes(SANE_Byte *dst, const unsigned char *src, size_t n, bool invert) {
    if (invert)
        copy_inverted(dst, src, n);
    else
        memcpy(dst, src, n);
}

// The page moves on by `rows` whole rows.
int advance_rows(PageRecord *page, PageCut *cut, int64_t rows) {
    cut->next_row += rows;
    page->done = cut->next_row * page->ScannedBmpData.width;
    if (cut->next_row < cut->rows)
        return GRFWQ_CONTINUE;
    LOG("get_rawdata_from_wq_bmp:GRFWQ_END_OF_PAGE;\n");
    return GRFWQ_END_OF_PAGE;
}

// Copies `rows` whole rows from the page's next unread row on (no partial row pending).
int copy_rows(PageRecord *page, PageCut *cut, SANE_Byte *destination, int64_t rows) {
    const unsigned char *src = page->ScannedBmpData.pDataPtr + cut->next_row * cut->stride;
    if (cut->stride == cut->row_bytes) {
        copy_bytes(destination, src, static_cast<size_t>(rows * cut->row_bytes), cut->invert);
    } else {
        for (int64_t r = 0; r < rows; ++r)
            copy_bytes(destination + r * cut->row_bytes, src + r * cut->stride,
                       static_cast<size_t>(cut->row_bytes), cut->invert);
    }
    return advance_rows(page, cut, rows);
}

// Copies the rest of the current row, or as much of it as fits, and moves the page on.
int get_rawdata_from_wq_bmp(My_Scanner *handle, PageRecord *page, SANE_Byte *destination, int space,
                            int *copied) {
    *copied = 0;
    if (page->done == page->num_of_pixel)
        return GRFWQ_END_OF_PAGE; // the next sane_start takes the following page
    PageCut *cut = page_cut(handle, page);
    if (cut == nullptr)
        return GRFWQ_ERROR;
    if (space <= 0)
        return GRFWQ_CONTINUE;
    // The rest of the current row, or as much of it as fits: a buffer shorter than a row
    // takes the row in pieces, and the row position inside the row is kept on the page.
    const int64_t left = cut->row_bytes - page->row_offset;
    const int64_t n = space < left ? space : left;
    const unsigned char *src = page->ScannedBmpData.pDataPtr + cut->next_row * cut->stride + page->row_offset;
    copy_bytes(destination, src, static_cast<size_t>(n), cut->invert);
    *copied = static_cast<int>(n);
    page->row_offset += n;
    if (page->row_offset < cut->row_bytes)
        return GRFWQ_CONTINUE;
    page->row_offset = 0;
    return advance_rows(page, cut, 1);
}

// Whole rows a read takes after the first while `space` bytes are left: as long as the
// space left exceeds a row plus 32 bytes, up to the per-call limit (the page's end aside).
// A front end reads with one buffer size, so the figure is kept for the next call.
int64_t more_rows(PageCut *cut, int space) {
    if (space != cut->space) {
        cut->space = space;
        // The space is below 2^31: a row as long or longer takes no further row.
        cut->space_rows = cut->row_bytes + 33 > space
                              ? 0
                              : static_cast<uint32_t>(space - 33) / static_cast<uint32_t>(cut->row_bytes);
        if (cut->space_rows > kMaxRowsPerRead - 1)
            cut->space_rows = kMaxRowsPerRead - 1;
    }
    return cut->space_rows;
}

} // namespace

namespace {

// A sane_start that fails releases its job, so the next one begins a new job.
// A front end that reads anyway gets the same status.
SANE_Status fail_start(My_Scanner *handle, SANE_Status status) {
    scan_job_end(handle);
    batch_move(handle->job, BATCH_FAILED, status);
    return status;
}

// The SANE status a reading that ended for `why` gives the front end.
SANE_Status read_end_status(ReadEnd why) {
    switch (why) {
    case READ_END_NONE:
    case READ_END_NO_PAPER:
        return SANE_STATUS_NO_DOCS;
    case READ_END_CANCELLED:
        return SANE_STATUS_CANCELLED;
    case READ_END_DEVICE_STOPPED:
        return SANE_STATUS_IO_ERROR;
    case READ_END_NO_MEMORY:
        return SANE_STATUS_NO_MEM;
    }
    return SANE_STATUS_IO_ERROR;
}

// Why no page follows, once the job's reading has ended.
SANE_Status no_next_page(My_Scanner *handle) {
    ScanJob *job = handle->job;
    const SANE_Status why = read_end_status(static_cast<ReadEnd>(job->read_end.load()));
    if (why == SANE_STATUS_CANCELLED || scan_job_cancelled(handle))
        return fail_start(handle, SANE_STATUS_CANCELLED);
    if (why == SANE_STATUS_NO_DOCS && job->pages > 0) {
        // The batch is over after its pages: the answer stays until sane_cancel.
        batch_move(job, BATCH_OVER);
        LOG("my_sane_start SANE_STATUS_NO_DOCS; page = %d\n", job->current_page);
        return SANE_STATUS_NO_DOCS;
    }
    if (why == SANE_STATUS_NO_DOCS) {
        LOG("my_sane_start SANE_STATUS_NO_DOCS; no page\n");
        return fail_start(handle, SANE_STATUS_NO_DOCS); // nothing fed: the user may add paper
    }
    LOG("my_sane_start %s; the device stopped after page %d\n", sane_strstatus(why), job->current_page);
    DETECT();
    return fail_start(handle, why);
}

} // namespace

SANE_Status my_sane_start(My_Scanner *handle, int base) {
    LOG("my_sane_start \n");
    ScanJob *job = handle->job;
    if (batch_state(job) == BATCH_FAILED)
        batch_move(job, BATCH_IDLE);
    if (batch_running(job) && base != job->cancel_base.load())
        scan_job_end(handle); // the cancelled job is released here, on the front end's thread
    if (batch_state(job) == BATCH_IDLE) {
        job->cancel_base.store(base);
        int rc = scan_job_start(handle);
        if (rc != 0)
            return fail_start(handle, rc == SANE_STATUS_NO_MEM || rc == SANE_STATUS_DEVICE_BUSY
                                          ? static_cast<SANE_Status>(rc)
                                          : SANE_STATUS_INVAL);
    }

    if (batch_state(job) == BATCH_OVER) {
        LOG("my_sane_start SANE_STATUS_NO_DOCS; end of the job\n");
        return SANE_STATUS_NO_DOCS;
    }

    // A second sane_start before any byte of the current page was read keeps that page.
    PageRecord *previous = job->current_page_record;
    if (previous != nullptr && previous->done == 0 && previous->row_offset == 0 && previous->num_of_pixel > 0)
        return SANE_STATUS_GOOD;
    // The page read before goes back to the SDK now, and the next one becomes current.
    bool cancelled = false;
    if (previous != nullptr) {
        job->current_page_record = nullptr;
        batch_move(job, BATCH_NO_PAGE);
    }
    PageRecord *page = take_next_page(handle, previous, &cancelled);
    if (cancelled)
        return fail_start(handle, SANE_STATUS_CANCELLED);
    if (page == nullptr)
        return no_next_page(handle);
    job->current_page_record = page;
    job->cut.page = nullptr; // its rows are worked out at its first read
    job->current_page = page->pagenum;
    job->pages += 1;
    batch_move(job, BATCH_PAGE);
    SANE_Status st;
    if (page_error_status(page, true, &st))
        return fail_start(handle, st);
    if (scan_job_cancelled(handle))
        return fail_start(handle, SANE_STATUS_CANCELLED);
    return SANE_STATUS_GOOD;
}

namespace {

// Whole rows to copy after `taken` rows already counted, in `space` bytes: as many as
// more_rows allows, no further than the page's last row.
int64_t rows_that_fit(PageCut *cut, int space, int64_t taken) {
    const int64_t more = more_rows(cut, space);
    const int64_t rows_left = cut->rows - cut->next_row - taken;
    return more < rows_left ? more : rows_left;
}

// Copies what fits of the current page into the front end's buffer: the rest of a row begun
// before, then whole rows in one copy while the space left exceeds a row plus 32 bytes, up
// to the page's last row and the per-call limit. A GRFWQ_ result; *total gets the bytes.
int copy_from_page(My_Scanner *handle, PageRecord *page, SANE_Byte *data, int space, int *total) {
    // At a row's start with room for it: the row and the whole rows after it in one copy
    // (the same bytes as the row and then the rows below, in one piece of memory).
    if (page->row_offset == 0 && page->done != page->num_of_pixel) {
        PageCut *cut = page_cut(handle, page);
        if (cut != nullptr && space >= cut->row_bytes) {
            const int64_t rows = 1 + rows_that_fit(cut, space - static_cast<int>(cut->row_bytes), 1);
            *total = static_cast<int>(rows * cut->row_bytes);
            return copy_rows(page, cut, data, rows);
        }
    }
    int got = 0;
    int result = get_rawdata_from_wq_bmp(handle, page, data, space, &got);
    space -= got;
    *total = got;
    if (result == GRFWQ_CONTINUE && page->row_offset == 0 && space > 0) {
        PageCut *cut = &handle->job->cut;
        const int64_t more = rows_that_fit(cut, space, 0);
        if (more > 0) {
            result = copy_rows(page, cut, data + *total, more);
            *total += static_cast<int>(more * cut->row_bytes);
        }
    }
    return result;
}

// The status of a read that copied `total` bytes and came to `result`.
SANE_Status read_status(int result, int total, SANE_Int *length) {
    *length = total;
    switch (result) {
    case GRFWQ_CONTINUE:
        return SANE_STATUS_GOOD;
    case GRFWQ_END_OF_PAGE:
        if (total > 0) {
            LOG("sane_read   : SANE_STATUS_EOF but data remained %d\n", total);
            return SANE_STATUS_GOOD;
        }
        LOG("sane_read   : SANE_STATUS_EOF;\n");
        return SANE_STATUS_EOF;
    default:
        *length = 0;
        DETECT();
        LOG("my_sane_read ERR4  result = %x\n", static_cast<unsigned>(result));
        return SANE_STATUS_INVAL;
    }
}

} // namespace

SANE_Status my_sane_read(My_Scanner *handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length) {
    // A read whose count has nowhere to go would lose its bytes: refused before anything
    // is taken from the page (a cancelled job is still released).
    SANE_Int ignored = 0;
    const bool no_length = length == nullptr;
    if (no_length)
        length = &ignored;
    *length = 0;
    if (scan_job_cancelled(handle)) {
        scan_job_end(handle); // a cancelled job is released here, on the front end's thread
        return SANE_STATUS_CANCELLED;
    }
    ScanJob *job = handle->job;
    const BatchState batch = batch_state(job);
    if (batch == BATCH_OVER && data != nullptr && max_length >= 1) {
        LOG("sane_read   : SANE_STATUS_NO_DOCS; page=%d\n", job->current_page);
        return SANE_STATUS_NO_DOCS;
    }
    if (batch == BATCH_FAILED && data != nullptr && max_length >= 1)
        return static_cast<SANE_Status>(job->failure);
    PageRecord *page = batch == BATCH_PAGE ? job->current_page_record : nullptr;
    if (page == nullptr || data == nullptr || max_length < 1 || no_length) {
        DETECT();
        return SANE_STATUS_INVAL;
    }
    SANE_Status page_st;
    if (page_error_status(page, false, &page_st))
        return page_st;

    // The page stays with this call while it copies, also when a cancel comes meanwhile.
    if (!claim_page(handle, page)) {
        scan_job_end(handle);
        return SANE_STATUS_CANCELLED;
    }
    int total = 0;
    const int result = copy_from_page(handle, page, data, max_length, &total);
    unclaim_page(handle, page);
    return read_status(result, total, length);
}

SANE_Status my_sane_cancel(My_Scanner *handle) {
    scan_cancel_request(handle);
    return SANE_STATUS_GOOD;
}

bool scan_job_parameters(const My_Scanner *h, SANE_Parameters *params) {
    const ScanJob *job = h->job;
    if (job == nullptr || !batch_running(job))
        return false;
    if (scan_job_cancelled(h))
        return false; // cancelled: the next job's parameters count
    SANE_Int pixels_per_line, lines;
    if (job->current_page_record != nullptr) {
        pixels_per_line = job->current_page_record->pixels_per_line;
        lines = job->current_page_record->lines;
    } else if (job->scan_param != nullptr) {
        scan_param_page_size(*job->scan_param, &pixels_per_line, &lines); // the page the SDK makes
    } else {
        return false; // the job's record is not made yet: the next job's parameters count
    }
    sane_parameters_of(job->settings.mode_id, pixels_per_line, lines, params);
    return true;
}
