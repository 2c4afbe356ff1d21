// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Throughput of sane_start/sane_read against memcpy of the same bytes with the same buffer
// size, the peak memory of a long feeder batch read fast and read slowly, the latency of a
// cancel, the wake-ups of the front end's thread while it waits for a page, the time from a
// page's last row to the read that returns its end, and the time from a cancel to the last
// page handed back to the SDK. Needs the demo scanner's registration at the fixed paths
// (bench/run provides it in a private mount namespace) and the simulated SDK on
// LD_LIBRARY_PATH.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <algorithm>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <sane/sane.h>

namespace {

using Clock = std::chrono::steady_clock;

const char kDevice[] = "net1;dev0";
const char kFeeder[] = "Automatic Document Feeder(left aligned)";

bool write_text(const std::string &path, const std::string &text) {
    std::string dir = path.substr(0, path.rfind('/'));
    std::string cmd = "mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        return false;
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    fputs(text.c_str(), f);
    return fclose(f) == 0;
}

long status_kb(const char *key) {
    FILE *f = fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long kb = -1;
    size_t n = strlen(key);
    while (fgets(line, sizeof line, f) != nullptr)
        if (strncmp(line, key, n) == 0)
            kb = atol(line + n);
    fclose(f);
    return kb;
}

// The backend's settings file: no settings but those a figure writes.
const char kSettings[] = "/usr/local/etc/sane.d/tamrix4.ini";

// The simulator's call trace, for the figures that read what the device saw.
const char kTrace[] = "/tmp/bench-sim.trace";

struct Device {
    SANE_Handle h = nullptr;
    // `trace`: the simulator writes its call trace to kTrace (emptied here).
    explicit Device(const std::string &conf, bool trace = false) {
        write_text("/tmp/bench-sim.conf", "device_category = 2\n" + conf);
        setenv("VESPARO_SIM_DEVICES", "/tmp/bench-sim.conf", 1);
        if (trace) {
            write_text(kTrace, "");
            setenv("VESPARO_SIM_TRACE", kTrace, 1);
        } else {
            unsetenv("VESPARO_SIM_TRACE");
        }
        SANE_Int v;
        if (sane_init(&v, nullptr) != SANE_STATUS_GOOD || sane_open(kDevice, &h) != SANE_STATUS_GOOD) {
            fprintf(stderr, "bench: cannot open the demo scanner\n");
            exit(1);
        }
    }
    ~Device() {
        sane_cancel(h);
        sane_close(h);
        sane_exit();
    }
    void text(int option, const char *value) {
        char buf[128] = {};
        snprintf(buf, sizeof buf, "%s", value);
        sane_control_option(h, option, SANE_ACTION_SET_VALUE, buf, nullptr);
    }
    void word(int option, SANE_Word value) {
        sane_control_option(h, option, SANE_ACTION_SET_VALUE, &value, nullptr);
    }
    // Options by name: the descriptors give the numbers.
    int find(const char *name) {
        for (int i = 1; i < 64; ++i) {
            const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
            if (d == nullptr)
                break;
            if (d->name != nullptr && strcmp(d->name, name) == 0)
                return i;
        }
        return -1;
    }
    void setup(const char *mode, int dpi) {
        text(find("source"), kFeeder);
        text(find("mode"), mode);
        word(find("resolution"), dpi);
        word(find("tl-x"), 0);
        word(find("tl-y"), 0);
        word(find("br-x"), SANE_FIX(210));
        word(find("br-y"), SANE_FIX(297));
    }
};

// Reads every page of the batch; returns bytes and seconds. `first_page_kb` gets the peak
// RSS after the first page when given.
struct Run {
    double bytes = 0, seconds = 0;
    long page_bytes = 0;
    int pages = 0;
    long calls = 0; // sane_read calls that returned data
    std::vector<int> chunks; // the lengths the reads of the first page returned, in order
};

// The clock starts when the first page is there: the device's (here: the simulator's)
// rendering of its first page is not the read path's time. `pause_ms`: a slow front end,
// which spends that long on every page after reading it.
Run read_batch(SANE_Handle h, int buffer, long *first_page_peak_kb = nullptr, int pause_ms = 0) {
    Run r;
    std::vector<SANE_Byte> buf(static_cast<size_t>(buffer));
    auto t0 = Clock::now();
    for (;;) {
        if (sane_start(h) != SANE_STATUS_GOOD)
            break;
        if (r.pages == 0)
            t0 = Clock::now();
        SANE_Status st;
        SANE_Int len = 0;
        long page = 0;
        while ((st = sane_read(h, buf.data(), buffer, &len)) == SANE_STATUS_GOOD) {
            page += len;
            ++r.calls;
            if (r.pages == 0)
                r.chunks.push_back(len);
        }
        if (st != SANE_STATUS_EOF)
            break;
        r.bytes += static_cast<double>(page);
        r.page_bytes = page;
        if (++r.pages == 1 && first_page_peak_kb != nullptr)
            *first_page_peak_kb = status_kb("VmHWM:");
        if (pause_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    sane_cancel(h);
    return r;
}

// memcpy of the same bytes in the same chunks: a page-sized source copied, page after page,
// in the lengths the read path returned for a page (whole rows: 1 MiB buffers get
// 1,041,600 bytes of A4 colour at 300 dpi, not 1,048,576), into a buffer of `buffer` bytes.
double memcpy_seconds(long page_bytes, int pages, int buffer, const std::vector<int> &chunks) {
    std::vector<unsigned char> src(static_cast<size_t>(page_bytes), 0x5a);
    std::vector<unsigned char> dst(static_cast<size_t>(buffer));
    volatile unsigned char sink = 0;
    auto t0 = Clock::now();
    for (int p = 0; p < pages; ++p) {
        long off = 0;
        for (int n : chunks) {
            memcpy(dst.data(), src.data() + off, static_cast<size_t>(n));
            sink = sink + dst[0];
            off += n;
        }
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Milliseconds from a cancel (another thread, while sane_start waits for a page that never
// comes) to sane_start's return, and to the end of the next sane_read, which releases the
// job (the device's scan is aborted, the reading thread joined).
void cancel_latency() {
    Device d("waiting_insertion_ms = 600000\n");
    d.text(d.find("source"), "FlatBed");
    std::vector<double> to_return, to_release;
    for (int round = 0; round < 20; ++round) {
        Clock::time_point cancelled_at;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            cancelled_at = Clock::now();
            sane_cancel(d.h);
        });
        SANE_Status st = sane_start(d.h);
        Clock::time_point returned = Clock::now();
        canceller.join();
        SANE_Byte b[16];
        SANE_Int len;
        sane_read(d.h, b, sizeof b, &len);
        Clock::time_point released = Clock::now();
        if (st != SANE_STATUS_CANCELLED)
            fprintf(stderr, "bench: sane_start gave %d, not CANCELLED\n", static_cast<int>(st));
        to_return.push_back(std::chrono::duration<double, std::milli>(returned - cancelled_at).count());
        to_release.push_back(std::chrono::duration<double, std::milli>(released - cancelled_at).count());
    }
    std::sort(to_return.begin(), to_return.end());
    std::sort(to_release.begin(), to_release.end());
    printf("cancel latency (20 cancels while sane_start waits for a page that never comes):\n"
           "  to sane_start's CANCELLED: median %.2f ms, max %.2f ms (target < 500)\n"
           "  to the job released by the next sane_read: median %.2f ms, max %.2f ms\n",
           to_return[10], to_return.back(), to_release[10], to_release.back());
}

// Context switches of the front end's thread while sane_start waits 3 s for a page.
void wait_wakeups() {
    Device d("page_delay_ms = 3000\n");
    d.text(d.find("source"), "FlatBed");
    d.word(d.find("br-x"), SANE_FIX(20));
    d.word(d.find("br-y"), SANE_FIX(20));
    struct rusage before, after;
    getrusage(RUSAGE_THREAD, &before);
    auto t0 = Clock::now();
    SANE_Status st = sane_start(d.h);
    double waited = std::chrono::duration<double>(Clock::now() - t0).count();
    getrusage(RUSAGE_THREAD, &after);
    printf("wake-ups of the front end's thread during a %.1f s page wait: %ld voluntary, %ld involuntary "
           "context switches (status %d)\n",
           waited, after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw,
           static_cast<int>(st));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Lines of the simulator's trace that hold `text` (whole lines only).
int trace_count(const char *text) {
    FILE *f = fopen(kTrace, "r");
    if (f == nullptr)
        return -1;
    char line[4096];
    int n = 0;
    while (fgets(line, sizeof line, f) != nullptr)
        if (strchr(line, '\n') != nullptr && strstr(line, text) != nullptr)
            ++n;
    fclose(f);
    return n;
}

// The sum of the device's pauses (trace lines "Held image=N ms=M": an image waited that
// long in the device for the host).
long trace_held_ms() {
    FILE *f = fopen(kTrace, "r");
    if (f == nullptr)
        return -1;
    char line[4096];
    long ms = 0;
    while (fgets(line, sizeof line, f) != nullptr) {
        const char *m = strncmp(line, "Held image=", 11) == 0 ? strstr(line, " ms=") : nullptr;
        if (m != nullptr)
            ms += atol(m + 4);
    }
    fclose(f);
    return ms;
}

// Waits (polling the trace every 50 us) until `done` holds; false after `ms`.
template <typename Done> bool poll_trace(Done done, int ms) {
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// Peak memory of a feeder batch, in pages above the RSS before its first sane_start: a
// fast front end, and one that spends `pause_ms` on every page while the simulated feeder
// has the next sheet at once. `queued` sets the settings file's QueuedPages (0: no key).
void batch_memory(int sheets, int pause_ms, int queued) {
    if (queued > 0)
        write_text(kSettings, "QueuedPages=" + std::to_string(queued) + "\n");
    // Fixed mmap threshold: every page image (2 MiB) is mapped and unmapped on its own, so
    // the RSS counts the pages alive at once rather than what the allocator keeps back.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    Device d("sheets = " + std::to_string(sheets) + "\n", true);
    d.setup("True Gray", 150);
    const long before_kb = status_kb("VmHWM:");
    long first_kb = 0;
    Run r = read_batch(d.h, 1024 * 1024, &first_kb, pause_ms);
    const long peak_kb = status_kb("VmHWM:");
    const double page = static_cast<double>(r.page_bytes);
    char bound[32];
    snprintf(bound, sizeof bound, queued > 0 ? "%d" : "default", queued);
    printf(
        "memory, %s reader (%d ms a page), QueuedPages %s: %d pages of %ld bytes; peak RSS %.2f pages above "
        "the RSS before the start (%.2f after page 1, +%.2f pages after it); the device paused %.1f s\n",
        pause_ms > 0 ? "slow" : "fast", pause_ms, bound, r.pages, r.page_bytes,
        (peak_kb - before_kb) * 1024.0 / page, (first_kb - before_kb) * 1024.0 / page,
        (peak_kb - first_kb) * 1024.0 / page, static_cast<double>(trace_held_ms()) / 1000.0);
}

// Microseconds from the return of the sane_read that gives a page's last row to the return
// of the next one, which gives SANE_STATUS_EOF, while the next sheet takes `sheet_ms` to come.
void end_of_page_latency(int sheets, int sheet_ms) {
    Device d("sheets = " + std::to_string(sheets) + "\nwaiting_next_page_ms = " + std::to_string(sheet_ms) +
             "\n");
    d.setup("True Gray", 150);
    std::vector<SANE_Byte> buf(32 * 1024);
    std::vector<double> eof_us, start_ms;
    for (;;) {
        Clock::time_point t = Clock::now();
        if (sane_start(d.h) != SANE_STATUS_GOOD)
            break;
        start_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        SANE_Parameters p;
        sane_get_parameters(d.h, &p);
        long left = static_cast<long>(p.bytes_per_line) * p.lines;
        SANE_Int len = 0;
        SANE_Status st = SANE_STATUS_GOOD;
        while (left > 0 &&
               (st = sane_read(d.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len)) == SANE_STATUS_GOOD)
            left -= len;
        t = Clock::now(); // the last row is read
        st = sane_read(d.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
        if (st != SANE_STATUS_EOF) {
            fprintf(stderr, "bench: the read after the last row gave %d, not EOF\n", static_cast<int>(st));
            break;
        }
        eof_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    sane_cancel(d.h);
    std::vector<double> later(start_ms.begin() + 1, start_ms.end());
    printf(
        "end of page (%zu pages, sheets %d ms apart): the EOF read returns %.1f us (median; at most %.1f us) "
        "after the last row's read, %.6f of a sheet's time; sane_start waits %.0f ms (median) for the next "
        "sheet\n",
        eof_us.size(), sheet_ms, median(eof_us), *std::max_element(eof_us.begin(), eof_us.end()),
        median(eof_us) / 1000.0 / sheet_ms, later.empty() ? 0.0 : median(later));
}

// Milliseconds from sane_cancel to the last page of the job handed back to the SDK, with no
// further call after the cancel, read from the simulator's trace. Page 1 is read to its end,
// then either the queue is full behind it (`sheets` > 1: the reading thread holds the pages
// it may for the front end) or the device's job is over (one sheet: the page read is the
// job's last, as in every flatbed scan).
void cancel_hand_back(int sheets, int rounds) {
    Device d("sheets = " + std::to_string(sheets) + "\n", true);
    d.setup("True Gray", 150);
    std::vector<double> back_ms;
    std::vector<SANE_Byte> buf(1024 * 1024);
    int held = 0, late = 0;
    for (int round = 0; round < rounds; ++round) {
        write_text(kTrace, "");
        if (sane_start(d.h) != SANE_STATUS_GOOD)
            break;
        SANE_Int len = 0;
        while (sane_read(d.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len) == SANE_STATUS_GOOD) {}
        int taken = trace_count("ReadImageData page=");
        if (sheets > 1) {
            // The queue is full once the reading thread took as many pages as it holds and
            // asks for no more: 100 ms with no further page says so.
            while (poll_trace([&] { return trace_count("ReadImageData page=") != taken; }, 100))
                taken = trace_count("ReadImageData page=");
        } else {
            poll_trace([] { return trace_count("state=ALLEND") > 0; }, 5000);
        }
        held = taken - 1;
        const Clock::time_point t = Clock::now();
        sane_cancel(d.h);
        if (poll_trace(
                [] { return trace_count("FreeImageData page=") == trace_count("ReadImageData page="); },
                2000))
            back_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        else
            ++late;
        sane_read(d.h, buf.data(), 16, &len); // releases the cancelled job
    }
    printf("pages back after a cancel (%d rounds, page 1 read, %s, no call after sane_cancel): ", rounds,
           sheets > 1 ? (std::to_string(held) + " more queued").c_str() : "the device's job over");
    if (!back_ms.empty())
        printf("the last page is back %.2f ms (median; at most %.2f ms) after sane_cancel", median(back_ms),
               *std::max_element(back_ms.begin(), back_ms.end()));
    if (late > 0)
        printf("%s%d of %d rounds: not back within 2 s (the page waits for the front end's next call)",
               back_ms.empty() ? "" : "; ", late, rounds);
    printf("\n");
}

// Nanoseconds per call of `call`, the best of five runs of `n` calls.
template <typename Call> double ns_per_call(int n, Call call) {
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < n; ++i)
            call();
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n);
    }
    return best;
}

// The cost of single calls: sane_get_parameters before a job and during one; sane_start of
// a page the reading thread has already queued; and, as the yardstick of the same run,
// memcpy of one 1 KiB chunk.
void call_costs() {
    Device d("fast_pages = 1\nsheets = 30\n");
    d.setup("True Gray", 150);
    SANE_Parameters p;
    const double idle = ns_per_call(200000, [&] { sane_get_parameters(d.h, &p); });
    // The check every call on a handle makes (open, counted while it runs), and nothing else.
    const double check = ns_per_call(2000000, [&] { (void)sane_get_option_descriptor(d.h, 0); });
    std::vector<SANE_Byte> buf(1024 * 1024);
    std::vector<double> start_us;
    double during = 0;
    for (int page = 0;; ++page) {
        const Clock::time_point t = Clock::now();
        if (sane_start(d.h) != SANE_STATUS_GOOD)
            break;
        if (page > 0)
            start_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        else
            during = ns_per_call(200000, [&] { sane_get_parameters(d.h, &p); });
        SANE_Int len = 0;
        while (sane_read(d.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len) == SANE_STATUS_GOOD) {}
        // The reading thread queues the next page meanwhile: the next start only takes it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sane_cancel(d.h);
    std::vector<unsigned char> src(1024, 0x5a), dst(1024);
    volatile unsigned char sink = 0;
    const double copy = ns_per_call(200000, [&] {
        memcpy(dst.data(), src.data(), dst.size());
        sink = sink + dst[0];
    });
    printf("sane_get_parameters: %.1f ns a call before a job, %.1f ns during one (goal <= 100)\n", idle,
           during);
    if (!start_us.empty())
        printf("sane_start of a queued page: %.2f us (median of %zu; at most %.2f us) (goal <= 2)\n",
               median(start_us), start_us.size(), *std::max_element(start_us.begin(), start_us.end()));
    printf("sane_get_option_descriptor (a call's handle check alone): %.1f ns a call\n", check);
    printf("yardstick: memcpy of one 1 KiB chunk %.1f ns\n", copy);
}

} // namespace

int main(int argc, char **argv) {
    // "memory" runs only a batch memory figure (in a process of its own, so that the
    // large pages of the read-path cases do not raise the peak), "waits" the cancel latency,
    // the wake-ups of a page wait, the end of a page and the pages back after a cancel;
    // "calls" the cost of single calls (sane_get_parameters, sane_start of a queued page);
    // otherwise the read path (all cases, or those whose
    // label begins with the argument).
    const bool memory = argc > 1 && strcmp(argv[1], "memory") == 0;
    const bool waits = argc > 1 && strcmp(argv[1], "waits") == 0;
    const bool calls = argc > 1 && strcmp(argv[1], "calls") == 0;
    unlink(kSettings);
    write_text("/opt/tamrix/scanner/tamrix4/models/x.ini", "[Support Model]\n0x1234,Demo,1,\"DS-100\",1,1\n");
    write_text("/etc/opt/tamrix/scanner/tamrix4/qvsanenetdevice.cfg",
               "DEVICE=Demo , \"DS-100\" , 0x1234 , IP-ADDRESS=192.0.2.10\n");

    struct Case {
        const char *label, *mode;
        int dpi, pages;
    } cases[] = {
        {"colour 300", "24bit Color[Fast]", 300, 24}, {"colour 600", "24bit Color[Fast]", 600, 6},
        {"grey 300", "True Gray", 300, 72},           {"grey 600", "True Gray", 600, 18},
        {"1-bit 300", "Black & White", 300, 400},     {"1-bit 600", "Black & White", 600, 120},
    };
    if (memory) {
        // "memory slow [QUEUED]": a front end that spends 150 ms on every page, with the
        // settings file's QueuedPages when given.
        if (argc > 2 && strcmp(argv[2], "slow") == 0)
            batch_memory(40, 150, argc > 3 ? atoi(argv[3]) : 0);
        else
            batch_memory(200, 0, 0);
        return 0;
    }

    if (calls) {
        call_costs();
        return 0;
    }
    if (waits) {
        cancel_latency();
        wait_wakeups();
        end_of_page_latency(8, 500);
        cancel_hand_back(50, 20);
        cancel_hand_back(1, 5);
        return 0;
    }

    printf("%-12s %8s %12s %10s %12s %12s %7s %10s\n", "read path", "buffer", "page bytes", "bytes/read",
           "MB/s read", "MB/s memcpy", "ratio", "ns/read");
    // Any other argument picks the cases whose label begins with it ("1-bit 300").
    const char *only = argc > 1 ? argv[1] : "";
    for (const auto &c : cases) {
        if (strncmp(c.label, only, strlen(only)) != 0)
            continue;
        for (int buffer : {1024, 4 * 1024, 32 * 1024, 1024 * 1024}) {
            // Best of three runs each: the machine is shared.
            Device d("fast_pages = 1\nsheets = " + std::to_string(c.pages) + "\n");
            d.setup(c.mode, c.dpi);
            double ours = 0, mem = 0, ours_s = 0, mem_s = 0;
            Run r;
            for (int round = 0; round < 3; ++round) {
                r = read_batch(d.h, buffer);
                double base = memcpy_seconds(r.page_bytes, r.pages, buffer, r.chunks);
                if (r.bytes / r.seconds / 1e6 > ours) {
                    ours = r.bytes / r.seconds / 1e6;
                    ours_s = r.seconds;
                }
                if (r.bytes / base / 1e6 > mem) {
                    mem = r.bytes / base / 1e6;
                    mem_s = base;
                }
            }
            // ns/read: what a read costs beyond the memcpy of its bytes (best runs of each).
            printf("%-12s %7dK %12ld %10.0f %12.0f %12.0f %7.2f %10.1f\n", c.label, buffer / 1024,
                   r.page_bytes, r.bytes / static_cast<double>(r.calls), ours, mem, ours / mem,
                   (ours_s - mem_s) * 1e9 / static_cast<double>(r.calls));
        }
    }

    return 0;
}
