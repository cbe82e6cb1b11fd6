// kelfea solve as a user meets it: a missing solver, a model that cannot be written as a deck,
// values it refuses; none of them leaves a results file in place of the one there was.
#include <cstdlib>
#include <string>
#include <vector>

#include "CcxTestSupport.h"
#include "KELFeaToolRun.h"

namespace {
class SolveCommandTest : public CcxTest {
 public:
  // The shipped model: parts with surface meshes only, no volume mesh to solve.
  std::string Model() const { return KELFeaSourcePath("examples/bolted-joint.json").string(); }
};

TEST_F(SolveCommandTest, MissingSolverIsSaidBeforeAnythingElse) {
  const std::string results = Write("results.vtu", "earlier results\n");
  struct Case {
    std::string ccx;
    std::string message;
  };
  for (const Case& c :
       {Case{folder_ + "/no-ccx", "the solver " + folder_ + "/no-ccx does not exist"},
        Case{results, "the solver " + results + " is not executable"}}) {
    const KELFeaToolResult r =
        KELFeaRunTool({"solve", Model(), "-o", folder_ + "/out.vtu", "--ccx", c.ccx}, folder_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelfea solve: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  // From the environment, and on the PATH.
  ::setenv("KELFEA_CCX", (folder_ + "/elsewhere").c_str(), 1);
  KELFeaToolResult r = KELFeaRunTool({"solve", Model()}, folder_);
  ::unsetenv("KELFEA_CCX");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelfea solve: the solver " + folder_ + "/elsewhere does not exist\n");
  r = KELFeaRunTool({"solve", Model(), "--ccx", "kelfea-no-such-ccx"}, folder_);
  EXPECT_EQ(r.err,
            "kelfea solve: the solver kelfea-no-such-ccx is not on the PATH (install "
            "calculix-ccx, or give it with --ccx or KELFEA_CCX)\n");
  EXPECT_EQ(Read("results.vtu"), "earlier results\n");
  ExpectNoReports();
}

// A model the deck cannot be written from is refused with exit 2 and nothing solved: the solver
// (a stand-in that would leave a mark) is never started, the results file stays as it was.
TEST_F(SolveCommandTest, ModelThatCannotBeWrittenIsRefused) {
  const std::string results = Write("results.vtu", "earlier results\n");
  const std::string ccx = FakeSolver("marking-ccx", "touch " + folder_ + "/ran");
  const KELFeaToolResult r = KELFeaRunTool(
      {"solve", Model(), "-o", results, "--ccx", ccx, "--keep", folder_ + "/work"}, folder_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "kelfea solve: part \"Upper plate\": no volume mesh (no deck written, nothing "
            "solved)\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/ran"));
  EXPECT_EQ(Read("results.vtu"), "earlier results\n");
  ExpectNoReports();
}

TEST_F(SolveCommandTest, ValuesOutOfRangeAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--threads", "0"}, "kelfea solve: --threads: '0' is no whole number above 0\n"},
      {{"--threads", "2.5"}, "kelfea solve: --threads: '2.5' is no whole number above 0\n"},
      {{"--time-limit", "0"}, "kelfea solve: --time-limit: '0' is no number of seconds above 0\n"},
      {{"--time-limit", "soon"},
       "kelfea solve: --time-limit: 'soon' is no number of seconds above 0\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"solve", Model()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const KELFeaToolResult r = KELFeaRunTool(args, folder_);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err, c.message);
  }
  // The results file may not replace the model it is made from.
  const KELFeaToolResult r = KELFeaRunTool({"solve", Model(), "-o", Model()}, folder_);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("-o"), std::string::npos) << r.err;
  ExpectNoReports();
}
}  // namespace
