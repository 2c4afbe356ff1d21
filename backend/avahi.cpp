// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// avahi: the result list of one mDNS browse (services of the maker, one entry per address)
// and the critical-section helpers guarding it.
#include "avahi.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "writelog.h"

// Stores what one browse finds in a single heap block that grows by AVAHI_DEVICE_LIST_STEP
// entries, with a recursive mutex allocated beside it. A caller makes the list, registers each
// service and goes on with the pointer it gets back, since growth can move the block. Registration
// holds the lock while it checks the lengths, looks for the address and appends. Release destroys
// the mutex and then the block, so no one may still be using the list by then.
static const char kModule[] = "avahi";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)
#define DETECT() error_detect(kModule, __LINE__)

void InitializeCriticalSection(pthread_mutex_t *mutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive because registration calls check_sane_avahi_device_in_list with the lock held and
    // that function locks again; with a normal mutex the thread would wait for itself.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void EnterCriticalSection(pthread_mutex_t *mutex) {
    pthread_mutex_lock(mutex);
}

void LeaveCriticalSection(pthread_mutex_t *mutex) {
    pthread_mutex_unlock(mutex);
}

// Counts from the offset of entries, since sizeof the struct already includes one entry. An entry
// takes 128 + 40 + 64 = 232 bytes, so 16 entries need 3712 bytes plus the offset.
static size_t list_bytes(int capacity) {
    return offsetof(avahi_device_list, entries) + sizeof(avahi_device_entry) * static_cast<size_t>(capacity);
}

avahi_device_list *new_avahi_device_list(void) {
    size_t bytes = list_bytes(AVAHI_DEVICE_LIST_STEP);
    avahi_device_list *list = static_cast<avahi_device_list *>(calloc(1, bytes));
    if (!list)
        return nullptr;
    // The mutex gets its own allocation: realloc may move the list, and a pthread mutex must stay
    // at the address where it was initialised.
    list->lock = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
    if (!list->lock) {
        free(list);
        return nullptr;
    }
    InitializeCriticalSection(list->lock);
    list->capacity = AVAHI_DEVICE_LIST_STEP;
    list->count = 0;
    list->size = static_cast<int>(bytes);
    return list;
}

// Length of `text`, looking at no more than `limit` characters.
static size_t bounded_length(const char *text, size_t limit) {
    const void *end = memchr(text, '\0', limit);
    return end ? static_cast<size_t>(static_cast<const char *>(end) - text) : limit;
}

// Returns the list to use from now on, also for an address it already holds, or null when the
// service was not accepted. After null the old pointer still holds the earlier entries and remains
// the caller's to free.
avahi_device_list *register_avahi_device_list(const char *model, const char *address, const char *name,
                                              avahi_device_list *list) {
    if (!list) {
        LOG("register_avahi_device_list: ERROR Invalid list 1 \n");
        DETECT();
        return nullptr;
    }
    if (!model)
        model = "";
    if (!address)
        address = "";
    if (!name)
        name = "";

    pthread_mutex_t *lock = list->lock; // the block may move below; the lock does not
    EnterCriticalSection(lock);
    avahi_device_list *result = nullptr;
    // Texts that do not fit are turned away, not cut: a model of 63 characters passes, one of 64
    // fails because its terminator would have no room.
    if (bounded_length(model, AVAHI_DEVICE_MODEL_SIZE) >= AVAHI_DEVICE_MODEL_SIZE) {
        LOG("register_avahi_device_list: ERROR Invalid model %s\n", model);
        DETECT();
    } else if (bounded_length(address, AVAHI_DEVICE_ADDRESS_SIZE) >= AVAHI_DEVICE_ADDRESS_SIZE) {
        LOG("register_avahi_device_list: ERROR Invalid IP %s\n", address);
        DETECT();
    } else if (bounded_length(name, AVAHI_DEVICE_NAME_SIZE) >= AVAHI_DEVICE_NAME_SIZE) {
        LOG("register_avahi_device_list: ERROR Invalid name %s\n", name);
        DETECT();
    } else if (list->count > list->capacity || list->count < 0) {
        LOG("register_avahi_device_list: ERROR Invalid list 2 num = %d max= %d\n", list->count,
            list->capacity);
        DETECT();
    } else if (check_sane_avahi_device_in_list(address, list)) {
        result = list; // already known under this address
    } else {
        if (list->count == list->capacity) {
            int capacity = list->capacity + AVAHI_DEVICE_LIST_STEP;
            size_t bytes = list_bytes(capacity);
            void *grown = realloc(list, bytes);
            if (!grown) {
                LOG("register_avahi_device_list: ERROR cannot allocate memory\n");
                DETECT();
                LeaveCriticalSection(lock);
                return nullptr;
            }
            list = static_cast<avahi_device_list *>(grown);
            // list->capacity is still the old value here, so growth from 16 to 32 clears entries
            // 16 to 31; raising it first would clear past the end of the block.
            memset(&list->entries[list->capacity], 0, sizeof(avahi_device_entry) * AVAHI_DEVICE_LIST_STEP);
            list->capacity = capacity;
            list->size = static_cast<int>(bytes);
        }
        avahi_device_entry *entry = &list->entries[list->count];
        snprintf(entry->name, sizeof entry->name, "%s", name);
        snprintf(entry->address, sizeof entry->address, "%s", address);
        snprintf(entry->model, sizeof entry->model, "%s", model);
        list->count++;
        result = list;
    }
    LeaveCriticalSection(lock);
    return result;
}

int check_sane_avahi_device_in_list(const char *address, avahi_device_list *list) {
    if (!address || !list)
        return 0;
    int found = 0;
    EnterCriticalSection(list->lock);
    for (int i = 0; i < list->count && i < list->capacity; ++i) {
        if (strcmp(list->entries[i].address, address) == 0) {
            found = 1;
            break;
        }
    }
    LeaveCriticalSection(list->lock);
    return found;
}

int free_avahi_device_list(avahi_device_list *list) {
    if (!list)
        return 0;
    if (list->lock) {
        pthread_mutex_destroy(list->lock);
        free(list->lock);
    }
    free(list);
    return 0;
}
