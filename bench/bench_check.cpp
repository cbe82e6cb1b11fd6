// The connection checker on a file of 100,000 connections, beside what it cannot do without: the
// XML library's own parse of the same bytes.
//
//   BM_CheckAgainstParse   one iteration = the whole check path and the library's parse, timed
//                          one after the other in the same run; counters give each in
//                          milliseconds, the ratio check / parse and the threads that checked
//                          the connections
//   BM_CheckPath           the whole check path alone, as kelfea check takes it: the host
//                          reader's load of the file, then every connection through the tool's
//                          loop (kelfea_check::CheckConnections, on the threads the tool
//                          chooses): its block into memory, its warnings about the input (from
//                          the walk of its element's attributes) and its messages as the tool
//                          shows them (kelfea_check::PrintMessages) into memory, and the counts
//                          of the summary
//   BM_XmlLibraryParse     the XML library's own load of the file
//   BM_ReaderLoad          the host XML reader's load of the file (the well-formedness scan and
//                          the library's parse)
//   BM_Connections         the loop of the check path over a loaded document, on the threads the
//                          tool chooses
//   BM_ConnectionsOneThread  the same loop on one thread
//   BM_ReadConnections     of that loop, reading each element into a record
//   BM_ComputeConnections  of that loop, the factor of safety of each record read (with the
//                          messages into a sink, as the report service computes it)
//   BM_FormatConnections   of that loop, each record's block into memory
//   BM_KelfeaCheck         the tool as a process: kelfea check FILE > /dev/null 2> /dev/null
//   BM_CheckAgainstParseFresh  the whole check path and the library's parse, each timed in a
//                          fresh process of its own (this program run again), in turn
//
// Under callgrind, CheckPath and LibraryParse are the functions to compare (inclusive counts):
//   valgrind --tool=callgrind bench_check --benchmark_filter=BM_CheckAgainstParse
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "ConnectionStrengthData.h"
#include "KELFeaCheckOutputs.h"
#include "KELFeaConnectionCheckerServices.h"
#include "KELMpeXMLParser.h"

extern char** environ;

namespace {
constexpr int kConnections = 100000;

// Every iteration allocates its large buffers as a fresh process does (the tool runs once per
// file): from pages new to the process. Left to itself, the C library raises its threshold for
// such allocations each time one is freed, and then serves them from memory that an earlier
// iteration (of whichever benchmark) has touched already, or not, depending on the sizes freed
// before; a fixed threshold takes that out of the comparison.
const bool kFreshLargeAllocations = mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;

// A mix of metric bolts and pins with loads around their capacity, the same on every run.
std::string MakeConnections(int iCount) {
  struct Thread {
    double diameter, pitch;
  };
  const Thread threads[] = {{0.006, 1.0}, {0.008, 1.25}, {0.010, 1.5}, {0.012, 1.75},
                            {0.016, 2.0}, {0.020, 2.5},  {0.024, 3.0}, {0.030, 3.5}};
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto uniform = [&state]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<connections>\n";
  char line[1024];
  for (int i = 0; i < iCount; ++i) {
    const Thread& t = threads[static_cast<size_t>(uniform() * 8) % 8];
    const bool pin = uniform() < 0.3;
    const double strength = pin ? 355e6 : 640e6;
    const double area = 0.78 * t.diameter * t.diameter * 0.78;
    const double capacity = area * strength;
    std::snprintf(line, sizeof line,
                  "  <connection connectName=\"%s %d\" isPin=\"%d\" axialLoad=\"%.6g\" "
                  "shearLoad=\"%.6g\" bendingLoad=\"%.6g\" preLoad=\"%.6g\" "
                  "nominalDiameter=\"%.6g\" knownTensileArea=\"%d\" tensileArea=\"%.6g\" "
                  "threadCount=\"%.7g\" pinboltStrength=\"%.6g\" saftyFactor=\"1.5\" "
                  "isSymmetry=\"%d\" isFailed=\"0\"/>\n",
                  pin ? "Pin" : "Bolt", i + 1, pin ? 1 : 0, pin ? 0.0 : uniform() * 0.5 * capacity,
                  uniform() * 0.4 * capacity, uniform() * 0.3 * capacity * t.diameter / 8.0,
                  pin ? 0.0 : uniform() * 0.7 * capacity, t.diameter, pin ? 1 : 0,
                  pin ? 0.785398 * t.diameter * t.diameter : 0.0, 1.0 / t.pitch, strength,
                  uniform() < 0.1 ? 1 : 0);
    text += line;
  }
  text += "</connections>\n";
  return text;
}

// The connections file, written once per run and removed at exit.
const std::string& ConnectionsFile() {
  static const std::string path = [] {
    // A child run for one measurement (see RunOnce) works on its parent's file.
    if (const char* given = std::getenv("KELFEA_BENCH_FILE"); given != nullptr)
      return std::string(given);
    const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                    ("kelfea_bench_check_" + std::to_string(getpid()) + ".xml");
    const std::string text = MakeConnections(kConnections);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    static const std::string keep = p.string();
    std::atexit([] { std::remove(keep.c_str()); });
    return p.string();
  }();
  return path;
}

// Memory that the report and the messages are written into, a stream over it at a time. The
// memory is allocated and touched once, so that no iteration pays for the pages.
class MemoryOutput {
 public:
  explicit MemoryOutput(size_t iCapacity) : bytes_(iCapacity, '\0') {}
  std::FILE* Open() {
    stream_ = fmemopen(bytes_.data(), bytes_.size(), "w");
    return stream_;
  }
  // What the stream took; the stream is closed.
  size_t Close() {
    std::fflush(stream_);
    const long written = std::ftell(stream_);
    std::fclose(stream_);
    stream_ = nullptr;
    return written < 0 ? 0 : static_cast<size_t>(written);
  }

