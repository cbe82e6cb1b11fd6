// kelfea show on a model with materials and load data: the unit system after the unit, each
// part's material, the materials, each load's data in words with its units; and the format's
// schema holds such a file as the tool saves it.
#include <string>
#include <utility>
#include <vector>

#include "ToolTestSupport.h"

namespace {
using namespace tool_test;

// A model in millimetres with a material of each kind, a part with one and one without, each
// kind of load, a load whose region is empty and one without data.
std::string Model(const std::string& iUnit) {
  return R"({
  "format": "kelfea-model", "version": 1, )" +
         iUnit + R"(
  "materials": [{"name": "Steel", "young": 210000, "poisson": 0.3, "density": 7.85e-9},
                {"name": "Rubber", "young": 10, "poisson": 0.49}],
  "parts": [
    {"id": "p1", "name": "Plate", "material": "Steel", "surfaces": [{"id": "s1", "name": "Top"}, {"id": "s2", "name": "Bottom"}]},
    {"id": "p2", "name": "Bolt", "surfaces": [{"id": "s3", "name": "Head"}]}
  ],
  "sequences": [
    {"id": "q", "name": "Joint", "type": "KELFeaMechanicalSequence",
     "scenarios": [{"id": "c1", "name": "Preload", "step": {"kind": "general", "name": "", "nonLinear": true}}],
     "current": "c1",
     "features": [
       {"id": "f1", "type": "KELFeaClampBoundaryCondition", "name": "Clamp", "surfaces": ["s2"]},
       {"id": "f2", "type": "KELFeaDisplacementBoundaryCondition", "name": "Slide", "surfaces": ["s1", "s2"], "displacement": [0, null, -0.5]},
       {"id": "f3", "type": "KELFeaDistributedForce", "name": "Pull", "surfaces": ["s1"], "force": [0, 0, 1000]},
       {"id": "f4", "type": "KELFeaPressure", "name": "Oil", "surfaces": [], "pressure": 2.5},
       {"id": "f5", "type": "KELFeaGravity", "name": "Weight", "acceleration": [0, 0, -9810]},
       {"id": "f6", "type": "KELFeaBoltPretension", "name": "Preload", "bolt": "p2", "section": {"point": [0, 0, 5], "normal": [0, 0, 1]}, "force": 40000},
       {"id": "f7", "type": "KELFeaDistributedForce", "name": "Later"},
       {"id": "f8", "type": "KELFeaStoppingCriterion", "name": "Stop"}
     ],
     "resources": [{"feature": "f1", "relays": [{"scenario": "c1", "status": 1}]}]}
  ],
  "currentSequence": "q"
}
)";
}

class ShowAnalysisTest : public ToolTest {};

