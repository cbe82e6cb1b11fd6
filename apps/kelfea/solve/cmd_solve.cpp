// kelfea solve MODEL.json [-o RESULTS.vtu] [--keep DIR] [--progress] [--json] [--ccx PATH]
// [--time-limit S] [--threads N]: writes the model as a deck, runs the solver on it in a work
// folder and reports what the results say, step by step.
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "KELFeaCcxDeck.h"
#include "KELFeaCcxResults.h"
#include "KELFeaCcxRun.h"
#include "KELFeaFileOutput.h"
#include "KELFeaResultsGrid.h"
#include "KELFeaSolveReport.h"
#include "KELFeaTool.h"
#include "KELFeaToolModel.h"

namespace fs = std::filesystem;

namespace {
// A solver that failed, or results that cannot be read: the model was fine, the run was not.
constexpr int kExitSolverFailed = 1;

// The time limit and the thread count are kept as text, so that Solve can check them itself and
// word its own message about them.
struct SolveArguments {
  std::string model;
  std::string vtu;
  std::string keep;
  std::string ccx;
  std::string timeLimit;
  std::string threads;
  bool progress = false;
  bool json = false;
};

// The work folder: the one of --keep, else a new temporary one that goes with this object.
class WorkFolder {
 public:
  WorkFolder() = default;
  // Only a folder made by mkdtemp is removed; the user's own folder is left with its files. The
  // error_code overload is used so that a failed removal does not throw out of the destructor.
  ~WorkFolder() {
    if (mTemporary && !mPath.empty()) {
      std::error_code ec;
      fs::remove_all(mPath, ec);
    }
  }
  // A copy would remove the same folder a second time, perhaps while the first object still needs
  // it.
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  bool Make(const std::string& iKeep, std::string& oError) {
    std::error_code ec;
    if (!iKeep.empty()) {
      fs::create_directories(iKeep, ec);
      if (ec) {
        oError = "--keep: cannot make the folder " + iKeep + ": " + ec.message();
        return false;
      }
      mPath = iKeep;
      return true;
    }
    // If the system names no temporary folder, /tmp is used. mkdtemp replaces the X's in the
    // string itself, so pattern must be writable and holds the real path afterwards.
    const fs::path base = fs::temp_directory_path(ec);
    std::string pattern = ((ec ? fs::path("/tmp") : base) / "kelfea-solve-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      oError = "cannot make a work folder in " + fs::path(pattern).parent_path().string() + ": " +
               std::strerror(errno);
      return false;
    }
    // The path and the temporary mark are set only once the folder exists, so after a failure the
    // destructor has nothing to remove.
    mPath = pattern;
    mTemporary = true;
    return true;
  }
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
  bool mTemporary = false;
};

// The job's name: the model file's, in the letters the solver takes in a file name without
// surprise.
std::string JobName(const std::string& iModel) {
  // "my part.v2.json" becomes "my_part_v2": the last extension goes, then blanks and dots turn
  // into underscores. The text is handled byte by byte, and the cast is needed because isalnum is
  // undefined for negative values.
  std::string job = fs::path(iModel).stem().string();
  for (char& c : job) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '_')
      c = '_';
  }
  return job.empty() ? "job" : job;
}

