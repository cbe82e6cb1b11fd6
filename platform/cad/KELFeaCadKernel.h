// What the STEP import's parts share below KELFeaImportStep: the kernel's work, which runs in a
// reader process of its own (KELFeaCadReader.cpp), and the scan of the file's text that comes
// before it. Private to platform/cad: nothing here is installed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KELFeaCadImport.h"

// The line of every entity instance "#N=" of a STEP file, so that a report about an entity can
// name the line where the file defines it.
class KELFeaStepLines {
 public:
  void Add(long long iId, int iLine);
  // The line of #iId; 0 when the file does not define it.
  int Line(long long iId) const;

 private:
  std::vector<std::pair<long long, int>> lines_;  // in file order; ids mostly ascend
  bool sorted_ = true;
  mutable bool ready_ = true;
  mutable std::vector<std::pair<long long, int>> byId_;
};

// Reads the whole STEP text once: refuses NaN and infinity tokens, reals beyond the range of a
// double and integers beyond 32 bits, each with "PATH:LINE: ...", before the kernel's parser
// sees them (it turns them into values that its algorithms do not survive), and notes the line
// of every entity. E_FAIL with oError set, or S_OK.
HRESULT KELFeaScanStepText(const std::string& iPath, KELFeaStepLines& oLines, std::string* oError);

// The largest number of triangles an import may make, over all parts as placed, unless
// KELFEA_STEP_TRIANGLES sets another.
inline constexpr double kKELFeaCadTriangleLimit = 20.0e6;

// What the kernel's work is given besides the caller's options.
struct KELFeaCadKernelJob {
  double unit = 1.0;        // metres per model unit
  double deflection = 0.0;  // linear deflection in model units
  const KELFeaStepLines* lines = nullptr;
  // The largest number of triangles the mesh may have, over all parts as placed.
  double triangleLimit = kKELFeaCadTriangleLimit;
  // Called between the phases with "read", "transfer" and "mesh" (the test faults hook in there).
  std::function<void(const char*)> phase;
  // Called with a whole result (S_OK or S_FALSE) while the kernel still holds the file's model,
  // its document and its meshes. The reader process hands the result over there and ends: letting
  // all that go would only delay the caller, by a few milliseconds for a small file.
  std::function<void(HRESULT, const KELFeaCadAssembly&)> handOver;
};

// The kernel's whole import: read, transfer, names, the triangle estimate, meshing and the copy
// out, as KELFeaImportStep describes it, in the calling process; it throws what the kernel
// throws. Runs in the reader process.
HRESULT KELFeaCadKernelImport(const std::string& iPath, const KELFeaCadImportOptions& iOptions,
                              const KELFeaCadKernelJob& iJob, KELFeaCadAssembly& oAssembly,
                              std::string* oError);

// KELFeaImportStep with the kernel's work in the calling process, as it ran before the reader
// process: for the benchmark that weighs what that process costs, never for a file from outside
// (a crash of the kernel ends the caller).
KELFEA_CAD_EXPORT HRESULT KELFeaCadImportInProcess(const std::string& iPath,
                                                   const KELFeaCadImportOptions& iOptions,
                                                   KELFeaCadAssembly& oAssembly,
                                                   std::string* oError = nullptr);

// A name or one-line text as the model keeps it: white space folded, "NONE" as none.
std::string KELFeaCadCleanName(const std::string& iName);

// A text of the kernel (an exception's message, its parser's or checker's complaint) in the
// tool's words: heap addresses and the kernel's class and routine names dropped, the meaningful
// part kept, and the kind of a known kernel exception (iKind, its type name, or named in the
// text) said in plain words first: "Standard_ConstructionError: gp_Dir() - input vector has zero
// norm" -> "a shape could not be built (input vector has zero norm)". Never empty.
KELFEA_CAD_EXPORT std::string KELFeaCadKernelWords(const std::string& iText,
                                                   const std::string& iKind = std::string());

// The bounds on the reader process: wall-clock seconds and the address space it may add, from
// KELFEA_STEP_TIME (seconds) and KELFEA_STEP_MEMORY (MiB); and on the mesh, the triangles the
// estimate before meshing may reach (KELFEA_STEP_TRIANGLES).
struct KELFeaCadBudgets {
  double seconds = 600.0;
  double mebibytes = 0.0;
  double triangles = kKELFeaCadTriangleLimit;
  bool memoryFromEnvironment = false;
};
// The budgets from the environment, or their defaults; E_INVALIDARG with words for a value that
// is no positive number.
HRESULT KELFeaCadReadBudgets(KELFeaCadBudgets& oBudgets, std::string* oError);

// Runs KELFeaCadKernelImport in a reader process of its own and builds oAssembly from what it
// hands back; a reader that crashes, runs past its budgets or ends without a whole result gives
// E_FAIL with "PATH: the STEP reader failed on this file (...)". Calls the caller's progress
// callback here, in the calling thread, and lets what it throws pass.
HRESULT KELFeaCadReadInReader(const std::string& iPath, const KELFeaCadImportOptions& iOptions,
                              const KELFeaCadKernelJob& iJob, const KELFeaCadBudgets& iBudgets,
                              KELFeaCadAssembly& oAssembly, std::string* oError);
