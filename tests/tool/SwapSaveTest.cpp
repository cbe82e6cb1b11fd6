// What kelfea swap and set-lcp save: the input's ids and geometry files kept, so that the saved
// model differs from its input by the command's changes only.
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ToolTestSupport.h"

namespace {
using namespace tool_test;

std::vector<std::string> Lines(const std::string& iText) {
  std::vector<std::string> lines;
  std::istringstream in(iText);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The lines of iFrom that iTo lacks, counted as a multiset: what a line diff shows as removed.
std::vector<std::string> Removed(const std::string& iFrom, const std::string& iTo) {
  std::map<std::string, int> kept;
  for (const std::string& line : Lines(iTo))
    ++kept[line];
  std::vector<std::string> removed;
  for (const std::string& line : Lines(iFrom)) {
    if (kept[line]-- <= 0)
      removed.push_back(line);
  }
  return removed;
}

std::set<std::string> Ids(const std::string& iText) {
  std::set<std::string> ids;
  const std::regex id("\"id\": \"([^\"]+)\"");
  for (auto it = std::sregex_iterator(iText.begin(), iText.end(), id); it != std::sregex_iterator();
       ++it)
    ids.insert((*it)[1]);
  return ids;
}

std::string Between(const std::string& iText, const std::string& iFrom, const std::string& iTo) {
  const size_t from = iText.find(iFrom);
  return from == std::string::npos ? std::string() : iText.substr(from, iText.find(iTo) - from);
}

class SwapSaveTest : public ToolTest {
 protected:
  // The files in the test's folder that the tool wrote, beside its captured output.
  std::set<std::string> Written() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("tool-", 0) != 0)
        names.insert(name);
    }
    return names;
  }
};

