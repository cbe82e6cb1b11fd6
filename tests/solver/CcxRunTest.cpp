// The runner's paths: a solver that is missing, one that fails, one that is killed or takes too
// long, and the solver's own messages and progress.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CcxTestSupport.h"
#include "KELFeaCcxRun.h"

namespace {
using Outcome = KELFeaCcxRunResult::Outcome;

// Checks how a solver run is started, followed and judged. Some tests run ccx itself on a
// cantilever deck, for its real messages, steps and increments; others put a short shell script in
// its place, to get endings that ccx does not give on demand. In both, the result keeps how the
// process ended apart from whether the run succeeded: a process that exits with status 0 has still
// failed if it printed an error. The message gives the reason in one line, and the tests compare
// its exact words, so rewording one in the runner means changing it here.
class CcxRunTest : public CcxTest {};

TEST_F(CcxRunTest, SolvesAndFollowsEveryStepAndIncrement) {
  CcxCantilever beam;
  beam.loads = {100.0, 200.0};
  beam.nonlinear = true;
  beam.increments = 2;
  Write("beam.inp", beam.Deck());
  std::vector<KELFeaCcxProgress> told;
  KELFeaCcxRunOptions options;
  // The callback fills a local vector by reference, so the vector is declared before the options
  // and outlives the run.
  options.progress = [&](const KELFeaCcxProgress& p) { told.push_back(p); };
  const KELFeaCcxRunResult run = KELFeaRunCcx(folder_, "beam", options);
  ASSERT_TRUE(run.Succeeded()) << run.message << "\n" << run.output;
  EXPECT_EQ(run.outcome, Outcome::Exited);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(run.lastStep, 2);
  // Two steps of two increments give four rows, against six progress calls, because the start of a
  // step is told as well but is no row.
  ASSERT_EQ(run.increments.size(), 4u);
  EXPECT_EQ(run.increments.back().step, 2);
  EXPECT_EQ(run.increments.back().increment, 2);
  EXPECT_NE(run.output.find("Job finished"), std::string::npos);
  // Each step's beginning, then its increments, in order.
  std::vector<std::pair<int, int>> seen;
  for (const KELFeaCcxProgress& p : told)
    seen.emplace_back(p.step, p.increment);
  // Increment 0 stands for the beginning of a step, before any increment of it is done.
  const std::vector<std::pair<int, int>> expected = {{1, 0}, {1, 1}, {1, 2},
                                                     {2, 0}, {2, 1}, {2, 2}};
  EXPECT_EQ(seen, expected);
  ExpectNoReports();
}

// Missing, not executable, a folder: said in words before anything runs.
TEST_F(CcxRunTest, MissingSolverIsNamed) {
  // A file that exists but was written without the right to execute, to tell that case from a
  // missing one.
  const std::string plain = Write("not-executable", "#!/bin/sh\n");
  struct Case {
    std::string program;
    std::string message;
  };
  // A program with a slash is taken as a path and checked where it is; the bare name is looked up
  // on the PATH, and its message says how to supply a solver.
  const std::vector<Case> cases = {
      {folder_ + "/nothing-here", "the solver " + folder_ + "/nothing-here does not exist"},
      {plain, "the solver " + plain + " is not executable"},
      {folder_, "the solver " + folder_ + " is a folder"},
      {"kelfea-no-such-solver",
       "the solver kelfea-no-such-solver is not on the PATH (install calculix-ccx, or give it "
       "with --ccx or KELFEA_CCX)"},
  };
  for (const Case& c : cases) {
    KELFeaCcxRunOptions options;
    options.program = c.program;
    // No deck is written for this job: the outcome must be decided before one is needed.
    const KELFeaCcxRunResult run = KELFeaRunCcx(folder_, "job", options);
    EXPECT_EQ(run.outcome, Outcome::NotStarted) << c.program;
    EXPECT_FALSE(run.Succeeded());
    EXPECT_EQ(run.message, c.message);
  }
  ExpectNoReports();
}

TEST_F(CcxRunTest, SolverFromTheEnvironmentWhenNoneIsGiven) {
  const std::string fake = FakeSolver("my-ccx", "echo ran");
  ::setenv("KELFEA_CCX", fake.c_str(), 1);
  std::string why;
  // An empty name asks for the default, where the variable comes first. The answer is kept and the
  // variable removed before the checks, as the search below must run without it.
  const std::string found = KELFeaFindCcx("", why);
  ::unsetenv("KELFEA_CCX");
  EXPECT_EQ(found, fake);
  // Without the variable the search falls back to ccx on the PATH. Only the last part of the path
  // is compared, as the folder depends on the machine.
  EXPECT_EQ(KELFeaFindCcx("", why).substr(KELFeaFindCcx("", why).rfind('/') + 1), "ccx");
  ExpectNoReports();
}

// The beam has no supports, so the solver starts step 1 and gives up. The process ends by itself
// with a status other than 0, and the first error it printed becomes the message in place of a
// text about the status.
TEST_F(CcxRunTest, UnsupportedModelFailsWithTheSolversWords) {
  CcxCantilever beam;
  beam.supported = false;
  beam.nonlinear = true;
  Write("free.inp", beam.Deck());
  const KELFeaCcxRunResult run = KELFeaRunCcx(folder_, "free");
  EXPECT_FALSE(run.Succeeded());
  EXPECT_EQ(run.outcome, Outcome::Exited);
  EXPECT_NE(run.exitStatus, 0);
  ASSERT_FALSE(run.errors.empty()) << run.output;
  EXPECT_EQ(run.message, run.errors.front());
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(run.message.rfind("*ERROR", 0), 0u);
  EXPECT_EQ(run.lastStep, 1);
  // The list may be empty, which also passes; what matters is that no row claims to have
  // converged.
  for (const KELFeaCcxIncrement& row : run.increments)
    EXPECT_FALSE(row.converged);
  ExpectNoReports();
}

// A deck the solver refuses: its messages, continuation lines joined, and a message that
// comes with exit status 0 still fails the run.
TEST_F(CcxRunTest, ErrorLinesAreCollectedWhole) {
  CcxCantilever beam;
  std::string deck = beam.Deck();
  // 26 is the length of the text searched for, and the new text is as long, so the rest of the
  // line stays. If the deck no longer held it, find would give npos and replace would throw.
  deck.replace(deck.find("*SOLID SECTION, ELSET=EALL"), 26, "*SOLID SECTION, ELSET=NOPE");
  Write("bad.inp", deck);
  const KELFeaCcxRunResult run = KELFeaRunCcx(folder_, "bad");
  EXPECT_FALSE(run.Succeeded());
  ASSERT_FALSE(run.errors.empty());
  EXPECT_EQ(run.errors.front(),
            "*ERROR reading *SOLID SECTION: element set NOPE has not yet been defined.");

  // No deck of this name exists. The solver says so but exits with 0, so the failure can be known
  // only from its output.
  const KELFeaCcxRunResult none = KELFeaRunCcx(folder_, "no-such-job");
  EXPECT_EQ(none.exitStatus, 0);
  EXPECT_FALSE(none.Succeeded());
  EXPECT_EQ(none.message, "*ERROR in readinput: cannot open file no-such-job.inp");
  ExpectNoReports();
}

// A warning is collected and does not fail the run. The 13 characters replaced are the keyword
// line, 8 with its newline, and the data line '1, 1', 5 with its own; only the keyword goes back
// in.
TEST_F(CcxRunTest, WarningsAreCollected) {
  CcxCantilever beam;
  beam.nonlinear = true;
  std::string deck = beam.Deck();
  // A non-linear step without its increments: the solver takes defaults and warns.
  deck.replace(deck.find("*STATIC\n1, 1\n"), 13, "*STATIC\n");
  Write("warn.inp", deck);
  const KELFeaCcxRunResult run = KELFeaRunCcx(folder_, "warn");
  EXPECT_TRUE(run.Succeeded()) << run.message;
  ASSERT_EQ(run.warnings.size(), 1u) << run.output;
  EXPECT_EQ(run.warnings[0],
            "*WARNING reading *STATIC: a nonlinear analysis is requested but no time increment "
            "nor step is specified the defaults (1,1) are used");
  ExpectNoReports();
}

TEST_F(CcxRunTest, KilledSolverIsNoSuccess) {
  KELFeaCcxRunOptions options;
  // The script announces step 1 and then kills its own shell, $$ being that shell's process id.
  // The step must still be known afterwards, so output from before the death has to be read.
  options.program = FakeSolver("dying-ccx", "echo ' STEP            1'\nkill -9 $$");
  const KELFeaCcxRunResult run = KELFeaRunCcx(folder_, "job", options);
  EXPECT_EQ(run.outcome, Outcome::Signalled);
  EXPECT_EQ(run.signal, 9);
  EXPECT_FALSE(run.Succeeded());
  EXPECT_EQ(run.message, options.program + " was ended by signal 9 (Killed)");
  EXPECT_EQ(run.lastStep, 1);
  ExpectNoReports();
}

TEST_F(CcxRunTest, TimeLimitStopsTheSolver) {
  KELFeaCcxRunOptions options;
  // With exec the sleep takes the place of the shell. Otherwise it would be a child that could
  // outlive the stopped shell and hold its output open.
  options.program = FakeSolver("slow-ccx", "exec sleep 30");
  options.timeLimit = 0.3;
  const KELFeaCcxRunResult run = KELFeaRunCcx(folder_, "job", options);
  EXPECT_EQ(run.outcome, Outcome::TimedOut);
  EXPECT_FALSE(run.Succeeded());
  // Far above the limit of 0.3 s, to allow for a slow machine, and far below the 30 s of the
  // sleep, so it shows that the solver was not waited for.
  EXPECT_LT(run.seconds, 5.0);
  EXPECT_EQ(run.message, options.program + " was stopped after the time limit of 0.3 s");
  ExpectNoReports();
}

// The job name and folder reach the solver as they are, never through a shell; the thread
// count through the variables the solver reads.
TEST_F(CcxRunTest, ArgumentsAndEnvironmentReachTheSolverAsGiven) {
  KELFeaCcxRunOptions options;
  // The script prints its first two arguments between bars, then the folder it runs in, then both
  // thread variables.
  options.program = FakeSolver(
      "echo-ccx",
      "printf '%s|%s|' \"$1\" \"$2\"; pwd; echo \"$OMP_NUM_THREADS $CCX_NPROC_EQUATION_SOLVER\"");
  options.threads = 3;
  // Passed through a shell, this name would be split at the semicolon and leave a file called
  // injected in the folder.
  const std::string job = "a job; touch injected";
  const KELFeaCcxRunResult run = KELFeaRunCcx(folder_, job, options);
  EXPECT_TRUE(run.Succeeded()) << run.message;
  // The job arrives as one argument after -i, blank and semicolon included, and the one thread
  // count fills both variables.
  EXPECT_EQ(run.output, "-i|" + job + "|" + folder_ + "\n3 3\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/injected"));
  ExpectNoReports();
}

