// The geometric search behind KELFeaContactManager::SearchContacts: pairs of surfaces of
// different parts that lie in front of each other within a clearance, facing each other, with no
// other surface between them (docs/contact-search.md).
#pragma once

#include <cstdint>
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
  // The smallest distance between triangles of the pair that take part (0 where they touch or
  // cross); for an interference fit minus its depth.
  double gap = 0.0;
  // The common area: where the two surfaces overlap, each in front of the other within the
  // clearance and hidden by no nearer surface, measured in the view halfway between their
  // normals (the true area of contact for faces that lie parallel). It does not depend on how
  // either side is meshed.
  double area = 0.0;
  // How deep the two solids overlap where their faces lie behind each other within the clearance
  // (an interference fit: a tab pressed into a slot, a screw in a smaller hole), beyond what the
  // faceting of curved faces explains; 0 for a pair that touches or lies apart. The pair's gap is
  // then its negative.
  double interference = 0.0;
};

// A pair whose common area is smaller than a square of this fraction of the clearance is no
// contact: it is a point, such as two faces that overlap by a sliver at a corner, and it would be
// gone with a shift of the parts well within the clearance. Being a length of the geometry, not
// of the meshes, the same faces give the same pairs however finely they are meshed, and in
// whatever unit (the clearance is in the model's).
inline constexpr double kKELFeaNegligibleContactSize = 0.5;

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
  int64_t hiddenPairs = 0;       // of those, wholly hidden by a nearer surface
  int64_t negligiblePairs = 0;   // surface pairs dropped for a negligible common area
  // Triangle pairs behind each other that a face of their own parts between them shows to be
  // back to back (no overlap of solids), dropped whole.
  int64_t backToBackPairs = 0;
  int64_t interferencePairs = 0;  // surface pairs found with an interference
};

// The triangles of one pair that take part in it (a common area with the other side that is not
// wholly hidden), as indices into the triangles of each side's mesh, ascending.
struct KELFeaPairTriangles {
  std::vector<int32_t> master;
  std::vector<int32_t> slave;
};

// The same search with a result code, a chosen broad phase (null: the tree broad phase that
// KELFeaFindSurfacePairs uses) and optional statistics. oPairs is cleared first. Answers
// E_INVALIDARG for a clearance that is negative or not a finite number or a facing angle that is
// not a finite number (nothing searched), E_FAIL when the broad phase cannot run (no pairs),
// S_FALSE when triangles had to be skipped as invalid (the others were searched), else S_OK.
// With oTriangles, entry k of it receives the triangles of pair k (it is emptied on failure);
// collecting them costs a pass over the triangle pairs in contact, so ask only when needed.
KELFEA_PLATFORM_EXPORT HRESULT KELFeaSearchSurfacePairs(
    const KELFeaSurfacePairQuery& iQuery, KELFeaBroadPhase* ipBroadPhase,
    std::vector<KELFeaSurfacePairFound>& oPairs, KELFeaSurfacePairStatistics* oStatistics = nullptr,
    std::vector<KELFeaPairTriangles>* oTriangles = nullptr);
