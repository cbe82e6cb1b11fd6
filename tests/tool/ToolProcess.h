// The tool run as a process that a test can hold, signal or confine: in a working folder of the
// test's, with variables added to its environment and a file size limit whose signal is left at
// its default, as a shell would leave it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "KELFeaToolRun.h"

extern char** environ;

namespace tool_test {

struct ToolProcessOptions {
  std::filesystem::path folder;          // the working folder
  std::vector<std::string> environment;  // "NAME=value", added to the test's own
  std::filesystem::path input = "/dev/null";
  std::filesystem::path output;  // standard output; a file of the folder when empty
  long long fileSizeLimit = -1;  // bytes; SIGXFSZ stays at its default
};

struct ToolProcess {
  pid_t pid = -1;
  std::filesystem::path out, err;
};

// Starts "kelfea ARGS..."; standard output and error go to files of the folder.
inline ToolProcess StartTool(const std::vector<std::string>& iArgs,
                             const ToolProcessOptions& iOptions) {
  ToolProcess process;
  process.out = iOptions.output.empty() ? iOptions.folder / "tool-stdout.txt" : iOptions.output;
  process.err = iOptions.folder / "tool-stderr.txt";
  std::vector<std::string> args{KELFeaToolPath().string()};
  args.insert(args.end(), iArgs.begin(), iArgs.end());
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = iOptions.environment;
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e)
    envp.push_back(*e);
  for (std::string& v : variables)
    envp.push_back(v.data());
  envp.push_back(nullptr);
  // Everything the child needs is made before the fork: after it, only calls that are safe
  // between fork and exec.
  const std::string folder = iOptions.folder.string();
  const std::string in = iOptions.input.string(), out = process.out.string(),
                    err = process.err.string();
  process.pid = ::fork();
  if (process.pid == 0) {
    const int fds[3] = {::open(in.c_str(), O_RDONLY),
                        ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                        ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
    for (int fd = 0; fd < 3; ++fd) {
      if (fds[fd] < 0 || ::dup2(fds[fd], fd) < 0)
        ::_exit(127);
      ::close(fds[fd]);
    }
    ::signal(SIGXFSZ, SIG_DFL);
    if (iOptions.fileSizeLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(iOptions.fileSizeLimit),
                         static_cast<rlim_t>(iOptions.fileSizeLimit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        ::_exit(127);
    }
    if (::chdir(folder.c_str()) != 0)
      ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return process;
}

// Waits for the tool's end: the status as waitpid gives it (-1 when it cannot be had), with what
// it wrote to its standard streams.
struct ToolEnd {
  int status = -1;
  std::string out, err;
  bool Exited(int iCode) const {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == iCode;
  }
  bool EndedBy(int iSignal) const {
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == iSignal;
  }
};

inline ToolEnd WaitTool(const ToolProcess& iProcess) {
  ToolEnd end;
  if (iProcess.pid > 0 && ::waitpid(iProcess.pid, &end.status, 0) != iProcess.pid)
    end.status = -1;
  end.out = KELFeaReadFile(iProcess.out);
  end.err = KELFeaReadFile(iProcess.err);
  return end;
}

inline ToolEnd RunToolIn(const std::vector<std::string>& iArgs,
                         const ToolProcessOptions& iOptions) {
  return WaitTool(StartTool(iArgs, iOptions));
}

// The first line written into the FIFO, once a writer has written it; empty when the process
// ended first or nothing came within iSeconds (a safety net: the tool writes it at once).
inline std::string ReadLineFrom(const std::filesystem::path& iFifo, const ToolProcess& iProcess,
                                int iSeconds) {
  const int fd = ::open(iFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return "";
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char chunk[4096];
      const ssize_t n = (p.revents & POLLIN) != 0 ? ::read(fd, chunk, sizeof chunk) : 0;
      if (n > 0)
        line.append(chunk, static_cast<size_t>(n));
      else if ((p.revents & POLLHUP) != 0)
        break;  // the writer came and went without a line
    }
    siginfo_t ended{};
    if (::waitid(P_PID, static_cast<id_t>(iProcess.pid), &ended, WEXITED | WNOHANG | WNOWAIT) !=
            0 ||
        ended.si_pid != 0)
      break;
  }
  ::close(fd);
  const size_t end = line.find('\n');
  return end == std::string::npos ? "" : line.substr(0, end);
}

}  // namespace tool_test
