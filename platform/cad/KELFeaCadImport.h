// CAD import: a STEP assembly (AP203, AP214, AP242) read into parts, each a solid of the flattened
// assembly with its placement applied, and their named surfaces (one per B-rep face) as triangle
// meshes in model units. The geometry kernel stays behind this header: nothing here names one of
// its types, so the tool and the tests include it like any other platform header.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KELFeaCad_export.h"
#include "KELFeaMeshImport.h"
#include "KELFeaSolidMesh.h"

// One solid of the assembly.
struct KELFeaCadPart {
  // The product's name; instances of one product numbered "Bolt M12 (1)", "Bolt M12 (2)", ... in
  // assembly order; products of one name in different sub-assemblies prefixed with the path of
  // their sub-assemblies ("Frame/Plate"); the solids of a product that holds several as
  // "Product/Solid N" (or the solid's own name). Unique within the assembly.
  std::string name;
  // One per B-rep face that meshed, in the solid's face order: the face's name in the file, else
  // "Face N" with N counted from 1 over all faces of the solid (faces left out keep their
  // number). Unique within the part.
  std::vector<KELFeaImportedSurface> surfaces;
  // With a solid import (KELFeaCadImportOptions::solid), the part's volume mesh, its surfaces
  // those above in their order, and each of the surfaces above then made of exactly the element
  // faces of its surface here (KELFeaSolidMesh::SurfaceTriangles).
  std::optional<KELFeaSolidMesh> solid = std::nullopt;
};

// Wall-clock seconds of the phases of one import.
struct KELFeaCadImportTimes {
  double read = 0.0;     // parsing the file and building its shapes and assembly structure
  double mesh = 0.0;     // tessellating every face, in parallel
  double convert = 0.0;  // flattening, naming, placing and copying the triangles out
  double release = 0.0;  // the kernel letting its document, shapes and meshes go
};

struct KELFeaCadAssembly {
  std::vector<KELFeaCadPart> parts;
  // What was left out or found faulty, one sentence each: products that came in without a solid,
  // faces that do not mesh (by part and face name), faces that belong to no solid, entities the
  // reader or the transfer calls faulty (by entity and line), parts far from the median part's
  // size. Empty: everything of the file came in.
  std::vector<std::string> warnings;
  std::string unit;  // the model unit the coordinates are in ("m", "mm", ...)
  KELFeaCadImportTimes seconds;
};

// The smallest linear deflection used when none is given, in metres: a tenth of the contact
// search's clearance of 0.001 m, so that faceting moves no surface by more than that.
inline constexpr double kKELFeaCadDefaultDeflectionMetres = 1.0e-4;
// Without a deflection given, each solid is meshed at this share of its bounding box's diagonal,
// taken down to a step of 1, 2 or 5 times a power of ten and kept within the floor (the one
// above) and the ceiling below: a part of 100 m does not mesh at a tenth of a millimetre.
inline constexpr double kKELFeaCadRelativeDeflection = 1.0e-3;
inline constexpr double kKELFeaCadDeflectionFloorMetres = kKELFeaCadDefaultDeflectionMetres;
// The contact search's clearance: no surface moves by more than it.
inline constexpr double kKELFeaCadDeflectionCeilingMetres = 1.0e-3;
// A part more than this many times larger or smaller than the median part is warned about.
inline constexpr double kKELFeaCadSizeSpread = 1000.0;
// The angular deflection used when none is given, in radians.
inline constexpr double kKELFeaCadDefaultAngle = 0.5;

// A solid import: every part's volume meshed into tetrahedra.
struct KELFeaCadSolidOptions {
  int nodesPerElement = 10;  // 10 (quadratic, the default) or 4 (linear)
  // Largest element edge in model units, for every part; unset: relative to each part's size, a
  // twentieth of its bounding box's diagonal, finer along curved faces (12 elements to a full
  // circle, whatever its radius).
  std::optional<double> size;
};

struct KELFeaCadImportOptions {
  // Largest distance between a triangle and its face, in model units (see unit), for every
  // solid; unset: relative to each solid's size (KELFeaCadRelativeDeflection), from 0.1 mm for
  // parts up to about 20 cm to 1 mm for parts of a metre and more.
  std::optional<double> linearDeflection;
  // Largest angle between the normals of neighbouring triangles along a curve, in radians.
  double angularDeflection = kKELFeaCadDefaultAngle;
  // The model unit: "m" (the checker's unit), "cm", "mm", "um", "in" or "ft", the units a model
  // file states (KELFeaLengthUnitMetres). The file's own length unit is converted to it; the
  // contact search converts its clearance into it.
  std::string unit = "m";
  // Set: every part's volume is meshed too, and its surfaces are its volume mesh's element faces.
  std::optional<KELFeaCadSolidOptions> solid;
  // Called now and then with the fraction of the import done (0..1), from any thread but one
  // call at a time; may be empty.
  std::function<void(double)> progress;
};

// The default linear deflection of a solid whose bounding box has the diagonal iSizeMetres, in
// metres: kKELFeaCadRelativeDeflection of it, down to a step of 1, 2 or 5, within the floor and
// the ceiling.
KELFEA_CAD_EXPORT double KELFeaCadRelativeDeflection(double iSizeMetres);

// Metres per unit for a model unit name of KELFeaCadImportOptions::unit; false for another name
// (the model's own table, KELFeaLengthUnitMetres).
KELFEA_CAD_EXPORT bool KELFeaCadUnitScale(const std::string& iUnit, double& oMetres);

// Reads the STEP file iPath into oAssembly (cleared first; empty after a failure).
// S_OK; S_FALSE when something was left out (oAssembly.warnings says what); E_INVALIDARG for
// options out of range or a budget of the environment (KELFEA_STEP_TIME, KELFEA_STEP_MEMORY) that
// is no positive number (nothing read); E_FAIL when the file cannot be imported: it cannot be
// read, is empty, is not STEP, is truncated or does not parse, holds a number the kernel cannot
// hold, a reference to nothing or a length unit the reader does not know (refused with its
// line), holds no solids, would mesh beyond the
// triangle limit, or no face of it meshes, or, for a solid import, a part's volume cannot be
// meshed (the part named, the mesher's own words); or when the reader process that does the
// kernel's work crashed, ran past its time or memory budget, or ended without a whole result.
// oError, when given, receives the reason; for a failing file it begins with the path. The kernel's
// own messages are never printed; what matters of them ends up in oError. The kernel works in a
// child process forked for the import (docs/cad-import.md), so that nothing it does to a
// malformed file reaches the caller; imports run one at a time; meshing is parallel.
KELFEA_CAD_EXPORT HRESULT KELFeaImportStep(const std::string& iPath,
                                           const KELFeaCadImportOptions& iOptions,
                                           KELFeaCadAssembly& oAssembly,
                                           std::string* oError = nullptr);
