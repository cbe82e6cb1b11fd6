// The simulation, its cm-sequences, their scenarios, the resource set and the feature factory.
#pragma once

#include "KELFeaModelBase.h"
#include "KELFeaModelProduct.h"
#include "KELFeaModelResources.h"
#include "KELFeaModelSteps.h"

ZUM_DECLARE_IID(ZUMISimScenario)
ZUM_DECLARE_IID(KELIFeaSimScenario)
ZUM_DECLARE_IID(KELIFeaScenario)
ZUM_DECLARE_IID(ZUMISimSequence)
ZUM_DECLARE_IID(KELIFeaSequenceProtected)
ZUM_DECLARE_IID(KELIFeaCurrentObject)
ZUM_DECLARE_IID(KELIMpaScenarioAnalysisCase)
ZUM_DECLARE_IID(KELIFeaSimulationResourceManager)
ZUM_DECLARE_IID(ZUMISimSet)
ZUM_DECLARE_IID(ZUMISamAnalysisSet)
ZUM_DECLARE_IID(KELIFeaCmSequence)
ZUM_DECLARE_IID(KELIFeaSimulation)
ZUM_DECLARE_IID(KELIFeaFeatureFactory)

// A scenario: one analysis step of a sequence.
class KELFEA_PLATFORM_EXPORT ZUMISimScenario : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(ZUMISimScenario)
 public:
  virtual HRESULT GetParameters(KELIFeaStepParameters_var& oParameters) = 0;
};
ZUM_DECLARE_VAR(ZUMISimScenario)
ZUM_DECLARE_LIST(ZUMISimScenario)

class KELFEA_PLATFORM_EXPORT KELIFeaSimScenario : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaSimScenario)
 public:
  // Makes iResource a resource of the analysis, created in this scenario (relay Created here,
  // Propagated in every later scenario). oRelay receives the relay in this scenario.
  virtual HRESULT AddResource(const ZUMBaseUnknown_var& iResource, ZUMISpecObject_var& oRelay,
                              unsigned char iFlag) = 0;
};
ZUM_DECLARE_VAR(KELIFeaSimScenario)

class KELFEA_PLATFORM_EXPORT KELIFeaScenario : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaScenario)
 public:
  virtual HRESULT GetStepType(ZUMUnicodeString& oType) = 0;
  virtual HRESULT GetStep(ZUMBaseUnknown_var& oStep) = 0;
  virtual HRESULT GetStepSpec(ZUMISpecObject_var& oStep) = 0;
};
ZUM_DECLARE_VAR(KELIFeaScenario)
ZUM_DECLARE_LIST(KELIFeaScenario)

// The analysis sequence: its scenarios in step order.
class KELFEA_PLATFORM_EXPORT ZUMISimSequence : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(ZUMISimSequence)
 public:
  virtual HRESULT ListScenarios(ZUMListValZUMISimScenario_var& oScenarios) = 0;
};
ZUM_DECLARE_VAR(ZUMISimSequence)

class KELFEA_PLATFORM_EXPORT KELIFeaSequenceProtected : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaSequenceProtected)
 public:
  // Takes the scenario and every relay in it out of the sequence.
  virtual HRESULT RemoveScenario(const ZUMISimScenario_var& iScenario) = 0;
};
ZUM_DECLARE_VAR(KELIFeaSequenceProtected)

class KELFEA_PLATFORM_EXPORT KELIFeaCurrentObject : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaCurrentObject)
 public:
  virtual HRESULT SetCurrent(const ZUMBaseUnknown_var& iObject, unsigned char iNotify) = 0;
  virtual HRESULT GetCurrent(ZUMBaseUnknown_var& oObject) = 0;
};
ZUM_DECLARE_VAR(KELIFeaCurrentObject)

class KELFEA_PLATFORM_EXPORT KELIMpaScenarioAnalysisCase : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIMpaScenarioAnalysisCase)
 public:
  virtual HRESULT GetResourceSet(ZUMBaseUnknown_var& oSet) = 0;
};
ZUM_DECLARE_VAR(KELIMpaScenarioAnalysisCase)

