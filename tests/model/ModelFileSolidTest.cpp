// Parts whose geometry file is a volume mesh: what loading makes of it, what saving keeps, and
// the saves that cannot be made consistently.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KELFeaModel.h"
#include "KELFeaModelSearch.h"
#include "KELFeaTestFixture.h"
#include "KELFeaToolRun.h"

namespace {

namespace fs = std::filesystem;

// Two tetrahedra on a common face; "Bottom" and "Back" are faces of the first, "Outer" two faces
// of the second.
const char* const kBlock = R"($MeshFormat
4.1 0 8
$EndMeshFormat
$PhysicalNames
4
2 1 "Bottom"
2 2 "Back"
2 3 "Outer"
3 4 "Block"
$EndPhysicalNames
$Entities
0 0 3 1
1 0 0 0 1 1 0 1 1 0
2 0 0 0 1 0 1 1 2 0
3 0 0 0 1 1 1 1 3 0
1 0 0 0 1 1 1 1 4 3 1 2 3
$EndEntities
$Nodes
1 5 1 5
3 1 0 5
1
2
3
4
5
0 0 0
1 0 0
0 1 0
0 0 1
1 1 1
$EndNodes
$Elements
4 6 1 6
2 1 2 1
1 1 2 3
2 2 2 1
2 1 2 4
2 3 2 2
3 3 4 5
4 2 4 5
3 1 4 2
5 1 2 3 4
6 2 3 4 5
$EndElements
)";

// Returns iText with the lines numbered in iEdits replaced, counting from 1. An empty replacement
// leaves a blank line rather than removing one, so later lines keep the numbers that load errors
// quote. A number past the end has no effect.
std::string Edited(const std::string& iText, const std::map<int, std::string>& iEdits) {
  std::istringstream in(iText);
  std::string out;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    const auto it = iEdits.find(++number);
    out += (it != iEdits.end() ? it->second : line) + "\n";
  }
  return out;
}

void WriteFile(const fs::path& iPath, const std::string& iText) {
  // The stream is a temporary, closed at the end of this statement, so the file can be loaded
  // straight after. Binary mode keeps newlines as given, which the byte comparisons depend on.
  std::ofstream(iPath, std::ios::binary | std::ios::trunc) << iText;
}

// Gives the bytes unconverted. A file that cannot be opened reads as an empty string, so a
// comparison with expected text fails instead of throwing.
std::string ReadFile(const fs::path& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A part "Block" of the volume mesh iGeometry listing iSurfaces, and a part "Plate" of one
// inline triangle.
std::string ModelText(const std::string& iGeometry, const std::vector<std::string>& iSurfaces) {
  // Ids follow the position, surf-1 onwards, and "Plate" uses surf-9, so up to eight surfaces can
  // be listed without a clash. An empty list gives an empty JSON array.
  std::string surfaces;
  for (size_t i = 0; i < iSurfaces.size(); ++i)
    surfaces += std::string(i == 0 ? "" : ", ") + R"({"id": "surf-)" + std::to_string(i + 1) +
                R"(", "name": ")" + iSurfaces[i] + R"("})";
  // The geometry name and the surface names go in unescaped and must therefore need no JSON
  // escaping. The surfaces of "Block" carry no mesh of their own, since theirs comes from the
  // geometry file, while "Top" holds its triangle inline.
  return R"({"format": "kelfea-model", "version": 1, "parts": [
  {"id": "part-1", "name": "Block", "geometry": ")" +
         iGeometry + R"(", "surfaces": [)" + surfaces + R"(]},
  {"id": "part-2", "name": "Plate", "surfaces": [{"id": "surf-9", "name": "Top",
   "mesh": {"vertices": [0, 0, 2, 1, 0, 2, 0, 1, 2], "triangles": [0, 1, 2]}}]}],
 "sequences": [], "currentSequence": null})";
}

class ModelFileSolidTest : public KELFeaTest {
 protected:
  void SetUp() override {
    KELFeaTest::SetUp();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep tests that run at the same time in separate folders.
    // Clearing the folder first removes what an interrupted run with the same id may have left.
    dir_ = fs::path(::testing::TempDir()) /
           (std::string("kelfea-solid-") + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "geometry");
    fs::create_directories(dir_ / "out");
    WriteFile(dir_ / "geometry" / "block.msh", kBlock);
    // The order is the reverse of the mesh file's and "Back" is left out, so a loader that copied
    // the file's own list of surfaces would be noticed.
    WriteFile(dir_ / "model.json", ModelText("geometry/block.msh", {"Outer", "Bottom"}));
  }
  void TearDown() override {
    fs::remove_all(dir_);
    KELFeaTest::TearDown();
  }

