// A fixture with a fresh model and its builder, and access to the library's private services.
#pragma once

#include <memory>
#include <string>

#include "KELFeaModel.h"
#include "KELFeaSequenceStepServices.h"
#include "KELFeaTestFixture.h"
#include "KELFeaTestPeers.h"

using Peer = KELFeaSequenceStepServicesTestPeer;

class KELFeaModelTest : public KELFeaTest {
 public:
  void SetUp() override {
    KELFeaTest::SetUp();
    model_ = std::make_unique<KELFeaModel>();
    build_ = std::make_unique<KELFeaModelBuilder>(*model_);
  }
  void TearDown() override {
    build_.reset();
    model_.reset();
    KELFeaTest::TearDown();
  }

  KELFeaModel& Model() { return *model_; }
  KELFeaModelBuilder& Build() { return *build_; }
  KELFeaFaultPlan& Faults() { return model_->Faults(); }

  // The cm-sequence seen as the analysis sequence that the services take.
  static ZUMISimSequence_var Seq(const KELIFeaCmSequence_var& iCm) {
    ZUMISimSequence_var s;
    iCm->GetSequence(s);
    return s;
  }
  // The status of iResource's relay in iScenario, or 0 when it has none.
  static int RelayStatus(const ZUMISpecObject_var& iResource, const ZUMISimScenario_var& iScenario);
  // Names of the scenarios of a sequence, in order.
  static std::vector<std::string> ScenarioNames(const ZUMISimSequence_var& iSequence);
  // Names of the members of the sequence's resource set, in order.
  static std::vector<std::string> ResourceNames(const ZUMISimSequence_var& iSequence);

  std::unique_ptr<KELFeaModel> model_;
  std::unique_ptr<KELFeaModelBuilder> build_;
};

// A model with one cm-sequence of two scenarios, "Preload" and "Step-1", and, when asked for, the
// two parts of a bolted joint with their surfaces: the plate's "Top" and "Bottom", the bolt's
// "Head" and "Shank".
class KELFeaTwoStepTest : public KELFeaModelTest {
 public:
  void MakeTwoSteps(const std::string& iSequence = "Seq",
                    const std::string& iStepType = "KELFeaStaticStep") {
    cm_ = Build().Sequence(iSequence);
    preload_ = Build().Scenario(cm_, "Preload");
    step_ = Build().Scenario(cm_, "Step-1", iStepType);
    seq_ = Seq(cm_);
  }
  void MakeJointSurfaces() {
    KELIFeaPart_var plate = Build().Part("Plate");
    KELIFeaPart_var bolt = Build().Part("Bolt");
    top_ = Build().Surface(plate, "Top");
    bottom_ = Build().Surface(plate, "Bottom");
    head_ = Build().Surface(bolt, "Head");
    shank_ = Build().Surface(bolt, "Shank");
  }
  void TearDown() override {
    cm_ = NULL_var;
    preload_ = step_ = NULL_var;
    seq_ = NULL_var;
    top_ = bottom_ = head_ = shank_ = NULL_var;
    KELFeaModelTest::TearDown();
  }

  KELIFeaCmSequence_var cm_;
  ZUMISimScenario_var preload_, step_;
  ZUMISimSequence_var seq_;
  KELIFeaSurface_var top_, bottom_, head_, shank_;
};
