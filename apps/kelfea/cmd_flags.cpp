// kelfea flags MODEL.json and kelfea set-lcp MODEL.json SCENARIO on|off -o OUT.json: the step
// flags that a swap sets.
#include <cstdio>

#include "KELFeaSequenceStepServices.h"
#include "KELFeaTool.h"
#include "KELFeaToolModel.h"

namespace {
using S = KELFeaSequenceStepServices;

// Prints, for each cm-sequence, the non-linear flag of its first step and the solution technique
// of its perturbation steps. The exit code is 1 when a technique could not be read or when reports
// were flushed at the end, even though the rest was printed.
int Flags(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kelfea flags MODEL.json\n");
    return kKelfeaExitBadInput;
  }
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(args[0]);
  if (!model)
    return kKelfeaExitBadInput;
  bool failed = false;
  ZUMListValZUMBaseUnknown_var cmSequences;
  model->Simulation()->ListSequences(ZUMString(""), cmSequences);
  // The library's lists count from 1, so the loop runs up to and including Size().
  for (int i = 1; i <= cmSequences.Size(); ++i) {
    KELIFeaCmSequence_var cm(cmSequences[i]);
    if (!cm)
      continue;
    ZUMISimSequence_var seq;
    cm->GetSequence(seq);
    std::printf("cm-sequence %s\n", KELFeaToolName(cm).c_str());
    unsigned char nonLinear = 0;
    // A failure here is an ordinary answer, printed as "none"; unlike a failed technique query
    // below, it does not set failed.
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
  // The flush stands left of || so that it still runs when failed is already true; the other way
  // round, short-circuiting would drop the reports.
  failed = KELFeaToolFlushReports() > 0 || failed;
  return failed ? 1 : 0;
}

int SetLCP(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    // "-o" and its value may stand anywhere, and a repeated one overrides the earlier. A trailing
    // "-o" without a value lands in rest: "m.json Step on -o" gives four entries and so the usage
    // message.
    if (args[i] == "-o" && i + 1 < args.size()) {
      out = args[++i];
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() != 3 || out.empty() || (rest[2] != "on" && rest[2] != "off")) {
    std::fprintf(stderr, "usage: kelfea set-lcp MODEL.json SCENARIO on|off -o OUT.json\n");
    return kKelfeaExitBadInput;
  }
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(rest[0]);
  if (!model)
    return kKelfeaExitBadInput;
  ZUMISimScenario_var scenario;
  ZUMListValZUMBaseUnknown_var cmSequences;
  model->Simulation()->ListSequences(ZUMString(""), cmSequences);
  // The search ends at the first cm-sequence that has the scenario; a scenario of the same name in
  // a later one is left alone.
  for (int i = 1; i <= cmSequences.Size() && !scenario; ++i) {
    KELIFeaCmSequence_var cm(cmSequences[i]);
    ZUMISimSequence_var seq;
    if (!!cm)
      cm->GetSequence(seq);
    scenario = KELFeaToolScenario(seq, rest[1]);
  }
  if (!scenario) {
    std::fprintf(stderr, "kelfea set-lcp: no scenario '%s' in %s\n", rest[1].c_str(),
                 rest[0].c_str());
    return kKelfeaExitBadInput;
  }
  HRESULT hr = rest[2] == "on" ? S::SetLCPforPertStep(scenario) : S::UnSetLCPforPertStep(scenario);
  // Flushed before hr is tested, so that the reports of a failed change are shown too. After a
  // failure nothing is saved.
  KELFeaToolFlushReports();
  if (FAILED(hr))
    return 1;
  return KELFeaToolSave(*model, out) ? 0 : kKelfeaExitBadInput;
}

const KELFeaToolRegistration kFlags({"flags", "flags MODEL.json",
                                     "first step's non-linear flag, perturbation techniques",
                                     &Flags});
const KELFeaToolRegistration kSetLCP({"set-lcp", "set-lcp MODEL.json SCENARIO on|off -o OUT.json",
                                      "solve a perturbation step by LCP or full Newton", &SetLCP});
}  // namespace
