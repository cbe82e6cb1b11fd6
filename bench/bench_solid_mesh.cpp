// The solid import beside the mesher's own command-line program meshing the same STEP file at
// the same element size, in the same run.
//
//   BM_MesherCommandLine  the mesher's program: read the file, mesh every solid's volume, write
//                         the mesh; counter elements: its tetrahedra
//   BM_KelfeaSolidImport  KELFeaImportStep with a solid import (one solid meshed once however
//                         often it is placed, the elements converted and checked against the
//                         faces); counter elements: the tetrahedra of all parts as placed
//
// Argument 0: the shipped example (run from the source tree or with KELFEA_SOURCE_DIR set);
// 1: 50 parts, five stacks of two plates with four bolts and nuts each, every part a product of
// its own so that nothing is meshed once for several parts; 2: the 50 parts with quadratic
// elements. Every part at kSize millimetres, 12 elements to a full circle, as the import's
// defaults do.
//
// After the benchmarks a summary gives each import against the program: the goal is at most
// 1.2 times its time, with the element count within 5 %.
#include <benchmark/benchmark.h>

#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KELFeaCadImport.h"
#include "KELFeaStepBuilder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSize = 5.0;  // millimetres

const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("kelfea-bench-solid-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

gp_Trsf At(double iX, double iY, double iZ) {
  gp_Trsf t;
  t.SetTranslation(gp_Vec(iX, iY, iZ));
  return t;
}

// Five stacks of two plates with four holes, a bolt and a nut in each hole: 50 parts, each a
// product of its own (the sizes differ a little), so that both sides mesh 50 solids.
const std::string& FiftyPartFile() {
  static const std::string path = [] {
    Message::DefaultMessenger()->ChangePrinters().Clear();
    KELFeaStepBuilder b("MM");
    const TDF_Label root = b.Assembly("Bolted stacks");
    int part = 0;
    for (int s = 0; s < 5; ++s) {
      const double shank = 12.0 + 0.05 * s;
      std::vector<KELFeaHole> holes;
      for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
          holes.push_back({20.0 + 60.0 * i, 20.0 + 60.0 * j, shank + 1.0});
        }
      }
      const TDF_Label stack = b.Assembly("Stack " + std::to_string(s + 1));
      for (int p = 0; p < 2; ++p) {
        b.Place(stack,
                b.Product(KELFeaPlate(100.0, 100.0, 10.0 + 0.01 * s, holes),
                          "Plate " + std::to_string(++part)),
                At(0, 0, p * (10.0 + 0.01 * s)));
      }
      for (size_t h = 0; h < holes.size(); ++h) {
        const double grow = 0.001 * static_cast<double>(h);
        b.Place(stack,
                b.Product(KELFeaBolt(shank, 34.0 + grow, shank * 1.5, 8.0),
                          "Bolt " + std::to_string(++part)),
                At(holes[h].x, holes[h].y, 2.0 * (10.0 + 0.01 * s)));
        b.Place(
            stack,
            b.Product(KELFeaNut(shank, shank * 1.5, 10.0 + grow), "Nut " + std::to_string(++part)),
            At(holes[h].x, holes[h].y, 0.0));
      }
      b.Place(root, stack, At(150.0 * (s % 4), 150.0 * (s / 4), 0.0));
    }
    const std::string file = (ScratchDir() / "fifty.step").string();
    b.Write(file);
    return file;
  }();
  return path;
}

std::string ExampleFile() {
  const char* root = std::getenv("KELFEA_SOURCE_DIR");
  return (std::filesystem::path(root != nullptr ? root : ".") / "examples/bolted-joint.step")
      .string();
}

std::string FileOf(int64_t iCase) {
  return iCase == 0 ? ExampleFile() : FiftyPartFile();
}
int OrderOf(int64_t iCase) {
  return iCase == 2 ? 2 : 1;
}

// The tetrahedra of a mesh file of format 4.1 as the mesher writes it: the sizes of its blocks
// of element type 4 (linear) or 11 (quadratic).
long long Tetrahedra(const std::string& iPath) {
  std::ifstream in(iPath);
  std::string line;
  while (std::getline(in, line) && line != "$Elements") {
  }
  long long blocks = 0;
  long long total = 0;
  in >> blocks >> total;
  std::getline(in, line);
  long long tetrahedra = 0;
  for (long long b = 0; b < blocks && in; ++b) {
    int dim = 0;
    int tag = 0;
    int type = 0;
    long long count = 0;
    in >> dim >> tag >> type >> count;
    std::getline(in, line);
    if (type == 4 || type == 11) {
      tetrahedra += count;
    }
    for (long long e = 0; e < count && std::getline(in, line); ++e) {
    }
  }
  return tetrahedra;
}

std::map<int64_t, double> gProgram;
std::map<int64_t, double> gImport;
std::map<int64_t, long long> gProgramElements;
std::map<int64_t, long long> gImportElements;

void BM_MesherCommandLine(benchmark::State& state) {
  const std::string file = FileOf(state.range(0));
  const std::string out = (ScratchDir() / "program.msh").string();
  const std::string size = std::to_string(kSize);
  const std::string order = std::to_string(OrderOf(state.range(0)));
  double seconds = 0.0;
  int runs = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execlp("gmsh", "gmsh", file.c_str(), "-3", "-order", order.c_str(), "-clmax", size.c_str(),
               "-clcurv", "12", "-format", "msh41", "-o", out.c_str(), "-nt", "1",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++runs;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the mesher's program (gmsh) did not run");
      return;
    }
  }
  const long long elements = Tetrahedra(out);
  state.counters["elements"] = static_cast<double>(elements);
  gProgram[state.range(0)] = seconds / std::max(1, runs);
  gProgramElements[state.range(0)] = elements;
}
BENCHMARK(BM_MesherCommandLine)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_KelfeaSolidImport(benchmark::State& state) {
  const std::string file = FileOf(state.range(0));
  KELFeaCadImportOptions options;
  options.unit = "mm";
  options.solid = KELFeaCadSolidOptions{OrderOf(state.range(0)) == 2 ? 10 : 4, kSize};
  long long elements = 0;
  double seconds = 0.0;
  int runs = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    KELFeaCadAssembly assembly;
    std::string error;
    if (FAILED(KELFeaImportStep(file, options, assembly, &error))) {
      state.SkipWithError(error.c_str());
      return;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++runs;
    elements = 0;
    for (const KELFeaCadPart& part : assembly.parts) {
      elements += part.solid ? part.solid->ElementCount() : 0;
    }
    benchmark::DoNotOptimize(assembly);
  }
  state.counters["elements"] = static_cast<double>(elements);
  gImport[state.range(0)] = seconds / std::max(1, runs);
  gImportElements[state.range(0)] = elements;
}
BENCHMARK(BM_KelfeaSolidImport)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* names[] = {"the example, tet4", "50 parts, tet4", "50 parts, tet10"};
  for (int64_t c = 0; c < 3; ++c) {
    if (gProgram.count(c) == 0 || gImport.count(c) == 0) {
      continue;
    }
    const double ratio = gImport[c] / gProgram[c];
    const double count = static_cast<double>(gImportElements[c]) /
                         static_cast<double>(std::max(1LL, gProgramElements[c]));
    std::printf(
        "%s: import %.3f s against the program's %.3f s (%.2fx, goal at most 1.2x); "
        "%lld elements against %lld (%+.1f %%, goal within 5 %%)\n",
        names[c], gImport[c], gProgram[c], ratio, gImportElements[c], gProgramElements[c],
        (count - 1.0) * 100.0);
  }
  std::filesystem::remove_all(ScratchDir());
  return 0;
}
