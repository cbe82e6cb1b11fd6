// The solver deck of a box of about a million tetrahedra, beside meshio writing the same mesh as
// a deck of its own:
//
//   BM_WriteDeck     one iteration = KELFeaWriteCcxDeck of the model (one part, a clamp, a force,
//                    one step); counters: deck_MB_per_s (deck text per second), deck_MB and
//                    ns_per_element
//   BM_MeshioWrite   one iteration = meshio's write of the same nodes and tetrahedra in its
//                    "abaqus" format, timed inside the Python process around the write alone
//                    (the arrays are loaded beforehand) by the system Python, /usr/bin/python3;
//                    skipped when python3-meshio is missing
//
// The bound: BM_WriteDeck within 2x of BM_MeshioWrite and above 100 MB/s.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "KELFeaCcxDeck.h"
#include "KELFeaModel.h"
#include "KELFeaStructuredMesh.h"

namespace {
// 57 x 55 x 54 cells of six tetrahedra: 1,015,740 elements.
const KELFeaBoxMeshSpec kSpec{{0, 0, 0}, {0.57, 0.55, 0.54}, {57, 55, 54}, 4};

struct BoxModel {
  std::unique_ptr<KELFeaModel> model = std::make_unique<KELFeaModel>();
  std::shared_ptr<KELFeaSolidMesh> mesh;
};

BoxModel& Model() {
  static BoxModel box = [] {
    BoxModel b;
    KELFeaModelBuilder build(*b.model);
    ZUMISimScenario_var step = build.Scenario(build.Sequence("Bench"), "Load");
    KELIFeaPart_var part = build.Part("Box");
    b.mesh = std::make_shared<KELFeaSolidMesh>(KELFeaStructuredBoxMesh(kSpec));
    std::vector<KELIFeaSurface_var> sides;
    for (const KELFeaSolidMesh::Surface& s : b.mesh->surfaces)
      sides.push_back(build.Surface(part, s.name));
    KELFeaModelAnalysis& analysis = b.model->Analysis();
    analysis.materials.push_back({"Steel", 210e9, 0.3, 7850.0});
    analysis.partMaterial[KELFeaModel::IdOf(ZUMBaseUnknown_var(part))] = "Steel";
    analysis.solids[KELFeaModel::IdOf(ZUMBaseUnknown_var(part))] = b.mesh;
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
        ZUMBaseUnknown_var(build.Resource(step, "KELFeaDistributedForce", "Pull")))] = force;
    return b;
  }();
  return box;
}

void BM_WriteDeck(benchmark::State& state) {
  BoxModel& box = Model();
  size_t bytes = 0;
  for (auto _ : state) {
    KELFeaDeck deck = KELFeaWriteCcxDeck(*box.model);
    bytes = deck.text.size();
    benchmark::DoNotOptimize(deck.text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["deck_MB"] = double(bytes) / 1e6;
  state.counters["deck_MB_per_s"] = benchmark::Counter(
      double(bytes) / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["ns_per_element"] =
      benchmark::Counter(double(box.mesh->ElementCount()) * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WriteDeck)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeshioWrite(benchmark::State& state) {
  if (std::system("/usr/bin/python3 -c 'import meshio, numpy' >/dev/null 2>&1") != 0) {
    state.SkipWithError("python3-meshio is not installed");
    return;
  }
  BoxModel& box = Model();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kelfea-bench-deck-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "nodes.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(box.mesh->nodes.data()),
               static_cast<std::streamsize>(box.mesh->nodes.size() * sizeof(double)));
    std::ofstream(dir / "tets.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(box.mesh->elements.data()),
               static_cast<std::streamsize>(box.mesh->elements.size() * sizeof(int32_t)));
  }
  const std::string script =
      "import meshio, numpy, time, sys\n"
      "d = sys.argv[1]\n"
      "p = numpy.fromfile(d + '/nodes.bin', dtype=numpy.float64).reshape(-1, 3)\n"
      "t = numpy.fromfile(d + '/tets.bin', dtype=numpy.int32).reshape(-1, 4)\n"
      "m = meshio.Mesh(p, [('tetra', t)])\n"
      "s = time.perf_counter()\n"
      "meshio.write(d + '/mesh.inp', m, file_format='abaqus')\n"
      "print(time.perf_counter() - s)\n";
  std::ofstream(dir / "write.py") << script;
  const std::string command =
      "/usr/bin/python3 '" + (dir / "write.py").string() + "' '" + dir.string() + "'";
  double size = 0.0;
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = 0.0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) {
      if (pipe != nullptr)
        pclose(pipe);
      state.SkipWithError("meshio's write failed");
      break;
    }
    pclose(pipe);
    state.SetIterationTime(seconds);
    size = double(std::filesystem::file_size(dir / "mesh.inp"));
  }
  state.counters["file_MB"] = size / 1e6;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MeshioWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
}  // namespace

BENCHMARK_MAIN();
