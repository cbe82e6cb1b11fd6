// Host objects that stand in front of model objects. Each answers a few interfaces itself,
// writes down what the library hands to it, and passes the call on to the model object behind
// it; every other query (identity included) goes to that model object. They show what the
// in-memory model does not keep (the mode and flag arguments of its operations) and what only
// another host produces (a null entry in a scenario listing).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "KELFeaModel.h"
#include "ZUMComponent.h"
#include "ZUMServices.h"

// What the wrappers were handed, one line per call, in call order.
using KELFeaHostLog = std::vector<std::string>;

// Reference counting of a wrapper, and queries answered by its own interfaces (Cast) first and by
// the model object behind it otherwise.
#define KELFEA_HOST_WRAPPER_METHODS                                 \
  HRESULT QueryInterface(const IID& iid, void** oObject) override { \
    if (Cast(iid) != nullptr)                                       \
      return CoreQueryInterface(iid, oObject);                      \
    return inner_->QueryInterface(iid, oObject);                    \
  }                                                                 \
  uint32_t AddRef() override {                                      \
    return CoreAddRef();                                            \
  }                                                                 \
  uint32_t Release() override {                                     \
    return CoreRelease();                                           \
  }

// A scenario of the host: its own ZUMISpecObject, analysis set and resource adder.
class KELFeaHostScenario : public ZUMComponentCore,
                           public ZUMISimScenario,
                           public ZUMISpecObject,
                           public ZUMISamAnalysisSet,
                           public KELIFeaSimScenario {
 public:
  KELFeaHostScenario(ZUMISimScenario_var iInner, KELFeaHostLog* iLog)
      : inner_(std::move(iInner)), log_(iLog) {}
  KELFEA_HOST_WRAPPER_METHODS

  const ZUMISimScenario_var& Inner() const { return inner_; }
  // The model scenario behind iScenario when it is a host scenario, else iScenario itself.
  static ZUMISpecObject_var Unwrap(const ZUMISpecObject_var& iScenario) {
    auto* host = dynamic_cast<KELFeaHostScenario*>(iScenario.get());
    return host != nullptr ? ZUMISpecObject_var(host->inner_) : iScenario;
  }

  HRESULT GetParameters(KELIFeaStepParameters_var& oParameters) override {
    return inner_->GetParameters(oParameters);
  }
  ZUMUnicodeString GetType() override { return Spec()->GetType(); }
  ZUMUnicodeString GetName() override { return Spec()->GetName(); }
  HRESULT SetName(const ZUMUnicodeString& iName) override { return Spec()->SetName(iName); }
  HRESULT RemoveSubObject(const ZUMISpecObject_var& iSubObject, int iMode) override {
    log_->push_back("RemoveSubObject " + std::to_string(iMode));
    return Spec()->RemoveSubObject(iSubObject, iMode);
  }
  HRESULT RemoveAnalysisEntity(const ZUMISpecObject_var& iEntity, int iMode) override {
    log_->push_back("RemoveAnalysisEntity " + std::to_string(iMode));
    return ZUMISamAnalysisSet_var(inner_)->RemoveAnalysisEntity(iEntity, iMode);
  }
  HRESULT AddResource(const ZUMBaseUnknown_var& iResource, ZUMISpecObject_var& oRelay,
                      unsigned char iFlag) override {
    log_->push_back("AddResource " + std::to_string(iFlag));
    return KELIFeaSimScenario_var(inner_)->AddResource(iResource, oRelay, iFlag);
  }

 protected:
  void* Cast(const IID& iid) override {
    return ZUMCastTo<ZUMISimScenario, ZUMISpecObject, ZUMISamAnalysisSet, KELIFeaSimScenario>(this,
                                                                                              iid);
  }

 private:
  ZUMISpecObject_var Spec() const { return ZUMISpecObject_var(inner_); }

  ZUMISimScenario_var inner_;
  KELFeaHostLog* log_;
};

// A resource of the host: it finds its relays in host scenarios as in the model scenarios behind
// them.
class KELFeaHostResource : public ZUMComponentCore,
                           public ZUMISpecObject,
                           public KELIFeaSimulationResource {
 public:
  explicit KELFeaHostResource(ZUMISpecObject_var iInner) : inner_(std::move(iInner)) {}
  KELFEA_HOST_WRAPPER_METHODS

  ZUMUnicodeString GetType() override { return inner_->GetType(); }
  ZUMUnicodeString GetName() override { return inner_->GetName(); }
  HRESULT SetName(const ZUMUnicodeString& iName) override { return inner_->SetName(iName); }
  HRESULT RemoveSubObject(const ZUMISpecObject_var& iSubObject, int iMode) override {
    return inner_->RemoveSubObject(iSubObject, iMode);
  }
  HRESULT GetRelay(const ZUMISpecObject_var& iScenario, ZUMISpecObject_var& oRelay) override {
    return Resource()->GetRelay(KELFeaHostScenario::Unwrap(iScenario), oRelay);
  }
  HRESULT CreateRelay(const ZUMISpecObject_var& iScenario,
                      const ZUMISimFeatureModelFactory_var& iFactory,
                      ZUMISpecObject_var& oRelay) override {
    return Resource()->CreateRelay(KELFeaHostScenario::Unwrap(iScenario), iFactory, oRelay);
  }
  HRESULT ListRelays(ZUMListValZUMISpecObject_var& oRelays) override {
    return Resource()->ListRelays(oRelays);
  }

 protected:
  void* Cast(const IID& iid) override {
    return ZUMCastTo<ZUMISpecObject, KELIFeaSimulationResource>(this, iid);
  }

 private:
  KELIFeaSimulationResource_var Resource() const { return KELIFeaSimulationResource_var(inner_); }

  ZUMISpecObject_var inner_;
};

