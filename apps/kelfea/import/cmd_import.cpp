// kelfea import ASSEMBLY.step -o MODEL.json: a STEP assembly as a model file, its parts with
// their meshed surfaces and, with --analysis bolted, the start of a bolted-joint study.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "KELFeaCadModel.h"
#include "KELFeaTool.h"
#include "KELFeaToolCad.h"

namespace {
// The option values as the parser stores them. Numbers stay text, so an empty string means the
// option was not given and the import's own default applies; Import does the converting and the
// range checks.
struct ImportArguments {
  std::string assembly;
  std::string out;
  std::string geometryDir;
  std::string deflection;
  std::string angle;
  std::string unit = "m";
  std::string analysis;
  std::string element;
  std::string size;
  bool solid = false;
  bool progress = false;
  bool strict = false;
};

// A positive finite number of an option, or a message naming the option.
bool PositiveNumber(const std::string& iOption, const std::string& iText, double& oValue) {
  // Stays 0 when std::stod throws, which then differs from the size of the text and leads to the
  // refusal below. This needs a text that is not empty, which the callers test first.
  std::size_t used = 0;
  try {
    // std::stod stops at the first character it cannot use, and used says how far it got: "0.5mm"
    // gives 3 of 5 characters and is refused by the comparison below.
    oValue = std::stod(iText, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The test is written as !(oValue > 0.0) so that NaN, which std::stod accepts as "nan", fails it
  // too; oValue <= 0.0 would let NaN through. The upper bound keeps out infinity.
  if (used != iText.size() || !(oValue > 0.0) || oValue > 1e300) {
    std::fprintf(stderr, "kelfea import: %s: '%s' is no positive number\n", iOption.c_str(),
                 iText.c_str());
    return false;
  }
  return true;
}

// What the bolted-joint study set up, by the rules of docs/setup.md.
void KELFeaToolPrintBoltedStudy(const KELFeaCadAssembly& iAssembly,
                                const KELFeaCadBoltedStudy& iStudy) {
  // Turns the part and surface indices of a face into "part/surface". They are used without a
  // range check, so the study must have been planned from this same assembly.
  auto face = [&](const KELFeaCadBoltedStudy::Face& iFace) {
    const KELFeaCadPart& part = iAssembly.parts[iFace.part];
    return part.name + "/" + part.surfaces[iFace.surface].name;
  };
  // Takes newtons and keeps four significant digits: 12500 N prints as "12.5 kN".
  auto kN = [](double iNewtons) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g kN", iNewtons / 1000.0);
    return std::string(text);
  };
  if (iStudy.known)
    std::printf("  material: Steel on every part\n");
  for (const KELFeaCadBoltedStudy::Tie& tie : iStudy.ties)
    std::printf("  thread (Preload): %s bonded to %s\n", face(tie.slave).c_str(),
                face(tie.master).c_str());
  if (iStudy.clamped)
    std::printf("  clamp (Preload): %s\n", face(*iStudy.clamped).c_str());
  for (const KELFeaCadBoltedStudy::Bolt& bolt : iStudy.bolts)
    std::printf("  pretension (Preload): %s on %s, across its shank\n", kN(bolt.pretension).c_str(),
                iAssembly.parts[bolt.part].name.c_str());
  if (iStudy.loaded) {
    // The load is a vector and its length is printed, without the direction: (3000, 4000, 0) N
    // shows as "5 kN".
    const auto& f = iStudy.serviceLoad;
    std::printf("  service load (Service): %s on %s\n",
                kN(std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2])).c_str(),
                face(*iStudy.loaded).c_str());
  }
}

