// kelfea contacts, run as the built tool on small models and on the bundled example.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "KELFeaContactSearchCall.h"
#include "KELFeaModel.h"
#include "KELFeaTestFixture.h"
#include "KELFeaToolRun.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Checks exit status, printed text and the written JSON and VTK files against numbers that follow
// from the small models. A test calls Tool, which puts the command name before its arguments; the
// outputs are then read with ReadText, parsed, and reduced by Label and Values to strings and
// number lists that compare directly. The status is asserted first, since the files mean something
// only after a good run. One test also searches the example in process and compares the engine's
// candidates with the JSON pair by pair. The bad-input cases share the fixture through one
// parameterised test.
std::string SourcePath(const std::string& iRelative) {
  return KELFeaSourcePath(iRelative).string();
}

std::string ReadText(const fs::path& iPath) {
  return KELFeaReadFile(iPath);
}

using ToolRun = KELFeaToolResult;

// Each test writes its outputs into a folder of its own, gone afterwards.
class ContactsCommandTest : public KELFeaTest {
 protected:
  void SetUp() override {
    KELFeaTest::SetUp();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps runs of other builds on the machine out of each other's way.
    dir_ = fs::path(::testing::TempDir()) /
           ("kelfea-contacts-" + std::to_string(getpid()) + "-" + info->name());
    // A folder left by a killed run whose process id has come round again would bring stale
    // outputs into this test, so it goes first; removing a folder that does not exist is no error.
    fs::remove_all(dir_);
    // The name of a parameterised test holds a slash, as in ExitsWithTwoAndSaysWhy/NoModel, so
    // more than one level may have to be made.
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    KELFeaTest::TearDown();
  }

  // kelfea contacts ARGS...
  ToolRun Tool(const std::vector<std::string>& iArgs) const {
    std::vector<std::string> args{"contacts"};
    args.insert(args.end(), iArgs.begin(), iArgs.end());
    return KELFeaRunTool(args, dir_);
  }

  fs::path dir_;
};

// Joins the two names into one key, such as "Base/Top". A missing key makes at() throw, which
// fails the test instead of comparing an empty name.
std::string Label(const Json& iSide) {
  return iSide.at("part").get<std::string>() + "/" + iSide.at("surface").get<std::string>();
}

// The numbers of a VTK data array's text.
std::vector<double> Values(const pugi::xml_node& iArray) {
  std::istringstream in(iArray.child_value());
  std::vector<double> values;
  // Reading stops at the end of the text or at the first thing that is no number, so callers check
  // the size as well as the values.
  for (double v; in >> v;)
    values.push_back(v);
  return values;
}

// Gives a null node when no DataArray has the name; Values turns that into an empty list, which
// the size checks then catch.
pugi::xml_node Array(const pugi::xml_node& iParent, const char* iName) {
  return iParent.find_child_by_attribute("DataArray", "Name", iName);
}

