// Interfaces every model object shares: ZUMISpecObject (name, type, sub-objects).
#pragma once

#include "ZUMList.h"
#include "ZUMSmartPtr.h"
#include "ZUMString.h"

ZUM_DECLARE_IID(ZUMISpecObject)

// A feature of the model: its type name, its name and the sub-objects it aggregates.
class KELFEA_PLATFORM_EXPORT ZUMISpecObject : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(ZUMISpecObject)
 public:
  virtual ZUMUnicodeString GetType() = 0;
  virtual ZUMUnicodeString GetName() = 0;
  virtual HRESULT SetName(const ZUMUnicodeString& iName) = 0;
  // Drops iSubObject from what this object aggregates; S_FALSE when it held nothing of it.
  virtual HRESULT RemoveSubObject(const ZUMSmartPtr<ZUMISpecObject>& iSubObject, int iMode) = 0;
};
ZUM_DECLARE_VAR(ZUMISpecObject)
ZUM_DECLARE_LIST(ZUMISpecObject)
