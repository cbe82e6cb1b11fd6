// The analysed product (parts, surfaces, occurrences) and the finite-element model.
#pragma once

#include "KELFeaModelBase.h"

// Declares the abstract interfaces through which the analysed product and the finite-element model
// are read. A KELIFeaProduct leads to its occurrence, and through that to the navigation
// occurrence, which leads back to a product; it also lists its parts, and surfaces and parts refer
// to each other in both directions. On the mesh side, KELIFeaFEMModel hands out the root
// representation manager and the mesh parts. Results come back through reference parameters with
// an HRESULT, except names, which are returned by value and so carry no status.
ZUM_DECLARE_IID(ZUMIPLMNavOccurrence)
ZUM_DECLARE_IID(KELIFeaPrdOccurrence)
ZUM_DECLARE_IID(KELIFeaSurface)
ZUM_DECLARE_IID(KELIFeaPart)
ZUM_DECLARE_IID(KELIFeaProduct)
ZUM_DECLARE_IID(ZUMIFmtRepManager)
ZUM_DECLARE_IID(KELIFeaFEMRepManager)
ZUM_DECLARE_IID(KELIFeaMeshPart)
ZUM_DECLARE_IID(KELIFeaFEMModel)

class KELIFeaProduct;
using KELIFeaProduct_var = ZUMSmartPtr<KELIFeaProduct>;

// The navigation occurrence of a product in its PLM structure.
class KELFEA_PLATFORM_EXPORT ZUMIPLMNavOccurrence : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(ZUMIPLMNavOccurrence)
 public:
  // The product interface is declared further down and itself refers to occurrences, so this
  // signature relies on the forward declaration and the hand-written KELIFeaProduct_var above.
  virtual HRESULT GetProduct(KELIFeaProduct_var& oProduct) = 0;
};
ZUM_DECLARE_VAR(ZUMIPLMNavOccurrence)
using ZUMListPtrZUMIPLMNavOccurrence = ZUMListPtr<ZUMIPLMNavOccurrence>;

// An occurrence of the product (or of one of its parts) in the simulation.
class KELFEA_PLATFORM_EXPORT KELIFeaPrdOccurrence : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaPrdOccurrence)
 public:
  virtual HRESULT GetPLMOccurrence(ZUMIPLMNavOccurrence_var& oOccurrence) = 0;
  virtual ZUMUnicodeString GetName() = 0;
};
ZUM_DECLARE_VAR(KELIFeaPrdOccurrence)
ZUM_DECLARE_LIST(KELIFeaPrdOccurrence)

class KELIFeaPart;
using KELIFeaPart_var = ZUMSmartPtr<KELIFeaPart>;

// A surface of a part: what contacts link and what model paths designate.
class KELFEA_PLATFORM_EXPORT KELIFeaSurface : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaSurface)
 public:
  virtual ZUMUnicodeString GetName() = 0;
  virtual HRESULT GetPart(KELIFeaPart_var& oPart) = 0;
};
ZUM_DECLARE_VAR(KELIFeaSurface)
ZUM_DECLARE_LIST(KELIFeaSurface)

class KELFEA_PLATFORM_EXPORT KELIFeaPart : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaPart)
 public:
  virtual ZUMUnicodeString GetName() = 0;
  // The list type comes from the declarations that follow KELIFeaSurface, so that interface has to
  // stay above this one.
  virtual HRESULT ListSurfaces(ZUMListValKELIFeaSurface_var& oSurfaces) = 0;
};
ZUM_DECLARE_VAR(KELIFeaPart)
ZUM_DECLARE_LIST(KELIFeaPart)

class KELFEA_PLATFORM_EXPORT KELIFeaProduct : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaProduct)
 public:
  virtual HRESULT GetPrdOccurrence(KELIFeaPrdOccurrence_var& oOccurrence) = 0;
  virtual HRESULT ListParts(ZUMListValKELIFeaPart_var& oParts) = 0;
};

class KELFEA_PLATFORM_EXPORT ZUMIFmtRepManager : public ZUMBaseUnknown {
  // It has no methods of its own: callers hold it as a typed handle, told apart by its IID.
  ZUM_INTERFACE_IID(ZUMIFmtRepManager)
};
ZUM_DECLARE_VAR(ZUMIFmtRepManager)

// The root representation manager of the finite-element model.
class KELFEA_PLATFORM_EXPORT KELIFeaFEMRepManager : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaFEMRepManager)
};
ZUM_DECLARE_VAR(KELIFeaFEMRepManager)

class KELFEA_PLATFORM_EXPORT KELIFeaMeshPart : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaMeshPart)
 public:
  virtual ZUMUnicodeString GetName() = 0;
};
ZUM_DECLARE_VAR(KELIFeaMeshPart)
ZUM_DECLARE_LIST(KELIFeaMeshPart)

class KELFEA_PLATFORM_EXPORT KELIFeaFEMModel : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaFEMModel)
 public:
  virtual HRESULT GetRootFEMRepManager(KELIFeaFEMRepManager_var& oManager) = 0;
  virtual HRESULT ListMeshParts(ZUMListValKELIFeaMeshPart_var& oParts) = 0;
};
ZUM_DECLARE_VAR(KELIFeaFEMModel)
