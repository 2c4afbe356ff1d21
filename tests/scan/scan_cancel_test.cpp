// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Cancels that arrive while sane_start or sane_read blocks, from another thread or from a
// signal handler, and closing or exiting with a job still running.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <pthread.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "scan_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using scanfix::Session;

using scanfix::expect_sdk_pages_balanced;
using scanfix::finish_and_capture;

// Calls sane_cancel from another thread after `delay`; returns when it was made.
std::future<Clock::time_point> cancel_later(SANE_Handle h, std::chrono::milliseconds delay) {
    return std::async(std::launch::async, [h, delay] {
        std::this_thread::sleep_for(delay);
        Clock::time_point at = Clock::now();
        sane_cancel(h);
        return at;
    });
}

// The blocked call returns CANCELLED well under half a second after the cancel, also while
// the device never delivers a page. A start that fails releases its job itself (the device's
// scan aborted once, the reading thread joined), so the next start needs no sane_cancel.
TEST(AsyncCancel, FromAnotherThreadWhileStartWaitsForAPageThatNeverComes) {
    scanfix::LogOn log;
    Session s("waiting_insertion_ms = 600000\n");
    s.set_area(0, 0, 20, 20);
    auto canceller = cancel_later(s.h, 300ms);
    SANE_Status st = sane_start(s.h);
    Clock::time_point returned = Clock::now();
    Clock::time_point cancelled_at = canceller.get();
    EXPECT_EQ(st, SANE_STATUS_CANCELLED);
    EXPECT_LT(std::chrono::duration<double>(returned - cancelled_at).count(), 0.5);
    EXPECT_EQ(scanfix::trace_lines("AbortScanning result=0x0").size(), 1u);
    EXPECT_EQ(scanfix::released_jobs(), 1) << "the failed start kept its job";

    SANE_Byte buf[64];
    SANE_Int len = 3;
    EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), SANE_STATUS_CANCELLED);
    EXPECT_EQ(len, 0);
    sane_cancel(s.h);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

// The read after a page's last row returns EOF at once, whether or not the next sheet has
// come; the next start waits for it, and a cancel from another thread ends that wait.
TEST(AsyncCancel, FromAnotherThreadWhileStartWaitsForTheNextPage) {
    scanfix::LogOn log;
    Session s("sheets = 3\nwaiting_next_page_ms = 3000\n");
    s.small_feeder_batch();
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    std::vector<SANE_Byte> buf(1 << 20);
    SANE_Int len = 0;
    SANE_Status st;
    Clock::time_point last_read = Clock::now();
    while ((st = sane_read(s.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len)) == SANE_STATUS_GOOD)
        last_read = Clock::now();
    EXPECT_EQ(st, SANE_STATUS_EOF);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - last_read).count(), 0.5)
        << "EOF waited for a sheet";
    auto canceller = cancel_later(s.h, 300ms);
    st = sane_start(s.h);
    Clock::time_point returned = Clock::now();
    EXPECT_EQ(st, SANE_STATUS_CANCELLED);
    EXPECT_LT(std::chrono::duration<double>(returned - canceller.get()).count(), 0.5);
    EXPECT_EQ(sane_read(s.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len), SANE_STATUS_CANCELLED);
    EXPECT_EQ(scanfix::released_jobs(), 1);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

SANE_Handle g_handle = nullptr;
std::atomic<int> g_handled{0};

void cancel_handler(int) {
    sane_cancel(g_handle);
    g_handled.fetch_add(1);
}

// A signal handler installed for the scope of a test (SIGUSR1 and cancel_handler unless said).
struct HandlerScope {
    int sig;
    struct sigaction old;
    explicit HandlerScope(void (*handler)(int) = cancel_handler, int signal_number = SIGUSR1)
        : sig(signal_number) {
        struct sigaction sa = {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, &old);
    }
    ~HandlerScope() { sigaction(sig, &old, nullptr); }
};

