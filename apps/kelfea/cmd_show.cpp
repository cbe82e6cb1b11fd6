// kelfea show MODEL.json: what a model holds, as the library's navigation sees it: its length
// unit, the parts and their surfaces, then per cm-sequence its steps with their flags, its
// resources with their relays, its contacts with their sides and its interaction properties with
// their behaviours.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "KELFeaModelSearch.h"
#include "KELFeaSurfaceMeasures.h"
#include "KELFeaSequenceStepServices.h"
#include "KELFeaSwapReport.h"
#include "KELFeaTool.h"
#include "KELFeaToolModel.h"

namespace {
using Technique = KELIMpaStaticPerturbationStep::SolutionTechnique;

// Without a precision, to_chars writes the shortest text that reads back as the same double,
// whatever the locale: 0.1 gives "0.1". It adds no terminating zero, so the string must be built
// up to r.ptr. The shortest form needs at most 24 characters, well within the buffer.
std::string Number(double iValue) {
  char buf[64];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, iValue);
  return std::string(buf, r.ptr);
}

// The switch has no default, so a compiler can warn when an enumerator is added without a name
// here. A value outside the enumeration falls through to "?".
const char* EnforcementName(KELIMpaNormalBehavior::EnforcementType iType) {
  switch (iType) {
    case KELIMpaNormalBehavior::Default:
      return "Default";
    case KELIMpaNormalBehavior::Direct:
      return "Direct";
    case KELIMpaNormalBehavior::AugmentedLagrange:
      return "AugmentedLagrange";
    case KELIMpaNormalBehavior::Penalty:
      return "Penalty";
    case KELIMpaNormalBehavior::LinearPenalty:
      return "LinearPenalty";
  }
  return "?";
}

// Prints a model section by section to stdout. The public methods each write one section and
// change no member, while the private ones turn objects into text or print the parts of a
// cm-sequence. Interfaces that an object lacks come back as null pointers, and nearly every step
// tests for that and prints a placeholder or skips.
class Show {
 public:
  explicit Show(const KELFeaToolNames& iNames) : names_(iNames) {}

  // The unit the coordinates (and a clearance given to kelfea contacts) are in; a file that
  // states none is in metres, and says so.
  static void Unit(const KELFeaModelUnit& iUnit) {
    std::printf("unit: %s%s\n", iUnit.name.c_str(), iUnit.stated ? "" : " (none stated)");
  }

  // A null product and a product without parts both leave the list empty, and then not even the
  // heading is printed.
  void Parts(const KELIFeaProduct_var& iProduct) const {
    ZUMListValKELIFeaPart_var parts;
    if (!!iProduct)
      iProduct->ListParts(parts);
    if (parts.Size() == 0)
      return;
    std::printf("parts:\n");
    for (int i = 1; i <= parts.Size(); ++i) {
      ZUMListValKELIFeaSurface_var surfaces;
      parts[i]->ListSurfaces(surfaces);
      std::printf("  %s: %d %s\n", Name(parts[i]).c_str(), surfaces.Size(),
                  surfaces.Size() == 1 ? "surface" : "surfaces");
      for (int j = 1; j <= surfaces.Size(); ++j) {
        // A surface that does not offer the mesh interface keeps the freshly made mesh, so its
        // line is still printed, with that mesh's triangle count.
        KELIFeaSurfaceMesh_var meshed(surfaces[j]);
        KELFeaTriangleMesh mesh;
        if (!!meshed)
          meshed->GetMesh(mesh);
        const int triangles = mesh.TriangleCount();
        std::printf("    %-28s %d %s\n", Name(surfaces[j]).c_str(), triangles,
                    triangles == 1 ? "triangle" : "triangles");
      }
    }
  }

