// Files that land together: nothing replaced until every file is on disk, the writer's rules for
// modes, links and hard links kept, and nothing left behind by a set that failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KELFeaFileOutput.h"
#include "KELFeaOutputSet.h"
#include "KELFeaTestFixture.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& iPath, const std::string& iText) {
  std::ofstream(iPath, std::ios::binary) << iText;
}

class OutputSetTest : public KELFeaTest {
 protected:
  void SetUp() override {
    KELFeaTest::SetUp();
    dir_ = fs::path(::testing::TempDir()) /
           ("kelfea-set-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteText(dir_ / "a", "old a");
    WriteText(dir_ / "b", "old b");
    ::chmod((dir_ / "b").c_str(), 0640);
    WriteText(dir_ / "d", "old d");
    fs::create_symlink("d", dir_ / "c");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    KELFeaTest::TearDown();
  }
  std::string P(const std::string& iName) const { return (dir_ / iName).string(); }
  // The names in the folder, hidden ones included, so that a test sees a staged file left.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void ExpectOld() const {
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(ReadText(dir_ / "a"), "old a");
    EXPECT_EQ(ReadText(dir_ / "b"), "old b");
    EXPECT_EQ(ReadText(dir_ / "d"), "old d");
  }
  fs::path dir_;
};

TEST_F(OutputSetTest, NothingLandsBeforeCommitAndEverythingAfter) {
  KELFeaOutputSet set;
  std::string error;
  ASSERT_TRUE(set.Stage(P("a"), "new a", &error)) << error;
  ASSERT_TRUE(set.Stage(P("b"), "new b", &error)) << error;
  ASSERT_TRUE(set.Stage(P("c"), "new c", &error)) << error;
  ASSERT_TRUE(set.Stage(P("e"), "new e", &error)) << error;
  EXPECT_EQ(ReadText(dir_ / "a"), "old a");
  EXPECT_FALSE(fs::exists(dir_ / "e"));
  ASSERT_TRUE(set.Commit(&error)) << error;
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(ReadText(dir_ / "a"), "new a");
  EXPECT_EQ(ReadText(dir_ / "b"), "new b");
  EXPECT_EQ(fs::status(dir_ / "b").permissions(), static_cast<fs::perms>(0640));
  // The link still points where it did, and the file it points to has the content.
  EXPECT_TRUE(fs::is_symlink(dir_ / "c"));
  EXPECT_EQ(ReadText(dir_ / "d"), "new c");
  EXPECT_EQ(ReadText(dir_ / "e"), "new e");
  // The set's signal handler was in place only while it held staged files.
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  ExpectNoReports();
}

// A file with several links is rewritten in place (the links stay one file); a device takes the
// bytes as they come.
TEST_F(OutputSetTest, HardLinksAndDevicesAreWrittenInPlace) {
  fs::create_hard_link(dir_ / "a", dir_ / "a2");
  KELFeaOutputSet set;
  std::string error;
  ASSERT_TRUE(set.Stage(P("a"), "new a", &error)) << error;
  ASSERT_TRUE(set.Stage("/dev/null", "nothing", &error)) << error;
  ASSERT_TRUE(set.Stage(P("b"), "new b", &error)) << error;
  ASSERT_TRUE(set.Commit(&error)) << error;
  EXPECT_EQ(ReadText(dir_ / "a2"), "new a");
  EXPECT_TRUE(fs::equivalent(dir_ / "a", dir_ / "a2"));
  EXPECT_EQ(ReadText(dir_ / "b"), "new b");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  ExpectNoReports();
}

