// Fuzz entry over the mesh import. The first byte of an input picks the reader, even for STL
// (ASCII or binary, e.g. '0') and odd for OBJ (e.g. '1'); the bytes after it are the file. A mesh
// the import accepts has to be one the contact search can use as it is: whole triples, finite
// coordinates, indices that name vertices, and no vertex that no triangle uses.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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
  return 0;
}
