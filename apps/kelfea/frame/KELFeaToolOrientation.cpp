/*
 * Finds triangles that face the wrong way, words the findings as warnings and, on request, turns
 * those triangles over. KELFeaToolCheckOrientation takes one report on a ready query and uses it
 * for the warnings, the counts and the fix. KELFeaToolCheckModelOrientation builds that query from
 * a model, then compares each mesh with a copy made beforehand to decide what to write back. Index
 * k means the same surface in the query, labels, meshes and copies.
 */
#include "KELFeaToolOrientation.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "KELFeaContactManager.h"
#include "KELFeaMeshOrientation.h"

std::string KELFeaToolOrientation::Turned() const {
  // The surface count alone decides whether there is any text. One of each gives "turned over 1
  // triangle of 1 surface".
  if (turnedSurfaces == 0)
    return "";
  return "turned over " + std::to_string(turnedTriangles) +
         (turnedTriangles == 1 ? " triangle" : " triangles") + " of " +
         std::to_string(turnedSurfaces) + (turnedSurfaces == 1 ? " surface" : " surfaces");
}

KELFeaToolOrientation KELFeaToolCheckOrientation(const KELFeaSurfacePairQuery& iQuery,
                                                 const std::vector<KELFeaToolSurfaceLabel>& iLabels,
                                                 std::span<KELFeaTriangleMesh* const> ioFix) {
  KELFeaToolOrientation result;
  const std::vector<KELFeaPartOrientation> report = KELFeaCheckOrientation(iQuery);
  std::string open;
  char volume[32];
  for (const KELFeaPartOrientation& part : report) {
    // The part takes its name from its first surface's label, so it needs at least one.
    if (part.surfaces.empty())
      continue;
    const std::string& name = iLabels[part.surfaces.front().surface].part;
    if (!part.closed)
      open += (open.empty() ? "" : ", ") + name;
    if (part.InsideOut()) {
      std::snprintf(volume, sizeof volume, "%g", part.volume);
      result.warnings.push_back("part '" + name + "' is inside out (the volume it encloses is " +
                                volume + ")");
      // Skips the lines per surface, so an inside-out part gets one warning however many surfaces
      // it has.
      continue;
    }
    for (const KELFeaSurfaceOrientation& s : part.surfaces) {
      if (!s.inverted.empty()) {
        const KELFeaToolSurfaceLabel& label = iLabels[s.surface];
        result.warnings.push_back("surface '" + label.part + "/" + label.surface + "' has " +
                                  std::to_string(s.inverted.size()) + " of " +
                                  std::to_string(s.triangles) + " triangles facing into its part");
      }
    }
  }
  if (!open.empty())
    result.warnings.push_back(
        "not closed, so their open pieces were not checked for orientation: " + open);
  if (!ioFix.empty()) {
    // Counted before the fix runs and over every part, including the inside-out ones that the loop
    // above left early.
    for (const KELFeaPartOrientation& part : report) {
      for (const KELFeaSurfaceOrientation& s : part.surfaces)
        result.turnedTriangles += s.inverted.size();
    }
    result.turnedSurfaces = KELFeaFixOrientation(report, ioFix);
  }
  return result;
}

KELFeaToolOrientation KELFeaToolCheckModelOrientation(
    KELFeaModel& ioModel, const std::function<std::string(const ZUMBaseUnknown_var&)>& iName,
    bool iFix) {
  KELFeaSearchSurfaces searched;
  KELFeaCollectSearchSurfaces(ioModel.Product(), searched);
  KELFeaSurfacePairQuery query;
  std::vector<KELFeaToolSurfaceLabel> labels;
  std::vector<KELFeaTriangleMesh*> meshes;
  // Filled only with iFix: the fix works on the searched meshes through these pointers, so the
  // copies keep the earlier corner order.
  std::vector<KELFeaTriangleMesh> before;
  for (size_t k = 0; k < searched.surfaces.size(); ++k) {
    query.surfaces.push_back({searched.parts[k], searched.meshes[k].get()});
    labels.push_back({iName(ZUMBaseUnknown_var(searched.owners[k])),
                      iName(ZUMBaseUnknown_var(searched.surfaces[k]))});
    meshes.push_back(searched.meshes[k].get());
    if (iFix)
      before.push_back(*searched.meshes[k]);
  }
  KELFeaToolOrientation result = KELFeaToolCheckOrientation(
      query, labels,
      iFix ? std::span<KELFeaTriangleMesh* const>(meshes) : std::span<KELFeaTriangleMesh* const>());
  if (!iFix)
    return result;
  // Only the meshes that changed go back, and only what the model took counts as turned.
  result.turnedTriangles = 0;
  result.turnedSurfaces = 0;
  for (size_t k = 0; k < meshes.size(); ++k) {
    if (meshes[k]->triangles == before[k].triangles)
      continue;
    KELIFeaSurfaceMesh_var surface(searched.surfaces[k]);
    // A null surface counts as a failure and gets the same warning as one that refuses its mesh.
    const HRESULT hr = !surface ? E_FAIL : surface->SetMesh(*meshes[k]);
    if (FAILED(hr)) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
      result.warnings.push_back("surface '" + labels[k].part + "/" + labels[k].surface +
                                "' did not take its turned mesh (" + code +
                                "): it faces as before");
      continue;
    }
    ++result.turnedSurfaces;
    // Three consecutive indices make a triangle: {0,1,2, 2,1,3} against {0,2,1, 2,1,3} counts one.
    // Reading the new mesh at t relies on the fix keeping the list's length.
    for (size_t t = 0; t + 2 < before[k].triangles.size(); t += 3) {
      if (!std::equal(before[k].triangles.begin() + t, before[k].triangles.begin() + t + 3,
                      meshes[k]->triangles.begin() + t))
        ++result.turnedTriangles;
    }
  }
  return result;
}
