/*
 * Names the units that go with a model's length unit, ties load kinds to feature type names,
 * checks materials and load data, and collects the loads active in a scenario. The checks stop at
 * the first problem and return it with its field, or a default-constructed fault when they find
 * none. KELFeaActiveLoads joins the pieces: the type table picks out load features, their relay
 * status decides whether they act, and the feature id finds their data in the model's analysis.
 */
#include "KELFeaModelAnalysis.h"

#include <cmath>
#include <cstring>

#include "KELFeaModel.h"
#include "KELFeaResourceImpl.h"
#include "KELFeaSequenceImpl.h"

// Matches the name exactly; any name but "m" and "mm" returns the default-constructed system. The
// mm set is consistent because 1 t x 1 mm/s^2 = 1000 kg x 0.001 m/s^2 = 1 N, and 1 N/mm^2 = 1 MPa.
// A density of 7850 kg/m^3 is therefore 7.85e-9 t/mm^3.
KELFeaUnitSystem KELFeaUnitSystemOf(const KELFeaModelUnit& iUnit) {
  KELFeaUnitSystem system;
  if (iUnit.name == "m") {
    system = {true, "m-N-Pa-kg", "m", "N", "Pa", "kg", "kg/m^3"};
  } else if (iUnit.name == "mm") {
    system = {true, "mm-N-MPa-tonne", "mm", "N", "MPa", "t", "t/mm^3"};
  }
  return system;
}

namespace {
struct KindType {
  KELFeaLoadData::Kind kind;
  const char* type;
};
// Read in both directions, so each kind and each type name may appear only once. A kind left out
// would make its features look like no load at all.
constexpr KindType kKindTypes[] = {
    {KELFeaLoadData::Kind::Fixed, "KELFeaClampBoundaryCondition"},
    {KELFeaLoadData::Kind::Displacement, "KELFeaDisplacementBoundaryCondition"},
    {KELFeaLoadData::Kind::Force, "KELFeaDistributedForce"},
    {KELFeaLoadData::Kind::Pressure, "KELFeaPressure"},
    {KELFeaLoadData::Kind::Pretension, "KELFeaBoltPretension"},
    {KELFeaLoadData::Kind::Gravity, "KELFeaGravity"},
};
}  // namespace

// An empty result means that the type is no load, which KELFeaActiveLoads uses to pass over other
// features.
std::optional<KELFeaLoadData::Kind> KELFeaLoadKindOfType(const std::string& iType) {
  for (const KindType& entry : kKindTypes) {
    if (iType == entry.type)
      return entry.kind;
  }
  return std::nullopt;
}

const char* KELFeaLoadTypeOfKind(KELFeaLoadData::Kind iKind) {
  for (const KindType& entry : kKindTypes) {
    if (entry.kind == iKind)
      return entry.type;
  }
  return "";
}

// The result points into materials, so it must not be kept across a change to that list. With
// equal names the first one wins.
const KELFeaMaterial* KELFeaModelAnalysis::Material(const std::string& iName) const {
  for (const KELFeaMaterial& material : materials) {
    if (material.name == iName)
      return &material;
  }
  return nullptr;
}

namespace {
// An index of -1 means that the fault concerns the field as a whole and not one component.
KELFeaFieldFault At(const char* iField, std::string iText, int iIndex = -1,
                    const char* iSubfield = nullptr) {
  KELFeaFieldFault fault;
  fault.text = std::move(iText);
  fault.field = iField;
  fault.subfield = iSubfield;
  fault.index = iIndex;
  return fault;
}

// The first component of a triple that is not finite, or -1.
int NotFinite(const std::array<double, 3>& iValues) {
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(iValues[static_cast<size_t>(i)]))
      return i;
  }
  return -1;
}
}  // namespace

KELFeaFieldFault KELFeaMaterialFault(const KELFeaMaterial& iMaterial) {
  if (iMaterial.name.empty())
    return At("name", "a material's name must not be empty");
  // Written so that NaN fails every test.
  if (!(std::isfinite(iMaterial.young) && iMaterial.young > 0.0))
    return At("young", "Young's modulus is a finite number greater than 0");
  // Both bounds are excluded: the shear modulus E / (2(1 + v)) divides by zero at -1, and the bulk
  // modulus E / (3(1 - 2v)) at 0.5. The range also shuts out infinities, so no separate finiteness
  // test is needed.
  if (!(iMaterial.poisson > -1.0 && iMaterial.poisson < 0.5))
    return At("poisson", "Poisson's ratio is a number greater than -1 and less than 0.5");
  // A missing density passes; only a stated one is tested.
  if (iMaterial.density && !(std::isfinite(*iMaterial.density) && *iMaterial.density > 0.0))
    return At("density", "a density is a finite number greater than 0");
  return {};
}