class KELFEA_PLATFORM_EXPORT KELIFeaSimulationResourceManager : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaSimulationResourceManager)
 public:
  virtual HRESULT ListResourcesByType(const ZUMString& iType,
                                      ZUMListValZUMISpecObject_var& oResources) = 0;
  // With "CleanAll": out of the resource set, the cm-sequence and every scenario; detached.
  virtual HRESULT RemoveResource(const ZUMISpecObject_var& iResource, const ZUMString& iOption) = 0;
};
ZUM_DECLARE_VAR(KELIFeaSimulationResourceManager)

class KELFEA_PLATFORM_EXPORT ZUMISimSet : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(ZUMISimSet)
 public:
  virtual HRESULT ListAnalysisEntities(ZUMListValZUMBaseUnknown_var& oEntities) = 0;
};
ZUM_DECLARE_VAR(ZUMISimSet)

class KELFEA_PLATFORM_EXPORT ZUMISamAnalysisSet : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(ZUMISamAnalysisSet)
 public:
  virtual HRESULT RemoveAnalysisEntity(const ZUMISpecObject_var& iEntity, int iMode) = 0;
};
ZUM_DECLARE_VAR(ZUMISamAnalysisSet)

// A cm-sequence of the simulation; the same object is its analysis sequence.
class KELFEA_PLATFORM_EXPORT KELIFeaCmSequence : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaCmSequence)
 public:
  virtual HRESULT ListFeaScenarios(ZUMListValKELIFeaScenario_var& oScenarios) = 0;
  // Every feature of the cm-sequence that implements iid, in creation order.
  virtual HRESULT ListObjectsByInterface(const IID& iid,
                                         ZUMListValZUMBaseUnknown_var& oObjects) = 0;
  virtual HRESULT CreateFeature(const ZUMString& iType, const ZUMUnicodeString& iName,
                                ZUMBaseUnknown_var& oFeature) = 0;
  virtual HRESULT GetSequence(ZUMISimSequence_var& oSequence) = 0;
  virtual HRESULT GetFEMModel(KELIFeaFEMModel_var& oModel) = 0;
  virtual ZUMUnicodeString GetSequenceType() = 0;
};
ZUM_DECLARE_VAR(KELIFeaCmSequence)
ZUM_DECLARE_LIST(KELIFeaCmSequence)

class KELFEA_PLATFORM_EXPORT KELIFeaSimulation : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaSimulation)
 public:
  // The cm-sequences of type iType (every one for the empty type), in the simulation's order.
  virtual HRESULT ListSequences(const ZUMString& iType,
                                ZUMListValZUMBaseUnknown_var& oSequences) = 0;
  // The first cm-sequence of type iType named iName (the first of the type for the empty name).
  virtual HRESULT GetSequence(const ZUMString& iType, const ZUMUnicodeString& iName,
                              KELIFeaCmSequence_var& oSequence) = 0;
  virtual HRESULT GetCurrentSequence(KELIFeaCmSequence_var& oSequence) = 0;
  virtual HRESULT GetFeaProduct(KELIFeaProduct_var& oProduct) = 0;
  virtual HRESULT ListPrdOccurrences(ZUMListValKELIFeaPrdOccurrence_var& oOccurrences) = 0;
};
ZUM_DECLARE_VAR(KELIFeaSimulation)

class KELFEA_PLATFORM_EXPORT KELIFeaFeatureFactory : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaFeatureFactory)
 public:
  // A new scenario whose step is a feature of type iStepType, right after iAfter (first in the
  // sequence when iAfter is null).
  virtual HRESULT CreateScenarioAfter(const ZUMISimSequence_var& iSequence,
                                      const ZUMString& iStepType, const ZUMISimScenario_var& iAfter,
                                      ZUMISimScenario_var& oScenario) = 0;
  // A new feature of type iType, a resource of the analysis created in iScenario.
  virtual HRESULT CreateExcitation(const ZUMISimScenario_var& iScenario, const ZUMString& iType,
                                   ZUMISimExcitation_var& oExcitation) = 0;
};
ZUM_DECLARE_VAR(KELIFeaFeatureFactory)
