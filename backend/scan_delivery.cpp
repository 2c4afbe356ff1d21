// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The engine's read path: sane_read cuts the current page into SANE rows for the front
// end's buffer, whatever its size.
//
// A read whose buffer holds a whole row takes whole rows, copied straight from the SDK's
// image: up to 257 a call, another only while the space left exceeds a row plus 32 bytes.
// A shorter buffer takes the row in pieces (the byte position is kept on the page) and the
// next call finishes that row before it goes on with whole rows. A 1-bit row reaches the
// front end as (width + 7) / 8 bytes, the figure sane_get_parameters reports, inverted (the
// SDK's set bit is white); the SDK's bytesPerLine is only the distance between its rows.
// Every row must lie inside the dataSize bytes the SDK gave for the page.
//
// The read after a page's last row returns SANE_STATUS_EOF without waiting for anything,
// and hands the page's image back to the SDK (under the job's lock, once): the front end
// writes the page out meanwhile, and the sane_start of the next queued page makes no SDK call
// (unless pages the device asked to skip lie before it). Every other read costs one look at
// the cancel count (in the page claim), one at the process it runs in (fork) and no lock;
// the page's error status was settled when the page became current, its row layout at its
// first read. A piece inside a row, most reads into a buffer shorter than a row, takes the
// short path of scan_job_read: a few checks, the claim, the copy; everything else goes out
// of line, the lines of the log as well.
#include <cstring>

#include "scan_engine.h"
#include "scan_job.h"
#include "scan_queue.h"
#include "sdk_owner.h"
#include "writelog.h"

static const char kModule[] = "scan";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)
#define DETECT() error_detect(kModule, __LINE__)

