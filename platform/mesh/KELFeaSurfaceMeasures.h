// What a surface's triangles say about it as a whole: its area, centroid and mean normal, how
// its normals spread, and how far a point lies from it. The tool lists surfaces by these so that
// an engineer can tell "Face 7" from "Face 8", picks a face by a point, and the import of a
// bolted joint finds the faces it sets up.
#pragma once

#include <array>

#include "KELFeaPlatform_export.h"
#include "KELFeaTriangleMesh.h"

using KELFeaVector3 = std::array<double, 3>;

struct KELFeaSurfaceMeasures {
  int triangles = 0;         // triangles of non-zero area that the measures take in
  double area = 0.0;         // in the mesh's unit squared
  KELFeaVector3 centroid{};  // area-weighted mean of the triangles' centroids
  // The area-weighted mean of the unit normals, not normalised: its length is 1 for a plane
  // face and falls towards 0 as the normals spread (a closed cylinder's side gives 0).
  KELFeaVector3 meanNormal{};
  // The area-weighted mean of n n^T over the triangles (row-major 3 x 3), whose eigenvectors
  // give a face's axis: a cylinder's side has the axis as the direction of the least value.
  std::array<double, 9> normalTensor{};
};

// The measures of iMesh; an empty mesh, or one of degenerate triangles only, gives zeros.
KELFEA_PLATFORM_EXPORT KELFeaSurfaceMeasures KELFeaMeasureSurface(const KELFeaTriangleMesh& iMesh);

// The distance from iPoint to the nearest point of iMesh's triangles; a negative value for a
// mesh without triangles.
KELFEA_PLATFORM_EXPORT double KELFeaDistanceToMesh(const KELFeaTriangleMesh& iMesh,
                                                   const KELFeaVector3& iPoint);

// The unit eigenvector of the symmetric 3 x 3 matrix iTensor for its least eigenvalue (Jacobi
// rotations: exact enough for a face's axis, and without a library for three rows).
KELFEA_PLATFORM_EXPORT KELFeaVector3 KELFeaLeastEigenvector(const std::array<double, 9>& iTensor);