// A base face under three blocks: one touching it, one 0.0005 above it (inside the clearance),
// one 0.0015 above it (outside), and a wall standing on it at right angles.
TEST_F(ContactsCommandTest, ListsThePairsWithinTheClearanceThatFaceEachOther) {
  const fs::path json = dir_ / "pairs.json", vtu = dir_ / "pairs.vtu";
  ToolRun run = Tool({SourcePath("tests/tool/data/blocks.json"), "-o", json.string(), "--vtk",
                      vtu.string(), "--whole-surfaces", "--ascii"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "kelfea contacts: not closed, so their open pieces were not checked for orientation: "
            "Base, Touching block, Near block, Far block, Wall\n");
  EXPECT_EQ(run.out,
            "5 surfaces with a mesh (16 triangles), clearance 0.001 m, minimum facing "
            "angle 2.2 rad\n"
            "pairs found: 2\n"
            "  1. Base/Top <-> Touching block/Bottom  gap 0  common area 1\n"
            "  2. Base/Top <-> Near block/Bottom  gap 0.0005  common area 1\n");

  const Json listed = Json::parse(ReadText(json));
  EXPECT_EQ(listed.at("clearance"), 0.001);
  EXPECT_EQ(listed.at("minFacingAngle"), 2.2);
  EXPECT_EQ(listed.at("surfaces"), 5);
  const Json& pairs = listed.at("pairs");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].at("pair"), 1);
  EXPECT_EQ(Label(pairs[0].at("master")), "Base/Top");
  EXPECT_EQ(Label(pairs[1].at("slave")), "Near block/Bottom");
  EXPECT_EQ(pairs[0].at("gap"), 0.0);
  EXPECT_NEAR(pairs[1].at("gap").get<double>(), 0.0005, 1e-12);
  EXPECT_NEAR(pairs[1].at("area").get<double>(), 1.0, 1e-12);

  // Base/Top: 10 points, 8 triangles; each block bottom: 4 points, 2 triangles.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(vtu.c_str())) << ReadText(vtu);
  pugi::xml_node file = doc.child("VTKFile");
  EXPECT_STREQ(file.attribute("type").value(), "UnstructuredGrid");
  pugi::xml_node piece = file.child("UnstructuredGrid").child("Piece");
  EXPECT_EQ(piece.attribute("NumberOfPoints").as_int(), 28);
  EXPECT_EQ(piece.attribute("NumberOfCells").as_int(), 20);
  EXPECT_EQ(Values(piece.child("Points").child("DataArray")).size(), 3u * 28);
  const std::vector<double> connectivity = Values(Array(piece.child("Cells"), "connectivity"));
  ASSERT_EQ(connectivity.size(), 3u * 20);
  for (double index : connectivity) {
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 28);
  }
  const std::vector<double> offsets = Values(Array(piece.child("Cells"), "offsets"));
  ASSERT_EQ(offsets.size(), 20u);
  EXPECT_EQ(offsets.back(), 60);
  EXPECT_EQ(Values(Array(piece.child("Cells"), "types")), std::vector<double>(20, 5));
  EXPECT_STREQ(piece.child("CellData").attribute("Scalars").value(), "pair");
  std::vector<double> expected(8, 1);
  expected.resize(10, 1);
  expected.resize(20, 2);
  EXPECT_EQ(Values(Array(piece.child("CellData"), "pair")), expected);
  std::vector<double> sides(8, 0);
  sides.resize(10, 1);
  sides.resize(18, 0);
  sides.resize(20, 1);
  EXPECT_EQ(Values(Array(piece.child("CellData"), "side")), sides);

  // Without --whole-surfaces Base/Top is written once, though it is in both pairs.
  ASSERT_EQ(
      Tool({SourcePath("tests/tool/data/blocks.json"), "--vtk", vtu.string(), "--ascii"}).status,
      0);
  ASSERT_TRUE(doc.load_file(vtu.c_str())) << ReadText(vtu);
  piece = doc.child("VTKFile").child("UnstructuredGrid").child("Piece");
  EXPECT_EQ(piece.attribute("NumberOfPoints").as_int(), 18);
  EXPECT_EQ(piece.attribute("NumberOfCells").as_int(), 12);
  EXPECT_EQ(Values(Array(piece.child("CellData"), "inContact")),
            (std::vector<double>{1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1}));
}

