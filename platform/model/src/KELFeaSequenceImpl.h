// The simulation, its cm-sequences (each one also its analysis sequence), their scenarios, the
// resource set and the feature factory. Private to the platform.
#pragma once

#include <string>
#include <vector>

#include "KELFeaModelObject.h"
#include "KELFeaResourceImpl.h"

class KELFeaFeatureImpl;
class KELFeaRelayImpl;
class KELFeaStepImpl;
class KELFeaStepParametersImpl;
class KELFeaFEMModelImpl;
class KELFeaCmSequenceImpl;
class KELFeaScenarioImpl;

class KELFeaSimulationImpl final : public KELFeaModelObject, public KELIFeaSimulation {
 public:
  explicit KELFeaSimulationImpl(KELFeaDocument& iDocument);
  ZUM_COMPONENT_METHODS

  HRESULT ListSequences(const ZUMString& iType, ZUMListValZUMBaseUnknown_var& oSequences) override;
  HRESULT GetSequence(const ZUMString& iType, const ZUMUnicodeString& iName,
                      KELIFeaCmSequence_var& oSequence) override;
  HRESULT GetCurrentSequence(KELIFeaCmSequence_var& oSequence) override;
  HRESULT GetFeaProduct(KELIFeaProduct_var& oProduct) override;
  HRESULT ListPrdOccurrences(ZUMListValKELIFeaPrdOccurrence_var& oOccurrences) override;

  // A new cm-sequence at the end of the list.
  KELFeaCmSequenceImpl* NewSequence(const std::string& iName, const std::string& iType);
  const std::vector<KELFeaRef<KELFeaCmSequenceImpl>>& Sequences() const { return sequences_; }
  // The current cm-sequence: the one set, or the last one while none is set.
  KELFeaCmSequenceImpl* CurrentSequence() const;
  void SetCurrentSequence(KELFeaCmSequenceImpl* iSequence) { current_ = iSequence; }

  void CollectOwned(std::vector<KELFeaModelObject*>& oOwned) override;
  void ClearLinks() override;

 protected:
  ~KELFeaSimulationImpl() override;
  void* Cast(const IID& iid) override;

 private:
  std::vector<KELFeaRef<KELFeaCmSequenceImpl>> sequences_;
  KELFeaCmSequenceImpl* current_ = nullptr;
};

// The resource set of a cm-sequence's analysis: the features that are resources, in the order
// they became resources, indexed by object and by type.
class KELFeaResourceSetImpl final : public KELFeaModelObject,
                                    public ZUMISimSet,
                                    public ZUMISpecObject {
 public:
  KELFeaResourceSetImpl(KELFeaDocument& iDocument, KELFeaCmSequenceImpl* iCmSequence);
  ZUM_COMPONENT_METHODS
  KELFEA_SPEC_OBJECT_METHODS

  HRESULT ListAnalysisEntities(ZUMListValZUMBaseUnknown_var& oEntities) override;

  std::string TypeName() const override { return "KELFeaResourceSet"; }
  bool Contains(const KELFeaFeatureImpl* iFeature) const { return members_.Contains(iFeature); }
  void Add(KELFeaFeatureImpl* iFeature);
  void Remove(KELFeaFeatureImpl* iFeature);
  std::vector<KELFeaFeatureImpl*> OfType(const std::string& iType) const;
  std::vector<KELFeaFeatureImpl*> Members() const { return members_.Items(); }

  void ClearLinks() override;

 protected:
  ~KELFeaResourceSetImpl() override;
  void* Cast(const IID& iid) override;

 private:
  KELFeaCmSequenceImpl* cm_;
  KELFeaIndexedList<KELFeaFeatureImpl, 1> members_;
  std::unordered_map<std::string, KELFeaIndexedList<KELFeaFeatureImpl, 2>> byType_;
};

