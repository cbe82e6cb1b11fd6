// The orientation check that the commands which search a model's surfaces run first: the search
// takes a triangle's corner order for its outward side, so a part exported inside out, or a
// surface facing into its part, loses its contacts without a word unless this says so.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "KELFeaModel.h"
#include "KELFeaSurfacePairSearch.h"

// How a surface of the query is named in the warnings: its part and its own name.
struct KELFeaToolSurfaceLabel {
  std::string part;
  std::string surface;
};

// What the check found, as lines of text without the command's name, and what the fix turned.
struct KELFeaToolOrientation {
  // "part 'Lid' is inside out (the volume it encloses is -1)", "surface 'Base/Top' has 2 of 2
  // triangles facing into its part", "not closed, so their open pieces were not checked for
  // orientation: Plate, Block".
  std::vector<std::string> warnings;
  std::size_t turnedTriangles = 0;
  int turnedSurfaces = 0;
  // "turned over 12 triangles of 6 surfaces"; empty when nothing was turned.
  std::string Turned() const;
};

// Checks the surfaces of iQuery (iLabels[k] names surface k). With ioFix (ioFix[k] the mesh of
// surface k, the one the query points to or a copy of it), turns over what it found inverted.
KELFeaToolOrientation KELFeaToolCheckOrientation(const KELFeaSurfacePairQuery& iQuery,
                                                 const std::vector<KELFeaToolSurfaceLabel>& iLabels,
                                                 std::span<KELFeaTriangleMesh* const> ioFix = {});

// The same on the surfaces of the model's product that a search looks at, named by iName; with
// iFix the turned meshes go back into the model's surfaces, so that the services' own searches
// and a saved model get them. A surface that refuses its mesh is named among the warnings.
KELFeaToolOrientation KELFeaToolCheckModelOrientation(
    KELFeaModel& ioModel, const std::function<std::string(const ZUMBaseUnknown_var&)>& iName,
    bool iFix);
