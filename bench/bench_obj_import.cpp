// OBJ geometry of 100,000 and 1,000,000 triangles over 120 files, read by KELFeaImportMeshFile
// beside a plain one-pass reader written here, in one run:
//
//   BM_ImportAgainstReader   one iteration = every file through KELFeaImportMeshFile, then every
//                            file through the plain reader; counters: each in milliseconds, their
//                            ratio, and the import's time per triangle
//
// The plain reader is the floor: it reads the file, goes over its lines once, reads the three
// numbers of each vertex and the vertex numbers of each face with from_chars and keeps them per
// group, checking nothing. The import does that and what the format page asks beyond it: every
// number and corner checked, any number of corners, every line end, each surface its own
// vertices.
//
// Each file is a part of two groups, each a grid of triangles with coordinates written as a
// meshing program writes them (six decimals, signs, exponents now and then).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "KELFeaMeshImport.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kFiles = 120;

double Since(const Clock::time_point& iStart) {
  return std::chrono::duration<double>(Clock::now() - iStart).count();
}

// A grid of about iTriangles triangles in each of two groups, vertices numbered through the file.
std::string MakeObj(int iTriangles, int iFile) {
  std::string text = "# part " + std::to_string(iFile) + "\nmtllib part.mtl\n";
  int base = 0;
  char line[160];
  for (int g = 0; g < 2; ++g) {
    const int cells = std::max(1, iTriangles / 4);
    int columns = 1;
    while (columns * columns < cells)
      ++columns;
    const int rows = (cells + columns - 1) / columns;
    text += "g face-" + std::to_string(g + 1) + "\nusemtl steel\n";
    for (int r = 0; r <= rows; ++r) {
      for (int c = 0; c <= columns; ++c) {
        const double x = 0.001 * c + 0.1 * iFile, y = 0.0015 * r - 0.05, z = g * 0.02;
        if ((r * 31 + c) % 97 == 0)
          std::snprintf(line, sizeof line, "v %.6e %.6e %.6e\n", x, y, z);
        else
          std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", x, y, z);
        text += line;
      }
    }
    text += "vn 0 0 1\n";
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        const int a = base + r * (columns + 1) + c + 1, b = a + 1, d = a + columns + 1, e = d + 1;
        std::snprintf(line, sizeof line, "f %d//1 %d//1 %d//1\nf %d//1 %d//1 %d//1\n", a, b, e, a,
                      e, d);
        text += line;
      }
    }
    base += (rows + 1) * (columns + 1);
  }
  return text;
}

// The files of a size, written once per run and removed at exit.
const std::vector<std::string>& ObjFiles(int iTriangles) {
  static std::map<int, std::vector<std::string>> sets;
  auto it = sets.find(iTriangles);
  if (it != sets.end())
    return it->second;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("kelfea_bench_obj_" + std::to_string(getpid()) + "_" + std::to_string(iTriangles));
  std::filesystem::create_directories(dir);
  std::vector<std::string> files;
  for (int f = 0; f < kFiles; ++f) {
    const std::string path = (dir / ("part-" + std::to_string(f + 1) + ".obj")).string();
    const std::string text = MakeObj(iTriangles / kFiles, f);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    files.push_back(path);
  }
  static struct Remover {
    ~Remover() {
      for (const auto& [n, paths] : sets) {
        if (!paths.empty())
          std::filesystem::remove_all(std::filesystem::path(paths.front()).parent_path());
      }
    }
  } remover;
  return sets.emplace(iTriangles, std::move(files)).first->second;
}

// The floor: what any reader of these files does, and nothing more.
struct PlainGroup {
  std::string name;
  std::vector<int> corners;
};
struct PlainObj {
  std::vector<double> coordinates;
  std::vector<PlainGroup> groups;
};

PlainObj ReadPlain(const std::string& iPath) {
  PlainObj obj;
  std::string bytes;
  const int fd = ::open(iPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    bytes.resize(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
    ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    ::close(fd);
  }
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  auto skipSpaces = [&] {
    while (p < end && (*p == ' ' || *p == '\t'))
      ++p;
  };
  auto skipLine = [&] {
    while (p < end && *p != '\n')
      ++p;
    if (p < end)
      ++p;
  };
  while (p < end) {
    if (p + 1 < end && p[0] == 'v' && p[1] == ' ') {
      p += 2;
      for (int k = 0; k < 3; ++k) {
        skipSpaces();
        double value = 0;
        p = std::from_chars(p, end, value).ptr;
        obj.coordinates.push_back(value);
      }
    } else if (p + 1 < end && p[0] == 'f' && p[1] == ' ') {
      if (obj.groups.empty())
        obj.groups.push_back({"default", {}});
      p += 2;
      for (;;) {
        skipSpaces();
        if (p >= end || *p == '\n' || *p == '\r')
          break;
        int index = 0;
        p = std::from_chars(p, end, index).ptr;
        obj.groups.back().corners.push_back(index - 1);
        while (p < end && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
          ++p;
      }
    } else if (p + 1 < end && p[0] == 'g' && p[1] == ' ') {
      const char* name = p + 2;
      skipLine();
      obj.groups.push_back({std::string(name, p - 1), {}});
      continue;
    }
    skipLine();
  }
  return obj;
}

void BM_ImportAgainstReader(benchmark::State& state) {
  const int triangles = static_cast<int>(state.range(0));
  const std::vector<std::string>& files = ObjFiles(triangles);
  double import = 0, plain = 0;
  size_t imported = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    imported = 0;
    for (const std::string& path : files) {
      std::vector<KELFeaImportedSurface> surfaces;
      std::string error;
      if (FAILED(KELFeaImportMeshFile(path, surfaces, &error)))
        state.SkipWithError(error.c_str());
      for (const KELFeaImportedSurface& s : surfaces)
        imported += static_cast<size_t>(s.mesh.TriangleCount());
    }
    const double i = Since(start);
    start = Clock::now();
    for (const std::string& path : files)
      benchmark::DoNotOptimize(ReadPlain(path));
    const double p = Since(start);
    import += i;
    plain += p;
    state.SetIterationTime(i + p);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["import_ms"] = import * 1e3 / n;
  state.counters["plain_ms"] = plain * 1e3 / n;
  state.counters["import_over_plain"] = import / plain;
  state.counters["triangles"] = static_cast<double>(imported);
  state.counters["import_ns_per_triangle"] = import * 1e9 / (n * static_cast<double>(imported));
}

}  // namespace

BENCHMARK(BM_ImportAgainstReader)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
