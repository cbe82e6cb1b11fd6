// Volume meshes in the mesh file format 4.1 (ASCII) that the meshing and viewing tools of the
// ecosystem read: one volume entity per part, one surface entity per surface of the part, each a
// physical group named after its surface.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "KELFeaSolidMesh.h"

// The text of iMesh as a mesh file of format 4.1: the tetrahedra (4 or 10 nodes) of the volume
// and, per surface, its element faces as triangles (3 or 6 nodes) in a physical group of the
// surface's name. The part's name goes into the volume's physical group.
KELFEA_PLATFORM_EXPORT std::string KELFeaMshText(const KELFeaSolidMesh& iMesh,
                                                 const std::string& iPartName);

// A mesh file that cannot be read: why, and the line (from 1; 0 when no line is at fault).
class KELFEA_PLATFORM_EXPORT KELFeaMshError : public std::runtime_error {
 public:
  KELFeaMshError(const std::string& iMessage, int iLine)
      : std::runtime_error(iMessage), line(iLine) {}
  int line;
};

// Reads the text of a mesh file of format 4.1 as KELFeaMshText writes it (and as the mesher
// writes one of a single volume): throws KELFeaMshError for anything else.
KELFEA_PLATFORM_EXPORT KELFeaSolidMesh KELFeaParseMsh(std::string_view iText);

// The same for the file iPath, which must be a regular file (or a link to one), as the model
// loader reads a part's geometry file: a file that cannot be read is a KELFeaMshError of line 0
// with the reason alone ("cannot open: No such file or directory", "is a directory", ...).
KELFEA_PLATFORM_EXPORT KELFeaSolidMesh KELFeaReadMshFile(const std::string& iPath);
