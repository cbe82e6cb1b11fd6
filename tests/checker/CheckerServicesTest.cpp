// Load ratios, the cubic solver and the factor-of-safety check.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "CheckerTestSupport.h"
#include "KELFeaConnectionCheckerServices.h"
#include "KELMpeXMLParser.h"
#include "ZUMTolerance.h"

namespace {
using namespace checker_test;
using Checker = KELFeaConnectionCheckerServices;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------------
// Load ratios
// ---------------------------------------------------------------------------------------------

class LoadRatioTest : public CheckerTest {};

TEST_F(LoadRatioTest, Values) {
  ZUMString sink;
  double v = 0.0;
  // M12 coarse thread (pitch 1.75 mm): 84.27 mm^2.
  EXPECT_EQ(Checker::CalculateTensileStressArea(v, 0.012, 1.0 / 1.75, &sink), S_OK);
  EXPECT_NEAR(v, 84.266e-6, 1e-9);
  EXPECT_EQ(Checker::CalculateAxialLoadRatio(v, 50.0, kArea, kStrength, 30.0, false, &sink), S_OK);
  EXPECT_DOUBLE_EQ(v, 0.5);
  EXPECT_EQ(Checker::CalculateAxialLoadRatio(v, 50.0, kArea, kStrength, 30.0, true, &sink), S_OK);
  EXPECT_DOUBLE_EQ(v, 0.3);
  // Outer-fibre stress 32 M / (pi d^3) over the strength.
  EXPECT_EQ(Checker::CalculateBendingLoadRatio(v, 1.0, kDiameter, kStrength, &sink), S_OK);
  EXPECT_DOUBLE_EQ(v, 32.0 / (std::acos(-1.0) * 8.0e-6) / kStrength);
  // Shear capacity is half the tensile capacity.
  EXPECT_EQ(Checker::CalculateShearLoadRatio(v, 25.0, kArea, kStrength, &sink), S_OK);
  EXPECT_DOUBLE_EQ(v, 0.5);
  EXPECT_EQ(Checker::CalculateShearLoadRatio(v, -25.0, kArea, kStrength, nullptr), S_OK);
  EXPECT_DOUBLE_EQ(v, -0.5);
  EXPECT_TRUE(sink.IsEmpty());
}

TEST_F(LoadRatioTest, GuardsAppendTheirTextAndLeaveTheOutput) {
  using Call = std::function<HRESULT(double&, ZUMString*)>;
  struct Case {
    const char* what;
    Call call;
    const std::string& text;
  };
  const double below = ZUMTolerance::kBuiltInZeroTolerance * 0.5;
  const Case cases[] = {
      {"area, no diameter",
       [](double& o, ZUMString* s) { return Checker::CalculateTensileStressArea(o, 0.0, 0.5, s); },
       kAreaFailure},
      {"area, diameter below the zero tolerance in millimetres",
       [&](double& o, ZUMString* s) {
         return Checker::CalculateTensileStressArea(o, below / 1000.0, 0.5, s);
       },
       kAreaFailure},
      {"area, diameter just below the zero tolerance in millimetres",
       [&](double& o, ZUMString* s) {
         return Checker::CalculateTensileStressArea(o, ZUMTolerance::kBuiltInZeroTolerance / 1005.0,
                                                    0.5, s);
       },
       kAreaFailure},
      {"area, no threads",
       [](double& o, ZUMString* s) {
         return Checker::CalculateTensileStressArea(o, 0.012, 0.0, s);
       },
       kAreaFailure},
      {"area, negative threads",
       [](double& o, ZUMString* s) {
         return Checker::CalculateTensileStressArea(o, 0.012, -1.0, s);
       },
       kAreaFailure},
      {"axial, no area",
       [](double& o, ZUMString* s) {
         return Checker::CalculateAxialLoadRatio(o, 1.0, 0.0, kStrength, 1.0, false, s);
       },
       kAxialFailure},
      {"preload, no strength",
       [](double& o, ZUMString* s) {
         return Checker::CalculateAxialLoadRatio(o, 1.0, kArea, 0.0, 1.0, true, s);
       },
       kAxialFailure},
      {"axial, negative capacity",
       [](double& o, ZUMString* s) {
         return Checker::CalculateAxialLoadRatio(o, 1.0, -kArea, kStrength, 1.0, false, s);
       },
       kAxialFailure},
      {"bending, no diameter",
       [](double& o, ZUMString* s) {
         return Checker::CalculateBendingLoadRatio(o, 1.0, 0.0, kStrength, s);
       },
       kBendingFailure},
      {"bending, negative strength",
       [](double& o, ZUMString* s) {
         return Checker::CalculateBendingLoadRatio(o, 1.0, kDiameter, -1.0, s);
       },
       kBendingFailure},
      {"shear, no area",
       [](double& o, ZUMString* s) {
         return Checker::CalculateShearLoadRatio(o, 1.0, 0.0, kStrength, s);
       },
       kShearFailure},
      {"shear, no strength",
       [](double& o, ZUMString* s) {
         return Checker::CalculateShearLoadRatio(o, 1.0, kArea, 0.0, s);
       },
       kShearFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double out = 7.0;
    ZUMString sink("earlier\n");
    EXPECT_EQ(c.call(out, &sink), E_FAIL);
    EXPECT_EQ(sink, ("earlier\n" + c.text).c_str());
    EXPECT_EQ(out, 7.0);
    EXPECT_EQ(c.call(out, nullptr), E_FAIL);
    EXPECT_EQ(out, 7.0);
  }
}

// A guarded value equal to the zero tolerance is not below it: the ratio is formed.
TEST_F(LoadRatioTest, ValuesAtTheZeroTolerancePassTheGuards) {
  const double zero = ZUMTolerance::kBuiltInZeroTolerance;
  // The nearest value whose product with iFactor is the tolerance exactly.
  auto exactly = [zero](double iFactor) {
    double v = zero / iFactor;
    while (v * iFactor < zero)
      v = std::nextafter(v, INFINITY);
    while (v * iFactor > zero)
      v = std::nextafter(v, 0.0);
    return v;
  };
  const double diameter = exactly(1000.0);
  ASSERT_EQ(diameter * 1000.0, zero);
  const double inertia = std::pow(1.0 * 0.5, 4.0) * (std::acos(-1.0) * 0.25);
  const double strength = exactly(inertia);
  ASSERT_EQ(inertia * strength, zero);

  ZUMString sink;
  double v = 7.0;
  EXPECT_EQ(Checker::CalculateTensileStressArea(v, 0.012, zero, &sink), S_OK);
  EXPECT_GT(v, 0.0);
  EXPECT_EQ(Checker::CalculateTensileStressArea(v, diameter, 0.5, &sink), S_OK);
  EXPECT_EQ(Checker::CalculateAxialLoadRatio(v, 1.0, zero, 1.0, 0.0, false, &sink), S_OK);
  EXPECT_DOUBLE_EQ(v, 1.0 / zero);
  EXPECT_EQ(Checker::CalculateShearLoadRatio(v, 1.0, zero, 1.0, &sink), S_OK);
  EXPECT_DOUBLE_EQ(v, 2.0 / zero);
  EXPECT_EQ(Checker::CalculateBendingLoadRatio(v, 1.0, 1.0, strength, &sink), S_OK);
  EXPECT_DOUBLE_EQ(v, 1.0 / ((strength + strength) * inertia));
  EXPECT_TRUE(sink.IsEmpty());
}

// A NaN or an infinity among the inputs a ratio uses, or in its result, gives no ratio: the
// guards alone would let a NaN through, and an infinite strength would carry any load.
TEST_F(LoadRatioTest, NonFiniteInputsAndResultsFail) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  using Call = std::function<HRESULT(double&, ZUMString*)>;
  struct Case {
    const char* what;
    Call call;
    const std::string& text;
  };
  const Case cases[] = {
      {"area, NaN diameter",
       [](double& o, ZUMString* s) { return Checker::CalculateTensileStressArea(o, kNaN, 0.5, s); },
       kAreaFailure},
      {"area, infinite thread count (its pitch would be 0)",
       [](double& o, ZUMString* s) {
         return Checker::CalculateTensileStressArea(o, 0.012, kInf, s);
       },
       kAreaFailure},
      {"area, a diameter whose square overflows",
       [](double& o, ZUMString* s) {
         return Checker::CalculateTensileStressArea(o, 1e300, 0.5, s);
       },
       kAreaFailure},
      {"axial, NaN force",
       [](double& o, ZUMString* s) {
         return Checker::CalculateAxialLoadRatio(o, kNaN, kArea, kStrength, 0.0, false, s);
       },
       kAxialFailure},
      {"preload, infinite preload",
       [](double& o, ZUMString* s) {
         return Checker::CalculateAxialLoadRatio(o, 1.0, kArea, kStrength, -kInf, true, s);
       },
       kAxialFailure},
      {"axial, infinite strength",
       [](double& o, ZUMString* s) {
         return Checker::CalculateAxialLoadRatio(o, 1.0, kArea, kInf, 0.0, false, s);
       },
       kAxialFailure},
      {"axial, a ratio that overflows",
       [](double& o, ZUMString* s) {
         return Checker::CalculateAxialLoadRatio(o, 1e308, 1e-4, 1e-4, 0.0, false, s);
       },
       kAxialFailure},
      {"bending, NaN moment",
       [](double& o, ZUMString* s) {
         return Checker::CalculateBendingLoadRatio(o, kNaN, kDiameter, kStrength, s);
       },
       kBendingFailure},
      {"bending, infinite diameter",
       [](double& o, ZUMString* s) {
         return Checker::CalculateBendingLoadRatio(o, 1.0, kInf, kStrength, s);
       },
       kBendingFailure},
      {"shear, NaN area",
       [](double& o, ZUMString* s) {
         return Checker::CalculateShearLoadRatio(o, 1.0, kNaN, kStrength, s);
       },
       kShearFailure},
      {"shear, infinite force",
       [](double& o, ZUMString* s) {
         return Checker::CalculateShearLoadRatio(o, kInf, kArea, kStrength, s);
       },
       kShearFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double v = 7.0;
    ZUMString sink("earlier\n");
    EXPECT_EQ(c.call(v, &sink), E_FAIL);
    EXPECT_EQ(v, 7.0);
    EXPECT_EQ(sink.str(), "earlier\n" + c.text);
    EXPECT_EQ(c.call(v, nullptr), E_FAIL);
  }
  // The force a ratio is not of does not count.
  double v = 7.0;
  EXPECT_EQ(Checker::CalculateAxialLoadRatio(v, 50.0, kArea, kStrength, kNaN, false, nullptr),
            S_OK);
  EXPECT_DOUBLE_EQ(v, 0.5);
  EXPECT_EQ(Checker::CalculateAxialLoadRatio(v, kNaN, kArea, kStrength, 30.0, true, nullptr), S_OK);
  EXPECT_DOUBLE_EQ(v, 0.3);
}

// ---------------------------------------------------------------------------------------------
// Cubic solver
// ---------------------------------------------------------------------------------------------

class CubicSolverTest : public CheckerTest {};

struct CubicCase {
  const char* what;
  double a, b, c, d;
  int count;
  std::vector<double> roots;
  double tolerance;
};

TEST_F(CubicSolverTest, Roots) {
  const CubicCase cases[] = {
      {"three simple roots", 1, -6, 11, -6, 3, {1, 2, 3}, 1e-12},
      // With a negative leading coefficient the quotient's second root is the larger one.
      {"three simple roots, falling cubic", -1, 6, -11, 6, 3, {1, 2, 3}, 1e-12},
      // (x + 3)(x + 2)(x - 1): Newton finds the largest root first, and the middle slot takes the
      // larger root of the quotient.
      {"three simple roots, Newton ends on the largest", 1, 4, 1, -6, 3, {-3, -2, 1}, 1e-12},
      {"quadratic", 0, 0.25, 0, -1, 2, {-2, 2}, 1e-12},
      {"one real root", 1, 0, 0, -8, 1, {2}, 1e-12},
      {"constant: nudged a thousand times", 0, 0, 0, -1, 1, {1000}, 0.0},
      {"Newton cycles between 0 and 1", 1, 0, -2, 2, 0, {}, 0.0},
      // A step equal to the solver tolerance is taken, and Newton goes on: 1e6 x^2 + x - 1e-10
      // starts with the step 1e-10 from 0 and ends on the root just below it.
      {"first step at the solver tolerance",
       0,
       1e6,
       1,
       -1e-10,
       2,
       {(-1 - std::sqrt(1 + 4e-4)) / 2e6, (std::sqrt(1 + 4e-4) - 1) / 2e6},
       1e-17},
      // A slope equal to the solver tolerance is no flat spot: Newton goes straight to 1.
      {"slope at the solver tolerance", 0, 0, 1e-10, -1e-10, 1, {1}, 1e-12},
      // b = 1e-10 / 1995: the slope 2 b x stays below the tolerance up to x = 997, so 998 nudges
      // come first; the last of the thousand iterations then converges on 998.0001.
      {"converging in the last iteration",
       0,
       1e-10 / 1995,
       0,
       -(1e-10 / 1995) * 998.0001 * 998.0001,
       1,
       {998.0001},
       1e-9},
      // (x - 1)^2 (x - 3): the repeated root fills the two lower slots.
      {"repeated root", 1, -5, 7, -3, 3, {1, 1, 3}, 1e-7},
      {"repeated root of a quadratic", 0, 1, -2, 1, 2, {1, 1}, 1e-7},
      // (x - 0.5)(x - 4)^2: Newton finds 0.5, the quotient's discriminant is exactly 0.
      {"simple root, then a double root of the quotient", 1, -8.5, 20, -8, 2, {0.5, 4}, 1e-12},
  };
  for (const CubicCase& c : cases) {
    SCOPED_TRACE(c.what);
    double roots[3] = {7.0, 7.0, 7.0};
    ASSERT_EQ(Checker::ThirdOrdEqRoots(c.a, c.b, c.c, c.d, roots), c.count);
    for (int i = 0; i < 3; ++i) {
      if (i < c.count)
        EXPECT_NEAR(roots[i], c.roots[static_cast<size_t>(i)], c.tolerance) << "slot " << i;
      else
        EXPECT_EQ(roots[i], 7.0) << "slot " << i << " beyond the count is kept";
    }
  }
}

TEST_F(CubicSolverTest, RootsWithinTheSolverToleranceFillTheMiddleSlot) {
  // With a coarse solver tolerance, 2 and 2.0005 are one root for the solver: the middle slot
  // holds that root, not a value that solves nothing.
  ZUMTolerance::SetSessionTolerances(ZUMTolerance::kBuiltInZeroTolerance, 1.0e-3);
  const double a = 1000.0, b = -5000.5, c = 8001.5, d = -4001.0;  // 1000 (x-1)(x-2)(x-2.0005)
  double roots[3] = {7.0, 7.0, 7.0};
  ASSERT_EQ(Checker::ThirdOrdEqRoots(a, b, c, d, roots), 3);
  EXPECT_NEAR(roots[0], 1.0, 1e-6);
  EXPECT_NEAR(roots[1], 2.0, 1e-3);
  EXPECT_NEAR(roots[2], 2.0005, 1e-3);
  EXPECT_LE(roots[0], roots[1]);
  EXPECT_LE(roots[1], roots[2]);
  for (const double x : roots)
    EXPECT_NEAR(((a * x + b) * x + c) * x + d, 0.0, 1e-3) << x;
}

// Only a value below the solver tolerance counts as zero for the solver. With the tolerance
// 2^-20: the quotient (y - 4)^2 - 2^-22 has the discriminant 2^-20 exactly, which gives two roots
// 2^-11 either side of 4, not a double root; a quadratic whose leading coefficient is 2^-20
// exactly keeps its second root; a cubic whose leading coefficient is 2^-20 keeps its third.
TEST_F(CubicSolverTest, ValuesAtTheSolverToleranceAreNoZeros) {
  const double tol = std::ldexp(1.0, -20);
  ZUMTolerance::SetSessionTolerances(ZUMTolerance::kBuiltInZeroTolerance, tol);
  double roots[3] = {7.0, 7.0, 7.0};
  ASSERT_EQ(Checker::ThirdOrdEqRoots(1, -8.5, 20 - std::ldexp(1.0, -22), -8 + std::ldexp(1.0, -23),
                                     roots),
            3);
  EXPECT_NEAR(roots[0], 0.5, 1e-12);
  EXPECT_EQ(roots[1], 4 - std::ldexp(1.0, -11));
  EXPECT_EQ(roots[2], 4 + std::ldexp(1.0, -11));

  // 2^-20 x^2 + x - 1: roots near 1 and near -2^20.
  double quadratic[3] = {7.0, 7.0, 7.0};
  ASSERT_EQ(Checker::ThirdOrdEqRoots(0, tol, 1, -1, quadratic), 2);
  for (int i = 0; i < 2; ++i) {
    const double x = quadratic[i];
    EXPECT_NEAR((tol * x + 1) * x - 1, 0.0, 1e-6) << x;
  }
  EXPECT_LT(quadratic[0], -1.0e6);
  EXPECT_NEAR(quadratic[1], 1.0, 1e-5);
  EXPECT_EQ(quadratic[2], 7.0);

  // 2^-20 x^3 + x^2 - 1 is a cubic still: roots near -2^20, -1 and 1.
  double cubic[3] = {7.0, 7.0, 7.0};
  ASSERT_EQ(Checker::ThirdOrdEqRoots(tol, 1, 0, -1, cubic), 3);
  EXPECT_NEAR(cubic[0], -1048576.0, 1.0);
  EXPECT_NEAR(cubic[1], -1.0, 1e-5);
  EXPECT_NEAR(cubic[2], 1.0, 1e-5);
}

TEST_F(CubicSolverTest, NoBufferNoRoots) {
  EXPECT_EQ(Checker::ThirdOrdEqRoots(1, -6, 11, -6, nullptr), 0);
}

// ---------------------------------------------------------------------------------------------
// Factor-of-safety check
// ---------------------------------------------------------------------------------------------

class FactorOfSafetyTest : public CheckerTest {
 protected:
  struct Result {
    HRESULT hr;
    unsigned char computed;
    unsigned char failed;
    double factor;
    std::string sink;
  };

  static Result Check(const ConnectionStrengthData* iData) {
    Result r{S_OK, 7, 7, 9.5, "earlier\n"};
    ZUMString sink(r.sink.c_str());
    r.hr = Checker::CheckFailureForFOS(iData, r.computed, r.failed, r.factor, &sink);
    r.sink = sink.str();
    // Without a sink the results are the same.
    unsigned char computed = 7, failed = 7;
    double factor = 9.5;
    EXPECT_EQ(Checker::CheckFailureForFOS(iData, computed, failed, factor, nullptr), r.hr);
    EXPECT_EQ(computed, r.computed);
    EXPECT_EQ(failed, r.failed);
    EXPECT_TRUE(factor == r.factor || (std::isnan(factor) && std::isnan(r.factor)));
    return r;
  }
};

TEST_F(FactorOfSafetyTest, ClosedFormFactors) {
  struct Case {
    const char* what;
    ConnectionStrengthData data;
    double factor;
    int root1Lines;
    int root3Lines;
  };
  const Case cases[] = {
      // Ra 0.5: the axial equation gives -2 and 2; the preload equation is a constant and its
      // solver reports 1000; the preload 0.3 stays below Ra / U1 = 1.
      {"axial only", Pin(0.5, 0, 0, 0.3), 2.0, 3, 3},
      // The preload 1.2 is above 1: the preload equation governs. Its constant 0.44 is positive,
      // so no slot of the second buffer passes the residual test.
      {"preload above the axial limit", Pin(0.5, 0, 0, 1.2), 1000.0, 3, 0},
      {"no load", Pin(0, 0, 0, 0), 1000.0, 3, 3},
      {"shear only", Pin(0, 0.5, 0, 0), 2.0, 3, 3},
      {"bending only", Pin(0, 0, 0.5, 0), 2.0, 3, 3},
      // (0.5 x + 0.5)^2 = 1 gives x3 = 1 below x1 = 2; the preload 0.5 is above Ra / U1 = 0, so
      // the preload equation governs.
      {"bending with a preload below 1", Pin(0, 0, 0.5, 0.5), 1.0, 3, 3},
      // The axial equation -0.125 x^3 - 1 has only the root -2; the preload equation
      // -0.125 x^3 + 1.25 has 10^(1/3), and its two unwritten slots keep the residual 1.25.
      {"a positive root of the preload equation only", Pin(0, -0.5, 0, 1.5), std::cbrt(10.0), 3, 1},
      // (0.5 x + 1.5)^2 = 1 has the roots -1 and -5: only the axial root 1 is positive.
      {"a positive root of the axial equation only", Pin(0.5, 0, 0.5, 1.5), 1.0, 3, 2},
      // 0.512 x^3 + 6.25 x^2 + 6.25 x + 0.5625 has three negative roots: the axial equation
      // 0.512 x^3 + 6.25 x^2 - 1 governs with its positive root.
      {"three negative roots of the preload equation", Pin(0, 0.8, 2.5, 1.25), 0.3937015443812375,
       3, 3},
      // Ra / U1 = 0.5 x 2 = 1 exactly: a preload of 1 is not above it, so the axial equation
      // governs although the preload equation (a zero constant) reports the root 1000.
      {"a preload equal to the axial load at the limit", Pin(0.5, 0, 0, 1.0), 2.0, 3, 3},
      // A preload of exactly 1: (0.5 x + 1)^2 = 1 has the roots 0 and -4, neither positive.
      {"a preload of exactly 1", Pin(0.5, 0, 0.5, 1.0), 1.0, 3, 3},
      // The preload constant 1.004^2 - 1 is just above zero: no slot of the second buffer passes.
      {"a preload just above 1", Pin(0.5, 0, 0, 1.004), 1000.0, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Check(&c.data);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.computed, 1);
    EXPECT_NEAR(r.factor, c.factor, std::fabs(c.factor) * 1e-9);
    EXPECT_EQ(r.sink, "earlier\n" + Repeat(kRoot1, c.root1Lines) + Repeat(kRoot3, c.root3Lines));
  }
}

TEST_F(FactorOfSafetyTest, CombinedLoadsReachTheLimitCurve) {
  const ConnectionStrengthData data = Pin(0.3, 0.4, 0.2, 0.1);
  const Result r = Check(&data);
  ASSERT_EQ(r.hr, S_OK);
  const double x = r.factor;
  EXPECT_NEAR(std::pow(x * 0.3 + x * 0.2, 2.0) + std::pow(x * 0.4, 3.0), 1.0, 1e-9);
  EXPECT_GT(x, 1.0);
}

TEST_F(FactorOfSafetyTest, SymmetryHalvesABoltsAreaNotAPins) {
  double computedArea = 0.0;
  ASSERT_EQ(Checker::CalculateTensileStressArea(computedArea, 0.012, 1.0 / 1.75, nullptr), S_OK);
  // Axial force at half the tensile capacity of the whole computed area.
  const double force = 0.5 * computedArea * kStrength;
  struct Case {
    const char* what;
    unsigned char isPin, knownArea, symmetry;
    double area, axial, factor;
  };
  const Case cases[] = {
      {"pin on a symmetry plane: whole area", 1, 0, 1, kArea, 50.0, 2.0},
      {"pin with a known area on a symmetry plane", 1, 1, 1, kArea, 50.0, 2.0},
      {"bolt with a known area", 0, 1, 0, kArea, 50.0, 2.0},
      {"bolt with a known area on a symmetry plane: half", 0, 1, 1, kArea, 50.0, 1.0},
      {"bolt with a computed area", 0, 0, 0, 0.0, force, 2.0},
      {"bolt with a computed area on a symmetry plane: half", 0, 0, 1, 0.0, force, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionStrengthData data;
    data.Initialize("b", c.isPin, c.axial, 0, 0, 0, 0.012, c.knownArea, c.area, 1.0 / 1.75,
                    kStrength, 1.5, c.symmetry, 0);
    const Result r = Check(&data);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_NEAR(r.factor, c.factor, 1e-9);
  }
}

TEST_F(FactorOfSafetyTest, VerdictAgainstTheRequiredFactor) {
  struct Case {
    const char* what;
    double axialRatio;  // the factor is its reciprocal
    double required;
    unsigned char failed;
  };
  const Case cases[] = {
      {"required 0 passes a factor of 1.2", 1 / 1.2, 0.0, 0},
      {"required 0 passes a factor of 0.5", 2.0, 0.0, 0},
      {"a negative requirement passes", 2.0, -1.0, 0},
      {"a requirement below the zero tolerance passes", 2.0, 1e-13, 0},
      {"required 1.5 with 2.0 passes", 0.5, 1.5, 0},
      {"required 1.5 with 1.2 fails", 1 / 1.2, 1.5, 1},
      {"required 1.1 with 1.2 passes", 1 / 1.2, 1.1, 0},
      // The factor 2 comes out exact: the boundary itself passes, a hair above it fails.
      {"required 2 with 2 passes", 0.5, 2.0, 0},
      {"required 2.01 with 2 fails", 0.5, 2.01, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConnectionStrengthData data = Pin(c.axialRatio, 0, 0, 0, c.required);
    const Result r = Check(&data);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.computed, 1);
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_NEAR(r.factor, 1.0 / c.axialRatio, 1e-9);
  }
}

// Only a required factor below the zero tolerance always passes; one at the tolerance is judged.
TEST_F(FactorOfSafetyTest, RequiredFactorAtTheZeroTolerance) {
  ZUMTolerance::SetSessionTolerances(1.0e-6, ZUMTolerance::kBuiltInSolverTolerance);
  // Ra = 1e8: the factor is 1e-8, far below the 1e-6 asked for at the tolerance itself.
  for (const auto& [required, failed] : {std::pair<double, unsigned char>{1.0e-6, 1},
                                         std::pair<double, unsigned char>{0.99e-6, 0}}) {
    SCOPED_TRACE(required);
    const ConnectionStrengthData data = Pin(1.0e8, 0, 0, 0, required);
    const Result r = Check(&data);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_NEAR(r.factor, 1.0e-8, 1.0e-12);
    EXPECT_EQ(r.failed, failed);
  }
}

// With the coarsest solver tolerance the last Newton step leaves a root a little above the
// exact one: its residual, about 1e-7, is above the zero tolerance, so the slot is not valid,
// while an unwritten slot (residual -1 or Rp^2 - 1 < 0) still is.
TEST_F(FactorOfSafetyTest, CoarselySolvedRootsFailTheResidualTest) {
  ZUMTolerance::SetSessionTolerances(ZUMTolerance::kBuiltInZeroTolerance,
                                     ZUMTolerance::kLargestTolerance);
  struct Case {
    const char* what;
    ConnectionStrengthData data;
    double factor;
    int root1Lines;
    int root3Lines;
  };
  const Case cases[] = {
      {"axial only", Pin(0.5, 0, 0, 0.3), 2.0, 1, 3},
      {"bending with a preload below 1", Pin(0, 0, 0.5, 0.5), 1.0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Check(&c.data);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_NEAR(r.factor, c.factor, 1e-6);
    EXPECT_EQ(r.sink, "earlier\n" + Repeat(kRoot1, c.root1Lines) + Repeat(kRoot3, c.root3Lines));
  }
}

// A slot is valid only when its residual is below the zero tolerance: a residual equal to it is
// not. The tolerance is set to a residual that the slots take exactly.
TEST_F(FactorOfSafetyTest, ResidualAtTheZeroToleranceIsNotValid) {
  // Capacity 0.5 x 2 = 1, so that each load is its ratio exactly; a wide pin keeps the bending
  // guard clear of the large tolerances used here.
  auto pin = [](double iAxial, double iPreload) {
    ConnectionStrengthData d;
    d.Initialize("p", 1, iAxial, 0, 0, iPreload, 1.0, 0, 0.5, 0, 2.0, 0, 0, 0);
    return d;
  };
  {
    SCOPED_TRACE("preload equation: every slot has the residual Rp^2 - 1 = 2^-29");
    const double preload = 1 + std::ldexp(1.0, -30);
    ZUMTolerance::SetSessionTolerances(std::ldexp(1.0, -29), ZUMTolerance::kBuiltInSolverTolerance);
    const ConnectionStrengthData data = pin(0, preload);
    const Result r = Check(&data);
    EXPECT_EQ(r.sink, "earlier\n" + Repeat(kRoot1, 3));
  }
  {
    SCOPED_TRACE("axial equation: both roots, solved coarsely, have the residual r");
    ZUMTolerance::SetSessionTolerances(ZUMTolerance::kBuiltInZeroTolerance,
                                       ZUMTolerance::kLargestTolerance);
    double roots[3] = {0.0, 0.0, 0.0};
    ASSERT_EQ(Checker::ThirdOrdEqRoots(0, 0.25, 0, -1, roots), 2);
    const double residual = std::pow(roots[1], 2.0) * 0.25 - 1.0;
    ASSERT_GT(residual, 0.0);
    ZUMTolerance::SetSessionTolerances(residual, ZUMTolerance::kLargestTolerance);
    const ConnectionStrengthData data = pin(0.5, 0);
    const Result r = Check(&data);
    EXPECT_EQ(r.sink, "earlier\n" + Repeat(kRoot1, 1) + Repeat(kRoot3, 3));
  }
}

// What the equations give for loads that act against each other or for input that is no finite
// number is no factor a connection can be judged by: the connection cannot be checked. A
// connection that can be judged keeps its result bit for bit (CheckerEquationsTest).
TEST_F(FactorOfSafetyTest, WhatCannotBeJudgedIsNotChecked) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  auto required = [](double iRequired) { return Pin(0.5, 0, 0, 0, iRequired); };
  auto bolt = [](double iAxial, double iShear, double iPreload, double iDiameter) {
    // The cover bolt M8 8.8 of the example file.
    ConnectionStrengthData d;
    d.Initialize("b", 0, iAxial, iShear, 10.0, iPreload, iDiameter, 0, 0.0, 0.8, 640e6, 1.5, 0, 0);
    return d;
  };
  const std::string roots = Repeat(kRoot1, 3) + Repeat(kRoot3, 3);
  struct Case {
    const char* what;
    ConnectionStrengthData data;
    std::string text;
  };
  const Case cases[] = {
      // No positive root anywhere: the interaction sum at the applied loads, Rs^3 = -0.125, would
      // give the factor -8, which passed.
      {"negative shear only", Pin(0, -0.5, 0, 0), roots + kFactorNotPositive},
      // A pin of the example file with a negative shear: its sum is hugely negative.
      {"a pin with a negative shear", Pin(0.1, -30, 0.2, 0), roots + kFactorNotPositive},
      {"an axial load that is not a number", Pin(kNaN, 0.1, 0.1, 0), kAxialFailure},
      {"a shear load that is not a number, the only load", Pin(0, kNaN, 0, 0), kShearFailure},
      {"an infinite bending moment", Pin(0, 0, kInf, 0), kBendingFailure},
      {"a preload that is not a number", Pin(0.5, 0, 0, kNaN), Repeat(kRoot1, 3) + kAxialFailure},
      {"a bolt whose diameter is not a number", bolt(16000, 7000, 12000, kNaN), kAreaFailure},
      // (Ra + Rb)^2 overflows: the preload equation alone would give 1.09.
      {"an axial load of 1e300 N overflows the equations", bolt(1e300, 7000, 12000, 0.008),
       kFactorNotPositive},
      // Ra about 4e85: the factor came out infinite, and passed.
      {"an axial load of 1e90 N", bolt(1e90, 7000, 12000, 0.008),
       Repeat(kRoot3, 3) + kFactorNotPositive},
      {"a required factor that is not a number", required(kNaN), roots + kRequiredNotFinite},
      {"an infinite required factor", required(kInf), roots + kRequiredNotFinite},
      {"a required factor of minus infinity", required(-kInf), roots + kRequiredNotFinite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Check(&c.data);
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_EQ(r.computed, 0);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.factor, 9.5);
    EXPECT_EQ(r.sink, "earlier\n" + c.text);
  }
  // The report computes as the check does: the block says 0.
  const std::string element =
      "<c isPin=\"1\" shearLoad=\"-25\" nominalDiameter=\"0.02\" tensileArea=\"1e-4\" "
      "pinboltStrength=\"1e6\" saftyFactor=\"1.5\"/>";
  ZUMIDOMNode_var node;
  ASSERT_EQ(KELMpeXMLParser::LoadBuffer(element.data(), element.size(), node), S_OK);
  ZUMString sink;
  const std::string block =
      Captured([&](FILE* f) { EXPECT_EQ(Checker::TestDummyData(node, f, &sink), E_FAIL); });
  EXPECT_NE(block.find("Calculated FOS      =  0.000000  \n"), std::string::npos);
  EXPECT_EQ(sink.str(), roots + kFactorNotPositive);
}

TEST_F(FactorOfSafetyTest, Failures) {
  {
    SCOPED_TRACE("no record");
    const Result r = Check(nullptr);
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_EQ(r.sink, "earlier\n" + kNoRecord);
    // Nothing is touched.
    EXPECT_EQ(r.computed, 7);
    EXPECT_EQ(r.failed, 7);
    EXPECT_EQ(r.factor, 9.5);
  }
  auto bolt = [](double iDiameter, double iThreads) {
    ConnectionStrengthData d;
    d.Initialize("b", 0, 1.0, 1.0, 1.0, 0.0, iDiameter, 0, 0.0, iThreads, kStrength, 1.5, 0, 0);
    return d;
  };
  auto pin = [](double iDiameter, double iArea, double iStrength) {
    ConnectionStrengthData d;
    d.Initialize("p", 1, 1.0, 1.0, 1.0, 0.0, iDiameter, 0, iArea, 0.0, iStrength, 1.5, 0, 0);
    return d;
  };
  struct Case {
    const char* what;
    ConnectionStrengthData data;
    const std::string& text;
  };
  const Case cases[] = {
      {"bolt without a diameter", bolt(0.0, 0.5), kAreaFailure},
      {"bolt without threads", bolt(0.012, 0.0), kAreaFailure},
      // Bending comes before shear, so a missing strength shows there first.
      {"no strength", pin(kDiameter, kArea, 0.0), kBendingFailure},
      {"pin without a diameter", pin(0.0, kArea, kStrength), kBendingFailure},
      {"pin without an area", pin(kDiameter, 0.0, kStrength), kShearFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Check(&c.data);
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_EQ(r.sink, "earlier\n" + c.text);
    EXPECT_EQ(r.computed, 0);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.factor, 9.5);
  }
}

// ---------------------------------------------------------------------------------------------
// Tolerances
// ---------------------------------------------------------------------------------------------

class ToleranceTest : public CheckerTest {};

TEST_F(ToleranceTest, Validity) {
  const ZUMTolerance builtIn;
  EXPECT_TRUE(builtIn.IsValid());
  EXPECT_EQ(builtIn.GetZeroTolerance(), ZUMTolerance::kBuiltInZeroTolerance);
  EXPECT_EQ(builtIn.GetSolverTolerance(), ZUMTolerance::kBuiltInSolverTolerance);
  EXPECT_GT(builtIn.GetZeroTolerance(), 0.0);
  EXPECT_GT(builtIn.GetSolverTolerance(), 0.0);

  EXPECT_TRUE(ZUMTolerance(1e-6, 1e-3).IsValid());
  const std::pair<double, double> invalid[] = {
      {0.0, 1e-10},  {1e-12, 0.0},      {-1e-12, 1e-10}, {1e-12, -1e-10}, {kNaN, 1e-10},
      {1e-12, kNaN}, {INFINITY, 1e-10}, {1.0, 1e-10},    {1e-12, 0.01},
  };
  for (const auto& [zero, solver] : invalid)
    EXPECT_FALSE(ZUMTolerance(zero, solver).IsValid()) << zero << " " << solver;

  ZUMTolerance t(0.0, kNaN);
  const int64_t before = ZUMToleranceErrorCount();
  ZUMToleranceError(t);
  EXPECT_EQ(ZUMToleranceErrorCount(), before + 1);
  EXPECT_TRUE(t.IsValid());
  EXPECT_EQ(t.GetZeroTolerance(), ZUMTolerance::kBuiltInZeroTolerance);
  EXPECT_EQ(t.GetSolverTolerance(), ZUMTolerance::kBuiltInSolverTolerance);
}

TEST_F(ToleranceTest, InvalidSessionTolerancesAreRepairedBeforeUse) {
  const ConnectionStrengthData data = Pin(0.3, 0.4, 0.2, 0.1);
  unsigned char computed = 0, failed = 0;
  double expected = 0.0;
  ASSERT_EQ(Checker::CheckFailureForFOS(&data, computed, failed, expected, nullptr), S_OK);

  // A zero tolerance of 0 would let a zero capacity through to a division, a NaN solver
  // tolerance would never converge.
  ZUMTolerance::SetSessionTolerances(0.0, kNaN);
  EXPECT_FALSE(ZUMTolerance().IsValid());
  const int64_t before = ZUMToleranceErrorCount();
  double factor = 0.0;
  ZUMString sink;
  EXPECT_EQ(Checker::CheckFailureForFOS(&data, computed, failed, factor, &sink), S_OK);
  EXPECT_EQ(factor, expected);
  EXPECT_GT(ZUMToleranceErrorCount(), before);

  double v = 7.0;
  EXPECT_EQ(Checker::CalculateShearLoadRatio(v, 1.0, 0.0, kStrength, &sink), E_FAIL);
  EXPECT_EQ(v, 7.0);
  const int64_t beforeSolver = ZUMToleranceErrorCount();
  double roots[3] = {0.0, 0.0, 0.0};
  EXPECT_EQ(Checker::ThirdOrdEqRoots(1, -6, 11, -6, roots), 3);
  EXPECT_EQ(ZUMToleranceErrorCount(), beforeSolver + 1);
}
}  // namespace
