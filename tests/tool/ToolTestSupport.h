// What the tests of the tool's arguments and outputs share: a folder per test, the tool run in
// it, and arguments written with placeholders for the places they name.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "KELFeaTestFixture.h"
#include "KELFeaToolRun.h"

namespace tool_test {
namespace fs = std::filesystem;

// Runs a program other than the tool (a browser, a validator): iArgs[0] is its path, standard
// input is empty, standard output goes into iOut and standard error into iErr. It runs in a
// process group of its own, which is ended when it takes longer than iSeconds or once it is
// done, so that nothing it started outlives the test. The exit status, or -1.
inline int RunProgram(const std::vector<std::string>& iArgs, const fs::path& iOut,
                      const fs::path& iErr, int iSeconds) {
  std::vector<std::string> args = iArgs;
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(iOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(iErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0)
      ::_exit(127);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  if (pid < 0)
    return -1;
  // The group exists once the child set it up; set it from here too, so that an early end
  // finds it.
  ::setpgid(pid, pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first of iNames that is an executable file in a folder of the PATH; empty for none.
inline std::string FindOnPath(const std::vector<std::string>& iNames) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (const std::string& name : iNames) {
    for (size_t start = 0; start <= dirs.size();) {
      const size_t end = std::min(dirs.find(':', start), dirs.size());
      const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
      if (::access(candidate.c_str(), X_OK) == 0)
        return candidate.string();
      start = end + 1;
    }
  }
  return "";
}

// The usage lines of the subcommands, as their messages end.
inline const std::map<std::string, std::string> kUsage = {
    {"check",
     "usage: kelfea check FILE.xml|- [--csv FILE] [--plot DIR] [--html FILE] [--strict] "
     "[--verbose]\n"},
    {"contacts",
     "usage: kelfea contacts MODEL.json|ASSEMBLY.step [-o OUT.json] [--vtk OUT.vtu] "
     "[--clearance C] [--angle A] [--unit U] [--fix-orientation] [--whole-surfaces] [--ascii] "
     "[--progress] [--write-to OUT.json [--type contact|tie] [--group-by parts|surfaces] [--step "
     "NAME] [--property NAME | --friction MU] [--small-sliding] [--inline-geometry]]\n"},
    {"import",
     "usage: kelfea import ASSEMBLY.step -o MODEL.json [--geometry-dir DIR] [--deflection D] "
     "[--angle A] [--unit U] [--analysis bolted] [--solid [--element tet10|tet4] [--size S]] "
     "[--strict] [--progress]\n"},
    {"flags", "usage: kelfea flags MODEL.json\n"},
    {"set-lcp",
     "usage: kelfea set-lcp MODEL.json SCENARIO on|off -o OUT.json [--inline-geometry]\n"},
    {"preview-contacts", "usage: kelfea preview-contacts MODEL.json\n"},
    {"show", "usage: kelfea show MODEL.json [--surfaces]\n"},
    {"swap",
     "usage: kelfea swap MODEL.json --to perturbation|general [--and-back] [-o OUT.json] "
     "[--json FILE] [--journal] [--fix-orientation] [--inline-geometry]\n"},
};

class ToolTest : public KELFeaTest {
 protected:
  void SetUp() override {
    KELFeaTest::SetUp();
    dir_ = fs::path(::testing::TempDir()) /
           ("kelfea_tool_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(fs::exists(KELFeaToolPath())) << KELFeaToolPath() << " is missing";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    KELFeaTest::TearDown();
  }

  // The text with "$DIR" for the test's folder, "$EX" for the example model and "$DATA" for the
  // tool tests' data folder.
  std::string Expand(std::string iText) const {
    const std::pair<std::string, std::string> places[] = {
        {"$DIR", dir_.string()},
        {"$EX", KELFeaSourcePath("examples/bolted-joint.json").string()},
        {"$XML", KELFeaSourcePath("examples/connections.xml").string()},
        {"$DATA", KELFeaSourcePath("tests/tool/data").string()}};
    for (const auto& [name, value] : places) {
      for (size_t at = iText.find(name); at != std::string::npos;
           at = iText.find(name, at + value.size()))
        iText.replace(at, name.size(), value);
    }
    return iText;
  }

  KELFeaToolResult Run(const std::vector<std::string>& iArgs,
                       const KELFeaToolRunOptions& iOptions = {}) const {
    std::vector<std::string> args;
    for (const std::string& a : iArgs)
      args.push_back(Expand(a));
    return KELFeaRunTool(args, dir_, iOptions);
  }

  fs::path Write(const std::string& iName, const std::string& iText) const {
    const fs::path path = dir_ / iName;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << iText;
    return path;
  }

  // The example model with its geometry files, in the test's folder as m.json.
  fs::path CopyExample() const {
    fs::copy(KELFeaSourcePath("examples/geometry"), dir_ / "geometry");
    fs::copy_file(KELFeaSourcePath("examples/bolted-joint.json"), dir_ / "m.json");
    return dir_ / "m.json";
  }

  // Every file under the test's folder with its content (links as "-> target"), but for the
  // tool's own standard streams.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir_)) {
      const std::string name = fs::relative(e.path(), dir_).string();
      if (name.rfind("tool-std", 0) == 0)
        continue;
      if (e.is_symlink())
        files[name] = "-> " + fs::read_symlink(e.path()).string();
      else if (e.is_regular_file())
        files[name] = KELFeaReadFile(e.path());
      else
        files[name] = "(folder or special file)";
    }
    return files;
  }

  fs::path dir_;
};
}  // namespace tool_test
