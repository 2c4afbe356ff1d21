// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The engine's two state machines: the tables in docs/architecture.md are the code's tables,
// cell by cell, and an arrow that a table refuses fails its event and changes nothing.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "scan_engine.h"
#include "scan_fixture.h"
#include "scan_test_hooks.h"

namespace {

// The cells of a Markdown table between `|`, trimmed.
std::vector<std::string> cells(const std::string &line) {
    std::vector<std::string> out;
    size_t pos = line.find('|');
    while (pos != std::string::npos) {
        const size_t next = line.find('|', pos + 1);
        if (next == std::string::npos)
            break;
        std::string c = line.substr(pos + 1, next - pos - 1);
        const size_t a = c.find_first_not_of(' ');
        const size_t b = c.find_last_not_of(' ');
        out.push_back(a == std::string::npos ? "" : c.substr(a, b - a + 1));
        pos = next;
    }
    return out;
}

// The document's table whose first header cell is `corner`: row name -> column name -> cell.
using Table = std::map<std::string, std::map<std::string, std::string>>;
Table document_table(const std::string &corner, std::vector<std::string> *columns) {
    Table t;
    const std::vector<std::string> lines =
        harness::lines_of(harness::read_file(harness::source_dir() + "/docs/architecture.md"));
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> head = cells(lines[i]);
        if (head.empty() || head[0] != corner)
            continue;
        columns->assign(head.begin() + 1, head.end());
        for (size_t r = i + 2; r < lines.size() && lines[r].rfind("|", 0) == 0; ++r) {
            std::vector<std::string> row = cells(lines[r]);
            for (size_t c = 1; c < row.size() && c <= columns->size(); ++c)
                t[row[0]][(*columns)[c - 1]] = row[c];
        }
        break;
    }
    return t;
}

// Holds the document's table against the code's: the same columns in the same order, a row
// for every state, and in every cell the state the code's table leads to ("" for none).
template <size_t Rows, size_t Cols>
void expect_same(const std::string &corner, const signed char (&arrows)[Rows][Cols],
                 const char *const (&states)[Rows], const char *const (&events)[Cols]) {
    std::vector<std::string> columns;
    Table doc = document_table(corner, &columns);
    ASSERT_FALSE(doc.empty()) << "no table \"" << corner << "\" in docs/architecture.md";
    ASSERT_EQ(columns.size(), Cols);
    for (size_t e = 0; e < Cols; ++e)
        EXPECT_EQ(columns[e], events[e]) << "column " << e;
    EXPECT_EQ(doc.size(), Rows) << "rows of the document's table";
    for (size_t s = 0; s < Rows; ++s) {
        SCOPED_TRACE(states[s]);
        ASSERT_EQ(doc.count(states[s]), 1u) << "no row for the state";
        for (size_t e = 0; e < Cols; ++e) {
            const std::string want = arrows[s][e] < 0 ? "" : states[arrows[s][e]];
            EXPECT_EQ(doc[states[s]][events[e]], want) << "event " << events[e];
        }
    }
}

TEST(StateTables, TheDocumentShowsTheCodesTables) {
    expect_same("State \\ Event", kJobArrows, kJobStateNames, kJobEventNames);
    expect_same("Reader state \\ Outcome", kReaderArrows, kReaderStateNames, kReaderOutcomeNames);
}

// A job of the engine without a device, driven through its events: each refused arrow fails,
// leaves the state as it was and says so in the log with the state, the event and the
// caller; the arrows the table has go on.
TEST(StateTables, ARefusedArrowFailsItsEventAndChangesNothing) {
    scanfix::LogOn log;
    ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD); // the log on
    ScanJob *job = scan_test_job(5); // start, started: NO_PAGE
    ASSERT_NE(job, nullptr);
    EXPECT_FALSE(job_event(job, EVENT_RELEASED, "the test"));
    EXPECT_FALSE(job_event(job, EVENT_START, "the test"));
    EXPECT_EQ(job_state(job), JOB_NO_PAGE);
    EXPECT_FALSE(reader_reports(job, OUTCOME_DEVICE_DONE, "the test")); // no thread
    EXPECT_EQ(reader_state(job), READER_NONE);
    const std::string text = harness::read_file(TAMRIX_LOG_FILE);
    EXPECT_NE(text.find("refused: state NO_PAGE, event released, caller the test"), std::string::npos)
        << text;
    EXPECT_NE(text.find("refused: state NO_PAGE, event start, caller the test"), std::string::npos);
    EXPECT_NE(text.find("refused: reader NONE, outcome device done, caller the test"), std::string::npos);
    EXPECT_TRUE(job_event(job, EVENT_BATCH_OVER, "the test"));
    EXPECT_EQ(job_state(job), JOB_OVER);
    // The release from any running state, and once only.
    scan_job_release(job);
    EXPECT_EQ(job_state(job), JOB_IDLE);
    scan_job_release(job);
    EXPECT_EQ(job_state(job), JOB_IDLE);
    SANE_Byte buf[8];
    SANE_Int len = 3;
    EXPECT_EQ(scan_job_read(job, buf, sizeof buf, &len), SANE_STATUS_INVAL); // no page: an error
    EXPECT_EQ(len, 0);
    scan_job_delete(job);
    sane_exit();
}

} // namespace
