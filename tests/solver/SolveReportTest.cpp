// The report of a run, on models whose decks the deck writer makes and ccx solves: equilibrium,
// where the largest values are, contact pairs open and closed, bolt forces, and a failed run.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "DeckTestSupport.h"
#include "KELFeaCcxResults.h"
#include "KELFeaCcxRun.h"
#include "KELFeaSolveReport.h"

namespace {
using Kind = KELFeaLoadData::Kind;
using State = KELFeaStepReport::State;
using PairState = KELFeaStepReport::Pair::State;

// Builds small models, has the deck writer turn them into ccx input, solves them and checks the
// report made from the deck, the run and the results. Each test puts its model together with the
// base class's helpers and then calls Solve, which leaves the run and the results in run_ and
// results_ so that the test can print the solver's output or look up nodes afterwards. The
// expected values come from hand calculation: beam theory, balance of forces, applied pressure and
// bolt pretension. Each test has its own temporary folder, in which a later Solve writes over the
// job of the one before.
class SolveReportTest : public KELFeaDeckTest {
 public:
  void SetUp() override {
    KELFeaDeckTest::SetUp();
    // mkdtemp replaces the six X in place, so the path must be in a writable string, and folder_
    // can take it only after the call.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelfea-report-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // With an error code given, remove_all reports a failed cleanup there instead of throwing out
    // of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    KELFeaDeckTest::TearDown();
  }

  // Writes the model's deck, solves it and reports, as kelfea solve does.
  KELFeaSolveReport Solve(KELFeaDeck& oDeck, bool iPrintContact = false) {
    oDeck = KELFeaWriteCcxDeck(Model());
    // The contact stress printed instead of written to the results file, for the reading of
    // the printed rows.
    for (size_t at; iPrintContact &&
                    (at = oDeck.text.find("*CONTACT FILE\nCDIS, CSTR\n")) != std::string::npos;)
      oDeck.text.replace(at, 25, "*CONTACT PRINT\nCSTR\n");
    // The loop above ends because its replacement no longer holds the text it looks for; 25 is the
    // length of that text with both line ends. The bolt prints change the deck too, so they must
    // be added before the deck is saved, and the sections returned are needed again for the
    // report.
    const std::vector<KELFeaBoltSection> sections = KELFeaAddBoltForcePrints(oDeck);
    // The unnamed stream closes at the end of this statement, so the whole deck is on disk before
    // ccx opens it.
    std::ofstream(folder_ + "/job.inp") << oDeck.text;
    run_ = KELFeaRunCcx(folder_, "job");
    // After a failed run no results are read: the report gets a null pointer, and results_ keeps
    // whatever it held before.
    if (!run_.Succeeded())
      return KELFeaMakeSolveReport(oDeck, run_, nullptr);
    results_ = KELFeaReadCcxResults(folder_, "job");
    return KELFeaMakeSolveReport(oDeck, run_, &results_, sections);
  }

