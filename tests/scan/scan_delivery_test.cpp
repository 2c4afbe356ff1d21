// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Pages from the simulated device to the front end through sane_start / sane_read: the bytes,
// whole rows per call, batches with skipped pages and number gaps, the device's error codes,
// cancel, and the reading thread's time-out.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan_fixture.h"

namespace {

using scanfix::PageRead;
using scanfix::Session;

using scanfix::expect_sdk_pages_balanced;
using scanfix::finish_and_capture;
using scanfix::kDuplexLeft;
using scanfix::kFeederLeft;

struct ModeCase {
    const char *mode;
    std::string conf;
    int one_bit_method;
    int bytes_per_pixel_x8; // 24, 8 or 1 bits per pixel
};

// Every mode, and 1-bit rows the device pads: the front end still gets (width + 7) / 8
// bytes a row.
const ModeCase kModeCases[] = {
    {"24bit Color[Fast]", "", SIM_ONEBIT_THRESHOLD, 24},
    {"True Gray", "", SIM_ONEBIT_THRESHOLD, 8},
    {"Black & White", "", SIM_ONEBIT_THRESHOLD, 1},
    {"Gray[Error Diffusion]", "", SIM_ONEBIT_DIFFUSION, 1},
    {"Black & White", "padded_1bit = 3\n", SIM_ONEBIT_THRESHOLD, 1},
};

TEST(Delivery, FlatbedPageEqualsTheDevicesImage) {
    for (const auto &c : kModeCases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.conf);
        Session s(c.conf);
        ASSERT_EQ(s.set_text(optMode, c.mode), SANE_STATUS_GOOD);
        ASSERT_EQ(s.set_word(optResolution, 100), SANE_STATUS_GOOD);
        s.set_area(0, 0, 61, 40); // 61 mm: a 1-bit row of 240 pixels, 30 bytes
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        SANE_Parameters p;
        ASSERT_EQ(sane_get_parameters(s.h, &p), SANE_STATUS_GOOD);
        std::vector<unsigned char> want =
            scanfix::expected_page(scanfix::started_param(), 1, SIM_SIDE_FRONT, c.one_bit_method);
        ASSERT_FALSE(want.empty());
        PageRead r = scanfix::read_page(s.h, 32768);
        EXPECT_EQ(r.last, SANE_STATUS_EOF);
        EXPECT_EQ(static_cast<size_t>(p.bytes_per_line) * static_cast<size_t>(p.lines), r.bytes.size());
        EXPECT_EQ(p.bytes_per_line, c.bytes_per_pixel_x8 == 1 ? (p.pixels_per_line + 7) / 8
                                                              : p.pixels_per_line * c.bytes_per_pixel_x8 / 8);
        EXPECT_TRUE(r.bytes == want) << "image differs from the device's page";
        expect_sdk_pages_balanced(finish_and_capture(s));
    }
}

// Whole rows per call: another row is taken only while the space left exceeds a row plus 32.
TEST(Delivery, RowsPerReadFollowTheSpaceRule) {
    Session s("");
    ASSERT_EQ(s.set_text(optMode, "24bit Color[Fast]"), SANE_STATUS_GOOD);
    ASSERT_EQ(s.set_word(optResolution, 100), SANE_STATUS_GOOD);
    s.set_area(0, 0, 4, 4); // 16 x 16 pixels, rows of 48 bytes
    struct Case {
        int buffer;
        std::vector<int> lengths; // lengths of the GOOD reads, then one EOF
    } cases[] = {
        {3 * 48 + 30, std::vector<int>(8, 96)}, // 2 rows leave 78: not more than 80
        {3 * 48 + 33, {144, 144, 144, 144, 144, 48}}, // 2 rows leave 81: a third row
        {48, std::vector<int>(16, 48)}, // exactly one row
        {100000, {768}}, // the whole page, then EOF
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.buffer);
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        std::vector<int> got;
        std::vector<unsigned char> buf(static_cast<size_t>(c.buffer));
        SANE_Status st;
        for (;;) {
            SANE_Int len = 0;
            st = sane_read(s.h, buf.data(), c.buffer, &len);
            if (st != SANE_STATUS_GOOD)
                break;
            got.push_back(len);
        }
        EXPECT_EQ(st, SANE_STATUS_EOF);
        EXPECT_EQ(got, c.lengths);
        sane_cancel(s.h);
    }
}

