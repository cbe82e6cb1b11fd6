#include "KELFeaContactsGrid.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELFeaFileOutput.h"
#include "KELFeaVtkXml.h"

namespace {
// The grid's arrays are gathered first and written as text (--ascii) or as base64 blocks in the
// appended section (KELFeaVtkXml.h).

struct VtkGrid {
  KELFeaVtkArray points{"Points", "Float64", 3, {}};
  KELFeaVtkArray connectivity{"connectivity", "Int64", 1, {}};
  std::vector<KELFeaVtkArray> cellData;
  // The surfaces that the cell data `surface` numbers, in its order: indices into the search's.
  std::vector<int> surfaces;
  int64_t Points() const { return static_cast<int64_t>(points.values.size() / 3); }
  int64_t Cells() const { return static_cast<int64_t>(connectivity.values.size() / 3); }
};

void WriteVtu(std::ostream& out, const VtkGrid& iGrid, bool iAscii) {
  const int64_t cells = iGrid.Cells();
  KELFeaVtkBegin(out, iGrid.Points(), cells);
  out << "      <Points>\n";
  KELFeaVtkArrayWriter arrays(out, iAscii);
  arrays.Write(iGrid.points, "        ");
  out << "      </Points>\n"
      << "      <Cells>\n";
  arrays.Write(iGrid.connectivity, "        ");
  KELFeaVtkArray offsets{"offsets", "Int64", 1, {}};
  KELFeaVtkArray types{"types", "UInt8", 1, {}};
  offsets.values.reserve(static_cast<size_t>(cells));
  for (int64_t c = 1; c <= cells; ++c)
    offsets.values.push_back(static_cast<double>(3 * c));
  types.values.assign(static_cast<size_t>(cells), 5.0);  // VTK_TRIANGLE
  arrays.Write(offsets, "        ");
  arrays.Write(types, "        ");
  out << "      </Cells>\n"
      << "      <CellData Scalars=\"pair\">\n";
  for (const KELFeaVtkArray& a : iGrid.cellData)
    arrays.Write(a, "        ");
  out << "      </CellData>\n"
      << "    </Piece>\n"
      << "  </UnstructuredGrid>\n";
  arrays.Finish();
  out << "</VTKFile>\n";
}

// Adds a surface's points and triangles.
void AddMesh(const KELFeaTriangleMesh& iMesh, VtkGrid& ioGrid) {
  const double base = static_cast<double>(ioGrid.points.values.size() / 3);
  ioGrid.points.values.insert(ioGrid.points.values.end(), iMesh.vertices.begin(),
                              iMesh.vertices.end());
  for (int32_t index : iMesh.triangles)
    ioGrid.connectivity.values.push_back(base + index);
}

// Each triangle of each surface in a pair once. Cell data: `pair` (the first pair it takes part
// in, else the first pair of its surface), `side` (0 master, 1 slave, in that pair), `inContact`
// (1 when it takes part in a pair), `contactPairs` (in how many), `pairCount` (the pairs of its
// surface) and `surface`. Pairs and surfaces are numbered from 1, as the pairs of -o are, so that
// one rule reads both numbers.
VtkGrid ContactGrid(const std::vector<KELFeaContactsSurface>& iSurfaces,
                    const std::vector<KELFeaSurfacePairFound>& iPairs,
                    const std::vector<KELFeaPairTriangles>& iTriangles) {
  const size_t n = iSurfaces.size();
  std::vector<std::vector<int>> pairsOf(n);  // pair indices, ascending
  for (size_t i = 0; i < iPairs.size(); ++i) {
    pairsOf[iPairs[i].master].push_back(static_cast<int>(i));
    pairsOf[iPairs[i].slave].push_back(static_cast<int>(i));
  }
  VtkGrid grid;
  std::vector<int> row(n, -1);
  for (size_t s = 0; s < n; ++s) {
    if (!pairsOf[s].empty()) {
      row[s] = static_cast<int>(grid.surfaces.size());
      grid.surfaces.push_back(static_cast<int>(s));
    }
  }
  const std::vector<int>& written = grid.surfaces;
  // Per written surface and triangle: the first pair it takes part in (-1: none) and in how many.
  std::vector<std::vector<int>> first(written.size()), count(written.size());
  for (size_t r = 0; r < written.size(); ++r) {
    const size_t triangles = static_cast<size_t>(iSurfaces[written[r]].mesh.TriangleCount());
    first[r].assign(triangles, -1);
    count[r].assign(triangles, 0);
  }
  for (size_t i = 0; i < iPairs.size() && i < iTriangles.size(); ++i) {
    for (int side = 0; side < 2; ++side) {
      const int r = row[side == 0 ? iPairs[i].master : iPairs[i].slave];
      for (int32_t t : side == 0 ? iTriangles[i].master : iTriangles[i].slave) {
        if (t < 0 || static_cast<size_t>(t) >= first[r].size())
          continue;
        if (first[r][t] < 0)
          first[r][t] = static_cast<int>(i);
        ++count[r][t];
      }
    }
  }
  KELFeaVtkArray surface{"surface", "Int32", 1, {}}, inContact{"inContact", "UInt8", 1, {}},
      contactPairs{"contactPairs", "Int32", 1, {}}, pair{"pair", "Int32", 1, {}},
      side{"side", "Int32", 1, {}}, pairCount{"pairCount", "Int32", 1, {}};
  for (size_t r = 0; r < written.size(); ++r) {
    const int s = written[r];
    AddMesh(iSurfaces[s].mesh, grid);
    for (size_t t = 0; t < first[r].size(); ++t) {
      const int p = first[r][t] >= 0 ? first[r][t] : pairsOf[s].front();
      surface.values.push_back(static_cast<double>(r + 1));
      inContact.values.push_back(count[r][t] > 0 ? 1 : 0);
      contactPairs.values.push_back(count[r][t]);
      pair.values.push_back(p + 1);
      side.values.push_back(iPairs[p].master == s ? 0 : 1);
      pairCount.values.push_back(static_cast<double>(pairsOf[s].size()));
    }
  }
  for (KELFeaVtkArray* a : {&pair, &side, &inContact, &contactPairs, &pairCount, &surface})
    grid.cellData.push_back(std::move(*a));
  return grid;
}

// --whole-surfaces: both surfaces of every pair, a surface in several pairs once per pair. Cell
// data: `pair`, `side` (0 master, 1 slave), `inContact` (1 when the triangle takes part in this
// pair) and `surface`, numbered as in ContactGrid.
VtkGrid WholeSurfaceGrid(const std::vector<KELFeaContactsSurface>& iSurfaces,
                         const std::vector<KELFeaSurfacePairFound>& iPairs,
                         const std::vector<KELFeaPairTriangles>& iTriangles) {
  VtkGrid grid;
  std::vector<int> row(iSurfaces.size(), -1);
  for (const KELFeaSurfacePairFound& p : iPairs) {
    for (int s : {p.master, p.slave}) {
      if (row[s] < 0) {
        row[s] = static_cast<int>(grid.surfaces.size());
        grid.surfaces.push_back(s);
      }
    }
  }
  KELFeaVtkArray pair{"pair", "Int32", 1, {}}, side{"side", "Int32", 1, {}},
      inContact{"inContact", "UInt8", 1, {}}, surface{"surface", "Int32", 1, {}};
  for (size_t i = 0; i < iPairs.size(); ++i) {
    for (int s = 0; s < 2; ++s) {
      const int index = s == 0 ? iPairs[i].master : iPairs[i].slave;
      const KELFeaTriangleMesh& mesh = iSurfaces[index].mesh;
      AddMesh(mesh, grid);
      std::vector<double> touching(static_cast<size_t>(mesh.TriangleCount()), 0.0);
      if (i < iTriangles.size()) {
        for (int32_t t : s == 0 ? iTriangles[i].master : iTriangles[i].slave) {
          if (t >= 0 && static_cast<size_t>(t) < touching.size())
            touching[t] = 1.0;
        }
      }
      inContact.values.insert(inContact.values.end(), touching.begin(), touching.end());
      pair.values.resize(pair.values.size() + touching.size(), static_cast<double>(i + 1));
      side.values.resize(side.values.size() + touching.size(), s);
      surface.values.resize(surface.values.size() + touching.size(), row[index] + 1);
    }
  }
  for (KELFeaVtkArray* a : {&pair, &side, &inContact, &surface})
    grid.cellData.push_back(std::move(*a));
  return grid;
}

// The names of what the grid numbers: pair N is entry N of "pairs" (from 1, with its sides named
// as in -o), surface K entry K of "surfaces". The grid's file name and cell count say which grid
// the names belong to, should the two files part.
std::string NamesText(const std::string& iGrid, const VtkGrid& iVtk,
                      const std::vector<KELFeaContactsSurface>& iSurfaces,
                      const std::vector<KELFeaSurfacePairFound>& iPairs) {
  using OJson = nlohmann::ordered_json;
  auto named = [&](int iSurface) {
    return OJson{{"part", iSurfaces[iSurface].part}, {"surface", iSurfaces[iSurface].surface}};
  };
  OJson out = OJson::object();
  out["grid"] = std::filesystem::path(iGrid).filename().string();
  out["cells"] = iVtk.Cells();
  OJson pairs = OJson::array();
  for (size_t i = 0; i < iPairs.size(); ++i)
    pairs.push_back(
        {{"pair", i + 1}, {"master", named(iPairs[i].master)}, {"slave", named(iPairs[i].slave)}});
  out["pairs"] = std::move(pairs);
  OJson surfaces = OJson::array();
  for (int s : iVtk.surfaces)
    surfaces.push_back(named(s));
  out["surfaces"] = std::move(surfaces);
  // Names come from the model as they are; one that is no UTF-8 is written with replacements.
  return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
}  // namespace

std::string KELFeaContactsNamesPath(const std::string& iGrid) {
  struct stat st;
  if (::stat(iGrid.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return "";
  const std::string suffix = ".vtu";
  std::string base = iGrid;
  if (base.size() > suffix.size()) {
    std::string end = base.substr(base.size() - suffix.size());
    std::transform(end.begin(), end.end(), end.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (end == suffix)
      base.resize(base.size() - suffix.size());
  }
  return base + ".names.json";
}

bool KELFeaSaveContactsGrid(const std::string& iGrid, const std::string& iNames,
                            const std::vector<KELFeaContactsSurface>& iSurfaces,
                            const std::vector<KELFeaSurfacePairFound>& iPairs,
                            const std::vector<KELFeaPairTriangles>& iTriangles,
                            const KELFeaContactsGridOptions& iOptions, std::string& oError) {
  const VtkGrid grid = iOptions.wholeSurfaces ? WholeSurfaceGrid(iSurfaces, iPairs, iTriangles)
                                              : ContactGrid(iSurfaces, iPairs, iTriangles);
  KELFeaOutputFile file(iGrid);
  if (!file.Open(&oError))
    return false;
  WriteVtu(file.Stream(), grid, iOptions.ascii);
  if (!file.Commit(&oError))
    return false;
  if (iNames.empty())
    return true;
  if (!KELFeaWriteFile(iNames, NamesText(iGrid, grid, iSurfaces, iPairs), &oError)) {
    // The grid is in place by now: say so, or its numbers would be read with names of another.
    oError += " (" + iGrid + " was written, its names were not)";
    return false;
  }
  return true;
}