// The swap of the example to a perturbation step, saved: about the input's size, its parts
// (names, ids, geometry files) as they were, and a line diff of the swap's changes only. No
// geometry file is written, since no mesh changed.
TEST_F(SwapSaveTest, TheSavedSwapDiffersFromItsInputByTheSwapOnly) {
  KELFeaToolResult r = Run({"swap", "$EX", "--to", "perturbation", "-o", "$DIR/p.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string input = KELFeaReadFile(Expand("$EX"));
  const std::string saved = KELFeaReadFile(dir_ / "p.json");
  EXPECT_LT(saved.size(), 2 * input.size());
  EXPECT_EQ(Written(), std::set<std::string>{"p.json"});
  EXPECT_EQ(saved.find("\"mesh\""), std::string::npos);

  // The parts refer to the example's geometry files from the test's folder, one line each.
  const std::vector<std::string> parts = Removed(Between(input, "\"parts\"", "\"sequences\""),
                                                 Between(saved, "\"parts\"", "\"sequences\""));
  ASSERT_EQ(parts.size(), 3u) << saved;
  for (const std::string& line : parts)
    EXPECT_NE(line.find("\"geometry\": \"geometry/"), std::string::npos) << line;
  EXPECT_EQ(Removed(Between(saved, "\"parts\"", "\"sequences\""),
                    Between(input, "\"parts\"", "\"sequences\""))
                .size(),
            3u);

  // What went: the replaced step, the general contact, the relays in the replaced scenario, the
  // flag and the name the swap changed; never an id of what stayed.
  const std::vector<std::string> removed = Removed(input, saved);
  EXPECT_LT(removed.size(), 40u);
  const std::string gone = [&] {
    std::string all;
    for (const std::string& line : removed)
      all += line + "\n";
    return all;
  }();
  EXPECT_NE(gone.find("\"type\": \"KELFeaGeneralContact\""), std::string::npos) << gone;
  EXPECT_NE(gone.find("\"id\": \"scn-2\""), std::string::npos) << gone;
  EXPECT_NE(gone.find("\"nonLinear\": true"), std::string::npos) << gone;
  // Every id the input has keeps its object, but for the replaced scenario and what the swap
  // deleted (the general contact and the stopping criteria); new objects take ids that the
  // input does not have.
  const std::set<std::string> before = Ids(input), after = Ids(saved);
  std::set<std::string> lost;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::inserter(lost, lost.end()));
  EXPECT_EQ(lost, (std::set<std::string>{"scn-2", "feat-8", "feat-10", "feat-11"}));
  for (const char* id : {"scn-3", "feat-12", "feat-13", "feat-14", "feat-15"})
    EXPECT_TRUE(after.count(id) == 1 && before.count(id) == 0) << id;

  // set-lcp saves the same way: only the technique's line changes.
  r = Run({"set-lcp", "$DIR/p.json", "2", "off", "-o", "$DIR/q.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> changed = Removed(saved, KELFeaReadFile(dir_ / "q.json"));
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_NE(changed[0].find("\"technique\": \"LCP\""), std::string::npos) << changed[0];
}

// A swap that turns a part's triangles over (--fix-orientation) saves them into a new geometry
// file beside the output; the input's file stays inside out, the other parts keep theirs.
TEST_F(SwapSaveTest, TurnedMeshesGoToANewGeometryFileBesideTheOutput) {
  KELFeaToolResult r =
      Run({"import", KELFeaSourcePath("examples/bolted-joint.step").string(), "-o",
           "$DIR/bolted.json", "--analysis", "bolted", "--geometry-dir", "$DIR/geometry"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first bolt turned inside out, as a part exported the wrong way round comes.
  std::string bolt;
  for (const std::string& line : Lines(KELFeaReadFile(dir_ / "geometry" / "bolt-m12-1.obj"))) {
    std::istringstream words(line);
    std::string keyword, a, b, c;
    words >> keyword >> a >> b >> c;
    bolt += keyword == "f" ? "f " + a + " " + c + " " + b + "\n" : line + "\n";
  }
  Write("geometry/bolt-m12-1.obj", bolt);
  fs::create_directories(dir_ / "out");

  r = Run({"swap", "$DIR/bolted.json", "--to", "perturbation", "--fix-orientation", "-o",
           "$DIR/out/fixed.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(KELFeaReadFile(dir_ / "geometry" / "bolt-m12-1.obj"), bolt);
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(dir_ / "out"))
    written.insert(entry.path().filename().string());
  EXPECT_EQ(written, (std::set<std::string>{"fixed.json", "fixed.bolt-m12-1.obj"}));
  const std::string saved = KELFeaReadFile(dir_ / "out" / "fixed.json");
  EXPECT_NE(saved.find(R"("geometry": "fixed.bolt-m12-1.obj")"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("geometry": "../geometry/upper-plate.obj")"), std::string::npos);
  EXPECT_EQ(saved.find("\"mesh\""), std::string::npos);
  // The saved model holds the turned meshes: nothing left to warn of.
  r = Run({"contacts", "$DIR/out/fixed.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  // Into standard output there is no folder to put a file beside (it would land in /dev): the
  // turned meshes go inline, the other parts keep their files, by their absolute names.
  r = Run({"swap", "$DIR/bolted.json", "--to", "perturbation", "--fix-orientation", "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists("/dev/stdout.bolt-m12-1.obj"));
  EXPECT_FALSE(fs::exists("/dev/-.bolt-m12-1.obj"));
  EXPECT_NE(r.out.find("\"mesh\""), std::string::npos);
  EXPECT_NE(r.out.find(R"("geometry": ")" +
                       (fs::canonical(dir_) / "geometry" / "upper-plate.obj").string()),
            std::string::npos)
      << r.out;
}

// --inline-geometry writes the meshes into the saved model, as every save did before: a file
// that stands on its own, many times the input's size.
TEST_F(SwapSaveTest, InlineGeometryWritesEveryMeshIntoTheSavedModel) {
  for (const char* command : {"swap", "set-lcp"}) {
    SCOPED_TRACE(command);
    const KELFeaToolResult r = std::string(command) == "swap"
                                   ? Run({"swap", "$EX", "--to", "perturbation", "-o",
                                          "$DIR/inline.json", "--inline-geometry"})
                                   : Run({"set-lcp", "$DIR/inline.json", "2", "off", "-o",
                                          "$DIR/again.json", "--inline-geometry"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string saved =
        KELFeaReadFile(dir_ / (std::string(command) == "swap" ? "inline.json" : "again.json"));
    EXPECT_EQ(saved.find("\"geometry\""), std::string::npos);
    EXPECT_GT(saved.size(), 5 * KELFeaReadFile(Expand("$EX")).size());
  }
  EXPECT_EQ(Run({"show", "$DIR/inline.json"}).status, 0);
}

// The geometry files a save may write are checked with the other outputs before anything is
// loaded into them: one that another output takes is refused, and nothing is written.
TEST_F(SwapSaveTest, AGeometryOutputThatClashesIsRefusedBeforeAnythingIsWritten) {
  const KELFeaToolResult r = Run(
      {"swap", "$EX", "--to", "perturbation", "-o", "$DIR/p.json", "--json", "$DIR/p.bolt.obj"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            Expand("kelfea swap: cannot write $DIR/p.bolt.obj (-o): --json writes it too\n"));
  EXPECT_TRUE(Written().empty());
  // With the meshes inline, no geometry file is written, so nothing clashes.
  EXPECT_EQ(Run({"swap", "$EX", "--to", "perturbation", "-o", "$DIR/p.json", "--json",
                 "$DIR/p.bolt.obj", "--inline-geometry"})
                .status,
            0);
}

}  // namespace
