// A part's volume mesh: tetrahedra, and the element faces that make up each of its surfaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KELFeaTriangleMesh.h"

// Elements are tetrahedra of 4 nodes (linear) or 10 (quadratic), every element of a mesh of the
// same kind. The nodes of an element follow the solver's numbering: the corners 1, 2, 3, 4, with
// 1-2-3 counter-clockwise seen from corner 4 (a positive volume), then for 10 nodes the middle
// nodes of the edges 1-2, 2-3, 3-1, 1-4, 2-4, 3-4.
//
// A face of an element is written element * 4 + local face, the local faces numbered as the
// solver numbers them: 0 is the face of corners 1-2-3, 1 is 1-4-2, 2 is 2-4-3, 3 is 3-4-1.
struct KELFeaSolidMesh {
  struct Surface {
    std::string name;            // the part's surface these faces make up
    std::vector<int64_t> faces;  // element * 4 + local face, each face at most once
  };

  int nodesPerElement = 4;        // 4 or 10
  std::vector<double> nodes;      // x, y, z per node, in the model's unit
  std::vector<int32_t> elements;  // nodesPerElement 0-based node indices per element
  std::vector<Surface> surfaces;  // in the part's order of surfaces

  int64_t NodeCount() const { return static_cast<int64_t>(nodes.size() / 3); }
  int64_t ElementCount() const {
    return nodesPerElement > 0 ? static_cast<int64_t>(elements.size()) / nodesPerElement : 0;
  }
  // 4 or 10 nodes per element, whole triples of finite coordinates, whole elements whose node
  // indices name nodes of the mesh, and faces that name elements of the mesh.
  KELFEA_PLATFORM_EXPORT bool IsWellFormed() const;
  // The corner nodes of local face iFace (0..3) of an element, ordered counter-clockwise seen
  // from outside the element, as indices 0..3 into the element's corners.
  KELFEA_PLATFORM_EXPORT static const int* FaceCorners(int iFace);
  // The triangle mesh of surface iSurface: one triangle per face, its corners counter-clockwise
  // seen from outside the element, the vertices being the surface's corner nodes in the order
  // they are first met (so that the surface's triangles and its element faces are one thing).
  KELFEA_PLATFORM_EXPORT KELFeaTriangleMesh SurfaceTriangles(size_t iSurface) const;
};
