// kelfea swap MODEL.json --to perturbation|general [--and-back] [-o OUT.json] [--json FILE]
// [--journal] [--fix-orientation]: checks which way the model's meshes face, swaps the step of
// the model's mechanical sequence and tells what the swap did, in an engineer's words (or, with
// --journal, every change of the model in call order).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "KELFeaDiagnostics.h"
#include "KELFeaFileOutput.h"
#include "KELFeaSequenceStepServices.h"
#include "KELFeaSwapNames.h"
#include "KELFeaSwapReport.h"
#include "KELFeaTool.h"
#include "KELFeaToolModel.h"
#include "KELFeaToolOrientation.h"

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

// Unnamed objects appear in the journal by the model's numbers; the tool shows their types
// beside them, and the file's id in the place of the number of an object the file holds.
class KELFeaObjectTypes {
 public:
  KELFeaObjectTypes(const ZUMISimSequence_var& iSequence, const KELFeaToolNames& iNames)
      : names_(iNames) {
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
    KELIFeaCmSequence_var cm(iSequence);
    ZUMListValZUMBaseUnknown_var features;
    if (!!cm)
      cm->ListObjectsByInterface(IID_ZUMISpecObject, features);
    for (int i = 1; i <= features.Size(); ++i) {
      const std::string id = names_.FileId(features[i]);
      if (!id.empty())
        fileIds_[KELFeaModel::IdOf(features[i])] = id;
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
      const std::string number = iLine.substr(id, end - id);
      const auto fileId = fileIds_.find(number);
      const std::string name = fileId != fileIds_.end() ? fileId->second : number;
      auto it = types_.find(number);
      const bool standsAlone = id == 0 || iLine[id - 1] == ' ' || iLine[id - 1] == '[';
      if (it != types_.end() && standsAlone &&
          iLine.compare(end, 1 + it->second.size(), " " + it->second) != 0) {
        out += it->second + " " + name;
      } else {
        out += name;
      }
      at = end;
    }
    return EnumerationByName(out);
  }

 private:
  // The last word of a change that sets an enumeration, by name: "SetStatus relay X@Y
  // Propagated" for "... 5".
  static std::string EnumerationByName(const std::string& iLine) {
    const size_t space = iLine.rfind(' ');
    if (space == std::string::npos)
      return iLine;
    const std::string last = iLine.substr(space + 1);
    if (last.empty() || last.find_first_not_of("0123456789") != std::string::npos ||
        last.size() > 2)
      return iLine;
    const int value = std::stoi(last);
    const std::string operation = iLine.substr(0, iLine.find(' '));
    std::string name;
    if (operation == "SetStatus" && value >= 1 && value <= 5)
      name = KELFeaToolStatusName(static_cast<KELIFeaRelay::Status>(value));
    else if (operation == "SetSolutionTechnique" && (value == 0 || value == 1))
      name = value == 1 ? "LCP" : "FullNewton";
    else if (operation == "SetEnforcementType" && value >= 0 && value <= 4) {
      static const char* const kEnforcements[] = {"Default", "Direct", "AugmentedLagrange",
                                                  "Penalty", "LinearPenalty"};
      name = kEnforcements[value];
    }
    return name.empty() ? iLine : iLine.substr(0, space + 1) + name;
  }

  const KELFeaToolNames& names_;
  std::map<std::string, std::string> types_;
  std::map<std::string, std::string> fileIds_;
};