// The same rule on a page stored by hand: colour, 100 pixels (300 bytes) by 3 rows, and the
// last call of a page settling that no page follows.
TEST(Delivery, RowsPerReadOnAHandBuiltColourPage) {
    struct Case {
        int buffer;
        std::vector<int> lengths; // lengths of the GOOD reads, then one EOF
    } cases[] = {
        {930, {600, 300}}, // 2 rows leave 330: not more than 300 + 32
        {1000, {900}}, // 2 rows leave 400: the third fits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.buffer);
        scanfix::BareJob job(5);
        scanfix::HandPage page = scanfix::make_hand_page(100, 3, 300, 8);
        ASSERT_EQ(add_page_to_pagelink(job.h, &page.image, 1, 0), PAGE_STORED);
        unlock_last_pagelink_mutex(job.h);
        ASSERT_EQ(job.start(), SANE_STATUS_GOOD);

        std::vector<int> got;
        std::vector<unsigned char> bytes;
        std::vector<unsigned char> buf(static_cast<size_t>(c.buffer));
        SANE_Status st;
        SANE_Int len;
        for (;;) {
            len = -1;
            st = job.read(buf.data(), c.buffer, &len);
            if (st != SANE_STATUS_GOOD)
                break;
            got.push_back(len);
            bytes.insert(bytes.end(), buf.begin(), buf.begin() + len);
        }
        EXPECT_EQ(st, SANE_STATUS_EOF);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(got, c.lengths);
        EXPECT_TRUE(bytes == page.pixels) << "rows out of order or altered";
    }
}

TEST(Delivery, AtMost257RowsPerRead) {
    Session s("");
    ASSERT_EQ(s.set_text(optMode, "True Gray"), SANE_STATUS_GOOD);
    ASSERT_EQ(s.set_word(optResolution, 300), SANE_STATUS_GOOD);
    s.set_area(0, 0, 4, 297); // 48 pixels a row, 3504 rows
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    std::vector<unsigned char> buf(1 << 20);
    SANE_Int len = 0;
    ASSERT_EQ(sane_read(s.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len), SANE_STATUS_GOOD);
    EXPECT_EQ(len, 257 * 48);
}

// Reads of any size: a buffer shorter than a row takes the row in pieces, the next call
// finishes it first and then goes on with whole rows; the bytes are the same as with
// whole-row reads. Random sizes from 1 byte to 3 rows, in every mode (1-bit rows, which
// are inverted, also with the device's padding).
TEST(Delivery, ReadsOfAnySizeGiveTheSameBytesAsWholeRows) {
    unsigned seed = 12345;
    for (const auto &c : kModeCases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.conf);
        Session s(c.conf);
        ASSERT_EQ(s.set_text(optMode, c.mode), SANE_STATUS_GOOD);
        ASSERT_EQ(s.set_word(optResolution, 100), SANE_STATUS_GOOD);
        s.set_area(0, 0, 61, 30);
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        SANE_Parameters p;
        ASSERT_EQ(sane_get_parameters(s.h, &p), SANE_STATUS_GOOD);
        std::vector<unsigned char> want =
            scanfix::expected_page(scanfix::started_param(), 1, SIM_SIDE_FRONT, c.one_bit_method);
        std::vector<unsigned char> got;
        SANE_Status st;
        for (;;) {
            seed = seed * 1103515245u + 12345u;
            const int size = 1 + static_cast<int>((seed >> 8) % static_cast<unsigned>(3 * p.bytes_per_line));
            std::vector<unsigned char> buf(static_cast<size_t>(size)); // exact size: ASan sees overruns
            SANE_Int len = -1;
            st = sane_read(s.h, buf.data(), size, &len);
            if (st != SANE_STATUS_GOOD)
                break;
            ASSERT_GT(len, 0);
            ASSERT_LE(len, size);
            got.insert(got.end(), buf.begin(), buf.begin() + len);
        }
        EXPECT_EQ(st, SANE_STATUS_EOF);
        EXPECT_EQ(got.size(), static_cast<size_t>(p.bytes_per_line) * static_cast<size_t>(p.lines));
        EXPECT_TRUE(got == want) << "pieces differ from the device's page";
        expect_sdk_pages_balanced(finish_and_capture(s));
    }
}

// A sane_start in the middle of a row leaves that page: the next page is read from its own
// first byte, in pieces as in whole rows, in every mode.
TEST(Delivery, NextPageAfterAPageLeftInTheMiddleOfARow) {
    for (const auto &c : kModeCases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.conf);
        Session s("sheets = 3\n" + c.conf);
        s.small_feeder_batch();
        ASSERT_EQ(s.set_text(optMode, c.mode), SANE_STATUS_GOOD);
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        SANE_Byte begun[3];
        SANE_Int len = 0;
        ASSERT_EQ(sane_read(s.h, begun, sizeof begun, &len), SANE_STATUS_GOOD);
        ASSERT_EQ(len, 3);
        for (int number = 2; number <= 3; ++number) {
            ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
            const std::vector<unsigned char> want =
                scanfix::expected_page(scanfix::started_param(), number, SIM_SIDE_FRONT, c.one_bit_method);
            PageRead r = scanfix::read_page(s.h, number == 2 ? 7 : 65536);
            EXPECT_EQ(r.last, SANE_STATUS_EOF);
            EXPECT_TRUE(r.bytes == want) << "page " << number << " differs from the device's";
        }
        expect_sdk_pages_balanced(finish_and_capture(s));
    }
}

