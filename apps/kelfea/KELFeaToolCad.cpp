/*
 * Recognises STEP files by their ending and imports them, sending the reason of a failure or the
 * warnings of a success to standard error.
 */
#include "KELFeaToolCad.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "KELFeaToolProgress.h"

bool KELFeaToolIsStep(const std::string& iPath) {
  std::string lower(iPath);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto endsWith = [&](const std::string& iEnd) {
    // The strict comparison wants something before the ending: "a.stp" (5 characters against 4)
    // passes, a bare ".stp" does not.
    return lower.size() > iEnd.size() &&
           lower.compare(lower.size() - iEnd.size(), iEnd.size(), iEnd) == 0;
  };
  return endsWith(".step") || endsWith(".stp");
}

bool KELFeaToolImportStep(const char* iCommand, const std::string& iPath,
                          KELFeaCadImportOptions iOptions, bool iProgress,
                          KELFeaCadAssembly& oAssembly) {
  KELFeaToolProgress progress(iCommand, "importing and meshing", iProgress);
  // iOptions is a copy, so the caller's options never hold this callback, which belongs to a
  // progress object local to this call.
  iOptions.progress = progress.Callback();
  std::string error;
  const HRESULT hr = KELFeaImportStep(iPath, iOptions, oAssembly, &error);
  if (FAILED(hr)) {
    std::fprintf(stderr, "kelfea %s: %s\n", iCommand, error.c_str());
    return false;
  }
  for (const std::string& warning : oAssembly.warnings)
    std::fprintf(stderr, "kelfea %s: %s: %s\n", iCommand, iPath.c_str(), warning.c_str());
  return true;
}
