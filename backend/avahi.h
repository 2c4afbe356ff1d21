// Result list of one mDNS browse, and the browse itself.
#ifndef TAMRIX_BACKEND_AVAHI_H
#define TAMRIX_BACKEND_AVAHI_H

#include <pthread.h>

struct avahi_device_entry {
    char name[128];
    char address[40];
    char model[64];
};

struct avahi_device_list {
    int capacity;
    int count;
    int size;
    pthread_mutex_t *lock;  // recursive; lives outside the block that grows
    avahi_device_entry entries[1];  // really `capacity` entries
};

void InitializeCriticalSection(pthread_mutex_t *mutex);
void EnterCriticalSection(pthread_mutex_t *mutex);
void LeaveCriticalSection(pthread_mutex_t *mutex);

avahi_device_list *get_avahi_device_list(const char *service_type);
avahi_device_list *register_avahi_device_list(const char *model, const char *address, const char *name,
                                              avahi_device_list *list);
int check_sane_avahi_device_in_list(const char *address, avahi_device_list *list);
int free_avahi_device_list(avahi_device_list *list);

#endif
