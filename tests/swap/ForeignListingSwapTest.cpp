// A host whose sequence lists a null first scenario beside a real second one. The model never
// does that; another host may. The swap then has two scenarios but no pre-load scenario: it
// replaces the second one and makes neither the first step's flag call nor a current-scenario
// call.
#include <gtest/gtest.h>

#include "KELFeaModelFixture.h"
#include "ZUMComponent.h"
#include "ZUMServices.h"

namespace {
using S = KELFeaSequenceStepServices;

// The model's feature factory, handing the model its own sequence when a scenario is created in
// the listing host's sequence. Every other interface is the model factory's.
class ForwardingFactory : public ZUMComponentCore, public KELIFeaFeatureFactory {
 public:
  ForwardingFactory(KELIFeaFeatureFactory_var iFactory, ZUMISimSequence_var iSequence)
      : factory_(std::move(iFactory)), sequence_(std::move(iSequence)) {}
  HRESULT QueryInterface(const IID& iid, void** oObject) override {
    if (&iid == &IID_KELIFeaFeatureFactory)
      return CoreQueryInterface(iid, oObject);
    return factory_->QueryInterface(iid, oObject);
  }
  uint32_t AddRef() override { return CoreAddRef(); }
  uint32_t Release() override { return CoreRelease(); }
  HRESULT CreateScenarioAfter(const ZUMISimSequence_var&, const ZUMString& iStepType,
                              const ZUMISimScenario_var& iAfter,
                              ZUMISimScenario_var& oScenario) override {
    return factory_->CreateScenarioAfter(sequence_, iStepType, iAfter, oScenario);
  }
  HRESULT CreateExcitation(const ZUMISimScenario_var& iScenario, const ZUMString& iType,
                           ZUMISimExcitation_var& oExcitation) override {
    return factory_->CreateExcitation(iScenario, iType, oExcitation);
  }

 protected:
  void* Cast(const IID& iid) override { return ZUMCastTo<KELIFeaFeatureFactory>(this, iid); }

 private:
  KELIFeaFeatureFactory_var factory_;
  ZUMISimSequence_var sequence_;
};

// A model sequence whose listing has a null first entry; everything else is the model's.
class NullFirstListing : public ZUMComponentCore,
                         public ZUMISimSequence,
                         public ZUMISpecManagerProvider {
 public:
  NullFirstListing(ZUMISimSequence_var iSequence, KELIFeaFeatureFactory_var iFactory)
      : sequence_(iSequence),
        factory_(ZUMCreate<KELIFeaFeatureFactory, ForwardingFactory>(std::move(iFactory),
                                                                     std::move(iSequence))) {}
  HRESULT QueryInterface(const IID& iid, void** oObject) override {
    if (&iid == &IID_ZUMISimSequence || &iid == &IID_ZUMISpecManagerProvider)
      return CoreQueryInterface(iid, oObject);
    return sequence_->QueryInterface(iid, oObject);
  }
  uint32_t AddRef() override { return CoreAddRef(); }
  uint32_t Release() override { return CoreRelease(); }
  HRESULT ListScenarios(ZUMListValZUMISimScenario_var& oScenarios) override {
    ZUMListValZUMISimScenario_var real;
    const HRESULT hr = sequence_->ListScenarios(real);
    for (int i = 1; i <= real.Size(); ++i)
      oScenarios.Append(i == 1 ? ZUMISimScenario_var() : real[i]);
    return hr;
  }
  ZUMBaseUnknown* ProvideSpecManager(const CLSID&) override {
    // The forwarding factory itself: its identity would be the model factory's.
    KELIFeaFeatureFactory* raw = factory_.get();
    raw->AddRef();
    return raw;
  }

 protected:
  void* Cast(const IID& iid) override {
    return ZUMCastTo<ZUMISimSequence, ZUMISpecManagerProvider>(this, iid);
  }

 private:
  ZUMISimSequence_var sequence_;
  KELIFeaFeatureFactory_var factory_;
};

class ForeignListingSwapTest : public KELFeaTwoStepTest {};

TEST_F(ForeignListingSwapTest, NullFirstOfTwoScenariosMakesNoPreloadCalls) {
  MakeTwoSteps("Mechanical", "KELFeaStaticPerturbationStep");
  ZUMISpecObject_var load = Build().Resource(step_, "KELFeaPressure", "Load");
  KELIFeaCurrentObject_var(seq_)->SetCurrent(preload_, TRUE);
  ZUMISimSequence_var host = ZUMCreate<ZUMISimSequence, NullFirstListing>(seq_, Model().Factory());
  ZUMListValZUMISimScenario_var listed;
  host->ListScenarios(listed);
  ASSERT_EQ(listed.Size(), 2);
  ASSERT_TRUE(!listed[1]);
  Model().ClearJournal();
  Faults().ClearObservations();

  EXPECT_EQ(S::SwapToGeneralStaticStep(host), S_OK);
  // The second scenario is replaced by a new general static step, placed first for want of a
  // pre-load scenario to follow.
  EXPECT_TRUE(KELFeaModel::IsDetached(step_));
  ZUMListValZUMISimScenario_var now;
  seq_->ListScenarios(now);
  ASSERT_EQ(now.Size(), 2);
  EXPECT_TRUE(now[2] == preload_);
  EXPECT_EQ(RelayStatus(load, now[1]), KELIFeaRelay::Created);
  // Neither the first step's flag nor the current scenario was touched.
  EXPECT_EQ(Faults().Calls("SetNonLinearFlag"), 0);
  EXPECT_EQ(Faults().Calls("SetCurrent"), 0);
  unsigned char flag = 7;
  EXPECT_EQ(S::GetNonLinearFlagOnFirstStep(seq_, flag), S_OK);
  EXPECT_EQ(flag, FALSE);
  ZUMBaseUnknown_var current;
  KELIFeaCurrentObject_var(seq_)->GetCurrent(current);
  EXPECT_TRUE(current == preload_);
  ExpectNoReports();
}
}  // namespace