// One byte at a time, then a buffer of whole rows: the row begun in pieces is finished
// first, then whole rows follow.
TEST(Delivery, PartRowThenWholeRows) {
    scanfix::BareJob job(5);
    scanfix::HandPage page = scanfix::make_hand_page(100, 3, 300, 8); // rows of 300 bytes
    ASSERT_EQ(add_page_to_pagelink(job.h, &page.image, 1, 0), PAGE_STORED);
    unlock_last_pagelink_mutex(job.h);
    ASSERT_EQ(job.start(), SANE_STATUS_GOOD);
    std::vector<unsigned char> got;
    SANE_Byte buf[1000];
    SANE_Int len = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(job.read(buf, 1, &len), SANE_STATUS_GOOD);
        ASSERT_EQ(len, 1);
        got.push_back(buf[0]);
    }
    ASSERT_EQ(job.read(buf, 1000, &len), SANE_STATUS_GOOD);
    EXPECT_EQ(len, 290 + 600); // the rest of row 1, then rows 2 and 3
    got.insert(got.end(), buf, buf + len);
    EXPECT_EQ(job.read(buf, 1000, &len), SANE_STATUS_EOF);
    EXPECT_TRUE(got == page.pixels);
}

// The piece after `where` bytes of the first row already read: a row begun takes the
// same refusals as the page's first read.
TEST(Delivery, ReadWithoutRoomOrBufferIsInvalid) {
    struct Case {
        int where;
        int then; // what a read of 64 bytes takes after the refusals
    } cases[] = {{0, 16}, {1, 15 + 16}}; // a row leaves 48 (not more than 16 + 32), its rest 49
    for (const auto &[where, then] : cases) {
        SCOPED_TRACE(where);
        scanfix::BareJob job(3);
        scanfix::HandPage page = scanfix::make_hand_page(16, 2, 16, 8);
        ASSERT_EQ(add_page_to_pagelink(job.h, &page.image, 1, 0), PAGE_STORED);
        ASSERT_EQ(job.start(), SANE_STATUS_GOOD);
        SANE_Byte buf[64];
        SANE_Int len = 7;
        if (where > 0) {
            ASSERT_EQ(job.read(buf, where, &len), SANE_STATUS_GOOD);
        }
        len = 7;
        EXPECT_EQ(job.read(buf, 0, &len), SANE_STATUS_INVAL);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(job.read(buf, -5, &len), SANE_STATUS_INVAL);
        EXPECT_EQ(job.read(nullptr, 4, &len), SANE_STATUS_INVAL);
        EXPECT_EQ(job.read(buf, 4, nullptr), SANE_STATUS_INVAL); // its count has nowhere to go
        ASSERT_EQ(job.read(buf, 64, &len), SANE_STATUS_GOOD); // the page is untouched
        EXPECT_EQ(len, then);
        EXPECT_TRUE(std::equal(buf, buf + len, page.pixels.begin() + where));
    }
}

// A row begun in pieces: the read that takes its rest goes on with whole rows only while
// the space left after the rest exceeds a row plus 32 bytes, at most 257 rows a call with
// the rest counted as one, and no further than the page's last row. Colour rows of 300
// bytes; each case reads `sizes` in turn and gets `lengths` (-1: SANE_STATUS_EOF).
TEST(Delivery, RestOfARowThenWholeRows) {
    struct Case {
        const char *name;
        int rows;
        std::vector<int> sizes, lengths;
    } cases[] = {
        {"exactly the rest", 4, {10, 290, 300}, {10, 290, 300}},
        {"the rest and a row plus 32: no further row", 4, {10, 290 + 332}, {10, 290}},
        {"the rest and a row plus 33: one row", 4, {10, 290 + 333}, {10, 590}},
        {"257 rows at most", 300, {1, 1 << 20}, {1, 299 + 256 * 300}},
        {"the rest of the last row", 2, {310, 10, 1000}, {300, 10, 290, -1}},
        {"the page's rows end the read", 3, {10, 100000, 100000}, {10, 890, -1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scanfix::BareJob job(5);
        scanfix::HandPage page = scanfix::make_hand_page(100, c.rows, 300, 8);
        ASSERT_EQ(add_page_to_pagelink(job.h, &page.image, 1, 0), PAGE_STORED);
        unlock_last_pagelink_mutex(job.h);
        ASSERT_EQ(job.start(), SANE_STATUS_GOOD);
        std::vector<unsigned char> got;
        std::vector<int> lengths;
        for (size_t i = 0; lengths.empty() || lengths.back() != -1; ++i) {
            const int size = c.sizes[i < c.sizes.size() ? i : c.sizes.size() - 1];
            std::vector<unsigned char> buf(static_cast<size_t>(size)); // exact size: ASan sees overruns
            SANE_Int len = -1;
            const SANE_Status st = job.read(buf.data(), size, &len);
            ASSERT_TRUE(st == SANE_STATUS_GOOD || (st == SANE_STATUS_EOF && len == 0)) << st;
            lengths.push_back(st == SANE_STATUS_EOF ? -1 : len);
            got.insert(got.end(), buf.begin(), buf.begin() + (st == SANE_STATUS_EOF ? 0 : len));
            if (lengths.size() == c.lengths.size())
                break;
        }
        EXPECT_EQ(lengths, c.lengths);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), page.pixels.begin()))
            << "rows out of order or altered";
    }
}

