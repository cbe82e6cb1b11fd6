#include "KELFeaOutputSet.h"

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "KELFeaFileOutput.h"

namespace {

std::string Folder(const std::string& iPath) {
  const std::string::size_type slash = iPath.rfind('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return iPath.substr(0, slash);
}

std::string BaseName(const std::string& iPath) {
  const std::string::size_type slash = iPath.rfind('/');
  return slash == std::string::npos ? iPath : iPath.substr(slash + 1);
}

// The file a write through iPath replaces: symbolic links of the last component followed, as
// the safe writer follows them (it has refused, through KELFeaCheckOutputPlace, the links it
// does not follow), so that a rename lands on the file the link points to.
std::string Follow(const std::string& iPath) {
  std::string path = iPath;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return path;
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size())
      return path;
    const std::string link(target.data(), static_cast<std::size_t>(n));
    path = (link.empty() || link[0] == '/') ? link : Folder(path) + "/" + link;
  }
  return path;
}

// Names of the process's own open files: the writer writes them through the descriptor they
// stand for, never by replacing the file they resolve to (a shell's redirection would go on
// writing into a file no name reaches).
bool Special(const std::string& iPath) {
  for (const char* prefix :
       {"/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/fd/", "/proc/self/fd/"}) {
    if (iPath.rfind(prefix, 0) == 0)
      return true;
  }
  return false;
}

mode_t CreationMode() {
  // The umask can only be read by setting it; done once.
  static const mode_t mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return static_cast<mode_t>(0666 & ~mask);
}

// The writer's message for the staged file, told of the target the user named.
std::string ForTarget(const std::string& iError, const std::string& iStaged,
                      const std::string& iPath) {
  const std::string prefix = "cannot write " + iStaged;
  if (iError.compare(0, prefix.size(), prefix) == 0)
    return "cannot write " + iPath + iError.substr(prefix.size());
  return iError;
}

// ---------------------------------------------------------------------------------------------
// Staged files are complete outputs that no target points to yet: a signal that ends the process
// while a set is being written must remove them, as the writer removes its temporaries. The
// registry is the writer's kind: slots never freed, each claimed through its state, so that a
// handler only reads slots that are whole. While any set holds staged files, SIGINT, SIGTERM and
// SIGHUP go to a handler that removes them and then does what was set before (the writer's own
// handler, or the default action); a signal the process ignores is left ignored.
// ---------------------------------------------------------------------------------------------

enum SlotState : int { kFree = 0, kFilling = 1, kHeld = 2, kRemoving = 3 };

struct StagedSlot {
  std::atomic<int> state{kFilling};
  char* path = nullptr;
  std::size_t capacity = 0;
  StagedSlot* next = nullptr;
};

std::atomic<StagedSlot*> gSlots{nullptr};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gBefore[3];
bool gInstalled[3] = {false, false, false};
std::mutex gInstallMutex;
int gUsers = 0;  // sets that hold staged files

void RemoveStaged() {
  for (StagedSlot* s = gSlots.load(); s != nullptr; s = s->next) {
    int expected = kHeld;
    if (s->state.compare_exchange_strong(expected, kRemoving)) {
      ::unlink(s->path);
      s->state.store(kHeld);
    }
  }
}

void OnSignal(int iSignal) {
  const int saved = errno;
  RemoveStaged();
  // The staged files are being written through the writer's temporaries: those go too.
  KELFeaRemoveTemporaries();
  for (int i = 0; i < 3; ++i) {
    if (kSignals[i] != iSignal)
      continue;
    const struct sigaction& before = gBefore[i];
    if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler != SIG_DFL &&
        before.sa_handler != SIG_IGN) {
      before.sa_handler(iSignal);
    } else if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_DFL) {
      // Blocked while this handler runs: the default action ends the process when it returns.
      ::signal(iSignal, SIG_DFL);
      ::raise(iSignal);
    }
  }
  errno = saved;
}

void Use() {
  const std::lock_guard<std::mutex> lock(gInstallMutex);
  if (gUsers++ > 0)
    return;
  for (int i = 0; i < 3; ++i) {
    struct sigaction now {};
    gInstalled[i] = false;
    // A handler of the program's own with siginfo is left alone: it cannot be chained here.
    if (::sigaction(kSignals[i], nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0 ||
        now.sa_handler == SIG_IGN)
      continue;
    gBefore[i] = now;
    struct sigaction handler {};
    handler.sa_handler = OnSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    gInstalled[i] = ::sigaction(kSignals[i], &handler, nullptr) == 0;
  }
}

void Unuse() {
  const std::lock_guard<std::mutex> lock(gInstallMutex);
  if (--gUsers > 0)
    return;
  for (int i = 0; i < 3; ++i) {
    if (gInstalled[i])
      ::sigaction(kSignals[i], &gBefore[i], nullptr);
    gInstalled[i] = false;
  }
}

StagedSlot* Register(const std::string& iPath) {
  StagedSlot* slot = nullptr;
  for (StagedSlot* s = gSlots.load(); s != nullptr && slot == nullptr; s = s->next) {
    int expected = kFree;
    if (s->state.compare_exchange_strong(expected, kFilling))
      slot = s;
  }
  if (slot == nullptr) {
    slot = new StagedSlot;
    slot->next = gSlots.load();
    while (!gSlots.compare_exchange_weak(slot->next, slot)) {
    }
  }
  if (slot->capacity < iPath.size() + 1) {
    delete[] slot->path;
    slot->capacity = iPath.size() + 1;
    slot->path = new char[slot->capacity];
  }
  std::memcpy(slot->path, iPath.c_str(), iPath.size() + 1);
  slot->state.store(kHeld);
  return slot;
}

void Unregister(StagedSlot* iSlot) {
  if (iSlot == nullptr)
    return;
  // A handler on another thread may be removing the file right now; it is quick.
  for (int expected = kHeld; !iSlot->state.compare_exchange_weak(expected, kFree); expected = kHeld)
    ::sched_yield();
}

}  // namespace

