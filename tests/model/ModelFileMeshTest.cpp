// Surface meshes in model files: inline meshes, part geometry files, and what saving makes of
// them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KELFeaModel.h"
#include "KELFeaModelSearch.h"
#include "KELFeaTestFixture.h"

namespace {

namespace fs = std::filesystem;

std::string SourcePath(const std::string& iRelative) {
  const char* dir = std::getenv("KELFEA_SOURCE_DIR");
  return dir == nullptr ? iRelative : std::string(dir) + "/" + iRelative;
}

void WriteFile(const fs::path& iPath, const std::string& iText) {
  std::ofstream out(iPath, std::ios::binary | std::ios::trunc);
  out << iText;
}

// The surfaces of a model, "PART/SURFACE" with their meshes, in product order.
std::vector<std::pair<std::string, KELFeaTriangleMesh>> Meshes(const KELFeaModel& iModel) {
  std::vector<std::pair<std::string, KELFeaTriangleMesh>> out;
  ZUMListValKELIFeaPart_var parts;
  iModel.Product()->ListParts(parts);
  for (int p = 1; p <= parts.Size(); ++p) {
    ZUMListValKELIFeaSurface_var surfaces;
    parts[p]->ListSurfaces(surfaces);
    for (int s = 1; s <= surfaces.Size(); ++s) {
      KELFeaTriangleMesh mesh;
      KELIFeaSurfaceMesh_var(surfaces[s])->GetMesh(mesh);
      out.emplace_back(parts[p]->GetName().str() + "/" + surfaces[s]->GetName().str(), mesh);
    }
  }
  return out;
}

KELFeaTriangleMesh Mesh(std::vector<double> iVertices, std::vector<int32_t> iTriangles) {
  KELFeaTriangleMesh mesh;
  mesh.vertices = std::move(iVertices);
  mesh.triangles = std::move(iTriangles);
  return mesh;
}

bool Same(const KELFeaTriangleMesh& a, const KELFeaTriangleMesh& b) {
  return a.vertices == b.vertices && a.triangles == b.triangles;
}

// A square of two triangles facing +z, at height iZ.
KELFeaTriangleMesh Square(double iZ) {
  return Mesh({0, 0, iZ, 1, 0, iZ, 1, 1, iZ, 0, 1, iZ}, {0, 1, 2, 0, 2, 3});
}

// Files of one test in a folder of their own, gone afterwards.
class ModelFileMeshTest : public KELFeaTest {
 protected:
  void SetUp() override {
    KELFeaTest::SetUp();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps runs of the suite at the same time (other build trees) apart.
    std::string leaf = std::string("kelfea-mesh-") + std::to_string(::getpid()) + "-" +
                       info->test_suite_name() + "-" + info->name();
    for (char& c : leaf)
      c = c == '/' ? '-' : c;
    dir_ = fs::path(::testing::TempDir()) / leaf;
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "geometry");
    // Two groups that the model names, one that it does not, and a group in two pieces.
    WriteFile(dir_ / "geometry" / "plate.obj",
              "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\nv 0 0 0\nv 1 0 0\n"
              "g Top\nf 1 2 3 4\ng Bottom\nf 5 3 6\ng Side\nf 1 5 6\ng Top\nf 1 3 5\n");
    WriteFile(dir_ / "geometry" / "bolt.stl",
              "solid Head\nfacet normal 0 0 -1\nouter loop\nvertex 0 0 1\nvertex 0 1 1\n"
              "vertex 1 0 1\nendloop\nendfacet\nendsolid Head\n"
              "solid Head\nfacet normal 0 0 -1\nouter loop\nvertex 2 2 1\nvertex 2 3 1\n"
              "vertex 3 2 1\nendloop\nendfacet\nendsolid Head\n");
    WriteFile(dir_ / "geometry" / "broken.obj", "v 0 0\nf 1 1 1\n");
    WriteFile(dir_ / "geometry" / "plate.step", "not a mesh\n");
    WriteFile(dir_ / "geometry" / "empty.obj", "");
    WriteFile(dir_ / "geometry" / "comments.obj", "# no faces\nv 0 0 0\n");
    WriteFile(dir_ / "geometry" / "odd.obj",
              "v 0 0 0\nv 1 0 0\nv 0 1 0\ng \xff\x01Lid\x7f\nf 1 2 3\n");
    fs::create_directories(dir_ / "geometry" / "folder.obj");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    KELFeaTest::TearDown();
  }

