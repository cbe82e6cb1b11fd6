// Features of a cm-sequence (every one can be a resource of the analysis) and the relays that
// attach resources to scenarios. Private to the platform.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "KELFeaModelObject.h"

class KELFeaCmSequenceImpl;
class KELFeaScenarioImpl;
class KELFeaRelayImpl;

// The common part of every feature: its type, its cm-sequence and its relays, indexed by
// scenario so that a lookup never walks a list.
class KELFeaFeatureImpl : public KELFeaModelObject,
                          public ZUMISpecObject,
                          public KELIFeaSimulationResource,
                          public ZUMISimExcitation {
 public:
  KELFEA_SPEC_OBJECT_METHODS

  HRESULT GetRelay(const ZUMISpecObject_var& iScenario, ZUMISpecObject_var& oRelay) override;
  HRESULT CreateRelay(const ZUMISpecObject_var& iScenario,
                      const ZUMISimFeatureModelFactory_var& iFactory,
                      ZUMISpecObject_var& oRelay) override;
  HRESULT ListRelays(ZUMListValZUMISpecObject_var& oRelays) override;

  std::string TypeName() const override { return *type_; }
  const std::string& Type() const noexcept { return *type_; }
  KELFeaCmSequenceImpl* CmSequence() const noexcept { return cm_; }
  KELFeaRelayImpl* RelayIn(const KELFeaScenarioImpl* iScenario) const;
  void IndexRelay(const KELFeaScenarioImpl* iScenario, KELFeaRelayImpl* iRelay);
  void UnindexRelay(const KELFeaScenarioImpl* iScenario) { relays_.Erase(iScenario); }
  // Every relay, in the order of the scenarios of the sequence.
  std::vector<KELFeaRelayImpl*> RelaysInOrder() const;

  void ClearLinks() override;

 protected:
  KELFeaFeatureImpl(KELFeaDocument& iDocument, KELFeaCmSequenceImpl* iCmSequence, std::string iType,
                    std::string iName);
  ~KELFeaFeatureImpl() override;
  void* Cast(const IID& iid) override;

 private:
  KELFeaCmSequenceImpl* cm_;
  // Types are few and shared by many features: each is held once for the process, so that
  // reading a feature's type touches memory that stays in the cache however large the model.
  const std::string* type_;
  KELFeaPointerMap<KELFeaScenarioImpl, KELFeaRelayImpl*> relays_;
};

// A feature with nothing beyond the common part: loads, boundary conditions, stopping
// criteria, and any type the model has no special kind for.
class KELFeaPlainFeatureImpl final : public KELFeaFeatureImpl {
 public:
  KELFeaPlainFeatureImpl(KELFeaDocument& iDocument, KELFeaCmSequenceImpl* iCmSequence,
                         std::string iType, std::string iName);
  ZUM_COMPONENT_METHODS

 protected:
  ~KELFeaPlainFeatureImpl() override;
};

class KELFeaRelayImpl final : public KELFeaModelObject, public KELIFeaRelay, public ZUMISpecObject {
 public:
  KELFeaRelayImpl(KELFeaDocument& iDocument, KELFeaFeatureImpl* iResource,
                  KELFeaScenarioImpl* iScenario, Status iStatus);
  ZUM_COMPONENT_METHODS
  KELFEA_SPEC_OBJECT_METHODS

  HRESULT GetStatus(Status& oStatus) override;
  HRESULT SetStatus(Status iStatus) override;
  HRESULT GetResource(ZUMISpecObject_var& oResource) override;
  HRESULT GetScenario(ZUMISpecObject_var& oScenario) override;

  // "relay RESOURCE@SCENARIO" while attached; its id once detached.
  std::string Label() const override;
  std::string TypeName() const override { return "KELFeaRelay"; }
  KELFeaFeatureImpl* Resource() const noexcept { return resource_; }
  KELFeaScenarioImpl* Scenario() const noexcept { return scenario_; }
  Status CurrentStatus() const noexcept { return status_; }
  void Assign(Status iStatus) noexcept { status_ = iStatus; }

  void ClearLinks() override;

 protected:
  ~KELFeaRelayImpl() override;
  void* Cast(const IID& iid) override;

 private:
  KELFeaFeatureImpl* resource_;
  KELFeaScenarioImpl* scenario_;
  Status status_;
};

// Whether iStatus is one of the statuses a relay can have.
constexpr bool KELFeaIsRelayStatus(int iStatus) {
  return iStatus >= KELIFeaRelay::Created && iStatus <= KELIFeaRelay::Propagated;
}

// A new feature of type iType in iCmSequence, of the kind the type calls for (general contact,
// surface-to-surface interaction, interaction property, contact stabilization, or plain). The
// caller owns the construction reference.
KELFeaFeatureImpl* KELFeaNewFeature(KELFeaDocument& iDocument, KELFeaCmSequenceImpl* iCmSequence,
                                    const std::string& iType, const std::string& iName);