// A page whose rows do not fit the image the SDK gave (dataSize 0, or too small for the
// rows its bytesPerLine describes) delivers nothing and fails the read.
TEST(Delivery, PageWhoseRowsLieOutsideItsImageFailsTheRead) {
    struct Case {
        const char *name;
        int mode, width, height, row_bytes, stride;
        uint32_t data_size; // as given by the SDK
    } cases[] = {
        {"1-bit, dataSize 0, bytesPerLine beyond the image", 0, 64, 4, 8, 4096, 0},
        {"grey, dataSize 0", 3, 16, 4, 16, 16, 0},
        {"colour, dataSize one byte short", 5, 4, 4, 12, 12, 47},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scanfix::BareJob job(c.mode);
        scanfix::HandPage page = scanfix::make_hand_page(c.width, c.height, c.row_bytes, 8);
        page.image.bytesPerLine = c.stride;
        page.image.dataSize = c.data_size;
        ASSERT_EQ(add_page_to_pagelink(job.h, &page.image, 1, 0), PAGE_STORED);
        ASSERT_EQ(job.start(), SANE_STATUS_GOOD);
        SANE_Byte buf[4096];
        SANE_Int len = 9;
        EXPECT_EQ(job.read(buf, sizeof buf, &len), SANE_STATUS_INVAL);
        EXPECT_EQ(len, 0);
    }
}

struct ErrorCase {
    const char *code;
    SANE_Status start; // GOOD: the page is read normally
};

TEST(Delivery, DeviceErrorCodesBecomeSaneStatuses) {
    const ErrorCase cases[] = {
        {"0x01000090", SANE_STATUS_NO_DOCS}, {"0x01000091", SANE_STATUS_JAMMED},
        {"0x01000093", SANE_STATUS_JAMMED},  {"0x010000A0", SANE_STATUS_COVER_OPEN},
        {"0x01000055", SANE_STATUS_INVAL},   {"0x01000000", SANE_STATUS_GOOD},
        {"0x00000090", SANE_STATUS_GOOD},    {"0xFF0000A0", SANE_STATUS_COVER_OPEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        Session s(std::string("error_on_page = 1:") + c.code + "\n");
        s.set_area(0, 0, 20, 20);
        EXPECT_EQ(sane_start(s.h), c.start);
        SANE_Byte buf[65536];
        SANE_Int len = 1;
        if (c.start == SANE_STATUS_GOOD) {
            PageRead r = scanfix::read_page(s.h, 65536);
            EXPECT_EQ(r.last, SANE_STATUS_EOF);
            EXPECT_FALSE(r.bytes.empty());
        } else {
            // A front end that reads anyway gets the same status, and no data.
            EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), c.start);
            EXPECT_EQ(len, 0);
        }
        expect_sdk_pages_balanced(finish_and_capture(s));
    }
}

// The page queue's lines in the backend's log, in order: the wait for each page's gate, each
// page handed back after its REMOVE line, the end of the pages, and at the release the page
// list once for each number up to the job's page count.
std::vector<std::string> queue_log() {
    static const char *const kKinds[] = {"get_page_from_pagelink", "remove_page_from_pagelink",
                                         "remove_page_link", "wqsdkwrapper_FreeImageData",
                                         "============print pagelink"};
    std::vector<std::string> out;
    for (const std::string &line : harness::lines_of(harness::read_file(TAMRIX_LOG_FILE))) {
        const size_t at = line.find("):");
        if (at == std::string::npos)
            continue;
        const std::string text = line.substr(at + 2);
        for (const char *kind : kKinds)
            if (text.rfind(kind, 0) == 0 && text != "wqsdkwrapper_FreeImageData (after sane_cancel)")
                out.push_back(text.rfind("============print", 0) == 0 ? "print" : text);
    }
    return out;
}