// The model's feature factory, handing the model its own sequence when a scenario is created in
// a host sequence.
class KELFeaHostFactory : public ZUMComponentCore, public KELIFeaFeatureFactory {
 public:
  KELFeaHostFactory(KELIFeaFeatureFactory_var iInner, ZUMISimSequence_var iSequence)
      : inner_(std::move(iInner)), sequence_(std::move(iSequence)) {}
  KELFEA_HOST_WRAPPER_METHODS

  HRESULT CreateScenarioAfter(const ZUMISimSequence_var&, const ZUMString& iStepType,
                              const ZUMISimScenario_var& iAfter,
                              ZUMISimScenario_var& oScenario) override {
    return inner_->CreateScenarioAfter(sequence_, iStepType, iAfter, oScenario);
  }
  HRESULT CreateExcitation(const ZUMISimScenario_var& iScenario, const ZUMString& iType,
                           ZUMISimExcitation_var& oExcitation) override {
    return inner_->CreateExcitation(iScenario, iType, oExcitation);
  }

 protected:
  void* Cast(const IID& iid) override { return ZUMCastTo<KELIFeaFeatureFactory>(this, iid); }

 private:
  KELIFeaFeatureFactory_var inner_;
  ZUMISimSequence_var sequence_;
};

// A sequence of the host. Its listing is the model's, with the first entry null when asked for
// and the entries from position iWrapFrom on (0: none) seen as host scenarios; it sets its
// current object through the model's and hands out a factory that creates scenarios in the
// model's sequence.
class KELFeaHostSequence : public ZUMComponentCore,
                           public ZUMISimSequence,
                           public KELIFeaCurrentObject,
                           public ZUMISpecManagerProvider {
 public:
  KELFeaHostSequence(ZUMISimSequence_var iInner, KELIFeaFeatureFactory_var iFactory,
                     KELFeaHostLog* iLog, bool iNullFirst = false, int iWrapFrom = 0)
      : inner_(iInner),
        factory_(ZUMCreate<KELIFeaFeatureFactory, KELFeaHostFactory>(std::move(iFactory),
                                                                     std::move(iInner))),
        log_(iLog),
        nullFirst_(iNullFirst),
        wrapFrom_(iWrapFrom) {}
  KELFEA_HOST_WRAPPER_METHODS

  HRESULT ListScenarios(ZUMListValZUMISimScenario_var& oScenarios) override {
    ZUMListValZUMISimScenario_var real;
    const HRESULT hr = inner_->ListScenarios(real);
    for (int i = 1; i <= real.Size(); ++i) {
      if (i == 1 && nullFirst_) {
        oScenarios.Append(ZUMISimScenario_var());
      } else if (wrapFrom_ > 0 && i >= wrapFrom_) {
        oScenarios.Append(ZUMCreate<ZUMISimScenario, KELFeaHostScenario>(real[i], log_));
      } else {
        oScenarios.Append(real[i]);
      }
    }
    return hr;
  }
  HRESULT SetCurrent(const ZUMBaseUnknown_var& iObject, unsigned char iNotify) override {
    log_->push_back("SetCurrent " + std::to_string(iNotify));
    return KELIFeaCurrentObject_var(inner_)->SetCurrent(iObject, iNotify);
  }
  HRESULT GetCurrent(ZUMBaseUnknown_var& oObject) override {
    return KELIFeaCurrentObject_var(inner_)->GetCurrent(oObject);
  }
  // The host factory itself: a query for its identity would answer the model factory.
  ZUMBaseUnknown* ProvideSpecManager(const CLSID&) override {
    KELIFeaFeatureFactory* raw = factory_.get();
    raw->AddRef();
    return raw;
  }

 protected:
  void* Cast(const IID& iid) override {
    return ZUMCastTo<ZUMISimSequence, KELIFeaCurrentObject, ZUMISpecManagerProvider>(this, iid);
  }

 private:
  ZUMISimSequence_var inner_;
  KELIFeaFeatureFactory_var factory_;
  KELFeaHostLog* log_;
  bool nullFirst_;
  int wrapFrom_;
};
