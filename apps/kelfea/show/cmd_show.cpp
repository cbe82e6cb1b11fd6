// kelfea show MODEL.json: what a model holds, as the library's navigation sees it: its length
// unit and the unit system of its values, the parts with their materials and surfaces, the
// materials, then per cm-sequence its steps with their flags, its resources with their relays,
// the data of its loads, its contacts with their sides and its interaction properties with
// their behaviours.
#include <array>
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

// A triple as "(x, y, z)".
std::string Triple(const std::array<double, 3>& iValues) {
  // The numbers stand without a unit, so a caller that knows one puts it after the closing
  // bracket, as Values does. LoadWords prints a section's normal through this function directly,
  // since a direction has no unit.
  return "(" + KELFeaToolNumber(iValues[0]) + ", " + KELFeaToolNumber(iValues[1]) + ", " +
         KELFeaToolNumber(iValues[2]) + ")";
}

// Prints a loaded model to standard output, one block per method. It keeps references to the model
// and to the name table, so both must outlive it; ShowModel declares them before it for that
// reason. No method changes the model, which lets Loads hold pointers into the model's data while
// it prints.
class Show {
 public:
  // The name table is kept by reference and read when a line is printed. ShowModel fills it before
  // it builds this object, and the unit system is worked out here once for the methods that print
  // values.
  Show(const KELFeaModel& iModel, const KELFeaToolNames& iNames)
      : model_(iModel), names_(iNames), units_(KELFeaUnitSystemOf(iModel.LengthUnit())) {}

  // The unit the coordinates (and a clearance given to kelfea contacts) are in, with the unit
  // system that every other value is in; a file that states none is in metres, and says so.
  // A model without materials and loads shows the line it always did, unless it states a unit
  // that has a system: that is what a user reads before entering values.
  void Unit() const {
    const KELFeaModelUnit unit = model_.LengthUnit();
    const KELFeaModelAnalysis& analysis = model_.Analysis();
    const bool data = !analysis.materials.empty() || !analysis.loads.empty();
    std::string system;
    // A stated unit without a system adds a warning when there are materials or loads, and nothing
    // when there are none, so the line then ends after the unit's name. A file that states no unit
    // but holds data also names the system its values are taken in.
    if (!unit.stated)
      system = data ? " (none stated: " + units_.name + ")" : " (none stated)";
    else if (units_.known)
      system = " (" + units_.name + ")";
    else if (data)
      system = " (no consistent unit system: materials and loads cannot be solved)";
    std::printf("unit: %s%s\n", unit.name.c_str(), system.c_str());
  }

