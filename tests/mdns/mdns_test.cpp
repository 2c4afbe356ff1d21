// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// mDNS discovery against a real avahi-daemon in a private network namespace
// (tests/mdns/avahi-sandbox). Each test writes the service files and the driver's files,
// runs mdns_probe inside the sandbox and checks what it printed and traced.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "netns.h"
#include "paths.h"

namespace {

// Turns descriptions of announced scanners into input for a real daemon and checks what the probe
// makes of them. Announce writes one service file per Service plus the hosts file into the test's
// directory; Run then starts the sandbox on that directory, and parses the probe's output into a
// Probe. Tests look at it through Line, EntryAt, the scanner list and the log. SetUp clears the
// driver's files first, because their paths are the same for every test, and an Announce has to
// come before the Run that should see it.
struct Service {
    std::string name;
    std::string host; // host name under .local; its address goes to the hosts file
    std::string address; // empty: the host is not published
    std::vector<std::string> txt;
};

// The texts go into the XML unescaped, so names and TXT strings must not contain characters such
// as & or <. TXT records keep the order given.
std::string service_file(const Service &s) {
    std::string out = "<?xml version=\"1.0\" standalone='no'?>\n"
                      "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
                      "<service-group>\n  <name>" +
                      s.name +
                      "</name>\n  <service>\n"
                      "    <type>_scanner._tcp</type>\n    <port>9100</port>\n"
                      "    <host-name>" +
                      s.host + ".local</host-name>\n";
    for (const auto &t : s.txt)
        out += "    <txt-record>" + t + "</txt-record>\n";
    return out + "  </service>\n</service-group>\n";
}

struct Entry {
    std::string name, address, model;
};
struct Scanner {
    std::string name, model, vendor, type, location;
};

// What one probe run printed.
struct Probe {
    harness::RunResult run;
    std::vector<std::string> lines;
    std::vector<Entry> entries;
    std::vector<Scanner> scanners;
    // The whole log of the run, covering all its actions together, not one part per action.
    std::string log;

    // The first line that begins with `word`, split at blanks.
    std::vector<std::string> Line(const std::string &word, int nth = 0) const {
        // The blank after the word keeps tab-separated lines such as "entry" out. For "browse list
        // 4 1200" the parts are [1] "list", [2] "4" and [3] "1200". With too few matches the
        // result is empty, so callers check the size or use at() before they index.
        for (const auto &l : lines) {
            if (l.rfind(word + " ", 0) != 0)
                continue;
            // Counts down on matching lines only: nth = 1 skips the first match and returns the
            // second.
            if (nth-- > 0)
                continue;
            std::vector<std::string> parts;
            std::istringstream in(l);
            for (std::string p; in >> p;)
                parts.push_back(p);
            return parts;
        }
        return {};
    }
    // The pointer refers into entries, so it is good only while this Probe lives and its entries
    // are unchanged.
    const Entry *EntryAt(const std::string &address) const {
        for (const auto &e : entries)
            if (e.address == address)
                return &e;
        return nullptr;
    }
};

// Empty fields are kept, so a scanner line with an empty location still has six fields. An empty
// text gives one empty field, which makes f[0] in Run valid for any line.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// ZZ 900 is deliberately not in here: a test announces it as an unsupported model.
const char kModels[] = "[Support Model]\n"
                       "0x1001,VX 400 desc,1,\"VX400\",0,0\n"
                       "0x1002,VX 500 desc,1,\"VX 500\",0,0\n";

class Mdns : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!harness::real_root())
            GTEST_SKIP() << "needs real root: avahi-daemon gives its runtime directory to the "
                            "avahi user, whom a user namespace that maps only root lacks";
        if (!netns::has_net_admin())
            GTEST_SKIP() << netns::kNoNetAdmin << " for the avahi sandbox";
        // Every test starts from its own service directory and no settings or registrations.
        dir_ = std::string("/tmp/mdns-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(harness::make_dirs(dir_));
        ASSERT_TRUE(harness::write_file(std::string(TAMRIX_MODEL_DIR) + "/test.ini", kModels));
        remove(TAMRIX_SETTINGS_FILE);
        remove(TAMRIX_BACKEND_NETDEVICE_FILE);
        remove(TAMRIX_LOG_FILE);
    }

    void Announce(const std::vector<Service> &services) {
        std::string hosts;
        int n = 0;
        for (const auto &s : services) {
            // Files are numbered by position, s0.service, s1.service and so on, so service names
            // need not be unique or fit for a file name.
            ASSERT_TRUE(harness::write_file(dir_ + "/s" + std::to_string(n++) + ".service", service_file(s)));
            if (!s.address.empty())
                hosts += s.address + " " + s.host + ".local\n";
        }
        // Written even when no service has an address, so that the hosts file is there in any
        // case. A failed ASSERT here leaves only Announce, not the calling test.
        ASSERT_TRUE(harness::write_file(dir_ + "/hosts", hosts));
    }

    Probe Run(const std::vector<std::string> &actions, bool with_daemon = true) {
        std::vector<std::string> argv = {harness::source_dir() + "/tests/mdns/avahi-sandbox"};
        if (!with_daemon)
            argv.push_back("--no-daemon");
        // The sandbox takes its own option first, then the service directory, then the command to
        // run with its arguments.
        argv.push_back(dir_);
        argv.push_back(harness::bin_dir() + "/mdns_probe");
        argv.insert(argv.end(), actions.begin(), actions.end());
        Probe p;
        p.run = harness::run(argv, {"TMPDIR=/tmp"}, 60);
        p.log = harness::read_file(TAMRIX_LOG_FILE);
        p.lines = harness::lines_of(p.run.out);
        for (const auto &l : p.lines) {
            auto f = split(l, '\t');
            // The field count guards the indexing; a line of another shape stays in lines but
            // gives no entry.
            if (f[0] == "entry" && f.size() == 4)
                p.entries.push_back({f[1], f[2], f[3]});
            if (f[0] == "scanner" && f.size() == 6)
                p.scanners.push_back({f[1], f[2], f[3], f[4], f[5]});
        }
        return p;
    }

    std::string dir_;
};

