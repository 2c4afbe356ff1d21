// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The options as a real front end shows and sets them: scanimage through the SANE dll
// meta-backend, the built backend and the simulated SDK, with registered network scanners.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "paths.h"

namespace {

// Runs scanimage as a child process and compares what it prints with text written out in full.
// Before each test the fixture writes three configuration files: the models, the registered
// network devices and the simulated devices' capabilities. A run then goes through the fixture's
// scanimage(), and option_line() cuts single options out of the listing that -A prints. The tests
// cover the listing of a full and of a reduced device, values set on the command line, and corners
// written back without rounding. The expected strings follow from the simulated capabilities, so a
// change to one needs a change to the other.
const char kSimFile[] = "/tmp/options-e2e-devices.ini";

class ScanimageOptions : public ::testing::Test {
  protected:
    // Runs before every test, so each one starts from freshly written files. A failed write is a
    // fatal assertion here, and googletest then skips the test body instead of running it on stale
    // files.
    void SetUp() override {
        ASSERT_TRUE(harness::write_file(std::string(TAMRIX_MODEL_DIR) + "/e2e.ini",
                                        "[Support Model]\n"
                                        "0x1234,QX-100 scanner$FL1,1,\"QX-100\",1,1\n"
                                        "0x1235,QX-200 scanner$FL2,1,\"QX-200\",1,1\n"));
        ASSERT_TRUE(harness::write_file(
            TAMRIX_BACKEND_NETDEVICE_FILE,
            "DEVICE=office , \"QX-100\" , 0x3b5e:0x1234 , IP-ADDRESS=192.0.2.10 , FLAG=$FL1\n"
            "DEVICE=lab , \"QX-200\" , 0x3b5e:0x1235 , IP-ADDRESS=192.0.2.11 , FLAG=$FL2\n"));
        // office: everything; lab: grey and black and white, feeder centre-aligned only,
        // no image functions
        ASSERT_TRUE(harness::write_file(
            kSimFile, "[device net:192.0.2.10]\n"
                      "resolutions=100,200,300\nmodes=bw,errdiff,gray,color\n"
                      "flatbed=1\nadf=1\nduplex=1\ncard_slot=0\nadf_alignment=0\n"
                      "fb_max=21590,29700\nadf_max=21590,35560\nadf_duplex_max=21590,35560\n"
                      "paper_sizes=0,1\ndeskew=2\nmultifeed=2\nblank_removal=2\nblank_level=2,50,0,100\n"
                      "[device net:192.0.2.11]\n"
                      "resolutions=150,600\nmodes=bw,gray\n"
                      "flatbed=1\nadf=1\nduplex=0\ncard_slot=0\nadf_alignment=2\n"
                      "fb_max=21000,29700\nadf_max=0,0\nadf_duplex_max=0,0\n"
                      "paper_sizes=1,2\ndeskew=0\nmultifeed=0\nblank_removal=0\n"));
    }

    // Names the simulator's file in the child's environment. The call is qualified because the
    // plain name would find this member again.
    harness::RunResult scanimage(const std::vector<std::string> &args) {
        return harness::scanimage(args, {std::string("VESPARO_SIM_DEVICES=") + kSimFile});
    }

