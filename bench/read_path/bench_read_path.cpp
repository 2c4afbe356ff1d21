// Throughput of sane_start/sane_read against memcpy of the same bytes with the same buffer
// size, the peak memory of a long feeder batch, the latency of a cancel, and the wake-ups
// of the front end's thread while it waits for a page. Needs the demo scanner's registration at
// the fixed paths (bench/run provides it in a private mount namespace) and the simulated SDK
// on LD_LIBRARY_PATH.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <algorithm>
#include <string>
#include <sys/resource.h>
#include <thread>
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

struct Device {
    SANE_Handle h = nullptr;
    explicit Device(const std::string &conf) {
        write_text("/tmp/bench-sim.conf", "device_category = 2\n" + conf);
        setenv("VESPARO_SIM_DEVICES", "/tmp/bench-sim.conf", 1);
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
};

// The clock starts when the first page is there: the device's (here: the simulator's)
// rendering of its first page is not the read path's time.
Run read_batch(SANE_Handle h, int buffer, long *first_page_peak_kb = nullptr) {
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
        while ((st = sane_read(h, buf.data(), buffer, &len)) == SANE_STATUS_GOOD)
            page += len;
        if (st != SANE_STATUS_EOF)
            break;
        r.bytes += static_cast<double>(page);
        r.page_bytes = page;
        if (++r.pages == 1 && first_page_peak_kb != nullptr)
            *first_page_peak_kb = status_kb("VmHWM:");
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    sane_cancel(h);
    return r;
}

// memcpy of the same bytes: a page-sized source copied in chunks of the buffer size.
double memcpy_seconds(long page_bytes, int pages, int buffer) {
    std::vector<unsigned char> src(static_cast<size_t>(page_bytes), 0x5a);
    std::vector<unsigned char> dst(static_cast<size_t>(buffer));
    volatile unsigned char sink = 0;
    auto t0 = Clock::now();
    for (int p = 0; p < pages; ++p) {
        for (long off = 0; off < page_bytes; off += buffer) {
            long n = page_bytes - off < buffer ? page_bytes - off : buffer;
            memcpy(dst.data(), src.data() + off, static_cast<size_t>(n));
            sink = sink + dst[0];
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

} // namespace

int main(int argc, char **argv) {
    // "memory" runs only the batch memory figure (in a process of its own, so that the
    // large pages of the read-path cases do not raise the peak), "waits" the cancel latency
    // and the wake-ups of a page wait; otherwise the read path (all cases, or those whose
    // label begins with the argument).
    const bool memory = argc > 1 && strcmp(argv[1], "memory") == 0;
    const bool waits = argc > 1 && strcmp(argv[1], "waits") == 0;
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
        // Fixed mmap threshold: every page image (2 MiB) is mapped and unmapped on its own, so
        // the RSS counts the pages alive at once rather than what the allocator keeps back.
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
        Device d("sheets = 200\n");
        d.setup("True Gray", 150);
        long first_kb = 0;
        Run r = read_batch(d.h, 1024 * 1024, &first_kb);
        long peak_kb = status_kb("VmHWM:");
        double growth_pages = (peak_kb - first_kb) * 1024.0 / static_cast<double>(r.page_bytes);
        printf("memory: %d pages of %ld bytes; peak RSS after page 1 %ld KiB, after page %d %ld KiB: "
               "+%.2f pages (goal <= 3; allocator mmap threshold fixed at 1 MiB)\n",
               r.pages, r.page_bytes, first_kb, r.pages, peak_kb, growth_pages);
        return 0;
    }

    if (waits) {
        cancel_latency();
        wait_wakeups();
        return 0;
    }

    printf("%-12s %8s %12s %12s %12s %7s\n", "read path", "buffer", "page bytes", "MB/s read", "MB/s memcpy",
           "ratio");
    // Any other argument picks the cases whose label begins with it ("1-bit 300").
    const char *only = argc > 1 ? argv[1] : "";
    for (const auto &c : cases) {
        if (strncmp(c.label, only, strlen(only)) != 0)
            continue;
        for (int buffer : {1024, 4 * 1024, 32 * 1024, 1024 * 1024}) {
            // Best of three runs each: the machine is shared.
            Device d("fast_pages = 1\nsheets = " + std::to_string(c.pages) + "\n");
            d.setup(c.mode, c.dpi);
            double ours = 0, mem = 0;
            Run r;
            for (int round = 0; round < 3; ++round) {
                r = read_batch(d.h, buffer);
                double base = memcpy_seconds(r.page_bytes, r.pages, buffer);
                if (r.bytes / r.seconds / 1e6 > ours)
                    ours = r.bytes / r.seconds / 1e6;
                if (r.bytes / base / 1e6 > mem)
                    mem = r.bytes / base / 1e6;
            }
            printf("%-12s %7dK %12ld %12.0f %12.0f %7.2f\n", c.label, buffer / 1024, r.page_bytes, ours, mem,
                   ours / mem);
        }
    }

    return 0;
}
