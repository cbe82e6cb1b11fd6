/*
 * Finds the CalculiX program, runs it on a job in a folder and gathers how the run went. The
 * solver's output comes through a pipe into a line scanner, which picks out errors, warnings and
 * step numbers, while the status file is read alongside for the rows of increments. Both feed the
 * progress callback and one result, whose message is composed last from the outcome and the
 * errors. The search for the program and the removal of old job files come before the start, since
 * the follower would otherwise report rows of an earlier run.
 */
#include "KELFeaCcxRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KELFeaCcxResults.h"

extern char** environ;

namespace {
// The check for a regular file matters because folders usually carry the execute bit too and would
// pass access() alone.
bool IsExecutableFile(const std::string& iPath) {
  struct stat st;
  return ::stat(iPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(iPath.c_str(), X_OK) == 0;
}

std::string Trimmed(const std::string& iText) {
  const size_t first = iText.find_first_not_of(" \t\r");
  // A blank line has no first character to keep; without this return, substr would be given npos
  // as its start and throw.
  if (first == std::string::npos)
    return "";
  return iText.substr(first, iText.find_last_not_of(" \t\r") - first + 1);
}

// Counts leading spaces only, so a line that starts with a tab has indent 0 and does not continue
// a message.
size_t Indent(const std::string& iLine) {
  size_t n = 0;
  while (n < iLine.size() && iLine[n] == ' ')
    ++n;
  return n;
}

// The environment of the solver: ours, with the thread counts it reads when asked for, and
// Fortran's output unbuffered, so that the step lines come when the step begins rather than in
// blocks long after.
std::vector<std::string> SolverEnvironment(int iThreads) {
  // The names kept here are those taken out of the inherited environment. With iThreads at 0 or
  // below, the thread variables are not among them, so the caller's own settings pass through.
  std::vector<std::string> names = {"GFORTRAN_UNBUFFERED_PRECONNECTED"};
  std::vector<std::string> set = {"GFORTRAN_UNBUFFERED_PRECONNECTED=y"};
  if (iThreads > 0) {
    for (const char* name : {"OMP_NUM_THREADS", "CCX_NPROC_STIFFNESS", "CCX_NPROC_RESULTS",
                             "CCX_NPROC_EQUATION_SOLVER"}) {
      names.emplace_back(name);
      set.push_back(std::string(name) + "=" + std::to_string(iThreads));
    }
  }
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // The "=" is part of the comparison, so OMP_NUM_THREADS=4 is replaced but a longer name that
    // merely begins the same way is kept. Dropping the old entry avoids two entries for one
    // variable, where the reader might take the inherited one.
    for (const std::string& name : names)
      replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced)
      env.push_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// Follows the status file as the solver writes it: whole rows only, each told once.
class StatusFollower {
 public:
  explicit StatusFollower(std::string iPath) : mPath(std::move(iPath)) {}

  // Reads what was added since the last call. After "row1\nro" the offset is 7, row1 is handled
  // and "ro" stays in mPending; the next call reads from byte 7 and completes it. A file that
  // cannot be opened yet is no error, as the solver creates it only some time after the start.
  void Poll(KELFeaCcxRunResult& ioResult, const KELFeaCcxRunOptions& iOptions) {
    std::ifstream in(mPath, std::ios::binary);
    if (!in)
      return;
    in.seekg(static_cast<std::streamoff>(mOffset));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    mPending += chunk;
    mOffset += chunk.size();
    size_t start = 0;
    for (size_t end; (end = mPending.find('\n', start)) != std::string::npos; start = end + 1) {
      KELFeaCcxIncrement row;
      // Headings and blank lines are passed over here; their text is still consumed by the erase
      // below.
      if (!KELFeaParseCcxStaRow(mPending.substr(start, end - start), row))
        continue;
      ioResult.increments.push_back(row);
      if (iOptions.progress)
        iOptions.progress({row.step, row.increment, row.attempt, row.converged, row.stepTime});
    }
    mPending.erase(0, start);
  }

 private:
  std::string mPath;
  size_t mOffset = 0;
  std::string mPending;
};

// The steady clock keeps the time limit and the reported seconds unaffected by changes of the
// system time.
double Since(std::chrono::steady_clock::time_point iStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - iStart).count();
}

// Composes the one-line message from a result whose outcome, signal, errors and exit status are
// already set. A signal or the time limit comes first, then the first error the solver printed,
// even if it exited with 0, then a nonzero exit status. An empty string means none of these
// applied.
std::string Describe(const KELFeaCcxRunResult& iResult, const std::string& iProgram,
                     double iTimeLimit) {
  switch (iResult.outcome) {
    case KELFeaCcxRunResult::Outcome::Signalled:
      return iProgram + " was ended by signal " + std::to_string(iResult.signal) + " (" +
             strsignal(iResult.signal) + ")";
    case KELFeaCcxRunResult::Outcome::TimedOut: {
      char limit[32];
      std::snprintf(limit, sizeof limit, "%g", iTimeLimit);
      return iProgram + " was stopped after the time limit of " + limit + " s";
    }
    default:
      break;
  }
  if (!iResult.errors.empty())
    return iResult.errors.front();
  if (iResult.exitStatus != 0)
    return iProgram + " failed with exit status " + std::to_string(iResult.exitStatus);
  return "";
}
}  // namespace