    // The option line that begins with `option` (after its indentation), or "".
    static std::string option_line(const std::string &out, const std::string &option) {
        // The line break and four spaces tie the match to the start of an option's line, so a
        // mention inside a description does not count. Callers end a name with a space or bracket
        // where it is also the start of a longer one: "--SkipBlankPage[" does not match
        // --SkipBlankPageSensitivity.
        size_t pos = out.find("\n    " + option);
        if (pos == std::string::npos)
            return "";
        // The search starts behind the line break at pos, which would otherwise be found again.
        size_t end = out.find('\n', pos + 1);
        // Five characters are skipped, the line break and the indentation: with pos 10 and end 40
        // the result is the 25 characters from 15 on. Without a closing line break end is npos,
        // the length becomes huge, and substr stops at the end of the text.
        return out.substr(pos + 5, end - pos - 5);
    }
};

TEST_F(ScanimageOptions, AllOptionsWithTheirListsRangesAndDefaults) {
    harness::RunResult r = scanimage({"-d", "tamrix4:net1;dev0", "-A"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string &o = r.out;
    // The lengths are whole steps of 0.0999908 mm. The feeder is the initial source, so
    // adf_max=21590,35560 (215.9 by 355.6 mm) sets the ranges: 2159 steps give 215.88 and 3556
    // steps give 355.567.
    struct Expect {
        const char *option;
        const char *line;
    } lines[] = {
        {"--mode ",
         "--mode 24bit Color[Fast]|Black & White|True Gray|Gray[Error Diffusion] [24bit Color[Fast]]"},
        {"--resolution ", "--resolution 100|200|300dpi [100]"},
        {"--source ",
         "--source FlatBed|Automatic Document Feeder(left aligned)|"
         "Automatic Document Feeder(left aligned,Duplex) [Automatic Document Feeder(left aligned)]"},
        {"--brightness ", "--brightness -50..50% (in steps of 1) [inactive]"},
        {"--contrast ", "--contrast -50..50% (in steps of 1) [inactive]"},
        {"--MultifeedDetection", "--MultifeedDetection[=(yes|no)] [no] [advanced]"},
        {"--AutoDocumentSize", "--AutoDocumentSize[=(yes|no)] [no] [advanced]"},
        {"--AutoDeskew", "--AutoDeskew[=(yes|no)] [no] [advanced]"},
        {"--SkipBlankPage[", "--SkipBlankPage[=(yes|no)] [no] [advanced]"},
        {"--SkipBlankPageSensitivity", "--SkipBlankPageSensitivity 0..100% (in steps of 1) [50] [advanced]"},
        {"-l ", "-l 0..215.88mm (in steps of 0.0999908) [0]"},
        {"-t ", "-t 0..355.567mm (in steps of 0.0999908) [0]"},
        {"-x ", "-x 0..215.88mm (in steps of 0.0999908) [215.88]"},
        {"-y ", "-y 0..355.567mm (in steps of 0.0999908) [355.567]"},
    };
    for (const auto &l : lines)
        EXPECT_EQ(option_line(o, l.option), l.line) << o;
    EXPECT_NE(o.find("Select the scan mode"), std::string::npos);
    EXPECT_NE(o.find("Selects the scan source (such as a document-feeder)."), std::string::npos);
}

// The four switches are inactive because deskew, multifeed and blank_removal are 0 for this
// device. Their expected text is the searched name cut at its bracket; a name without one stays
// whole, since find then gives npos.
TEST_F(ScanimageOptions, DevicesWithOtherCapabilitiesShowOtherOptions) {
    harness::RunResult r = scanimage({"-d", "tamrix4:net1;dev1", "-A"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string &o = r.out;
    EXPECT_EQ(option_line(o, "--mode "), "--mode Black & White|True Gray [Black & White]") << o;
    EXPECT_EQ(option_line(o, "--resolution "), "--resolution 150|600dpi [100]") << o;
    EXPECT_EQ(option_line(o, "--source "),
              "--source FlatBed|Automatic Document Feeder(center aligned) [FlatBed]")
        << o;
    // scanimage shows an inactive option as inactive only (the advanced flag stays unseen)
    for (const char *feature :
         {"--MultifeedDetection", "--AutoDocumentSize", "--AutoDeskew", "--SkipBlankPage["})
        EXPECT_EQ(option_line(o, feature),
                  std::string(feature).substr(0, std::string(feature).find('[')) + "[=(yes|no)] [inactive]");
    EXPECT_EQ(option_line(o, "--SkipBlankPageSensitivity"),
              "--SkipBlankPageSensitivity 0..100% (in steps of 1) [inactive]");
    // The flatbed is the initial source here, so the width comes from fb_max: 210 mm holds 2100
    // whole steps, which is 209.981 mm.
    EXPECT_EQ(option_line(o, "-x "), "-x 0..209.981mm (in steps of 0.0999908) [209.981]") << o;

    harness::RunResult list = scanimage({"-L"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("`tamrix4:net1;dev0' is a Tamrix office QX-100"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("`tamrix4:net1;dev1' is a Tamrix lab QX-200"), std::string::npos) << list.out;
}

TEST_F(ScanimageOptions, SettingValuesFromTheCommandLine) {
    // A null option marks a case whose setting is refused, so there is no listing to compare.
    // "Autom" fits a single source on dev1 but two on dev0, which is why the same argument
    // succeeds on one and fails on the other. For -x 100, 1000 steps give 99.9908.
    struct Case {
        const char *device;
        std::vector<std::string> args;
        int status;
        const char *option; // line to look at in the -A listing
        const char *line;
        const char *err; // expected in the error output
    } cases[] = {
        {"tamrix4:net1;dev0",
         {"--mode", "black & white"},
         0,
         "--mode ",
         "--mode 24bit Color[Fast]|Black & White|True Gray|Gray[Error Diffusion] [Black & White]",
         ""},
        {"tamrix4:net1;dev1",
         {"--source", "Autom"},
         0,
         "--source ",
         "--source FlatBed|Automatic Document Feeder(center aligned) "
         "[Automatic Document Feeder(center aligned)]",
         ""},
        {"tamrix4:net1;dev0",
         {"--source", "Autom"},
         1,
         nullptr,
         nullptr,
         "setting of option --source failed (Invalid argument)"},
        {"tamrix4:net1;dev1",
         {"--resolution", "250"},
         1,
         nullptr,
         nullptr,
         "scanimage: setting of option --resolution failed (Invalid argument)"},
        {"tamrix4:net1;dev0",
         {"-x", "100"},
         0,
         "-x ",
         "-x 0..215.88mm (in steps of 0.0999908) [99.9908]",
         "scanimage: rounded value of br-x from 100 to 99.9908"},
        // the area follows the source: the flatbed is shorter than the feeder the device starts on
        // (its range ends at the step below its length, where the bottom corner moves)
        {"tamrix4:net1;dev0",
         {"--source", "FlatBed"},
         0,
         "-y ",
         "-y 0..296.973mm (in steps of 0.0999908) [296.973]",
         ""},
        {"tamrix4:net1;dev0",
         {"--AutoDeskew=yes"},
         0,
         "--AutoDocumentSize",
         "--AutoDocumentSize[=(yes|no)] [yes] [advanced]",
         ""},
    };
    for (const auto &c : cases) {
        // Every case needs at least one argument; the second is optional, as --AutoDeskew=yes is a
        // single word.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        // The setting and -A go into the same run, so the listing shows the value after it was
        // set.
        std::vector<std::string> args = {"-d", c.device};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("-A");
        harness::RunResult r = scanimage(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // option_line() takes a std::string, which must not be built from a null pointer.
        if (c.option) {
            EXPECT_EQ(option_line(r.out, c.option), c.line) << r.out;
        }
        // An empty err is found at position 0, so those cases do not restrict the error output.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// scanimage writes back the corners it read before it scans: the ranges end on their grid
// and the initial corners lie on it, so nothing it reads back is rounded.
TEST_F(ScanimageOptions, ValuesReadBackAreNotRounded) {
    // Each run needs at least three words, because the trace message reads args[1] and args[2].
    // Runs with -n set the options without scanning; only the last one writes a page.
    const std::vector<std::vector<std::string>> runs = {
        {"-d", "tamrix4:net1;dev0", "-n"},
        {"-d", "tamrix4:net1;dev0", "--source", "FlatBed", "-n"},
        {"-d", "tamrix4:net1;dev0", "--source", "Automatic Document Feeder(left aligned,Duplex)", "-n"},
        {"-d", "tamrix4:net1;dev1", "-n"},
        {"-d", "tamrix4:net1;dev0", "--source", "FlatBed", "-A"},
        {"-d", "tamrix4:net1;dev0", "--source", "FlatBed", "--format=pnm", "-o", "/tmp/options-e2e-page.pnm"},
    };
    for (const auto &args : runs) {
        SCOPED_TRACE(args[1] + " " + args[2]);
        harness::RunResult r = scanimage(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // This is the wording scanimage uses when it adjusts a value, as the -x 100 case above
        // expects.
        EXPECT_EQ(r.err.find("rounded value"), std::string::npos) << r.err;
    }
}

} // namespace
