// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The page queue: a singly linked list of page records between the job's reading thread,
// which fills the last record (the placeholder) and appends a new one, and the front end's
// thread, which waits for a record's gate, reads the page and removes it. The handle's mutex
// guards the list's shape; nobody waits or calls the SDK while holding it: a page's image
// is marked as given back under the lock and handed to the SDK after it. A record's gate is
// opened once (release order) after its last write, and opening it wakes the front end's
// waits. Only the front end's thread removes records, so a record it waits on stays.
#include "scan_queue.h"

#include <atomic>
#include <cstring>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bugchk.h"
#include "scan_engine.h"
#include "sdk_owner.h"
#include "writelog.h"
#include "wqsdkwrapper.h"

static const char kModule[] = "scan";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)
#define DETECT() error_detect(kModule, __LINE__)

namespace {

pthread_once_t g_barrier_once = PTHREAD_ONCE_INIT;
bool g_barrier = false; // membarrier's expedited barrier is registered for the process

void register_barrier() {
    g_barrier = syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// Reading thread, after it saw a cancel: every thread of the process passes a full barrier.
// False when the barrier was registered but fails now (a child process after fork): then a
// claim made with a plain store may not be seen yet.
bool heavy_barrier() {
    return !g_barrier || syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

PageRecord *new_record(int line) {
    return static_cast<PageRecord *>(bugchk_calloc(1, sizeof(PageRecord), line, kModule));
}

void free_record(PageRecord *r) {
    bugchk_free(r, __LINE__, kModule);
}

// Publishes every write made to the record before it, then wakes the front end's waits.
void gate_open(My_Scanner *h, PageRecord *r) {
    __atomic_store_n(&r->ready_gate, 1, __ATOMIC_RELEASE);
    scan_wake_frontend(&h->job->wake);
}

// A failed page with an error code (delivered for its code, image or not), or a page with an
// image that is not to be skipped.
bool page_deliverable(const PageRecord *p) {
    if (page_code(p->status) != PAGE_CODE_NONE)
        return true;
    return p->ScannedBmpData.skipPage != 1 && p->ScannedBmpData.pDataPtr != nullptr;
}

// Under the list lock: the stored page's image is to go back to the SDK, once. True when
// the caller hands it back (after the lock).
bool mark_returned(PageRecord *p) {
    if (!p->filled || p->returned)
        return false;
    p->returned = 1;
    return true;
}

// Records taken out of the list under the lock, handed back and freed after it.
struct Unlinked {
    PageRecord *head = nullptr;
};

// Under the list lock: takes the record out of the list into `out`.
void unlink_record(My_Scanner *h, PageRecord *r, Unlinked *out) {
    PageRecord *prev = nullptr;
    for (PageRecord *p = h->job->pagelink; p != nullptr && p != r; p = p->next)
        prev = p;
    if (prev == nullptr)
        h->job->pagelink = r->next;
    else
        prev->next = r->next;
    r->next = out->head;
    out->head = r;
}

// After the lock: every unlinked page goes back to the SDK (once) and its record is freed.
void release_unlinked(Unlinked *gone) {
    while (gone->head != nullptr) {
        PageRecord *r = gone->head;
        gone->head = r->next;
        if (mark_returned(r))
            wqsdkwrapper_FreeImageData(r->pagenum);
        free_record(r);
    }
}

// Waits until the record's gate is open (0) or the job is cancelled (-1), without the lock.
int wait_for_gate(My_Scanner *h, const PageRecord *p) {
    return scan_wake_wait_gate(&h->job->wake, &p->ready_gate, &h->cancel_requested,
                               h->job->cancel_base.load());
}

// Under the list lock: the reading thread ended after a cancel and every stored page is back,
// and nobody gave the SDK back yet. True once, for the caller that then gives it back.
bool sdk_back_due(ScanJob *job) {
    if (!job->reader_gone || job->sdk_back)
        return false;
    for (const PageRecord *p = job->pagelink; p != nullptr; p = p->next)
        if (p->filled && !p->returned)
            return false;
    job->sdk_back = 1;
    return true;
}

PageRecord *last_record(My_Scanner *h) {
    PageRecord *p = h->job->pagelink;
    while (p->next != nullptr)
        p = p->next;
    return p;
}

} // namespace

int initialize_pagelink(My_Scanner *handle) {
    pthread_once(&g_barrier_once, register_barrier);
    if (scan_wake_open(&handle->job->wake) != 0) {
        DETECT();
        return -1;
    }
    PageRecord *first = new_record(__LINE__);
    if (first == nullptr) {
        DETECT();
        return -1;
    }
    first->pagenum = 1;

    ScanJob *job = handle->job;
    pthread_mutex_lock(&handle->mutex);
    job->pages = 0;
    job->reader_gone = 0;
    job->sdk_back = 0;
    job->untaken_pages = 0;
    job->reader_waits_for_room = 0;
    job->page_in_use.store(nullptr);
    job->current_page_record = nullptr;
    job->pagelink = first;
    job->current_page = 1;
    job->last_received_page = 1;
    job->total_pages = -1;
    pthread_mutex_unlock(&handle->mutex);
    return 0;
}

int add_page_to_pagelink(My_Scanner *handle, const ScannedBmpData *image, int pagenum, unsigned status) {
    // The next placeholder is made before the lock is taken; without it the page is still
    // stored, but as the last record, and the queue takes no further page.
    PageRecord *next = new_record(__LINE__);

    // pagelink is read under the lock: the front end moves it when it removes the head page.
    pthread_mutex_lock(&handle->mutex);
    if (handle->job->pagelink == nullptr) {
        pthread_mutex_unlock(&handle->mutex);
        if (next != nullptr)
            free_record(next);
        return -1;
    }
    PageRecord *p = last_record(handle);
    if (p->filled) {
        // An earlier placeholder could not be made: nothing is waiting to be filled.
        pthread_mutex_unlock(&handle->mutex);
        if (next != nullptr)
            free_record(next);
        DETECT();
        return -1;
    }
    LOG("add_page_to_pagelink page = %lx pagenum = %d status = %d\n", log_address(p), pagenum,
        static_cast<int>(status));
    p->status = status;
    p->ScannedBmpData = *image;
    p->done = 0;
    p->num_of_pixel = static_cast<int64_t>(image->width) * image->height;
    p->pixels_per_line = image->width;
    p->lines = image->height;
    p->pagenum = pagenum;
    p->filled = 1;
    handle->job->untaken_pages += 1;
    if (next != nullptr) {
        next->pagenum = static_cast<int32_t>(static_cast<uint32_t>(pagenum) + 1u);
        p->next = next;
    } else {
        // No record follows this page: the batch ends behind it, for want of memory. Said
        // before the gate opens, so a front end that finds nothing behind the page knows why.
        scan_record_stop(handle, READ_END_NO_MEMORY);
    }
    gate_open(handle, p);
    pthread_mutex_unlock(&handle->mutex);

    if (next == nullptr) {
        DETECT();
        return -2;
    }
    return 0;
}

PageRecord *take_next_page(My_Scanner *handle, PageRecord *current, bool *cancelled) {
    *cancelled = false;
    ScanJob *job = handle->job;
    Unlinked gone;
    pthread_mutex_lock(&handle->mutex);
    PageRecord *p = current != nullptr ? current->next : job->pagelink;
    // The number asked for, as the trace names it while it waits: the one after the page
    // taken before (a later one may come, after a skipped page or a gap in the numbers).
    const int wanted = current == nullptr             ? 1
                       : current->pagenum < INT32_MAX ? current->pagenum + 1
                                                      : INT32_MAX;
    if (current != nullptr) {
        LOG("remove_page_from_pagelink:REMOVE page = %d\n", current->pagenum);
        LOG("wqsdkwrapper_FreeImageData\n");
        unlink_record(handle, current, &gone);
    }
    while (p != nullptr) {
        // Only this (the front end's) thread removes records, so p stays while unlocked.
        pthread_mutex_unlock(&handle->mutex);
        release_unlinked(&gone);
        LOG("get_page_from_pagelink:lock page = %d\n", wanted);
        if (wait_for_gate(handle, p) != 0) {
            LOG("get_page_from_pagelink:cancelled\n");
            *cancelled = true;
            return nullptr;
        }
        LOG("get_page_from_pagelink:unlock\n");
        pthread_mutex_lock(&handle->mutex);
        if (!p->filled) {
            LOG("get_page_from_pagelink ERROR\n");
            break; // the placeholder of a job whose reading ended: no page follows
        }
        job->untaken_pages -= 1;
        if (job->reader_waits_for_room && job->untaken_pages == 0) {
            // The front end took every queued page: the reading thread fetches more now
            // rather than at its next look.
            job->reader_waits_for_room = 0;
            scan_wake_reader(&job->wake);
        }
        if (page_deliverable(p))
            break;
        // A page the device asked to skip goes back at once.
        PageRecord *next = p->next;
        LOG("remove_page_from_pagelink:REMOVE page = %d\n", p->pagenum);
        LOG("wqsdkwrapper_FreeImageData\n");
        unlink_record(handle, p, &gone);
        p = next;
    }
    pthread_mutex_unlock(&handle->mutex);
    release_unlinked(&gone);
    return p != nullptr && p->filled ? p : nullptr;
}

// The claim takes no lock and no locked instruction while the job is not cancelled. The
// reading thread hands pages back only after it has seen a cancel; then it makes every thread
// of the process pass a full memory barrier (membarrier) and reads page_in_use under the
// lock. The front end sets page_in_use before it looks at the cancel count, so when it sees
// no cancel, the reading thread sees the claim; when it sees one, it settles under the lock
// who hands the page back. Where membarrier is not to be had, the front end's store is
// sequentially consistent instead (a locked instruction a call).
bool claim_page(My_Scanner *handle, PageRecord *page) {
    if (g_barrier) {
        handle->job->page_in_use.store(page, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst); // the barrier's other half
    } else {
        handle->job->page_in_use.store(page);
    }
    if (!scan_job_cancelled(handle))
        return true;
    pthread_mutex_lock(&handle->mutex);
    const bool here = !page->returned;
    if (!here)
        handle->job->page_in_use.store(nullptr);
    pthread_mutex_unlock(&handle->mutex);
    return here;
}

void unclaim_page(My_Scanner *handle, PageRecord *page) {
    // The rows copied before happen before a hand-back that reads the cleared claim.
    if (g_barrier) {
        handle->job->page_in_use.store(nullptr, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        handle->job->page_in_use.exchange(nullptr); // also orders the cancel count's load after it
    }
    if (!scan_job_cancelled(handle))
        return;
    // After a cancel the reading thread gives back every page but the one in use.
    pthread_mutex_lock(&handle->mutex);
    const bool give_back = mark_returned(page);
    const bool sdk_back = sdk_back_due(handle->job);
    pthread_mutex_unlock(&handle->mutex);
    if (give_back)
        wqsdkwrapper_FreeImageData(page->pagenum);
    if (sdk_back)
        sdk_job_release(handle); // the job's last page: a cancelled job gives the SDK back
}

void hand_back_queued_pages(My_Scanner *handle) {
    // Marked under the lock a few at a time and handed back after it; a page once marked is
    // never handed back again, so the rounds end.
    const int kRound = 16;
    // Without the barrier a running read's claim may be unseen: the queued pages then go back
    // at the job's release, on the front end's thread, as they do without a cancel.
    if (!heavy_barrier())
        return;
    for (;;) {
        int numbers[kRound];
        int n = 0;
        pthread_mutex_lock(&handle->mutex);
        for (PageRecord *p = handle->job->pagelink; p != nullptr && n < kRound; p = p->next)
            if (p != handle->job->page_in_use.load() && mark_returned(p))
                numbers[n++] = p->pagenum;
        pthread_mutex_unlock(&handle->mutex);
        for (int i = 0; i < n; ++i)
            wqsdkwrapper_FreeImageData(numbers[i]);
        if (n < kRound)
            return;
    }
}

bool hand_back_at_reader_end(My_Scanner *handle) {
    hand_back_queued_pages(handle);
    pthread_mutex_lock(&handle->mutex);
    handle->job->reader_gone = 1;
    const bool sdk_back = sdk_back_due(handle->job);
    pthread_mutex_unlock(&handle->mutex);
    return sdk_back;
}

void forget_page_link(My_Scanner *handle) {
    PageRecord *r = handle->job->pagelink;
    handle->job->pagelink = nullptr;
    handle->job->current_page_record = nullptr;
    while (r != nullptr) {
        PageRecord *next = r->next;
        free_record(r);
        r = next;
    }
}

bool queue_full(My_Scanner *handle) {
    pthread_mutex_lock(&handle->mutex);
    const bool full = handle->job->untaken_pages >= handle->job->queue_limit;
    handle->job->reader_waits_for_room = full;
    pthread_mutex_unlock(&handle->mutex);
    return full;
}

int unlock_last_pagelink_mutex(My_Scanner *handle) {
    pthread_mutex_lock(&handle->mutex);
    if (handle->job->pagelink == nullptr) {
        pthread_mutex_unlock(&handle->mutex);
        return -1;
    }
    PageRecord *p = last_record(handle);
    LOG("unlock_last_pagelink_mutex unlock page%x mutex\n", static_cast<unsigned>(p->pagenum));
    gate_open(handle, p);
    pthread_mutex_unlock(&handle->mutex);
    return 0;
}

int remove_page_from_pagelink(My_Scanner *handle, int page) {
    if (handle->job->pagelink == nullptr)
        return -1;
    pthread_mutex_lock(&handle->mutex);
    PageRecord *p = handle->job->pagelink;
    // Found by its number alone: page numbers wrap at the 32-bit top, so the list is not
    // ordered by their value. Only stored pages go; the placeholder stays the list's end.
    while (p != nullptr && !(p->pagenum == page && p->filled))
        p = p->next;
    Unlinked gone;
    if (p != nullptr) {
        LOG("remove_page_from_pagelink:REMOVE page = %d\n", p->pagenum);
        LOG("wqsdkwrapper_FreeImageData\n");
        unlink_record(handle, p, &gone);
    }
    pthread_mutex_unlock(&handle->mutex);
    release_unlinked(&gone);
    return 0;
}

namespace {

// The stored page with the lowest number in (last, total], in list order: the next one the
// release takes by number. False when none is left.
bool next_numbered_page(My_Scanner *h, int64_t last, int total, int *number) {
    bool found = false;
    pthread_mutex_lock(&h->mutex);
    for (PageRecord *p = h->job->pagelink; p != nullptr && !found; p = p->next) {
        found = p->filled && p->pagenum >= 1 && p->pagenum <= total && p->pagenum > last;
        if (found)
            *number = p->pagenum;
    }
    pthread_mutex_unlock(&h->mutex);
    return found;
}

} // namespace

int remove_page_link(My_Scanner *handle) {
    LOG("remove_page_link \n");
    if (handle->job->pagelink == nullptr)
        return -1;

    // Each number from 1 to total_pages: its page goes, and the list is logged. Without a log
    // the numbers that no stored page bears are passed in one step, so a huge page number
    // from the SDK costs nothing.
    const int total = handle->job->total_pages.load();
    for (int64_t number = 1; number <= total; ++number) {
        if (nLogFile == 0) {
            int next = 0;
            if (!next_numbered_page(handle, number - 1, total, &next))
                break;
            number = next;
        }
        remove_page_from_pagelink(handle, static_cast<int>(number));
        debug_print_all_pagelink(handle);
    }

    // Whatever is left: stored pages go back to the SDK, every record is released.
    pthread_mutex_lock(&handle->mutex);
    Unlinked rest;
    rest.head = handle->job->pagelink;
    handle->job->pagelink = nullptr;
    pthread_mutex_unlock(&handle->mutex);
    release_unlinked(&rest);
    return 0;
}

int debug_print_all_pagelink(My_Scanner *handle) {
    if (handle->job->pagelink == nullptr)
        return -1;
    if (nLogFile == 0)
        return 0;
    pthread_mutex_lock(&handle->mutex);
    LOG("============print pagelink ==============\n");
    for (PageRecord *p = handle->job->pagelink; p != nullptr; p = p->next) {
        LOG("page = %lx\n", log_address(p));
        LOG("page->pagenum = %d\n", p->pagenum);
        LOG("page->status = %x\n", p->status);
        LOG("page->next = %lx\n", log_address(p->next));
        LOG("page->ScannedBmpData.pDataPtr = %lx\n", log_address(p->ScannedBmpData.pDataPtr));
        LOG("page->ScannedBmpData.dataSize = %d\n", static_cast<int>(p->ScannedBmpData.dataSize));
        LOG("page->done = %d\n", static_cast<int>(p->done));
        LOG("page->num_of_pixel = %d\n", static_cast<int>(p->num_of_pixel));
        LOG("================================\n");
    }
    pthread_mutex_unlock(&handle->mutex);
    return 0;
}
