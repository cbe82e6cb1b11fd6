// The safe writer where the system fails it or hands it unusual descriptors: a sync that fails, a
// file system that cannot reserve room or set a mode, descriptor 0, names of the process's own
// descriptors, and the descriptors and folder syncs that every write must leave as it found them.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// ---------------------------------------------------------------------------------------------
// Faults of the system calls that no file system here produces on demand. The writer's library
// calls these through the dynamic linker, so the definitions below (in the test program) take
// their place (exported: the build hides what it does not export); unarmed, they are the plain
// system calls.
// ---------------------------------------------------------------------------------------------

namespace {

struct SyncedFile {
  dev_t dev;
  ino_t ino;
  bool folder;
};

struct SystemFaults {
  int fsyncFailsAt = 0;  // the n-th fsync from now fails with EIO; 0: none does
  int fsyncCalls = 0;
  std::vector<SyncedFile> synced;
  int fallocateErrno = 0;           // fallocate fails with this; 0: it works
  bool fallocateLengthens = false;  // and first makes the file longer, as one cut short may
  int fchmodErrno = 0;              // fchmod fails with this, as on a file system without modes
  dev_t closeFailsOn = 0;
  ino_t closeFailsFor = 0;  // closing this file reports EIO (it is closed all the same, as on
                            // a network file system whose last write fails at the close)
};

SystemFaults gFaults;

}  // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int iFd) {
  struct stat st;
  if (::fstat(iFd, &st) == 0)
    gFaults.synced.push_back({st.st_dev, st.st_ino, S_ISDIR(st.st_mode)});
  if (++gFaults.fsyncCalls == gFaults.fsyncFailsAt) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, iFd));
}

extern "C" __attribute__((visibility("default"))) int fallocate(int iFd, int iMode, off_t iOffset,
                                                                off_t iLength) {
  if (gFaults.fallocateErrno != 0) {
    if (gFaults.fallocateLengthens)
      static_cast<void>(::syscall(SYS_ftruncate, iFd, iOffset + iLength / 2 + 4096));
    errno = gFaults.fallocateErrno;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fallocate, iFd, iMode, iOffset, iLength));
}

extern "C" __attribute__((visibility("default"))) int fchmod(int iFd, mode_t iMode) {
  if (gFaults.fchmodErrno != 0) {
    errno = gFaults.fchmodErrno;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fchmod, iFd, iMode));
}

extern "C" __attribute__((visibility("default"))) int close(int iFd) {
  struct stat st;
  const bool fails = gFaults.closeFailsFor != 0 && ::fstat(iFd, &st) == 0 &&
                     st.st_ino == gFaults.closeFailsFor && st.st_dev == gFaults.closeFailsOn;
  const int result = static_cast<int>(::syscall(SYS_close, iFd));
  if (fails && result == 0) {
    errno = EIO;
    return -1;
  }
  return result;
}

