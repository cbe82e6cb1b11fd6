#include "KELFeaModelAnalysis.h"

#include <cstring>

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
constexpr KindType kKindTypes[] = {
    {KELFeaLoadData::Kind::Fixed, "KELFeaClampBoundaryCondition"},
    {KELFeaLoadData::Kind::Displacement, "KELFeaDisplacementBoundaryCondition"},
    {KELFeaLoadData::Kind::Force, "KELFeaDistributedForce"},
    {KELFeaLoadData::Kind::Pressure, "KELFeaPressure"},
    {KELFeaLoadData::Kind::Pretension, "KELFeaBoltPretension"},
    {KELFeaLoadData::Kind::Gravity, "KELFeaGravity"},
};
}  // namespace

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

const KELFeaMaterial* KELFeaModelAnalysis::Material(const std::string& iName) const {
  for (const KELFeaMaterial& material : materials) {
    if (material.name == iName)
      return &material;
  }
  return nullptr;
}
