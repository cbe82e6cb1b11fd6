#include "KELFeaFileOutput.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <streambuf>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// The temporary files that outputs have open, for a signal handler to remove. A handler may only
// make async-signal-safe calls and may interrupt any code, its own thread's included, so the
// registry is a list of slots that are never freed, each claimed through its state: a slot being
// filled or emptied is never read by the handler, and a slot the handler reads is left alone
// until it is done.
// ---------------------------------------------------------------------------------------------

enum SlotState : int { kFree = 0, kFilling = 1, kHeld = 2, kRemoving = 3 };

struct TemporarySlot {
  std::atomic<int> state{kFilling};
  char* path = nullptr;
  std::size_t capacity = 0;
  TemporarySlot* next = nullptr;
};

std::atomic<TemporarySlot*> gSlots{nullptr};

TemporarySlot* Register(const std::string& iPath) {
  TemporarySlot* slot = nullptr;
  for (TemporarySlot* s = gSlots.load(); s != nullptr && slot == nullptr; s = s->next) {
    int expected = kFree;
    if (s->state.compare_exchange_strong(expected, kFilling))
      slot = s;
  }
  if (slot == nullptr) {
    slot = new TemporarySlot;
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

void Unregister(TemporarySlot* iSlot) {
  if (iSlot == nullptr)
    return;
  // A handler on another thread may be removing the file right now; it is quick.
  for (int expected = kHeld; !iSlot->state.compare_exchange_weak(expected, kFree); expected = kHeld)
    ::sched_yield();
}

// Signals that arrive while an output is at a step that must not be cut short (a temporary being
// created but not yet registered, a file with several links being rewritten in place) end the
// process once the last such step is over.
std::atomic<int> gCritical{0};
std::atomic<int> gDying{0};

void Die(int iSignal, bool iInHandler) {
  KELFeaRemoveTemporaries();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(iSignal, &fallback, nullptr);
  // In the handler the signal is blocked until it returns, which is when the raised one ends the
  // process; elsewhere it must get through now.
  ::raise(iSignal);
  if (iInHandler)
    return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, iSignal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::_exit(128 + iSignal);
}

void OnSignal(int iSignal) {
  const int saved = errno;
  gDying.store(iSignal);
  if (gCritical.load() == 0)
    Die(iSignal, true);
  errno = saved;
}

// A step during which a signal waits. Once the process is ending no new one begins: the thread
// waits for the end instead, so that the steps of other threads cannot keep it off for long.
class Critical {
 public:
  Critical() {
    gCritical.fetch_add(1);
    if (gDying.load() != 0) {
      if (gCritical.fetch_sub(1) == 1)
        Die(gDying.load(), false);
      for (;;)
        ::pause();
    }
  }
  ~Critical() {
    if (gCritical.fetch_sub(1) == 1 && gDying.load() != 0)
      Die(gDying.load(), false);
  }
  Critical(const Critical&) = delete;
  Critical& operator=(const Critical&) = delete;
};

std::atomic<KELFeaOutputHook> gHook{nullptr};

void CallHook(KELFeaOutputMoment iMoment, const std::string& iFile) {
  if (const KELFeaOutputHook hook = gHook.load())
    hook(iMoment, iFile.c_str());
}

std::string Reason(int iErrno) {
  return std::strerror(iErrno);
}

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

// The path that a write through iPath ends at: symbolic links of the last component followed
// (dangling ones too: the file they point to is the one to create). Folders on the way are left
// as written; the kernel follows those. Following the links here bypasses the kernel's rule for
// links in shared folders, so the rule is applied here: a link in a sticky folder that everyone
// may write into (/tmp) is followed only when it belongs to the process or to the folder's
// owner; another user's link there is how a private file of whoever writes there gets replaced.
// oRefusal says why a link is not followed; the path is then empty.
std::string Resolve(const std::string& iPath, std::string& oRefusal) {
  oRefusal.clear();
  std::string path = iPath;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return path;
    const std::string folder = Folder(path);
    struct stat fst;
    if (st.st_uid != ::geteuid() && ::stat(folder.c_str(), &fst) == 0 &&
        (fst.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && st.st_uid != fst.st_uid) {
      oRefusal = "the symbolic link " + path + " belongs to another user of the shared folder " +
                 folder + " (sticky and writable by all) and is not followed";
      return "";
    }
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size())
      return path;
    std::string link(target.data(), static_cast<std::size_t>(n));
    path = (link.empty() || link[0] == '/') ? link : folder + "/" + link;
  }
  return path;  // a loop: opening it will say so
}

mode_t CreationMode() {
  // The umask can only be read by setting it; done once, before any thread of ours writes.
  static const mode_t mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return static_cast<mode_t>(0666 & ~mask);
}

bool WriteAll(int iFd, const char* iData, std::size_t iSize, int& oErrno) {
  while (iSize > 0) {
    const ssize_t n = ::write(iFd, iData, iSize);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      oErrno = errno;
      return false;
    }
    iData += n;
    iSize -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reserves the room for iSize bytes of the open iFd from its start, so that writing them cannot
// fail for want of space or for a size limit; 0, or the errno why not. A file system that cannot
// reserve (fallocate unsupported) is written as before, but a size limit is still known ahead.
int Reserve(int iFd, off_t iSize) {
  if (iSize <= 0)
    return 0;
  int result;
  while ((result = ::fallocate(iFd, 0, 0, iSize)) != 0 && errno == EINTR) {
  }
  if (result == 0)
    return 0;
  if (errno != EOPNOTSUPP && errno != ENOSYS)
    return errno;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(iSize) > limit.rlim_cur)
    return EFBIG;
  return 0;
}

// Copies the file at iFrom into the open iTo from its start.
bool CopyInto(const std::string& iFrom, int iTo, int& oErrno) {
  const int from = ::open(iFrom.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) {
    oErrno = errno;
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      oErrno = errno;
      ok = false;
      break;
    }
    if (n == 0)
      break;
    if (!WriteAll(iTo, buffer.data(), static_cast<std::size_t>(n), oErrno)) {
      ok = false;
      break;
    }
  }
  ::close(from);
  return ok;
}