namespace {

std::string ReadText(const fs::path& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& iPath, const std::string& iText) {
  std::ofstream(iPath, std::ios::binary) << iText;
}

struct stat StatOf(const fs::path& iPath) {
  struct stat st {};
  ::stat(iPath.c_str(), &st);
  return st;
}

// The descriptors the process has open, so that a test sees one that a write left behind.
std::vector<std::string> OpenDescriptors() {
  std::vector<std::string> fds;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc/self/fd"))
    fds.push_back(e.path().filename().string());
  std::sort(fds.begin(), fds.end());
  return fds;
}

// Runs iBody in a child process (a size limit, a closed standard descriptor or a umask would hold
// for the whole test program) and answers its exit code, or -1 when it did not exit.
int InChild(const std::function<int()>& iBody) {
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(iBody());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

class FileOutputFaultTest : public KELFeaTest {
 protected:
  void SetUp() override {
    KELFeaTest::SetUp();
    gFaults = SystemFaults();
    dir_ = fs::path(::testing::TempDir()) /
           ("kelfea-output-fault-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    gFaults = SystemFaults();
    KELFeaSetOutputHook(nullptr);
    fs::remove_all(dir_);
    KELFeaTest::TearDown();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A file with a second name, so that the writer rewrites it in place.
  fs::path Linked(const std::string& iContent) {
    WriteText(dir_ / "linked.txt", iContent);
    fs::create_hard_link(dir_ / "linked.txt", dir_ / "other-name.txt");
    return dir_ / "linked.txt";
  }
  fs::path dir_;
};

// The rename is durable only once the folder is synced, after the content itself.
TEST_F(FileOutputFaultTest, TheContentAndThenTheFolderAreSynced) {
  WriteText(dir_ / "old.txt", "old");
  for (const char* name : {"new.txt", "old.txt"}) {
    SCOPED_TRACE(name);
    gFaults.synced.clear();
    EXPECT_TRUE(KELFeaWriteFile((dir_ / name).string(), "content"));
    const struct stat file = StatOf(dir_ / name), folder = StatOf(dir_);
    ASSERT_EQ(gFaults.synced.size(), 2u);
    EXPECT_TRUE(gFaults.synced[0].ino == file.st_ino && !gFaults.synced[0].folder);
    EXPECT_TRUE(gFaults.synced[1].ino == folder.st_ino && gFaults.synced[1].folder);
  }
  ExpectNoReports();
}

// No path through the writer, successful or not, leaves a descriptor open.
TEST_F(FileOutputFaultTest, EveryPathClosesWhatItOpened) {
  const fs::path linked = Linked("previous");
  WriteText(dir_ / "old.txt", "old");
  // Descriptor 0 open, so that a device output that took it for its own would show.
  const int zero = ::fcntl(0, F_GETFD) == -1 ? ::open("/dev/null", O_RDONLY) : -1;
  const std::vector<std::string> before = OpenDescriptors();
  EXPECT_TRUE(KELFeaWriteFile("/dev/null", "gone"));
  EXPECT_TRUE(KELFeaWriteFile((dir_ / "new.txt").string(), "new"));
  EXPECT_TRUE(KELFeaWriteFile((dir_ / "old.txt").string(), "replaced"));
  EXPECT_TRUE(KELFeaWriteFile(linked.string(), "in place"));
  EXPECT_FALSE(KELFeaWriteFile("/dev/full", "x"));
  gFaults.fallocateErrno = ENOSPC;
  EXPECT_FALSE(KELFeaWriteFile(linked.string(), "no room"));
  gFaults.fallocateErrno = 0;
  gFaults.fsyncCalls = 0;
  gFaults.fsyncFailsAt = 2;  // the target's, in the rewrite
  std::string error;
  EXPECT_FALSE(KELFeaWriteFile(linked.string(), "kept beside", &error));
  {
    KELFeaOutputFile out((dir_ / "abandoned.txt").string());
    ASSERT_TRUE(out.Open());
    out.Write("never committed");
  }
  EXPECT_EQ(OpenDescriptors(), before);
  if (zero >= 0)
    ::close(zero);
  ExpectNoReports();
}

// A sync that fails leaves the target as it was and nothing beside it; a target rewritten in
// place whose own sync fails keeps the complete content beside it, where the message says.
TEST_F(FileOutputFaultTest, AFailedSyncIsAFailedWrite) {
  WriteText(dir_ / "old.txt", "previous");
  const struct {
    std::string name;
    std::string before;  // empty: no such file
  } cases[] = {{"new.txt", ""}, {"old.txt", "previous"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gFaults.fsyncCalls = 0;
    gFaults.fsyncFailsAt = 1;
    std::string error;
    EXPECT_FALSE(KELFeaWriteFile((dir_ / c.name).string(), "new content", &error));
    EXPECT_EQ(error, "cannot write " + (dir_ / c.name).string() + ": Input/output error");
    EXPECT_EQ(fs::exists(dir_ / c.name), !c.before.empty());
    if (!c.before.empty()) {
      EXPECT_EQ(ReadText(dir_ / c.name), c.before);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"old.txt"});
  }

  const fs::path linked = Linked("previous");
  gFaults.fsyncCalls = 0;
  gFaults.fsyncFailsAt = 2;
  std::string error;
  EXPECT_FALSE(KELFeaWriteFile(linked.string(), "new content", &error));
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 4u);
  ASSERT_EQ(names[0].rfind(".linked.txt.", 0), 0u);
  EXPECT_EQ(error, "cannot write " + linked.string() +
                       ": Input/output error; the complete content is in " + dir_.string() + "/" +
                       names[0]);
  EXPECT_EQ(ReadText(dir_ / names[0]), "new content");
  ExpectNoReports();
}

// A close that reports a failed write is a failed write: of the temporary, the target stays as it
// was and nothing is left beside it; of a target rewritten in place, the complete content stays
// beside it, where the message says.
TEST_F(FileOutputFaultTest, AFailedCloseIsAFailedWrite) {
  WriteText(dir_ / "old.txt", "previous");
  KELFeaOutputFile out((dir_ / "old.txt").string());
  ASSERT_TRUE(out.Open());
  out.Write("new content");
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  gFaults.closeFailsOn = StatOf(dir_ / names[0]).st_dev;
  gFaults.closeFailsFor = StatOf(dir_ / names[0]).st_ino;
  std::string error;
  EXPECT_FALSE(out.Commit(&error));
  EXPECT_EQ(error, "cannot write " + (dir_ / "old.txt").string() + ": Input/output error");
  EXPECT_EQ(ReadText(dir_ / "old.txt"), "previous");
  EXPECT_EQ(Names(), std::vector<std::string>{"old.txt"});

  const fs::path linked = Linked("previous");
  gFaults.closeFailsOn = StatOf(linked).st_dev;
  gFaults.closeFailsFor = StatOf(linked).st_ino;
  EXPECT_FALSE(KELFeaWriteFile(linked.string(), "new content", &error));
  const std::vector<std::string> kept = Names();
  ASSERT_EQ(kept.size(), 4u);
  ASSERT_EQ(kept[0].rfind(".linked.txt.", 0), 0u);
  EXPECT_EQ(error, "cannot write " + linked.string() +
                       ": Input/output error; the complete content is in " + dir_.string() + "/" +
                       kept[0]);
  EXPECT_EQ(ReadText(dir_ / kept[0]), "new content");

  // A device is written into directly: its close is the end of the write.
  gFaults.closeFailsOn = StatOf("/dev/null").st_dev;
  gFaults.closeFailsFor = StatOf("/dev/null").st_ino;
  EXPECT_FALSE(KELFeaWriteFile("/dev/null", "lost", &error));
  EXPECT_EQ(error, "cannot write /dev/null: Input/output error");
  gFaults.closeFailsFor = 0;
  ExpectNoReports();
}

rlim_t gLimit = 0;

void LowerTheLimit(KELFeaOutputMoment iMoment, const char*) {
  if (iMoment == KELFeaOutputMoment::RewriteInPlace) {
    const struct rlimit limit = {gLimit, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
}

// Where the file system cannot reserve room, a size limit is still known ahead: a content beyond
// it is refused with the previous one whole, one up to it is written. Any other reason not to
// reserve refuses the rewrite, and a reservation cut short gives back what it took.
TEST_F(FileOutputFaultTest, RoomThatCannotBeReserved) {
  std::string previous;
  for (int i = 0; i < 3000; ++i)
    previous += static_cast<char>('a' + i % 26);
  const struct {
    int errnoOfFallocate;
    bool lengthens;
    std::size_t size;
    int expected;  // 0 written, 1 "File too large", 2 "No space left on device"
  } cases[] = {
      {EOPNOTSUPP, false, 10000, 1}, {ENOSYS, false, 10000, 1}, {EOPNOTSUPP, false, 2000, 0},
      {ENOSYS, false, 1999, 0},      {ENOSPC, false, 1000, 2},  {ENOSPC, true, 1000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.errnoOfFallocate) + " " + std::to_string(c.size));
    fs::remove(dir_ / "other-name.txt");
    const fs::path linked = Linked(previous);
    const std::string content(c.size, 'n');
    const int code = InChild([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      // Room that runs out is no size limit; a limit is what the fallback checks.
      gLimit = c.errnoOfFallocate == ENOSPC ? RLIM_INFINITY : 2000;
      gFaults.fallocateErrno = c.errnoOfFallocate;
      gFaults.fallocateLengthens = c.lengthens;
      KELFeaSetOutputHook(LowerTheLimit);
      std::string error;
      const bool written = KELFeaWriteFile(linked.string(), content, &error);
      const char* const why[] = {"", ": File too large", ": No space left on device"};
      if (written != (c.expected == 0))
        return 1;
      return written || error == "cannot write " + linked.string() + why[c.expected] ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadText(linked), c.expected == 0 ? content : previous);
    EXPECT_TRUE(fs::equivalent(linked, dir_ / "other-name.txt"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"linked.txt", "other-name.txt"}));
  }
  ExpectNoReports();
}

// An empty content needs no room, and rewrites a file of several links like any other.
TEST_F(FileOutputFaultTest, AnEmptyContentRewritesInPlace) {
  const fs::path linked = Linked("previous");
  std::string error;
  EXPECT_TRUE(KELFeaWriteFile(linked.string(), "", &error)) << error;
  EXPECT_EQ(ReadText(dir_ / "other-name.txt"), "");
  EXPECT_TRUE(fs::equivalent(linked, dir_ / "other-name.txt"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"linked.txt", "other-name.txt"}));
  ExpectNoReports();
}

// A target of several links that loses its temporary or its name before the commit refuses the
// rewrite and leaves the remaining names with the previous content.
TEST_F(FileOutputFaultTest, ARewriteInPlaceThatLosesItsFiles) {
  for (const bool removeTheName : {false, true}) {
    SCOPED_TRACE(removeTheName);
    fs::remove(dir_ / "linked.txt");
    fs::remove(dir_ / "other-name.txt");
    const fs::path linked = Linked("previous");
    KELFeaOutputFile out(linked.string());
    ASSERT_TRUE(out.Open());
    out.Write("new");
    if (removeTheName)
      fs::remove(linked);
    else
      KELFeaRemoveTemporaries();
    std::string error;
    EXPECT_FALSE(out.Commit(&error));
    EXPECT_EQ(error, "cannot write " + linked.string() + ": No such file or directory");
    EXPECT_EQ(ReadText(dir_ / "other-name.txt"), "previous");
    const std::vector<std::string> left =
        removeTheName ? std::vector<std::string>{"other-name.txt"}
                      : std::vector<std::string>{"linked.txt", "other-name.txt"};
    EXPECT_EQ(Names(), left);
  }
  ExpectNoReports();
}

// With standard input closed, the temporary gets descriptor 0, which is as good as any other.
TEST_F(FileOutputFaultTest, DescriptorZeroIsAnOrdinaryDescriptor) {
  WriteText(dir_ / "old.txt", "old");
  const fs::path linked = Linked("previous");
  const int code = InChild([&] {
    ::close(0);
    // The name of a descriptor that is not open says so, 0 like any other.
    if (KELFeaCheckOutputPlace("/dev/fd/0") != "Bad file descriptor")
      return 6;
    {
      KELFeaOutputFile out((dir_ / "abandoned.txt").string());
      if (!out.Open() || ::fcntl(0, F_GETFD) == -1)
        return 1;
    }
    if (::fcntl(0, F_GETFD) != -1)
      return 2;  // the abandoned output's temporary is still open
    gFaults.synced.clear();
    if (!KELFeaWriteFile((dir_ / "new.txt").string(), "new") ||
        !KELFeaWriteFile((dir_ / "old.txt").string(), "replaced") ||
        !KELFeaWriteFile(linked.string(), "in place") || !KELFeaWriteFile("/dev/null", "gone"))
      return 3;
    // Each of the three synced its content, the two renames their folder, the rewrite its target.
    if (gFaults.synced.size() != 6 || !gFaults.synced[1].folder || !gFaults.synced[3].folder)
      return 4;
    return ::fcntl(0, F_GETFD) == -1 ? 0 : 5;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadText(dir_ / "new.txt"), "new");
  EXPECT_EQ(ReadText(dir_ / "old.txt"), "replaced");
  EXPECT_EQ(ReadText(dir_ / "other-name.txt"), "in place");
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"linked.txt", "new.txt", "old.txt", "other-name.txt"}));
  ExpectNoReports();
}

// Names of the process's own descriptors, of one digit or several, 0 included, are written
// through those descriptors; a number no descriptor can have is a bad descriptor, and the folder
// of them is a folder.
TEST_F(FileOutputFaultTest, NamesOfOwnDescriptors) {
  const fs::path redirected = dir_ / "redirected.txt";
  const fs::path printed = dir_ / "printed.txt", complained = dir_ / "complained.txt";
  std::fflush(nullptr);
  const int code = InChild([&] {
    const int fd = ::open(redirected.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = ::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(complained.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || out < 0 || err < 0 || ::dup2(fd, 0) != 0 || ::dup2(fd, 90) != 90 ||
        ::dup2(fd, 109) != 109 || ::dup2(out, 1) != 1 || ::dup2(err, 2) != 2)
      return 1;
    for (const char* name : {"/dev/fd/0", "/proc/self/fd/90", "/dev/fd/109"}) {
      if (!KELFeaCheckOutputPlace(name).empty() || !KELFeaWriteFile(name, std::string(name) + "\n"))
        return 2;
    }
    // What was printed before comes first.
    std::fputs("printed ", stdout);
    std::fputs("complained ", stderr);
    if (!KELFeaWriteFile("/dev/stdout", "then written\n") ||
        !KELFeaWriteFile("/dev/stderr", "then written\n"))
      return 3;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadText(redirected), "/dev/fd/0\n/proc/self/fd/90\n/dev/fd/109\n");
  EXPECT_EQ(ReadText(printed), "printed then written\n");
  EXPECT_EQ(ReadText(complained), "complained then written\n");
  EXPECT_EQ(KELFeaCheckOutputPlace("/dev/fd/1000000"), "Bad file descriptor");
  std::string error;
  EXPECT_FALSE(KELFeaWriteFile("/proc/self/fd/1000000", "x", &error));
  EXPECT_EQ(error, "cannot write /proc/self/fd/1000000: Bad file descriptor");
  EXPECT_EQ(KELFeaCheckOutputPlace("/dev/fd/"), "is a directory");
  // A name in the root folder has the root for its folder.
  if (::access("/", W_OK) == 0) {
    EXPECT_EQ(KELFeaCheckOutputPlace("/kelfea-no-such-output-" + std::to_string(::getpid())), "");
  }
  // A name there that is no number is an ordinary path.
  for (const char* name : {"/dev/fd/1a", "/proc/self/fd/2;"}) {
    EXPECT_FALSE(KELFeaWriteFile(name, "x", &error));
    EXPECT_EQ(error, std::string("cannot write ") + name + ": No such file or directory");
  }
  EXPECT_EQ(KELFeaCheckOutputPlace("/dev/fd/1/x"), "/dev/fd/1 is not a folder");

  // A descriptor of a process named by its number is a link whose size says nothing of the name
  // it holds: a long name is never cut to the size, so no file of a part of it appears.
  const fs::path named = dir_ / "a-file-with-a-name-long-enough-to-pass-the-size-of-its-link.txt";
  const int fd = ::open(named.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  KELFeaWriteFile("/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd), "new");
  ::close(fd);
  const std::string left = ReadText(named);
  EXPECT_TRUE(left.empty() || left == "new") << left;
  EXPECT_EQ(Names(), (std::vector<std::string>{named.filename().string(), "complained.txt",
                                               "printed.txt", "redirected.txt"}));
  ExpectNoReports();
}

// A new file takes 0666 less the umask, whatever the umask. The writer reads the umask once per
// process, so the cases run in children of a process that has not written yet (ctest runs each
// test in a process of its own).
TEST_F(FileOutputFaultTest, NewFilesTakeTheUmask) {
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{0, 0666}, {022, 0644}, {077, 0600}, {002, 0664}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    const fs::path path = dir_ / ("new-" + std::to_string(c.umask));
    EXPECT_EQ(InChild([&] {
                ::umask(c.umask);
                return KELFeaWriteFile(path.string(), "x") ? 0 : 1;
              }),
              0);
    EXPECT_EQ(StatOf(path).st_mode & 07777, c.mode);
  }
  ExpectNoReports();
}

// A replaced file keeps its owner and group, each on its own, where the process may give them.
TEST_F(FileOutputFaultTest, AReplacedFileKeepsItsOwner) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "giving a file to another user needs root";
  const uid_t other = 65534;
  const struct {
    uid_t uid;
    gid_t gid;
  } cases[] = {{other, ::getegid()}, {::geteuid(), other}, {other, other}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.uid) + ":" + std::to_string(c.gid));
    const fs::path path = dir_ / "owned.txt";
    WriteText(path, "old");
    ASSERT_EQ(::chown(path.c_str(), c.uid, c.gid), 0);
    EXPECT_TRUE(KELFeaWriteFile(path.string(), "new"));
    EXPECT_EQ(ReadText(path), "new");
    EXPECT_EQ(StatOf(path).st_uid, c.uid);
    EXPECT_EQ(StatOf(path).st_gid, c.gid);
  }
  ExpectNoReports();
}

// An output opened again starts over: what the first opening wrote, its temporary and its
// failure are gone.
TEST_F(FileOutputFaultTest, OpeningAgainStartsOver) {
  const fs::path path = dir_ / "out.txt";
  const int code = InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    KELFeaOutputFile out(path.string());
    if (!out.Open())
      return 1;
    const struct rlimit low = {4096, RLIM_INFINITY}, high = {RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &low);
    out.Write(std::string(100000, 'x'));  // fails at the limit
    ::setrlimit(RLIMIT_FSIZE, &high);
    if (!out.Open())
      return 2;
    out.Write("first");
    if (!out.Open())
      return 3;
    out.Write("second");
    return out.Commit() ? 0 : 4;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadText(path), "second");
  EXPECT_EQ(Names(), std::vector<std::string>{"out.txt"});
  ExpectNoReports();
}

