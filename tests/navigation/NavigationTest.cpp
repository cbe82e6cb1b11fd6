#include <gtest/gtest.h>

#include "KELFeaModelFixture.h"

namespace {
using S = KELFeaSequenceStepServices;

class NavigationTest : public KELFeaModelTest {
 public:
  // Two cm-sequences with scenarios A, B and C, D.
  void BuildTwoSequences() {
    first_ = Build().Sequence("Seq-1");
    second_ = Build().Sequence("Seq-2");
    Build().Scenario(first_, "A");
    Build().Scenario(first_, "B");
    Build().Scenario(second_, "C");
    Build().Scenario(second_, "D", "KELFeaStaticPerturbationStep");
  }
  static std::vector<std::string> Names(const ZUMListValKELIFeaScenario_var& l) {
    std::vector<std::string> names;
    for (int i = 1; i <= l.Size(); ++i)
      names.push_back(ZUMISpecObject_var(l[i])->GetName().str());
    return names;
  }
  void TearDown() override {
    first_ = second_ = NULL_var;
    KELFeaModelTest::TearDown();
  }
  KELIFeaCmSequence_var first_, second_;
};

TEST_F(NavigationTest, ScenariosOfAllCmSequencesInOrder) {
  BuildTwoSequences();
  ZUMISimSequence_var seq = Seq(first_);
  ZUMListValKELIFeaScenario_var scenarios;
  EXPECT_EQ(Peer::GetFeaScenarios(seq, scenarios), S_OK);
  EXPECT_EQ(Names(scenarios), (std::vector<std::string>{"A", "B", "C", "D"}));

  KELIFeaScenario_var firstScenario;
  EXPECT_EQ(S::GetFirstFeaScenario(seq, firstScenario), S_OK);
  EXPECT_EQ(ZUMISpecObject_var(firstScenario)->GetName(), "A");

  ZUMString kind("unset");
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
    KELFeaModel model;
    KELFeaModelBuilder build(model);
    KELIFeaCmSequence_var cm = build.Sequence("Seq");
    build.Scenario(cm, "Step", c.stepType);
    ZUMISimSequence_var seq = Seq(cm);
    ZUMString kind("preset");
    EXPECT_EQ(S::GetLastStaticStepType(seq, kind), S_OK) << c.stepType;
    EXPECT_EQ(kind, c.expected) << c.stepType;
  }
}

TEST_F(NavigationTest, SimulationWithoutCmSequences) {
  BuildTwoSequences();
  ZUMISimSequence_var seq = Seq(first_);
  Faults().NullOutput("ListSequences", -1);

  ZUMListValKELIFeaScenario_var scenarios;
  EXPECT_EQ(Peer::GetFeaScenarios(seq, scenarios), S_FALSE);
  EXPECT_EQ(scenarios.Size(), 0);
  KELIFeaScenario_var firstScenario;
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
  EXPECT_EQ(Peer::GetFeaScenarios(seq, scenarios), E_FAIL);
  EXPECT_EQ(scenarios.Size(), 0);
  KELIFeaScenario_var firstScenario;
  EXPECT_EQ(S::GetFirstFeaScenario(seq, firstScenario), E_FAIL);
  ZUMString kind("keep");
  EXPECT_EQ(S::GetLastStaticStepType(seq, kind), E_FAIL);
  ZUMISpecObject_var step;
  EXPECT_EQ(S::GetLastStepSpec(seq, step), E_FAIL);
  KELIFeaCmSequence_var last;
  EXPECT_EQ(Peer::GetLastFeaCmSequence(seq, last), S_OK);
  EXPECT_TRUE(last == b);
}

TEST_F(NavigationTest, LastScenarioWithoutStepFeatureLeavesOutputAlone) {
  BuildTwoSequences();
  ZUMISimSequence_var seq = Seq(first_);
  Faults().NullOutput("GetStepSpec", -1);
  ZUMISpecObject_var step;
  EXPECT_EQ(S::GetLastStepSpec(seq, step), S_OK);
  EXPECT_TRUE(!step);
}

TEST_F(NavigationTest, NullSequence) {
  BuildTwoSequences();
  ZUMISimSequence_var none;
  ZUMListValKELIFeaScenario_var scenarios;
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
  Faults().Hide(IID_KELIFeaCmSequence, second_);

  ZUMListValKELIFeaScenario_var scenarios;
  EXPECT_EQ(Peer::GetFeaScenarios(seq, scenarios), S_OK);  // the entry is skipped
  EXPECT_EQ(Names(scenarios), (std::vector<std::string>{"A", "B"}));

  KELIFeaCmSequence_var cm;
  EXPECT_EQ(Peer::GetLastFeaCmSequence(seq, cm), E_FAIL);
  EXPECT_TRUE(!cm);
  ExpectReports({"KELFeaSequenceStepServices::GetLastFeaCmSequence|spLastSequence"});
}

TEST_F(NavigationTest, FailedListingsArePassedOnOrTurnedIntoEFail) {
  BuildTwoSequences();
  ZUMISimSequence_var seq = Seq(first_);
  const HRESULT kCode = static_cast<HRESULT>(0x80040777u);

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
  EXPECT_EQ(S::GetFirstFeaScenario(seq, first), E_FAIL);
  ExpectNoReports();
}

TEST_F(NavigationTest, NoSimulationForTheSequence) {
  BuildTwoSequences();
  ZUMISimSequence_var seq = Seq(first_);
  Faults().NullOutput("GetSimulationObjectFrom", -1);
  ZUMListValKELIFeaScenario_var scenarios;
  EXPECT_EQ(Peer::GetFeaScenarios(seq, scenarios), E_FAIL);
  KELIFeaCmSequence_var cm;
  EXPECT_EQ(Peer::GetLastFeaCmSequence(seq, cm), E_FAIL);
  ExpectNoReports();
}

TEST_F(NavigationTest, ModuleMarkerAndAssignment) {
  EXPECT_EQ(VELTRANO_TESSEL2_INTERNAL_KELFeaSequenceServices(), 1);
  KELFeaSequenceStepServices a, b;
  EXPECT_EQ(&(a = b), &a);
  EXPECT_EQ(&(a = std::move(b)), &a);
}
}  // namespace
