// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// avahi_client_core: one mDNS browse for a service type, run on the caller's thread, and
// the client, browser and resolver callbacks that fill the result list.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>
#include <dbus/dbus.h>

#include "avahi.h"
#include "maker.h"
#include "writelog.h"

// Browses for one service type and returns the maker's services as a list. get_avahi_device_list
// pings the daemon, creates client and browser and runs the poll loop; the browser callback starts
// a resolver for each new service, and the resolver callback reads the TXT record and registers
// the address. The loop ends when the last resolver reports after the browser's first full answer,
// or on a failure or a timer. The callbacks stop the loop through the global avahi_simple_poll, so
// only one browse may run at a time.
static const char kModule[] = "avahi_client_core";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)
#define DETECT() error_detect(kModule, __LINE__)

// TXT string that marks a service of the maker: the key and the maker's name (compared
// without regard to case).
static const char kMakerKey[] = "mfg=";
static const char kModelKey[] = "mdl=";
// Longest model text taken from a TXT string.
constexpr int kTxtModelMax = 127;

AvahiSimplePoll *avahi_simple_poll = nullptr;

static void stop_browse(void) {
    if (avahi_simple_poll)
        avahi_simple_poll_quit(avahi_simple_poll);
}

// Avahi calls this for the first time from inside avahi_client_new, before ctx.client is set, so
// it works with its client argument alone.
void callbackfunc__client_new(AvahiClient *client, AvahiClientState state, void *userdata) {
    if (!client)
        return;
    LOG("callbackfunc__client_new\n");
    if (state == AVAHI_CLIENT_FAILURE) {
        LOG("callbackfunc__client_new->AVAHI_CLIENT_FAILURE: %s\n",
            avahi_strerror(avahi_client_errno(client)));
        DETECT();
        stop_browse();
    }
}

// Ends the wait for resolvers that have not reported after the browser's first answer.
static void grace_expired(AvahiTimeout *timeout, void *userdata) {
    avahi_browse_context *ctx = static_cast<avahi_browse_context *>(userdata);
    if (ctx)
        ctx->timed_out = 1;
    LOG("resolvers still running after %d ms: %d\n", AVAHI_RESOLVE_GRACE_MS,
        ctx ? ctx->resolvers_running : 0);
    stop_browse();
}

// Ends a browse that has run for too long.
static void browse_expired(AvahiTimeout *timeout, void *userdata) {
    static_cast<avahi_browse_context *>(userdata)->timed_out = 1;
    LOG("browse ended after %d ms\n", AVAHI_BROWSE_LIMIT_MS);
    stop_browse();
}

void callbackfunc__service_browser(AvahiServiceBrowser *browser, AvahiIfIndex interface,
                                   AvahiProtocol protocol, AvahiBrowserEvent event, const char *name,
                                   const char *type, const char *domain, AvahiLookupResultFlags flags,
                                   void *userdata) {
    avahi_browse_context *ctx = static_cast<avahi_browse_context *>(userdata);
    if (!browser || !ctx)
        return;
    switch (event) {
    case AVAHI_BROWSER_NEW:
        // Interface and protocol are passed on so that the resolver asks where the service was
        // seen; the address itself may be IPv4 or IPv6. A service seen on two interfaces starts
        // two resolvers, and the list keeps one entry if both give the same address.
        if (avahi_service_resolver_new(ctx->client, interface, protocol, name, type, domain,
                                       AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0),
                                       callbackfunc__service_resolver, ctx)) {
            // Counts only resolvers that were created, since each takes one off again when it
            // reports; counting a failed start would leave the loop waiting for a timer.
            ctx->resolvers_running++;
        } else {
            LOG("callbackfunc__service_browser-> AVAHI_BROWSER_NEW: '%s': %s\n", name ? name : "",
                avahi_strerror(avahi_client_errno(ctx->client)));
            DETECT();
        }
        break;
    case AVAHI_BROWSER_REMOVE:
        LOG("callbackfunc__service_browser -> AVAHI_BROWSER_REMOVE:service='%s' : type='%s': "
            "domainname='%s'\n",
            name ? name : "", type ? type : "", domain ? domain : "");
        break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
        // Resolvers started for this answer report shortly after it; wait for them, briefly.
        LOG("callbackfunc__service_browser -> AVAHI_BROWSER_ALL_FOR_NOW: %d resolvers running\n",
            ctx->resolvers_running);
        // With 3 resolvers running, the loop goes on until the third report or the end of the
        // grace time. The overall limit still holds: an answer completed at 3000 ms leaves about
        // 1000 ms, not 2000.
        if (ctx->resolvers_running <= 0) {
            stop_browse();
        } else if (!ctx->all_for_now) {
            // Lets the resolver callback end the loop, and keeps a repeated event from making a
            // second timer and losing the pointer to the first.
            ctx->all_for_now = 1;
            if (avahi_simple_poll) {
                const AvahiPoll *api = avahi_simple_poll_get(avahi_simple_poll);
                struct timeval tv;
                ctx->grace = api->timeout_new(api, avahi_elapse_time(&tv, AVAHI_RESOLVE_GRACE_MS, 0),
                                              grace_expired, ctx);
            }
            if (!ctx->grace)
                stop_browse();
        }
        break;
    case AVAHI_BROWSER_FAILURE:
        stop_browse();
        LOG("callbackfunc__service_browser -> AVAHI_BROWSER_FAILURE:%s\n",
            avahi_strerror(avahi_client_errno(ctx->client)));
        DETECT();
        break;
    }
}

