// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The commands that edit the registration file, and the network configuration programs.
#include <sys/stat.h>

#include "tool_fixture.h"

namespace {

using nc::reg;
using nc::tool;
using nc::write_reg;

// Seed line for most tests here. It ends in a line feed, so an expected file can be built by plain
// concatenation, and its name "Old" is what the "already registered" case collides with.
const char kOld[] = "DEVICE=Old , \"M1\" , Unknown , IP-ADDRESS=192.0.2.1 , FLAG=\n";
// The exact line that -LI puts at the head of the file. The log tests also use it as existing
// content, to tell a new line from one that was there before.
const char kLog[] = "log=/tmp/qv_sane.log , 1 , w\n";

// The model list is written after the base SetUp, because that one starts by removing the scanner
// trees. The first entry gives a full id pair and a flag, the second only a product id and no "$"
// part, so adds can show both a copied and a defaulted vendor.
class Registration : public nc::ToolTest {
  protected:
    void SetUp() override {
        nc::ToolTest::SetUp();
        // The tool's model list: vendor and product id, product id alone, and FL strings.
        ASSERT_TRUE(harness::write_file(nc::kModelDir + "/tool.ini",
                                        "[Support Model]\n"
                                        "0x3b5e:0x1234,Scanner$FL-X,1,\"Model X 100\",600,600,a,b,c\n"
                                        "0x2222,Other,1,\"Model Y\",300,300\n"));
    }
};

// One run of "-a" with its exact standard output and exit status. The pointers are not owned, so
// the texts behind them must outlive the table. `first_line` carries no line end; the loop adds it
// together with the old content.
struct AddCase {
    const char *what;
    std::vector<std::string> args; // after "-a"
    const char *out;
    int status;
    const char *first_line; // the new first line, or null: file unchanged
};

TEST_F(Registration, AddWritesTheNewLineFirstOrReportsWhyNot) {
    const AddCase cases[] = {
        {"address form with listed model",
         {"name=Office", "model=Model X 100", "ip=192.0.2.10"},
         "",
         0,
         "DEVICE=Office , \"ModelX100\" , 0x3b5e:0x1234 , IP-ADDRESS=192.0.2.10 , FLAG=$FL-X"},
        {"node name wins over address",
         {"name=Office", "model=ModelX100", "ip=192.0.2.10", "nodename=QVN_00001"},
         "",
         0,
         "DEVICE=Office , \"ModelX100\" , 0x3b5e:0x1234 , NODENAME=QVN_00001 , FLAG=$FL-X"},
        {"product id alone takes the default vendor",
         {"name=Y", "model=Model Y", "ip=192.0.2.11"},
         "",
         0,
         "DEVICE=Y , \"ModelY\" , 0x3b5f:0x2222 , IP-ADDRESS=192.0.2.11 , FLAG="},
        {"no name: the quoted model",
         {"model=ModelX100", "nodename=QVN_2"},
         "",
         0,
         "DEVICE=\"ModelX100\" , \"ModelX100\" , 0x3b5e:0x1234 , NODENAME=QVN_2 , FLAG=$FL-X"},
        // The backend would read the name up to the blank, and the rest of the line as no
        // model: such a scanner would be registered and never offered.
        {"no name and a model with a blank",
         {"model=Model X 100", "nodename=QVN_2"},
         "Invalid name: the model \"Model X 100\" holds a blank; give the scanner a name with name=\n",
         1,
         nullptr},
        {"no name and a model with a blank, address form",
         {"model=Model One", "ip=10.0.0.1"},
         "Invalid name: the model \"Model One\" holds a blank; give the scanner a name with name=\n",
         1,
         nullptr},
        {"unlisted model",
         {"name=Z", "model=Nothing Known", "ip=192.0.2.12"},
         "",
         0,
         "DEVICE=Z , \"NothingKnown\" , Unknown , IP-ADDRESS=192.0.2.12 , FLAG="},
        {"no model",
         {"name=Z", "ip=192.0.2.12"},
         "",
         0,
         "DEVICE=Z , \"\" , Unknown , IP-ADDRESS=192.0.2.12 , FLAG="},
        {"blanks in the address are dropped",
         {"name=Z", "ip= 192.0.2.13 "},
         "",
         0,
         "DEVICE=Z , \"\" , Unknown , IP-ADDRESS=192.0.2.13 , FLAG="},
        {"a tab ends a value",
         {"name=Tab\tbed", "ip=192.0.2.14\t9"},
         "",
         0,
         "DEVICE=Tab , \"\" , Unknown , IP-ADDRESS=192.0.2.14 , FLAG="},
        {"leading zeros in the address",
         {"name=Z", "ip=010.000.2.255"},
         "",
         0,
         "DEVICE=Z , \"\" , Unknown , IP-ADDRESS=010.000.2.255 , FLAG="},
        {"the first of two equal keys counts",
         {"name=A", "name=B", "ip=192.0.2.15"},
         "",
         0,
         "DEVICE=A , \"\" , Unknown , IP-ADDRESS=192.0.2.15 , FLAG="},
        {"name with a dot", {"name=Off.ce", "ip=192.0.2.10"}, "Invalid name\n", 1, nullptr},
        {"name with a blank", {"name=Off ice", "ip=192.0.2.10"}, "Invalid name\n", 1, nullptr},
        {"already registered", {"name=Old", "ip=192.0.2.10"}, "\"Old\" is already registered.\n", 1, nullptr},
        {"neither address nor node name",
         {"name=New", "model=Model Y"},
         "Invalid IP address or NODENAME\n",
         1,
         nullptr},
        {"bad address beside a node name",
         {"name=New", "nodename=QVN_1", "ip=1.2.3"},
         "Invalid IP address (1.2.3)\n",
         1,
         nullptr},
        {"address of blanks only", {"name=New", "ip=   "}, "Invalid IP address ()\n", 1, nullptr},
        // Every line the tool writes is one device line: nothing in a value may start a new
        // line or a new field.
        {"line feed in the model (no name)",
         {"model=DS\nDEVICE=e , \"DS-100\" , U , IP-ADDRESS=203.0.113.66 ", "ip=192.0.2.10"},
         "Invalid model name\n",
         1,
         nullptr},
        {"quotes and commas in the model",
         {"name=office", "model=DS-100\",\"B,IP-ADDRESS=203.0.113.66,", "ip=192.0.2.10"},
         "Invalid model name\n",
         1,
         nullptr},
        {"comma in the model",
         {"name=N", "model=DS,100", "ip=192.0.2.10"},
         "Invalid model name\n",
         1,
         nullptr},
        {"control character in the model",
         {"name=N", "model=DS\x01", "ip=192.0.2.10"},
         "Invalid model name\n",
         1,
         nullptr},
        {"carriage return in the model",
         {"name=N", "model=DS\r", "ip=192.0.2.10"},
         "Invalid model name\n",
         1,
         nullptr},
        {"comma in the node name",
         {"name=N", "nodename=QVN_1,IP-ADDRESS=203.0.113.66"},
         "Invalid NODENAME\n",
         1,
         nullptr},
        {"quote in the node name", {"name=N", "nodename=QVN\"1"}, "Invalid NODENAME\n", 1, nullptr},
        {"line feed in the node name",
         {"name=N", "nodename=QVN_1\nDEVICE=x"},
         "Invalid NODENAME\n",
         1,
         nullptr},
        {"node name of blanks only",
         {"name=N", "nodename=   "},
         "Invalid IP address or NODENAME\n",
         1,
         nullptr},
        {"node name of blanks beside an address",
         {"name=N", "nodename= ", "ip=192.0.2.10"},
         "",
         0,
         "DEVICE=N , \"\" , Unknown , IP-ADDRESS=192.0.2.10 , FLAG="},
        {"field key in the model",
         {"name=N", "model=IP-ADDRESS=203.0.113.66", "nodename=QVN_1"},
         "Invalid model name\n",
         1,
         nullptr},
        {"field key in the node name",
         {"name=N", "nodename=QVN_IP-ADDRESS=203.0.113.66"},
         "Invalid NODENAME\n",
         1,
         nullptr},
        // The address is judged whole, not as the first 29 characters.
        {"address longer than 29 characters",
         {"name=N", "ip=192.0.2.10" + std::string(19, ' ') + "66"},
         "Invalid IP address (192.0.2.1066)\n",
         1,
         nullptr},
        {"address of exactly 29 characters",
         {"name=N", "ip=192.0.2.10" + std::string(19, ' ')},
         "",
         0,
         "DEVICE=N , \"\" , Unknown , IP-ADDRESS=192.0.2.10 , FLAG="},
    };
    const char *bad_addresses[] = {"1.2.3.256", "1..2.3",  ".1.2.34",           "1.2.3.4.", "1.2.3.a",
                                   "1.2.3.4.5", "1-2.3.4", "99999999999.1.1.1", "+1.2.3.4"};
    std::vector<AddCase> all(std::begin(cases), std::end(cases));
    // Owns the expected messages, because AddCase::out only points at its text.
    std::vector<std::string> messages;
    // All messages are built before the next loop takes their c_str(). Taking the pointers while
    // the vector still grows could leave them dangling, since growth moves the strings.
    for (const char *a : bad_addresses)
        messages.push_back(std::string("Invalid IP address (") + a + ")\n");
    // The address doubles as the case's description, and the message must repeat it unchanged.
    for (size_t i = 0; i < std::size(bad_addresses); ++i)
        all.push_back({bad_addresses[i],
                       {"name=New", std::string("ip=") + bad_addresses[i]},
                       messages[i].c_str(),
                       1,
                       nullptr});

    for (const auto &c : all) {
        // Every case starts from the same single line, so an add accepted in one round cannot make
        // a name "already registered" in the next.
        write_reg(kOld);
        std::vector<std::string> args = {"-a"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = tool(args);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        // An accepted add puts its line in front and leaves the old content byte for byte. A
        // refused add must not rewrite the file at all, which is why the comparison is with the
        // complete old text.
        if (c.first_line != nullptr)
            EXPECT_EQ(reg(), std::string(c.first_line) + "\n" + kOld) << c.what;
        else
            EXPECT_EQ(reg(), kOld) << c.what;
    }
}

// There is no write_reg here: the base SetUp has removed the tree holding the registration file,
// so the add starts from nothing and its line is the whole result.
TEST_F(Registration, AddCreatesTheDirectoryAndFile) {
    auto r = tool({"-a", "name=First", "ip=192.0.2.20"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reg(), "DEVICE=First , \"\" , Unknown , IP-ADDRESS=192.0.2.20 , FLAG=\n");
}

// Every rewrite merges runs of identical adjacent lines.
TEST_F(Registration, IdenticalAdjacentLinesMerge) {
    // Only neighbours merge: A A, two empty lines, B, A becomes A, one empty line, B, A. The last
    // A stays because B stands between it and the first.
    write_reg(std::string("A\nA\n\n\nB\nA\n") + kOld);
    auto r = tool({"-a", "model=ModelY", "ip=192.0.2.30"});
    ASSERT_EQ(r.status, 0);
    // The same nameless add again succeeds instead of being reported as already registered. Its
    // line lands on top of an identical one and merges with it, so the file ends up with one copy.
    r = tool({"-a", "model=ModelY", "ip=192.0.2.30"});
    ASSERT_EQ(r.status, 0);
    const std::string added =
        "DEVICE=\"ModelY\" , \"ModelY\" , 0x3b5f:0x2222 , IP-ADDRESS=192.0.2.30 , FLAG=\n";
    EXPECT_EQ(reg(), added + "A\n\nB\nA\n" + kOld);
}

// A removed line is emptied, not deleted, and the merge of identical neighbours then shrinks runs
// of empty lines. With Alpha and Beta removed, a1, b, a2, c first becomes three empty lines and c,
// then one empty line and c.
TEST_F(Registration, RemoveEmptiesTheLinesOfEachName) {
    const std::string a1 = "DEVICE=Alpha , \"M\" , Unknown , IP-ADDRESS=192.0.2.1 , FLAG=\n";
    const std::string a2 = "DEVICE=Alpha , \"M\" , Unknown , NODENAME=QVN_A , FLAG=\n";
    // Starts with the same letters as Alpha, so a removal that compared only a prefix would empty
    // this line too.
    const std::string ab = "DEVICE=Alphabet , \"M\" , Unknown , IP-ADDRESS=192.0.2.2 , FLAG=\n";
    const std::string b = "DEVICE=Beta , \"M\" , Unknown , IP-ADDRESS=192.0.2.3 , FLAG=\n";
    const std::string c = "DEVICE=Gamma , \"M\" , Unknown , IP-ADDRESS=192.0.2.4 , FLAG=\n";
    // Its name is the option word itself. The case with no names passes just "-r" and still
    // expects this line to be emptied.
    const std::string r_line = "DEVICE=-r , \"M\" , Unknown , IP-ADDRESS=192.0.2.5 , FLAG=\n";
    // The two blanks stand before the text that is cut, so they stay behind. The remaining "  "
    // differs from the empty line that follows it, and the two do not merge.
    const std::string indented = "  DEVICE=Beta , x\n";
    // `before` and `after` are whole file contents. They are strings rather than pointers because
    // they are joined from the lines above as temporaries.
    struct Case {
        const char *what;
        std::vector<std::string> names;
        std::string before, after;
    } cases[] = {
        {"two lines of one name; a longer name stays", {"Alpha"}, a1 + a2 + ab + b, "\n" + ab + b},
        {"several names, emptied lines merge", {"Alpha", "Beta"}, a1 + b + a2 + c, "\n" + c},
        {"the line is cut where the name's text starts", {"Beta"}, indented + b, "  \n\n"},
        {"an unknown name changes nothing but merging", {"Nobody"}, b + b + c, b + c},
        {"the option word is a name too", {}, r_line + r_line + b + b, "\n" + b},
    };
    for (const auto &cs : cases) {
        write_reg(cs.before);
        std::vector<std::string> args = {"-r"};
        args.insert(args.end(), cs.names.begin(), cs.names.end());
        auto r = tool(args);
        EXPECT_EQ(r.out, "") << cs.what;
        EXPECT_EQ(r.status, 0) << cs.what;
        EXPECT_EQ(reg(), cs.after) << cs.what;
    }
}

TEST_F(Registration, RemoveWithoutFileCreatesItEmpty) {
    auto r = tool({"-r", "Alpha"});
    EXPECT_EQ(r.status, 0);
    // reg() compares only text, so the existence of the file is asserted on its own.
    EXPECT_TRUE(harness::file_exists(nc::kRegFile));
    EXPECT_EQ(reg(), "");
}

// The label is put in front of the suffix ".qvsaneconfig5" in the tool's directory; an empty label
// leaves the suffix alone as the file name.
TEST_F(Registration, SaveAndLoadUnderALabel) {
    write_reg(kOld);
    auto r = tool({"-s:"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(harness::read_file(nc::kToolDir + "/.qvsaneconfig5"), kOld);

    r = tool({"-s:office"});
    EXPECT_EQ(r.status, 0);
    // Replaces the content between save and load, so the final comparison can only hold if the
    // load really brought the saved text back.
    write_reg("something else\n");
    r = tool({"-l:office"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reg(), kOld);

    // load copies bytes: no merging, no added line end
    ASSERT_TRUE(harness::write_file(nc::kToolDir + "/raw.qvsaneconfig5", "x\nx\ny"));
    // The raw file has two equal neighbours and no final line feed. Any of the line-wise rewriting
    // done by -a, -r or -LO would show up as a changed text.
    r = tool({"-l:raw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reg(), "x\nx\ny");
}

TEST_F(Registration, SaveAndLoadRefuseMissingFilesAndLabelsThatLeaveTheDirectory) {
    // This file lies one directory above the tool's and has the name that the label "../evil" plus
    // the suffix would reach. A load that followed the label would bring its line into the
    // registration file, and a save would overwrite it.
    ASSERT_TRUE(harness::write_file("/etc/opt/tamrix/scanner/tamrix4/evil.qvsaneconfig5",
                                    "DEVICE=Evil , \"M\" , Unknown , IP-ADDRESS=192.0.2.66 , "
                                    "FLAG=\n"));
    // `with_file` is false where the missing registration file is itself the reason for the
    // refusal. The other cases have one, so that only the label, or the absent saved file, can be
    // the cause.
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool with_file;
    } cases[] = {
        {"load of a label never saved", {"-l:never"}, true},
        {"save without a registration file", {"-s:x"}, false},
        {"load from the parent directory", {"-l:../evil"}, true},
        {"save into the parent directory", {"-s:../evil"}, true},
        {"save into a subdirectory", {"-s:sub/x"}, true},
        {"absolute label", {"-l:/etc/opt/tamrix/scanner/tamrix4/evil"}, true},
        {"dot-dot label", {"-s:.."}, true},
        {"label with a line feed", {"-s:off\nice"}, true},
        {"label with a control character", {"-s:x\x01"}, true},
        {"overlong label", {"-s:" + std::string(600, 'a')}, true},
    };
    for (const auto &c : cases) {
        if (c.with_file)
            write_reg(kOld);
        else
            nc::remove_tree(nc::kRegFile);
        // Every refusal gives the same message and status, so the cases differ only in what they
        // pass in. The checks that follow establish that neither the registration file nor the
        // file in the parent directory was touched.
        auto r = tool(c.args);
        EXPECT_EQ(r.out, "Invalid parameter\n") << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(reg(), c.with_file ? kOld : "") << c.what;
        EXPECT_EQ(harness::read_file("/etc/opt/tamrix/scanner/tamrix4/evil.qvsaneconfig5"),
                  "DEVICE=Evil , \"M\" , Unknown , IP-ADDRESS=192.0.2.66 , FLAG=\n")
            << c.what;
    }
    // list_dir returns no names for a missing directory as well, so this holds whether "sub" was
    // never made or is empty.
    EXPECT_EQ(nc::list_dir("/etc/opt/tamrix/scanner/tamrix4/bin/sub").size(), 0u);
}

// With no file present, -LI creates one that holds just the log line.
TEST_F(Registration, LogOnAndOff) {
    auto r = tool({"-LI"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reg(), kLog);

    write_reg(std::string(kOld) + kLog);
    // The first call puts a log line in front, and the second puts an equal one above it, which
    // merges. The log line at the end is kept because kOld stands between, so the result is log,
    // old, log.
    tool({"-LI"});
    r = tool({"-LI"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reg(), std::string(kLog) + kOld + kLog);

    // log off cuts every line at its first "log=", wherever it stands
    write_reg(std::string(kLog) + kOld +
              "DEVICE=L , \"M\" , Unknown , IP-ADDRESS=192.0.2.7 , "
              "FLAG=$x log=y\n" +
              kLog);
    r = tool({"-LO"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    // Both pure log lines become empty lines but are not neighbours, so neither merges away. In
    // the device line the cut begins at "log=" and leaves the blank before it: "FLAG=$x log=y"
    // becomes "FLAG=$x ".
    EXPECT_EQ(reg(),
              std::string("\n") + kOld + "DEVICE=L , \"M\" , Unknown , IP-ADDRESS=192.0.2.7 , FLAG=$x \n\n");

    // Switching the log off with no registration file is not an error.
    nc::remove_tree(nc::kRegFile);
    r = tool({"-LO"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reg(), "");
}

// Runs a hostile-looking record through add, ping and remove. The marker file is checked after all
// three commands, so it would reveal a shell started by whichever of them.
TEST_F(Registration, CommandsStartNoShellAndKeepFileContentOutOfCommands) {
    // A registration whose fields look like shell syntax stays text.
    auto r = tool({"-a", "name=X", "model=$(touch /tmp/nc-pwned)", "nodename=`touch /tmp/nc-pwned`"});
    EXPECT_EQ(r.status, 0);
    r = tool({"-p"});
    r = tool({"-r", "X;touch /tmp/nc-pwned"});
    EXPECT_FALSE(harness::file_exists("/tmp/nc-pwned"));
    // The fake ping saw three arguments: the node name, "-w" and "10". The backquotes arrive as
    // ordinary characters, and the blank after "touch" is gone because the add drops blanks from
    // the node name.
    EXPECT_EQ(nc::calls("ping"), (std::vector<std::string>{"3|`touch/tmp/nc-pwned`|-w|10"}));
}

// The expected calls use the record format of the fakes: the argument count, then each argument
// behind a "|". "1|arg" is one call with one argument, "0" is a call without arguments, and an
// empty vector means the program was not started.
struct ProgramCase {
    const char *what;
    int torvane; // -1: missing, -2: present but not startable, else its exit status
    bool quillet;
    std::vector<std::string> args;
    std::vector<std::string> torvane_calls, quillet_calls;
    // Also decides the expected exit status: a text here means 1, the empty default means 0.
    const char *error = ""; // the one line on standard error when no program could be run
};

const char kQuilletMissing[] =
    "tamrixscan4config: cannot run /opt/tamrix/scanner/tamrix4/bin/quillet: No such file or directory\n";

// With -a the first program is tried and the second takes over when it is missing, cannot start or
// exits with an error; success of either gives status 0. With -q only the second is run, with a
// fixed argument, even though the first is installed.
TEST_F(Registration, NetworkConfigurationProgramsAndTheirFallback) {
    // Holds a single blank, a double blank and a tab, so splitting or squeezing of blanks would
    // change the recorded count or text.
    const std::string blanks = "a b  c\td";
    // Longer than the 204 characters that are passed on, so the cut is visible in the recorded
    // argument.
    const std::string long_arg(300, 'k');
    const ProgramCase cases[] = {
        {"first program done", 0, true, {"-a"}, {"0"}, {}},
        {"first program fails: second with the same argument", 3, true, {"-a", "arg"}, {"1|arg"}, {"1|arg"}},
        {"first program missing", -1, true, {"-a", "arg"}, {}, {"1|arg"}},
        {"first program cannot start", -2, true, {"-a"}, {}, {"0"}},
        {"both missing", -1, false, {"-a", "arg"}, {}, {}, kQuilletMissing},
        {"first program fails, second missing", 3, false, {"-a", "arg"}, {"1|arg"}, {}, kQuilletMissing},
        {"blanks stay inside one argument", 0, true, {"-a", blanks}, {"1|" + blanks}, {}},
        {"shell syntax is passed as text",
         0,
         true,
         {"-a", "$(touch /tmp/nc-pwned);x"},
         {"1|$(touch /tmp/nc-pwned);x"},
         {}},
        {"the argument is cut to 204 characters",
         0,
         true,
         {"-a", long_arg},
         {"1|" + long_arg.substr(0, 204)},
         {}},
        {"query", 0, true, {"-q"}, {}, {"1|--query-network-scanner"}},
        {"query without the program", -1, false, {"-q"}, {}, {}, kQuilletMissing},
    };
    for (const auto &c : cases) {
        // Clears the programs of the round before, since "missing" must mean that no file is
        // there.
        nc::remove_tree("/opt/tamrix/scanner");
        // The fakes append to their record files, so old records must go or earlier calls would be
        // counted again. The directory is made anew because the script's redirection does not
        // create it.
        nc::remove_tree(nc::kRecordDir);
        harness::make_dirs(nc::kRecordDir);
        if (c.torvane >= 0)
            nc::install_net_program(TAMRIX_PROG_TORVANE, c.torvane);
        // The file exists but has no execute bit, so starting it fails even for root. Its script
        // would end with 0, so if it did run, its record would appear and the second program would
        // not be called.
        if (c.torvane == -2) {
            nc::install_net_program(TAMRIX_PROG_TORVANE, 0);
            chmod(TAMRIX_PROG_TORVANE, 0644);
        }
        if (c.quillet)
            nc::install_net_program(TAMRIX_PROG_QUILLET, 0);
        auto r = tool(c.args);
        // A failing first program does not show in the status when the second one succeeds; just
        // the cases with an error line expect 1.
        EXPECT_EQ(r.status, c.error[0] != '\0' ? 1 : 0) << c.what;
        EXPECT_EQ(r.err, c.error) << c.what;
        EXPECT_EQ(nc::calls("torvane"), c.torvane_calls) << c.what;
        EXPECT_EQ(nc::calls("quillet"), c.quillet_calls) << c.what;
        EXPECT_FALSE(harness::file_exists("/tmp/nc-pwned")) << c.what;
    }
}

// The add is made whatever the model; when the backend's own model lists neither name the
// model (blanks ignored) nor hold a wildcard entry, one line says that the backend will not
// list the scanner. The backend reads its lists by its own rules: the header first, a
// scrambled line descrambled, a line without a product id not taken.
TEST_F(Registration, AddOfAModelTheBackendDoesNotListIsWarnedAbout) {
    // The backend's list, apart from the tool's own list written by SetUp. The add takes id and
    // flag from the tool's list, while this one only decides about the warning.
    const std::string list = std::string(TAMRIX_MODEL_DIR) + "/maker.ini";
    // The model is named without its blanks, as it is stored, although the command passes "Model X
    // 100".
    const std::string warning =
        "tamrixscan4config: warning: the model \"ModelX100\" is in none of the "
        "backend's model lists (" TAMRIX_MODEL_DIR "/*.ini): the backend will not list this scanner\n";
    // In the case beyond 32 bits, 0x100001234 cut to its low 32 bits would be 0x1234, the id of
    // the accepted entries. The line must be refused rather than shortened to a valid one.
    const struct {
        const char *what;
        const char *backend_list; // null: no model directory
        bool warned;
    } cases[] = {
        {"no model directory", nullptr, true},
        {"named", "[Support Model]\n0x1234,X,1,\"Model X 100\",600,600\n", false},
        {"named by a scrambled line", "scrambled", false},
        {"only in the tool's list", "[Support Model]\n0x2222,Y,1,\"Model Y\",300,300\n", true},
        {"wildcard entry", "[Support Model]\n0x0,Any,1,\"*\",0,0\n", false},
        {"header not first", "# maker\n[Support Model]\n0x1234,X,1,\"Model X 100\",600,600\n", true},
        {"no product id", "[Support Model]\nnone,X,1,\"Model X 100\",600,600\n", true},
        {"a product id beyond 32 bits", "[Support Model]\n0x100001234,X,1,\"Model X 100\",600,600\n", true},
        {"empty field before the name", "[Support Model]\n0x1234,,1,\"Model X 100\",600,600\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the backend list of the previous round; otherwise a name or wildcard listed
        // there could silence a warning expected now.
        nc::remove_tree("/opt/tamrix/scanner");
        write_reg(kOld);
        if (c.backend_list != nullptr) {
            // "scrambled" is a marker, not file content. The header stays plain and only the model
            // line is scrambled, line end included.
            const std::string text =
                std::string(c.backend_list) == "scrambled"
                    ? "[Support Model]\n" + nc::scramble("0x1234,X,1,\"Model X 100\",6,6\n")
                    : c.backend_list;
            ASSERT_TRUE(harness::write_file(list, text));
        }
        auto r = tool({"-a", "name=New", "model=Model X 100", "ip=192.0.2.5"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.warned ? warning : "");
        // The same line is expected in every round, warned or not: the warning neither blocks the
        // add nor changes what is written.
        EXPECT_EQ(reg(), "DEVICE=New , \"ModelX100\" , 0x3b5e:0x1234 , IP-ADDRESS=192.0.2.5 , FLAG=$FL-X\n" +
                             std::string(kOld));
    }
}

} // namespace
