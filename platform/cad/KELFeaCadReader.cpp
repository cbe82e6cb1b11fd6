// The reader process: the kernel's read, transfer, naming and meshing run in a child of the
// calling process, which hands the assembly back through a pipe in a compact binary form. The
// kernel dereferences what a malformed file leaves dangling in too many places to mend one by
// one; in a process of its own a crash, a loop or a runaway allocation ends that process only,
// and the caller gets a sentence instead of a signal. Forking (without exec) costs a fraction of
// a millisecond and keeps the loaded kernel; the result crosses once, read straight into the
// vectors the caller keeps.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OSD_Parallel.hxx>
#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <memory>
#include <mutex>
#include <exception>
#include <new>
#include <optional>
#include <sstream>
#include <thread>

#include "KELFeaCadKernel.h"

// AddressSanitizer reserves terabytes of shadow address space: a limit on the address space
// would stop it from starting anything. A sanitizer build runs the reader without the memory
// budget.
#if defined(__SANITIZE_ADDRESS__)
#define KELFEA_CAD_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELFEA_CAD_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Records on the pipe: a type byte and the payload's length (8 bytes), then the payload.
enum Record : uint8_t {
  kProgress = 'P',  // a double, the fraction done
  kFailure = 'F',   // int32 code, then the message
  kMemory = 'M',    // the reader ran out of its memory budget
  kResult = 'R',    // the assembly
  kEnd = 'E',       // kEndMark: everything has been written
};
constexpr uint64_t kEndMark = 0x4B454C4645414E44ULL;
// No message, name or mesh of an import comes near this; a longer one is a damaged record.
constexpr uint64_t kLargestPayload = 1ULL << 40;

std::string Number(double iValue) {
  std::ostringstream out;
  out << std::setprecision(6) << iValue;
  return out.str();
}

HRESULT Fail(std::string* oError, const std::string& iWhy, HRESULT iCode = E_FAIL) {
  if (oError) {
    *oError = iWhy;
  }
  return iCode;
}

// ---- the reader's side ----------------------------------------------------------------------

