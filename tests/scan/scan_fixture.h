// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// A demo scanner registered at the real (isolated) paths, driven in-process through the SANE
// entry points against the simulated SDK, plus helpers to read pages and to compute the
// bytes the simulator renders.
#ifndef TAMRIX_TESTS_SCAN_FIXTURE_H
#define TAMRIX_TESTS_SCAN_FIXTURE_H

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sane/sane.h>

#include "demo_scanner.h"
#include "device.h"
#include "harness.h"
#include "scan_engine.h"
#include "scan_job.h"
#include "scan_queue.h"
#include "scan_test_hooks.h"
#include "scan_thread.h"
#include "settle.h"
#include "sim_page.h"
#include "sim_render.h"

namespace scanfix {

using demo::kSimTrace;

const char kFeederLeft[] = "Automatic Document Feeder(left aligned)";
const char kDuplexLeft[] = "Automatic Document Feeder(left aligned,Duplex)";

// The demo scanner with `conf` in the simulator's device file, for the simulator loaded
// into this process (its trace cleared).
inline void write_device(const std::string &conf) {
    ASSERT_TRUE(demo::setup_in_process(conf));
}

// The pieces of `text` between the separators (an empty text has none).
inline std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(separator, pos);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

inline std::vector<std::string> trace_lines(const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &line : harness::lines_of(harness::read_file(kSimTrace)))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// The fields of the ScanParam record the latest StartScanning received, as the simulator's
// trace wrote them (name -> value); empty when no job was started.
inline std::map<std::string, std::string> start_record_fields() {
    std::map<std::string, std::string> f;
    auto lines = trace_lines("StartScanning ");
    if (lines.empty())
        return f;
    for (const std::string &item : split(lines.back(), ' ')) {
        size_t eq = item.find('=');
        if (eq != std::string::npos)
            f[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return f;
}

// The ScanParam record the latest StartScanning received, rebuilt from the simulator's trace
// (what the page the simulator renders depends on).
inline ScanParam started_param() {
    std::map<std::string, std::string> f = start_record_fields();
    auto num = [&f](const char *name) {
        return static_cast<int32_t>(std::strtol(f[name].c_str(), nullptr, 10));
    };
    ScanParam p{};
    p.resolutionX = num("resolutionX");
    p.resolutionY = num("resolutionY");
    p.colortype = num("colortype");
    p.duplextype = num("duplextype");
    p.paperSource = num("paperSource");
    ScanAreaInfo &a = p.scanAreaInfo;
    a.papertype = num("papertype");
    a.customPaperSize.size.x = num("customPaperSize.x");
    a.customPaperSize.size.y = num("customPaperSize.y");
    a.customPaperSize.unit = num("customPaperSize.unit");
    a.areaSelected = static_cast<uint32_t>(num("areaSelected"));
    a.selectArea.offsetX = num("offsetX");
    a.selectArea.offsetY = num("offsetY");
    a.selectArea.width = num("width");
    a.selectArea.height = num("height");
    a.selectArea.unit = num("selectArea.unit");
    return p;
}

// The backend's log on for the sessions begun while it lives (sane_init reads the setting),
// the log file cleared.
struct LogOn {
    LogOn() {
        EXPECT_TRUE(harness::write_file(TAMRIX_SETTINGS_FILE, "LOG=3\n"));
        EXPECT_TRUE(harness::write_file(TAMRIX_LOG_FILE, ""));
    }
    ~LogOn() { harness::write_file(TAMRIX_SETTINGS_FILE, ""); }
    LogOn(const LogOn &) = delete;
    LogOn &operator=(const LogOn &) = delete;
};

// Jobs whose page queue was released so far, as the backend's log says (with LogOn).
inline int released_jobs() {
    int n = 0;
    for (const std::string &line : harness::lines_of(harness::read_file(TAMRIX_LOG_FILE))) {
        const size_t at = line.find("):");
        n += at != std::string::npos && line.compare(at + 2, std::string::npos, "remove_page_link ") == 0;
    }
    return n;
}

// sane_init + sane_open of the demo scanner; sane_close + sane_exit at the end. The device
// is a document scanner unless `conf` says otherwise, so the chosen source is scanned (no
// push scan); the source starts as the flatbed unless `choose_flatbed` is false (then every
// option keeps the value the scanner opened with).
struct Session {
    SANE_Handle h = nullptr;
    bool closed = false;

    explicit Session(const std::string &conf, bool choose_flatbed = true) {
        write_device(conf);
        SANE_Int version = 0;
        EXPECT_EQ(sane_init(&version, nullptr), SANE_STATUS_GOOD);
        EXPECT_EQ(sane_open(demo::kName, &h), SANE_STATUS_GOOD);
        if (h != nullptr && choose_flatbed)
            set_text(optScanSrc, "FlatBed"); // tests choose another source where they need one
    }
    ~Session() { finish(); }
    void finish() {
        if (closed)
            return;
        closed = true;
        if (h != nullptr) {
            sane_cancel(h);
            sane_close(h);
        }
        sane_exit();
    }
    My_Scanner *s() const { return static_cast<My_Scanner *>(h); }

    SANE_Status set_text(int option, const std::string &text) {
        char buf[128] = {};
        text.copy(buf, sizeof buf - 1);
        return sane_control_option(h, option, SANE_ACTION_SET_VALUE, buf, nullptr);
    }
    SANE_Status set_word(int option, SANE_Word value) {
        return sane_control_option(h, option, SANE_ACTION_SET_VALUE, &value, nullptr);
    }
    SANE_Status set_mm(int option, double mm) { return set_word(option, SANE_FIX(mm)); }
    void set_area(double l, double t, double r, double b) {
        EXPECT_EQ(set_mm(optTLX, l), SANE_STATUS_GOOD);
        EXPECT_EQ(set_mm(optTLY, t), SANE_STATUS_GOOD);
        EXPECT_EQ(set_mm(optBRX, r), SANE_STATUS_GOOD);
        EXPECT_EQ(set_mm(optBRY, b), SANE_STATUS_GOOD);
    }
    // The document feeder (left aligned) and a 20 mm square: the usual small batch.
    void small_feeder_batch() {
        EXPECT_EQ(set_text(optScanSrc, kFeederLeft), SANE_STATUS_GOOD);
        set_area(0, 0, 20, 20);
    }
};

// Ends the session and returns what the simulator said about its pages at UnInitialize.
inline std::string finish_and_capture(Session &s) {
    harness::StderrCapture capture;
    s.finish();
    return capture.text();
}

// Every page the simulator handed out came back exactly once, and nothing else did.
inline void expect_sdk_pages_balanced(const std::string &sim_stderr) {
    EXPECT_EQ(sim_stderr.find("never freed"), std::string::npos) << sim_stderr;
    EXPECT_EQ(sim_stderr.find("freed twice"), std::string::npos) << sim_stderr;
    EXPECT_EQ(sim_stderr.find("never handed out"), std::string::npos) << sim_stderr;
}

// A page built by hand, stored in the handle's queue as the reading thread would store it.
// The pixels stay owned by the caller and must outlive the page record.
struct HandPage {
    std::vector<unsigned char> pixels;
    ScannedBmpData image{};
};

// Rows of `row_bytes` bytes; byte i of the image is i % 251, so rows differ from each other.
inline HandPage make_hand_page(int width, int height, int row_bytes, int depth) {
    HandPage p;
    p.pixels.resize(static_cast<size_t>(row_bytes) * static_cast<size_t>(height));
    for (size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = static_cast<unsigned char>(i % 251);
    p.image.pDataPtr = p.pixels.data();
    p.image.dataSize = static_cast<uint32_t>(p.pixels.size());
    p.image.bitDepth = depth;
    p.image.width = width;
    p.image.height = height;
    p.image.bytesPerLine = row_bytes;
    return p;
}

// A job of the engine with its page queue and nothing else (no device, no SDK scan, no
// reading thread), rows cut by `mode_id`. Pages are stored by hand with add_page_to_pagelink.
struct BareJob {
    ScanJob *h = nullptr;
    explicit BareJob(int mode_id) : h(scan_test_job(mode_id)) { EXPECT_NE(h, nullptr); }
    ~BareJob() { scan_job_delete(h); }
    BareJob(const BareJob &) = delete;
    BareJob &operator=(const BareJob &) = delete;
    // sane_start and sane_read of the job, as the entry points call them.
    SANE_Status start() { return scan_job_next_page(h, scan_job_cancels(h)); }
    SANE_Status read(SANE_Byte *data, SANE_Int max_length, SANE_Int *length) {
        return scan_job_read(h, data, max_length, length);
    }
};

struct PageRead {
    std::vector<unsigned char> bytes;
    SANE_Status last = SANE_STATUS_GOOD; // the status that ended the page
    int calls = 0;
};

// Reads until a status other than GOOD.
inline PageRead read_page(SANE_Handle h, int buffer_size) {
    PageRead r;
    std::vector<unsigned char> buf(static_cast<size_t>(buffer_size));
    for (;;) {
        SANE_Int len = -1;
        SANE_Status st = sane_read(h, buf.data(), buffer_size, &len);
        ++r.calls;
        if (st != SANE_STATUS_GOOD) {
            r.last = st;
            EXPECT_EQ(len, 0);
            return r;
        }
        r.bytes.insert(r.bytes.end(), buf.begin(), buf.begin() + len);
    }
}

using sim_page::expected_page;

} // namespace scanfix

#endif
