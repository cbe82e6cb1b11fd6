// Fuzz entry over the volume mesh reader: the input is the text of a mesh file of format 4.1. A
// mesh the reader accepts has to be one the model and the solver can use as it is: well formed,
// every element of positive volume, each surface's faces once and each of them a face that no
// other element shares, its triangles outward. A refusal has to name a line of the text (or none).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "KELFeaMshFile.h"

namespace {

void Require(bool iHolds, const char* iWhat, const std::string& iDetail = "") {
  if (!iHolds) {
    std::fprintf(stderr, "broken promise: %s %s\n", iWhat, iDetail.c_str());
    std::abort();
  }
}

double Volume(const KELFeaSolidMesh& iMesh, int64_t iElement) {
  const int32_t* e = &iMesh.elements[static_cast<size_t>(iElement * iMesh.nodesPerElement)];
  const double* p[4];
  for (int k = 0; k < 4; ++k)
    p[k] = &iMesh.nodes[static_cast<size_t>(e[k]) * 3];
  double a[3], b[3], c[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = p[1][k] - p[0][k];
    b[k] = p[2][k] - p[0][k];
    c[k] = p[3][k] - p[0][k];
  }
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
         a[2] * (b[0] * c[1] - b[1] * c[0]);
}

void CheckMesh(const KELFeaSolidMesh& iMesh) {
  Require(iMesh.IsWellFormed(), "the mesh does not count itself well formed");
  Require(iMesh.ElementCount() > 0, "a mesh without elements");
  std::map<std::array<int32_t, 3>, int> faces;
  for (int64_t e = 0; e < iMesh.ElementCount(); ++e) {
    Require(Volume(iMesh, e) > 0, "an element without positive volume:", std::to_string(e));
    for (int f = 0; f < 4; ++f) {
      const int* c = KELFeaSolidMesh::FaceCorners(f);
      const int32_t* element = &iMesh.elements[static_cast<size_t>(e * iMesh.nodesPerElement)];
      std::array<int32_t, 3> key{element[c[0]], element[c[1]], element[c[2]]};
      std::sort(key.begin(), key.end());
      ++faces[key];
    }
  }
  for (size_t s = 0; s < iMesh.surfaces.size(); ++s) {
    const KELFeaSolidMesh::Surface& surface = iMesh.surfaces[s];
    std::set<int64_t> once(surface.faces.begin(), surface.faces.end());
    Require(once.size() == surface.faces.size(), "a face twice in the surface", surface.name);
    for (int64_t face : surface.faces) {
      const int* c = KELFeaSolidMesh::FaceCorners(static_cast<int>(face % 4));
      const int32_t* element =
          &iMesh.elements[static_cast<size_t>(face / 4 * iMesh.nodesPerElement)];
      std::array<int32_t, 3> key{element[c[0]], element[c[1]], element[c[2]]};
      std::sort(key.begin(), key.end());
      Require(faces[key] == 1, "a surface face that elements share in", surface.name);
    }
    const KELFeaTriangleMesh triangles = iMesh.SurfaceTriangles(s);
    Require(triangles.IsWellFormed(), "the surface's triangles are not well formed", surface.name);
    Require(static_cast<size_t>(triangles.TriangleCount()) == surface.faces.size(),
            "not one triangle per face in", surface.name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  const std::string_view text(reinterpret_cast<const char*>(iData), iSize);
  try {
    CheckMesh(KELFeaParseMsh(text));
  } catch (const KELFeaMshError& e) {
    const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    Require(e.line >= 0 && e.line <= lines,
            "a refusal at a line the text does not have:", std::to_string(e.line));
    const std::string prefix = "line " + std::to_string(e.line) + ": ";
    Require(e.line == 0 || std::string(e.what()).rfind(prefix, 0) == 0,
            "a refusal whose text does not name its line:", e.what());
  } catch (const std::exception& e) {
    Require(false, "an error other than a mesh file error:", e.what());
  }
  return 0;
}