// Works in stages: check the options, import and mesh the STEP file, plan the study, check the
// geometry file names, write, then report on stdout. The option checks come before the import, so
// a mistyped option does not cost a long read first. The refusals up to the write leave no model
// file behind.
int Import(const ImportArguments& iArgs) {
  KELFeaToolPlaces places("import");
  // The input is registered before the outputs, so that the Write and WriteInto calls that follow
  // can compare their paths with it.
  places.Read(iArgs.assembly, "the assembly");
  if (!places.Write("-o", iArgs.out))
    return kKelfeaExitBadInput;
  if (!iArgs.geometryDir.empty() && !places.WriteInto("--geometry-dir", iArgs.geometryDir))
    return kKelfeaExitBadInput;

  KELFeaCadImportOptions options;
  options.unit = iArgs.unit;
  double metres = 0.0;
  // Tests that the unit name is known before the import begins; the options carry the name itself,
  // not the scale.
  if (!KELFeaCadUnitScale(options.unit, metres)) {
    std::fprintf(stderr, "kelfea import: --unit: '%s' is no unit (%s)\n", options.unit.c_str(),
                 KELFeaLengthUnitNames().c_str());
    return kKelfeaExitBadInput;
  }
  // Left alone when the option is missing, so that the default, which the help text describes as
  // relative to each part's size, stays in force.
  if (!iArgs.deflection.empty()) {
    double value = 0.0;
    if (!PositiveNumber("--deflection", iArgs.deflection, value))
      return kKelfeaExitBadInput;
    options.linearDeflection = value;
  }
  // The angle is read straight into the options field, which keeps its default when the option is
  // empty because the second half of the condition is then not evaluated.
  if (!iArgs.angle.empty() && !PositiveNumber("--angle", iArgs.angle, options.angularDeflection))
    return kKelfeaExitBadInput;
  // Refused rather than ignored, since the user would otherwise believe the setting had taken
  // effect. When both options are given the message names --element.
  if (!iArgs.solid && (!iArgs.element.empty() || !iArgs.size.empty())) {
    std::fprintf(stderr, "kelfea import: %s: only a solid import has elements (add --solid)\n",
                 iArgs.element.empty() ? "--size" : "--element");
    return kKelfeaExitBadInput;
  }
  if (iArgs.solid) {
    KELFeaCadSolidOptions solid;
    // An empty text and "tet10" both pass through without setting anything, so the default of
    // KELFeaCadSolidOptions decides for them. The parser does not check the element kind, so an
    // unknown one is refused here.
    if (iArgs.element == "tet4") {
      solid.nodesPerElement = 4;
    } else if (!iArgs.element.empty() && iArgs.element != "tet10") {
      std::fprintf(stderr, "kelfea import: --element: '%s' is no element kind (tet10, tet4)\n",
                   iArgs.element.c_str());
      return kKelfeaExitBadInput;
    }
    if (!iArgs.size.empty()) {
      double value = 0.0;
      if (!PositiveNumber("--size", iArgs.size, value))
        return kKelfeaExitBadInput;
      solid.size = value;
    }
    // A volume mesh does not fit in a model file: each part's goes into a mesh file of its own.
    if (iArgs.geometryDir.empty()) {
      std::fprintf(stderr,
                   "kelfea import: --solid: each part's volume mesh is written into a file of its "
                   "own: give --geometry-dir DIR\n");
      return kKelfeaExitBadInput;
    }
    // Set only after all solid checks have passed; without --solid the member keeps its default
    // and the checks for element and size have already refused stray options.
    options.solid = solid;
  }

  KELFeaCadAssembly assembly;
  // The strict flag goes along so that warnings of the import itself are refused within this call.
  // Warnings of the study plan arise later and have their own test below.
  if (!KELFeaToolImportStep("import", iArgs.assembly, options, iArgs.progress, assembly,
                            iArgs.strict))
    return kKelfeaExitBadInput;
  // Where a rule of the bolted-joint study finds nothing, the model lacks what it would have
  // set: a warning like the import's own, which --strict refuses alike.
  const bool bolted = iArgs.analysis == "bolted";
  // Without --analysis bolted a default study stands in, so the warning loop and the strict test
  // need no branch of their own.
  const KELFeaCadBoltedStudy study =
      bolted ? KELFeaCadPlanBoltedStudy(assembly) : KELFeaCadBoltedStudy();
  for (const std::string& warning : study.warnings)
    std::fprintf(stderr, "kelfea import: warning: --analysis bolted: %s\n", warning.c_str());
  // Comes after the loop, so the user sees all the study's warnings in one run, and before
  // KELFeaWriteCadModel, so a refused file writes nothing.
  if (iArgs.strict && !study.warnings.empty()) {
    const std::size_t n = study.warnings.size();
    std::fprintf(stderr, "kelfea import: %s: refused (--strict): %zu %s\n", iArgs.assembly.c_str(),
                 n, n == 1 ? "warning" : "warnings");
    return kKelfeaExitBadInput;
  }
  // The geometry files are known once the parts are: each is checked against the input, -o and
  // the others before anything is written. A folder that does not exist yet holds none of
  // them, and the names are unique among themselves.
  if (!iArgs.geometryDir.empty() && std::filesystem::is_directory(iArgs.geometryDir)) {
    for (const std::string& name : KELFeaCadGeometryFileNames(assembly)) {
      const std::string path = (std::filesystem::path(iArgs.geometryDir) / name).string();
      if (!places.Write("--geometry-dir", path))
        return kKelfeaExitBadInput;
    }
  }
  std::string error;
  // The writer receives a flag, not the study planned above, which serves the warnings and the
  // closing report. Both must follow the same rules for that report to describe what is in the
  // file.
  if (FAILED(KELFeaWriteCadModel(assembly, iArgs.analysis == "bolted", iArgs.out, iArgs.geometryDir,
                                 &error))) {
    std::fprintf(stderr, "kelfea import: %s\n", error.c_str());
    return kKelfeaExitBadInput;
  }
  long long triangles = 0;
  std::size_t surfaces = 0;
  // The assembly's box tells a unit gone wrong at a glance: a joint of 100 m, or of 0.1 mm.
  double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  // The box starts inside out, so the first vertex replaces both bounds. If there is no vertex,
  // low stays above high, which the report tests before printing the extent.
  double high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const KELFeaCadPart& part : assembly.parts) {
    surfaces += part.surfaces.size();
    for (const KELFeaImportedSurface& surface : part.surfaces) {
      triangles += surface.mesh.TriangleCount();
      const std::vector<double>& v = surface.mesh.vertices;
      // The vertices are a flat list x, y, z, x, y, z. The bound i + 2 keeps the read inside the
      // list even if the last triple is incomplete: with 7 numbers, i takes 0 and 3 but not 6.
      for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
        for (int k = 0; k < 3; ++k) {
          low[k] = std::min(low[k], v[i + static_cast<std::size_t>(k)]);
          high[k] = std::max(high[k], v[i + static_cast<std::size_t>(k)]);
        }
      }
    }
  }
  std::printf("%s: %zu parts, %zu surfaces, %lld triangles, in %s", iArgs.assembly.c_str(),
              assembly.parts.size(), surfaces, triangles, assembly.unit.c_str());
  // Four digits, written out in full: the mesh's chords stop short of a curved face's extremes.
  auto digits = [](double iValue) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", iValue);
    // The first pass rounds but may choose exponent form, so the rounded text is read back and
    // printed with room for ten digits: 12345.6 becomes "1.235e+04", then "12350". strtod runs
    // before snprintf writes, so reusing the buffer does not disturb the input.
    std::snprintf(text, sizeof text, "%.10g", std::strtod(text, nullptr));
    return std::string(text);
  };
  // False when no surface had a vertex; the extent is then left out instead of printing
  // infinities.
  if (low[0] <= high[0])
    std::printf(", within %s x %s x %s %s", digits(high[0] - low[0]).c_str(),
                digits(high[1] - low[1]).c_str(), digits(high[2] - low[2]).c_str(),
                assembly.unit.c_str());
  std::printf("\n");
  for (const KELFeaCadPart& part : assembly.parts) {
    if (part.solid)
      std::printf("  %s: %zu surfaces, %lld tet%d elements, %lld nodes\n", part.name.c_str(),
                  part.surfaces.size(), static_cast<long long>(part.solid->ElementCount()),
                  part.solid->nodesPerElement, static_cast<long long>(part.solid->NodeCount()));
    else
      std::printf("  %s: %zu surfaces\n", part.name.c_str(), part.surfaces.size());
  }
  std::printf("written: %s%s\n", iArgs.out.c_str(),
              iArgs.analysis == "bolted" ? " (with a bolted-joint study: Preload, Service)" : "");
  if (bolted)
    KELFeaToolPrintBoltedStudy(assembly, study);
  return 0;
}

