// The fault plan of the in-memory model: failing and null-output faults, hidden interfaces and
// what the plan observes.
#include <gtest/gtest.h>

#include "KELFeaModelFixture.h"
#include "ZUMServices.h"

namespace {
// The code each planned failure carries; comparing results with it shows that the planned failure
// itself came through and not some other error.
const HRESULT kCode = static_cast<HRESULT>(0x80040777u);

// SetUp builds two cm-sequences with one scenario each, so a fault or a hidden interface aimed at
// one object can be checked against a like object that it must leave alone.
class ModelFaultTest : public KELFeaModelTest {
 protected:
  void SetUp() override {
    KELFeaModelTest::SetUp();
    first_ = Build().Sequence("Seq-1");
    second_ = Build().Sequence("Seq-2");
    a_ = Build().Scenario(first_, "A");
    b_ = Build().Scenario(second_, "B");
  }
  void TearDown() override {
    // The fixture lets go of its own references before the base class tears down what it set up.
    first_ = second_ = NULL_var;
    a_ = b_ = NULL_var;
    KELFeaModelTest::TearDown();
  }
  // The codes of n calls of ListScenarios on a cm-sequence.
  static std::vector<HRESULT> ListCodes(const KELIFeaCmSequence_var& iCm, int n) {
    std::vector<HRESULT> out;
    for (int i = 0; i < n; ++i) {
      // Each call gets a fresh list, so no call sees what an earlier one left there.
      ZUMListValZUMISimScenario_var scenarios;
      out.push_back(Seq(iCm)->ListScenarios(scenarios));
    }
    return out;
  }
  KELIFeaCmSequence_var first_, second_;
  ZUMISimScenario_var a_, b_;
};

TEST_F(ModelFaultTest, FailOnceNTimesAlwaysAndAfterSkipping) {
  // times is how many calls fail, with -1 for no end and 0 for none; skip is how many calls pass
  // first. With times 1 and skip 2, calls one and two succeed, the third fails, and the fourth and
  // fifth succeed again.
  struct Case {
    const char* name;
    int times, skip;
    std::vector<HRESULT> expected;
  };
  const HRESULT F = kCode;
  for (const Case& c :
       {Case{"once", 1, 0, {F, S_OK, S_OK, S_OK, S_OK}},
        Case{"three times", 3, 0, {F, F, F, S_OK, S_OK}}, Case{"always", -1, 0, {F, F, F, F, F}},
        Case{"skip two, once", 1, 2, {S_OK, S_OK, F, S_OK, S_OK}},
        Case{"skip one, always", -1, 1, {S_OK, F, F, F, F}},
        Case{"never", 0, 0, {S_OK, S_OK, S_OK, S_OK, S_OK}}}) {
    SCOPED_TRACE(c.name);
    Faults().Fail("ListScenarios", kCode, c.times, c.skip);
    EXPECT_EQ(ListCodes(first_, 5), c.expected);
    // Rows share one model, so a fault that never runs out, as in "always", would otherwise still
    // fail the calls of the next row.
    Faults().Clear();
  }
}

TEST_F(ModelFaultTest, AFailedCallDoesNothing) {
  // Emptied first, so that the empty journal checked below speaks for the refused call and not for
  // the building in SetUp.
  Model().ClearJournal();
  Faults().Fail("CreateFeature", kCode);
  ZUMBaseUnknown_var feature;
  EXPECT_EQ(first_->CreateFeature(ZUMString("KELFeaPressure"), ZUMUnicodeString("L"), feature),
            kCode);
  EXPECT_TRUE(!feature);
  ZUMListValZUMBaseUnknown_var all;
  // Asking the cm-sequence itself shows that no feature stayed behind in it, which the null output
  // alone would not prove.
  first_->ListObjectsByInterface(IID_ZUMISpecObject, all);
  EXPECT_EQ(all.Size(), 0);
  EXPECT_TRUE(Model().Journal().empty());

  // The output is left as the caller had it.
  Faults().Fail("GetStep", kCode);
  // The output starts out as a_ and not null; otherwise an output that was cleared would look the
  // same as one left alone.
  ZUMBaseUnknown_var step(a_);
  EXPECT_EQ(KELIFeaScenario_var(a_)->GetStep(step), kCode);
  EXPECT_TRUE(step == a_);
}

TEST_F(ModelFaultTest, TargetedFaultsHitTheirTargetOnly) {
  Faults().Fail("ListScenarios", kCode, -1, 0, second_);
  EXPECT_EQ(ListCodes(first_, 2), (std::vector<HRESULT>{S_OK, S_OK}));
  EXPECT_EQ(ListCodes(second_, 2), (std::vector<HRESULT>{kCode, kCode}));
  Faults().Clear();
  // Without a target the two failures are shared by all objects: first_ uses up one, second_ the
  // other, and the next call on second_ succeeds.
  Faults().Fail("ListScenarios", kCode, 2);
  EXPECT_EQ(ListCodes(first_, 1), (std::vector<HRESULT>{kCode}));
  EXPECT_EQ(ListCodes(second_, 2), (std::vector<HRESULT>{kCode, S_OK}));

  // A skip counts the target's calls only.
  Faults().Fail("ListScenarios", kCode, 1, 1, first_);
  // These three calls on second_ neither fail nor use up the skip. On first_ the first call is
  // then skipped, the second fails and the third finds the fault spent.
  EXPECT_EQ(ListCodes(second_, 3), (std::vector<HRESULT>{S_OK, S_OK, S_OK}));
  EXPECT_EQ(ListCodes(first_, 3), (std::vector<HRESULT>{S_OK, kCode, S_OK}));
}

TEST_F(ModelFaultTest, NullOutputSucceedsWithNothing) {
  Model().ClearJournal();
  // The numbers are times and skip as for Fail: the first call gives the step, the second succeeds
  // with a null output, the third gives the step again.
  Faults().NullOutput("GetStep", 1, 1);
  KELIFeaScenario_var scenario(a_);
  ZUMBaseUnknown_var step;
  EXPECT_EQ(scenario->GetStep(step), S_OK);
  EXPECT_TRUE(step != NULL_var);  // skipped
  // step still holds the result of the call before, so a null here means the output was
  // overwritten. A failing call, in contrast, leaves it alone.
  EXPECT_EQ(scenario->GetStep(step), S_OK);
  EXPECT_TRUE(!step);
  EXPECT_EQ(scenario->GetStep(step), S_OK);
  EXPECT_TRUE(step != NULL_var);  // once only

  Faults().NullOutput("ListScenarios");
  ZUMListValZUMISimScenario_var scenarios;
  EXPECT_EQ(Seq(first_)->ListScenarios(scenarios), S_OK);
  EXPECT_EQ(scenarios.Size(), 0);

  Faults().NullOutput("GetStepType");
  // Preset so that the empty text below must come from the call.
  ZUMUnicodeString type("preset");
  EXPECT_EQ(scenario->GetStepType(type), S_OK);
  EXPECT_EQ(type, "");

  // A creating operation creates nothing.
  Faults().NullOutput("CreateScenarioAfter");
  ZUMISimScenario_var created;
  EXPECT_EQ(Model().Factory()->CreateScenarioAfter(Seq(first_), ZUMString("KELFeaStaticStep"), a_,
                                                   created),
            S_OK);
  EXPECT_TRUE(!created);
  EXPECT_EQ(ScenarioNames(Seq(first_)), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(Model().Journal().empty());

  // Operations that answer a value answer an empty one.
  Faults().NullOutput("GetName", 1, 0, a_);
  // GetName returns its text directly and has no HRESULT, so the fault shows as an empty text. It
  // is planned for one call, and the second gives the real name.
  EXPECT_EQ(ZUMISpecObject_var(a_)->GetName(), "");
  EXPECT_EQ(ZUMISpecObject_var(a_)->GetName(), "A");
  // The failure code has no way to the caller here either; a failed GetType reads just like one
  // with a null output.
  Faults().Fail("GetType", kCode);
  EXPECT_EQ(ZUMISpecObject_var(first_)->GetType(), "");
}

TEST_F(ModelFaultTest, HiddenInterfacesAndWhatWasAsked) {
  // Forgets the interfaces asked for so far, so the set checked at the end comes from this test.
  Faults().ClearObservations();
  Faults().Hide(IID_KELIFeaScenario, a_);
  // Converting to another handle type asks the object for that interface, and the handle is null
  // when the object does not give it.
  EXPECT_TRUE(KELIFeaScenario_var(a_) == NULL_var);
  EXPECT_TRUE(KELIFeaScenario_var(b_) != NULL_var);
  // A non-null start value, so the nullptr below proves that the refused query writes its output.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(a_->QueryInterface(IID_KELIFeaScenario, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // The object's identity stays: hiding never touches ZUMBaseUnknown.
  EXPECT_TRUE(ZUMBaseUnknown_var(a_) != NULL_var);
  EXPECT_TRUE(ZUMISpecObject_var(a_) != NULL_var);

  // With no object named, the interface is hidden on every object, here checked on a scenario and
  // on a cm-sequence.
  Faults().Hide(IID_ZUMISpecObject);
  EXPECT_TRUE(ZUMISpecObject_var(a_) == NULL_var);
  EXPECT_TRUE(ZUMISpecObject_var(first_) == NULL_var);
  Faults().Unhide(IID_ZUMISpecObject);
  // The interface was hidden for a_ alone, and Unhide names the same object to undo it.
  Faults().Unhide(IID_KELIFeaScenario, a_);
  EXPECT_TRUE(KELIFeaScenario_var(a_) != NULL_var);
  EXPECT_TRUE(ZUMISpecObject_var(first_) != NULL_var);

  // Clear lifts hidden interfaces as well as faults; if it did not, the relay handle below would
  // be null.
  Faults().Hide(IID_KELIFeaRelay);
  Faults().Clear();
  ZUMISpecObject_var load = Build().Resource(a_, "KELFeaPressure", "Load");
  ZUMISpecObject_var relay;
  KELIFeaSimulationResource_var(load)->GetRelay(ZUMISpecObject_var(a_), relay);
  EXPECT_TRUE(KELIFeaRelay_var(relay) != NULL_var);

  const std::set<std::string>& asked = Faults().InterfacesAsked();
  for (const char* name :
       {"KELIFeaScenario", "ZUMISpecObject", "KELIFeaRelay", "KELIFeaSimulationResource"})
    EXPECT_EQ(asked.count(name), 1u) << name;
  // ZUMBaseUnknown was asked for above, yet such queries are not recorded.
  EXPECT_EQ(asked.count("ZUMBaseUnknown"), 0u);
  Faults().ClearObservations();
  EXPECT_TRUE(Faults().InterfacesAsked().empty());
}

TEST_F(ModelFaultTest, CallsAreCountedWhetherOrNotAFaultFires) {
  Faults().ClearObservations();
  Faults().Fail("ListScenarios", kCode, 2);
  ListCodes(first_, 3);
  ListCodes(second_, 1);
  // Three calls on first_ and one on second_ make four. Only the first two met the fault, so Fired
  // is 2 while Calls goes on counting.
  EXPECT_EQ(Faults().Calls("ListScenarios"), 4);
  EXPECT_EQ(Faults().Fired(), 2);
  EXPECT_EQ(Faults().Calls("RemoveScenario"), 0);
  EXPECT_EQ(Faults().CallCounts().at("ListScenarios"), 4);

  // The builder does not count: it is no caller of the model.
  Build().Resource(a_, "KELFeaPressure", "Load");
  EXPECT_EQ(Faults().Calls("AddResource"), 0);
  EXPECT_EQ(Faults().Calls("CreateFeature"), 0);
  // Clear keeps the observations.
  Faults().Clear();
  EXPECT_EQ(Faults().Calls("ListScenarios"), 4);
  Faults().ClearObservations();
  EXPECT_EQ(Faults().Calls("ListScenarios"), 0);
  EXPECT_EQ(Faults().Fired(), 0);
}

TEST_F(ModelFaultTest, FrameworkServicesAreOperationsOfTheirObject) {
  Faults().ClearObservations();
  ZUMBaseUnknown_var object(a_);
  // The service is a static function, so the fault's target is matched against the object passed
  // to it.
  Faults().Fail("GetSimulationObjectFrom", kCode, 1, 0, a_);
  // The service returns a bare pointer and no code, so a failure is seen as null. That uses up the
  // fault, and the next call finds the object.
  EXPECT_EQ(ZUMFmtSimulationObjectServices::GetSimulationObjectFrom(object), nullptr);
  ZUMBaseUnknown* sim = ZUMFmtSimulationObjectServices::GetSimulationObjectFrom(object);
  ASSERT_NE(sim, nullptr);
  // The pointer comes with a reference that the caller has to give back, as no handle does it
  // here.
  sim->Release();
  // No target and no end, so the calls for a_ and for first_ both find nothing.
  Faults().NullOutput("GetSpecManagerFrom", -1);
  EXPECT_EQ(ZUMSimAccessServices::GetSpecManagerFrom(object, CLSID_ZUMBaseUnknown), nullptr);
  EXPECT_EQ(
      ZUMSimAccessServices::GetSpecManagerFrom(ZUMBaseUnknown_var(first_), CLSID_ZUMBaseUnknown),
      nullptr);
  EXPECT_EQ(Faults().Calls("GetSimulationObjectFrom"), 2);
  EXPECT_EQ(Faults().Calls("GetSpecManagerFrom"), 2);
  // A hidden provider makes the services find nothing either.
  Faults().Clear();
  Faults().Hide(IID_ZUMISimulationObjectProvider, a_);
  EXPECT_EQ(ZUMFmtSimulationObjectServices::GetSimulationObjectFrom(object), nullptr);
}
}  // namespace
