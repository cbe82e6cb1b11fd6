// kelfea swap MODEL.json --to perturbation|general [--and-back] [-o OUT.json]: swaps the step of
// the model's mechanical sequence and prints every change the swap made, in order.
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// One swap; prints every change it made, in order, under what it is about, and answers its
// result.
HRESULT RunSwap(KELFeaModel& model, ZUMISimSequence_var& seq, bool toPerturbation) {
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
