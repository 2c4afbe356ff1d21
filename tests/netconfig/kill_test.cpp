// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// An edit killed at any moment applies whole or not at all: adds and removes on a large
// registration file are SIGKILLed at random moments of their run, each kill followed by one
// more command; afterwards the file holds the old content or the new, no temporary file is
// left, and the backend's name still names the file.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "tool_fixture.h"

namespace {

const std::string kAdded = "DEVICE=Kill , \"DS-100\" , Unknown , IP-ADDRESS=192.0.2.99 , FLAG=\n";
const std::vector<std::string> kAdd = {"-a", "name=Kill", "model=DS-100", "ip=192.0.2.99"};
const std::vector<std::string> kRemove = {"-r", "Kill"};

// What an add or a remove of "Kill" makes of `old` (the file never holds two adjacent
// identical lines but for the empty one a remove leaves at the top).
std::string edited(const std::string &old, bool add) {
    const bool registered = old.compare(0, kAdded.size(), kAdded) == 0;
    if (add)
        return registered ? old : kAdded + old;
    if (!registered)
        return old;
    const std::string rest = old.substr(kAdded.size());
    return rest.compare(0, 1, "\n") == 0 ? rest : "\n" + rest;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

pid_t start_tool(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {harness::bin_dir() + "/tamrixscan4config"};
    argv.insert(argv.end(), args.begin(), args.end());
    return harness::start(argv, {}, "/dev/null");
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

void pause(double seconds) {
    struct timespec t = {
        static_cast<time_t>(seconds),
        static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    nanosleep(&t, nullptr);
}

// Returns as soon as the modification time of `path` changes, or when `pid` has ended:
// the moment a write into the file (or a new name in the directory) begins.
void wait_for_writing(const std::string &path, pid_t pid) {
    struct stat before, now;
    if (stat(path.c_str(), &before) != 0)
        return;
    while (stat(path.c_str(), &now) == 0 && now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == before.st_mtim.tv_nsec) {
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0)
            return;
    }
}

class KilledEdit : public nc::ToolTest {
  protected:
    // `kills` edits, each killed after a random part of 1.3 times the measured length of an
    // edit; with `linked` the backend's name is a hard link (the file is written in place),
    // else a symbolic link (the file is replaced by a rename).
    void run_kills(bool linked, int kills) {
        const std::string backend = TAMRIX_BACKEND_NETDEVICE_FILE;
        std::string base;
        for (int i = 0; i < 20000; ++i)
            base += "DEVICE=Old" + std::to_string(i) + " , \"DS-100\" , Unknown , IP-ADDRESS=192.0.2." +
                    std::to_string(i % 250 + 1) + " , FLAG=\n";
        nc::write_reg(base);
        if (linked)
            ASSERT_EQ(link(nc::kRegFile.c_str(), backend.c_str()), 0);
        else
            ASSERT_EQ(symlink(nc::kRegFile.c_str(), backend.c_str()), 0);
        struct stat first;
        ASSERT_EQ(stat(nc::kRegFile.c_str(), &first), 0);

        // The length of one edit, unkilled: the longest of an add and a remove, twice.
        double length = 0;
        for (int i = 0; i < 4; ++i) {
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(nc::tool(i % 2 == 0 ? kAdd : kRemove).status, 0);
            length = std::max(length, seconds_since(start));
        }

        std::random_device seed_source;
        const unsigned seed = seed_source();
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> moment(0.0, 1.3 * length);
        int unchanged = 0, applied = 0;
        for (int i = 0; i < kills && !HasFailure(); ++i) {
            const bool add = i % 2 == 0;
            const std::string old = nc::reg();
            const std::string fresh = edited(old, add);
            const pid_t pid = start_tool(add ? kAdd : kRemove);
            ASSERT_GT(pid, 0);
            // Every third kill comes as soon as the writing shows, the others at a random moment.
            const bool at_write = i % 3 == 2;
            const double at = at_write ? -1 : moment(random);
            if (at_write)
                wait_for_writing(linked ? nc::kRegFile : nc::kToolDir, pid);
            else
                pause(at);
            kill(pid, SIGKILL);
            wait_for(pid);

            // One more command under the lock; the log line is in no state of the file.
            const auto after = nc::tool({"-LO"});
            EXPECT_EQ(after.status, 0) << after.err;
            const std::string now = nc::reg();
            if (now == old && now != fresh)
                ++unchanged;
            else if (now == fresh)
                ++applied;
            else
                ADD_FAILURE() << "kill " << i << (at_write ? " as the writing began" : " after ")
                              << (at_write ? "" : std::to_string(at * 1000) + " ms") << " of "
                              << (add ? "an add" : "a remove") << ": " << now.size()
                              << " bytes, neither the old content (" << old.size() << ") nor the new ("
                              << fresh.size() << ")";
            for (const auto &n : nc::list_dir("/tmp"))
                EXPECT_NE(n.rfind("qvsane_tempfile5_", 0), 0u)
                    << "kill " << i << ": staging file left: " << n;
            for (const auto &n : nc::list_dir(nc::kToolDir))
                EXPECT_NE(n[0], '.') << "kill " << i << ": temporary file left: " << n;
            struct stat st, st_backend;
            ASSERT_EQ(stat(nc::kRegFile.c_str(), &st), 0);
            ASSERT_EQ(stat(backend.c_str(), &st_backend), 0);
            EXPECT_EQ(st.st_ino, st_backend.st_ino) << "kill " << i << ": the backend's name lost the file";
            if (linked) {
                EXPECT_EQ(st.st_ino, first.st_ino) << "kill " << i;
                EXPECT_EQ(st.st_nlink, 2u) << "kill " << i;
            }
        }
        // The kills came before, during and after the writing.
        EXPECT_GT(unchanged, kills / 20) << applied << " applied";
        EXPECT_GT(applied, kills / 20) << unchanged << " unchanged";
        std::printf("%d kills over %.1f ms: %d unchanged, %d applied\n", kills, 1.3 * length * 1000,
                    unchanged, applied);
    }
};

TEST_F(KilledEdit, HardLinkedFileWrittenInPlace) {
    run_kills(true, 200);
}

TEST_F(KilledEdit, FileReplacedByARename) {
    run_kills(false, 200);
}

// The journal of an edit that was killed once its new content was whole is completed by the
// next command that takes the lock, also by a save, and kept while it cannot be; one that is
// neither the tool's own nor the registration file's owner's, or that has a second name, is
// not taken.
TEST_F(KilledEdit, WholeJournalIsCompletedNotDeleted) {
    const std::string journal = nc::kToolDir + "/.qvsanenetdevice.cfg.commit";
    const std::string old = "DEVICE=Old , \"M\" , Unknown , IP-ADDRESS=192.0.2.1 , FLAG=\n";
    const std::string fresh = kAdded + old;
    for (const auto &args : std::vector<std::vector<std::string>>{{"-LO"}, {"-s:copy"}, {"-r", "Nobody"}}) {
        SCOPED_TRACE(args[0]);
        nc::write_reg(old);
        ASSERT_TRUE(harness::write_file(journal, fresh));
        auto r = nc::tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(nc::reg(), fresh);
        EXPECT_FALSE(harness::file_exists(journal));
        if (args[0] == "-s:copy") {
            EXPECT_EQ(harness::read_file(nc::kToolDir + "/copy.qvsaneconfig5"), fresh);
        }
    }
    // A journal that cannot go in place now is kept, and the command does nothing else.
    nc::remove_tree(nc::kRegFile);
    ASSERT_EQ(mkdir(nc::kRegFile.c_str(), 0755), 0);
    ASSERT_TRUE(harness::write_file(journal, fresh));
    auto r = nc::tool({"-a", "name=Other", "ip=192.0.2.8"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tamrixscan4config: cannot complete the interrupted edit of " + nc::kRegFileNamed +
                         ": Is a directory; its new content stays in " + journal + "\n");
    EXPECT_EQ(harness::read_file(journal), fresh);
    ASSERT_EQ(rmdir(nc::kRegFile.c_str()), 0);
    EXPECT_EQ(nc::tool({"-LO"}).status, 0);
    EXPECT_EQ(nc::reg(), fresh);

    nc::write_reg(old);
    ASSERT_TRUE(harness::write_file(journal, fresh));
    if (chown(journal.c_str(), 1234, 1234) == 0) {
        EXPECT_EQ(nc::tool({"-LO"}).status, 0);
        EXPECT_EQ(nc::reg(), old);
        // A registration file of another owner: the edit's journal has the file's owner (so
        // that the rename keeps it), and is completed as the tool's own.
        ASSERT_TRUE(harness::write_file(journal, fresh));
        ASSERT_EQ(chown(journal.c_str(), 1234, 1234), 0);
        ASSERT_EQ(chown(nc::kRegFile.c_str(), 1234, 1234), 0);
        EXPECT_EQ(nc::tool({"-LO"}).status, 0);
        EXPECT_EQ(nc::reg(), fresh);
        EXPECT_FALSE(harness::file_exists(journal));
        struct stat st;
        ASSERT_EQ(stat(nc::kRegFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        ASSERT_EQ(chown(nc::kRegFile.c_str(), 0, 0), 0);
    }
    unlink(journal.c_str());

    // A second name of the tool's own user's private file, linked at the journal's name (as
    // another user can where links to others' files are allowed), is no journal: neither
    // renamed over the registration file nor written into it (a file of several names, so
    // the edit would go in place), and the linked file keeps its one content.
    const std::string secret = nc::kToolDir + "/../secret";
    ASSERT_TRUE(harness::write_file(secret, "root's secret\n"));
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    for (const bool several_names : {false, true}) {
        SCOPED_TRACE(several_names ? "written in place" : "renamed");
        nc::write_reg(old);
        const std::string other_name = nc::kToolDir + "/../other-name";
        unlink(other_name.c_str());
        if (several_names) {
            ASSERT_EQ(link(nc::kRegFile.c_str(), other_name.c_str()), 0);
        }
        ASSERT_EQ(link(secret.c_str(), journal.c_str()), 0);
        EXPECT_EQ(nc::tool({"-LO"}).status, 0);
        EXPECT_EQ(nc::reg(), old);
        EXPECT_EQ(harness::read_file(secret), "root's secret\n");
        unlink(journal.c_str());
        unlink(other_name.c_str());
    }
    unlink(secret.c_str());
}

} // namespace