class Writer {
 public:
  explicit Writer(int iFd) : fd_(iFd) {}
  void Bytes(const void* iData, size_t iSize) {
    const char* data = static_cast<const char*>(iData);
    if (buffer_.size() + iSize > kBuffer) {
      Flush();
      if (iSize > kBuffer) {
        Raw(data, iSize);
        return;
      }
    }
    buffer_.insert(buffer_.end(), data, data + iSize);
  }
  template <typename T>
  void Value(const T& iValue) {
    Bytes(&iValue, sizeof(T));
  }
  void Text(const std::string& iText) {
    Value<uint64_t>(iText.size());
    Bytes(iText.data(), iText.size());
  }
  void Header(Record iType, uint64_t iLength) {
    Value<uint8_t>(iType);
    Value<uint64_t>(iLength);
  }
  void Flush() {
    Raw(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  static constexpr size_t kBuffer = 1 << 20;
  void Raw(const char* iData, size_t iSize) {
    while (iSize > 0) {
      const ssize_t n = ::write(fd_, iData, iSize);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        // The caller is gone; nothing is left to hand the result to.
        ::_exit(3);
      }
      iData += n;
      iSize -= static_cast<size_t>(n);
    }
  }
  int fd_;
  std::vector<char> buffer_;
};

uint64_t TextSize(const std::string& iText) {
  return sizeof(uint64_t) + iText.size();
}

// ---- a part's volume mesh on the pipe ------------------------------------------------------
// A presence byte, then the nodes per element, the nodes, the elements and the surfaces (name
// and faces each). SolidMeshSize is what WriteSolidMesh writes; ReadSolidMesh (below, on the
// caller's side) reads it back and refuses a mesh that is not whole.

uint64_t SolidMeshSize(const std::optional<KELFeaSolidMesh>& iMesh) {
  uint64_t size = sizeof(uint8_t);
  if (!iMesh) {
    return size;
  }
  size += sizeof(int32_t) + 3 * sizeof(uint64_t) + iMesh->nodes.size() * sizeof(double) +
          iMesh->elements.size() * sizeof(int32_t);
  for (const KELFeaSolidMesh::Surface& surface : iMesh->surfaces) {
    size += TextSize(surface.name) + sizeof(uint64_t) + surface.faces.size() * sizeof(int64_t);
  }
  return size;
}

void WriteSolidMesh(Writer& ioOut, const std::optional<KELFeaSolidMesh>& iMesh) {
  ioOut.Value<uint8_t>(iMesh ? 1 : 0);
  if (!iMesh) {
    return;
  }
  ioOut.Value<int32_t>(iMesh->nodesPerElement);
  ioOut.Value<uint64_t>(iMesh->nodes.size());
  ioOut.Bytes(iMesh->nodes.data(), iMesh->nodes.size() * sizeof(double));
  ioOut.Value<uint64_t>(iMesh->elements.size());
  ioOut.Bytes(iMesh->elements.data(), iMesh->elements.size() * sizeof(int32_t));
  ioOut.Value<uint64_t>(iMesh->surfaces.size());
  for (const KELFeaSolidMesh::Surface& surface : iMesh->surfaces) {
    ioOut.Text(surface.name);
    ioOut.Value<uint64_t>(surface.faces.size());
    ioOut.Bytes(surface.faces.data(), surface.faces.size() * sizeof(int64_t));
  }
}

// ---------------------------------------------------------------------------------------------

uint64_t AssemblySize(const KELFeaCadAssembly& iAssembly) {
  uint64_t size = sizeof(int32_t) + 4 * sizeof(double) + sizeof(uint64_t);
  for (const std::string& w : iAssembly.warnings) {
    size += TextSize(w);
  }
  size += sizeof(uint64_t);
  for (const KELFeaCadPart& part : iAssembly.parts) {
    size += TextSize(part.name) + sizeof(uint64_t) + SolidMeshSize(part.solid);
    for (const KELFeaImportedSurface& surface : part.surfaces) {
      size += TextSize(surface.name) + 2 * sizeof(uint64_t) +
              surface.mesh.vertices.size() * sizeof(double) +
              surface.mesh.triangles.size() * sizeof(int32_t);
    }
  }
  return size;
}

// A test fault of KELFEA_STEP_TEST_FAULT (docs/cad-import.md), for the tests of each way the
// reader can end; honoured only in the reader process.
std::string TestFault() {
  const char* fault = std::getenv("KELFEA_STEP_TEST_FAULT");
  return fault != nullptr ? fault : "";
}

void WriteAssembly(Writer& ioOut, HRESULT iCode, const KELFeaCadAssembly& iAssembly,
                   bool iTruncate) {
  const uint64_t size = AssemblySize(iAssembly);
  ioOut.Header(kResult, size);
  ioOut.Value<int32_t>(iCode);
  const KELFeaCadImportTimes& t = iAssembly.seconds;
  for (const double seconds : {t.read, t.mesh, t.convert, t.release}) {
    ioOut.Value(seconds);
  }
  ioOut.Value<uint64_t>(iAssembly.warnings.size());
  for (const std::string& w : iAssembly.warnings) {
    ioOut.Text(w);
  }
  if (iTruncate) {
    // Half a result: what a reader that dies while writing leaves behind.
    ioOut.Flush();
    ::_exit(0);
  }
  ioOut.Value<uint64_t>(iAssembly.parts.size());
  for (const KELFeaCadPart& part : iAssembly.parts) {
    ioOut.Text(part.name);
    ioOut.Value<uint64_t>(part.surfaces.size());
    for (const KELFeaImportedSurface& surface : part.surfaces) {
      ioOut.Text(surface.name);
      ioOut.Value<uint64_t>(surface.mesh.vertices.size());
      ioOut.Bytes(surface.mesh.vertices.data(), surface.mesh.vertices.size() * sizeof(double));
      ioOut.Value<uint64_t>(surface.mesh.triangles.size());
      ioOut.Bytes(surface.mesh.triangles.data(), surface.mesh.triangles.size() * sizeof(int32_t));
    }
    WriteSolidMesh(ioOut, part.solid);
  }
}

void DefaultSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal :
       {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE, SIGTERM, SIGINT, SIGALRM, SIGXCPU}) {
    ::sigaction(signal, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// What the reader's last words need, from a terminate handler, a signal handler or its watchdog:
// an exception that escapes where none may (a worker thread, a destructor), an abort, or a
// thread pool that starves when its allocations fail, each near the limit of the address space,
// is the memory budget's doing.
struct ReaderState {
  int fd = -1;
  std::mutex* writing = nullptr;
  double limit = 0.0;
  double budget = 0.0;
};
ReaderState gReader;

// A size of /proc/self/status ("VmPeak", "VmSize") in bytes, read with system calls alone: a
// signal handler asks it too.
double StatusBytes(const char* iField) {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0.0;
  }
  char buffer[8192];
  const ssize_t n = ::read(fd, buffer, sizeof(buffer) - 1);
  ::close(fd);
  if (n <= 0) {
    return 0.0;
  }
  buffer[n] = '\0';
  const char* at = std::strstr(buffer, iField);
  if (at == nullptr) {
    return 0.0;
  }
  at += std::strlen(iField);
  while (*at == ' ' || *at == '\t') {
    ++at;
  }
  double kibibytes = 0.0;
  for (; *at >= '0' && *at <= '9'; ++at) {
    kibibytes = kibibytes * 10.0 + (*at - '0');
  }
  return kibibytes * 1024.0;
}

bool NearTheLimit() {
  return gReader.limit > 0.0 && StatusBytes("VmPeak:") > gReader.limit - gReader.budget / 2.0;
}

// Writes that the reader ran out of its memory budget, and ends it. The record is written with
// one system call, so that a signal handler can write it; a thread stuck while it wrote would
// hold the lock, and half a record then is still an end in words.
[[noreturn]] void EndOutOfMemory(bool iLock) {
  std::unique_lock<std::mutex> lock(*gReader.writing, std::defer_lock);
  for (int k = 0; iLock && k < 100 && !lock.try_lock(); ++k) {
    ::usleep(10000);
  }
  char record[2 * (1 + sizeof(uint64_t)) + sizeof(uint64_t)] = {};
  record[0] = static_cast<char>(kMemory);
  record[1 + sizeof(uint64_t)] = static_cast<char>(kEnd);
  const uint64_t length = sizeof(uint64_t);
  std::memcpy(record + 2 + sizeof(uint64_t), &length, sizeof(length));
  std::memcpy(record + 2 + 2 * sizeof(uint64_t), &kEndMark, sizeof(kEndMark));
  const char* data = record;
  size_t left = sizeof(record);
  while (left > 0) {
    const ssize_t n = ::write(gReader.fd, data, left);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  ::_exit(0);
}

void OnAbort(int) {
  if (NearTheLimit()) {
    EndOutOfMemory(false);
  }
  ::raise(SIGABRT);  // the handler was reset: the default action ends the reader
}

[[noreturn]] void ReaderTerminate() {
  bool memory = NearTheLimit();
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      memory = true;
    } catch (const Standard_OutOfMemory&) {
      memory = true;
    } catch (...) {
    }
  }
  if (memory && gReader.fd >= 0) {
    EndOutOfMemory(true);
  }
  ::signal(SIGABRT, SIG_DFL);
  ::abort();
}

