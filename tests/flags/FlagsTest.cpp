/*
 * Tests the step services that read and write the nonlinear flag of a sequence's first step and
 * the LCP technique of a perturbation step. The services reach their target through a chain of
 * scenario, parameters and solver, and the tests break that chain at one link at a time with
 * injected faults or unsuitable steps. Each case checks the returned code, whether the output
 * argument was touched and which reports were made. Output arguments start with odd values such as
 * 5, 7 or 9, so that an untouched one can be told from TRUE or FALSE.
 */
#include <gtest/gtest.h>

#include "KELFeaModelFixture.h"

namespace {
using S = KELFeaSequenceStepServices;
using Technique = KELIMpaStaticPerturbationStep::SolutionTechnique;
// A failure code distinct from E_FAIL and E_INVALIDARG, so a test can tell a code that was passed
// through from one the service chose itself.
const HRESULT kCode = static_cast<HRESULT>(0x80040888u);

class FlagsTest : public KELFeaModelTest {
 public:
  // The base set-up runs first because the builder is used right after it. Preload is created
  // before Pert so that the first step is a general static one, which the nonlinear flag calls
  // need.
  void SetUp() override {
    KELFeaModelTest::SetUp();
    cm_ = Build().Sequence("Seq");
    preload_ = Build().Scenario(cm_, "Preload", "KELFeaStaticStep");
    pert_ = Build().Scenario(cm_, "Pert", "KELFeaStaticPerturbationStep");
    seq_ = Seq(cm_);
  }
  // The pointers are released before the base tears down, so the fixture members hold no
  // references to model objects at that point.
  void TearDown() override {
    cm_ = NULL_var;
    preload_ = NULL_var;
    pert_ = NULL_var;
    seq_ = NULL_var;
    KELFeaModelTest::TearDown();
  }
  // Reads the technique straight from the solver instead of through the services under test, so
  // what they wrote is checked independently. Works only for a perturbation step, since the call
  // goes through the converted solver pointer.
  Technique TechniqueOf(const ZUMISimScenario_var& scenario) {
    KELIFeaStepParameters_var params;
    scenario->GetParameters(params);
    ZUMBaseUnknown_var solver;
    params->GetSolver(solver);
    Technique t = Technique::FullNewton;
    KELIMpaStaticPerturbationStep_var(solver)->GetSolutionTechnique(t);
    return t;
  }
  KELIFeaCmSequence_var cm_;
  ZUMISimScenario_var preload_, pert_;
  ZUMISimSequence_var seq_;
};

TEST_F(FlagsTest, NonLinearFlagOfTheFirstStepIsReadAndWritten) {
  EXPECT_EQ(S::SetNonLinearFlagOnFirstStep(seq_, TRUE), S_OK);
  unsigned char flag = 7;
  EXPECT_EQ(S::GetNonLinearFlagOnFirstStep(seq_, flag), S_OK);
  EXPECT_EQ(flag, TRUE);
  EXPECT_EQ(S::SetNonLinearFlagOnFirstStep(seq_, FALSE), S_OK);
  EXPECT_EQ(S::GetNonLinearFlagOnFirstStep(seq_, flag), S_OK);
  EXPECT_EQ(flag, FALSE);
  ExpectNoReports();
}

// Needs its own model because the fixture's sequence starts with Preload. A first step of the
// wrong kind gives E_FAIL without a report, whereas a sequence with no steps gives E_FAIL with
// one.
TEST_F(FlagsTest, FirstStepThatIsAPerturbationStepFailsSilently) {
  KELFeaModel model;
  KELFeaModelBuilder build(model);
  KELIFeaCmSequence_var cm = build.Sequence("Seq");
  build.Scenario(cm, "Pert", "KELFeaStaticPerturbationStep");
  ZUMISimSequence_var seq = Seq(cm);
  unsigned char flag = 7;
  EXPECT_EQ(S::GetNonLinearFlagOnFirstStep(seq, flag), E_FAIL);
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(S::SetNonLinearFlagOnFirstStep(seq, TRUE), E_FAIL);
  ExpectNoReports();
}

TEST_F(FlagsTest, NonLinearFlagFailures) {
  // A null sequence is refused with E_INVALIDARG and no report, unlike a null scenario in the LCP
  // services, which raises an exception.
  ZUMISimSequence_var none;
  unsigned char flag = 7;
  EXPECT_EQ(S::GetNonLinearFlagOnFirstStep(none, flag), E_INVALIDARG);
  EXPECT_EQ(S::SetNonLinearFlagOnFirstStep(none, TRUE), E_INVALIDARG);
  ExpectNoReports();

  // A failing flag call hands back its own code, unreported.
  Faults().Fail("GetNonLinearFlag", kCode);
  EXPECT_EQ(S::GetNonLinearFlagOnFirstStep(seq_, flag), kCode);
  Faults().Fail("SetNonLinearFlag", kCode);
  EXPECT_EQ(S::SetNonLinearFlagOnFirstStep(seq_, TRUE), kCode);
  ExpectNoReports();

  KELFeaModel empty;
  KELFeaModelBuilder build(empty);
  ZUMISimSequence_var seq = Seq(build.Sequence("Seq"));
  // With no steps there is no first scenario; both services report that pointer by name and leave
  // the flag at 7.
  EXPECT_EQ(S::GetNonLinearFlagOnFirstStep(seq, flag), E_FAIL);
  EXPECT_EQ(S::SetNonLinearFlagOnFirstStep(seq, TRUE), E_FAIL);
  EXPECT_EQ(flag, 7);
  ExpectReports({"KELFeaSequenceStepServices::GetNonLinearFlagOnFirstStep|spFirstScenario",
                 "KELFeaSequenceStepServices::SetNonLinearFlagOnFirstStep|spFirstScenario"});
}

TEST_F(FlagsTest, LCPIsSetReadAndUnset) {
  unsigned char isLCP = FALSE;
  EXPECT_EQ(S::IsLCPSetforPertStep(pert_, isLCP), S_OK);
  EXPECT_EQ(isLCP, FALSE);  // FullNewton: never written
  // Under FullNewton the value passed in survives, here 9, so a caller must set the flag to FALSE
  // before asking or it may read a stale answer.
  isLCP = 9;
  EXPECT_EQ(S::IsLCPSetforPertStep(pert_, isLCP), S_OK);
  EXPECT_EQ(isLCP, 9);

  EXPECT_EQ(S::SetLCPforPertStep(pert_), S_OK);
  EXPECT_EQ(TechniqueOf(pert_), Technique::LCP);
  isLCP = FALSE;
  EXPECT_EQ(S::IsLCPSetforPertStep(pert_, isLCP), S_OK);
  EXPECT_EQ(isLCP, TRUE);

  EXPECT_EQ(S::UnSetLCPforPertStep(pert_), S_OK);
  EXPECT_EQ(TechniqueOf(pert_), Technique::FullNewton);
  isLCP = FALSE;
  EXPECT_EQ(S::IsLCPSetforPertStep(pert_, isLCP), S_OK);
  EXPECT_EQ(isLCP, FALSE);
  ExpectNoReports();
}

TEST_F(FlagsTest, LCPServicesOnAGeneralStaticStep) {
  unsigned char isLCP = 5;
  // The report names spStaticPertStep rather than spParam or spSolver: parameters and solver were
  // found, but the solver did not convert to the perturbation interface.
  EXPECT_EQ(S::IsLCPSetforPertStep(preload_, isLCP), E_FAIL);
  EXPECT_EQ(isLCP, 5);
  EXPECT_EQ(S::SetLCPforPertStep(preload_), E_FAIL);
  EXPECT_EQ(S::UnSetLCPforPertStep(preload_), E_FAIL);
  ExpectReports({"KELFeaSequenceStepServices::IsLCPSetforPertStep|spStaticPertStep",
                 "KELFeaSequenceStepServices::SetLCPforPertStep|spStaticPertStep",
                 "KELFeaSequenceStepServices::UnSetLCPforPertStep|spStaticPertStep"});
}

TEST_F(FlagsTest, LCPServicesMissingParametersOrSolver) {
  // Starts from LCP so that an unset which wrongly got through would show up as FullNewton in the
  // check at the end.
  S::SetLCPforPertStep(pert_);
  unsigned char isLCP = 5;
  // Three null outputs, one for each of the three service calls below. Once they are used up
  // GetParameters works again, which lets the next group get as far as GetSolver.
  Faults().NullOutput("GetParameters", 3);
  EXPECT_EQ(S::IsLCPSetforPertStep(pert_, isLCP), E_FAIL);
  EXPECT_EQ(isLCP, 5);
  EXPECT_EQ(S::SetLCPforPertStep(pert_), E_FAIL);
  EXPECT_EQ(S::UnSetLCPforPertStep(pert_), E_FAIL);
  Faults().NullOutput("GetSolver", 3);
  EXPECT_EQ(S::IsLCPSetforPertStep(pert_, isLCP), E_FAIL);
  EXPECT_EQ(isLCP, 5);
  EXPECT_EQ(S::SetLCPforPertStep(pert_), E_FAIL);
  EXPECT_EQ(S::UnSetLCPforPertStep(pert_), E_FAIL);
  // The step keeps the technique it had: the unset found no step to change.
  EXPECT_EQ(TechniqueOf(pert_), Technique::LCP);
  ExpectReports({"KELFeaSequenceStepServices::IsLCPSetforPertStep|spParam",
                 "KELFeaSequenceStepServices::SetLCPforPertStep|spParam",
                 "KELFeaSequenceStepServices::UnSetLCPforPertStep|spParam",
                 "KELFeaSequenceStepServices::IsLCPSetforPertStep|spSolver",
                 "KELFeaSequenceStepServices::SetLCPforPertStep|spSolver",
                 "KELFeaSequenceStepServices::UnSetLCPforPertStep|spSolver"});
}

TEST_F(FlagsTest, FailedTechniqueCallsAreReportedWithTheErrorManagersCode) {
  // Mapping every code to E_INVALIDARG separates the two results: the services return the mapped
  // code, while the reports keep kCode.
  KELFeaErrorManager::SetCallCodeMapper([](HRESULT) { return E_INVALIDARG; });
  unsigned char isLCP = 5;
  Faults().Fail("GetSolutionTechnique", kCode);
  EXPECT_EQ(S::IsLCPSetforPertStep(pert_, isLCP), E_INVALIDARG);
  EXPECT_EQ(isLCP, 5);
  // The count is 2 because setting and unsetting both go through SetSolutionTechnique, with LCP
  // and FullNewton respectively.
  Faults().Fail("SetSolutionTechnique", kCode, 2);
  EXPECT_EQ(S::SetLCPforPertStep(pert_), E_INVALIDARG);
  EXPECT_EQ(S::UnSetLCPforPertStep(pert_), E_INVALIDARG);
  const std::string code = KELFeaHex(kCode);
  ExpectReports(
      {"KELFeaSequenceStepServices::IsLCPSetforPertStep|spStaticPertStep->GetSolutionTechnique("
       "solutionTechnique)|" +
           code,
       "KELFeaSequenceStepServices::SetLCPforPertStep|spStaticPertStep->SetSolutionTechnique("
       "KELIMpaStaticPerturbationStep::SolutionTechnique::LCP)|" +
           code,
       "KELFeaSequenceStepServices::UnSetLCPforPertStep|spStaticPertStep->SetSolutionTechnique("
       "KELIMpaStaticPerturbationStep::SolutionTechnique::FullNewton)|" +
           code});
}

// A technique call that succeeds with another success code hands that code back.
TEST_F(FlagsTest, TechniqueCallsHandBackTheirSuccessCode) {
  unsigned char isLCP = 5;
  // S_FALSE is a success code, so nothing is reported, yet the injected result replaces the real
  // call and isLCP stays 5. Callers should therefore not take a success code other than S_OK as
  // S_OK.
  Faults().Fail("GetSolutionTechnique", S_FALSE);
  EXPECT_EQ(S::IsLCPSetforPertStep(pert_, isLCP), S_FALSE);
  EXPECT_EQ(isLCP, 5);
  Faults().Fail("SetSolutionTechnique", S_FALSE, 2);
  EXPECT_EQ(S::SetLCPforPertStep(pert_), S_FALSE);
  EXPECT_EQ(S::UnSetLCPforPertStep(pert_), S_FALSE);
  Faults().Fail("GetNonLinearFlag", S_FALSE);
  unsigned char flag = 7;
  EXPECT_EQ(S::GetNonLinearFlagOnFirstStep(seq_, flag), S_FALSE);
  Faults().Fail("SetNonLinearFlag", S_FALSE);
  EXPECT_EQ(S::SetNonLinearFlagOnFirstStep(seq_, TRUE), S_FALSE);
  ExpectNoReports();
}

TEST_F(FlagsTest, NullScenarioRaisesTheNullPointerError) {
  ZUMISimScenario_var none;
  unsigned char isLCP = FALSE;
  // The services do not turn a null scenario into an error code; the smart pointer's exception
  // reaches the caller, and no report is made.
  EXPECT_THROW(S::IsLCPSetforPertStep(none, isLCP), ZUMNullVarError);
  EXPECT_THROW(S::SetLCPforPertStep(none), ZUMNullVarError);
  EXPECT_THROW(S::UnSetLCPforPertStep(none), ZUMNullVarError);
  ExpectNoReports();
}
}  // namespace