// The descriptor that a name of the process's own open files stands for ("/dev/stdout",
// "/dev/fd/1", ...), or -1. Such a name is written through the descriptor the process already
// has: reopening it would start a redirected file anew, and renaming over the file it resolves
// to would leave the shell's redirection writing into a file no name reaches.
int OwnDescriptor(const std::string& iPath) {
  if (iPath == "/dev/stdout")
    return 1;
  if (iPath == "/dev/stderr")
    return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string p(prefix);
    if (iPath.size() > p.size() && iPath.compare(0, p.size(), p) == 0) {
      int fd = 0;
      for (std::size_t i = p.size(); i < iPath.size(); ++i) {
        if (iPath[i] < '0' || iPath[i] > '9' || fd > 100000)
          return -1;
        fd = fd * 10 + (iPath[i] - '0');
      }
      return fd;
    }
  }
  return -1;
}

}  // namespace

std::string KELFeaCheckOutputPlace(const std::string& iPath) {
  if (iPath.empty())
    return "no file name given";
  if (const int own = OwnDescriptor(iPath); own >= 0)
    return ::fcntl(own, F_GETFL) == -1 ? Reason(EBADF) : "";
  std::string refusal;
  const std::string target = Resolve(iPath, refusal);
  if (!refusal.empty())
    return refusal;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return "is a directory";
    if (::access(target.c_str(), W_OK) != 0)
      return Reason(errno);
    if (!S_ISREG(st.st_mode))
      return "";  // written into directly
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return Reason(errno);
  }
  const std::string folder = Folder(target);
  struct stat fst;
  if (::stat(folder.c_str(), &fst) != 0)
    return "the folder " + folder + " does not exist";
  if (!S_ISDIR(fst.st_mode))
    return folder + " is not a folder";
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "the folder " + folder + ": " + Reason(errno);
  return "";
}