  // The caller must pass a non-null cm-sequence, since it is used at once. The underlying sequence
  // may be null: the header and an empty scenario list are then printed and the rest is left out.
  void Sequence(const KELIFeaCmSequence_var& spCmSequence) const {
    ZUMISimSequence_var spSequence;
    spCmSequence->GetSequence(spSequence);
    std::printf("cm-sequence %s (%s)\n", Name(spCmSequence).c_str(),
                spCmSequence->GetSequenceType().CastToCharPtr());

    ZUMListValZUMISimScenario_var scenarios;
    if (!!spSequence)
      spSequence->ListScenarios(scenarios);
    std::printf("  scenarios:\n");
    for (int i = 1; i <= scenarios.Size(); ++i) {
      KELIFeaScenario_var spScenario(scenarios[i]);
      ZUMUnicodeString stepType;
      ZUMISpecObject_var step;
      if (!!spScenario) {
        spScenario->GetStepType(stepType);
        spScenario->GetStepSpec(step);
      }
      // An empty string means that the step has no flag to show. Only lines with flags pad the
      // step type to 30 columns, so the others do not end in blanks.
      const std::string flags = StepFlags(step);
      if (flags.empty())
        std::printf("    %d. %-24s %s\n", i, Name(scenarios[i]).c_str(), stepType.CastToCharPtr());
      else
        std::printf("    %d. %-24s %-30s %s\n", i, Name(scenarios[i]).c_str(),
                    stepType.CastToCharPtr(), flags.c_str());
    }
    // Everything below queries the sequence itself or belongs to it, so the output of this
    // cm-sequence ends here without one.
    if (!spSequence)
      return;

    KELIFeaScenario_var spFirst;
    if (SUCCEEDED(KELFeaSequenceStepServices::GetFirstFeaScenario(spSequence, spFirst))) {
      std::printf("  first scenario: %s\n", Name(spFirst).c_str());
    } else {
      std::printf("  first scenario: none\n");
    }
    // The result of the call is not tested; "none" is set beforehand so that it is what prints if
    // the service leaves kind untouched.
    ZUMString kind("none");
    KELFeaSequenceStepServices::GetLastStaticStepType(spSequence, kind);
    std::printf("  last static step: %s\n", kind.CastToCharPtr());

    // Resources are reached in three steps: the sequence as an analysis case, its resource set,
    // then the entities of that set. If one of them is missing the list stays empty and only the
    // heading is printed.
    KELIMpaScenarioAnalysisCase_var spCase(spSequence);
    ZUMBaseUnknown_var resourceSet;
    if (!!spCase)
      spCase->GetResourceSet(resourceSet);
    ZUMISimSet_var spSet(resourceSet);
    ZUMListValZUMBaseUnknown_var resources;
    if (!!spSet)
      spSet->ListAnalysisEntities(resources);
    std::printf("  resources:\n");
    for (int i = 1; i <= resources.Size(); ++i) {
      ZUMISpecObject_var spResource(resources[i]);
      // No newline yet: the loop below appends one " scenario=status" entry to this line for each
      // scenario in which the resource has a relay, and the newline follows after it.
      std::printf("    %-28s %-44s", Name(resources[i]).c_str(),
                  !!spResource ? spResource->GetType().CastToCharPtr() : "?");
      KELIFeaSimulationResource_var spSimResource(resources[i]);
      for (int j = 1; j <= scenarios.Size() && !!spSimResource; ++j) {
        ZUMISpecObject_var spRelaySpec;
        spSimResource->GetRelay(ZUMISpecObject_var(scenarios[j]), spRelaySpec);
        KELIFeaRelay_var spRelay(spRelaySpec);
        if (!spRelay)
          continue;
        // Starts as Unset because the result of GetStatus is not tested; a call that sets nothing
        // therefore shows as Unset.
        KELIFeaRelay::Status status = KELIFeaRelay::Unset;
        spRelay->GetStatus(status);
        std::printf(" %s=%s", Name(scenarios[j]).c_str(), KELFeaToolStatusName(status));
      }
      std::printf("\n");
    }

    ZUMListValZUMBaseUnknown_var features;
    // One list of specification objects serves both calls below; each picks out its own kinds by
    // asking for interfaces, so their order in the list carries over to the output.
    spCmSequence->ListObjectsByInterface(IID_ZUMISpecObject, features);
    Contacts(features);
    Properties(features);
  }

