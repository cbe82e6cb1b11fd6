/*
 * Runs DetectAndCreateLCPContacts on a built-up model and checks what it leaves behind:
 * interactions, properties, links, reports and search marks. Each test scripts its candidates on
 * the product, so no geometry is involved, then calls Detect and reads the model back. For each
 * candidate not yet joined by a contact, the service creates an interaction, links masters and
 * then slaves, sets small sliding, and creates and attaches a property. Injected faults break
 * single calls along that way, to show which of them end the whole run, which end one candidate,
 * and what remains in the model.
 */
#include <gtest/gtest.h>

#include <functional>

#include "KELFeaModelFixture.h"
#include "KELFeaModelSearch.h"

namespace {
using S = KELFeaSequenceStepServices;
// Two different failures. The first is injected into calls and the second is what the mapper makes
// of it, so a test can see which of the two reaches the result and which the report.
const HRESULT kCode = static_cast<HRESULT>(0x80040cccu);
const HRESULT kMapped = static_cast<HRESULT>(0x80040c0cu);
// The start shared by the reports of the service; each test appends the expression that failed.
const std::string kFn = "KELFeaSequenceStepServices::DetectAndCreateLCPContacts|";

KELFeaScriptedSupport On(const ZUMBaseUnknown_var& o) {
  return {KELFeaScriptedSupport::Kind::Object, o};
}

class DetectionTest : public KELFeaTwoStepTest {
 public:
  void SetUp() override {
    KELFeaTwoStepTest::SetUp();
    MakeTwoSteps("Seq", "KELFeaStaticPerturbationStep");
    MakeJointSurfaces();
  }
  void Script(const std::vector<KELFeaScriptedCandidate>& candidates) {
    KELIFeaCandidateScript_var script(Model().Product());
    // A failed ASSERT leaves just this helper, not the test that called it, so the test would go
    // on with no script set.
    ASSERT_TRUE(script != NULL_var);
    script->SetCandidateScript(candidates);
  }
  // One support on each side, the smallest candidate that can match an existing contact.
  KELFeaScriptedCandidate Pair(const KELIFeaSurface_var& m, const KELIFeaSurface_var& s) {
    KELFeaScriptedCandidate c;
    c.master.push_back(On(m));
    c.slave.push_back(On(s));
    return c;
  }
  // Lists what the sequence holds now, interactions that were there before the run included. Tests
  // take the order of the list as the order of creation.
  std::vector<ZUMISpecObject_var> Interactions() {
    ZUMListValZUMISpecObject_var list;
    KELIFeaSimulationResourceManager_var(seq_)->ListResourcesByType(
        ZUMString("KELFeaSurfaceToSurfaceInteraction"), list);
    return std::vector<ZUMISpecObject_var>(list.begin(), list.end());
  }
  int Properties() {
    ZUMListValZUMISpecObject_var list;
    KELIFeaSimulationResourceManager_var(seq_)->ListResourcesByType(
        ZUMString("KELFeaSurfaceToSurfaceInteractionProperty"), list);
    return list.Size();
  }
  // Gives the names of the linked surfaces in link order. The side must have a link access, as the
  // result is used without a check.
  static std::vector<std::string> Linked(const ZUMISpecObject_var& contact, bool master) {
    ZUMISimLinkAccess_var access;
    KELIMpaSurfaceBasedContact_var c(contact);
    if (master) {
      c->GetMasterLinkAccess(access);
    } else {
      c->GetSlaveLinkAccess(access);
    }
    ZUMListValZUMISimObjectInContext_var objects;
    access->ListLinkedObjects(objects, ZUMUnicodeString("MainSupport"));
    std::vector<std::string> names;
    for (int i = 1; i <= objects.Size(); ++i) {
      ZUMBaseUnknown_var o;
      objects[i]->GetObject(o);
      names.push_back(KELIFeaSurface_var(o)->GetName().str());
    }
    return names;
  }
  // A missing scenario is replaced by preload_. Null therefore cannot reach the service through
  // this helper, and the test of null arguments calls the service directly.
  HRESULT Detect(ZUMISimScenario_var scenario = NULL_var) {
    if (!scenario)
      scenario = preload_;
    return S::DetectAndCreateLCPContacts(seq_, scenario);
  }
};

TEST_F(DetectionTest, NoCandidateCreatesNothingAndMarksTheSearch) {
  Script({});
  EXPECT_EQ(Detect(), S_OK);
  EXPECT_TRUE(Interactions().empty());
  EXPECT_EQ(KELFeaResourceMonitor::Instance()->Marks(),
            (std::vector<std::string>{"ContactSearch_SearchContacts-Start"}));
  // The timer is not yet active, so the first run writes no line although it leaves a mark. After
  // SetActive the same run writes one.
  EXPECT_TRUE(KELFeaTraceManager::_Timer->Lines().empty());
  // The search is handed the FE model's mesh parts and the simulation's occurrences.
  EXPECT_EQ(Faults().Calls("ListMeshParts"), 1);
  EXPECT_EQ(Faults().Calls("ListPrdOccurrences"), 1);

  KELFeaTraceManager::_Timer->SetActive(true);
  EXPECT_EQ(Detect(), S_OK);
  EXPECT_EQ(KELFeaTraceManager::_Timer->Lines(),
            (std::vector<std::string>{"Timer START :: ContactSearch, phase SearchContacts\n"}));
  ExpectNoReports();
}

TEST_F(DetectionTest, EachAcceptedCandidateGetsAnInteractionAndAPropertyOfItsOwn) {
  Script({Pair(top_, head_), Pair(bottom_, shank_)});
  // Runs in the later step instead of the default one, so that the status Created checked below
  // shows the scenario argument was respected.
  EXPECT_EQ(Detect(step_), S_OK);
  std::vector<ZUMISpecObject_var> created = Interactions();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(Properties(), 2);
  const std::vector<std::vector<std::string>> sides = {{"Top", "Head"}, {"Bottom", "Shank"}};
  KELIMpaSurfaceBasedContactProperty_var first;
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const ZUMISpecObject_var& i = created[k];
    EXPECT_EQ(RelayStatus(i, step_), KELIFeaRelay::Created);
    EXPECT_EQ(Linked(i, true), std::vector<std::string>{sides[k][0]});
    EXPECT_EQ(Linked(i, false), std::vector<std::string>{sides[k][1]});
    EXPECT_TRUE(S::IsSmallSlidingContact(i));
    KELIMpaSurfaceBasedContactProperty_var prop;
    KELIMpaSurfaceBasedContact_var(i)->GetInteractionProperty(prop);
    ASSERT_TRUE(prop != NULL_var);
    // Starts with the opposite of the expected value, so a call that writes nothing fails the
    // test. The same holds for the enforcement type below.
    unsigned char normal = FALSE;
    prop->GetNormalBehaviorFlag(normal);
    EXPECT_EQ(normal, TRUE);
    KELIMpaNormalBehavior_var norm;
    KELIMpaSurfaceBasedContactPropertyProtected_var(prop)->GetNormalBehavior(norm);
    KELIMpaNormalBehavior::EnforcementType type = KELIMpaNormalBehavior::Default;
    norm->GetEnforcementType(type);
    EXPECT_EQ(type, KELIMpaNormalBehavior::Penalty);
    EXPECT_EQ(RelayStatus(ZUMISpecObject_var(prop), step_), KELIFeaRelay::Created);
    // The first property is kept and compared with the second, since two interactions sharing one
    // would pass each of the other checks.
    if (k == 0)
      first = prop;
    else
      EXPECT_FALSE(prop == first);
  }
  ExpectNoReports();
}