namespace {

// The code the log line of a page that cannot be cut into rows shows.
const int kCutError = -1;

// Rows one sane_read takes at most.
const int kMaxRowsPerRead = 257;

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

// The page's rows as the job's mode cuts them, worked out once per page (at its first read);
// cut->ok is false when the page cannot be cut into rows (it has none then). Every row must
// lie inside the image the SDK gave (dataSize bytes); a page whose dataSize is 0 has no rows.
// A page with no pixels has no rows either, and is at its end.
__attribute__((noinline)) void page_layout(const ScanJob *job, const PageRecord *page, PageCut *out) {
    out->ok = page->done == page->num_of_pixel; // no pixels: at its end, not in error
    out->rows = 0;
    out->next_row = 0;
    out->offset = 0;
    out->space = -1;
    if (out->ok)
        return;
    const ScannedBmpData &img = page->ScannedBmpData;
    const int64_t width = img.width;
    if (width <= 0 || img.height <= 0 || img.pDataPtr == nullptr || page->done < 0 ||
        page->done > page->num_of_pixel) {
        LOG("get_rawdata_from_wq_bmp:GRFWQ_ERROR 4; width = %d\n", img.width);
        return;
    }
    // Only the offered modes (those with an option text) are ever a job's mode.
    const ScanMode *mode = scan_mode(job->settings.mode_id);
    if (mode == nullptr || mode->label == nullptr) {
        LOG("get_rawdata_from_wq_bmp:GRFWQ_ERROR 7; mode = %d\n", job->settings.mode_id);
        return;
    }
    // The front end gets scan_mode_row_bytes a row, as sane_get_parameters says; where the
    // SDK pads rows (1-bit), its bytesPerLine is only the distance between them.
    out->row_bytes = scan_mode_row_bytes(*mode, width);
    out->stride = mode->sdkRowStride ? img.bytesPerLine : out->row_bytes;
    out->invert = mode->invertRows;
    if (out->stride < out->row_bytes) {
        LOG("get_rawdata_from_wq_bmp:GRFWQ_ERROR 6; bytesPerLine = %d width = %d\n", img.bytesPerLine,
            img.width);
        return;
    }
    const int64_t needed = (static_cast<int64_t>(img.height) - 1) * out->stride + out->row_bytes;
    if (needed > static_cast<int64_t>(img.dataSize)) {
        LOG("get_rawdata_from_wq_bmp:GRFWQ_ERROR 8; %d rows need %ld bytes, the image has %u\n", img.height,
            static_cast<long>(needed), img.dataSize);
        return;
    }
    out->rows = img.height;
    out->next_row = page->done / width; // a whole number of rows
    out->row = img.pDataPtr + out->next_row * out->stride;
    out->width = width;
    out->ok = true;
}

void copy_bytes(SANE_Byte *dst, const unsigned char *src, size_t n, bool invert) {
    if (__builtin_expect(invert, 0))
        copy_inverted(dst, src, n);
    else
        memcpy(dst, src, n);
}

// The piece of `n` bytes of the current row from `offset` on, which does not end the row;
// the page's claim is let go after it. Everything but the claim is settled before the copy,
// so that the copy is the last thing the read waits for.
inline SANE_Status copy_piece(ScanJob *job, PageCut *cut, int64_t offset, SANE_Byte *data, int n,
                              SANE_Int *length) {
    cut->offset = offset + n;
    *length = n;
    copy_bytes(data, cut->row + offset, static_cast<size_t>(n), cut->invert);
    unclaim_page(job);
    return SANE_STATUS_GOOD;
}

// The further whole rows a read takes after the piece that ends the current row, in the
// `space` bytes left after that piece: as long as the space left exceeds a row plus 32
// bytes, up to the per-call limit, no further than the page's last row. A front end reads
// with one buffer size, so the figure is kept.
int64_t rows_that_fit(PageCut *cut, int space) {
    if (space != cut->space) {
        cut->space = space;
        // The space is below 2^31: a row as long or longer takes no further row.
        cut->space_rows = cut->row_bytes + 33 > space
                              ? 0
                              : static_cast<uint32_t>(space - 33) / static_cast<uint32_t>(cut->row_bytes);
        if (cut->space_rows > kMaxRowsPerRead - 1)
            cut->space_rows = kMaxRowsPerRead - 1;
    }
    const int64_t rows_left = cut->rows - cut->next_row - 1;
    return cut->space_rows < rows_left ? cut->space_rows : rows_left;
}

// A read at the page's end, with the claim let go before it returns: SANE_STATUS_EOF, the
// page read to its end handed back first (the image is done with: the front end writes the
// page out; the record stays current until the next sane_start takes the next page), or
// SANE_STATUS_INVAL on a page that cannot be cut into rows.
__attribute__((noinline)) SANE_Status read_at_page_end(ScanJob *job, PageRecord *page, SANE_Int *length) {
    const bool ok = job->cut.ok;
    if (ok)
        give_back_read_page(job, page);
    unclaim_page(job);
    *length = 0;
    if (ok) {
        LOG("sane_read   : SANE_STATUS_EOF;\n");
        return SANE_STATUS_EOF;
    }
    DETECT();
    LOG("my_sane_read ERR4  result = %x\n", static_cast<unsigned>(kCutError));
    return SANE_STATUS_INVAL;
}

// A read that took the page's last row: its bytes now, SANE_STATUS_EOF at the next read.
__attribute__((noinline)) SANE_Status read_took_last_row(int total) {
    LOG("get_rawdata_from_wq_bmp:GRFWQ_END_OF_PAGE;\n");
    LOG("sane_read   : SANE_STATUS_EOF but data remained %d\n", total);
    return SANE_STATUS_GOOD;
}

// Where the SDK's rows lie apart (its padding): the rest of the row at `row` from `offset` on,
// then the `more` whole rows after it, each copied on its own; then the claim is let go.
__attribute__((noinline)) SANE_Status copy_apart_and_let_go(ScanJob *job, SANE_Byte *data,
                                                            const unsigned char *row, int64_t offset,
                                                            int64_t more, bool last) {
    const PageCut *cut = &job->cut;
    const int64_t left = cut->row_bytes - offset;
    copy_bytes(data, row + offset, static_cast<size_t>(left), cut->invert);
    for (int64_t r = 1; r <= more; ++r)
        copy_bytes(data + left + (r - 1) * cut->row_bytes, row + r * cut->stride,
                   static_cast<size_t>(cut->row_bytes), cut->invert);
    unclaim_page(job);
    return __builtin_expect(last, 0) ? read_took_last_row(static_cast<int>(left + more * cut->row_bytes))
                                     : SANE_STATUS_GOOD;
}

SANE_Status read_first(ScanJob *job, PageRecord *page, SANE_Byte *data, int space, SANE_Int *length);

// A read that takes more than a piece inside a row, with the page claimed (the claim is let
// go before it returns): the page's first read (read_first), the rest of a row with the
// whole rows that fit after it, the page's end. `space` is at least 1.
__attribute__((noinline)) SANE_Status read_claimed(ScanJob *job, PageRecord *page, SANE_Byte *data, int space,
                                                   SANE_Int *length) {
    PageCut *cut = &job->cut;
    if (__builtin_expect(cut->rows < 0, 0))
        return read_first(job, page, data, space, length);
    if (cut->next_row >= cut->rows) {
        return read_at_page_end(job, page, length);
    }
    const int64_t offset = cut->offset;
    const int64_t left = cut->row_bytes - offset;
    if (space < left) // the page's first read, into a buffer shorter than a row
        return copy_piece(job, cut, offset, data, space, length);
    // The rest of the row (all of it at the row's start), then the whole rows that fit. The
    // page moves on before the copy, so that the copy is the last thing the read waits for.
    const int64_t more = rows_that_fit(cut, space - static_cast<int>(left));
    const unsigned char *row = cut->row;
    const int64_t row_bytes = cut->row_bytes;
    const int64_t stride = cut->stride;
    const int64_t next_row = cut->next_row + 1 + more;
    const bool last = next_row >= cut->rows;
    const int total = static_cast<int>(left + more * row_bytes);
    cut->offset = 0;
    cut->next_row = next_row;
    cut->row = row + (1 + more) * stride;
    __atomic_store_n(&page->done, next_row * cut->width, __ATOMIC_RELAXED);
    *length = total;
    if (__builtin_expect(stride != row_bytes, 0))
        return copy_apart_and_let_go(job, data, row, offset, more, last);
    copy_bytes(data, row + offset, static_cast<size_t>(total), cut->invert);
    unclaim_page(job);
    return __builtin_expect(last, 0) ? read_took_last_row(total) : SANE_STATUS_GOOD;
}

// The page's first read: its rows are worked out, then read_claimed goes on.
__attribute__((noinline)) SANE_Status read_first(ScanJob *job, PageRecord *page, SANE_Byte *data, int space,
                                                 SANE_Int *length) {
    page_layout(job, page, &job->cut);
    return read_claimed(job, page, data, space, length);
}

// A read with no current page, or with an argument that cannot take bytes, or in a child
// made by fork: a job inherited from the parent answers SANE_STATUS_IO_ERROR at once (as its
// sane_start does), a cancelled job is released (CANCELLED), after the batch's end NO_DOCS,
// after a failed start its status.
__attribute__((noinline)) SANE_Status read_without_page(ScanJob *job, const SANE_Byte *data,
                                                        SANE_Int max_length, SANE_Int *length) {
    if (length != nullptr)
        *length = 0;
    if (scan_job_inherited(job)) {
        LOG("sane_read   : a job of the parent process: SANE_STATUS_IO_ERROR\n");
        return SANE_STATUS_IO_ERROR;
    }
    if (job_cancelled(job)) {
        scan_job_release(job); // a cancelled job is released here, on the front end's thread
        return SANE_STATUS_CANCELLED;
    }
    const JobState state = job_state(job);
    if (state == JOB_OVER && data != nullptr && max_length >= 1) {
        LOG("sane_read   : SANE_STATUS_NO_DOCS; page=%d\n", job->current_page);
        return SANE_STATUS_NO_DOCS;
    }
    if (state == JOB_FAILED && data != nullptr && max_length >= 1)
        return job->failure;
    DETECT();
    return SANE_STATUS_INVAL;
}

// A read whose page claim found the job cancelled: nothing was copied, and the job is
// released here, on the front end's thread.
__attribute__((noinline, cold)) SANE_Status read_cancelled(ScanJob *job, SANE_Int *length) {
    *length = 0;
    scan_job_release(job);
    return SANE_STATUS_CANCELLED;
}

} // namespace

SANE_Status scan_job_read(ScanJob *job, SANE_Byte *data, SANE_Int max_length, SANE_Int *length) {
    PageRecord *page = job->current_page_record; // set in JOB_PAGE only
    // A read whose count has nowhere to go would lose its bytes: refused before anything is
    // taken from the page. A page is current, so the job runs: in a child made by fork its
    // process differs (two relaxed loads), and the slow path answers.
    if (__builtin_expect(page == nullptr || data == nullptr || max_length < 1 || length == nullptr ||
                             job->process.load(std::memory_order_relaxed) != sdk_process(),
                         0))
        return read_without_page(job, data, max_length, length);
    // The page stays with this call while it copies, also when a cancel comes meanwhile.
    if (__builtin_expect(!claim_page(job, page), 0))
        return read_cancelled(job, length);
    // The short path: a piece inside the current row, which the read does not finish.
    PageCut *cut = &job->cut;
    const int64_t offset = cut->offset;
    if (__builtin_expect(cut->next_row >= cut->rows || max_length >= cut->row_bytes - offset, 0))
        return read_claimed(job, page, data, max_length, length);
    return copy_piece(job, cut, offset, data, max_length, length);
}
