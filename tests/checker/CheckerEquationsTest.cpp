// The check solves its two interaction equations side by side; each must come out exactly as the
// cubic solver gives it alone, with the same diagnostics in the same order and the same reads of
// the tolerances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <tuple>

#include "CheckerTestSupport.h"
#include "KELFeaConnectionCheckerServices.h"
#include "ZUMTolerance.h"

namespace {
using namespace checker_test;
using Checker = KELFeaConnectionCheckerServices;

class CheckerEquationsTest : public CheckerTest {};

struct Outcome {
  HRESULT result = E_FAIL;
  unsigned char computed = 0;
  unsigned char failed = 1;
  double factor = -7.0;  // unwritten
  std::string messages;
};

uint64_t Bits(double iValue) {
  uint64_t bits = 0;
  std::memcpy(&bits, &iValue, sizeof bits);
  return bits;
}

bool FirstPositive(const double* iRoots, int iCount, double& oRoot) {
  for (int i = 0; i < iCount; ++i) {
    if (iRoots[i] > 0.0) {
      oRoot = iRoots[i];
      return true;
    }
  }
  return false;
}

// The check made of the public services, one equation after the other, as the documentation
// of the computation describes it.
Outcome OneAfterTheOther(const ConnectionStrengthData& d) {
  Outcome o;
  ZUMString sink;
  const double zero = ZUMTolerance().GetZeroTolerance();
  auto done = [&] {
    o.messages = sink.str();
    return o;
  };
  const bool pin = d.isPin != 0;
  double area = d.tensileArea;
  if (!pin && d.knownTensileArea == 0) {
    if (FAILED(Checker::CalculateTensileStressArea(area, d.nominalDiameter, d.threadCount, &sink)))
      return done();
  }
  if (!pin && d.isSymmetry != 0)
    area = area * 0.5;
  const double s = d.pinboltStrength;
  double rb = 0.0, rs = 0.0, ra = 0.0, rp = 0.0;
  if (FAILED(Checker::CalculateBendingLoadRatio(rb, d.bendingLoad, d.nominalDiameter, s, &sink)) ||
      FAILED(Checker::CalculateShearLoadRatio(rs, d.shearLoad, area, s, &sink)))
    return done();
  const double rs3 = std::pow(rs, 3.0);
  if (FAILED(Checker::CalculateAxialLoadRatio(ra, d.axialLoad, area, s, d.preLoad, false, &sink)))
    return done();
  const double axialTerm = (ra + rb) * (ra + rb);
  // An equation whose coefficients overflow is refused before it is solved.
  auto overflows = [&](std::initializer_list<double> iCoefficients) {
    for (const double c : iCoefficients) {
      if (!std::isfinite(c)) {
        sink += kFactorNotPositive.c_str();
        return true;
      }
    }
    return false;
  };
  if (overflows({rs3, axialTerm}))
    return done();
  double axial[3] = {0.0, 0.0, 0.0};
  const int axialCount = Checker::ThirdOrdEqRoots(rs3, axialTerm, 0.0, -1.0, axial);
  for (const double x : axial) {
    if (zero > std::pow(x, 2.0) * axialTerm + std::pow(x, 3.0) * rs3 - 1.0)
      sink += kRoot1.c_str();
  }
  if (FAILED(Checker::CalculateAxialLoadRatio(rp, d.axialLoad, area, s, d.preLoad, true, &sink)))
    return done();
  const double rb2 = rb * rb;
  const double cross = (rp + rp) * rb;
  if (overflows({rb2, cross, rp * rp - 1.0}))
    return done();
  double preload[3] = {0.0, 0.0, 0.0};
  const int preloadCount = Checker::ThirdOrdEqRoots(rs3, rb2, cross, rp * rp - 1.0, preload);
  for (const double x : preload) {
    if (zero > std::pow(x, 2.0) * rb2 + std::pow(x, 3.0) * rs3 + cross * x + rp * rp - 1.0)
      sink += kRoot3.c_str();
  }
  double fa = 0.0, fp = 0.0;
  const bool hasAxial = FirstPositive(axial, axialCount, fa);
  const bool hasPreload = FirstPositive(preload, preloadCount, fp);
  const double ua = hasAxial ? 1.0 / fa : 0.0;
  const double up = hasPreload ? 1.0 / fp : 0.0;
  double u = rs * rs * rs + (ra + rb) * (ra + rb);
  if (hasAxial && hasPreload)
    u = rp > ra / ua ? up : ua;
  else if (hasAxial)
    u = ua;
  else if (hasPreload)
    u = up;
  // What cannot be judged is refused: a factor that is no positive finite number, a required
  // factor that is no finite one.
  if (!(1.0 / u > 0.0) || !std::isfinite(1.0 / u)) {
    sink += kFactorNotPositive.c_str();
    return done();
  }
  if (!std::isfinite(d.saftyFactor)) {
    sink += kRequiredNotFinite.c_str();
    return done();
  }
  o.result = S_OK;
  o.computed = 1;
  o.factor = 1.0 / u;
  o.failed = zero > d.saftyFactor ? 0 : (1.0 / d.saftyFactor >= u ? 0 : 1);
  return done();
}

Outcome Checked(const ConnectionStrengthData& d) {
  Outcome o;
  ZUMString sink;
  o.result = Checker::CheckFailureForFOS(&d, o.computed, o.failed, o.factor, &sink);
  o.messages = sink.str();
  return o;
}

TEST_F(CheckerEquationsTest, SideBySideAsOneAfterTheOther) {
  std::mt19937_64 random(7);
  auto any = [&]() {
    switch (random() % 8) {
      case 0: {
        const uint64_t bits = random();
        double v = 0.0;
        std::memcpy(&v, &bits, sizeof v);
        return v;
      }
      case 1:
        return 0.0;
      case 2:
        return -static_cast<double>(random() % 1000) / 7.0;
      case 3:
        return std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 80));
      case 4:
        return 1e-12 * static_cast<double>(random() % 5);
      default:
        return static_cast<double>(random() >> 11) / 9007199254740992.0 *
               std::pow(10.0, static_cast<int>(random() % 16) - 8);
    }
  };
  int computed = 0;
  // An iteration that never converges (a NaN shear gives NaN steps until the passes run out),
  // flat spots (no shear and no bending: the axial equation is a square), and no loads at all.
  for (const ConnectionStrengthData& d :
       {Pin(0.3, std::nan(""), 0.2, 0.1), Pin(0.5, 0.0, 0.0, 0.2), Pin(0.0, 0.0, 0.0, 0.0),
        Pin(std::nan(""), 0.1, 0.1, 0.1), Pin(0.2, 0.3, std::nan(""), 0.9)}) {
    const Outcome expected = OneAfterTheOther(d);
    const Outcome got = Checked(d);
    EXPECT_EQ(got.result, expected.result);
    EXPECT_EQ(got.failed, expected.failed);
    EXPECT_EQ(Bits(got.factor), Bits(expected.factor));
    EXPECT_EQ(got.messages, expected.messages);
  }
  for (int i = 0; i < 30000; ++i) {
    // Mostly connections near their capacity (every root kind and both governing equations),
    // some with any values at all (guards, flat spots, iterations that do not converge).
    const bool wild = random() % 4 == 0;
    const double area = wild ? any() : 1e-4 * static_cast<double>(1 + random() % 100);
    const double diameter = wild ? any() : 0.001 * static_cast<double>(1 + random() % 40);
    const double strength = wild ? any() : 1e8 * static_cast<double>(1 + random() % 8);
    const double capacity = area * strength;
    auto load = [&](double iScale) {
      return wild ? any() : capacity * iScale * static_cast<double>(random() % 1000) / 1000.0;
    };
    ConnectionStrengthData d;
    d.Initialize("c", static_cast<unsigned char>(random() % 2), load(1.0), load(1.0),
                 load(diameter / 8.0), load(1.0), diameter,
                 static_cast<unsigned char>(random() % 2), area,
                 wild ? any() : 0.2 * static_cast<double>(1 + random() % 5), strength,
                 wild ? any() : 1.5, static_cast<unsigned char>(random() % 2), 0);
    const Outcome expected = OneAfterTheOther(d);
    const Outcome got = Checked(d);
    ASSERT_EQ(got.result, expected.result) << i;
    ASSERT_EQ(got.computed, expected.computed) << i;
    ASSERT_EQ(got.failed, expected.failed) << i;
    ASSERT_EQ(Bits(got.factor), Bits(expected.factor))
        << i << ": " << got.factor << " " << expected.factor;
    ASSERT_EQ(got.messages, expected.messages) << i;
    computed += got.computed;
  }
  // Both kinds of outcome were met often.
  EXPECT_GT(computed, 10000);
  EXPECT_LT(computed, 29000);
}