class KELFeaCmSequenceImpl final : public KELFeaModelObject,
                                   public KELIFeaCmSequence,
                                   public ZUMISimSequence,
                                   public KELIFeaSequenceProtected,
                                   public KELIFeaCurrentObject,
                                   public KELIMpaScenarioAnalysisCase,
                                   public KELIFeaSimulationResourceManager,
                                   public ZUMISpecObject {
 public:
  KELFeaCmSequenceImpl(KELFeaDocument& iDocument, KELFeaSimulationImpl* iSimulation,
                       std::string iName, std::string iType);
  ZUM_COMPONENT_METHODS
  KELFEA_SPEC_OBJECT_METHODS

  HRESULT ListFeaScenarios(ZUMListValKELIFeaScenario_var& oScenarios) override;
  HRESULT ListObjectsByInterface(const IID& iid, ZUMListValZUMBaseUnknown_var& oObjects) override;
  HRESULT CreateFeature(const ZUMString& iType, const ZUMUnicodeString& iName,
                        ZUMBaseUnknown_var& oFeature) override;
  HRESULT GetSequence(ZUMISimSequence_var& oSequence) override;
  HRESULT GetFEMModel(KELIFeaFEMModel_var& oModel) override;
  ZUMUnicodeString GetSequenceType() override;

  HRESULT ListScenarios(ZUMListValZUMISimScenario_var& oScenarios) override;
  HRESULT RemoveScenario(const ZUMISimScenario_var& iScenario) override;
  HRESULT SetCurrent(const ZUMBaseUnknown_var& iObject, unsigned char iNotify) override;
  HRESULT GetCurrent(ZUMBaseUnknown_var& oObject) override;
  HRESULT GetResourceSet(ZUMBaseUnknown_var& oSet) override;
  HRESULT ListResourcesByType(const ZUMString& iType,
                              ZUMListValZUMISpecObject_var& oResources) override;
  HRESULT RemoveResource(const ZUMISpecObject_var& iResource, const ZUMString& iOption) override;

  // The model side. None of these consults the fault plan or writes the journal: the public
  // operations and the builder do both around them.
  std::string TypeName() const override { return type_; }
  KELFeaSimulationImpl* Simulation() const { return simulation_; }
  KELFeaResourceSetImpl* ResourceSet() const { return resourceSet_.get(); }
  KELFeaFEMModelImpl* FEMModel() const { return femModel_.get(); }
  const std::vector<KELFeaRef<KELFeaScenarioImpl>>& Scenarios() const { return scenarios_; }
  // The 0-based position of a scenario of this sequence, or -1.
  int PositionOf(const KELFeaScenarioImpl* iScenario) const;
  bool HoldsFeature(const KELFeaFeatureImpl* iFeature) const {
    return features_.Contains(iFeature);
  }
  std::vector<KELFeaFeatureImpl*> Features() const { return features_.Items(); }

  // A new scenario at iPosition (0 puts it first) whose step is a new feature of iStepType. It
  // gets a Propagated relay for every resource with a relay in the scenario it follows.
  KELFeaScenarioImpl* InsertScenario(size_t iPosition, const std::string& iStepType,
                                     const std::string& iName, unsigned char iNonLinearFlag);
  // A name "Step-N" that no scenario of the sequence has yet.
  std::string FreshScenarioName() const;
  // A new feature of the cm-sequence, not yet a resource.
  KELFeaFeatureImpl* NewFeature(const std::string& iType, const std::string& iName);
  // Makes iFeature a resource (a member of the resource set), if it is none yet.
  void MakeResource(KELFeaFeatureImpl* iFeature);
  // A new relay of iFeature in iScenario, which must have none yet.
  KELFeaRelayImpl* NewRelay(KELFeaFeatureImpl* iFeature, KELFeaScenarioImpl* iScenario,
                            KELIFeaRelay::Status iStatus);
  // Makes iFeature a resource created in iScenario: relay Created there (an existing relay is
  // left as it is), Propagated in every later scenario that has none.
  KELFeaRelayImpl* AddResourceIn(KELFeaScenarioImpl* iScenario, KELFeaFeatureImpl* iFeature);
  // Takes a relay out of its scenario and its resource's index, and detaches it.
  void DropRelay(KELFeaRelayImpl* iRelay);
  // Takes a feature out of the resource set, the features and every scenario, and detaches it.
  void DropFeature(KELFeaFeatureImpl* iFeature);
  // Takes a scenario and its relays out of the sequence and detaches them.
  void DropScenario(KELFeaScenarioImpl* iScenario);

  void CollectOwned(std::vector<KELFeaModelObject*>& oOwned) override;
  void ClearLinks() override;

 protected:
  ~KELFeaCmSequenceImpl() override;
  void* Cast(const IID& iid) override;

 private:
  KELFeaSimulationImpl* simulation_;
  std::string type_;
  std::vector<KELFeaRef<KELFeaScenarioImpl>> scenarios_;
  KELFeaIndexedList<KELFeaFeatureImpl> features_;
  KELFeaRef<KELFeaResourceSetImpl> resourceSet_;
  KELFeaRef<KELFeaFEMModelImpl> femModel_;
  ZUMBaseUnknown_var current_;
};

