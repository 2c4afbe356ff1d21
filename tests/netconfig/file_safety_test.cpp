// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Editing the registration file safely: concurrent tools, links, mode and owner, and a
// file system that cannot take the new content.
#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "tool_fixture.h"

namespace {

using nc::reg;
using nc::tool;
using nc::write_reg;

const std::string kSeed = "DEVICE=Seed , \"M\" , Unknown , IP-ADDRESS=192.0.2.200 , FLAG=\n";

class FileSafety : public nc::ToolTest {};

// Twenty tools adding at once: every registration survives, and a reader never sees a
// partly written file.
TEST_F(FileSafety, ConcurrentAddsAllSurvive) {
    // a longer file keeps each rewrite busy long enough for the tools to overlap
    std::string pad;
    for (int i = 0; i < 4000; ++i)
        pad += "# padding line " + std::to_string(i) + "\n";
    const std::string tail = pad + kSeed;
    write_reg(tail);
    std::atomic<bool> done{false};
    std::atomic<int> bad_snapshots{0}, snapshots{0};
    std::string bad_example;
    std::thread reader([&] {
        while (!done) {
            const std::string s = reg();
            ++snapshots;
            if (s.size() < tail.size() || s.compare(s.size() - tail.size(), tail.size(), tail) != 0) {
                if (bad_snapshots++ == 0)
                    bad_example = s;
            }
        }
    });
    std::vector<std::thread> writers;
    std::vector<harness::RunResult> results(20);
    for (int i = 0; i < 20; ++i) {
        writers.emplace_back([i, &results] {
            char name[16], ip[32];
            snprintf(name, sizeof name, "name=N%02d", i);
            snprintf(ip, sizeof ip, "ip=192.0.2.%d", i + 1);
            results[i] = tool({"-a", name, "model=Model", ip}, 120.0);
        });
    }
    for (auto &t : writers)
        t.join();
    done = true;
    reader.join();

    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(results[i].status, 0) << i << results[i].out;
    EXPECT_EQ(bad_snapshots.load(), 0) << "of " << snapshots.load() << ", e.g. [" << bad_example << "]";
    const std::string content = reg();
    for (int i = 0; i < 20; ++i) {
        char line[128];
        snprintf(line, sizeof line, "DEVICE=N%02d , \"Model\" , Unknown , IP-ADDRESS=192.0.2.%d , FLAG=\n", i,
                 i + 1);
        const size_t at = content.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        EXPECT_EQ(content.find(line, at + 1), std::string::npos) << line;
    }
    EXPECT_EQ(content.size() - content.rfind(tail), tail.size());
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 4021);
}