void read_txt(AvahiStringList *txt, int *is_maker, char *model, size_t model_size) {
    const size_t maker_key_len = sizeof kMakerKey - 1;
    const size_t key_len = sizeof kModelKey - 1;
    *is_maker = 0;
    model[0] = '\0';
    for (AvahiStringList *t = txt; t; t = avahi_string_list_get_next(t)) {
        const char *text = reinterpret_cast<const char *>(avahi_string_list_get_text(t));
        size_t size = avahi_string_list_get_size(t);
        if (size == maker_key_len + kMakerNameLength && strncasecmp(text, kMakerKey, maker_key_len) == 0 &&
            strncasecmp(text + maker_key_len, kMakerName, kMakerNameLength) == 0)
            *is_maker = 1;
        if (size >= key_len && memcmp(text, kModelKey, key_len) == 0) {
            size_t n = size - key_len;
            if (n > kTxtModelMax)
                n = kTxtModelMax;
            if (n > model_size - 1)
                n = model_size - 1;
            memcpy(model, text + key_len, n);
            model[n] = '\0';
        }
    }
}

void callbackfunc__service_resolver(AvahiServiceResolver *resolver, AvahiIfIndex interface,
                                    AvahiProtocol protocol, AvahiResolverEvent event, const char *name,
                                    const char *type, const char *domain, const char *host_name,
                                    const AvahiAddress *address, uint16_t port, AvahiStringList *txt,
                                    AvahiLookupResultFlags flags, void *userdata) {
    avahi_browse_context *ctx = static_cast<avahi_browse_context *>(userdata);
    if (!resolver || !ctx)
        return;
    if (event == AVAHI_RESOLVER_FOUND) {
        char address_text[AVAHI_ADDRESS_STR_MAX] = "";
        if (address)
            avahi_address_snprint(address_text, sizeof address_text, address);
        char model[kTxtModelMax + 1];
        int is_maker = 0;
        read_txt(txt, &is_maker, model, sizeof model);
        if (is_maker) {
            // Growth can move the list, so the context takes the new pointer. On null the old list
            // is still valid and stays in place, and the browse goes on without this service.
            avahi_device_list *list =
                register_avahi_device_list(model, address_text, name ? name : "", ctx->list);
            if (list)
                ctx->list = list;
        }
    } else {
        LOG("callbackfunc__service_resolver -> AVAHI_RESOLVER_FAILURE:'%s' : type='%s' : "
            "domainname='%s': %s\n",
            name ? name : "", type ? type : "", domain ? domain : "",
            avahi_strerror(avahi_client_errno(avahi_service_resolver_get_client(resolver))));
    }
    // Freed after its first report, so that one resolver cannot be taken off the count twice. This
    // has to follow the failure message, which still asks the resolver for its client.
    avahi_service_resolver_free(resolver);
    ctx->resolvers_running--;
    // No running resolvers means the end only after the browser's first full answer; before that
    // it may still announce more services.
    if (ctx->all_for_now && ctx->resolvers_running <= 0)
        stop_browse();
}

