// Import of part geometry from mesh files: the surfaces of one part, as triangle meshes for the
// model loader and the contact search.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KELFeaTriangleMesh.h"
#include "ZUMTypes.h"

struct KELFeaImportedSurface {
  std::string name;
  KELFeaTriangleMesh mesh;
};

// Reads the surfaces of one part from a file, by its extension (case ignored): ".stl" (ASCII or
// binary) or ".obj" (Wavefront). A surface that its file leaves unnamed takes the file's stem.
// Only a regular file (or a link to one) is read: a directory, FIFO, device or socket is refused
// without waiting on it. S_OK; E_INVALIDARG for another extension; E_FAIL when the file is not a
// regular file, cannot be read or is not a well-formed mesh, with the reason in oError when given
// (the reason alone: the caller names the file). oSurfaces is cleared first and holds nothing
// after a failure.
KELFEA_PLATFORM_EXPORT HRESULT KELFeaImportMeshFile(const std::string& iPath,
                                                    std::vector<KELFeaImportedSurface>& oSurfaces,
                                                    std::string* oError = nullptr);

// STL from its bytes: binary when the size matches the triangle count of the header, else ASCII
// with one surface per solid (named after it). Vertices that repeat exactly are shared; facet
// normals are not read, the corner order gives the outward side. Lines of ASCII STL may end in
// LF, CR LF or a lone CR.
KELFEA_PLATFORM_EXPORT HRESULT KELFeaReadStl(std::string_view iBytes,
                                             std::vector<KELFeaImportedSurface>& oSurfaces,
                                             std::string* oError = nullptr);

// Wavefront OBJ from its text: one surface per group (or object), groups of the same name joined;
// faces before any group form the surface "default". A face of any number of corners n is split
// into a fan of n - 2 triangles from its first corner; faces of fewer than three corners, normals,
// texture coordinates, points, lines and materials are not read. Lines may end in LF, CR LF or a
// lone CR. A malformed vertex or face is refused with its line.
KELFEA_PLATFORM_EXPORT HRESULT KELFeaReadObj(std::string_view iText,
                                             std::vector<KELFeaImportedSurface>& oSurfaces,
                                             std::string* oError = nullptr);

// The bytes of the file iPath, which must be a regular file (or a link to one): a directory, FIFO,
// device or socket is refused without waiting on it or reading it. S_OK; E_FAIL with the reason
// alone in oError when given ("cannot open: ...", "is a directory", ...); oBytes is empty then.
KELFEA_PLATFORM_EXPORT HRESULT KELFeaReadMeshFileBytes(const std::string& iPath,
                                                       std::string& oBytes,
                                                       std::string* oError = nullptr);
