/*
 * Keeps the known length units in one table that the lookup and both name listings walk, so they
 * agree on names and order, and resolves a product's unit through that same lookup.
 */
#include "KELFeaModelSearch.h"

#include <array>
#include <cmath>
#include <utility>

const IID IID_KELIFeaSurfaceMesh{"KELIFeaSurfaceMesh"};
const IID IID_KELIFeaCandidateScript{"KELIFeaCandidateScript"};
const IID IID_KELIFeaLengthUnit{"KELIFeaLengthUnit"};

namespace {
// Exact by definition (the inch is 25.4 mm, the foot 12 inches).
constexpr std::array<std::pair<std::string_view, double>, 6> kUnits = {
    {{"m", 1.0}, {"cm", 0.01}, {"mm", 0.001}, {"um", 1.0e-6}, {"in", 0.0254}, {"ft", 0.3048}}};
}  // namespace

bool KELFeaLengthUnitMetres(std::string_view iUnit, double& oMetres) {
  for (const auto& [name, metres] : kUnits) {
    // The match is exact and case-sensitive: "mm" gives 0.001, "MM" gives false.
    if (name == iUnit) {
      oMetres = metres;
      return true;
    }
  }
  return false;
}

std::vector<std::string> KELFeaLengthUnits() {
  std::vector<std::string> names;
  for (const auto& unit : kUnits)
    names.emplace_back(unit.first);
  return names;
}

std::string KELFeaLengthUnitNames() {
  std::string names;
  for (const auto& unit : kUnits)
    names += (names.empty() ? "" : ", ") + std::string(unit.first);
  return names;
}

HRESULT KELFeaProductUnit(const ZUMBaseUnknown_var& iProduct, KELFeaModelUnit& oUnit) {
  KELIFeaLengthUnit_var spUnit(iProduct);
  if (!spUnit) {
    oUnit = KELFeaModelUnit();
    return S_OK;
  }
  ZUMString name;
  const HRESULT hr = spUnit->GetLengthUnit(name);
  if (FAILED(hr))
    return hr;
  // Filled locally and assigned only on success, so a refused name cannot leave oUnit half
  // changed.
  KELFeaModelUnit unit;
  // Caught before the lookup, which has no empty name and would turn an unstated unit into
  // E_INVALIDARG.
  if (name.IsEmpty()) {
    oUnit = unit;
    return S_OK;
  }
  if (!KELFeaLengthUnitMetres(name.str(), unit.metres))
    return E_INVALIDARG;
  unit.name = name.str();
  unit.stated = true;
  oUnit = unit;
  return S_OK;
}