// A registration path that is a link is followed: the link stays and its target changes;
// a link to a file that does not exist yet gets the file (and its directory).
TEST_F(FileSafety, LinkedRegistrationFileReplacesTheTarget) {
    const std::string real_dir = "/etc/opt/tamrix/scanner/tamrix4/real";
    for (const bool exists : {true, false}) {
        nc::remove_tree("/etc/opt/tamrix/scanner");
        ASSERT_TRUE(harness::make_dirs(nc::kToolDir));
        if (exists) {
            ASSERT_TRUE(harness::write_file(real_dir + "/regs.cfg", kSeed));
        }
        ASSERT_EQ(symlink("../real/regs.cfg", nc::kRegFile.c_str()), 0);

        auto r = tool({"-a", "name=Linked", "ip=192.0.2.9"});
        EXPECT_EQ(r.status, 0);
        struct stat st;
        ASSERT_EQ(lstat(nc::kRegFile.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(harness::read_file(real_dir + "/regs.cfg"),
                  "DEVICE=Linked , \"\" , Unknown , IP-ADDRESS=192.0.2.9 , FLAG=\n" +
                      std::string(exists ? kSeed : ""));
        for (const auto &n : nc::list_dir(real_dir))
            EXPECT_TRUE(n == "regs.cfg" || n == "regs.cfg.lock") << n;
    }
}

// The backend reads its own path, which the installation links to the tool's file.
TEST_F(FileSafety, BackendPathSeesTheToolsEdits) {
    ASSERT_TRUE(harness::make_dirs(nc::kToolDir));
    ASSERT_EQ(
        symlink("/etc/opt/tamrix/scanner/tamrix4/bin/qvsanenetdevice.cfg", TAMRIX_BACKEND_NETDEVICE_FILE), 0);
    EXPECT_EQ(tool({"-a", "name=One", "ip=192.0.2.1"}).status, 0);
    EXPECT_EQ(tool({"-a", "name=Two", "ip=192.0.2.2"}).status, 0);
    EXPECT_EQ(tool({"-r", "One"}).status, 0);
    EXPECT_EQ(harness::read_file(TAMRIX_BACKEND_NETDEVICE_FILE),
              "DEVICE=Two , \"\" , Unknown , IP-ADDRESS=192.0.2.2 , FLAG=\n\n");
}

// A registration file with a second name (the backend's, as a hard link) is written in
// place, so that both names see every edit. A file of one name is replaced by a rename: a
// reader that opened it before the edit reads the old content whole.
TEST_F(FileSafety, HardLinkedFileGetsEveryEditUnderEachName) {
    const std::string backend = TAMRIX_BACKEND_NETDEVICE_FILE;
    const std::string added = "DEVICE=X , \"\" , Unknown , IP-ADDRESS=192.0.2.3 , FLAG=\n";
    const std::string log = "log=/tmp/qv_sane.log , 1 , w\n";
    ASSERT_TRUE(harness::write_file(nc::kToolDir + "/keep.qvsaneconfig5", "# kept\n" + kSeed));
    const struct {
        std::vector<std::string> args;
        std::string after;
    } commands[] = {
        {{"-a", "name=X", "ip=192.0.2.3"}, added + kSeed},
        {{"-LI"}, log + added + kSeed},
        {{"-r", "X"}, log + "\n" + kSeed},
        {{"-LO"}, "\n" + kSeed},
        {{"-l:keep"}, "# kept\n" + kSeed},
    };
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "hard link at the backend's name" : "one name");
        nc::remove_tree(backend);
        write_reg(kSeed);
        if (linked) {
            ASSERT_EQ(link(nc::kRegFile.c_str(), backend.c_str()), 0);
        }
        for (const auto &c : commands) {
            SCOPED_TRACE(c.args[0]);
            const std::string before = reg();
            FILE *opened = fopen(nc::kRegFile.c_str(), "r");
            ASSERT_NE(opened, nullptr);
            auto r = tool(c.args);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(reg(), c.after);
            char buf[4096];
            const std::string seen_by_opened(buf, fread(buf, 1, sizeof buf, opened));
            fclose(opened);
            struct stat st;
            ASSERT_EQ(stat(nc::kRegFile.c_str(), &st), 0);
            if (linked) {
                EXPECT_EQ(harness::read_file(backend), c.after);
                EXPECT_EQ(st.st_nlink, 2u);
                EXPECT_EQ(seen_by_opened, c.after);
            } else {
                EXPECT_EQ(st.st_nlink, 1u);
                EXPECT_EQ(seen_by_opened, before);
            }
        }
    }
}