// At the memory budget the kernel's thread pool can lose a task whose allocation failed, and then
// waits for it for ever, using no processor. A reader near its limit that has used no processor
// time for two seconds has run out of memory, not of work.
void WatchForStarvation() {
  std::thread([] {
    double last = -1.0;
    int idle = 0;
    for (;;) {
      ::usleep(200000);
      timespec used{};
      ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
      const double seconds = static_cast<double>(used.tv_sec) + used.tv_nsec * 1e-9;
      idle = seconds - last < 0.01 ? idle + 1 : 0;
      last = seconds;
      if (idle >= 10 && NearTheLimit()) {
        EndOutOfMemory(true);
      }
    }
  }).detach();
}

[[noreturn]] void RunReader(int iFd, pid_t iParent, const std::string& iPath,
                            const KELFeaCadImportOptions& iOptions, const KELFeaCadKernelJob& iJob,
                            const KELFeaCadBudgets& iBudgets, bool iFreshThreads) {
  // Ends with the caller, should it be killed while the kernel still works.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != iParent) {
    ::_exit(4);
  }
  DefaultSignals();
  // The kernel prints on its own in places; nothing of it may reach the caller's terminal. A
  // sanitizer build keeps standard error, where its findings go.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
#ifndef KELFEA_CAD_ADDRESS_SANITIZER
    ::dup2(null, STDERR_FILENO);
