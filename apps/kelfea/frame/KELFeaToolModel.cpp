/*
 * Wraps the loading and saving of a model so that a subcommand gets a null or false result and a
 * line on stderr in place of the exceptions caught here, and answers the questions subcommands ask
 * of a loaded model. KELFeaToolNames is a snapshot: Learn walks the product and the simulation
 * once, and Of and FileId later look objects up by KELFeaModel::IdOf. Learn therefore has to run
 * after the load and before the first change. The sequence and scenario finders give null when
 * nothing fits, and the scenario finder accepts a null sequence.
 */
#include "KELFeaToolModel.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

std::unique_ptr<KELFeaModel> KELFeaToolLoadModel(const std::string& iPath) {
  try {
    return KELFeaLoadModelFile(iPath);
  } catch (const KELFeaModelFileError& e) {
    std::string where = iPath;
    if (e.line > 0)
      where += ":" + std::to_string(e.line) + ":" + std::to_string(e.column);
    std::fprintf(stderr, "kelfea: %s: %s\n", where.c_str(), e.what());
  }
  return nullptr;
}

// Only the ZUMISpecObject name is read here, so an object without that interface is shown by its
// id.
std::string KELFeaToolName(const ZUMBaseUnknown_var& iObject) {
  ZUMISpecObject_var spec(iObject);
  if (!!spec) {
    std::string name = spec->GetName().str();
    if (!name.empty())
      return name;
  }
  return KELFeaModel::IdOf(iObject);
}

namespace {
// Tries the interfaces in turn and stops at the first the object has, even if the name there is
// empty; unlike KELFeaToolName it never falls back to an id.
std::string NameOf(const ZUMBaseUnknown_var& iObject) {
  ZUMISpecObject_var spec(iObject);
  if (!!spec)
    return spec->GetName().str();
  KELIFeaPart_var part(iObject);
  if (!!part)
    return part->GetName().str();
  KELIFeaSurface_var surface(iObject);
  if (!!surface)
    return surface->GetName().str();
  return "";
}
}  // namespace

void KELFeaToolNames::Remember(const ZUMBaseUnknown_var& iObject, const std::string& iName,
                               const std::string& iId) {
  const std::string key = KELFeaModel::IdOf(iObject);
  // An object without an id cannot be found again and is skipped; a second call for the same id
  // replaces the entry.
  if (!key.empty())
    known_[key] = Entry{iName, iId};
}

void KELFeaToolNames::Learn(const KELFeaModel& iModel) {
  auto learn = [this](const ZUMBaseUnknown_var& iObject) {
    Remember(iObject, NameOf(iObject), KELFeaModel::FileIdOf(iObject));
  };
  ZUMListValKELIFeaPart_var parts;
  iModel.Product()->ListParts(parts);
  for (int i = 1; i <= parts.Size(); ++i) {
    learn(parts[i]);
    ZUMListValKELIFeaSurface_var surfaces;
    parts[i]->ListSurfaces(surfaces);
    for (int j = 1; j <= surfaces.Size(); ++j)
      learn(surfaces[j]);
  }
  ZUMListValZUMBaseUnknown_var sequences;
  iModel.Simulation()->ListSequences(ZUMString(""), sequences);
  for (int i = 1; i <= sequences.Size(); ++i) {
    learn(sequences[i]);
    KELIFeaCmSequence_var cm(sequences[i]);
    // Any other kind of sequence is remembered itself, but has no scenarios or features to walk.
    if (!cm)
      continue;
    ZUMListValKELIFeaScenario_var scenarios;
    cm->ListFeaScenarios(scenarios);
    for (int j = 1; j <= scenarios.Size(); ++j)
      learn(scenarios[j]);
    ZUMListValZUMBaseUnknown_var features;
    cm->ListObjectsByInterface(IID_ZUMISpecObject, features);
    for (int j = 1; j <= features.Size(); ++j)
      learn(features[j]);
  }
}

// The current name is read only for objects that were not remembered, so renaming a loaded object
// during the run does not change the answer.
std::string KELFeaToolNames::Of(const ZUMBaseUnknown_var& iObject) const {
  const auto it = known_.find(KELFeaModel::IdOf(iObject));
  if (it != known_.end())
    return it->second.name.empty() ? it->second.id : it->second.name;
  return NameOf(iObject);
}