TEST_F(CheckerEquationsTest, EachServiceReadsTheTolerancesOnce) {
  ConnectionStrengthData bolt;
  bolt.Initialize("bolt", 0, 20000.0, 8000.0, 15.0, 25000.0, 0.012, 0, 0.0, 1.0 / 1.75, 6.4e8, 1.5,
                  0, 0);
  ConnectionStrengthData pin = Pin(0.3, 0.4, 0.2, 0.1);
  const Outcome soundBolt = Checked(bolt);
  const Outcome soundPin = Checked(pin);
  ASSERT_EQ(soundBolt.computed, 1);
  ASSERT_EQ(soundPin.computed, 1);
  // Invalid session tolerances are repaired at every read, and the built-in values then used:
  // the check itself, the area (a bolt's only), the four ratios and the two equations.
  ZUMTolerance::SetSessionTolerances(0.0, 0.0);
  for (const auto& [record, sound, reads] :
       {std::tuple{&bolt, &soundBolt, 8}, std::tuple{&pin, &soundPin, 7}}) {
    const int64_t before = ZUMToleranceErrorCount();
    const Outcome repaired = Checked(*record);
    EXPECT_EQ(ZUMToleranceErrorCount() - before, reads) << record->connectName.str();
    EXPECT_EQ(Bits(repaired.factor), Bits(sound->factor));
    EXPECT_EQ(repaired.messages, sound->messages);
  }
}
}  // namespace