// The stream says whether what it was given went out: good after characters and texts, bad once
// a write failed.
TEST_F(FileOutputFaultTest, TheStreamTellsAFailedWrite) {
  KELFeaOutputFile out((dir_ / "out.txt").string());
  ASSERT_TRUE(out.Open());
  out.Stream().put('a') << 'b' << "c" << 4;
  EXPECT_TRUE(out.Stream().good());
  EXPECT_TRUE(out.Commit());
  EXPECT_EQ(ReadText(dir_ / "out.txt"), "abc4");

  KELFeaOutputFile full("/dev/full");
  ASSERT_TRUE(full.Open());
  full.Stream() << std::string(1 << 17, 'x');
  EXPECT_TRUE(full.Stream().bad());
  // A failed output takes nothing more, even from a caller who cleared the stream's state.
  for (const bool text : {false, true}) {
    full.Stream().clear();
    if (text)
      full.Stream() << "y";  // a text of one character, as a block
    else
      full.Stream() << 'y';
    EXPECT_TRUE(full.Stream().bad()) << text;
  }
  std::string error;
  EXPECT_FALSE(full.Commit(&error));
  EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
  ExpectNoReports();
}

// A reader of the previous file keeps reading it whole: the new content is a new file.
TEST_F(FileOutputFaultTest, AReaderOfThePreviousFileKeepsIt) {
  WriteText(dir_ / "out.txt", "previous");
  std::ifstream reader(dir_ / "out.txt", std::ios::binary);
  const ino_t before = StatOf(dir_ / "out.txt").st_ino;
  EXPECT_TRUE(KELFeaWriteFile((dir_ / "out.txt").string(), "new"));
  EXPECT_NE(StatOf(dir_ / "out.txt").st_ino, before);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>()),
            "previous");
  ExpectNoReports();
}