#endif
  }
  double limit = 0.0;
#ifndef KELFEA_CAD_ADDRESS_SANITIZER
  // Beyond the budget, what each thread reserves without using it (its stack and its allocator's
  // arena), so that the budget is memory the work may really take.
  const double threads = std::max(1u, std::thread::hardware_concurrency());
  limit = StatusBytes("VmSize:") + (iBudgets.mebibytes + 80.0 * threads) * 1024.0 * 1024.0;
  const rlimit bound{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  ::setrlimit(RLIMIT_AS, &bound);
#endif
  // The worker threads of the calling process are not in this one. When they could not be let go
  // before the fork, the kernel's own threads (started here, fresh) take the parallel work.
  if (!iFreshThreads) {
    OSD_Parallel::SetUseOcctThreads(Standard_True);
  }
  Writer out(iFd);
  const std::string fault = TestFault();
  std::mutex progressMutex;
  gReader = {iFd, &progressMutex, limit, iBudgets.mebibytes * 1024.0 * 1024.0};
  std::set_terminate(&ReaderTerminate);
  struct sigaction abortAction;
  std::memset(&abortAction, 0, sizeof(abortAction));
  abortAction.sa_handler = &OnAbort;
  abortAction.sa_flags = SA_RESETHAND;
  sigemptyset(&abortAction.sa_mask);
  ::sigaction(SIGABRT, &abortAction, nullptr);

  double reported = -1.0;
  KELFeaCadImportOptions options = iOptions;
  if (iOptions.progress) {
    options.progress = [&](double iFraction) {
      std::lock_guard<std::mutex> lock(progressMutex);
      // The caller sees each thousandth at most; the kernel reports far more often.
      if (iFraction >= reported + 0.001 || (iFraction >= 1.0 && reported < 1.0)) {
        reported = iFraction;
        out.Header(kProgress, sizeof(double));
        out.Value(iFraction);
        out.Flush();
      }
    };
  }
  KELFeaCadKernelJob job = iJob;
  job.phase = [&](const char* iPhase) {
    if (std::strcmp(iPhase, "solid") == 0 && fault == "solid-segv") {
      ::raise(SIGSEGV);  // the volume mesher crashing
    }
    if (std::strcmp(iPhase, "mesh") != 0) {
      return;
    }
    // Only from the meshing on, where the thread pool works: a second thread before it would make
    // every allocation of the single-threaded read take the allocator's locks.
    if (limit > 0.0) {
      WatchForStarvation();
    }
    if (fault == "segv") {
      ::raise(SIGSEGV);
    } else if (fault == "hang") {
      for (;;) {
        ::pause();
      }
    } else if (fault == "exit") {
      ::_exit(1);
    } else if (fault == "oom") {
      std::vector<std::unique_ptr<char[]>> blocks;
      for (;;) {
        blocks.emplace_back(new char[64 << 20]);
      }
    }
  };
  KELFeaCadAssembly assembly;
  std::string error;
  HRESULT hr = S_OK;
  bool memory = false;
  try {
    hr = KELFeaCadKernelImport(iPath, options, job, assembly, &error);
    // The mesher takes a failed allocation for a face that does not mesh: faces left out near the
    // budget are the budget's doing, not the file's.
    if (SUCCEEDED(hr) && NearTheLimit()) {
      for (const std::string& w : assembly.warnings) {
        memory = memory || w.find("\" does not mesh and is left out") != std::string::npos;
      }
    }
  } catch (const std::bad_alloc&) {
    memory = true;
  } catch (const Standard_OutOfMemory&) {
    memory = true;
  } catch (const Standard_Failure& e) {
    hr = Fail(&error, iPath + ": the geometry kernel failed: " +
                          KELFeaCadKernelWords(e.GetMessageString() ? e.GetMessageString() : "",
                                               e.DynamicType()->Name()));
  } catch (const std::exception& e) {
    hr = Fail(&error, iPath + ": the import failed: " + e.what());
  }
  std::lock_guard<std::mutex> lock(progressMutex);
  if (memory) {
    out.Header(kMemory, 0);
  } else if (FAILED(hr)) {
    out.Header(kFailure, sizeof(int32_t) + TextSize(error));
    out.Value<int32_t>(hr);
    out.Text(error);
  } else {
    WriteAssembly(out, hr, assembly, fault == "truncate");
  }
  out.Header(kEnd, sizeof(uint64_t));
  out.Value(kEndMark);
  out.Flush();
  // No exit handlers: what the process holds goes with it, and neither the kernel's teardown
  // nor a leak check runs in a process that only hands a result over.
  ::_exit(0);
}

