// Framework services that find the simulation object and the feature manager of any model
// object. Model objects answer them through the two provider interfaces below.
#pragma once

#include "ZUMSmartPtr.h"

ZUM_DECLARE_IID(ZUMISimulationObjectProvider)
ZUM_DECLARE_IID(ZUMISpecManagerProvider)

// Implemented by model objects: the simulation of the document they belong to.
class KELFEA_PLATFORM_EXPORT ZUMISimulationObjectProvider : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(ZUMISimulationObjectProvider)
 public:
  // One reference for the caller, or nullptr.
  virtual ZUMBaseUnknown* ProvideSimulationObject() = 0;
};

// Implemented by model objects: the feature manager of their document (the object that
// creates and owns its features).
class KELFEA_PLATFORM_EXPORT ZUMISpecManagerProvider : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(ZUMISpecManagerProvider)
 public:
  // One reference for the caller, or nullptr.
  virtual ZUMBaseUnknown* ProvideSpecManager(const CLSID& clsid) = 0;
};

class KELFEA_PLATFORM_EXPORT ZUMFmtSimulationObjectServices {
 public:
  // The simulation that owns iObject, with one reference that the caller releases; nullptr when
  // there is none.
  static ZUMBaseUnknown* GetSimulationObjectFrom(ZUMBaseUnknown* iObject);
};

class KELFEA_PLATFORM_EXPORT ZUMSimAccessServices {
 public:
  // The feature manager of iObject's document, with one reference that the caller
  // releases; nullptr when there is none.
  static ZUMBaseUnknown* GetSpecManagerFrom(ZUMBaseUnknown* iObject, const CLSID& clsid);
};