  // A model file whose parts are iParts (JSON objects), without cm-sequences.
  static std::string ModelText(const std::string& iParts) {
    return R"({"format": "kelfea-model", "version": 1, "parts": [)" + iParts +
           R"(], "sequences": [], "currentSequence": null})";
  }

  fs::path dir_;
};

// Every mesh the model holds is saved inline; small lists stay on one line, longer ones take a
// vertex or triangle to a line. The saved text loads back to the same meshes and the same text.
TEST_F(ModelFileMeshTest, InlineMeshesSurviveSaveAndLoad) {
  KELFeaModel model;
  KELFeaModelBuilder b(model);
  KELIFeaPart_var plate = b.Part("Plate");
  KELIFeaSurface_var top = b.Surface(plate, "Top"), bare = b.Surface(plate, "Bare");
  KELIFeaSurface_var tiny = b.Surface(b.Part("Pin"), "Tip");
  ASSERT_EQ(KELIFeaSurfaceMesh_var(top)->SetMesh(Square(0.123456789)), S_OK);
  ASSERT_EQ(
      KELIFeaSurfaceMesh_var(tiny)->SetMesh(Mesh({0, 0, 0, 1, 0, 0, 0, 1e-300, 0}, {0, 1, 2})),
      S_OK);
  model.ClearJournal();

  const std::string text = KELFeaSerializeModel(model);
  EXPECT_NE(text.find(R"(        {
          "id": "surf-1",
          "name": "Top",
          "mesh": {
            "vertices": [
              0.0, 0.0, 0.123456789,
              1.0, 0.0, 0.123456789,
              1.0, 1.0, 0.123456789,
              0.0, 1.0, 0.123456789
            ],
            "triangles": [0, 1, 2, 0, 2, 3]
          }
        },
        {"id": "surf-2", "name": "Bare"}
)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("vertices": [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1e-300, 0.0])"),
            std::string::npos)
      << text;

  std::unique_ptr<KELFeaModel> loaded = KELFeaParseModel(text);
  EXPECT_EQ(KELFeaSerializeModel(*loaded), text);
  auto meshes = Meshes(*loaded);
  ASSERT_EQ(meshes.size(), 3u);
  EXPECT_TRUE(Same(meshes[0].second, Square(0.123456789)));
  EXPECT_EQ(meshes[1].second.VertexCount(), 0);
  EXPECT_EQ(meshes[2].second.vertices[7], 1e-300);
  EXPECT_TRUE(loaded->Journal().empty());
}

// Coordinates written as integers, an empty mesh, and one triangle to a line all read as the
// same meshes; saving gives the canonical form (an empty mesh is no mesh).
TEST_F(ModelFileMeshTest, AnyWayOfWritingAMeshSavesCanonically) {
  const std::string text = ModelText(
      R"({"id": "p", "name": "P", "surfaces": [)"
      R"({"id": "a", "name": "A", "mesh": {"triangles": [0, 1, 2.0], "vertices": [0, 0, 0, 1, 0, 0, 0, 1, 0]}},)"
      R"({"name": "B", "id": "b", "mesh": {"vertices": [], "triangles": []}}]})");
  std::unique_ptr<KELFeaModel> model = KELFeaParseModel(text);
  auto meshes = Meshes(*model);
  EXPECT_TRUE(Same(meshes[0].second, Mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2})));
  EXPECT_EQ(meshes[1].second.VertexCount(), 0);
  const std::string saved = KELFeaSerializeModel(*model);
  EXPECT_NE(saved.find(R"(
          "mesh": {
            "vertices": [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0],
            "triangles": [0, 1, 2]
          }
)"),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find(R"({"id": "b", "name": "B"})"), std::string::npos) << saved;
}

