// What the contact search reads from the product: surface meshes, and for tests a scripted list
// of candidates that the engine returns as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KELFeaModelBase.h"
#include "KELFeaTriangleMesh.h"

ZUM_DECLARE_IID(KELIFeaSurfaceMesh)
ZUM_DECLARE_IID(KELIFeaCandidateScript)
ZUM_DECLARE_IID(KELIFeaLengthUnit)

// The mesh of a surface of a part (answered by KELIFeaSurface objects).
class KELFEA_PLATFORM_EXPORT KELIFeaSurfaceMesh : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaSurfaceMesh)
 public:
  virtual HRESULT GetMesh(KELFeaTriangleMesh& oMesh) = 0;
  virtual HRESULT SetMesh(const KELFeaTriangleMesh& iMesh) = 0;
};
ZUM_DECLARE_VAR(KELIFeaSurfaceMesh)

// One support of a scripted candidate: a path to an object, a null path entry, or a path whose
// object no longer exists (it designates nothing).
struct KELFeaScriptedSupport {
  enum class Kind { Object, NullPath, NoTarget };
  Kind kind = Kind::Object;
  ZUMBaseUnknown_var object;  // for Kind::Object
};

// A scripted candidate; `null` makes the engine hand out a null candidate at its index.
struct KELFeaScriptedCandidate {
  bool null = false;
  std::vector<KELFeaScriptedSupport> master;
  std::vector<KELFeaScriptedSupport> slave;
};

// Answered by the product: while a script is set, the contact search returns exactly its
// candidates instead of searching the geometry.
class KELFEA_PLATFORM_EXPORT KELIFeaCandidateScript : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaCandidateScript)
 public:
  virtual HRESULT GetCandidateScript(bool& oScripted,
                                     std::vector<KELFeaScriptedCandidate>& oCandidates) = 0;
  virtual HRESULT SetCandidateScript(const std::vector<KELFeaScriptedCandidate>& iCandidates) = 0;
  virtual HRESULT ClearCandidateScript() = 0;
};
ZUM_DECLARE_VAR(KELIFeaCandidateScript)

// The length units a model may be in, by name: "m", "cm", "mm", "um", "in", "ft". Metres per
// unit for one of them; false for any other name (oMetres untouched).
KELFEA_PLATFORM_EXPORT bool KELFeaLengthUnitMetres(std::string_view iUnit, double& oMetres);
// Their names, in that order.
KELFEA_PLATFORM_EXPORT std::vector<std::string> KELFeaLengthUnits();
// The same for messages: "m, cm, mm, um, in, ft".
KELFEA_PLATFORM_EXPORT std::string KELFeaLengthUnitNames();

// Answered by the product: the length unit its meshes' coordinates are in. A model that states
// no unit is in metres, as every model was before models carried one; the two are told apart
// only so that a file is saved as it was loaded.
class KELFEA_PLATFORM_EXPORT KELIFeaLengthUnit : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaLengthUnit)
 public:
  // The unit's name, one of KELFeaLengthUnitNames; empty when the model states none.
  virtual HRESULT GetLengthUnit(ZUMString& oUnit) = 0;
  // E_INVALIDARG, and nothing changed, for a name KELFeaLengthUnitMetres does not know; the
  // empty name states none again. The coordinates are not converted: they are taken to be in
  // the new unit as they stand.
  virtual HRESULT SetLengthUnit(const ZUMString& iUnit) = 0;
};
ZUM_DECLARE_VAR(KELIFeaLengthUnit)

// A model's length unit as the contact search uses it.
struct KELFeaModelUnit {
  std::string name = "m";  // "m" also when the model states none
  double metres = 1.0;     // metres per unit
  bool stated = false;     // whether the model states it
  // A length given in metres, in this unit. Multiplying by the inverse keeps whole numbers whole
  // (1 mm in micrometres is 1000, not 1000.0000000000001), and metres exactly as given.
  double FromMetres(double iMetres) const { return iMetres * (1.0 / metres); }
};

// The unit of iProduct: metres for a product that does not answer KELIFeaLengthUnit or states
// no unit. A failing GetLengthUnit answers its code, a name that is no unit E_INVALIDARG; oUnit
// is then left as it was.
KELFEA_PLATFORM_EXPORT HRESULT KELFeaProductUnit(const ZUMBaseUnknown_var& iProduct,
                                                 KELFeaModelUnit& oUnit);
