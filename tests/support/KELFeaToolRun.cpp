/*
 * Starts the tool as a child process and gathers its exit status, output and error text. Input and
 * output go through files in the scratch directory, while error text is read from a pipe until its
 * end, and then the child is waited for. The shorter overload fills in the options and calls the
 * full one. Runs that share a scratch directory overwrite each other's files.
 */
#include "KELFeaToolRun.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

fs::path KELFeaToolPath() {
  if (const char* path = std::getenv("KELFEA_TOOL"))
    return path;
  return KELFEA_TOOL_PATH;
}

fs::path KELFeaSourcePath(const std::string& iRelative) {
  const char* root = std::getenv("KELFEA_SOURCE_DIR");
  return fs::path(root != nullptr ? root : ".") / iRelative;
}

std::string KELFeaReadFile(const fs::path& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

KELFeaToolResult KELFeaRunTool(const std::vector<std::string>& iArgs, const fs::path& iScratch,
                               const KELFeaToolRunOptions& iOptions) {
  fs::create_directories(iScratch);
  const fs::path in = iScratch / "tool-stdin.txt";
  const fs::path out =
      iOptions.stdoutPath != nullptr ? *iOptions.stdoutPath : iScratch / "tool-stdout.txt";
  // The temporary stream is closed at the end of this statement, so the input is complete on disk
  // before the child opens it.
  std::ofstream(in, std::ios::binary) << iOptions.input;
  const std::string tool = KELFeaToolPath().string();
  std::vector<std::string> args{tool};
  args.insert(args.end(), iArgs.begin(), iArgs.end());
  // The pointers lead into the strings of args, which must not change or go away before the exec.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  KELFeaToolResult result;
  // Standard error comes through a pipe, so that a file size limit of the tool's leaves its
  // messages whole.
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0)
    return result;
  // Everything the child needs is made before the fork: after it, only calls that are safe
  // between fork and exec.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fds[3] = {::open(in.c_str(), O_RDONLY),
                        ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), err[1]};
    for (int fd = 0; fd < 3; ++fd) {
      // dup2 clears close-on-exec on the copy, so descriptors 0 to 2 survive the exec while the
      // pipe's own ends do not. A failed step ends the child with 127, as a failed exec does.
      if (fds[fd] < 0 || ::dup2(fds[fd], fd) < 0)
        ::_exit(127);
      ::close(fds[fd]);
    }
    // Both the ignored signal and the limit carry over the exec into the tool.
    if (iOptions.fileSizeLimit >= 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(iOptions.fileSizeLimit),
                         static_cast<rlim_t>(iOptions.fileSizeLimit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        ::_exit(127);
    }
    ::execve(tool.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  ::close(err[1]);
  char chunk[4096];
  // The read gives 0 once no process holds the write end, which is why the parent closes its own
  // copy first. An interrupted read is tried again.
  for (ssize_t n; (n = ::read(err[0], chunk, sizeof chunk)) != 0;) {
    if (n > 0)
      result.err.append(chunk, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  ::close(err[0]);
  if (pid > 0) {
    int status = 0;
    // A tool ended by signal 9 gives 128 + 9 = 137.
    if (::waitpid(pid, &status, 0) == pid)
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (iOptions.stdoutPath == nullptr)
    result.out = KELFeaReadFile(out);
  return result;
}

KELFeaToolResult KELFeaRunTool(const std::vector<std::string>& iArgs, const fs::path& iScratch,
                               const std::string& iInput, const fs::path* iStdout) {
  KELFeaToolRunOptions options;
  options.input = iInput;
  options.stdoutPath = iStdout;
  return KELFeaRunTool(iArgs, iScratch, options);
}