 private:
  // An object for which names_ has no entry still gets visible text, so a line never ends in an
  // empty column.
  std::string Name(const ZUMBaseUnknown_var& iObject) const {
    const std::string name = names_.Of(iObject);
    return name.empty() ? std::string("(no name)") : name;
  }

  // The part and the surface, "Upper plate/Top face".
  std::string Surface(const ZUMBaseUnknown_var& iSurface) const {
    // Each half falls back on its own: a surface without a part prints as "?/Top face", and an
    // object that is no surface as "?/?".
    KELIFeaSurface_var surface(iSurface);
    KELIFeaPart_var part;
    if (!!surface)
      surface->GetPart(part);
    return (!part ? std::string("?") : Name(part)) + "/" + (!surface ? "?" : Name(iSurface));
  }

  // Builds the text of one contact side from the objects linked under "MainSupport". Several
  // surfaces are joined with ", ", as in "Plate/Top, Plate/Rim". Without link access, or with
  // nothing linked, the result is "no surface".
  std::string Side(const ZUMISimLinkAccess_var& iAccess) const {
    ZUMListValZUMISimObjectInContext_var linked;
    if (!!iAccess)
      iAccess->ListLinkedObjects(linked, ZUMUnicodeString("MainSupport"));
    std::string text;
    for (int i = 1; i <= linked.Size(); ++i) {
      ZUMBaseUnknown_var object;
      // A null entry is not skipped: object stays null and the entry appears as "?/?", so the
      // number of names still matches the number of links.
      if (!!linked[i])
        linked[i]->GetObject(object);
      text += (text.empty() ? "" : ", ") + Surface(object);
    }
    return text.empty() ? std::string("no surface") : text;
  }

  // Asks for the general static step first and for the perturbation step only if that interface is
  // missing or its query fails. Other kinds of step, and a null one, give an empty string, on
  // which Sequence chooses its shorter line.
  static std::string StepFlags(const ZUMISpecObject_var& iStep) {
    KELIMpaStaticStep_var general(iStep);
    KELIMpaStaticPerturbationStep_var perturbation(iStep);
    unsigned char flag = 0;
    if (!!general && SUCCEEDED(general->GetNonLinearFlag(flag)))
      return flag != 0 ? "non-linear" : "linear";
    Technique technique = Technique::FullNewton;
    if (!!perturbation && SUCCEEDED(perturbation->GetSolutionTechnique(technique)))
      return std::string("solution technique ") +
             (technique == Technique::LCP ? "LCP" : "FullNewton");
    return "";
  }

  // The heading is held back until the first contact is found, so a cm-sequence without contacts
  // prints nothing here. An object offering both interfaces is shown as a surface-to-surface
  // interaction only, because that branch ends in continue.
  void Contacts(const ZUMListValZUMBaseUnknown_var& iFeatures) const {
    bool any = false;
    for (int i = 1; i <= iFeatures.Size(); ++i) {
      KELIMpaSurfaceBasedContact_var contact(iFeatures[i]);
      KELIMpaGeneralContact_var general(iFeatures[i]);
      if (!contact && !general)
        continue;
      if (!any)
        std::printf("  contacts:\n");
      any = true;
      if (!!contact) {
        // Zero is what remains if a getter sets nothing, and it reads as finite sliding and not
        // bonded.
        unsigned char bonded = 0, smallSliding = 0;
        contact->GetBondedFlag(bonded);
        contact->GetSmallSlidingFlag(smallSliding);
        ZUMISimLinkAccess_var master, slave;
        contact->GetMasterLinkAccess(master);
        contact->GetSlaveLinkAccess(slave);
        KELIMpaSurfaceBasedContactProperty_var property;
        contact->GetInteractionProperty(property);
        std::printf("    %s: surface-to-surface interaction, %s%s\n", Name(iFeatures[i]).c_str(),
                    smallSliding ? "small sliding" : "finite sliding", bonded ? ", bonded" : "");
        std::printf("      master %s\n", Side(master).c_str());
        std::printf("      slave  %s\n", Side(slave).c_str());
        std::printf("      property %s\n",
                    !property ? "none" : Name(ZUMBaseUnknown_var(property)).c_str());
        continue;
      }
      std::printf("    %s: general contact\n", Name(iFeatures[i]).c_str());
      // A general contact has no sides of its own to print; its properties come through
      // assignments, one line each. An assignment without a property prints "none" rather than
      // vanishing.
      ZUMListValZUMBaseUnknown_var assignments;
      general->ListContactPropertyAssignments(assignments);
      for (int j = 1; j <= assignments.Size(); ++j) {
        KELIMpaContactPropertyAssignment_var assignment(assignments[j]);
        KELIMpaSurfaceBasedContactProperty_var property;
        if (!!assignment)
          assignment->GetContactProperty(property);
        std::printf("      property %s\n",
                    !property ? "none" : Name(ZUMBaseUnknown_var(property)).c_str());
      }
      // The stabilization is likewise reached through an assignment object. Either of the two may
      // be null, and both cases print "none".
      KELIMpaContactStabilizationAssignment_var assignment;
      general->GetContactStabilizationAssignment(assignment);
      KELIMpaContactStabilization_var stabilization;
      if (!!assignment)
        assignment->GetContactStabilization(stabilization);
      std::printf("      stabilization %s\n",
                  !stabilization ? "none" : Name(ZUMBaseUnknown_var(stabilization)).c_str());
    }
  }