class KELFeaScenarioImpl final : public KELFeaModelObject,
                                 public KELIFeaScenario,
                                 public ZUMISimScenario,
                                 public KELIFeaSimScenario,
                                 public ZUMISpecObject,
                                 public ZUMISamAnalysisSet,
                                 public ZUMISimSet {
 public:
  KELFeaScenarioImpl(KELFeaDocument& iDocument, KELFeaCmSequenceImpl* iCmSequence,
                     std::string iName, std::string iStepType, unsigned char iNonLinearFlag);
  ZUM_COMPONENT_METHODS
  KELFEA_SPEC_OBJECT_METHODS

  HRESULT GetStepType(ZUMUnicodeString& oType) override;
  HRESULT GetStep(ZUMBaseUnknown_var& oStep) override;
  HRESULT GetStepSpec(ZUMISpecObject_var& oStep) override;
  HRESULT GetParameters(KELIFeaStepParameters_var& oParameters) override;
  HRESULT AddResource(const ZUMBaseUnknown_var& iResource, ZUMISpecObject_var& oRelay,
                      unsigned char iFlag) override;
  HRESULT RemoveAnalysisEntity(const ZUMISpecObject_var& iEntity, int iMode) override;
  HRESULT ListAnalysisEntities(ZUMListValZUMBaseUnknown_var& oEntities) override;

  std::string TypeName() const override { return "KELFeaScenario"; }
  KELFeaCmSequenceImpl* CmSequence() const { return cm_; }
  KELFeaStepImpl* Step() const { return step_.get(); }
  KELFeaIndexedList<KELFeaRelayImpl>& Relays() { return relays_; }

  void CollectOwned(std::vector<KELFeaModelObject*>& oOwned) override;
  void ClearLinks() override;

 protected:
  ~KELFeaScenarioImpl() override;
  void* Cast(const IID& iid) override;
  HRESULT DropSubObject(const ZUMISpecObject_var& iSubObject) override;

 private:
  // The relay of this scenario that iEntity is, or null.
  KELFeaRelayImpl* OwnRelay(const ZUMISpecObject_var& iEntity) const;

  KELFeaCmSequenceImpl* cm_;
  std::string stepType_;
  KELFeaRef<KELFeaStepImpl> step_;
  KELFeaRef<KELFeaStepParametersImpl> parameters_;
  KELFeaIndexedList<KELFeaRelayImpl> relays_;
};

// The feature factory of the document, also what GetSpecManagerFrom answers.
class KELFeaFactoryImpl final : public KELFeaModelObject,
                                public KELIFeaFeatureFactory,
                                public ZUMISimFeatureModelFactory {
 public:
  explicit KELFeaFactoryImpl(KELFeaDocument& iDocument);
  ZUM_COMPONENT_METHODS

  HRESULT CreateScenarioAfter(const ZUMISimSequence_var& iSequence, const ZUMString& iStepType,
                              const ZUMISimScenario_var& iAfter,
                              ZUMISimScenario_var& oScenario) override;
  HRESULT CreateExcitation(const ZUMISimScenario_var& iScenario, const ZUMString& iType,
                           ZUMISimExcitation_var& oExcitation) override;

 protected:
  ~KELFeaFactoryImpl() override;
  void* Cast(const IID& iid) override;
};
