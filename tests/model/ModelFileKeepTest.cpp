// What a save keeps of the file a model was loaded from: its ids, and its geometry files where
// the meshes are still theirs.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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

std::string ReadText(const fs::path& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& iPath, const std::string& iText) {
  std::ofstream out(iPath, std::ios::binary | std::ios::trunc);
  out << iText;
}

// Every triangle of every surface as its corner points, "PART/SURFACE" first: the same shapes
// whatever the order of the vertices that a mesh file gives.
std::vector<std::pair<std::string, std::vector<std::array<double, 9>>>> Shapes(
    const KELFeaModel& iModel) {
  std::vector<std::pair<std::string, std::vector<std::array<double, 9>>>> out;
  ZUMListValKELIFeaPart_var parts;
  iModel.Product()->ListParts(parts);
  for (int p = 1; p <= parts.Size(); ++p) {
    ZUMListValKELIFeaSurface_var surfaces;
    parts[p]->ListSurfaces(surfaces);
    for (int s = 1; s <= surfaces.Size(); ++s) {
      KELFeaTriangleMesh mesh;
      KELIFeaSurfaceMesh_var(surfaces[s])->GetMesh(mesh);
      std::vector<std::array<double, 9>> triangles;
      for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
        std::array<double, 9> corners{};
        for (size_t k = 0; k < 3; ++k) {
          for (size_t c = 0; c < 3; ++c)
            corners[3 * k + c] = mesh.vertices[3 * static_cast<size_t>(mesh.triangles[t + k]) + c];
        }
        triangles.push_back(corners);
      }
      out.emplace_back(parts[p]->GetName().str() + "/" + surfaces[s]->GetName().str(),
                       std::move(triangles));
    }
  }
  return out;
}

KELIFeaSurface_var SurfaceOf(const KELFeaModel& iModel, int iPart, int iSurface) {
  ZUMListValKELIFeaPart_var parts;
  iModel.Product()->ListParts(parts);
  ZUMListValKELIFeaSurface_var surfaces;
  parts[iPart]->ListSurfaces(surfaces);
  return surfaces[iSurface];
}

