/*
 * Prints progress lines to stderr from a callback, with one mutex guarding the state that all
 * callbacks of an object share.
 */
#include "KELFeaToolProgress.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {
constexpr std::chrono::milliseconds kQuiet(1000);
}  // namespace

struct KELFeaToolProgress::Impl {
  std::mutex mutex;
  std::string command;
  std::string activity;
  bool always = false;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  int shown = -1;

  void Report(double iFraction) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!always && std::chrono::steady_clock::now() - start < kQuiet)
      return;
    // The cast truncates, so 0.999 gives 99 and 100 appears only at the full fraction.
    const int percent = static_cast<int>(std::clamp(iFraction, 0.0, 1.0) * 100.0);
    // Starting from -1 lets 0% be printed; a fraction that falls back prints nothing.
    if (percent <= shown)
      return;
    shown = percent;
    std::fprintf(stderr, "kelfea %s: %s, %d%% done\n", command.c_str(), activity.c_str(), percent);
    std::fflush(stderr);
  }
};

KELFeaToolProgress::KELFeaToolProgress(std::string iCommand, std::string iActivity, bool iAlways)
    : mImpl(std::make_shared<Impl>()) {
  mImpl->command = std::move(iCommand);
  mImpl->activity = std::move(iActivity);
  mImpl->always = iAlways;
}

KELFeaToolProgress::~KELFeaToolProgress() = default;

std::function<void(double)> KELFeaToolProgress::Callback() {
  // The callback holds its own reference to the state, not a pointer to this object.
  std::shared_ptr<Impl> impl = mImpl;
  return [impl](double iFraction) { impl->Report(iFraction); };
}
