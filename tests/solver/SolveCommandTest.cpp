// kelfea solve as a user meets it: a missing solver, a model that cannot be written as a deck,
// values it refuses; none of them leaves a results file in place of the one there was.
#include <set>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CcxTestSupport.h"
#include "KELFeaMshFile.h"
#include "KELFeaStructuredMesh.h"
#include "KELFeaToolRun.h"

namespace {
class SolveCommandTest : public CcxTest {
 public:
  // The shipped model: parts with surface meshes only, no volume mesh to solve.
  std::string Model() const { return KELFeaSourcePath("examples/bolted-joint.json").string(); }

  // A cantilever in millimetres: a beam of quadratic tetrahedra in its own mesh file, clamped at
  // x = 0 and pulled down at x = 200 in the step "Bend".
  std::string Cantilever() const {
    const KELFeaSolidMesh mesh =
        KELFeaStructuredBoxMesh({{0, 0, 0}, {200, 10, 10}, {20, 2, 2}, 10});
    Write("beam.msh", KELFeaMshText(mesh, "Beam"));
    nlohmann::ordered_json surfaces = nlohmann::ordered_json::array();
    for (size_t k = 0; k < mesh.surfaces.size(); ++k)
      surfaces.push_back(
          {{"id", "surf-" + std::to_string(k + 1)}, {"name", mesh.surfaces[k].name}});
    const nlohmann::ordered_json model = {
        {"format", "kelfea-model"},
        {"version", 1},
        {"unit", "mm"},
        {"materials", {{{"name", "Steel"}, {"young", 210000.0}, {"poisson", 0.3}}}},
        {"parts",
         {{{"id", "part-1"},
           {"name", "Beam"},
           {"material", "Steel"},
           {"geometry", "beam.msh"},
           {"surfaces", surfaces}}}},
        {"sequences",
         {{{"id", "seq-1"},
           {"name", "Analysis"},
           {"type", "KELFeaMechanicalSequence"},
           {"scenarios",
            {{{"id", "scn-1"},
              {"name", "Bend"},
              {"step", {{"kind", "general"}, {"name", "Bend"}, {"nonLinear", false}}}}}},
           {"current", "scn-1"},
           {"features",
            {{{"id", "feat-1"},
              {"type", "KELFeaClampBoundaryCondition"},
              {"name", "Clamp"},
              {"surfaces", {"surf-1"}}},
             {{"id", "feat-2"},
              {"type", "KELFeaDistributedForce"},
              {"name", "Tip load"},
              {"surfaces", {"surf-2"}},
              {"force", {0.0, 0.0, -100.0}}}}},
           {"resources",
            {{{"feature", "feat-1"}, {"relays", {{{"scenario", "scn-1"}, {"status", 1}}}}},
             {{"feature", "feat-2"}, {"relays", {{{"scenario", "scn-1"}, {"status", 1}}}}}}}}}},
        {"currentSequence", "seq-1"}};
    return Write("beam.json", model.dump(2));
  }
};

// The whole run: the report on standard output, the grid written, the work folder kept.
TEST_F(SolveCommandTest, SolvesACantilever) {
  const std::string model = Cantilever();
  KELFeaToolResult r = KELFeaRunTool(
      {"solve", model, "-o", folder_ + "/beam.vtu", "--json", "--keep", folder_ + "/work"},
      folder_);
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_TRUE(report["succeeded"].get<bool>());
  EXPECT_EQ(report["units"], "mm-N-MPa-tonne");
  ASSERT_EQ(report["steps"].size(), 1u);
  EXPECT_EQ(report["steps"][0]["scenario"], "Bend");
  EXPECT_EQ(report["steps"][0]["state"], "converged");
  EXPECT_LT(report["steps"][0]["imbalance"].get<double>(), 1e-6);
  EXPECT_EQ(report["steps"][0]["largestDisplacement"]["part"], "Beam");
  EXPECT_EQ(report["warnings"].size(), 0u);
  EXPECT_EQ(Read("beam.vtu").rfind("<?xml", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/work/beam.inp"));
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/work/beam.frd"));
  // Without --keep the work folder goes; the text report names the step.
  r = KELFeaRunTool({"solve", model, "--progress"}, folder_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("step 1 \"Bend\": converged in 1 increment\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("kelfea solve: step 1\n"), std::string::npos) << r.err;
  ExpectNoReports();
}

// A solver that fails or dies: exit 1 with its words, no report of success, the results file
// that was there left as it was.
TEST_F(SolveCommandTest, FailedSolverLeavesTheResultsAsTheyWere) {
  const std::string model = Cantilever();
  const std::string results = Write("beam.vtu", "earlier results\n");
  struct Case {
    std::string name;
    std::string script;
    std::string message;
  };
  const std::string killed = folder_ + "/killed-ccx";
  const std::vector<Case> cases = {
      {"killed-ccx", "kill -9 $$", "kelfea solve: " + killed + " was ended by signal 9 (Killed)\n"},
      {"failing-ccx",
       "echo ' *ERROR in e_c3d: nonpositive jacobian'; echo '        in element 7'; exit 201",
       "kelfea solve: *ERROR in e_c3d: nonpositive jacobian in element 7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ccx = FakeSolver(c.name, c.script);
    const KELFeaToolResult r =
        KELFeaRunTool({"solve", model, "-o", results, "--ccx", ccx}, folder_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("not solved"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Read("beam.vtu"), "earlier results\n");
  }
  ExpectNoReports();
}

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

namespace {
// The bolted joint of the example from STEP to its solution, as the README runs it (on a coarse
// linear mesh, for time): both steps converge, the reactions balance what is applied, each bolt
// carries its pretension after the Preload step, the nuts' threads are tied, and where the
// solver prints no force across a locked section the report says so rather than give a number.
TEST_F(SolveCommandTest, TheBoltedJointSolvesFromItsStepFile) {
  KELFeaToolResult r = KELFeaRunTool(
      {"import", KELFeaSourcePath("examples/bolted-joint.step").string(), "-o",
       folder_ + "/joint.json", "--unit", "mm", "--solid", "--element", "tet4", "--size", "4",
       "--geometry-dir", folder_ + "/geometry", "--analysis", "bolted"},
      folder_);
  ASSERT_EQ(r.status, 0) << r.err;
  r = KELFeaRunTool({"solve", folder_ + "/joint.json", "--json"}, folder_);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_TRUE(report["succeeded"].get<bool>());
  ASSERT_EQ(report["steps"].size(), 2u);
  for (const nlohmann::json& step : report["steps"]) {
    SCOPED_TRACE(step.dump());
    EXPECT_EQ(step["state"], "converged");
    EXPECT_LT(step["imbalance"].get<double>(), 1e-6);
  }
  const nlohmann::json& preload = report["steps"][0];
  ASSERT_EQ(preload["bolts"].size(), 2u);
  for (const nlohmann::json& bolt : preload["bolts"])
    EXPECT_NEAR(bolt["force"].get<double>(), 39600.0, 0.02 * 39600.0) << bolt.dump();
  int tied = 0;
  for (const nlohmann::json& pair : preload["contactPairs"])
    tied += pair["state"] == "tied";
  EXPECT_EQ(tied, 2);
  // The service step pulls the upper plate with half the pretension of both bolts.
  EXPECT_NEAR(report["steps"][1]["applied"][2].get<double>(), 39600.0, 1e-6);

  // Swapped to the perturbation step, it solves again, through exactly the small-sliding
  // interactions the swap made (and the threads); soft springs hold what only they touch.
  r = KELFeaRunTool({"swap", folder_ + "/joint.json", "--to", "perturbation", "-o",
                     folder_ + "/perturbation.json", "--json", folder_ + "/swap.json"},
                    folder_);
  ASSERT_EQ(r.status, 0) << r.err;
  std::multiset<std::string> created;
  const nlohmann::json swapped = nlohmann::json::parse(Read("swap.json"));
  for (const nlohmann::json& contact : swapped["swaps"][0]["contactsCreated"])
    created.insert(contact["name"].get<std::string>());
  r = KELFeaRunTool({"solve", folder_ + "/perturbation.json", "--json"}, folder_);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const nlohmann::json perturbed = nlohmann::json::parse(r.out);
  ASSERT_EQ(perturbed["steps"].size(), 2u);
  std::multiset<std::string> solved;
  for (const nlohmann::json& step : perturbed["steps"]) {
    SCOPED_TRACE(step.dump());
    EXPECT_EQ(step["state"], "converged");
    // The springs' share of the load shows in the balance, a thousandth at most.
    EXPECT_LT(step["imbalance"].get<double>(), 1e-3);
  }
  for (const nlohmann::json& pair : perturbed["steps"][0]["contactPairs"]) {
    if (pair["state"] != "tied")
      solved.insert(pair["name"].get<std::string>());
  }
  EXPECT_FALSE(created.empty());
  EXPECT_EQ(solved, created);
  for (const nlohmann::json& bolt : perturbed["steps"][0]["bolts"])
    EXPECT_NEAR(bolt["force"].get<double>(), 39600.0, 0.02 * 39600.0) << bolt.dump();
}
}  // namespace
