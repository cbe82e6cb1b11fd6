// Reading volume mesh files: KELFeaParseMsh on cubes of n x n x n cells, six tetrahedra to a cell,
// with the whole boundary as one surface, beside a plain pass that only reads every number of the
// same text (the floor of any reader of it). The time per element should not grow with n: the
// surfaces' triangles are matched to element faces through a hash of their corners.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "KELFeaMshFile.h"

namespace {

// The text of the cube of iCells cells a side, as the mesher would write it.
std::string CubeText(int iCells) {
  const int n = iCells + 1;
  auto node = [&](int i, int j, int k) { return 1 + i + n * (j + n * k); };
  std::vector<std::array<double, 3>> points;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        points.push_back({double(i), double(j), double(k)});
  // Six tetrahedra per cell along the paths from one corner to the opposite, each turned to a
  // positive volume.
  static const int kPaths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                   {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  std::vector<std::array<int, 4>> tets;
  for (int k = 0; k < iCells; ++k)
    for (int j = 0; j < iCells; ++j)
      for (int i = 0; i < iCells; ++i)
        for (const auto& path : kPaths) {
          int at[3] = {i, j, k};
          std::array<int, 4> tet;
          tet[0] = node(at[0], at[1], at[2]);
          for (int s = 0; s < 3; ++s) {
            ++at[path[s]];
            tet[s + 1] = node(at[0], at[1], at[2]);
          }
          const auto& p0 = points[tet[0] - 1];
          double d[3][3];
          for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
              d[r][c] = points[tet[r + 1] - 1][c] - p0[c];
          const double volume = d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1]) -
                                d[0][1] * (d[1][0] * d[2][2] - d[1][2] * d[2][0]) +
                                d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0]);
          if (volume < 0)
            std::swap(tet[1], tet[2]);
          tets.push_back(tet);
        }
  std::map<std::array<int, 3>, int> faces;
  static const int kFaces[4][3] = {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}};
  for (const auto& tet : tets)
    for (const auto& f : kFaces) {
      std::array<int, 3> key = {tet[f[0]], tet[f[1]], tet[f[2]]};
      std::sort(key.begin(), key.end());
      ++faces[key];
    }
  std::vector<std::array<int, 3>> skin;
  for (const auto& [key, count] : faces)
    if (count == 1)
      skin.push_back(key);

  std::string text = "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$PhysicalNames\n2\n";
  text += "2 1 \"Skin\"\n3 2 \"Cube\"\n$EndPhysicalNames\n$Entities\n0 0 1 1\n";
  text += "1 0 0 0 1 1 1 1 1 0\n1 0 0 0 1 1 1 1 2 1 1\n$EndEntities\n";
  const std::string count = std::to_string(points.size());
  text += "$Nodes\n1 " + count + " 1 " + count + "\n3 1 0 " + count + "\n";
  for (size_t p = 0; p < points.size(); ++p)
    text += std::to_string(p + 1) + "\n";
  char buffer[32];
  for (const auto& p : points) {
    for (int c = 0; c < 3; ++c) {
      text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, p[c]).ptr);
      text += c < 2 ? ' ' : '\n';
    }
  }
  const size_t elements = skin.size() + tets.size();
  text += "$EndNodes\n$Elements\n2 " + std::to_string(elements) + " 1 " + std::to_string(elements) +
          "\n2 1 2 " + std::to_string(skin.size()) + "\n";
  size_t tag = 1;
  for (const auto& t : skin)
    text += std::to_string(tag++) + " " + std::to_string(t[0]) + " " + std::to_string(t[2]) + " " +
            std::to_string(t[1]) + "\n";
  text += "3 1 4 " + std::to_string(tets.size()) + "\n";
  for (const auto& t : tets)
    text += std::to_string(tag++) + " " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " +
            std::to_string(t[2]) + " " + std::to_string(t[3]) + "\n";
  return text + "$EndElements\n";
}

const std::string& Cube(int iCells) {
  static std::map<int, std::string> texts;
  auto [it, fresh] = texts.emplace(iCells, std::string());
  if (fresh)
    it->second = CubeText(iCells);
  return it->second;
}

void BM_ParseMsh(benchmark::State& state) {
  const std::string& text = Cube(static_cast<int>(state.range(0)));
  int64_t elements = 0;
  for (auto _ : state) {
    const KELFeaSolidMesh mesh = KELFeaParseMsh(text);
    elements = mesh.ElementCount();
    benchmark::DoNotOptimize(mesh.surfaces.data());
  }
  state.counters["elements"] = static_cast<double>(elements);
  state.SetItemsProcessed(state.iterations() * elements);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseMsh)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

// Every word of the text read as a number, nothing kept: what reading the text costs at least.
void BM_NumbersOnly(benchmark::State& state) {
  const std::string& text = Cube(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    double sum = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
      while (p < end && (*p == ' ' || *p == '\n'))
        ++p;
      const char* word = p;
      while (p < end && *p != ' ' && *p != '\n')
        ++p;
      double value = 0;
      std::from_chars(word, p, value);
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NumbersOnly)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