// Takes one line without its newline. A nonempty mMessage marks a message still open: "*ERROR in
// x" followed by "     bad node" becomes "*ERROR in x bad node". A blank line, a less indented one
// or one starting with "*" closes it and is then looked at in its own right.
void KELFeaCcxOutputScanner::Line(const std::string& iLine) {
  const std::string text = Trimmed(iLine);
  // A message goes on over the lines indented deeper than the solver's ordinary lines.
  if (!mMessage.empty() && !text.empty() && Indent(iLine) >= 3 && text[0] != '*') {
    mMessage += " " + text;
    return;
  }
  Finish();
  if (text.compare(0, 6, "*ERROR") == 0) {
    mMessage = text;
    mError = true;
  } else if (text.compare(0, 8, "*WARNING") == 0) {
    mMessage = text;
    mError = false;
  } else if (text.compare(0, 5, "STEP ") == 0) {
    // atoi skips the padding before the number, so "STEP    2" gives 2. The step only ever rises;
    // a repeated or lower number changes nothing.
    const int step = std::atoi(text.c_str() + 5);
    if (step > lastStep)
      lastStep = step;
  }
}

// Files the open message under errors or warnings. It must also be called after the last line, or
// a message at the very end of the output would be lost.
void KELFeaCcxOutputScanner::Finish() {
  if (mMessage.empty())
    return;
  (mError ? errors : warnings).push_back(mMessage);
  mMessage.clear();
}

// Returns the path of the solver, or an empty string with the reason in oError. The argument goes
// before KELFEA_CCX, an empty variable counts as unset, and "ccx" is the fallback. A name with a
// slash is taken as a path and not searched for.
std::string KELFeaFindCcx(const std::string& iProgram, std::string& oError) {
  std::string program = iProgram;
  if (program.empty()) {
    const char* env = std::getenv("KELFEA_CCX");
    program = env != nullptr && *env ? env : "ccx";
  }
  if (program.find('/') != std::string::npos) {
    if (IsExecutableFile(program))
      return program;
    struct stat st;
    oError = ::stat(program.c_str(), &st) != 0 ? "the solver " + program + " does not exist"
             : S_ISDIR(st.st_mode)             ? "the solver " + program + " is a folder"
                                               : "the solver " + program + " is not executable";
    return "";
  }
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "";
  size_t start = 0;
  // The "<=" lets an empty last entry count: for "/usr/bin:" the second round starts at 9, the
  // length of the string, and looks in ".". An empty entry means the current folder, as in the
  // shell.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos)
      end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    if (const std::string candidate = folder + "/" + program; IsExecutableFile(candidate))
      return candidate;
    start = end + 1;
  }
  oError = "the solver " + program +
           " is not on the PATH (install calculix-ccx, or give it with --ccx or KELFEA_CCX)";
  return "";
}