// Despite its name it ends the test on failure, since ASSERT returns from the enclosing function;
// use it only in a test body. It leaves the stream of the last ASSERT open, and p is evaluated
// several times, so pass a plain variable.
#define EXPECT_RAN(p)                                                                                        \
    ASSERT_FALSE((p).run.timed_out);                                                                         \
    ASSERT_EQ((p).run.status, 0) << "stdout:\n"                                                              \
                                 << (p).run.out << "stderr:\n"                                               \
                                 << (p).run.err << "log:\n"                                                  \
                                 << (p).log

TEST_F(Mdns, AnnouncedScannersOfTheMakerAreListedOnceEach) {
    // Seven more than the 63 characters an entry's model can hold.
    const std::string long_model(70, 'L');
    // Of these seven, .12, .13 and .14 drop out in the browse, which leaves four. Scanner F puts
    // mdl before mfg to show that the order of the TXT records does not matter.
    Announce({
        {"Scanner A", "a", "192.0.2.11", {"mfg=TAMRIX", "mdl=TAMRIX VX 400 series"}},
        {"Scanner Long", "b", "192.0.2.12", {"mfg=Tamrix", "mdl=" + long_model}},
        {"Other Maker", "c", "192.0.2.13", {"mfg=Other", "mdl=VX400"}},
        {"Scanner Extra", "d", "192.0.2.14", {"mfg=Tamrix Inc", "mdl=VX400"}},
        {"Office Scanner", "e", "192.0.2.20", {"mfg=Tamrix", "mdl=VX 500"}},
        {"Scanner F", "f", "192.0.2.15", {"mdl=Tamrix_VX 500_Series", "mfg=tamrix"}},
        {"Scanner Unlisted", "g", "192.0.2.16", {"mfg=Tamrix", "mdl=ZZ 900"}},
    });
    // The same address as Office Scanner above, to make a duplicate between registered and
    // announced scanners.
    ASSERT_TRUE(
        harness::write_file(TAMRIX_BACKEND_NETDEVICE_FILE,
                            "DEVICE=office , \"VX500\" , 0x3b5e:0x1002 , IP-ADDRESS=192.0.2.20 , FLAG=\n"));
    // The probe turns the backslash and n into a line end. The setting has to be written before
    // "enum", which browses only with "Browse" 1.
    Probe p = Run({"settings", "Browse=1\\n", "browse", "enum"});
    EXPECT_RAN(p);

    // The browse keeps the maker's services, whatever the case of the maker's TXT string.
    ASSERT_EQ(p.Line("browse").at(1), "list");
    EXPECT_EQ(p.entries.size(), 4u) << p.run.out;
    const Entry *a = p.EntryAt("192.0.2.11");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "Scanner A");
    EXPECT_EQ(a->model, "TAMRIX VX 400 series");
    ASSERT_NE(p.EntryAt("192.0.2.15"), nullptr);
    EXPECT_EQ(p.EntryAt("192.0.2.15")->model, "Tamrix_VX 500_Series");
    EXPECT_NE(p.EntryAt("192.0.2.20"), nullptr);
    EXPECT_NE(p.EntryAt("192.0.2.16"), nullptr);
    EXPECT_EQ(p.EntryAt("192.0.2.12"), nullptr) << "a 70-character model is left out";
    EXPECT_EQ(p.EntryAt("192.0.2.13"), nullptr) << "another maker's service";
    EXPECT_EQ(p.EntryAt("192.0.2.14"), nullptr) << "maker text with more behind it";
    EXPECT_NE(p.log.find("register_avahi_device_list: ERROR Invalid model " + long_model), std::string::npos);

    // The available list: the registered scanner first, then the supported announced ones,
    // judged by the model without the maker's word and the postfix; the scanner that is
    // registered as well is not listed twice.
    ASSERT_EQ(p.Line("enum").at(1), "3") << p.run.out;
    ASSERT_EQ(p.scanners.size(), 3u);
    EXPECT_EQ(p.scanners[0].name, "office");
    EXPECT_EQ(p.scanners[0].location, "192.0.2.20");
    // Keyed by address so that the test does not depend on the order in which the daemon's answers
    // arrive.
    std::map<std::string, Scanner> announced;
    for (size_t i = 1; i < p.scanners.size(); ++i)
        announced[p.scanners[i].location] = p.scanners[i];
    ASSERT_EQ(announced.count("192.0.2.11"), 1u);
    ASSERT_EQ(announced.count("192.0.2.15"), 1u);
    EXPECT_EQ(announced["192.0.2.11"].name, "Scanner A");
    // "TAMRIX VX 400 series" without the maker's word and the postfix; the blank stays, although
    // the model file quotes "VX400".
    EXPECT_EQ(announced["192.0.2.11"].model, "VX 400");
    EXPECT_EQ(announced["192.0.2.15"].model, "VX 500");
    for (const auto &s : p.scanners) {
        EXPECT_EQ(s.vendor, "Tamrix");
        EXPECT_EQ(s.type, "1");
    }
}