struct KELFeaOutputSet::Impl {
  struct Entry {
    std::string path;     // as the caller named it
    std::string target;   // where it lands (links followed)
    std::string staged;   // the complete content, beside the target; empty for a direct write
    std::string content;  // a direct write's content, kept until the set lands
    StagedSlot* slot = nullptr;
    bool landed = false;
  };
  std::vector<Entry> entries;
  std::set<std::string> targets;
  std::set<std::pair<dev_t, ino_t>> files;
  bool failed = false;
  bool using_ = false;  // the signal handler is in place for this set

  bool Fail(std::string* oError, const std::string& iWhy) {
    if (oError)
      *oError = iWhy;
    Discard();
    failed = true;
    return false;
  }

  void Discard() {
    for (Entry& e : entries) {
      // Removed before the handler forgets it, so that no moment leaves it to nobody.
      if (!e.landed && !e.staged.empty())
        ::unlink(e.staged.c_str());
      Unregister(e.slot);
      e.slot = nullptr;
      e.staged.clear();
    }
    entries.clear();
    Done();
  }

  void Done() {
    if (using_)
      Unuse();
    using_ = false;
  }

  // One target per file of the set: two entries for one file would land one over the other.
  bool Taken(const std::string& iTarget) {
    char* real = ::realpath(Folder(iTarget).c_str(), nullptr);
    const std::string key = (real ? std::string(real) : Folder(iTarget)) + "/" + BaseName(iTarget);
    std::free(real);
    bool taken = !targets.insert(key).second;
    struct stat st;
    if (::stat(iTarget.c_str(), &st) == 0)
      taken = !files.insert({st.st_dev, st.st_ino}).second || taken;
    return taken;
  }
};

KELFeaOutputSet::KELFeaOutputSet() : mImpl(std::make_unique<Impl>()) {}

KELFeaOutputSet::~KELFeaOutputSet() {
  mImpl->Discard();
}

bool KELFeaOutputSet::Stage(const std::string& iPath, std::string_view iContent,
                            std::string* oError) {
  Impl& m = *mImpl;
  if (m.failed)
    return m.Fail(oError, "cannot write " + iPath + ": an earlier file of the set failed");
  if (const std::string why = KELFeaCheckOutputPlace(iPath); !why.empty())
    return m.Fail(oError, "cannot write " + iPath + ": " + why);
  Impl::Entry entry;
  entry.path = iPath;
  entry.target = Special(iPath) ? iPath : Follow(iPath);
  if (m.Taken(entry.target))
    return m.Fail(oError, "cannot write " + iPath + ": it is written twice");
  struct stat before;
  const bool existing = ::stat(entry.target.c_str(), &before) == 0;
  if (Special(iPath) || (existing && (!S_ISREG(before.st_mode) || before.st_nlink > 1))) {
    entry.content.assign(iContent);
    m.entries.push_back(std::move(entry));
    return true;
  }
  // The staged file is created exclusively, with the target's mode and owner, so that the
  // writer (which keeps those of the file it replaces) hands them on to the target.
  std::string pattern = Folder(entry.target) + "/." + BaseName(entry.target) + ".XXXXXX";
  if (!m.using_) {
    Use();
    m.using_ = true;
  }
  // Blocked until registered, so that a signal never leaves a staged file unknown to the handler.
  sigset_t block, previous;
  sigemptyset(&block);
  for (const int signal : kSignals)
    sigaddset(&block, signal);
  ::pthread_sigmask(SIG_BLOCK, &block, &previous);
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  const int createErrno = errno;
  if (fd >= 0)
    entry.slot = Register(pattern);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0)
    return m.Fail(oError, "cannot write " + iPath + ": " + std::strerror(createErrno));
  entry.staged = pattern;
  if (existing && (before.st_uid != ::geteuid() || before.st_gid != ::getegid())) {
    [[maybe_unused]] const int ignored = ::fchown(fd, before.st_uid, before.st_gid);
  }
  const int modeSet = ::fchmod(fd, existing ? (before.st_mode & 07777) : CreationMode());
  const int modeErrno = errno;
  ::close(fd);
  m.entries.push_back(std::move(entry));
  if (modeSet != 0)
    return m.Fail(oError, "cannot write " + iPath + ": " + std::strerror(modeErrno));
  const std::string staged = m.entries.back().staged;
  std::string error;
  if (!KELFeaWriteFile(staged, iContent, &error))
    return m.Fail(oError, ForTarget(error, staged, iPath));
  return true;
}

bool KELFeaOutputSet::Commit(std::string* oError) {
  Impl& m = *mImpl;
  if (m.failed)
    return m.Fail(oError, "cannot write the files: an earlier file of the set failed");
  // The files written in place go first: they can still fail for want of room, and then no
  // target has been replaced yet.
  for (Impl::Entry& e : m.entries) {
    if (e.staged.empty() && !KELFeaWriteFile(e.path, e.content, oError))
      return m.Fail(nullptr, "");
  }
  std::set<std::string> folders;
  for (Impl::Entry& e : m.entries) {
    if (e.staged.empty())
      continue;
    if (::rename(e.staged.c_str(), e.target.c_str()) != 0) {
      const int error = errno;
      return m.Fail(oError, "cannot write " + e.path + ": " + std::strerror(error));
    }
    e.landed = true;
    Unregister(e.slot);
    e.slot = nullptr;
    folders.insert(Folder(e.target));
  }
  // The renames are durable once their folders are synced.
  for (const std::string& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  m.entries.clear();
  m.Done();
  return true;
}
