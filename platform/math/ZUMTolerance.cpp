/*
 * Holds the process-wide zero and solver tolerances in two atomics and copies them into each
 * default-constructed object, so a later session change leaves existing objects as they are. An
 * object that fails IsValid can be passed to ZUMToleranceError, which repairs it in place and
 * counts the repair.
 */
#include "ZUMTolerance.h"

#include <atomic>
#include <cmath>

namespace {
// The session values are host settings that any thread may read while the host changes them.
std::atomic<double> gSessionZero{ZUMTolerance::kBuiltInZeroTolerance};
std::atomic<double> gSessionSolver{ZUMTolerance::kBuiltInSolverTolerance};
std::atomic<int64_t> gRepairs{0};

bool IsSmallPositive(double iValue) {
  return std::isfinite(iValue) && iValue > 0.0 && iValue <= ZUMTolerance::kLargestTolerance;
}
}  // namespace

// Relaxed order is enough because each value is a plain number that publishes no other data.
ZUMTolerance::ZUMTolerance()
    : zero_(gSessionZero.load(std::memory_order_relaxed)),
      solver_(gSessionSolver.load(std::memory_order_relaxed)) {}

ZUMTolerance::ZUMTolerance(double iZeroTolerance, double iSolverTolerance)
    : zero_(iZeroTolerance), solver_(iSolverTolerance) {}

bool ZUMTolerance::IsValid() const {
  return IsSmallPositive(zero_) && IsSmallPositive(solver_);
}

void ZUMTolerance::Reset() {
  zero_ = kBuiltInZeroTolerance;
  solver_ = kBuiltInSolverTolerance;
}

void ZUMTolerance::SetSessionTolerances(double iZeroTolerance, double iSolverTolerance) {
  gSessionZero.store(iZeroTolerance, std::memory_order_relaxed);
  gSessionSolver.store(iSolverTolerance, std::memory_order_relaxed);
}

void ZUMTolerance::ResetSessionTolerances() {
  SetSessionTolerances(kBuiltInZeroTolerance, kBuiltInSolverTolerance);
}

// Both values are replaced even when only one is bad: (0.0, 1.0e-6) becomes (1.0e-12, 1.0e-10).
// The session values are not used, as they may be the invalid pair.
void ZUMToleranceError(ZUMTolerance& ioTolerance) {
  gRepairs.fetch_add(1, std::memory_order_relaxed);
  ioTolerance.Reset();
}

int64_t ZUMToleranceErrorCount() {
  return gRepairs.load(std::memory_order_relaxed);
}
