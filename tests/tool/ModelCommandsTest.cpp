// The model commands of kelfea, run as a program on model files: swap, flags, set-lcp,
// preview-contacts and show.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "KELFeaModel.h"
#include "KELFeaToolRun.h"

namespace {
namespace fs = std::filesystem;

// Drives the model commands through Run and judges them by exit status, printed text and the model
// files they save. SetUp makes an empty folder per test and process, and TearDown removes it.
// Commands are chained through files in that folder: one run saves a model and the next run loads
// it, so a test sees only what the saved file carries over. The bundled example is the usual
// starting point, and outputs go to new files so that it stays as it is.
class ModelCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("kelfea_model_commands_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A fatal failure here skips the test body, so a tool that was not built gives this one
    // message and not a row of odd mismatches.
    ASSERT_TRUE(fs::exists(KELFeaToolPath())) << KELFeaToolPath() << " is missing";
  }
  void TearDown() override { fs::remove_all(dir_); }
  KELFeaToolResult Run(const std::vector<std::string>& iArgs) { return KELFeaRunTool(iArgs, dir_); }
  std::string Example() const { return KELFeaSourcePath("examples/bolted-joint.json").string(); }
  static size_t Count(const std::string& iText, const std::string& iWhat) {
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping hits count as well: "aa" is
    // found twice in "aaa".
    for (size_t at = iText.find(iWhat); at != std::string::npos; at = iText.find(iWhat, at + 1))
      ++n;
    return n;
  }
  fs::path dir_;
};

// The call journal of --journal: every change of the model in order, under what it is about,
// objects of the file by the file's ids and enumerations by name.
TEST_F(ModelCommandsTest, SwapJournalRoundTripOnTheExample) {
  const fs::path out = dir_ / "swapped.json";
  KELFeaToolResult r = Run(
      {"swap", Example(), "--to", "perturbation", "--and-back", "--journal", "-o", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Count(r.out, "result: 0x00000000"), 2u) << r.out;
  // To the perturbation step: the property is stored, the general contact and the stopping
  // criterion go, the step uses LCP, the old scenario goes.
  EXPECT_NE(r.out.find("renamed           SetName Steel on steel StoredGeneralContactProperty"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("resource deleted  RemoveResource KELFeaGeneralContact feat-8\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("resource deleted  RemoveResource KELFeaStoppingCriterion feat-11\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("step flag         SetSolutionTechnique Step-3 LCP\n"), std::string::npos);
  EXPECT_NE(r.out.find("relay moved       SetStatus relay Axial service load@Service load "
                       "Propagated\n"),
            std::string::npos);
  // Objects the swap makes have no id of the file's: the model's number stands for them.
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("contact set-up    SetEnforcementType "
                        "KELFeaSurfaceToSurfaceInteractionProperty obj-[0-9]+ Penalty\n")))
      << r.out;
  EXPECT_NE(r.out.find("scenario removed  RemoveScenario Service load"), std::string::npos);
  // The new step takes the name of the one it replaced.
  EXPECT_NE(r.out.find("named             SetName Step-3 Service load\n"), std::string::npos);
  EXPECT_NE(r.out.find("scenarios now: Preload (KELFeaStaticStep) Service load "
                       "(KELFeaStaticPerturbationStep)"),
            std::string::npos);
  // And back: a general contact that takes up the stored property.
  EXPECT_NE(r.out.find("created           CreateFeature obj-"), std::string::npos);
  EXPECT_NE(r.out.find("StoredGeneralContactProperty\n"), std::string::npos);
  EXPECT_NE(r.out.find("scenarios now: Preload (KELFeaStaticStep) Service load (KELFeaStaticStep)"),
            std::string::npos);

  // The saved model loads again and shows the general static step.
  KELFeaToolResult shown = Run({"show", out.string()});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("2. Service load             KELFeaStaticStep"), std::string::npos)
      << shown.out;
  EXPECT_EQ(shown.out.find("Step-"), std::string::npos) << shown.out;
}

TEST_F(ModelCommandsTest, FlagsFollowTheSwapAndSetLcp) {
  KELFeaToolResult r = Run({"flags", Example()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "cm-sequence Bolted joint\n  first step non-linear: 1\n");

  const fs::path pert = dir_ / "pert.json";
  ASSERT_EQ(Run({"swap", Example(), "--to", "perturbation", "-o", pert.string()}).status, 0);
  r = Run({"flags", pert.string()});
  EXPECT_EQ(r.out,
            "cm-sequence Bolted joint\n  first step non-linear: 0\n"
            "  Service load: solution technique LCP\n");

  const fs::path off = dir_ / "off.json";
  r = Run({"set-lcp", pert.string(), "Service load", "off", "-o", off.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Run({"flags", off.string()}).out,
            "cm-sequence Bolted joint\n  first step non-linear: 0\n"
            "  Service load: solution technique FullNewton\n");
  const fs::path on = dir_ / "on.json";
  ASSERT_EQ(Run({"set-lcp", off.string(), "2", "on", "-o", on.string()}).status, 0);
  EXPECT_NE(Run({"flags", on.string()}).out.find("Service load: solution technique LCP"),
            std::string::npos);
}

TEST_F(ModelCommandsTest, PreviewContactsLeavesTheModelAsBefore) {
  KELFeaToolResult r = Run({"preview-contacts", Example()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("agent ended: model as before"), std::string::npos) << r.out;
}

TEST_F(ModelCommandsTest, BadInputAnswersTwoWithAMessage) {
  const fs::path broken = dir_ / "broken.json";
  std::ofstream(broken) << "{\n  \"format\": \"kelfea-model\",\n  oops\n}\n";
  const fs::path missing = dir_ / "missing.json";
  const std::string ex = Example();
  struct Case {
    std::vector<std::string> args;
    std::string message;  // part of the text on stderr
  };
  // The cases cover wrong usage, files that are missing or do not parse, and a scenario that does
  // not exist. The messages are fragments, so the wording around them may change.
  const std::vector<Case> cases = {
      {{"swap", ex}, "usage: kelfea swap"},
      {{"swap", ex, "--to", "sideways"}, "usage: kelfea swap"},
      {{"swap", missing.string(), "--to", "general"}, missing.string()},
      {{"swap", broken.string(), "--to", "general"}, broken.string() + ":3:"},
      {{"flags"}, "usage"},
      {{"set-lcp", ex, "Nope", "on", "-o", (dir_ / "x.json").string()}, "no scenario 'Nope'"},
      {{"set-lcp", ex, "Preload", "maybe", "-o", (dir_ / "x.json").string()}, "usage"},
      {{"preview-contacts"}, "usage"},
      {{"no-such-command"}, "no-such-command"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure by its command and last argument, such as "swap sideways". A
    // command without arguments is not repeated, and args must hold at least the command.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args.back() : ""));
    KELFeaToolResult r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A refused command may print nothing on standard output, so a script reading it never takes
    // an error for a result.
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(ModelCommandsTest, ASequenceWithoutScenariosIsLeftAlone) {
  const std::string model = KELFeaSourcePath("tests/tool/data/no-scenario.json").string();
  for (const char* mode : {"--journal", "--and-back"}) {
    KELFeaToolResult r = Run({"swap", model, "--to", "general", mode});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kelfea swap: nothing to swap: Empty has no step\n");
  }
}
}  // namespace
