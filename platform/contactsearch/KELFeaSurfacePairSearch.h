// The geometric search behind KELFeaContactManager::SearchContacts: pairs of surfaces of
// different parts that come within a clearance of each other and face each other.
#pragma once

#include <functional>
#include <vector>

#include "KELFeaModelSearch.h"

struct KELFeaSurfacePairQuery {
  struct Surface {
    int part = 0;                               // surfaces of the same part never pair
    const KELFeaTriangleMesh* mesh = nullptr;   // not owned
  };
  std::vector<Surface> surfaces;
  double clearance = 0.001;      // largest gap between the two sides, model units
  double minFacingAngle = 2.2;   // smallest angle between the outward normals, radians
  // Called now and then with the fraction of the work done (0..1); may be empty.
  std::function<void(double)> progress;
};

struct KELFeaSurfacePairFound {
  int master = 0;  // index into the query's surfaces
  int slave = 0;
  double gap = 0.0;   // smallest distance between triangles of the pair
  double area = 0.0;  // area of the slave side's triangles within the clearance
};

// Pairs in a deterministic order (by master, then slave index).
KELFEA_PLATFORM_EXPORT std::vector<KELFeaSurfacePairFound> KELFeaFindSurfacePairs(
    const KELFeaSurfacePairQuery& iQuery);
