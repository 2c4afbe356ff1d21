// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The SANE entry points of the backend. Each one logs, hands the work to the module that
// owns it, keeps the handle's scan flags and read counter, and returns a SANE status.
// Every operation is exported twice: as sane_tamrix4_* (looked up by the SANE meta-backend)
// and under its plain SANE name, which forwards unchanged.
#include <cstring>
#include <new>
#include <pthread.h>
#include <sane/sane.h>

#include "bugchk.h"
#include "device.h"
#include "ini.h"
#include "option.h"
#include "option_values.h"
#include "sanei_debug.h"
#include "scan_delivery.h"
#include "scan_job.h"
#include "settle.h"
#include "tamrix4.h"
#include "writelog.h"

static const char kModule[] = "tamrix4";

#define LOG(...) writelog(kModule, __LINE__, 0, __VA_ARGS__)

namespace {

const SANE_Int kVersionCode = SANE_VERSION_CODE(1, 0, 1);

My_Scanner *scanner_of(SANE_Handle handle) {
    return static_cast<My_Scanner *>(handle);
}

// Open handles, so that sane_exit can close what the front end left open, and the calls
// running on each: sane_close takes the handle off the list (no new call gets it), cancels
// its job and waits until the calls already running on it have returned before it frees it.
pthread_mutex_t g_open_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_calls_done = PTHREAD_COND_INITIALIZER;
My_Scanner *g_open_handles = nullptr;

void handle_opened(My_Scanner *handle) {
    pthread_mutex_lock(&g_open_lock);
    handle->next_open = g_open_handles;
    g_open_handles = handle;
    pthread_mutex_unlock(&g_open_lock);
}

// Under g_open_lock: takes the handle off the list; false when it is not on it.
bool unlink_open_handle(My_Scanner *handle) {
    for (My_Scanner **pp = &g_open_handles; *pp != nullptr; pp = &(*pp)->next_open) {
        if (*pp == handle) {
            *pp = handle->next_open;
            handle->next_open = nullptr;
            return true;
        }
    }
    return false;
}

// Takes an open handle off the list once the calls running on it have returned (a running
// job is cancelled so that they do); false when the handle is not open.
bool handle_forget(My_Scanner *handle) {
    pthread_mutex_lock(&g_open_lock);
    const bool open = unlink_open_handle(handle);
    if (open && handle->calls_in_flight > 0) {
        scan_cancel_request(handle);
        while (handle->calls_in_flight > 0)
            pthread_cond_wait(&g_calls_done, &g_open_lock);
    }
    pthread_mutex_unlock(&g_open_lock);
    return open;
}

// One call on a handle, from its start to its return. `s` is null when the handle is not
// open (closed meanwhile, or never opened): the call then touches nothing.
struct HandleCall {
    My_Scanner *s = nullptr;
    explicit HandleCall(SANE_Handle handle) {
        My_Scanner *wanted = static_cast<My_Scanner *>(handle);
        pthread_mutex_lock(&g_open_lock);
        for (My_Scanner *p = g_open_handles; p != nullptr; p = p->next_open) {
            if (p == wanted) {
                s = p;
                s->calls_in_flight += 1;
                break;
            }
        }
        pthread_mutex_unlock(&g_open_lock);
    }
    ~HandleCall() {
        if (s == nullptr)
            return;
        pthread_mutex_lock(&g_open_lock);
        if (--s->calls_in_flight == 0)
            pthread_cond_broadcast(&g_calls_done);
        pthread_mutex_unlock(&g_open_lock);
    }
    HandleCall(const HandleCall &) = delete;
    HandleCall &operator=(const HandleCall &) = delete;
};

// Any handle still open, or null.
My_Scanner *any_open_handle() {
    pthread_mutex_lock(&g_open_lock);
    My_Scanner *h = g_open_handles;
    pthread_mutex_unlock(&g_open_lock);
    return h;
}

// Gives back what sane_open made for the handle: the scan engine's record (a running job
// ended first), option table and DevCap record, the device name copy, the mutex and the
// record itself.
void release_handle(My_Scanner *s) {
    scan_handle_closing(s);
    clearOptions(s);
    if (s->device_name != nullptr) {
        bugchk_free(s->device_name, __LINE__, kModule);
        s->device_name = nullptr;
    }
    pthread_mutex_destroy(&s->mutex);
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
    // Handles still open are closed first: their reading threads end before the SDK goes.
    for (My_Scanner *open = any_open_handle(); open != nullptr; open = any_open_handle())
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
    pthread_mutex_init(&s->mutex, nullptr); // first: release_handle destroys it

    // One way out for every failure: release_handle gives back whatever was made.
    SANE_Status status = SANE_STATUS_GOOD;
    s->dev_cap = static_cast<DevCap *>(bugchk_malloc(sizeof(DevCap), __LINE__, kModule));
    if (s->dev_cap != nullptr)
        s->device_name = bugchk_strdup(devicename != nullptr ? devicename : "", __LINE__, kModule);
    if (s->dev_cap == nullptr || s->device_name == nullptr)
        status = SANE_STATUS_NO_MEM;
    else if (open_my_scanner_function(s, s->device_name) != SANE_STATUS_GOOD ||
             InitOptions(s) != SANE_STATUS_GOOD)
        status = SANE_STATUS_INVAL;
    else if (scan_handle_open(s) != 0)
        status = SANE_STATUS_NO_MEM;
    if (status != SANE_STATUS_GOOD) {
        release_handle(s);
        error_detect(kModule, __LINE__);
        return status;
    }

    // Handed out only now: after a failure the caller has nothing to release.
    *handle = s;
    handle_opened(s); // sane_exit closes what the front end leaves open
    LOG("<<< sane_open end : status = %d", 0);
    return SANE_STATUS_GOOD;
}

extern "C" void sane_tamrix4_close(SANE_Handle handle) {
    LOG("<<< sane_close start >>> ");
    My_Scanner *s = scanner_of(handle);
    if (!handle_forget(s)) {
        error_detect(kModule, __LINE__); // not an open handle: nothing to close
        return;
    }
    release_handle(s); // ends a running job before anything is freed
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
    SANE_Status status = params != nullptr && scan_job_parameters(s, params)
                             ? SANE_STATUS_GOOD
                             : my_sane_get_parameters(s, params);
    LOG("<<< my_sane_get_parameters end (%x)(bytes_per_line=%d, lines=%d) >>> ",
        static_cast<unsigned>(status), params != nullptr ? params->bytes_per_line : 0,
        params != nullptr ? params->lines : 0);
    return status;
}

// ---------------------------------------------------------------- scanning

extern "C" SANE_Status sane_tamrix4_start(SANE_Handle handle) {
    LOG("<<< sane_start start >>> ");
    HandleCall call(handle);
    My_Scanner *s = call.s;
    if (s == nullptr) {
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    SANE_Status status = my_sane_start(s);
    s->read_count = 0;
    LOG("<<< sane_start End %d >>> ", static_cast<int>(status));
    return status;
}

extern "C" SANE_Status sane_tamrix4_read(SANE_Handle handle, SANE_Byte *data, SANE_Int max_length,
                                         SANE_Int *length) {
    HandleCall call(handle);
    My_Scanner *s = call.s;
    if (s == nullptr) {
        if (length != nullptr)
            *length = 0;
        error_detect(kModule, __LINE__);
        return SANE_STATUS_INVAL;
    }
    SANE_Status status = my_sane_read(s, data, max_length, length);
    if (status == SANE_STATUS_GOOD) {
        ++s->read_count; // a page of many reads leaves one summary line
        return status;
    }
    if (s->read_count != 0)
        LOG("sane_read(1)  x %d \n", s->read_count);
    s->read_count = 0;
    LOG("<<< sane_read  >>>  return %x", static_cast<unsigned>(status));
    return status;
}

extern "C" void sane_tamrix4_cancel(SANE_Handle handle) {
    // Only the request and a wake-up: sane_cancel may come from a signal handler or another
    // thread while a call runs, so it frees, joins, locks and logs nothing. The job is
    // released at the front end's next sane_start, sane_read, sane_close or sane_exit.
    my_sane_cancel(scanner_of(handle));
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

extern "C" SANE_Status sane_read(SANE_Handle handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length) {
    return sane_tamrix4_read(handle, data, max_length, length);
}

extern "C" void sane_cancel(SANE_Handle handle) {
    sane_tamrix4_cancel(handle);
}

extern "C" SANE_Status sane_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
    return sane_tamrix4_set_io_mode(handle, non_blocking);
}

extern "C" SANE_Status sane_get_select_fd(SANE_Handle handle, SANE_Int *fd) {
    return sane_tamrix4_get_select_fd(handle, fd);
}