// Two files are the same only when they are one file; a failed write to a stream is noticed even
// when the failure came before the flush.
TEST_F(FileOutputFaultTest, SameFileAndEarlierStreamFailures) {
  WriteText(dir_ / "a.txt", "a");
  WriteText(dir_ / "b.txt", "b");
  EXPECT_FALSE(KELFeaSameFile((dir_ / "a.txt").string(), (dir_ / "b.txt").string()));
  EXPECT_TRUE(KELFeaSameFile((dir_ / "a.txt").string(), (dir_ / "." / "a.txt").string()));

  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  std::fputs("lost", full);
  std::string error;
  EXPECT_FALSE(KELFeaFlushStream(full, &error));
  EXPECT_EQ(error, "a write failed");
  std::fclose(full);
  ExpectNoReports();
}

// A temporary whose mode cannot be set is no output: it is removed, and the target stays.
TEST_F(FileOutputFaultTest, AModeThatCannotBeSetFailsTheOpening) {
  WriteText(dir_ / "old.txt", "previous");
  gFaults.fchmodErrno = EPERM;
  for (const char* name : {"old.txt", "new.txt"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir_ / name).string();
    KELFeaOutputFile out(path);
    std::string error;
    EXPECT_FALSE(out.Open(&error));
    EXPECT_EQ(error, "cannot write " + path + ": Operation not permitted");
    EXPECT_EQ(Names(), std::vector<std::string>{"old.txt"});
    out.Write("new");
    EXPECT_FALSE(out.Commit(&error));
    EXPECT_EQ(error, "cannot write " + path + ": Bad file descriptor");
  }
  EXPECT_EQ(ReadText(dir_ / "old.txt"), "previous");
  ExpectNoReports();
}

