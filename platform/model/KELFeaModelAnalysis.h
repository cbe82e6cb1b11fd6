// What a solver needs of a model beyond what the services see: materials, the parts' volume
// meshes, and the data of loads and boundary conditions. The services never read it; the model
// file carries it (docs/model-format.md) and the deck writer turns it into solver input.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KELFeaModelProduct.h"
#include "KELFeaModelSearch.h"
#include "KELFeaModelSequences.h"
#include "KELFeaSolidMesh.h"

class KELFeaModel;

// A linear elastic material. Values are in the model's consistent unit system
// (KELFeaUnitSystemOf): Pa and kg/m^3 for a model in metres, MPa and t/mm^3 in millimetres.
struct KELFeaMaterial {
  std::string name;  // unique among the model's materials, not empty
  double young = 0.0;
  double poisson = 0.0;
  std::optional<double> density;
};

// The consistent units that follow from a model's length unit; `known` is false for a length
// unit with no consistent system that the tools support (only "m" and "mm" have one).
struct KELFeaUnitSystem {
  bool known = false;
  std::string name;     // "m-N-Pa-kg" or "mm-N-MPa-tonne"
  std::string length;   // "m" / "mm"
  std::string force;    // "N"
  std::string stress;   // "Pa" / "MPa"
  std::string mass;     // "kg" / "t"
  std::string density;  // "kg/m^3" / "t/mm^3"
};
KELFEA_PLATFORM_EXPORT KELFeaUnitSystem KELFeaUnitSystemOf(const KELFeaModelUnit& iUnit);

// A plane through a bolt's shank, where its pretension acts.
struct KELFeaCuttingPlane {
  std::array<double, 3> point{};
  std::array<double, 3> normal{};  // not zero; its length does not matter
};

// The data of a load or boundary condition feature. The kind follows from the feature's type
// (KELFeaLoadKindOfType); the fields used depend on the kind.
struct KELFeaLoadData {
  enum class Kind {
    Fixed,         // "KELFeaClampBoundaryCondition": every displacement of the surfaces is zero
    Displacement,  // "KELFeaDisplacementBoundaryCondition": `displacement`, free where unset
    Force,         // "KELFeaDistributedForce": the total force `vector`, spread over the area
    Pressure,      // "KELFeaPressure": `value`, positive pushing into the surfaces
    Pretension,    // "KELFeaBoltPretension": force `value` in `bolt` across `section`
    Gravity        // "KELFeaGravity": acceleration `vector` on every part with a density
  };
  Kind kind = Kind::Fixed;
  std::vector<KELIFeaSurface_var> surfaces;  // Fixed, Displacement, Force, Pressure
  std::array<std::optional<double>, 3> displacement;
  std::array<double, 3> vector{};
  double value = 0.0;
  KELIFeaPart_var bolt;        // Pretension
  KELFeaCuttingPlane section;  // Pretension
};
// The kind of load a feature of type iType carries data for; none for any other type.
KELFEA_PLATFORM_EXPORT std::optional<KELFeaLoadData::Kind> KELFeaLoadKindOfType(
    const std::string& iType);
// The feature type of a kind of load (the inverse of KELFeaLoadKindOfType).
KELFEA_PLATFORM_EXPORT const char* KELFeaLoadTypeOfKind(KELFeaLoadData::Kind iKind);

// Everything above for one model. Objects are keyed by KELFeaModel::IdOf (stable within the
// document, kept when an object is detached), so the data follows parts and features through the
// swap services, which keep or delete features but never copy them.
struct KELFeaModelAnalysis {
  std::vector<KELFeaMaterial> materials;            // in the file's order
  std::map<std::string, std::string> partMaterial;  // IdOf(part) -> material name
  std::map<std::string, KELFeaLoadData> loads;      // IdOf(feature) -> its data
  std::map<std::string, std::shared_ptr<const KELFeaSolidMesh>> solids;  // IdOf(part) -> mesh

  // The material named iName, null when there is none.
  KELFEA_PLATFORM_EXPORT const KELFeaMaterial* Material(const std::string& iName) const;
};

// What is wrong with a value, and in which field: the model file refuses such a value where it
// stands, and a save refuses to write it, so that every file written loads again. The field is
// one of the format's names (docs/model-format.md), e.g. "young", or "displacement" with index
// 1, or "section" with subfield "normal".
struct KELFeaFieldFault {
  std::string text;  // empty: nothing is wrong
  const char* field = nullptr;
  const char* subfield = nullptr;
  int index = -1;  // an element of the field's list, -1 for the whole field
  explicit operator bool() const { return !text.empty(); }
};
// The fault of a material's name and values: an empty name, Young's modulus not greater than
// 0, Poisson's ratio outside (-1, 0.5), a density not greater than 0, a number not finite.
KELFEA_PLATFORM_EXPORT KELFeaFieldFault KELFeaMaterialFault(const KELFeaMaterial& iMaterial);
// The fault of a load's values (its surfaces and bolt are references, checked where they are
// resolved): a number not finite, a prescribed displacement that frees every component, a
// section whose normal is zero, a pretension force not greater than 0.
KELFEA_PLATFORM_EXPORT KELFeaFieldFault KELFeaLoadDataFault(const KELFeaLoadData& iData);

// Whether a load acts in a step follows from its relay there: Created, Propagated or Modified
// (it is made there, lives on there, or is changed there) is on; Deactivated is off. A relay
// left Unset states nothing about the step, and no relay at all means the load was never brought
// into it: both count as off, so that no step applies a load that its user did not put there.
KELFEA_PLATFORM_EXPORT bool KELFeaLoadActiveWith(KELIFeaRelay::Status iStatus);

// The load and boundary condition features (types of KELFeaLoadKindOfType) that act in
// iScenario, in the order of its cm-sequence's resource set, each with its data in iModel's
// Analysis(), or with null when the feature has none (the deck writer refuses such a load by
// its name). Empty for a null scenario, one of another model or one removed from its model.
// Reads what the model holds, past the fault plan, as Analysis() does.
KELFEA_PLATFORM_EXPORT std::vector<std::pair<ZUMISpecObject_var, const KELFeaLoadData*>>
KELFeaActiveLoads(const KELFeaModel& iModel, const ZUMISimScenario_var& iScenario);