// Tests only the members that iData.kind uses; stray values in the others go unnoticed. The field
// name in a fault follows the kind, so the same vector is reported as "force" or as
// "acceleration".
KELFeaFieldFault KELFeaLoadDataFault(const KELFeaLoadData& iData) {
  using Kind = KELFeaLoadData::Kind;
  switch (iData.kind) {
    case Kind::Fixed:
      break;
    case Kind::Displacement: {
      bool any = false;
      for (int i = 0; i < 3; ++i) {
        const std::optional<double>& component = iData.displacement[static_cast<size_t>(i)];
        if (component && !std::isfinite(*component))
          return At("displacement", "a displacement component is a finite number or null", i);
        // A component of 0.0 counts as fixed and an absent one as free, so {null, 0.0, null}
        // passes by holding y.
        any = any || component.has_value();
      }
      // A displacement that frees every direction holds nothing: most likely a slip of the
      // user's, who meant to fix something.
      if (!any)
        return At("displacement",
                  "a prescribed displacement fixes at least one component (all three are null)");
      break;
    }
    case Kind::Force:
      if (const int i = NotFinite(iData.vector); i >= 0)
        return At("force", "a force component is a finite number", i);
      break;
    case Kind::Pressure:
      // Zero and negative pressures are accepted.
      if (!std::isfinite(iData.value))
        return At("pressure", "a pressure is a finite number");
      break;
    case Kind::Gravity:
      if (const int i = NotFinite(iData.vector); i >= 0)
        return At("acceleration", "an acceleration component is a finite number", i);
      break;
    case Kind::Pretension:
      if (const int i = NotFinite(iData.section.point); i >= 0)
        return At("section", "a coordinate is a finite number", i, "point");
      if (const int i = NotFinite(iData.section.normal); i >= 0)
        return At("section", "a normal component is a finite number", i, "normal");
      // Only an exact zero is refused; the normal need not have unit length.
      if (iData.section.normal == std::array<double, 3>{})
        return At("section", "a section's normal must not be zero", -1, "normal");
      // A bolt is pulled by its pretension; a push or nothing at all is no pretension.
      if (!(std::isfinite(iData.value) && iData.value > 0.0))
        return At("force", "a pretension force is a finite number greater than 0");
      break;
  }
  return {};
}

bool KELFeaLoadActiveWith(KELIFeaRelay::Status iStatus) {
  return iStatus == KELIFeaRelay::Created || iStatus == KELIFeaRelay::Propagated ||
         iStatus == KELIFeaRelay::Modified;
}

std::vector<std::pair<ZUMISpecObject_var, const KELFeaLoadData*>> KELFeaActiveLoads(
    const KELFeaModel& iModel, const ZUMISimScenario_var& iScenario) {
  std::vector<std::pair<ZUMISpecObject_var, const KELFeaLoadData*>> active;
  KELFeaScenarioImpl* scenario = KELFeaImplOf<KELFeaScenarioImpl>(iScenario);
  // The null test comes first because the later ones dereference scenario. The document must match
  // too: ids such as "obj-5" are unique only within one document, so a feature of another model
  // could pick up unrelated data here.
  if (scenario == nullptr || scenario->Document() != &iModel.Document() || scenario->IsDetached() ||
      scenario->CmSequence() == nullptr || scenario->CmSequence()->ResourceSet() == nullptr)
    return active;
  const auto& loads = iModel.Analysis().loads;
  for (KELFeaFeatureImpl* feature : scenario->CmSequence()->ResourceSet()->Members()) {
    if (!KELFeaLoadKindOfType(feature->Type()))
      continue;
    // A load without a relay in this scenario does not act in it.
    const KELFeaRelayImpl* relay = feature->RelayIn(scenario);
    if (relay == nullptr || !KELFeaLoadActiveWith(relay->CurrentStatus()))
      continue;
    const auto it = loads.find(feature->Id());
    // An active load without data is still listed, with a null pointer that the caller has to test
    // for. The other pointers refer to entries in the model's own analysis data and last no longer
    // than those entries.
    active.emplace_back(KELFeaVar<ZUMISpecObject>(feature),
                        it != loads.end() ? &it->second : nullptr);
  }
  return active;
}