// Written in place, a file of two names that cannot take its new content keeps the old one
// whole under both names.
TEST_F(FileSafety, HardLinkedFileOnAFullFileSystemStaysWhole) {
    ASSERT_TRUE(harness::make_dirs(nc::kToolDir));
    if (mount("nc-full-linked", nc::kToolDir.c_str(), "tmpfs", 0, "size=12k,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // one page for the file; its new content takes two, beside it and then in it
    std::string old = kSeed;
    for (int i = 0; old.size() < 4000; ++i)
        old += "# line " + std::to_string(i) + "\n"; // distinct lines: none merge
    old += "#" + std::string(4096 - old.size() - 2, '-') + "\n";
    const std::string other = nc::kToolDir + "/other-name.cfg";
    ASSERT_TRUE(harness::write_file(nc::kRegFile, old));
    ASSERT_EQ(link(nc::kRegFile.c_str(), other.c_str()), 0);
    auto r = tool({"-a", "name=X", "ip=192.0.2.3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tamrixscan4config: cannot write " + nc::kRegFileNamed +
                         ": No space left on device; the file is unchanged\n");
    EXPECT_EQ(reg(), old);
    EXPECT_EQ(harness::read_file(other), old);
    for (const auto &n : nc::list_dir(nc::kToolDir))
        EXPECT_TRUE(n == "qvsanenetdevice.cfg" || n == "qvsanenetdevice.cfg.lock" || n == "other-name.cfg")
            << n;
    EXPECT_EQ(umount(nc::kToolDir.c_str()), 0);
}

TEST_F(FileSafety, ModeAndOwnerAreKept) {
    ASSERT_TRUE(harness::write_file(nc::kToolDir + "/keep.qvsaneconfig5", kSeed));
    const std::vector<std::vector<std::string>> commands = {
        {"-a", "name=X", "ip=192.0.2.3"}, {"-r", "X"}, {"-LI"}, {"-LO"}, {"-l:keep"}};
    for (const auto &args : commands) {
        write_reg(kSeed);
        struct stat st0;
        ASSERT_EQ(chmod(nc::kRegFile.c_str(), 0640), 0);
        if (chown(nc::kRegFile.c_str(), 1234, 2345) != 0 && errno == EINVAL)
            GTEST_SKIP() << "needs real root: a user namespace that maps only root cannot give "
                            "a file to another owner";
        ASSERT_EQ(stat(nc::kRegFile.c_str(), &st0), 0);
        ASSERT_EQ(st0.st_uid, 1234u);
        auto r = tool(args);
        EXPECT_EQ(r.status, 0) << args[0];
        struct stat st;
        ASSERT_EQ(stat(nc::kRegFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << args[0];
        EXPECT_EQ(st.st_uid, 1234u) << args[0];
        EXPECT_EQ(st.st_gid, 2345u) << args[0];
    }
}

// When the new content cannot be written (the file system is full), every file the tool
// would replace stays byte for byte as it was, and the tool says which file it could not
// write and why.
TEST_F(FileSafety, FullFileSystemKeepsTheOldFiles) {
    ASSERT_TRUE(harness::make_dirs(nc::kToolDir));
    if (mount("nc-full", nc::kToolDir.c_str(), "tmpfs", 0, "size=12k,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // two pages for the file, one for the saved copy: the file system is full
    std::string big;
    while (big.size() < 6000)
        big += kSeed;
    const std::string label = nc::kToolDir + "/small.qvsaneconfig5";
    const std::string saved = "# saved before\n" + kSeed;
    ASSERT_TRUE(harness::write_file(nc::kRegFile, big));
    ASSERT_TRUE(harness::write_file(label, saved));
    const struct {
        std::vector<std::string> args;
        const std::string &unwritten;
        const char *out;
    } cases[] = {
        {{"-a", "name=X", "ip=192.0.2.3"}, nc::kRegFileNamed, ""},
        {{"-r", "Nobody"}, nc::kRegFileNamed, ""},
        {{"-LI"}, nc::kRegFileNamed, ""},
        {{"-LO"}, nc::kRegFileNamed, ""},
        {{"-l:small"}, nc::kRegFileNamed, "Invalid parameter\n"},
        {{"-s:small"}, label, "Invalid parameter\n"},
    };
    for (const auto &c : cases) {
        auto r = tool(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "tamrixscan4config: cannot write " + c.unwritten +
                             ": No space left on device; the file is unchanged\n")
            << c.args[0];
        EXPECT_EQ(reg(), big) << c.args[0];
        EXPECT_EQ(harness::read_file(label), saved) << c.args[0];
    }
    for (const auto &n : nc::list_dir(nc::kToolDir))
        EXPECT_TRUE(n == "qvsanenetdevice.cfg" || n == "qvsanenetdevice.cfg.lock" ||
                    n == "small.qvsaneconfig5")
            << n;
    EXPECT_EQ(umount(nc::kToolDir.c_str()), 0);
}

// A full temporary directory cuts the staging copy of the registrations: no command goes on
// from the cut copy, the registration file stays whole.
TEST_F(FileSafety, FullTemporaryDirectoryLosesNoRegistration) {
    std::string big;
    while (big.size() < 20000)
        big += kSeed;
    write_reg(big);
    const std::string program = nc::tool_outside_tmp(); // the build may lie below /tmp
    ASSERT_FALSE(program.empty());
    if (mount("nc-full-tmp", "/tmp", "tmpfs", 0, "size=8k,mode=1777") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    const std::vector<std::vector<std::string>> commands = {
        {"-a", "name=X", "ip=192.0.2.3"}, {"-r", "Nobody"}, {"-LI"}, {"-LO"}};
    std::vector<harness::RunResult> results;
    for (const auto &args : commands)
        results.push_back(tool(args, 30.0, program));
    const std::vector<std::string> left = nc::list_dir("/tmp");
    ASSERT_EQ(umount("/tmp"), 0);
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(results[i].status, 1) << commands[i][0];
        EXPECT_EQ(results[i].err.rfind("tamrixscan4config: cannot write /tmp/qvsane_tempfile5_", 0), 0u)
            << commands[i][0] << results[i].err;
        EXPECT_NE(results[i].err.find(": No space left on device; the registration file is unchanged\n"),
                  std::string::npos)
            << commands[i][0] << results[i].err;
    }
    EXPECT_EQ(reg(), big);
    EXPECT_TRUE(left.empty()) << left[0];
}

// An edit killed before its end leaves its staging file and the hidden copy it was writing;
// the next command that takes the lock removes what has the tool's naming, and nothing else.
TEST_F(FileSafety, TemporaryFilesOfKilledEditsAreRemoved) {
    const std::string dir = nc::kToolDir + "/";
    const std::vector<std::string> left = {
        "/tmp/qvsane_tempfile5_a1B2c3", // staging file
        dir + ".qvsanenetdevice.cfg.Zz9Yy8", // new content of the registration file
        dir + ".keep.qvsaneconfig5.Qq1Ww2", // new content of a saved copy
        dir + "..qvsaneconfig5.Ee3Rr4", // ... of the copy under the empty label
    };
    const std::vector<std::string> kept = {
        "/tmp/qvsane_tempfile5_a1B2c", // not the tool's naming
        "/tmp/qvsane_tempfile5_a1B2c3d", "/tmp/qvsane_tempfile5_a1B-c3",
        "/tmp/other_tempfile5_a1B2c3",
        dir + ".qvsaneconfig5", // the copy saved under the empty label
        dir + "other.qvsaneconfig5",     dir + ".qvsanenetdevice.cfg.Zz9Yy",
        dir + ".notes.txt.Zz9Yy8",       dir + "qvsanenetdevice.cfg.Zz9Yy8",
    };
    const std::string elsewhere = "/tmp/nc-elsewhere";
    const std::vector<std::vector<std::string>> commands = {
        {"-a", "name=X", "ip=192.0.2.3"}, {"-r", "X"}, {"-LI"}, {"-LO"}, {"-l:keep"}, {"-s:keep"}};
    for (const auto &args : commands) {
        SCOPED_TRACE(args[0]);
        write_reg(kSeed);
        ASSERT_TRUE(harness::write_file(dir + "keep.qvsaneconfig5", kSeed));
        for (const auto &path : left)
            ASSERT_TRUE(harness::write_file(path, "left\n")) << path;
        for (const auto &path : kept)
            ASSERT_TRUE(harness::write_file(path, "kept\n")) << path;
        ASSERT_TRUE(harness::write_file(elsewhere, "kept\n"));
        // a link of the tool's naming is none of its files (it makes none)
        const std::string link_path = "/tmp/qvsane_tempfile5_Lnk123";
        ASSERT_EQ(symlink(elsewhere.c_str(), link_path.c_str()), 0);
        // in the shared temporary directory, a file of another user is not the tool's
        const std::string foreign = "/tmp/qvsane_tempfile5_Frgn12";
        ASSERT_TRUE(harness::write_file(foreign, "kept\n"));
        const bool other_owner = chown(foreign.c_str(), 1234, 1234) == 0;

        auto r = tool(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const auto &path : left)
            EXPECT_FALSE(harness::file_exists(path)) << path;
        for (const auto &path : kept)
            EXPECT_EQ(harness::read_file(path), "kept\n") << path;
        EXPECT_EQ(harness::read_file(elsewhere), "kept\n");
        struct stat st;
        EXPECT_EQ(lstat(link_path.c_str(), &st), 0);
        EXPECT_EQ(harness::file_exists(foreign), other_owner);
        for (const auto &path : kept)
            unlink(path.c_str());
        for (const auto &path : left)
            unlink(path.c_str());
        unlink(link_path.c_str());
        unlink(foreign.c_str());
        unlink(elsewhere.c_str());
    }
}

// The lock is opened without following a link and only as a regular file: whatever stands
// at its path otherwise refuses every editing command, and nothing is created or changed.
TEST_F(FileSafety, LockPathThatIsNoRegularFileIsRefused) {
    const std::string lock = nc::kRegFileNamed + ".lock";
    const std::string elsewhere = "/etc/opt/tamrix/scanner/tamrix4/elsewhere";
    const struct {
        const char *what;
        std::function<void()> make;
        const char *reason;
    } cases[] = {
        {"dangling link", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), lock.c_str()), 0); },
         "it is a symbolic link"},
        {"link to a file",
         [&] {
             ASSERT_TRUE(harness::write_file(elsewhere, "not a lock\n"));
             ASSERT_EQ(symlink(elsewhere.c_str(), lock.c_str()), 0);
         },
         "it is a symbolic link"},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0); }, "not a regular file"},
        {"directory", [&] { ASSERT_EQ(mkdir(lock.c_str(), 0755), 0); }, "Is a directory"},
    };
    ASSERT_TRUE(harness::write_file(nc::kToolDir + "/keep.qvsaneconfig5", "DEVICE=Other\n"));
    for (const auto &c : cases) {
        nc::remove_tree(lock);
        nc::remove_tree(elsewhere);
        write_reg(kSeed);
        c.make();
        const std::string before_elsewhere = harness::read_file(elsewhere);
        const std::vector<std::vector<std::string>> commands = {
            {"-a", "name=X", "ip=192.0.2.3"}, {"-r", "Seed"}, {"-LI"}, {"-LO"}, {"-l:keep"}};
        for (const auto &args : commands) {
            auto r = tool(args, 10.0);
            EXPECT_FALSE(r.timed_out) << c.what << " " << args[0];
            EXPECT_EQ(r.status, 1) << c.what << " " << args[0];
            EXPECT_EQ(r.err, "tamrixscan4config: cannot lock " + lock + ": " + c.reason + "\n")
                << c.what << " " << args[0];
        }
        EXPECT_EQ(reg(), kSeed) << c.what;
        EXPECT_EQ(harness::read_file(elsewhere), before_elsewhere) << c.what;
        EXPECT_EQ(harness::file_exists(elsewhere), !before_elsewhere.empty()) << c.what;
    }
    nc::remove_tree(lock);
}