  // Uses the same delayed heading as Contacts. The on/off flags and the behaviour objects are read
  // separately, so a friction value can appear beside "off".
  void Properties(const ZUMListValZUMBaseUnknown_var& iFeatures) const {
    bool any = false;
    for (int i = 1; i <= iFeatures.Size(); ++i) {
      KELIMpaSurfaceBasedContactProperty_var property(iFeatures[i]);
      if (!property)
        continue;
      if (!any)
        std::printf("  interaction properties:\n");
      any = true;
      unsigned char tangentialFlag = 0, normalFlag = 0;
      property->GetTangentialBehaviorFlag(tangentialFlag);
      property->GetNormalBehaviorFlag(normalFlag);
      KELIMpaSurfaceBasedContactPropertyProtected_var behaviours(iFeatures[i]);
      KELIMpaTangentialBehavior_var tangential;
      KELIMpaNormalBehavior_var normal;
      // The behaviour objects come from the protected interface, the flags from the public one.
      // Without behaviour objects the defaults below are printed: friction 0 and enforcement
      // Default.
      if (!!behaviours) {
        behaviours->GetTangentialBehavior(tangential);
        behaviours->GetNormalBehavior(normal);
      }
      double friction = 0.0;
      if (!!tangential)
        tangential->GetFrictionCoefficient(friction);
      KELIMpaNormalBehavior::EnforcementType enforcement = KELIMpaNormalBehavior::Default;
      if (!!normal)
        normal->GetEnforcementType(enforcement);
      std::printf("    %s: tangential behaviour %s (friction %s), normal behaviour %s (%s)\n",
                  Name(iFeatures[i]).c_str(), tangentialFlag ? "on" : "off",
                  Number(friction).c_str(), normalFlag ? "on" : "off",
                  EnforcementName(enforcement));
    }
  }

  // A reference, not a copy: the names must outlive the Show object, as they do in ShowModel,
  // where they are declared first.
  const KELFeaToolNames& names_;
};

// Six digits, and no "-0": what an engineer compares with a drawing.
std::string Short(double iValue) {
  char buf[32];
  // Negative zero compares equal to 0.0, so it is replaced by a positive zero before printing. Six
  // significant digits turn 12.3456789 into "12.3457" and 1234567.0 into "1.23457e+06".
  std::snprintf(buf, sizeof buf, "%.6g", iValue == 0.0 ? 0.0 : iValue);
  return std::string(buf) == "-0" ? "0" : buf;
}

// A component of a mean normal: what rounding leaves of a zero (a cylinder's normals cancelling
// to 1e-17) is zero.
std::string Direction(double iValue) {
  // The limit is absolute, which suits components of a mean of unit normals, as these never exceed
  // 1 in size. So -3e-17 prints as "0" and 0.70710678 as "0.707107". Areas and centroids go
  // through Short alone, because a small value there may be real in the model's unit.
  return Short(std::fabs(iValue) < 1e-9 ? 0.0 : iValue);
}

