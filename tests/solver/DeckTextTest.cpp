// What the deck says, read from its text: nodal forces that add up to the total, names the solver
// takes, numbers that run on across parts, contacts as pairs, ties and their behaviour.
#include <gtest/gtest.h>

#include <sstream>

#include "DeckTestSupport.h"

namespace {
using Kind = KELFeaLoadData::Kind;

// The data lines under every keyword line that starts with iKeyword, in order.
std::vector<std::string> Lines(const std::string& iDeck, const std::string& iKeyword) {
  std::vector<std::string> lines;
  std::stringstream in(iDeck);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '*') {
      inside = line.rfind(iKeyword, 0) == 0 && line.rfind("**", 0) != 0;
      continue;
    }
    if (inside)
      lines.push_back(line);
  }
  return lines;
}

int Count(const std::string& iText, const std::string& iPart) {
  int n = 0;
  for (size_t at = 0; (at = iText.find(iPart, at)) != std::string::npos; ++at)
    ++n;
  return n;
}

class DeckTextTest : public KELFeaDeckTest {};

// A force over two surfaces of different sizes is spread as nodal forces that add up, as the
// deck writes them, to the total (to the 14 digits the solver's fields hold).
TEST_F(DeckTextTest, NodalForcesAddUpToTheTotal) {
  for (int nodes : {4, 10}) {
    SCOPED_TRACE(nodes);
    Reset();
    ZUMISimScenario_var step = Step("Load");
    KELIFeaPart_var block = Box("Block", {{0, 0, 0}, {0.3, 0.7, 0.11}, {3, 7, 2}, nodes});
    Load(step, "Clamp", On(Kind::Fixed, {SurfaceOf(block, "z-")}));
    KELFeaLoadData force = On(Kind::Force, {SurfaceOf(block, "x+"), SurfaceOf(block, "y+")});
    force.vector = {1.0 / 3.0, 0.1, -7.0};
    Load(step, "Pull", force);
    const KELFeaDeck deck = KELFeaWriteCcxDeck(Model());
    std::array<double, 3> sum{};
    int shares = 0;
    for (const std::string& line : Lines(deck.text, "*CLOAD")) {
      long node = 0;
      int dof = 0;
      char comma;
      double value = 0.0;
      std::stringstream(line) >> node >> comma >> dof >> comma >> value;
      sum[static_cast<size_t>(dof - 1)] += value;
      ++shares;
    }
    EXPECT_GT(shares, 30);
    // As written: a share longer than the solver's 20 characters loses its last digits.
    for (size_t a = 0; a < 3; ++a)
      EXPECT_NEAR(sum[a], force.vector[a], 1e-13 * 7.0);
    EXPECT_EQ(deck.steps[0].appliedForce, force.vector);
  }
}

// Names become the solver's (letters, digits, underscores), comments stay on their line, and
// node and element numbers run on from one part to the next.
TEST_F(DeckTextTest, NamesAndNumbersRunOnAcrossParts) {
  ZUMISimScenario_var step = Step("Load");
  Box("Upper plate, 2/\xce\xb2", {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 4});
  Box("Lower\nplate", {{0, 0, -1}, {1, 1, 1}, {2, 1, 1}, 10});
  Load(step, "Clamp", On(Kind::Fixed, {SurfaceOf(parts_[1], "z-")}));
  const KELFeaDeck deck = KELFeaWriteCcxDeck(Model());
  ASSERT_EQ(deck.parts.size(), 2u);
  EXPECT_EQ(deck.parts[0].elset, "PART1_UPPER_PLATE_2");
  EXPECT_EQ(deck.parts[1].elset, "PART2_LOWER_PLATE");
  EXPECT_EQ(deck.parts[0].name, "Upper plate, 2/\xce\xb2");
  EXPECT_EQ(deck.parts[0].firstNode, 1);
  EXPECT_EQ(deck.parts[0].nodeCount, 8);
  EXPECT_EQ(deck.parts[1].firstNode, 9);
  EXPECT_EQ(deck.parts[0].firstElement, 1);
  EXPECT_EQ(deck.parts[0].elementCount, 6);
  EXPECT_EQ(deck.parts[1].firstElement, 7);
  EXPECT_EQ(deck.parts[1].elementCount, 12);
  EXPECT_NE(deck.text.find("** Lower?plate\n*ELEMENT, TYPE=C3D10, ELSET=PART2_LOWER_PLATE\n7, "),
            std::string::npos);
  EXPECT_NE(deck.text.find("*ELEMENT, TYPE=C3D4, ELSET=PART1_UPPER_PLATE_2\n1, "),
            std::string::npos);
  EXPECT_EQ(deck.units, "m-N-Pa-kg");
  EXPECT_EQ(deck.text.rfind("** Analysis: units m-N-Pa-kg\n*HEADING\n", 0), 0u);
}

