// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The result list of an mDNS browse: bounds of every text, one entry per address, growth.
#include <gtest/gtest.h>

#include <string>

#include "avahi.h"

namespace {

// Drives the list of found devices through its register, look-up and free calls, without a daemon.
// Registering returns the list to use from then on, or null when it refuses, so each test stores
// the result back into the guard. The guard's destructor then frees the current list on every way
// out, including an ASSERT that returns early.
struct ListGuard {
    avahi_device_list *list = new_avahi_device_list();
    ~ListGuard() { free_avahi_device_list(list); }
};

TEST(AvahiList, TextsAtTheirLimitAreTakenLongerOnesRefused) {
    struct Case {
        const char *what;
        // Lengths in characters without the terminating zero; the longest accepted are 63, 39 and
        // 127.
        size_t model, address, name;
        bool taken;
    } cases[] = {
        {"all at their limit", 63, 39, 127, true},
        {"model one too long", 64, 10, 10, false},
        {"address one too long", 10, 40, 10, false},
        {"name one too long", 10, 10, 128, false},
        {"empty texts", 0, 0, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ListGuard g;
        ASSERT_NE(g.list, nullptr);
        const std::string model(c.model, 'm'), address(c.address, 'a'), name(c.name, 'n');
        avahi_device_list *r =
            register_avahi_device_list(model.c_str(), address.c_str(), name.c_str(), g.list);
        // On refusal the null result is not stored in the guard, which still owns the untouched
        // list and frees it.
        if (!c.taken) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(g.list->count, 0);
            continue;
        }
        ASSERT_NE(r, nullptr);
        g.list = r;
        ASSERT_EQ(g.list->count, 1);
        EXPECT_EQ(g.list->entries[0].model, model);
        EXPECT_EQ(g.list->entries[0].address, address);
        EXPECT_EQ(g.list->entries[0].name, name);
        EXPECT_EQ(check_sane_avahi_device_in_list(address.c_str(), g.list), 1);
    }
}

TEST(AvahiList, SameAddressGivesOneEntryOtherAddressesGrowTheList) {
    ListGuard g;
    ASSERT_NE(g.list, nullptr);
    EXPECT_EQ(g.list->capacity, 16);
    g.list = register_avahi_device_list("VX400", "192.0.2.1", "first", g.list);
    ASSERT_NE(g.list, nullptr);
    // A known address is no error: the same list comes back and the first entry stays as it was.
    avahi_device_list *same = register_avahi_device_list("VX500", "192.0.2.1", "second", g.list);
    EXPECT_EQ(same, g.list);
    ASSERT_EQ(g.list->count, 1);
    EXPECT_STREQ(g.list->entries[0].name, "first");
    EXPECT_EQ(check_sane_avahi_device_in_list("192.0.2.10", g.list), 0);
    EXPECT_EQ(check_sane_avahi_device_in_list("192.0.2.", g.list), 0);

    // Forty distinct addresses (an IPv4 and IPv6 text count as two): the list grows by 16
    // at a time and keeps every entry, its lock still usable.
    for (int i = 2; i <= 40; ++i) {
        std::string addr = (i % 2) ? "192.0.2." + std::to_string(i) : "fe80::" + std::to_string(i);
        avahi_device_list *r =
            register_avahi_device_list("VX400", addr.c_str(), ("s" + std::to_string(i)).c_str(), g.list);
        ASSERT_NE(r, nullptr) << i;
        g.list = r;
    }
    EXPECT_EQ(g.list->count, 40);
    // Forty entries do not fit into 16 + 16 = 32, so a third block of 16 makes 48.
    EXPECT_EQ(g.list->capacity, 48);
    EXPECT_STREQ(g.list->entries[0].address, "192.0.2.1");
    EXPECT_STREQ(g.list->entries[39].address, "fe80::40");
    EXPECT_STREQ(g.list->entries[39].name, "s40");
    EXPECT_EQ(check_sane_avahi_device_in_list("fe80::40", g.list), 1);
}

TEST(AvahiList, InvalidListsAreRefused) {
    EXPECT_EQ(register_avahi_device_list("VX400", "192.0.2.1", "x", nullptr), nullptr);
    EXPECT_EQ(check_sane_avahi_device_in_list("192.0.2.1", nullptr), 0);
    EXPECT_EQ(free_avahi_device_list(nullptr), 0);

    ListGuard g;
    g.list->count = g.list->capacity + 1; // an overwritten count must not be written past
    EXPECT_EQ(register_avahi_device_list("VX400", "192.0.2.1", "x", g.list), nullptr);
    // Puts the count back in range before the guard frees the list.
    g.list->count = 0;
}

} // namespace
