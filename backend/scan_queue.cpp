// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The page queue: a singly linked list of page records between the job's reading thread,
// which fills the last record (the placeholder) and appends a new one, and the front end's
// thread, which waits for a record's gate, reads the page and removes it. The job's lock
// guards the list's shape; nobody waits or calls the SDK while holding it: a page's image
// is marked as given back under the lock and handed to the SDK after it (counted meanwhile
// in returns_in_flight, so that a cancelled job gives the SDK back only after its last page).
// A record's gate is opened once (sequentially consistent) after its last write; opening it wakes the
// front end only when it sleeps on a gate. Only the front end's thread removes records, so
// a record it waits on stays.
//
// The page claim. A sane_read marks the page it copies from (page_in_use) without a lock
// and without a locked instruction, and looks at the cancel count once. The reading thread
// hands pages back only after it has seen a cancel; then it first makes every thread of the
// process pass a full memory barrier (membarrier, this module's only use of it) and reads
// page_in_use under the lock. The front end stores page_in_use before it looks at the cancel
// count, so when it sees no cancel, the reading thread sees the claim; when it sees one, it
// lets the page go and copies nothing. Where membarrier cannot be registered (an
// old kernel, a seccomp filter), the front end's store is sequentially consistent instead,
// and the reading thread's loads are too: the same argument in one total order. Where the
// barrier was registered but fails later, the reading thread hands nothing back and leaves
// the pages to the job's release on the front end's thread.
//
// The wake-ups live here too: they are the queue's (a gate's opening, the front end's wait
// for a page, the reading thread's sleep while the queue is full) and the cancel's and the
// release's word to the reading thread.
#include "scan_queue.h"

#include <atomic>
#include <linux/membarrier.h>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bugchk.h"
#include "scan_engine.h"
#include "writelog.h"
#include "wqsdkwrapper.h"

static const char kModule[] = "scan";

bool g_claim_barrier = false;

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)
#define DETECT() error_detect(kModule, __LINE__)

namespace {

// ---- the wake-ups (ScanWake, scan_engine.h)

void wake(int fd) {
    const uint64_t one = 1;
    ssize_t n = write(fd, &one, sizeof one);
    (void)n; // a full counter already wakes
}

void drain(int fd) {
    uint64_t count;
    ssize_t n = read(fd, &count, sizeof count);
    (void)n;
}

bool gate_set(const int *gate) {
    return __atomic_load_n(gate, __ATOMIC_ACQUIRE) != 0;
}

// False when a descriptor cannot be made. Opening twice keeps the first pair.
bool scan_wake_open(ScanWake *w) {
    if (w->open)
        return true;
    w->frontend_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    w->reader_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w->frontend_fd < 0 || w->reader_fd < 0) {
        if (w->frontend_fd >= 0)
            close(w->frontend_fd);
        if (w->reader_fd >= 0)
            close(w->reader_fd);
        return false;
    }
    // Sequentially consistent, after the descriptors: a cancel that sees the pair open (its
    // load is of the same order) sees both descriptors.
    w->open = 1;
    return true;
}

// After a gate was opened (a sequentially consistent store): wakes the front end when it
// sleeps on a gate.
void scan_wake_frontend_if_waiting(ScanWake *w) {
    // The gate's store (sequentially consistent) before this look at the waiter, as the
    // waiter's store before its look at the gate: one of the two sees the other.
    if (w->frontend_waits.load() != 0)
        scan_wake_frontend(w);
}

// Front end: waits until the one-shot gate is set (true) or `count` has moved on from `base`
// (false: a cancel). A gate already set costs no system call.
bool scan_wake_wait_gate(ScanWake *w, const int *gate, const std::atomic<int> *count, int base) {
    if (count->load() != base)
        return false;
    if (gate_set(gate))
        return true; // the page is there: no system call
    bool result = true;
    w->frontend_waits.store(1); // sequentially consistent: before the looks below
    for (;;) {
        // Drained before the checks: a wake-up after them leaves the counter set for poll.
        drain(w->frontend_fd);
        if (count->load() != base) {
            result = false;
            break;
        }
        if (__atomic_load_n(gate, __ATOMIC_SEQ_CST) != 0)
            break;
        struct pollfd pfd = {w->frontend_fd, POLLIN, 0};
        poll(&pfd, 1, -1); // EINTR: a signal; look again
    }
    w->frontend_waits.store(0, std::memory_order_relaxed);
    return result;
}

