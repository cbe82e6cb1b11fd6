// A box meshed with tetrahedra on a regular grid: the fixture of the physics tests and of the
// benchmarks, whose answers are known in closed form.
#pragma once

#include <array>

#include "KELFeaSolidMesh.h"

struct KELFeaBoxMeshSpec {
  std::array<double, 3> origin{};             // the corner of least x, y and z
  std::array<double, 3> size{1.0, 1.0, 1.0};  // edge lengths, each positive
  std::array<int, 3> cells{1, 1, 1};          // grid cells along x, y and z, each 1 or more
  int nodesPerElement = 4;                    // 4 or 10
};

// Each grid cell is split into six tetrahedra around its diagonal of increasing x, y and z, the
// same way in every cell, so that neighbouring cells share whole faces and the mesh conforms.
// The six sides are the surfaces "x-", "x+", "y-", "y+", "z-", "z+", in that order, each the
// element faces on it. Throws std::invalid_argument for a size or cell count out of range, or
// more elements than the mesh's 32-bit node indices can address.
KELFEA_PLATFORM_EXPORT KELFeaSolidMesh KELFeaStructuredBoxMesh(const KELFeaBoxMeshSpec& iSpec);
