// Progress of a long step of a subcommand on stderr: quiet for the first second (a step that is
// over by then says nothing), then each whole percent once; with iAlways from the start.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class KELFeaToolProgress {
 public:
  // Lines read "kelfea COMMAND: ACTIVITY, N% done".
  KELFeaToolProgress(std::string iCommand, std::string iActivity, bool iAlways);
  ~KELFeaToolProgress();
  KELFeaToolProgress(const KELFeaToolProgress&) = delete;
  KELFeaToolProgress& operator=(const KELFeaToolProgress&) = delete;

  // A callback of the fraction done (0..1) for an engine; it may be called from any thread and
  // stays valid as long as this object lives.
  std::function<void(double)> Callback();

 private:
  struct Impl;
  std::shared_ptr<Impl> mImpl;
};