// An ordinary user, who cannot write the tool's directory, is told in one line that the
// edits need root; nothing changes, and the status says so.
TEST_F(FileSafety, OrdinaryUserIsToldThatEditsNeedRoot) {
    if (!harness::real_root())
        GTEST_SKIP() << "needs real root: a user namespace that maps only root has no other user";
    write_reg(kSeed);
    ASSERT_TRUE(harness::write_file(nc::kToolDir + "/keep.qvsaneconfig5", kSeed));
    const std::string said = "tamrixscan4config: cannot lock " + nc::kRegFileNamed +
                             ".lock: Permission denied; changing the registrations needs root: "
                             "run it as root or with sudo\n";
    const std::string program = nc::tool_outside_tmp(); // one that the user can run
    ASSERT_FALSE(program.empty());
    const std::vector<std::vector<std::string>> commands = {
        {"-a", "name=X", "ip=192.0.2.3"}, {"-r", "Seed"}, {"-LI"}, {"-LO"}, {"-l:keep"}, {"-s:new"}};
    for (const auto &args : commands) {
        std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                         program};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = harness::run(argv, {}, 30.0);
        EXPECT_EQ(r.status, 1) << args[0] << r.out << r.err;
        EXPECT_EQ(r.err, said) << args[0];
        EXPECT_EQ(r.out, args[0].compare(0, 2, "-s") == 0 || args[0].compare(0, 2, "-l") == 0
                             ? "Invalid parameter\n"
                             : "")
            << args[0];
    }
    EXPECT_EQ(reg(), kSeed);
    EXPECT_FALSE(harness::file_exists(nc::kToolDir + "/new.qvsaneconfig5"));
}