// The behaviour of a contact: friction from the tangential behaviour, a stiffer penalty for an
// enforcement that allows no overclosure, node-to-face contact where it is small-sliding, and a
// tie where it is bonded.
TEST_F(DeckTextTest, ContactsCarryTheirBehaviour) {
  ZUMISimScenario_var step = Step("Press");
  KELIFeaPart_var lower = Box("Lower", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 4});
  KELIFeaPart_var upper = Box("Upper", {{0, 0, 1}, {1, 1, 1}, {2, 2, 2}, 4});
  ZUMISpecObject_var rough = Build().InteractionProperty(cm_, "Rough", 0.2);
  ZUMISpecObject_var hard = Build().InteractionProperty(cm_, "Hard");
  KELIMpaSurfaceBasedContactPropertyProtected_var hardness(hard);
  KELIMpaNormalBehavior_var normal;
  hardness->SetNormalBehaviorFlag(1);
  hardness->GetNormalBehavior(normal);
  normal->SetEnforcementType(KELIMpaNormalBehavior::Direct);
  hardness->SetTangentialBehaviorFlag(0);
  auto link = [&](const char* iName, const ZUMISpecObject_var& iProperty, bool iSmall,
                  bool iBonded) {
    ZUMISpecObject_var c = Build().Interaction(step, iName, {SurfaceOf(lower, "z+")},
                                               {SurfaceOf(upper, "z-")}, iSmall, iBonded);
    if (!!iProperty)
      KELIMpaSurfaceBasedContact_var(c)->SetInteractionProperty(
          KELIMpaSurfaceBasedContactProperty_var(iProperty));
  };
  link("Rough joint", rough, false, false);
  link("Hard joint", hard, true, false);
  link("Glued", NULL_var, false, true);
  link("Bare", NULL_var, false, false);
  const KELFeaDeck deck = KELFeaWriteCcxDeck(Model());
  ASSERT_EQ(deck.contactPairs.size(), 4u);
  EXPECT_EQ(deck.contactPairs[0].name, "Rough joint");
  EXPECT_EQ(deck.contactPairs[0].slave, "CP1_SLAVE");
  EXPECT_EQ(deck.contactPairs[0].master, "CP1_MASTER");
  EXPECT_NEAR(deck.contactPairs[0].area, 1.0, 1e-12);
  EXPECT_TRUE(deck.contactPairs[2].tied);
  // 10 E over the face size (the diagonal of a 0.5 square face's triangle), 100 E for Direct.
  const std::vector<std::string> behaviour = Lines(deck.text, "*SURFACE BEHAVIOR");
  ASSERT_EQ(behaviour.size(), 3u);
  const double slope = 10.0 * 210e9 / 0.5;
  EXPECT_NEAR(std::stod(behaviour[0]), slope, 1e-9 * slope);
  EXPECT_NEAR(std::stod(behaviour[1]), 10.0 * slope, 1e-9 * slope);
  EXPECT_NEAR(std::stod(behaviour[2]), slope, 1e-9 * slope);
  const std::vector<std::string> friction = Lines(deck.text, "*FRICTION");
  ASSERT_EQ(friction.size(), 1u);
  EXPECT_EQ(friction[0].substr(0, 5), "0.2, ");
  EXPECT_NE(deck.text.find("*CONTACT PAIR, INTERACTION=CP1_INTERACTION, TYPE=SURFACE TO "
                           "SURFACE\nCP1_SLAVE, CP1_MASTER\n"),
            std::string::npos);
  EXPECT_NE(deck.text.find("*CONTACT PAIR, INTERACTION=CP2_INTERACTION, TYPE=NODE TO SURFACE, "
                           "SMALL SLIDING\nCP2_SLAVE, CP2_MASTER\n"),
            std::string::npos);
  EXPECT_NE(deck.text.find("*TIE, NAME=CP3, POSITION TOLERANCE=0.001\nCP3_SLAVE, CP3_MASTER\n"),
            std::string::npos);
  // Nothing holds these blocks but frictionless contact: soft springs do (below).
  EXPECT_EQ(deck.notes,
            (std::vector<std::string>{
                "interaction \"Bare\" has no interaction property: written as frictionless "
                "contact with a linear penalty",
                "linear tetrahedra (\"Lower\", \"Upper\"): too stiff in bending, they give "
                "displacements and "
                "stresses too low; mesh with quadratic ones (import --solid --element tet10) for "
                "values to act on",
                "parts \"Lower\", \"Upper\": no support holds them and only contact without "
                "friction touches them, so soft springs to the ground hold them against sliding "
                "(their forces, a small share of the load, show in the reactions' balance)"}));
}

