// The geometric search behind KELFeaContactManager::SearchContacts: pairs of surfaces of
// different parts that come within a clearance of each other and face each other.
#pragma once

#include <functional>
#include <vector>

#include "KELFeaModelSearch.h"

struct KELFeaSurfacePairQuery {
  struct Surface {
    int part = 0;                              // surfaces of the same part never pair
    const KELFeaTriangleMesh* mesh = nullptr;  // not owned
  };
  std::vector<Surface> surfaces;
  double clearance = 0.001;     // largest gap between the two sides, model units
  double minFacingAngle = 2.2;  // smallest angle between the outward normals, radians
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

class KELFeaBroadPhase;  // contactsearch/geometry/KELFeaBroadPhase.h

// What one search went through, for callers that want to know more than the pairs.
struct KELFeaSurfacePairStatistics {
  int64_t triangles = 0;         // triangles that took part (valid, with a normal)
  int64_t skippedTriangles = 0;  // triangles with a vertex index out of range or a bad coordinate
  int64_t boxPairs = 0;          // triangle pairs handed on by the broad phase
  int64_t contactPairs = 0;      // triangle pairs that passed the narrow phase
};

// The same search with a result code, a chosen broad phase (null: the tree broad phase that
// KELFeaFindSurfacePairs uses) and optional statistics. oPairs is cleared first. Answers
// E_INVALIDARG for a clearance that is negative or not a finite number or a facing angle that is
// not a finite number (nothing searched), E_FAIL when the broad phase cannot run (no pairs),
// S_FALSE when triangles had to be skipped as invalid (the others were searched), else S_OK.
KELFEA_PLATFORM_EXPORT HRESULT
KELFeaSearchSurfacePairs(const KELFeaSurfacePairQuery& iQuery, KELFeaBroadPhase* ipBroadPhase,
                         std::vector<KELFeaSurfacePairFound>& oPairs,
                         KELFeaSurfacePairStatistics* oStatistics = nullptr);
