// kelfea import and kelfea contacts on a STEP file, as a user runs them.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CadTestSupport.h"
#include "KELFeaModel.h"
#include "KELFeaToolRun.h"

namespace {

namespace fs = std::filesystem;

// The STEP file is read in place from the source tree, so a run that names its input as its output
// has to work on a copy, as the end of the refusal test does.
std::string Example() {
  return KELFeaSourcePath("examples/bolted-joint.step").string();
}

class CadTool : public CadTest {};

TEST_F(CadTool, ImportWritesAModelThatLoads) {
  const KELFeaToolResult run = KELFeaRunTool(
      {"import", Example(), "-o", Path("joint.json"), "--analysis", "bolted"}, directory_);
  // An assertion rather than an expectation, since the steps below load the file this run has to
  // write; the tool's own error text goes into the failure message.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Whatever precedes the first ": " is cut off and not compared. The surface counts must add up
  // to the total: 8 + 8 + 5 + 4 + 5 + 4 = 34. If the output had no ": ", find would give npos and
  // substr would throw, which fails the test too.
  EXPECT_EQ(run.out.substr(run.out.find(": ")),
            ": 6 parts, 34 surfaces, 1360 triangles, in m, within 0.1 x 0.04 x 0.04 m\n"
            "  Lower plate: 8 surfaces\n"
            "  Upper plate: 8 surfaces\n"
            "  Bolt M12 (1): 5 surfaces\n"
            "  Nut M12 (1): 4 surfaces\n"
            "  Bolt M12 (2): 5 surfaces\n"
            "  Nut M12 (2): 4 surfaces\n"
            "written: " +
                Path("joint.json") +
                " (with a bolted-joint study: Preload, Service)\n"
                "  material: Steel on every part\n"
                "  thread (Preload): Nut M12 (1)/Bore bonded to Bolt M12 (1)/Shank\n"
                "  thread (Preload): Nut M12 (2)/Bore bonded to Bolt M12 (2)/Shank\n"
                "  clamp (Preload): Lower plate/Bottom face\n"
                "  pretension (Preload): 39.6 kN on Bolt M12 (1), across its shank\n"
                "  pretension (Preload): 39.6 kN on Bolt M12 (2), across its shank\n"
                "  service load (Service): 39.6 kN on Upper plate/Top face\n");
  // A correct report does not prove a correct file, so the model is read back through the loader.
  // The report names both Preload and Service, yet one mechanical sequence is expected.
  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile(Path("joint.json"));
  ZUMListValZUMBaseUnknown_var sequences;
  model->Simulation()->ListSequences(ZUMString("KELFeaMechanicalSequence"), sequences);
  EXPECT_EQ(sequences.Size(), 1);

  // The same assembly in millimetres, its meshes in one OBJ file per part.
  const KELFeaToolResult mm =
      KELFeaRunTool({"import", Example(), "-o", Path("mm.json"), "--unit", "mm", "--geometry-dir",
                     Path("geometry"), "--deflection", "0.05"},
                    directory_);
  ASSERT_EQ(mm.status, 0) << mm.err;
  // The 0.1 x 0.04 x 0.04 m of the first run times 1000. Only the end of the line is matched,
  // which keeps the triangle count, subject to the deflection asked for, out of the comparison.
  EXPECT_NE(mm.out.find("in mm, within 100 x 40 x 40 mm\n"), std::string::npos) << mm.out;
  // The file is named after its part: "Bolt M12 (2)" becomes bolt-m12-2, in lower case and with
  // hyphens in place of blanks and brackets.
  EXPECT_TRUE(fs::is_regular_file(Path("geometry/bolt-m12-2.obj")));
  EXPECT_TRUE(KELFeaLoadModelFile(Path("mm.json")) != nullptr);
  ExpectNoReports();
}

TEST_F(CadTool, ContactsSearchesAStepFileDirectly) {
  const KELFeaToolResult run = KELFeaRunTool({"contacts", Example()}, directory_);
  ASSERT_EQ(run.status, 0) << run.err;
  // Keeps the first two lines: the inner find gives the first newline, the outer one the second,
  // and the last + 1 includes it. With fewer than two newlines npos + 1 wraps to 0, so the text
  // compared is empty and the test fails.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n', run.out.find('\n') + 1) + 1),
            "34 surfaces with a mesh (1360 triangles), clearance 0.001 m, minimum facing angle 2.2 "
            "rad\npairs found: 9\n");
  ExpectNoReports();
}

TEST_F(CadTool, BadInputIsRefusedAndNothingWritten) {
  // Both files have a STEP extension, so the refusal has to come from their content.
  const std::string text = WriteBytes("notes.step", "not a step file\n");
  const std::string empty = WriteBytes("empty.stp", "");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"import", text, "-o", Path("m.json")},
       "kelfea import: " + text + ": not a STEP file (it does not begin with ISO-10303-21;)\n"},
      {{"import", empty, "-o", Path("m.json")},
       "kelfea import: " + empty + ": the file is empty\n"},
      {{"contacts", text},
       "kelfea contacts: " + text + ": not a STEP file (it does not begin with ISO-10303-21;)\n"},
      {{"import", Example(), "-o", Path("m.json"), "--unit", "furlong"},
       "kelfea import: --unit: 'furlong' is no unit (m, cm, mm, um, in, ft)\n"},
      {{"import", Example(), "-o", Path("m.json"), "--deflection", "0"},
       "kelfea import: --deflection: '0' is no positive number\n"},
      {{"import", Example(), "-o", Path("m.json"), "--angle", "wide"},
       "kelfea import: --angle: 'wide' is no positive number\n"},
  };
  for (const auto& c : cases) {
    const KELFeaToolResult run = KELFeaRunTool(c.args, directory_);
    EXPECT_EQ(run.status, 2) << c.args[1];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    // All the cases share one output name, so a model left by one of them would fail the later
    // ones as well.
    EXPECT_FALSE(fs::exists(Path("m.json")));
  }
  // The assembly itself is no place for the model.
  const std::string copy = Path("joint.step");
  // The run below is told to write over its own input; with a copy, a failure here cannot damage
  // the example in the source tree.
  fs::copy_file(Example(), copy);
  const KELFeaToolResult onto = KELFeaRunTool({"import", copy, "-o", copy}, directory_);
  EXPECT_EQ(onto.status, 2);
  EXPECT_NE(onto.err.find("the assembly"), std::string::npos) << onto.err;
  // The refusal must come before the output is opened for writing: the copy still has to equal the
  // example.
  EXPECT_EQ(ReadText(copy), ReadText(Example()));
  const KELFeaToolResult analysis = KELFeaRunTool(
      {"import", Example(), "-o", Path("m.json"), "--analysis", "thermal"}, directory_);
  EXPECT_EQ(analysis.status, 2);
  EXPECT_FALSE(fs::exists(Path("m.json")));
  ExpectNoReports();
}

}  // namespace