// A loop of links is no place for an output, and says why.
TEST_F(FileOutputFaultTest, ALoopOfLinks) {
  fs::create_symlink("b", dir_ / "a");
  fs::create_symlink("a", dir_ / "b");
  EXPECT_EQ(KELFeaCheckOutputPlace((dir_ / "a").string()), "Too many levels of symbolic links");
  std::string error;
  EXPECT_FALSE(KELFeaWriteFile((dir_ / "a").string(), "x", &error));
  EXPECT_EQ(error, "cannot write " + (dir_ / "a").string() + ": Too many levels of symbolic links");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
  ExpectNoReports();
}

std::string gTemporary;

void NoteTheTemporary(KELFeaOutputMoment iMoment, const char* iFile) {
  if (iMoment == KELFeaOutputMoment::TemporaryCreated)
    gTemporary = iFile;
}

// Once an output is done with its temporary (renamed into place, removed after a rewrite in
// place, or discarded), the name is no longer the output's: a file that takes it later is left
// alone by the removal of temporaries and by the output's end.
TEST_F(FileOutputFaultTest, ATemporaryNameIsForgottenOnceDone) {
  KELFeaSetOutputHook(NoteTheTemporary);
  const fs::path linked = Linked("previous");
  for (const std::string how : {"renamed", "rewritten in place", "discarded"}) {
    SCOPED_TRACE(how);
    {
      KELFeaOutputFile out(how == "rewritten in place" ? linked.string()
                                                       : (dir_ / "out.txt").string());
      ASSERT_TRUE(out.Open());
      out.Write("content");
      if (how == "discarded")
        out.Write(std::string(1 << 17, 'x'));
      const std::string taken = gTemporary;
      if (how == "discarded") {
        ASSERT_TRUE(out.Open());  // discards the first temporary
      } else {
        ASSERT_TRUE(out.Commit());
      }
      WriteText(taken, "someone's");
      KELFeaRemoveTemporaries();
      EXPECT_EQ(ReadText(taken), "someone's");
      gTemporary = taken;
    }
    EXPECT_EQ(ReadText(gTemporary), "someone's");
    fs::remove(gTemporary);
  }
  EXPECT_EQ(ReadText(linked), "content");
  EXPECT_EQ(ReadText(dir_ / "out.txt"), "content");
  EXPECT_EQ(Names(), (std::vector<std::string>{"linked.txt", "other-name.txt", "out.txt"}));
  ExpectNoReports();
}