  // iIndex counts from 1, as the product's list does, whereas the /parts/ indices in messages
  // count from 0: Part(model, 2) is /parts/1.
  static KELIFeaPart_var Part(const KELFeaModel& iModel, int iIndex) {
    ZUMListValKELIFeaPart_var parts;
    iModel.Product()->ListParts(parts);
    return parts[iIndex];
  }
  // Copies the list, which counts from 1, into a vector that counts from 0, so the same index
  // serves for the part's surfaces and for those of its volume mesh.
  static std::vector<KELIFeaSurface_var> Surfaces(const KELIFeaPart_var& iPart) {
    ZUMListValKELIFeaSurface_var list;
    iPart->ListSurfaces(list);
    std::vector<KELIFeaSurface_var> surfaces;
    for (int i = 1; i <= list.Size(); ++i)
      surfaces.push_back(list[i]);
    return surfaces;
  }
  // Returns null for a part without a volume mesh. Looking it up with find adds no entry to the
  // map, which the tests that count its entries need.
  static std::shared_ptr<const KELFeaSolidMesh> Solid(const KELFeaModel& iModel,
                                                      const KELIFeaPart_var& iPart) {
    const auto found = iModel.Analysis().solids.find(KELFeaModel::IdOf(iPart));
    return found == iModel.Analysis().solids.end() ? nullptr : found->second;
  }

  fs::path dir_;
};