// ---- the caller's side ----------------------------------------------------------------------

struct TimeUp {};
struct Incomplete {};

// Reads the pipe against the deadline.
class Reader {
 public:
  Reader(int iFd, Clock::time_point iDeadline) : fd_(iFd), deadline_(iDeadline) {}

  // False at the end of the pipe before the first byte.
  bool Bytes(void* oData, size_t iSize, bool iEndAllowed = false) {
    char* data = static_cast<char*>(oData);
    bool any = false;
    while (iSize > 0) {
      if (begin_ == end_) {
        if (iSize >= kBuffer) {
          const size_t n = Fill(data, iSize);
          if (n == 0) {
            return End(any, iEndAllowed);
          }
          any = true;
          data += n;
          iSize -= n;
          continue;
        }
        begin_ = 0;
        end_ = Fill(buffer_.get(), kBuffer);
        if (end_ == 0) {
          return End(any, iEndAllowed);
        }
      }
      const size_t n = std::min(iSize, end_ - begin_);
      std::memcpy(data, buffer_.get() + begin_, n);
      begin_ += n;
      data += n;
      iSize -= n;
      any = true;
    }
    return true;
  }
  template <typename T>
  T Value() {
    T value{};
    Bytes(&value, sizeof(T));
    Take(sizeof(T));
    return value;
  }
  std::string Text() {
    const uint64_t size = Value<uint64_t>();
    Take(size);
    std::string text(static_cast<size_t>(size), '\0');
    Bytes(text.data(), text.size());
    return text;
  }
  template <typename T>
  void Array(std::vector<T>& oValues) {
    const uint64_t count = Value<uint64_t>();
    if (count > left_ / sizeof(T)) {
      throw Incomplete{};
    }
    Take(count * sizeof(T));
    oValues.resize(static_cast<size_t>(count));
    Bytes(oValues.data(), oValues.size() * sizeof(T));
  }
  // The payload of the record being read: what is left of it.
  void Payload(uint64_t iLength) { left_ = iLength; }
  uint64_t Left() const { return left_; }

 private:
  static constexpr size_t kBuffer = 1 << 16;
  bool End(bool iAny, bool iEndAllowed) {
    if (iAny || !iEndAllowed) {
      throw Incomplete{};
    }
    return false;
  }
  void Take(uint64_t iSize) {
    if (iSize > left_) {
      throw Incomplete{};
    }
    left_ -= iSize;
  }
  size_t Fill(char* oData, size_t iSize) {
    for (;;) {
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (wait.count() <= 0) {
        throw TimeUp{};
      }
      pollfd fd{fd_, POLLIN, 0};
      const int ready =
          ::poll(&fd, 1, static_cast<int>(std::min<long long>(wait.count() + 1, 60000)));
      if (ready < 0 && errno != EINTR) {
        throw Incomplete{};
      }
      if (ready <= 0) {
        continue;
      }
      const ssize_t n = ::read(fd_, oData, iSize);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      if (n < 0) {
        throw Incomplete{};
      }
      return static_cast<size_t>(n);
    }
  }

  int fd_;
  Clock::time_point deadline_;
  std::unique_ptr<char[]> buffer_{new char[kBuffer]};
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t left_ = 0;
};

