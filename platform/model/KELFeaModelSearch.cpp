/*
 * Defines the interface identifiers for surface meshes and candidate scripts, and checks that a
 * triangle mesh is well formed.
 */
#include "KELFeaModelSearch.h"

#include <cmath>

const IID IID_KELIFeaSurfaceMesh{"KELIFeaSurfaceMesh"};
const IID IID_KELIFeaCandidateScript{"KELIFeaCandidateScript"};

bool KELFeaTriangleMesh::IsWellFormed() const {
  if (vertices.size() % 3 != 0 || triangles.size() % 3 != 0)
    return false;
  for (double coordinate : vertices) {
    if (!std::isfinite(coordinate))
      return false;
  }
  // With 5 vertices the indices 0 to 4 pass; without vertices every index fails.
  const int32_t vertexCount = VertexCount();
  for (int32_t index : triangles) {
    if (index < 0 || index >= vertexCount)
      return false;
  }
  return true;
}
