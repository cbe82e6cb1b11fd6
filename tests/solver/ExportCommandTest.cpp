// kelfea export: the deck through the tool's checked outputs, refusals with exit 2 and no deck.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "KELFeaToolRun.h"

namespace fs = std::filesystem;

namespace {
class ExportCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("kelfea-export-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A model whose parts have no volume mesh cannot be written: the part is named, the exit status
// is 2, and a deck already in place stays as it was.
TEST_F(ExportCommandTest, ARefusalNamesTheObjectAndLeavesTheDeckAsItWas) {
  const fs::path deck = dir_ / "joint.inp";
  std::ofstream(deck) << "old deck\n";
  const KELFeaToolResult r = KELFeaRunTool(
      {"export", KELFeaSourcePath("examples/bolted-joint.json").string(), "-o", deck.string()},
      dir_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kelfea export: part \"Upper plate\": no volume mesh; no deck written\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(KELFeaReadFile(deck), "old deck\n");
  const KELFeaToolResult missing =
      KELFeaRunTool({"export", KELFeaSourcePath("examples/bolted-joint.json").string(), "-o",
                     (dir_ / "new.inp").string(), "--sequence", "Thermal"},
                    dir_);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "kelfea export: cm-sequence \"Thermal\": not in the model; no deck written\n");
  EXPECT_FALSE(fs::exists(dir_ / "new.inp"));
}

// The output is checked before anything is read: it must be given, and never the model.
TEST_F(ExportCommandTest, TheDeckIsACheckedOutput) {
  const std::string model = KELFeaSourcePath("examples/bolted-joint.json").string();
  const KELFeaToolResult none = KELFeaRunTool({"export", model}, dir_);
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("kelfea export: -o is required"), std::string::npos) << none.err;
  const KELFeaToolResult over = KELFeaRunTool({"export", model, "-o", model}, dir_);
  EXPECT_EQ(over.status, 2);
  EXPECT_EQ(over.err,
            "kelfea export: cannot write " + model + " (-o): it is the model this run reads\n");
}
}  // namespace
