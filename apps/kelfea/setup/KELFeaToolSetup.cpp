/*
 * Turns option texts into numbers, vectors and quantities in the model's units, finds parts and
 * surfaces by name or by a nearby point, and loads and saves the model around a setup command. The
 * number readers share ParseNumber, print their own message on stderr and return false. Lookups by
 * name return null silently and leave the message to the caller. Quantities need the unit system
 * from KELFeaToolUnitSystem first, and a save relies on the output checks made while loading.
 */
#include "KELFeaToolSetup.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstring>

#include <CLI/CLI.hpp>

#include "KELFeaTool.h"
#include "KELFeaToolModel.h"

namespace {
// A number written out in full, with nothing before or after it; from_chars reads it the same
// way in every locale.
bool ParseNumber(const std::string& iText, double& oValue, size_t& oUsed) {
  const char* begin = iText.data();
  const char* end = begin + iText.size();
  // from_chars takes no leading "+", which a user may well write.
  const char* at = begin < end && *begin == '+' ? begin + 1 : begin;
  // Leading blanks are not skipped, so " 5" fails here. "inf" and "nan" do parse, which is why the
  // callers also test std::isfinite.
  const std::from_chars_result r = std::from_chars(at, end, oValue);
  // Covers overflow as well as text that is no number: from_chars reports 1e999 as out of range.
  if (r.ec != std::errc() || r.ptr == at)
    return false;
  // Counted from begin, so a skipped "+" is included and callers can compare with the size of the
  // whole text or cut the rest off: "+5 MPa" gives 2. What follows the number is left for them to
  // judge.
  oUsed = static_cast<size_t>(r.ptr - begin);
  return true;
}

std::string Trim(const std::string& iText) {
  const size_t first = iText.find_first_not_of(" \t");
  // A text of nothing but blanks has no first character to keep; going on would call substr with
  // npos, which throws.
  if (first == std::string::npos)
    return "";
  const size_t last = iText.find_last_not_of(" \t");
  return iText.substr(first, last - first + 1);
}

// Returns false in every case, so a caller can report and fail in one return statement.
bool NotFinite(const char* iCommand, const std::string& iOption, const std::string& iText) {
  std::fprintf(stderr, "kelfea %s: %s: '%s' is no finite number\n", iCommand, iOption.c_str(),
               iText.c_str());
  return false;
}

// Multiplying by si gives the SI value: 210 GPa is 210 * 1e9 Pa.
struct UnitFactor {
  const char* unit;
  double si;  // the value of one of the unit in SI units
};
constexpr UnitFactor kStress[] = {{"Pa", 1.0},  {"kPa", 1e3},   {"MPa", 1e6},
                                  {"GPa", 1e9}, {"N/m^2", 1.0}, {"N/mm^2", 1e6}};
// Mass over volume, both in SI: 1 t/mm^3 is 1000 kg in 1e-9 m^3, hence 1e12, and 1 g/cm^3 is 1e-3
// kg in 1e-6 m^3, hence 1e3.
constexpr UnitFactor kDensity[] = {
    {"kg/m^3", 1.0}, {"g/cm^3", 1e3}, {"t/m^3", 1e3}, {"t/mm^3", 1e12}, {"kg/mm^3", 1e9}};
// Here "g" is standard gravity, not the gram.
constexpr UnitFactor kAcceleration[] = {{"m/s^2", 1.0}, {"mm/s^2", 1e-3}, {"g", 9.80665}};

template <size_t N>
std::string UnitList(const UnitFactor (&iUnits)[N]) {
  std::string list;
  for (const UnitFactor& u : iUnits)
    list += (list.empty() ? "" : ", ") + std::string(u.unit);
  return list;
}

template <size_t N>
const UnitFactor* FindUnit(const UnitFactor (&iUnits)[N], const std::string& iUnit) {
  // The comparison is exact and minds upper and lower case, so "mpa" is not found. The pointer
  // returned leads into the constant table and stays valid.
  for (const UnitFactor& u : iUnits) {
    if (iUnit == u.unit)
      return &u;
  }
  return nullptr;
}
}  // namespace