bool KELFeaSameFile(const std::string& iA, const std::string& iB) {
  struct stat a, b;
  if (::stat(iA.c_str(), &a) != 0 || ::stat(iB.c_str(), &b) != 0)
    return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct KELFeaOutputFile::Impl : std::streambuf {
  std::string target;             // where the content ends up (links followed)
  std::string temporary;          // empty when writing into the target directly
  TemporarySlot* slot = nullptr;  // the temporary's entry for the signal handler
  int fd = -1;
  int error = 0;  // the first errno of a failed write
  bool existing = false;
  struct stat before {};
  std::vector<char> buffer;
  std::ostream stream{this};

  Impl() { buffer.reserve(1 << 16); }

  void Put(const char* iData, std::size_t iSize) {
    if (error != 0 || fd < 0)
      return;
    if (buffer.size() + iSize > buffer.capacity()) {
      Drain();
      if (iSize >= buffer.capacity()) {
        WriteAll(fd, iData, iSize, error);
        return;
      }
    }
    buffer.insert(buffer.end(), iData, iData + iSize);
  }

  void Drain() {
    if (error == 0 && fd >= 0 && !buffer.empty())
      WriteAll(fd, buffer.data(), buffer.size(), error);
    buffer.clear();
  }

  void Discard() {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
    if (!temporary.empty())
      ::unlink(temporary.c_str());
    Forget();
  }

  // The temporary is no longer ours to remove: renamed into place, kept, or removed.
  void Forget() {
    Unregister(slot);
    slot = nullptr;
    temporary.clear();
  }

  int_type overflow(int_type iChar) override {
    if (!traits_type::eq_int_type(iChar, traits_type::eof())) {
      const char c = traits_type::to_char_type(iChar);
      Put(&c, 1);
    }
    return error == 0 ? traits_type::not_eof(iChar) : traits_type::eof();
  }
  std::streamsize xsputn(const char* iData, std::streamsize iSize) override {
    Put(iData, static_cast<std::size_t>(iSize));
    return error == 0 ? iSize : 0;
  }
};

KELFeaOutputFile::KELFeaOutputFile(std::string iPath)
    : mPath(std::move(iPath)), mImpl(std::make_unique<Impl>()) {}

KELFeaOutputFile::~KELFeaOutputFile() {
  mImpl->Discard();
}

bool KELFeaOutputFile::Open(std::string* oError) {
  Impl& m = *mImpl;
  m.Discard();
  m.error = 0;
  m.buffer.clear();
  auto fail = [&](const std::string& iWhy) {
    if (oError)
      *oError = "cannot write " + mPath + ": " + iWhy;
    m.Discard();
    return false;
  };
  if (const std::string why = KELFeaCheckOutputPlace(mPath); !why.empty())
    return fail(why);
  if (const int own = OwnDescriptor(mPath); own >= 0) {
    // What the process wrote through its own streams comes first.
    std::fflush(own == 1 ? stdout : own == 2 ? stderr : nullptr);
    m.fd = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
    if (m.fd < 0)
      return fail(Reason(errno));
    return true;
  }
  std::string refusal;
  m.target = Resolve(mPath, refusal);
  if (!refusal.empty())
    return fail(refusal);
  m.existing = ::stat(m.target.c_str(), &m.before) == 0;
  if (m.existing && !S_ISREG(m.before.st_mode)) {
    // A device, a FIFO or a terminal takes the bytes as they come; replacing the node would
    // break whatever reads it (or, as root, the system's own).
    m.fd = ::open(m.target.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (m.fd < 0)
      return fail(Reason(errno));
    return true;
  }
  // mkstemp creates exclusively, so a link or file planted under the temporary name is never
  // followed or overwritten.
  std::string pattern = Folder(m.target) + "/." + BaseName(m.target) + ".XXXXXX";
  {
    // Registered before a signal can end the process, so that the handler removes it.
    const Critical critical;
    m.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m.fd < 0)
      return fail(Reason(errno));
    m.temporary = pattern;
    m.slot = Register(pattern);
  }
  CallHook(KELFeaOutputMoment::TemporaryCreated, m.temporary);
  const mode_t mode = m.existing ? (m.before.st_mode & 07777) : CreationMode();
  if (m.existing && (m.before.st_uid != ::geteuid() || m.before.st_gid != ::getegid())) {
    // Only a privileged process may give the file away; an ordinary one keeps its own.
    [[maybe_unused]] const int ignored = ::fchown(m.fd, m.before.st_uid, m.before.st_gid);
  }
  if (::fchmod(m.fd, mode) != 0)
    return fail(Reason(errno));
  return true;
}

void KELFeaOutputFile::Write(std::string_view iBytes) {
  mImpl->Put(iBytes.data(), iBytes.size());
}

std::ostream& KELFeaOutputFile::Stream() {
  return mImpl->stream;
}

bool KELFeaOutputFile::Commit(std::string* oError) {
  Impl& m = *mImpl;
  auto fail = [&](int iErrno, const std::string& iMore = "") {
    if (oError)
      *oError = "cannot write " + mPath + ": " + Reason(iErrno) + iMore;
    m.Discard();
    return false;
  };
  if (m.fd < 0)
    return fail(EBADF);
  m.Drain();
  if (m.error != 0)
    return fail(m.error);
  if (m.temporary.empty()) {
    const int fd = m.fd;
    m.fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
      return fail(errno);
    return true;
  }
  if (::fsync(m.fd) != 0)
    return fail(errno);
  const int fd = m.fd;
  m.fd = -1;
  if (::close(fd) != 0)
    return fail(errno);

  if (m.existing && m.before.st_nlink > 1)
    return RewriteInPlace(oError);

  if (::rename(m.temporary.c_str(), m.target.c_str()) != 0)
    return fail(errno);
  m.Forget();
  // The rename itself is durable once the folder is synced.
  const int folder = ::open(Folder(m.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

// A rename would split the links into two files; the content goes into the one file instead, from
// the complete copy. The room for it is reserved before a byte of the target changes, so that a
// full disk or a size limit refuses the rewrite while the previous content is whole; only a
// failure after that (an I/O error) leaves the target partly rewritten, and the complete content
// then stays in the temporary file, which the message names. A signal waits until the rewrite is
// over: cut short, it would leave neither the old content nor the new one in the target.
bool KELFeaOutputFile::RewriteInPlace(std::string* oError) {
  Impl& m = *mImpl;
  auto refuse = [&](int iErrno) {
    if (oError)
      *oError = "cannot write " + mPath + ": " + Reason(iErrno);
    m.Discard();
    return false;
  };
  auto keep = [&](const std::string& iWhy) {
    if (oError)
      *oError =
          "cannot write " + mPath + ": " + iWhy + "; the complete content is in " + m.temporary;
    m.Forget();
    return false;
  };
  const Critical critical;
  CallHook(KELFeaOutputMoment::RewriteInPlace, m.target);
  struct stat written;
  if (::stat(m.temporary.c_str(), &written) != 0)
    return refuse(errno);
  const int target = ::open(m.target.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (target < 0)
    return refuse(errno);
  struct stat now;
  if (::fstat(target, &now) != 0 || now.st_dev != m.before.st_dev ||
      now.st_ino != m.before.st_ino) {
    ::close(target);
    return keep("another file took its name while the output was written");
  }
  if (const int reserved = Reserve(target, written.st_size); reserved != 0) {
    // A reservation cut short may have left the file longer; its content is untouched.
    struct stat after;
    if (::fstat(target, &after) == 0 && after.st_size != now.st_size) [[maybe_unused]]
      const int ignored = ::ftruncate(target, now.st_size);
    ::close(target);
    return refuse(reserved);
  }
  int error = 0;
  if (!CopyInto(m.temporary, target, error))
    error = error != 0 ? error : EIO;
  else if (::ftruncate(target, written.st_size) != 0 || ::fsync(target) != 0)
    error = errno;
  if (::close(target) != 0 && error == 0)
    error = errno;
  if (error != 0)
    return keep(Reason(error));
  ::unlink(m.temporary.c_str());
  m.Forget();
  return true;
}

bool KELFeaWriteFile(const std::string& iPath, std::string_view iContent, std::string* oError) {
  KELFeaOutputFile out(iPath);
  if (!out.Open(oError))
    return false;
  out.Write(iContent);
  return out.Commit(oError);
}

bool KELFeaFlushStream(std::FILE* iStream, std::string* oError) {
  errno = 0;
  const bool flushed = std::fflush(iStream) == 0;
  if (flushed && !std::ferror(iStream))
    return true;
  if (oError)
    *oError = errno != 0 ? Reason(errno) : std::string("a write failed");
  return false;
}

void KELFeaRemoveTemporaries() {
  for (TemporarySlot* s = gSlots.load(); s != nullptr; s = s->next) {
    int expected = kHeld;
    if (s->state.compare_exchange_strong(expected, kRemoving)) {
      ::unlink(s->path);
      s->state.store(kHeld);
    }
  }
}

void KELFeaRemoveTemporariesOnSignals() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
      continue;  // ignored (nohup, a background job) or handled by the program: left so
    struct sigaction handler {};
    handler.sa_handler = OnSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    ::sigaction(signal, &handler, nullptr);
  }
}

void KELFeaSetOutputHook(KELFeaOutputHook iHook) {
  gHook.store(iHook);
}
