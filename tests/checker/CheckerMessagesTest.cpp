// The checker's messages as kelfea check shows them: what reports a failure always, the solver's
// routine diagnostics only when asked for; the sink keeps them all either way.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "CheckerTestSupport.h"
#include "KELFeaCheckOutputs.h"
#include "KELFeaConnectionCheckerServices.h"
#include "KELMpeXMLParser.h"

namespace {
using namespace checker_test;
using Checker = KELFeaConnectionCheckerServices;

using kelfea_check::PrintMessages;

class CheckerMessagesTest : public CheckerTest {
 protected:
  // What PrintMessages writes for iMessages.
  static std::string Printed(const std::string& iMessages, bool iVerbose) {
    const ZUMString sink(iMessages.c_str());
    return Captured([&](FILE* f) { EXPECT_TRUE(PrintMessages(sink, f, iVerbose)); });
  }
};

TEST_F(CheckerMessagesTest, RoutineLinesOnlyWhenVerbose) {
  struct Case {
    const char* what;
    std::string messages;
    std::string quiet;  // printed when not verbose
  };
  const std::string root2 = kRoot1.substr(0, kRoot1.find('1')) + "2 is valid !\n";
  const Case cases[] = {
      {"nothing", "", ""},
      {"the solver's diagnostics only", kRoot1 + kRoot1 + kRoot1 + kRoot3 + kRoot3, ""},
      {"a failure among them", kRoot1 + kRoot1 + kAxialFailure, kAxialFailure},
      {"failures on either side", kAreaFailure + kRoot3 + kShearFailure + kRoot1,
       kAreaFailure + kShearFailure},
      {"every failure text",
       kNoRecord + kAreaFailure + kAxialFailure + kBendingFailure + kShearFailure + kNothingToDump,
       kNoRecord + kAreaFailure + kAxialFailure + kBendingFailure + kShearFailure + kNothingToDump},
      // Only a whole line is routine.
      {"a routine text inside a line", "x" + kRoot1, "x" + kRoot1},
      {"a routine text without its line end", kRoot1.substr(0, kRoot1.size() - 1),
       kRoot1.substr(0, kRoot1.size() - 1)},
      {"after a line without its end", "partial" + kRoot1 + kRoot3, "partial" + kRoot1},
      {"another root's number", root2 + kRoot1, root2},
      {"a caller's own text", "note\n" + kRoot3 + "end", "note\nend"},
      // Runs of a single character are written like any other.
      {"empty lines around a routine one", "\n" + kRoot1 + "\n", "\n\n"},
      {"one character", "x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Printed(c.messages, false), c.quiet);
    EXPECT_EQ(Printed(c.messages, true), c.messages);
  }
}

TEST_F(CheckerMessagesTest, ConnectionsOfAFileAsATool) {
  // A bolt that is checked (its diagnostics are routine) and one without a thread (its failure
  // is not): the sink holds both kinds, the quiet print the failure alone.
  const std::string text =
      "<connections>"
      "<c connectName=\"ok\" axialLoad=\"20000\" shearLoad=\"8000\" bendingLoad=\"15\" "
      "preLoad=\"25000\" nominalDiameter=\"0.012\" threadCount=\"0.571429\" "
      "pinboltStrength=\"640e6\" saftyFactor=\"1.5\"/>"
      "<c connectName=\"no thread\" nominalDiameter=\"0.012\" pinboltStrength=\"640e6\"/>"
      "</connections>";
  ZUMIDOMNode_var root;
  ASSERT_EQ(KELMpeXMLParser::LoadBuffer(text.data(), text.size(), root), S_OK);
  std::string kept, quiet, verbose;
  ZUMString sink;
  for (ZUMIDOMNode_var n = root.GetFirstChildElement(); !!n; n = n.GetNextSiblingElement()) {
    Captured([&](FILE* f) { Checker::OutputPinBoltCheckerData(n, f, &sink); });
    kept += sink.str();
    quiet += Captured([&](FILE* f) { EXPECT_TRUE(PrintMessages(sink, f, false)); });
    verbose += Captured([&](FILE* f) { EXPECT_TRUE(PrintMessages(sink, f, true)); });
  }
  EXPECT_EQ(kept, Repeat(kRoot1, 3) + Repeat(kRoot3, 3) + kAreaFailure);
  EXPECT_EQ(quiet, kAreaFailure);
  EXPECT_EQ(verbose, kept);
}

TEST_F(CheckerMessagesTest, StreamThatCannotBeWritten) {
  const ZUMString sink((kAxialFailure + kRoot1).c_str());
  EXPECT_FALSE(PrintMessages(sink, nullptr, false));
  FILE* readOnly = std::fopen("/dev/null", "r");
  ASSERT_NE(readOnly, nullptr);
  EXPECT_FALSE(PrintMessages(sink, readOnly, false));
  // With nothing to write, an error left on the stream by an earlier write still counts; once
  // it is cleared, nothing to write is no failure.
  EXPECT_FALSE(PrintMessages(ZUMString((kRoot1 + kRoot3).c_str()), readOnly, false));
  std::clearerr(readOnly);
  EXPECT_TRUE(PrintMessages(ZUMString((kRoot1 + kRoot3).c_str()), readOnly, false));
  std::fclose(readOnly);
  EXPECT_EQ(sink, (kAxialFailure + kRoot1).c_str());
}

// A stream may take less than it is given without raising its error flag: one oriented to wide
// characters takes no bytes at all. That is a failure too, whichever of the written runs it hits.
TEST_F(CheckerMessagesTest, StreamThatTakesNothingWithoutAnError) {
  struct Case {
    const char* what;
    std::string messages;
    bool verbose;
  };
  const Case cases[] = {
      {"one run, the last", kAxialFailure, false},
      {"a run before a routine line", kAxialFailure + kRoot1, false},
      {"a run before another", kAxialFailure + kRoot1 + kShearFailure, false},
      {"verbose, all at once", kAxialFailure + kRoot1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* wide = std::tmpfile();
    ASSERT_NE(wide, nullptr);
    ASSERT_GT(std::fwide(wide, 1), 0);
    EXPECT_FALSE(PrintMessages(ZUMString(c.messages.c_str()), wide, c.verbose));
    EXPECT_EQ(std::ferror(wide), 0);  // the stream itself reports nothing
    std::fflush(wide);
    EXPECT_EQ(std::ftell(wide), 0L);
    std::fclose(wide);
  }
  // The report block alike.
  FILE* wide = std::tmpfile();
  ASSERT_NE(wide, nullptr);
  ASSERT_GT(std::fwide(wide, 1), 0);
  const ConnectionStrengthData data;
  EXPECT_EQ(Checker::DumpDummyData(&data, 1.0, wide, nullptr), E_FAIL);
  EXPECT_EQ(std::ferror(wide), 0);
  std::fclose(wide);
}
}  // namespace
