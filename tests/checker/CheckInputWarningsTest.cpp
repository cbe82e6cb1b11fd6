// What kelfea check says about the input of a connection: attributes left to their defaults,
// texts that are no number, values that are not finite or in other units than the file's, and
// attributes that name no field, all from the walk of the element's attributes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CheckerTestSupport.h"
#include "ConnectionStrengthData.h"
#include "KELFeaCheckOutputs.h"
#include "KELFeaToolRun.h"
#include "KELMpeXMLParser.h"

namespace {
using namespace checker_test;
using namespace kelfea_check;
namespace fs = std::filesystem;
using Warnings = std::vector<std::string>;

// Turns the text of one element into its list of warnings, so that each row below compares a whole
// list: the wording, the order and the absence of further warnings all count.
class CheckInputWarningsTest : public CheckerTest {
 protected:
  // The warnings of the one child element of a document holding iElement.
  static Warnings Of(const std::string& iElement) {
    // iElement has to hold exactly one element, since only the first child of the root is judged.
    // A comment after it does no harm, as the sibling looked for below is an element.
    const std::string text = "<connections>" + iElement + "</connections>";
    ZUMIDOMNode_var root;
    // EXPECT and not ASSERT, here and below: a fatal assertion returns without a value, which a
    // function that returns the warnings cannot do.
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(text.data(), text.size(), root), S_OK) << text;
    const ZUMIDOMNode_var element = root.GetFirstChildElement();
    EXPECT_TRUE(!element.GetNextSiblingElement());
    ConnectionStrengthData data;
    data.InitializeFromXML(element);
    // InputWarnings gets the element beside the record filled from it, because the record alone
    // holds no attribute texts to quote and no names that match no field.
    return InputWarnings(element, data);
  }
};

// A bolt and a pin that state all they need, in the units of the file.
const std::string kBolt =
    "isPin=\"0\" axialLoad=\"16000\" shearLoad=\"7000\" bendingLoad=\"10\" preLoad=\"12000\" "
    "nominalDiameter=\"0.008\" threadCount=\"0.8\" pinboltStrength=\"640e6\" saftyFactor=\"1.5\"";
// A pin has to state its area; this one is the full 20 mm circle, pi / 4 * 0.02^2 = 3.1416e-4 m^2.
// The order of the attributes in both texts matters, because the tests cut them with find and
// substr: saftyFactor has to stay last in kBolt, isPin and axialLoad have to stay before
// shearLoad, and in kPin only pinboltStrength and saftyFactor may follow tensileArea. Otherwise a
// row would repeat an attribute or lose one it needs.
const std::string kPin =
    "isPin=\"1\" shearLoad=\"30000\" nominalDiameter=\"0.02\" tensileArea=\"3.1416e-4\" "
    "pinboltStrength=\"355e6\" saftyFactor=\"1.5\"";