 private:
  std::vector<char> bytes_;
  std::FILE* stream_ = nullptr;
};

// The connections of a loaded document as kelfea check treats them, on iThreads threads (0: as
// many as the tool takes): each block on the report stream, each connection's messages on the
// message stream as a program shows them, the counts of the summary. The number of connections
// that could not be checked.
unsigned RequestedThreads();
size_t CheckConnections(const ZUMIDOMNode_var& iRoot, std::FILE* iReport, std::FILE* iMessages,
                        unsigned iThreads = RequestedThreads()) {
  using namespace kelfea_check;
  const std::vector<ZUMIDOMNode_var> elements = ConnectionElements(iRoot);
  Tally tally;
  CheckWork work;
  work.afterCheck = [](const ConnectionStrengthData& iData, CheckedConnection& ioConnection) {
    if (NeedsEvaluation(ioConnection))
      ioConnection.evaluation = Evaluate(ioConnection.index, iData, ioConnection.checked,
                                         ioConnection.failed, ioConnection.factor);
  };
  work.inOrder = [&tally](CheckedConnection& ioConnection) { Count(tally, ioConnection); };
  const size_t failed = kelfea_check::CheckConnections(
      elements, CheckThreads(elements.size(), iThreads), iReport, iMessages, work);
  benchmark::DoNotOptimize(tally.read);
  return failed;
}

// The threads the tool takes for the benchmark's file (KELFEA_THREADS, as for the tool).
unsigned RequestedThreads() {
  unsigned threads = 0;
  return kelfea_check::ThreadsFromEnvironment(threads) ? threads : 0;
}
unsigned ToolThreads() {
  return kelfea_check::CheckThreads(kConnections, RequestedThreads());
}

// Report and messages: generous room for both.
MemoryOutput& ReportMemory() {
  static MemoryOutput memory(size_t{128} << 20);
  return memory;
}
MemoryOutput& MessageMemory() {
  static MemoryOutput memory(size_t{64} << 20);
  return memory;
}

// The whole check path: read, compute, warn, format the report into memory.
__attribute__((noinline)) size_t CheckPath() {
  ZUMIDOMNode_var root;
  if (FAILED(KELMpeXMLParser::LoadFile(ConnectionsFile().c_str(), root)))
    return 0;
  std::FILE* report = ReportMemory().Open();
  std::FILE* messages = MessageMemory().Open();
  benchmark::DoNotOptimize(CheckConnections(root, report, messages, RequestedThreads()));
  MessageMemory().Close();
  return ReportMemory().Close();
}

__attribute__((noinline)) bool LibraryParse() {
  pugi::xml_document document;
  return static_cast<bool>(document.load_file(ConnectionsFile().c_str()));
}

double Seconds(const std::chrono::steady_clock::time_point& iStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - iStart).count();
}