// A file that cannot be staged, or one staged twice (under another name too), ends the set: what
// it staged goes, every target stays, and the set refuses to go on.
TEST_F(OutputSetTest, AFailureRemovesWhatWasStaged) {
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {P("missing/x"),
       "cannot write " + P("missing/x") + ": the folder " + P("missing") + " does not exist"},
      {P("d"), "cannot write " + P("d") + ": it is written twice"},
      {dir_.string() + "/./c", "cannot write " + dir_.string() + "/./c: it is written twice"},
      {P("folder"), "cannot write " + P("folder") + ": is a directory"},
  };
  fs::create_directory(dir_ / "folder");
  for (const auto& c : cases) {
    {
      KELFeaOutputSet set;
      std::string error;
      ASSERT_TRUE(set.Stage(P("a"), "new a", &error)) << error;
      ASSERT_TRUE(set.Stage(P("c"), "new c", &error)) << error;
      EXPECT_FALSE(set.Stage(c.path, "x", &error));
      EXPECT_EQ(error, c.error);
      EXPECT_FALSE(set.Stage(P("b"), "new b", &error));
      EXPECT_EQ(error, "cannot write " + P("b") + ": an earlier file of the set failed");
      EXPECT_FALSE(set.Commit(&error));
      EXPECT_EQ(error, "cannot write the files: an earlier file of the set failed");
    }
    fs::remove(dir_ / "folder");
    ExpectOld();
    fs::create_directory(dir_ / "folder");
  }
  // A set given up without Commit leaves the targets too.
  {
    KELFeaOutputSet set;
    ASSERT_TRUE(set.Stage(P("a"), "new a"));
    ASSERT_TRUE(set.Stage(P("new"), "new"));
  }
  fs::remove(dir_ / "folder");
  ExpectOld();
  ExpectNoReports();
}

}  // namespace

namespace {

// A target that turns into a folder between staging and Commit cannot be renamed over: the set
// says so and removes what had not landed.
TEST_F(OutputSetTest, ARenameThatFailsIsReported) {
  KELFeaOutputSet set;
  std::string error;
  ASSERT_TRUE(set.Stage(P("e"), "new e", &error)) << error;
  ASSERT_TRUE(set.Stage(P("b"), "new b", &error)) << error;
  fs::create_directories(dir_ / "e" / "inside");
  EXPECT_FALSE(set.Commit(&error));
  EXPECT_EQ(error, "cannot write " + P("e") + ": Is a directory");
  fs::remove_all(dir_ / "e");
  ExpectOld();
  ExpectNoReports();
}

}  // namespace

namespace {

int gTemporaries = 0;
void SignalAtSecondFile(KELFeaOutputMoment iMoment, const char*) {
  if (iMoment == KELFeaOutputMoment::TemporaryCreated && ++gTemporaries == 2)
    ::raise(SIGTERM);
}

// A signal while the set is written ends the process as it would have, and removes the staged
// files with the writer's temporaries: the targets stay, and nothing is left beside them.
TEST_F(OutputSetTest, ASignalRemovesWhatWasStaged) {
  for (const bool writerHandler : {false, true}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (writerHandler)
        KELFeaRemoveTemporariesOnSignals();
      KELFeaSetOutputHook(&SignalAtSecondFile);
      KELFeaOutputSet set;
      set.Stage(P("a"), "new a");
      set.Stage(P("new"), "new");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << writerHandler;
    ExpectOld();
  }
  ExpectNoReports();
}

}  // namespace

namespace {

// Standard output redirected into a file is written through the descriptor: the file stays the
// one the redirection writes into.
TEST_F(OutputSetTest, StandardOutputIsWrittenThroughItsDescriptor) {
  const fs::path out = dir_ / "out";
  WriteText(out, "");
  struct stat before;
  ASSERT_EQ(::stat(out.c_str(), &before), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY);
    if (fd < 0 || ::dup2(fd, 1) < 0)
      ::_exit(2);
    KELFeaOutputSet set;
    const bool ok = set.Stage("/dev/stdout", "to the stream") && set.Commit();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat after;
  ASSERT_EQ(::stat(out.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadText(out), "to the stream");
  ExpectNoReports();
}

}  // namespace
