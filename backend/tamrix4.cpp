// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The SANE entry points of the backend. Each one logs, hands the work to the module that
// owns it, keeps the handle's read counter, and returns a SANE status. Every operation is
// exported twice: as sane_tamrix4_* (looked up by the SANE meta-backend) and under its plain
// SANE name (another name of the same function where that is possible, else a call).
//
// The thread contract:
// - sane_cancel may come from any thread or a signal handler at any moment, also while a
//   call runs on the handle or while the handle is being closed. It takes no lock, allocates
//   nothing and writes no log line: it counts itself on the handle's slot, adds to the
//   job's cancel count and writes to the job's two eventfds. The handle's next call
//   writes its trace lines.
// - Every other call may run at the same time as calls on other handles. A front end
//   serialises its own calls on one handle, as the SANE standard assumes: no call runs on a
//   handle while it is being closed, cancels aside.
// - sane_close and sane_exit wait only for the cancels in flight on the handle (counted on
//   its slot), then end the handle's job and free the handle.
// - A handle is a value of the handle table (handle_table.h), never an address, and no value
//   comes twice: a call with a closed handle, or with one of before sane_exit, answers as
//   for a closed handle (SANE_STATUS_INVAL, or nothing) and touches no other handle. Any call
//   finds its handle without a lock.
// - A cancelled job gives the SDK back by itself (its reading thread, once every page is
//   back; a read that copies from one lets it go first), so another handle's open or start
//   waits at most for that (sdk_owner.h) and never ends another handle's job.
// - In a child made by fork, a job inherited from the parent is left alone: its sane_start
//   and sane_read answer SANE_STATUS_IO_ERROR at once, and the close frees the child's copy without
//   joining the parent's thread or touching its SDK job.
#include <atomic>
#include <cstring>
#include <new>
#include <sane/sane.h>

#include "bugchk.h"
#include "device.h"
#include "handle_table.h"
#include "ini.h"
#include "job_plan.h"
#include "option.h"
#include "option_values.h"
#include "sanei_debug.h"
#include "scan_job.h"
#include "scan_param.h"
#include "sdk_owner.h"
#include "tamrix4.h"
#include "writelog.h"

static const char kModule[] = "tamrix4";

#define LOG(...) writelog(kModule, __LINE__, 0, __VA_ARGS__)