// Warnings about fields come in a fixed order, whatever the order of the attributes: isPin is
// written after shearLoad in the row of unreadable texts, yet is reported first. Unknown
// attributes follow, in the order they are written.
TEST_F(CheckInputWarningsTest, WhatEachConnectionSays) {
  struct Case {
    const char* what;
    std::string element;
    Warnings warnings;
  };
  // With nothing given, isPin falls back to 0, so the element is judged as a bolt and its thread
  // is asked for, not its area. The range limits themselves are accepted: a diameter of 1 m and a
  // strength of 1e6 Pa give no warning, while 8 and 640 do. An unreadable tensileArea gives its
  // own warning and not also the one about knownTensileArea.
  const Case cases[] = {
      {"a bolt that states what it needs", "<c " + kBolt + "/>", {}},
      // Loads left out are loads that are not there; the area of a bolt whose area is computed,
      // the thread of a pin and the flags that default sensibly need not be given.
      {"a pin that states what it needs", "<c " + kPin + "/>", {}},
      {"a bolt with a known area",
       "<c isPin=\"0\" axialLoad=\"1\" nominalDiameter=\"0.02\" knownTensileArea=\"1\" "
       "tensileArea=\"245e-6\" pinboltStrength=\"640e6\" preLoad=\"0\" saftyFactor=\"1.5\" "
       "isFailed=\"1\" isSymmetry=\"true\" xmlns=\"urn:x\" xml:lang=\"en\"/>",
       {}},
      {"nothing at all",
       "<c/>",
       {"isPin is missing, 0 is used",
        "axialLoad, shearLoad and bendingLoad are all missing, 0 is used",
        "nominalDiameter is missing, 0 is used", "threadCount is missing, 0 is used",
        "pinboltStrength is missing, 0 is used", "saftyFactor is missing, 0 is used"}},
      {"a pin without its area",
       "<c isPin=\"1\" shearLoad=\"1\" nominalDiameter=\"0.02\" "
       "pinboltStrength=\"355e6\" saftyFactor=\"1.5\"/>",
       {"tensileArea is missing, 0 is used"}},
      {"a bolt whose stated area would be ignored",
       "<c " + kBolt + " tensileArea=\"36.6e-6\"/>",
       {"knownTensileArea is missing, 0 is used"}},
      {"texts that are no number or flag",
       "<c " + kBolt.substr(kBolt.find("shearLoad")) +
           " isPin=\"yes\" axialLoad=\"16 kN\" tensileArea=\"\" isSymmetry=\"2\"/>",
       {"isPin=\"yes\" is no flag (0, 1, true, false), 0 is used",
        "axialLoad=\"16 kN\" is no number, 0 is used", "tensileArea=\"\" is no number, 0 is used",
        "isSymmetry=\"2\" is no flag (0, 1, true, false), 0 is used"}},
      {"not finite where the check needs it",
       "<c isPin=\"1\" axialLoad=\"nan\" shearLoad=\"-inf\" nominalDiameter=\"0.02\" "
       "tensileArea=\"1e-4\" threadCount=\"nan\" pinboltStrength=\"355e6\" saftyFactor=\"inf\"/>",
       {"axialLoad=\"nan\" is not a finite number: the connection cannot be checked",
        "shearLoad=\"-inf\" is not a finite number: the connection cannot be checked",
        "saftyFactor=\"inf\" is not a finite number: the connection cannot be checked"}},
      {"N-mm-MPa input",
       "<c isPin=\"0\" axialLoad=\"16000\" nominalDiameter=\"8\" threadCount=\"0.8\" "
       "pinboltStrength=\"640\" saftyFactor=\"1.5\" preLoad=\"0\"/>",
       {"nominalDiameter=\"8\" is over 1 m: millimetres? Lengths are in metres",
        "pinboltStrength=\"640\" is under 1e6 Pa: megapascals? Strengths are in pascals"}},
      {"the other ends of the ranges",
       "<c isPin=\"0\" axialLoad=\"1\" preLoad=\"0\" nominalDiameter=\"1\" threadCount=\"571\" "
       "pinboltStrength=\"2e10\" saftyFactor=\"1.5\"/>",
       {"threadCount=\"571\" is over 20 threads per mm: threadCount is threads per millimetre",
        "pinboltStrength=\"2e10\" is over 1e10 Pa, beyond any material: strengths are in "
        "pascals"}},
      {"a thread given as a pitch in metres, an area in mm^2",
       "<c isPin=\"0\" axialLoad=\"1\" preLoad=\"0\" nominalDiameter=\"0.008\" "
       "threadCount=\"0.00125\" pinboltStrength=\"1e6\" saftyFactor=\"1.5\"/>"
       "",
       {"threadCount=\"0.00125\" is under 0.02 threads per mm: threadCount is threads per "
        "millimetre"}},
      {"an area in mm^2",
       "<c " + kPin.substr(kPin.find("pinbolt")) +
           " isPin=\"1\" shearLoad=\"1\" nominalDiameter=\"0.02\" "
           "tensileArea=\"314.16\"/>",
       {"tensileArea=\"314.16\" is over 1 m^2: square millimetres? Areas are in square metres"}},
      // What the check does not use is not judged.
      {"a pin's thread and a computed area's stated one",
       "<c " + kPin + " threadCount=\"5000\"/><!-- -->",
       {}},
      {"names of no field",
       "<c " + kBolt.substr(0, kBolt.find(" saftyFactor")) +
           " safetyFactor=\"1.5\" SaftyFactor=\"2\" diameter=\"8\" colour=\"red &amp; &lt;\"/>",
       {"saftyFactor is missing, 0 is used",
        "unknown attribute safetyFactor=\"1.5\" is ignored; did you mean saftyFactor?",
        "unknown attribute SaftyFactor=\"2\" is ignored; did you mean saftyFactor?",
        "unknown attribute diameter=\"8\" is ignored; did you mean nominalDiameter?",
        "unknown attribute colour=\"red & <\" is ignored"}},
      {"a long text, and one of several lines",
       "<c " + kBolt + " note=\"" + std::string(70, 'x') + "\" axialload=\"1&#10;2\"/>",
       {"unknown attribute note=\"" + std::string(60, 'x') + "...\" is ignored",
        "unknown attribute axialload=\"1?2\" is ignored; did you mean axialLoad?"}},
      // Only the element's own attributes: none of a child's, nor what comments, sections and
      // instructions inside it hold.
      {"children, comments and sections inside the element",
       "<c " + kBolt +
           " one='1' two='a\"b>c'><inner three=\"3\" isPin=\"x\"/>"
           "<!-- <d four=\"4\"/> --><![CDATA[<d five=\"5\"/>]]><?pi <d six=\"6\"/> ?></c>",
       {"unknown attribute one=\"1\" is ignored", "unknown attribute two=\"a\"b>c\" is ignored"}},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message; the loop then goes on to the remaining rows.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Of(c.element), c.warnings);
  }
  // A decoded text is shown on one line.
  EXPECT_EQ(Of("<c " + kPin + " isFailed=\"1&#10;\"/>"),
            Warnings{"isFailed=\"1?\" is no flag (0, 1, true, false), 0 is used"});
}

