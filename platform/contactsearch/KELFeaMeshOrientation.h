// Which way the triangles of each part face: the contact search takes the corner order for the
// outward side, so a part exported inside out, or a surface whose normals point into its own
// part, finds the wrong pairs without a word. These checks say so, and turn over what is
// plainly inverted.
#pragma once

#include <span>
#include <vector>

#include "KELFeaSurfacePairSearch.h"

struct KELFeaSurfaceOrientation {
  int surface = 0;        // index into the query's surfaces
  int32_t triangles = 0;  // its triangles with whole, finite corners
  // Of them, those whose normals point into their part, ascending (triangle indices of the
  // mesh). Judged only on closed pieces of the part (see KELFeaPartOrientation).
  std::vector<int32_t> inverted;
};

struct KELFeaPartOrientation {
  int part = 0;  // the part number of the query
  // The part's triangles, across all its surfaces, enclose volumes without a gap: every edge is
  // shared by exactly two triangles (corners matched by their coordinates), and they can all be
  // turned one way. Only such pieces say which side is inside; a part with open or tangled
  // pieces is judged on its closed pieces alone.
  bool closed = false;
  // The volume its closed pieces enclose with the normals as they stand: negative when the part
  // is inside out (a hollow part's cavity counts negative, as it should). Where some triangles
  // of a piece disagree with the others, the figure is only a sum, measured from the piece's
  // first corner; the inverted triangles say what is wrong.
  double volume = 0.0;
  std::vector<KELFeaSurfaceOrientation> surfaces;  // in query order

  // Closed, and every triangle of the part points inwards.
  bool InsideOut() const {
    if (!closed) {
      return false;
    }
    for (const KELFeaSurfaceOrientation& s : surfaces) {
      if (s.inverted.size() != static_cast<size_t>(s.triangles)) {
        return false;
      }
    }
    return true;
  }
};

// One entry per part of the query (in the order of their first surface); surfaces without a
// mesh take no part.
KELFEA_PLATFORM_EXPORT std::vector<KELFeaPartOrientation> KELFeaCheckOrientation(
    const KELFeaSurfacePairQuery& iQuery);

// Reverses the corner order of the given triangles of the mesh (indices out of range are
// ignored), so that their normals point the other way.
KELFEA_PLATFORM_EXPORT void KELFeaTurnOver(KELFeaTriangleMesh& ioMesh,
                                           std::span<const int32_t> iTriangles);

// Turns over the triangles that the check found inverted; ioMeshes[k] is the mesh of the query's
// surface k (the one checked). Answers how many surfaces changed.
KELFEA_PLATFORM_EXPORT int KELFeaFixOrientation(const std::vector<KELFeaPartOrientation>& iReport,
                                                std::span<KELFeaTriangleMesh* const> ioMeshes);
