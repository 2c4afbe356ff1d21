// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Things another local user can leave at the backend's fixed paths, met by the real
// scanimage through the SANE dll meta-backend: a FIFO or a link to a device in place of
// the settings file, the registration file or a model list, and a FIFO or somebody else's
// file in place of the trace log, and input files far larger than any real one. Start-up
// neither hangs on them nor writes into them.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "paths.h"
#include "regular_file.h"

namespace {

const char kModelList[] = "[Support Model]\n0x1002,VX 500 desc,1,\"VX500\",0,0\n";
const char kRegistration[] = "DEVICE=office , \"VX500\" , 0x3b5e:0x1002 , IP-ADDRESS=192.0.2.20 , FLAG=\n";
const char kListed[] = "`tamrix4:net1;dev0'";
// Long enough for a loaded machine, far below what a blocked open would take.
constexpr double kPrompt = 15.0;

class PlantedFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(harness::write_file(std::string(TAMRIX_MODEL_DIR) + "/vx.ini", kModelList));
        ASSERT_TRUE(harness::write_file(TAMRIX_BACKEND_NETDEVICE_FILE, kRegistration));
        unlink(TAMRIX_SETTINGS_FILE);
        unlink(TAMRIX_LOG_FILE);
    }

    // scanimage -L with the trace going to the log file (level 3 from the environment, which
    // holds also when the settings file is not read).
    harness::RunResult list() {
        return harness::scanimage({"-L"}, {"vurava5_debuglog=3", "TMPDIR=/tmp"}, kPrompt);
    }
};

// Replaces `path` by a FIFO or by a link to a device that never ends.
bool plant(const std::string &path, bool fifo) {
    unlink(path.c_str());
    harness::make_dirs(path.substr(0, path.rfind('/')));
    return fifo ? mkfifo(path.c_str(), 0666) == 0 : symlink("/dev/zero", path.c_str()) == 0;
}

TEST_F(PlantedFiles, InputFilesThatAreNoRegularFilesAreSkipped) {
    struct Case {
        const char *what;
        std::string path;
        bool still_listed; // the registered scanner is listed all the same
    } cases[] = {
        {"settings file", TAMRIX_SETTINGS_FILE, true},
        {"registration file", TAMRIX_BACKEND_NETDEVICE_FILE, false},
        {"a second model list", std::string(TAMRIX_MODEL_DIR) + "/planted.ini", true},
    };
    for (const auto &c : cases) {
        for (bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (fifo ? " as a FIFO" : " as a link to /dev/zero"));
            SetUp();
            ASSERT_TRUE(plant(c.path, fifo));
            harness::RunResult r = list();
            ASSERT_FALSE(r.timed_out) << "start-up hung";
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out.find(kListed) != std::string::npos, c.still_listed) << r.out;
            const std::string log = harness::read_file(TAMRIX_LOG_FILE);
            EXPECT_NE(log.find(c.path + " is not a regular file: skipped"), std::string::npos) << log;
            unlink(c.path.c_str());
        }
    }
}

// A file far larger than any real one (1 GB, sparse) is skipped whole at once, with one line
// in the trace naming it and its bound, however often it would be read: the settings file is
// read for every key. A registration file that begins with a good line but is too large
// registers nothing.
TEST_F(PlantedFiles, FilesLargerThanTheirBoundAreSkipped) {
    struct Case {
        const char *what;
        std::string path;
        const char *begins_with;
        long bound;
        bool still_listed;
    } cases[] = {
        {"settings file", TAMRIX_SETTINGS_FILE, "Other=1\n", kSettingsFileBound, true},
        {"registration file", TAMRIX_BACKEND_NETDEVICE_FILE, kRegistration, kListFileBound, false},
        {"a second model list", std::string(TAMRIX_MODEL_DIR) + "/planted.ini", kModelList, kListFileBound,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_TRUE(harness::write_file(c.path, c.begins_with));
        ASSERT_EQ(truncate(c.path.c_str(), 1L << 30), 0);
        harness::RunResult r = list();
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find(kListed) != std::string::npos, c.still_listed) << r.out;
        const std::string log = harness::read_file(TAMRIX_LOG_FILE);
        const std::string said = c.path + " is larger than " + std::to_string(c.bound) + " bytes: skipped";
        const size_t at = log.find(said);
        EXPECT_NE(at, std::string::npos) << log.substr(0, 4000);
        EXPECT_EQ(log.find(said, at + 1), std::string::npos) << "said more than once";
        unlink(c.path.c_str());
    }
}

TEST_F(PlantedFiles, LogFifoIsNotWaitedForNorWrittenTo) {
    ASSERT_EQ(mkfifo(TAMRIX_LOG_FILE, 0666), 0);
    harness::RunResult r = list();
    ASSERT_FALSE(r.timed_out) << "start-up hung on the log FIFO";
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(kListed), std::string::npos) << r.out;
    struct stat st;
    ASSERT_EQ(lstat(TAMRIX_LOG_FILE, &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A file of the process's own user takes the trace; the same file handed to another user,
// readable and writable by all, gets nothing.
TEST_F(PlantedFiles, LogFileOfAnotherUserGetsNothing) {
    struct Case {
        const char *what;
        bool foreign;
    } cases[] = {{"own file", false}, {"another user's file", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(TAMRIX_LOG_FILE);
        ASSERT_TRUE(harness::write_file(TAMRIX_LOG_FILE, ""));
        ASSERT_EQ(chmod(TAMRIX_LOG_FILE, 0666), 0);
        if (c.foreign && chown(TAMRIX_LOG_FILE, 1234, 1234) != 0) {
            ASSERT_EQ(errno, EINVAL);
            GTEST_SKIP()
                << "a user namespace that maps only its own user cannot give a file to another owner";
        }
        harness::RunResult r = list();
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string log = harness::read_file(TAMRIX_LOG_FILE);
        if (c.foreign)
            EXPECT_EQ(log, "");
        else
            EXPECT_NE(log.find("sane_init"), std::string::npos) << log;
    }
}

} // namespace