// The names cover a difference in case (AXIALLOAD), a letter left out or changed (isPn,
// safetyFactor) and the tail of a longer name (area, strength). The empty name has to give null,
// although as a piece of text it is contained in every field's name.
TEST_F(CheckInputWarningsTest, FieldsThatNamesResemble) {
  struct Case {
    const char* name;
    const char* field;  // null: none
  };
  const Case cases[] = {
      {"safetyFactor", "saftyFactor"},
      {"AXIALLOAD", "axialLoad"},
      {"isPn", "isPin"},
      {"tensilArea", "tensileArea"},
      {"strength", "pinboltStrength"},
      {"area", "tensileArea"},
      {"Name", "connectName"},
      {"x", nullptr},
      {"colour", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null result means that no field is close enough, in which case the warning ends without a
    // suggestion.
    const char* field = ResemblingField(c.name);
    // Compared as strings, since EXPECT_EQ on two char pointers would compare addresses. Null
    // cannot be made into a std::string, so "(none)" takes its place on both sides.
    EXPECT_EQ(field == nullptr ? std::string("(none)") : std::string(field),
              c.field == nullptr ? std::string("(none)") : std::string(c.field));
  }
}

// kelfea check, run as a program: the warnings after each block, the summary's count, the marked
// rows, and --strict, the same on one thread and on several.
class CheckWarningsCommandTest : public CheckerTest {
 protected:
  void SetUp() override {
    CheckerTest::SetUp();
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::path(::testing::TempDir()) /
           ("kelfea_warn_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so what an earlier run left under the same name is
    // cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Runs after a failed assertion too. The variable is unset here as well as in Check, so that a
  // run left early cannot pass its thread count on to the next test.
  void TearDown() override {
    ::unsetenv("KELFEA_THREADS");
    fs::remove_all(dir_);
    CheckerTest::TearDown();
  }
  fs::path Write(const char* iName, const std::string& iText) {
    const fs::path path = dir_ / iName;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed to the tool. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << iText;
    return path;
  }
  // iArgs is taken by value because the subcommand is put in front of it. The thread count is set
  // only around the run, and one thread is the default.
  KELFeaToolResult Check(std::vector<std::string> iArgs, const std::string& iThreads = "1") {
    ::setenv("KELFEA_THREADS", iThreads.c_str(), 1);
    iArgs.insert(iArgs.begin(), "check");
    KELFeaToolResult r = KELFeaRunTool(iArgs, dir_);
    ::unsetenv("KELFEA_THREADS");
    return r;
  }
  fs::path dir_;
};

// The clean pin comes first, so that "#2" shows the number to be the connection's place in the
// file and not a count of those with warnings.
TEST_F(CheckWarningsCommandTest, WarningsFollowTheirBlockAndCount) {
  // One misspelling gives two warnings: the real field is missing, and the name written is
  // unknown.
  const std::string misspelt = "<c connectName=\"Cover bolt M8\" " +
                               kBolt.substr(0, kBolt.find(" saftyFactor")) +
                               " safetyFactor=\"1.5\"/>";
  const std::string clean = "<c connectName=\"Hinge pin\" " + kPin + "/>";
  const fs::path file = Write("c.xml", "<connections>" + clean + misspelt + "</connections>");
  const fs::path csv = dir_ / "c.csv";
  const fs::path html = dir_ / "c.html";
  const KELFeaToolResult run =
      Check({file.string(), "--csv", csv.string(), "--html", html.string()});
  // The misspelt bolt passes, since its required factor is read as 0; without --strict, warnings
  // leave the status at 0.
  EXPECT_EQ(run.status, 0);
  // The second block comes before its warnings, which come before the checker's messages (none
  // without --verbose) and the summary.
  EXPECT_EQ(run.err,
            "kelfea check: #2 Cover bolt M8: saftyFactor is missing, 0 is used\n"
            "kelfea check: #2 Cover bolt M8: unknown attribute safetyFactor=\"1.5\" is ignored; "
            "did you mean saftyFactor?\n"
            "kelfea check: 2 connections read, 2 checked: 2 reach their required factor, 0 do "
            "not\n"
            "kelfea check: 2 warnings about the input, on 1 connection\n");
  // The CSV puts all warnings of a connection in one last cell, joined by "; ". The cell is
  // quoted, so the quotes inside it are doubled.
  const std::string rows = KELFeaReadFile(csv);
  EXPECT_NE(rows.find(",verdict,warnings\n"), std::string::npos);
  EXPECT_NE(rows.find(",pass,\n"), std::string::npos);  // the pin: no warnings
  EXPECT_NE(rows.find(",pass,\"saftyFactor is missing, 0 is used; unknown attribute "
                      "safetyFactor=\"\"1.5\"\" is ignored; did you mean saftyFactor?\"\n"),
            std::string::npos)
      << rows;
  // The page holds the same two warnings with their quotes escaped and a line break between them,
  // and data-v carries their number: 2 for the bolt, 0 for the pin.
  const std::string page = KELFeaReadFile(html);
  EXPECT_NE(page.find("<p id=\"warnings\">2 warnings about the input, on 1 connection: the rows "
                      "marked say which.</p>"),
            std::string::npos);
  EXPECT_NE(page.find("data-warnings=\"2\""), std::string::npos);
  EXPECT_NE(page.find("<td class=\"warnings\" data-v=\"2\">saftyFactor is missing, 0 is "
                      "used<br>unknown attribute safetyFactor=&quot;1.5&quot; is ignored; did you "
                      "mean saftyFactor?</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<td class=\"warnings\" data-v=\"0\"></td>"), std::string::npos);

  // --strict: any warning gives 3, as a connection below its factor does; a clean file 0.
  EXPECT_EQ(Check({file.string(), "--strict"}).status, 3);
  const fs::path cleanFile = Write("clean.xml", "<connections>" + clean + "</connections>");
  const KELFeaToolResult quiet = Check({cleanFile.string(), "--strict"});
  EXPECT_EQ(quiet.status, 0);
  // Comparing the whole text shows that no line about warnings is printed when there are none, and
  // that the summary has its singular forms.
  EXPECT_EQ(quiet.err,
            "kelfea check: 1 connection read, 1 checked: 1 reaches its required factor, 0 do "
            "not\n");
  // A connection that cannot be checked still gives 1, the worse news.
  const fs::path broken = Write("broken.xml", "<connections>" + misspelt + "<c " + kPin +
                                                  " axialLoad=\"nan\"/>" + "</connections>");
  // The misspelt bolt alone would give 3 here, so the 1 shows which status wins when both apply.
  EXPECT_EQ(Check({broken.string(), "--strict"}).status, 1);
}

// The expected count is worked out from the loop: 429 of the 3000 indices are multiples of 7, 273
// of 11 and 39 of both, so 429 + 273 - 39 = 663 connections have a warning.
TEST_F(CheckWarningsCommandTest, ManyThreadsWarnAsOne) {
  std::string text = "<connections>\n";
  for (int i = 0; i < 3000; ++i) {
    std::string c = "<c connectName=\"c" + std::to_string(i) + "\" " + kBolt;
    if (i % 7 == 0)
      c += " safetyFactr=\"2\"";
    // Replaces the bolt instead of adding to it, so a multiple of 77 loses its misspelt attribute.
    // Each marked connection thus has exactly one warning, and both numbers in the last line are
    // 663.
    if (i % 11 == 0)
      c = "<c connectName=\"c" + std::to_string(i) + "\" " + kPin + " axialLoad=\"5 kN\"";
    text += c + "/>\n";
  }
  const fs::path file = Write("many.xml", text + "</connections>\n");
  // With --verbose the checker's own messages are compared too, along with their place among the
  // warnings.
  const KELFeaToolResult one = Check({file.string(), "--verbose"}, "1");
  const KELFeaToolResult four = Check({file.string(), "--verbose"}, "4");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(four.status, one.status);
  // EXPECT_TRUE on the comparison keeps a failure from printing both outputs of 3000 connections
  // in full.
  EXPECT_TRUE(four.out == one.out);
  EXPECT_TRUE(four.err == one.err);
  // Numbers count from 1 and names from 0. Index 2996 = 7 * 428 is the last multiple of 7 and none
  // of 11, so this warning comes from near the end of the file.
  EXPECT_NE(one.err.find("kelfea check: #2997 c2996: unknown attribute safetyFactr=\"2\" is "
                         "ignored; did you mean saftyFactor?\n"),
            std::string::npos);
  EXPECT_NE(one.err.find("kelfea check: 663 warnings about the input, on 663 connections\n"),
            std::string::npos)
      << one.err.substr(one.err.size() - 300);
}
}  // namespace
