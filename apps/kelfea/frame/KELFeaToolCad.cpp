#include "KELFeaToolCad.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "KELFeaToolProgress.h"

bool KELFeaToolIsStep(const std::string& iPath) {
  std::string lower(iPath);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto endsWith = [&](const std::string& iEnd) {
    return lower.size() > iEnd.size() &&
           lower.compare(lower.size() - iEnd.size(), iEnd.size(), iEnd) == 0;
  };
  return endsWith(".step") || endsWith(".stp");
}

std::string KELFeaToolStepFileRefusal(const std::string& iPath) {
  // stat, not open: opening a FIFO would wait for a writer before a word could be said.
  struct stat st;
  if (::stat(iPath.c_str(), &st) != 0 || S_ISREG(st.st_mode))
    return "";
  const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "neither a file nor a folder";
  return std::string("not a regular file (") + kind + ")";
}

bool KELFeaToolImportStep(const char* iCommand, const std::string& iPath,
                          KELFeaCadImportOptions iOptions, bool iProgress,
                          KELFeaCadAssembly& oAssembly, bool iStrict) {
  // The reader takes a file's size and reads it more than once; a stream (a FIFO, a terminal,
  // standard input through a pipe) has neither, so it is refused before the kernel sees it.
  if (const std::string why = KELFeaToolStepFileRefusal(iPath); !why.empty()) {
    std::fprintf(stderr, "kelfea %s: %s: %s\n", iCommand, iPath.c_str(), why.c_str());
    return false;
  }
  KELFeaToolProgress progress(iCommand, "importing and meshing", iProgress);
  iOptions.progress = progress.Callback();
  std::string error;
  const HRESULT hr = KELFeaImportStep(iPath, iOptions, oAssembly, &error);
  if (FAILED(hr)) {
    std::fprintf(stderr, "kelfea %s: %s\n", iCommand, error.c_str());
    return false;
  }
  for (const std::string& warning : oAssembly.warnings)
    std::fprintf(stderr, "kelfea %s: warning: %s: %s\n", iCommand, iPath.c_str(), warning.c_str());
  if (iStrict && !oAssembly.warnings.empty()) {
    const std::size_t n = oAssembly.warnings.size();
    std::fprintf(stderr, "kelfea %s: %s: refused (--strict): %zu %s\n", iCommand, iPath.c_str(), n,
                 n == 1 ? "warning" : "warnings");
    return false;
  }
  return true;
}