void BM_CheckAgainstParse(benchmark::State& state) {
  // The file and the memory of the outputs are made, and both paths run once, before the first
  // iteration, which would otherwise pay for what a process pays once (the pages of the outputs,
  // the first threads, the first large pages).
  ConnectionsFile();
  ReportMemory();
  MessageMemory();
  benchmark::DoNotOptimize(kFreshLargeAllocations);
  benchmark::DoNotOptimize(CheckPath());
  benchmark::DoNotOptimize(LibraryParse());
  // The check finds the memory its previous iteration freed, in the pools of the threads that
  // used it; the parse right after it finds the main thread's pool without the check's trees (they
  // are built on the checking threads), so it takes pages new to it, as a process parsing the file
  // once does. The parse after that finds the memory of the one before, as the check does: that
  // one is the reference (`parse_ms`, `ratio`); the first is reported beside it.
  double check = 0, parseAfterCheck = 0, parse = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    if (CheckPath() == 0)
      state.SkipWithError("the check wrote no report");
    check += Seconds(t);
    t = std::chrono::steady_clock::now();
    if (!LibraryParse())
      state.SkipWithError("the library did not parse the file");
    parseAfterCheck += Seconds(t);
    t = std::chrono::steady_clock::now();
    if (!LibraryParse())
      state.SkipWithError("the library did not parse the file");
    parse += Seconds(t);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["check_ms"] = check / n * 1e3;
  state.counters["parse_ms"] = parse / n * 1e3;
  state.counters["ratio"] = check / parse;
  state.counters["parse_after_check_ms"] = parseAfterCheck / n * 1e3;
  state.counters["ratio_after_check"] = check / parseAfterCheck;
  state.counters["threads"] = ToolThreads();
}
BENCHMARK(BM_CheckAgainstParse)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CheckPath(benchmark::State& state) {
  ConnectionsFile();
  for (auto _ : state)
    benchmark::DoNotOptimize(CheckPath());
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_CheckPath)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XmlLibraryParse(benchmark::State& state) {
  ConnectionsFile();
  for (auto _ : state)
    benchmark::DoNotOptimize(LibraryParse());
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_XmlLibraryParse)->Unit(benchmark::kMillisecond);

