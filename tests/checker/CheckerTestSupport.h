// Shared pieces of the checker suites: records with known load ratios, the checker's fixed
// texts, and capture of what a service writes to a stream.
#pragma once

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "ConnectionStrengthData.h"
#include "KELFeaTestFixture.h"
#include "ZUMTolerance.h"

namespace checker_test {
inline const std::string kRoot1 =
    "KELFeaConnectionCheckerServices::CheckFailureForFOS: Root1 is valid !\n";
inline const std::string kRoot3 =
    "KELFeaConnectionCheckerServices::CheckFailureForFOS: Root3 is valid !\n";
inline const std::string kNoRecord =
    "KELFeaConnectionCheckerServices::CheckFailureForFOS: pData connection stength data is not "
    "available!\n";
inline const std::string kAreaFailure =
    "KELFeaConnectionCheckerServices::CalculateTensileStressArea got failure!\n";
inline const std::string kAxialFailure =
    "KELFeaConnectionCheckerServices::CalculateAxialLoadRatio got failure!\n";
inline const std::string kBendingFailure =
    "KELFeaConnectionCheckerServices::CalculateBendingLoadRatio got failure!\n";
inline const std::string kShearFailure =
    "KELFeaConnectionCheckerServices::CalculateShearLoadRatio got failure!\n";
inline const std::string kFactorNotPositive =
    "KELFeaConnectionCheckerServices::CheckFailureForFOS: factor of safety is not a positive "
    "finite number!\n";
inline const std::string kRequiredNotFinite =
    "KELFeaConnectionCheckerServices::CheckFailureForFOS: saftyFactor is not a finite number!\n";
inline const std::string kNothingToDump =
    "KELFeaConnectionCheckerServices::DumpDummyData: No Data or File to dump !\n";

inline std::string Repeat(const std::string& iText, int iTimes) {
  std::string out;
  for (int i = 0; i < iTimes; ++i)
    out += iText;
  return out;
}

// A pin of area 1e-4 and strength 1e6 (tensile capacity 100, shear capacity 50) and diameter
// 0.02, so that each load is given by the ratio it is to produce.
constexpr double kArea = 1.0e-4;
constexpr double kStrength = 1.0e6;
constexpr double kDiameter = 0.02;

// The moment whose bending ratio is iRatio for the pin above: sigma = 32 M / (pi d^3).
inline double MomentFor(double iRatio) {
  return iRatio * kStrength * std::acos(-1.0) * std::pow(kDiameter, 3.0) / 32.0;
}

inline ConnectionStrengthData Pin(double iAxialRatio, double iShearRatio, double iBendingRatio,
                                  double iPreloadRatio, double iRequired = 1.5) {
  ConnectionStrengthData data;
  data.Initialize("pin", 1, iAxialRatio * 100.0, iShearRatio * 50.0, MomentFor(iBendingRatio),
                  iPreloadRatio * 100.0, kDiameter, 0, kArea, 0.0, kStrength, iRequired, 0, 0);
  return data;
}

// What a writer puts on a fresh stream.
inline std::string Captured(const std::function<void(FILE*)>& iWrite) {
  FILE* stream = std::tmpfile();
  if (stream == nullptr)
    return "<no temporary file>";
  iWrite(stream);
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buf[4096];
  size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, stream)) > 0)
    text.append(buf, got);
  std::fclose(stream);
  return text;
}

// Every checker test starts and ends with the built-in tolerances.
class CheckerTest : public KELFeaTest {
 protected:
  void SetUp() override {
    KELFeaTest::SetUp();
    ZUMTolerance::ResetSessionTolerances();
  }
  void TearDown() override {
    ZUMTolerance::ResetSessionTolerances();
    KELFeaTest::TearDown();
  }
};
}  // namespace checker_test
