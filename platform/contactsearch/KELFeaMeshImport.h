// Import of part geometry from mesh files: the surfaces of one part, as triangle meshes for the
// contact search.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KELFeaModelSearch.h"

struct KELFeaImportedSurface {
  std::string name;
  KELFeaTriangleMesh mesh;
};

// Reads the surfaces of one part from a file, by its extension (case ignored): ".stl" (ASCII or
// binary) or ".obj" (Wavefront). A surface that its file leaves unnamed takes the file's stem.
// S_OK; E_INVALIDARG for another extension; E_FAIL when the file cannot be read or is not a
// well-formed mesh, with the reason in oError when given. oSurfaces is cleared first and holds
// nothing after a failure.
KELFEA_PLATFORM_EXPORT HRESULT KELFeaImportMeshFile(const std::string& iPath,
                                                    std::vector<KELFeaImportedSurface>& oSurfaces,
                                                    std::string* oError = nullptr);

// STL from its bytes: binary when the size matches the triangle count of the header, else ASCII
// with one surface per solid (named after it). Vertices that repeat exactly are shared; facet
// normals are not read, the corner order gives the outward side.
KELFEA_PLATFORM_EXPORT HRESULT KELFeaReadStl(std::string_view iBytes,
                                             std::vector<KELFeaImportedSurface>& oSurfaces,
                                             std::string* oError = nullptr);

// Wavefront OBJ from its text: one surface per group (or object), groups of the same name joined;
// faces before any group form the surface "default". Faces of more than three corners are split
// into a fan from their first corner; points, lines and materials are not read.
KELFEA_PLATFORM_EXPORT HRESULT KELFeaReadObj(std::string_view iText,
                                             std::vector<KELFeaImportedSurface>& oSurfaces,
                                             std::string* oError = nullptr);
