// Host tolerances: the zero tolerance (below it a quantity counts as nothing) and the solver
// tolerance (convergence of iterative solvers). A default-constructed object takes the session
// values, which are the built-in ones unless the host has set others.
#pragma once

#include <cstdint>

#include "KELFeaPlatform_export.h"

class KELFEA_PLATFORM_EXPORT ZUMTolerance {
 public:
  static constexpr double kBuiltInZeroTolerance = 1.0e-12;
  static constexpr double kBuiltInSolverTolerance = 1.0e-10;
  // A tolerance is small when it is at most this.
  static constexpr double kLargestTolerance = 1.0e-3;

  ZUMTolerance();
  ZUMTolerance(double iZeroTolerance, double iSolverTolerance);

  // Valid when both tolerances are positive, finite and small.
  bool IsValid() const;
  double GetZeroTolerance() const { return zero_; }
  double GetSolverTolerance() const { return solver_; }
  // Back to the built-in values.
  void Reset();

  // The values that default-constructed objects take. They are not checked here: an invalid
  // pair shows itself through IsValid on the objects made from it.
  static void SetSessionTolerances(double iZeroTolerance, double iSolverTolerance);
  static void ResetSessionTolerances();

 private:
  double zero_;
  double solver_;
};

// For a tolerance object that reports itself invalid: puts the built-in values into it, so that
// the caller goes on with sound tolerances instead of dividing by a zero or comparing with a
// NaN, and counts the event.
KELFEA_PLATFORM_EXPORT void ZUMToleranceError(ZUMTolerance& ioTolerance);
// How many times ZUMToleranceError has repaired a tolerance in this process.
KELFEA_PLATFORM_EXPORT int64_t ZUMToleranceErrorCount();
