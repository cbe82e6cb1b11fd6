// Output files that never destroy what they replace.
//
// Every file the platform and the tool write goes through KELFeaOutputFile: the new content is
// written to a temporary file created exclusively beside the target, flushed and synced, then
// renamed over it, so that a failed write (disk full, a size limit, a signal) leaves the previous
// file as it was. The target keeps its mode bits (and owner, where the process may set it); a
// symbolic link keeps pointing where it did and the file it points to is replaced, unless it lies
// in a sticky folder that everyone may write into and neither the process nor the folder's owner
// owns it (another user's link is refused, as the kernel's protected links refuse it); a file
// with several hard links is rewritten in place once the complete content is safely on disk and
// the room for it is reserved, so the links stay one file and a failed rewrite leaves the
// previous content. A target that exists and is no regular file (a device, a FIFO, /dev/stdout)
// is written into directly and never replaced.
#pragma once

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "KELFeaPlatform_export.h"

// Empty when iPath can take an output, else why not, in a user's words ("is a directory",
// "the folder /x does not exist", "Permission denied", ...). Nothing is created.
KELFEA_PLATFORM_EXPORT std::string KELFeaCheckOutputPlace(const std::string& iPath);

// True when both paths name one existing file (links followed: same device and inode).
KELFEA_PLATFORM_EXPORT bool KELFeaSameFile(const std::string& iA, const std::string& iB);

class KELFEA_PLATFORM_EXPORT KELFeaOutputFile {
 public:
  explicit KELFeaOutputFile(std::string iPath);
  // Discards what was written when Commit has not succeeded: the target stays as it was.
  ~KELFeaOutputFile();
  KELFeaOutputFile(const KELFeaOutputFile&) = delete;
  KELFeaOutputFile& operator=(const KELFeaOutputFile&) = delete;

  // Creates the temporary file (or opens a target that is no regular file). False with the
  // reason in oError when it cannot.
  bool Open(std::string* oError = nullptr);

  // Buffered; a failure is kept and reported by Commit.
  void Write(std::string_view iBytes);
  // The same file as a stream, for formatted output.
  std::ostream& Stream();

  // Flushes, syncs and puts the content in place. False with the reason (from errno) in oError;
  // the target is then unchanged (for a multiply linked target rewritten in place, the complete
  // content is kept in a file beside it, which oError names).
  bool Commit(std::string* oError = nullptr);

  const std::string& Path() const { return mPath; }

 private:
  bool RewriteInPlace(std::string* oError);

  struct Impl;
  std::string mPath;
  std::unique_ptr<Impl> mImpl;
};

// The whole of iContent as the file iPath, through KELFeaOutputFile. False with the reason in
// oError ("cannot write PATH: No space left on device").
KELFEA_PLATFORM_EXPORT bool KELFeaWriteFile(const std::string& iPath, std::string_view iContent,
                                            std::string* oError = nullptr);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files that outputs have open before the
// process ends with the signal (its default action, so that the caller sees how it ended). A
// signal the process ignores stays ignored. Meant for programs: a library leaves the signals to
// its host.
KELFEA_PLATFORM_EXPORT void KELFeaRemoveTemporariesOnSignals();

// Removes the temporary files that outputs have open. Async-signal-safe: for a program that has
// signal handlers of its own.
KELFEA_PLATFORM_EXPORT void KELFeaRemoveTemporaries();

// For tests: the moments at which the writer calls the hook, so that a test can change the
// surroundings there (lower a size limit, hold the process to send it a signal).
enum class KELFeaOutputMoment {
  TemporaryCreated,  // iFile: the temporary file, created and empty
  RewriteInPlace,    // iFile: the target with several links, about to be rewritten; a signal
                     // waits until the rewrite is over
};
using KELFeaOutputHook = void (*)(KELFeaOutputMoment iMoment, const char* iFile);
// Installs the hook (null: none). Process-wide.
KELFEA_PLATFORM_EXPORT void KELFeaSetOutputHook(KELFeaOutputHook iHook);

// Flushes an open stream (standard output) and answers whether everything written to it
// arrived; false with the reason in oError when any of it was lost.
KELFEA_PLATFORM_EXPORT bool KELFeaFlushStream(std::FILE* iStream, std::string* oError = nullptr);
