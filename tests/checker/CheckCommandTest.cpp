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
#include "KELFeaCheckOutputs.h"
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

// Each test sets two results side by side: Check runs the built program, and InProcess calls the
// checker service directly on the same text. The expected blocks therefore follow the service, and
// the tests spell out only what the program adds, such as its summary, exit status and files.
class CheckCommandTest : public CheckerTest {
 protected:
  void SetUp() override {
    CheckerTest::SetUp();
    // The process id and the test name together keep tests that run at the same time in separate
    // processes out of each other's folder, for instance kelfea_check_4711_StandardInput.
    dir_ = fs::path(::testing::TempDir()) /
           ("kelfea_check_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, and a run that crashed never reached TearDown, so an old folder of
    // the same name may still hold files that a test would take for its own.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A fatal failure in SetUp keeps the test body from running, so a missing program gives this
    // one message instead of a mismatch in every comparison.
    ASSERT_TRUE(fs::exists(KELFeaToolPath()))
        << KELFeaToolPath() << " is missing: build the kelfea target";
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: this class's folder first, then the base fixture.
    fs::remove_all(dir_);
    CheckerTest::TearDown();
  }

  fs::path Write(const char* iName, const std::string& iText) {
    const fs::path path = dir_ / iName;
    // Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of
    // the statement, so the file is complete before its path is handed to the tool.
    std::ofstream(path, std::ios::binary) << iText;
    return path;
  }

  // Runs "kelfea check ARGS..." with iInput on standard input (or none) and iOut as its
  // standard output (a file in the test directory unless given).
  ToolRun Check(const std::vector<std::string>& iArgs, const std::string& iInput = "",
                const char* iOut = nullptr) {
    std::vector<std::string> args{"check"};
    args.insert(args.end(), iArgs.begin(), iArgs.end());
    // A named local because KELFeaRunTool gets a pointer to it, which has to stay valid for the
    // whole call. Without iOut a null pointer is passed instead, not this empty path.
    const fs::path out = iOut != nullptr ? fs::path(iOut) : fs::path();
    ToolRun run = KELFeaRunTool(args, dir_, iInput, iOut != nullptr ? &out : nullptr);
    EXPECT_NE(run.status, -1) << "the tool did not start";
    return run;
  }

  // What the checker service itself writes and says for every child element of a document;
  // its messages as a program prints them (the routine ones with iVerbose only).
  static ToolRun InProcess(const std::string& iText, bool iVerbose = false) {
    // Collects three things the way the program should deliver them: the blocks in out, the
    // messages in err, and 0 or 1 in status. The program's summary is not included; tests append
    // it to err themselves.
    ToolRun expected;
    ZUMIDOMNode_var root;
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(iText.data(), iText.size(), root), S_OK);
    expected.status = 0;
    std::vector<std::string> said;
    expected.out = Captured([&](FILE* f) {
      ZUMString sink;
      // The walk goes from element to element whatever their tags are called, so the comment in
      // kTwoConnections is passed over and <ok>, <bolt> or <c> all count as connections.
      for (ZUMIDOMNode_var n = root.GetFirstChildElement(); !!n; n = n.GetNextSiblingElement()) {
        // One failure sets the status for the whole document but does not end the loop, so the
        // connections after it still get their blocks.
        if (Checker::OutputPinBoltCheckerData(n, f, &sink) != 0)
          expected.status = 1;
        // Copied after each call because the next one is handed the same sink.
        said.push_back(sink.str());
      }
    });
    // The messages are printed connection by connection in document order, through PrintMessages,
    // which leaves out the routine ones unless iVerbose is set.
    for (const std::string& text : said)
      expected.err += Captured(
          [&](FILE* f) { kelfea_check::PrintMessages(ZUMString(text.c_str()), f, iVerbose); });
    return expected;
  }

  fs::path dir_;
};

