/*
 * Reads a model back through its interfaces so that tests can compare plain numbers and names. The
 * codes of the calls are ignored, so what a helper returns rests on the outputs alone. Both name
 * helpers walk 1-based listings and keep their order.
 */
#include "KELFeaModelFixture.h"

int KELFeaModelTest::RelayStatus(const ZUMISpecObject_var& iResource,
                                 const ZUMISimScenario_var& iScenario) {
  KELIFeaSimulationResource_var resource(iResource);
  // 0 also stands for an object that does not answer the resource interface at all, not just for a
  // missing relay.
  if (!resource)
    return 0;
  ZUMISpecObject_var relaySpec;
  resource->GetRelay(ZUMISpecObject_var(iScenario), relaySpec);
  KELIFeaRelay_var relay(relaySpec);
  if (!relay)
    return 0;
  KELIFeaRelay::Status status = KELIFeaRelay::Unset;
  relay->GetStatus(status);
  return static_cast<int>(status);
}

std::vector<std::string> KELFeaModelTest::ScenarioNames(const ZUMISimSequence_var& iSequence) {
  ZUMListValZUMISimScenario_var scenarios;
  iSequence->ListScenarios(scenarios);
  std::vector<std::string> names;
  for (int i = 1; i <= scenarios.Size(); ++i) {
    names.push_back(ZUMISpecObject_var(scenarios[i])->GetName().str());
  }
  return names;
}

std::vector<std::string> KELFeaModelTest::ResourceNames(const ZUMISimSequence_var& iSequence) {
  KELIMpaScenarioAnalysisCase_var analysisCase(iSequence);
  ZUMBaseUnknown_var set;
  analysisCase->GetResourceSet(set);
  ZUMListValZUMBaseUnknown_var members;
  ZUMISimSet_var(set)->ListAnalysisEntities(members);
  std::vector<std::string> names;
  for (int i = 1; i <= members.Size(); ++i) {
    names.push_back(ZUMISpecObject_var(members[i])->GetName().str());
  }
  return names;
}