TEST(Delivery, PageQueueTraceOfABatch) {
    const std::vector<std::string> lock1 = {"get_page_from_pagelink:lock page = 1",
                                            "get_page_from_pagelink:unlock"};
    auto removed_then = [](int gone, int next) {
        return std::vector<std::string>{
            "remove_page_from_pagelink:REMOVE page = " + std::to_string(gone), "wqsdkwrapper_FreeImageData",
            "get_page_from_pagelink:lock page = " + std::to_string(next), "get_page_from_pagelink:unlock"};
    };
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<std::string> end = {"get_page_from_pagelink ERROR", "remove_page_link "};
    struct Case {
        const char *name;
        std::string conf;
        int pages;
        std::vector<std::string> expect;
    } cases[] = {
        {"three sheets", "sheets = 3\n", 3,
         join({lock1,
               removed_then(1, 2),
               removed_then(2, 3),
               removed_then(3, 4),
               end,
               {"print", "print", "print"}})},
        {"a skipped page and a gap in the numbers", "sheets = 4\npage_numbers = 1,2,5,6\nskip_page = 2\n", 3,
         join({lock1,
               removed_then(1, 2),
               removed_then(2, 2), // page 2 skipped: still page 2 asked for, page 5 found
               removed_then(5, 6),
               removed_then(6, 7),
               end,
               {"print", "print", "print", "print", "print", "print"}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scanfix::LogOn log;
        Session s(c.conf);
        s.small_feeder_batch();
        for (int page = 0; page < c.pages; ++page) {
            ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
            EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
        }
        EXPECT_EQ(sane_start(s.h), SANE_STATUS_NO_DOCS);
        s.finish();
        EXPECT_EQ(queue_log(), c.expect);
    }
}

// A small feeder batch: page 1 read whole, page 2 begun, then sane_cancel.
void cancel_in_page_two(Session &s) {
    s.small_feeder_batch();
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    SANE_Byte buf[256];
    SANE_Int len = 0;
    ASSERT_EQ(sane_read(s.h, buf, sizeof buf, &len), SANE_STATUS_GOOD);
    sane_cancel(s.h);
}

// A feeder batch cancelled in the middle of its second page: every page the queue held goes
// back to the device with the release's lines (its REMOVE line and the FreeImageData line),
// whether the reading thread gave it back after the cancel or the release at the close.
TEST(Delivery, PageQueueTraceOfACancelledBatch) {
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "closed at once after the cancel" : "a start after the cancel");
        scanfix::LogOn log;
        Session s("sheets = 6\n");
        cancel_in_page_two(s);
        if (!quiet) {
            SANE_Byte buf[64];
            SANE_Int len = 0;
            EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), SANE_STATUS_CANCELLED);
        }
        expect_sdk_pages_balanced(finish_and_capture(s));

        std::map<int, int> stored, removed;
        int frees = 0;
        for (const std::string &line : harness::lines_of(harness::read_file(TAMRIX_LOG_FILE))) {
            int n = 0;
            const size_t at = line.find("):");
            if (at == std::string::npos)
                continue;
            const std::string text = line.substr(at + 2);
            if (sscanf(text.c_str(), "add_page_to_pagelink page = %*x pagenum = %d", &n) == 1)
                stored[n] += 1;
            else if (sscanf(text.c_str(), "remove_page_from_pagelink:REMOVE page = %d", &n) == 1)
                removed[n] += 1;
            else if (text == "wqsdkwrapper_FreeImageData")
                frees += 1;
        }
        EXPECT_GE(stored.size(), 2u);
        EXPECT_EQ(removed, stored) << "pages handed back without the release's lines";
        EXPECT_EQ(frees, static_cast<int>(stored.size()));
    }
}

// A feeder batch whose second image is to be skipped and whose numbers have a gap: the
// front end gets pages 1, 5 and 6, then NO_DOCS from every further start (and a read after it).
TEST(Delivery, FeederBatchWithSkippedPageAndNumberGap) {
    Session s("sheets = 4\npage_numbers = 1,2,5,6\nskip_page = 2\n");
    ASSERT_EQ(s.set_text(optScanSrc, kFeederLeft), SANE_STATUS_GOOD);
    ASSERT_EQ(s.set_text(optMode, "True Gray"), SANE_STATUS_GOOD);
    ASSERT_EQ(s.set_word(optResolution, 100), SANE_STATUS_GOOD);
    s.set_area(0, 0, 30, 30);
    for (int number : {1, 5, 6}) {
        SCOPED_TRACE(number);
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        std::vector<unsigned char> want =
            scanfix::expected_page(scanfix::started_param(), number, SIM_SIDE_FRONT);
        PageRead r = scanfix::read_page(s.h, 4096);
        EXPECT_EQ(r.last, SANE_STATUS_EOF);
        EXPECT_TRUE(r.bytes == want);
    }
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(sane_start(s.h), SANE_STATUS_NO_DOCS);
        SANE_Byte buf[4096];
        SANE_Int len = 1;
        EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), SANE_STATUS_NO_DOCS);
        EXPECT_EQ(len, 0);
    }
    expect_sdk_pages_balanced(finish_and_capture(s));
}

