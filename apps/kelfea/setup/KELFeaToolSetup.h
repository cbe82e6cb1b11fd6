// What the commands that set a model up (step, material, load) share: numbers as a user types
// them, surfaces by name or by a point, and the one way they write the model they changed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "KELFeaModel.h"
#include "KELFeaSurfaceMeasures.h"

class KELFeaToolPlaces;
namespace CLI {
class Validator;
}  // namespace CLI

// The check of an option that may be given more than once: each value is refused, naming the
// option, when it is empty or looks like the next option ("--part --young").
CLI::Validator KELFeaToolValue();
namespace CLI {
class App;
class Option;
}  // namespace CLI
// An option with one value, at most once, that may be a negative number ("-9.81,0,0").
CLI::Option* KELFeaToolNumberOption(CLI::App& ioCommand, const std::string& iName,
                                    std::string& oValue, const std::string& iHelp);

// A finite number, the whole of iText; else says "kelfea CMD: OPTION: 'TEXT' is no finite
// number" and answers false.
bool KELFeaToolFinite(const char* iCommand, const std::string& iOption, const std::string& iText,
                      double& oValue);

// iCount finite numbers separated by commas ("0,0,-9.81"); with iFree, a component may be the
// word "free" (left unset). Says why and answers false otherwise.
bool KELFeaToolNumbers(const char* iCommand, const std::string& iOption, const std::string& iText,
                       size_t iCount, std::vector<std::optional<double>>& oValues,
                       bool iFree = false);
// The same without free components.
bool KELFeaToolVector(const char* iCommand, const std::string& iOption, const std::string& iText,
                      KELFeaVector3& oValue);

// The quantities a user may give with a unit: a plain number is in SI units (Pa, kg/m^3,
// m/s^2); a number followed by a unit ("210GPa", "7.85 g/cm^3") is converted from it.
enum class KELFeaToolQuantity { Stress, Density, Acceleration };
// The value in the units of iSystem (which must be known). Says why and answers false for a
// text that is no finite number with a unit of its kind.
bool KELFeaToolQuantityIn(const char* iCommand, const std::string& iOption,
                          const std::string& iText, KELFeaToolQuantity iKind,
                          const KELFeaUnitSystem& iSystem, double& oValue);
// iValue of a quantity of iKind, in SI units, in iSystem's units.
double KELFeaToolFromSI(KELFeaToolQuantity iKind, const KELFeaUnitSystem& iSystem, double iValue);

// The model's consistent unit system; when it has none, says "kelfea CMD: WHAT needs a
// consistent unit system, and the model is in UNIT: only models in m (m-N-Pa-kg) or mm
// (mm-N-MPa-tonne) have one" and answers false.
bool KELFeaToolUnitSystem(const char* iCommand, const KELFeaModel& iModel, const std::string& iWhat,
                          KELFeaUnitSystem& oSystem);

// The part of that name; null when there is none.
KELIFeaPart_var KELFeaToolFindPart(const KELFeaModel& iModel, const std::string& iName);
// The parts' names, "A, B, C", for a message that lists what there is.
std::string KELFeaToolPartNames(const KELFeaModel& iModel);

// A surface named "Part/Surface" (a part's name may hold "/": every split is tried, the first
// that names a surface wins); null when there is none.
KELIFeaSurface_var KELFeaToolFindSurface(const KELFeaModel& iModel, const std::string& iPath);
// "Part/Surface" of a surface.
std::string KELFeaToolSurfacePath(const KELIFeaSurface_var& iSurface);
// The surface's mesh (empty when it has none).
KELFeaTriangleMesh KELFeaToolMeshOf(const KELIFeaSurface_var& iSurface);

// The face nearest to iPoint, by the distance to its triangles. Null, after saying why, when no
// face lies within 1 % of the model's size (the diagonal of the box around every mesh) or when
// two faces are as near as each other (a point on an edge between them picks neither).
KELIFeaSurface_var KELFeaToolSurfaceAt(const char* iCommand, const KELFeaModel& iModel,
                                       const std::string& iText, const KELFeaVector3& iPoint);

// The mechanical cm-sequence of the model (the first of type KELFeaMechanicalSequence); null
// when it has none.
KELIFeaCmSequence_var KELFeaToolMechanicalSequence(const KELFeaModel& iModel);

// Numbers as the commands print them: ten digits, written out in full where that is short.
std::string KELFeaToolNumberText(double iValue);

// The model's file and the file a setup command writes: -o OUT.json, or the model itself when
// it is not given (rewritten through the safe writer). Checks the places before anything is
// loaded; null, after saying why, when the model cannot be loaded or an output is refused.
struct KELFeaToolSetupRun {
  const char* command;
  std::string model;
  std::string out;  // as given; empty: the model is rewritten
  bool inlineGeometry = false;
  std::string Target() const { return out.empty() ? model : out; }
};
std::unique_ptr<KELFeaModel> KELFeaToolLoadForSetup(const KELFeaToolSetupRun& iRun,
                                                    KELFeaToolPlaces& ioPlaces);
// Writes the changed model to its target; the exit status (0, or 2 after saying why).
int KELFeaToolSaveSetup(const KELFeaToolSetupRun& iRun, const KELFeaModel& iModel);