namespace {

const SANE_Int kVersionCode = SANE_VERSION_CODE(1, 0, 1);

My_Scanner *scanner_of(SANE_Handle handle) {
    return static_cast<My_Scanner *>(handle);
}

// The lines of the cancels counted in `cancels_unlogged`, with the read counter they reset.
__attribute__((noinline)) void write_cancel_lines(My_Scanner *s) {
    for (int n = s->cancels_unlogged.exchange(0); n > 0; --n) {
        LOG("sane_read  x %d SUCCESS\n", s->read_count);
        if (s->read_count != 0)
            LOG("sane_read(2)  x %d \n", s->read_count);
        s->read_count = 0;
        LOG("sane_cancel start\n");
        writelog("scan", __LINE__, 3, "my_sane_cancel(SANE_Handle handle)\n");
        LOG("sane_cancel end");
    }
}

// The lines of the cancels made since the handle's latest call, written now on a front
// end's thread (sane_cancel itself writes nothing); a call with none to write looks once.
inline void log_cancels(My_Scanner *s) {
    if (s->cancels_unlogged.load(std::memory_order_relaxed) != 0)
        write_cancel_lines(s);
}

// One call on a handle (handle_table.h). `s` is null when the handle is not open (closed,
// or never opened): the call then touches nothing. The call first writes the lines of the
// cancels that came since the handle's latest call.
struct HandleCall {
    My_Scanner *s;
    explicit HandleCall(My_Scanner *scanner) : s(scanner) {
        if (s != nullptr)
            log_cancels(s);
    }
    explicit HandleCall(SANE_Handle handle) : HandleCall(scanner_of(handle_find(handle))) {}
};

// A job start's plan (scan_job.h), made by the handle once the SDK is the job's: the device's
// answers read afresh, the settled options the job keeps with the source it scans, and the
// ScanParam record.
bool plan_job_start(void *owner, ScanJobPlan *out) {
    My_Scanner *s = static_cast<My_Scanner *>(owner);
    if (s->dev_cap == nullptr)
        return false;
    refresh_device_answers(s, PlanFor::start);
    const JobPlan plan =
        plan_job(s->settings, *s->dev_cap, s->answers, PlanFor::start, debug_margin == 1 ? stderr : nullptr);
    out->settings = s->settings;
    out->settings.source_id = plan.build.source_id;
    out->param = plan.build.param;
    out->has_area = scan_param_has_area(out->param);
    const DevCap &cap = *s->dev_cap;
    out->margins[0] = static_cast<long>(cap.marginLeft);
    out->margins[1] = static_cast<long>(cap.marginTop);
    out->margins[2] = static_cast<long>(cap.marginRight);
    out->margins[3] = static_cast<long>(cap.marginBottom);
    return true;
}

// Gives back what sane_open made for the handle: the scan engine's job (a running job
// released first: its pages and the SDK go back), option table and DevCap record, the
// device name copy and the record itself.
void release_handle(My_Scanner *s) {
    scan_job_delete(s->job);
    s->job = nullptr;
    clearOptions(s);
    if (s->device_name != nullptr) {
        bugchk_free(s->device_name, __LINE__, kModule);
        s->device_name = nullptr;
    }
    s->~My_Scanner();
    bugchk_free(s, __LINE__, kModule);
}

} // namespace

// ---------------------------------------------------------------- start-up and shutdown

extern "C" SANE_Status sane_tamrix4_init(SANE_Int *version_code, SANE_Auth_Callback authorize) {
    (void)authorize;
    // The settings first: they read SANE_DEBUG_TAMRIX4, the channel of the version line.
    StartSettings settings = read_start_settings();
    if (version_code != nullptr) {
        *version_code = kVersionCode;
        sanei_debug_tamrix4_call(2, " version: %lx\n", static_cast<unsigned long>(kVersionCode));
    }
    loging_start(settings.logLevel);
    bugchk_start(settings.memchkChosen ? settings.memchkLevel : memchk);
    LOG("<<< sane_init start >>> ");
    int result = initializeTDevice();
    LOG("<<< sane_init end >>> ");
    return result == 0 ? SANE_STATUS_GOOD : SANE_STATUS_INVAL;
}

extern "C" void sane_tamrix4_exit(void) {
    LOG("<<< sane_exit start >>> ");
    // Handles still open are closed first (each after the cancels in flight on it): their
    // reading threads end before the SDK goes.
    for (void *open = handle_table_any(); open != nullptr; open = handle_table_any())
        sane_tamrix4_close(open);
    freeTDevice();
    if (devlist != nullptr) {
        bugchk_free(devlist, __LINE__, kModule);
        devlist = nullptr;
    }
    bugchk_end();
    LOG("<<< sane_exit end >>> ");
}

extern "C" SANE_Status sane_tamrix4_get_devices(const SANE_Device ***device_list, SANE_Bool local_only) {
    (void)local_only; // network scanners are always listed
    LOG("<<< sane_get_devices start >>> ");
    SANE_Status status = my_get_devices(device_list);
    LOG("<<< sane_get_devices end >>> ");
    return status;
}

// ---------------------------------------------------------------- handles

