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
#include "KELFeaSolidMesh.h"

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