TEST_F(DetectionTest, PairsThatExistingContactsJoinArePassedOverInEitherOrientation) {
  // Has the head as master and the top as slave, the reverse of the scripted pair.
  Build().Interaction(preload_, "Existing", {head_}, {top_});
  Script({Pair(top_, head_), Pair(bottom_, shank_)});
  EXPECT_EQ(Detect(), S_OK);
  EXPECT_EQ(Interactions().size(), 2u);  // the existing one and Bottom/Shank

  // A second call finds the first call's interactions among the existing contacts.
  EXPECT_EQ(Detect(), S_OK);
  EXPECT_EQ(Interactions().size(), 2u);
  ExpectNoReports();
}

// With no master there is no pair to look up, so the candidate counts as new. The empty side does
// not stop it: flag and property are set as usual.
TEST_F(DetectionTest, EmptyMasterListGivesSlaveLinksOnly) {
  KELFeaScriptedCandidate c;
  c.slave.push_back(On(head_));
  Script({c});
  EXPECT_EQ(Detect(), S_OK);
  std::vector<ZUMISpecObject_var> created = Interactions();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(Linked(created[0], true).empty());
  EXPECT_EQ(Linked(created[0], false), std::vector<std::string>{"Head"});
  EXPECT_TRUE(S::IsSmallSlidingContact(created[0]));
  EXPECT_EQ(Properties(), 1);
}