// Whether the mDNS daemon answers on the system bus within AVAHI_DAEMON_PING_MS. The client
// library waits up to the bus's default time-out (25 s) for every call, so a daemon that is
// registered but stopped would hold up sane_init; a daemon that is not running at all, or a
// bus that cannot be reached, counts as answering: the client then fails at once by itself.
static int avahi_daemon_answers(void) {
    DBusError err;
    dbus_error_init(&err);
    // A private connection, because a shared bus connection must not be closed by its user, and
    // this one is closed below before its last reference goes.
    DBusConnection *bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    if (!bus) {
        dbus_error_free(&err);
        return 1;
    }
    // libdbus by default ends the process when a bus connection drops, which would take the
    // program using the driver with it.
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    // Only a time-out turns this to 0. Other errors, such as an unknown service, and a ping that
    // cannot be allocated leave it at 1.
    int answers = 1;
    DBusMessage *ping =
        dbus_message_new_method_call("org.freedesktop.Avahi", "/", "org.freedesktop.DBus.Peer", "Ping");
    if (ping) {
        dbus_message_set_auto_start(ping, FALSE); // never start a daemon just for this
        DBusMessage *reply = dbus_connection_send_with_reply_and_block(bus, ping, AVAHI_DAEMON_PING_MS, &err);
        if (reply) {
            dbus_message_unref(reply);
        } else if (dbus_error_is_set(&err) && (dbus_error_has_name(&err, DBUS_ERROR_NO_REPLY) ||
                                               dbus_error_has_name(&err, DBUS_ERROR_TIMEOUT) ||
                                               dbus_error_has_name(&err, DBUS_ERROR_TIMED_OUT))) {
            answers = 0;
        }
        dbus_error_free(&err);
        dbus_message_unref(ping);
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return answers;
}

namespace {

// The poll interface handed to the client library: the simple poll's own, except that it
// keeps a duplicate of each descriptor the library watches, which are those of its bus
// connection. A duplicate is ours: it names the same socket until it is closed, whatever
// the library does with its own descriptor.
struct WatchedPoll {
    AvahiPoll api; // first, so that the library's pointer to it leads back here
    const AvahiPoll *inner;
    pthread_mutex_t lock; // the descriptors, between the browse and its watchdog
    int watched[4]; // the library's descriptors
    int own[4]; // our duplicates of them
    int count;
};

AvahiWatch *watched_new(const AvahiPoll *api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                        void *userdata) {
    WatchedPoll *poll = reinterpret_cast<WatchedPoll *>(const_cast<AvahiPoll *>(api));
    pthread_mutex_lock(&poll->lock);
    bool known = false;
    for (int i = 0; i < poll->count; ++i)
        known = known || poll->watched[i] == fd;
    if (!known && poll->count < static_cast<int>(sizeof poll->own / sizeof poll->own[0])) {
        const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own >= 0) {
            poll->watched[poll->count] = fd;
            poll->own[poll->count++] = own;
        }
    }
    pthread_mutex_unlock(&poll->lock);
    return poll->inner->watch_new(poll->inner, fd, event, callback, userdata);
}

void watch_poll(WatchedPoll *poll, const AvahiPoll *inner) {
    static_assert(offsetof(WatchedPoll, api) == 0, "the poll interface comes first");
    poll->api = *inner;
    poll->api.watch_new = watched_new;
    poll->inner = inner;
    pthread_mutex_init(&poll->lock, nullptr);
    poll->count = 0;
}

void unwatch_poll(WatchedPoll *poll) {
    for (int i = 0; i < poll->count; ++i)
        close(poll->own[i]);
    poll->count = 0;
    pthread_mutex_destroy(&poll->lock);
}

// Every call the client library makes to the daemon waits up to the bus's default time-out
// (25 s): a daemon stopped in the middle of a browse would hold sane_init that long for
// each call that creates or frees the client, the browser or a resolver. Shutting the
// connection's socket makes the call waiting and every later one fail at once; the daemon
// frees what the client held when the connection goes.
void cut_connection(WatchedPoll *poll) {
    pthread_mutex_lock(&poll->lock);
    for (int i = 0; i < poll->count; ++i)
        shutdown(poll->own[i], SHUT_RDWR);
    pthread_mutex_unlock(&poll->lock);
}

// Cuts the connection at a deadline, unless the browse is over by then.
struct Watchdog {
    WatchedPoll *poll;
    pthread_mutex_t lock;
    pthread_cond_t wake;
    struct timespec deadline; // CLOCK_MONOTONIC
    bool over;
    bool started;
    pthread_t thread;
};

void *watchdog_main(void *arg) {
    Watchdog *w = static_cast<Watchdog *>(arg);
    pthread_mutex_lock(&w->lock);
    int rc = 0;
    while (!w->over && rc != ETIMEDOUT)
        rc = pthread_cond_timedwait(&w->wake, &w->lock, &w->deadline);
    const bool cut = !w->over;
    pthread_mutex_unlock(&w->lock);
    if (cut) {
        LOG("browse still waiting for the avahi daemon after %d ms: connection shut\n",
            AVAHI_BROWSE_LIMIT_MS + AVAHI_CUT_MARGIN_MS);
        cut_connection(w->poll);
    }
    return nullptr;
}

// Starts the watchdog for a deadline `ms` after `start`; false when it could not start.
bool watchdog_start(Watchdog *w, WatchedPoll *poll, const struct timespec &start, int ms) {
    w->poll = poll;
    w->over = false;
    w->started = false;
    w->deadline = start;
    w->deadline.tv_sec += ms / 1000;
    w->deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (w->deadline.tv_nsec >= 1000000000L) {
        w->deadline.tv_sec += 1;
        w->deadline.tv_nsec -= 1000000000L;
    }
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&w->wake, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&w->lock, nullptr);
    w->started = pthread_create(&w->thread, nullptr, watchdog_main, w) == 0;
    return w->started;
}