// Both pins carry 1e-4 m^2 x 1e6 Pa = 100 N. The first is loaded with 50 N, a ratio of 0.5 and a
// factor of 2, and passes the required 1.5; the second is loaded with 100 N, a factor of 1, and
// does not. The quotes and the comma in the first name are there for the CSV test, which needs
// them escaped.
const char kTwoConnections[] =
    "<connections>\n"
    "  <connection connectName=\"Pin, &quot;A&quot;\" isPin=\"1\" axialLoad=\"50\" "
    "nominalDiameter=\"0.02\" tensileArea=\"1e-4\" pinboltStrength=\"1e6\" saftyFactor=\"1.5\"/>\n"
    "  <!-- a comment between connections -->\n"
    "  <connection connectName=\"weak\" isPin=\"1\" axialLoad=\"100\" nominalDiameter=\"0.02\" "
    "tensileArea=\"1e-4\" pinboltStrength=\"1e6\" saftyFactor=\"1.5\"/>\n"
    "</connections>\n";

// The summary that follows the checker's messages on standard error for kTwoConnections.
const char kTwoConnectionsSummary[] =
    "kelfea check: 2 connections read, 2 checked: 1 reaches its required factor, 1 does not\n"
    "  #2 weak: factor of safety 1.000, required 1.5\n";

TEST_F(CheckCommandTest, ExampleFileIsExactlyTheServiceBlocks) {
  const fs::path example = SourcePath("examples/connections.xml");
  const ToolRun expected = InProcess(ReadAll(example));
  const ToolRun run = Check({example.string()});
  // Two of the eight connections miss their required factor, yet the status is 0: without --strict
  // it tells only whether each connection could be checked.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.status, expected.status);
  EXPECT_EQ(run.out, expected.out);
  EXPECT_EQ(run.err,
            expected.err +
                "kelfea check: 8 connections read, 8 checked: 6 reach their required factor, 2 "
                "do not\n"
                "  #7 Cover bolt M8 8.8: factor of safety 0.919, required 1.5\n"
                "  #8 Cover bolt M8 8.8, earlier check: factor of safety 0.919, required 1.5\n");
  // Bolts and pins, eight connections.
  EXPECT_NE(run.out.find("Is Pin              =  1     \n"), std::string::npos);
  EXPECT_NE(run.out.find("Is Pin              =  0     \n"), std::string::npos);
  // The expected text comes from the same service, so a block missing from both sides would go
  // unnoticed above. Counting a line that each block has once ties the report to the eight
  // connections of the file.
  size_t blocks = 0;
  for (size_t at = run.out.find("Calculated FOS"); at != std::string::npos;
       at = run.out.find("Calculated FOS", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 8u);
}

TEST_F(CheckCommandTest, StandardInput) {
  const ToolRun expected = InProcess(kTwoConnections);
  // The argument "-" stands for standard input, which Check fills with its second parameter.
  const ToolRun run = Check({"-"}, kTwoConnections);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected.out);
  EXPECT_EQ(run.err, expected.err + kTwoConnectionsSummary);
}

// The solver's routine lines only when asked for; what could not be done always.
TEST_F(CheckCommandTest, VerboseAddsTheRoutineMessages) {
  const ToolRun quiet = Check({"-"}, kTwoConnections);
  // Every message the service has for these two connections is a routine one, so only the summary
  // is left.
  EXPECT_EQ(quiet.err, kTwoConnectionsSummary);
  const ToolRun expected = InProcess(kTwoConnections, true);
  // Makes sure that the verbose text really holds a routine line; otherwise the comparison of err
  // below could succeed with nothing added.
  EXPECT_NE(expected.err.find("CheckFailureForFOS: Root1 is valid !\n"), std::string::npos);
  const ToolRun run = Check({"-", "--verbose"}, kTwoConnections);
  EXPECT_EQ(run.status, 0);
  // The extra lines belong on standard error alone, so a report piped elsewhere does not change
  // with --verbose.
  EXPECT_EQ(run.out, quiet.out);
  EXPECT_EQ(run.err, expected.err + kTwoConnectionsSummary);
}

