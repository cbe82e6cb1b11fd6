// Running the solver (ccx) on a deck in a work folder, as a separate process.
//
// The program is started without a shell, from an argument vector, so that the job name and the
// folder are never read as a command line. Its output (standard output and standard error, in
// one stream) is read as it comes: kept whole for the report, searched for the solver's own error
// and warning messages, and, with the status file the solver keeps beside the job, turned into
// progress per step and increment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KELFeaPlatform_export.h"

// One row of the solver's status file (JOB.sta): an attempt at an increment of a step.
struct KELFeaCcxIncrement {
  int step = 0;
  int increment = 0;
  int attempt = 0;
  bool converged = true;  // false for an attempt the solver cut back ("1U")
  int iterations = 0;
  double totalTime = 0.0;
  double stepTime = 0.0;
  double incrementTime = 0.0;
};

// What the progress callback is told: a step begins (increment 0), or an attempt at an increment
// ended, converged or cut back.
struct KELFeaCcxProgress {
  int step = 0;
  int increment = 0;
  int attempt = 0;
  bool converged = false;
  double stepTime = 0.0;
};

struct KELFeaCcxRunOptions {
  // The solver: a path, or a name looked up on the PATH; empty for KELFEA_CCX, else "ccx".
  std::string program;
  // Seconds the solver may take before it is stopped (0: no limit).
  double timeLimit = 0.0;
  // Threads the solver uses, given through OMP_NUM_THREADS and the solver's CCX_NPROC_*
  // variables; 0 keeps what the environment says (the solver's default is 1).
  int threads = 0;
  // Called on the caller's thread as the run goes.
  std::function<void(const KELFeaCcxProgress&)> progress;
};

struct KELFeaCcxRunResult {
  enum class Outcome {
    NotStarted,  // the program is missing, not executable, or could not be started
    Exited,      // ended by itself: see exitStatus and errors
    Signalled,   // ended by a signal it did not expect (killed)
    TimedOut     // stopped after the time limit
  };
  Outcome outcome = Outcome::NotStarted;
  std::string program;  // the program run, as found
  int exitStatus = -1;
  int signal = 0;
  std::string output;                          // everything the solver printed
  std::vector<std::string> errors;             // its "*ERROR ..." messages, each on one line
  std::vector<std::string> warnings;           // its "*WARNING ..." messages
  std::vector<KELFeaCcxIncrement> increments;  // the status file's rows, in order
  int lastStep = 0;                            // the highest step the solver began
  double seconds = 0.0;                        // wall time of the run
  std::string message;  // why it failed, in words; empty for a run that succeeded

  // The solver ended by itself with status 0 and without an error message (it reports some
  // failures, such as a deck it cannot open, with status 0).
  bool Succeeded() const { return message.empty(); }
};

// The program that iProgram (empty: KELFEA_CCX, else "ccx") names: a name without a slash is
// looked up on the PATH. Empty with the reason in oError when it is missing or not executable.
KELFEA_PLATFORM_EXPORT std::string KELFeaFindCcx(const std::string& iProgram, std::string& oError);

// Runs the solver on iFolder/iJob.inp in iFolder and waits for it. Never throws for what the
// solver does; the result says how it went.
KELFEA_PLATFORM_EXPORT KELFeaCcxRunResult KELFeaRunCcx(const std::string& iFolder,
                                                       const std::string& iJob,
                                                       const KELFeaCcxRunOptions& iOptions = {});

// Reads the messages of the solver's output: each "*ERROR" or "*WARNING" line with the indented
// lines that continue it, joined into one line. Used by KELFeaRunCcx on what it reads.
class KELFEA_PLATFORM_EXPORT KELFeaCcxOutputScanner {
 public:
  // One line of the output, without its line end.
  void Line(const std::string& iLine);
  // Ends the message in progress, if any.
  void Finish();

  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  int lastStep = 0;  // from the "STEP N" lines

 private:
  std::string mMessage;
  bool mError = false;
};
