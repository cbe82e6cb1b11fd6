// Output files that never destroy what they replace.
//
// Every file the platform and the tool write goes through KELFeaOutputFile: the new content is
// written to a temporary file created exclusively beside the target, flushed and synced, then
// renamed over it, so that a failed write (disk full, a size limit, a signal) leaves the previous
// file as it was. The target keeps its mode bits (and owner, where the process may set it); a
// symbolic link keeps pointing where it did and the file it points to is replaced; a file with
// several hard links is rewritten in place once the complete content is safely on disk, so the
// links stay one file. A target that exists and is no regular file (a device, a FIFO,
// /dev/stdout) is written into directly and never replaced.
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
  struct Impl;
  std::string mPath;
  std::unique_ptr<Impl> mImpl;
};

// The whole of iContent as the file iPath, through KELFeaOutputFile. False with the reason in
// oError ("cannot write PATH: No space left on device").
KELFEA_PLATFORM_EXPORT bool KELFeaWriteFile(const std::string& iPath, std::string_view iContent,
                                            std::string* oError = nullptr);

// Flushes an open stream (standard output) and answers whether everything written to it
// arrived; false with the reason in oError when any of it was lost.
KELFEA_PLATFORM_EXPORT bool KELFeaFlushStream(std::FILE* iStream, std::string* oError = nullptr);