TEST_F(CheckCommandTest, ConnectionThatCannotBeCheckedGivesOne) {
  // The first connection is a pin with a given tensile area and can be checked even without load.
  // The second is a bolt with a thread count of 0, from which no area can be found.
  const std::string text =
      "<c><ok isPin=\"1\" axialLoad=\"0\" nominalDiameter=\"0.02\" tensileArea=\"1e-4\" "
      "pinboltStrength=\"1e6\" saftyFactor=\"0\"/>"
      "<bolt connectName=\"no thread\" isPin=\"0\" axialLoad=\"0\" nominalDiameter=\"0.012\" "
      "threadCount=\"0\" pinboltStrength=\"1e6\" saftyFactor=\"0\"/></c>";
  const ToolRun expected = InProcess(text);
  const ToolRun run = Check({Write("c.xml", text).string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(expected.status, 1);
  EXPECT_EQ(run.out, expected.out);  // both blocks are written
  EXPECT_EQ(run.err, expected.err +
                         "kelfea check: 2 connections read, 1 checked: 1 reaches its required "
                         "factor, 0 do not\n"
                         "kelfea check: 1 could not be checked:\n"
                         "  #2 no thread\n");
  // The equality above would also hold if neither side gave a reason. This requires the area
  // failure to be reported, and without --verbose.
  EXPECT_NE(run.err.find(kAreaFailure), std::string::npos);
}

TEST_F(CheckCommandTest, NoConnections) {
  // With nothing checked, nothing falls short, so --strict does not turn an empty document into a
  // failure.
  const ToolRun run = Check({"-", "--strict"}, "<connections/>");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kelfea check: 0 connections read, 0 checked\n");
}

// --strict fails a run in which a connection is checked and does not reach its required factor;
// a connection that could not be checked still gives 1, the worse news. The report on standard
// output is the same with and without it.
TEST_F(CheckCommandTest, StrictFailsBelowTheRequiredFactor) {
  // 50 N on a pin that carries 100 N: factor 2, above the required 1.5.
  const std::string pass =
      "<c connectName=\"strong\" isPin=\"1\" axialLoad=\"50\" nominalDiameter=\"0.02\" "
      "tensileArea=\"1e-4\" pinboltStrength=\"1e6\" saftyFactor=\"1.5\"/>";
  // 80 N of 100 N is a ratio of 0.8 and a factor of 1 / 0.8 = 1.25, below 1.5. It has no
  // connectName, so the summary can list it only by its number.
  const std::string fail =
      "<c isPin=\"1\" axialLoad=\"80\" nominalDiameter=\"0.02\" tensileArea=\"1e-4\" "
      "pinboltStrength=\"1e6\" saftyFactor=\"1.5\" isFailed=\"0\"/>";
  // A bolt without a diameter has no area to check, so it counts as read but not as checked.
  const std::string broken =
      "<c connectName=\"broken\" isPin=\"0\" axialLoad=\"1\" nominalDiameter=\"0\" "
      "threadCount=\"1\" pinboltStrength=\"1e6\" saftyFactor=\"1.5\"/>";
  struct Case {
    std::string connections;
    int status, strictStatus;
    std::string summary;
  };
  // Status 3 stands for a shortfall under --strict. In the last case there is both a shortfall and
  // a connection that could not be checked, and 1 wins over 3 with or without the option.
  const Case cases[] = {
      {pass + pass, 0, 0,
       "kelfea check: 2 connections read, 2 checked: 2 reach their required factor, 0 do "
       "not\n"},
      // The unnamed one is known by its place.
      {pass + fail, 0, 3,
       "kelfea check: 2 connections read, 2 checked: 1 reaches its required factor, 1 does "
       "not\n  #2: factor of safety 1.250, required 1.5\n"},
      {fail + broken, 1, 1,
       "kelfea check: 2 connections read, 1 checked: 0 reach their required factor, 1 does "
       "not\n  #1: factor of safety 1.250, required 1.5\n"
       "kelfea check: 1 could not be checked:\n  #2 broken\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    const std::string text = "<connections>" + c.connections + "</connections>";
    const ToolRun expected = InProcess(text);
    const ToolRun plain = Check({"-"}, text);
    const ToolRun strict = Check({"-", "--strict"}, text);
    EXPECT_EQ(plain.status, c.status);
    EXPECT_EQ(strict.status, c.strictStatus);
    EXPECT_EQ(plain.out, expected.out);
    EXPECT_EQ(strict.out, expected.out);
    EXPECT_EQ(plain.err, expected.err + c.summary);
    // The option may change the exit status only, not a word of the messages.
    EXPECT_EQ(strict.err, plain.err);
  }
}

TEST_F(CheckCommandTest, UnreadableInputGivesTwoAndNoReport) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  const std::string missing = (dir_ / "missing.xml").string();
  // Expected after mistakes in the command line itself, such as a missing file name or an unknown
  // option. Problems with a file are reported without it.
  const std::string kUsage =
      "usage: kelfea check FILE.xml|- [--csv FILE] [--plot DIR] [--html FILE] [--strict] "
      "[--verbose]\n";
  // Parse errors are given as line:column counted from 1. In the first case 3:3 is the "c" of the
  // closing </connections>, after "<" and "/". The last case has readable input, so the empty
  // output shows that the folder for --csv is checked before any block is written.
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
  // On Linux /dev/full opens normally and fails each write with "no space left", which makes the
  // error appear while the report is being written, not when its target is opened.
  const ToolRun run = Check({"-"}, kTwoConnections, "/dev/full");
  EXPECT_EQ(run.status, 1);
  // Searched for rather than compared whole, so other text on standard error does not matter here.
  EXPECT_NE(
      run.err.find("kelfea check: cannot write to standard output: No space left on device\n"),
      std::string::npos)
      << run.err;
}

TEST_F(CheckCommandTest, CsvRowPerConnection) {
  // Puts a third connection in place of the closing tag, which is 14 characters long, and then
  // closes the document again. The position is found in a second string of the same text, so it
  // fits the first.
  const std::string text = std::string(kTwoConnections)
                               .replace(std::string(kTwoConnections).find("</connections>"), 14,
                                        "<c connectName=\"broken\" isPin=\"0\" axialLoad=\"1\" "
                                        "nominalDiameter=\"0\" threadCount=\"1\" "
                                        "pinboltStrength=\"1e6\" saftyFactor=\"1.5\"/>"
                                        "</connections>");
  const fs::path csv = dir_ / "out.csv";
  const ToolRun run = Check({"-", "--csv", csv.string()}, text);
  EXPECT_EQ(run.status, 1);  // the third cannot be checked
  EXPECT_EQ(run.out, InProcess(text).out);
  // The name with quotes and a comma is enclosed in quotes and its own quotes are doubled, while
  // "weak" stays bare. For the connection that cannot be checked the inputs are kept, the six
  // computed columns from effectiveArea to factorOfSafety are empty, and the verdict is "error".
  // The comma at the end of each row stands before an empty warnings column.
  EXPECT_EQ(
      ReadAll(csv),
      "name,isPin,axialLoad [N],shearLoad [N],bendingLoad [N m],preLoad [N],nominalDiameter [m],"
      "knownTensileArea,tensileArea [m^2],threadCount [1/mm],pinboltStrength [Pa],saftyFactor,"
      "isSymmetry,isFailed,effectiveArea [m^2],axialRatio,preloadRatio,bendingRatio,shearRatio,"
      "factorOfSafety,verdict,warnings\n"
      "\"Pin, \"\"A\"\"\",1,50,0,0,0,0.02,0,0.0001,0,1000000,1.5,0,0,0.0001,0.5,0,0,0,2,pass,\n"
      "weak,1,100,0,0,0,0.02,0,0.0001,0,1000000,1.5,0,0,0.0001,1,0,0,0,1,fail,\n"
      "broken,0,1,0,0,0,0,0,0,1,1000000,1.5,0,0,,,,,,,error,\n");
}

TEST_F(CheckCommandTest, PlotPerConnection) {
  // Three connections for three kinds of plot: one with loads and a name full of path and markup
  // characters, one with neither name nor loads, and one with nothing but a name, which cannot be
  // checked.
  const std::string text =
      "<c><a connectName=\"../../escape &lt;me&gt; &amp; you\" isPin=\"1\" axialLoad=\"50\" "
      "shearLoad=\"10\" nominalDiameter=\"0.02\" tensileArea=\"1e-4\" pinboltStrength=\"1e6\" "
      "saftyFactor=\"1.5\"/>"
      "<b isPin=\"1\" nominalDiameter=\"0.02\" tensileArea=\"1e-4\" pinboltStrength=\"1e6\"/>"
      "<c connectName=\"broken\"/></c>";
  // Neither of the two folders exists yet; --plot is expected to create both, whereas --csv
  // refuses a missing folder.
  const fs::path plots = dir_ / "plots" / "nested";
  const ToolRun run = Check({"-", "--plot", plots.string()}, text);
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(plots))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no particular order. The number at the front of each file name makes
  // the sorted order that of the document, so names[0] is the first connection's plot. In that
  // name slashes, blanks, angle brackets and the ampersand have each become an underscore, which
  // keeps the file inside the folder.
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
    // Parsed with the library's own XML parser: an unescaped "<" or "&" from a connection's name
    // would fail here, and the message gives the place.
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(svg.data(), svg.size(), root, &error), S_OK)
        << error.message.CastToCharPtr() << " " << error.line << ":" << error.column;
    EXPECT_EQ(root.GetNodeName(), "svg");
    EXPECT_NE(svg.find("(Ra + Rb)&#178; + Rs&#179; = 1"), std::string::npos);
  }
  const std::string first = ReadAll(plots / names[0]);
  // Unlike the file name, the title keeps the connection's name in full, with its markup
  // characters escaped.
  EXPECT_NE(first.find("<title>../../escape &lt;me&gt; &amp; you</title>"), std::string::npos);
  EXPECT_NE(first.find(", required 1.5: pass</text>"), std::string::npos);
  EXPECT_NE(first.find("<circle"), std::string::npos);
  // The margin: the limit curve shrunk by the required factor beside the limit curve.
  EXPECT_NE(first.find("limit for the required factor 1.5"), std::string::npos);
  EXPECT_NE(first.find("stroke-dasharray=\"7 4\""), std::string::npos);
  // A light grid, and ticks labelled from 0 on both axes.
  EXPECT_NE(first.find("<g class=\"grid\" stroke=\"#e4e4e4\">"), std::string::npos);
  // The ">" before and the "</text>" after each number make the whole label match, so looking for
  // 0 does not also count the end of 1.0.
  for (const char* label :
       {">0</text>", ">0.2</text>", ">0.6</text>", ">1.0</text>", ">1.2</text>"}) {
    size_t n = 0;
    for (size_t at = first.find(label); at != std::string::npos; at = first.find(label, at + 1))
      ++n;
    EXPECT_EQ(n, 2u) << label;  // one on each axis
  }
  // A required factor of nothing has no curve of its own.
  EXPECT_EQ(ReadAll(plots / names[1]).find("limit for the required factor"), std::string::npos);
  // No loads: the scaled point lies at the origin with the applied one; the broken one has none.
  EXPECT_NE(ReadAll(plots / names[2]).find("load ratios not available"), std::string::npos);
}
}  // namespace