TEST(Delivery, DuplexBatchGivesFrontAndBackOfEverySheet) {
    Session s("sheets = 2\n");
    ASSERT_EQ(s.set_text(optScanSrc, kDuplexLeft), SANE_STATUS_GOOD);
    ASSERT_EQ(s.set_text(optMode, "Black & White"), SANE_STATUS_GOOD);
    ASSERT_EQ(s.set_word(optResolution, 100), SANE_STATUS_GOOD);
    s.set_area(0, 0, 40, 40);
    const int sides[] = {SIM_SIDE_FRONT, SIM_SIDE_BACK, SIM_SIDE_FRONT, SIM_SIDE_BACK};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        PageRead r = scanfix::read_page(s.h, 32768);
        EXPECT_EQ(r.last, SANE_STATUS_EOF);
        EXPECT_TRUE(r.bytes == scanfix::expected_page(scanfix::started_param(), i + 1, sides[i]));
    }
    EXPECT_EQ(sane_start(s.h), SANE_STATUS_NO_DOCS);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

// A mode set while a job runs changes neither the parameters nor the data of that job: the
// parameters are the job's (the frame, depth and bytes per line the rows have) until the job
// ends; the next job takes the new mode.
TEST(Delivery, ParametersDuringAJobAreTheJobs) {
    Session s("sheets = 2\n");
    s.small_feeder_batch();
    ASSERT_EQ(s.set_text(optMode, "24bit Color[Fast]"), SANE_STATUS_GOOD);
    ASSERT_EQ(s.set_word(optResolution, 100), SANE_STATUS_GOOD);
    ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
    SANE_Parameters before;
    ASSERT_EQ(sane_get_parameters(s.h, &before), SANE_STATUS_GOOD);
    ASSERT_EQ(s.set_text(optMode, "Black & White"), SANE_STATUS_GOOD);
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        if (page == 1) {
            ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        }
        SANE_Parameters p;
        ASSERT_EQ(sane_get_parameters(s.h, &p), SANE_STATUS_GOOD);
        EXPECT_EQ(p.format, SANE_FRAME_RGB);
        EXPECT_EQ(p.depth, 8);
        EXPECT_EQ(p.bytes_per_line, before.bytes_per_line);
        EXPECT_EQ(p.lines, before.lines);
        PageRead r = scanfix::read_page(s.h, 65536);
        EXPECT_EQ(r.last, SANE_STATUS_EOF);
        EXPECT_EQ(r.bytes.size(), static_cast<size_t>(p.bytes_per_line) * static_cast<size_t>(p.lines));
    }
    // The batch is over (no page is current) but the job is not cancelled: still the job's.
    EXPECT_EQ(sane_start(s.h), SANE_STATUS_NO_DOCS);
    SANE_Parameters ended;
    ASSERT_EQ(sane_get_parameters(s.h, &ended), SANE_STATUS_GOOD);
    EXPECT_EQ(ended.format, SANE_FRAME_RGB);
    EXPECT_EQ(ended.bytes_per_line, before.bytes_per_line);
    EXPECT_EQ(ended.lines, before.lines);
    sane_cancel(s.h);
    SANE_Parameters next;
    ASSERT_EQ(sane_get_parameters(s.h, &next), SANE_STATUS_GOOD);
    EXPECT_EQ(next.format, SANE_FRAME_GRAY);
    EXPECT_EQ(next.depth, 1);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