// Temporaries one character longer each time, each taking the slot that the one before left:
// every name is kept whole.
TEST_F(FileOutputFaultTest, TemporaryNamesOfGrowingLength) {
  KELFeaSetOutputHook(NoteTheTemporary);
  std::string name = "a";
  for (int i = 0; i < 6; ++i, name += 'b') {
    SCOPED_TRACE(name);
    KELFeaOutputFile out((dir_ / name).string());
    ASSERT_TRUE(out.Open());
    EXPECT_EQ(gTemporary.rfind((dir_ / ("." + name + ".")).string(), 0), 0u) << gTemporary;
    out.Write(name);
    KELFeaRemoveTemporaries();  // reads every name the registry holds
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ(Names(), std::vector<std::string>{});
  }
  ExpectNoReports();
}

// A content far larger than the writer's buffer, given in pieces of every size, arrives once and
// in order.
TEST_F(FileOutputFaultTest, ALargeContentInPiecesArrivesWhole) {
  std::string content;
  KELFeaOutputFile out((dir_ / "large.txt").string());
  ASSERT_TRUE(out.Open());
  for (std::size_t size : {1u, 1000u, 70000u, 65535u, 65536u, 3u, 200000u, 17u}) {
    std::string piece;
    for (std::size_t i = 0; i < size; ++i)
      piece += static_cast<char>('a' + (content.size() + i) % 23);
    out.Write(piece);
    content += piece;
  }
  EXPECT_TRUE(out.Commit());
  EXPECT_TRUE(ReadText(dir_ / "large.txt") == content);
  ExpectNoReports();
}

