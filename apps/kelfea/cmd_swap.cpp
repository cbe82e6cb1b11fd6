// kelfea swap MODEL.json --to perturbation|general [--and-back] [-o OUT.json]: swaps the step of
// the model's mechanical sequence and prints every change the swap made, in order.
#include <cstdio>

#include "KELFeaSequenceStepServices.h"
#include "KELFeaTool.h"
#include "KELFeaToolModel.h"

namespace {
using S = KELFeaSequenceStepServices;

void PrintScenarios(const ZUMISimSequence_var& seq) {
  ZUMListValZUMISimScenario_var scenarios;
  seq->ListScenarios(scenarios);
  std::printf("  scenarios now:");
  for (int i = 1; i <= scenarios.Size(); ++i) {
    KELIFeaScenario_var scenario(scenarios[i]);
    ZUMUnicodeString type;
    if (!!scenario)
      scenario->GetStepType(type);
    std::printf(" %s (%s)", KELFeaToolName(scenarios[i]).c_str(), type.CastToCharPtr());
  }
  std::printf("\n");
}

// One swap; answers its result.
HRESULT RunSwap(KELFeaModel& model, ZUMISimSequence_var& seq, bool toPerturbation) {
  std::printf("swap %s to a %s\n", KELFeaToolName(seq).c_str(),
              toPerturbation ? "static perturbation step" : "general static step");
  model.ClearJournal();
  HRESULT hr = toPerturbation ? S::SwapToPertStep(seq) : S::SwapToGeneralStaticStep(seq);
  for (const std::string& change : model.Journal())
    std::printf("  %s\n", change.c_str());
  PrintScenarios(seq);
  std::printf("  result: 0x%08X\n", static_cast<unsigned>(hr));
  std::fflush(stdout);
  KELFeaToolFlushReports();
  return hr;
}

int Swap(const std::vector<std::string>& args) {
  std::string input, to, out;
  bool andBack = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--to" && i + 1 < args.size()) {
      to = args[++i];
    } else if (args[i] == "-o" && i + 1 < args.size()) {
      out = args[++i];
    } else if (args[i] == "--and-back") {
      andBack = true;
    } else if (input.empty()) {
      input = args[i];
    } else {
      input.clear();
      break;
    }
  }
  if (input.empty() || (to != "perturbation" && to != "general")) {
    std::fprintf(stderr,
                 "usage: kelfea swap MODEL.json --to perturbation|general [--and-back] "
                 "[-o OUT.json]\n");
    return kKelfeaExitBadInput;
  }
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(input);
  if (!model)
    return kKelfeaExitBadInput;
  ZUMISimSequence_var seq = KELFeaToolSequence(*model, "KELFeaMechanicalSequence");
  if (!seq) {
    std::fprintf(stderr, "kelfea swap: %s holds no sequence\n", input.c_str());
    return kKelfeaExitBadInput;
  }
  const bool toPerturbation = to == "perturbation";
  bool failed = FAILED(RunSwap(*model, seq, toPerturbation));
  if (andBack && !failed)
    failed = FAILED(RunSwap(*model, seq, !toPerturbation));
  if (!out.empty() && !KELFeaToolSave(*model, out))
    return kKelfeaExitBadInput;
  return failed ? 1 : 0;
}

const KELFeaToolRegistration kSwap({"swap",
                                    "swap MODEL.json --to perturbation|general [--and-back] "
                                    "[-o OUT.json]",
                                    "swap the step and print what changed", &Swap});
}  // namespace