// A page of the device's own size (as paper size detection gives): the parameters are the
// page's size in the layout of the job's mode.
TEST(Delivery, ParametersFollowTheCurrentPagesOwnSize) {
    struct Case {
        int mode;
        int row_bytes; // of a page 1001 pixels wide
        SANE_Frame format;
        int depth;
    } cases[] = {
        {kModeColorFast, 3003, SANE_FRAME_RGB, 8},
        {kModeTrueGray, 1001, SANE_FRAME_GRAY, 8},
        {kModeBlackWhite, 126, SANE_FRAME_GRAY, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        scanfix::BareJob job(c.mode);
        scanfix::HandPage page = scanfix::make_hand_page(1001, 3, c.row_bytes, 8);
        ASSERT_EQ(add_page_to_pagelink(job.h, &page.image, 1, 0), PAGE_STORED);
        ASSERT_EQ(job.start(), SANE_STATUS_GOOD);
        SANE_Parameters p;
        ASSERT_TRUE(scan_job_parameters(job.h, &p));
        EXPECT_EQ(p.format, c.format);
        EXPECT_EQ(p.depth, c.depth);
        EXPECT_EQ(p.pixels_per_line, 1001);
        EXPECT_EQ(p.lines, 3);
        EXPECT_EQ(p.bytes_per_line, c.row_bytes);
    }
}

// The end of a batch as SANE front ends expect it: after the last page, sane_start reports
// the empty feeder (NO_DOCS) and makes no page current; a read after it gets NO_DOCS too.
// The same when the device ends the job before a first page, and for a flatbed's one page.
// A job the device ended by itself is never aborted (the first case's second job may still
// run at sane_close, so it is not asked).
TEST(Delivery, EndOfBatchCallTable) {
    enum Call { START, READ_PAGE, READ, CANCEL };
    struct Step {
        Call call;
        SANE_Status expect;
    };
    struct Case {
        const char *name;
        const char *conf;
        const char *source;
        std::vector<Step> steps;
        bool never_aborted;
    } cases[] = {
        {"feeder, 2 sheets",
         "sheets = 2\n",
         kFeederLeft,
         {{START, SANE_STATUS_GOOD},
          {READ_PAGE, SANE_STATUS_EOF},
          {START, SANE_STATUS_GOOD},
          {READ_PAGE, SANE_STATUS_EOF},
          {START, SANE_STATUS_NO_DOCS},
          {READ, SANE_STATUS_NO_DOCS},
          {START, SANE_STATUS_NO_DOCS},
          {CANCEL, SANE_STATUS_GOOD},
          {READ, SANE_STATUS_CANCELLED},
          {START, SANE_STATUS_GOOD}},
         false},
        {"empty feeder",
         "allend_before_pages = 1\n",
         kFeederLeft,
         {{START, SANE_STATUS_NO_DOCS}, {READ, SANE_STATUS_NO_DOCS}, {START, SANE_STATUS_NO_DOCS}},
         true},
        // One sheet a job: the start after it ends the finished job and scans anew.
        {"flatbed, a page a scan",
         "",
         "FlatBed",
         {{START, SANE_STATUS_GOOD},
          {READ_PAGE, SANE_STATUS_EOF},
          {START, SANE_STATUS_GOOD},
          {READ_PAGE, SANE_STATUS_EOF}},
         false}, // the close may find the second scan still running
        // One sheet a job: the start after it ends the finished job and scans anew.
        {"card slot, a card a scan",
         "",
         "Card Slot",
         {{START, SANE_STATUS_GOOD},
          {READ_PAGE, SANE_STATUS_EOF},
          {START, SANE_STATUS_GOOD},
          {READ_PAGE, SANE_STATUS_EOF}},
         false}, // the close may find the second scan still running
        // The device's page counter at its top: the end-of-page test must not overflow.
        {"page number 2147483647, then the counter wraps",
         "sheets = 2\npage_numbers = 2147483647\n",
         kFeederLeft,
         {{START, SANE_STATUS_GOOD},
          {READ_PAGE, SANE_STATUS_EOF},
          {START, SANE_STATUS_GOOD},
          {READ_PAGE, SANE_STATUS_EOF},
          {START, SANE_STATUS_NO_DOCS}},
         true},
        {"one page numbered 2147483647",
         "sheets = 1\npage_numbers = 2147483647\n",
         kFeederLeft,
         {{START, SANE_STATUS_GOOD}, {READ_PAGE, SANE_STATUS_EOF}, {START, SANE_STATUS_NO_DOCS}},
         true},
        // A skipped page at the top of the counter: the page after the wrap is whole.
        {"skipped page 2147483647, then the counter wraps",
         "sheets = 3\npage_numbers = 2147483645\nskip_page = 3\n",
         "Automatic Document Feeder(left aligned,Duplex)",
         {{START, SANE_STATUS_GOOD},
          {READ_PAGE, SANE_STATUS_EOF},
          {START, SANE_STATUS_GOOD},
          {READ_PAGE, SANE_STATUS_EOF},
          {START, SANE_STATUS_GOOD},
          {READ_PAGE, SANE_STATUS_EOF},
          {START, SANE_STATUS_GOOD},
          {READ_PAGE, SANE_STATUS_EOF},
          {START, SANE_STATUS_GOOD},
          {READ_PAGE, SANE_STATUS_EOF},
          {START, SANE_STATUS_NO_DOCS}},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.conf);
        ASSERT_EQ(s.set_text(optScanSrc, c.source), SANE_STATUS_GOOD);
        s.set_area(0, 0, 20, 20);
        int n = 0;
        for (const Step &step : c.steps) {
            SCOPED_TRACE(n++);
            SANE_Byte buf[256];
            SANE_Int len = 5;
            switch (step.call) {
            case START:
                EXPECT_EQ(sane_start(s.h), step.expect);
                break;
            case READ_PAGE: {
                scanfix::PageRead page = scanfix::read_page(s.h, 4096);
                EXPECT_EQ(page.last, step.expect);
                SANE_Parameters p;
                ASSERT_EQ(sane_get_parameters(s.h, &p), SANE_STATUS_GOOD);
                EXPECT_EQ(page.bytes.size(), static_cast<size_t>(p.bytes_per_line) * p.lines);
            } break;
            case READ:
                EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), step.expect);
                EXPECT_EQ(len, 0);
                break;
            case CANCEL:
                sane_cancel(s.h);
                break;
            }
        }
        expect_sdk_pages_balanced(finish_and_capture(s));
        if (c.never_aborted) {
            EXPECT_TRUE(scanfix::trace_lines("AbortScanning").empty());
        }
    }
}

