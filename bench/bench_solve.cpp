// What kelfea solve adds to the solver's own run, on a cantilever box of quadratic tetrahedra
// (20 x 4 x 4 cells, 1920 elements: a run of about a second):
//
//   BM_CcxAlone   one iteration = ccx -i JOB on the deck, started and waited for with its output
//                 thrown away: the solver's own time
//   BM_Solve      one iteration = what kelfea solve does for a model already loaded: the deck
//                 written, the bolts' prints added, the run with its output read and scanned and
//                 its status file followed, the three result files read, the report made and
//                 printed into a string
//
// The bound: BM_Solve within 5 % of BM_CcxAlone. Skipped when ccx is not installed.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "KELFeaCcxDeck.h"
#include "KELFeaCcxResults.h"
#include "KELFeaCcxRun.h"
#include "KELFeaModel.h"
#include "KELFeaSolveReport.h"
#include "KELFeaStructuredMesh.h"

extern char** environ;

namespace {
const KELFeaBoxMeshSpec kSpec{{0, 0, 0}, {200, 20, 20}, {20, 4, 4}, 10};

struct Beam {
  std::unique_ptr<KELFeaModel> model = std::make_unique<KELFeaModel>();
  std::string folder;
};

Beam& TheBeam() {
  static Beam beam = [] {
    Beam b;
    KELFeaModelBuilder build(*b.model);
    build.LengthUnit("mm");
    ZUMISimScenario_var step = build.Scenario(build.Sequence("Bench"), "Bend");
    KELIFeaPart_var part = build.Part("Beam");
    auto mesh = std::make_shared<KELFeaSolidMesh>(KELFeaStructuredBoxMesh(kSpec));
    std::vector<KELIFeaSurface_var> sides;
    for (const KELFeaSolidMesh::Surface& s : mesh->surfaces)
      sides.push_back(build.Surface(part, s.name));
    KELFeaModelAnalysis& analysis = b.model->Analysis();
    analysis.materials.push_back({"Steel", 210000.0, 0.3, std::nullopt});
    analysis.partMaterial[KELFeaModel::IdOf(ZUMBaseUnknown_var(part))] = "Steel";
    analysis.solids[KELFeaModel::IdOf(ZUMBaseUnknown_var(part))] = mesh;
    KELFeaLoadData clamp;
    clamp.kind = KELFeaLoadData::Kind::Fixed;
    clamp.surfaces = {sides[0]};
    analysis.loads[KELFeaModel::IdOf(
        ZUMBaseUnknown_var(build.Resource(step, "KELFeaClampBoundaryCondition", "Clamp")))] = clamp;
    KELFeaLoadData force;
    force.kind = KELFeaLoadData::Kind::Force;
    force.surfaces = {sides[1]};
    force.vector = {0.0, 0.0, -1000.0};
    analysis.loads[KELFeaModel::IdOf(
        ZUMBaseUnknown_var(build.Resource(step, "KELFeaDistributedForce", "Tip")))] = force;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelfea-bench-solve-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr)
      b.folder = pattern;
    return b;
  }();
  return beam;
}

bool HaveCcx(benchmark::State& state) {
  std::string why;
  if (KELFeaFindCcx("", why).empty() || TheBeam().folder.empty()) {
    state.SkipWithError(why.empty() ? "no scratch folder" : why.c_str());
    return false;
  }
  return true;
}

void BM_CcxAlone(benchmark::State& state) {
  if (!HaveCcx(state))
    return;
  Beam& beam = TheBeam();
  std::string why;
  std::string program = KELFeaFindCcx("", why);
  std::ofstream(beam.folder + "/alone.inp") << KELFeaWriteCcxDeck(*beam.model).text;
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, beam.folder.c_str());
    std::string flag = "-i", job = "alone";
    char* argv[] = {program.data(), flag.data(), job.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
}

void BM_Solve(benchmark::State& state) {
  if (!HaveCcx(state))
    return;
  Beam& beam = TheBeam();
  size_t reportBytes = 0;
  for (auto _ : state) {
    KELFeaDeck deck = KELFeaWriteCcxDeck(*beam.model);
    const std::vector<KELFeaBoltSection> sections = KELFeaAddBoltForcePrints(deck);
    std::ofstream(beam.folder + "/solve.inp") << deck.text;
    const KELFeaCcxRunResult run = KELFeaRunCcx(beam.folder, "solve");
    if (!run.Succeeded()) {
      state.SkipWithError(run.message.c_str());
      return;
    }
    const KELFeaCcxResults results = KELFeaReadCcxResults(beam.folder, "solve");
    const KELFeaSolveReport report = KELFeaMakeSolveReport(deck, run, &results, sections);
    reportBytes = KELFeaSolveReportText(report).size();
  }
  state.counters["report_bytes"] = double(reportBytes);
}

BENCHMARK(BM_CcxAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Solve)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
}  // namespace

BENCHMARK_MAIN();
