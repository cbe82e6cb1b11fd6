/*
 * Checks which resources of a scenario Peer::OrganizeResources picks for a target step type, and
 * what it does to the caller's list and two flags. The fixture makes the two-step sequence and the
 * surfaces, a test adds resources to step_, and Organize runs the call and copies the listed names
 * out. A perturbation target picks general contacts and stopping criteria and stores the contact
 * property; a static step target picks small-sliding interactions. The result follows the property
 * store, so it can be E_FAIL although the list was filled as expected.
 */
#include <gtest/gtest.h>

#include "KELFeaModelFixture.h"

namespace {
const ZUMString kPert("KELFeaStaticPerturbationStep");
const ZUMString kGeneral("KELFeaStaticStep");

class OrganizeResourcesTest : public KELFeaTwoStepTest {
 public:
  void SetUp() override {
    KELFeaTwoStepTest::SetUp();
    MakeTwoSteps();
    KELIFeaSurface_var a = Build().Surface(Build().Part("Plate"), "Top");
    KELIFeaSurface_var b = Build().Surface(Build().Part("Bolt"), "Head");
    surfaces_ = {a, b};
  }
  // The surfaces are let go before the base teardown, the reverse of SetUp, where the base comes
  // first.
  void TearDown() override {
    surfaces_.clear();
    KELFeaTwoStepTest::TearDown();
  }
  ZUMISpecObject_var Interaction(const std::string& name, bool sliding) {
    return Build().Interaction(step_, name, {surfaces_[0]}, {surfaces_[1]}, sliding);
  }
  struct Result {
    HRESULT hr;
    std::vector<std::string> listed;
    unsigned char gc, ss;
  };
  Result Organize(const ZUMString& target) {
    ZUMListValZUMISpecObject_var list;
    // Value initialisation zeroes both flags, so a 0 afterwards means the service did not raise
    // that flag.
    Result r{};
    r.hr = Peer::OrganizeResources(seq_, target, list, r.gc, r.ss);
    // The list counts from 1, so the last valid index is Size() itself.
    for (int i = 1; i <= list.Size(); ++i)
      r.listed.push_back(list[i]->GetName().str());
    return r;
  }
  std::vector<KELIFeaSurface_var> surfaces_;
};

TEST_F(OrganizeResourcesTest, PerturbationTargetListsGeneralContactsAndStoppingCriteria) {
  Build().Resource(step_, "KELFeaStoppingCriterion", "SC-1");
  ZUMISpecObject_var prop = Build().InteractionProperty(cm_, "Prop");
  Build().GeneralContact(step_, "GC", {prop});
  Build().Resource(step_, "KELFeaPressure", "Load");
  Interaction("Sliding", true);
  Interaction("Plain", false);
  Build().Resource(step_, "KELFeaStoppingCriterion", "SC-2");

  Result r = Organize(kPert);
  EXPECT_EQ(r.hr, S_OK);  // the code of the property store
  EXPECT_EQ(r.listed, (std::vector<std::string>{"SC-1", "GC", "SC-2"}));
  EXPECT_EQ(r.gc, 1);
  EXPECT_EQ(r.ss, 0);
  EXPECT_EQ(prop->GetName(), "StoredGeneralContactProperty");
  ExpectNoReports();
}

TEST_F(OrganizeResourcesTest, GeneralTargetListsSmallSlidingInteractionsOnly) {
  ZUMISpecObject_var prop = Build().InteractionProperty(cm_, "Prop");
  Build().GeneralContact(step_, "GC", {prop});
  Build().Resource(step_, "KELFeaStoppingCriterion", "SC");
  Interaction("S-1", true);
  Interaction("Plain", false);
  Interaction("S-2", true);

  Result r = Organize(kGeneral);
  EXPECT_EQ(r.hr, E_FAIL);  // no property store made
  EXPECT_EQ(r.listed, (std::vector<std::string>{"S-1", "S-2"}));
  EXPECT_EQ(r.gc, 0);
  EXPECT_EQ(r.ss, 1);
  EXPECT_EQ(prop->GetName(), "Prop");

  // The same resources with a third step type: nothing is picked, though a general contact and
  // small-sliding interactions are present.
  Result other = Organize(ZUMString("KELFeaFrequencyStep"));
  EXPECT_EQ(other.hr, E_FAIL);
  EXPECT_TRUE(other.listed.empty());
  ExpectNoReports();
}

// A scenario with no resources still ends in E_FAIL, as no property store is made; a sequence with
// no scenarios returns S_OK without asking for a resource set.
TEST_F(OrganizeResourcesTest, EmptySetAndSequenceWithoutScenarios) {
  Result r = Organize(kPert);
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_TRUE(r.listed.empty());
  EXPECT_EQ(r.gc, 0);

  KELFeaModel model;
  KELFeaModelBuilder b(model);
  ZUMISimSequence_var empty = Seq(b.Sequence("Empty"));
  ZUMListValZUMISpecObject_var list;
  unsigned char gc = 0, ss = 0;
  const int before = model.Faults().Calls("GetResourceSet");
  EXPECT_EQ(Peer::OrganizeResources(empty, kPert, list, gc, ss), S_OK);
  EXPECT_EQ(model.Faults().Calls("GetResourceSet"), before);
  ExpectNoReports();
}

TEST_F(OrganizeResourcesTest, FailedStoreStillListsTheGeneralContact) {
  Build().GeneralContact(step_, "GC");  // no assignment: the store fails silently
  Result r = Organize(kPert);
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_EQ(r.listed, (std::vector<std::string>{"GC"}));
  EXPECT_EQ(r.gc, 1);
  ExpectNoReports();
}

// The members come in the order GC, Load, SC. A pressure would not be listed anyway, but without
// ZUMISpecObject it ends the walk, so SC is not reached while GC stays listed.
TEST_F(OrganizeResourcesTest, MemberThatIsNoSpecObjectStopsTheWalk) {
  ZUMISpecObject_var prop = Build().InteractionProperty(cm_, "Prop");
  Build().GeneralContact(step_, "GC", {prop});
  ZUMISpecObject_var odd = Build().Resource(step_, "KELFeaPressure", "Load");
  Build().Resource(step_, "KELFeaStoppingCriterion", "SC");
  Faults().Hide(IID_ZUMISpecObject, odd);
  Result r = Organize(kPert);
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_EQ(r.listed, (std::vector<std::string>{"GC"}));
  EXPECT_EQ(r.gc, 1);
  ExpectReports({"KELFeaSequenceStepServices::OrganizeResources|spCurResource"});
}

TEST_F(OrganizeResourcesTest, MissingAnalysisCaseSetOrSetInterface) {
  Build().Resource(step_, "KELFeaStoppingCriterion", "SC");
  Faults().Hide(IID_KELIMpaScenarioAnalysisCase);
  EXPECT_EQ(Organize(kPert).hr, E_FAIL);
  Faults().Clear();
  Faults().NullOutput("GetResourceSet");
  EXPECT_EQ(Organize(kPert).hr, E_FAIL);
  Faults().Hide(IID_ZUMISimSet);
  Result r = Organize(kPert);
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_TRUE(r.listed.empty());
  ExpectNoReports();

  ZUMISimSequence_var none;
  ZUMListValZUMISpecObject_var list;
  unsigned char gc = 0, ss = 0;
  // A null sequence throws here, where DeleteResources answers E_INVALIDARG.
  EXPECT_THROW(Peer::OrganizeResources(none, kPert, list, gc, ss), ZUMNullVarError);
}
// The service only appends and only raises flags: what the caller's list and flags held before
// stays, on a pass that lists nothing and on a stop.
TEST_F(OrganizeResourcesTest, CallersListAndFlagsAreOnlyAddedTo) {
  ZUMISpecObject_var earlier = Build().Resource(step_, "KELFeaPressure", "Earlier");
  Interaction("Plain", false);
  Interaction("Sliding", true);
  ZUMListValZUMISpecObject_var list;
  list.Append(earlier);
  unsigned char gc = 1, ss = 1;
  // Earlier, Plain and Sliding all fall outside a perturbation target, so the list and both flags
  // keep their values.
  EXPECT_EQ(Peer::OrganizeResources(seq_, kPert, list, gc, ss), E_FAIL);
  ASSERT_EQ(list.Size(), 1);
  EXPECT_TRUE(list[1] == earlier);
  EXPECT_EQ(gc, 1);
  EXPECT_EQ(ss, 1);

  // gc is lowered by hand to show that a general target leaves it at 0; Sliding is appended as
  // entry 2, behind Earlier.
  gc = 0;
  EXPECT_EQ(Peer::OrganizeResources(seq_, kGeneral, list, gc, ss), E_FAIL);
  ASSERT_EQ(list.Size(), 2);
  EXPECT_TRUE(list[1] == earlier);
  EXPECT_EQ(list[2]->GetName(), "Sliding");
  EXPECT_EQ(gc, 0);

  Faults().Hide(IID_KELIMpaScenarioAnalysisCase);
  EXPECT_EQ(Peer::OrganizeResources(seq_, kGeneral, list, gc, ss), E_FAIL);
  Faults().Clear();
  EXPECT_EQ(list.Size(), 2);
  EXPECT_EQ(ss, 1);
  ExpectNoReports();
}
}  // namespace