  // A null product leaves the list empty and is treated like a product without parts: not even the
  // heading is printed. The model's lists count from 1, so the loops run from 1 up to and
  // including Size().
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
      // Materials are tied to parts by the part's id, not held by the part itself. A part missing
      // from the map is no error: its line just lacks the material clause. The clause brings its
      // own leading comma, so the parts of the line can be joined whether or not they are there.
      const auto assigned = model_.Analysis().partMaterial.find(KELFeaModel::IdOf(parts[i]));
      const std::string material = assigned == model_.Analysis().partMaterial.end()
                                       ? std::string()
                                       : ", material " + assigned->second;
      std::printf("  %s: %d %s%s%s\n", Name(parts[i]).c_str(), surfaces.Size(),
                  surfaces.Size() == 1 ? "surface" : "surfaces", material.c_str(),
                  Solid(model_.Analysis(), parts[i]).c_str());
      for (int j = 1; j <= surfaces.Size(); ++j) {
        // This asks the surface for its mesh interface and gives a null handle if it has none. The
        // mesh is declared inside the loop, so such a surface is counted from a fresh mesh and not
        // from the triangles of the surface before it.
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

  // A part's volume mesh as the part's line ends: its kind of element and its counts.
  static std::string Solid(const KELFeaModelAnalysis& iAnalysis, const KELIFeaPart_var& iPart) {
    // A part without an entry and an entry with a null mesh both give an empty text, so the caller
    // can append the result unchecked. One element with four nodes gives ", volume mesh: tet4, 1
    // element, 4 nodes".
    const auto found = iAnalysis.solids.find(KELFeaModel::IdOf(iPart));
    if (found == iAnalysis.solids.end() || !found->second)
      return "";
    const KELFeaSolidMesh& solid = *found->second;
    const int64_t elements = solid.ElementCount(), nodes = solid.NodeCount();
    return ", volume mesh: tet" + std::to_string(solid.nodesPerElement) + ", " +
           std::to_string(elements) + (elements == 1 ? " element, " : " elements, ") +
           std::to_string(nodes) + (nodes == 1 ? " node" : " nodes");
  }

  void Materials() const {
    const std::vector<KELFeaMaterial>& materials = model_.Analysis().materials;
    if (materials.empty())
      return;
    std::printf("materials:\n");
    for (const KELFeaMaterial& m : materials) {
      // The pointers from c_str() belong to temporary strings that live until the printf call
      // ends, so they must stay inside this one statement. Density is optional and is read only
      // after the test; Poisson's ratio is a pure number and goes without a unit.
      std::printf(
          "  %s: Young's modulus %s, Poisson's ratio %s, %s\n", m.name.c_str(),
          Value(m.young, units_.stress).c_str(), KELFeaToolNumber(m.poisson).c_str(),
          m.density ? ("density " + Value(*m.density, units_.density)).c_str() : "no density");
    }
  }

  // Prints one cm-sequence from its steps down to its interaction properties. The scenario list
  // read at the top is used again for the resources, where each scenario is asked for its relay,
  // so it has to be filled before that part.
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
      // A scenario that lacks this interface still gets its numbered line, with an empty step
      // type. The numbers therefore match the positions in the sequence, and none is skipped.
      KELIFeaScenario_var spScenario(scenarios[i]);
      ZUMUnicodeString stepType;
      ZUMISpecObject_var step;
      if (!!spScenario) {
        spScenario->GetStepType(stepType);
        spScenario->GetStepSpec(step);
      }
      const std::string flags = StepFlags(step);
      // The step type is padded to 30 characters only when flags follow it, so a line without
      // flags does not end in blanks.
      if (flags.empty())
        std::printf("    %d. %-24s %s\n", i, Name(scenarios[i]).c_str(), stepType.CastToCharPtr());
      else
        std::printf("    %d. %-24s %-30s %s\n", i, Name(scenarios[i]).c_str(),
                    stepType.CastToCharPtr(), flags.c_str());
    }
    // What follows needs the simulation sequence, so without one the output for this cm-sequence
    // ends at the scenarios heading.
    if (!spSequence)
      return;

    KELIFeaScenario_var spFirst;
    if (SUCCEEDED(KELFeaSequenceStepServices::GetFirstFeaScenario(spSequence, spFirst))) {
      std::printf("  first scenario: %s\n", Name(spFirst).c_str());
    } else {
      std::printf("  first scenario: none\n");
    }
    // The result of the call is not checked. The text is preset to "none" so that there is
    // something to print if the call leaves it alone.
    ZUMString kind("none");
    KELFeaSequenceStepServices::GetLastStaticStepType(spSequence, kind);
    std::printf("  last static step: %s\n", kind.CastToCharPtr());

