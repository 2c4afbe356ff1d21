// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Option recognition and the usage text.
#include "tool_fixture.h"

namespace {

using nc::tool;

const char kUsage[] = "USAGE: tamrixscan4config [-OPTION]"
                      "   OPTION:\n"
                      "       -a name=FRIENDLY-NAME model=MODEL-NAME ip=xx.xx.xx.xx    \n"
                      "       -a name=FRIENDLY-NAME model=MODEL-NAME nodename=QVN_xxxxx \n"
                      "                   : Add network scanner\n"
                      "       -r FRIENDLY-NAME [FRIENDLY-NAME ...]\n"
                      "                   : Remove network scanner\n"
                      "       -q          : Query network scanners\n"
                      "       -d          : Diagnosis\n"
                      "       -p          : Ping (for network scanners)  \n"
                      "       -s:[LABEL]  : Save current configuration\n"
                      "       -l:[LABEL]  : Load saved configuration\n";

class CommandLine : public nc::ToolTest {};

// Everything that is not an option of the table, including options whose third character
// makes them a different three-character option.
TEST_F(CommandLine, UnrecognisedArgumentsPrintTheUsageText) {
    const std::vector<std::vector<std::string>> cases = {
        {},      {""},    {"-"},   {"a"},   {"-h"},  {"-H"},  {"-?"},  {"-D"},
        {"-z"},  {"--"},  {"-s"},  {"-l"},  {"-L"},  {"-LX"}, {"-D4"}, {"-d3"},
        {"-dx"}, {"-px"}, {"-rr"}, {"-ax"}, {"-ix"}, {"-hx"}, {"-S:"}, {"a", "-d"},
    };
    for (const auto &args : cases) {
        std::string shown;
        for (const auto &a : args)
            shown += "[" + a + "]";
        auto r = tool(args);
        EXPECT_EQ(r.out, kUsage) << shown;
        EXPECT_EQ(r.status, 0) << shown;
    }
    EXPECT_FALSE(harness::file_exists(nc::kRegFile));
}

TEST_F(CommandLine, InfoOptionDoesNothing) {
    auto r = tool({"-i"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(nc::list_dir(nc::kToolDir).empty());
}

// Three-character options ignore the rest of the argument.
TEST_F(CommandLine, ThreeCharacterOptionsIgnoreTheirTail) {
    auto r = tool({"-LIanything"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(nc::reg(), "log=/tmp/qv_sane.log , 1 , w\n");

    r = tool({"-LOx"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(nc::reg(), "\n");

    r = tool({"-D3verbose"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nDevices on network\n"), std::string::npos) << r.out;
}

// "-a" picks its action from the second argument.
TEST_F(CommandLine, AddOptionChoosesAddOnlyWhenTheSecondArgumentHoldsAnEqualsSign) {
    nc::install_net_program(TAMRIX_PROG_TORVANE, 0);

    auto r = tool({"-a"});
    EXPECT_EQ(r.status, 0);
    r = tool({"-a", "plain"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(nc::calls("torvane"), (std::vector<std::string>{"0", "1|plain"}));

    // an equals sign anywhere: the add command, which then finds no address
    r = tool({"-a", "x=y", "ip=192.0.2.9"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(nc::reg(), "DEVICE=\"\" , \"\" , Unknown , IP-ADDRESS=192.0.2.9 , FLAG=\n");
    r = tool({"-a", "abc=", "nothing"});
    EXPECT_EQ(r.out, "Invalid IP address or NODENAME\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(nc::calls("torvane").size(), 2u);
}

} // namespace