CLI::Validator KELFeaToolValue() {
  // To CLI11 an empty string from the check means the value is accepted; other text is the error
  // shown to the user.
  return CLI::Validator(
      [](std::string& ioValue) -> std::string {
        if (ioValue.empty())
          return "the value is empty";
        // A dash before a digit or a point starts a negative number, so "-5" and "-.5" pass while
        // "-o" is refused. The cast matters because std::isdigit is undefined for negative char
        // values.
        if (ioValue[0] == '-' && ioValue.size() > 1 &&
            !std::isdigit(static_cast<unsigned char>(ioValue[1])) && ioValue[1] != '.')
          return "'" + ioValue + "' looks like an option, not a value";
        return "";
      },
      "");
}

CLI::Option* KELFeaToolNumberOption(CLI::App& ioCommand, const std::string& iName,
                                    std::string& oValue, const std::string& iHelp) {
  // Takes one value and treats a repeated option as an error instead of letting the last one win.
  // The value stays text, so that a unit or a list can be parsed later.
  return ioCommand.add_option(iName, oValue, iHelp)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->check(KELFeaToolValue());
}

bool KELFeaToolFinite(const char* iCommand, const std::string& iOption, const std::string& iText,
                      double& oValue) {
  size_t used = 0;
  // The whole text must be the number: "5 mm" and even "5 " are refused. oValue may already have
  // been overwritten when this returns false.
  if (!ParseNumber(iText, oValue, used) || used != iText.size() || !std::isfinite(oValue))
    return NotFinite(iCommand, iOption, iText);
  return true;
}