// ---- a part's volume mesh from the pipe (WriteSolidMesh's counterpart) ----------------------
void ReadSolidMesh(Reader& ioIn, std::optional<KELFeaSolidMesh>& oMesh) {
  oMesh.reset();
  if (ioIn.Value<uint8_t>() == 0) {
    return;
  }
  KELFeaSolidMesh mesh;
  mesh.nodesPerElement = ioIn.Value<int32_t>();
  ioIn.Array(mesh.nodes);
  ioIn.Array(mesh.elements);
  const uint64_t surfaces = ioIn.Value<uint64_t>();
  if (surfaces > ioIn.Left() / (2 * sizeof(uint64_t))) {
    throw Incomplete{};
  }
  mesh.surfaces.resize(static_cast<size_t>(surfaces));
  for (KELFeaSolidMesh::Surface& surface : mesh.surfaces) {
    surface.name = ioIn.Text();
    ioIn.Array(surface.faces);
  }
  // What the caller acts on is whole: a record damaged on the way is no mesh.
  if (!mesh.IsWellFormed()) {
    throw Incomplete{};
  }
  oMesh = std::move(mesh);
}

// ---------------------------------------------------------------------------------------------

// The reader process, killed and reaped on every way out unless it ended by itself.
class ReaderProcess {
 public:
  explicit ReaderProcess(pid_t iPid) : pid_(iPid) {}
  ~ReaderProcess() {
    if (pid_ > 0) {
      Kill();
    }
  }
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;
  int Kill() {
    ::kill(pid_, SIGKILL);
    return Wait();
  }
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

class Pipe {
 public:
  ~Pipe() {
    Close(0);
    Close(1);
  }
  void Close(int iEnd) {
    if (fds[iEnd] >= 0) {
      ::close(fds[iEnd]);
      fds[iEnd] = -1;
    }
  }
  int fds[2] = {-1, -1};
};

std::string SignalName(int iSignal) {
  const char* name = ::sigabbrev_np(iSignal);
  return name != nullptr ? std::string("SIG") + name : "an unknown signal";
}

// Imports run one at a time: the pipe of one reader must not be inherited by another.
std::mutex& ImportMutex() {
  static std::mutex mutex;
  return mutex;
}

// Whether the threads of the process's thread pool could be let go before a fork: the reader
// then starts its own pool, as a fresh process would.
bool ReleaseWorkerThreads() {
  oneapi::tbb::task_scheduler_handle handle{oneapi::tbb::attach{}};
  return oneapi::tbb::finalize(handle, std::nothrow);
}

bool PositiveNumber(const char* iText, double& oValue) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(iText, &end);
  if (end == iText || *end != '\0' || errno != 0 || !std::isfinite(value) || !(value > 0.0)) {
    return false;
  }
  oValue = value;
  return true;
}

}  // namespace

HRESULT KELFeaCadReadBudgets(KELFeaCadBudgets& oBudgets, std::string* oError) {
  oBudgets = KELFeaCadBudgets();
  // Half the machine's memory.
  const double pages = static_cast<double>(::sysconf(_SC_PHYS_PAGES));
  const double pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));
  oBudgets.mebibytes = std::floor(pages * pageSize / 2.0 / (1024.0 * 1024.0));
  if (const char* time = std::getenv("KELFEA_STEP_TIME"); time != nullptr) {
    if (!PositiveNumber(time, oBudgets.seconds)) {
      return Fail(oError,
                  std::string("KELFEA_STEP_TIME: '") + time + "' is no positive number of seconds",
                  E_INVALIDARG);
    }
  }
  if (const char* memory = std::getenv("KELFEA_STEP_MEMORY"); memory != nullptr) {
    if (!PositiveNumber(memory, oBudgets.mebibytes)) {
      return Fail(oError,
                  std::string("KELFEA_STEP_MEMORY: '") + memory + "' is no positive number of MiB",
                  E_INVALIDARG);
    }
    oBudgets.memoryFromEnvironment = true;
  }
  return S_OK;
}

