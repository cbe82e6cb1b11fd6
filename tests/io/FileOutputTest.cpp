// The safe writer: what it replaces, what it keeps, and what a failed write leaves behind.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "KELFeaFileOutput.h"
#include "KELFeaTestFixture.h"

namespace fs = std::filesystem;

namespace {

// Binary mode hands the bytes over unchanged. A path that cannot be opened gives an empty string,
// so a match with non-empty text also proves that the file exists. On a pipe the call returns once
// the writing end is closed.
std::string ReadText(const fs::path& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the content is in the file before
// the next line runs. An existing file is truncated in place and keeps its mode.
void WriteText(const fs::path& iPath, const std::string& iText) {
  std::ofstream(iPath, std::ios::binary) << iText;
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type. Links are
// followed, so a link answers with the mode of its target. A failed stat gives 0, which cannot be
// mistaken for an expected 0600.
mode_t ModeOf(const fs::path& iPath) {
  struct stat st;
  return ::stat(iPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Gives each test a folder of its own, named after the process and the test, so that parallel runs
// do not meet. Tests write there and then compare Names() with the full expected list.
class FileOutputTest : public KELFeaTest {
 protected:
  void SetUp() override {
    KELFeaTest::SetUp();
    dir_ = fs::path(::testing::TempDir()) /
           ("kelfea-output-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an aborted run with the same process number would add names to the
    // listings.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    KELFeaTest::TearDown();
  }
  // The names in the folder, so that a test sees a temporary file left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorted, the names can be compared with a fixed
    // list. Names starting with a dot come before those starting with a letter.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(FileOutputTest, NewFileTakesTheUmaskAndLeavesNothingElse) {
  // The mask holds for the whole process, so the old one is put back directly after the write.
  const mode_t mask = ::umask(027);
  std::string error;
  EXPECT_TRUE(KELFeaWriteFile((dir_ / "new.txt").string(), "content\n", &error)) << error;
  ::umask(mask);
  EXPECT_EQ(ReadText(dir_ / "new.txt"), "content\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"new.txt"});
  ExpectNoReports();
}

TEST_F(FileOutputTest, ReplacedFileKeepsItsMode) {
  WriteText(dir_ / "keep.txt", "old");
  // 0600 differs from the 0644 that a new file gets under the common umask 022, so the mode
  // checked below has to come from the old file.
  fs::permissions(dir_ / "keep.txt", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(KELFeaWriteFile((dir_ / "keep.txt").string(), "new"));
  EXPECT_EQ(ReadText(dir_ / "keep.txt"), "new");
  EXPECT_EQ(ModeOf(dir_ / "keep.txt"), 0600u);
  ExpectNoReports();
}

TEST_F(FileOutputTest, PlantedTemporaryNamesAreNeitherFollowedNorRemoved) {
  WriteText(dir_ / "victim.txt", "precious");
  // A writer that opened this name for its temporary data would write through the link into
  // victim.txt.
  fs::create_symlink("victim.txt", dir_ / "out.json.saving");
  WriteText(dir_ / ".out.json.tmp", "someone's");
  EXPECT_TRUE(KELFeaWriteFile((dir_ / "out.json").string(), "{}\n"));
  EXPECT_EQ(ReadText(dir_ / "victim.txt"), "precious");
  EXPECT_EQ(ReadText(dir_ / ".out.json.tmp"), "someone's");
  EXPECT_TRUE(fs::is_symlink(dir_ / "out.json.saving"));
  // symlink_status does not follow links, so this looks at out.json itself and would notice a link
  // moved into its place.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "out.json")));
  EXPECT_EQ(Names(), (std::vector<std::string>{".out.json.tmp", "out.json", "out.json.saving",
                                               "victim.txt"}));
  ExpectNoReports();
}

TEST_F(FileOutputTest, LinksStayLinks) {
  // The chain is link2.json to link.json to real/model.json, and hard.json is a second name of
  // that last file. The link targets are relative to the folder that holds the link.
  fs::create_directories(dir_ / "real");
  WriteText(dir_ / "real" / "model.json", "old");
  fs::permissions(dir_ / "real" / "model.json", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("real/model.json", dir_ / "link.json");
  fs::create_symlink("link.json", dir_ / "link2.json");
  // The folder real exists but absent.json does not, so writing through this link has to create
  // the target.
  fs::create_symlink("real/absent.json", dir_ / "dangling.json");
  fs::create_hard_link(dir_ / "real" / "model.json", dir_ / "hard.json");

  EXPECT_TRUE(KELFeaWriteFile((dir_ / "link2.json").string(), "through links"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link2.json"));
  EXPECT_EQ(ReadText(dir_ / "real" / "model.json"), "through links");
  EXPECT_EQ(ModeOf(dir_ / "real" / "model.json"), 0600u);
  // Hard links are one file: both names see the new content.
  EXPECT_EQ(ReadText(dir_ / "hard.json"), "through links");
  // Equivalence compares device and inode. Renaming a new file over model.json would leave
  // hard.json behind on the old inode.
  EXPECT_TRUE(fs::equivalent(dir_ / "hard.json", dir_ / "real" / "model.json"));

  EXPECT_TRUE(KELFeaWriteFile((dir_ / "hard.json").string(), "in place"));
  EXPECT_TRUE(fs::equivalent(dir_ / "hard.json", dir_ / "real" / "model.json"));
  EXPECT_EQ(ReadText(dir_ / "real" / "model.json"), "in place");

  EXPECT_TRUE(KELFeaWriteFile((dir_ / "dangling.json").string(), "created"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.json"));
  EXPECT_EQ(ReadText(dir_ / "real" / "absent.json"), "created");
  // The listing does not descend into real; it shows that nothing was left beside the links.
  EXPECT_EQ(Names(), (std::vector<std::string>{"dangling.json", "hard.json", "link.json",
                                               "link2.json", "real"}));
  // Both names end at the same inode, one by way of two links. A path that does not exist is the
  // same as no file.
  EXPECT_TRUE(KELFeaSameFile((dir_ / "link2.json").string(), (dir_ / "hard.json").string()));
  EXPECT_FALSE(KELFeaSameFile((dir_ / "link2.json").string(), (dir_ / "dangling.json").string()));
  EXPECT_FALSE(KELFeaSameFile((dir_ / "link2.json").string(), (dir_ / "none").string()));
  ExpectNoReports();
}

TEST_F(FileOutputTest, SpecialFilesAreWrittenIntoNotReplaced) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a pipe for writing waits until someone opens it for reading, so the reader needs its
  // own thread. The text it received is looked at only after the join.
  std::thread reader([&] { received = ReadText(fifo); });
  EXPECT_TRUE(KELFeaWriteFile(fifo.string(), "through the pipe"));
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));

  EXPECT_TRUE(KELFeaWriteFile("/dev/null", "gone"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(KELFeaCheckOutputPlace("/dev/null"), "");

  std::string error;
  // Writes to /dev/full fail with ENOSPC, which gives a full disk on demand. The message joins the
  // path and the system's text for the error.
  EXPECT_FALSE(KELFeaWriteFile("/dev/full", "x", &error));
  EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  ExpectNoReports();
}

// "/dev/stdout" and its kin go through the descriptor the process has, so that output redirected
// to a file follows what was printed before it, in the same file.
TEST_F(FileOutputTest, OwnDescriptorsAreWrittenThrough) {
  const fs::path redirected = dir_ / "redirected.txt";
  const int fd = ::open(redirected.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // These 8 bytes move the descriptor's offset to 8. Opening the path afresh would start at 0 and
  // overwrite them; through the descriptor the two model lines land at 8 and 14, making 20 bytes
  // in all.
  ASSERT_EQ(::write(fd, "listing\n", 8), 8);
  struct stat before;
  ASSERT_EQ(::fstat(fd, &before), 0);
  for (const std::string name : {"/dev/fd/", "/proc/self/fd/"}) {
    EXPECT_EQ(KELFeaCheckOutputPlace(name + std::to_string(fd)), "");
    EXPECT_TRUE(KELFeaWriteFile(name + std::to_string(fd), "model\n"));
  }
  EXPECT_EQ(ReadText(redirected), "listing\nmodel\nmodel\n");
  struct stat after;
  ASSERT_EQ(::stat(redirected.c_str(), &after), 0);
  // The same inode shows that the file was written into and not swapped for a new one.
  EXPECT_EQ(before.st_ino, after.st_ino);
  ::close(fd);
  EXPECT_EQ(KELFeaCheckOutputPlace("/dev/fd/" + std::to_string(fd)), "Bad file descriptor");
  EXPECT_EQ(Names(), std::vector<std::string>{"redirected.txt"});
  ExpectNoReports();
}

TEST_F(FileOutputTest, PlacesThatCannotTakeAnOutput) {
  WriteText(dir_ / "file", "x");
  // The reasons are compared word for word: an empty path, a folder, a parent that is missing and
  // a parent that is a plain file.
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {"", "no file name given"},
      {dir_.string(), "is a directory"},
      {(dir_ / "none" / "out.json").string(),
       "the folder " + (dir_ / "none").string() + " does not exist"},
      {(dir_ / "file" / "out.json").string(), (dir_ / "file").string() + " is not a folder"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KELFeaCheckOutputPlace(c.path), c.why) << c.path;
    std::string error;
    EXPECT_FALSE(KELFeaWriteFile(c.path, "x", &error)) << c.path;
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_FALSE(KELFeaWriteFile(dir_.string(), "x", &error));
  EXPECT_EQ(error, "cannot write " + dir_.string() + ": is a directory");
  // An existing file and a free name in an existing folder are both acceptable, and an empty
  // answer says so.
  EXPECT_EQ(KELFeaCheckOutputPlace((dir_ / "file").string()), "");
  EXPECT_EQ(KELFeaCheckOutputPlace((dir_ / "new").string()), "");
  EXPECT_EQ(ReadText(dir_ / "file"), "x");
  ExpectNoReports();
}

TEST_F(FileOutputTest, UncommittedOutputLeavesTheTargetAsItWas) {
  WriteText(dir_ / "out.txt", "previous");
  {
    // The block ends without a commit, so destroying the object has to remove the temporary and
    // leave the target alone.
    KELFeaOutputFile out((dir_ / "out.txt").string());
    ASSERT_TRUE(out.Open());
    out.Stream() << "half of the " << 42;
    EXPECT_EQ(Names().size(), 2u);  // the target and the temporary
  }
  EXPECT_EQ(ReadText(dir_ / "out.txt"), "previous");
  EXPECT_EQ(Names(), std::vector<std::string>{"out.txt"});
  ExpectNoReports();
}

// A write that fails part way (here a file size limit, as a full disk would) leaves the previous
// file whole and says why. Run in a child, as the limit holds for the whole process.
TEST_F(FileOutputTest, FailedWriteKeepsThePreviousFile) {
  // 3000 bytes fit under the 4096 byte limit set in the child and 10000 do not, so the new content
  // can be written only in part.
  const std::string previous(3000, 'p');
  WriteText(dir_ / "out.txt", previous);
  WriteText(dir_ / "linked.txt", previous);
  // With a second name, a rename would split the two, so this covers failure in the case where the
  // file has to stay one.
  fs::create_hard_link(dir_ / "linked.txt", dir_ / "other-name.txt");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Expectations that fail in the child would not reach the parent, so the results are gathered in
  // variables and sent back as the exit status. _exit also skips TearDown, which would delete the
  // folder the parent still checks.
  if (child == 0) {
    // By default this signal ends the process. Ignored, the write returns EFBIG, whose text is the
    // one expected below.
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    const bool written =
        KELFeaWriteFile((dir_ / "out.txt").string(), std::string(10000, 'n'), &error);
    const bool expected =
        error == "cannot write " + (dir_ / "out.txt").string() + ": File too large";
    std::string linkedError;
    const bool linkedWritten =
        KELFeaWriteFile((dir_ / "linked.txt").string(), std::string(10000, 'n'), &linkedError);
    ::_exit(!written && expected && !linkedWritten ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status means something only after a normal exit, so a child killed by a signal counts
  // as a failure too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadText(dir_ / "out.txt"), previous);
  EXPECT_EQ(ReadText(dir_ / "linked.txt"), previous);
  EXPECT_EQ(Names(), (std::vector<std::string>{"linked.txt", "other-name.txt", "out.txt"}));
  ExpectNoReports();
}

TEST_F(FileOutputTest, LostStandardOutputIsNoticed) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // The text only reaches the stream's buffer here, so the loss comes to light at the flush. The
  // error carries no path, as a stream has none to give.
  std::fputs("lost", full);
  std::string error;
  EXPECT_FALSE(KELFeaFlushStream(full, &error));
  EXPECT_EQ(error, "No space left on device");
  std::fclose(full);
  std::FILE* null = std::fopen("/dev/null", "w");
  std::fputs("kept", null);
  EXPECT_TRUE(KELFeaFlushStream(null));
  std::fclose(null);
  ExpectNoReports();
}

// Runs iBody in a child process, as a size limit or a signal holds for the whole process, and
// answers how the child ended (as waitpid tells), or -1.
int InChild(const std::function<int()>& iBody) {
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(iBody());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child)
    return -1;
  return status;
}

bool EndedBy(int iStatus, int iSignal) {
  return iStatus != -1 && WIFSIGNALED(iStatus) && WTERMSIG(iStatus) == iSignal;
}

bool ExitedWith(int iStatus, int iCode) {
  return iStatus != -1 && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == iCode;
}

rlim_t gLimitBeforeRewrite = 0;

// The disk fills up (here: a size limit comes) once the complete content is beside the target.
void LowerTheLimitBeforeTheRewrite(KELFeaOutputMoment iMoment, const char*) {
  if (iMoment == KELFeaOutputMoment::RewriteInPlace) {
    const struct rlimit limit = {gLimitBeforeRewrite, gLimitBeforeRewrite};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
}

void TerminateDuringTheRewrite(KELFeaOutputMoment iMoment, const char*) {
  if (iMoment == KELFeaOutputMoment::RewriteInPlace)
    ::raise(SIGTERM);
}

// A file of several links is rewritten in place; when the room for the new content cannot be had,
// the previous content stays byte for byte (it used to be cut off where the room ran out), and a
// shorter content still fits.
TEST_F(FileOutputTest, RewriteInPlaceKeepsThePreviousContentWhenTheRoomRunsOut) {
  std::string previous;
  for (int i = 0; i < 3000; ++i)
    previous += static_cast<char>('a' + i % 26);
  const fs::path linked = dir_ / "linked.txt";
  const struct {
    std::size_t size;
    bool written;
  } cases[] = {{10000, false}, {1000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    fs::remove(dir_ / "other-name.txt");
    WriteText(linked, previous);
    fs::create_hard_link(linked, dir_ / "other-name.txt");
    const std::string content(c.size, 'n');
    const int status = InChild([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      gLimitBeforeRewrite = 2000;
      KELFeaSetOutputHook(LowerTheLimitBeforeTheRewrite);
      std::string error;
      if (KELFeaWriteFile(linked.string(), content, &error) != c.written)
        return 1;
      return c.written || error == "cannot write " + linked.string() + ": File too large" ? 0 : 2;
    });
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    EXPECT_EQ(ReadText(linked), c.written ? content : previous);
    EXPECT_TRUE(fs::equivalent(linked, dir_ / "other-name.txt"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"linked.txt", "other-name.txt"}));
  }
  ExpectNoReports();
}

// The name of a multiply linked target given to another file while the output was written: that
// file is left alone and the content is kept beside it, where the message says.
TEST_F(FileOutputTest, AnotherFileTakingTheNameKeepsTheContentBeside) {
  const fs::path hard = dir_ / "hard.json";
  WriteText(hard, "old");
  fs::create_hard_link(hard, dir_ / "other.json");
  KELFeaOutputFile out(hard.string());
  ASSERT_TRUE(out.Open());
  out.Write("new content");
  fs::remove(hard);
  WriteText(hard, "someone's");
  std::string error;
  EXPECT_FALSE(out.Commit(&error));
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 3u);
  ASSERT_EQ(names[0].rfind(".hard.json.", 0), 0u);
  EXPECT_EQ(error, "cannot write " + hard.string() +
                       ": another file took its name while the output was written; the "
                       "complete content is in " +
                       dir_.string() + "/" + names[0]);
  EXPECT_EQ(ReadText(dir_ / names[0]), "new content");
  EXPECT_EQ(ReadText(hard), "someone's");
  EXPECT_EQ(ReadText(dir_ / "other.json"), "old");
  ExpectNoReports();
}

// A link in a sticky folder that everyone may write into is followed only when it is the writer's
// own or the folder owner's: another user's link there would make whoever writes replace a file
// of theirs.
TEST_F(FileOutputTest, LinksInASharedFolderAreFollowedOnlyForTheirOwners) {
  const fs::path shared = dir_ / "shared";
  const fs::path open = dir_ / "open";
  const fs::path target = dir_ / "private.txt";
  fs::create_directories(shared);
  fs::create_directories(open);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(open, fs::perms::all);
  WriteText(target, "private");
  fs::create_symlink(target, shared / "mine.csv");
  EXPECT_EQ(KELFeaCheckOutputPlace((shared / "mine.csv").string()), "");
  EXPECT_TRUE(KELFeaWriteFile((shared / "mine.csv").string(), "mine"));
  EXPECT_EQ(ReadText(target), "mine");
  EXPECT_TRUE(fs::is_symlink(shared / "mine.csv"));

  // Someone else: "nobody", unless the test runs as nobody.
  const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
  fs::create_symlink(target, shared / "planted.csv");
  fs::create_symlink(target, open / "planted.csv");
  if (::lchown((shared / "planted.csv").c_str(), other, other) != 0 ||
      ::lchown((open / "planted.csv").c_str(), other, other) != 0)
    GTEST_SKIP() << "giving a link to another user needs root: only the writer's own link in a "
                    "shared folder was checked";
  fs::create_symlink(shared / "planted.csv", dir_ / "chain.csv");
  const std::string why = "the symbolic link " + (shared / "planted.csv").string() +
                          " belongs to another user of the shared folder " + shared.string() +
                          " (sticky and writable by all) and is not followed";
  for (const fs::path& path : {shared / "planted.csv", dir_ / "chain.csv"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(KELFeaCheckOutputPlace(path.string()), why);
    std::string error;
    EXPECT_FALSE(KELFeaWriteFile(path.string(), "planted", &error));
    EXPECT_EQ(error, "cannot write " + path.string() + ": " + why);
    KELFeaOutputFile out(path.string());
    EXPECT_FALSE(out.Open());
    EXPECT_EQ(ReadText(target), "mine");
  }
  // Outside a sticky folder, and in one that the link's owner owns, the link is followed.
  EXPECT_TRUE(KELFeaWriteFile((open / "planted.csv").string(), "open"));
  EXPECT_EQ(ReadText(target), "open");
  ASSERT_EQ(::chown(shared.c_str(), other, other), 0);
  EXPECT_TRUE(KELFeaWriteFile((shared / "planted.csv").string(), "owner's"));
  EXPECT_EQ(ReadText(target), "owner's");
  EXPECT_TRUE(fs::is_symlink(shared / "planted.csv"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"chain.csv", "open", "private.txt", "shared"}));
  ExpectNoReports();
}

// An interrupt, a termination or a hang-up removes the temporaries of the outputs open and ends
// the process with the signal; the targets stay as they were.
TEST_F(FileOutputTest, ASignalRemovesTheTemporariesAndEndsTheProcess) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    WriteText(dir_ / "out.txt", "previous");
    const int status = InChild([&] {
      KELFeaRemoveTemporariesOnSignals();
      KELFeaOutputFile out((dir_ / "out.txt").string()), fresh((dir_ / "new.txt").string());
      if (!out.Open() || !fresh.Open())
        return 1;
      out.Write("half");
      ::raise(signal);
      return 2;
    });
    EXPECT_TRUE(EndedBy(status, signal)) << status;
    EXPECT_EQ(ReadText(dir_ / "out.txt"), "previous");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.txt"});
  }
  ExpectNoReports();
}

// A signal that the process ignores stays ignored; a program with handlers of its own removes
// the temporaries itself, and the output then fails rather than leaving a stray file.
TEST_F(FileOutputTest, IgnoredSignalsAndOwnHandlersAreLeftToTheProgram) {
  const int status = InChild([&] {
    std::signal(SIGHUP, SIG_IGN);
    KELFeaRemoveTemporariesOnSignals();
    KELFeaOutputFile out((dir_ / "kept.txt").string());
    if (!out.Open())
      return 1;
    out.Write("through the hang-up");
    ::raise(SIGHUP);
    return out.Commit() ? 0 : 2;
  });
  EXPECT_TRUE(ExitedWith(status, 0)) << status;
  EXPECT_EQ(ReadText(dir_ / "kept.txt"), "through the hang-up");

  KELFeaOutputFile out((dir_ / "removed.txt").string());
  ASSERT_TRUE(out.Open());
  out.Write("lost");
  KELFeaRemoveTemporaries();
  EXPECT_EQ(Names(), std::vector<std::string>{"kept.txt"});
  std::string error;
  EXPECT_FALSE(out.Commit(&error));
  EXPECT_EQ(error,
            "cannot write " + (dir_ / "removed.txt").string() + ": No such file or directory");
  EXPECT_EQ(Names(), std::vector<std::string>{"kept.txt"});
  ExpectNoReports();
}

// A signal during a rewrite in place waits for its end: cut short, the file would hold neither
// content. The process then ends with the signal, the new content complete and nothing beside.
TEST_F(FileOutputTest, ASignalDuringARewriteInPlaceWaitsForItsEnd) {
  const fs::path linked = dir_ / "linked.txt";
  WriteText(linked, std::string(5000, 'p'));
  fs::create_hard_link(linked, dir_ / "other-name.txt");
  const std::string content(200000, 'n');
  const int status = InChild([&] {
    KELFeaRemoveTemporariesOnSignals();
    KELFeaSetOutputHook(TerminateDuringTheRewrite);
    KELFeaWriteFile(linked.string(), content);
    return 1;
  });
  EXPECT_TRUE(EndedBy(status, SIGTERM)) << status;
  EXPECT_EQ(ReadText(dir_ / "other-name.txt"), content);
  EXPECT_EQ(Names(), (std::vector<std::string>{"linked.txt", "other-name.txt"}));
  ExpectNoReports();
}

}  // namespace
