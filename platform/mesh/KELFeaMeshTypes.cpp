/*
 * Checks triangle and tetrahedral meshes for sound sizes, coordinates and indices, and extracts
 * one surface of a solid mesh as a triangle mesh. Check and extraction share one face numbering,
 * element * 4 + local face. SurfaceTriangles does not check face or node numbers, so IsWellFormed
 * must hold beforehand.
 */
#include <cmath>
#include <unordered_map>

#include "KELFeaSolidMesh.h"

bool KELFeaTriangleMesh::IsWellFormed() const {
  if (vertices.size() % 3 != 0 || triangles.size() % 3 != 0)
    return false;
  for (double coordinate : vertices) {
    if (!std::isfinite(coordinate))
      return false;
  }
  const int32_t vertexCount = VertexCount();
  for (int32_t index : triangles) {
    if (index < 0 || index >= vertexCount)
      return false;
  }
  return true;
}

bool KELFeaSolidMesh::IsWellFormed() const {
  // Tested first, so that the remainder below never divides by zero.
  if (nodesPerElement != 4 && nodesPerElement != 10)
    return false;
  if (nodes.size() % 3 != 0 || elements.size() % static_cast<size_t>(nodesPerElement) != 0)
    return false;
  for (double coordinate : nodes) {
    if (!std::isfinite(coordinate))
      return false;
  }
  const int64_t nodeCount = NodeCount();
  for (int32_t index : elements) {
    if (index < 0 || index >= nodeCount)
      return false;
  }
  // With 2 elements, the valid face numbers are 0 to 7.
  const int64_t faceCount = ElementCount() * 4;
  for (const Surface& surface : surfaces) {
    for (int64_t face : surface.faces) {
      if (face < 0 || face >= faceCount)
        return false;
    }
  }
  return true;
}

const int* KELFeaSolidMesh::FaceCorners(int iFace) {
  // With 1-2-3 counter-clockwise seen from corner 4, each face listed the other way round is
  // counter-clockwise seen from outside.
  static const int kCorners[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
  return kCorners[iFace & 3];
}

KELFeaTriangleMesh KELFeaSolidMesh::SurfaceTriangles(size_t iSurface) const {
  KELFeaTriangleMesh mesh;
  if (iSurface >= surfaces.size())
    return mesh;
  const std::vector<int64_t>& faces = surfaces[iSurface].faces;
  std::unordered_map<int32_t, int32_t> local;
  local.reserve(faces.size());
  mesh.triangles.reserve(faces.size() * 3);
  for (int64_t face : faces) {
    // With 10 nodes per element, face 13 is local face 1 of element 3, whose nodes start at
    // elements[30]; middle nodes are left out.
    const int32_t* element = &elements[static_cast<size_t>(face / 4) * nodesPerElement];
    const int* corners = FaceCorners(static_cast<int>(face % 4));
    for (int c = 0; c < 3; ++c) {
      const int32_t node = element[corners[c]];
      // The count before insertion is the new vertex's index; a node met before keeps its first
      // index, so neighbouring triangles share vertices.
      auto [it, added] = local.emplace(node, mesh.VertexCount());
      if (added)
        mesh.vertices.insert(mesh.vertices.end(), &nodes[static_cast<size_t>(node) * 3],
                             &nodes[static_cast<size_t>(node) * 3] + 3);
      mesh.triangles.push_back(it->second);
    }
  }
  return mesh;
}