TEST_F(ShowAnalysisTest, MaterialsAndLoadsInWordsWithTheirUnits) {
  Write("mm.json", Model(R"("unit": "mm",)"));
  const KELFeaToolResult r = Run({"show", "$DIR/mm.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "unit: mm (mm-N-MPa-tonne)\n"
            "parts:\n"
            "  Plate: 2 surfaces, material Steel\n"
            "    Top                          0 triangles\n"
            "    Bottom                       0 triangles\n"
            "  Bolt: 1 surface\n"
            "    Head                         0 triangles\n"
            "materials:\n"
            "  Steel: Young's modulus 210000 MPa, Poisson's ratio 0.3, density 7.85e-09 t/mm^3\n"
            "  Rubber: Young's modulus 10 MPa, Poisson's ratio 0.49, no density\n"
            "cm-sequence Joint (KELFeaMechanicalSequence)\n"
            "  scenarios:\n"
            "    1. Preload                  KELFeaStaticStep               non-linear\n"
            "  first scenario: Preload\n"
            "  last static step: General\n"
            "  resources:\n"
            "    Clamp                        KELFeaClampBoundaryCondition                 "
            "Preload=Created\n"
            "  loads:\n"
            "    Clamp: fixed, on Plate/Bottom\n"
            "    Slide: prescribed displacement x 0 mm, y free, z -0.5 mm, on Plate/Top, "
            "Plate/Bottom\n"
            "    Pull: total force (0, 0, 1000) N, on Plate/Top\n"
            "    Oil: pressure 2.5 MPa, on no surface\n"
            "    Weight: gravity, acceleration (0, 0, -9810) mm/s^2\n"
            "    Preload: pretension 40000 N in Bolt, section through (0, 0, 5) mm, normal (0, 0, "
            "1)\n"
            "    Later: no data\n");
}

// The unit line by what the file states and holds: a unit with a system shows it; a file that
// states none shows its system once it has values in it; a unit without a system says so
// when values are in it, and its values go without units.
TEST_F(ShowAnalysisTest, TheUnitLineTellsTheSystemTheValuesAreIn) {
  const struct {
    std::string unit;
    bool data;
    const char* line;
    const char* material;  // the line of the first material, when there is one
  } cases[] = {
      {R"("unit": "m",)", true, "unit: m (m-N-Pa-kg)",
       "  Steel: Young's modulus 210000 Pa, Poisson's ratio 0.3, density 7.85e-09 kg/m^3"},
      {R"("unit": "m",)", false, "unit: m (m-N-Pa-kg)", nullptr},
      {"", true, "unit: m (none stated: m-N-Pa-kg)",
       "  Steel: Young's modulus 210000 Pa, Poisson's ratio 0.3, density 7.85e-09 kg/m^3"},
      {"", false, "unit: m (none stated)", nullptr},
      {R"("unit": "in",)", true,
       "unit: in (no consistent unit system: materials and loads cannot be solved)",
       "  Steel: Young's modulus 210000, Poisson's ratio 0.3, density 7.85e-09"},
      {R"("unit": "in",)", false, "unit: in", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text = Model(c.unit);
    if (!c.data) {
      // A model without materials and load data.
      text = R"({"format": "kelfea-model", "version": 1, )" + c.unit +
             R"( "parts": [], "sequences": [], "currentSequence": null})";
    }
    Write("m.json", text);
    const KELFeaToolResult r = Run({"show", "$DIR/m.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.line);
    if (c.material != nullptr) {
      EXPECT_NE(r.out.find(std::string("materials:\n") + c.material + "\n"), std::string::npos)
          << r.out;
    }
  }
}

// The schema holds the file as the tool writes it back, and refuses what the loader refuses in
// shape: a clamp with a force, a pretension of no force.
TEST_F(ShowAnalysisTest, TheSchemaHoldsMaterialsAndLoads) {
  const std::string python = "/usr/bin/python3";
  if (RunProgram({python, "-c", "import jsonschema"}, dir_ / "probe.out", dir_ / "probe.err", 60) !=
      0)
    GTEST_SKIP() << "no Python with the jsonschema module (Debian package python3-jsonschema)";
  Write("mm.json", Model(R"("unit": "mm",)"));
  ASSERT_EQ(Run({"swap", "$DIR/mm.json", "--to", "perturbation", "-o", "$DIR/saved.json"}).status,
            0);
  std::string bad = Model(R"("unit": "mm",)");
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"("surfaces": ["s2"])", R"("surfaces": ["s2"], "force": [1, 0, 0])"},
           {R"("force": 40000)", R"("force": 0)"}})
    bad.replace(bad.find(from), from.size(), to);
  Write("bad.json", bad);
  const std::vector<std::string> files = {"mm.json", "saved.json", "bad.json"};
  std::vector<std::string> args = {python, KELFeaSourcePath("tests/tool/validate-model-schema.py"),
                                   KELFeaSourcePath("docs/model-format.schema.json")};
  for (const std::string& f : files)
    args.push_back((dir_ / f).string());
  EXPECT_EQ(RunProgram(args, dir_ / "validate.out", dir_ / "validate.err", 120), 1);
  const std::string out =
      KELFeaReadFile(dir_ / "validate.out") + KELFeaReadFile(dir_ / "validate.err");
  EXPECT_EQ(out.find((dir_ / "mm.json").string()), std::string::npos) << out;
  EXPECT_EQ(out.find((dir_ / "saved.json").string()), std::string::npos) << out;
  EXPECT_NE(out.find((dir_ / "bad.json").string() + ": /sequences/0/features/0: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find((dir_ / "bad.json").string() + ": /sequences/0/features/5: "),
            std::string::npos)
      << out;
}

}  // namespace
