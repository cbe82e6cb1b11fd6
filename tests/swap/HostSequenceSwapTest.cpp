// The swap on a sequence of another host, standing in front of a model sequence: what the swap
// hands to the host's own operations, and a listing with a null first scenario, which the model
// never gives.
#include <gtest/gtest.h>

#include "KELFeaHostWrappers.h"
#include "KELFeaModelFixture.h"

namespace {
using S = KELFeaSequenceStepServices;

class HostSequenceSwapTest : public KELFeaTwoStepTest {
 public:
  ZUMISimSequence_var Host(bool iNullFirst) {
    return ZUMCreate<ZUMISimSequence, KELFeaHostSequence>(seq_, Model().Factory(), &log_,
                                                          iNullFirst);
  }
  KELFeaHostLog log_;
};

// Both current-scenario calls of a two-scenario swap ask the host to notify.
TEST_F(HostSequenceSwapTest, PreloadScenarioIsMadeCurrentWithNotification) {
  MakeTwoSteps("Mechanical");
  ZUMISimSequence_var host = Host(false);
  EXPECT_EQ(S::SwapToPertStep(host), S_OK);
  EXPECT_EQ(log_, (KELFeaHostLog{"SetCurrent 1", "SetCurrent 1"}));
  ZUMBaseUnknown_var current;
  KELIFeaCurrentObject_var(seq_)->GetCurrent(current);
  EXPECT_TRUE(current == preload_);
  EXPECT_TRUE(KELFeaModel::IsDetached(step_));
  ExpectNoReports();
}

// Two scenarios without a pre-load scenario: the second is replaced, the new step is placed
// first for want of a scenario to follow, and neither the first step's flag nor the current
// scenario is touched.
TEST_F(HostSequenceSwapTest, NullFirstOfTwoScenariosMakesNoPreloadCalls) {
  MakeTwoSteps("Mechanical", "KELFeaStaticPerturbationStep");
  ZUMISpecObject_var load = Build().Resource(step_, "KELFeaPressure", "Load");
  KELIFeaCurrentObject_var(seq_)->SetCurrent(preload_, TRUE);
  ZUMISimSequence_var host = Host(true);
  ZUMListValZUMISimScenario_var listed;
  host->ListScenarios(listed);
  ASSERT_EQ(listed.Size(), 2);
  ASSERT_TRUE(!listed[1]);
  Faults().ClearObservations();

  EXPECT_EQ(S::SwapToGeneralStaticStep(host), S_OK);
  EXPECT_TRUE(KELFeaModel::IsDetached(step_));
  ZUMListValZUMISimScenario_var now;
  seq_->ListScenarios(now);
  ASSERT_EQ(now.Size(), 2);
  EXPECT_TRUE(now[2] == preload_);
  EXPECT_EQ(RelayStatus(load, now[1]), KELIFeaRelay::Created);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(Faults().Calls("SetNonLinearFlag"), 0);
  unsigned char flag = 7;
  EXPECT_EQ(S::GetNonLinearFlagOnFirstStep(seq_, flag), S_OK);
  EXPECT_EQ(flag, FALSE);
  ZUMBaseUnknown_var current;
  KELIFeaCurrentObject_var(seq_)->GetCurrent(current);
  EXPECT_TRUE(current == preload_);
  ExpectNoReports();
}
}  // namespace