KELFeaToolRun Define(CLI::App& ioCommand) {
  // The parser fills these fields after Define has returned, and the returned function reads them
  // later still. Sharing ownership with the lambda keeps the struct alive for both; a local
  // variable would leave the options writing into a dead object.
  auto args = std::make_shared<ImportArguments>();
  KELFeaToolArgument(ioCommand, "ASSEMBLY.step", args->assembly, "the STEP file");
  // Since the parser insists on -o, Import uses the path without testing for an empty one.
  KELFeaToolOption(ioCommand, "-o", args->out, "the model file to write")->required();
  KELFeaToolOption(ioCommand, "--geometry-dir", args->geometryDir,
                   "write one OBJ file per part into this folder instead of inline meshes (with "
                   "--solid, one mesh file per part)");
  KELFeaToolOption(ioCommand, "--deflection", args->deflection,
                   "largest distance of a triangle from its face, in the model unit, for every "
                   "part (at least 1e-9 m); by default 0.001 of each part's size, from 0.1 mm "
                   "to 1 mm; one whose mesh is estimated beyond 20 million triangles is refused "
                   "before meshing");
  KELFeaToolOption(ioCommand, "--angle", args->angle,
                   "largest angle between neighbouring triangles along a curve, in radians "
                   "(default 0.5)");
  KELFeaToolOption(ioCommand, "--unit", args->unit,
                   "the model's length unit, stated in the model file (the contact search "
                   "takes its clearance in it): m (default), cm, mm, um, in, ft");
  // The parser refuses any word but "bolted", so Import can treat every other value, which can
  // then only be empty, as no study.
  KELFeaToolOption(ioCommand, "--analysis", args->analysis,
                   "bolted: add a bolted-joint study (steps Preload and Service, a general "
                   "contact)")
      ->check(CLI::IsMember({"bolted"}));
  KELFeaToolFlag(ioCommand, "--solid", args->solid,
                 "mesh every part's volume into tetrahedra too, written as one mesh file (.msh) "
                 "per part into --geometry-dir; each surface is then the element faces on it");
  KELFeaToolOption(ioCommand, "--element", args->element,
                   "with --solid: tet10 (quadratic, default) or tet4 (linear)");
  KELFeaToolOption(ioCommand, "--size", args->size,
                   "with --solid: largest element edge in the model unit, for every part; by "
                   "default a twentieth of each part's size (its box's diagonal), finer along "
                   "curved faces (12 elements to a full circle)");
  KELFeaToolFlag(ioCommand, "--strict", args->strict,
                 "refuse the file, writing nothing, when the import gives any warning (something "
                 "left out or found faulty)");
  KELFeaToolFlag(ioCommand, "--progress", args->progress,
                 "report the progress of reading and meshing on stderr from the start; "
                 "without it, an import reports it once it has taken a second");
  return [args] { return Import(*args); };
}

// Constructing this object adds the command to the list that main searches. It happens during
// static initialisation, so no other file has to name the command; Define is stored as a pointer
// for later use.
const KELFeaToolRegistration kImport(
    {"import",
     "import ASSEMBLY.step -o MODEL.json [--geometry-dir DIR] [--deflection D] [--angle A] "
     "[--unit U] [--analysis bolted] [--solid [--element tet10|tet4] [--size S]] [--strict] "
     "[--progress]",
     "a STEP assembly as a model file (parts, surfaces, meshes)", &Define});
}  // namespace