// A part's geometry file gives its surfaces their meshes by name: groups of one name are one
// surface, groups the model does not name are left out. Relative names are found from the
// model file's folder, whatever the current directory; saving writes the meshes inline.
TEST_F(ModelFileMeshTest, GeometryFilesGiveSurfacesTheirMeshesByName) {
  WriteFile(
      dir_ / "model.json",
      ModelText(
          R"({"id": "p", "name": "Plate", "geometry": "geometry/plate.obj", "surfaces": [)"
          R"({"id": "b", "name": "Bottom"}, {"id": "t", "name": "Top"}]},)"
          R"({"id": "q", "name": "Bolt", "geometry": ")" +
          (dir_ / "geometry" / "bolt.stl").string() +
          R"(", "surfaces": [{"id": "h", "name": "Head"}]},)"
          R"({"id": "r", "name": "Free", "surfaces": [{"id": "f", "name": "F"}]},)"
          // Nothing is asked of an empty file by a part without surfaces.
          R"({"id": "e", "name": "Empty", "geometry": "geometry/empty.obj", "surfaces": []})"));
  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile((dir_ / "model.json").string());
  auto meshes = Meshes(*model);
  ASSERT_EQ(meshes.size(), 4u);
  EXPECT_EQ(meshes[0].first, "Plate/Bottom");
  EXPECT_TRUE(Same(meshes[0].second, Mesh({0, 0, 0, 1, 1, 1, 1, 0, 0}, {0, 1, 2})));
  // "Top": a quad split in two, then the second group of the name.
  EXPECT_TRUE(Same(meshes[1].second, Mesh({0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0},
                                          {0, 1, 2, 0, 2, 3, 0, 2, 4})));
  // Two solids named "Head": one surface of both triangles.
  EXPECT_EQ(meshes[2].second.TriangleCount(), 2);
  EXPECT_EQ(meshes[2].second.VertexCount(), 6);
  EXPECT_EQ(meshes[2].second.triangles[3], 3);
  EXPECT_EQ(meshes[3].second.VertexCount(), 0);
  EXPECT_TRUE(model->Journal().empty());

  const std::string saved = KELFeaSerializeModel(*model);
  EXPECT_EQ(saved.find("geometry"), std::string::npos);
  std::unique_ptr<KELFeaModel> again = KELFeaParseModel(saved);
  auto reloaded = Meshes(*again);
  ASSERT_EQ(reloaded.size(), meshes.size());
  for (size_t i = 0; i < meshes.size(); ++i)
    EXPECT_TRUE(Same(reloaded[i].second, meshes[i].second)) << meshes[i].first;
  EXPECT_EQ(KELFeaSerializeModel(*again), saved);
}

// Text parsed without a file has no folder: relative geometry names are found from the current
// directory (the source tree, for the tests).
TEST_F(ModelFileMeshTest, ParsedTextFindsGeometryFromTheCurrentDirectory) {
  const std::string text = ModelText(
      R"({"id": "p", "name": "Bolt", "geometry": "examples/geometry/bolt.obj", "surfaces": [)"
      R"({"id": "s", "name": "Shank"}]})");
  ASSERT_TRUE(fs::exists("examples/geometry/bolt.obj")) << "run from the source directory";
  std::unique_ptr<KELFeaModel> model = KELFeaParseModel(text);
  EXPECT_EQ(Meshes(*model)[0].second.TriangleCount(), 96);
}

// The bundled example takes its geometry from examples/geometry; apart from the meshes, saving
// gives the example's own text back.
TEST_F(ModelFileMeshTest, BundledExampleLoadsItsGeometry) {
  const std::string path = SourcePath("examples/bolted-joint.json");
  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile(path);
  auto meshes = Meshes(*model);
  ASSERT_EQ(meshes.size(), 10u);
  for (const auto& [name, mesh] : meshes)
    EXPECT_GT(mesh.TriangleCount(), 0) << name;

  std::ifstream in(path, std::ios::binary);
  std::string example, line;
  while (std::getline(in, line)) {
    if (line.find("\"geometry\": ") == std::string::npos)
      example += line + "\n";
  }
  ZUMListValKELIFeaPart_var parts;
  model->Product()->ListParts(parts);
  for (int p = 1; p <= parts.Size(); ++p) {
    ZUMListValKELIFeaSurface_var surfaces;
    parts[p]->ListSurfaces(surfaces);
    for (int s = 1; s <= surfaces.Size(); ++s)
      KELIFeaSurfaceMesh_var(surfaces[s])->SetMesh(KELFeaTriangleMesh());
  }
  EXPECT_EQ(KELFeaSerializeModel(*model), example);
}

