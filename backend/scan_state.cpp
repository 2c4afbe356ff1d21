// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The one transition function of each of the job's two state machines (scan_engine.h draws
// them): a change that the drawing has no arrow for is refused and reported.
#include "scan_engine.h"
#include "writelog.h"

static const char kModule[] = "scan";

#define DETECT() error_detect(kModule, __LINE__)

namespace {

bool batch_arrow(BatchState from, BatchState to) {
    switch (to) {
    case BATCH_IDLE:
        return from == BATCH_FAILED || from == BATCH_RELEASING;
    case BATCH_FAILED:
        return from == BATCH_IDLE || from == BATCH_FAILED || from == BATCH_RELEASING;
    case BATCH_STARTING:
        return from == BATCH_IDLE || from == BATCH_FAILED;
    case BATCH_NO_PAGE:
        return from == BATCH_STARTING || from == BATCH_PAGE;
    case BATCH_PAGE:
        return from == BATCH_NO_PAGE;
    case BATCH_OVER:
        return from == BATCH_NO_PAGE;
    case BATCH_RELEASING:
        return from == BATCH_STARTING || from == BATCH_NO_PAGE || from == BATCH_PAGE || from == BATCH_OVER;
    }
    return false;
}

bool reader_arrow(ReaderState from, ReaderState to) {
    switch (to) {
    case READER_NONE:
        return from == READER_READING || from == READER_HOLDING; // not made, or joined
    case READER_READING:
        return from == READER_NONE;
    case READER_CLOSED:
        return from == READER_READING;
    case READER_DRAINING:
        return from == READER_READING || from == READER_CLOSED;
    case READER_HOLDING:
        return from == READER_READING || from == READER_CLOSED || from == READER_DRAINING;
    }
    return false;
}

} // namespace

bool batch_move(ScanJob *job, BatchState to, int failure) {
    const BatchState from = batch_state(job);
    if (!batch_arrow(from, to)) {
        DETECT();
        return false;
    }
    job->failure = to == BATCH_FAILED ? failure : SANE_STATUS_GOOD;
    job->batch.store(to);
    return true;
}

bool reader_move(ScanJob *job, ReaderState to) {
    const ReaderState from = reader_state(job);
    if (!reader_arrow(from, to)) {
        DETECT();
        return false;
    }
    job->reader.store(to);
    return true;
}