// Blocks until the run ends, calling the progress callback on this thread. If the solver cannot be
// found or started, the result comes back early with only its message, and the program if found,
// filled in.
KELFeaCcxRunResult KELFeaRunCcx(const std::string& iFolder, const std::string& iJob,
                                const KELFeaCcxRunOptions& iOptions) {
  KELFeaCcxRunResult result;
  std::string why;
  const std::string program = KELFeaFindCcx(iOptions.program, why);
  if (program.empty()) {
    result.message = why;
    return result;
  }
  result.program = program;
  // The files an earlier run of the job left would be read as this run's (a kept folder run
  // again): they go first.
  for (const char* extension : {".sta", ".dat", ".frd", ".cvg", ".12d"})
    ::unlink((iFolder + "/" + iJob + extension).c_str());
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the solver; the copies made as its
  // outputs stay open. The parent closes its write end after the start, since read would otherwise
  // never report end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.message = std::string("cannot start ") + program + ": " + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order. Input from /dev/null means the solver cannot wait
  // on the terminal, and both outputs share one pipe so their text arrives in the order written.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, iFolder.c_str());
  // The signals the tool ignores or handles stay its own: the solver starts with the defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // envp holds pointers into these strings, so env must stay alive and unchanged until the solver
  // is started.
  const std::vector<std::string> env = SolverEnvironment(iOptions.threads);
  std::vector<char*> envp;
  for (const std::string& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string argv0 = program, flag = "-i", job = iJob;
  char* argv[] = {argv0.data(), flag.data(), job.data(), nullptr};

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  // posix_spawn returns the error number itself, which is why the message below uses spawned and
  // not errno.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    result.message = "cannot start " + program + " in " + iFolder + ": " + std::strerror(spawned);
    return result;
  }

  KELFeaCcxOutputScanner scanner;
  StatusFollower status(iFolder + "/" + iJob + ".sta");
  std::string partial;
  bool timedOut = false;
  bool reaped = false;
  int wstatus = 0;
  char buffer[65536];
  // What was read: kept, and scanned line by line; a new step is told once the rows of the
  // status file before it are.
  auto take = [&](size_t iBytes) {
    result.output.append(buffer, iBytes);
    partial.append(buffer, iBytes);
    size_t from = 0;
    for (size_t end; (end = partial.find('\n', from)) != std::string::npos; from = end + 1) {
      // A read may end inside a line: from "STEP 1\nSTE" the first line is scanned and "STE" waits
      // in partial. When lastStep changes, the status file is polled first, so rows of the
      // previous step are reported before the new step, which is told with increment 0.
      const int before = scanner.lastStep;
      scanner.Line(partial.substr(from, end - from));
      if (scanner.lastStep != before && iOptions.progress) {
        status.Poll(result, iOptions);
        iOptions.progress({scanner.lastStep, 0, 0, false, 0.0});
      }
    }
    partial.erase(0, from);
  };
  for (;;) {
    // The wait is capped so that the status file is still looked at about five times a second
    // while the solver prints nothing.
    int waitMs = 200;
    if (iOptions.timeLimit > 0.0) {
      const double left = iOptions.timeLimit - Since(start);
      if (left <= 0.0) {
        // Asked to stop first; a solver that does not stop within a second is killed.
        timedOut = true;
        ::kill(pid, SIGTERM);
        pollfd p{fds[0], POLLIN, 0};
        for (int k = 0; k < 10 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++k)
          ::poll(&p, 0, 100);
        ::kill(pid, SIGKILL);
        break;
      }
      waitMs = std::min(waitMs, static_cast<int>(left * 1000.0) + 1);
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready < 0 && errno == EINTR)
      continue;
    // With reaped set, the exit status is already in wstatus and the wait after the loop is
    // skipped. The pipe is made nonblocking so that the read fails once it is empty, where it
    // would otherwise hang on the writer still holding it.
    if (ready == 0 && ::waitpid(pid, &wstatus, WNOHANG) == pid) {
      // The solver is gone while something it started still holds the pipe: what it wrote is
      // read, and the run ends with it.
      reaped = true;
      ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
      for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        take(static_cast<size_t>(n));
      break;
    }
    if (ready > 0) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;  // every writer of the pipe has gone
      take(static_cast<size_t>(n));
    }
    status.Poll(result, iOptions);
  }
  ::close(fds[0]);
  // Output that ends without a newline leaves its last line here; it has to be scanned before
  // Finish closes the open message.
  if (!partial.empty())
    scanner.Line(partial);
  scanner.Finish();
  // The pipe can close before the solver has exited, so its status is waited for here; only a wait
  // interrupted by a signal is repeated.
  while (!reaped && ::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.seconds = Since(start);
  // Picks up rows written after the last poll in the loop, now that the solver's output has ended.
  status.Poll(result, iOptions);
  result.errors = std::move(scanner.errors);
  result.warnings = std::move(scanner.warnings);
  result.lastStep = scanner.lastStep;
  // The status file may show a later step than the printed output did, so the higher of the two
  // counts.
  for (const KELFeaCcxIncrement& row : result.increments)
    result.lastStep = std::max(result.lastStep, row.step);
  if (timedOut) {
    result.outcome = KELFeaCcxRunResult::Outcome::TimedOut;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  } else if (WIFSIGNALED(wstatus)) {
    result.outcome = KELFeaCcxRunResult::Outcome::Signalled;
    result.signal = WTERMSIG(wstatus);
  } else {
    result.outcome = KELFeaCcxRunResult::Outcome::Exited;
    result.exitStatus = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  // Comes last because it reads the outcome, signal, exit status and errors set above.
  result.message = Describe(result, program, iOptions.timeLimit);
  return result;
}