struct MeshCase {
  const char* name;
  std::string parts;  // the "parts" list of the file; "$DIR" stands for the test's folder
  const char* pointer;
  std::string message;  // a part of what(); "$DIR" as in parts
};

void PrintTo(const MeshCase& iCase, std::ostream* oStream) {
  *oStream << iCase.name;
}

class ModelFileMeshErrorTest : public ModelFileMeshTest,
                               public ::testing::WithParamInterface<MeshCase> {};

std::string Surface(const std::string& iMesh) {
  return R"({"id": "p", "name": "P", "surfaces": [{"id": "s", "name": "S", "mesh": )" + iMesh +
         "}]}";
}
std::string Geometry(const std::string& iFile, const std::string& iSurfaces) {
  return R"({"id": "p", "name": "P", "geometry": ")" + iFile + R"(", "surfaces": [)" + iSurfaces +
         "]}";
}

// Each case fails the load with the place and the reason; nothing of the model is left.
TEST_P(ModelFileMeshErrorTest, IsRefusedNamingThePlace) {
  const MeshCase& c = GetParam();
  auto inDir = [&](std::string iText) {
    for (size_t at = iText.find("$DIR"); at != std::string::npos; at = iText.find("$DIR"))
      iText.replace(at, 4, dir_.string());
    return iText;
  };
  try {
    KELFeaParseModel(ModelText(inDir(c.parts)));
    ADD_FAILURE() << "loaded";
  } catch (const KELFeaModelFileError& e) {
    const std::string what = e.what();
    EXPECT_EQ(e.pointer, c.pointer);
    EXPECT_EQ(what.rfind(std::string(c.pointer) + ": ", 0), 0u) << what;
    EXPECT_NE(what.find(inDir(c.message)), std::string::npos) << what;
    // Whatever bytes a geometry file or its name holds, the message shows them escaped.
    EXPECT_TRUE(std::all_of(what.begin(), what.end(), [](char ch) {
      return ch >= 0x20 && ch < 0x7F;
    })) << what;
  }
}