std::string KELFeaToolNames::FileId(const ZUMBaseUnknown_var& iObject) const {
  const auto it = known_.find(KELFeaModel::IdOf(iObject));
  return it != known_.end() ? it->second.id : std::string();
}

const char* KELFeaToolStatusName(KELIFeaRelay::Status iStatus) {
  switch (iStatus) {
    case KELIFeaRelay::Created:
      return "Created";
    case KELIFeaRelay::Modified:
      return "Modified";
    case KELIFeaRelay::Deactivated:
      return "Deactivated";
    case KELIFeaRelay::Unset:
      return "Unset";
    case KELIFeaRelay::Propagated:
      return "Propagated";
  }
  return "?";
}

#include "KELFeaDiagnostics.h"

int KELFeaToolFlushReports() {
  const auto& records = KELFeaErrorManager::Records();
  // Counted before ClearRecords, because records is held by reference and may be emptied by it.
  const int count = static_cast<int>(records.size());
  for (const KELFeaErrorRecord& r : records) {
    std::fprintf(stderr, "report: %s\n", KELFeaErrorManager::Format(r).c_str());
  }
  KELFeaErrorManager::ClearRecords();
  return count;
}

ZUMISimSequence_var KELFeaToolSequence(KELFeaModel& iModel, const char* iType) {
  KELIFeaCmSequence_var cm;
  iModel.Simulation()->GetSequence(ZUMString(iType), ZUMUnicodeString(""), cm);
  // With no match for iType, the first listed sequence of any type is tried; cm stays null if that
  // one is no cm-sequence.
  if (!cm) {
    ZUMListValZUMBaseUnknown_var all;
    iModel.Simulation()->ListSequences(ZUMString(""), all);
    if (all.Size() > 0)
      cm = all[1];
  }
  ZUMISimSequence_var seq;
  if (!!cm)
    cm->GetSequence(seq);
  return seq;
}

ZUMISimScenario_var KELFeaToolScenario(const ZUMISimSequence_var& iSequence,
                                       const std::string& iNameOrPosition) {
  ZUMListValZUMISimScenario_var scenarios;
  if (!!iSequence)
    iSequence->ListScenarios(scenarios);
  // Names go before positions: a scenario named "2" is found by "2" even when it is not the
  // second.
  for (int i = 1; i <= scenarios.Size(); ++i) {
    if (KELFeaToolName(scenarios[i]) == iNameOrPosition)
      return scenarios[i];
  }
  char* end = nullptr;
  long position = std::strtol(iNameOrPosition.c_str(), &end, 10);
  // The whole text must be a number: "3a" stops at "a" and is refused, and empty text gives 0,
  // which is below 1. The range is checked on the long, so the cast to int cannot cut it.
  if (end != nullptr && *end == '\0' && position >= 1 && position <= scenarios.Size()) {
    return scenarios[static_cast<int>(position)];
  }
  return NULL_var;
}

bool KELFeaToolSave(const KELFeaModel& iModel, const std::string& iPath, const char* iCommand,
                    bool iInlineGeometry) {
  try {
    KELFeaSaveOptions options;
    options.inlineGeometry = iInlineGeometry;
    KELFeaSaveModelFile(iModel, iPath, options);
    return true;
  } catch (const std::exception& e) {
    // The writer's text names the file and the reason.
    std::fprintf(stderr, "kelfea %s: %s\n", iCommand, e.what());
  }
  return false;
}

const char* KELFeaToolEnforcementName(KELIMpaNormalBehavior::EnforcementType iType) {
  switch (iType) {
    case KELIMpaNormalBehavior::Default:
      return "Default";
    case KELIMpaNormalBehavior::Direct:
      return "Direct";
    case KELIMpaNormalBehavior::AugmentedLagrange:
      return "AugmentedLagrange";
    case KELIMpaNormalBehavior::Penalty:
      return "Penalty";
    case KELIMpaNormalBehavior::LinearPenalty:
      return "LinearPenalty";
  }
  return "?";
}

std::string KELFeaToolNumber(double iValue) {
  char buf[64];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, iValue);
  // to_chars writes no terminating zero, so the string's end comes from r.ptr; 64 characters are
  // ample for the shortest form of a double, which gives "0.1" for 0.1.
  return std::string(buf, r.ptr);
}