void BM_ReaderLoad(benchmark::State& state) {
  ConnectionsFile();
  for (auto _ : state) {
    ZUMIDOMNode_var root;
    benchmark::DoNotOptimize(KELMpeXMLParser::LoadFile(ConnectionsFile().c_str(), root));
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_ReaderLoad)->Unit(benchmark::kMillisecond);

void BM_Connections(benchmark::State& state) {
  ZUMIDOMNode_var root;
  KELMpeXMLParser::LoadFile(ConnectionsFile().c_str(), root);
  for (auto _ : state) {
    std::FILE* report = ReportMemory().Open();
    std::FILE* messages = MessageMemory().Open();
    benchmark::DoNotOptimize(CheckConnections(root, report, messages));
    MessageMemory().Close();
    ReportMemory().Close();
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_Connections)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConnectionsOneThread(benchmark::State& state) {
  ZUMIDOMNode_var root;
  KELMpeXMLParser::LoadFile(ConnectionsFile().c_str(), root);
  for (auto _ : state) {
    std::FILE* report = ReportMemory().Open();
    std::FILE* messages = MessageMemory().Open();
    benchmark::DoNotOptimize(CheckConnections(root, report, messages, 1));
    MessageMemory().Close();
    ReportMemory().Close();
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_ConnectionsOneThread)->Unit(benchmark::kMillisecond);

// The records of the file, read once.
const std::vector<ConnectionStrengthData>& Records() {
  static const std::vector<ConnectionStrengthData> records = [] {
    std::vector<ConnectionStrengthData> out;
    ZUMIDOMNode_var root;
    KELMpeXMLParser::LoadFile(ConnectionsFile().c_str(), root);
    for (ZUMIDOMNode_var n = root.GetFirstChildElement(); !!n; n = n.GetNextSiblingElement()) {
      out.emplace_back();
      out.back().InitializeFromXML(n);
    }
    return out;
  }();
  return records;
}

void BM_ReadConnections(benchmark::State& state) {
  ZUMIDOMNode_var root;
  KELMpeXMLParser::LoadFile(ConnectionsFile().c_str(), root);
  ConnectionStrengthData data;
  for (auto _ : state) {
    for (ZUMIDOMNode_var n = root.GetFirstChildElement(); !!n; n = n.GetNextSiblingElement()) {
      data.InitializeFromXML(n);
      benchmark::DoNotOptimize(data);
    }
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_ReadConnections)->Unit(benchmark::kMillisecond);

void BM_ComputeConnections(benchmark::State& state) {
  const std::vector<ConnectionStrengthData>& records = Records();
  ZUMString sink;
  for (auto _ : state) {
    for (const ConnectionStrengthData& data : records) {
      sink = "";
      unsigned char computed = 0;
      unsigned char failed = 0;
      double factor = 0.0;
      KELFeaConnectionCheckerServices::CheckFailureForFOS(&data, computed, failed, factor, &sink);
      benchmark::DoNotOptimize(factor);
    }
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_ComputeConnections)->Unit(benchmark::kMillisecond);

void BM_FormatConnections(benchmark::State& state) {
  const std::vector<ConnectionStrengthData>& records = Records();
  for (auto _ : state) {
    std::FILE* report = ReportMemory().Open();
    for (const ConnectionStrengthData& data : records)
      KELFeaConnectionCheckerServices::DumpDummyData(&data, 1.5, report, nullptr);
    ReportMemory().Close();
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_FormatConnections)->Unit(benchmark::kMillisecond);

bool RunTool() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string tool = KELFEA_TOOL_PATH;
  std::string command = "check";
  std::string file = ConnectionsFile();
  char* argv[] = {tool.data(), command.data(), file.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_KelfeaCheck(benchmark::State& state) {
  ConnectionsFile();
  for (auto _ : state) {
    if (!RunTool())
      state.SkipWithError("kelfea check failed");
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_KelfeaCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

// One measurement in a process of its own, as a user's process meets the file: the check path or
// the library's parse, timed from the start of its work (the process's start-up and the touch of
// the report's memory not counted), the milliseconds on standard output.
int RunOnce(const std::string& iWhat) {
  ReportMemory();
  MessageMemory();
  benchmark::DoNotOptimize(kFreshLargeAllocations);
  const auto t = std::chrono::steady_clock::now();
  const bool done = iWhat == "check" ? CheckPath() != 0 : LibraryParse();
  const double ms = Seconds(t) * 1e3;
  if (!done)
    return 1;
  std::printf("%.3f\n", ms);
  return 0;
}

// The milliseconds a child of this program took for iWhat, or a negative number.
double TimeInChild(const char* iWhat) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), nullptr};
  std::vector<std::string> settings;
  for (char** e = environ; *e != nullptr; ++e)
    settings.emplace_back(*e);
  settings.push_back(std::string("KELFEA_BENCH_ONCE=") + iWhat);
  settings.push_back("KELFEA_BENCH_FILE=" + ConnectionsFile());
  std::vector<char*> envp;
  for (std::string& setting : settings)
    envp.push_back(setting.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string out;
  char chunk[256];
  ssize_t got = 0;
  while (spawned == 0 && (got = read(pipeFds[0], chunk, sizeof chunk)) > 0)
    out.append(chunk, static_cast<size_t>(got));
  close(pipeFds[0]);
  if (spawned != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty())
    return -1;
  return std::strtod(out.c_str(), nullptr);
}

// The check path and the library's parse, each in a fresh process of its own: the comparison a
// user meets, free of what one measurement leaves in the memory of the next.
void BM_CheckAgainstParseFresh(benchmark::State& state) {
  ConnectionsFile();
  double check = 0, parse = 0;
  for (auto _ : state) {
    const double c = TimeInChild("check");
    const double p = TimeInChild("parse");
    if (c < 0 || p < 0) {
      state.SkipWithError("a measuring child failed");
      break;
    }
    check += c;
    parse += p;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["check_ms"] = check / n;
  state.counters["parse_ms"] = parse / n;
  state.counters["ratio"] = parse > 0 ? check / parse : 0;
  state.counters["threads"] = ToolThreads();
}
BENCHMARK(BM_CheckAgainstParseFresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
}  // namespace

int main(int argc, char** argv) {
  if (const char* once = std::getenv("KELFEA_BENCH_ONCE"); once != nullptr)
    return RunOnce(once);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
