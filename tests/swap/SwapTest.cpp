/*
 * Runs the step swap in both directions on small models built in code and on an example model read
 * from a file, and checks the state it leaves, the order of its changes and its answer when
 * something goes wrong. The fixture builds a sequence whose step to be replaced holds a general
 * contact, a stopping criterion and a load, and scripts one touching pair for contact detection.
 * Tests then arm faults where needed, call the swap, and read the result back through the helpers,
 * the journal, the call counts and the reports. Faults are armed after the model is built and
 * cleared before it is read where they could disturb the reading.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>

#include "KELFeaModelFixture.h"
#include "KELFeaModelSearch.h"

namespace {
using S = KELFeaSequenceStepServices;
using Technique = KELIMpaStaticPerturbationStep::SolutionTechnique;
// Two distinct failure codes: kCode is what an injected fault returns, kMapped what a test's
// mapper turns it into. With different values, a test can tell whether the swap answers the raw
// code or the mapped one. The casts are needed because the unsigned literals lie above the range
// of a signed 32-bit HRESULT.
const HRESULT kCode = static_cast<HRESULT>(0x80040eeeu);
const HRESULT kMapped = static_cast<HRESULT>(0x80040e0eu);
// Prefix of the reports the swap driver makes itself. The services it calls report under their own
// function names, so a check with this prefix also shows which function raised the report.
const std::string kFn = "KELFeaSequenceStepServices::SwapStepTo|";

// Holds one model at a time, together with references to the objects the checks need after the
// swap has taken them out of the analysis. Forget must name any reference added here, or it would
// outlive its model.
class SwapTest : public KELFeaModelTest {
 public:
  // A sequence of `count` general static scenarios S1..Sn; the step to replace holds a general
  // contact with a property and a stopping criterion, both created there.
  void Make(int count, const char* stepType = "KELFeaStaticStep") {
    cm_ = Build().Sequence("Mechanical");
    for (int i = 1; i <= count; ++i) {
      scenarios_.push_back(Build().Scenario(cm_, "S" + std::to_string(i), stepType));
    }
    seq_ = Seq(cm_);
    // The scenario the swap is expected to pick: the second of exactly two, otherwise the first. A
    // count of 2 gives index 1 (S2), with S1 as the pre-load scenario; counts of 1 and 3 give
    // index 0 (S1).
    old_ = scenarios_[count == 2 ? 1 : 0];
    property_ = Build().InteractionProperty(cm_, "Friction", 0.2);
    gc_ = Build().GeneralContact(old_, "GC", {property_});
    criterion_ = Build().Resource(old_, "KELFeaStoppingCriterion", "SC");
    load_ = Build().Resource(old_, "KELFeaPressure", "Load");
    KELIFeaPart_var plate = Build().Part("Plate");
    KELIFeaPart_var bolt = Build().Part("Bolt");
    top_ = Build().Surface(plate, "Top");
    head_ = Build().Surface(bolt, "Head");
    // One scripted touching pair, Plate/Top as master and Bolt/Head as slave. It is why a swap to
    // perturbation that finds a general contact ends with exactly one new surface-to-surface
    // interaction.
    KELFeaScriptedCandidate pair;
    pair.master.push_back({KELFeaScriptedSupport::Kind::Object, top_});
    pair.slave.push_back({KELFeaScriptedSupport::Kind::Object, head_});
    KELIFeaCandidateScript_var(Model().Product())->SetCandidateScript({pair});
  }
  void TearDown() override {
    // The references are dropped before the base fixture's TearDown runs.
    Forget();
    KELFeaModelTest::TearDown();
  }
  // Drops what the test holds of the current model.
  void Forget() {
    cm_ = NULL_var;
    seq_ = NULL_var;
    old_ = NULL_var;
    scenarios_.clear();
    property_ = gc_ = criterion_ = load_ = NULL_var;
    top_ = head_ = NULL_var;
  }
  // A fresh model for the next case of a table.
  void Renew() {
    Forget();
    // The builder works on a reference to the model, so it goes before the model is replaced and
    // is made again on the new one.
    build_.reset();
    model_ = std::make_unique<KELFeaModel>();
    build_ = std::make_unique<KELFeaModelBuilder>(*model_);
  }
  // Positions count from 1, as in the model's lists. The list is read again on each call, so the
  // same position can give another scenario after a swap; keep the returned reference to follow
  // one scenario across it.
  ZUMISimScenario_var Scenario(int position) {
    ZUMListValZUMISimScenario_var list;
    seq_->ListScenarios(list);
    return list[position];
  }
  // Copies the model's list, which counts from 1, into a vector, which counts from 0: the first
  // resource is list[1] there and [0] in the result.
  std::vector<ZUMISpecObject_var> OfType(const char* type) {
    ZUMListValZUMISpecObject_var list;
    KELIFeaSimulationResourceManager_var(seq_)->ListResourcesByType(ZUMString(type), list);
    return std::vector<ZUMISpecObject_var>(list.begin(), list.end());
  }
  std::string StepType(const ZUMISimScenario_var& s) {
    ZUMUnicodeString t;
    KELIFeaScenario_var(s)->GetStepType(t);
    return t.str();
  }
  Technique TechniqueOf(const ZUMISimScenario_var& s) {
    KELIFeaStepParameters_var p;
    s->GetParameters(p);
    ZUMBaseUnknown_var solver;
    p->GetSolver(solver);
    // Starts from a technique other than LCP, so a getter that wrote nothing would fail the checks
    // for LCP instead of passing them by accident.
    Technique t = Technique::FullNewton;
    KELIMpaStaticPerturbationStep_var(solver)->GetSolutionTechnique(t);
    return t;
  }
  unsigned char FirstNonLinear() {
    // 9 is neither TRUE nor FALSE, so a getter that leaves the flag unwritten fails a comparison
    // with either value.
    unsigned char flag = 9;
    S::GetNonLinearFlagOnFirstStep(seq_, flag);
    return flag;
  }
  // The model's journal with object ids written as "obj", so that the entries do not depend on
  // how many objects the model made before.
  std::vector<std::string> Journal() {
    std::vector<std::string> out;
    // Turns "obj-12" into "obj" and leaves names such as "Step-3" alone. Two different objects
    // therefore read the same in the result: it proves the order and kind of the changes, not
    // which unnamed object was meant.
    static const std::regex id("obj-[0-9]+");
    for (const std::string& e : Model().Journal())
      out.push_back(std::regex_replace(e, id, "obj"));
    return out;
  }
  ZUMBaseUnknown_var Current() {
    ZUMBaseUnknown_var c;
    KELIFeaCurrentObject_var(seq_)->GetCurrent(c);
    return c;
  }

  // cm_ and seq_ are the same sequence seen through two interfaces: the builder takes the first,
  // the swap and the services take the second.
  KELIFeaCmSequence_var cm_;
  std::vector<ZUMISimScenario_var> scenarios_;
  // Still held after the swap, because the test asks IsDetached about this very object once it has
  // left the sequence.
  ZUMISimScenario_var old_;
  ZUMISimSequence_var seq_;
  ZUMISpecObject_var property_, gc_, criterion_, load_;
  KELIFeaSurface_var top_, head_;
};

TEST_F(SwapTest, TwoScenariosToPerturbationAndBack) {
  Make(2);
  // Set to TRUE beforehand so that the FALSE read after the swap must come from the swap and not
  // from the state the model started in.
  S::SetNonLinearFlagOnFirstStep(seq_, TRUE);
  EXPECT_EQ(S::SwapToPertStep(seq_), S_OK);

  EXPECT_EQ(ScenarioNames(seq_).size(), 2u);
  EXPECT_TRUE(Scenario(1) == scenarios_[0]);
  ZUMISimScenario_var pert = Scenario(2);
  EXPECT_EQ(StepType(pert), "KELFeaStaticPerturbationStep");
  EXPECT_TRUE(KELFeaModel::IsDetached(old_));
  EXPECT_EQ(TechniqueOf(pert), Technique::LCP);
  EXPECT_EQ(FirstNonLinear(), FALSE);
  EXPECT_TRUE(Current() == scenarios_[0]);

  EXPECT_TRUE(KELFeaModel::IsDetached(gc_));
  EXPECT_TRUE(KELFeaModel::IsDetached(criterion_));
  EXPECT_EQ(property_->GetName(), "StoredGeneralContactProperty");
  // The load was created in the old step: it now lives in the new one.
  EXPECT_EQ(RelayStatus(load_, pert), KELIFeaRelay::Created);
  // The detected interaction sits in the pre-load scenario, small-sliding.
  std::vector<ZUMISpecObject_var> interactions = OfType("KELFeaSurfaceToSurfaceInteraction");
  // An ASSERT and not an EXPECT, since the next lines index the vector and must not run if it is
  // empty.
  ASSERT_EQ(interactions.size(), 1u);
  EXPECT_TRUE(S::IsSmallSlidingContact(interactions[0]));
  EXPECT_EQ(RelayStatus(interactions[0], scenarios_[0]), KELIFeaRelay::Created);
  ExpectNoReports();

  // And back: the interactions go, a general contact takes up the stored property.
  EXPECT_EQ(S::SwapToGeneralStaticStep(seq_), S_OK);
  ZUMISimScenario_var general = Scenario(2);
  EXPECT_EQ(StepType(general), "KELFeaStaticStep");
  EXPECT_TRUE(KELFeaModel::IsDetached(interactions[0]));
  EXPECT_EQ(FirstNonLinear(), TRUE);
  std::vector<ZUMISpecObject_var> contacts = OfType("KELFeaGeneralContact");
  ASSERT_EQ(contacts.size(), 1u);
  ZUMListValZUMBaseUnknown_var assignments;
  KELIMpaGeneralContact_var(contacts[0])->ListContactPropertyAssignments(assignments);
  // One assignment only: the new general contact carries the stored property and nothing beside
  // it. The identity check below shows that it is the original property object, not a copy under
  // the same name.
  ASSERT_EQ(assignments.Size(), 1);
  KELIMpaSurfaceBasedContactProperty_var taken;
  KELIMpaContactPropertyAssignment_var(assignments[1])->GetContactProperty(taken);
  EXPECT_TRUE(taken == property_);
  EXPECT_EQ(RelayStatus(contacts[0], scenarios_[0]), KELIFeaRelay::Created);
  EXPECT_EQ(RelayStatus(load_, general), KELIFeaRelay::Created);
  ExpectNoReports();
}

// Every change of a swap of the second of two scenarios, in the order in which the swap makes
// them: the property stored and the resources deleted, the new scenario, the first step's flag
// and the current scenario, the technique, the contact set-up in the pre-load scenario, the
// relays, the removal of the old scenario and the current scenario once more.
TEST_F(SwapTest, TwoScenariosChangeTheModelInThisOrder) {
  Make(2);
  // Building the model is journalled too, so the journal is emptied to leave only the swap's own
  // entries.
  Model().ClearJournal();
  EXPECT_EQ(S::SwapToPertStep(seq_), S_OK);
  // The whole list is compared, so an added, missing or moved change fails. The order matters for
  // the load: its relay in S2 is changed first, the relay in Step-3 is created and given its
  // status, and only then does the old relay go, followed by S2 itself. A change to the swap that
  // alters the sequence of model calls has to be matched here.
  EXPECT_EQ(Journal(), (std::vector<std::string>{
                           "SetName Friction StoredGeneralContactProperty",
                           "RemoveContactPropertyAssignment GC[obj]",
                           "RemoveResource GC",
                           "RemoveResource SC",
                           "CreateScenarioAfter Step-3 after S1",
                           "SetNonLinearFlag S1 0",
                           "SetCurrent Mechanical S1",
                           "SetSolutionTechnique Step-3 1",
                           "CreateExcitation obj KELFeaSurfaceToSurfaceInteraction in S1",
                           "AddLinkedObject obj master Plate/Top MainSupport",
                           "AddLinkedObject obj slave Bolt/Head MainSupport",
                           "SetSmallSlidingFlag obj 1",
                           "CreateExcitation obj KELFeaSurfaceToSurfaceInteractionProperty in S1",
                           "SetNormalBehaviorFlag obj 1",
                           "SetEnforcementType obj 3",
                           "SetInteractionProperty obj obj",
                           "SetStatus relay Load@S2 5",
                           "CreateRelay relay Load@Step-3",
                           "SetStatus relay Load@Step-3 1",
                           "RemoveAnalysisEntity relay Load@S2",
                           "RemoveScenario S2",
                           "SetCurrent Mechanical S1",
                       }));
  // Without this the second list would begin with the entries of the first swap. On the way back
  // no SetName entry appears, because the property already bears the stored name.
  Model().ClearJournal();
  EXPECT_EQ(S::SwapToGeneralStaticStep(seq_), S_OK);
  EXPECT_EQ(Journal(), (std::vector<std::string>{
                           "RemoveResource obj",
                           "CreateScenarioAfter Step-4 after S1",
                           "SetNonLinearFlag S1 1",
                           "SetCurrent Mechanical S1",
                           "CreateFeature obj KELFeaGeneralContact",
                           "AddResource obj in S1",
                           "CreateContactPropertyAssignment obj[obj]",
                           "CreateFeature obj KELFeaContactStabilization",
                           "SetContactStabilization obj.stabilization obj",
                           "SetContactProperty obj[obj] StoredGeneralContactProperty",
                           "SetStatus relay Load@Step-3 5",
                           "CreateRelay relay Load@Step-4",
                           "SetStatus relay Load@Step-4 1",
                           "RemoveAnalysisEntity relay Load@Step-3",
                           "RemoveScenario Step-3",
                           "SetCurrent Mechanical S1",
                       }));
  ExpectNoReports();
}

// The swap does not look at the codes of SetCurrent, of the services it calls, of
// GetResourceSet or of ListAnalysisEntities: each failure leaves it going, without a report of
// its own.
TEST_F(SwapTest, FailuresThatDoNotStopTheSwap) {
  struct Case {
    const char* name;
    std::function<void(SwapTest&)> inject;
    // 0 stands for no relay at all, which is what RelayStatus gives for a load that did not reach
    // the new step.
    int loadRelayInNewStep;  // the status of the load's relay in the new step afterwards
    std::vector<std::string> reports;
  };
  // The numbers after the code say how many calls fail and how many pass first: -1 covers both
  // SetCurrent calls, and 1, 0 hits the first GetResourceSet, the organisation's. The technique
  // and relay cases do expect a report, but from the service concerned and not from the swap. In
  // the two cases with status 0 the swap still removes the old scenario, so the load ends without
  // a relay in the new step.
  const std::vector<Case> cases = {
      {"both SetCurrent calls",
       [](SwapTest& t) { t.Faults().Fail("SetCurrent", kCode, -1); },
       KELIFeaRelay::Created,
       {}},
      {"the first step's flag",
       [](SwapTest& t) { t.Faults().Fail("SetNonLinearFlag", kCode); },
       KELIFeaRelay::Created,
       {}},
      {"the technique",
       [](SwapTest& t) { t.Faults().Fail("SetSolutionTechnique", kCode); },
       KELIFeaRelay::Created,
       {"KELFeaSequenceStepServices::SetLCPforPertStep|spStaticPertStep->SetSolutionTechnique("
        "KELIMpaStaticPerturbationStep::SolutionTechnique::LCP)|" +
        KELFeaHex(kCode)}},
      {"the organisation's resource set",
       [](SwapTest& t) { t.Faults().Fail("GetResourceSet", kCode, 1, 0); },
       KELIFeaRelay::Created,
       {}},
      {"the members for the relays",
       [](SwapTest& t) {
         // The set is fetched before the fault is armed, so that the fault can be tied to this one
         // object. With 1, 1 its first listing, made while organising the resources, passes, and
         // the second, made for the relays, fails.
         ZUMBaseUnknown_var set;
         KELIMpaScenarioAnalysisCase_var(t.seq_)->GetResourceSet(set);
         t.Faults().Fail("ListAnalysisEntities", kCode, 1, 1, set);
       },
       0,
       {}},
      {"the relay propagation",
       [](SwapTest& t) { t.Faults().Fail("CreateRelay", kCode); },
       0,
       {"KELFeaSequenceStepServices::ProcessResourcesToSwap|spResource->CreateRelay( "
        "ispNewScenarioSpec, ispSimFactory, spNewRelaySpec )|" +
        KELFeaHex(kCode)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a model of its own, since the swap of the previous one has already replaced
    // S2 and deleted its contact.
    Renew();
    Make(2);
    c.inject(*this);
    EXPECT_EQ(S::SwapToPertStep(seq_), S_OK);
    // The checks below read the model through calls like those made to fail, so a fault still
    // armed could spoil them.
    Faults().Clear();
    EXPECT_TRUE(KELFeaModel::IsDetached(old_));
    ASSERT_EQ(ScenarioNames(seq_).size(), 2u);
    EXPECT_EQ(StepType(Scenario(2)), "KELFeaStaticPerturbationStep");
    EXPECT_EQ(RelayStatus(load_, Scenario(2)), c.loadRelayInNewStep);
    ExpectReports(c.reports);
  }
}

// A resource set that the driver's own GetResourceSet does not hand out stops the swap with the
// assertion, not with a report of the failed call.
TEST_F(SwapTest, FailedResourceSetOfTheDriverIsTheMissingSet) {
  Make(2);
  // Lets the first GetResourceSet pass and fails the second, the driver's own. The expected report
  // names the variable and carries no code, unlike that of a failed call, which ends in the
  // hexadecimal code.
  Faults().Fail("GetResourceSet", kCode, 1, 1);
  EXPECT_EQ(S::SwapToPertStep(seq_), E_FAIL);
  Faults().Clear();
  EXPECT_FALSE(KELFeaModel::IsDetached(old_));
  ExpectReportsFrom(kKELFeaServicesSource, {kFn + "resourceSet"});
}

TEST_F(SwapTest, OneScenarioIsReplacedWithoutPreloadCalls) {
  Make(1);
  EXPECT_EQ(S::SwapToPertStep(seq_), S_OK);
  ASSERT_EQ(ScenarioNames(seq_).size(), 1u);
  ZUMISimScenario_var pert = Scenario(1);
  EXPECT_EQ(StepType(pert), "KELFeaStaticPerturbationStep");
  EXPECT_EQ(Faults().Calls("SetNonLinearFlag"), 0);
  EXPECT_EQ(Faults().Calls("SetCurrent"), 0);
  std::vector<ZUMISpecObject_var> interactions = OfType("KELFeaSurfaceToSurfaceInteraction");
  ASSERT_EQ(interactions.size(), 1u);
  // With no pre-load scenario to hold it, the detected interaction is created in the new step
  // itself.
  EXPECT_EQ(RelayStatus(interactions[0], pert), KELIFeaRelay::Created);
  ExpectNoReports();
}

TEST_F(SwapTest, ThreeScenariosReplaceTheFirst) {
  // With three scenarios the first is replaced, not the second, and none counts as pre-load. The
  // flag and current-scenario calls are therefore absent, as with a single scenario.
  Make(3);
  EXPECT_EQ(S::SwapToPertStep(seq_), S_OK);
  EXPECT_EQ(ScenarioNames(seq_).size(), 3u);
  EXPECT_EQ(StepType(Scenario(1)), "KELFeaStaticPerturbationStep");
  EXPECT_TRUE(Scenario(2) == scenarios_[1]);
  EXPECT_TRUE(Scenario(3) == scenarios_[2]);
  EXPECT_EQ(Faults().Calls("SetNonLinearFlag"), 0);
  EXPECT_EQ(Faults().Calls("SetCurrent"), 0);
  // The load moved to the new first step and left the downstream steps.
  EXPECT_EQ(RelayStatus(load_, Scenario(1)), KELIFeaRelay::Created);
  EXPECT_EQ(RelayStatus(load_, scenarios_[1]), 0);
  EXPECT_EQ(RelayStatus(load_, scenarios_[2]), 0);
  ExpectNoReports();
}

TEST_F(SwapTest, SwapToTheKindTheStepHasIsCarriedOut) {
  Make(2, "KELFeaStaticPerturbationStep");
  // The swap does not return early when the step already has the requested type: a new scenario
  // object takes the place of the old one.
  EXPECT_EQ(S::SwapToPertStep(seq_), S_OK);
  EXPECT_TRUE(KELFeaModel::IsDetached(old_));
  EXPECT_EQ(StepType(Scenario(2)), "KELFeaStaticPerturbationStep");
  ExpectNoReports();
}

TEST_F(SwapTest, PerturbationTargetWithoutGeneralContactDetectsNothing) {
  Make(1);
  // Removes the general contact while the scripted pair stays in place, so the lack of
  // interactions below is due to the missing contact and not to a lack of candidates.
  KELIFeaSimulationResourceManager_var(seq_)->RemoveResource(gc_, ZUMString("CleanAll"));
  EXPECT_EQ(S::SwapToPertStep(seq_), S_OK);
  EXPECT_EQ(TechniqueOf(Scenario(1)), Technique::LCP);
  EXPECT_TRUE(KELFeaResourceMonitor::Instance()->Marks().empty());
  EXPECT_TRUE(OfType("KELFeaSurfaceToSurfaceInteraction").empty());
  ExpectNoReports();
}

TEST_F(SwapTest, NullSequenceAndNoScenario) {
  ZUMISimSequence_var none;
  EXPECT_EQ(S::SwapToPertStep(none), E_INVALIDARG);
  EXPECT_EQ(S::SwapToGeneralStaticStep(none), E_INVALIDARG);
  // A sequence without scenarios is not an error: the swap answers S_OK and changes nothing,
  // whereas a null sequence is answered with E_INVALIDARG.
  ZUMISimSequence_var empty = Seq(Build().Sequence("Empty"));
  Model().ClearJournal();
  EXPECT_EQ(S::SwapToPertStep(empty), S_OK);
  EXPECT_TRUE(Model().Journal().empty());
  ExpectNoReports();
}

TEST_F(SwapTest, FailedScenarioCreationKeepsTheDeletionsAndTheOldScenario) {
  Make(2);
  // Maps any code to E_INVALIDARG. The swap must return the mapped code while the report still
  // shows the original kCode, so the two are checked against different values.
  KELFeaErrorManager::SetCallCodeMapper([](HRESULT) { return E_INVALIDARG; });
  Faults().Fail("CreateScenarioAfter", kCode);
  EXPECT_EQ(S::SwapToPertStep(seq_), E_INVALIDARG);
  // The deletions and the renaming come before the scenario is created, and the swap does not undo
  // them when creation fails. Callers get a failure code together with a changed model.
  EXPECT_TRUE(KELFeaModel::IsDetached(gc_));
  EXPECT_TRUE(KELFeaModel::IsDetached(criterion_));
  EXPECT_EQ(property_->GetName(), "StoredGeneralContactProperty");
  EXPECT_FALSE(KELFeaModel::IsDetached(old_));
  EXPECT_EQ(ScenarioNames(seq_).size(), 2u);
  ExpectReports({kFn +
                 "spFeatureFactory->CreateScenarioAfter(ispSequence, iuNewStep, spPreLoadScenario, "
                 "spNewScenario )|" +
                 KELFeaHex(kCode)});
}

TEST_F(SwapTest, NoAnalysisCaseStopsSilentlyAfterTheNewScenario) {
  Make(2);
  Faults().Hide(IID_KELIMpaScenarioAnalysisCase);
  EXPECT_EQ(S::SwapToPertStep(seq_), E_FAIL);
  Faults().Clear();
  EXPECT_EQ(ScenarioNames(seq_).size(), 3u);  // new beside old
  EXPECT_FALSE(KELFeaModel::IsDetached(old_));
  // The new scenario was placed right after S1, so it sits at position 2 and the old one has moved
  // to 3. Its technique is already LCP, which shows that the stop comes after that step.
  EXPECT_EQ(TechniqueOf(Scenario(2)), Technique::LCP);
  ExpectNoReports();
}

// A resource set that is no ZUMISimSet: the organisation lists nothing and the swap stops
// after the new scenario, without a report, leaving the old scenario in place.
TEST_F(SwapTest, ResourceSetThatIsNoSetStopsSilently) {
  Make(2);
  ZUMBaseUnknown_var set;
  KELIMpaScenarioAnalysisCase_var(seq_)->GetResourceSet(set);
  // Hidden on this one object only, so other sets, such as the scenarios, still answer for the
  // interface.
  Faults().Hide(IID_ZUMISimSet, set);
  EXPECT_EQ(S::SwapToPertStep(seq_), E_FAIL);
  Faults().Clear();
  EXPECT_EQ(ScenarioNames(seq_).size(), 3u);
  EXPECT_FALSE(KELFeaModel::IsDetached(old_));
  // The contact survives because the deletions work from the members of the resource set, and none
  // could be listed.
  EXPECT_FALSE(KELFeaModel::IsDetached(gc_));
  EXPECT_EQ(TechniqueOf(Scenario(2)), Technique::LCP);
  ExpectNoReports();
}

TEST_F(SwapTest, SuccessAnswersTheCodeOfTheRemoval) {
  Make(1);
  // S_FALSE is a success code other than S_OK, so getting it back shows that the swap passes on
  // the removal's own answer instead of a fixed S_OK.
  Faults().Fail("RemoveScenario", S_FALSE);
  EXPECT_EQ(S::SwapToPertStep(seq_), S_FALSE);
  ExpectNoReports();
}

TEST_F(SwapTest, StopsInOrder) {
  const std::string code = "|" + KELFeaHex(kCode);
  // Only kCode is mapped and other codes pass unchanged, so kMapped in a result can come only from
  // a failed call whose code went through the mapper.
  KELFeaErrorManager::SetCallCodeMapper([](HRESULT c) { return c == kCode ? kMapped : c; });
  struct Case {
    const char* name;
    std::function<void(SwapTest&)> inject;
    std::string report;
    HRESULT result;
  };
  // Two kinds of stop are told apart. A hidden interface or a null output leaves a variable empty:
  // the report is the checked expression and the result E_FAIL. A failing call is reported with
  // its full text and code, and the result is kMapped. The texts must match the source of the swap
  // to the letter, spaces included, so renaming a variable there means changing it here.
  std::vector<Case> cases = {
      {"old scenario", [](SwapTest& t) { t.Faults().Hide(IID_ZUMISpecObject, t.old_); },
       "spOriginalScenarioSpec", E_FAIL},
      {"factory", [](SwapTest& t) { t.Faults().NullOutput("GetSpecManagerFrom"); },
       "spFeatureFactory", E_FAIL},
      {"no new scenario", [](SwapTest& t) { t.Faults().NullOutput("CreateScenarioAfter"); },
       "spNewScenario", E_FAIL},
      {"current object", [](SwapTest& t) { t.Faults().Hide(IID_KELIFeaCurrentObject); },
       "spSeqCurrent", E_FAIL},
      {"feature-model factory",
       [](SwapTest& t) { t.Faults().Hide(IID_ZUMISimFeatureModelFactory); }, "spSimFactory",
       E_FAIL},
      {"new scenario without ZUMISpecObject",
       [](SwapTest& t) { t.Faults().HideOnNewObjects(IID_ZUMISpecObject); }, "spNewScenarioSpec",
       E_FAIL},
      {"resource set", [](SwapTest& t) { t.Faults().NullOutput("GetResourceSet", 1, 1); },
       "resourceSet", E_FAIL},
      {"protected sequence", [](SwapTest& t) { t.Faults().Hide(IID_KELIFeaSequenceProtected); },
       "NULL_var != spSeq", E_FAIL},
      {"removal", [](SwapTest& t) { t.Faults().Fail("RemoveScenario", kCode); },
       "spSeq->RemoveScenario( spOrigScenario )" + code, kMapped},
      {"scenario creation", [](SwapTest& t) { t.Faults().Fail("CreateScenarioAfter", kCode); },
       "spFeatureFactory->CreateScenarioAfter(ispSequence, iuNewStep, spPreLoadScenario, "
       "spNewScenario )" +
           code,
       kMapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    // The fault is armed only after the model stands, since building it may use the same calls and
    // interfaces.
    Make(2);
    c.inject(*this);
    EXPECT_EQ(S::SwapToPertStep(seq_), c.result);
    Faults().Clear();
    ExpectReportsFrom(kKELFeaServicesSource, {kFn + c.report});
  }
}
}  // namespace

namespace {
// The road of one request on the bundled example file: to a perturbation step and back.
class ExampleSwapTest : public SwapTest {
 public:
  // Replaces the fixture's model by the example file, looked up under KELFEA_SOURCE_DIR or, if
  // that is not set, under the working directory. Only cm_ and seq_ are filled: old_, load_ and
  // the other members Make sets stay null, so the test finds its objects by type and name.
  void Load() {
    const char* root = std::getenv("KELFEA_SOURCE_DIR");
    build_.reset();
    model_ = KELFeaLoadModelFile(std::string(root != nullptr ? root : ".") +
                                 "/examples/bolted-joint.json");
    ASSERT_TRUE(model_ != nullptr);
    build_ = std::make_unique<KELFeaModelBuilder>(*model_);
    ZUMListValZUMBaseUnknown_var all;
    Model().Simulation()->ListSequences(ZUMString("KELFeaMechanicalSequence"), all);
    ASSERT_EQ(all.Size(), 1);
    cm_ = KELIFeaCmSequence_var(all[1]);
    seq_ = Seq(cm_);
  }
  // Gives the first resource of the type with that name, or null if there is none, which the
  // caller has to check before use.
  ZUMISpecObject_var Named(const char* type, const char* name) {
    for (const ZUMISpecObject_var& r : OfType(type)) {
      if (r->GetName() == name)
        return r;
    }
    return NULL_var;
  }
  // Looks at the first assignment only and gives null for a contact without any. The result is
  // turned back into a ZUMISpecObject so that its name can be read and it can be compared with the
  // other resources.
  static ZUMISpecObject_var PropertyOf(const ZUMISpecObject_var& gc) {
    ZUMListValZUMBaseUnknown_var assignments;
    KELIMpaGeneralContact_var(gc)->ListContactPropertyAssignments(assignments);
    if (assignments.Size() == 0)
      return NULL_var;
    KELIMpaSurfaceBasedContactProperty_var property;
    KELIMpaContactPropertyAssignment_var(assignments[1])->GetContactProperty(property);
    return ZUMISpecObject_var(property);
  }
};

TEST_F(ExampleSwapTest, ToPerturbationAndBack) {
  Load();
  ZUMISimScenario_var preload = Scenario(1);
  ZUMISimScenario_var service = Scenario(2);
  ASSERT_EQ(ScenarioNames(seq_), (std::vector<std::string>{"Preload", "Service load"}));
  std::vector<ZUMISpecObject_var> contacts = OfType("KELFeaGeneralContact");
  ASSERT_EQ(contacts.size(), 1u);
  ZUMISpecObject_var gc = contacts[0];
  // Taken before the swap: afterwards the contact is detached, and the property is needed to check
  // both its new name and its return to the new contact.
  ZUMISpecObject_var property = PropertyOf(gc);
  ASSERT_TRUE(property != NULL_var);
  std::vector<ZUMISpecObject_var> criteria = OfType("KELFeaStoppingCriterion");
  ASSERT_FALSE(criteria.empty());
  ZUMISpecObject_var load = Named("KELFeaDistributedForce", "Axial service load");
  ASSERT_TRUE(load != NULL_var);
  ASSERT_EQ(RelayStatus(load, service), KELIFeaRelay::Created);
  // The example already has interactions of this type. Counting them first lets the test pick out
  // the new ones by index, which relies on the list giving new resources after the old. Of four
  // touching pairs two are already joined, so 4 - 2 = 2 are added.
  const size_t existing = OfType("KELFeaSurfaceToSurfaceInteraction").size();

  EXPECT_EQ(S::SwapToPertStep(seq_), S_OK);
  ExpectNoReports();
  // The general contact's property is stored; the contact and the stopping criteria are gone.
  EXPECT_EQ(property->GetName(), "StoredGeneralContactProperty");
  EXPECT_TRUE(KELFeaModel::IsDetached(gc));
  for (const ZUMISpecObject_var& c : criteria)
    EXPECT_TRUE(KELFeaModel::IsDetached(c));
  EXPECT_TRUE(OfType("KELFeaGeneralContact").empty());
  EXPECT_TRUE(OfType("KELFeaStoppingCriterion").empty());
  // The first step is linear, the new step a perturbation step solved by LCP, the old one gone.
  EXPECT_EQ(FirstNonLinear(), FALSE);
  ZUMISimScenario_var pert = Scenario(2);
  EXPECT_EQ(StepType(pert), "KELFeaStaticPerturbationStep");
  EXPECT_EQ(TechniqueOf(pert), Technique::LCP);
  EXPECT_TRUE(KELFeaModel::IsDetached(service));
  EXPECT_EQ(ScenarioNames(seq_).size(), 2u);
  // The touching pairs that no contact joined yet are now small-sliding interactions of the
  // pre-load scenario.
  std::vector<ZUMISpecObject_var> interactions = OfType("KELFeaSurfaceToSurfaceInteraction");
  // The example has four touching pairs; contacts join two of them already.
  ASSERT_EQ(interactions.size(), existing + 2);
  for (size_t i = existing; i < interactions.size(); ++i) {
    EXPECT_TRUE(S::IsSmallSlidingContact(interactions[i]));
    EXPECT_EQ(RelayStatus(interactions[i], preload), KELIFeaRelay::Created);
  }
  // What was created in the old scenario now lives in the new one.
  EXPECT_EQ(RelayStatus(load, pert), KELIFeaRelay::Created);

  // And back: a general contact in the pre-load scenario takes up the stored property.
  EXPECT_EQ(S::SwapToGeneralStaticStep(seq_), S_OK);
  ExpectNoReports();
  EXPECT_EQ(FirstNonLinear(), TRUE);
  ZUMISimScenario_var general = Scenario(2);
  EXPECT_EQ(StepType(general), "KELFeaStaticStep");
  contacts = OfType("KELFeaGeneralContact");
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_TRUE(PropertyOf(contacts[0]) == property);
  EXPECT_EQ(property->GetName(), "StoredGeneralContactProperty");
  EXPECT_EQ(RelayStatus(contacts[0], preload), KELIFeaRelay::Created);
  EXPECT_EQ(RelayStatus(load, general), KELIFeaRelay::Created);
  // Starts at the first interaction the swap itself added; nothing is asserted here about those
  // the example came with.
  for (size_t i = existing; i < interactions.size(); ++i)
    EXPECT_TRUE(KELFeaModel::IsDetached(interactions[i]));
  // The model saves and loads again.
  EXPECT_TRUE(KELFeaParseModel(KELFeaSerializeModel(Model())) != nullptr);
}
}  // namespace
