/*
 * Checks how the step services walk from an analysis sequence up to its simulation and down again
 * through the cm-sequences to scenarios and steps. Most tests run against the in-memory model and
 * inject faults at single calls, while small hand-written host components supply listings that the
 * model never gives. Return code and output are checked together, because several outcomes differ
 * only in whether the caller's output was cleared, filled or left alone. Reference objects are
 * collected before a fault is switched on, since the same walk would fail afterwards. Reports are
 * checked separately, as most failures must stay silent.
 */
#include <gtest/gtest.h>

#include <functional>

#include "KELFeaModelFixture.h"
#include "ZUMComponent.h"
#include "ZUMServices.h"

namespace {
using S = KELFeaSequenceStepServices;

// A host whose listings are given by the test: the cm-sequence list with the code that
// ListSequences answers, and per cm-sequence its scenario list, null entries included. The model
// never lists a null scenario; another host may.
class HostCmSequence : public ZUMComponentCore, public KELIFeaCmSequence {
 public:
  ZUM_COMPONENT_METHODS
  HRESULT ListFeaScenarios(ZUMListValKELIFeaScenario_var& oScenarios) override {
    // Entries are appended to the caller's list without clearing it, and null ones are passed
    // through unfiltered.
    for (const KELIFeaScenario_var& s : scenarios)
      oScenarios.Append(s);
    return S_OK;
  }
  HRESULT ListObjectsByInterface(const IID&, ZUMListValZUMBaseUnknown_var&) override {
    // The walk gets what it needs from ListFeaScenarios. The other calls that return a code answer
    // E_FAIL, so a service that came to depend on one of them would fail against this host.
    return E_FAIL;
  }
  HRESULT CreateFeature(const ZUMString&, const ZUMUnicodeString&, ZUMBaseUnknown_var&) override {
    return E_FAIL;
  }
  HRESULT GetSequence(ZUMISimSequence_var&) override { return E_FAIL; }
  HRESULT GetFEMModel(KELIFeaFEMModel_var&) override { return E_FAIL; }
  ZUMUnicodeString GetSequenceType() override {
    return ZUMUnicodeString("KELFeaMechanicalSequence");
  }

  std::vector<KELIFeaScenario_var> scenarios;

 protected:
  void* Cast(const IID& iid) override {
    return ZUMCastTo<KELIFeaCmSequence, ZUMBaseUnknown>(this, iid);
  }
};

class HostSimulation : public ZUMComponentCore, public KELIFeaSimulation {
 public:
  ZUM_COMPONENT_METHODS
  HRESULT ListSequences(const ZUMString&, ZUMListValZUMBaseUnknown_var& oSequences) override {
    for (const ZUMBaseUnknown_var& s : sequences)
      oSequences.Append(s);
    // The list is filled whatever the code is, so a test can combine real entries with a success
    // code other than S_OK.
    return listCode;
  }
  HRESULT GetSequence(const ZUMString&, const ZUMUnicodeString&, KELIFeaCmSequence_var&) override {
    return E_FAIL;
  }
  // With this call failing, the last cm-sequence can only be found from the end of the
  // ListSequences result.
  HRESULT GetCurrentSequence(KELIFeaCmSequence_var&) override { return E_FAIL; }
  HRESULT GetFeaProduct(KELIFeaProduct_var&) override { return E_FAIL; }
  HRESULT ListPrdOccurrences(ZUMListValKELIFeaPrdOccurrence_var&) override { return E_FAIL; }

  std::vector<ZUMBaseUnknown_var> sequences;
  HRESULT listCode = S_OK;