// The example: exactly the faces that touch, or nearly touch and face each other, and the same
// pairs the library's own search call finds on the model.
TEST_F(ContactsCommandTest, FindsTheTouchingFacesOfTheExample) {
  const std::string example = SourcePath("examples/bolted-joint.json");
  const fs::path json = dir_ / "pairs.json", vtu = dir_ / "pairs.vtu";
  ToolRun run = Tool({example, "-o", json.string(), "--vtk", vtu.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("pairs found: 4\n"), std::string::npos) << run.out;
  const Json pairs = Json::parse(ReadText(json)).at("pairs");
  // Sets of sets leave open the order of the pairs and which side is master. A pair listed twice
  // would vanish in them, which is why the count is checked above.
  std::set<std::set<std::string>> found;
  for (const Json& p : pairs)
    found.insert({Label(p.at("master")), Label(p.at("slave"))});
  EXPECT_EQ(found, (std::set<std::set<std::string>>{
                       {"Upper plate/Top face", "Bolt M12 with nut/Head underside"},
                       {"Upper plate/Bottom face", "Lower plate/Top face"},
                       {"Lower plate/Bottom face", "Bolt M12 with nut/Nut face"},
                       {"Bolt M12 with nut/Shank", "Upper plate/Bolt hole"}}));
  for (const Json& p : pairs) {
    const double gap = p.at("gap");
    EXPECT_LE(gap, kelfea_search::kClearance);
    EXPECT_GT(p.at("area").get<double>(), 0.0);
    // Only masters are looked at, so the shank has to be the master of its pair: as slave, its gap
    // of 0.0005 would meet the exact 0 expected of the others.
    if (Label(p.at("master")).find("Shank") != std::string::npos)
      EXPECT_NEAR(gap, 0.0005, 0.00001);
    else
      EXPECT_EQ(gap, 0.0);
  }
  pugi::xml_document doc;
  // Without --ascii the arrays are base64 data, so this asks only for well-formed XML.
  EXPECT_TRUE(doc.load_file(vtu.c_str()));

  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile(example);
  KELIFeaPrdOccurrence_var occurrence;
  model->Product()->GetPrdOccurrence(occurrence);
  ZUMIPLMNavOccurrence_var plm;
  occurrence->GetPLMOccurrence(plm);
  KELIFeaFEMRepManager_var noManager;
  ZUMListValKELIFeaPrdOccurrence_var noOccurrences;
  ZUMListValKELIFeaMeshPart_var noMeshParts;
  kelfea_search::Engine engine;
  ASSERT_EQ(kelfea_search::Search(engine, plm, noManager, noOccurrences, noMeshParts), S_OK);
  // Asserted, because the loop below uses the engine's count to index the JSON pairs.
  ASSERT_EQ(engine->GetNumberOfContacts(), static_cast<int>(pairs.size()));
  auto label = [](ZUMFmtListOfPath& iPaths) {
    // Path lists count from 1. The raw pointer is released only after the surface handle has been
    // built from it, so the object is still held when its names are read.
    ZUMBaseUnknown* target = iPaths[1]->GetTargetObject(0);
    KELIFeaSurface_var surface(target);
    target->Release();
    KELIFeaPart_var part;
    surface->GetPart(part);
    return part->GetName().str() + "/" + surface->GetName().str();
  };
  // The engine counts from 1 and the JSON array from 0, so interaction 1 is compared with
  // pairs[0].
  for (int i = 1; i <= engine->GetNumberOfContacts(); ++i) {
    KELFeaInteractionCandidate* candidate = engine->GetInteraction(i);
    ZUMFmtListOfPath master(0), slave(0);
    candidate->GetMasterSupports(master);
    candidate->GetSlaveSupports(slave);
    const Json& p = pairs[static_cast<size_t>(i - 1)];
    EXPECT_EQ(label(master), Label(p.at("master")));
    EXPECT_EQ(label(slave), Label(p.at("slave")));
    // Compared without tolerance: the JSON has to carry enough digits to give back the same
    // double.
    EXPECT_EQ(candidate->gap, p.at("gap").get<double>());
    EXPECT_EQ(candidate->area, p.at("area").get<double>());
  }
}

// A block pressed 0.2 into the base (each face behind the other, nothing between them): with a
// clearance of 1 an interference fit, listed with its depth, counted and named in a warning;
// the block that touches stays an ordinary pair.
TEST_F(ContactsCommandTest, ReportsInterferenceFitsAsSuch) {
  const fs::path json = dir_ / "pairs.json";
  ToolRun run =
      Tool({SourcePath("tests/tool/data/press-fit.json"), "--clearance", "1", "-o", json.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "3 surfaces with a mesh (6 triangles), clearance 1 m, minimum facing angle "
            "2.2 rad\n"
            "pairs found: 2 (1 interference fit)\n"
            "  1. Base/Top <-> Touching block/Bottom  gap 0  common area 4\n"
            "  2. Base/Top <-> Pressed block/Bottom  interference 0.2  common area 4\n");
  EXPECT_EQ(run.err,
            "kelfea contacts: not closed, so their open pieces were not checked for orientation: "
            "Base, Touching block, Pressed block\n"
            "kelfea contacts: surfaces 'Base/Top' and 'Pressed block/Bottom' overlap by 0.2 (an "
            "interference fit)\n");
  const Json listed = Json::parse(ReadText(json));
  EXPECT_EQ(listed.at("interferencePairs"), 1);
  const Json& pairs = listed.at("pairs");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].at("interference"), 0.0);
  EXPECT_EQ(pairs[0].at("gap"), 0.0);
  EXPECT_NEAR(pairs[1].at("interference").get<double>(), 0.2, 1e-7);
  EXPECT_EQ(pairs[1].at("gap").get<double>(), -pairs[1].at("interference").get<double>());

  // Within the default clearance of 0.001 the block lies too deep: no pair, no warning.
  run = Tool({SourcePath("tests/tool/data/press-fit.json")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("pairs found: 1\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("interference"), std::string::npos) << run.err;
}

// A model without meshes is searched and nothing is found; the grid is empty but well formed.
TEST_F(ContactsCommandTest, ModelWithoutMeshesHasNoPairs) {
  const fs::path json = dir_ / "pairs.json", vtu = dir_ / "pairs.vtu";
  ToolRun run = Tool(
      {SourcePath("tests/tool/data/no-meshes.json"), "-o", json.string(), "--vtk", vtu.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("0 surfaces with a mesh (0 triangles)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("pairs found: 0\n"), std::string::npos) << run.out;
  // With nothing found the key must still be there and hold an empty array, not null.
  EXPECT_EQ(Json::parse(ReadText(json)).at("pairs"), Json::array());
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(vtu.c_str()));
  pugi::xml_node piece = doc.child("VTKFile").child("UnstructuredGrid").child("Piece");
  EXPECT_EQ(piece.attribute("NumberOfCells").as_int(), 0);
  EXPECT_TRUE(Values(Array(piece.child("CellData"), "pair")).empty());
}

// With --progress the search reports as it goes, up to the end; a short search without it says
// nothing on stderr (the other tests check that).
TEST_F(ContactsCommandTest, ReportsProgressOnRequest) {
  ToolRun run = Tool({SourcePath("tests/tool/data/blocks.json"), "--progress"});
  ASSERT_EQ(run.status, 0) << run.err;
  // After what the orientation check says, before the search.
  const std::string first =
      "kelfea contacts: not closed, so their open pieces were not checked for orientation: "
      "Base, Touching block, Near block, Far block, Wall\n"
      "kelfea contacts: searching, 0% done\n";
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(run.err.rfind(first, 0), 0u) << run.err;
  const std::string last = "kelfea contacts: searching, 100% done\n";
  // On a shorter text the subtraction below would wrap round and substr would throw.
  ASSERT_GE(run.err.size(), last.size());
  EXPECT_EQ(run.err.substr(run.err.size() - last.size()), last) << run.err;
}

// The arguments are kept unexpanded because the cases are built when the tests are registered,
// before a test has its folder.
struct BadInput {
  const char* name;
  std::vector<std::string> args;  // "$DIR": the test's folder
  const char* message;            // a part of stderr
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of BadInput;
// failures then show the case's name.
void PrintTo(const BadInput& iCase, std::ostream* oStream) {
  *oStream << iCase.name;
}

class ContactsBadInputTest : public ContactsCommandTest,
                             public ::testing::WithParamInterface<BadInput> {};

// Bad arguments, models that do not load and outputs that cannot be written: exit status 2 and
// the reason on stderr.
TEST_P(ContactsBadInputTest, ExitsWithTwoAndSaysWhy) {
  std::vector<std::string> args;
  for (std::string arg : GetParam().args) {
    // "$DIR/none.json" loses its first 4 characters and gets the folder in front;
    // "data/blocks.json" becomes tests/tool/data/blocks.json in the sources. Options such as "-o"
    // pass unchanged.
    if (arg.rfind("$DIR", 0) == 0)
      arg = dir_.string() + arg.substr(4);
    else if (arg.rfind("data/", 0) == 0)
      arg = SourcePath("tests/tool/" + arg);
    args.push_back(arg);
  }
  ToolRun run = Tool(args);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

// The names become parts of test names, so they must be unique and hold only letters, digits and
// underscores. The unwritable cases name a folder that is never made, which fails whatever rights
// the user has.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContactsBadInputTest,
    ::testing::Values(BadInput{"NoModel", {}, "usage: kelfea contacts MODEL.json|ASSEMBLY.step"},
                      BadInput{"TwoModels", {"data/blocks.json", "data/no-meshes.json"}, "usage:"},
                      BadInput{"UnknownOption", {"data/blocks.json", "--stl"}, "usage:"},
                      BadInput{"OutputWithoutFile", {"data/blocks.json", "-o"}, "usage:"},
                      BadInput{"MissingModel", {"$DIR/none.json"}, "cannot open"},
                      BadInput{
                          "BadMesh",
                          {"data/bad-mesh.json"},
                          "/parts/0/surfaces/0/mesh/triangles/2: vertex index 3 is outside 0..2"},
                      BadInput{"UnwritableJson",
                               {"data/no-meshes.json", "-o", "$DIR/missing/pairs.json"},
                               "kelfea contacts: cannot write"},
                      BadInput{"UnwritableGrid",
                               {"data/no-meshes.json", "--vtk", "$DIR/missing/pairs.vtu"},
                               "kelfea contacts: cannot write"}),
    [](const ::testing::TestParamInfo<BadInput>& iInfo) { return std::string(iInfo.param.name); });

TEST_F(ContactsCommandTest, HelpListsTheCommand) {
  // Tool would put "contacts" in front, so the runner is called directly.
  const ToolRun help = KELFeaRunTool({"--help"}, dir_);
  ASSERT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("kelfea contacts MODEL.json|ASSEMBLY.step [-o OUT.json] [--vtk OUT.vtu]"),
            std::string::npos)
      << help.out;
}

}  // namespace