const char* kTriangle = R"("vertices": [0, 0, 0, 1, 0, 0, 0, 1, 0])";

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelFileMeshErrorTest,
    ::testing::Values(
        MeshCase{"MeshNotAnObject", Surface("[]"), "/parts/0/surfaces/0/mesh",
                 "expected an object, found array"},
        MeshCase{"UnknownMeshField", Surface(R"({"vertices": [], "triangles": [], "normals": []})"),
                 "/parts/0/surfaces/0/mesh/normals", "unknown field \"normals\""},
        MeshCase{"MissingTriangles", Surface(R"({"vertices": []})"), "/parts/0/surfaces/0/mesh",
                 "missing field \"triangles\""},
        MeshCase{"VerticesNotAList", Surface(R"({"vertices": 3, "triangles": []})"),
                 "/parts/0/surfaces/0/mesh/vertices", "expected an array, found number"},
        MeshCase{"PartialVertex", Surface(R"({"vertices": [0, 0, 0, 1], "triangles": []})"),
                 "/parts/0/surfaces/0/mesh/vertices", "4 numbers are no whole number of vertices"},
        MeshCase{"CoordinateNotANumber", Surface(R"({"vertices": [0, 0, "1"], "triangles": []})"),
                 "/parts/0/surfaces/0/mesh/vertices/2", "expected a number, found string"},
        MeshCase{
            "PartialTriangle", Surface(std::string("{") + kTriangle + R"(, "triangles": [0, 1]})"),
            "/parts/0/surfaces/0/mesh/triangles", "2 indices are no whole number of triangles"},
        MeshCase{"IndexWithFraction",
                 Surface(std::string("{") + kTriangle + R"(, "triangles": [0, 1.5, 2]})"),
                 "/parts/0/surfaces/0/mesh/triangles/1", "expected a vertex index, found number"},
        MeshCase{"NegativeIndex",
                 Surface(std::string("{") + kTriangle + R"(, "triangles": [0, -1, 2]})"),
                 "/parts/0/surfaces/0/mesh/triangles/1",
                 "vertex index -1 is outside 0..2 (3 vertices)"},
        MeshCase{"IndexPastTheVertices",
                 Surface(std::string("{") + kTriangle + R"(, "triangles": [0, 1, 3]})"),
                 "/parts/0/surfaces/0/mesh/triangles/2",
                 "vertex index 3 is outside 0..2 (3 vertices)"},
        MeshCase{"IndexWithoutVertices", Surface(R"({"vertices": [], "triangles": [0, 0, 0]})"),
                 "/parts/0/surfaces/0/mesh/triangles/0",
                 "vertex index 0, but the mesh has no vertices"},
        MeshCase{"GeometryNotAText", R"({"id": "p", "name": "P", "geometry": 1, "surfaces": []})",
                 "/parts/0/geometry", "expected a string, found number"},
        MeshCase{"GeometryEmpty", Geometry("", ""), "/parts/0/geometry",
                 "a geometry file name must not be empty"},
        MeshCase{"GeometryMissing", Geometry("$DIR/geometry/none.obj", ""), "/parts/0/geometry",
                 "cannot read the geometry file"},
        MeshCase{"GeometryNoMeshFile", Geometry("$DIR/geometry/plate.step", ""),
                 "/parts/0/geometry", "not a mesh file (.stl, .obj)"},
        MeshCase{"GeometryMalformed", Geometry("$DIR/geometry/broken.obj", ""), "/parts/0/geometry",
                 "a vertex needs three finite numbers"},
        MeshCase{"GeometryIsADirectory",
                 Geometry("$DIR/geometry/folder.obj", R"({"id": "s", "name": "A"})"),
                 "/parts/0/geometry",
                 "/parts/0/geometry: cannot read the geometry file \"$DIR/geometry/folder.obj\": "
                 "is a directory"},
        MeshCase{
            "GeometryDirectoryWithoutExtension", Geometry("$DIR/geometry", ""), "/parts/0/geometry",
            "/parts/0/geometry: cannot read the geometry file \"$DIR/geometry\": is a directory"},
        MeshCase{
            "GeometryEmptyFile", Geometry("$DIR/geometry/empty.obj", R"({"id": "s", "name": "A"})"),
            "/parts/0/geometry",
            "/parts/0/geometry: the geometry file \"$DIR/geometry/empty.obj\" has no surfaces"},
        MeshCase{
            "GeometryWithoutFaces",
            Geometry("$DIR/geometry/comments.obj", R"({"id": "s", "name": "A"})"),
            "/parts/0/geometry",
            "/parts/0/geometry: the geometry file \"$DIR/geometry/comments.obj\" has no surfaces"},
        MeshCase{"GeometryNameWithControlCharacters",
                 Geometry("$DIR/geometry/no\\u0001ne\\u0085.obj", ""), "/parts/0/geometry",
                 "/parts/0/geometry: cannot read the geometry file "
                 "\"$DIR/geometry/no\\u0001ne\\u0085.obj\": "},
        MeshCase{"SurfaceNamesOfRawBytes",
                 Geometry("$DIR/geometry/odd.obj", R"({"id": "s", "name": "Lid"})"),
                 "/parts/0/surfaces/0/name",
                 "has no surface named \"Lid\" (it has \"\\xff\\u0001Lid\\u007f\")"},
        MeshCase{"SurfaceNotInGeometry",
                 Geometry("$DIR/geometry/plate.obj",
                          R"({"id": "t", "name": "Top"}, {"id": "s", "name": "Rim"})"),
                 "/parts/0/surfaces/1/name",
                 "has no surface named \"Rim\" (it has \"Top\", \"Bottom\", \"Side\")"},
        MeshCase{"SurfaceNamedTwiceWithGeometry",
                 Geometry("$DIR/geometry/plate.obj",
                          R"({"id": "t", "name": "Top"}, {"id": "u", "name": "Top"})"),
                 "/parts/0/surfaces/1/name",
                 "a second surface named \"Top\" in a part with a geometry file (first at "
                 "/parts/0/surfaces/0)"},
        MeshCase{
            "InlineMeshWithGeometry",
            Geometry("$DIR/geometry/plate.obj",
                     R"({"id": "t", "name": "Top", "mesh": {"vertices": [], "triangles": []}})"),
            "/parts/0/surfaces/0/mesh", "the part takes its meshes from its geometry file"}),
    [](const ::testing::TestParamInfo<MeshCase>& iInfo) { return std::string(iInfo.param.name); });

}  // namespace
