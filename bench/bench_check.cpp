// kelfea check on a file of 100,000 connections, beside what it cannot do without: parsing the
// same file with the XML library alone, and writing the same report bytes with a plain write.
//
//   BM_CheckAgainstBaseline   one iteration = the three, timed one after another; counters give
//                             each in milliseconds and the ratio check / (parse + write)
//   BM_KelfeaCheck            the tool as a process: kelfea check FILE > /dev/null 2> /dev/null
//   BM_XmlLibraryParse        the XML library's own load of the file
//   BM_PlainWrite             fwrite of the report bytes to /dev/null
//   BM_ReaderLoad             the host XML reader's load of the file (the library parse plus
//                             reading the file into memory)
//   BM_CheckInProcess         the tool's loop without the process: load, then every connection
//                             through the checker's report service
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "KELFeaConnectionCheckerServices.h"
#include "KELMpeXMLParser.h"

extern char** environ;

namespace {
constexpr int kConnections = 100000;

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

// The report that kelfea check writes for the file: the service's blocks, one per connection.
const std::string& ReportBytes() {
  static const std::string report = [] {
    ZUMIDOMNode_var root;
    KELMpeXMLParser::LoadFile(ConnectionsFile().c_str(), root);
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* memory = open_memstream(&buffer, &size);
    ZUMString sink;
    for (ZUMIDOMNode_var n = root.GetFirstChildElement(); !!n; n = n.GetNextSiblingElement())
      KELFeaConnectionCheckerServices::OutputPinBoltCheckerData(n, memory, &sink);
    std::fclose(memory);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
  }();
  return report;
}

std::FILE* DevNull() {
  static std::FILE* f = std::fopen("/dev/null", "wb");
  return f;
}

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

bool LibraryParse() {
  pugi::xml_document document;
  return static_cast<bool>(document.load_file(ConnectionsFile().c_str()));
}

void PlainWrite() {
  const std::string& bytes = ReportBytes();
  std::fwrite(bytes.data(), 1, bytes.size(), DevNull());
  std::fflush(DevNull());
}

double Seconds(const std::chrono::steady_clock::time_point& iStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - iStart).count();
}

void BM_CheckAgainstBaseline(benchmark::State& state) {
  ReportBytes();
  double check = 0, parse = 0, write = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    if (!RunTool())
      state.SkipWithError("kelfea check failed");
    check += Seconds(t);
    t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(LibraryParse());
    parse += Seconds(t);
    t = std::chrono::steady_clock::now();
    PlainWrite();
    write += Seconds(t);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["check_ms"] = check / n * 1e3;
  state.counters["parse_ms"] = parse / n * 1e3;
  state.counters["write_ms"] = write / n * 1e3;
  state.counters["ratio"] = check / (parse + write);
}
BENCHMARK(BM_CheckAgainstBaseline)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_KelfeaCheck(benchmark::State& state) {
  ConnectionsFile();
  for (auto _ : state) {
    if (!RunTool())
      state.SkipWithError("kelfea check failed");
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_KelfeaCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XmlLibraryParse(benchmark::State& state) {
  ConnectionsFile();
  for (auto _ : state)
    benchmark::DoNotOptimize(LibraryParse());
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_XmlLibraryParse)->Unit(benchmark::kMillisecond);

void BM_PlainWrite(benchmark::State& state) {
  ReportBytes();
  for (auto _ : state)
    PlainWrite();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ReportBytes().size()));
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);

void BM_ReaderLoad(benchmark::State& state) {
  ConnectionsFile();
  for (auto _ : state) {
    ZUMIDOMNode_var root;
    benchmark::DoNotOptimize(KELMpeXMLParser::LoadFile(ConnectionsFile().c_str(), root));
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_ReaderLoad)->Unit(benchmark::kMillisecond);

void BM_CheckInProcess(benchmark::State& state) {
  ConnectionsFile();
  for (auto _ : state) {
    ZUMIDOMNode_var root;
    KELMpeXMLParser::LoadFile(ConnectionsFile().c_str(), root);
    ZUMString sink;
    for (ZUMIDOMNode_var n = root.GetFirstChildElement(); !!n; n = n.GetNextSiblingElement()) {
      KELFeaConnectionCheckerServices::OutputPinBoltCheckerData(n, DevNull(), &sink);
      std::fwrite(sink.CastToCharPtr(), 1, static_cast<size_t>(sink.Length()), DevNull());
    }
    std::fflush(DevNull());
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_CheckInProcess)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
