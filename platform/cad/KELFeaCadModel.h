// An imported assembly as a model: the text of a model file (docs/model-format.md) holding its
// parts and surfaces, and optionally the start of a bolted-joint study, so that an import gives
// exactly what a model file can express and loads like any other.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "KELFeaCadImport.h"
#include "KELFeaModel.h"

// What --analysis bolted sets up in a bolted joint beyond its steps and its general contact, by
// rules that docs/setup.md states: steel on every part, the pretension of each bolt in the
// Preload step, the clamp and the service load. Parts and surfaces are indices into the
// assembly's lists.
struct KELFeaCadBoltedStudy {
  struct Face {
    size_t part = 0;
    size_t surface = 0;
  };
  struct Bolt {
    size_t part = 0;
    size_t shank = 0;               // the shank's surface
    std::array<double, 3> point{};  // the middle of the shank, where its section lies
    std::array<double, 3> axis{};   // unit, from the head to the tip
    double diameter = 0.0;          // of the shank, in the model's unit
    double pretension = 0.0;        // N
  };
  bool known = false;       // the model's unit has a consistent unit system
  KELFeaMaterial steel;     // in that system
  std::vector<Bolt> bolts;  // in part order
  // Each nut bonded to its bolt, bore to shank (the thread), so that the pretension has a nut to
  // pull against; named "Thread NUT".
  struct Tie {
    std::string name;
    Face master;  // the bolt's shank
    Face slave;   // the nut's bore
  };
  std::vector<Tie> ties;
  std::optional<Face> clamped;
  std::optional<Face> loaded;
  std::array<double, 3> serviceLoad{};  // the total force on the loaded face, N
  // Where a rule found nothing, one sentence each; what it would have set is left out.
  std::vector<std::string> warnings;
};
KELFEA_CAD_EXPORT KELFeaCadBoltedStudy KELFeaCadPlanBoltedStudy(const KELFeaCadAssembly& iAssembly);

struct KELFeaCadModelOptions {
  // Adds what a bolted-joint study starts from: a mechanical cm-sequence "Bolted joint" with the
  // general static steps "Preload" (non-linear) and "Service", and a general contact created in
  // "Preload" (a resource, propagated into "Service") with a contact stabilization and an
  // interaction property of friction 0.1 (tangential behaviour on). Without it the model has
  // parts only.
  bool boltedAnalysis = false;
  // Empty: every surface carries its mesh inline. Otherwise each part names its OBJ file as
  // geometryDir + "/" + its entry of KELFeaCadGeometryFileNames, as the model file will read it
  // (relative to the model file's folder, or absolute).
  std::string geometryDir;
};

// The model file text. With meshes inline it is the canonical form (KELFeaSerializeModel gives
// the same text for the model it loads into).
KELFEA_CAD_EXPORT std::string KELFeaCadModelText(const KELFeaCadAssembly& iAssembly,
                                                 const KELFeaCadModelOptions& iOptions);

// The model itself (meshes inline).
KELFEA_CAD_EXPORT std::unique_ptr<KELFeaModel> KELFeaCadModel(const KELFeaCadAssembly& iAssembly,
                                                              bool iBoltedAnalysis);

// Wavefront OBJ text of a part: one group per surface, named after it, coordinates written so
// that they read back exactly.
KELFEA_CAD_EXPORT std::string KELFeaCadPartObj(const KELFeaCadPart& iPart);

// The longest stem of a geometry file name, in bytes: with ".obj", a number that makes it
// unique, and the hidden temporary names the writer puts beside it, the name still fits the
// file system's limit of 255 bytes.
constexpr size_t kKELFeaCadGeometryStemBytes = 200;

// A file name for each part's geometry file, in part order: an OBJ file, or for a part with a
// volume mesh a mesh file (".msh", KELFeaMshText), named by the same rule, the same for the same
// parts in every run: its name in lower case with every run of other characters than ASCII letters
// and digits as one
// "-" ("Bolt M12 (2)" gives "bolt-m12-2.obj"), "part.obj" for a name without any; a stem longer
// than kKELFeaCadGeometryStemBytes is cut and ends in "-" and 8 hex digits of a hash of the whole
// name; a stem that names a device on some systems (con, prn, aux, nul, com0 to com9, lpt0 to
// lpt9) gets "-part"; and a name taken by an earlier part is made unique by "-2", "-3", ...
// Names differ in more than letter case, so they stay apart on file systems that ignore it.
KELFEA_CAD_EXPORT std::vector<std::string> KELFeaCadGeometryFileNames(
    const KELFeaCadAssembly& iAssembly);

// Writes the model file iModelPath and, when iGeometryDir is not empty, one geometry file per part
// in that folder (its OBJ file, or its mesh file when it has a volume mesh) (created when missing;
// a relative name is taken from the current directory, as a user gives it), which the model then
// names relative to its own folder. Every file goes through the platform's safe writer, and with a
// geometry folder they land together, the model last: S_OK, or E_FAIL with the reason in oError,
// and then the model and the geometry files from before are as they were, and a folder the call
// created is gone.
KELFEA_CAD_EXPORT HRESULT KELFeaWriteCadModel(const KELFeaCadAssembly& iAssembly,
                                              bool iBoltedAnalysis, const std::string& iModelPath,
                                              const std::string& iGeometryDir,
                                              std::string* oError = nullptr);