  std::string folder_;
  KELFeaCcxRunResult run_;
  KELFeaCcxResults results_;
};

TEST_F(SolveReportTest, CantileverBalancesAndPlacesItsLargestValues) {
  Build().LengthUnit("mm");
  ZUMISimScenario_var step = Step("Bend");
  KELIFeaPart_var beam = Box("Beam", {{0, 0, 0}, {200, 10, 10}, {20, 2, 2}, 10});
  Load(step, "Clamp", On(Kind::Fixed, {SurfaceOf(beam, "x-")}));
  KELFeaLoadData force = On(Kind::Force, {SurfaceOf(beam, "x+")});
  force.vector = {0.0, 0.0, -100.0};
  Load(step, "Tip load", force);
  KELFeaDeck deck;
  const KELFeaSolveReport report = Solve(deck);
  ASSERT_TRUE(report.succeeded) << report.failure << run_.output;
  EXPECT_TRUE(report.warnings.empty());
  ASSERT_EQ(report.steps.size(), 1u);
  const KELFeaStepReport& s = report.steps[0];
  EXPECT_EQ(s.state, State::Converged);
  EXPECT_EQ(s.increments, 1);
  ASSERT_TRUE(s.reaction.has_value());
  EXPECT_LT(*s.imbalance, 1e-6);
  // The load is -100 along z, so the support must answer with +100.
  EXPECT_NEAR((*s.reaction)[2], 100.0, 1e-4);
  // The largest deflection at the free end, the largest stress at the clamped one.
  EXPECT_EQ(s.displacement.part, "Beam");
  EXPECT_NEAR(s.displacement.at[0], 200.0, 1e-9);
  // Beam theory for a 10 x 10 section: I = 10 * 10^3 / 12 = 833.3, and the tip deflection F L^3 /
  // (3 E I) = 100 * 200^3 / (3 * 210000 * 833.3) is about 1.52 mm.
  const double E = 210000.0, I = 10.0 * 1000.0 / 12.0;
  EXPECT_NEAR(s.displacement.value, 100.0 * std::pow(200.0, 3) / (3 * E * I), 0.05 * 3.8);
  EXPECT_LT(s.vonMises.at[0], 20.0);
  EXPECT_GT(s.vonMises.value, 0.0);
  // A negative index means the node is not in the results; it must be ruled out before the cast to
  // size_t. Coordinates lie three to a node, so index * 3 is the node's x.
  const int64_t index = results_.frd.NodeIndex(s.displacement.node);
  ASSERT_GE(index, 0);
  EXPECT_EQ(results_.frd.coordinates[static_cast<size_t>(index) * 3], s.displacement.at[0]);

  const std::string text = KELFeaSolveReportText(report);
  EXPECT_NE(text.find("step 1 \"Bend\": converged in 1 increment\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  largest displacement "), std::string::npos);
  EXPECT_NE(text.find(" of part \"Beam\""), std::string::npos);
  const nlohmann::json json = nlohmann::json::parse(KELFeaSolveReportJson(report));
  EXPECT_TRUE(json["succeeded"].get<bool>());
  EXPECT_EQ(json["steps"][0]["state"], "converged");
  EXPECT_EQ(json["steps"][0]["largestDisplacement"]["node"].get<int64_t>(), s.displacement.node);
  EXPECT_DOUBLE_EQ(json["steps"][0]["imbalance"].get<double>(), *s.imbalance);
  ExpectNoReports();
}

// Pressed down, the pair closes and carries the pressure; pulled up, it opens.
TEST_F(SolveReportTest, ContactPairsOpenAndClosed) {
  // The last two members have defaults, so a row names them only when it needs a perturbation step
  // or printed contact stress.
  struct Case {
    const char* name;
    double pressure;
    bool smallSliding;
    PairState state;
    bool perturbation = false;
    bool printed = false;
  };
  for (const Case& c :
       {Case{"pressed", 2.0, false, PairState::Closed},
        Case{"pressed, small sliding", 2.0, true, PairState::Closed},
        Case{"perturbation step", 2.0, true, PairState::Closed, true},
        Case{"pulled", -2.0, false, PairState::Open},
        Case{"pressed, printed", 2.0, false, PairState::Closed, false, true},
        Case{"pressed, small sliding, printed", 2.0, true, PairState::Closed, false, true}}) {
    SCOPED_TRACE(c.name);
    Reset();
    Build().LengthUnit("mm");
    ZUMISimScenario_var step = Step("Press", false, c.perturbation);
    KELIFeaPart_var lower = Box("Lower", {{0, 0, 0}, {10, 10, 5}, {4, 4, 2}, 4});
    // The upper block starts at z = 5, where the lower one ends, so the faces touch from the start
    // with no gap to close.
    KELIFeaPart_var upper = Box("Upper", {{0, 0, 5}, {10, 10, 5}, {3, 3, 2}, 4});
    Load(step, "Base", On(Kind::Fixed, {SurfaceOf(lower, "z-")}));
    // The contact is frictionless and cannot hold the upper block sideways. The two rollers stop
    // it along x and y and leave z to the contact or to the support on top.
    KELFeaLoadData rollerX = On(Kind::Displacement, {SurfaceOf(upper, "x-")});
    rollerX.displacement[0] = 0.0;
    Load(step, "Roller x", rollerX);
    KELFeaLoadData rollerY = On(Kind::Displacement, {SurfaceOf(upper, "y-")});
    rollerY.displacement[1] = 0.0;
    Load(step, "Roller y", rollerY);
    // Pulled, the upper block is held by a soft spring of a support on its top instead.
    if (c.pressure < 0.0) {
      // The top face is moved up by 0.01 and no pressure is applied: the -2.0 of this case serves
      // only to choose this branch.
      KELFeaLoadData top = On(Kind::Displacement, {SurfaceOf(upper, "z+")});
      top.displacement[2] = 0.01;
      Load(step, "Lift", top);
    } else {
      KELFeaLoadData press = On(Kind::Pressure, {SurfaceOf(upper, "z+")});
      press.value = c.pressure;
      Load(step, "Press", press);
    }
    Build().InteractionProperty(cm_, "Frictionless");
    Build().Interaction(step, "Joint", {SurfaceOf(lower, "z+")}, {SurfaceOf(upper, "z-")},
                        c.smallSliding);
    KELFeaDeck deck;
    const KELFeaSolveReport report = Solve(deck, c.printed);
    ASSERT_TRUE(report.succeeded) << report.failure << run_.output;
    // This checks that the swap in Solve took effect: with printed stress the results file has no
    // CONTACT field, so the pair's state must come from the printed rows. In the other cases the
    // field must be there.
    ASSERT_EQ(results_.frd.Find("CONTACT", 1) == nullptr, c.printed);
    ASSERT_EQ(report.steps.size(), 1u);
    EXPECT_EQ(report.steps[0].perturbation, c.perturbation);
    ASSERT_EQ(report.steps[0].pairs.size(), 1u);
    const KELFeaStepReport::Pair& pair = report.steps[0].pairs[0];
    EXPECT_EQ(pair.name, deck.contactPairs[0].name);
    EXPECT_EQ(pair.state, c.state);
    if (c.state == PairState::Closed) {
      EXPECT_GT(pair.points, 0);
      // The loaded top and the joint are both 10 x 10, so the mean contact pressure equals the
      // applied one: 2.0, give or take 0.2.
      EXPECT_NEAR(pair.meanPressure, c.pressure, 0.1 * c.pressure);
      EXPECT_LT(*report.steps[0].imbalance, 1e-6) << KELFeaSolveReportText(report);
    } else {
      EXPECT_EQ(pair.points, 0);
    }
  }
  ExpectNoReports();
}

// The bolt's force in each step is the reference node's: its pretension after it is tightened,
// and the same force while it stays locked.
TEST_F(SolveReportTest, BoltForceIsItsPretensionInEveryStep) {
  // The second plane is tilted by about 14 degrees, and its normal is not of unit length (about
  // 2.06). The force must come out the same, so neither the tilt nor the length may scale it.
  for (const KELFeaCuttingPlane& plane : {KELFeaCuttingPlane{{21.0, 4.0, 4.0}, {1.0, 0.0, 0.0}},
                                          KELFeaCuttingPlane{{21.0, 4.0, 4.0}, {2.0, 0.5, 0.0}}}) {
    SCOPED_TRACE(plane.normal[1]);
    Reset();
    Build().LengthUnit("mm");
    ZUMISimScenario_var preload = Step("Preload");
    // Nothing is loaded in this step. The bolt force reported for it can come only from the
    // section tightened in the step before.
    ZUMISimScenario_var service = Step("Service");
    KELIFeaPart_var bolt = Box("Bolt", {{0, 0, 0}, {40, 8, 8}, {10, 2, 2}, 10});
    // With both ends fixed the bolt cannot shorten when it is tightened, so the pretension stays
    // in it as tension.
    Load(preload, "Ends", On(Kind::Fixed, {SurfaceOf(bolt, "x-"), SurfaceOf(bolt, "x+")}));
    KELFeaLoadData tighten;
    tighten.kind = Kind::Pretension;
    tighten.bolt = bolt;
    tighten.value = 1000.0;
    tighten.section = plane;
    Load(preload, "Bolt load", tighten);
    KELFeaDeck deck;
    const KELFeaSolveReport report = Solve(deck);
    ASSERT_TRUE(report.succeeded) << report.failure << run_.output;
    ASSERT_EQ(report.steps.size(), 2u);
    for (const KELFeaStepReport& s : report.steps) {
      SCOPED_TRACE(s.scenario);
      EXPECT_EQ(s.state, State::Converged);
      ASSERT_EQ(s.bolts.size(), 1u);
      EXPECT_EQ(s.bolts[0].feature, "Bolt load");
      EXPECT_EQ(s.bolts[0].part, "Bolt");
      ASSERT_TRUE(s.bolts[0].force.has_value());
      EXPECT_NEAR(*s.bolts[0].force, 1000.0, 0.02 * 1000.0);
    }
    const std::string text = KELFeaSolveReportText(report);
    EXPECT_NE(text.find("  bolt \"Bolt load\" (part \"Bolt\"): force "), std::string::npos) << text;
  }
  ExpectNoReports();
}

// A model the solver cannot solve: the report says which step failed with the solver's words,
// and claims no results.
TEST_F(SolveReportTest, FailedRunReportsNoSuccess) {
  Build().LengthUnit("mm");
  ZUMISimScenario_var first = Step("Held");
  ZUMISimScenario_var second = Step("Loose", true);
  KELIFeaPart_var block = Box("Block", {{0, 0, 0}, {10, 10, 10}, {2, 2, 2}, 4});
  // Only the z component is set, which leaves x and y free. The first step has no load and still
  // converges; the second pushes along x with nothing to resist it.
  KELFeaLoadData roller = On(Kind::Displacement, {SurfaceOf(block, "z-")});
  roller.displacement[2] = 0.0;
  Load(first, "Roller", roller);
  KELFeaLoadData push = On(Kind::Force, {SurfaceOf(block, "x+")});
  push.vector = {100.0, 0.0, 0.0};
  Load(second, "Push", push);
  KELFeaDeck deck;
  const KELFeaSolveReport report = Solve(deck);
  EXPECT_FALSE(report.succeeded);
  EXPECT_FALSE(report.failure.empty());
  ASSERT_EQ(report.steps.size(), 2u);
  // Held only along z, the block is free to slide in the step that pushes it.
  EXPECT_EQ(report.steps[0].state, State::Converged) << run_.output;
  EXPECT_EQ(report.steps[1].state, State::Failed) << run_.output;
  // Node 0 stands for no largest displacement, and the reaction is left unset rather than given as
  // zero.
  EXPECT_EQ(report.steps[1].displacement.node, 0);
  EXPECT_FALSE(report.steps[1].reaction.has_value());
  const std::string text = KELFeaSolveReportText(report);
  // Searching backwards from position 0 can match only at the start, so this asks that the text
  // begins with these words.
  EXPECT_EQ(text.rfind("not solved in ", 0), 0u) << text;
  EXPECT_NE(text.find("  the solver failed: " + report.failure + "\n"), std::string::npos);
  EXPECT_NE(text.find("step 2 \"Loose\": failed after 0 increments"), std::string::npos) << text;
  // The word may appear nowhere, not even under the first step, which did converge: Solve hands
  // over no results once the run has failed.
  EXPECT_EQ(text.find("largest"), std::string::npos);
  const nlohmann::json json = nlohmann::json::parse(KELFeaSolveReportJson(report));
  EXPECT_FALSE(json["succeeded"].get<bool>());
  EXPECT_EQ(json["failure"], report.failure);
  ExpectNoReports();
}
}  // namespace