bool PositiveNumber(const std::string& iOption, const std::string& iText, bool iWhole,
                    double& oValue) {
  // An option that was not given is no error: the caller's value stays as it was.
  if (iText.empty())
    return true;
  size_t used = 0;
  double value = 0.0;
  try {
    value = std::stod(iText, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // Comparing used with the length refuses trailing text such as "10s". The range test is written
  // negated so that NaN fails as well, and it comes before the cast, which would be undefined for
  // huge values. For a whole number, 2.5 is cut to 2, differs and is refused.
  if (used == 0 || used != iText.size() || !(value > 0.0 && value < 1e9) ||
      (iWhole && value != static_cast<double>(static_cast<long long>(value)))) {
    std::fprintf(stderr, "kelfea solve: %s: '%s' is no %s\n", iOption.c_str(), iText.c_str(),
                 iWhole ? "whole number above 0" : "number of seconds above 0");
    return false;
  }
  oValue = value;
  return true;
}

void Progress(const KELFeaCcxProgress& iProgress) {
  // Increment 0 is reported as the start of a step. These lines go to standard error, which leaves
  // standard output to the report.
  if (iProgress.increment == 0)
    std::fprintf(stderr, "kelfea solve: step %d\n", iProgress.step);
  else
    std::fprintf(stderr, "kelfea solve: step %d, increment %d (attempt %d) %s, step time %g\n",
                 iProgress.step, iProgress.increment, iProgress.attempt,
                 iProgress.converged ? "converged" : "cut back", iProgress.stepTime);
}

int Solve(const SolveArguments& iArgs) {
  KELFeaToolPlaces places("solve");
  places.ReadModel(iArgs.model);
  if (!places.Write("-o", iArgs.vtu) || !places.WriteInto("--keep", iArgs.keep))
    return kKelfeaExitBadInput;
  // Zero stands for an option that was not given and is passed on to the runner like that.
  double timeLimit = 0.0, threads = 0.0;
  if (!PositiveNumber("--time-limit", iArgs.timeLimit, false, timeLimit) ||
      !PositiveNumber("--threads", iArgs.threads, true, threads))
    return kKelfeaExitBadInput;
  // A missing solver is said before the model is read and written out for it.
  std::string why;
  const std::string program = KELFeaFindCcx(iArgs.ccx, why);
  if (program.empty()) {
    std::fprintf(stderr, "kelfea solve: %s\n", why.c_str());
    return kExitSolverFailed;
  }
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(iArgs.model);
  if (!model)
    return kKelfeaExitBadInput;
  KELFeaDeck deck;
  try {
    deck = KELFeaWriteCcxDeck(*model);
  } catch (const KELFeaDeckError& e) {
    std::fprintf(stderr, "kelfea solve: %s (no deck written, nothing solved)\n", e.what());
    return kKelfeaExitBadInput;
  }
  for (const std::string& note : deck.notes)
    std::fprintf(stderr, "kelfea solve: %s\n", note.c_str());

  // The folder lives until Solve returns, so the results can be read from it after the run, and a
  // temporary one is removed on every return path below.
  WorkFolder work;
  if (!work.Make(iArgs.keep, why)) {
    std::fprintf(stderr, "kelfea solve: %s\n", why.c_str());
    return kKelfeaExitBadInput;
  }
  // The bolts' forces are read from the nodes beside their sections, which the deck is asked to
  // print.
  const std::vector<KELFeaBoltSection> sections = KELFeaAddBoltForcePrints(deck);
  const std::string job = JobName(iArgs.model);
  // The deck is written only now because the call above extends it; written earlier, it would lack
  // the lines that print the bolts' forces.
  if (!KELFeaWriteFile(work.Path() + "/" + job + ".inp", deck.text, &why)) {
    std::fprintf(stderr, "kelfea solve: %s\n", why.c_str());
    return kKelfeaExitBadInput;
  }
  KELFeaCcxRunOptions options;
  options.program = program;
  options.timeLimit = timeLimit;
  options.threads = static_cast<int>(threads);
  if (iArgs.progress)
    options.progress = Progress;
  const KELFeaCcxRunResult run = KELFeaRunCcx(work.Path(), job, options);
  // The solver's warnings are shown whatever the outcome: a deck it reads with a warning is one
  // it read otherwise than written.
  for (const std::string& warning : run.warnings)
    std::fprintf(stderr, "kelfea solve: ccx: %s\n", warning.c_str());
  const KELFeaUnitSystem units = KELFeaUnitSystemOf(model->LengthUnit());

  KELFeaCcxResults results;
  bool read = false;
  std::string unreadable;
  // Results are read only from a run that succeeded. If reading fails, the reason is kept aside
  // and put into the report once that exists.
  if (run.Succeeded()) {
    try {
      results = KELFeaReadCcxResults(work.Path(), job);
      read = true;
    } catch (const KELFeaCcxResultsError& e) {
      unreadable = e.what();
    }
  }
  // The report is made for failed runs too, with a null pointer in place of the results. The
  // checks below can then turn a success into a failure.
  KELFeaSolveReport report = KELFeaMakeSolveReport(deck, run, read ? &results : nullptr, sections);
  report.model = iArgs.model;
  report.units = units.known ? units.name : "";
  if (!unreadable.empty()) {
    report.succeeded = false;
    report.failure = "cannot read the solver's results: " + unreadable;
  }
  for (const KELFeaStepReport& s : report.steps) {
    // The first step that did not converge decides the message, since succeeded is false from then
    // on. If steps 2 and 3 are both unsolved, step 2 is named.
    if (report.succeeded && s.state != KELFeaStepReport::State::Converged) {
      report.succeeded = false;
      report.failure = "step \"" + s.scenario + "\" was not solved";
    }
  }
  if (!report.succeeded) {
    std::fprintf(stderr, "kelfea solve: %s\n", report.failure.c_str());
    for (size_t k = 1; k < run.errors.size(); ++k)
      std::fprintf(stderr, "kelfea solve: ccx: %s\n", run.errors[k].c_str());
    if (!iArgs.keep.empty())
      std::fprintf(stderr, "kelfea solve: the solver's files are in %s\n", iArgs.keep.c_str());
    // JSON goes to standard output even after a failure, so that a program reading it gets a
    // report either way; the text form goes to standard error.
    if (iArgs.json)
      std::fputs(KELFeaSolveReportJson(report).c_str(), stdout);
    else
      std::fputs(KELFeaSolveReportText(report).c_str(), stderr);
    return kExitSolverFailed;
  }
  // Steps are counted from 1 here, so the number of steps is the last step: three steps ask for
  // the fields of step 3. If the grid cannot be saved, the command ends before the report is
  // printed.
  if (!iArgs.vtu.empty() && !report.steps.empty() &&
      !KELFeaSaveResultsGrid(iArgs.vtu, deck, results.frd, static_cast<int>(report.steps.size()),
                             why)) {
    std::fprintf(stderr, "kelfea solve: %s\n", why.c_str());
    return kKelfeaExitBadInput;
  }
  std::fputs(
      iArgs.json ? KELFeaSolveReportJson(report).c_str() : KELFeaSolveReportText(report).c_str(),
      stdout);
  return 0;
}

KELFeaToolRun Define(CLI::App& ioCommand) {
  // The options write into this object when the command line is parsed, after Define has returned,
  // so it is held by a shared pointer that the returned function copies.
  auto args = std::make_shared<SolveArguments>();
  KELFeaToolArgument(ioCommand, "MODEL.json", args->model, "the model file");
  KELFeaToolOption(ioCommand, "-o", args->vtu,
                   "the last step's displacements and stresses on the mesh, as a VTK XML "
                   "unstructured grid (written only when every step converged)");
  KELFeaToolOption(ioCommand, "--keep", args->keep,
                   "run in this folder and keep the deck and the solver's files there (by "
                   "default a temporary folder, removed after the run)");
  KELFeaToolFlag(ioCommand, "--progress", args->progress,
                 "report each step and increment of the solver as it goes");
  KELFeaToolFlag(ioCommand, "--json", args->json, "the report as JSON on standard output");
  KELFeaToolOption(ioCommand, "--ccx", args->ccx,
                   "the solver program (default: KELFEA_CCX, else ccx on the PATH)");
  KELFeaToolOption(ioCommand, "--time-limit", args->timeLimit,
                   "seconds the solver may run before it is stopped (default: no limit)");
  KELFeaToolOption(ioCommand, "--threads", args->threads,
                   "threads the solver uses (default: OMP_NUM_THREADS as set, else 1)");
  return [args] { return Solve(*args); };
}

// The usage text here repeats the options bound in Define, so a change to one needs the same
// change to the other.
const KELFeaToolRegistration kSolve(
    {"solve",
     "solve MODEL.json [-o RESULTS.vtu] [--keep DIR] [--progress] [--json] [--ccx PATH] "
     "[--time-limit S] [--threads N]",
     "write the model as a CalculiX deck, solve it with ccx and report the results", &Define});
}  // namespace
