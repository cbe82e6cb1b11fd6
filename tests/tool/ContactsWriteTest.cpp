// kelfea contacts --write-to: the pairs found, written into the model as interactions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELFeaTestFixture.h"
#include "KELFeaToolRun.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Blocks on a base, two steps, and an interaction that already joins the base and the near block.
const std::string kBlocks = "tests/tool/data/blocks-steps.json";
// The start of stdout for kBlocks, compared to the letter, so counts, order and number format all
// matter. The near block's gap of 0.0005 lies within the clearance of 0.001 and makes a pair; the
// closing newline lets a test append the write report directly.
const std::string kSearch =
    "5 surfaces with a mesh (16 triangles), clearance 0.001 m, minimum facing angle 2.2 rad\n"
    "pairs found: 2\n"
    "  1. Base/Top <-> Touching block/Bottom  gap 0  common area 1\n"
    "  2. Base/Top <-> Near block/Bottom  gap 0.0005  common area 1\n";
// Goes to stderr even when the run succeeds, so a good run on kBlocks is checked against this text
// and not against an empty string.
const std::string kNotClosed =
    "kelfea contacts: not closed, so their open pieces were not checked for orientation: Base, "
    "Touching block, Near block, Far block, Wall\n";

// Runs the built tool in a folder of the test's own and reads back the model it wrote. Tool() or
// KELFeaRunTool() has to write out_ before Feature() or Relays() can look into it.
class ContactsWriteTest : public KELFeaTest {
 protected:
  void SetUp() override {
    KELFeaTest::SetUp();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name keep tests that run side by side out of each other's
    // files. Clearing the folder first drops what an earlier process with the same id may have
    // left.
    dir_ = fs::path(::testing::TempDir()) /
           ("kelfea-contacts-write-" + std::to_string(getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Only the path is set. The file must not exist yet, since the refusal test takes its absence
    // as proof that nothing was written.
    out_ = (dir_ / "out.json").string();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    KELFeaTest::TearDown();
  }

  // iModel is a path within the source tree, iArgs follow it on the command line. A model that the
  // tool itself wrote is given to KELFeaRunTool directly, as the second run of the first test
  // does.
  KELFeaToolResult Tool(const std::string& iModel, const std::vector<std::string>& iArgs) const {
    std::vector<std::string> args{"contacts", KELFeaSourcePath(iModel).string()};
    args.insert(args.end(), iArgs.begin(), iArgs.end());
    return KELFeaRunTool(args, dir_);
  }

  // The features of the written model's first cm-sequence, by name.
  Json Feature(const std::string& iName) const {
    // Read anew on each call, so the answer belongs to the latest run. The parsed model needs a
    // name of its own: the loop walks references into it, and a temporary would be gone before the
    // first pass. There must be at least one sequence, as [0] on a const array is unchecked.
    const Json model = Json::parse(KELFeaReadFile(out_));
    for (const Json& f : model.at("sequences")[0].at("features")) {
      if (f.at("name") == iName)
        return f;
    }
    // Null stands for "no such feature". Tests check is_null() before they read members, because
    // at() on a null value throws.
    return Json();
  }
  // Finds the first resource that points at the feature by its id and gives its relays, one entry
  // per scenario. Without such a resource the result is null, which equals no expected array.
  Json Relays(const std::string& iFeatureId) const {
    const Json model = Json::parse(KELFeaReadFile(out_));
    for (const Json& r : model.at("sequences")[0].at("resources")) {
      if (r.at("feature") == iFeatureId)
        return r.at("relays");
    }
    return Json();
  }

  fs::path dir_;
  std::string out_;
};

TEST_F(ContactsWriteTest, WritesThePairsAsNamedInteractionsWithOneNewProperty) {
  const KELFeaToolResult run = Tool(kBlocks, {"--write-to", out_});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, kNotClosed);
  // Two pairs are found but one interaction is made: the near block's pair is already joined in
  // the input model, so it is listed as left and not added a second time.
  EXPECT_EQ(run.out, kSearch + "written to " + out_ +
                         ": 1 interaction in step 'Press', property 'Contact property' (new)\n"
                         "  added: Base - Touching block (1 pair)\n"
                         "  left: Base/Top <-> Near block/Bottom: already joined by 'Base - Near "
                         "block'\n");
  const Json interaction = Feature("Base - Touching block");
  ASSERT_FALSE(interaction.is_null());
  EXPECT_EQ(interaction.at("type"), "KELFeaSurfaceToSurfaceInteraction");
  EXPECT_EQ(interaction.at("bonded"), false);
  EXPECT_EQ(interaction.at("smallSliding"), false);
  const Json property = Feature("Contact property");
  // The interaction refers to its property by id, not by name.
  EXPECT_EQ(interaction.at("property"), property.at("id"));
  EXPECT_EQ(property.at("tangential").at("enabled"), false);
  // Made in the first step and living on in the second.
  EXPECT_EQ(
      Relays(interaction.at("id")),
      Json::parse(R"([{"scenario": "scn-1", "status": 1}, {"scenario": "scn-2", "status": 5}])"));

  // A second run finds every pair joined and adds nothing, not even a property.
  const KELFeaToolResult again = KELFeaRunTool({"contacts", out_, "--write-to", out_}, dir_);
  ASSERT_EQ(again.status, 0) << again.err;
  // This run reads and writes the same file, so the pair left out now is the one the first run
  // joined. Only the report is searched for, not the listing before it.
  EXPECT_NE(again.out.find("written to " + out_ +
                           ": 0 interactions in step 'Press'\n"
                           "  left: Base/Top <-> Touching block/Bottom: already joined by 'Base - "
                           "Touching block'\n"
                           "  left: Base/Top <-> Near block/Bottom: already joined by 'Base - "
                           "Near block'\n"),
            std::string::npos)
      << again.out;
  EXPECT_TRUE(Feature("Contact property (2)").is_null());
}

// What the options change in the interaction made.
TEST_F(ContactsWriteTest, OptionsChooseKindGroupingStepAndProperty) {
  struct Case {
    std::vector<std::string> options;
    std::string name, property;  // the interaction's name, its property's name ("" for none)
    bool bonded, smallSliding;
    // JSON text, parsed before the comparison, so spacing and key order do not count.
    std::string relays;
  };
  // The relays of an interaction made in the first step: status 1 where it is made, 5 in the step
  // after. Made in the second step, it has a single relay, for scn-2, whether the step is given as
  // 'Release' or as '2'.
  const std::string created1 =
      R"([{"scenario": "scn-1", "status": 1}, {"scenario": "scn-2", "status": 5}])";
  const Case cases[] = {
      {{"--type", "tie"}, "Base - Touching block", "", true, false, created1},
      {{"--group-by", "surfaces"},
       "Base/Top - Touching block/Bottom",
       "Contact property",
       false,
       false,
       created1},
      {{"--step", "Release"},
       "Base - Touching block",
       "Contact property",
       false,
       false,
       R"([{"scenario": "scn-2", "status": 1}])"},
      {{"--step", "2"},
       "Base - Touching block",
       "Contact property",
       false,
       false,
       R"([{"scenario": "scn-2", "status": 1}])"},
      {{"--property", "Greased", "--small-sliding"},
       "Base - Touching block",
       "Greased",
       false,
       true,
       created1},
      {{"--type", "tie", "--property", "Greased"},
       "Base - Touching block",
       "Greased",
       true,
       false,
       created1},
  };
  // Each case starts from the untouched kBlocks and replaces out_, so no case sees another's
  // interactions.
  for (const Case& c : cases) {
    std::vector<std::string> args{"--write-to", out_};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const KELFeaToolResult run = Tool(kBlocks, args);
    // Takes the first two options as the label, so each case needs at least two.
    SCOPED_TRACE(c.options.front() + " " + c.options[1]);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json interaction = Feature(c.name);
    ASSERT_FALSE(interaction.is_null()) << KELFeaReadFile(out_);
    EXPECT_EQ(interaction.at("bonded"), c.bonded);
    EXPECT_EQ(interaction.at("smallSliding"), c.smallSliding);
    // A tie without --property still has the "property" key, with null in it; at() would throw if
    // the key were left out.
    if (c.property.empty())
      EXPECT_TRUE(interaction.at("property").is_null());
    else
      EXPECT_EQ(interaction.at("property"), Feature(c.property).at("id"));
    EXPECT_EQ(Relays(interaction.at("id")), Json::parse(c.relays));
  }

  // --friction gives the new property its coefficient.
  ASSERT_EQ(Tool(kBlocks, {"--write-to", out_, "--friction", "0.3"}).status, 0);
  const Json property = Feature("Contact property");
  // The whole object is compared, so a further key would fail too. Without --friction the first
  // test finds "enabled" false.
  EXPECT_EQ(property.at("tangential"), Json::parse(R"({"enabled": true, "friction": 0.3})"));
}

// Parts in contact through several surfaces make one interaction, each part on one side.
TEST_F(ContactsWriteTest, GroupsTheExamplesPairsByParts) {
  const KELFeaToolResult run = Tool("examples/bolted-joint.json", {"--write-to", out_});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json model = Json::parse(KELFeaReadFile(out_));
  // Master and slave list surface ids; this map leads from each id to the name of its part.
  std::map<std::string, std::string> partOf;
  for (const Json& part : model.at("parts")) {
    for (const Json& surface : part.at("surfaces"))
      partOf[surface.at("id")] = part.at("name");
  }
  size_t added = 0;
  for (const Json& f : model.at("sequences")[0].at("features")) {
    // Keeps only the interactions this run reports as added, so any others in the example are not
    // held to the grouping rule.
    if (f.at("type") != "KELFeaSurfaceToSurfaceInteraction" ||
        run.out.find("added: " + f.at("name").get<std::string>()) == std::string::npos)
      continue;
    ++added;
    // Sets fold repeats: three surfaces of one part leave one name, while a surface of a second
    // part makes the size 2 and fails the test.
    std::set<std::string> masterParts, slaveParts;
    for (const Json& s : f.at("master"))
      masterParts.insert(partOf.at(s));
    for (const Json& s : f.at("slave"))
      slaveParts.insert(partOf.at(s));
    // These stop the test on an empty side, before begin() is dereferenced below.
    ASSERT_EQ(masterParts.size(), 1u) << f.dump();
    ASSERT_EQ(slaveParts.size(), 1u) << f.dump();
    EXPECT_EQ(f.at("name"), *masterParts.begin() + " - " + *slaveParts.begin());
  }
  // Without this the test would pass when the loop matched no interaction at all.
  EXPECT_GT(added, 0u) << run.out;
}

TEST_F(ContactsWriteTest, RefusesWhatCannotBeWrittenBeforeWritingAnything) {
  struct Case {
    std::string model;
    std::vector<std::string> args;
    std::string error;
  };
  const std::string out = out_;
  // The last two cases leave out --write-to on purpose, as its absence is what they are refused
  // for.
  const Case cases[] = {
      {kBlocks,
       {"--write-to", out, "--type", "glue"},
       "kelfea contacts: --type: 'glue' is no type (contact or tie)\n"},
      {kBlocks,
       {"--write-to", out, "--group-by", "faces"},
       "kelfea contacts: --group-by: 'faces' is no grouping (parts or surfaces)\n"},
      {kBlocks,
       {"--write-to", out, "--property", "Greased", "--friction", "0.1"},
       "kelfea contacts: --property and --friction exclude each other (a property has its "
       "friction)\n"},
      {kBlocks,
       {"--write-to", out, "--friction", "lots"},
       "kelfea contacts: --friction: 'lots' is no friction coefficient (a number of 0 or more)\n"},
      {kBlocks,
       {"--write-to", out, "--type", "tie", "--friction", "0.1"},
       "kelfea contacts: --friction: a tie is bonded and slides not at all, so it "
       "takes no friction\n"},
      {kBlocks,
       {"--write-to", out, "--step", "Unload"},
       "kelfea contacts: --step: the model has no step 'Unload'\n"},
      {kBlocks,
       {"--write-to", out, "--property", "Dry"},
       "kelfea contacts: --property: the model has no interaction property 'Dry'\n"},
      {"tests/tool/data/blocks.json",
       {"--write-to", out},
       "kelfea contacts: --write-to: the model has no step to make the interactions "
       "in (add one with 'kelfea step MODEL.json --add NAME')\n"},
      {"examples/bolted-joint.step",
       {"--write-to", out},
       "kelfea contacts: --write-to needs a model file: import the STEP assembly first ('kelfea "
       "import')\n"},
      {kBlocks,
       {"--small-sliding"},
       "kelfea contacts: --small-sliding applies with --write-to only\n"},
      {kBlocks, {"--step", "Press"}, "kelfea contacts: --step applies with --write-to only\n"},
  };
  for (const Case& c : cases) {
    const KELFeaToolResult run = Tool(c.model, c.args);
    SCOPED_TRACE(c.error);
    EXPECT_EQ(run.status, 2);
    // Equality also shows that the note in kNotClosed, which a completed run on kBlocks prints,
    // did not appear.
    EXPECT_EQ(run.err, c.error);
    // Refused before the search: nothing listed, nothing written.
    EXPECT_EQ(run.out, "");
    // Nothing removes out_ between cases, so a file written by one case fails the later ones as
    // well; the first failing trace names the culprit.
    EXPECT_FALSE(fs::exists(out_));
  }
}

}  // namespace
