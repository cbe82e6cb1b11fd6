// kelfea contacts with its search parameters (printed with the unit they are in, and changing
// what is found) and its orientation check (warned, and fixed on request).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ToolTestSupport.h"

namespace {
using namespace tool_test;
using Json = nlohmann::json;

struct OptionsCase {
  const char* name;
  std::vector<std::string> args;  // after "contacts"
  int status;
  std::string out;  // the whole of standard output
  std::string err;  // the whole of standard error
};

void PrintTo(const OptionsCase& iCase, std::ostream* oStream) {
  *oStream << iCase.name;
}

class ContactsOptionsTest : public ToolTest, public ::testing::WithParamInterface<OptionsCase> {};

// millimetres.json, drawn in mm but stating no unit, so in metres: a plate with a block 0.5 above
// it and a wedge rising from it at about 0.1 rad. With the default clearance only the strip where
// the wedge rises is within it (0.01 wide); with a clearance of 1 both are, and a facing angle of
// 3.1 rad leaves the wedge out.
const std::string kMm = "$DATA/millimetres.json";
const std::string kNotClosed =
    "kelfea contacts: not closed, so their open pieces were not checked for orientation: Plate, "
    "Block, Wedge\n";
// Two unit cubes, Lid on Base: inside-out.json has Lid inside out, flipped-face.json the top of
// Base facing into it. Either way the one contact is lost, and found again once fixed.
const std::string kCubes =
    "12 surfaces with a mesh (24 triangles), clearance 0.001 m, minimum facing angle "
    "2.2 rad\n";
const std::string kLost = kCubes + "pairs found: 0\n";
const std::string kFound = kCubes +
                           "pairs found: 1\n"
                           "  1. Base/Top <-> Lid/Bottom  gap 0  common area 1\n";
const std::string kInsideOut =
    "kelfea contacts: part 'Lid' is inside out (the volume it encloses is -1)\n";
const std::string kFlipped =
    "kelfea contacts: surface 'Base/Top' has 2 of 2 triangles facing into its part\n";

TEST_P(ContactsOptionsTest, PrintsAndUsesTheParameters) {
  std::vector<std::string> args{"contacts"};
  for (const std::string& arg : GetParam().args)
    args.push_back(arg == "$STEP" ? KELFeaSourcePath("examples/bolted-joint.step").string() : arg);
  const KELFeaToolResult run = Run(args);
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_EQ(run.out, GetParam().out);
  EXPECT_EQ(run.err, Expand(GetParam().err));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContactsOptionsTest,
    ::testing::Values(
        OptionsCase{"Defaults",
                    {kMm},
                    0,
                    "3 surfaces with a mesh (6 triangles), clearance 0.001 m, minimum "
                    "facing angle 2.2 rad\n"
                    "pairs found: 1\n"
                    "  1. Plate/Top <-> Wedge/Slope  gap 0  common area 0.100249\n",
                    kNotClosed},
        OptionsCase{"ClearanceOfAMillimetre",
                    {kMm, "--clearance", "1"},
                    0,
                    "3 surfaces with a mesh (6 triangles), clearance 1 m, minimum "
                    "facing angle 2.2 rad\n"
                    "pairs found: 2\n"
                    "  1. Plate/Top <-> Block/Bottom  gap 0.5  common area 40\n"
                    "  2. Plate/Top <-> Wedge/Slope  gap 0  common area 39.9503\n",
                    kNotClosed},
        OptionsCase{"NarrowerFacingAngle",
                    {kMm, "--clearance", "1", "--angle", "3.1"},
                    0,
                    "3 surfaces with a mesh (6 triangles), clearance 1 m, minimum "
                    "facing angle 3.1 rad\n"
                    "pairs found: 1\n"
                    "  1. Plate/Top <-> Block/Bottom  gap 0.5  common area 40\n",
                    kNotClosed},
        OptionsCase{"InsideOutPart", {"$DATA/inside-out.json"}, 0, kLost, kInsideOut},
        OptionsCase{"InsideOutPartFixed",
                    {"$DATA/inside-out.json", "--fix-orientation"},
                    0,
                    kFound,
                    kInsideOut + "kelfea contacts: turned over 12 triangles of 6 surfaces\n"},
        OptionsCase{"FlippedSurface", {"$DATA/flipped-face.json"}, 0, kLost, kFlipped},
        OptionsCase{"FlippedSurfaceFixed",
                    {"$DATA/flipped-face.json", "--fix-orientation"},
                    0,
                    kFound,
                    kFlipped + "kelfea contacts: turned over 2 triangles of 1 surface\n"},
        // Nothing to turn: the fix says nothing and changes nothing.
        OptionsCase{"FixWithNothingInverted",
                    {kMm, "--clearance", "1", "--angle", "3.1", "--fix-orientation"},
                    0,
                    "3 surfaces with a mesh (6 triangles), clearance 1 m, minimum "
                    "facing angle 3.1 rad\n"
                    "pairs found: 1\n"
                    "  1. Plate/Top <-> Block/Bottom  gap 0.5  common area 40\n",
                    kNotClosed},
        OptionsCase{"ClearanceNoNumber",
                    {kMm, "--clearance", "wide"},
                    2,
                    "",
                    "kelfea contacts: --clearance: 'wide' is no clearance (a number of 0 or "
                    "more)\n"},
        OptionsCase{"ClearanceInfinite",
                    {kMm, "--clearance", "inf"},
                    2,
                    "",
                    "kelfea contacts: --clearance: 'inf' is no clearance (a number of 0 or "
                    "more)\n"},
        OptionsCase{"AngleBeyondPi",
                    {kMm, "--angle", "3.2"},
                    2,
                    "",
                    "kelfea contacts: --angle: '3.2' is no angle (0 to 3.14159 rad)\n"},
        OptionsCase{"AngleWithTrailingText",
                    {kMm, "--angle", "2rad"},
                    2,
                    "",
                    "kelfea contacts: --angle: '2rad' is no angle (0 to 3.14159 rad)\n"},
        OptionsCase{"UnitOfAModelFile",
                    {kMm, "--unit", "mm"},
                    2,
                    "",
                    "kelfea contacts: --unit applies to a STEP assembly only (a model file is "
                    "searched in its own units)\n"},
        OptionsCase{"NoUnit",
                    {"$STEP", "--unit", "furlong"},
                    2,
                    "",
                    "kelfea contacts: --unit: 'furlong' is no unit (m, cm, mm, um, in, ft)\n"}),
    [](const ::testing::TestParamInfo<OptionsCase>& iInfo) {
      return std::string(iInfo.param.name);
    });

// The parameters and the unit go into the JSON too: metres for a model file that states no unit,
// the import's unit for a STEP assembly, whose unit then carries the clearance.
TEST_F(ContactsOptionsTest, TheJsonNamesTheParametersAndTheUnit) {
  ASSERT_EQ(
      Run({"contacts", kMm, "--clearance", "1", "--angle", "3.1", "-o", "$DIR/mm.json"}).status, 0);
  const Json mm = Json::parse(KELFeaReadFile(dir_ / "mm.json"));
  EXPECT_EQ(mm.at("clearance"), 1.0);
  EXPECT_EQ(mm.at("minFacingAngle"), 3.1);
  EXPECT_EQ(mm.at("unit"), "m");
  EXPECT_EQ(mm.at("pairs").size(), 1u);

  const std::string step = KELFeaSourcePath("examples/bolted-joint.step").string();
  const KELFeaToolResult metres = Run({"contacts", step, "-o", "$DIR/m.json"});
  ASSERT_EQ(metres.status, 0) << metres.err;
  EXPECT_EQ(metres.out.substr(0, metres.out.find('\n') + 1),
            "34 surfaces with a mesh (1360 triangles), clearance 0.001 m, minimum facing angle "
            "2.2 rad\n");
  EXPECT_EQ(Json::parse(KELFeaReadFile(dir_ / "m.json")).at("unit"), "m");
  // The same joint in millimetres: its 0.5 mm fits of the shanks need a clearance of 1.
  const KELFeaToolResult mmStep =
      Run({"contacts", step, "--unit", "mm", "--clearance", "1", "-o", "$DIR/step-mm.json"});
  ASSERT_EQ(mmStep.status, 0) << mmStep.err;
  EXPECT_EQ(mmStep.out.substr(0, mmStep.out.find('\n') + 1),
            "34 surfaces with a mesh (1360 triangles), clearance 1 mm, minimum facing angle 2.2 "
            "rad\n");
  const Json inMm = Json::parse(KELFeaReadFile(dir_ / "step-mm.json"));
  const Json inM = Json::parse(KELFeaReadFile(dir_ / "m.json"));
  EXPECT_EQ(inMm.at("unit"), "mm");
  ASSERT_EQ(inMm.at("pairs").size(), inM.at("pairs").size());
  for (size_t i = 0; i < inM.at("pairs").size(); ++i) {
    EXPECT_EQ(inMm["pairs"][i].at("master"), inM["pairs"][i].at("master"));
    EXPECT_EQ(inMm["pairs"][i].at("slave"), inM["pairs"][i].at("slave"));
    EXPECT_NEAR(inMm["pairs"][i].at("gap").get<double>(),
                1000 * inM["pairs"][i].at("gap").get<double>(), 1e-6);
  }
}

// The same file stating its unit: the default clearance is a millimetre in that unit, so in mm
// both the block 0.5 mm above the plate and the wedge count, in cm and in inches only the wedge,
// and a clearance given stays in the unit.
TEST_F(ContactsOptionsTest, TheDefaultClearanceIsAMillimetreInTheModelsUnit) {
  std::string text = KELFeaReadFile(Expand(kMm));
  text.replace(text.find("\"version\": 1,"), 13, "\"version\": 1,\n  \"unit\": \"UNIT\",");
  // The wedge lies within the clearance over as much of its slope as the clearance reaches.
  const std::string kWedge = "Plate/Top <-> Wedge/Slope  gap 0  common area ";
  const struct {
    const char* unit;
    std::vector<std::string> more;  // after the model
    std::string clearance;          // as printed
    std::string pairs;
  } cases[] = {
      {"mm",
       {},
       "1 mm",
       "pairs found: 2\n  1. Plate/Top <-> Block/Bottom  gap 0.5  common area 40\n  2. " + kWedge +
           "39.9503\n"},
      {"cm", {}, "0.1 cm", "pairs found: 1\n  1. " + kWedge + "10.0249\n"},
      {"in", {}, "0.0393701 in", "pairs found: 1\n  1. " + kWedge + "3.94683\n"},
      {"mm", {"--clearance", "0.2"}, "0.2 mm", "pairs found: 1\n  1. " + kWedge + "20.0499\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    std::string stated = text;
    stated.replace(stated.find("UNIT"), 4, c.unit);
    Write("stated.json", stated);
    std::vector<std::string> args{"contacts", "$DIR/stated.json", "-o", "$DIR/pairs.json"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const KELFeaToolResult run = Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "3 surfaces with a mesh (6 triangles), clearance " + c.clearance +
                           ", minimum facing angle 2.2 rad\n" + c.pairs);
    EXPECT_EQ(Json::parse(KELFeaReadFile(dir_ / "pairs.json")).at("unit"), c.unit);
  }
}
}  // namespace