// Ends a session run with the checked allocator at level 2: every device page came back
// once and no record was left.
void expect_clean_exit_with_memchk(Session &s) {
    harness::StderrCapture capture;
    s.finish();
    const std::string err = capture.text();
    unsetenv("vurava5_memchk");
    expect_sdk_pages_balanced(err);
    EXPECT_EQ(err.find("Memory leak"), std::string::npos) << err;
    EXPECT_EQ(err.find("memory leak@"), std::string::npos) << err;
}

// A front end's SIGINT handler calls sane_cancel on the thread that is blocked in sane_start.
TEST(AsyncCancel, FromASignalHandlerWhileStartBlocks) {
    scanfix::LogOn log;
    Session s("page_delay_ms = 2500\n");
    s.set_area(0, 0, 20, 20);
    g_handle = s.h;
    g_handled = 0;
    HandlerScope scope;
    pthread_t self = pthread_self();
    auto sender = std::async(std::launch::async, [self] {
        std::this_thread::sleep_for(300ms);
        Clock::time_point at = Clock::now();
        pthread_kill(self, SIGUSR1);
        return at;
    });
    SANE_Status st = sane_start(s.h);
    Clock::time_point returned = Clock::now();
    EXPECT_EQ(st, SANE_STATUS_CANCELLED);
    EXPECT_EQ(g_handled.load(), 1);
    EXPECT_LT(std::chrono::duration<double>(returned - sender.get()).count(), 0.5);
    EXPECT_EQ(scanfix::released_jobs(), 1) << "the failed start kept its job";
    SANE_Byte buf[64];
    SANE_Int len = 3;
    EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), SANE_STATUS_CANCELLED);
    sane_cancel(s.h);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

// The signal comes between two reads (the front end was writing its file): the handler's
// cancel frees nothing; the next read reports the cancel; sane_cancel releases the job.
TEST(AsyncCancel, FromASignalHandlerBetweenReads) {
    scanfix::LogOn log;
    Session s("");
    s.set_area(0, 0, 50, 50);
    g_handle = s.h;
    g_handled = 0;
    HandlerScope scope;
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    std::vector<SANE_Byte> buf(65536);
    SANE_Int len = 0;
    ASSERT_EQ(sane_read(s.h, buf.data(), 65536, &len), SANE_STATUS_GOOD);
    raise(SIGUSR1);
    EXPECT_EQ(g_handled.load(), 1);
    EXPECT_EQ(scanfix::released_jobs(), 0) << "the handler released the job";
    EXPECT_EQ(sane_read(s.h, buf.data(), 65536, &len), SANE_STATUS_CANCELLED);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(scanfix::released_jobs(), 1);
    EXPECT_EQ(sane_read(s.h, buf.data(), 65536, &len), SANE_STATUS_CANCELLED); // until the next start
    sane_cancel(s.h);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

// The front end skips sane_cancel after an asynchronous cancel and starts again: the old
// job is released first, the new one runs.
TEST(AsyncCancel, StartAfterAnAsynchronousCancelBeginsANewJob) {
    scanfix::LogOn log;
    Session s("sheets = 3\nwaiting_next_page_ms = 1000\n");
    s.small_feeder_batch();
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    std::async(std::launch::async, [&s] { sane_cancel(s.h); }).get(); // another thread, no call running
    EXPECT_EQ(scanfix::released_jobs(), 0);
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    EXPECT_EQ(scanfix::released_jobs(), 1);
    EXPECT_EQ(scanfix::trace_lines("StartScanning").size(), 2u);
    scanfix::PageRead r = scanfix::read_page(s.h, 65536);
    EXPECT_EQ(r.last, SANE_STATUS_EOF);
    EXPECT_TRUE(r.bytes == scanfix::expected_page(scanfix::started_param(), 1, SIM_SIDE_FRONT)); // page 1
    expect_sdk_pages_balanced(finish_and_capture(s));
}

// Tests shorten the engine's clocks: a "second" of 20 ms, polls every 5 ms.
struct FastClocks {
    FastClocks() {
        const ScanTiming fast = {20, 5, 2};
        scan_set_timing(&fast);
    }
    ~FastClocks() { scan_set_timing(nullptr); }
};

// A cancel in the middle of a feeder batch aborts the device's scan once: no sheet is fed
// after it, and the release does not wait for the rest of the stack. When the device
// refuses the abort, the job drains as before: later sheets are fed and handed straight back.
TEST(CancelAbort, DeviceStopsFeedingOrDrainsWhenItRefuses) {
    struct Case {
        const char *name;
        const char *conf;
        bool accepted;
    } cases[] = {
        {"abort accepted", "", true},
        {"abort refused", "abort_result = 0x70210099\n", false},
    };
    FastClocks clocks;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scanfix::LogOn log;
        Session s(std::string("sheets = 6\nwaiting_next_page_ms = 10\n") + c.conf);
        s.small_feeder_batch();
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
        sane_cancel(s.h);
        SANE_Byte buf[64];
        SANE_Int len = 1;
        EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), SANE_STATUS_CANCELLED);
        EXPECT_EQ(scanfix::released_jobs(), 1);
        std::string all = harness::read_file(scanfix::kSimTrace);
        size_t abort_at = all.find("AbortScanning");
        ASSERT_NE(abort_at, std::string::npos);
        EXPECT_EQ(all.find("AbortScanning", abort_at + 1), std::string::npos) << "asked more than once";
        const bool fed_after = all.find("ReadImageData page=", abort_at) != std::string::npos;
        EXPECT_EQ(fed_after, !c.accepted) << all;
        if (!c.accepted) {
            EXPECT_EQ(scanfix::trace_lines("ReadImageData page=").size(), 6u);
        }
        expect_sdk_pages_balanced(finish_and_capture(s));
    }
}

