// A two-step sequence whose resources live in the pre-load step, in the step being swapped, or
// in both: the new scenario inherits a Propagated relay for what lives in the pre-load step, and
// a resource created in the old step as well must still move into it, like every resource after
// it.
#include <gtest/gtest.h>

#include "KELFeaModelFixture.h"

namespace {
using S = KELFeaSequenceStepServices;
constexpr int Created = KELIFeaRelay::Created;
constexpr int Modified = KELIFeaRelay::Modified;
constexpr int Propagated = KELIFeaRelay::Propagated;

class PreloadRelaySwapTest : public KELFeaTwoStepTest {
 public:
  // One resource and its relays in the pre-load step and in the step to swap (0: none), as the
  // model holds them before the swap.
  struct Resource {
    const char* name;
    int preload;
    int step;
  };
  // The resources in resource-set order: those created in both steps come first, between and
  // last, so that a stop at any of them would leave later ones behind.
  const std::vector<Resource> resources_ = {
      {"Pretension", Created, Created},   {"Clamp", Created, Propagated},
      {"Bolt force", Created, Created},   {"Service load", 0, Created},
      {"Support", Created, Modified},     {"Preload only", Created, 0},
      {"Thermal load", Created, Created},
  };

  void MakeModel(const char* iStepType) {
    MakeTwoSteps("Mechanical", iStepType);
    for (const Resource& r : resources_) {
      ZUMISpecObject_var feature;
      if (r.preload != 0) {
        feature = Build().Resource(preload_, "KELFeaPressure", r.name);
        if (r.step == 0)
          Build().NoRelay(feature, step_);
        else
          Build().Relay(feature, step_, static_cast<KELIFeaRelay::Status>(r.step));
      } else {
        feature = Build().Resource(step_, "KELFeaPressure", r.name);
      }
      features_.push_back(feature);
    }
  }
  void TearDown() override {
    features_.clear();
    KELFeaTwoStepTest::TearDown();
  }

  // What relay propagation prescribes for the new step: a resource created in the old step is
  // created in the new one; any other resource keeps the relay the new scenario inherited from
  // the pre-load step, or has none.
  static int Expected(const Resource& r) {
    if (r.step == Created)
      return Created;
    return r.preload != 0 ? Propagated : 0;
  }

  // Checks that every resource is still in the analysis, that it has exactly the relays of the
  // two scenarios now in the sequence, one at most in each, with the statuses expected.
  void ExpectEveryResourceRelayed(const char* iWhen) {
    SCOPED_TRACE(iWhen);
    ZUMListValZUMISimScenario_var scenarios;
    seq_->ListScenarios(scenarios);
    ASSERT_EQ(scenarios.Size(), 2);
    EXPECT_TRUE(scenarios[1] == preload_);
    std::vector<std::string> names;
    for (const Resource& r : resources_)
      names.push_back(r.name);
    EXPECT_EQ(ResourceNames(seq_), names);

    int relays[3] = {0, 0, 0};
    for (size_t i = 0; i < resources_.size(); ++i) {
      const Resource& r = resources_[i];
      SCOPED_TRACE(r.name);
      EXPECT_FALSE(KELFeaModel::IsDetached(features_[i]));
      EXPECT_EQ(RelayStatus(features_[i], scenarios[1]), r.preload);
      EXPECT_EQ(RelayStatus(features_[i], scenarios[2]), Expected(r));
      ZUMListValZUMISpecObject_var own;
      KELIFeaSimulationResource_var(features_[i])->ListRelays(own);
      EXPECT_EQ(own.Size(), (r.preload != 0) + (Expected(r) != 0));
      relays[1] += r.preload != 0;
      relays[2] += Expected(r) != 0;
    }
    // No scenario holds a relay beyond those of the resources: never two for one resource.
    for (int s = 1; s <= 2; ++s) {
      ZUMListValZUMBaseUnknown_var entities;
      ZUMISimSet_var(scenarios[s])->ListAnalysisEntities(entities);
      EXPECT_EQ(entities.Size(), relays[s]) << "scenario " << s;
    }
  }

  std::vector<ZUMISpecObject_var> features_;
};

TEST_F(PreloadRelaySwapTest, ToPerturbationAndBackKeepsEveryResourceRelayed) {
  MakeModel("KELFeaStaticStep");
  EXPECT_EQ(S::SwapToPertStep(seq_), S_OK);
  ExpectEveryResourceRelayed("to perturbation");
  EXPECT_EQ(S::SwapToGeneralStaticStep(seq_), S_OK);
  ExpectEveryResourceRelayed("back to general static");
  ExpectNoReports();
}

TEST_F(PreloadRelaySwapTest, ToGeneralStaticAndBackKeepsEveryResourceRelayed) {
  MakeModel("KELFeaStaticPerturbationStep");
  EXPECT_EQ(S::SwapToGeneralStaticStep(seq_), S_OK);
  ExpectEveryResourceRelayed("to general static");
  EXPECT_EQ(S::SwapToPertStep(seq_), S_OK);
  ExpectEveryResourceRelayed("back to perturbation");
  ExpectNoReports();
}

TEST_F(PreloadRelaySwapTest, TheInheritedRelayIsTheOneThatMoves) {
  MakeModel("KELFeaStaticStep");
  Model().ClearJournal();
  EXPECT_EQ(S::SwapToPertStep(seq_), S_OK);
  // The resources created in both steps take over the relay the new scenario inherited; only the
  // one that lived in the old step alone gets a new relay.
  int created = 0;
  for (const std::string& line : Model().Journal())
    created += line.rfind("CreateRelay ", 0) == 0;
  EXPECT_EQ(created, 1);
  ExpectNoReports();
}
}  // namespace