// A folder run in before: the status file of that run is not taken for this one's.
TEST_F(CcxRunTest, FilesOfAnEarlierRunAreNotRead) {
  // A well-formed row, so that it would show up as an increment if the old file were read.
  Write("job.sta", "     1          1     1     1  0.100000E+01  0.100000E+01  0.100000E+01\n");
  Write("job.frd", "earlier\n");
  KELFeaCcxRunOptions options;
  // This solver writes nothing, so anything found after the run is left from before it.
  options.program = FakeSolver("quiet-ccx", "exit 0");
  const KELFeaCcxRunResult run = KELFeaRunCcx(folder_, "job", options);
  EXPECT_TRUE(run.Succeeded());
  EXPECT_TRUE(run.increments.empty());
  // The old results are removed, not just passed over, so a later reader cannot take them for this
  // run's.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/job.frd"));
  ExpectNoReports();
}

TEST_F(CcxRunTest, FailingExitStatusWithoutMessage) {
  KELFeaCcxRunOptions options;
  // With no error line in the output to quote, the message falls back to the program and its exit
  // status.
  options.program = FakeSolver("failing-ccx", "exit 3");
  const KELFeaCcxRunResult run = KELFeaRunCcx(folder_, "job", options);
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_EQ(run.message, options.program + " failed with exit status 3");
  ExpectNoReports();
}
}  // namespace
