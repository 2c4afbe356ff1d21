// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The transitions of a scan job, in one place: the job's state machine (the front end's
// events) and the reading thread's (its outcomes), each one table that docs/architecture.md
// shows (a test holds the document against these tables). An arrow that a table refuses
// fails the event: the caller answers an error status, the log line names the state, the
// event and the caller, and a debug build stops. Here also what the reading thread records
// (why the reading ended) and the give-back of the SDK, which a job does once.
#include <cassert>

#include "scan_engine.h"
#include "sdk_owner.h"
#include "writelog.h"

static const char kModule[] = "scan";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)
#define DETECT() error_detect(kModule, __LINE__)

const char *const kJobStateNames[JOB_STATE_COUNT] = {"IDLE", "FAILED", "STARTING", "NO_PAGE",
                                                     "PAGE", "OVER",   "RELEASING"};
const char *const kJobEventNames[JOB_EVENT_COUNT] = {
    "start", "started", "page taken", "page left", "batch over", "release", "released", "failed released"};
const char *const kReaderStateNames[READER_STATE_COUNT] = {"NONE", "READING", "CLOSED", "DRAINING",
                                                           "HOLDING"};
const char *const kReaderOutcomeNames[READER_OUTCOME_COUNT] = {"thread made", "thread gone", "queue closed",
                                                               "aborted", "device done"};

namespace {
const signed char N = -1; // no arrow
const signed char I = JOB_IDLE, F = JOB_FAILED, S = JOB_STARTING, NP = JOB_NO_PAGE, P = JOB_PAGE,
                  O = JOB_OVER, R = JOB_RELEASING;
const signed char RN = READER_NONE, RR = READER_READING, RC = READER_CLOSED, RD = READER_DRAINING,
                  RH = READER_HOLDING;
} // namespace

// Rows: the state; columns: the event (JobEvent order); each cell the state it leads to.
const signed char kJobArrows[JOB_STATE_COUNT][JOB_EVENT_COUNT] = {
    //        start started taken left  over  release released failed released
    /* IDLE */ {S, N, N, N, N, N, N, N},
    /* FAILED */ {S, N, N, N, N, N, N, N},
    /* STARTING */ {N, NP, N, N, N, R, N, N},
    /* NO_PAGE */ {N, N, P, N, O, R, N, N},
    /* PAGE */ {N, N, N, NP, N, R, N, N},
    /* OVER */ {N, N, N, N, N, R, N, N},
    /* RELEASING */ {N, N, N, N, N, N, I, F},
};

// Rows: the reading thread's state; columns: its outcome (ReaderOutcome order).
const signed char kReaderArrows[READER_STATE_COUNT][READER_OUTCOME_COUNT] = {
    //          made gone closed aborted done
    /* NONE */ {RR, N, N, N, N},
    /* READING */ {N, RN, RC, RD, RH},
    /* CLOSED */ {N, N, N, RD, RH},
    /* DRAINING */ {N, N, N, N, RH},
    /* HOLDING */ {N, RN, N, N, N},
};

bool job_event(ScanJob *job, JobEvent event, const char *caller) {
    const JobState from = job_state(job);
    const signed char to = kJobArrows[from][event];
    if (to == N) {
        LOG("refused: state %s, event %s, caller %s\n", kJobStateNames[from], kJobEventNames[event], caller);
        DETECT();
        assert(!"a job event the table refuses");
        return false;
    }
    job->batch.store(to);
    return true;
}

bool reader_reports(ScanJob *job, ReaderOutcome outcome, const char *caller) {
    const ReaderState from = reader_state(job);
    const signed char to = kReaderArrows[from][outcome];
    if (to == N) {
        LOG("refused: reader %s, outcome %s, caller %s\n", kReaderStateNames[from],
            kReaderOutcomeNames[outcome], caller);
        DETECT();
        assert(!"a reader outcome the table refuses");
        return false;
    }
    job->reader.store(to);
    return true;
}

void reader_record_end(ScanJob *job, ReadEnd why) {
    int none = READ_END_NONE;
    job->read_end.compare_exchange_strong(none, why);
}

void job_give_back_sdk(ScanJob *job) {
    if (job->sdk_held.exchange(0) == 1)
        sdk_job_release(job);
}