HRESULT KELFeaCadReadInReader(const std::string& iPath, const KELFeaCadImportOptions& iOptions,
                              const KELFeaCadKernelJob& iJob, const KELFeaCadBudgets& iBudgets,
                              KELFeaCadAssembly& oAssembly, std::string* oError) {
  std::lock_guard<std::mutex> lock(ImportMutex());
  const std::string failed = iPath + ": the STEP reader failed on this file (";
  Pipe pipe;
  if (::pipe2(pipe.fds, O_CLOEXEC) != 0) {
    return Fail(oError, iPath + ": the STEP reader could not be started: " + std::strerror(errno));
  }
  const bool fresh = ReleaseWorkerThreads();
  const pid_t parent = ::getpid();
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::min(iBudgets.seconds, 1.0e9)));
  const pid_t pid = ::fork();
  if (pid < 0) {
    return Fail(oError, iPath + ": the STEP reader could not be started: " + std::strerror(errno));
  }
  if (pid == 0) {
    ::close(pipe.fds[0]);
    RunReader(pipe.fds[1], parent, iPath, iOptions, iJob, iBudgets, fresh);
  }
  ReaderProcess reader(pid);
  pipe.Close(1);
  Reader in(pipe.fds[0], deadline);
  HRESULT hr = E_FAIL;
  std::string message;
  bool memory = false;
  bool complete = false;
  try {
    for (;;) {
      uint8_t type = 0;
      in.Payload(sizeof(type) + sizeof(uint64_t));
      if (!in.Bytes(&type, sizeof(type), true)) {
        break;
      }
      in.Payload(sizeof(uint64_t));
      uint64_t length = 0;
      in.Bytes(&length, sizeof(length));
      if (length > kLargestPayload) {
        throw Incomplete{};
      }
      in.Payload(length);
      if (type == kProgress) {
        const double fraction = in.Value<double>();
        if (iOptions.progress) {
          iOptions.progress(fraction);
        }
      } else if (type == kFailure) {
        hr = in.Value<int32_t>();
        message = in.Text();
      } else if (type == kMemory) {
        memory = true;
      } else if (type == kResult) {
        hr = in.Value<int32_t>();
        KELFeaCadImportTimes& t = oAssembly.seconds;
        for (double* seconds : {&t.read, &t.mesh, &t.convert, &t.release}) {
          *seconds = in.Value<double>();
        }
        oAssembly.warnings.resize(static_cast<size_t>(
            std::min<uint64_t>(in.Value<uint64_t>(), in.Left() / sizeof(uint64_t))));
        for (std::string& w : oAssembly.warnings) {
          w = in.Text();
        }
        const uint64_t parts = in.Value<uint64_t>();
        if (parts > in.Left() / (2 * sizeof(uint64_t))) {
          throw Incomplete{};
        }
        oAssembly.parts.resize(static_cast<size_t>(parts));
        for (KELFeaCadPart& part : oAssembly.parts) {
          part.name = in.Text();
          const uint64_t surfaces = in.Value<uint64_t>();
          if (surfaces > in.Left() / (3 * sizeof(uint64_t))) {
            throw Incomplete{};
          }
          part.surfaces.resize(static_cast<size_t>(surfaces));
          for (KELFeaImportedSurface& surface : part.surfaces) {
            surface.name = in.Text();
            in.Array(surface.mesh.vertices);
            in.Array(surface.mesh.triangles);
          }
          ReadSolidMesh(in, part.solid);
        }
      } else if (type == kEnd) {
        complete = in.Value<uint64_t>() == kEndMark;
      } else {
        throw Incomplete{};
      }
      if (in.Left() != 0) {
        throw Incomplete{};
      }
    }
  } catch (const TimeUp&) {
    reader.Kill();
    oAssembly = KELFeaCadAssembly();
    return Fail(oError, failed + "it ran past its time budget of " + Number(iBudgets.seconds) +
                            " s; KELFEA_STEP_TIME sets it)");
  } catch (const Incomplete&) {
    complete = false;
  }
  const int status = complete ? reader.Wait() : reader.Kill();
  auto refuse = [&](const std::string& iWhy) {
    oAssembly = KELFeaCadAssembly();
    return Fail(oError, failed + iWhy + ")");
  };
  if (WIFSIGNALED(status) && !(complete && WTERMSIG(status) == SIGKILL)) {
    return refuse("it ended by signal " + std::to_string(WTERMSIG(status)) + ": " +
                  SignalName(WTERMSIG(status)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return refuse("it ended with exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (!complete) {
    return refuse("it ended without a complete result");
  }
  if (memory) {
    return refuse("it ran out of its memory budget of " + Number(iBudgets.mebibytes) +
                  " MiB; KELFEA_STEP_MEMORY sets it");
  }
  if (FAILED(hr)) {
    oAssembly = KELFeaCadAssembly();
    return Fail(oError, message, hr);
  }
  return hr;
}
