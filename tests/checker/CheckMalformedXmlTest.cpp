// kelfea check on a connections file that is not well-formed XML: status 2, the reader's message
// with line and column on standard error, and no report, CSV file or plot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CheckerTestSupport.h"
#include "KELFeaToolRun.h"

namespace {
namespace fs = std::filesystem;

// Runs the kelfea tool on deliberately broken connection documents and compares its exit status
// and both output streams exactly. The fixture gives each test a scratch directory, which holds
// the input and would receive any CSV file or plots. Each document goes through the tool twice,
// first as a named file and then on standard input, so both routes must report the same place and
// message.
class CheckMalformedXmlTest : public checker_test::CheckerTest {
 protected:
  void SetUp() override {
    CheckerTest::SetUp();
    // The process id and test name keep tests running at the same time out of each other's files.
    dir_ = fs::path(::testing::TempDir()) /
           ("kelfea_malformed_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A fatal failure here skips the test body, but TearDown still runs and removes the directory.
    ASSERT_TRUE(fs::exists(KELFeaToolPath()))
        << KELFeaToolPath() << " is missing: build the kelfea target";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    CheckerTest::TearDown();
  }

  fs::path dir_;
};

const char kConnection[] =
    "<connection connectName=\"Pin\" isPin=\"1\" axialLoad=\"50\" nominalDiameter=\"0.02\" "
    "tensileArea=\"1e-4\" pinboltStrength=\"1e6\" saftyFactor=\"1.5\"/>";

TEST_F(CheckMalformedXmlTest, RefusedWithPlaceAndNothingWritten) {
  struct Case {
    std::string text;
    std::string where;  // line:column: message
  };
  const std::string c = kConnection;
  const Case cases[] = {
      // The second root's connections would otherwise be skipped without a word.
      {"<connections>\n  " + c + "\n</connections>\n<connections>\n  " + c + "\n</connections>\n",
       "4:1: More than one document element"},
      {"<connections>\n  <connection isPin=\"1\" isPin=\"0\"/>\n</connections>\n",
       "2:25: Duplicate attribute"},
      {"<connections>\n  <connection connectName=\"ab&#0;cd\"/>\n</connections>\n",
       "2:30: Character reference to a forbidden character"},
      {"<connections><connection connectName=\"&#x110000;\"/></connections>",
       "1:39: Character reference to a forbidden character"},
      {"<connections><connection connectName=\"caf\xE9\"/></connections>",
       "1:42: Invalid UTF-8 byte sequence"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.where);
    const fs::path input = dir_ / "c.xml";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the tool starts.
    std::ofstream(input, std::ios::binary) << k.text;
    const fs::path csv = dir_ / "out.csv";
    const fs::path plots = dir_ / "plots";
    const KELFeaToolResult run = KELFeaRunTool(
        {"check", input.string(), "--csv", csv.string(), "--plot", plots.string()}, dir_);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kelfea check: " + input.string() + ":" + k.where + "\n");
    // The cases share one directory, so output left by an earlier case would fail here too.
    EXPECT_FALSE(fs::exists(csv));
    EXPECT_FALSE(fs::exists(plots));

    const KELFeaToolResult piped = KELFeaRunTool({"check", "-"}, dir_, k.text);
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, "kelfea check: <stdin>:" + k.where + "\n");
  }
}
}  // namespace
