// The example joint imported in metres, millimetres and inches is one joint: the model file
// states its unit, and the contact search, whose clearance is a millimetre in every unit, finds
// the same contacts in each, through the swap as through kelfea contacts.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CadTestSupport.h"
#include "KELFeaModelFixture.h"
#include "KELFeaSequenceStepServices.h"
#include "KELFeaToolRun.h"

namespace {

std::string ExampleStep() {
  return KELFeaSourcePath("examples/bolted-joint.step").string();
}

// The pairs kelfea contacts lists, "master <-> slave" each, without gap and area (which are in
// the unit).
std::vector<std::string> ListedPairs(const std::string& iOut) {
  std::vector<std::string> pairs;
  size_t at = iOut.find("pairs found: ");
  for (at = iOut.find('\n', at); at != std::string::npos && at + 1 < iOut.size();
       at = iOut.find('\n', at + 1)) {
    const size_t begin = iOut.find(". ", at) + 2;
    pairs.push_back(iOut.substr(begin, iOut.find("  gap", begin) - begin));
  }
  return pairs;
}

class CadUnits : public CadTest {};

TEST_F(CadUnits, TheJointIsTheSameInEveryUnit) {
  const struct {
    const char* unit;
    const char* clearance;  // 1 mm, as kelfea contacts prints it
    const char* shown;      // the first line of kelfea show, with the unit system
  } units[] = {{"m", "0.001 m", "unit: m (m-N-Pa-kg)\n"},
               {"mm", "1 mm", "unit: mm (mm-N-MPa-tonne)\n"},
               {"in", "0.0393701 in", "unit: in\n"}};
  std::vector<Pair> swapped;          // of the first unit, master and slave
  std::vector<std::string> searched;  // the same
  for (const auto& u : units) {
    SCOPED_TRACE(u.unit);
    const std::string unit = u.unit;
    const std::string model = Path(unit + ".json");
    const KELFeaToolResult imported = KELFeaRunTool(
        {"import", ExampleStep(), "-o", model, "--unit", unit, "--analysis", "bolted"}, directory_);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(ReadText(model).find("\n  \"version\": 1,\n  \"unit\": \"" + unit + "\",\n"),
              std::string::npos);
    const KELFeaToolResult shown = KELFeaRunTool({"show", model}, directory_);
    EXPECT_EQ(shown.out.substr(0, shown.out.find('\n') + 1), u.shown);

    // The swap: one small-sliding interaction per touching pair, the 0.5 mm fits of the first
    // shank in its holes among them.
    const KELFeaToolResult swap = KELFeaRunTool(
        {"swap", model, "--to", "perturbation", "-o", Path(unit + "-pert.json")}, directory_);
    ASSERT_EQ(swap.status, 0) << swap.err;
    EXPECT_NE(ReadText(Path(unit + "-pert.json")).find("\n  \"unit\": \"" + unit + "\",\n"),
              std::string::npos);
    std::vector<Pair> sides;
    {
      std::unique_ptr<KELFeaModel> pert = KELFeaLoadModelFile(Path(unit + "-pert.json"));
      ZUMListValZUMBaseUnknown_var all;
      pert->Simulation()->ListSequences(ZUMString("KELFeaMechanicalSequence"), all);
      ASSERT_EQ(all.Size(), 1);
      const ZUMISimSequence_var seq = KELFeaModelTest::Seq(KELIFeaCmSequence_var(all[1]));
      for (const ZUMISpecObject_var& interaction :
           OfType(seq, "KELFeaSurfaceToSurfaceInteraction")) {
        // Detected contacts are small sliding; the nuts' threads are bonded.
        EXPECT_NE(KELFeaSequenceStepServices::IsSmallSlidingContact(interaction),
                  KELFeaSequenceStepServices::IsBondedContact(interaction));
        sides.push_back(Sides(interaction));
      }
    }
    EXPECT_EQ(sides.size(), 9u);
    std::set<Pair> unordered;
    for (const Pair& p : sides)
      unordered.insert(Unordered(p.first, p.second));
    EXPECT_EQ(unordered.count(Unordered("Upper plate/Bolt hole 1", "Bolt M12 (1)/Shank")), 1u);
    EXPECT_EQ(unordered.count(Unordered("Lower plate/Bolt hole 1", "Bolt M12 (1)/Shank")), 1u);

    // kelfea contacts, by default with the library's millimetre, on the model file and on the
    // assembly imported in memory in the same unit.
    const KELFeaToolResult contacts = KELFeaRunTool({"contacts", model}, directory_);
    ASSERT_EQ(contacts.status, 0) << contacts.err;
    EXPECT_NE(contacts.out.find(", clearance " + std::string(u.clearance) + ", "),
              std::string::npos)
        << contacts.out;
    const std::vector<std::string> pairs = ListedPairs(contacts.out);
    EXPECT_EQ(pairs.size(), 9u);
    const KELFeaToolResult direct =
        KELFeaRunTool({"contacts", ExampleStep(), "--unit", unit}, directory_);
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(ListedPairs(direct.out), pairs);

    if (swapped.empty()) {
      swapped = sides;
      searched = pairs;
    } else {
      // The same pairs, master and slave alike, whatever the order the unit's numbers give.
      std::vector<Pair> now = sides, first = swapped;
      std::sort(now.begin(), now.end());
      std::sort(first.begin(), first.end());
      EXPECT_EQ(now, first);
      EXPECT_EQ(pairs, searched);
    }
  }
  ExpectNoReports();
}

}  // namespace