TEST_F(DetectionTest, PassedOverWithoutReport) {
  KELFeaScriptedCandidate nullCandidate;
  nullCandidate.null = true;
  KELFeaScriptedCandidate dangling = Pair(top_, head_);
  // A path without a target is left out while the rest of the side is still linked, so the
  // interaction ends up with Top alone as master.
  dangling.master.push_back({KELFeaScriptedSupport::Kind::NoTarget, NULL_var});
  Script({nullCandidate, dangling});
  EXPECT_EQ(Detect(), S_OK);
  std::vector<ZUMISpecObject_var> created = Interactions();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(Linked(created[0], true), std::vector<std::string>{"Top"});

  // A failing small-sliding flag ends the candidate: no property, and its code is the result.
  Faults().Fail("SetSmallSlidingFlag", kCode);
  Script({Pair(bottom_, shank_)});
  EXPECT_EQ(Detect(), kCode);
  // The interaction was created before the flag failed and stays. The one property is that of the
  // first run.
  EXPECT_EQ(Interactions().size(), 2u);
  EXPECT_EQ(Properties(), 1);

  // No master link access: the interaction stays, unlinked and without flag. The pair map asks
  // each existing contact for its master side first.
  Faults().NullOutput("GetMasterLinkAccess", 1, static_cast<int>(Interactions().size()));
  Script({Pair(bottom_, head_)});
  EXPECT_EQ(Detect(), S_OK);
  EXPECT_EQ(Interactions().size(), 3u);
  EXPECT_EQ(Properties(), 1);
  ExpectNoReports();
}

TEST_F(DetectionTest, MissingFactoryIsFoundAfterTheSearch) {
  Script({Pair(top_, head_)});
  Faults().NullOutput("GetSpecManagerFrom", -1);
  EXPECT_EQ(Detect(), E_FAIL);
  // The mark is there, so the search had already begun when the factory turned out to be missing.
  EXPECT_EQ(KELFeaResourceMonitor::Instance()->Marks().size(), 1u);
  EXPECT_TRUE(Interactions().empty());
  ExpectReports({kFn + "spFeatureFactory"});
}

TEST_F(DetectionTest, RunningStatusComesFromTheLastCandidate) {
  Script({Pair(top_, head_), Pair(bottom_, shank_)});
  // One call passes and the second fails. No later candidate replaces its code, so it becomes the
  // result; with the fault on the first call, the success of the second takes its place.
  Faults().Fail("SetInteractionProperty", kCode, 1, 1);  // the last candidate
  EXPECT_EQ(Detect(), kCode);
  ExpectNoReports();

  Script({Pair(top_, shank_), Pair(bottom_, head_)});
  Faults().Fail("SetInteractionProperty", kCode, 1, 0);  // the first: overwritten
  EXPECT_EQ(Detect(), S_OK);
  ExpectNoReports();
}

