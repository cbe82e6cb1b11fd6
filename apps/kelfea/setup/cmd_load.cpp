// kelfea load MODEL.json --step S (--surface "Part/Face" | --at X,Y,Z)... (--fixed |
// --displacement X,Y,Z | --force FX,FY,FZ | --pressure P | --pretension F --bolt PART --section
// X,Y,Z,NX,NY,NZ | --gravity GX,GY,GZ) [--name NAME] [-o OUT.json]: a load or boundary condition
// created in a step of the mechanical cm-sequence, as the feature factory makes loads (relay
// Created in that step, Propagated in every later one), with the data a solver needs.
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "KELFeaTool.h"
#include "KELFeaToolModel.h"
#include "KELFeaToolSetup.h"

namespace {
using Kind = KELFeaLoadData::Kind;

// Adds one load or boundary condition to a named step of an existing model and writes the model
// out. Define binds the options to a shared LoadArguments and returns the call to AddLoad. There,
// KindOf settles the kind from the options alone, then the model is loaded, the step and surfaces
// are looked up, and Values fills in the numbers, which need the model's units and parts. Only
// then is the excitation created and its KELFeaLoadData stored under the new feature's id. The
// refusals in AddLoad come before the save, so they write no model.
struct LoadArguments {
  std::string model;
  std::string step;
  std::vector<std::string> surfaces;
  std::vector<std::string> points;
  bool fixed = false;
  std::string displacement;
  std::string force;
  std::string pressure;
  std::string pretension;
  std::string bolt;
  std::string section;
  std::string gravity;
  std::string name;
  std::string out;
  bool inlineGeometry = false;
};

// The word a load's default name starts with.
const char* NameWord(Kind iKind) {
  switch (iKind) {
    case Kind::Fixed:
      return "Clamp";
    case Kind::Displacement:
      return "Displacement";
    case Kind::Force:
      return "Force";
    case Kind::Pressure:
      return "Pressure";
    case Kind::Pretension:
      return "Pretension";
    case Kind::Gravity:
      return "Gravity";
  }
  // Reached only by a value that has no case above. The switch has no default, so a compiler that
  // warns of unhandled enumerators can point out a Kind added later.
  return "Load";
}

// Returns false in every case, so a bool check can print its reason and fail in one return
// statement.
bool Refuse(const std::string& iWhy) {
  std::fprintf(stderr, "kelfea load: %s\n", iWhy.c_str());
  return false;
}

// Which kind the options ask for; false, after saying why, unless exactly one is given.
bool KindOf(const LoadArguments& iArgs, Kind& oKind) {
  // All the kinds asked for are gathered before judging, so that none and several get different
  // wording: --fixed with --force gives two entries and the answer "give only one of". An option
  // whose text is empty counts as not given.
  std::vector<Kind> kinds;
  if (iArgs.fixed)
    kinds.push_back(Kind::Fixed);
  if (!iArgs.displacement.empty())
    kinds.push_back(Kind::Displacement);
  if (!iArgs.force.empty())
    kinds.push_back(Kind::Force);
  if (!iArgs.pressure.empty())
    kinds.push_back(Kind::Pressure);
  if (!iArgs.pretension.empty())
    kinds.push_back(Kind::Pretension);
  if (!iArgs.gravity.empty())
    kinds.push_back(Kind::Gravity);
  if (kinds.size() != 1)
    return Refuse(std::string(kinds.empty() ? "give" : "give only") +
                  " one of --fixed, --displacement, --force, --pressure, --pretension, --gravity");
  oKind = kinds.front();
  // Pretension and gravity find their place without surfaces, through the section and the parts'
  // densities. The other four kinds must have at least one --surface or --at, and the two
  // exceptions refuse them below rather than ignore them.
  const bool onSurfaces = oKind != Kind::Pretension && oKind != Kind::Gravity;
  const bool located = !iArgs.surfaces.empty() || !iArgs.points.empty();
  if (onSurfaces && !located)
    return Refuse(
        "the load needs the surfaces it acts on: give --surface \"Part/Face\" or --at "
        "X,Y,Z");
  if (oKind == Kind::Gravity && located)
    return Refuse("--gravity acts on every part with a density: give no --surface or --at");
  if (oKind == Kind::Pretension && located)
    return Refuse("--pretension acts across its --section: give no --surface or --at");
  if (oKind == Kind::Pretension && (iArgs.bolt.empty() || iArgs.section.empty()))
    return Refuse("--pretension needs --bolt PART and --section X,Y,Z,NX,NY,NZ");
  // The reverse of the check before it: bolt data with another kind is refused, not dropped. When
  // both options are given, the message names --bolt.
  if (oKind != Kind::Pretension && (!iArgs.bolt.empty() || !iArgs.section.empty()))
    return Refuse(std::string(!iArgs.bolt.empty() ? "--bolt" : "--section") +
                  " goes with --pretension only");
  return true;
}

// The numbers of the load; false after saying why.
bool Values(const LoadArguments& iArgs, const KELFeaModel& iModel, KELFeaLoadData& ioData) {
  const char* const cmd = "load";
  // Filled only by the cases that call KELFeaToolUnitSystem. A fixed support has no numbers and a
  // displacement is taken in the model's own unit, so those two also work in a model without a
  // consistent unit system.
  KELFeaUnitSystem system;
  switch (ioData.kind) {
    case Kind::Fixed:
      return true;
    case Kind::Displacement: {
      std::vector<std::optional<double>> values;
      // The last argument allows the word "free": "0,free,0" gives 0, unset, 0, and the unset
      // component stays unset in ioData.displacement.
      if (!KELFeaToolNumbers(cmd, "--displacement", iArgs.displacement, 3, values, true))
        return false;
      if (!values[0] && !values[1] && !values[2])
        return Refuse("--displacement: every component is free, so nothing would be held");
      for (size_t i = 0; i < 3; ++i)
        ioData.displacement[i] = values[i];
      return true;
    }
    // The force is stored as typed, because both consistent systems count force in N. The unit
    // system is still asked for, so that a model without one is refused.
    case Kind::Force:
      return KELFeaToolUnitSystem(cmd, iModel, "a force", system) &&
             KELFeaToolVector(cmd, "--force", iArgs.force, ioData.vector);
    // The text may carry a unit and is converted: 2MPa becomes 2000000 in a model in m and 2 in
    // one in mm. No sign is refused here, so a negative pressure pulls on the surfaces.
    case Kind::Pressure:
      return KELFeaToolUnitSystem(cmd, iModel, "a pressure", system) &&
             KELFeaToolQuantityIn(cmd, "--pressure", iArgs.pressure, KELFeaToolQuantity::Stress,
                                  system, ioData.value);
    case Kind::Gravity: {
      if (!KELFeaToolUnitSystem(cmd, iModel, "gravity", system) ||
          !KELFeaToolVector(cmd, "--gravity", iArgs.gravity, ioData.vector))
        return false;
      // The components are read as plain numbers in m/s^2 and converted one by one: -9.81 becomes
      // -9810 in a model in mm.
      for (double& g : ioData.vector)
        g = KELFeaToolFromSI(KELFeaToolQuantity::Acceleration, system, g);
      return true;
    }
    case Kind::Pretension: {
      if (!KELFeaToolUnitSystem(cmd, iModel, "a pretension", system) ||
          !KELFeaToolFinite(cmd, "--pretension", iArgs.pretension, ioData.value))
        return false;
      // Zero is refused along with negative forces.
      if (!(ioData.value > 0.0))
        return Refuse("--pretension: the force must be positive (it pulls the bolt)");
      ioData.bolt = KELFeaToolFindPart(iModel, iArgs.bolt);
      if (!ioData.bolt)
        return Refuse("--bolt: the model has no part \"" + iArgs.bolt +
                      "\" (parts: " + KELFeaToolPartNames(iModel) + ")");
      std::vector<std::optional<double>> values;
      if (!KELFeaToolNumbers(cmd, "--section", iArgs.section, 6, values))
        return false;
      // The first three numbers are the point and the last three the normal: 0,0,5,0,0,1 is the
      // plane through (0,0,5) facing z. KELFeaToolNumbers was called without iFree, so no value is
      // unset when it is dereferenced.
      for (size_t i = 0; i < 3; ++i) {
        ioData.section.point[i] = *values[i];
        ioData.section.normal[i] = *values[i + 3];
      }
      const auto& n = ioData.section.normal;
      // Only an exactly zero normal is refused, since it gives no direction. Any other length is
      // kept as typed and not scaled to one.
      if (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0)
        return Refuse("--section: the normal of the plane is zero");
      return true;
    }
  }
  return false;
}

int AddLoad(const LoadArguments& iArgs) {
  const char* const cmd = "load";
  KELFeaLoadData data;
  // data.kind, set here, later steers Values, the default name and the type of the excitation.
  if (!KindOf(iArgs, data.kind))
    return kKelfeaExitBadInput;
  // The points are read before anything is loaded, so that a typing slip costs no load.
  std::vector<KELFeaVector3> points;
  for (const std::string& text : iArgs.points) {
    KELFeaVector3 point{};
    if (!KELFeaToolVector(cmd, "--at", text, point))
      return kKelfeaExitBadInput;
    points.push_back(point);
  }
  const KELFeaToolSetupRun run{cmd, iArgs.model, iArgs.out, iArgs.inlineGeometry};
  KELFeaToolPlaces places(cmd);
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadForSetup(run, places);
  if (!model)
    return kKelfeaExitBadInput;

  const KELIFeaCmSequence_var cm = KELFeaToolMechanicalSequence(*model);
  // seq stays null without a cm-sequence and the list stays empty without a seq, so the one size
  // check below covers a missing cm-sequence, a missing sequence and a sequence without steps.
  // Past that check cm is not null, which the search for a default name relies on.
  ZUMISimSequence_var seq;
  if (!!cm)
    cm->GetSequence(seq);
  ZUMListValZUMISimScenario_var scenarios;
  if (!!seq)
    seq->ListScenarios(scenarios);
  if (scenarios.Size() == 0) {
    std::fprintf(stderr,
                 "kelfea load: the model has no step to load; add one first (kelfea step %s "
                 "--add NAME)\n",
                 iArgs.model.c_str());
    return kKelfeaExitBadInput;
  }
  ZUMISimScenario_var scenario;
  // The model's lists count from 1. The search stops at the first step whose name matches exactly.
  for (int i = 1; i <= scenarios.Size() && !scenario; ++i) {
    if (KELFeaToolName(scenarios[i]) == iArgs.step)
      scenario = scenarios[i];
  }
  if (!scenario) {
    std::string steps;
    for (int i = 1; i <= scenarios.Size(); ++i)
      steps += (i == 1 ? "" : ", ") + KELFeaToolName(scenarios[i]);
    std::fprintf(stderr, "kelfea load: --step: the model has no step \"%s\" (steps: %s)\n",
                 iArgs.step.c_str(), steps.c_str());
    return kKelfeaExitBadInput;
  }

  // The surfaces, each once, in the order given: by name first, then by point.
  std::set<std::string> seen;
  // Keyed by the surface's id, so a face named with --surface and hit again by --at is stored
  // once.
  auto take = [&](const KELIFeaSurface_var& iSurface) {
    if (seen.insert(KELFeaModel::IdOf(iSurface)).second)
      data.surfaces.push_back(iSurface);
  };
  for (const std::string& path : iArgs.surfaces) {
    const KELIFeaSurface_var surface = KELFeaToolFindSurface(*model, path);
    if (!surface) {
      std::fprintf(stderr,
                   "kelfea load: --surface: the model has no surface \"%s\" (give it as "
                   "\"Part/Face\"; kelfea show %s --surfaces lists them)\n",
                   path.c_str(), iArgs.model.c_str());
      return kKelfeaExitBadInput;
    }
    take(surface);
  }
  // points holds one entry for each text of iArgs.points, in the same order, so one index serves
  // the parsed point and the text it came from.
  for (size_t i = 0; i < points.size(); ++i) {
    const KELIFeaSurface_var surface = KELFeaToolSurfaceAt(cmd, *model, iArgs.points[i], points[i]);
    if (!surface)
      return kKelfeaExitBadInput;
    take(surface);
  }
  // Needs the loaded model for its units and for the bolt part. It runs before the excitation is
  // created, so bad numbers leave no half-made load behind.
  if (!Values(iArgs, *model, data))
    return kKelfeaExitBadInput;

  // The default name is the kind's word and the next number that no feature of the
  // cm-sequence has.
  std::string name = iArgs.name;
  if (name.empty()) {
    std::set<std::string> taken;
    ZUMListValZUMBaseUnknown_var features;
    cm->ListObjectsByInterface(IID_ZUMISpecObject, features);
    for (int i = 1; i <= features.Size(); ++i)
      taken.insert(KELFeaToolName(features[i]));
    // Counts up from 1 and takes the first gap: with Force-1 and Force-3 taken, the new load is
    // Force-2. The loop ends because taken is finite. It is reached only without --name.
    for (int n = 1; name.empty(); ++n) {
      const std::string candidate = std::string(NameWord(data.kind)) + "-" + std::to_string(n);
      if (taken.count(candidate) == 0)
        name = candidate;
    }
  }
  const char* type = KELFeaLoadTypeOfKind(data.kind);
  ZUMISimExcitation_var excitation;
  ZUMISpecObject_var feature;
  // feature is assigned inside the condition, once the creation has succeeded. It is the same
  // excitation seen as a ZUMISpecObject, which the name and the id below are taken through.
  if (FAILED(model->Factory()->CreateExcitation(scenario, ZUMString(type), excitation)) ||
      !(feature = ZUMISpecObject_var(excitation))) {
    std::fprintf(stderr, "kelfea load: the model refused the new %s\n", type);
    return kKelfeaExitBadInput;
  }
  feature->SetName(ZUMUnicodeString(name.c_str()));
  // The factory made only the feature. The surfaces, numbers and bolt are kept in the analysis
  // data, tied to it by its id.
  model->Analysis().loads[KELFeaModel::IdOf(feature)] = data;

  // The confirmation is printed only after the write has succeeded; a failed write passes its own
  // status on.
  const int status = KELFeaToolSaveSetup(run, *model);
  if (status != 0)
    return status;
  std::printf("%s (%s) created in %s", name.c_str(), type, KELFeaToolName(scenario).c_str());
  if (!data.surfaces.empty()) {
    std::printf(" on");
    for (size_t i = 0; i < data.surfaces.size(); ++i)
      std::printf("%s %s", i == 0 ? "" : ",", KELFeaToolSurfacePath(data.surfaces[i]).c_str());
  }
  // data.bolt is set here, because Values refuses a pretension whose part is not found. Such a
  // load has no surfaces, so the list above printed nothing.
  if (data.kind == Kind::Pretension)
    std::printf(" on %s", data.bolt->GetName().CastToCharPtr());
  std::printf("\n");
  return 0;
}

KELFeaToolRun Define(CLI::App& ioCommand) {
  // The options write into this object when the command line is parsed, after Define has returned.
  // The returned lambda holds a copy of the pointer and so keeps it alive until AddLoad reads it.
  auto args = std::make_shared<LoadArguments>();
  KELFeaToolArgument(ioCommand, "MODEL.json", args->model, "the model file");
  KELFeaToolOption(ioCommand, "--step", args->step,
                   "the step the load is created in; it stays on in every later step")
      ->required();
  // expected(1) takes one value after each --surface, and take_all keeps the values of all of
  // them. Without the first, an option bound to a vector would also swallow the words that follow
  // it, such as the model's path.
  ioCommand
      .add_option("--surface", args->surfaces,
                  "a surface the load acts on, as \"Part/Face\" (may be given again)")
      ->expected(1)
      ->take_all()
      ->check(KELFeaToolValue());
  ioCommand
      .add_option("--at", args->points,
                  "the surface nearest to the point X,Y,Z, in the model's unit (may be given "
                  "again)")
      ->expected(1)
      ->take_all()
      ->check(KELFeaToolValue());
  KELFeaToolFlag(ioCommand, "--fixed", args->fixed, "hold every displacement of the surfaces");
  // The options that hold numbers go through KELFeaToolNumberOption, since a value such as -1,0,0
  // starts like an option.
  KELFeaToolNumberOption(ioCommand, "--displacement", args->displacement,
                         "prescribe the displacement X,Y,Z of the surfaces, in the model's unit; "
                         "a component given as free is left free (0,free,0)");
  KELFeaToolNumberOption(ioCommand, "--force", args->force,
                         "the total force FX,FY,FZ in N, spread over the surfaces' area");
  KELFeaToolNumberOption(ioCommand, "--pressure", args->pressure,
                         "a pressure on the surfaces, positive pushing into them, in Pa or with "
                         "a unit (2MPa)");
  KELFeaToolNumberOption(ioCommand, "--pretension", args->pretension,
                         "a bolt pretension of this force in N, with --bolt and --section");
  KELFeaToolOption(ioCommand, "--bolt", args->bolt, "the bolt part of a pretension");
  KELFeaToolNumberOption(ioCommand, "--section", args->section,
                         "the plane through the bolt's shank where the pretension acts: a point "
                         "and its normal, X,Y,Z,NX,NY,NZ in the model's unit");
  KELFeaToolNumberOption(ioCommand, "--gravity", args->gravity,
                         "the acceleration GX,GY,GZ in m/s^2 on every part with a density");
  KELFeaToolOption(ioCommand, "--name", args->name,
                   "the load's name (by default the kind and a number: Force-1)");
  KELFeaToolOutputOption(ioCommand, "-o", args->out,
                         "write the model here (- for standard output) instead of rewriting "
                         "MODEL.json");
  KELFeaToolFlag(ioCommand, "--inline-geometry", args->inlineGeometry, kKelfeaInlineGeometryHelp);
  return [args] { return AddLoad(*args); };
}

// Built at program start-up, which hands the command's name, usage, summary and Define to the
// registration. The usage text is written by hand and must follow the options in Define.
const KELFeaToolRegistration kLoad(
    {"load",
     "load MODEL.json --step S (--surface PART/FACE | --at X,Y,Z)... (--fixed | --displacement "
     "X,Y,Z | --force FX,FY,FZ | --pressure P | --pretension F --bolt PART --section "
     "X,Y,Z,NX,NY,NZ | --gravity GX,GY,GZ) [--name NAME] [-o OUT.json] [--inline-geometry]",
     "add a load or boundary condition to a step", &Define});
}  // namespace
