// kelfea show MODEL.json: what a model holds, as the library's navigation sees it.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "KELFeaSequenceStepServices.h"
#include "KELFeaTool.h"
#include "KELFeaToolModel.h"

namespace {
void ShowSequence(const KELIFeaCmSequence_var& spCmSequence) {
  ZUMISimSequence_var spSequence;
  spCmSequence->GetSequence(spSequence);
  std::printf("cm-sequence %s (%s)\n", KELFeaToolName(spCmSequence).c_str(),
              spCmSequence->GetSequenceType().CastToCharPtr());

  ZUMListValZUMISimScenario_var scenarios;
  if (!!spSequence)
    spSequence->ListScenarios(scenarios);
  std::printf("  scenarios:\n");
  for (int i = 1; i <= scenarios.Size(); ++i) {
    KELIFeaScenario_var spScenario(scenarios[i]);
    ZUMUnicodeString stepType;
    if (!!spScenario)
      spScenario->GetStepType(stepType);
    std::printf("    %d. %-24s %s\n", i, KELFeaToolName(scenarios[i]).c_str(),
                stepType.CastToCharPtr());
  }
  if (!spSequence)
    return;

  KELIFeaScenario_var spFirst;
  if (SUCCEEDED(KELFeaSequenceStepServices::GetFirstFeaScenario(spSequence, spFirst))) {
    std::printf("  first scenario: %s\n", KELFeaToolName(spFirst).c_str());
  } else {
    std::printf("  first scenario: none\n");
  }
  ZUMString kind("none");
  KELFeaSequenceStepServices::GetLastStaticStepType(spSequence, kind);
  std::printf("  last static step: %s\n", kind.CastToCharPtr());

  KELIMpaScenarioAnalysisCase_var spCase(spSequence);
  ZUMBaseUnknown_var resourceSet;
  if (!!spCase)
    spCase->GetResourceSet(resourceSet);
  ZUMISimSet_var spSet(resourceSet);
  ZUMListValZUMBaseUnknown_var resources;
  if (!!spSet)
    spSet->ListAnalysisEntities(resources);
  std::printf("  resources:\n");
  for (int i = 1; i <= resources.Size(); ++i) {
    ZUMISpecObject_var spResource(resources[i]);
    std::printf("    %-28s %-44s", KELFeaToolName(resources[i]).c_str(),
                !!spResource ? spResource->GetType().CastToCharPtr() : "?");
    KELIFeaSimulationResource_var spSimResource(resources[i]);
    for (int j = 1; j <= scenarios.Size() && !!spSimResource; ++j) {
      ZUMISpecObject_var spRelaySpec;
      spSimResource->GetRelay(ZUMISpecObject_var(scenarios[j]), spRelaySpec);
      KELIFeaRelay_var spRelay(spRelaySpec);
      if (!spRelay)
        continue;
      KELIFeaRelay::Status status = KELIFeaRelay::Unset;
      spRelay->GetStatus(status);
      std::printf(" %s=%s", KELFeaToolName(scenarios[j]).c_str(), KELFeaToolStatusName(status));
    }
    std::printf("\n");
  }
}

int Show(const std::string& iModel) {
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(iModel);
  if (!model)
    return kKelfeaExitBadInput;
  ZUMListValZUMBaseUnknown_var cmSequences;
  model->Simulation()->ListSequences(ZUMString(""), cmSequences);
  for (int i = 1; i <= cmSequences.Size(); ++i) {
    KELIFeaCmSequence_var spCmSequence(cmSequences[i]);
    if (!!spCmSequence)
      ShowSequence(spCmSequence);
  }
  return 0;
}

KELFeaToolRun Define(CLI::App& ioCommand) {
  auto model = std::make_shared<std::string>();
  KELFeaToolArgument(ioCommand, "MODEL.json", *model, "the model file");
  return [model] { return Show(*model); };
}

const KELFeaToolRegistration kShow({"show", "show MODEL.json",
                                    "sequences, scenarios, step kinds, resources and relays",
                                    &Define});
}  // namespace