// A device that stops answering in the middle of a page is a failure, not the end of the
// batch: after the page time-out (10 seconds at 100 dpi, on the shortened clock) the device
// is told to stop once, the pages delivered before stay intact, and the start reports why.
// Nobody feeding paper is an empty feeder. Either way the handle is ready for a new job at once.
TEST(DeviceStops, TimeOutIsAFailureAndTheNextJobWorks) {
    struct Case {
        const char *name;
        const char *conf;
        int pages_first; // pages delivered before the failure
        SANE_Status then;
    } cases[] = {
        {"stops after page 1 of 5", "sheets = 5\nstall_after = 1\n", 1, SANE_STATUS_IO_ERROR},
        {"nobody feeds paper", "waiting_insertion_ms = 600000\n", 0, SANE_STATUS_NO_DOCS},
    };
    FastClocks clocks;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scanfix::LogOn log;
        Session s(c.conf);
        ASSERT_EQ(s.set_text(optScanSrc, scanfix::kFeederLeft), SANE_STATUS_GOOD);
        ASSERT_EQ(s.set_word(optResolution, 100), SANE_STATUS_GOOD);
        s.set_area(0, 0, 20, 20);
        auto t0 = Clock::now();
        for (int page = 1; page <= c.pages_first; ++page) {
            ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
            std::vector<unsigned char> want =
                scanfix::expected_page(scanfix::started_param(), page, SIM_SIDE_FRONT);
            scanfix::PageRead r = scanfix::read_page(s.h, 65536);
            EXPECT_EQ(r.last, SANE_STATUS_EOF);
            EXPECT_TRUE(r.bytes == want) << "page " << page;
        }
        EXPECT_EQ(sane_start(s.h), c.then);
        double waited = std::chrono::duration<double>(Clock::now() - t0).count();
        EXPECT_GT(waited, 0.2); // more than 10 whole "seconds" of 20 ms
        EXPECT_LT(waited, 5.0);
        EXPECT_EQ(scanfix::trace_lines("AbortScanning result=0x0").size(), 1u);
        EXPECT_EQ(scanfix::released_jobs(), 1) << "the failed start kept its job";
        // The next start, without sane_cancel, begins a new job on the device.
        const size_t started = scanfix::trace_lines("StartScanning").size();
        if (c.pages_first > 0) {
            ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
            EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
            EXPECT_EQ(scanfix::trace_lines("StartScanning").size(), started + 1);
        }
        sane_cancel(s.h);
        expect_sdk_pages_balanced(finish_and_capture(s));
    }
}

