// kelfea check, run as a program: its report is exactly the blocks of the checker service, its
// messages the checker's texts, and its exit status says whether every connection was checked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CheckerTestSupport.h"
#include "KELFeaConnectionCheckerServices.h"
#include "KELFeaToolRun.h"
#include "KELMpeXMLParser.h"

namespace {
using namespace checker_test;
namespace fs = std::filesystem;
using Checker = KELFeaConnectionCheckerServices;

using ToolRun = KELFeaToolResult;

std::string ReadAll(const fs::path& iPath) {
  return KELFeaReadFile(iPath);
}

fs::path SourcePath(const char* iRelative) {
  return KELFeaSourcePath(iRelative);
}

class CheckCommandTest : public CheckerTest {
 protected:
  void SetUp() override {
    CheckerTest::SetUp();
    dir_ = fs::path(::testing::TempDir()) /
           ("kelfea_check_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(fs::exists(KELFeaToolPath()))
        << KELFeaToolPath() << " is missing: build the kelfea target";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    CheckerTest::TearDown();
  }

  fs::path Write(const char* iName, const std::string& iText) {
    const fs::path path = dir_ / iName;
    std::ofstream(path, std::ios::binary) << iText;
    return path;
  }

  // Runs "kelfea check ARGS..." with iInput on standard input (or none) and iOut as its
  // standard output (a file in the test directory unless given).
  ToolRun Check(const std::vector<std::string>& iArgs, const std::string& iInput = "",
                const char* iOut = nullptr) {
    std::vector<std::string> args{"check"};
    args.insert(args.end(), iArgs.begin(), iArgs.end());
    const fs::path out = iOut != nullptr ? fs::path(iOut) : fs::path();
    ToolRun run = KELFeaRunTool(args, dir_, iInput, iOut != nullptr ? &out : nullptr);
    EXPECT_NE(run.status, -1) << "the tool did not start";
    return run;
  }

  // What the checker service itself writes and says for every child element of a document.
  static ToolRun InProcess(const std::string& iText) {
    ToolRun expected;
    ZUMIDOMNode_var root;
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(iText.data(), iText.size(), root), S_OK);
    expected.status = 0;
    expected.out = Captured([&](FILE* f) {
      ZUMString sink;
      for (ZUMIDOMNode_var n = root.GetFirstChildElement(); !!n; n = n.GetNextSiblingElement()) {
        if (Checker::OutputPinBoltCheckerData(n, f, &sink) != 0)
          expected.status = 1;
        expected.err += sink.str();
      }
    });
    return expected;
  }