// A general contact becomes contact pairs of the touching surfaces the search finds, but for a
// pair an interaction joins already; the notes say so.
TEST_F(DeckTextTest, AGeneralContactBecomesThePairsTheSearchFinds) {
  ZUMISimScenario_var step = Step("Press");
  KELIFeaPart_var lower = Box("Lower", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 4});
  KELIFeaPart_var upper = Box("Upper", {{0, 0, 1}, {1, 1, 1}, {2, 2, 2}, 4});
  KELIFeaPart_var side = Box("Side", {{1, 0, 0}, {1, 1, 1}, {2, 2, 2}, 4});
  Box("Away", {{5, 5, 5}, {1, 1, 1}, {1, 1, 1}, 4});
  ZUMISpecObject_var smooth = Build().InteractionProperty(cm_, "Smooth", 0.0);
  Build().GeneralContact(step, "All", {smooth});
  Build().Interaction(step, "Beside", {SurfaceOf(lower, "x+")}, {SurfaceOf(side, "x-")});
  const KELFeaDeck deck = KELFeaWriteCcxDeck(Model());
  // Lower-Upper and Upper's underside beside Side's top? Side's top is at z = 1 too, but faces
  // upwards beside Upper's downward face: they touch along x from 1 on, which Upper lacks.
  ASSERT_EQ(deck.contactPairs.size(), 2u);
  EXPECT_EQ(deck.contactPairs[0].name, "Beside");
  EXPECT_EQ(deck.contactPairs[1].name, "All");
  EXPECT_NEAR(deck.contactPairs[1].area, 1.0, 1e-12);
  EXPECT_EQ(deck.notes,
            (std::vector<std::string>{
                "interaction \"Beside\" has no interaction property: written as frictionless "
                "contact with a linear penalty",
                "general contact \"All\": the solver has no general contact; written as 1 "
                "contact pair of the touching surfaces the contact search found",
                "linear tetrahedra (\"Lower\", \"Upper\", \"Side\", \"Away\"): too stiff in "
                "bending, they give displacements and "
                "stresses too low; mesh with quadratic ones (import --solid --element tet10) for "
                "values to act on",
                "parts \"Lower\", \"Upper\", \"Side\": no support holds them and only contact "
                "without friction touches them, so soft springs to the ground hold them against "
                "sliding (their forces, a small share of the load, show in the reactions' "
                "balance)"}));
}