TEST_F(DetectionTest, FailuresInOrder) {
  const std::string code = "|" + KELFeaHex(kCode);
  // Maps the injected code alone. A failed call is reported with its original code but returned as
  // the mapped one. A call that succeeds with a null output has no code to map and gives E_FAIL.
  KELFeaErrorManager::SetCallCodeMapper([](HRESULT c) { return c == kCode ? kMapped : c; });
  struct Case {
    const char* name;
    std::function<void(DetectionTest&)> inject;
    std::string report;
    HRESULT result;
  };
  // Listed in the order in which the service makes the calls. The FE model and the root manager
  // share a report, because the missing object is noticed at the same check.
  std::vector<Case> cases = {
      {"simulation", [](DetectionTest& t) { t.Faults().NullOutput("GetSimulationObjectFrom"); },
       "spFeaSimulation", E_FAIL},
      {"cm-sequence", [](DetectionTest& t) { t.Faults().NullOutput("GetCurrentSequence"); },
       "spCmSequence", E_FAIL},
      {"FE model", [](DetectionTest& t) { t.Faults().NullOutput("GetFEMModel"); },
       "spRootFEMRepManager", E_FAIL},
      {"root manager", [](DetectionTest& t) { t.Faults().NullOutput("GetRootFEMRepManager"); },
       "spRootFEMRepManager", E_FAIL},
      {"product", [](DetectionTest& t) { t.Faults().NullOutput("GetFeaProduct"); }, "spFeaProduct",
       E_FAIL},
      {"occurrence call", [](DetectionTest& t) { t.Faults().Fail("GetPrdOccurrence", kCode); },
       "spFeaProduct->GetPrdOccurrence(spPrdOcc)" + code, kMapped},
      {"occurrence", [](DetectionTest& t) { t.Faults().NullOutput("GetPrdOccurrence"); },
       "spPrdOcc != NULL_var", E_FAIL},
      {"PLM call", [](DetectionTest& t) { t.Faults().Fail("GetPLMOccurrence", kCode); },
       "spPrdOcc->GetPLMOccurrence(spOcc)" + code, kMapped},
      {"PLM", [](DetectionTest& t) { t.Faults().NullOutput("GetPLMOccurrence"); },
       "spOcc != NULL_var", E_FAIL},
      {"normal flag", [](DetectionTest& t) { t.Faults().Fail("SetNormalBehaviorFlag", kCode); },
       "spProp->SetNormalBehaviorFlag( TRUE )" + code, kMapped},
      {"normal behaviour", [](DetectionTest& t) { t.Faults().Fail("GetNormalBehavior", kCode); },
       "spProp->GetNormalBehavior( spNorm )" + code, kMapped},
      {"enforcement", [](DetectionTest& t) { t.Faults().Fail("SetEnforcementType", kCode); },
       "spNorm->SetEnforcementType( KELIMpaNormalBehavior::Penalty )" + code, kMapped},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pair each time, so that earlier interactions do not join it.
    KELIFeaSurface_var a = Build().Surface(Build().Part("A" + std::to_string(++n)), "S");
    KELIFeaSurface_var b = Build().Surface(Build().Part("B" + std::to_string(n)), "S");
    Script({Pair(a, b)});
    c.inject(*this);
    EXPECT_EQ(Detect(), c.result);
    // Must come before the next round builds its surfaces, or a fault still waiting could hit a
    // call that is not under test.
    Faults().Clear();
    ExpectReportsFrom(kKELFeaServicesSource, {kFn + c.report});
  }
  // Nine of the twelve cases fail before the search starts and leave no mark.
  EXPECT_EQ(KELFeaResourceMonitor::Instance()->Marks().size(), 3u);  // the three property cases
}

TEST_F(DetectionTest, NullPathEntryStopsWithCurPath) {
  KELFeaScriptedCandidate c = Pair(top_, head_);
  // Comes after the head in the slave list, so the head is already linked when the null entry
  // stops the run. The small-sliding flag would have come next and is missing.
  c.slave.push_back({KELFeaScriptedSupport::Kind::NullPath, NULL_var});
  Script({c, Pair(bottom_, shank_)});
  EXPECT_EQ(Detect(), E_FAIL);
  std::vector<ZUMISpecObject_var> created = Interactions();
  ASSERT_EQ(created.size(), 1u);  // later candidates are not processed
  EXPECT_FALSE(S::IsSmallSlidingContact(created[0]));
  EXPECT_EQ(Linked(created[0], true), std::vector<std::string>{"Top"});
  EXPECT_EQ(Linked(created[0], false), std::vector<std::string>{"Head"});
  ExpectReportsFrom(kKELFeaServicesSource, {kFn + "curPath"});

  // On the master side: the slave side is not linked at all.
  KELFeaScriptedCandidate m = Pair(bottom_, head_);
  m.master.push_back({KELFeaScriptedSupport::Kind::NullPath, NULL_var});
  Script({m, Pair(top_, shank_)});
  EXPECT_EQ(Detect(), E_FAIL);
  created = Interactions();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(Linked(created[1], true), std::vector<std::string>{"Bottom"});
  EXPECT_TRUE(Linked(created[1], false).empty());
  ExpectReportsFrom(kKELFeaServicesSource, {kFn + "curPath"});
}