// A feeder that keeps waiting for a next page after its last sheet: once the page time-out
// has passed, the paper ran out. Every page comes through, the next start answers
// SANE_STATUS_NO_DOCS as for an empty feeder (and again, reads too, until sane_cancel), the
// device is told to stop once, and after sane_cancel a new job starts.
TEST(DeviceStops, FeederWaitingForANextPageAfterItsLastSheetEndsTheBatch) {
    FastClocks clocks;
    scanfix::LogOn log;
    Session s("sheets = 3\nnever_allend = 1\n");
    ASSERT_EQ(s.set_text(optScanSrc, scanfix::kFeederLeft), SANE_STATUS_GOOD);
    ASSERT_EQ(s.set_word(optResolution, 100), SANE_STATUS_GOOD);
    s.set_area(0, 0, 20, 20);
    for (int page = 1; page <= 3; ++page) {
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        scanfix::PageRead r = scanfix::read_page(s.h, 65536);
        EXPECT_EQ(r.last, SANE_STATUS_EOF);
        EXPECT_TRUE(r.bytes == scanfix::expected_page(scanfix::started_param(), page, SIM_SIDE_FRONT))
            << page;
    }
    const auto t0 = Clock::now();
    EXPECT_EQ(sane_start(s.h), SANE_STATUS_NO_DOCS);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 5.0);
    EXPECT_EQ(sane_start(s.h), SANE_STATUS_NO_DOCS);
    SANE_Byte buf[64];
    SANE_Int len = 1;
    EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), SANE_STATUS_NO_DOCS);
    EXPECT_EQ(scanfix::trace_lines("AbortScanning").size(), 1u);
    EXPECT_EQ(scanfix::released_jobs(), 0) << "the batch ended before sane_cancel";
    sane_cancel(s.h);
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    EXPECT_EQ(scanfix::trace_lines("StartScanning").size(), 2u);
    EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
    sane_cancel(s.h);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

// While sane_start waits for a page, the front end's thread sleeps: a handful of wake-ups
// (voluntary context switches of the thread) in a one-second wait, not one every few ms.
TEST(Waits, APageWaitCostsAHandfulOfWakeUps) {
    Session s("page_delay_ms = 1000\n");
    s.set_area(0, 0, 20, 20);
    struct rusage before, after;
    getrusage(RUSAGE_THREAD, &before);
    auto t0 = Clock::now();
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_GT(Clock::now() - t0, 900ms);
    EXPECT_LE(after.ru_nvcsw - before.ru_nvcsw, 6);
    EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

SANE_Handle g_storm_handle = nullptr;
void storm_handler(int) {
    sane_cancel(g_storm_handle);
}

// 200 cancels at random moments of a feeder batch, from a signal handler on the front end's
// thread or from another thread, while the front end starts and reads: no crash, no hang,
// every device page back once, and no record left to the checked allocator.
TEST(CancelStorm, TwoHundredRandomCancels) {
    FastClocks clocks;
    setenv("vurava5_memchk", "2", 1);
    Session s("sheets = 4\npage_delay_ms = 3\nwaiting_next_page_ms = 2\n");
    s.small_feeder_batch();
    g_storm_handle = s.h;
    HandlerScope scope(storm_handler, SIGUSR2);
    std::mt19937 rng(4711);
    const pthread_t self = pthread_self();
    std::vector<SANE_Byte> buf(777);
    for (int round = 0; round < 200; ++round) {
        const int delay_us = static_cast<int>(rng() % 15000);
        const bool by_signal = round % 2 == 0;
        std::atomic<bool> done{false};
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            if (by_signal)
                pthread_kill(self, SIGUSR2);
            else
                sane_cancel(s.h);
            done = true;
        });
        // The front end scans until the cancel shows (or the batch ends).
        for (int guard = 0; guard < 10000; ++guard) {
            SANE_Status st = sane_start(s.h);
            if (st != SANE_STATUS_GOOD)
                break;
            SANE_Int len = 0;
            while ((st = sane_read(s.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len)) ==
                   SANE_STATUS_GOOD) {}
            if (st != SANE_STATUS_EOF)
                break;
        }
        canceller.join();
        ASSERT_TRUE(done.load());
        sane_cancel(s.h); // the front end's own, as scanimage does
    }
    expect_clean_exit_with_memchk(s);
}

