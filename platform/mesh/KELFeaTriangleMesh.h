// Triangle meshes of surfaces, as the model holds them and the contact search reads them.
#pragma once

#include <cstdint>
#include <vector>

#include "KELFeaPlatform_export.h"

// A triangle mesh in model units: vertices as x, y, z triples, triangles as three 0-based
// vertex indices each, counter-clockwise seen from outside the part (outward normals).
struct KELFeaTriangleMesh {
  std::vector<double> vertices;
  std::vector<int32_t> triangles;
  int VertexCount() const { return static_cast<int>(vertices.size() / 3); }
  int TriangleCount() const { return static_cast<int>(triangles.size() / 3); }
  // Whole coordinate triples, all of them finite, and whole index triples that each name a
  // vertex of the mesh (an empty mesh is well formed).
  KELFEA_PLATFORM_EXPORT bool IsWellFormed() const;
};
