// The tool's commands as whole processes, each against its floor in the same run:
//
//   BM_Start/CMD     `kelfea --version`, `check` of the example's six connections, `show` and
//   `swap` of an
//                    empty model, against a program of the C++ standard library alone that prints
//                    a line (bench_hello): the cost of starting the tool.
//   BM_Show/N        `kelfea show MODEL` of a model of N resources, against loading the same file
//                    in a process of its own (this program, re-run to load it and exit).
//   BM_Swap/N        `kelfea swap MODEL --to perturbation -o OUT`, against the same load.
//
// Each iteration runs the command and its floor once each, alternated; the time of the command is
// the iteration's time. Counters: floor_ms, ratio (the command's time over the floor's), and for
// the model commands peak_MiB, floor_peak_MiB and peak_ratio (the largest resident set of either
// process), file_MiB.
//
// The models are KELFeaMakeBenchSwapModel's (KELFeaBenchModels.h) saved as files, 10 scenarios.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "KELFeaBenchModels.h"
#include "KELFeaModel.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path& Folder() {
  static const fs::path folder = [] {
    const fs::path f =
        fs::temp_directory_path() / ("kelfea-bench-tool-" + std::to_string(getpid()));
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

// A model file of iResources resources, made once.
const std::string& ModelFile(int iResources) {
  static std::map<int, std::string> files;
  auto it = files.find(iResources);
  if (it == files.end()) {
    const std::string path =
        (Folder() / ("model-" + std::to_string(iResources) + ".json")).string();
    KELFeaBenchSwapModel bench = KELFeaMakeBenchSwapModel(iResources, 10);
    KELFeaSaveModelFile(*bench.model, path);
    it = files.emplace(iResources, path).first;
  }
  return it->second;
}

struct Run {
  bool ok = false;
  double seconds = 0.0;
  double peakMiB = 0.0;
};

// Runs iArgs (the program first) with standard output and error to /dev/null; iOnce, when not
// empty, is this program's own single measurement to make (KELFEA_BENCH_ONCE).
Run Spawn(std::vector<std::string> iArgs, const std::string& iOnce = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& arg : iArgs)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings;
  for (char** e = environ; *e != nullptr; ++e)
    settings.emplace_back(*e);
  if (!iOnce.empty())
    settings.push_back("KELFEA_BENCH_ONCE=" + iOnce);
  std::vector<char*> envp;
  for (std::string& setting : settings)
    envp.push_back(setting.data());
  envp.push_back(nullptr);
  Run run;
  pid_t pid = 0;
  const Clock::time_point start = Clock::now();
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return run;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid)
    return run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Times iCommand against iFloor, one run each per iteration.
void Compare(benchmark::State& state, const std::vector<std::string>& iCommand,
             const std::vector<std::string>& iFloor, const std::string& iFloorOnce, bool iMemory) {
  double command = 0.0, floor = 0.0, peak = 0.0, floorPeak = 0.0;
  for (auto _ : state) {
    const Run f = Spawn(iFloor, iFloorOnce);
    const Run c = Spawn(iCommand);
    if (!f.ok || !c.ok) {
      state.SkipWithError(!c.ok ? "the command failed" : "the floor failed");
      return;
    }
    state.SetIterationTime(c.seconds);
    command += c.seconds;
    floor += f.seconds;
    peak = std::max(peak, c.peakMiB);
    floorPeak = std::max(floorPeak, f.peakMiB);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor / n * 1e3;
  state.counters["ratio"] = command / floor;
  if (iMemory) {
    state.counters["peak_MiB"] = peak;
    state.counters["floor_peak_MiB"] = floorPeak;
    state.counters["peak_ratio"] = peak / floorPeak;
  }
}

std::string Self() {
  return fs::read_symlink("/proc/self/exe").string();
}

const char* const kStartCommands[] = {"--version", "check", "show", "swap"};

void BM_Start(benchmark::State& state) {
  const std::string command = kStartCommands[state.range(0)];
  const std::string tool = KELFEA_TOOL_PATH;
  std::vector<std::string> args{tool, command};
  if (command == "check") {
    args.push_back(KELFEA_CONNECTIONS_EXAMPLE);
  } else if (command != "--version") {
    KELFeaModel empty;
    KELFeaModelBuilder(empty).Scenario(KELFeaModelBuilder(empty).Sequence("S"), "Step");
    const std::string file = (Folder() / "empty.json").string();
    KELFeaSaveModelFile(empty, file);
    args.push_back(file);
    if (command == "swap")
      args.insert(args.end(), {"--to", "perturbation"});
  }
  state.SetLabel(command);
  Compare(state, args, {KELFEA_HELLO_PATH}, "", false);
}
BENCHMARK(BM_Start)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_Show(benchmark::State& state) {
  const std::string& model = ModelFile(static_cast<int>(state.range(0)));
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(model)) / (1024.0 * 1024.0);
  Compare(state, {KELFEA_TOOL_PATH, "show", model}, {Self(), model}, "load", true);
}
BENCHMARK(BM_Show)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_Swap(benchmark::State& state) {
  const std::string& model = ModelFile(static_cast<int>(state.range(0)));
  const std::string out = (Folder() / "swapped.json").string();
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(model)) / (1024.0 * 1024.0);
  Compare(state, {KELFEA_TOOL_PATH, "swap", model, "--to", "perturbation", "-o", out},
          {Self(), model}, "load", true);
}
BENCHMARK(BM_Swap)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // The floor of the model commands: this program loads the model file it is given, and exits.
  if (const char* once = std::getenv("KELFEA_BENCH_ONCE")) {
    if (std::string(once) != "load" || argc < 2)
      return 2;
    try {
      std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile(argv[1]);
      return model ? 0 : 1;
    } catch (const std::exception&) {
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Folder(), ec);
  return 0;
}