// The simulator's trace cut into one piece per job (each piece begins with its StartScanning;
// a job is released before the next one starts, so its lines all come before that).
std::vector<std::string> jobs_in_trace() {
    const std::string all = harness::read_file(scanfix::kSimTrace);
    std::vector<std::string> jobs;
    size_t at = all.find("StartScanning");
    while (at != std::string::npos) {
        const size_t next = all.find("StartScanning", at + 1);
        jobs.push_back(all.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return jobs;
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

SANE_Handle g_sweep_handle = nullptr;
std::atomic<int> g_sweep_signals{0};
std::atomic<long long> g_sweep_log_size{-1};
// Notes how long the backend's log was when the signal came (stat is safe in a handler, and
// the interrupted thread writes nothing meanwhile), then cancels.
void sweep_handler(int) {
    struct stat st;
    g_sweep_log_size = stat(TAMRIX_LOG_FILE, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    sane_cancel(g_sweep_handle);
    g_sweep_signals.fetch_add(1);
}

// True when the log shows that the handler ran between the front end's calls, just before a
// sane_start began: after the read before it had written its last line (or, for the run's
// first start, at any time before), before the start's entry line. Such a cancel came while
// no call ran: it ended the job, and that start began a new one. A cancel from the entry line
// on belongs to the start, and one during a read to that read or the next one.
bool cancel_came_between_calls(long long log_size_at_signal) {
    if (log_size_at_signal < 0)
        return false;
    const std::string log = harness::read_file(TAMRIX_LOG_FILE); // the run's lines only
    const auto at = static_cast<size_t>(log_size_at_signal);
    for (size_t entry = log.find("<<< sane_start start >>>"); entry != std::string::npos;
         entry = log.find("<<< sane_start start >>>", entry + 1)) {
        const size_t line = log.rfind('\n', entry);
        const size_t entry_line = line == std::string::npos ? 0 : line + 1;
        if (at > entry_line)
            continue; // the handler came later
        const size_t read = log.rfind("<<< sane_read  >>>  return", entry);
        const size_t read_end = read == std::string::npos ? 0 : log.find('\n', read) + 1;
        return at >= read_end;
    }
    return false;
}

// A front end's alarm cancels a feeder batch (8 sheets, 20 ms a page) at every delay from 0
// to 100 ms after it began, three times over: while sane_start still releases the batch
// before, while it waits for a page, between reads. Every cancel takes effect: the call it
// interrupts, or the front end's next read, reports SANE_STATUS_CANCELLED; the device is told
// to stop once and feeds nothing after; no page comes twice; every page goes back; nothing leaks.
// Only an alarm that the log shows came between two calls, before a sane_start began, may
// leave the new job that start begins running (the start reads the cancel count first, before
// its entry line).
TEST(CancelSweep, EveryCancelFromASignalHandlerTakesEffect) {
    FastClocks clocks;
    setenv("vurava5_memchk", "2", 1);
    const int sheets = 8;
    scanfix::LogOn log;
    Session s("sheets = 8\npage_delay_ms = 20\n");
    s.small_feeder_batch();
    g_sweep_handle = s.h;
    HandlerScope scope(sweep_handler);
    const pthread_t self = pthread_self();
    std::vector<SANE_Byte> buf(4096);
    int lost = 0, twice = 0, wrong = 0, between_calls = 0;
    for (int run = 0; run < 303; ++run) {
        const int delay_ms = run % 101;
        g_sweep_signals = 0;
        g_sweep_log_size = -1;
        ASSERT_TRUE(harness::write_file(TAMRIX_LOG_FILE, "")); // the run's lines only
        std::thread alarm([self, delay_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            pthread_kill(self, SIGUSR1);
        });
        std::vector<std::vector<unsigned char>> pages;
        ScanParam param{};
        SANE_Status st = SANE_STATUS_GOOD;
        for (;;) {
            if (g_sweep_signals.load() != 0) {
                // The front end saw its signal: whatever it calls next reports the cancel.
                SANE_Int len = 1;
                st = sane_read(s.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
                break;
            }
            st = sane_start(s.h);
            if (st != SANE_STATUS_GOOD)
                break;
            if (g_sweep_signals.load() != 0) {
                // The signal came before the start returned: the next read reports it, unless
                // it came before the start began (then the new job runs on: GOOD).
                SANE_Int len = 1;
                st = sane_read(s.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
                break;
            }
            const int page = static_cast<int>(pages.size()) + 1; // the device numbers its sheets 1, 2, ...
            if (page == 1)
                param = scanfix::started_param();
            std::vector<unsigned char> bytes;
            SANE_Int len = 0;
            while ((st = sane_read(s.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len)) ==
                   SANE_STATUS_GOOD)
                bytes.insert(bytes.end(), buf.begin(), buf.begin() + len);
            if (st != SANE_STATUS_EOF)
                break;
            // A page delivered twice (or another one in its place) is not the page of its turn.
            twice += std::find(pages.begin(), pages.end(), bytes) != pages.end();
            wrong += bytes != scanfix::expected_page(param, page, SIM_SIDE_FRONT);
            pages.push_back(bytes);
        }
        alarm.join();
        if ((st == SANE_STATUS_GOOD || st == SANE_STATUS_EOF) &&
            cancel_came_between_calls(g_sweep_log_size.load())) {
            ++between_calls; // a new job began after the cancel and ran on
        } else if (st != SANE_STATUS_CANCELLED) {
            ++lost;
            ADD_FAILURE() << "run " << run << " (" << delay_ms << " ms) ended with " << sane_strstatus(st)
                          << " after " << pages.size() << " pages; the signal came with the log at "
                          << g_sweep_log_size.load() << " bytes:\n"
                          << harness::read_file(TAMRIX_LOG_FILE);
        }
        sane_cancel(s.h); // the front end's own, as scanimage does
    }
    RecordProperty("cancels_between_calls", between_calls);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(wrong, 0);
    expect_clean_exit_with_memchk(s);
    int job = 0;
    for (const std::string &piece : jobs_in_trace()) {
        SCOPED_TRACE(job++);
        const size_t fed = count_of(piece, "ReadImageData page=");
        const size_t aborts = count_of(piece, "AbortScanning");
        EXPECT_EQ(aborts, fed < static_cast<size_t>(sheets) ? 1u : aborts);
        EXPECT_LE(aborts, 1u);
        const size_t abort_at = piece.find("AbortScanning");
        if (abort_at != std::string::npos) {
            EXPECT_EQ(piece.find("ReadImageData page=", abort_at), std::string::npos)
                << "fed after the abort";
        }
        EXPECT_EQ(count_of(piece, "FreeImageData page="), fed);
    }
}

// sane_close with the job still running, and sane_exit with the handle still open: the
// reading thread ends before its memory and the SDK go.
TEST(JobEnd, CloseAndExitWithTheJobRunning) {
    {
        Session s("sheets = 4\nwaiting_next_page_ms = 300\n");
        s.small_feeder_batch();
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        harness::StderrCapture capture;
        sane_close(s.h);
        s.h = nullptr;
        s.finish();
        expect_sdk_pages_balanced(capture.text());
    }
    {
        Session s("sheets = 4\nwaiting_next_page_ms = 300\n");
        s.small_feeder_batch();
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        SANE_Handle second = nullptr;
        ASSERT_EQ(sane_open(demo::kName, &second), SANE_STATUS_GOOD);
        harness::StderrCapture capture;
        s.h = nullptr; // both handles left open
        s.finish();
        expect_sdk_pages_balanced(capture.text());
    }
}

} // namespace
