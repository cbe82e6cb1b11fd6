// Fuzz entry over the mesh import. The first byte of an input picks the reader, even for STL
// (ASCII or binary, e.g. '0') and odd for OBJ (e.g. '1'); the bytes after it are the file. A mesh
// the import accepts has to be one the contact search can use as it is: whole triples, finite
// coordinates, indices that name vertices, and no vertex that no triangle uses. Where the OBJ
// loader library is at hand, an accepted OBJ is also read by it, as a second reader written
// apart from the import, and has to hold the same triangles, corner by corner.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#if KELFEA_FUZZ_OBJ_LOADER
#include <tiny_obj_loader.h>
#endif

#include "KELFeaMeshImport.h"

namespace {

void Require(bool iHolds, const char* iWhat, const std::string& iDetail = "") {
  if (!iHolds) {
    std::fprintf(stderr, "broken promise: %s %s\n", iWhat, iDetail.c_str());
    std::abort();
  }
}

// The exact bits of a vertex, with -0 and +0 taken as one, as the STL reader shares corners.
std::string CornerBits(const std::vector<double>& iVertices, size_t iVertex) {
  std::string bits;
  for (size_t k = 0; k < 3; ++k) {
    const double v = iVertices[3 * iVertex + k];
    const uint64_t word = std::bit_cast<uint64_t>(v == 0.0 ? 0.0 : v);
    bits.append(reinterpret_cast<const char*>(&word), sizeof word);
  }
  return bits;
}

void CheckSurface(const KELFeaImportedSurface& iSurface, bool iStl) {
  const KELFeaTriangleMesh& mesh = iSurface.mesh;
  const std::string& name = iSurface.name;
  Require(mesh.vertices.size() % 3 == 0, "coordinates are no whole vertices in", name);
  Require(mesh.triangles.size() % 3 == 0, "indices are no whole triangles in", name);
  for (double coordinate : mesh.vertices)
    Require(std::isfinite(coordinate), "a coordinate that is not finite in", name);
  const size_t vertexCount = mesh.vertices.size() / 3;
  std::vector<bool> used(vertexCount, false);
  for (int32_t index : mesh.triangles) {
    Require(index >= 0 && static_cast<size_t>(index) < vertexCount,
            "a triangle names a missing vertex in", name);
    used[index] = true;
  }
  for (size_t i = 0; i < vertexCount; ++i)
    Require(used[i], "a vertex that no triangle uses in", name);
  Require(mesh.IsWellFormed(), "the mesh does not count itself well formed:", name);
  if (iStl) {
    // Corners that repeat exactly are one vertex.
    std::unordered_set<std::string> corners;
    corners.reserve(vertexCount);
    for (size_t i = 0; i < vertexCount; ++i)
      Require(corners.insert(CornerBits(mesh.vertices, i)).second, "a repeated vertex in", name);
  }
}

#if KELFEA_FUZZ_OBJ_LOADER
// The import rounds each number correctly, while the loader's number parser may be a little off
// or overflow; a corner agrees when the two are close or the loader's value is no number at all.
// A vertex taken from another line is far off.
bool SameCoordinate(double iImported, double iLoaded) {
  if (!std::isfinite(iLoaded) || iImported == iLoaded)
    return true;
  const double scale = std::max(std::fabs(iImported), std::fabs(iLoaded));
  return std::fabs(iImported - iLoaded) <= 1e-6 * scale || scale < 1e-300;
}

// The surfaces of an accepted OBJ against what the loader reads, put together the way the
// import documents it: one surface per group name in order of first appearance ("default" for
// faces before any group), each face a fan from its first corner. Where the two readers may
// rightly differ nothing is compared: a text holding a vertical tab, a form feed or a NUL byte
// (white space or part of a name to the import, part of a word or the end of the line to the
// loader), a text the loader refuses for lines the import does not read (points, lines), a face
// of more corners than the loader can count (it keeps the count in a byte), and surfaces the
// two name differently (groups without a name, objects and groups mixed).
bool HasUnnamedGroup(std::string_view iText) {
  size_t start = 0;
  while (start < iText.size()) {
    const size_t end = std::min(iText.size(), iText.find_first_of("\r\n", start));
    std::string_view line = iText.substr(start, end - start);
    start = end + 1;
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
    if (!line.empty() && (line[0] == 'g' || line[0] == 'o') &&
        line.find_first_not_of(" \t", 1) == std::string_view::npos)
      return true;
  }
  return false;
}

void CompareWithLoader(std::string_view iText,
                       const std::vector<KELFeaImportedSurface>& iSurfaces) {
  if (iText.find_first_of(std::string_view("\v\f\0", 3)) != std::string_view::npos ||
      HasUnnamedGroup(iText))
    return;
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warning, error;
  std::istringstream stream{std::string(iText)};
  if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, &stream, nullptr,
                        /*triangulate=*/false))
    return;
  const size_t vertexCount = attrib.vertices.size() / 3;
  std::vector<std::string> names;
  std::unordered_map<std::string, size_t> byName;
  std::vector<std::vector<int>> corners;
  for (const tinyobj::shape_t& shape : shapes) {
    if (shape.mesh.num_face_vertices.empty())
      continue;
    const std::string name = shape.name.empty() ? "default" : shape.name;
    const auto [it, added] = byName.try_emplace(name, names.size());
    if (added) {
      names.push_back(name);
      corners.emplace_back();
    }
    size_t counted = 0;
    for (size_t faceSize : shape.mesh.num_face_vertices)
      counted += faceSize;
    if (counted != shape.mesh.indices.size())
      return;
    size_t offset = 0;
    for (size_t faceSize : shape.mesh.num_face_vertices) {
      for (size_t k = 1; k + 1 < faceSize; ++k) {
        for (size_t c : {offset, offset + k, offset + k + 1}) {
          const int index = shape.mesh.indices[c].vertex_index;
          Require(index >= 0 && static_cast<size_t>(index) < vertexCount,
                  "an OBJ accepted with a face the loader reads as naming a missing vertex");
          corners[it->second].push_back(index);
        }
      }
      offset += faceSize;
    }
  }
  if (names.size() != iSurfaces.size())
    return;
  for (size_t s = 0; s < names.size(); ++s) {
    if (iSurfaces[s].name != names[s])
      return;
  }
  for (size_t s = 0; s < names.size(); ++s) {
    const KELFeaTriangleMesh& mesh = iSurfaces[s].mesh;
    Require(mesh.triangles.size() == corners[s].size(),
            "an OBJ surface of other triangles:", names[s]);
    for (size_t c = 0; c < corners[s].size(); ++c) {
      for (size_t k = 0; k < 3; ++k) {
        const double imported = mesh.vertices[3 * static_cast<size_t>(mesh.triangles[c]) + k];
        const double loaded = attrib.vertices[3 * static_cast<size_t>(corners[s][c]) + k];
        Require(SameCoordinate(imported, loaded), "an OBJ corner moved from where the file has it:",
                names[s] + ", corner " + std::to_string(c) + ": " + std::to_string(imported) +
                    " read as " + std::to_string(loaded) + " by the loader");
      }
    }
  }
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  if (iSize == 0)
    return 0;
  const bool stl = (iData[0] & 1) == 0;
  const std::string_view bytes(reinterpret_cast<const char*>(iData + 1), iSize - 1);

  // What an earlier read left in the list has to go, also on success: its coordinate would fail
  // the checks below.
  std::vector<KELFeaImportedSurface> surfaces(1);
  surfaces[0].name = "stale";
  surfaces[0].mesh.vertices = {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0};
  std::string error;
  const HRESULT hr =
      stl ? KELFeaReadStl(bytes, surfaces, &error) : KELFeaReadObj(bytes, surfaces, &error);
  if (FAILED(hr)) {
    Require(hr == E_FAIL, "a failure other than E_FAIL");
    Require(surfaces.empty(), "surfaces left after a failure");
    Require(!error.empty(), "a failure without a reason");
    return 0;
  }
  Require(hr == S_OK, "a success other than S_OK");
  if (stl) {
    // A binary file is one surface, a text file one per solid and at least one.
    Require(!surfaces.empty(), "an STL read without a surface");
  } else {
    // Groups of one name are one surface.
    std::unordered_set<std::string> names;
    for (const KELFeaImportedSurface& surface : surfaces) {
      Require(!surface.name.empty(), "an OBJ surface without a name");
      Require(names.insert(surface.name).second, "two OBJ surfaces named", surface.name);
    }
  }
  for (const KELFeaImportedSurface& surface : surfaces)
    CheckSurface(surface, stl);
#if KELFEA_FUZZ_OBJ_LOADER
  if (!stl)
    CompareWithLoader(bytes, surfaces);
#endif
  return 0;
}
