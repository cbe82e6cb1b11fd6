// kelfea swap MODEL.json --to perturbation|general [--and-back] [-o OUT.json]: swaps the step of
// the model's mechanical sequence and prints every change the swap made, in order.
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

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

// What a change of the model's journal is about, by the operation that made it.
const char* Topic(const std::string& iOperation) {
  static const std::map<std::string, const char*> kTopics = {
      {"RemoveResource", "resource deleted"},
      {"AddResource", "resource added"},
      {"CreateFeature", "created"},
      {"CreateExcitation", "created"},
      {"SetName", "renamed"},
      {"CreateScenarioAfter", "scenario created"},
      {"RemoveScenario", "scenario removed"},
      {"SetCurrent", "current scenario"},
      {"SetNonLinearFlag", "step flag"},
      {"SetSolutionTechnique", "step flag"},
      {"CreateRelay", "relay moved"},
      {"SetStatus", "relay moved"},
      {"RemoveAnalysisEntity", "relay moved"},
      {"RemoveSubObject", "relay moved"},
      {"RemoveRelay", "relay moved"},
  };
  auto it = kTopics.find(iOperation);
  return it != kTopics.end() ? it->second : "contact set-up";
}

// Unnamed objects appear in the journal by their ids; the tool shows their types beside them.
class KELFeaObjectTypes {
 public:
  explicit KELFeaObjectTypes(const ZUMISimSequence_var& iSequence) {
    KELIMpaScenarioAnalysisCase_var analysisCase(iSequence);
    ZUMBaseUnknown_var set;
    if (!analysisCase || FAILED(analysisCase->GetResourceSet(set)))
      return;
    ZUMISimSet_var resourceSet(set);
    ZUMListValZUMBaseUnknown_var members;
    if (!resourceSet || FAILED(resourceSet->ListAnalysisEntities(members)))
      return;
    for (int i = 1; i <= members.Size(); ++i) {
      ZUMISpecObject_var spec(members[i]);
      if (!!spec)
        types_[KELFeaModel::IdOf(members[i])] = spec->GetType().CastToCharPtr();
    }
  }
  // Notes the type of an object that the journal line creates.
  void Learn(const std::vector<std::string>& iWords) {
    if (iWords.size() >= 3 && (iWords[0] == "CreateFeature" || iWords[0] == "CreateExcitation"))
      types_[iWords[1]] = iWords[2];
  }
  // The line with "TYPE obj-N" for every id of a known type that it names.
  std::string Describe(const std::string& iLine) const {
    std::string out;
    size_t at = 0;
    while (at < iLine.size()) {
      const size_t id = iLine.find("obj-", at);
      if (id == std::string::npos) {
        out += iLine.substr(at);
        break;
      }
      size_t end = id + 4;
      while (end < iLine.size() && std::isdigit(static_cast<unsigned char>(iLine[end])))
        ++end;
      out += iLine.substr(at, id - at);
      const std::string name = iLine.substr(id, end - id);
      auto it = types_.find(name);
      const bool standsAlone = id == 0 || iLine[id - 1] == ' ' || iLine[id - 1] == '[';
      if (it != types_.end() && standsAlone &&
          iLine.compare(end, 1 + it->second.size(), " " + it->second) != 0) {
        out += it->second + " " + name;
      } else {
        out += name;
      }
      at = end;
    }
    return out;
  }

 private:
  std::map<std::string, std::string> types_;
};

std::vector<std::string> Words(const std::string& iLine) {
  std::vector<std::string> words;
  std::istringstream in(iLine);
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

// One swap; prints every change it made, in order, under what it is about, then the error
// manager's reports, and answers its result and how many reports it made.
HRESULT RunSwap(KELFeaModel& model, ZUMISimSequence_var& seq, bool toPerturbation, int& oReports) {
  std::printf("swap %s to a %s\n", KELFeaToolName(seq).c_str(),
              toPerturbation ? "static perturbation step" : "general static step");
  KELFeaObjectTypes types(seq);
  model.ClearJournal();
  HRESULT hr = toPerturbation ? S::SwapToPertStep(seq) : S::SwapToGeneralStaticStep(seq);
  for (const std::string& change : model.Journal()) {
    const std::vector<std::string> words = Words(change);
    types.Learn(words);
    std::printf("  %-17s %s\n", words.empty() ? "" : Topic(words[0]),
                types.Describe(change).c_str());
  }
  PrintScenarios(seq);
  std::printf("  result: 0x%08X\n", static_cast<unsigned>(hr));
  // The changes come before the reports, wherever both go.
  KELFeaToolFlushOutput();
  oReports = KELFeaToolFlushReports();
  return hr;
}

struct SwapArguments {
  std::string model;
  std::string to;
  bool andBack = false;
  std::string out;
};

int Swap(const SwapArguments& iArgs) {
  // The model itself may be saved back; a geometry file it reads may not be overwritten.
  KELFeaToolPlaces places("swap");
  places.ReadModel(iArgs.model, true);
  if (!places.Write("-o", iArgs.out))
    return kKelfeaExitBadInput;
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(iArgs.model);
  if (!model)
    return kKelfeaExitBadInput;
  ZUMISimSequence_var seq = KELFeaToolSequence(*model, "KELFeaMechanicalSequence");
  if (!seq) {
    std::fprintf(stderr, "kelfea swap: %s holds no sequence\n", iArgs.model.c_str());
    return kKelfeaExitBadInput;
  }
  const bool toPerturbation = iArgs.to == "perturbation";
  int reports = 0;
  HRESULT hr = RunSwap(*model, seq, toPerturbation, reports);
  // The driver goes on past the failures of the services it calls; their reports are the only
  // sign that the model is not what a swap makes, so such a model is neither swapped back nor
  // saved.
  if (iArgs.andBack && SUCCEEDED(hr) && reports == 0)
    hr = RunSwap(*model, seq, !toPerturbation, reports);
  if (FAILED(hr) || reports > 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    std::string what =
        reports > 0
            ? std::to_string(reports) + (reports == 1 ? " report" : " reports") + " during the swap"
            : std::string("the swap failed (") + code + ")";
    if (!iArgs.out.empty())
      what += "; " + iArgs.out + " not written";
    std::fprintf(stderr, "kelfea swap: %s\n", what.c_str());
    return 1;
  }
  if (!iArgs.out.empty() && !KELFeaToolSave(*model, iArgs.out, "swap"))
    return kKelfeaExitBadInput;
  return 0;
}

KELFeaToolRun Define(CLI::App& ioCommand) {
  auto args = std::make_shared<SwapArguments>();
  KELFeaToolArgument(ioCommand, "MODEL.json", args->model, "the model file");
  KELFeaToolOption(ioCommand, "--to", args->to, "the kind of step to swap to")
      ->required()
      ->check(CLI::IsMember({"perturbation", "general"}));
  KELFeaToolFlag(ioCommand, "--and-back", args->andBack, "swap back at once");
  KELFeaToolOption(ioCommand, "-o", args->out,
                   "the swapped model's file (may be MODEL.json); not written after a failure");
  return [args] { return Swap(*args); };
}

const KELFeaToolRegistration kSwap({"swap",
                                    "swap MODEL.json --to perturbation|general [--and-back] "
                                    "[-o OUT.json]",
                                    "swap the step and print what changed", &Define});
}  // namespace
