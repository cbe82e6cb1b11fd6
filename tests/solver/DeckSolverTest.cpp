// Decks of box models run through the solver: the physics they describe comes out as theory
// says, and the solver reads them without an error or a warning.
#include <gtest/gtest.h>

#include <cmath>

#include "DeckTestSupport.h"

namespace {
using Kind = KELFeaLoadData::Kind;

#define SKIP_WITHOUT_CCX() \
  if (CcxPath().empty())   \
  GTEST_SKIP() << "the solver (ccx) is not installed: tools/bootstrap.sh installs it"

// A run the solver finished cleanly: exit 0, no error and no warning of its own.
void ExpectClean(const CcxRun& iRun) {
  ASSERT_TRUE(iRun.ran);
  EXPECT_EQ(iRun.status, 0) << iRun.output;
  EXPECT_EQ(iRun.errors, 0) << iRun.output;
  EXPECT_EQ(iRun.warnings, 0) << iRun.output;
}

double Length(const std::array<double, 3>& a) {
  return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}

// The sum of the reactions of a step's supports and the load it applies cancel.
void ExpectBalance(const CcxRun& iRun, const KELFeaDeck::Step& iStep, int iOccurrence = -1) {
  std::array<double, 3> reaction{};
  for (const std::string& set : iStep.supports) {
    const std::array<double, 3> t = iRun.Totals(set, iOccurrence);
    for (int a = 0; a < 3; ++a)
      reaction[a] += t[a];
  }
  const double scale = Length(iStep.appliedForce);
  ASSERT_GT(scale, 0.0);
  for (int a = 0; a < 3; ++a)
    EXPECT_NEAR(reaction[a] + iStep.appliedForce[a], 0.0, 1e-6 * scale) << "axis " << a;
}

class DeckSolverTest : public KELFeaDeckTest {
 public:
  // A cantilever of length L and square section h, clamped at x- and loaded at x+ by a force
  // along -z, in the model's unit (steel in that unit).
  void Cantilever(double iLength, double iHeight, double iForce, int iNodes,
                  std::array<int, 3> iCells) {
    ZUMISimScenario_var step = Step("Bend");
    KELIFeaPart_var beam = Box("Beam", {{0, 0, 0}, {iLength, iHeight, iHeight}, iCells, iNodes});
    Load(step, "Clamp", On(Kind::Fixed, {SurfaceOf(beam, "x-")}));
    KELFeaLoadData force = On(Kind::Force, {SurfaceOf(beam, "x+")});
    force.vector = {0.0, 0.0, -iForce};
    Load(step, "Tip load", force);
  }
};

TEST_F(DeckSolverTest, CantileverTipDeflectionIsTimoshenkosAndReactionsBalance) {
  SKIP_WITHOUT_CCX();
  Build().LengthUnit("mm");
  const double L = 200.0, h = 10.0, F = 100.0, E = 210000.0, nu = 0.3;
  Cantilever(L, h, F, 10, {40, 2, 2});
  const KELFeaDeck deck = KELFeaWriteCcxDeck(Model());
  const CcxRun run =
      RunCcx(WithStepLines(WithModelLines(deck.text, NodeSetAt(deck, 0, 0, L, "TIP")),
                           "*NODE PRINT, NSET=TIP\nU\n"),
             "cantilever");
  ExpectClean(run);
  const std::map<long, std::array<double, 3>> tip = run.Values("displacements", "TIP");
  ASSERT_FALSE(tip.empty());
  double uz = 0.0;
  for (const auto& [node, u] : tip)
    uz += u[2] / double(tip.size());
  // Bending plus shear with the shear coefficient of a rectangle.
  const double I = h * h * h * h / 12.0, A = h * h, G = E / (2.0 * (1.0 + nu));
  const double kappa = 10.0 * (1.0 + nu) / (12.0 + 11.0 * nu);
  const double theory = F * L * L * L / (3.0 * E * I) + F * L / (kappa * G * A);
  EXPECT_NEAR(-uz, theory, 0.03 * theory);
  ASSERT_EQ(deck.steps.size(), 1u);
  EXPECT_EQ(deck.steps[0].appliedForce, (std::array<double, 3>{0.0, 0.0, -F}));
  ExpectBalance(run, deck.steps[0]);
}

// The same beam in metres and in millimetres: displacements and stresses agree in their units.
TEST_F(DeckSolverTest, MetresAndMillimetresGiveTheSameAnswer) {
  SKIP_WITHOUT_CCX();
  std::map<long, std::array<double, 3>> results[2][2];
  for (int mm = 0; mm < 2; ++mm) {
    Reset();
    Build().LengthUnit(mm ? "mm" : "m");
    const double scale = mm ? 1000.0 : 1.0;
    Cantilever(0.2 * scale, 0.01 * scale, 100.0, 4, {10, 2, 2});
    const KELFeaDeck deck = KELFeaWriteCcxDeck(Model());
    const CcxRun run =
        RunCcx(WithStepLines(
                   WithModelLines(deck.text, NodeSetAt(deck, 0, 2, 0.01 * scale, "TOP")),
                   "*NODE PRINT, NSET=TOP\nU\n*EL PRINT, ELSET=" + deck.parts[0].elset + "\nS\n"),
               mm ? "beam-mm" : "beam-m");
    ExpectClean(run);
    results[mm][0] = run.Values("displacements", "TOP");
    results[mm][1] = run.Values("stresses", deck.parts[0].elset);
  }
  // Displacements in mm are those in m times 1000, stresses in MPa those in Pa over a million;
  // compared against the largest value of each field.
  const double factor[2] = {1000.0, 1e-6};
  for (int field = 0; field < 2; ++field) {
    ASSERT_FALSE(results[0][field].empty());
    ASSERT_EQ(results[0][field].size(), results[1][field].size());
    double largest = 0.0;
    for (const auto& [key, v] : results[1][field])
      largest = std::max(largest, Length(v));
    for (const auto& [key, v] : results[0][field]) {
      for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(v[a] * factor[field], results[1][field].at(key)[a], 1e-6 * largest)
            << "field " << field << " entry " << key;
    }
  }
}
}  // namespace
