// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// job_plan: one plan of a job for the job start and the parameters, and the refresh of the
// device's answers it is planned from. The refresh is the only code here that reads a file or
// asks the SDK; the plan and the parameters read memory only.
#include "job_plan.h"

#include <cstring>
#include <unistd.h>

#include "ini.h"
#include "paths.h"
#include "settle.h"
#include "writelog.h"
#include "wqsdkwrapper.h"

static const char kModule[] = "option";
// The refresh at a job start writes the job start's lines, under the scan job's module.
static const char kStartModule[] = "scan";

#define START_LOG(...) writelog(kStartModule, __LINE__, 3, __VA_ARGS__)

namespace {

PushDecision decide(const DevCap &cap, const DeviceAnswers &a) {
    return decide_push_scan(cap, a.callerapp, a.skeyapp, a.dsenable);
}

// The running program's path and the settings file's two push-scan keys.
void read_push_scan_inputs(DeviceAnswers *a) {
    ssize_t n = readlink(TAMRIX_SELF_EXE, a->callerapp, sizeof a->callerapp - 1);
    a->callerapp[n > 0 ? n : 0] = '\0';
    if (get_inifile_string("SKEYAPP", a->skeyapp, sizeof a->skeyapp, "") == nullptr)
        a->skeyapp[0] = '\0';
    a->dsenable = get_inifile_int("SKEYDSENABLE", 0);
}

// The device's own push settings (GetPushScanParameter); unknown when not valid.
void ask_push_settings(DeviceAnswers *a) {
    PushScanParam record;
    memset(&record, 0, sizeof record);
    if (wqsdkwrapper_GetPushScanParameter(1, &record) == 0 && record.valid != 0) {
        a->push_duplex_known = 1;
        a->push_duplex_type = record.duplexType;
    }
}

} // namespace

JobPlan plan_job(const ScanSettings &settings, const DevCap &cap, const DeviceAnswers &answers,
                 PlanFor purpose, FILE *margin_log) {
    JobPlan plan;
    plan.decision = decide(cap, answers);
    plan.push = PushScan{plan.decision.push, false, 0};
    if (plan.push.on && answers.push_duplex_known != 0) {
        plan.push.duplex_known = true;
        plan.push.duplex_type = answers.push_duplex_type;
    }
    plan.feeder_loaded = answers.feeder_loaded != 0 && (purpose == PlanFor::start || plan.push.on);
    plan.build = build_scan_param(settings, cap, plan.push, plan.feeder_loaded, margin_log);
    scan_param_page_size(plan.build.param, &plan.pixels_per_line, &plan.lines);
    return plan;
}

void refresh_device_answers(My_Scanner *h, PlanFor purpose) {
    if (h == nullptr || h->dev_cap == nullptr)
        return;
    DeviceAnswers *a = &h->answers;
    read_push_scan_inputs(a);
    const PushDecision decision = decide(*h->dev_cap, *a);
    if (purpose == PlanFor::start) {
        START_LOG("callerapp = [%s]\nskeyapp = [%s]\ndsenable = %d\n", a->callerapp, a->skeyapp, a->dsenable);
        START_LOG("%s", decision.why);
    }
    a->push_duplex_known = 0;
    a->push_duplex_type = 0;
    if (decision.push) {
        ask_push_settings(a);
        if (purpose == PlanFor::start && a->push_duplex_known != 0 && a->push_duplex_type != 0)
            START_LOG("wqsdkwrapper_StartScanning PushScan duplex\n");
    }
    a->feeder_loaded = (purpose == PlanFor::start || decision.push) && wqsdkwrapper_IsAdfInserted() ? 1 : 0;
}

SANE_Status my_sane_get_parameters(My_Scanner *h, SANE_Parameters *p) {
    if (h == nullptr || p == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    const ScanSettings &s = h->settings;
    SANE_Int pixels_per_line = static_cast<SANE_Int>(s.right_px - s.left_px);
    SANE_Int lines = static_cast<SANE_Int>(s.bottom_px - s.top_px);
    int mode = -1;
    if (h->dev_cap != nullptr) {
        const JobPlan plan = plan_job(s, *h->dev_cap, h->answers, PlanFor::parameters);
        pixels_per_line = plan.pixels_per_line;
        lines = plan.lines;
        mode = s.mode_id;
    }
    sane_parameters_of(mode, pixels_per_line, lines, p);
    return SANE_STATUS_GOOD;
}
