// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The backend's figures that need no front end program, each against a baseline of the same
// run: sane_start/sane_read against memcpy of the same chunks with the memory layout held
// equal, the same with 62 other handles open, the start of a queued page, single calls,
// the peak memory of a feeder batch read fast and read slowly, the latency of a cancel, the
// wake-ups of a page wait, the end of a page, the pages back after a cancel, and the program
// that callgrind counts a read's instructions in. Goes through the shared library, as a front
// end does. Needs the demo scanner's registration at the fixed paths (bench/run provides it
// in a private mount namespace) and the simulated SDK on LD_LIBRARY_PATH.
//
// Every figure that bench/run puts in its table is also printed as one line
//   figure<TAB>NAME<TAB>VALUE<TAB>GOAL<TAB>MET
// (MET: yes, no or "-" for a figure without a goal).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <new>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <sane/sane.h>

// The SDK's page image is an allocation of exactly the page's bytes (the simulated SDK
// renders into one vector). While `g_watch_bytes` is set, the address of the latest
// allocation of that size is kept, so the baseline can copy from a source at the image's
// own offset mod 64: the copy's speed depends on it (glibc copies 2,112 bytes or more with
// `rep movsb`, much faster where source and destination share their offset mod 64).
namespace {
std::atomic<size_t> g_watch_bytes{0};
std::atomic<uintptr_t> g_image{0};
} // namespace

void *operator new(size_t n) {
    void *p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    if (n == g_watch_bytes.load(std::memory_order_relaxed))
        g_image.store(reinterpret_cast<uintptr_t>(p), std::memory_order_relaxed);
    return p;
}
// GCC takes the free of what the replaced operator new returned for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using Clock = std::chrono::steady_clock;

const char kFeeder[] = "Automatic Document Feeder(left aligned)";

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The value below which `q` of the figures lie (nearest rank).
double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t rank = static_cast<size_t>(q * static_cast<double>(v.size()) + 0.999999);
    rank = std::min(std::max<size_t>(rank, 1), v.size());
    return v[rank - 1];
}

void figure(const std::string &name, const std::string &value, const char *goal, int met) {
    printf("figure\t%s\t%s\t%s\t%s\n", name.c_str(), value.c_str(), goal, met < 0 ? "-" : met ? "yes" : "no");
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    char b[96];
    va_list ap;
    va_start(ap, f);
    vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    return b;
}

// Writes `text` to `path`, making the directories above it first.
bool write_text(const std::string &path, const std::string &text) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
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
// The simulator's device file and call trace.
const char kSimConf[] = "/tmp/bench-sim.conf";
const char kTrace[] = "/tmp/bench-sim.trace";
// Registered scanners: net1;dev0 .. net1;devN-1, each a device of its own in the simulator
// (the backend lists 16 at most; more handles share them).
const int kRegistered = 16;

std::string device_name(int n) {
    return "net1;dev" + std::to_string(n);
}

// The model list, kRegistered registrations and the simulator's device file with `conf`
// for every device (its trace at kTrace when `trace`).
void set_up(const std::string &conf, bool trace) {
    write_text("/opt/tamrix/scanner/tamrix4/models/x.ini", "[Support Model]\n0x1234,Demo,1,\"DS-100\",1,1\n");
    std::string regs;
    for (int i = 0; i < kRegistered; ++i)
        regs += "DEVICE=Demo" + std::to_string(i) + " , \"DS-100\" , 0x1234 , IP-ADDRESS=192.0.2." +
                std::to_string(i + 10) + "\n";
    write_text("/etc/opt/tamrix/scanner/tamrix4/qvsanenetdevice.cfg", regs);
    write_text(kSimConf, "device_category = 2\n" + conf);
    setenv("VESPARO_SIM_DEVICES", kSimConf, 1);
    if (trace) {
        write_text(kTrace, "");
        setenv("VESPARO_SIM_TRACE", kTrace, 1);
    } else {
        unsetenv("VESPARO_SIM_TRACE");
    }
}

SANE_Handle open_handle(int n) {
    SANE_Handle h = nullptr;
    if (sane_open(device_name(n).c_str(), &h) != SANE_STATUS_GOOD) {
        fprintf(stderr, "bench: cannot open %s\n", device_name(n).c_str());
        exit(1);
    }
    return h;
}

