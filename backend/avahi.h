// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Result list of one mDNS browse, and the browse itself.
#ifndef TAMRIX_BACKEND_AVAHI_H
#define TAMRIX_BACKEND_AVAHI_H

#include <pthread.h>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/simple-watch.h>

// Text sizes of one entry (terminator included).
#define AVAHI_DEVICE_NAME_SIZE 128
#define AVAHI_DEVICE_ADDRESS_SIZE 40
#define AVAHI_DEVICE_MODEL_SIZE 64
// Entries of a new list, and the step by which a full list grows.
#define AVAHI_DEVICE_LIST_STEP 16

// Limits of one browse, in milliseconds. The whole poll loop ends after
// AVAHI_BROWSE_LIMIT_MS; after the browser's first answer is complete the loop waits at
// most AVAHI_RESOLVE_GRACE_MS for the resolvers already started. A daemon that does not
// answer a ping within AVAHI_DAEMON_PING_MS is not browsed at all.
#define AVAHI_BROWSE_LIMIT_MS 4000
#define AVAHI_RESOLVE_GRACE_MS 2000
#define AVAHI_DAEMON_PING_MS 1000
// A browse still waiting for the daemon AVAHI_CUT_MARGIN_MS after its limit (a daemon that
// stopped answering) has its connection shut, which ends every call waiting on it.
#define AVAHI_CUT_MARGIN_MS 500

struct avahi_device_entry {
    char name[AVAHI_DEVICE_NAME_SIZE];
    char address[AVAHI_DEVICE_ADDRESS_SIZE];
    char model[AVAHI_DEVICE_MODEL_SIZE];
};

struct avahi_device_list {
    int capacity;
    int count;
    int size;
    pthread_mutex_t *lock; // recursive; lives outside the block that grows
    avahi_device_entry entries[1]; // really `capacity` entries
};

// Context shared by the browser and resolver callbacks of one browse.
struct avahi_browse_context {
    avahi_device_list *list;
    AvahiClient *client;
    int resolvers_running; // resolvers started and not yet reported
    int all_for_now; // the browser's first answer is complete
    AvahiTimeout *grace; // wait for the running resolvers, once all_for_now is set
    int timed_out; // a time limit, not the daemon's answers, ended the browse
};

// The simple-poll object of the running browse; null outside it.
extern AvahiSimplePoll *avahi_simple_poll;

void InitializeCriticalSection(pthread_mutex_t *mutex);
void EnterCriticalSection(pthread_mutex_t *mutex);
void LeaveCriticalSection(pthread_mutex_t *mutex);

// Module avahi: the result list.
avahi_device_list *new_avahi_device_list(void);
avahi_device_list *register_avahi_device_list(const char *model, const char *address, const char *name,
                                              avahi_device_list *list);
int check_sane_avahi_device_in_list(const char *address, avahi_device_list *list);
int free_avahi_device_list(avahi_device_list *list);

// Module avahi_client_core: the browse and its callbacks.
// The model of a TXT record ("mdl=" value, the last one wins, at most 127 characters and
// model_size - 1) and whether it names the maker.
void read_txt(AvahiStringList *txt, int *is_maker, char *model, size_t model_size);
avahi_device_list *get_avahi_device_list(const char *service_type);
void callbackfunc__client_new(AvahiClient *client, AvahiClientState state, void *userdata);
void callbackfunc__service_browser(AvahiServiceBrowser *browser, AvahiIfIndex interface,
                                   AvahiProtocol protocol, AvahiBrowserEvent event, const char *name,
                                   const char *type, const char *domain, AvahiLookupResultFlags flags,
                                   void *userdata);
void callbackfunc__service_resolver(AvahiServiceResolver *resolver, AvahiIfIndex interface,
                                    AvahiProtocol protocol, AvahiResolverEvent event, const char *name,
                                    const char *type, const char *domain, const char *host_name,
                                    const AvahiAddress *address, uint16_t port, AvahiStringList *txt,
                                    AvahiLookupResultFlags flags, void *userdata);

#endif
