// What the tests of the tool's arguments and outputs share: a folder per test, the tool run in
// it, and arguments written with placeholders for the places they name.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "KELFeaTestFixture.h"
#include "KELFeaToolRun.h"

namespace tool_test {
namespace fs = std::filesystem;

// The usage lines of the subcommands, as their messages end.
inline const std::map<std::string, std::string> kUsage = {
    {"check",
     "usage: kelfea check FILE.xml|- [--csv FILE] [--plot DIR] [--html FILE] [--strict]\n"},
    {"contacts", "usage: kelfea contacts MODEL.json [-o OUT.json] [--vtk OUT.vtu] [--progress]\n"},
    {"flags", "usage: kelfea flags MODEL.json\n"},
    {"set-lcp", "usage: kelfea set-lcp MODEL.json SCENARIO on|off -o OUT.json\n"},
    {"preview-contacts", "usage: kelfea preview-contacts MODEL.json\n"},
    {"show", "usage: kelfea show MODEL.json\n"},
    {"swap",
     "usage: kelfea swap MODEL.json --to perturbation|general [--and-back] [-o OUT.json] "
     "[--json FILE] [--journal]\n"},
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