// Every surface on a line of its own with what tells it from the others: its area, its centroid
// and the area-weighted mean of its unit normals (a unit vector on a plane face, shorter on a
// curved one), in the model's unit, so that "Face 7" can be found on a drawing.
int ShowSurfaces(const std::string& iModel) {
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(iModel);
  if (!model)
    return kKelfeaExitBadInput;
  const std::string unit = model->LengthUnit().name;
  std::printf("surfaces (area in %s^2, centroid in %s, mean normal):\n", unit.c_str(),
              unit.c_str());
  ZUMListValKELIFeaPart_var parts;
  model->Product()->ListParts(parts);
  for (int i = 1; i <= parts.Size(); ++i) {
    ZUMListValKELIFeaSurface_var surfaces;
    parts[i]->ListSurfaces(surfaces);
    for (int j = 1; j <= surfaces.Size(); ++j) {
      KELIFeaSurfaceMesh_var meshed(surfaces[j]);
      KELFeaTriangleMesh mesh;
      if (!!meshed)
        meshed->GetMesh(mesh);
      const KELFeaSurfaceMeasures m = KELFeaMeasureSurface(mesh);
      // Takes the names straight from the part and the surface, not from KELFeaToolNames as
      // ShowModel does, so the two listings may label the same surface differently.
      const std::string name = parts[i]->GetName().str() + "/" + surfaces[j]->GetName().str();
      // Without triangles there is nothing to measure, so the line says so instead of printing
      // numbers. The surface stays in the list and the command still returns 0.
      if (m.triangles == 0) {
        std::printf("  %s: no mesh\n", name.c_str());
        continue;
      }
      std::printf("  %s: area %s, centroid (%s, %s, %s), normal (%s, %s, %s)\n", name.c_str(),
                  Short(m.area).c_str(), Short(m.centroid[0]).c_str(), Short(m.centroid[1]).c_str(),
                  Short(m.centroid[2]).c_str(), Direction(m.meanNormal[0]).c_str(),
                  Direction(m.meanNormal[1]).c_str(), Direction(m.meanNormal[2]).c_str());
    }
  }
  return 0;
}

int ShowModel(const std::string& iModel) {
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(iModel);
  if (!model)
    return kKelfeaExitBadInput;
  KELFeaToolNames names;
  // The names must be learned before the first section prints, since Show looks up every label
  // through this object.
  names.Learn(*model, iModel);
  const Show show(names);
  show.Unit(model->LengthUnit());
  show.Parts(model->Product());
  ZUMListValZUMBaseUnknown_var cmSequences;
  model->Simulation()->ListSequences(ZUMString(""), cmSequences);
  for (int i = 1; i <= cmSequences.Size(); ++i) {
    KELIFeaCmSequence_var spCmSequence(cmSequences[i]);
    // Objects in the list that do not offer the cm-sequence interface are passed over without a
    // message.
    if (!!spCmSequence)
      show.Sequence(spCmSequence);
  }
  return 0;
}

KELFeaToolRun Define(CLI::App& ioCommand) {
  // The values are filled in only when the command line is parsed, after Define has returned. They
  // therefore live on the heap, and the returned function holds shared pointers that keep them
  // alive until it runs.
  auto model = std::make_shared<std::string>();
  auto surfaces = std::make_shared<bool>(false);
  KELFeaToolArgument(ioCommand, "MODEL.json", *model, "the model file");
  KELFeaToolFlag(ioCommand, "--surfaces", *surfaces,
                 "list every surface instead, one line each: its area, centroid and mean normal "
                 "in the model's unit");
  return [model, surfaces] { return *surfaces ? ShowSurfaces(*model) : ShowModel(*model); };
}

// The usage text is written by hand next to the options that Define declares, so a new option has
// to be added in both places.
const KELFeaToolRegistration kShow(
    {"show", "show MODEL.json [--surfaces]",
     "length unit, parts, sequences, steps and their flags, resources and "
     "relays, contacts, interaction properties",
     &Define});
}  // namespace
