// The SANE front ends besides scanimage, each run for real through the SANE dll
// meta-backend, the built backend and the simulated SDK: scanadf's feeder batch to files,
// and python3-sane (its single scan and its feeder iterator, which must end cleanly).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "sim_page.h"

namespace {

using sim_page::area_args;
using sim_page::kDevice;
using sim_page::parse_pnm;
using sim_page::rendered;

const char kFeeder[] = "Automatic Document Feeder(left aligned)";

class Frontends : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(sim_page::setup_device("sheets = 3\n")); }

    static std::vector<std::string> scan_args(const char *source, const char *mode, int w_mm, int h_mm,
                                              int dpi) {
        std::vector<std::string> args = {"-d", kDevice, "--source", source, "--mode", mode};
        for (auto &a : area_args(w_mm, h_mm, dpi))
            args.push_back(a);
        return args;
    }
};

// scanadf writes one file per feeder page; it used to crash on the geometry group.
TEST_F(Frontends, ScanadfFeederBatchToFiles) {
    ASSERT_TRUE(harness::make_dirs("/tmp/adf"));
    for (const auto &m : sim_page::kModes) {
        SCOPED_TRACE(m.mode);
        std::vector<std::string> argv = {"scanadf"};
        for (auto &a : scan_args(kFeeder, m.mode, 40, 30, 100))
            argv.push_back(a);
        const std::string pattern = std::string("/tmp/adf/") + m.magic + "-%d";
        argv.push_back("-o");
        argv.push_back(pattern);
        std::vector<std::string> env = harness::sane_frontend_env("/tmp/tamrix-sane-config");
        for (auto &e : sim_page::sim_env())
            env.push_back(e);
        harness::RunResult r = harness::run(argv, env, 120.0);
        ASSERT_LT(r.status, 128) << "crashed: " << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Scanned 3 pages"), std::string::npos) << r.err;
        for (int n = 1; n <= 3; ++n) {
            std::string path = std::string("/tmp/adf/") + m.magic + "-" + std::to_string(n);
            sim_page::Pnm p = parse_pnm(harness::read_file(path));
            EXPECT_EQ(p.magic, m.magic) << path;
            EXPECT_TRUE(p.data == rendered(m.colortype, 100, 40, 30, n)) << path;
        }
    }
}

// python3-sane (the system's python: the module is a Debian package).
TEST_F(Frontends, PythonSaneListsOpensReadsOptionsAndScans) {
    ASSERT_TRUE(harness::file_exists("/usr/bin/python3"));
    ASSERT_TRUE(harness::make_dirs("/tmp/py"));
    std::vector<std::string> env = harness::sane_frontend_env("/tmp/tamrix-sane-config");
    for (auto &e : sim_page::sim_env())
        env.push_back(e);
    harness::RunResult r =
        harness::run({"/usr/bin/python3", FRONTENDS_PY_CLIENT, kDevice, "/tmp/py"}, env, 120.0);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("init True\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("devices ['tamrix4:net1;dev0']\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("options mode,resolution,source,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(",tl-x,tl-y,br-x,br-y\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mode 24bit Color[Fast]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("scan RGB 240 160\n"), std::string::npos) << r.out;
    EXPECT_TRUE(harness::read_file("/tmp/py/scan.raw") == rendered(5, 100, 60, 40, 1));
    EXPECT_NE(r.out.find("multi_scan 3\n"), std::string::npos) << r.out;
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(harness::read_file("/tmp/py/multi" + std::to_string(n) + ".raw") ==
                    rendered(3, 100, 40, 30, n))
            << n;
    }
}

} // namespace
