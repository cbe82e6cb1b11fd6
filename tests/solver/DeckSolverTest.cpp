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
    EXPECT_NEAR(reaction[a] + iStep.appliedForce[a] - iStep.supportedForce[a], 0.0, 1e-6 * scale)
        << "axis " << a;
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

// Each kind of load alone on a clamped block: the reactions cancel the force the deck says it
// applies.
TEST_F(DeckSolverTest, EveryLoadIsBalancedByTheReactions) {
  SKIP_WITHOUT_CCX();
  struct Case {
    const char* name;
    Kind kind;
    int nodes;
  };
  const Case cases[] = {{"force tet4", Kind::Force, 4},
                        {"force tet10", Kind::Force, 10},
                        {"pressure tet4", Kind::Pressure, 4},
                        {"pressure tet10", Kind::Pressure, 10},
                        {"gravity", Kind::Gravity, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Build().LengthUnit("mm");
    Material("Steel", 210000.0, 0.3, 7.85e-9);
    ZUMISimScenario_var step = Step("Load");
    KELIFeaPart_var block = Box("Block", {{0, 0, 0}, {20, 10, 5}, {4, 2, 2}, c.nodes});
    Load(step, "Clamp", On(Kind::Fixed, {SurfaceOf(block, "z-")}));
    // x+ meets the clamp: what lands on its nodes there is the supported force.
    KELFeaLoadData load = On(c.kind, {SurfaceOf(block, "x+"), SurfaceOf(block, "z+")});
    load.vector = {30.0, -20.0, 10.0};
    load.value = 2.5;
    if (c.kind == Kind::Gravity) {
      load.surfaces.clear();
      load.vector = {0.0, 0.0, -9810.0};
    }
    Load(step, "Load", load);
    // A second load of the kind on the same faces adds to the first.
    if (c.kind != Kind::Gravity)
      Load(step, "More", load);
    const KELFeaDeck deck = KELFeaWriteCcxDeck(Model());
    const CcxRun run = RunCcx(deck.text, "balance");
    ExpectClean(run);
    ExpectBalance(run, deck.steps[0]);
  }
}

// What is off in a step is off in the deck: a load deactivated in the second step leaves no
// reaction there, and one created there acts only there.
TEST_F(DeckSolverTest, StepsCarryExactlyTheLoadsThatAreOnInThem) {
  SKIP_WITHOUT_CCX();
  Build().LengthUnit("mm");
  ZUMISimScenario_var first = Step("First");
  ZUMISimScenario_var second = Step("Second");
  KELIFeaPart_var block = Box("Block", {{0, 0, 0}, {20, 10, 5}, {4, 2, 2}, 4});
  Load(first, "Clamp", On(Kind::Fixed, {SurfaceOf(block, "x-")}));
  KELFeaLoadData push = On(Kind::Force, {SurfaceOf(block, "x+")});
  push.vector = {0.0, 0.0, -50.0};
  ZUMISpecObject_var pushed = Load(first, "Push", push);
  Build().Relay(pushed, second, KELIFeaRelay::Deactivated);
  KELFeaLoadData pull = On(Kind::Pressure, {SurfaceOf(block, "x+")});
  pull.value = -1.0;
  Load(second, "Pull", pull);
  const KELFeaDeck deck = KELFeaWriteCcxDeck(Model());
  ASSERT_EQ(deck.steps.size(), 2u);
  EXPECT_EQ(deck.steps[0].appliedForce, (std::array<double, 3>{0.0, 0.0, -50.0}));
  EXPECT_NEAR(deck.steps[1].appliedForce[0], 50.0, 1e-9);  // 1 MPa pulling on 10 x 5 mm
  EXPECT_NEAR(deck.steps[1].appliedForce[2], 0.0, 1e-9);
  const CcxRun run = RunCcx(deck.text, "steps");
  ExpectClean(run);
  ExpectBalance(run, deck.steps[0], 0);
  ExpectBalance(run, deck.steps[1]);
}

// A bar held at both ends and tightened across a section in its middle carries the pretension,
// and keeps its length (and so its force) in the step after, where the pretension lives on.
TEST_F(DeckSolverTest, PretensionTightensTheBoltAndStaysLockedAfter) {
  SKIP_WITHOUT_CCX();
  Build().LengthUnit("mm");
  ZUMISimScenario_var preload = Step("Preload");
  ZUMISimScenario_var service = Step("Service");
  KELIFeaPart_var bolt = Box("Bolt", {{0, 0, 0}, {40, 8, 8}, {10, 2, 2}, 10});
  Load(preload, "Ends", On(Kind::Fixed, {SurfaceOf(bolt, "x-"), SurfaceOf(bolt, "x+")}));
  KELFeaLoadData tighten;
  tighten.kind = Kind::Pretension;
  tighten.bolt = bolt;
  tighten.value = 1000.0;
  tighten.section = {{21.0, 4.0, 4.0}, {2.0, 0.5, 0.0}};
  Load(preload, "Bolt load", tighten);
  const KELFeaDeck deck = KELFeaWriteCcxDeck(Model());
  ASSERT_EQ(deck.bolts.size(), 1u);
  EXPECT_EQ(deck.bolts[0].part, "Bolt");
  EXPECT_EQ(deck.bolts[0].force, 1000.0);
  EXPECT_NE(deck.text.find("*BOUNDARY, FIXED\n" + std::to_string(deck.bolts[0].referenceNode) +
                           ", 1, 1\n"),
            std::string::npos);
  const CcxRun left =
      RunCcx(WithStepLines(WithModelLines(deck.text, NodeSetAt(deck, 0, 0, 0.0, "LEFT")),
                           "*NODE PRINT, NSET=LEFT, TOTALS=ONLY\nRF\n"),
             "pretension-left");
  ExpectClean(left);
  // The left end holds the bar against the bolt's force across the section (the section is
  // oblique, so that is the reaction's share along its normal), in both steps.
  const double n[3] = {2.0 / std::sqrt(4.25), 0.5 / std::sqrt(4.25), 0.0};
  for (int occurrence = 0; occurrence < 2; ++occurrence) {
    const std::array<double, 3> r = left.Totals("LEFT", occurrence);
    EXPECT_NEAR(r[0] * n[0] + r[1] * n[1] + r[2] * n[2], -1000.0, 1.0) << "step " << occurrence;
  }
}

// Two blocks pressed together through a contact pair: the mean contact pressure is the force
// over the area.
TEST_F(DeckSolverTest, ContactPairCarriesTheForceOverItsArea) {
  SKIP_WITHOUT_CCX();
  struct Case {
    const char* name;
    bool smallSliding;
    bool perturbation;
    bool general = false;
    int nodes = 4;
  };
  for (const Case& c :
       {Case{"finite sliding", false, false}, Case{"small sliding", true, false},
        Case{"perturbation step", true, true}, Case{"general contact", false, false, true},
        Case{"finite sliding, quadratic", false, false, false, 10}}) {
    SCOPED_TRACE(c.name);
    Reset();
    Build().LengthUnit("mm");
    ZUMISimScenario_var step = Step("Press", false, c.perturbation);
    KELIFeaPart_var lower = Box("Lower", {{0, 0, 0}, {10, 10, 5}, {4, 4, 2}, c.nodes});
    KELIFeaPart_var upper = Box("Upper", {{0, 0, 5}, {10, 10, 5}, {3, 3, 2}, c.nodes});
    Load(step, "Base", On(Kind::Fixed, {SurfaceOf(lower, "z-")}));
    // Rollers that leave the upper block free to press down and to spread.
    KELFeaLoadData rollerX = On(Kind::Displacement, {SurfaceOf(upper, "x-")});
    rollerX.displacement[0] = 0.0;
    Load(step, "Roller x", rollerX);
    KELFeaLoadData rollerY = On(Kind::Displacement, {SurfaceOf(upper, "y-")});
    rollerY.displacement[1] = 0.0;
    Load(step, "Roller y", rollerY);
    KELFeaLoadData press = On(Kind::Pressure, {SurfaceOf(upper, "z+")});
    press.value = 2.0;
    Load(step, "Press", press);
    ZUMISpecObject_var property = Build().InteractionProperty(cm_, "Smooth", 0.0);
    if (c.general) {
      Build().GeneralContact(step, "Everywhere", {property});
    } else {
      ZUMISpecObject_var joint = Build().Interaction(step, "Joint", {SurfaceOf(lower, "z+")},
                                                     {SurfaceOf(upper, "z-")}, c.smallSliding);
      KELIMpaSurfaceBasedContact_var(joint)->SetInteractionProperty(
          KELIMpaSurfaceBasedContactProperty_var(property));
    }
    const KELFeaDeck deck = KELFeaWriteCcxDeck(Model());
    ASSERT_EQ(deck.contactPairs.size(), 1u);
    EXPECT_NEAR(deck.contactPairs[0].area, 100.0, 1e-9);
    const CcxRun run = RunCcx(WithStepLines(deck.text, "*CONTACT PRINT\nCSTR\n"), "contact");
    ExpectClean(run);
    const std::vector<std::vector<double>> stress = run.Rows("contact stress");
    ASSERT_FALSE(stress.empty()) << run.dat;
    double mean = 0.0;
    if (!c.smallSliding) {
      // Face-to-face: one line per integration point of the slave faces (element, face,
      // pressure, shear, shear); the faces are of one size, so the plain mean is the area's.
      for (const std::vector<double>& row : stress)
        mean += row.at(2) / double(stress.size());
    } else {
      // Node-to-face: one line per slave node in contact (node, pressure, shear, shear), each
      // node standing for a third of the faces around it.
      const KELFeaSolidMesh& mesh =
          *Model().Analysis().solids.at(KELFeaModel::IdOf(ZUMBaseUnknown_var(upper)));
      std::map<long, double> area;
      double total = 0.0;
      for (int64_t face : mesh.surfaces[4].faces) {  // z-
        const int32_t* e = &mesh.elements[static_cast<size_t>(face / 4 * 4)];
        const int* corners = KELFeaSolidMesh::FaceCorners(static_cast<int>(face % 4));
        for (int k = 0; k < 3; ++k) {
          area[deck.parts[1].firstNode + e[corners[k]]] += 100.0 / 18.0 / 3.0;
          total += 100.0 / 18.0 / 3.0;
        }
      }
      for (const std::vector<double>& row : stress)
        mean += row.at(1) * area.at(static_cast<long>(row.at(0))) / total;
    }
    EXPECT_NEAR(mean, 2.0, 0.05 * 2.0);
  }
}

// A block that only frictionless contact touches, with no support of its own, is held by soft
// springs: the solver finds its equilibrium, the pressure through the contact is the load's, and
// the springs carry a negligible share of it. The supported block gets none.
TEST_F(DeckSolverTest, SoftSpringsHoldWhatOnlyFrictionlessContactTouches) {
  SKIP_WITHOUT_CCX();
  Build().LengthUnit("mm");
  ZUMISimScenario_var step = Step("Press");
  KELIFeaPart_var lower = Box("Lower", {{0, 0, 0}, {10, 10, 5}, {4, 4, 2}, 4});
  KELIFeaPart_var upper = Box("Upper", {{0, 0, 5}, {10, 10, 5}, {3, 3, 2}, 4});
  Load(step, "Base", On(Kind::Fixed, {SurfaceOf(lower, "z-")}));
  KELFeaLoadData press = On(Kind::Pressure, {SurfaceOf(upper, "z+")});
  press.value = 2.0;
  Load(step, "Press", press);
  ZUMISpecObject_var joint =
      Build().Interaction(step, "Joint", {SurfaceOf(lower, "z+")}, {SurfaceOf(upper, "z-")});
  KELIMpaSurfaceBasedContact_var(joint)->SetInteractionProperty(
      KELIMpaSurfaceBasedContactProperty_var(Build().InteractionProperty(cm_, "Smooth", 0.0)));
  const KELFeaDeck deck = KELFeaWriteCcxDeck(Model());
  EXPECT_NE(deck.text.find("*ELEMENT, TYPE=SPRING1, ELSET=PART2_UPPER_SOFT1\n"), std::string::npos);
  EXPECT_EQ(deck.text.find("PART1_LOWER_SOFT"), std::string::npos);
  ASSERT_FALSE(deck.notes.empty());
  EXPECT_EQ(deck.notes.back().rfind("part \"Upper\": no support holds it", 0), 0u)
      << deck.notes.back();
  const CcxRun run = RunCcx(WithStepLines(deck.text, "*CONTACT PRINT\nCSTR\n"), "soft");
  ExpectClean(run);
  double mean = 0.0;
  const std::vector<std::vector<double>> stress = run.Rows("contact stress");
  ASSERT_FALSE(stress.empty()) << run.dat;
  for (const std::vector<double>& row : stress)
    mean += row.at(2) / double(stress.size());
  EXPECT_NEAR(mean, 2.0, 0.05 * 2.0);
  // The clamp carries the load but for the springs' share, a thousandth at most.
  ASSERT_EQ(deck.steps.size(), 1u);
  const std::array<double, 3> reaction = run.Totals(deck.steps[0].supports.front());
  EXPECT_NEAR(reaction[2], 200.0, 0.2);
}

// A non-linear step and the perturbation step after it: the solver runs both, and each balances
// the loads that are on in it.
TEST_F(DeckSolverTest, APerturbationStepRunsAfterTheStepBeforeIt) {
  SKIP_WITHOUT_CCX();
  Build().LengthUnit("mm");
  ZUMISimScenario_var base = Step("Base", true);
  ZUMISimScenario_var perturbation = Step("Perturbation", false, true);
  KELIFeaPart_var block = Box("Block", {{0, 0, 0}, {40, 10, 10}, {8, 2, 2}, 10});
  Load(base, "Clamp", On(Kind::Fixed, {SurfaceOf(block, "x-")}));
  KELFeaLoadData pull = On(Kind::Force, {SurfaceOf(block, "x+")});
  pull.vector = {500.0, 0.0, 0.0};
  Load(base, "Pull", pull);
  KELFeaLoadData bend = On(Kind::Force, {SurfaceOf(block, "z+")});
  bend.vector = {0.0, 0.0, -20.0};
  Load(perturbation, "Bend", bend);
  const KELFeaDeck deck = KELFeaWriteCcxDeck(Model());
  ASSERT_EQ(deck.steps.size(), 2u);
  EXPECT_TRUE(deck.steps[1].perturbation);
  EXPECT_EQ(deck.steps[1].appliedForce, (std::array<double, 3>{500.0, 0.0, -20.0}));
  const CcxRun run = RunCcx(deck.text, "perturbation");
  ExpectClean(run);
  // The perturbation step's reactions are the last the solver prints: those of the base step's
  // loads and its own together.
  ExpectBalance(run, deck.steps[1]);
}

// A beam of two blocks bonded end to end bends as one.
TEST_F(DeckSolverTest, BondedBlocksBendAsOneBeam) {
  SKIP_WITHOUT_CCX();
  Build().LengthUnit("mm");
  const double L = 200.0, h = 10.0, F = 100.0, E = 210000.0, nu = 0.3;
  ZUMISimScenario_var step = Step("Bend");
  KELIFeaPart_var root = Box("Root", {{0, 0, 0}, {L / 2, h, h}, {20, 2, 2}, 10});
  KELIFeaPart_var tip = Box("Tip", {{L / 2, 0, 0}, {L / 2, h, h}, {15, 3, 3}, 10});
  Load(step, "Clamp", On(Kind::Fixed, {SurfaceOf(root, "x-")}));
  KELFeaLoadData force = On(Kind::Force, {SurfaceOf(tip, "x+")});
  force.vector = {0.0, 0.0, -F};
  Load(step, "Tip load", force);
  Build().Interaction(step, "Glue", {SurfaceOf(root, "x+")}, {SurfaceOf(tip, "x-")}, false, true);
  const KELFeaDeck deck = KELFeaWriteCcxDeck(Model());
  const CcxRun run =
      RunCcx(WithStepLines(WithModelLines(deck.text, NodeSetAt(deck, 1, 0, L, "END")),
                           "*NODE PRINT, NSET=END\nU\n"),
             "tied");
  ExpectClean(run);
  const std::map<long, std::array<double, 3>> end = run.Values("displacements", "END");
  ASSERT_FALSE(end.empty());
  double uz = 0.0;
  for (const auto& [node, u] : end)
    uz += u[2] / double(end.size());
  const double I = h * h * h * h / 12.0, A = h * h, G = E / (2.0 * (1.0 + nu));
  const double kappa = 10.0 * (1.0 + nu) / (12.0 + 11.0 * nu);
  const double theory = F * L * L * L / (3.0 * E * I) + F * L / (kappa * G * A);
  EXPECT_NEAR(-uz, theory, 0.03 * theory);
  ExpectBalance(run, deck.steps[0]);
}
}  // namespace
