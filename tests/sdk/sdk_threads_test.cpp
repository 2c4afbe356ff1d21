// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The simulated SDK under the backend's thread pattern: one thread polls and reads pages
// while another frees them (and polls too). Run also under ThreadSanitizer.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "sdk_session.h"
#include "sim_render.h"

namespace {

using sdktest::scan_param;
using sdktest::SdkSession;
using sdktest::StderrCapture;

// Two real threads drive one SDK scan: the reader polls the status, reads each ready page and
// queues its number, and the freer takes numbers off the queue and frees those pages. The mutex
// covers only the queue and the done flag, so the SDK calls of both threads can overlap. After
// both are joined the SDK is shut down, and the page counts, the error counts and the captured
// standard error are checked.
class Threads : public SdkSession {};

struct Handoff {
    std::mutex m;
    std::condition_variable cv;
    std::deque<int32_t> pages;
    bool done = false;
};

TEST_F(Threads, ReaderAndFreerRunConcurrently) {
    // Both cases must give 200 pages: 100 sheets with both sides, 100 * 2, or 200 sheets with one
    // side.
    const int kSheets = 200;
    const struct {
        const char *what;
        std::string file;
        int colortype, duplex;
    } cases[] = {
        {"rendered pages", "sheets = " + std::to_string(kSheets / 2) + "\n", 1, 1},
        {"shared pixels", "sheets = " + std::to_string(kSheets) + "\nfast_pages = 1\n", 5, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open_device(c.file);
        ScanParam p = scan_param(100, c.colortype, 2, c.duplex, 3000, 2000);
        ASSERT_EQ(wqsdkwrapper_StartScanning(&p), 0);
        StderrCapture err;
        Handoff h;
        int read_pages = 0, read_errors = 0;
        long checksum = 0;
        std::thread reader([&] {
            auto start = std::chrono::steady_clock::now();
            // The limit turns a scan that never reports its end into a failed page count instead
            // of an endless loop.
            while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
                int32_t s = wqsdkwrapper_GetScanStatus();
                if (s == SDK_STATUS_ALLEND)
                    break;
                if (s != SDK_STATUS_XFERREADY)
                    continue;
                ScannedBmpData img;
                int32_t n = 0;
                if (wqsdkwrapper_ReadImageData(&img, &n) != 0) {
                    ++read_errors;
                    continue;
                }
                // Touch the pixels before handing the page over, as the backend copies rows.
                for (uint32_t i = 0; i < img.dataSize; i += 97)
                    checksum += img.pDataPtr[i];
                ++read_pages;
                std::lock_guard<std::mutex> lock(h.m);
                h.pages.push_back(n);
                h.cv.notify_one();
            }
            // Set under the lock after the last push, so a freer that sees done with an empty
            // queue can leave without missing a page.
            std::lock_guard<std::mutex> lock(h.m);
            h.done = true;
            h.cv.notify_one();
        });
        int freed = 0, free_errors = 0;
        std::thread freer([&] {
            std::unique_lock<std::mutex> lock(h.m);
            while (true) {
                // The 1 ms timeout wakes the freer even with no page waiting, so it polls the
                // status alongside the reader.
                h.cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return h.done || !h.pages.empty(); });
                if (h.pages.empty() && h.done)
                    break;
                if (h.pages.empty()) {
                    lock.unlock();
                    wqsdkwrapper_GetScanStatus(); // the front end asks too
                    lock.lock();
                    continue;
                }
                int32_t n = h.pages.front();
                h.pages.pop_front();
                // Freeing outside the lock lets it run during the reader's next SDK call.
                lock.unlock();
                if (wqsdkwrapper_FreeImageData(n) != 0)
                    ++free_errors;
                ++freed;
                lock.lock();
            }
        });
        reader.join();
        freer.join();
        // Runs before err.text() ends the capture, so messages printed at shutdown count too.
        wqsdkwrapper_UnInitialize();
        EXPECT_EQ(read_pages, kSheets);
        EXPECT_EQ(freed, kSheets);
        EXPECT_EQ(read_errors, 0);
        EXPECT_EQ(free_errors, 0);
        EXPECT_GT(checksum, 0);
        EXPECT_EQ(err.text(), "") << "no page freed twice or left unfreed";
    }
}

} // namespace