void LeaveAStaleErrno(KELFeaOutputMoment, const char*) {
  errno = EINTR;
}

// What errno held before a call is no failure of it: a hook (or a handler) that leaves EINTR in
// errno does not upset the writer.
TEST_F(FileOutputFaultTest, AStaleErrnoIsNoFailure) {
  KELFeaSetOutputHook(LeaveAStaleErrno);
  const fs::path linked = Linked("previous");
  EXPECT_TRUE(KELFeaWriteFile(linked.string(), "in place"));
  EXPECT_TRUE(KELFeaWriteFile((dir_ / "new.txt").string(), "new"));
  EXPECT_EQ(ReadText(dir_ / "other-name.txt"), "in place");
  EXPECT_EQ(ReadText(dir_ / "new.txt"), "new");
  ExpectNoReports();
}

std::atomic<bool> gSignalTaken{false};

// Terminates the process from the writing thread, which blocks the signal, so that another thread
// takes it; waits until that thread has, and gives it time to start an output of its own.
void TerminateFromABlockingThread(KELFeaOutputMoment iMoment, const char*) {
  if (iMoment != KELFeaOutputMoment::RewriteInPlace)
    return;
  ::kill(::getpid(), SIGTERM);
  for (sigset_t pending; sigpending(&pending) == 0 && sigismember(&pending, SIGTERM);)
    sched_yield();
  const struct timespec settle = {0, 50 * 1000 * 1000};
  ::nanosleep(&settle, nullptr);
  gSignalTaken.store(true);
  ::nanosleep(&settle, nullptr);
}

// A signal that arrives while a thread that blocks it rewrites a file in place still ends the
// process by that signal, once the rewrite is over; an output that another thread starts
// meanwhile waits for that end rather than cutting the rewrite short.
TEST_F(FileOutputFaultTest, ASignalWaitsForAThreadThatBlocksIt) {
  for (const bool another : {false, true}) {
    SCOPED_TRACE(another);
    fs::remove(dir_ / "linked.txt");
    fs::remove(dir_ / "other-name.txt");
    const fs::path linked = Linked(std::string(5000, 'p'));
    const std::string content(20000, 'n');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KELFeaRemoveTemporariesOnSignals();
      KELFeaSetOutputHook(TerminateFromABlockingThread);
      std::thread writer([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        KELFeaWriteFile(linked.string(), content);
      });
      if (another) {
        while (!gSignalTaken.load())
          sched_yield();
        KELFeaOutputFile out((dir_ / "another.txt").string());
        out.Open();
      }
      writer.join();
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(ReadText(dir_ / "other-name.txt"), content);
    EXPECT_EQ(Names(), (std::vector<std::string>{"linked.txt", "other-name.txt"}));
  }
  ExpectNoReports();
}

}  // namespace