bool KELFeaToolNumbers(const char* iCommand, const std::string& iOption, const std::string& iText,
                       size_t iCount, std::vector<std::optional<double>>& oValues, bool iFree) {
  // Splits at commas and trims each piece. With iFree the word "free" becomes an empty entry: "0,
  // free, 1.5" gives 0, no value, 1.5. After a failure the list may hold the pieces read so far.
  oValues.clear();
  size_t start = 0;
  // The piece after the last comma is also parsed, so "1,2," and "1,,3" fail on an empty piece
  // instead of passing with fewer numbers.
  for (;;) {
    const size_t comma = iText.find(',', start);
    const std::string part =
        Trim(iText.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (iFree && part == "free") {
      oValues.emplace_back();
    } else {
      double value = 0.0;
      size_t used = 0;
      if (!ParseNumber(part, value, used) || used != part.size() || !std::isfinite(value))
        return NotFinite(iCommand, iOption, part);
      oValues.emplace_back(value);
    }
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  // Tested after the pieces, so a malformed number is reported before a wrong count.
  if (oValues.size() != iCount) {
    std::fprintf(stderr, "kelfea %s: %s: '%s' is not %zu numbers separated by commas%s\n", iCommand,
                 iOption.c_str(), iText.c_str(), iCount, iFree ? " (or the word free)" : "");
    return false;
  }
  return true;
}

bool KELFeaToolVector(const char* iCommand, const std::string& iOption, const std::string& iText,
                      KELFeaVector3& oValue) {
  std::vector<std::optional<double>> values;
  if (!KELFeaToolNumbers(iCommand, iOption, iText, 3, values))
    return false;
  // Each entry must hold a value here, which depends on the omitted iFree argument meaning that
  // "free" is not accepted.
  for (size_t i = 0; i < 3; ++i)
    oValue[i] = *values[i];
  return true;
}

// A system whose length is not "mm" gets the SI value unchanged, so callers should first have
// KELFeaToolUnitSystem confirm that the model has a consistent system.
double KELFeaToolFromSI(KELFeaToolQuantity iKind, const KELFeaUnitSystem& iSystem, double iValue) {
  if (iSystem.length != "mm")
    return iValue;
  // Dividing by the whole power of ten keeps round values round: 7850 kg/m^3 is 7.85e-09
  // t/mm^3, not 7.849999999999999e-09.
  switch (iKind) {
    case KELFeaToolQuantity::Stress:
      return iValue / 1e6;  // Pa to MPa
    case KELFeaToolQuantity::Density:
      return iValue / 1e12;  // kg/m^3 to t/mm^3
    case KELFeaToolQuantity::Acceleration:
      return iValue * 1e3;  // m/s^2 to mm/s^2
  }
  return iValue;
}

bool KELFeaToolQuantityIn(const char* iCommand, const std::string& iOption,
                          const std::string& iText, KELFeaToolQuantity iKind,
                          const KELFeaUnitSystem& iSystem, double& oValue) {
  // Parsed into a local, so oValue keeps its old content on failure. A bare number counts as SI
  // even in a mm model: a stress of "210 GPa" becomes 2.1e11 Pa and then 210000 MPa, and a density
  // of "7850" becomes 7.85e-09 t/mm^3.
  double value = 0.0;
  size_t used = 0;
  if (!ParseNumber(iText, value, used) || !std::isfinite(value))
    return NotFinite(iCommand, iOption, iText);
  // Trimming what follows the number makes "210GPa" and "210 GPa" the same.
  const std::string unit = Trim(iText.substr(used));
  double si = 1.0;
  if (!unit.empty()) {
    const UnitFactor* found = nullptr;
    std::string known;
    // Each kind searches its own table, so a stress unit given for a density is refused, and the
    // message lists the units that would fit.
    switch (iKind) {
      case KELFeaToolQuantity::Stress:
        found = FindUnit(kStress, unit);
        known = UnitList(kStress);
        break;
      case KELFeaToolQuantity::Density:
        found = FindUnit(kDensity, unit);
        known = UnitList(kDensity);
        break;
      case KELFeaToolQuantity::Acceleration:
        found = FindUnit(kAcceleration, unit);
        known = UnitList(kAcceleration);
        break;
    }
    if (found == nullptr) {
      std::fprintf(stderr, "kelfea %s: %s: '%s' is no unit here (%s, or none for SI)\n", iCommand,
                   iOption.c_str(), unit.c_str(), known.c_str());
      return false;
    }
    si = found->si;
  }
  oValue = KELFeaToolFromSI(iKind, iSystem, value * si);
  return true;
}

bool KELFeaToolUnitSystem(const char* iCommand, const KELFeaModel& iModel, const std::string& iWhat,
                          KELFeaUnitSystem& oSystem) {
  const KELFeaModelUnit unit = iModel.LengthUnit();
  // oSystem is filled even when the result is false; callers must go by the return value.
  oSystem = KELFeaUnitSystemOf(unit);
  if (oSystem.known)
    return true;
  std::fprintf(stderr,
               "kelfea %s: %s needs a consistent unit system, and the model is in %s: only models "
               "in m (m-N-Pa-kg) or mm (mm-N-MPa-tonne) have one\n",
               iCommand, iWhat.c_str(), unit.name.c_str());
  return false;
}

KELIFeaPart_var KELFeaToolFindPart(const KELFeaModel& iModel, const std::string& iName) {
  ZUMListValKELIFeaPart_var parts;
  iModel.Product()->ListParts(parts);
  // These lists count from 1 and may hold empty entries, which are skipped. If two parts share a
  // name, the first one listed is returned.
  for (int i = 1; i <= parts.Size(); ++i) {
    if (!!parts[i] && parts[i]->GetName().str() == iName)
      return parts[i];
  }
  return NULL_var;
}

std::string KELFeaToolPartNames(const KELFeaModel& iModel) {
  ZUMListValKELIFeaPart_var parts;
  iModel.Product()->ListParts(parts);
  std::string names;
  for (int i = 1; i <= parts.Size(); ++i) {
    if (!!parts[i])
      names += (names.empty() ? "" : ", ") + parts[i]->GetName().str();
  }
  return names.empty() ? std::string("none") : names;
}

KELIFeaSurface_var KELFeaToolFindSurface(const KELFeaModel& iModel, const std::string& iPath) {
  // Names may themselves contain a slash, so each slash is tried as the separator from the left:
  // "A/B/C" is looked up as surface "B/C" of part "A", then as surface "C" of part "A/B". A path
  // without a slash finds nothing.
  for (size_t slash = iPath.find('/'); slash != std::string::npos;
       slash = iPath.find('/', slash + 1)) {
    const KELIFeaPart_var part = KELFeaToolFindPart(iModel, iPath.substr(0, slash));
    if (!part)
      continue;
    ZUMListValKELIFeaSurface_var surfaces;
    part->ListSurfaces(surfaces);
    for (int i = 1; i <= surfaces.Size(); ++i) {
      if (!!surfaces[i] && surfaces[i]->GetName().str() == iPath.substr(slash + 1))
        return surfaces[i];
    }
  }
  return NULL_var;
}

std::string KELFeaToolSurfacePath(const KELIFeaSurface_var& iSurface) {
  KELIFeaPart_var part;
  if (!!iSurface)
    iSurface->GetPart(part);
  // A missing part or surface shows as "?", so messages can use the path without testing for null.
  return (!part ? std::string("?") : part->GetName().str()) + "/" +
         (!iSurface ? std::string("?") : iSurface->GetName().str());
}

KELFeaTriangleMesh KELFeaToolMeshOf(const KELIFeaSurface_var& iSurface) {
  KELFeaTriangleMesh mesh;
  // Null when the surface does not offer this interface; the caller then gets an empty mesh rather
  // than an error.
  KELIFeaSurfaceMesh_var meshed(iSurface);
  if (!!meshed)
    meshed->GetMesh(mesh);
  return mesh;
}

KELIFeaSurface_var KELFeaToolSurfaceAt(const char* iCommand, const KELFeaModel& iModel,
                                       const std::string& iText, const KELFeaVector3& iPoint) {
  struct Near {
    KELIFeaSurface_var surface;
    double distance = HUGE_VAL;
  };
  // One pass over the surfaces keeps the nearest and the second nearest, since the runner-up is
  // needed to recognise a tie. Both start at infinite distance without a surface, so the first one
  // measured takes the lead.
  Near first, second;
  double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  ZUMListValKELIFeaPart_var parts;
  iModel.Product()->ListParts(parts);
  for (int i = 1; i <= parts.Size(); ++i) {
    ZUMListValKELIFeaSurface_var surfaces;
    if (!!parts[i])
      parts[i]->ListSurfaces(surfaces);
    for (int j = 1; j <= surfaces.Size(); ++j) {
      const KELFeaTriangleMesh mesh = KELFeaToolMeshOf(surfaces[j]);
      const double distance = KELFeaDistanceToMesh(mesh, iPoint);
      // A negative distance would otherwise win as the nearest; skipping it here also keeps that
      // mesh out of the model's box.
      if (distance < 0.0)
        continue;
      for (size_t v = 0; v + 2 < mesh.vertices.size(); v += 3) {
        for (size_t k = 0; k < 3; ++k) {
          low[k] = std::min(low[k], mesh.vertices[v + k]);
          high[k] = std::max(high[k], mesh.vertices[v + k]);
        }
      }
      // The old leader moves down to second place. Distances 5, 2, 3 end as first 2 and second 3.
      // The comparison is strict, so a surface as near as the leader lands in second, where the
      // tie test finds it.
      if (distance < first.distance) {
        second = first;
        first = {surfaces[j], distance};
      } else if (distance < second.distance) {
        second = {surfaces[j], distance};
      }
    }
  }
  const std::string unit = iModel.LengthUnit().name;
  if (!first.surface) {
    std::fprintf(stderr, "kelfea %s: --at %s: the model has no meshed surface\n", iCommand,
                 iText.c_str());
    return NULL_var;
  }
  const double size =
      std::sqrt((high[0] - low[0]) * (high[0] - low[0]) + (high[1] - low[1]) * (high[1] - low[1]) +
                (high[2] - low[2]) * (high[2] - low[2]));
  // The limit scales with the diagonal of the box around the meshes, so it works in any length
  // unit: a box of 3 x 4 x 12 has the diagonal 13 and a reach of 0.13.
  const double reach = 0.01 * size;
  if (first.distance > reach) {
    std::fprintf(stderr,
                 "kelfea %s: --at %s: no surface is near the point: the nearest, %s, is %s %s "
                 "away, more than 1%% of the model's size (%s %s)\n",
                 iCommand, iText.c_str(), KELFeaToolSurfacePath(first.surface).c_str(),
                 KELFeaToolNumberText(first.distance).c_str(), unit.c_str(),
                 KELFeaToolNumberText(reach).c_str(), unit.c_str());
    return NULL_var;
  }
  // Faces that meet at an edge are equally near to a point on it: a choice between them would be
  // a guess.
  if (!!second.surface && second.distance - first.distance <= 1e-9 * size) {
    std::fprintf(stderr,
                 "kelfea %s: --at %s: the point is as near to %s as to %s; give a point inside "
                 "one face, or name it with --surface\n",
                 iCommand, iText.c_str(), KELFeaToolSurfacePath(first.surface).c_str(),
                 KELFeaToolSurfacePath(second.surface).c_str());
    return NULL_var;
  }
  return first.surface;
}

KELIFeaCmSequence_var KELFeaToolMechanicalSequence(const KELFeaModel& iModel) {
  KELIFeaCmSequence_var cm;
  iModel.Simulation()->GetSequence(ZUMString("KELFeaMechanicalSequence"), ZUMUnicodeString(""), cm);
  return cm;
}

std::string KELFeaToolNumberText(double iValue) {
  // Other numbers get ten significant digits, which hides rounding noise: 0.30000000000000004
  // prints as "0.3". Minus zero equals 0.0 and is replaced, so "-0" never appears.
  char buf[40];
  // A modulus in pascals is a whole number that an engineer reads in full: 70000000000, not
  // 7e+10.
  if (iValue == std::floor(iValue) && std::fabs(iValue) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", iValue == 0.0 ? 0.0 : iValue);
  else
    std::snprintf(buf, sizeof buf, "%.10g", iValue);
  return buf;
}

std::unique_ptr<KELFeaModel> KELFeaToolLoadForSetup(const KELFeaToolSetupRun& iRun,
                                                    KELFeaToolPlaces& ioPlaces) {
  // The model may be replaced by what the command makes of it; its geometry files may not.
  ioPlaces.ReadModel(iRun.model, "-o");
  // The target is checked before the model is loaded, so a refused -o costs no loading time.
  if (!ioPlaces.Write("-o", iRun.Target()))
    return nullptr;
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(iRun.model, ioPlaces);
  // This second check needs the loaded model. The order within the condition matters: a failed
  // load is caught before the pointer is dereferenced.
  if (!model || !KELFeaToolCheckSaveOutputs(ioPlaces, *model, iRun.Target(), iRun.inlineGeometry))
    return nullptr;
  return model;
}

int KELFeaToolSaveSetup(const KELFeaToolSetupRun& iRun, const KELFeaModel& iModel) {
  // Must get the same run as KELFeaToolLoadForSetup, since the output checks made there were for
  // this target and this inlineGeometry setting.
  if (!KELFeaToolSave(iModel, iRun.Target(), iRun.command, iRun.inlineGeometry))
    return kKelfeaExitBadInput;
  return 0;
}