// Options by name: the descriptors give the numbers.
int find_option(SANE_Handle h, const char *name) {
    for (int i = 1; i < 64; ++i) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
        if (d == nullptr)
            break;
        if (d->name != nullptr && strcmp(d->name, name) == 0)
            return i;
    }
    return -1;
}

void set_text(SANE_Handle h, const char *name, const char *value) {
    char buf[128] = {};
    snprintf(buf, sizeof buf, "%s", value);
    sane_control_option(h, find_option(h, name), SANE_ACTION_SET_VALUE, buf, nullptr);
}

void set_word(SANE_Handle h, const char *name, SANE_Word value) {
    sane_control_option(h, find_option(h, name), SANE_ACTION_SET_VALUE, &value, nullptr);
}

// The feeder, `mode`, `dpi`, an A4 page (or `height_mm` of it).
void set_page(SANE_Handle h, const char *mode, int dpi, int height_mm = 297) {
    set_text(h, "source", kFeeder);
    set_text(h, "mode", mode);
    set_word(h, "resolution", dpi);
    set_word(h, "tl-x", 0);
    set_word(h, "tl-y", 0);
    set_word(h, "br-x", SANE_FIX(210));
    set_word(h, "br-y", SANE_FIX(height_mm));
}

// One scanner open on the demo registration: sane_init, set_up, sane_open of net1;dev0.
struct Device {
    SANE_Handle h = nullptr;
    explicit Device(const std::string &conf, bool trace = false) {
        set_up(conf, trace);
        SANE_Int v;
        if (sane_init(&v, nullptr) != SANE_STATUS_GOOD) {
            fprintf(stderr, "bench: sane_init failed\n");
            exit(1);
        }
        h = open_handle(0);
    }
    ~Device() {
        sane_cancel(h);
        sane_close(h);
        sane_exit();
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
};

// What a feeder batch's reads came to.
struct Run {
    double bytes = 0;
    long page_bytes = 0;
    int pages = 0;
    long calls = 0; // sane_read calls that returned data
    std::vector<int> chunks; // the lengths the reads of the first page returned, in order
};

// Reads the current page to its end with `buf`: its bytes added to *bytes, the reads that
// returned data to *calls, their lengths appended to *chunks (when not null). The status
// that ended the page (SANE_STATUS_EOF at its end).
SANE_Status read_page_to_end(SANE_Handle h, std::vector<SANE_Byte> &buf, long *bytes, long *calls,
                             std::vector<int> *chunks) {
    const SANE_Int buffer = static_cast<SANE_Int>(buf.size());
    SANE_Status st;
    SANE_Int len = 0;
    while ((st = sane_read(h, buf.data(), buffer, &len)) == SANE_STATUS_GOOD) {
        *bytes += len;
        ++*calls;
        if (chunks != nullptr)
            chunks->push_back(len);
    }
    return st;
}

// One feeder batch read with the buffer `buf`. `first_page_peak_kb`: the peak RSS after the
// first page; `pause_ms`: a slow front end, which spends that long on every page after
// reading it.
Run read_batch(SANE_Handle h, std::vector<SANE_Byte> &buf, long *first_page_peak_kb = nullptr,
               int pause_ms = 0) {
    Run r;
    while (sane_start(h) == SANE_STATUS_GOOD) {
        long page = 0;
        if (read_page_to_end(h, buf, &page, &r.calls, nullptr) != SANE_STATUS_EOF)
            break;
        r.bytes += static_cast<double>(page);
        r.page_bytes = page;
        if (++r.pages == 1 && first_page_peak_kb != nullptr)
            *first_page_peak_kb = status_kb("VmHWM:");
        if (pause_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    sane_cancel(h);
    return r;
}

// The baseline's source: a page of bytes placed at any offset mod 64.
struct Source {
    std::vector<unsigned char> area;
    explicit Source(long bytes) : area(static_cast<size_t>(bytes) + 128, 0x5a) {}
    const unsigned char *at(unsigned mod64) const {
        const uintptr_t base = reinterpret_cast<uintptr_t>(area.data());
        const uintptr_t start = (base + 63) & ~static_cast<uintptr_t>(63);
        return area.data() + (start - base) + (mod64 & 63);
    }
};

// One source for each baseline, in memory of its own: a page read from a source that
// another baseline has just read would come from the cache, one that the reads evicted
// from memory (each round starts equally cold for the reads and for every baseline).
struct Sources {
    Source held, aligned, misaligned;
    explicit Sources(long bytes) : held(bytes), aligned(bytes), misaligned(bytes) {}
};

// memcpy of a page in the reads' chunks from `src` into `dst` (the reads' buffer).
double copy_seconds(SANE_Byte *dst, const unsigned char *src, const std::vector<int> &chunks) {
    volatile unsigned char sink = 0;
    const Clock::time_point t0 = Clock::now();
    long off = 0;
    for (int n : chunks) {
        memcpy(dst, src + off, static_cast<size_t>(n));
        sink = sink + dst[0];
        off += n;
    }
    return seconds_since(t0);
}

unsigned mod64(uintptr_t a) {
    return static_cast<unsigned>(a & 63);
}

// The offset mod 64 between source and destination that the misaligned baseline copies at.
const unsigned kMisaligned = 16;

// One round of a read-path figure: a feeder batch read, and after each of its pages memcpy
// of the same chunks into the same buffer from a source at the image's offset mod 64 (the
// layout held), from one at the buffer's own offset (aligned) and from one 16 bytes off it
// (misaligned). Page by page, so that the reads and their baselines run side by side
// whatever the machine's speed does meanwhile, and each page starts as cold for each of
// them. A page's read time runs from its sane_start (the first page's: from its return,
// the device's rendering of the first page is not the read path's time) to the read that
// returns SANE_STATUS_EOF.
struct PageTimes {
    double read = 0, held = 0, aligned = 0, misaligned = 0; // seconds
    long calls = 0;
    double ratio() const { return held / read; }
};

struct Round {
    Run run;
    std::vector<PageTimes> pages;
    uintptr_t image = 0; // the SDK's image of the batch's pages (0: not seen)
    // The median of its pages' ratios.
    double ratio() const;
};

Round read_round(SANE_Handle h, std::vector<SANE_Byte> &buf, const Sources &src) {
    Round r;
    Run &run = r.run;
    SANE_Parameters p;
    if (sane_get_parameters(h, &p) == SANE_STATUS_GOOD)
        g_watch_bytes.store(static_cast<size_t>(p.bytes_per_line) * static_cast<size_t>(p.lines));
    g_image.store(0);
    SANE_Status started = sane_start(h);
    g_watch_bytes.store(0);
    r.image = g_image.load();
    const unsigned dst = mod64(reinterpret_cast<uintptr_t>(buf.data()));
    const unsigned img = r.image != 0 ? mod64(r.image) : dst;
    Clock::time_point t0 = Clock::now();
    while (started == SANE_STATUS_GOOD) {
        PageTimes t;
        long page = 0;
        const SANE_Status st =
            read_page_to_end(h, buf, &page, &t.calls, run.pages == 0 ? &run.chunks : nullptr);
        t.read = seconds_since(t0);
        if (st != SANE_STATUS_EOF)
            break;
        run.bytes += static_cast<double>(page);
        run.calls += t.calls;
        run.page_bytes = page;
        ++run.pages;
        t.held = copy_seconds(buf.data(), src.held.at(img), run.chunks);
        t.aligned = copy_seconds(buf.data(), src.aligned.at(dst), run.chunks);
        t.misaligned = copy_seconds(buf.data(), src.misaligned.at(dst + kMisaligned), run.chunks);
        r.pages.push_back(t);
        t0 = Clock::now();
        started = sane_start(h); // the end of the batch's answer is not counted
    }
    sane_cancel(h);
    return r;
}

double Round::ratio() const {
    std::vector<double> v;
    for (const PageTimes &t : pages)
        v.push_back(t.ratio());
    return median(v);
}

// Rounds of every figure that takes a median.
const int kRounds = 11;

struct ReadCase {
    const char *label, *mode;
    int dpi, pages;
};

const ReadCase kCases[] = {
    {"colour 300", "24bit Color[Fast]", 300, 8}, {"colour 600", "24bit Color[Fast]", 600, 2},
    {"grey 300", "True Gray", 300, 24},          {"grey 600", "True Gray", 600, 6},
    {"1-bit 300", "Black & White", 300, 120},    {"1-bit 600", "Black & White", 600, 40},
};

// The goal of a colour 300 dpi read figure, or 0.
double read_goal(const ReadCase &c, int buffer) {
    if (strcmp(c.label, "colour 300") != 0)
        return 0;
    return buffer == 1024 ? 0.8 : buffer <= 32 * 1024 ? 0.9 : 0;
}

void read_path(const char *only) {
    printf("%-11s %6s %10s %9s %4s %7s %7s %7s %7s %6s %9s %6s %10s\n", "read path", "buffer", "page bytes",
           "bytes/rd", "pgs", "read", "held", "aligned", "misalgn", "ratio", "p10-p90", "ns/rd",
           "img/buf%64");
    printf("%-11s %6s %10s %9s %4s %7s %7s %7s %7s\n", "", "", "", "", "", "GB/s", "GB/s", "GB/s", "GB/s");
    for (const ReadCase &c : kCases) {
        if (strncmp(c.label, only, strlen(only)) != 0)
            continue;
        for (int buffer : {1024, 4 * 1024, 32 * 1024, 1024 * 1024}) {
            Device d("fast_pages = 1\nsheets = " + std::to_string(c.pages) + "\n");
            set_page(d.h, c.mode, c.dpi);
            std::vector<SANE_Byte> buf(static_cast<size_t>(buffer));
            SANE_Parameters p;
            sane_get_parameters(d.h, &p);
            const Sources src(static_cast<long>(p.bytes_per_line) * p.lines);
            // Every page of every round is one sample of each figure.
            std::vector<double> ratio, ns, read, held, aligned, mis, vs_aligned, vs_mis;
            std::string images;
            Round r;
            for (int round = 0; round < kRounds; ++round) {
                r = read_round(d.h, buf, src);
                const double bytes = static_cast<double>(r.run.page_bytes);
                for (const PageTimes &t : r.pages) {
                    ratio.push_back(t.ratio());
                    ns.push_back((t.read - t.held) * 1e9 / static_cast<double>(t.calls));
                    read.push_back(bytes / t.read / 1e9);
                    held.push_back(bytes / t.held / 1e9);
                    aligned.push_back(bytes / t.aligned / 1e9);
                    mis.push_back(bytes / t.misaligned / 1e9);
                    vs_aligned.push_back(t.aligned / t.read);
                    vs_mis.push_back(t.misaligned / t.read);
                }
                const std::string img = r.image != 0 ? std::to_string(mod64(r.image)) : "?";
                if (("," + images + ",").find("," + img + ",") == std::string::npos)
                    images += (images.empty() ? "" : ",") + img;
            }
            const unsigned dst = mod64(reinterpret_cast<uintptr_t>(buf.data()));
            printf("%-11s %5dK %10ld %9.0f %4zu %7.2f %7.2f %7.2f %7.2f %6.2f %4.2f-%4.2f %6.1f %6s/%u\n",
                   c.label, buffer / 1024, r.run.page_bytes, r.run.bytes / static_cast<double>(r.run.calls),
                   ratio.size(), median(read), median(held), median(aligned), median(mis), median(ratio),
                   percentile(ratio, 0.1), percentile(ratio, 0.9), median(ns), images.c_str(), dst);
            const double goal = read_goal(c, buffer);
            if (strcmp(c.label, "colour 300") == 0) {
                const std::string size =
                    buffer < 1024 * 1024 ? std::to_string(buffer / 1024) + " KiB" : std::string("1 MiB");
                figure("A4 colour 300 dpi, " + size + " reads / memcpy (layout held)",
                       fmt("%.3f", median(ratio)), goal > 0 ? (goal == 0.8 ? ">= 0.8" : ">= 0.9") : "",
                       goal > 0 ? median(ratio) >= goal : -1);
                figure("  " + size + " against an aligned / a misaligned source instead",
                       fmt("%.2f / %.2f", median(vs_aligned), median(vs_mis)), "", -1);
            }
        }
    }
}

// 1 KiB reads of A4 colour at 300 dpi on a handle opened after 62 others, against the same
// reads on a handle open alone, each as a ratio to its memcpy of the same chunks in the same
// round (so the heap's layout of each job cancels out); the 62 others opened and closed
// again in every round. The measured handle is the last one opened: a lookup that goes
// through the open handles finds it last.
void read_beside_handles() {
    const int kOthers = 62;
    const int kHandleRounds = 15;
    set_up("fast_pages = 1\nsheets = 8\n", false);
    SANE_Int v;
    if (sane_init(&v, nullptr) != SANE_STATUS_GOOD)
        exit(1);
    std::vector<SANE_Byte> buf(1024);
    std::unique_ptr<Sources> src;
    std::vector<double> alone, beside, rel;
    auto measure = [&](int device) {
        SANE_Handle h = open_handle(device);
        set_page(h, "24bit Color[Fast]", 300);
        if (!src) {
            SANE_Parameters p;
            sane_get_parameters(h, &p);
            src.reset(new Sources(static_cast<long>(p.bytes_per_line) * p.lines));
        }
        const Round r = read_round(h, buf, *src);
        sane_close(h);
        return r.ratio();
    };
    for (int round = 0; round < kHandleRounds; ++round) {
        const double a = measure(0);
        std::vector<SANE_Handle> others;
        for (int i = 0; i < kOthers; ++i)
            others.push_back(open_handle(i % kRegistered));
        const double b = measure(0);
        for (SANE_Handle o : others)
            sane_close(o);
        alone.push_back(a);
        beside.push_back(b);
        rel.push_back(b / a);
    }
    sane_exit();
    printf("1 KiB reads, A4 colour 300 dpi, against memcpy of the same chunks (median of %d rounds):\n"
           "  on the only handle open %.2f, on a handle opened after %d others %.2f; "
           "ratio of the two %.3f (rounds %.3f to %.3f)\n",
           kHandleRounds, median(alone), kOthers, median(beside), median(rel),
           *std::min_element(rel.begin(), rel.end()), *std::max_element(rel.begin(), rel.end()));
    figure("1 KiB reads with 62 other handles open / with none", fmt("%.3f", median(rel)), ">= 0.95",
           median(rel) >= 0.95);
}

// sane_start of a page the reading thread has already queued, over a 200-page feeder batch:
// every page read to its end with one 1 MiB buffer, then `pause_ms` for the front end's own
// work on it (the reading thread queues the pages behind it meanwhile), then the start.
// `busy`: the front end's thread works through the pause, as one that writes the page out
// does; else it sleeps, and the start finds its processor idle for that long (slower: the
// figure of the table is the busy one). With no pause the pages are read back to back, and
// a start may wait for the reading thread to queue the next page.
//
// batch_start_times runs one such batch: each start's time in microseconds, page 2's first;
// `kept` gets those the scheduler did not preempt.
std::vector<double> batch_start_times(int sheets, int pause_ms, bool busy, std::vector<double> &kept) {
    Device d("fast_pages = 1\nsheets = " + std::to_string(sheets) + "\n");
    set_page(d.h, "True Gray", 150);
    std::vector<SANE_Byte> buf(1024 * 1024);
    std::vector<double> us; // every start
    for (int page = 0;; ++page) {
        struct rusage before, after;
        getrusage(RUSAGE_THREAD, &before);
        const Clock::time_point t = Clock::now();
        if (sane_start(d.h) != SANE_STATUS_GOOD)
            break;
        const double took = seconds_since(t) * 1e6;
        getrusage(RUSAGE_THREAD, &after);
        if (page > 0) {
            us.push_back(took);
            if (after.ru_nivcsw == before.ru_nivcsw)
                kept.push_back(took);
        }
        SANE_Int len = 0;
        while (sane_read(d.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len) == SANE_STATUS_GOOD) {}
        if (busy) {
            const Clock::time_point until = Clock::now() + std::chrono::milliseconds(pause_ms);
            while (Clock::now() < until) {}
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        }
    }
    sane_cancel(d.h);
    return us;
}

void queued_starts(int sheets, int pause_ms, bool busy) {
    std::vector<double> kept;
    const std::vector<double> us = batch_start_times(sheets, pause_ms, busy, kept);
    if (us.empty()) {
        printf("sane_start of a queued page: no page\n");
        return;
    }
    const double med = median(us), p90 = percentile(us, 0.9), max = *std::max_element(us.begin(), us.end());
    printf(
        "sane_start %s (%zu starts of a %d-page feeder batch, the front end %s %d ms between a page's end and "
        "the next start): median %.2f us, 90th percentile %.2f us, max %.2f us; starts above 2 us: %ld, above "
        "1 ms (a wait for a page not yet queued): %ld\n",
        pause_ms > 0 ? "of a queued page" : "with the pages read back to back", us.size(), sheets,
        busy ? "busy" : "asleep", pause_ms, med, p90, max,
        static_cast<long>(std::count_if(us.begin(), us.end(), [](double x) { return x > 2; })),
        static_cast<long>(std::count_if(us.begin(), us.end(), [](double x) { return x > 1000; })));
    // Which starts were slow (the page's number in the batch), the first ten of them.
    std::string slow;
    for (size_t i = 0, shown = 0; i < us.size() && shown < 10; ++i)
        if (us[i] > 2) {
            slow += fmt("%s page %zu %.1f us", shown++ ? "," : "", i + 2, us[i]);
        }
    if (!slow.empty())
        printf("  the starts above 2 us:%s%s\n", slow.c_str(),
               std::count_if(us.begin(), us.end(), [](double x) { return x > 2; }) > 10 ? ", ..." : "");
    if (!kept.empty() && kept.size() < us.size())
        printf(
            "  %zu of them preempted by the scheduler (an involuntary context switch during the call); without "
            "those: median %.2f us, 90th percentile %.2f us, max %.2f us\n",
            us.size() - kept.size(), median(kept), percentile(kept, 0.9),
            *std::max_element(kept.begin(), kept.end()));
    if (pause_ms == 0) {
        // Pages read back to back: the starts measure how soon the reading thread refills
        // the queue, not the start of a queued page.
        const long waited = std::count_if(us.begin(), us.end(), [](double x) { return x > 100; });
        figure("  a front end reading the pages back to back: starts over 100 us",
               fmt("%ld of %zu (max %.0f us)", waited, us.size(), max), "", -1);
        return;
    }
    if (!busy)
        return;
    // Four more batches: a start that is slow by itself is slow at the same place in each; one
    // that the machine held up (another guest's work, an interrupt) is slow in one batch only.
    const int kBatches = 5;
    std::vector<std::vector<double>> batches = {us};
    while (batches.size() < kBatches) {
        std::vector<double> unused;
        batches.push_back(batch_start_times(sheets, pause_ms, busy, unused));
    }
    std::vector<double> per_place;
    std::string maxima;
    for (const std::vector<double> &b : batches)
        maxima += fmt("%s%.2f", maxima.empty() ? "" : ", ",
                      b.empty() ? 0.0 : *std::max_element(b.begin(), b.end()));
    for (size_t i = 0; i < us.size(); ++i) {
        std::vector<double> at;
        for (const std::vector<double> &b : batches)
            if (i < b.size())
                at.push_back(b[i]);
        per_place.push_back(median(at));
    }
    const auto worst = std::max_element(per_place.begin(), per_place.end());
    printf(
        "  the same batch %d times: the maximum of each %s us; each start's median over the %d batches, the "
        "highest (page %zu) %.2f us\n",
        kBatches, maxima.c_str(), kBatches, static_cast<size_t>(worst - per_place.begin()) + 2, *worst);
    figure("sane_start of a queued page, median", fmt("%.2f us", med), "<= 2 us", med <= 2);
    figure("sane_start of a queued page, 90th percentile", fmt("%.2f us", p90), "<= 2 us", p90 <= 2);
    figure("sane_start of a queued page, maximum", fmt("%.2f us", max), "<= 2 us", max <= 2);
    figure(fmt("  the batch %d times: each start's median over them, the highest", kBatches),
           fmt("%.2f us", *worst), "<= 2 us", *worst <= 2);
    if (kept.size() < us.size())
        figure("  starts preempted by the scheduler; the maximum without them",
               fmt("%zu; %.2f us", us.size() - kept.size(),
                   kept.empty() ? 0.0 : *std::max_element(kept.begin(), kept.end())),
               "", -1);
}

// Nanoseconds per call of `call`, the median of kRounds runs of `n` calls.
template <typename Call> double ns_per_call(int n, Call call) {
    std::vector<double> runs;
    for (int run = 0; run < kRounds; ++run) {
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < n; ++i)
            call();
        runs.push_back(seconds_since(t0) * 1e9 / n);
    }
    return median(runs);
}

// The cost of single calls: sane_get_parameters before a job and during one, a call's handle
// check alone, and as the yardstick of the same run memcpy of one 1 KiB chunk.
void call_costs() {
    Device d("fast_pages = 1\nsheets = 2\n");
    set_page(d.h, "True Gray", 150);
    SANE_Parameters p;
    const double idle = ns_per_call(200000, [&] { sane_get_parameters(d.h, &p); });
    const double check = ns_per_call(1000000, [&] { (void)sane_get_option_descriptor(d.h, 0); });
    double during = -1;
    if (sane_start(d.h) == SANE_STATUS_GOOD)
        during = ns_per_call(200000, [&] { sane_get_parameters(d.h, &p); });
    sane_cancel(d.h);
    std::vector<unsigned char> src(1024, 0x5a), dst(1024);
    volatile unsigned char sink = 0;
    const double copy = ns_per_call(200000, [&] {
        memcpy(dst.data(), src.data(), dst.size());
        sink = sink + dst[0];
    });
    printf("sane_get_parameters: %.1f ns a call before a job, %.1f ns during one (median of %d runs)\n", idle,
           during, kRounds);
    printf("sane_get_option_descriptor (a call's handle check alone): %.1f ns a call\n", check);
    printf("yardstick: memcpy of one 1 KiB chunk %.1f ns\n", copy);
    figure("sane_get_parameters before a job", fmt("%.1f ns", idle), "<= 100 ns", idle <= 100);
    figure("sane_get_parameters during a job", fmt("%.1f ns", during), "<= 100 ns",
           during >= 0 && during <= 100);
}

// Milliseconds from a cancel (another thread, while sane_start waits for a page that never
// comes) to sane_start's return, and to the end of the next sane_read, which releases the
// job (the device's scan is aborted, the reading thread joined).
void cancel_latency() {
    Device d("waiting_insertion_ms = 600000\n");
    set_text(d.h, "source", "FlatBed");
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
    set_text(d.h, "source", "FlatBed");
    set_word(d.h, "br-x", SANE_FIX(20));
    set_word(d.h, "br-y", SANE_FIX(20));
    struct rusage before, after;
    getrusage(RUSAGE_THREAD, &before);
    const Clock::time_point t0 = Clock::now();
    SANE_Status st = sane_start(d.h);
    const double waited = seconds_since(t0);
    getrusage(RUSAGE_THREAD, &after);
    printf("wake-ups of the front end's thread during a %.1f s page wait: %ld voluntary, %ld involuntary "
           "context switches (status %d)\n",
           waited, after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw,
           static_cast<int>(st));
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
// has the next sheet at once. `queued` sets the settings file's QueuedPages (0: no key, the
// default bound of 4).
void batch_memory(int sheets, int pause_ms, int queued) {
    if (queued > 0)
        write_text(kSettings, "QueuedPages=" + std::to_string(queued) + "\n");
    // Fixed mmap threshold: every page image (2 MiB) is mapped and unmapped on its own, so
    // the RSS counts the pages alive at once rather than what the allocator keeps back.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    Device d("sheets = " + std::to_string(sheets) + "\n", true);
    set_page(d.h, "True Gray", 150);
    std::vector<SANE_Byte> buf(1024 * 1024);
    const long before_kb = status_kb("VmHWM:");
    long first_kb = 0;
    Run r = read_batch(d.h, buf, &first_kb, pause_ms);
    const long peak_kb = status_kb("VmHWM:");
    const double page = static_cast<double>(r.page_bytes);
    const int bound = queued > 0 ? queued : 4;
    const double pages = (peak_kb - before_kb) * 1024.0 / page;
    printf(
        "memory, %s reader (%d ms a page), QueuedPages %d%s: %d pages of %ld bytes; peak RSS %.2f pages above "
        "the RSS before the start (%.2f after page 1, +%.2f pages after it); the device paused %.1f s\n",
        pause_ms > 0 ? "slow" : "fast", pause_ms, bound, queued > 0 ? "" : " (default)", r.pages,
        r.page_bytes, pages, (first_kb - before_kb) * 1024.0 / page, (peak_kb - first_kb) * 1024.0 / page,
        static_cast<double>(trace_held_ms()) / 1000.0);
    const std::string goal = "<= " + std::to_string(bound + 2) + " pages";
    if (pause_ms > 0)
        figure("peak memory, slow reader (150 ms a page), queue limit " + std::to_string(bound),
               fmt("%.2f pages", pages), goal.c_str(), pages <= bound + 2);
    else
        figure("peak memory, fast reader, 200 pages", fmt("%.2f pages", pages), goal.c_str(),
               pages <= bound + 2);
}

// Microseconds from the return of the sane_read that gives a page's last row to the return
// of the next one, which gives SANE_STATUS_EOF, while the next sheet takes `sheet_ms` to come.
void end_of_page_latency(int sheets, int sheet_ms) {
    Device d("sheets = " + std::to_string(sheets) + "\nwaiting_next_page_ms = " + std::to_string(sheet_ms) +
             "\n");
    set_page(d.h, "True Gray", 150);
    std::vector<SANE_Byte> buf(32 * 1024);
    std::vector<double> eof_us, start_ms;
    for (;;) {
        Clock::time_point t = Clock::now();
        if (sane_start(d.h) != SANE_STATUS_GOOD)
            break;
        start_ms.push_back(seconds_since(t) * 1e3);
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
        eof_us.push_back(seconds_since(t) * 1e6);
    }
    sane_cancel(d.h);
    if (eof_us.empty())
        return;
    std::vector<double> later(start_ms.begin() + 1, start_ms.end());
    printf(
        "end of page (%zu pages, sheets %d ms apart): the EOF read returns %.1f us (median; at most %.1f us) "
        "after the last row's read; sane_start waits %.0f ms (median) for the next sheet\n",
        eof_us.size(), sheet_ms, median(eof_us), *std::max_element(eof_us.begin(), eof_us.end()),
        later.empty() ? 0.0 : median(later));
}

// Milliseconds from sane_cancel to the last page of the job handed back to the SDK, with no
// further call after the cancel, read from the simulator's trace. Page 1 is read to its end,
// then either the queue is full behind it (`sheets` > 1: the reading thread holds the pages
// it may for the front end) or the device's job is over (one sheet: the page read is the
// job's last, as in every flatbed scan).
void cancel_hand_back(int sheets, int rounds) {
    Device d("sheets = " + std::to_string(sheets) + "\n", true);
    set_page(d.h, "True Gray", 150);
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
            back_ms.push_back(seconds_since(t) * 1e3);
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

// The program that callgrind runs (bench/run): one A4 colour page at 300 dpi read with
// `buffer`-byte reads, as in the read-path figure, on a handle opened after `others`
// others. Prints the number of sane_read calls, of those that returned data and the bytes
// they copied.
void reads_for_callgrind(int buffer, int others) {
    set_up("fast_pages = 1\nsheets = 1\n", false);
    SANE_Int v;
    if (sane_init(&v, nullptr) != SANE_STATUS_GOOD)
        exit(1);
    std::vector<SANE_Handle> open;
    for (int i = 0; i < others; ++i)
        open.push_back(open_handle(i % kRegistered));
    SANE_Handle h = open_handle(0);
    set_page(h, "24bit Color[Fast]", 300);
    std::vector<SANE_Byte> buf(static_cast<size_t>(buffer));
    const Run r = read_batch(h, buf);
    // Each page ends with one more read, the one that returns SANE_STATUS_EOF.
    printf("calls %ld reads %ld bytes %.0f\n", r.calls + r.pages, r.calls, r.bytes);
    sane_exit(); // closes every handle
}

} // namespace

int main(int argc, char **argv) {
    // The figure to run: "reads [LABEL]" the read path (every case, or those whose label
    // begins with LABEL), "handles" the reads beside 62 other handles, "starts" the start of
    // a queued page, "calls" single calls, "memory [slow [QUEUED]]" one batch memory figure
    // (in a process of its own, so that the large pages of the other figures do not raise
    // its peak), "waits" cancel latency, page wait, end of page and pages back after a
    // cancel, "callgrind BUFFER [OTHERS]" the reads that callgrind counts, "register" only the model
    // list and the registrations (for scanimage).
    const std::string what = argc > 1 ? argv[1] : "reads";
    unlink(kSettings);
    if (what == "reads") {
        read_path(argc > 2 ? argv[2] : "");
    } else if (what == "handles") {
        read_beside_handles();
    } else if (what == "starts") {
        queued_starts(200, 5, true);
        queued_starts(200, 20, false);
        queued_starts(200, 0, true);
    } else if (what == "calls") {
        call_costs();
    } else if (what == "memory") {
        if (argc > 2 && strcmp(argv[2], "slow") == 0)
            batch_memory(40, 150, argc > 3 ? atoi(argv[3]) : 0);
        else
            batch_memory(200, 0, 0);
    } else if (what == "waits") {
        cancel_latency();
        wait_wakeups();
        end_of_page_latency(8, 500);
        cancel_hand_back(50, 20);
        cancel_hand_back(1, 5);
    } else if (what == "register") {
        set_up("", false); // for scanimage: the registrations alone
    } else if (what == "callgrind") {
        reads_for_callgrind(argc > 2 ? atoi(argv[2]) : 1024, argc > 3 ? atoi(argv[3]) : 0);
    } else {
        fprintf(stderr,
                "usage: bench_read_path [reads [LABEL] | handles | starts | calls | memory [slow [QUEUED]] | "
                "waits | callgrind [BUFFER [OTHERS]] | register]\n");
        return 2;
    }
    return 0;
}
