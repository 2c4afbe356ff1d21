// Throughput of sane_start/sane_read against memcpy of the same bytes with the same buffer
// size, and the peak memory of a long feeder batch. Needs the demo scanner's registration at
// the fixed paths (bench/run provides it in a private mount namespace) and the simulated SDK
// on LD_LIBRARY_PATH.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

#include <sane/sane.h>

namespace {

using Clock = std::chrono::steady_clock;

const char kDevice[] = "net1;dev0";
const char kFeeder[] = "Automatic Document Feeder(left aligned)";

bool write_text(const std::string &path, const std::string &text)
{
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

long status_kb(const char *key)
{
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
    explicit Device(const std::string &conf)
    {
        write_text("/tmp/bench-sim.conf", "device_category = 2\n" + conf);
        setenv("VESPARO_SIM_DEVICES", "/tmp/bench-sim.conf", 1);
        SANE_Int v;
        if (sane_init(&v, nullptr) != SANE_STATUS_GOOD || sane_open(kDevice, &h) != SANE_STATUS_GOOD) {
            fprintf(stderr, "bench: cannot open the demo scanner\n");
            exit(1);
        }
    }
    ~Device()
    {
        sane_cancel(h);
        sane_close(h);
        sane_exit();
    }
    void text(int option, const char *value)
    {
        char buf[128] = {};
        snprintf(buf, sizeof buf, "%s", value);
        sane_control_option(h, option, SANE_ACTION_SET_VALUE, buf, nullptr);
    }
    void word(int option, SANE_Word value) { sane_control_option(h, option, SANE_ACTION_SET_VALUE, &value, nullptr); }
    // Options by name: the descriptors give the numbers.
    int find(const char *name)
    {
        for (int i = 1; i < 64; ++i) {
            const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
            if (d == nullptr)
                break;
            if (d->name != nullptr && strcmp(d->name, name) == 0)
                return i;
        }
        return -1;
    }
    void setup(const char *mode, int dpi)
    {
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
Run read_batch(SANE_Handle h, int buffer, long *first_page_peak_kb = nullptr)
{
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
double memcpy_seconds(long page_bytes, int pages, int buffer)
{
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

}  // namespace

int main(int argc, char **argv)
{
    // "memory" runs only the batch memory figure (in a process of its own, so that the
    // large pages of the read-path cases do not raise the peak); otherwise the read path.
    const bool memory = argc > 1 && strcmp(argv[1], "memory") == 0;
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

    printf("%-12s %8s %12s %12s %12s %7s\n", "read path", "buffer", "page bytes", "MB/s read", "MB/s memcpy",
           "ratio");
    for (const auto &c : cases) {
        for (int buffer : {32 * 1024, 1024 * 1024}) {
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
