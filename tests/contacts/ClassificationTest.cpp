/*
 * Asks the step services whether a single contact is small-sliding or bonded, and whether a
 * sequence holds a bonded contact at all. SetUp builds one sequence with one step and a surface on
 * each of two parts; the tests add their interactions to that step and then put the question.
 * Injected faults make model calls fail or hide interfaces. Each test ends by checking the error
 * reports, because a false answer can be silent or reported.
 */
#include <gtest/gtest.h>

#include "KELFeaModelFixture.h"

namespace {
using S = KELFeaSequenceStepServices;

class ClassificationTest : public KELFeaModelTest {
 public:
  void SetUp() override {
    KELFeaModelTest::SetUp();
    cm_ = Build().Sequence("Seq");
    step_ = Build().Scenario(cm_, "Step-1");
    seq_ = Seq(cm_);
    KELIFeaPart_var plate = Build().Part("Plate");
    KELIFeaPart_var bolt = Build().Part("Bolt");
    top_ = Build().Surface(plate, "Top");
    head_ = Build().Surface(bolt, "Head");
  }
  // Lets go of the model handles before the base fixture tears down, so that none of them still
  // refers to a model object by then.
  void TearDown() override {
    cm_ = NULL_var;
    step_ = NULL_var;
    seq_ = NULL_var;
    top_ = NULL_var;
    head_ = NULL_var;
    KELFeaModelTest::TearDown();
  }
  KELIFeaCmSequence_var cm_;
  ZUMISimScenario_var step_;
  ZUMISimSequence_var seq_;
  KELIFeaSurface_var top_, head_;
};

TEST_F(ClassificationTest, FlagsOfSurfaceBasedContacts) {
  ZUMISpecObject_var plain = Build().Interaction(step_, "I", {top_}, {head_});
  ZUMISpecObject_var sliding = Build().Interaction(step_, "S", {top_}, {head_}, true, false);
  ZUMISpecObject_var bonded = Build().Interaction(step_, "B", {top_}, {head_}, false, true);
  ZUMISpecObject_var gc = Build().GeneralContact(step_, "GC");
  ZUMISpecObject_var load = Build().Resource(step_, "KELFeaPressure", "Load");
  ZUMISpecObject_var none;
  EXPECT_FALSE(S::IsSmallSlidingContact(plain));
  EXPECT_FALSE(S::IsBondedContact(plain));
  EXPECT_TRUE(S::IsSmallSlidingContact(sliding));
  EXPECT_FALSE(S::IsBondedContact(sliding));
  EXPECT_TRUE(S::IsBondedContact(bonded));
  // A general contact, a load and a null handle are all answered with a plain false, without a
  // report.
  for (const ZUMISpecObject_var& other : {gc, load, none}) {
    EXPECT_FALSE(S::IsSmallSlidingContact(other));
    EXPECT_FALSE(S::IsBondedContact(other));
  }
  ExpectNoReports();
}

// A flag read that succeeds without writing, or fails, leaves the answer false.
TEST_F(ClassificationTest, FlagReadThatWritesNothingIsFalse) {
  ZUMISpecObject_var both = Build().Interaction(step_, "Both", {top_}, {head_}, true, true);
  const HRESULT kCode = static_cast<HRESULT>(0x80040111u);
  Faults().NullOutput("GetSmallSlidingFlag");
  EXPECT_FALSE(S::IsSmallSlidingContact(both));
  Faults().NullOutput("GetBondedFlag");
  EXPECT_FALSE(S::IsBondedContact(both));
  Faults().Fail("GetSmallSlidingFlag", kCode);
  EXPECT_FALSE(S::IsSmallSlidingContact(both));
  Faults().Fail("GetBondedFlag", kCode);
  EXPECT_FALSE(S::IsBondedContact(both));
  // Each fault above was used up by one call. The same object now answers true twice, which shows
  // that the false answers came from the faults.
  EXPECT_TRUE(S::IsSmallSlidingContact(both));
  EXPECT_TRUE(S::IsBondedContact(both));
  ExpectNoReports();
}

TEST_F(ClassificationTest, BondedContactExistStopsAtTheFirstBondedInteraction) {
  Build().Interaction(step_, "I", {top_}, {head_});
  EXPECT_FALSE(S::BondedContactExist(seq_));
  Build().Interaction(step_, "B", {top_}, {head_}, false, true);
  Build().Interaction(step_, "B2", {top_}, {head_}, false, true);
  // The first BondedContactExist call has already read the flag of I, so only the difference
  // counts.
  const int before = Faults().Calls("GetBondedFlag");
  EXPECT_TRUE(S::BondedContactExist(seq_));
  EXPECT_EQ(Faults().Calls("GetBondedFlag") - before, 2);  // I, then B; B2 not read
  ExpectNoReports();
}

TEST_F(ClassificationTest, BondedInteractionThatIsTheLastMemberCounts) {
  Build().Resource(step_, "KELFeaPressure", "Load");
  Build().Interaction(step_, "I", {top_}, {head_});
  Build().Interaction(step_, "B", {top_}, {head_}, false, true);
  EXPECT_TRUE(S::BondedContactExist(seq_));
  ExpectNoReports();
}

TEST_F(ClassificationTest, MemberThatIsNoSpecObjectIsReportedBeforeABondedInteraction) {
  ZUMISpecObject_var odd = Build().Resource(step_, "KELFeaPressure", "Load");
  Build().Interaction(step_, "B", {top_}, {head_}, false, true);
  // The load comes before B in the step. Once it no longer answers ZUMISpecObject, the search ends
  // there with a report, and B is never reached.
  Faults().Hide(IID_ZUMISpecObject, odd);
  EXPECT_FALSE(S::BondedContactExist(seq_));
  ExpectReports({"KELFeaSequenceStepServices::BondedContactExist|spCurResource"});
}

TEST_F(ClassificationTest, NoResourcesOrNoResourceSetGivesFalse) {
  EXPECT_FALSE(S::BondedContactExist(seq_));
  ZUMISimSequence_var none;
  EXPECT_FALSE(S::BondedContactExist(none));
  // With a bonded interaction in place, the false answers below can come only from the injected
  // faults.
  Build().Interaction(step_, "B", {top_}, {head_}, false, true);
  Faults().NullOutput("GetResourceSet");
  EXPECT_FALSE(S::BondedContactExist(seq_));
  Faults().Hide(IID_KELIMpaScenarioAnalysisCase);
  EXPECT_FALSE(S::BondedContactExist(seq_));
  // Makes the analysis case visible again, so that the set is the only thing missing in the last
  // check.
  Faults().Clear();
  Faults().Hide(IID_ZUMISimSet);
  EXPECT_FALSE(S::BondedContactExist(seq_));
  ExpectNoReports();
}
}  // namespace
