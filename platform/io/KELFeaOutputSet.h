// Several output files that land together.
//
// A run that writes a model and the files it names must not leave a mix of old and new files: a
// model from before next to one new geometry file of the run that failed still loads, and shows
// the wrong thing. KELFeaOutputSet writes each file completely, through the safe writer, into a
// staged file beside its target (hidden, like the writer's own temporaries), and puts them all
// in place only once every one of them is on disk, in the order they were staged: the file that
// names the others goes last. A failure while staging removes every staged file, and every
// target stays as it was, byte for byte. While a set holds staged files, SIGINT, SIGTERM and
// SIGHUP remove them (and the writer's temporaries) before the signal does what it did before;
// a signal the process ignores stays ignored.
//
// A target that exists and is no regular file (a device, a FIFO) or has several hard links is
// not replaced by a rename (the writer's rules for such files hold): it is written when the set
// lands, before the renames, and a failure there still leaves every renamed target as it was.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "KELFeaPlatform_export.h"

class KELFEA_PLATFORM_EXPORT KELFeaOutputSet {
 public:
  KELFeaOutputSet();
  // Removes every staged file that has not landed: the targets stay as they were.
  ~KELFeaOutputSet();
  KELFeaOutputSet(const KELFeaOutputSet&) = delete;
  KELFeaOutputSet& operator=(const KELFeaOutputSet&) = delete;

  // Writes iContent as the staged content of iPath. False with the reason in oError ("cannot
  // write PATH: No space left on device", "cannot write PATH: it is written twice"); the set then
  // removes everything it staged, and later calls fail.
  bool Stage(const std::string& iPath, std::string_view iContent, std::string* oError = nullptr);

  // Puts every staged file in place, in the order staged. False with the reason in oError, after
  // removing what had not landed.
  bool Commit(std::string* oError = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};
