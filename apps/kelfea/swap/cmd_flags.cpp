// kelfea flags MODEL.json and kelfea set-lcp MODEL.json SCENARIO on|off -o OUT.json: the step
// flags that a swap sets.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "KELFeaSequenceStepServices.h"
#include "KELFeaTool.h"
#include "KELFeaToolModel.h"

namespace {
using S = KELFeaSequenceStepServices;

// Walks every cm-sequence of the loaded model and prints to standard output. A model that does not
// load gives kKelfeaExitBadInput; a failed technique query or any flushed report gives 1, but only
// at the end, so the rest of the model is still listed.
int Flags(const std::string& iModel) {
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(iModel);
  if (!model)
    return kKelfeaExitBadInput;
  bool failed = false;
  ZUMListValZUMBaseUnknown_var cmSequences;
  model->Simulation()->ListSequences(ZUMString(""), cmSequences);
  // These lists count from 1, so the loop runs up to and including Size().
  for (int i = 1; i <= cmSequences.Size(); ++i) {
    KELIFeaCmSequence_var cm(cmSequences[i]);
    if (!cm)
      continue;
    ZUMISimSequence_var seq;
    cm->GetSequence(seq);
    std::printf("cm-sequence %s\n", KELFeaToolName(cm).c_str());
    unsigned char nonLinear = 0;
    // A failure here is taken as an answer, printed as "none", and does not set failed, unlike a
    // failure of the technique query below.
    HRESULT hr = S::GetNonLinearFlagOnFirstStep(seq, nonLinear);
    if (SUCCEEDED(hr)) {
      std::printf("  first step non-linear: %d\n", nonLinear);
    } else {
      std::printf("  first step non-linear: none (first step is no general static step)\n");
    }
    ZUMListValZUMISimScenario_var scenarios;
    seq->ListScenarios(scenarios);
    for (int j = 1; j <= scenarios.Size(); ++j) {
      KELIFeaScenario_var scenario(scenarios[j]);
      ZUMUnicodeString type;
      if (!!scenario)
        scenario->GetStepType(type);
      // Steps of other types are passed over without a line, since only a perturbation step has a
      // technique to ask for.
      if (type != "KELFeaStaticPerturbationStep")
        continue;
      unsigned char isLCP = FALSE;
      hr = S::IsLCPSetforPertStep(scenarios[j], isLCP);
      if (FAILED(hr)) {
        failed = true;
        continue;
      }
      std::printf("  %s: solution technique %s\n", KELFeaToolName(scenarios[j]).c_str(),
                  isLCP ? "LCP" : "FullNewton");
    }
  }
  // The flush stands left of the || on purpose: with the operands swapped, an earlier failure
  // would short-circuit it and the reports would stay unflushed.
  failed = KELFeaToolFlushReports() > 0 || failed;
  return failed ? 1 : 0;
}

// Filled by the command line parser through the references that DefineSetLCP hands out, then only
// read by SetLCP.
struct SetLCPArguments {
  std::string model;
  std::string scenario;
  std::string state;
  std::string out;
  bool inlineGeometry = false;
};

int SetLCP(const SetLCPArguments& iArgs) {
  // The model itself may be saved back; a geometry file it reads may not be overwritten.
  KELFeaToolPlaces places("set-lcp");
  places.ReadModel(iArgs.model, "-o");
  if (!places.Write("-o", iArgs.out))
    return kKelfeaExitBadInput;
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(iArgs.model, places);
  // This check takes the loaded model, so it can only follow the load, while the plain check of
  // the -o path above comes before it. It must get the same inlineGeometry value as the save at
  // the end.
  if (!model || !KELFeaToolCheckSaveOutputs(places, *model, iArgs.out, iArgs.inlineGeometry))
    return kKelfeaExitBadInput;
  ZUMISimScenario_var scenario;
  ZUMListValZUMBaseUnknown_var cmSequences;
  model->Simulation()->ListSequences(ZUMString(""), cmSequences);
  // The search stops at the first cm-sequence that yields a scenario, so when two sequences both
  // have a match, the earlier one in the list wins.
  for (int i = 1; i <= cmSequences.Size() && !scenario; ++i) {
    KELIFeaCmSequence_var cm(cmSequences[i]);
    ZUMISimSequence_var seq;
    if (!!cm)
      cm->GetSequence(seq);
    scenario = KELFeaToolScenario(seq, iArgs.scenario);
  }
  if (!scenario) {
    std::fprintf(stderr, "kelfea set-lcp: no scenario '%s' in %s\n", iArgs.scenario.c_str(),
                 iArgs.model.c_str());
    return kKelfeaExitBadInput;
  }
  // Only a perturbation step has a solution technique; the service's own report of another
  // step names a variable of its code, so the tool says first what it means.
  KELIFeaScenario_var feaScenario(scenario);
  ZUMUnicodeString stepType;
  if (!!feaScenario)
    feaScenario->GetStepType(stepType);
  // This only explains and does not return: the service is still called below, and its result and
  // reports decide the exit code. An empty stepType, as when the cast to KELIFeaScenario gave
  // null, reads "of no kind".
  if (stepType != "KELFeaStaticPerturbationStep") {
    std::fprintf(stderr,
                 "kelfea set-lcp: scenario '%s' has no static perturbation step (its step is %s): "
                 "only a perturbation step is solved by LCP or full Newton\n",
                 KELFeaToolName(scenario).c_str(),
                 stepType.Length() > 0 ? stepType.CastToCharPtr() : "of no kind");
  }
  // Every state other than "on" unsets LCP; the parser's check in DefineSetLCP lets only "on" and
  // "off" get this far.
  HRESULT hr =
      iArgs.state == "on" ? S::SetLCPforPertStep(scenario) : S::UnSetLCPforPertStep(scenario);
  // Flushed into a variable before the test, because inside the condition a failed hr would skip
  // the flush.
  const int reports = KELFeaToolFlushReports();
  // The change so far is in memory only, so returning here leaves the output file as it was.
  if (FAILED(hr) || reports > 0) {
    std::fprintf(stderr, "kelfea set-lcp: %s not written\n", iArgs.out.c_str());
    return 1;
  }
  return KELFeaToolSave(*model, iArgs.out, "set-lcp", iArgs.inlineGeometry) ? 0
                                                                            : kKelfeaExitBadInput;
}

KELFeaToolRun DefineFlags(CLI::App& ioCommand) {
  // The parser keeps a reference to this string and fills it after this function has returned. The
  // lambda's copy of the shared pointer keeps the string alive until the command runs.
  auto model = std::make_shared<std::string>();
  KELFeaToolArgument(ioCommand, "MODEL.json", *model, "the model file");
  return [model] { return Flags(*model); };
}

KELFeaToolRun DefineSetLCP(CLI::App& ioCommand) {
  auto args = std::make_shared<SetLCPArguments>();
  KELFeaToolArgument(ioCommand, "MODEL.json", args->model, "the model file");
  KELFeaToolArgument(ioCommand, "SCENARIO", args->scenario,
                     "the scenario of the perturbation step, by name or position (from 1)");
  KELFeaToolArgument(ioCommand, "on|off", args->state, "on: LCP; off: full Newton")
      ->check(CLI::IsMember({"on", "off"}));
  KELFeaToolOutputOption(ioCommand, "-o", args->out,
                         "the changed model's file (may be MODEL.json; - for standard output); it "
                         "keeps the model's ids and its geometry files")
      ->required();
  KELFeaToolFlag(ioCommand, "--inline-geometry", args->inlineGeometry, kKelfeaInlineGeometryHelp);
  return [args] { return SetLCP(*args); };
}

const KELFeaToolRegistration kFlags({"flags", "flags MODEL.json",
                                     "first step's non-linear flag, perturbation techniques",
                                     &DefineFlags});
const KELFeaToolRegistration kSetLCP({"set-lcp",
                                      "set-lcp MODEL.json SCENARIO on|off -o OUT.json "
                                      "[--inline-geometry]",
                                      "solve a perturbation step by LCP or full Newton",
                                      &DefineSetLCP});
}  // namespace