extern "C" SANE_Status sane_tamrix4_open(SANE_String_Const devicename, SANE_Handle *handle) {
    LOG("<<< sane_open start\n");
    if (handle == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }

    void *memory = bugchk_malloc(sizeof(My_Scanner), __LINE__, kModule);
    if (memory == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_NO_MEM;
    }
    My_Scanner *s = new (memory) My_Scanner(); // all fields zero

    // One way out for every failure: release_handle gives back whatever was made.
    SANE_Status status = SANE_STATUS_GOOD;
    s->dev_cap = static_cast<DevCap *>(bugchk_malloc(sizeof(DevCap), __LINE__, kModule));
    if (s->dev_cap != nullptr)
        s->device_name = bugchk_strdup(devicename != nullptr ? devicename : "", __LINE__, kModule);
    if (s->dev_cap == nullptr || s->device_name == nullptr) {
        status = SANE_STATUS_NO_MEM;
    } else {
        // The selection stays the open's until the handle is made (sdk_owner.h); while
        // another scanner's job holds the SDK the open is refused: SANE_STATUS_DEVICE_BUSY
        // (after a cancelled job's own release, which it waits for).
        sdk_open_hold();
        const SANE_Status opened = open_my_scanner_function(s, s->device_name);
        if (opened != SANE_STATUS_GOOD || InitOptions(s) != SANE_STATUS_GOOD)
            status = opened == SANE_STATUS_DEVICE_BUSY ? SANE_STATUS_DEVICE_BUSY : SANE_STATUS_INVAL;
        else
            refresh_device_answers(s, PlanFor::parameters); // what a job start asks, for the parameters
        sdk_open_unhold();
    }
    // Last: in the table the handle is open for every call (and sane_exit closes it).
    void *value = nullptr;
    if (status == SANE_STATUS_GOOD) {
        s->job = scan_job_new(s->device_index, ScanJobPlanner{plan_job_start, s});
        if (s->job == nullptr || (value = handle_table_add(s)) == nullptr)
            status = SANE_STATUS_NO_MEM;
    }
    if (status != SANE_STATUS_GOOD) {
        release_handle(s);
        error_detect(kModule, __LINE__);
        return status;
    }

    // Handed out only now: after a failure the caller has nothing to release.
    *handle = value;
    LOG("<<< sane_open end : status = %d", 0);
    return SANE_STATUS_GOOD;
}

extern "C" void sane_tamrix4_close(SANE_Handle handle) {
    HandleSlot *slot = handle_take_out(handle); // no new call gets the handle from here on
    if (slot == nullptr) {
        LOG("<<< sane_close start >>> ");
        error_detect(kModule, __LINE__); // not an open handle: nothing to close
        return;
    }
    My_Scanner *s = scanner_of(handle_slot_scanner(slot));
    // The cancels in flight on the handle finish before anything is freed; no other call
    // runs on it (the front end serialises its calls on one handle).
    handle_wait_cancels(slot);
    log_cancels(s);
    LOG("<<< sane_close start >>> ");
    release_handle(s); // ends a running job before anything is freed
    handle_slot_free(slot);
    LOG("<<< sane_close end >>> ");
}

// ---------------------------------------------------------------- options and parameters

extern "C" const SANE_Option_Descriptor *sane_tamrix4_get_option_descriptor(SANE_Handle handle,
                                                                            SANE_Int option) {
    HandleCall call(handle);
    if (call.s == nullptr || option < 0 || option >= NUM_OPTIONS)
        return nullptr;
    return &call.s->opt[option];
}

// The action code as the caller passed it. A C front end may pass any int, which the enum
// type cannot hold: the bytes are read as an int, never loaded as the enum.
static int action_code(const SANE_Action &action) {
    static_assert(sizeof(SANE_Action) == sizeof(int), "SANE_Action is an int");
    int code;
    std::memcpy(&code, &action, sizeof code);
    return code;
}

static SANE_Status control_option(SANE_Handle handle, SANE_Int option, int action, void *value,
                                  SANE_Int *info) {
    if (info != nullptr)
        *info = 0;
    HandleCall call(handle);
    if (call.s == nullptr || option < 0 || option >= NUM_OPTIONS) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    My_Scanner *s = call.s;
    switch (action) {
    case SANE_ACTION_GET_VALUE:
        return my_control_get_option(s, option, value);
    case SANE_ACTION_SET_VALUE:
        return my_control_set_option(s, option, value, info);
    case SANE_ACTION_SET_AUTO:
        error_detect(kModule, __LINE__);
        return SANE_STATUS_UNSUPPORTED;
    default:
        return SANE_STATUS_GOOD;
    }
}