    // The resources are reached through a chain: the sequence as an analysis case, its resource
    // set, that set as a simulation set, and then its entities. A missing link leaves the next
    // handle null and the list empty, so that just the heading appears.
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
      // This line is left open. The relays of the resource are added to it below, and the newline
      // comes after the scenario loop, even for a resource that has no relay at all.
      std::printf("    %-28s %-44s", Name(resources[i]).c_str(),
                  !!spResource ? spResource->GetType().CastToCharPtr() : "?");
      KELIFeaSimulationResource_var spSimResource(resources[i]);
      // The handle is part of the loop condition, so a resource that is no simulation resource
      // goes straight to the newline. For the others, a scenario without a relay adds nothing, and
      // one with a relay adds its name, "=" and the status. The relay handles are declared inside
      // the loop so that none carries over to the next scenario.
      for (int j = 1; j <= scenarios.Size() && !!spSimResource; ++j) {
        ZUMISpecObject_var spRelaySpec;
        spSimResource->GetRelay(ZUMISpecObject_var(scenarios[j]), spRelaySpec);
        KELIFeaRelay_var spRelay(spRelaySpec);
        if (!spRelay)
          continue;
        KELIFeaRelay::Status status = KELIFeaRelay::Unset;
        spRelay->GetStatus(status);
        std::printf(" %s=%s", Name(scenarios[j]).c_str(), KELFeaToolStatusName(status));
      }
      std::printf("\n");
    }

    // The features are listed once and passed to three methods, which pick out their own kind by
    // type or interface. Features that none of them recognises are not shown.
    ZUMListValZUMBaseUnknown_var features;
    spCmSequence->ListObjectsByInterface(IID_ZUMISpecObject, features);
    Loads(features);
    Contacts(features);
    Properties(features);
  }

 private:
  // A value with its unit, as the model's unit system has it; a model without a system shows the
  // number alone.
  std::string Value(double iValue, const std::string& iUnit) const {
    // A model without a unit system must not show a unit it cannot vouch for, so the suffix and
    // its blank are dropped together.
    return KELFeaToolNumber(iValue) + (units_.known ? " " + iUnit : std::string());
  }
  std::string Values(const std::array<double, 3>& iValues, const std::string& iUnit) const {
    return Triple(iValues) + (units_.known ? " " + iUnit : std::string());
  }

  // The data of the cm-sequence's load features, in words. Shown once any of them has data, so
  // that a model that carries none shows what it always did; then a load without data says so,
  // since a solver cannot take it.
  void Loads(const ZUMListValZUMBaseUnknown_var& iFeatures) const {
    // The features are gathered before anything is printed, because whether a load without data is
    // worth a line depends on the others. With three loads of which one has data, three lines
    // appear and two of them say "no data"; if none has data, there is no heading either. The
    // stored pointers refer to entries of the model's map, which stays unchanged meanwhile.
    const auto& loads = model_.Analysis().loads;
    std::vector<std::pair<ZUMBaseUnknown_var, const KELFeaLoadData*>> shown;
    bool any = false;
    for (int i = 1; i <= iFeatures.Size(); ++i) {
      ZUMISpecObject_var spec(iFeatures[i]);
      if (!spec || !KELFeaLoadKindOfType(spec->GetType().str()))
        continue;
      const auto it = loads.find(KELFeaModel::IdOf(iFeatures[i]));
      const KELFeaLoadData* data = it != loads.end() ? &it->second : nullptr;
      any = any || data != nullptr;
      shown.emplace_back(iFeatures[i], data);
    }
    if (!any)
      return;
    std::printf("  loads:\n");
    for (const auto& [feature, data] : shown)
      std::printf("    %s: %s\n", Name(feature).c_str(),
                  data == nullptr ? "no data" : LoadWords(*data).c_str());
  }

  std::string LoadWords(const KELFeaLoadData& iData) const {
    using K = KELFeaLoadData::Kind;
    // The surfaces are put into words first, as a phrase that starts with a comma and can end
    // several kinds of load. Two surfaces give ", on Upper plate/Top face, Lower plate/Top face".
    // Gravity and pretension return without the phrase.
    std::string on;
    for (const KELIFeaSurface_var& surface : iData.surfaces)
      on += (on.empty() ? "" : ", ") + Surface(ZUMBaseUnknown_var(surface));
    on = on.empty() ? ", on no surface" : ", on " + on;
    switch (iData.kind) {
      case K::Fixed:
        return "fixed" + on;
      // Each component is optional, and an unset one differs from zero: zero holds the surface in
      // that direction, unset leaves it free. With lengths in mm, the values 0, unset and 2 read
      // "x 0 mm, y free, z 2 mm".
      case K::Displacement: {
        std::string text = "prescribed displacement";
        const char* const axes[] = {"x", "y", "z"};
        for (size_t i = 0; i < 3; ++i)
          text += std::string(i == 0 ? " " : ", ") + axes[i] + " " +
                  (iData.displacement[i] ? Value(*iData.displacement[i], units_.length)
                                         : std::string("free"));
        return text + on;
      }
      case K::Force:
        return "total force " + Values(iData.vector, units_.force) + on;
      case K::Pressure:
        return "pressure " + Value(iData.value, units_.stress) + on;
      case K::Gravity:
        // The acceleration's unit is put together from the length unit, so a system in mm shows
        // mm/s^2. Values drops it again when the system is not known.
        return "gravity, acceleration " + Values(iData.vector, units_.length + "/s^2");
      case K::Pretension:
        // The bolt may be missing and is then named as "no bolt". The section's point is a
        // position and carries the length unit, while its normal is printed bare.
        return "pretension " + Value(iData.value, units_.force) + " in " +
               (!iData.bolt ? std::string("no bolt") : Name(ZUMBaseUnknown_var(iData.bolt))) +
               ", section through " + Values(iData.section.point, units_.length) + ", normal " +
               Triple(iData.section.normal);
    }
    // Reached only with a kind that has no case above; the function still has to return a string
    // then.
    return "";
  }

  std::string Name(const ZUMBaseUnknown_var& iObject) const {
    // An object the table has no name for gets a placeholder, so a line never has a gap where a
    // name belongs.
    const std::string name = names_.Of(iObject);
    return name.empty() ? std::string("(no name)") : name;
  }

  // The part and the surface, "Upper plate/Top face".
  std::string Surface(const ZUMBaseUnknown_var& iSurface) const {
    // Either half can fail by itself. A surface without a part gives "?/Top face", and an object
    // that is no surface gives "?/?", because the part is asked for only through a valid surface
    // handle.
    KELIFeaSurface_var surface(iSurface);
    KELIFeaPart_var part;
    if (!!surface)
      surface->GetPart(part);
    return (!part ? std::string("?") : Name(part)) + "/" + (!surface ? "?" : Name(iSurface));
  }

  std::string Side(const ZUMISimLinkAccess_var& iAccess) const {
    // A side can rest on several surfaces, which are joined by commas. A null access leaves the
    // list empty and reads "no surface", whereas a linked object that cannot be read as a surface
    // keeps its place as "?/?".
    ZUMListValZUMISimObjectInContext_var linked;
    if (!!iAccess)
      iAccess->ListLinkedObjects(linked, ZUMUnicodeString("MainSupport"));
    std::string text;
    for (int i = 1; i <= linked.Size(); ++i) {
      ZUMBaseUnknown_var object;
      if (!!linked[i])
        linked[i]->GetObject(object);
      text += (text.empty() ? "" : ", ") + Surface(object);
    }
    return text.empty() ? std::string("no surface") : text;
  }

  static std::string StepFlags(const ZUMISpecObject_var& iStep) {
    // The step is asked for two interfaces, and the non-linear flag has precedence: if it can be
    // read, the solution technique is not looked at. A step that answers neither gives an empty
    // text, by which Sequence chooses its shorter line.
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

  void Contacts(const ZUMListValZUMBaseUnknown_var& iFeatures) const {
    bool any = false;
    for (int i = 1; i <= iFeatures.Size(); ++i) {
      // The surface-based interface is tested first and its branch ends in continue, so a feature
      // offering both interfaces is reported once, as surface-to-surface. The heading waits for
      // the first contact found, so a sequence without contacts prints nothing here.
      KELIMpaSurfaceBasedContact_var contact(iFeatures[i]);
      KELIMpaGeneralContact_var general(iFeatures[i]);
      if (!contact && !general)
        continue;
      if (!any)
        std::printf("  contacts:\n");
      any = true;
      if (!!contact) {
        // The flags start at 0 and the calls' results are not checked. A flag that is not filled
        // in therefore reads as finite sliding or as not bonded.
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
      ZUMListValZUMBaseUnknown_var assignments;
      general->ListContactPropertyAssignments(assignments);
      // A general contact has no single property: it lists assignments, and each leads to one. An
      // assignment whose property cannot be reached keeps its line, with "none".
      for (int j = 1; j <= assignments.Size(); ++j) {
        KELIMpaContactPropertyAssignment_var assignment(assignments[j]);
        KELIMpaSurfaceBasedContactProperty_var property;
        if (!!assignment)
          assignment->GetContactProperty(property);
        std::printf("      property %s\n",
                    !property ? "none" : Name(ZUMBaseUnknown_var(property)).c_str());
      }
      // The stabilization is likewise reached through an assignment object. If either of the two
      // is missing, the line says "none".
      KELIMpaContactStabilizationAssignment_var assignment;
      general->GetContactStabilizationAssignment(assignment);
      KELIMpaContactStabilization_var stabilization;
      if (!!assignment)
        assignment->GetContactStabilization(stabilization);
      std::printf("      stabilization %s\n",
                  !stabilization ? "none" : Name(ZUMBaseUnknown_var(stabilization)).c_str());
    }
  }

  void Properties(const ZUMListValZUMBaseUnknown_var& iFeatures) const {
    bool any = false;
    for (int i = 1; i <= iFeatures.Size(); ++i) {
      // One feature is read through two interfaces: this one tells which behaviours are switched
      // on, the protected one below hands out the behaviour objects themselves.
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
      if (!!behaviours) {
        behaviours->GetTangentialBehavior(tangential);
        behaviours->GetNormalBehavior(normal);
      }
      // The coefficient is read apart from the flag, so the line can say that the tangential
      // behaviour is off and still show a friction above zero. A friction of 0 also appears when
      // there is no tangential behaviour to ask.
      double friction = 0.0;
      if (!!tangential)
        tangential->GetFrictionCoefficient(friction);
      KELIMpaNormalBehavior::EnforcementType enforcement = KELIMpaNormalBehavior::Default;
      if (!!normal)
        normal->GetEnforcementType(enforcement);
      std::printf("    %s: tangential behaviour %s (friction %s), normal behaviour %s (%s)\n",
                  Name(iFeatures[i]).c_str(), tangentialFlag ? "on" : "off",
                  KELFeaToolNumber(friction).c_str(), normalFlag ? "on" : "off",
                  KELFeaToolEnforcementName(enforcement));
    }
  }

  const KELFeaModel& model_;
  const KELFeaToolNames& names_;
  // Its known flag decides in Unit, Value and Values whether units are named, so the heading line
  // and the values below it agree.
  const KELFeaUnitSystem units_;
};

// Six digits, and no "-0": what an engineer compares with a drawing.
std::string Short(double iValue) {
  // Minus zero compares equal to 0.0, so the conditional replaces it before it is printed. Six
  // significant digits turn 0.1234567 into 0.123457 and 1234567 into 1.23457e+06.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", iValue == 0.0 ? 0.0 : iValue);
  return std::string(buf) == "-0" ? "0" : buf;
}

// A component of a mean normal: what rounding leaves of a zero (a cylinder's normals cancelling
// to 1e-17) is zero.
std::string Direction(double iValue) {
  // A fixed limit works because a component of a mean of unit normals is at most 1 in size. So
  // -3e-17 becomes "0", while 0.70710678 prints as 0.707107.
  return Short(std::fabs(iValue) < 1e-9 ? 0.0 : iValue);
}

// Every surface on a line of its own with what tells it from the others: its area, its centroid
// and the area-weighted mean of its unit normals (a unit vector on a plane face, shorter on a
// curved one), in the model's unit, so that "Face 7" can be found on a drawing.
int ShowSurfaces(const std::string& iModel) {
  // This listing does not go through Show or the name table; it takes the names straight from the
  // parts and surfaces. If the model cannot be loaded, it returns the bad-input code before any
  // heading is printed.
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
      const std::string name = parts[i]->GetName().str() + "/" + surfaces[j]->GetName().str();
      // One test covers both a surface without a mesh interface and one whose mesh is empty. Area,
      // centroid and normal mean nothing without triangles, so the line says that instead.
      if (m.triangles == 0) {
        std::printf("  %s: no mesh\n", name.c_str());
        continue;
      }
      // Only the normal is cleaned of tiny values. Area and centroid are in the model's unit,
      // where a very small number can be a real size.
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
  // The names have to be learned before the first line that shows one, which is in Parts.
  names.Learn(*model);
  const Show show(*model, names);
  show.Unit();
  show.Parts(model->Product());
  show.Materials();
  ZUMListValZUMBaseUnknown_var cmSequences;
  model->Simulation()->ListSequences(ZUMString(""), cmSequences);
  for (int i = 1; i <= cmSequences.Size(); ++i) {
    // An entry that is not a cm-sequence is skipped without a word, and the command still ends
    // with 0.
    KELIFeaCmSequence_var spCmSequence(cmSequences[i]);
    if (!!spCmSequence)
      show.Sequence(spCmSequence);
  }
  return 0;
}

KELFeaToolRun Define(CLI::App& ioCommand) {
  // The parser fills these values after Define has returned, so they cannot be plain locals. The
  // returned function copies the shared pointers, which keeps the values alive until the command
  // runs.
  auto model = std::make_shared<std::string>();
  auto surfaces = std::make_shared<bool>(false);
  KELFeaToolArgument(ioCommand, "MODEL.json", *model, "the model file");
  KELFeaToolFlag(ioCommand, "--surfaces", *surfaces,
                 "list every surface instead, one line each: its area, centroid and mean normal "
                 "in the model's unit");
  // The flag is read when the command runs, not when it is defined, so it has the value from the
  // command line by then.
  return [model, surfaces] { return *surfaces ? ShowSurfaces(*model) : ShowModel(*model); };
}

// Being an object at namespace scope, it is constructed during static initialization. Nothing else
// here refers to Define, so the command hangs on this object.
const KELFeaToolRegistration kShow(
    {"show", "show MODEL.json [--surfaces]",
     "length unit and unit system, parts, materials, sequences, steps and their flags, "
     "resources and relays, loads, contacts, interaction properties",
     &Define});
}  // namespace
