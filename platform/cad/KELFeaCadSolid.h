// Volume meshing of a solid of the CAD import, behind this header. The mesher is a library of
// its own (KELFeaCadMesher) under another licence than the platform's: only the reader process
// of the STEP import (KELFeaCadImport.cpp) calls it, and nothing here is installed. The kernel's
// types stay out of the header, as they stay out of the import's.
#pragma once

#include <cstddef>
#include <string>

#include "KELFeaCadMesher_export.h"
#include "KELFeaSolidMesh.h"
#include "ZUMTypes.h"

// Without a size given, each solid is meshed with elements of at most this share of its bounding
// box's diagonal, and finer along curved faces: kKELFeaCadSolidElementsPerCircle elements around
// a full turn of a curve or face, whatever its radius.
inline constexpr double kKELFeaCadSolidRelativeSize = 1.0 / 20.0;
inline constexpr double kKELFeaCadSolidElementsPerCircle = 12.0;

// The most tetrahedra a solid may be estimated to mesh into (its volume over that of a regular
// tetrahedron of the element size): a size far too small for the part is refused before the
// mesher runs for hours.
inline constexpr double kKELFeaCadSolidElementLimit = 20.0e6;

struct KELFeaCadSolidSettings {
  int nodesPerElement = 10;  // 4 or 10
  double size = 0.0;         // largest element edge in the solid's own coordinates; 0: relative
};

// Meshes the volume of the solid at iSolid (the kernel's shape of one solid, in its own
// coordinates) into oMesh, in the same coordinates: tetrahedra in the solver's node order, and one
// surface per face of the solid in the order the import numbers them (the kernel's map of its
// faces), names left empty for the caller, each the element faces on that face. The mesher's
// surfaces are matched to the faces by each one's area and centroid, and the faces of the volume
// mesh on each surface are checked to be exactly its triangles. S_OK, or E_FAIL with the reason
// in oError (the reason alone: the caller names the part); the mesher's messages go to its log,
// never to a terminal. Quadratic elements that the middle nodes on curved faces would turn inside
// out get straight edges instead; oStraightened counts them.
KELFEA_CAD_MESHER_EXPORT HRESULT KELFeaCadMeshSolid(const void* iSolid,
                                                    const KELFeaCadSolidSettings& iSettings,
                                                    KELFeaSolidMesh& oMesh, size_t& oStraightened,
                                                    std::string* oError);

// A mesh made by KELFeaCadMeshSolid moved by the placement iPlace (a rotation and translation,
// row by row: three rows of four numbers) and then scaled by iScale into the model's coordinates.
// A placement that mirrors turns every element back to a positive volume and keeps each surface
// on the same element faces.
KELFEA_CAD_MESHER_EXPORT void KELFeaCadPlaceSolid(const double (&iPlace)[12], double iScale,
                                                  KELFeaSolidMesh& ioMesh);