void watchdog_stop(Watchdog *w) {
    if (w->started) {
        pthread_mutex_lock(&w->lock);
        w->over = true;
        pthread_cond_signal(&w->wake);
        pthread_mutex_unlock(&w->lock);
        pthread_join(w->thread, nullptr);
    }
    pthread_cond_destroy(&w->wake);
    pthread_mutex_destroy(&w->lock);
}

} // namespace

avahi_device_list *get_avahi_device_list(const char *service_type) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    avahi_browse_context ctx = {};
    ctx.list = new_avahi_device_list();
    if (!ctx.list) {
        DETECT();
        return nullptr;
    }

    avahi_simple_poll = avahi_simple_poll_new();
    if (!avahi_simple_poll) {
        LOG("avahi_simple_poll_new :Failed .\n");
        DETECT();
        free_avahi_device_list(ctx.list);
        return nullptr;
    }

    avahi_device_list *result = nullptr;
    AvahiServiceBrowser *browser = nullptr;
    AvahiTimeout *limit = nullptr;
    const AvahiPoll *api = avahi_simple_poll_get(avahi_simple_poll);
    WatchedPoll client_poll;
    watch_poll(&client_poll, api);
    Watchdog watchdog;
    bool guarded = false;
    int error = 0;
    if (!avahi_daemon_answers()) {
        LOG("avahi daemon does not answer within %d ms\n", AVAHI_DAEMON_PING_MS);
        DETECT();
    } else if (!(guarded = watchdog_start(&watchdog, &client_poll, start,
                                          AVAHI_BROWSE_LIMIT_MS + AVAHI_CUT_MARGIN_MS),
                 ctx.client = avahi_client_new(&client_poll.api, static_cast<AvahiClientFlags>(0),
                                               callbackfunc__client_new, nullptr, &error))) {
        LOG("call avahi_client_new Failed:%s\n", avahi_strerror(error));
        DETECT();
    } else if (!(browser = avahi_service_browser_new(ctx.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                     service_type, nullptr, static_cast<AvahiLookupFlags>(0),
                                                     callbackfunc__service_browser, &ctx))) {
        LOG("call avahi_service_browser_new Failed: %s\n", avahi_strerror(avahi_client_errno(ctx.client)));
        DETECT();
    } else {
        struct timeval tv;
        limit = api->timeout_new(api, avahi_elapse_time(&tv, AVAHI_BROWSE_LIMIT_MS, 0), browse_expired, &ctx);
        if (limit) {
            avahi_simple_poll_loop(avahi_simple_poll);
            if (ctx.timed_out && !guarded) // no watchdog: the frees below must not wait
                cut_connection(&client_poll);
        } else {
            DETECT();
        }
        result = ctx.list;
    }

    if (limit)
        api->timeout_free(limit);
    if (ctx.grace)
        api->timeout_free(ctx.grace);
    if (browser)
        avahi_service_browser_free(browser);
    if (ctx.client)
        avahi_client_free(ctx.client);
    if (guarded)
        watchdog_stop(&watchdog);
    unwatch_poll(&client_poll);
    avahi_simple_poll_free(avahi_simple_poll);
    avahi_simple_poll = nullptr;
    if (!result)
        free_avahi_device_list(ctx.list);
    return result;
}
