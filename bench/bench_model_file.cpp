// Model files at 10,000 and 100,000 resources over 3 scenarios, each beside its floor in one run:
//
//   BM_LoadAgainstParse   one iteration = KELFeaLoadModelFile of the file, then the JSON library's
//                         plain parse of the same file (read in one go, nlohmann::json::parse
//                         without a callback); counters: each in milliseconds, load / parse, and
//                         the load's time per resource
//   BM_Load               the load alone, one after the other: load_us_per_resource is the figure
//                         that must stay flat as the model grows (in BM_LoadAgainstParse each load
//                         follows the freeing of a parsed tree of JSON values, which leaves the
//                         heap to be sorted out by the next allocations); beside it the processor
//                         time of the process per resource (cpu_us_per_resource, user and system:
//                         on a busy machine it leaves out the waits for a processor) and the page
//                         faults per resource (faults_per_resource: fresh memory that the system
//                         hands out, zeroed, at every load)
//   BM_LoadMemory         one load, counting the heap: peak_per_resource is the most the load held
//                         at once, kept_per_resource what the loaded model holds afterwards, and
//                         peak_over_kept their ratio
//   BM_SaveAgainstDump    one iteration = KELFeaSerializeModel of the loaded model, then
//                         ordered_json::dump(2) of the same content (the saved text parsed as an
//                         ordered_json beforehand); counters as for the load
//   BM_SimdjsonParse      (when simdjson is at hand) its DOM parse of the same file, for scale
//
// The model is the one of bench_swap: one cm-sequence of general static steps; every other
// resource is created in the first scenario, the others in the scenarios in turn, and each lives
// on in every later scenario; of every ten resources one is a general contact with an interaction
// property of its own, one a stopping criterion, one a small-sliding surface-to-surface
// interaction and seven are loads and boundary conditions. Its file is written once per size.
// Times are set by hand around the timed calls; making and destroying models stays outside.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>

#include <nlohmann/json.hpp>
#ifdef KELFEA_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include "KELFeaBenchModels.h"
#include "KELFeaModel.h"

// ---------------------------------------------------------------------------------------------
// The heap, counted: every operator new of the process (the libraries' included) goes through
// these, so a load's peak and what its model keeps can be read off around one call.

namespace {
std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};

void* Counted(void* iBlock) {
  if (iBlock == nullptr)
    throw std::bad_alloc();
  const long long live = gLive += static_cast<long long>(malloc_usable_size(iBlock));
  long long peak = gPeak.load(std::memory_order_relaxed);
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return iBlock;
}
void Uncounted(void* iBlock) noexcept {
  if (iBlock == nullptr)
    return;
  gLive -= static_cast<long long>(malloc_usable_size(iBlock));
  std::free(iBlock);
}
}  // namespace

void* operator new(std::size_t iSize) {
  return Counted(std::malloc(iSize == 0 ? 1 : iSize));
}
void* operator new[](std::size_t iSize) {
  return Counted(std::malloc(iSize == 0 ? 1 : iSize));
}
void* operator new(std::size_t iSize, std::align_val_t iAlign) {
  return Counted(std::aligned_alloc(
      static_cast<std::size_t>(iAlign),
      (iSize + static_cast<std::size_t>(iAlign) - 1) & ~(static_cast<std::size_t>(iAlign) - 1)));
}
void* operator new[](std::size_t iSize, std::align_val_t iAlign) {
  return operator new(iSize, iAlign);
}
void operator delete(void* iBlock) noexcept {
  Uncounted(iBlock);
}
void operator delete[](void* iBlock) noexcept {
  Uncounted(iBlock);
}
void operator delete(void* iBlock, std::size_t) noexcept {
  Uncounted(iBlock);
}
void operator delete[](void* iBlock, std::size_t) noexcept {
  Uncounted(iBlock);
}
void operator delete(void* iBlock, std::align_val_t) noexcept {
  Uncounted(iBlock);
}
void operator delete[](void* iBlock, std::align_val_t) noexcept {
  Uncounted(iBlock);
}
void operator delete(void* iBlock, std::size_t, std::align_val_t) noexcept {
  Uncounted(iBlock);
}
void operator delete[](void* iBlock, std::size_t, std::align_val_t) noexcept {
  Uncounted(iBlock);
}

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kScenarios = 3;

double Since(const Clock::time_point& iStart) {
  return std::chrono::duration<double>(Clock::now() - iStart).count();
}

// The processor time of the process (user and system) in seconds, and its minor page faults.
struct Usage {
  double cpu = 0;
  long faults = 0;
  static Usage Now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return Usage{seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_minflt};
  }
};

// The swap benchmarks' model (KELFeaBenchModels.h) over kScenarios scenarios.
std::unique_ptr<KELFeaModel> MakeModel(int iResources) {
  return KELFeaMakeBenchSwapModel(iResources, kScenarios).model;
}

// The whole file in one read, as the loader reads it.
std::string ReadFile(const std::string& iPath) {
  std::string text(static_cast<size_t>(std::filesystem::file_size(iPath)), '\0');
  std::FILE* in = std::fopen(iPath.c_str(), "rb");
  if (in == nullptr)
    return std::string();
  text.resize(std::fread(text.data(), 1, text.size(), in));
  std::fclose(in);
  return text;
}

