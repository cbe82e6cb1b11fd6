// kelfea import's input and outputs, run as the built program: a STEP path that is no file is
// refused before the kernel sees it, the geometry files are checked like every other output
// before anything is written, and a re-import that fails part way leaves the earlier files.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <map>
#include <string>
#include <vector>

#include "ToolTestSupport.h"

namespace {
using namespace tool_test;

const std::string kStep = "$STEP";

class ImportOutputsTest : public ToolTest {
 protected:
  KELFeaToolResult Import(std::vector<std::string> iArgs,
                          const KELFeaToolRunOptions& iOptions = {}) const {
    for (std::string& a : iArgs) {
      if (a == kStep)
        a = KELFeaSourcePath("examples/bolted-joint.step").string();
    }
    return Run(iArgs, iOptions);
  }
  // Every file under the test's folder with its bytes, hidden ones included.
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir_)) {
      const std::string name = fs::relative(e.path(), dir_).string();
      if (name.rfind("tool-", 0) != 0)  // the run's own standard streams
        files[name] = e.is_regular_file() ? KELFeaReadFile(e.path()) : std::string("(folder)");
    }
    return files;
  }
};

TEST_F(ImportOutputsTest, AStepPathThatIsNoFileIsRefused) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe.step").c_str(), 0644), 0);
  fs::create_directory(dir_ / "folder.step");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir_ / "socket.step").string();
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"import", "$DIR/pipe.step", "-o", "$DIR/m.json"},
       "kelfea import: $DIR/pipe.step: not a regular file (a FIFO)\n"},
      {{"contacts", "$DIR/pipe.step"},
       "kelfea contacts: $DIR/pipe.step: not a regular file (a FIFO)\n"},
      {{"import", "$DIR/folder.step", "-o", "$DIR/m.json"},
       "kelfea import: $DIR/folder.step: not a regular file (a folder)\n"},
      {{"contacts", "$DIR/folder.step"},
       "kelfea contacts: $DIR/folder.step: not a regular file (a folder)\n"},
      {{"import", "/dev/null", "-o", "$DIR/m.json"},
       "kelfea import: /dev/null: not a regular file (a character device)\n"},
      {{"import", "$DIR/socket.step", "-o", "$DIR/m.json"},
       "kelfea import: $DIR/socket.step: not a regular file (a socket)\n"},
  };
  for (const auto& c : cases) {
    const KELFeaToolResult run = Import(c.args);
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.err, Expand(c.err));
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(dir_ / "m.json"));
  }
  ::close(sock);
  ExpectNoReports();
}

// Each geometry file is checked against -o, the assembly read and the place it goes, before
// anything is written.
TEST_F(ImportOutputsTest, GeometryFilesAreCheckedBeforeAnythingIsWritten) {
  fs::create_directory(dir_ / "geo");
  fs::copy_file(KELFeaSourcePath("examples/bolted-joint.step"), dir_ / "geo" / "upper-plate.obj");
  fs::create_directories(dir_ / "taken" / "bolt-m12-1.obj");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"import", kStep, "-o", "$DIR/geo/lower-plate.obj", "--geometry-dir", "$DIR/geo"},
       "kelfea import: cannot write $DIR/geo/lower-plate.obj (--geometry-dir): -o writes it "
       "too\n"},
      {{"import", "$DIR/geo/upper-plate.obj", "-o", "$DIR/m.json", "--geometry-dir", "$DIR/geo"},
       "kelfea import: cannot write $DIR/geo/upper-plate.obj (--geometry-dir): it is the assembly "
       "this run reads\n"},
      {{"import", kStep, "-o", "$DIR/m.json", "--geometry-dir", "$DIR/taken"},
       "kelfea import: cannot write $DIR/taken/bolt-m12-1.obj (--geometry-dir): is a "
       "directory\n"},
  };
  const std::map<std::string, std::string> before = Contents();
  for (const auto& c : cases) {
    const KELFeaToolResult run = Import(c.args);
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.err, Expand(c.err));
    EXPECT_EQ(Contents(), before) << c.err;
  }
  ExpectNoReports();
}

// A re-import whose second geometry file runs into a size limit leaves the model and all its
// geometry files as they were, and the model from before still loads with them.
TEST_F(ImportOutputsTest, AFailedReimportLeavesTheEarlierModelAndFiles) {
  const KELFeaToolResult first =
      Import({"import", kStep, "-o", "$DIR/m.json", "--geometry-dir", "$DIR/geo"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::map<std::string, std::string> before = Contents();
  // The finer mesh's lower plate fits the limit, its upper plate does not.
  KELFeaToolRunOptions limited;
  limited.fileSizeLimit = 18000;
  const KELFeaToolResult again = Import(
      {"import", kStep, "-o", "$DIR/m.json", "--geometry-dir", "$DIR/geo", "--deflection", "5e-5"},
      limited);
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.err, Expand("kelfea import: cannot write $DIR/geo/upper-plate.obj: File too "
                              "large\n"));
  EXPECT_EQ(Contents(), before);
  const KELFeaToolResult loads = Run({"contacts", "$DIR/m.json"});
  EXPECT_EQ(loads.status, 0) << loads.err;

  // Without the limit the same run replaces every geometry file.
  const KELFeaToolResult finer = Import(
      {"import", kStep, "-o", "$DIR/m.json", "--geometry-dir", "$DIR/geo", "--deflection", "5e-5"});
  ASSERT_EQ(finer.status, 0) << finer.err;
  const std::map<std::string, std::string> after = Contents();
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, bytes] : after) {
    if (name.rfind("geo/", 0) == 0) {
      EXPECT_NE(bytes, before.at(name)) << name;
    }
  }
  ExpectNoReports();
}

}  // namespace
