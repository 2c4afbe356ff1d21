// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The page claim without its process-wide barrier: a seccomp filter refuses membarrier
// (EPERM, as a container's policy does, or ENOSYS, as an old kernel does) before sane_init.
// Feeder batches are read whole and cancelled in the middle of a page from another thread:
// every page is the device's, every cancel takes effect, and every page goes back once.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <linux/filter.h>
#include <linux/membarrier.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scan_fixture.h"

namespace {

using scanfix::Session;

// A filter that answers membarrier with `error` and lets every other call through. The
// filter holds for the process and its children, so each case runs in a child process.
bool refuse_membarrier(int error) {
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_membarrier, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Rounds of a feeder batch: page 1 read whole and compared with the device's, page 2 read in
// small pieces while another thread cancels; the cancel ends the reads at once.
void batches_with_cancels(int rounds) {
    const ScanTiming fast = {20, 5, 2};
    scan_set_timing(&fast);
    Session s("sheets = 4\n");
    s.small_feeder_batch();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        scanfix::PageRead whole = scanfix::read_page(s.h, 1000);
        EXPECT_EQ(whole.last, SANE_STATUS_EOF);
        EXPECT_TRUE(whole.bytes == scanfix::expected_page(scanfix::started_param(), 1, SIM_SIDE_FRONT));
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        // The canceller fires while the reads go on; once it has returned, the next read
        // answers CANCELLED.
        std::atomic<int> reads{0};
        std::atomic<bool> issued{false};
        const int threshold = 1 + round % 7;
        std::thread canceller([&] {
            while (reads.load() < threshold)
                std::this_thread::yield();
            sane_cancel(s.h);
            issued = true;
        });
        SANE_Status st = SANE_STATUS_GOOD;
        int after = 0; // good reads begun after the cancel had returned
        std::vector<unsigned char> got;
        while (st == SANE_STATUS_GOOD) {
            const bool was_issued = issued.load();
            SANE_Byte buf[7];
            SANE_Int len = 0;
            st = sane_read(s.h, buf, sizeof buf, &len);
            got.insert(got.end(), buf, buf + len);
            after += was_issued && st == SANE_STATUS_GOOD;
            if (reads.fetch_add(1) + 1 >= threshold)
                while (!issued.load())
                    std::this_thread::yield();
        }
        canceller.join();
        EXPECT_EQ(st, SANE_STATUS_CANCELLED);
        EXPECT_EQ(after, 0) << "reads went on after the cancel";
        const std::vector<unsigned char> page2 =
            scanfix::expected_page(scanfix::started_param(), 2, SIM_SIDE_FRONT);
        ASSERT_LE(got.size(), page2.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), page2.begin())) << "bytes of page 2 differ";
    }
    scanfix::expect_sdk_pages_balanced(scanfix::finish_and_capture(s));
    scan_set_timing(nullptr);
}

TEST(BarrierRefused, PagesCorrectAndEveryCancelTakesEffect) {
    for (int error : {EPERM, ENOSYS}) {
        SCOPED_TRACE(error);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!refuse_membarrier(error) || syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0) != -1 ||
                errno != error)
                _exit(2);
            batches_with_cancels(30);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
        EXPECT_NE(WEXITSTATUS(status), 2) << "the filter could not be installed";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
    }
}

} // namespace