TEST_F(Mdns, BrowseSettingDecidesAndMaxLimitsTheCount) {
    // Two more than the limit of 8 passed below.
    std::vector<Service> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back({"Scanner " + std::to_string(i),
                       "h" + std::to_string(i),
                       "192.0.2." + std::to_string(100 + i),
                       {"mfg=Tamrix", "mdl=VX400"}});
    Announce(ten);
    // The three "mdns" actions run with the setting absent, 0 and 1, in this order; Line's nth
    // picks them apart.
    Probe p = Run({"mdns", "8", "settings", "Browse=0\\n", "mdns", "8", "settings", "Browse=1\\n", "mdns",
                   "8", "browse"});
    EXPECT_RAN(p);
    // Setting absent, then 0: no browse at all.
    for (int nth : {0, 1}) {
        auto off = p.Line("mdns", nth);
        ASSERT_EQ(off.size(), 3u);
        // -1 means that browsing is off, as opposed to 0 for a browse that found nothing.
        EXPECT_EQ(off[1], "-1");
        EXPECT_LT(std::stoi(off[2]), 100);
    }
    auto on = p.Line("mdns", 2);
    ASSERT_EQ(on.size(), 3u);
    EXPECT_EQ(on[1], "8");
    // The direct browse takes no limit, so it shows that all ten were there and the 8 came from
    // MAX.
    EXPECT_EQ(p.Line("browse").at(2), "10") << "every resolver reported";
    // Only the two browses with "Browse" 1 talked to the daemon.
    size_t clients = 0;
    for (size_t at = p.log.find("callbackfunc__client_new\n"); at != std::string::npos;
         at = p.log.find("callbackfunc__client_new\n", at + 1))
        ++clients;
    EXPECT_EQ(clients, 2u) << p.log;
}

