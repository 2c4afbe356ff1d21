// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The tool's reading of the model list files, seen through the level-3 diagnosis.
#include <unistd.h>

#include "tool_fixture.h"

namespace {

using harness::write_file;

class ModelList : public nc::ToolTest {
  protected:
    // The model lines printed by "-D3" (between the fifth command's output and the next
    // separator).
    std::vector<std::string> printed() {
        auto r = nc::tool({"-D3"});
        EXPECT_EQ(r.status, 0);
        const std::string sep = "-----------------------------\n";
        size_t at = r.out.find("FAKE scanimage <-L>\n" + sep);
        EXPECT_NE(at, std::string::npos) << r.out;
        at = r.out.find(sep, at) + sep.size();
        const size_t end = r.out.find(sep, at);
        return harness::lines_of(r.out.substr(at, end - at));
    }
};

// Empty fields and a missing tail: what each field of a model line becomes.
TEST_F(ModelList, FieldsOfAModelLine) {
    struct Case {
        const char *line;
        const char *printed;
    } cases[] = {
        {"0x3b5e:0x1234,Scanner $FL 1,2,\"Model X 100\",600,1200,c1,c2,c3",
         "MODEL:\"ModelX100\",ID:0x3b5e:0x1234,TYPE:2,RE:0x258,WE:0x4b0 FL:$FL1,CM:c1,c2,c3"},
        {"0x2222,Plain,1,\"P\",1,2", "MODEL:\"P\",ID:0x3b5f:0x2222,TYPE:1,RE:0x1,WE:0x2 FL:,CM:,,"},
        {"2222,Plain,1,\"Q\",1,2", "MODEL:\"Q\",ID:0x3b5f:0xffff,TYPE:1,RE:0x1,WE:0x2 FL:,CM:,,"},
        {"0x10,a$b$c,7", "MODEL:,ID:0x3b5f:0x10,TYPE:7,RE:0xffff,WE:0xffff FL:$b$c,CM:,,"},
        {"0x11,,,\"E\",,x", "MODEL:\"E\",ID:0x3b5f:0x11,TYPE:0,RE:0xffffffff,WE:0xffffffff FL:,CM:,,"},
        {"0x3b5e:0xzz,t,1,\"V\"", "MODEL:\"V\",ID:0x3b5e:0xffff,TYPE:1,RE:0xffff,WE:0xffff FL:,CM:,,"},
        {"\t  0x12,t,1,\"Indented\",1,1", "MODEL:\"Indented\",ID:0x3b5f:0x12,TYPE:1,RE:0x1,WE:0x1 FL:,CM:,,"},
    };
    std::string file = "[Support Model]\n";
    std::vector<std::string> expected;
    for (const auto &c : cases) {
        file += std::string(c.line) + "\n";
        expected.push_back(c.printed);
    }
    ASSERT_TRUE(write_file(nc::kQvsaneIni, file));
    EXPECT_EQ(printed(), expected);
}

// Overlong fields are cut to their capacities; the line's other fields are still read.
TEST_F(ModelList, OverlongFieldsAreCut) {
    const std::string name = "\"" + std::string(200, 'n') + "\"";
    const std::string fl = "$" + std::string(300, 'f');
    const std::string cm(100, 'c');
    // the id field keeps 55 characters: "0x" and 53 zeros, so the final 1 is cut off
    const std::string ids = "0x" + std::string(60, '0') + "1";
    ASSERT_TRUE(write_file(nc::kQvsaneIni,
                           "[Support Model]\n" + ids + "," + fl + ",3," + name + ",4,5," + cm + "\n"));
    EXPECT_EQ(printed(), (std::vector<std::string>{"MODEL:" + name.substr(0, 127) + ",ID:0x3b5f:0x0" +
                                                   ",TYPE:3,RE:0x4,WE:0x5 FL:" + fl.substr(0, 255) +
                                                   ",CM:" + cm.substr(0, 63) + ",,"}));
}

TEST_F(ModelList, LineRulesOfAFile) {
    struct Case {
        const char *what;
        std::string content;
        std::vector<std::string> printed;
    } cases[] = {
        {"header after other lines",
         "# note\nplain text\n[Support Model]\n0x1,a,1,\"A\",1,1\n",
         {"MODEL:\"A\",ID:0x3b5f:0x1,TYPE:1,RE:0x1,WE:0x1 FL:,CM:,,"}},
        {"no header", "0x1,a,1,\"A\",1,1\n", {}},
        {"comments and empty lines are skipped",
         "[Support Model]\n# 0x1,a,1,\"A\",1,1\n\n   # x\n0x2,a,1,\"B\",1,1\n",
         {"MODEL:\"B\",ID:0x3b5f:0x2,TYPE:1,RE:0x1,WE:0x1 FL:,CM:,,"}},
        {"a bracket ends the model lines",
         "[Support Model]\n0x1,a,1,\"A\",1,1\n  [Other]\n0x2,a,1,\"B\",1,1\n",
         {"MODEL:\"A\",ID:0x3b5f:0x1,TYPE:1,RE:0x1,WE:0x1 FL:,CM:,,"}},
        {"carriage-return line ends: the empty line yields an entry",
         "[Support Model]\r\n0x1,a,1,\"A\",1,1\r\n\r\n",
         {"MODEL:\"A\",ID:0x3b5f:0x1,TYPE:1,RE:0x1,WE:0x1 FL:,CM:,,",
          "MODEL:,ID:0x3b5f:0xffff,TYPE:65535,RE:0xffff,WE:0xffff FL:,CM:,,"}},
        {"scrambled header and lines",
         nc::scramble("[Support Model]\n") + nc::scramble("0x3b5e:0x7,Scan$S,1,\"Sc ram\",1,1\n", 'A', 'z') +
             nc::scramble("# 0x8,a,1,\"Hidden\",1,1\n", '0', '!') + "0x9,p,1,\"Plain\",1,1\n",
         {"MODEL:\"Scram\",ID:0x3b5e:0x7,TYPE:1,RE:0x1,WE:0x1 FL:$S,CM:,,",
          "MODEL:\"Plain\",ID:0x3b5f:0x9,TYPE:1,RE:0x1,WE:0x1 FL:,CM:,,"}},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(write_file(nc::kQvsaneIni, c.content));
        EXPECT_EQ(printed(), c.printed) << c.what;
    }
}

// The directory's files come first (by name rule), then the extra file; a bracket line
// ends only its own file.
TEST_F(ModelList, FilesThatAreRead) {
    ASSERT_TRUE(write_file(nc::kModelDir + "/a.ini", "[Support Model]\n0x1,a,1,\"A\",1,1\n[x]\n"));
    ASSERT_TRUE(write_file(nc::kModelDir + "/.hidden.ini", "[Support Model]\n0x2,a,1,\"H\",1,1\n"));
    ASSERT_TRUE(write_file(nc::kModelDir + "/upper.INI", "[Support Model]\n0x3,a,1,\"U\",1,1\n"));
    ASSERT_TRUE(write_file(nc::kModelDir + "/.ini", "[Support Model]\n0x4,a,1,\"D\",1,1\n"));
    ASSERT_TRUE(write_file(nc::kModelDir + "/notes.txt", "[Support Model]\n0x5,a,1,\"T\",1,1\n"));
    ASSERT_TRUE(write_file(nc::kQvsaneIni, "[Support Model]\n0x6,a,1,\"Q\",1,1\n"));
    EXPECT_EQ(printed(),
              (std::vector<std::string>{"MODEL:\"A\",ID:0x3b5f:0x1,TYPE:1,RE:0x1,WE:0x1 FL:,CM:,,",
                                        "MODEL:\"Q\",ID:0x3b5f:0x6,TYPE:1,RE:0x1,WE:0x1 FL:,CM:,,"}));
}

// A model list far larger than any real one (1 GB, sparse) is skipped whole with one line
// that names it and the bound; the other lists are read as usual.
TEST_F(ModelList, ListLargerThanItsBoundIsSkipped) {
    const std::string big = nc::kModelDir + "/big.ini";
    ASSERT_TRUE(write_file(big, "[Support Model]\n0x7,a,1,\"B\",1,1\n"));
    ASSERT_EQ(truncate(big.c_str(), 1L << 30), 0);
    ASSERT_TRUE(write_file(nc::kQvsaneIni, "[Support Model]\n0x6,a,1,\"Q\",1,1\n"));
    EXPECT_EQ(printed(),
              (std::vector<std::string>{"MODEL:\"Q\",ID:0x3b5f:0x6,TYPE:1,RE:0x1,WE:0x1 FL:,CM:,,"}));
    auto r = nc::tool({"-D3"});
    // named as the file system reads the path, without a doubled slash
    EXPECT_EQ(r.err, "tamrixscan4config: " + nc::kToolDir +
                         "/models/big.ini is larger than 16777216 bytes: skipped\n");
}

// The model list gives a registration its ids (blanks ignored) and its FL string (exact
// name after the user's blanks are dropped).
TEST_F(ModelList, RegistrationsTakeIdsAndFlagFromTheList) {
    ASSERT_TRUE(write_file(nc::kQvsaneIni, "[Support Model]\n"
                                           "0x3b5e:0x50,A$first,1,\"Twin 5\",1,1\n"
                                           "0x3b5e:0x51,A$second,1,\"Twin5\",1,1\n"));
    auto r = nc::tool({"-a", "name=T", "model=Twin 5", "ip=192.0.2.5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(nc::reg(), "DEVICE=T , \"Twin5\" , 0x3b5e:0x50 , IP-ADDRESS=192.0.2.5 , FLAG=$first\n");
}

} // namespace