// The model file of iResources resources, written once per run and removed at exit.
const std::string& ModelFile(int iResources) {
  static std::map<int, std::string> files;
  auto it = files.find(iResources);
  if (it == files.end()) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kelfea_bench_model_" + std::to_string(getpid()) + "_" +
                               std::to_string(iResources) + ".json"))
                                 .string();
    KELFeaSaveModelFile(*MakeModel(iResources), path);
    it = files.emplace(iResources, path).first;
    static struct Remover {
      ~Remover() {
        for (const auto& [n, p] : files)
          std::remove(p.c_str());
      }
    } remover;
  }
  return it->second;
}

void BM_LoadAgainstParse(benchmark::State& state) {
  const int resources = static_cast<int>(state.range(0));
  const std::string& path = ModelFile(resources);
  double load = 0, parse = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile(path);
    const double l = Since(start);
    model.reset();
    start = Clock::now();
    nlohmann::json plain = nlohmann::json::parse(ReadFile(path));
    const double p = Since(start);
    benchmark::DoNotOptimize(plain);
    plain = nullptr;
    load += l;
    parse += p;
    state.SetIterationTime(l + p);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["load_ms"] = load * 1e3 / n;
  state.counters["parse_ms"] = parse * 1e3 / n;
  state.counters["load_over_parse"] = load / parse;
  state.counters["load_us_per_resource"] = load * 1e6 / (n * resources);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

// The load alone, nothing else between the loads: the cost per resource as the model grows.
void BM_Load(benchmark::State& state) {
  const int resources = static_cast<int>(state.range(0));
  const std::string& path = ModelFile(resources);
  double load = 0, cpu = 0;
  long faults = 0;
  for (auto _ : state) {
    const Usage before = Usage::Now();
    const Clock::time_point start = Clock::now();
    std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile(path);
    const double l = Since(start);
    const Usage after = Usage::Now();
    model.reset();
    load += l;
    cpu += after.cpu - before.cpu;
    faults += after.faults - before.faults;
    state.SetIterationTime(l);
  }
  const double n = static_cast<double>(state.iterations()) * resources;
  state.counters["load_us_per_resource"] = load * 1e6 / n;
  state.counters["cpu_us_per_resource"] = cpu * 1e6 / n;
  state.counters["faults_per_resource"] = static_cast<double>(faults) / n;
}

void BM_LoadMemory(benchmark::State& state) {
  const int resources = static_cast<int>(state.range(0));
  const std::string& path = ModelFile(resources);
  double peak = 0, kept = 0;
  for (auto _ : state) {
    const long long before = gLive.load();
    gPeak.store(before);
    const Clock::time_point start = Clock::now();
    std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile(path);
    state.SetIterationTime(Since(start));
    peak = static_cast<double>(gPeak.load() - before);
    kept = static_cast<double>(gLive.load() - before);
  }
  state.counters["peak_per_resource"] = peak / resources;
  state.counters["kept_per_resource"] = kept / resources;
  state.counters["peak_over_kept"] = peak / kept;
}

void BM_SaveAgainstDump(benchmark::State& state) {
  const int resources = static_cast<int>(state.range(0));
  const std::string& path = ModelFile(resources);
  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile(path);
  const nlohmann::ordered_json content = nlohmann::ordered_json::parse(ReadFile(path));
  double save = 0, dump = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    std::string text = KELFeaSerializeModel(*model);
    const double s = Since(start);
    benchmark::DoNotOptimize(text);
    start = Clock::now();
    std::string plain = content.dump(2);
    const double d = Since(start);
    benchmark::DoNotOptimize(plain);
    save += s;
    dump += d;
    state.SetIterationTime(s + d);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["save_ms"] = save * 1e3 / n;
  state.counters["dump_ms"] = dump * 1e3 / n;
  state.counters["save_over_dump"] = save / dump;
}

#ifdef KELFEA_BENCH_SIMDJSON
void BM_SimdjsonParse(benchmark::State& state) {
  const std::string& path = ModelFile(static_cast<int>(state.range(0)));
  simdjson::dom::parser parser;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    simdjson::dom::element root;
    if (parser.load(path).get(root) != simdjson::SUCCESS)
      state.SkipWithError("simdjson refused the file");
    benchmark::DoNotOptimize(root);
    state.SetIterationTime(Since(start));
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  for (int resources : {10000, 100000}) {
    const int iterations = resources >= 100000 ? 3 : 10;
    benchmark::RegisterBenchmark("BM_LoadAgainstParse", BM_LoadAgainstParse)
        ->Arg(resources)
        ->Iterations(iterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Load", BM_Load)
        ->Arg(resources)
        ->Iterations(iterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoadMemory", BM_LoadMemory)
        ->Arg(resources)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SaveAgainstDump", BM_SaveAgainstDump)
        ->Arg(resources)
        ->Iterations(iterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
#ifdef KELFEA_BENCH_SIMDJSON
    benchmark::RegisterBenchmark("BM_SimdjsonParse", BM_SimdjsonParse)
        ->Arg(resources)
        ->Iterations(iterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
#endif
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