 protected:
  void* Cast(const IID& iid) override {
    return ZUMCastTo<KELIFeaSimulation, ZUMBaseUnknown>(this, iid);
  }
};

// The analysis sequence of that host: it leads to its simulation and holds no scenario itself.
class HostSequence : public ZUMComponentCore,
                     public ZUMISimSequence,
                     public ZUMISimulationObjectProvider {
 public:
  ZUM_COMPONENT_METHODS
  HRESULT ListScenarios(ZUMListValZUMISimScenario_var&) override { return E_FAIL; }
  // The local reference is dropped on return, so the raw pointer gets a reference of its own,
  // which the caller has to release. Without a simulation the result is null.
  ZUMBaseUnknown* ProvideSimulationObject() override {
    ZUMBaseUnknown_var unknown(simulation);
    ZUMBaseUnknown* raw = unknown.get();
    if (raw != nullptr)
      raw->AddRef();
    return raw;
  }

  // References run one way, from this sequence to the simulation, on to the cm-sequence and its
  // scenarios. None leads back, so the host objects don't keep each other alive.
  KELIFeaSimulation_var simulation;

 protected:
  void* Cast(const IID& iid) override {
    // The object has two interface bases, so the base pointer is taken by way of ZUMISimSequence
    // and comes out the same on each request. Interface ids are compared by address here, not by
    // value.
    if (&iid == &IID_ZUMBaseUnknown)
      return static_cast<ZUMBaseUnknown*>(static_cast<ZUMISimSequence*>(this));
    return ZUMCastTo<ZUMISimSequence, ZUMISimulationObjectProvider>(this, iid);
  }
};

class NavigationTest : public KELFeaModelTest {
 public:
  // Two cm-sequences with scenarios A, B and C, D.
  void BuildTwoSequences() {
    first_ = Build().Sequence("Seq-1");
    second_ = Build().Sequence("Seq-2");
    Build().Scenario(first_, "A");
    Build().Scenario(first_, "B");
    Build().Scenario(second_, "C");
    // The last scenario is given its step type explicitly, so the tests can recognize the last
    // step by its kind.
    Build().Scenario(second_, "D", "KELFeaStaticPerturbationStep");
  }
  static std::vector<std::string> Names(const ZUMListValKELIFeaScenario_var& l) {
    std::vector<std::string> names;
    // Entries count from 1. The cast result is used without a check, so a list with null entries
    // must not be passed here; the test with such entries looks at size and index instead.
    for (int i = 1; i <= l.Size(); ++i)
      names.push_back(ZUMISpecObject_var(l[i])->GetName().str());
    return names;
  }
  void TearDown() override {
    // The fixture gives up its model objects before the base class cleans up.
    first_ = second_ = NULL_var;
    KELFeaModelTest::TearDown();
  }
  KELIFeaCmSequence_var first_, second_;
};

TEST_F(NavigationTest, ScenariosOfAllCmSequencesInOrder) {
  BuildTwoSequences();
  // The walk starts at the first cm-sequence, yet C and D of the second are expected as well: the
  // start serves only to find the simulation, whose cm-sequences are then taken in order.
  ZUMISimSequence_var seq = Seq(first_);
  ZUMListValKELIFeaScenario_var scenarios;
  EXPECT_EQ(Peer::GetFeaScenarios(seq, scenarios), S_OK);
  EXPECT_EQ(Names(scenarios), (std::vector<std::string>{"A", "B", "C", "D"}));

  KELIFeaScenario_var firstScenario;
  EXPECT_EQ(S::GetFirstFeaScenario(seq, firstScenario), S_OK);
  EXPECT_EQ(ZUMISpecObject_var(firstScenario)->GetName(), "A");

  ZUMString kind("unset");
  // The last scenario is D, and its type KELFeaStaticPerturbationStep is answered as the short
  // kind "Perturbation".
  EXPECT_EQ(S::GetLastStaticStepType(seq, kind), S_OK);
  EXPECT_EQ(kind, "Perturbation");

  ZUMISpecObject_var step;
  EXPECT_EQ(S::GetLastStepSpec(seq, step), S_OK);
  ASSERT_TRUE(step != NULL_var);
  EXPECT_EQ(step->GetType(), "KELFeaStaticPerturbationStep");

  KELIFeaCmSequence_var last;
  EXPECT_EQ(Peer::GetLastFeaCmSequence(seq, last), S_OK);
  EXPECT_TRUE(last == second_);
  ExpectNoReports();
}

TEST_F(NavigationTest, LastStaticStepKindMapsTheTwoStaticTypesOnly) {
  struct Case {
    const char* stepType;
    const char* expected;
  };
  for (const Case& c :
       {Case{"KELFeaStaticStep", "General"}, Case{"KELFeaStaticPerturbationStep", "Perturbation"},
        Case{"KELFeaFrequencyStep", "preset"}}) {
    // A fresh model for each case makes the one scenario both first and last, so no step of an
    // earlier case can decide the result.
    KELFeaModel model;
    KELFeaModelBuilder build(model);
    KELIFeaCmSequence_var cm = build.Sequence("Seq");
    build.Scenario(cm, "Step", c.stepType);
    ZUMISimSequence_var seq = Seq(cm);
    ZUMString kind("preset");
    // A step that isn't static is no error: for the frequency step the answer is S_OK and the kind
    // keeps its preset value.
    EXPECT_EQ(S::GetLastStaticStepType(seq, kind), S_OK) << c.stepType;
    EXPECT_EQ(kind, c.expected) << c.stepType;
  }
}

TEST_F(NavigationTest, SimulationWithoutCmSequences) {
  BuildTwoSequences();
  ZUMISimSequence_var seq = Seq(first_);
  // The count -1 keeps the fault on for all the calls of this test, where a positive count covers
  // that many calls.
  Faults().NullOutput("ListSequences", -1);

  ZUMListValKELIFeaScenario_var scenarios;
  EXPECT_EQ(Peer::GetFeaScenarios(seq, scenarios), S_FALSE);
  EXPECT_EQ(scenarios.Size(), 0);
  KELIFeaScenario_var firstScenario;
  // An empty simulation is S_FALSE for the walk and for the services that look for the last entry,
  // but asking for the first scenario turns it into E_FAIL.
  EXPECT_EQ(S::GetFirstFeaScenario(seq, firstScenario), E_FAIL);
  EXPECT_TRUE(!firstScenario);

  KELIFeaCmSequence_var cm = first_;
  EXPECT_EQ(Peer::GetLastFeaCmSequence(seq, cm), S_FALSE);
  EXPECT_TRUE(cm == first_);  // untouched
  ZUMString kind("keep");
  EXPECT_EQ(S::GetLastStaticStepType(seq, kind), S_FALSE);
  EXPECT_EQ(kind, "keep");
  ZUMISpecObject_var step;
  EXPECT_EQ(S::GetLastStepSpec(seq, step), S_FALSE);
  EXPECT_TRUE(!step);
  ExpectNoReports();
}

TEST_F(NavigationTest, CmSequencesWithoutScenarios) {
  KELIFeaCmSequence_var a = Build().Sequence("Seq-1");
  KELIFeaCmSequence_var b = Build().Sequence("Seq-2");
  ZUMISimSequence_var seq = Seq(a);
  ZUMListValKELIFeaScenario_var scenarios;
  // Having cm-sequences but no scenario at all is a failure, while having no cm-sequence is
  // S_FALSE. Callers can tell the two apart by the code.
  EXPECT_EQ(Peer::GetFeaScenarios(seq, scenarios), E_FAIL);
  EXPECT_EQ(scenarios.Size(), 0);
  KELIFeaScenario_var firstScenario;
  EXPECT_EQ(S::GetFirstFeaScenario(seq, firstScenario), E_FAIL);
  ZUMString kind("keep");
  EXPECT_EQ(S::GetLastStaticStepType(seq, kind), E_FAIL);
  ZUMISpecObject_var step;
  EXPECT_EQ(S::GetLastStepSpec(seq, step), E_FAIL);
  KELIFeaCmSequence_var last;
  // This lookup stops at the cm-sequences, so missing scenarios don't affect it.
  EXPECT_EQ(Peer::GetLastFeaCmSequence(seq, last), S_OK);
  EXPECT_TRUE(last == b);
}

TEST_F(NavigationTest, LastScenarioWithoutStepFeatureLeavesOutputAlone) {
  BuildTwoSequences();
  ZUMISimSequence_var seq = Seq(first_);
  Faults().NullOutput("GetStepSpec", -1);
  ZUMISpecObject_var step;
  // A scenario without a step feature still counts as success, so S_OK alone doesn't mean that the
  // output was set.
  EXPECT_EQ(S::GetLastStepSpec(seq, step), S_OK);
  EXPECT_TRUE(!step);
}

TEST_F(NavigationTest, NullSequence) {
  BuildTwoSequences();
  ZUMISimSequence_var none;
  ZUMListValKELIFeaScenario_var scenarios;
  // The list starts with one entry to show that it is emptied even when the null sequence is
  // refused.
  scenarios.Append(KELIFeaScenario_var());
  EXPECT_EQ(Peer::GetFeaScenarios(none, scenarios), E_INVALIDARG);
  EXPECT_EQ(scenarios.Size(), 0);
  KELIFeaScenario_var scenario;
  EXPECT_EQ(S::GetFirstFeaScenario(none, scenario), E_INVALIDARG);
  KELIFeaCmSequence_var cm;
  EXPECT_EQ(Peer::GetLastFeaCmSequence(none, cm), E_INVALIDARG);
  ZUMString kind;
  EXPECT_EQ(S::GetLastStaticStepType(none, kind), E_INVALIDARG);
  ZUMISpecObject_var step;
  EXPECT_EQ(S::GetLastStepSpec(none, step), E_INVALIDARG);
  ExpectNoReports();
}

TEST_F(NavigationTest, LastEntryThatIsNoCmSequence) {
  BuildTwoSequences();
  ZUMISimSequence_var seq = Seq(first_);
  // Hiding the interface makes the cast of the second entry fail, although the entry stays in the
  // list.
  Faults().Hide(IID_KELIFeaCmSequence, second_);

  ZUMListValKELIFeaScenario_var scenarios;
  EXPECT_EQ(Peer::GetFeaScenarios(seq, scenarios), S_OK);  // the entry is skipped
  EXPECT_EQ(Names(scenarios), (std::vector<std::string>{"A", "B"}));

  KELIFeaCmSequence_var cm;
  // There is no fallback to the first cm-sequence: the last entry has to be usable, or the call
  // fails. This is also the one failure here that leaves a report, whereas the walk above skips
  // the entry silently.
  EXPECT_EQ(Peer::GetLastFeaCmSequence(seq, cm), E_FAIL);
  EXPECT_TRUE(!cm);
  ExpectReports({"KELFeaSequenceStepServices::GetLastFeaCmSequence|spLastSequence"});
}

TEST_F(NavigationTest, FailedListingsArePassedOnOrTurnedIntoEFail) {
  BuildTwoSequences();
  ZUMISimSequence_var seq = Seq(first_);
  // The code differs from E_FAIL, so the test can tell a code that is passed on from one that is
  // replaced. The explicit cast is needed because the value doesn't fit the signed range of
  // HRESULT.
  const HRESULT kCode = static_cast<HRESULT>(0x80040777u);

  // The count 2 is used up by the two calls that follow, one listing each, so the next part starts
  // with ListSequences working again.
  Faults().Fail("ListSequences", kCode, 2);
  ZUMListValKELIFeaScenario_var scenarios;
  EXPECT_EQ(Peer::GetFeaScenarios(seq, scenarios), kCode);
  KELIFeaCmSequence_var cm;
  EXPECT_EQ(Peer::GetLastFeaCmSequence(seq, cm), kCode);

  // The second cm-sequence's listing fails: the first one's scenarios stay in the output.
  Faults().Fail("ListFeaScenarios", kCode, 1, 0, second_);
  EXPECT_EQ(Peer::GetFeaScenarios(seq, scenarios), kCode);
  EXPECT_EQ(Names(scenarios), (std::vector<std::string>{"A", "B"}));
  Faults().Fail("ListFeaScenarios", kCode, 1);
  KELIFeaScenario_var first;
  // The walk itself would return kCode, but this service replaces it with E_FAIL.
  EXPECT_EQ(S::GetFirstFeaScenario(seq, first), E_FAIL);
  ExpectNoReports();
}

TEST_F(NavigationTest, NoSimulationForTheSequence) {
  BuildTwoSequences();
  ZUMISimSequence_var seq = Seq(first_);
  // Without a simulation there is nothing to list, and both functions answer E_FAIL without a
  // report.
  Faults().NullOutput("GetSimulationObjectFrom", -1);
  ZUMListValKELIFeaScenario_var scenarios;
  EXPECT_EQ(Peer::GetFeaScenarios(seq, scenarios), E_FAIL);
  KELIFeaCmSequence_var cm;
  EXPECT_EQ(Peer::GetLastFeaCmSequence(seq, cm), E_FAIL);
  ExpectNoReports();
}

// The three services built on the scenario walk answer E_FAIL for whatever code the walk fails
// with, and leave the caller's outputs as they were.
TEST_F(NavigationTest, AnyFailureOfTheWalkBecomesEFailAndOutputsStay) {
  BuildTwoSequences();
  ZUMISimSequence_var seq = Seq(first_);
  ZUMListValKELIFeaScenario_var all;
  ASSERT_EQ(Peer::GetFeaScenarios(seq, all), S_OK);
  // The presets are B and C, neither the first scenario nor the last. Had a service written its
  // usual result, A or the step of D, the comparison would show it.
  const KELIFeaScenario_var presetScenario = all[2];
  const ZUMISpecObject_var presetStep(all[3]);
  struct Case {
    const char* name;
    // The injection is stored as a std::function so that lambdas with and without captures fit
    // into one table.
    std::function<void(KELFeaFaultPlan&)> inject;
  };
  const HRESULT kCode = static_cast<HRESULT>(0x80040778u);
  const Case cases[] = {
      {"ListSequences with a code of the host",
       [&](KELFeaFaultPlan& f) { f.Fail("ListSequences", kCode, -1); }},
      {"ListSequences with E_INVALIDARG",
       [](KELFeaFaultPlan& f) { f.Fail("ListSequences", E_INVALIDARG, -1); }},
      {"ListFeaScenarios of the second cm-sequence",
       [&](KELFeaFaultPlan& f) { f.Fail("ListFeaScenarios", kCode, -1, 0, second_); }},
      {"no simulation", [](KELFeaFaultPlan& f) { f.NullOutput("GetSimulationObjectFrom", -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject(Faults());
    // The outputs are set anew in each pass, so a change made in one case can't hide in the next.
    KELIFeaScenario_var first = presetScenario;
    EXPECT_EQ(S::GetFirstFeaScenario(seq, first), E_FAIL);
    EXPECT_TRUE(first == presetScenario);
    ZUMString kind("keep");
    EXPECT_EQ(S::GetLastStaticStepType(seq, kind), E_FAIL);
    EXPECT_EQ(kind, "keep");
    ZUMISpecObject_var step = presetStep;
    EXPECT_EQ(S::GetLastStepSpec(seq, step), E_FAIL);
    EXPECT_TRUE(step == presetStep);
    // The faults were injected with count -1 and don't run out, so without this they would pile up
    // over the cases.
    Faults().Clear();
  }
  ExpectNoReports();
}

// Outputs that the caller filled before the call stay as they were when nothing is found.
TEST_F(NavigationTest, OutputsFilledBeforeTheCallStayWhenNothingIsFound) {
  BuildTwoSequences();
  ZUMISimSequence_var seq = Seq(first_);
  ZUMListValKELIFeaScenario_var all;
  ASSERT_EQ(Peer::GetFeaScenarios(seq, all), S_OK);
  const ZUMISpecObject_var presetStep(all[3]);

  Faults().NullOutput("GetStepSpec", -1);
  ZUMISpecObject_var step = presetStep;
  // The call succeeds and still leaves C's step in the output, so a caller can't take a non-null
  // step as proof that one was found.
  EXPECT_EQ(S::GetLastStepSpec(seq, step), S_OK);
  EXPECT_TRUE(step == presetStep);
  Faults().Clear();

  Faults().Hide(IID_KELIFeaCmSequence, second_);
  KELIFeaCmSequence_var cm = first_;
  EXPECT_EQ(Peer::GetLastFeaCmSequence(seq, cm), E_FAIL);
  EXPECT_TRUE(cm == first_);
  Faults().Clear();
  // The report is checked here, before the last part, because the test ends by requiring that no
  // report is left.
  ExpectReports({"KELFeaSequenceStepServices::GetLastFeaCmSequence|spLastSequence"});

  Faults().NullOutput("ListSequences", -1);
  KELIFeaScenario_var first = all[2];
  EXPECT_EQ(S::GetFirstFeaScenario(seq, first), E_FAIL);
  EXPECT_TRUE(first == all[2]);
  step = presetStep;
  EXPECT_EQ(S::GetLastStepSpec(seq, step), S_FALSE);
  EXPECT_TRUE(step == presetStep);
  Faults().Clear();
  ExpectNoReports();
}

// Null entries of another host's scenario list: listed as they come; where the service takes the
// first or the last scenario, a null one gives E_FAIL with the output left alone, unreported.
TEST_F(NavigationTest, NullScenarioEntriesOfAnotherHost) {
  BuildTwoSequences();
  // The model supplies real scenarios A to D, which the host lists then mix with null entries.
  ZUMListValKELIFeaScenario_var real;
  ZUMISimSequence_var modelSeq = Seq(first_);
  ASSERT_EQ(Peer::GetFeaScenarios(modelSeq, real), S_OK);

  KELIFeaCmSequence_var cmVar = ZUMCreate<KELIFeaCmSequence, HostCmSequence>();
  KELIFeaSimulation_var simVar = ZUMCreate<KELIFeaSimulation, HostSimulation>();
  ZUMISimSequence_var seq = ZUMCreate<ZUMISimSequence, HostSequence>();
  // The raw pointers give access to the public fields of the host classes. The casts are valid
  // because the concrete types were named at creation, and the references above keep the objects
  // alive.
  auto* cm = static_cast<HostCmSequence*>(cmVar.get());
  auto* sim = static_cast<HostSimulation*>(simVar.get());
  auto* host = static_cast<HostSequence*>(seq.get());
  sim->sequences = {ZUMBaseUnknown_var(cmVar)};
  host->simulation = simVar;
  const KELIFeaScenario_var preset = real[2];
  const ZUMISpecObject_var presetStep(real[3]);

  // With A followed by null, the first scenario is found and the last one is not. The walk itself
  // still succeeds and lists both entries.
  cm->scenarios = {real[1], KELIFeaScenario_var()};
  ZUMListValKELIFeaScenario_var listed;
  EXPECT_EQ(Peer::GetFeaScenarios(seq, listed), S_OK);
  ASSERT_EQ(listed.Size(), 2);
  EXPECT_TRUE(!listed[2]);
  ZUMString kind("keep");
  EXPECT_EQ(S::GetLastStaticStepType(seq, kind), E_FAIL);
  EXPECT_EQ(kind, "keep");
  ZUMISpecObject_var step = presetStep;
  EXPECT_EQ(S::GetLastStepSpec(seq, step), E_FAIL);
  EXPECT_TRUE(step == presetStep);
  KELIFeaScenario_var first = preset;
  EXPECT_EQ(S::GetFirstFeaScenario(seq, first), S_OK);
  EXPECT_TRUE(first == real[1]);

  // The order is now reversed: null comes first and D last, so the first scenario fails and the
  // last step kind is found. A null entry matters only at the position a service reads.
  cm->scenarios = {KELIFeaScenario_var(), real[4]};
  first = preset;
  EXPECT_EQ(S::GetFirstFeaScenario(seq, first), E_FAIL);
  EXPECT_TRUE(first == preset);
  kind = "keep";
  EXPECT_EQ(S::GetLastStaticStepType(seq, kind), S_OK);
  EXPECT_EQ(kind, "Perturbation");

  // A listing that succeeds with another success code: the last cm-sequence comes with that
  // code.
  sim->listCode = S_FALSE;
  KELIFeaCmSequence_var last;
  EXPECT_EQ(Peer::GetLastFeaCmSequence(seq, last), S_FALSE);
  EXPECT_TRUE(last == cmVar);
  // The walk doesn't hand on the S_FALSE of the listing: once it has found scenarios it answers
  // S_OK.
  EXPECT_EQ(Peer::GetFeaScenarios(seq, listed), S_OK);

  ExpectNoReports();
}

TEST_F(NavigationTest, ModuleMarkerAndAssignment) {
  EXPECT_EQ(VELTRANO_TESSEL2_INTERNAL_KELFeaSequenceServices(), 1);
  KELFeaSequenceStepServices a, b;
  // Copy and move assignment must both return the object assigned to, which is checked by its
  // address.
  EXPECT_EQ(&(a = b), &a);
  EXPECT_EQ(&(a = std::move(b)), &a);
}
}  // namespace