  fs::path dir_;
};

const char kTwoConnections[] =
    "<connections>\n"
    "  <connection connectName=\"Pin, &quot;A&quot;\" isPin=\"1\" axialLoad=\"50\" "
    "nominalDiameter=\"0.02\" tensileArea=\"1e-4\" pinboltStrength=\"1e6\" saftyFactor=\"1.5\"/>\n"
    "  <!-- a comment between connections -->\n"
    "  <connection connectName=\"weak\" isPin=\"1\" axialLoad=\"100\" nominalDiameter=\"0.02\" "
    "tensileArea=\"1e-4\" pinboltStrength=\"1e6\" saftyFactor=\"1.5\"/>\n"
    "</connections>\n";

TEST_F(CheckCommandTest, ExampleFileIsExactlyTheServiceBlocks) {
  const fs::path example = SourcePath("examples/connections.xml");
  const ToolRun expected = InProcess(ReadAll(example));
  const ToolRun run = Check({example.string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.status, expected.status);
  EXPECT_EQ(run.out, expected.out);
  EXPECT_EQ(run.err, expected.err);
  // Bolts and pins, eight connections.
  EXPECT_NE(run.out.find("Is Pin              =  1     \n"), std::string::npos);
  EXPECT_NE(run.out.find("Is Pin              =  0     \n"), std::string::npos);
  size_t blocks = 0;
  for (size_t at = run.out.find("Calculated FOS"); at != std::string::npos;
       at = run.out.find("Calculated FOS", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 8u);
}

TEST_F(CheckCommandTest, StandardInput) {
  const ToolRun expected = InProcess(kTwoConnections);
  const ToolRun run = Check({"-"}, kTwoConnections);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected.out);
  EXPECT_EQ(run.err, expected.err);
}

TEST_F(CheckCommandTest, ConnectionThatCannotBeCheckedGivesOne) {
  const std::string text =
      "<c><ok isPin=\"1\" nominalDiameter=\"0.02\" tensileArea=\"1e-4\" pinboltStrength=\"1e6\"/>"
      "<bolt connectName=\"no thread\" isPin=\"0\" nominalDiameter=\"0.012\" threadCount=\"0\" "
      "pinboltStrength=\"1e6\"/></c>";
  const ToolRun expected = InProcess(text);
  const ToolRun run = Check({Write("c.xml", text).string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(expected.status, 1);
  EXPECT_EQ(run.out, expected.out);  // both blocks are written
  EXPECT_EQ(run.err, expected.err);
  EXPECT_NE(run.err.find(kAreaFailure), std::string::npos);
}

TEST_F(CheckCommandTest, NoConnections) {
  const ToolRun run = Check({"-"}, "<connections/>");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST_F(CheckCommandTest, UnreadableInputGivesTwoAndNoReport) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  const std::string missing = (dir_ / "missing.xml").string();
  const std::string kUsage = "usage: kelfea check FILE.xml|- [--csv FILE] [--plot DIR]\n";
  const Case cases[] = {
      {{"-"},
       "<connections>\n  <connection a=\"1\">\n</connections>",
       "kelfea check: <stdin>:3:3: Start-end tags mismatch\n"},
      {{"-"}, "", "kelfea check: <stdin>:1:1: No document element found\n"},
      {{missing}, "", "kelfea check: " + missing + ": cannot open: No such file or directory\n"},
      {{}, "", "kelfea check: FILE.xml is required\n" + kUsage},
      {{"a.xml", "b.xml"}, "", "kelfea check: unexpected argument 'b.xml'\n" + kUsage},
      {{"-", "--color"}, "", "kelfea check: unknown option --color\n" + kUsage},
      {{"-", "--csv"}, "", "kelfea check: --csv needs a value\n" + kUsage},
      {{"-", "--csv", (dir_ / "no" / "such" / "dir.csv").string()},
       "<c/>",
       "kelfea check: cannot write " + (dir_ / "no" / "such" / "dir.csv").string() +
           " (--csv): the folder " + (dir_ / "no" / "such").string() + " does not exist\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolRun run = Check(c.args, c.input);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message);
  }
}

TEST_F(CheckCommandTest, FullStandardOutputGivesOne) {
  const ToolRun run = Check({"-"}, kTwoConnections, "/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(
      run.err.find("kelfea check: cannot write to standard output: No space left on device\n"),
      std::string::npos)
      << run.err;
}

TEST_F(CheckCommandTest, CsvRowPerConnection) {
  const std::string text = std::string(kTwoConnections)
                               .replace(std::string(kTwoConnections).find("</connections>"), 14,
                                        "<c connectName=\"broken\" nominalDiameter=\"0\"/>"
                                        "</connections>");
  const fs::path csv = dir_ / "out.csv";
  const ToolRun run = Check({"-", "--csv", csv.string()}, text);
  EXPECT_EQ(run.status, 1);  // the third cannot be checked
  EXPECT_EQ(run.out, InProcess(text).out);
  EXPECT_EQ(
      ReadAll(csv),
      "name,isPin,axialLoad,shearLoad,bendingLoad,preLoad,nominalDiameter,knownTensileArea,"
      "tensileArea,threadCount,pinboltStrength,saftyFactor,isSymmetry,isFailed,"
      "effectiveArea,axialRatio,preloadRatio,bendingRatio,shearRatio,factorOfSafety,"
      "verdict\n"
      "\"Pin, \"\"A\"\"\",1,50,0,0,0,0.02,0,0.0001,0,1000000,1.5,0,0,0.0001,0.5,0,0,0,2,pass\n"
      "weak,1,100,0,0,0,0.02,0,0.0001,0,1000000,1.5,0,0,0.0001,1,0,0,0,1,fail\n"
      "broken,0,0,0,0,0,0,0,0,0,0,0,0,0,,,,,,,error\n");
}

TEST_F(CheckCommandTest, PlotPerConnection) {
  const std::string text =
      "<c><a connectName=\"../../escape &lt;me&gt; &amp; you\" isPin=\"1\" axialLoad=\"50\" "
      "shearLoad=\"10\" nominalDiameter=\"0.02\" tensileArea=\"1e-4\" pinboltStrength=\"1e6\" "
      "saftyFactor=\"1.5\"/>"
      "<b isPin=\"1\" nominalDiameter=\"0.02\" tensileArea=\"1e-4\" pinboltStrength=\"1e6\"/>"
      "<c connectName=\"broken\"/></c>";
  const fs::path plots = dir_ / "plots" / "nested";
  const ToolRun run = Check({"-", "--plot", plots.string()}, text);
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(plots))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"001-.._.._escape__me____you.svg", "002.svg",
                                             "003-broken.svg"}));
  EXPECT_TRUE(fs::exists(dir_ / "plots" / "nested"));

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string svg = ReadAll(plots / name);
    // Well-formed, whatever the connection is called.
    ZUMIDOMNode_var root;
    KELMpeXMLError error;
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(svg.data(), svg.size(), root, &error), S_OK)
        << error.message.CastToCharPtr() << " " << error.line << ":" << error.column;
    EXPECT_EQ(root.GetNodeName(), "svg");
    EXPECT_NE(svg.find("(Ra + Rb)&#178; + Rs&#179; = 1"), std::string::npos);
  }
  const std::string first = ReadAll(plots / names[0]);
  EXPECT_NE(first.find("<title>../../escape &lt;me&gt; &amp; you</title>"), std::string::npos);
  EXPECT_NE(first.find("factor of safety "), std::string::npos);
  EXPECT_NE(first.find("<circle"), std::string::npos);
  // No loads: the scaled point lies at the origin with the applied one; the broken one has none.
  EXPECT_NE(ReadAll(plots / names[2]).find("load ratios not available"), std::string::npos);
}
}  // namespace
