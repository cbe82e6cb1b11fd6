/*
 * Loads models for the subcommands, turning a file error into one stderr line and a null result
 * that callers must test, and supplies the words that output uses for objects and relay states.
 */
#include "KELFeaToolModel.h"

#include <cstdio>

std::unique_ptr<KELFeaModel> KELFeaToolLoadModel(const std::string& iPath) {
  // Only KELFeaModelFileError is caught here; any other exception reaches the caller.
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

std::string KELFeaToolName(const ZUMBaseUnknown_var& iObject) {
  // The conversion gives null for an object without this interface, which then goes by its id.
  ZUMISpecObject_var spec(iObject);
  if (!!spec) {
    std::string name = spec->GetName().str();
    if (!name.empty())
      return name;
  }
  return KELFeaModel::IdOf(iObject);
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
