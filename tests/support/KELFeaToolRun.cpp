#include "KELFeaToolRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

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
                               const std::string& iInput, const fs::path* iStdout) {
  fs::create_directories(iScratch);
  const fs::path in = iScratch / "tool-stdin.txt";
  const fs::path out = iStdout != nullptr ? *iStdout : iScratch / "tool-stdout.txt";
  const fs::path err = iScratch / "tool-stderr.txt";
  std::ofstream(in, std::ios::binary) << iInput;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string tool = KELFeaToolPath().string();
  std::vector<std::string> args{tool};
  args.insert(args.end(), iArgs.begin(), iArgs.end());
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  KELFeaToolResult result;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid)
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (iStdout == nullptr)
    result.out = KELFeaReadFile(out);
  result.err = KELFeaReadFile(err);
  return result;
}