std::vector<std::string> Words(const std::string& iLine) {
  std::vector<std::string> words;
  std::istringstream in(iLine);
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

struct SwapArguments {
  std::string model;
  std::string to;
  bool andBack = false;
  std::string out;
  std::string json;
  bool journal = false;
  bool fixOrientation = false;
  bool inlineGeometry = false;
};

// One swap; prints what it did (the report, or with --journal every change in order), then the
// error manager's reports, and answers its result and its report. iFirst holds what the tool
// found before the services ran (the orientation check, the sequence taken); it goes into the
// report of the first swap only.
HRESULT RunSwap(KELFeaModel& model, const KELFeaToolNames& iNames, ZUMISimSequence_var& seq,
                bool toPerturbation, const SwapArguments& iArgs, const KELFeaSwapReport* iFirst,
                KELFeaSwapReport& oReport) {
  const char* target = toPerturbation ? "KELFeaStaticPerturbationStep" : "KELFeaStaticStep";
  const std::string sequence = iNames.Of(seq);
  const KELFeaSwapState before = KELFeaSwapState::Of(seq);
  KELFeaObjectTypes types(seq, iNames);
  const KELFeaSwapNamesBefore named = KELFeaSwapNamesOf(seq);
  model.ClearJournal();
  HRESULT hr = toPerturbation ? S::SwapToPertStep(seq) : S::SwapToGeneralStaticStep(seq);
  // The journal's entries up to here are the services'; the names the tool gives what they made
  // without one come after.
  const size_t serviceChanges = model.Journal().size();
  const bool clean = SUCCEEDED(hr) && KELFeaErrorManager::Records().empty();
  if (clean) {
    if (!toPerturbation)
      KELFeaReuseStabilization(seq, named);
    KELFeaNameSwapResults(seq, named);
    KELFeaNoteStoredNames(model, seq, named);
  }
  KELFeaSwapState after = KELFeaSwapState::Of(seq);
  // What an earlier swap made for the contacts it detected and this one left unused goes, so
  // that there and back leaves nothing behind.
  std::vector<std::string> leftovers;
  if (clean && !toPerturbation) {
    KELIFeaSimulationResourceManager_var resources(seq);
    for (const ZUMBaseUnknown_var& leftover : KELFeaSwapLeftovers(before, after)) {
      const std::string name = iNames.Of(leftover);
      if (!!resources &&
          SUCCEEDED(resources->RemoveResource(ZUMISpecObject_var(leftover), ZUMString("CleanAll"))))
        leftovers.push_back(name);
    }
    if (!leftovers.empty())
      after = KELFeaSwapState::Of(seq);
  }
  oReport = KELFeaMakeSwapReport(iNames, sequence, target, before, after);
  for (KELFeaSwapItem& item : oReport.deleted) {
    if (std::find(leftovers.begin(), leftovers.end(), item.name) != leftovers.end())
      item.detail = "made by the earlier swap for a contact it detected, unused now";
  }
  oReport.result = hr;
  // A property taken up again gets back the name it had before it was stored; the report has
  // seen it stored.
  if (clean && !toPerturbation) {
    for (const auto& [stored, again] : KELFeaRestoreStoredNames(model, seq, named)) {
      for (KELFeaSwapItem& item : oReport.takenUp) {
        if (item.name == again || item.name == stored)
          item.detail += ", named " + again + " again";
      }
    }
  }
  if (iFirst != nullptr) {
    oReport.orientationFix = iFirst->orientationFix;
    oReport.turned = iFirst->turned;
    oReport.warnings.insert(oReport.warnings.begin(), iFirst->warnings.begin(),
                            iFirst->warnings.end());
  }
  for (const KELFeaErrorRecord& r : KELFeaErrorManager::Records())
    oReport.reports.push_back(KELFeaErrorManager::Format(r));
  if (iArgs.journal) {
    std::printf("swap %s to a %s\n", sequence.c_str(), KELFeaKindName(target).c_str());
    // What the tool found and did before the services ran is no change of theirs, but the
    // journal is all that this mode prints.
    if (iFirst != nullptr) {
      for (const KELFeaSwapWarning& w : iFirst->warnings)
        std::printf("  %-17s %s: %s\n", "warning", w.kind.c_str(), w.text.c_str());
      if (!iFirst->turned.empty())
        std::printf("  %-17s %s\n", "orientation", iFirst->turned.c_str());
    }
    for (size_t i = 0; i < model.Journal().size(); ++i) {
      const std::string& change = model.Journal()[i];
      const std::vector<std::string> words = Words(change);
      types.Learn(words);
      // What the tool does after the services, under its own topics.
      const char* topic = words.empty() ? "" : Topic(words[0]);
      if (i >= serviceChanges)
        topic = words.empty()                           ? "named"
                : words[0] == "RemoveResource"          ? "leftover removed"
                : words[0] == "SetContactStabilization" ? "restored"
                                                        : "named";
      std::printf("  %-17s %s\n", topic, types.Describe(change).c_str());
    }
    PrintScenarios(seq);
    std::printf("  result: 0x%08X\n", static_cast<unsigned>(hr));
  } else {
    const std::string text = KELFeaSwapReportText(oReport);
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  // The changes come before the reports, wherever both go.
  KELFeaToolFlushOutput();
  KELFeaToolFlushReports();
  return hr;
}

int Swap(const SwapArguments& iArgs) {
  // The model itself may be saved back; a geometry file it reads may not be overwritten.
  KELFeaToolPlaces places("swap");
  places.ReadModel(iArgs.model, "-o");
  if (!places.Write("-o", iArgs.out) || !places.Write("--json", iArgs.json))
    return kKelfeaExitBadInput;
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(iArgs.model, places);
  if (!model || !KELFeaToolCheckSaveOutputs(places, *model, iArgs.out, iArgs.inlineGeometry))
    return kKelfeaExitBadInput;
  KELFeaToolNames names;
  names.Learn(*model);
  ZUMISimSequence_var seq = KELFeaToolSequence(*model, "KELFeaMechanicalSequence");
  if (!seq) {
    std::fprintf(stderr, "kelfea swap: %s holds no sequence\n", iArgs.model.c_str());
    return kKelfeaExitBadInput;
  }
  // The services answer success on a sequence without steps and change nothing; a report that
  // said "done" would hide that the model was not what the engineer took it for.
  ZUMListValZUMISimScenario_var scenarios;
  seq->ListScenarios(scenarios);
  if (scenarios.Size() == 0) {
    const bool outputs = !iArgs.out.empty() || !iArgs.json.empty();
    std::fprintf(stderr, "kelfea swap: nothing to swap: %s has no step%s\n", names.Of(seq).c_str(),
                 outputs ? "; nothing written" : "");
    return 1;
  }

  // What the tool finds before the services run: the sequence it took, when it is not the
  // mechanical one that the services' contact set-up is made for, and which way the meshes
  // face, since the services' contact search takes their corner order for the outward side.
  KELFeaSwapReport first;
  KELIFeaCmSequence_var cm(seq);
  const std::string type = !cm ? std::string() : cm->GetSequenceType().str();
  if (type != "KELFeaMechanicalSequence")
    first.warnings.push_back(
        {"not a mechanical sequence",
         names.Of(seq) + " is a " + type +
             ": the model holds no mechanical cm-sequence (KELFeaMechanicalSequence), so its "
             "first cm-sequence was swapped"});
  // The services find some objects through the simulation rather than through the sequence
  // they are given; with other cm-sequences beside it, those come from elsewhere, and what they
  // make there is outside this sequence's report.
  ZUMListValZUMBaseUnknown_var all;
  model->Simulation()->ListSequences(ZUMString(""), all);
  KELIFeaCmSequence_var current;
  model->Simulation()->GetCurrentSequence(current);
  const bool toPerturbation = iArgs.to == "perturbation";
  auto elsewhere = [&](const ZUMBaseUnknown_var& iOther, const std::string& iWhat,
                       const std::string& iNot) {
    if (!!iOther && ZUMBaseUnknown_var(cm) != iOther)
      first.warnings.push_back({"other cm-sequence", "the services " + iWhat + names.Of(iOther) +
                                                         ", not " + iNot + names.Of(seq)});
  };
  if (all.Size() > 1) {
    // A swap of two steps sets the flag of the simulation's first step: the first of the first
    // cm-sequence that has any.
    for (int i = 1; i <= all.Size() && scenarios.Size() == 2; ++i) {
      KELIFeaCmSequence_var other(all[i]);
      ZUMListValKELIFeaScenario_var steps;
      if (!!other)
        other->ListFeaScenarios(steps);
      if (steps.Size() > 0) {
        elsewhere(all[i], "set the non-linear flag of the simulation's first step, in ", "in ");
        break;
      }
    }
    if (!toPerturbation || iArgs.andBack)
      elsewhere(all[all.Size()],
                "look for the stored property and make the general contact in the last "
                "cm-sequence, ",
                "in ");
    if (toPerturbation || iArgs.andBack)
      elsewhere(ZUMBaseUnknown_var(current),
                "compare the pairs they detect with the contacts of the current cm-sequence, ",
                "with those of ");
  }
  const KELFeaToolOrientation orientation = KELFeaToolCheckModelOrientation(
      *model, [&names](const ZUMBaseUnknown_var& iObject) { return names.Of(iObject); },
      iArgs.fixOrientation);
  for (const std::string& warning : orientation.warnings)
    first.warnings.push_back({"orientation", warning});
  first.orientationFix = iArgs.fixOrientation;
  first.turned = orientation.Turned();

  std::vector<KELFeaSwapReport> reports(1);
  HRESULT hr = RunSwap(*model, names, seq, toPerturbation, iArgs, &first, reports.back());
  // The driver goes on past the failures of the services it calls; their reports are the only
  // sign that the model is not what a swap makes, so such a model is neither swapped back nor
  // saved.
  if (iArgs.andBack && SUCCEEDED(hr) && reports.back().reports.empty()) {
    reports.emplace_back();
    hr = RunSwap(*model, names, seq, !toPerturbation, iArgs, nullptr, reports.back());
  }
  const size_t reported = reports.back().reports.size();
  const bool failed = FAILED(hr) || reported > 0;

  // The report of what happened is written whatever happened; the model only after a clean
  // swap.
  bool written = true;
  if (!iArgs.json.empty()) {
    nlohmann::ordered_json json;
    json["model"] = iArgs.model;
    json["swaps"] = nlohmann::ordered_json::array();
    for (const KELFeaSwapReport& r : reports)
      json["swaps"].push_back(KELFeaSwapReportJson(r));
    std::string failure;
    if (!KELFeaWriteFile(iArgs.json, json.dump(2) + "\n", &failure)) {
      std::fprintf(stderr, "kelfea swap: %s\n", failure.c_str());
      written = false;
    }
  }
  if (failed) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    std::string what = reported > 0
                           ? std::to_string(reported) + (reported == 1 ? " report" : " reports") +
                                 " during the swap"
                           : std::string("the swap failed (") + code + ")";
    if (!iArgs.out.empty())
      what += "; " + iArgs.out + " not written";
    std::fprintf(stderr, "kelfea swap: %s\n", what.c_str());
    return written ? 1 : kKelfeaExitBadInput;
  }
  if (!iArgs.out.empty() && !KELFeaToolSave(*model, iArgs.out, "swap", iArgs.inlineGeometry))
    return kKelfeaExitBadInput;
  return written ? 0 : kKelfeaExitBadInput;
}

KELFeaToolRun Define(CLI::App& ioCommand) {
  auto args = std::make_shared<SwapArguments>();
  KELFeaToolArgument(ioCommand, "MODEL.json", args->model, "the model file");
  KELFeaToolOption(ioCommand, "--to", args->to, "the kind of step to swap to")
      ->required()
      ->check(CLI::IsMember({"perturbation", "general"}));
  KELFeaToolFlag(ioCommand, "--and-back", args->andBack, "swap back at once");
  KELFeaToolOutputOption(ioCommand, "-o", args->out,
                         "the swapped model's file (may be MODEL.json; - for standard output); not "
                         "written after a failure. It keeps the model's ids and refers to its "
                         "geometry files; a part whose mesh changed gets a new OBJ file beside it, "
                         "OUT.GEOMETRY.obj");
  KELFeaToolOption(ioCommand, "--json", args->json,
                   "the same report as JSON, into this file (/dev/stdout for standard output)");
  KELFeaToolFlag(ioCommand, "--journal", args->journal,
                 "print every change of the model in call order instead of the report");
  KELFeaToolFlag(ioCommand, "--fix-orientation", args->fixOrientation,
                 "turn over the triangles found facing into their part before swapping (the "
                 "saved model keeps them turned)");
  KELFeaToolFlag(ioCommand, "--inline-geometry", args->inlineGeometry, kKelfeaInlineGeometryHelp);
  return [args] { return Swap(*args); };
}

const KELFeaToolRegistration kSwap({"swap",
                                    "swap MODEL.json --to perturbation|general [--and-back] "
                                    "[-o OUT.json] [--json FILE] [--journal] "
                                    "[--fix-orientation] [--inline-geometry]",
                                    "swap the step and tell what it did", &Define});
}  // namespace