// A jam on the third sheet: pages 1 and 2 come through, the third start reports the jam.
TEST(Delivery, JamEndsTheBatchAfterTheGoodPages) {
    Session s("sheets = 5\nerror_on_page = 3:0x01000091\n");
    s.small_feeder_batch();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        EXPECT_EQ(scanfix::read_page(s.h, 65536).last, SANE_STATUS_EOF);
    }
    EXPECT_EQ(sane_start(s.h), SANE_STATUS_JAMMED);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

TEST(Delivery, CancelInTheMiddleOfABatch) {
    scanfix::LogOn log;
    Session s("sheets = 5\nwaiting_next_page_ms = 100\n");
    cancel_in_page_two(s); // the reading thread aborts the device's scan
    SANE_Byte buf[256];
    SANE_Int len = 7;
    EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), SANE_STATUS_CANCELLED); // releases the job
    EXPECT_EQ(len, 0);
    EXPECT_EQ(scanfix::released_jobs(), 1);
    EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), SANE_STATUS_CANCELLED);
    EXPECT_EQ(scanfix::trace_lines("AbortScanning").size(), 1u);
    // No sheet after the abort: the pages handed out (2, perhaps 3) all went back.
    const size_t fed = scanfix::trace_lines("ReadImageData page=").size();
    EXPECT_LE(fed, 3u);
    EXPECT_EQ(scanfix::trace_lines("FreeImageData").size(), fed);
    expect_sdk_pages_balanced(finish_and_capture(s));
}

TEST(Delivery, RepeatedJobsOnOneHandle) {
    scanfix::LogOn log;
    Session s("");
    ASSERT_EQ(s.set_word(optResolution, 100), SANE_STATUS_GOOD);
    s.set_area(0, 0, 30, 20);
    std::vector<unsigned char> first;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(sane_start(s.h), SANE_STATUS_GOOD);
        PageRead r = scanfix::read_page(s.h, 8192);
        EXPECT_EQ(r.last, SANE_STATUS_EOF);
        ASSERT_FALSE(r.bytes.empty());
        if (round == 0)
            first = r.bytes;
        EXPECT_TRUE(r.bytes == first);
        sane_cancel(s.h);
        EXPECT_EQ(scanfix::released_jobs(), round) << "released by the next start, not the cancel";
    }
    expect_sdk_pages_balanced(finish_and_capture(s));
}

TEST(Delivery, JobsThatNeverDeliverAPage) {
    struct Case {
        const char *name;
        const char *conf;
    } cases[] = {
        {"device refuses the scan", "start_result = 0x70210014\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.conf);
        EXPECT_EQ(sane_start(s.h), SANE_STATUS_INVAL);
        SANE_Byte buf[64];
        SANE_Int len = 5;
        EXPECT_EQ(sane_read(s.h, buf, sizeof buf, &len), SANE_STATUS_INVAL);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(sane_start(s.h), SANE_STATUS_INVAL); // tried again, same answer
    }
}

TEST(ReadingThread, PageTimeOutByResolution) {
    const std::pair<int, int> table[] = {{75, 10}, {299, 10}, {300, 30}, {600, 30}, {601, 120}, {1200, 120}};
    for (const auto &t : table)
        EXPECT_EQ(scan_page_timeout_seconds(t.first), t.second) << t.first << " dpi";
}

} // namespace
