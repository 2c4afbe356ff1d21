// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Page delivery as a front end sees it: the simulated SDK hands out the pages an input
// describes (mode, resolution, area, source, sheets, page numbers, skipped and failed
// pages, padded 1-bit rows), and the pages are read back with sane_read of odd sizes.
// Every page that sane_start announces delivers exactly bytes_per_line x lines bytes.
// Runs in a private file system (tests/isolate): it writes the fixed paths.
#include <dlfcn.h>
#include <sane/sane.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "device.h"
#include "paths.h"
#include "scan_test_hooks.h"

namespace {

const char kSimFile[] = "/tmp/page-delivery-sim.conf";

// The device file of one input.
std::string device_file(fuzz::Input &in, int *sheets) {
    static const uint32_t kCodes[] = {0x01000090, 0x01000091, 0x01000093, 0x010000A0,
                                      0x01000055, 0x00000090, 0x01000000};
    const uint8_t flags = in.byte();
    *sheets = 1 + in.byte() % 3;
    std::string text = "resolutions = 75,100,150\nsheets = " + std::to_string(*sheets) + "\n";
    text += "padded_1bit = " + std::to_string(flags & 3) + "\n";
    text += std::string("one_bit_method = ") + ((flags & 4) ? "diffusion" : "threshold") + "\n";
    if (flags & 8)
        text += "error_page_image = 0\n";
    if ((flags & 0x30) == 0x30)
        text += "allend_before_pages = 1\n";
    if (flags & 0x40) {
        const uint8_t b = in.byte();
        text += "error_on_page = " + std::to_string(1 + b % 3) + ":0x" + [&] {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", kCodes[(b >> 2) % 7]);
            return std::string(hex);
        }() + "\n";
    }
    const bool skips = flags & 0x80;
    if (skips)
        text += "skip_page = " + std::to_string(1 + in.byte() % 3) + "\n";
    // Page numbers as a device counts: rising, with gaps, up to the end of the 32-bit range
    // (the simulator goes on from the last one and wraps), skipped pages included.
    const uint8_t numbering = in.byte();
    if (numbering & 1) {
        int64_t number = (numbering & 2)
                             ? 2147483645
                             : static_cast<int64_t>(static_cast<uint32_t>(in.word()) % 2000000000u) + 1;
        text += "page_numbers = ";
        for (int k = 0; k < 3; ++k) {
            text += (k ? "," : "") + std::to_string(number);
            number += 1 + ((numbering >> (2 + 2 * k)) & 3);
            if (number > 2147483647)
                break;
        }
        text += "\n";
    }
    return text;
}

void set_text(SANE_Handle h, int option, const char *text) {
    char value[64];
    std::snprintf(value, sizeof value, "%s", text);
    sane_control_option(h, option, SANE_ACTION_SET_VALUE, value, nullptr);
}

void set_word(SANE_Handle h, int option, SANE_Word w) {
    sane_control_option(h, option, SANE_ACTION_SET_VALUE, &w, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!fuzz::write_file(std::string(TAMRIX_MODEL_DIR) + "/fuzz.ini",
                          "[Support Model]\n0x1234,Demo,1,\"DS-100\",1,1\n") ||
        !fuzz::write_file(TAMRIX_BACKEND_NETDEVICE_FILE,
                          "DEVICE=Fuzz , \"DS-100\" , 0x1234 , IP-ADDRESS=192.0.2.10\n")) {
        std::fprintf(stderr, "cannot write the fixed paths: run through tests/isolate\n");
        std::exit(2);
    }
    setenv("VESPARO_SIM_DEVICES", kSimFile, 1);
    // The backend unloads the SDK at sane_exit; its coverage counters must stay mapped.
    if (dlopen("libVesparo.so.3", RTLD_NOW | RTLD_NODELETE) == nullptr) {
        std::fprintf(stderr, "cannot load the simulated SDK: %s\n", dlerror());
        std::exit(2);
    }
    // The reading thread polls the simulated SDK at once instead of every 200 ms.
    const ScanTiming fast = {1000, 1, 2};
    scan_set_timing(&fast);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const kModes[] = {"Black & White", "Gray[Error Diffusion]", "True Gray",
                                         "24bit Color[Fast]"};
    static const char *const kSources[] = {"FlatBed", "Automatic Document Feeder(left aligned)",
                                           "Automatic Document Feeder(left aligned,Duplex)"};
    fuzz::Input in{data, size};
    int sheets = 1;
    if (!fuzz::write_file(kSimFile, device_file(in, &sheets)))
        fuzz::fail("device file");
    const uint8_t mode = in.byte() % 4;
    const uint8_t source = in.byte() % 3;
    const SANE_Word dpi = (in.byte() % 3 == 0) ? 75 : 100;
    const int width_mm = 1 + in.byte() % 30;
    const int height_mm = 1 + in.byte() % 20;

    if (sane_init(nullptr, nullptr) != SANE_STATUS_GOOD) {
        sane_exit();
        return 0;
    }
    const SANE_Device **list = nullptr;
    SANE_Handle h = nullptr;
    if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || list == nullptr || list[0] == nullptr ||
        sane_open(list[0]->name, &h) != SANE_STATUS_GOOD) {
        sane_exit();
        return 0;
    }
    set_text(h, optMode, kModes[mode]);
    set_text(h, optScanSrc, kSources[source]);
    set_word(h, optResolution, dpi);
    set_word(h, optTLX, 0);
    set_word(h, optTLY, 0);
    set_word(h, optBRX, SANE_FIX(width_mm));
    set_word(h, optBRY, SANE_FIX(height_mm));