extern "C" SANE_Status sane_tamrix4_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action,
                                                   void *value, SANE_Int *info) {
    return control_option(handle, option, action_code(action), value, info);
}

extern "C" SANE_Status sane_tamrix4_get_parameters(SANE_Handle handle, SANE_Parameters *params) {
    LOG("<<< sane_get_parameters start >>> ");
    HandleCall call(handle);
    My_Scanner *s = call.s;
    if (s == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    // While a job runs, the data it delivers decides; a change of options takes effect at
    // the next job.
    SANE_Status status = params != nullptr && scan_job_parameters(s->job, params)
                             ? SANE_STATUS_GOOD
                             : my_sane_get_parameters(s, params);
    LOG("<<< my_sane_get_parameters end (%x)(bytes_per_line=%d, lines=%d) >>> ",
        static_cast<unsigned>(status), params != nullptr ? params->bytes_per_line : 0,
        params != nullptr ? params->lines : 0);
    return status;
}

// ---------------------------------------------------------------- scanning

extern "C" SANE_Status sane_tamrix4_start(SANE_Handle handle) {
    My_Scanner *found = scanner_of(handle_find(handle));
    // The job's cancel count before anything else (the entry line too): a cancel from then on
    // belongs to the job this call starts or continues.
    const int cancels_at_entry = found != nullptr ? scan_job_cancels(found->job) : 0;
    LOG("<<< sane_start start >>> ");
    HandleCall call(found);
    My_Scanner *s = call.s;
    if (s == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    if (scan_job_inherited(s->job)) {
        // A child made by fork has a copy of its parent's job, but not its reading thread.
        LOG("<<< sane_start End %d >>> ", static_cast<int>(SANE_STATUS_IO_ERROR));
        return SANE_STATUS_IO_ERROR;
    }
    SANE_Status status = scan_job_next_page(s->job, cancels_at_entry);
    log_cancels(s); // a cancel that came while the call ran
    s->read_count = 0;
    LOG("<<< sane_start End %d >>> ", static_cast<int>(status));
    return status;
}

// A read on a handle that is not open (closed, or never opened).
__attribute__((noinline, cold)) static SANE_Status read_on_closed_handle(SANE_Int *length) {
    if (length != nullptr)
        *length = 0;
    error_detect(kModule, __LINE__);
    return SANE_STATUS_INVAL;
}

// A read that did not return SANE_STATUS_GOOD ends the page's reads: the cancels that came
// while it ran, the page's summary line, the return line.
__attribute__((noinline)) static SANE_Status read_ended(My_Scanner *s, SANE_Status status) {
    log_cancels(s);
    if (s->read_count != 0)
        LOG("sane_read(1)  x %d \n", s->read_count);
    s->read_count = 0;
    LOG("<<< sane_read  >>>  return %x", static_cast<unsigned>(status));
    return status;
}

// The read on the open handle's scanner. A page of many reads leaves one summary line. A
// cancel that came while a read copied its bytes is written by the handle's next call,
// first, as one that came between calls.
static inline SANE_Status read_on(My_Scanner *s, SANE_Byte *data, SANE_Int max_length, SANE_Int *length) {
    const SANE_Status status = scan_job_read(s->job, data, max_length, length);
    if (__builtin_expect(status != SANE_STATUS_GOOD, 0))
        return read_ended(s, status);
    ++s->read_count;
    return status;
}

// A read that first writes the lines of the cancels made since the handle's latest call.
__attribute__((noinline)) static SANE_Status read_after_cancels(My_Scanner *s, SANE_Byte *data,
                                                                SANE_Int max_length, SANE_Int *length) {
    write_cancel_lines(s);
    return read_on(s, data, max_length, length);
}

// What HandleCall does for the other calls, with all but the lookup, the one look at the
// cancels to write and the read itself out of line.
extern "C" SANE_Status sane_tamrix4_read(SANE_Handle handle, SANE_Byte *data, SANE_Int max_length,
                                         SANE_Int *length) {
    My_Scanner *s = scanner_of(handle_find(handle));
    if (__builtin_expect(s == nullptr, 0))
        return read_on_closed_handle(length);
    if (__builtin_expect(s->cancels_unlogged.load(std::memory_order_relaxed) != 0, 0))
        return read_after_cancels(s, data, max_length, length);
    return read_on(s, data, max_length, length);
}

extern "C" void sane_tamrix4_cancel(SANE_Handle handle) {
    // Only the request and a wake-up: sane_cancel may come from a signal handler or another
    // thread while a call runs, also while sane_close waits, so it frees, joins, locks, waits
    // and logs nothing. The job gives the SDK back by itself; the rest of it is released at
    // the front end's next sane_start, sane_read, sane_close or sane_exit, and the handle's
    // next call writes the cancel's lines.
    HandleSlot *slot = handle_enter_cancel(handle); // a closed handle is never touched
    if (slot == nullptr)
        return;
    My_Scanner *s = scanner_of(handle_slot_scanner(slot));
    s->cancels_unlogged.fetch_add(1);
    scan_job_cancel(s->job);
    handle_leave_cancel(slot);
}

extern "C" SANE_Status sane_tamrix4_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
    (void)handle;
    return non_blocking == SANE_TRUE ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD; // blocking reads only
}

extern "C" SANE_Status sane_tamrix4_get_select_fd(SANE_Handle handle, SANE_Int *fd) {
    (void)handle;
    (void)fd;
    error_detect(kModule, __LINE__);
    return SANE_STATUS_UNSUPPORTED;
}

// ---------------------------------------------------------------- plain SANE names

extern "C" SANE_Status sane_init(SANE_Int *version_code, SANE_Auth_Callback authorize) {
    return sane_tamrix4_init(version_code, authorize);
}

extern "C" void sane_exit(void) {
    sane_tamrix4_exit();
}

extern "C" SANE_Status sane_get_devices(const SANE_Device ***device_list, SANE_Bool local_only) {
    return sane_tamrix4_get_devices(device_list, local_only);
}

extern "C" SANE_Status sane_open(SANE_String_Const devicename, SANE_Handle *handle) {
    return sane_tamrix4_open(devicename, handle);
}

extern "C" void sane_close(SANE_Handle handle) {
    sane_tamrix4_close(handle);
}

extern "C" const SANE_Option_Descriptor *sane_get_option_descriptor(SANE_Handle handle, SANE_Int option) {
    return sane_tamrix4_get_option_descriptor(handle, option);
}

extern "C" SANE_Status sane_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action,
                                           void *value, SANE_Int *info) {
    return control_option(handle, option, action_code(action), value, info);
}

extern "C" SANE_Status sane_get_parameters(SANE_Handle handle, SANE_Parameters *params) {
    return sane_tamrix4_get_parameters(handle, params);
}

extern "C" SANE_Status sane_start(SANE_Handle handle) {
    return sane_tamrix4_start(handle);
}

// A front end calls sane_read once a chunk: its plain name is the prefixed one's address,
// with no call in between.
extern "C" SANE_Status sane_read(SANE_Handle handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length)
    __attribute__((alias("sane_tamrix4_read")));

extern "C" void sane_cancel(SANE_Handle handle) {
    sane_tamrix4_cancel(handle);
}

extern "C" SANE_Status sane_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
    return sane_tamrix4_set_io_mode(handle, non_blocking);
}

extern "C" SANE_Status sane_get_select_fd(SANE_Handle handle, SANE_Int *fd) {
    return sane_tamrix4_get_select_fd(handle, fd);
}
