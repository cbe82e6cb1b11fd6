// An imported assembly as a model: the text of a model file (docs/model-format.md) holding its
// parts and surfaces, and optionally the start of a bolted-joint study, so that an import gives
// exactly what a model file can express and loads like any other.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "KELFeaCadImport.h"
#include "KELFeaModel.h"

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

// A file name for each part's OBJ file, in part order: its name in lower case with every run of
// other characters than letters and digits as one "-" ("Bolt M12 (2)" gives "bolt-m12-2.obj"),
// "part.obj" for a name without any, made unique by "-2", "-3", ...
KELFEA_CAD_EXPORT std::vector<std::string> KELFeaCadGeometryFileNames(
    const KELFeaCadAssembly& iAssembly);

// Writes the model file iModelPath and, when iGeometryDir is not empty, one OBJ file per part in
// that folder (created when missing; a relative name is taken from the current directory, as a
// user gives it), which the model then names relative to its own folder. Every file goes through
// the platform's safe writer. S_OK, or E_FAIL with the reason in oError (files written before
// the failure stay).
KELFEA_CAD_EXPORT HRESULT KELFeaWriteCadModel(const KELFeaCadAssembly& iAssembly,
                                              bool iBoltedAnalysis, const std::string& iModelPath,
                                              const std::string& iGeometryDir,
                                              std::string* oError = nullptr);
