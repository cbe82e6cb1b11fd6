// Simulation resources and their relays in scenarios.
#pragma once

#include "KELFeaModelBase.h"

ZUM_DECLARE_IID(KELIFeaRelay)
ZUM_DECLARE_IID(KELIFeaSimulationResource)
ZUM_DECLARE_IID(ZUMISimFeatureModelFactory)
ZUM_DECLARE_IID(ZUMISimExcitation)

// The link of one resource to one scenario, with its status.
class KELFEA_PLATFORM_EXPORT KELIFeaRelay : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaRelay)
 public:
  enum Status : int32_t { Created = 1, Modified = 2, Deactivated = 3, Unset = 4, Propagated = 5 };
  virtual HRESULT GetStatus(Status& oStatus) = 0;
  virtual HRESULT SetStatus(Status iStatus) = 0;
  // The resource and the scenario the relay links (as ZUMISpecObject).
  virtual HRESULT GetResource(ZUMISpecObject_var& oResource) = 0;
  virtual HRESULT GetScenario(ZUMISpecObject_var& oScenario) = 0;
};
ZUM_DECLARE_VAR(KELIFeaRelay)

// The factory of simulation features; new relays are created with it.
class KELFEA_PLATFORM_EXPORT ZUMISimFeatureModelFactory : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(ZUMISimFeatureModelFactory)
};
ZUM_DECLARE_VAR(ZUMISimFeatureModelFactory)

// A feature that is a resource of the analysis: it is attached to scenarios through relays.
class KELFEA_PLATFORM_EXPORT KELIFeaSimulationResource : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaSimulationResource)
 public:
  // The resource's relay in iScenario; oRelay null when it has none.
  virtual HRESULT GetRelay(const ZUMISpecObject_var& iScenario, ZUMISpecObject_var& oRelay) = 0;
  // The resource's relay in iScenario: a new one (S_OK) when it has none there, else the one it
  // has (S_FALSE), so that a resource never holds two relays in one scenario. The caller sets
  // the status.
  virtual HRESULT CreateRelay(const ZUMISpecObject_var& iScenario,
                              const ZUMISimFeatureModelFactory_var& iFactory,
                              ZUMISpecObject_var& oRelay) = 0;
  // Every relay of the resource, in scenario order.
  virtual HRESULT ListRelays(ZUMListValZUMISpecObject_var& oRelays) = 0;
};
ZUM_DECLARE_VAR(KELIFeaSimulationResource)

// A feature created in a scenario by the feature factory (loads, interactions, properties).
class KELFEA_PLATFORM_EXPORT ZUMISimExcitation : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(ZUMISimExcitation)
};
ZUM_DECLARE_VAR(ZUMISimExcitation)