    std::vector<SANE_Byte> buffer(70000);
    for (int page = 0; page < 2 * sheets + 2; ++page) {
        SANE_Status st = sane_start(h);
        if (st != SANE_STATUS_GOOD)
            break;
        SANE_Parameters p;
        FUZZ_CHECK(sane_get_parameters(h, &p) == SANE_STATUS_GOOD, "");
        const long expected = static_cast<long>(p.bytes_per_line) * p.lines;
        long delivered = 0;
        int calls = 0;
        do {
            // Odd sizes: a byte, a row and a bit, many rows; the input chooses.
            const uint8_t b = in.byte(static_cast<uint8_t>(calls * 37 + 1));
            SANE_Int want;
            switch (b & 3) {
            case 0:
                want = 1 + (b >> 2);
                break;
            case 1:
                want = p.bytes_per_line + (b >> 2) - 32;
                break;
            case 2:
                want = 1 + (b >> 2) * 997;
                break;
            default:
                want = p.bytes_per_line * (1 + (b >> 5)) + 1;
                break;
            }
            if (want < 1)
                want = 1;
            if (want > static_cast<SANE_Int>(buffer.size()))
                want = static_cast<SANE_Int>(buffer.size());
            SANE_Int len = -1;
            st = sane_read(h, buffer.data(), want, &len);
            FUZZ_CHECK(len >= 0 && len <= want, std::to_string(len));
            if (st == SANE_STATUS_GOOD)
                delivered += len;
            else
                FUZZ_CHECK(len == 0, std::to_string(len));
            ++calls;
        } while (st == SANE_STATUS_GOOD && delivered <= expected);
        if (st == SANE_STATUS_EOF)
            FUZZ_CHECK(delivered == expected, std::to_string(delivered) + " of " +
                                                  std::to_string(p.bytes_per_line) + " x " +
                                                  std::to_string(p.lines));
        else
            FUZZ_CHECK(st != SANE_STATUS_GOOD, "more bytes than the page holds");
        if (st != SANE_STATUS_EOF)
            break;
    }
    sane_cancel(h);
    sane_close(h);
    sane_exit();
    return 0;
}
