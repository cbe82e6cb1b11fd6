// Models of the benchmarks: what the swap benchmarks build in memory and the tool benchmarks
// save as files.
//
// One cm-sequence with the given number of scenarios, all general static steps. Every other
// resource is created in the first scenario, the one a swap of three or more scenarios replaces;
// the others are created in the scenarios in turn. Each resource lives on (relay Propagated) in
// every later scenario. Of every ten resources one is a general contact with an interaction
// property of its own, one a stopping criterion, one a small-sliding surface-to-surface
// interaction and the other seven are loads and boundary conditions. The model writes no journal.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "KELFeaModel.h"

// A model and the sequence the services are called with.
struct KELFeaBenchSwapModel {
  std::unique_ptr<KELFeaModel> model;
  ZUMISimSequence_var sequence;
};

inline KELFeaBenchSwapModel KELFeaMakeBenchSwapModel(int iResources, int iScenarios) {
  KELFeaBenchSwapModel bench;
  bench.model = std::make_unique<KELFeaModel>();
  // The journal serves tests and the tool; at these sizes it would only spread the model's
  // objects over more memory.
  bench.model->SetJournalling(false);
  KELFeaModelBuilder b(*bench.model);
  KELIFeaCmSequence_var cm = b.Sequence("Mechanical");
  std::vector<ZUMISimScenario_var> scenarios;
  for (int s = 0; s < iScenarios; ++s)
    scenarios.push_back(b.Scenario(cm, "Step-" + std::to_string(s + 1)));
  const char* const loads[] = {"KELFeaPressure", "KELFeaClamp",  "KELFeaBoltPreload", "KELFeaForce",
                               "KELFeaGravity",  "KELFeaMoment", "KELFeaDisplacement"};
  for (int k = 0; k < iResources; ++k) {
    const ZUMISimScenario_var& in = scenarios[k % 2 == 0 ? 0 : static_cast<size_t>(k % iScenarios)];
    const std::string name = "R-" + std::to_string(k + 1);
    switch (k % 10) {
      case 0:
        b.GeneralContact(in, name, {b.InteractionProperty(cm, "P-" + std::to_string(k + 1), 0.1)});
        break;
      case 1:
        b.Resource(in, "KELFeaStoppingCriterion", name);
        break;
      case 2:
        b.Interaction(in, name, {}, {}, true);
        break;
      default:
        b.Resource(in, loads[k % 10 - 3], name);
        break;
    }
  }
  cm->GetSequence(bench.sequence);
  return bench;
}
