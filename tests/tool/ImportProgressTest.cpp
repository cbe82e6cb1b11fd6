// kelfea import --progress: the reading and meshing report their progress on stderr from the
// start, each whole percent once, and the help says so.
#include <sstream>
#include <string>

#include "ToolTestSupport.h"

namespace {
using namespace tool_test;

class ImportProgressTest : public ToolTest {};

TEST_F(ImportProgressTest, ReportsEachPercentOnceUpToTheEnd) {
  const KELFeaToolResult r = Run({"import", KELFeaSourcePath("examples/bolted-joint.step").string(),
                                  "-o", "$DIR/m.json", "--progress"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.err);
  const std::string prefix = "kelfea import: importing and meshing, ";
  int last = -1;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const int percent = std::stoi(line.substr(prefix.size()));
    EXPECT_EQ(line.substr(prefix.size()), std::to_string(percent) + "% done");
    EXPECT_GT(percent, last) << line;
    last = percent;
  }
  EXPECT_EQ(r.err.rfind(prefix + "0% done\n", 0), 0u) << r.err;
  // Up to the end, as the kernel counts it: its last fraction may fall a hair short of 1.
  EXPECT_GE(last, 99);

  const KELFeaToolResult help = Run({"import", "--help"});
  ASSERT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("[--size S]] [--strict] [--progress]\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("report the progress of reading and meshing on stderr from the start; "
                          "without it, an import reports it once it has taken a second\n"),
            std::string::npos)
      << help.out;
}
}  // namespace