// A contact on in some steps only is written for all of them, and said so; a perturbation step
// is written as the linear static step that stands for it, and said so.
TEST_F(DeckTextTest, TheNotesSayWhatTheDeckCannotSayAsTheModelDoes) {
  ZUMISimScenario_var preload = Step("Preload", true);
  ZUMISimScenario_var service = Step("Service", false, true);
  KELIFeaPart_var lower = Box("Lower", {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 4});
  KELIFeaPart_var upper = Box("Upper", {{0, 0, 1}, {1, 1, 1}, {1, 1, 1}, 4});
  ZUMISpecObject_var joint = Build().Interaction(preload, "Joint", {SurfaceOf(lower, "z+")},
                                                 {SurfaceOf(upper, "z-")}, false, true);
  Build().Relay(joint, service, KELIFeaRelay::Deactivated);
  const KELFeaDeck deck = KELFeaWriteCcxDeck(Model());
  ASSERT_EQ(deck.steps.size(), 2u);
  EXPECT_FALSE(deck.steps[0].perturbation);
  EXPECT_TRUE(deck.steps[1].perturbation);
  EXPECT_EQ(Count(deck.text, "*STEP, NLGEOM, INC=1000\n"), 1);
  EXPECT_EQ(Count(deck.text, "*STEP, INC=1000\n"), 1);
  EXPECT_EQ(deck.notes,
            (std::vector<std::string>{
                "interaction \"Joint\" is on in some steps only; the solver's contact pairs hold "
                "in every step, so it is written for all of them",
                "linear tetrahedra (\"Lower\", \"Upper\"): too stiff in bending, they give "
                "displacements and "
                "stresses too low; mesh with quadratic ones (import --solid --element tet10) for "
                "values to act on",
                "step \"Service\": the solver has no static perturbation step; written as a "
                "linear static step that starts from the state the step before it left (its "
                "results are that state plus the step's response)"}));
}
}  // namespace

namespace {
// The solver reads a number from the first 20 characters of its field: a coordinate as long as
// "-1.7763568394002505e-14" (a point on a plane through the origin, from a mesher) is written with
// fewer digits, within 1e-13 of its value, and the deck runs.
TEST_F(DeckTextTest, EveryNumberFitsTheSolversField) {
  ZUMISimScenario_var step = Step("Load");
  KELIFeaPart_var block = Box(
      "Block",
      {{-1.7763568394002505e-14, 1.0 / 3.0, -2.0 / 3.0e-7}, {1.0 / 7.0, 0.3, 0.1}, {3, 2, 2}, 10});
  Load(step, "Clamp", On(Kind::Fixed, {SurfaceOf(block, "z-")}));
  KELFeaLoadData force = On(Kind::Force, {SurfaceOf(block, "z+")});
  force.vector = {1.0 / 3.0, -2.0e-300 / 3.0, 1234.56789012345678};
  Load(step, "Pull", force);
  const KELFeaDeck deck = KELFeaWriteCcxDeck(Model());
  size_t fields = 0;
  for (const std::string& line : Lines(deck.text, "*NODE")) {
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) {
      const std::string number = field.substr(field.find_first_not_of(' '));
      EXPECT_LE(number.size(), 20u) << line;
      ++fields;
    }
  }
  EXPECT_GT(fields, 4u * 100);
  const std::vector<std::string> first = Lines(deck.text, "*NODE");
  ASSERT_FALSE(first.empty());
  double x = 0.0;
  long node = 0;
  char comma;
  std::stringstream(first[0]) >> node >> comma >> x;
  EXPECT_NEAR(x, -1.7763568394002505e-14, 1e-13 * 1.7763568394002505e-14);
  for (const std::string& line : Lines(deck.text, "*CLOAD")) {
    const std::string value = line.substr(line.rfind(',') + 1);
    EXPECT_LE(value.substr(value.find_first_not_of(' ')).size(), 20u) << line;
  }
  if (CcxPath().empty())
    GTEST_SKIP() << "the solver (ccx) is not installed: tools/bootstrap.sh installs it";
  const CcxRun run = RunCcx(deck.text, "long-numbers");
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.errors, 0) << run.output;
  EXPECT_EQ(run.warnings, 0) << run.output;
}
}  // namespace