// The example model and its geometry files copied into a folder of the test's own, with an
// empty folder "out" beside them; all gone afterwards.
class ModelFileKeepTest : public KELFeaTest {
 protected:
  void SetUp() override {
    KELFeaTest::SetUp();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(::testing::TempDir()) /
           ("kelfea-keep-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    fs::copy(SourcePath("examples/geometry"), dir_ / "geometry");
    fs::copy_file(SourcePath("examples/bolted-joint.json"), dir_ / "joint.json");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    KELFeaTest::TearDown();
  }

  std::string Path(const std::string& iRelative) const { return (dir_ / iRelative).string(); }

  fs::path dir_;
};

// A file the tool wrote, loaded and saved again unchanged, comes out byte for byte; saved into
// another folder, it refers to the same geometry files from there.
TEST_F(ModelFileKeepTest, AnUnchangedModelSavesAsItWasLoaded) {
  std::unique_ptr<KELFeaModel> loaded = KELFeaLoadModelFile(Path("joint.json"));
  KELFeaSaveModelFile(*loaded, Path("again.json"));
  EXPECT_EQ(ReadText(Path("again.json")), ReadText(Path("joint.json")));

  KELFeaSaveModelFile(*loaded, Path("out/moved.json"));
  const std::string moved = ReadText(Path("out/moved.json"));
  EXPECT_NE(moved.find(R"("geometry": "../geometry/upper-plate.obj")"), std::string::npos) << moved;
  EXPECT_EQ(moved.find("\"mesh\""), std::string::npos);
  std::unique_ptr<KELFeaModel> reloaded = KELFeaLoadModelFile(Path("out/moved.json"));
  EXPECT_EQ(Shapes(*reloaded), Shapes(*loaded));
  // Saved back beside the input, the references are the input's again.
  KELFeaSaveModelFile(*reloaded, Path("back.json"));
  EXPECT_EQ(ReadText(Path("back.json")), ReadText(Path("joint.json")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
}

// A part whose mesh changed refers to a new OBJ file beside the saved model, which gives back
// the changed meshes; the input's geometry file is left as it was, the other parts keep theirs.
TEST_F(ModelFileKeepTest, AChangedMeshGoesToANewGeometryFileBesideTheOutput) {
  const std::string upper = ReadText(Path("geometry/upper-plate.obj"));
  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile(Path("joint.json"));
  KELIFeaSurfaceMesh_var top(SurfaceOf(*model, 1, 1));
  KELFeaTriangleMesh mesh;
  top->GetMesh(mesh);
  // Turned over, as an orientation fix turns it, and moved by an awkward amount.
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3)
    std::swap(mesh.triangles[t + 1], mesh.triangles[t + 2]);
  for (double& v : mesh.vertices)
    v = v / 3.0 + 1e-7;
  ASSERT_EQ(top->SetMesh(mesh), S_OK);

  const std::vector<std::string> expected = {Path("out/swapped.joint.upper-plate.obj"),
                                             Path("out/swapped.joint.lower-plate.obj"),
                                             Path("out/swapped.joint.bolt.obj")};
  EXPECT_EQ(KELFeaModelGeometryOutputs(*model, Path("out/swapped.joint.json")), expected);
  KELFeaSaveModelFile(*model, Path("out/swapped.joint.json"));
  const std::string saved = ReadText(Path("out/swapped.joint.json"));
  EXPECT_NE(saved.find(R"("geometry": "swapped.joint.upper-plate.obj")"), std::string::npos)
      << saved;
  EXPECT_NE(saved.find(R"("geometry": "../geometry/lower-plate.obj")"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(expected[0]));
  EXPECT_FALSE(fs::exists(expected[1]));
  EXPECT_EQ(ReadText(Path("geometry/upper-plate.obj")), upper);

  std::unique_ptr<KELFeaModel> reloaded = KELFeaLoadModelFile(Path("out/swapped.joint.json"));
  EXPECT_EQ(Shapes(*reloaded), Shapes(*model));
  // Loaded from the new file, the mesh is that file's: saved again beside it, nothing is new.
  KELFeaSaveModelFile(*reloaded, Path("out/again.json"));
  EXPECT_EQ(ReadText(Path("out/again.json")), saved);
}

// The name of a new geometry file is never one of a file the model was loaded from: OUT.b.obj
// below is the first part's own file, so the second part's new file takes the next name.
TEST_F(ModelFileKeepTest, ANewGeometryFileNeverTakesTheNameOfAnInput) {
  fs::copy_file(dir_ / "geometry" / "bolt.obj", dir_ / "m.b.obj");
  fs::copy_file(dir_ / "geometry" / "bolt.obj", dir_ / "b.obj");
  WriteText(
      dir_ / "two.json",
      R"({"format": "kelfea-model", "version": 1, "parts": [)"
      R"({"id": "p", "name": "A", "geometry": "m.b.obj", "surfaces": [{"id": "s", "name": "Shank"}]},)"
      R"({"id": "q", "name": "B", "geometry": "b.obj", "surfaces": [{"id": "t", "name": "Shank"}]}],)"
      R"( "sequences": [], "currentSequence": null})");
  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile(Path("two.json"));
  EXPECT_EQ(KELFeaModelGeometryOutputs(*model, Path("m.json")),
            (std::vector<std::string>{Path("m.m.b.obj"), Path("m.b-2.obj")}));
  const std::string first = ReadText(dir_ / "m.b.obj");
  for (int part : {1, 2}) {
    KELFeaTriangleMesh mesh;
    KELIFeaSurfaceMesh_var shank(SurfaceOf(*model, part, 1));
    shank->GetMesh(mesh);
    mesh.vertices[0] += 1.0;
    ASSERT_EQ(shank->SetMesh(mesh), S_OK);
  }
  KELFeaSaveModelFile(*model, Path("m.json"));
  EXPECT_EQ(ReadText(dir_ / "m.b.obj"), first);
  EXPECT_EQ(Shapes(*KELFeaLoadModelFile(Path("m.json"))), Shapes(*model));
}

// Where an OBJ file cannot give a part's surfaces back (a surface left without triangles would
// not be in it), the part's meshes go inline; with inlineGeometry every part's do, as does
// KELFeaSerializeModel's text, which comes from no folder.
TEST_F(ModelFileKeepTest, MeshesGoInlineWhereNoGeometryFileCanHoldThem) {
  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile(Path("joint.json"));
  ASSERT_EQ(KELIFeaSurfaceMesh_var(SurfaceOf(*model, 1, 3))->SetMesh(KELFeaTriangleMesh()), S_OK);
  KELFeaSaveModelFile(*model, Path("out/m.json"));
  const std::string saved = ReadText(Path("out/m.json"));
  EXPECT_EQ(saved.find("upper-plate.obj"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"({"id": "surf-3", "name": "Bolt hole"})"), std::string::npos);
  EXPECT_NE(saved.find(R"("geometry": "../geometry/bolt.obj")"), std::string::npos);
  EXPECT_EQ(Shapes(*KELFeaLoadModelFile(Path("out/m.json"))), Shapes(*model));

  KELFeaSaveOptions options;
  options.inlineGeometry = true;
  KELFeaSaveModelFile(*model, Path("out/inline.json"), options);
  const std::string inlined = ReadText(Path("out/inline.json"));
  EXPECT_EQ(inlined.find("\"geometry\""), std::string::npos);
  EXPECT_EQ(inlined, KELFeaSerializeModel(*model));
  EXPECT_EQ(Shapes(*KELFeaParseModel(inlined)), Shapes(*model));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 2);
}

// A geometry file that cannot be written stops the save before the model file is written, so
// no model refers to a file that is not there.
TEST_F(ModelFileKeepTest, AGeometryFileThatCannotBeWrittenStopsTheSave) {
  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile(Path("joint.json"));
  KELIFeaSurfaceMesh_var top(SurfaceOf(*model, 1, 1));
  KELFeaTriangleMesh mesh;
  top->GetMesh(mesh);
  ASSERT_EQ(top->SetMesh(mesh), S_OK);
  fs::create_directories(dir_ / "out" / "m.upper-plate.obj");
  try {
    KELFeaSaveModelFile(*model, Path("out/m.json"));
    ADD_FAILURE() << "saved";
  } catch (const KELFeaModelFileError& e) {
    EXPECT_NE(std::string(e.what()).find(Path("out/m.upper-plate.obj")), std::string::npos)
        << e.what();
    EXPECT_EQ(e.pointer, "");
  }
  EXPECT_FALSE(fs::exists(dir_ / "out" / "m.json"));
}

// Loaded objects keep the file's ids, whatever their form; objects made since are numbered above
// every number the file used with their prefix, of any kind of object and of objects removed
// since, so a new id is none of the file's.
TEST_F(ModelFileKeepTest, NewObjectsTakeIdsThatNoneOfTheFileHas) {
  const std::string text =
      R"({"format": "kelfea-model", "version": 1, "parts": [{"id": "scn-7", "name": "P",)"
      R"( "surfaces": []}], "sequences": [{"id": "main", "name": "S",)"
      R"( "type": "KELFeaMechanicalSequence", "scenarios": [{"id": "scn-2", "name": "A",)"
      R"( "step": {"kind": "general", "name": "A", "nonLinear": false}}], "current": null,)"
      R"( "features": [{"id": "feat-9", "type": "KELFeaPinLoad", "name": "Gone"},)"
      R"( {"id": "feat-0012", "type": "KELFeaPinLoad", "name": "Kept"}],)"
      R"( "resources": [{"feature": "feat-9", "relays": [{"scenario": "scn-2", "status": 1}]}]}],)"
      R"( "currentSequence": "main"})";
  std::unique_ptr<KELFeaModel> loaded = KELFeaParseModel(text);
  ZUMListValZUMBaseUnknown_var sequences;
  loaded->Simulation()->ListSequences("", sequences);
  KELIFeaCmSequence_var seq(sequences[1]);
  ZUMListValZUMBaseUnknown_var features;
  seq->ListObjectsByInterface(IID_ZUMISpecObject, features);
  EXPECT_EQ(KELFeaModel::FileIdOf(features[1]), "feat-9");
  KELIFeaSimulationResourceManager_var manager(seq);
  ASSERT_EQ(manager->RemoveResource(ZUMISpecObject_var(features[1]), "CleanAll"), S_OK);
  KELFeaModelBuilder build(*loaded);
  ZUMISimScenario_var made = build.Scenario(seq, "B");
  build.Feature(seq, "KELFeaPinLoad", "New");
  EXPECT_EQ(KELFeaModel::FileIdOf(made), "");

  const std::string saved = KELFeaSerializeModel(*loaded);
  EXPECT_NE(saved.find(R"({"id": "feat-0012", "type": "KELFeaPinLoad", "name": "Kept"})"),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find(R"({"id": "feat-10", "type": "KELFeaPinLoad", "name": "New"})"),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find(R"("id": "scn-8")"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("currentSequence": "main")"), std::string::npos);
  // Loaded again, the text saves as it stands.
  EXPECT_EQ(KELFeaSerializeModel(*KELFeaParseModel(saved)), saved);
  ExpectNoReports();
}

}  // namespace