// ---- the queue

// What the status word ReadImageData gave for a page says. Only a word whose top byte and
// low byte are both set carries an error code; any other word is read like a good page.
enum PageCode {
    PAGE_CODE_NONE, // no error code
    PAGE_CODE_NO_PAPER, // 0x90
    PAGE_CODE_JAMMED, // 0x91, 0x93
    PAGE_CODE_COVER_OPEN, // 0xA0
    PAGE_CODE_UNKNOWN // any other code
};

PageCode page_code(uint32_t status) {
    if ((status >> 24) == 0)
        return PAGE_CODE_NONE;
    switch (status & 0xffu) {
    case 0x00:
        return PAGE_CODE_NONE;
    case 0x90:
        return PAGE_CODE_NO_PAPER;
    case 0x91:
    case 0x93:
        return PAGE_CODE_JAMMED;
    case 0xA0:
        return PAGE_CODE_COVER_OPEN;
    default:
        return PAGE_CODE_UNKNOWN;
    }
}

pthread_once_t g_barrier_once = PTHREAD_ONCE_INIT;

void register_barrier() {
    g_claim_barrier = syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// Reading thread, after it saw a cancel: every thread of the process passes a full barrier.
// False when the barrier was registered but fails now: then a claim made with a plain store
// may not be seen yet.
bool heavy_barrier() {
    return !g_claim_barrier || syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

struct Locked {
    explicit Locked(ScanJob *job) : lock(&job->lock) { pthread_mutex_lock(lock); }
    ~Locked() { pthread_mutex_unlock(lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    pthread_mutex_t *lock;
};

PageRecord *new_record(int line) {
    return static_cast<PageRecord *>(bugchk_calloc(1, sizeof(PageRecord), line, kModule));
}

void free_record(PageRecord *r) {
    bugchk_free(r, __LINE__, kModule);
}

// Publishes every write made to the record before it, then wakes the front end if it
// sleeps on a gate (the store is sequentially consistent: the look at the sleeper after it
// cannot pass it).
void gate_open(ScanJob *job, PageRecord *r) {
    __atomic_store_n(&r->ready_gate, 1, __ATOMIC_SEQ_CST);
    scan_wake_frontend_if_waiting(&job->wake);
}

// A failed page with an error code (delivered for its code, image or not), or a page with an
// image that is not to be skipped.
bool page_deliverable(const PageRecord *p) {
    if (page_code(p->status) != PAGE_CODE_NONE)
        return true;
    return p->ScannedBmpData.skipPage != 1 && p->ScannedBmpData.pDataPtr != nullptr;
}

// Under the list lock: the stored page's image is to go back to the SDK, once. True when
// the caller hands it back (after the lock, counted in returns_in_flight until then).
bool mark_returned(ScanJob *job, PageRecord *p) {
    if (!p->filled || p->returned)
        return false;
    p->returned = 1;
    job->returns_in_flight.fetch_add(1);
    return true;
}

// After the lock: a page marked by mark_returned goes back to the SDK.
void give_back(ScanJob *job, int pagenum) {
    wqsdkwrapper_FreeImageData(pagenum);
    job->returns_in_flight.fetch_sub(1);
}

// The trace lines of a page handed back, on every route.
void log_remove(int pagenum) {
    LOG("remove_page_from_pagelink:REMOVE page = %d\n", pagenum);
    LOG("wqsdkwrapper_FreeImageData\n");
}

// Under the list lock: takes the record out of the list, with the trace lines of its page
// when that is still to go back (a page given back already was logged then). True when it
// is to go back (after the lock); the record is freed by the caller then.
bool unlink_record(ScanJob *job, PageRecord *r) {
    PageRecord *prev = nullptr;
    for (PageRecord *p = job->pagelink; p != nullptr && p != r; p = p->next)
        prev = p;
    if (prev == nullptr)
        job->pagelink = r->next;
    else
        prev->next = r->next;
    r->next = nullptr;
    const bool give = mark_returned(job, r);
    if (give)
        log_remove(r->pagenum);
    return give;
}

// After the lock: the unlinked record's page goes back (when `give`) and the record is freed.
void drop_record(ScanJob *job, PageRecord *r, bool give) {
    if (give)
        give_back(job, r->pagenum);
    free_record(r);
}

// Waits until the record's gate is open (true) or the job is cancelled (false), without the lock.
bool wait_for_gate(ScanJob *job, const PageRecord *p) {
    return scan_wake_wait_gate(&job->wake, &p->ready_gate, &job->cancels,
                               job->cancel_base.load(std::memory_order_relaxed));
}

// The SANE status of a page's error code, checked once, when the page becomes current.
// False when the page is read like a good one.
bool page_error_status(const PageRecord *page, SANE_Status *out) {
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
    DETECT();
    LOG("my_sane_read ERR2  status = %x\n", st);
    *out = SANE_STATUS_INVAL;
    return true;
}

PageRecord *last_record(ScanJob *job) {
    PageRecord *p = job->pagelink;
    while (p->next != nullptr)
        p = p->next;
    return p;
}

} // namespace

bool initialize_pagelink(ScanJob *job) {
    pthread_once(&g_barrier_once, register_barrier);
    if (!scan_wake_open(&job->wake)) {
        DETECT();
        return false;
    }
    PageRecord *first = new_record(__LINE__);
    if (first == nullptr) {
        DETECT();
        return false;
    }
    first->pagenum = 1;

    Locked lock(job);
    job->pages = 0;
    job->untaken.store(0);
    job->returns_in_flight.store(0);
    job->page_in_use.store(nullptr);
    job->current_page_record = nullptr;
    job->pagelink = first;
    job->current_page = 1;
    job->last_received_page = 1;
    job->total_pages = -1;
    return true;
}

PageStore add_page_to_pagelink(ScanJob *job, const ScannedBmpData *image, int pagenum, unsigned status) {
    // The next placeholder is made before the lock is taken; without it the page is still
    // stored, but as the last record, and the queue takes no further page.
    PageRecord *next = new_record(__LINE__);

    // pagelink is read under the lock: the front end moves it when it removes the head page.
    pthread_mutex_lock(&job->lock);
    PageRecord *p = job->pagelink != nullptr ? last_record(job) : nullptr;
    if (p == nullptr || p->filled) {
        // No queue, or an earlier placeholder could not be made: nothing waits to be filled.
        pthread_mutex_unlock(&job->lock);
        if (next != nullptr)
            free_record(next);
        if (p != nullptr)
            DETECT();
        return PAGE_NOT_STORED;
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
    job->untaken.fetch_add(1);
    if (next != nullptr) {
        next->pagenum = static_cast<int32_t>(static_cast<uint32_t>(pagenum) + 1u);
        p->next = next;
    } else {
        // No record follows this page: the batch ends behind it, for want of memory. Said
        // before the gate opens, so a front end that finds nothing behind the page knows why.
        reader_record_end(job, READ_END_NO_MEMORY);
    }
    gate_open(job, p);
    pthread_mutex_unlock(&job->lock);

    if (next == nullptr) {
        DETECT();
        return PAGE_STORED_LAST;
    }
    return PAGE_STORED;
}

PageRecord *take_next_page(ScanJob *job, PageRecord *current, bool *cancelled, SANE_Status *page_status) {
    *cancelled = false;
    *page_status = SANE_STATUS_GOOD;
    PageRecord *gone = nullptr; // a record taken out under the lock, dropped after it
    bool give = false;
    pthread_mutex_lock(&job->lock);
    PageRecord *p = current != nullptr ? current->next : job->pagelink;
    // The number asked for, as the trace names it while it waits: the one after the page
    // taken before (a later one may come, after a skipped page or a gap in the numbers).
    const int wanted = current == nullptr             ? 1
                       : current->pagenum < INT32_MAX ? current->pagenum + 1
                                                      : INT32_MAX;
    if (current != nullptr) {
        give = unlink_record(job, current); // a page read to its end went back at its last read
        gone = current;
    }
    while (p != nullptr) {
        // Only this (the front end's) thread removes records, so p stays while unlocked.
        pthread_mutex_unlock(&job->lock);
        if (gone != nullptr)
            drop_record(job, gone, give);
        gone = nullptr;
        LOG("get_page_from_pagelink:lock page = %d\n", wanted);
        if (!wait_for_gate(job, p)) {
            LOG("get_page_from_pagelink:cancelled\n");
            *cancelled = true;
            return nullptr;
        }
        LOG("get_page_from_pagelink:unlock\n");
        pthread_mutex_lock(&job->lock);
        if (!p->filled) {
            LOG("get_page_from_pagelink ERROR\n");
            break; // the placeholder of a job whose reading ended: no page follows
        }
        // A full queue is looked at again by the reading thread on its own timer: taking a
        // page costs no system call.
        job->untaken.fetch_sub(1, std::memory_order_relaxed);
        if (page_deliverable(p))
            break;
        // A page the device asked to skip goes back at once.
        PageRecord *next = p->next;
        give = unlink_record(job, p);
        gone = p;
        p = next;
    }
    const bool stored = p != nullptr && p->filled;
    pthread_mutex_unlock(&job->lock);
    if (gone != nullptr)
        drop_record(job, gone, give);
    if (!stored)
        return nullptr;
    page_error_status(p, page_status);
    return p;
}

void give_back_read_page(ScanJob *job, PageRecord *page) {
    pthread_mutex_lock(&job->lock);
    const bool give = mark_returned(job, page);
    pthread_mutex_unlock(&job->lock);
    if (give) {
        log_remove(page->pagenum);
        give_back(job, page->pagenum);
    }
}

HandBack hand_back_queued_pages(ScanJob *job) {
    // One barrier after the cancel was seen suffices: a claim made after it sees the cancel
    // and copies nothing, so the rounds that wait for a claim to go need no further one.
    if (!job->barrier_passed) {
        if (!heavy_barrier())
            return HAND_BACK_LEFT_TO_RELEASE;
        job->barrier_passed = true;
    }
    // Marked under the lock a few at a time and handed back after it; a page once marked is
    // never handed back again, so the rounds end.
    const int kRound = 16;
    for (;;) {
        int numbers[kRound];
        int n = 0;
        bool in_use = false;
        {
            Locked lock(job);
            const PageRecord *claimed = job->page_in_use.load();
            for (PageRecord *p = job->pagelink; p != nullptr && n < kRound; p = p->next) {
                if (p == claimed)
                    in_use = in_use || (p->filled && !p->returned);
                else if (mark_returned(job, p))
                    numbers[n++] = p->pagenum;
            }
        }
        for (int i = 0; i < n; ++i) {
            log_remove(numbers[i]);
            give_back(job, numbers[i]);
            debug_print_all_pagelink(job);
        }
        if (n == kRound)
            continue;
        if (in_use || job->returns_in_flight.load() != 0)
            return HAND_BACK_PENDING;
        return HANDED_BACK_ALL;
    }
}

bool queue_full(const ScanJob *job) {
    return job->untaken.load(std::memory_order_relaxed) >= job->queue_limit;
}

bool unlock_last_pagelink_mutex(ScanJob *job) {
    Locked lock(job);
    if (job->pagelink == nullptr)
        return false;
    PageRecord *p = last_record(job);
    LOG("unlock_last_pagelink_mutex unlock page%x mutex\n", static_cast<unsigned>(p->pagenum));
    gate_open(job, p);
    return true;
}

bool remove_page_from_pagelink(ScanJob *job, int page) {
    if (job->pagelink == nullptr)
        return false;
    pthread_mutex_lock(&job->lock);
    PageRecord *p = job->pagelink;
    // Found by its number alone: page numbers wrap at the 32-bit top, so the list is not
    // ordered by their value. Only stored pages go; the placeholder stays the list's end.
    while (p != nullptr && !(p->pagenum == page && p->filled))
        p = p->next;
    const bool give = p != nullptr && unlink_record(job, p);
    pthread_mutex_unlock(&job->lock);
    if (p != nullptr)
        drop_record(job, p, give);
    return true;
}

namespace {

// The stored page with the lowest number in (last, total], in list order: the next one the
// release takes by number. False when none is left.
bool next_numbered_page(ScanJob *job, int64_t last, int total, int *number) {
    Locked lock(job);
    for (PageRecord *p = job->pagelink; p != nullptr; p = p->next) {
        if (p->filled && p->pagenum >= 1 && p->pagenum <= total && p->pagenum > last) {
            *number = p->pagenum;
            return true;
        }
    }
    return false;
}

// The first stored page still held (not given back), or null.
PageRecord *first_held_page(ScanJob *job) {
    Locked lock(job);
    for (PageRecord *p = job->pagelink; p != nullptr; p = p->next)
        if (p->filled && !p->returned)
            return p;
    return nullptr;
}

} // namespace

bool remove_page_link(ScanJob *job) {
    LOG("remove_page_link \n");
    if (job->pagelink == nullptr)
        return false;

    // Each number from 1 to total_pages: its page goes, and the list is logged. Without a log
    // the numbers that no stored page bears are passed in one step, so a huge page number
    // from the SDK costs nothing.
    const int total = job->total_pages.load();
    for (int64_t number = 1; number <= total; ++number) {
        if (nLogFile == 0) {
            int next = 0;
            if (!next_numbered_page(job, number - 1, total, &next))
                break;
            number = next;
        }
        remove_page_from_pagelink(job, static_cast<int>(number));
        debug_print_all_pagelink(job);
    }
    // The pages still held whatever ended the job (a cancel, a time-out, a device that never
    // reported the end): each goes back with its lines, in list order.
    for (PageRecord *p = first_held_page(job); p != nullptr; p = first_held_page(job)) {
        remove_page_from_pagelink(job, p->pagenum);
        debug_print_all_pagelink(job);
    }

    // Every record left (pages given back already, the placeholder) is released.
    pthread_mutex_lock(&job->lock);
    PageRecord *rest = job->pagelink;
    job->pagelink = nullptr;
    pthread_mutex_unlock(&job->lock);
    while (rest != nullptr) {
        PageRecord *r = rest;
        rest = r->next;
        free_record(r);
    }
    return true;
}

void forget_page_link(ScanJob *job) {
    PageRecord *r = job->pagelink;
    job->pagelink = nullptr;
    job->current_page_record = nullptr;
    while (r != nullptr) {
        PageRecord *next = r->next;
        free_record(r);
        r = next;
    }
}

bool debug_print_all_pagelink(ScanJob *job) {
    Locked lock(job); // the reading thread's hand-back calls it while the front end takes pages
    if (job->pagelink == nullptr)
        return false;
    if (nLogFile == 0)
        return true;
    LOG("============print pagelink ==============\n");
    for (PageRecord *p = job->pagelink; p != nullptr; p = p->next) {
        LOG("page = %lx\n", log_address(p));
        LOG("page->pagenum = %d\n", p->pagenum);
        LOG("page->status = %x\n", p->status);
        LOG("page->next = %lx\n", log_address(p->next));
        LOG("page->ScannedBmpData.pDataPtr = %lx\n", log_address(p->ScannedBmpData.pDataPtr));
        LOG("page->ScannedBmpData.dataSize = %d\n", static_cast<int>(p->ScannedBmpData.dataSize));
        LOG("page->done = %d\n", static_cast<int>(__atomic_load_n(&p->done, __ATOMIC_RELAXED)));
        LOG("page->num_of_pixel = %d\n", static_cast<int>(p->num_of_pixel));
        LOG("================================\n");
    }
    return true;
}

void scan_wake_close(ScanWake *w) {
    if (!w->open)
        return;
    w->open = 0;
    close(w->frontend_fd);
    close(w->reader_fd);
}

void scan_wake_frontend(ScanWake *w) {
    if (w->open)
        wake(w->frontend_fd);
}

void scan_wake_reader(ScanWake *w) {
    if (w->open)
        wake(w->reader_fd);
}

void scan_wake_reader_sleep(ScanWake *w, long us) {
    struct pollfd pfd = {w->reader_fd, POLLIN, 0};
    const struct timespec limit = {us / 1000000, (us % 1000000) * 1000};
    if (ppoll(&pfd, 1, us < 0 ? nullptr : &limit, nullptr) > 0)
        drain(w->reader_fd);
}