// Whatever a candidate is passed over for, the next one is still made; what was created for the
// one passed over stays in the model. The result is the code of the last counted call of the
// last candidate processed.
TEST_F(DetectionTest, PassOversAndTheRunningStatus) {
  struct Case {
    const char* name;
    // Faults are placed by counting calls. Each candidate takes two of CreateExcitation,
    // interaction and then property, so passing two hits the second interaction and passing three
    // the second property. AddLinkedObject also runs twice per candidate, so passing three hits
    // the last slave link.
    std::function<void(KELFeaFaultPlan&)> inject;
    HRESULT result;
    int interactions;  // made in the run
    int properties;    // made in the run
    int complete;      // interactions made that are small-sliding and have their property
  };
  // Both candidates are new; with no existing contact the pair map asks no contact anything.
  const Case cases[] = {
      {"none", [](KELFeaFaultPlan&) {}, S_OK, 2, 2, 2},
      {"no slave link access", [](KELFeaFaultPlan& f) { f.NullOutput("GetSlaveLinkAccess"); }, S_OK,
       2, 1, 1},
      {"the last slave link access fails",
       [](KELFeaFaultPlan& f) { f.Fail("GetSlaveLinkAccess", kCode, 1, 1); }, S_OK, 2, 1, 1},
      {"the last interaction is no surface-based contact",
       [](KELFeaFaultPlan& f) { f.Fail("CreateExcitation", kCode, 1, 2); }, kCode, 1, 1, 1},
      {"the last property is not made",
       [](KELFeaFaultPlan& f) { f.Fail("CreateExcitation", kCode, 1, 3); }, kCode, 2, 1, 1},
      {"no property has the protected interface",
       [](KELFeaFaultPlan& f) {
         // Both properties are created and counted, but without this interface they do not get
         // attached to their interactions, which is why none is complete.
         f.HideOnNewObjects(IID_KELIMpaSurfaceBasedContactPropertyProtected);
       },
       S_OK, 2, 2, 0},
      {"the last link fails", [](KELFeaFaultPlan& f) { f.Fail("AddLinkedObject", kCode, 1, 3); },
       S_OK, 2, 2, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KELIFeaSurface_var a = Build().Surface(Build().Part("A" + std::to_string(++n)), "S");
    KELIFeaSurface_var b = Build().Surface(Build().Part("B" + std::to_string(n)), "S");
    KELIFeaSurface_var d = Build().Surface(Build().Part("D" + std::to_string(n)), "S");
    // The two share their master but differ in the slave, so neither stands in the way of the
    // other as an existing pair.
    Script({Pair(a, b), Pair(a, d)});
    c.inject(Faults());
    EXPECT_EQ(Detect(), c.result);
    Faults().Clear();
    const std::vector<ZUMISpecObject_var> all = Interactions();
    EXPECT_EQ(static_cast<int>(all.size()), c.interactions);
    EXPECT_EQ(Properties(), c.properties);
    int complete = 0;
    for (const ZUMISpecObject_var& interaction : all) {
      KELIMpaSurfaceBasedContactProperty_var prop;
      KELIMpaSurfaceBasedContact_var(interaction)->GetInteractionProperty(prop);
      // Adds 1 when both conditions hold and 0 otherwise. The double negation turns the variable
      // into a plain test for null.
      complete += S::IsSmallSlidingContact(interaction) && !!prop;
    }
    EXPECT_EQ(complete, c.complete);
    ExpectNoReports();
    // The next case starts without existing contacts, so that only its own calls count.
    for (const char* type :
         {"KELFeaSurfaceToSurfaceInteraction", "KELFeaSurfaceToSurfaceInteractionProperty"}) {
      ZUMListValZUMISpecObject_var made;
      KELIFeaSimulationResourceManager_var manager(seq_);
      manager->ListResourcesByType(ZUMString(type), made);
      // Walks the list filled just before, not the manager's own store, so removing resources does
      // not disturb the loop.
      for (const ZUMISpecObject_var& r : made)
        manager->RemoveResource(r, ZUMString("CleanAll"));
    }
  }
}

TEST_F(DetectionTest, NullArgumentsAndNullNormalBehaviour) {
  ZUMISimSequence_var noSeq;
  ZUMISimScenario_var noScenario;
  EXPECT_EQ(S::DetectAndCreateLCPContacts(noSeq, preload_), E_INVALIDARG);
  EXPECT_EQ(S::DetectAndCreateLCPContacts(seq_, noScenario), E_INVALIDARG);
  Script({Pair(top_, head_)});
  // The call succeeds but gives no behaviour object. Using the null variable throws, and the
  // exception passes through the service to the caller without a report.
  Faults().NullOutput("GetNormalBehavior");
  EXPECT_THROW(Detect(), ZUMNullVarError);
  ExpectNoReports();
}
}  // namespace