// Without a staging file no command edits anything, and the failure shows in the status.
TEST_F(FileSafety, NoStagingFileNoChange) {
    write_reg(kSeed);
    if (mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "cannot make /tmp read-only here";
    const std::vector<std::vector<std::string>> commands = {
        {"-a", "name=X", "ip=192.0.2.3"}, {"-r", "Seed"}, {"-LI"}, {"-LO"}};
    std::vector<harness::RunResult> results;
    for (const auto &args : commands)
        results.push_back(tool(args));
    ASSERT_EQ(mount(nullptr, "/tmp", nullptr, MS_REMOUNT, nullptr), 0);
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(results[i].status, 1) << commands[i][0];
        EXPECT_EQ(results[i].out, "") << commands[i][0];
    }
    EXPECT_EQ(reg(), kSeed);
}

// Something other than a regular file at a path the tool reads (a FIFO nobody writes,
// a directory) reads as a file that cannot be opened: no command waits on it.
TEST_F(FileSafety, NoRegularFileReadsAsMissing) {
    const std::string saved = nc::kToolDir + "/fifo.qvsaneconfig5";
    const std::string kFifo = "fifo", kDir = "directory";
    for (const std::string &kind : {kFifo, kDir}) {
        for (const std::string &path : {nc::kRegFile, saved}) {
            nc::remove_tree(nc::kRegFile);
            nc::remove_tree(saved);
            ASSERT_TRUE(harness::make_dirs(nc::kToolDir));
            if (kind == kFifo)
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
            else
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
            const std::string what = kind + " at " + path;
            if (path == saved) {
                write_reg(kSeed);
                auto r = tool({"-l:fifo"}, 10.0);
                EXPECT_FALSE(r.timed_out) << what;
                EXPECT_EQ(r.out, "Invalid parameter\n") << what;
                EXPECT_EQ(reg(), kSeed) << what;
                continue;
            }
            for (const auto &args : std::vector<std::vector<std::string>>{{"-p"}, {"-d"}, {"-s:x"}}) {
                auto r = tool(args, 10.0);
                EXPECT_FALSE(r.timed_out) << what << " " << args[0];
            }
            EXPECT_EQ(tool({"-s:y"}, 10.0).out, "Invalid parameter\n") << what;
            if (kind == kFifo) {
                // The add replaces what stands at the path with the new line alone.
                auto r = tool({"-a", "name=New", "ip=192.0.2.30"}, 10.0);
                EXPECT_FALSE(r.timed_out) << what;
                EXPECT_EQ(r.status, 0) << what;
                struct stat st;
                ASSERT_EQ(lstat(nc::kRegFile.c_str(), &st), 0);
                ASSERT_TRUE(S_ISREG(st.st_mode)) << what; // reading a FIFO would wait here
                EXPECT_EQ(reg(), "DEVICE=New , \"\" , Unknown , IP-ADDRESS=192.0.2.30 , FLAG=\n") << what;
            }
        }
    }
    nc::remove_tree(saved);
}

} // namespace