// Resolvers still at work when the browser's first answer is complete are waited for, but
// only for a while: one service's host is published only after that answer, another's never.
TEST_F(Mdns, LateResolversAreWaitedForWithinTheBound) {
    // An empty address keeps the host out of the hosts file, so the service is found but its
    // resolver gets no address.
    Announce({
        {"Scanner A", "a", "192.0.2.11", {"mfg=Tamrix", "mdl=VX400"}},
        {"Scanner Late", "late", "", {"mfg=Tamrix", "mdl=VX400"}},
        {"Scanner Never", "never", "", {"mfg=Tamrix", "mdl=VX400"}},
    });
    // "late-host" must stand before "browse": it starts a thread that watches the log while the
    // browse runs.
    Probe p = Run({"late-host", "192.0.2.40", "late.local", "browse"});
    EXPECT_RAN(p);
    EXPECT_NE(p.run.out.find("late-host published"), std::string::npos) << p.run.out << p.log;
    auto b = p.Line("browse");
    ASSERT_EQ(b.size(), 4u);
    EXPECT_NE(p.EntryAt("192.0.2.11"), nullptr);
    EXPECT_NE(p.EntryAt("192.0.2.40"), nullptr) << "the late resolver was not waited for\n" << p.log;
    EXPECT_EQ(p.entries.size(), 2u);
    // The first answer comes about a second into the browse; then at most two seconds more.
    int ms = std::stoi(b[3]);
    // "Scanner Never" keeps a resolver open until the bound, so about 1 + 2 seconds are expected,
    // with room on both sides.
    EXPECT_GE(ms, 2000);
    EXPECT_LT(ms, 4500);
}

TEST_F(Mdns, DaemonThatDoesNotAnswerIsNotWaitedFor) {
    Announce({});
    // The first browse proves that the daemon works and gives an empty list, not null. SIGSTOP
    // then leaves the process in place but silent, unlike a daemon that is not running.
    Probe p = Run({"browse", "stop-daemon", "browse"});
    EXPECT_RAN(p);
    auto answered = p.Line("browse", 0);
    ASSERT_EQ(answered.size(), 4u);
    EXPECT_EQ(answered[1], "list");
    EXPECT_EQ(answered[2], "0");
    auto stopped = p.Line("browse", 1);
    ASSERT_EQ(stopped.size(), 4u);
    EXPECT_EQ(stopped[1], "null");
    EXPECT_LT(std::stoi(stopped[3]), 2500);
    EXPECT_NE(p.log.find("avahi daemon does not answer"), std::string::npos) << p.log;
}

// A daemon that stops in the middle of a browse: start-up ends with the browse's own limit,
// not with the bus's time-out for each call that frees the browser and the client.
TEST_F(Mdns, DaemonStoppedDuringTheBrowseHoldsStartUpNoLongerThanItsLimit) {
    Announce({{"Scanner A", "a", "192.0.2.11", {"mfg=Tamrix", "mdl=VX400"}}});
    Probe p = Run({"settings", "Browse=1\\n", "stop-daemon-in", "300", "enum"});
    EXPECT_RAN(p);
    EXPECT_EQ(p.run.out.find("stop-daemon failed"), std::string::npos) << p.run.out;
    auto e = p.Line("enum");
    ASSERT_EQ(e.size(), 3u) << p.run.out;
    EXPECT_LT(std::stoi(e[2]), 4000 + 1000) << "the browse limit (4 s) and 1 s\n" << p.log;
    EXPECT_NE(p.log.find("browse still waiting for the avahi daemon after 4500 ms: connection shut"),
              std::string::npos)
        << p.log;
}

TEST_F(Mdns, NoDaemonFailsAtOnce) {
    // No Announce is needed, as SetUp has already made the directory that the sandbox is given.
    Probe p = Run({"browse", "settings", "Browse=1\\n", "mdns", "8"}, false);
    EXPECT_RAN(p);
    auto b = p.Line("browse");
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[1], "null");
    EXPECT_LT(std::stoi(b[3]), 500);
    // Browsing is on here, so the failed browse counts as no scanners, 0, and not as the -1 of a
    // switched-off one.
    EXPECT_EQ(p.Line("mdns").at(1), "0");
    EXPECT_NE(p.log.find("call avahi_client_new Failed:Daemon not running"), std::string::npos) << p.log;
}

} // namespace
