// The tool's outputs in hostile surroundings, run as the built program: a file size limit, a
// signal while an output is half written, another user's link in a shared folder.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "ToolTestSupport.h"

namespace {
using namespace tool_test;

class ToolSurroundingsTest : public ToolTest {
 protected:
  // The tool runs in the test's folder, with its inputs there: the example model (m.json) and
  // the connections file (c.xml).
  ToolProcessOptions Options() const {
    CopyExample();
    fs::copy_file(KELFeaSourcePath("examples/connections.xml"), dir_ / "c.xml");
    ToolProcessOptions options;
    options.folder = dir_;
    return options;
  }
};

// A file size limit, with its signal at the default a shell leaves it at, fails the write with
// "File too large" and exit 2, the previous file kept and no temporary beside it; it used to end
// the tool with the signal and leave the temporary.
TEST_F(ToolSurroundingsTest, AFileSizeLimitIsAFailedWriteNotAKill) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  const Case cases[] = {
      {{"swap", "m.json", "--to", "perturbation", "-o", "$DIR/out.json"}, "out.json"},
      {{"check", "c.xml", "--csv", "$DIR/out.csv"}, "out.csv"},
  };
  ToolProcessOptions options = Options();
  options.output = "/dev/null";
  options.fileSizeLimit = 512;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Write(c.target, "previous\n");
    const std::map<std::string, std::string> before = Snapshot();
    std::vector<std::string> args;
    for (const std::string& a : c.args)
      args.push_back(Expand(a));
    const ToolEnd end = RunToolIn(args, options);
    EXPECT_TRUE(end.Exited(2)) << end.status << " " << end.err;
    EXPECT_NE(end.err.find("kelfea " + c.args[0] + ": cannot write " + (dir_ / c.target).string() +
                           ": File too large\n"),
              std::string::npos)
        << end.err;
    EXPECT_EQ(Snapshot(), before);
    fs::remove(dir_ / c.target);
  }
}

// An interrupt, a termination or a hang-up while an output is half written removes its temporary
// file and ends the tool with that signal, the previous file as it was. The tool is held, by its
// test hook, right after it made the temporary, so the signal comes at that moment every time.
TEST_F(ToolSurroundingsTest, ASignalRemovesTheTemporaryAndEndsTheTool) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  const Case cases[] = {
      {{"check", "c.xml", "--csv", "$DIR/out.csv"}, "out.csv"},
      {{"swap", "m.json", "--to", "perturbation", "-o", "$DIR/out.json"}, "out.json"},
  };
  const fs::path fifo = dir_ / "hold.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ToolProcessOptions options = Options();
  options.environment = {"KELFEA_TEST_HOLD_OUTPUT=" + fifo.string()};
  for (const Case& c : cases) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(c.target + " " + std::to_string(signal));
      Write(c.target, "previous\n");
      const std::map<std::string, std::string> before = Snapshot();
      std::vector<std::string> args;
      for (const std::string& a : c.args)
        args.push_back(Expand(a));
      const ToolProcess process = StartTool(args, options);
      ASSERT_GT(process.pid, 0);
      const std::string temporary = ReadLineFrom(fifo, process, 60);
      EXPECT_EQ(fs::path(temporary).parent_path(), dir_) << temporary;
      EXPECT_TRUE(fs::is_regular_file(temporary)) << temporary;
      ::kill(process.pid, signal);
      const ToolEnd end = WaitTool(process);
      EXPECT_TRUE(end.EndedBy(signal)) << end.status << " " << end.err;
      EXPECT_FALSE(fs::exists(temporary)) << temporary;
      EXPECT_EQ(Snapshot(), before);
    }
  }
}

// Root writing a report into a shared folder does not follow another user's link there to a
// private file: refused before anything is read or written, exit 2.
TEST_F(ToolSurroundingsTest, AnotherUsersLinkInASharedFolderIsRefused) {
  const fs::path shared = dir_ / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  Write("private.txt", "private\n");
  fs::create_symlink(dir_ / "private.txt", shared / "report.csv");
  const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;  // "nobody", unless the test is
  if (::lchown((shared / "report.csv").c_str(), other, other) != 0)
    GTEST_SKIP() << "giving a link to another user needs root; the writer's tests cover the "
                    "caller's own link";
  const std::map<std::string, std::string> before = Snapshot();
  const KELFeaToolResult r = Run({"check", "$XML", "--csv", "$DIR/shared/report.csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Expand("kelfea check: cannot write $DIR/shared/report.csv (--csv): the "
                          "symbolic link $DIR/shared/report.csv belongs to another user of the "
                          "shared folder $DIR/shared (sticky and writable by all) and is not "
                          "followed\n"));
  EXPECT_EQ(Snapshot(), before);
}
}  // namespace