// The part keeps the file's surfaces in its own order and none else; each surface's triangles
// are its element faces, corner for corner, outward.
TEST_F(ModelFileSolidTest, LoadingGivesThePartItsVolumeMeshAndItsSurfacesTheElementFaces) {
  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile((dir_ / "model.json").string());
  EXPECT_TRUE(model->Journal().empty());
  ASSERT_EQ(model->Analysis().solids.size(), 1u);
  const KELIFeaPart_var block = Part(*model, 1);
  const std::shared_ptr<const KELFeaSolidMesh> solid = Solid(*model, block);
  ASSERT_NE(solid, nullptr);
  EXPECT_EQ(solid->nodesPerElement, 4);
  EXPECT_EQ(solid->ElementCount(), 2);
  EXPECT_EQ(solid->NodeCount(), 5);
  ASSERT_EQ(solid->surfaces.size(), 2u);
  EXPECT_EQ(solid->surfaces[0].name, "Outer");
  // The numbers run four to an element: 6 and 7 are faces 2 and 3 of the second tetrahedron (4 * 1
  // + 2 and 4 * 1 + 3), and 0 is the first face of the first.
  EXPECT_EQ(solid->surfaces[0].faces, (std::vector<int64_t>{6, 7}));
  EXPECT_EQ(solid->surfaces[1].name, "Bottom");
  EXPECT_EQ(solid->surfaces[1].faces, (std::vector<int64_t>{0}));

  const std::vector<KELIFeaSurface_var> surfaces = Surfaces(block);
  ASSERT_EQ(surfaces.size(), 2u);
  for (size_t j = 0; j < surfaces.size(); ++j) {
    KELFeaTriangleMesh mesh;
    ASSERT_EQ(KELIFeaSurfaceMesh_var(surfaces[j])->GetMesh(mesh), S_OK);
    const KELFeaTriangleMesh faces = solid->SurfaceTriangles(j);
    EXPECT_EQ(mesh.vertices, faces.vertices);
    EXPECT_EQ(mesh.triangles, faces.triangles);
  }
  // Face 0 of the first element, corners 1-3-2: counter-clockwise seen from below.
  KELFeaTriangleMesh bottom;
  KELIFeaSurfaceMesh_var(surfaces[1])->GetMesh(bottom);
  // The mesh file lists this triangle as 1 2 3, so loading has turned it round. Its edges (0, 1,
  // 0) and (1, 0, 0) have the cross product (0, 0, -1), which points away from node 4 above.
  // Vertices are numbered afresh within the surface.
  EXPECT_EQ(bottom.vertices, (std::vector<double>{0, 0, 0, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(bottom.triangles, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(Solid(*model, Part(*model, 2)), nullptr);
}

// Saves refer to the mesh file: beside the input by the name it was loaded with (the canonical
// text comes back byte for byte), elsewhere by a name that finds it from there; a text that comes
// from no folder names it absolutely, and reads back to the same volume mesh.
TEST_F(ModelFileSolidTest, SavesKeepReferringToTheMeshFile) {
  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile((dir_ / "model.json").string());
  const fs::path saved = dir_ / "saved.json";
  KELFeaSaveModelFile(*model, saved.string());
  const std::string text = ReadFile(saved);
  // The surfaces are written with id and name alone, since their triangles can be taken from the
  // mesh file again. The pattern also fixes the order of the members and the indentation.
  EXPECT_NE(text.find(R"("name": "Block",
      "geometry": "geometry/block.msh",
      "surfaces": [
        {"id": "surf-1", "name": "Outer"},
        {"id": "surf-2", "name": "Bottom"}
      ]
)"),
            std::string::npos)
      << text;
  // An empty list means that this save has no geometry file of its own to write: the mesh file
  // already exists and is merely referred to.
  EXPECT_TRUE(KELFeaModelGeometryOutputs(*model, saved.string()).empty());
  std::unique_ptr<KELFeaModel> again = KELFeaLoadModelFile(saved.string());
  KELFeaSaveModelFile(*again, (dir_ / "again.json").string());
  EXPECT_EQ(ReadFile(dir_ / "again.json"), text);
  EXPECT_EQ(Solid(*again, Part(*again, 1))->elements, Solid(*model, Part(*model, 1))->elements);

  // The same model goes to a second folder, so the relative name has to be worked out from the
  // target of the save and not kept from loading.
  KELFeaSaveModelFile(*model, (dir_ / "out" / "moved.json").string());
  EXPECT_NE(ReadFile(dir_ / "out" / "moved.json").find(R"("geometry": "../geometry/block.msh")"),
            std::string::npos);

  const std::string absolute = fs::absolute(dir_ / "geometry" / "block.msh").string();
  const std::string serialized = KELFeaSerializeModel(*model);
  EXPECT_NE(serialized.find("\"geometry\": \"" + absolute + "\""), std::string::npos) << serialized;
  KELFeaSaveOptions inlined;
  // Asking for inline geometry does not put the volume mesh into the text. The part still names
  // its mesh file, now absolutely, which makes the result equal to the serialized text.
  inlined.inlineGeometry = true;
  KELFeaSaveModelFile(*model, (dir_ / "inline.json").string(), inlined);
  EXPECT_EQ(ReadFile(dir_ / "inline.json"), serialized);
  std::unique_ptr<KELFeaModel> parsed = KELFeaParseModel(serialized);
  // Parsing has no folder to start from, so this works because the name in the text is absolute;
  // equal nodes show that the same mesh file was found.
  EXPECT_EQ(Solid(*parsed, Part(*parsed, 1))->nodes, Solid(*model, Part(*model, 1))->nodes);
}

// The file a save refers to is one that the ecosystem's mesh reader opens, with the tetrahedra
// and the surfaces' groups by name.
TEST_F(ModelFileSolidTest, TheMeshFileASaveKeepsReadsInMeshio) {
  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile((dir_ / "model.json").string());
  KELFeaSaveModelFile(*model, (dir_ / "out" / "moved.json").string());
  // Spelled as the saved model refers to it, from its own folder up through "..", so the reader
  // opens the file by way of the reference.
  const fs::path kept = dir_ / "out" / "../geometry/block.msh";
  const fs::path script = dir_ / "read.py";
  // Exit status 3 is set apart for a missing meshio. Cells are summed by type because meshio may
  // return several blocks of one type, here one for each surface group.
  WriteFile(script,
            "import sys\n"
            "try:\n"
            "    import meshio\n"
            "except ImportError:\n"
            "    sys.exit(3)\n"
            "m = meshio.read(sys.argv[1])\n"
            "cells = {c.type: 0 for c in m.cells}\n"
            "for c in m.cells:\n"
            "    cells[c.type] += len(c.data)\n"
            "print(len(m.points), sorted(cells.items()), sorted(m.field_data))\n");
  // Debian's Python, which has meshio (python3-meshio), unless KELFEA_PYTHON names another.
  const char* python = std::getenv("KELFEA_PYTHON");
  const std::string command = std::string(python != nullptr ? python : "/usr/bin/python3") + " '" +
                              script.string() + "' '" + kept.string() + "' > '" +
                              (dir_ / "read.out").string() + "'";
  // std::system returns a wait status, not the exit code, so 3 has to be taken out with
  // WEXITSTATUS. It is tested first to give a missing module its own explanation; the check
  // against 0 then catches other exits and death by a signal.
  const int status = std::system(command.c_str());
  ASSERT_NE(WEXITSTATUS(status), 3) << "no meshio for the Python (Debian's python3-meshio, which "
                                       "tools/bootstrap.sh installs; KELFEA_PYTHON names another)";
  ASSERT_EQ(status, 0) << ReadFile(dir_ / "read.out");
  // The reader may say more on the way; its result is the last line.
  const std::string out = ReadFile(dir_ / "read.out");
  // Four triangles are one for "Bottom", one for "Back" and two for "Outer". The names are sorted,
  // and the volume's group "Block" is among them.
  const std::string read =
      "5 [('tetra', 2), ('triangle', 4)] ['Back', 'Block', 'Bottom', 'Outer']\n";
  // The length is compared first because the subtraction is unsigned and would wrap round on a
  // shorter output. The newline in front makes sure that the result is a whole line and not the
  // tail of one.
  EXPECT_TRUE(out == read ||
              (out.size() > read.size() && out.substr(out.size() - read.size() - 1) == "\n" + read))
      << out;
}

// A save that would write a part's surfaces and its volume mesh apart is refused, naming the
// part, and leaves the target as it was; so is one of a volume mesh that is no file's.
TEST_F(ModelFileSolidTest, SavesThatWouldSplitSurfacesFromTheVolumeMeshAreRefused) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each works on the
    // freshly loaded model it is given.
    void (*change)(KELFeaModel&);
    const char* what;
  };
  const std::vector<Case> cases = {
      {"a surface's mesh changed",
       [](KELFeaModel& ioModel) {
         KELFeaTriangleMesh mesh;
         mesh.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
         mesh.triangles = {0, 2, 1};
         KELIFeaSurfaceMesh_var(Surfaces(Part(ioModel, 1))[0])->SetMesh(mesh);
       },
       "/parts/0: the part \"Block\" has a volume mesh, and the meshes of its surfaces changed "
       "since it was loaded from \"geometry/block.msh\": saved, its surfaces would no longer be "
       "the faces of its elements"},
      {"a surface made since",
       [](KELFeaModel& ioModel) { KELFeaModelBuilder(ioModel).Surface(Part(ioModel, 1), "Lid"); },
       "/parts/0: the part \"Block\" has a volume mesh, and the meshes of its surfaces changed "
       "since it was loaded from \"geometry/block.msh\": saved, its surfaces would no longer be "
       "the faces of its elements"},
      {"another volume mesh",
       [](KELFeaModel& ioModel) {
         auto& solid = ioModel.Analysis().solids[KELFeaModel::IdOf(Part(ioModel, 1))];
         // The copy has the same contents and is refused all the same: what counts is that the
         // part still holds the very object loaded from its file, not an equal one.
         solid = std::make_shared<const KELFeaSolidMesh>(*solid);
       },
       "/parts/0: the part \"Block\" has a volume mesh that is not the one of its geometry file: "
       "a model file refers to a volume mesh in the mesh file it was loaded from and holds no "
       "other"},
      {"a volume mesh of a part without a mesh file",
       [](KELFeaModel& ioModel) {
         // "Plate" has no geometry file, so a model file would have nothing to refer to for this
         // mesh, although the same mesh is in order for "Block".
         ioModel.Analysis().solids[KELFeaModel::IdOf(Part(ioModel, 2))] =
             ioModel.Analysis().solids[KELFeaModel::IdOf(Part(ioModel, 1))];
       },
       "/parts/1: the part \"Plate\" has a volume mesh that is not the one of its geometry file: "
       "a model file refers to a volume mesh in the mesh file it was loaded from and holds no "
       "other"},
  };
  const fs::path target = dir_ / "target.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target is written anew and the model loaded anew for each case, so neither a changed
    // file nor a changed model carries over into the next.
    WriteFile(target, "before\n");
    std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile((dir_ / "model.json").string());
    c.change(*model);
    // Both ways of saving must refuse with the same words. They run on one model, so the first
    // refusal must also leave the reason for the second in place.
    for (bool serialize : {false, true}) {
      try {
        if (serialize)
          KELFeaSerializeModel(*model);
        else
          KELFeaSaveModelFile(*model, target.string());
        ADD_FAILURE() << (serialize ? "serialized" : "saved");
      } catch (const KELFeaModelFileError& e) {
        EXPECT_EQ(e.what(), std::string(c.what));
        // The pointer is the part of the message before its first colon, "/parts/0" for instance;
        // later colons belong to the wording.
        EXPECT_EQ(e.pointer, std::string(c.what).substr(0, std::string(c.what).find(':')));
      }
    }
    EXPECT_EQ(ReadFile(target), "before\n");
  }
  // Without its volume mesh the part saves as any other: its changed meshes inline.
  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile((dir_ / "model.json").string());
  KELFeaTriangleMesh mesh;
  mesh.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  mesh.triangles = {0, 2, 1};
  KELIFeaSurfaceMesh_var(Surfaces(Part(*model, 1))[0])->SetMesh(mesh);
  // Dropping the volume mesh removes the conflict: the changed triangles no longer have to match
  // element faces, so they can be written into the model file.
  model->Analysis().solids.clear();
  KELFeaSaveModelFile(*model, target.string());
  const std::string text = ReadFile(target);
  // The word must be missing from the whole text, since a leftover reference to the mesh file
  // would bring back the old surfaces on loading.
  EXPECT_EQ(text.find("geometry"), std::string::npos) << text;
  EXPECT_TRUE(KELFeaParseModel(text)->Analysis().solids.empty());
}

TEST_F(ModelFileSolidTest, AMeshFileThatDoesNotFitThePartIsALoadErrorAtItsPlace) {
  WriteFile(dir_ / "geometry" / "bad.msh", Edited(kBlock, {{42, "5 1 3 2 4"}}));
  // Lowers the count of named groups to 1 and blanks the three surface names, which leaves "Block"
  // as the one group. The tetrahedra stay, so the volume mesh itself can still be read.
  WriteFile(dir_ / "geometry" / "bare.msh", Edited(kBlock, {{5, "1"}, {6, ""}, {7, ""}, {8, ""}}));
  struct Case {
    std::string geometry;
    std::vector<std::string> surfaces;
    std::string what;
  };
  // The place tells what is at fault: the geometry member when the file cannot be read or has no
  // surfaces, the name of a surface when that one is missing or repeated. Known names are listed
  // in the file's order, and a repeat also gives the place of the first.
  const std::vector<Case> cases = {
      {"geometry/bad.msh",
       {"Outer"},
       "/parts/0/geometry: cannot read the geometry file \"geometry/bad.msh\": line 42: the "
       "tetrahedron 5 is inside out (its corners give a negative volume)"},
      {"geometry/none.msh",
       {"Outer"},
       "/parts/0/geometry: cannot read the geometry file \"geometry/none.msh\": cannot open: No "
       "such file or directory"},
      {"geometry/bare.msh",
       {"Outer"},
       "/parts/0/geometry: the geometry file \"geometry/bare.msh\" has no surfaces"},
      {"geometry/block.msh",
       {"Outer", "Lid"},
       "/parts/0/surfaces/1/name: the geometry file \"geometry/block.msh\" has no surface named "
       "\"Lid\" (it has \"Bottom\", \"Back\", \"Outer\")"},
      {"geometry/block.msh",
       {"Outer", "Outer"},
       "/parts/0/surfaces/1/name: a second surface named \"Outer\" in a part with a geometry file "
       "(first at /parts/0/surfaces/0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.geometry);
    // Written beside the geometry folder, because the relative names of the cases are looked up
    // from the folder of the model file.
    WriteFile(dir_ / "case.json", ModelText(c.geometry, c.surfaces));
    try {
      KELFeaLoadModelFile((dir_ / "case.json").string());
      ADD_FAILURE() << "loaded";
    } catch (const KELFeaModelFileError& e) {
      EXPECT_EQ(e.what(), c.what);
      EXPECT_EQ(e.pointer, c.what.substr(0, c.what.find(':')));
    }
  }
  // A part without surfaces asks nothing of its file's surfaces, but the volume mesh is its own.
  WriteFile(dir_ / "case.json", ModelText("geometry/bare.msh", {}));
  // The same bare file was refused above when "Outer" was asked of it. The single entry belongs to
  // "Block", as "Plate" has no geometry file.
  EXPECT_EQ(KELFeaLoadModelFile((dir_ / "case.json").string())->Analysis().solids.size(), 1u);
}

TEST_F(ModelFileSolidTest, ShowPrintsTheVolumeMeshOfEachPartThatHasOne) {
  const KELFeaToolResult shown = KELFeaRunTool({"show", (dir_ / "model.json").string()}, dir_);
  EXPECT_EQ(shown.status, 0) << shown.err;
  // One pattern over four lines checks their order and that nothing stands between them. It covers
  // the singular and plural forms as well, and that "Plate" has no note of a volume mesh.
  EXPECT_NE(shown.out.find("  Block: 2 surfaces, volume mesh: tet4, 2 elements, 5 nodes\n"
                           "    Outer                        2 triangles\n"
                           "    Bottom                       1 triangle\n"
                           "  Plate: 1 surface\n"),
            std::string::npos)
      << shown.out;
}

}  // namespace
