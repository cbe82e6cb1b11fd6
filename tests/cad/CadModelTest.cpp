// An imported assembly in use: the contact search finds the touching faces exactly as the
// construction makes them, the assembly becomes a model file that loads like any other (meshes
// inline or in OBJ files), and the swap of an imported bolted-joint model to a perturbation step
// detects those faces as small-sliding interactions.
#include <BRepPrimAPI_MakeBox.hxx>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <utility>

#include "CadTestSupport.h"
#include "KELFeaBoltedJointStep.h"
#include "KELFeaCadModel.h"
#include "KELFeaModelFixture.h"
#include "KELFeaSurfacePairSearch.h"
#include "KELFeaToolRun.h"

namespace {

using S = KELFeaSequenceStepServices;

// What touches in the bolted joint: the plates on each other, each head on the upper plate, each
// nut on the lower plate and on its shank, and the shank in hole 1 on both walls of hole 1 (0.5
// mm away). The shank in hole 2 is 1.5 mm from its walls, beyond the clearance.
const std::set<Pair> kJointPairs = {
    Unordered("Upper plate/Bottom face", "Lower plate/Top face"),
    Unordered("Bolt M12 (1)/Head underside", "Upper plate/Top face"),
    Unordered("Bolt M12 (2)/Head underside", "Upper plate/Top face"),
    Unordered("Nut M12 (1)/Bearing face", "Lower plate/Bottom face"),
    Unordered("Nut M12 (2)/Bearing face", "Lower plate/Bottom face"),
    Unordered("Bolt M12 (1)/Shank", "Upper plate/Bolt hole 1"),
    Unordered("Bolt M12 (1)/Shank", "Lower plate/Bolt hole 1"),
    Unordered("Nut M12 (1)/Bore", "Bolt M12 (1)/Shank"),
    Unordered("Nut M12 (2)/Bore", "Bolt M12 (2)/Shank"),
};

std::string ExampleStep() {
  const char* root = std::getenv("KELFEA_SOURCE_DIR");
  return std::string(root != nullptr ? root : ".") + "/examples/bolted-joint.step";
}

class CadModel : public CadTest {
 protected:
  // The joint built in metres.
  KELFeaCadAssembly Joint() {
    KELFeaStepBuilder b("M");
    KELFeaBuildBoltedJoint(b, KELFeaBoltedJoint(), 0.001);
    return Import(Write(b, "joint.step"));
  }
};

TEST_F(CadModel, ContactSearchFindsTheTouchingFaces) {
  const KELFeaCadAssembly joint = Joint();
  EXPECT_EQ(PartNames(joint),
            (std::vector<std::string>{"Lower plate", "Upper plate", "Bolt M12 (1)", "Nut M12 (1)",
                                      "Bolt M12 (2)", "Nut M12 (2)"}));
  EXPECT_EQ(TouchingFaces(joint), kJointPairs);
  // The example ships in millimetres and reads as the same metres.
  EXPECT_EQ(TouchingFaces(Import(ExampleStep())), kJointPairs);
}

// Boxes that meet only along an edge do not touch; a box standing on another does.
TEST_F(CadModel, FacesMeetingAlongAnEdgeDoNotTouch) {
  auto file = [&](const char* iName, const gp_Pnt& iSecond) {
    KELFeaStepBuilder b("M");
    const TDF_Label rig = b.Assembly("Rig");
    const char* names[2] = {"A", "B"};
    const gp_Pnt corners[2] = {gp_Pnt(0, 0, 0), iSecond};
    for (int k = 0; k < 2; ++k) {
      const TDF_Label box =
          b.Product(BRepPrimAPI_MakeBox(corners[k], 0.01, 0.01, 0.01).Shape(), names[k]);
      b.NameFaces(box, [&](const TopoDS_Face& f) -> std::string {
        const double bottom = corners[k].Z();
        return KELFeaIsPlane(f, gp::DZ(), bottom + 0.01)           ? "Top"
               : KELFeaIsPlane(f, -gp::DZ(), -bottom)              ? "Bottom"
               : KELFeaIsPlane(f, gp::DX(), corners[k].X() + 0.01) ? "Right"
               : KELFeaIsPlane(f, -gp::DX(), -corners[k].X())      ? "Left"
                                                                   : "";
      });
      b.Place(rig, box);
    }
    return Write(b, iName);
  };
  // B sits on A's upper right edge: A's top and right faces meet B's bottom and left ones there.
  EXPECT_TRUE(TouchingFaces(Import(file("edge.step", gp_Pnt(0.01, 0, 0.01)))).empty());
  EXPECT_EQ(TouchingFaces(Import(file("stacked.step", gp_Pnt(0.005, 0, 0.01)))),
            (std::set<Pair>{Unordered("A/Top", "B/Bottom")}));
}

// The checked-in example is what its generator writes, but for the numbers the writer gives
// assembly instances from a counter of the process (and the line breaks they shift).
TEST_F(CadModel, ExampleIsTheGeneratorsOutput) {
  KELFeaStepBuilder b("MM");
  KELFeaBuildBoltedJoint(b, KELFeaBoltedJoint(), 1.0);
  auto normal = [](std::string iText) {
    iText.erase(
        std::remove_if(iText.begin(), iText.end(), [](char c) { return c == '\n' || c == ' '; }),
        iText.end());
    static const std::regex kInstance("NEXT_ASSEMBLY_USAGE_OCCURRENCE\\('[0-9]+'");
    return std::regex_replace(iText, kInstance, "NEXT_ASSEMBLY_USAGE_OCCURRENCE('N'");
  };
  EXPECT_EQ(normal(ReadText(Write(b, "bolted-joint.step"))), normal(ReadText(ExampleStep())));
}

TEST_F(CadModel, ModelTextIsCanonicalAndHoldsTheAssembly) {
  const KELFeaCadAssembly joint = Joint();
  for (const bool bolted : {false, true}) {
    SCOPED_TRACE(bolted);
    KELFeaCadModelOptions options;
    options.boltedAnalysis = bolted;
    const std::string text = KELFeaCadModelText(joint, options);
    std::unique_ptr<KELFeaModel> model = KELFeaParseModel(text);
    ASSERT_TRUE(model != nullptr);
    EXPECT_EQ(KELFeaSerializeModel(*model), text);

    ZUMListValKELIFeaPart_var parts;
    model->Product()->ListParts(parts);
    ASSERT_EQ(parts.Size(), static_cast<int>(joint.parts.size()));
    for (int p = 1; p <= parts.Size(); ++p) {
      const KELFeaCadPart& part = joint.parts[static_cast<size_t>(p - 1)];
      EXPECT_EQ(parts[p]->GetName(), part.name.c_str());
      ZUMListValKELIFeaSurface_var surfaces;
      parts[p]->ListSurfaces(surfaces);
      ASSERT_EQ(surfaces.Size(), static_cast<int>(part.surfaces.size()));
      for (int s = 1; s <= surfaces.Size(); ++s) {
        const KELFeaImportedSurface& surface = part.surfaces[static_cast<size_t>(s - 1)];
        EXPECT_EQ(surfaces[s]->GetName(), surface.name.c_str());
        KELFeaTriangleMesh mesh;
        KELIFeaSurfaceMesh_var(surfaces[s])->GetMesh(mesh);
        EXPECT_EQ(mesh.vertices, surface.mesh.vertices);
        EXPECT_EQ(mesh.triangles, surface.mesh.triangles);
      }
    }
    ZUMListValZUMBaseUnknown_var sequences;
    model->Simulation()->ListSequences(ZUMString(""), sequences);
    EXPECT_EQ(sequences.Size(), bolted ? 1 : 0);
  }
  // KELFeaCadModel is the same model.
  std::unique_ptr<KELFeaModel> model = KELFeaCadModel(joint, true);
  EXPECT_EQ(KELFeaSerializeModel(*model), KELFeaCadModelText(joint, {true, ""}));
}

// The corners of a mesh's triangles, in order, as coordinates.
std::vector<double> Corners(const KELFeaTriangleMesh& iMesh) {
  std::vector<double> corners;
  for (const int32_t v : iMesh.triangles) {
    const size_t at = static_cast<size_t>(v) * 3;
    corners.insert(corners.end(), iMesh.vertices.begin() + static_cast<std::ptrdiff_t>(at),
                   iMesh.vertices.begin() + static_cast<std::ptrdiff_t>(at + 3));
  }
  return corners;
}

// With a geometry folder every part's meshes go to an OBJ file that the model names from its own
// folder; the model loads with exactly the meshes it would hold inline.
TEST_F(CadModel, GeometryFilesBesideTheModel) {
  KELFeaCadAssembly joint = Joint();
  // A part whose faces were all left out, and surface names with the OBJ format's own signs.
  joint.parts.push_back({"Nothing left", {}});
  joint.parts.push_back({"Signs",
                         {{"Face #1 / g f", joint.parts[0].surfaces[0].mesh},
                          {"v 1 2 3", joint.parts[0].surfaces[1].mesh}}});
  const std::string modelPath = Path("out/model.json");
  std::filesystem::create_directories(Path("out"));
  std::string error;
  ASSERT_EQ(KELFeaWriteCadModel(joint, true, modelPath, Path("geometry/parts"), &error), S_OK)
      << error;
  const std::vector<std::string> files = KELFeaCadGeometryFileNames(joint);
  EXPECT_EQ(files, (std::vector<std::string>{"lower-plate.obj", "upper-plate.obj", "bolt-m12-1.obj",
                                             "nut-m12-1.obj", "bolt-m12-2.obj", "nut-m12-2.obj",
                                             "nothing-left.obj", "signs.obj"}));
  for (const std::string& file : files) {
    EXPECT_TRUE(std::filesystem::is_regular_file(Path("geometry/parts/" + file))) << file;
  }
  const std::string text = ReadText(modelPath);
  EXPECT_NE(text.find("\"geometry\": \"../geometry/parts/bolt-m12-2.obj\""), std::string::npos);
  EXPECT_EQ(text.find("\"mesh\""), std::string::npos);

  // The OBJ reader numbers each surface's vertices anew; the triangles' corners are the same.
  std::unique_ptr<KELFeaModel> fromFiles = KELFeaLoadModelFile(modelPath);
  ASSERT_TRUE(fromFiles != nullptr);
  ZUMListValKELIFeaPart_var parts;
  fromFiles->Product()->ListParts(parts);
  ASSERT_EQ(parts.Size(), static_cast<int>(joint.parts.size()));
  for (int p = 1; p <= parts.Size(); ++p) {
    const KELFeaCadPart& part = joint.parts[static_cast<size_t>(p - 1)];
    EXPECT_EQ(parts[p]->GetName(), part.name.c_str());
    ZUMListValKELIFeaSurface_var surfaces;
    parts[p]->ListSurfaces(surfaces);
    ASSERT_EQ(surfaces.Size(), static_cast<int>(part.surfaces.size()));
    for (int s = 1; s <= surfaces.Size(); ++s) {
      const KELFeaImportedSurface& surface = part.surfaces[static_cast<size_t>(s - 1)];
      EXPECT_EQ(surfaces[s]->GetName(), surface.name.c_str());
      KELFeaTriangleMesh mesh;
      KELIFeaSurfaceMesh_var(surfaces[s])->GetMesh(mesh);
      EXPECT_EQ(Corners(mesh), Corners(surface.mesh)) << part.name << "/" << surface.name;
    }
  }

  // Inline, the same call writes one file.
  ASSERT_EQ(KELFeaWriteCadModel(joint, false, Path("inline.json"), "", &error), S_OK) << error;
  EXPECT_EQ(ReadText(Path("inline.json")), KELFeaCadModelText(joint, {false, ""}));
}

TEST_F(CadModel, GeometryFileNames) {
  KELFeaCadAssembly a;
  for (const char* name :
       {"Bolt M12 (2)", "Left frame/Bracket (1)", "***", "Träger", "A b", "a-b", "a b", "part"}) {
    a.parts.push_back({name, {}});
  }
  EXPECT_EQ(
      KELFeaCadGeometryFileNames(a),
      (std::vector<std::string>{"bolt-m12-2.obj", "left-frame-bracket-1.obj", "part.obj",
                                "tr-ger.obj", "a-b.obj", "a-b-2.obj", "a-b-3.obj", "part-2.obj"}));
}

TEST_F(CadModel, WriteFailuresNameThePlace) {
  const KELFeaCadAssembly joint = Joint();
  WriteBytes("file", "x");
  std::string error;
  EXPECT_EQ(KELFeaWriteCadModel(joint, false, Path("model.json"), Path("file/geometry"), &error),
            E_FAIL);
  EXPECT_EQ(error, "cannot create the folder " + Path("file/geometry") + ": Not a directory");
  EXPECT_FALSE(std::filesystem::exists(Path("model.json")));
  // Names an OBJ file cannot carry (the import never makes them) are refused before anything
  // is written.
  const KELFeaTriangleMesh& mesh = joint.parts[0].surfaces[0].mesh;
  const struct {
    std::vector<std::string> names;
    std::string error;
  } names[] = {
      {{"two  spaces"}, "part \"P\": the surface name \"two  spaces\" cannot be an OBJ group name"},
      {{" edge"}, "part \"P\": the surface name \" edge\" cannot be an OBJ group name"},
      {{""}, "part \"P\": the surface name \"\" cannot be an OBJ group name"},
      {{"line\nbreak"}, "part \"P\": the surface name \"line\nbreak\" cannot be an OBJ group name"},
      {{"Top", "Top"}, "part \"P\": two surfaces are named \"Top\""},
  };
  for (const auto& c : names) {
    KELFeaCadAssembly odd;
    odd.parts.push_back({"P", {}});
    for (const std::string& name : c.names) {
      odd.parts[0].surfaces.push_back({name, mesh});
    }
    EXPECT_EQ(KELFeaWriteCadModel(odd, false, Path("odd.json"), Path("odd"), &error), E_FAIL);
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(std::filesystem::exists(Path("odd")));
  }
  // A geometry file that cannot be written: the writer's reason, the model not written.
  std::filesystem::create_directories(Path("taken/lower-plate.obj"));
  EXPECT_EQ(KELFeaWriteCadModel(joint, false, Path("taken.json"), Path("taken"), &error), E_FAIL);
  EXPECT_EQ(error, "cannot write " + Path("taken/lower-plate.obj") + ": is a directory");
  EXPECT_FALSE(std::filesystem::exists(Path("taken.json")));
  EXPECT_EQ(KELFeaWriteCadModel(joint, false, Path("missing/model.json"), "", &error), E_FAIL);
  EXPECT_EQ(error, "cannot write " + Path("missing/model.json") + ": the folder " +
                       Path("missing") + " does not exist");
}

// The imported bolted model, swapped to a perturbation step: one small-sliding interaction per
// touching pair, created in the pre-load step, master and slave as the search chose them; and
// back: the interactions go, a general contact takes the stored property up again.
TEST_F(CadModel, SwapOnTheImportedBoltedModel) {
  const KELFeaCadAssembly joint = Joint();
  std::unique_ptr<KELFeaModel> model = KELFeaCadModel(joint, true);
  ZUMListValZUMBaseUnknown_var all;
  model->Simulation()->ListSequences(ZUMString("KELFeaMechanicalSequence"), all);
  ASSERT_EQ(all.Size(), 1);
  ZUMISimSequence_var seq = KELFeaModelTest::Seq(KELIFeaCmSequence_var(all[1]));
  ZUMListValZUMISimScenario_var scenarios;
  seq->ListScenarios(scenarios);
  ASSERT_EQ(scenarios.Size(), 2);
  const ZUMISimScenario_var preload = scenarios[1];
  ASSERT_EQ(OfType(seq, "KELFeaGeneralContact").size(), 1u);
  const ZUMISpecObject_var gc = OfType(seq, "KELFeaGeneralContact")[0];
  EXPECT_EQ(KELFeaModelTest::RelayStatus(gc, preload), KELIFeaRelay::Created);

  EXPECT_EQ(S::SwapToPertStep(seq), S_OK);
  ExpectNoReports();
  EXPECT_TRUE(KELFeaModel::IsDetached(gc));
  const std::vector<ZUMISpecObject_var> interactions =
      OfType(seq, "KELFeaSurfaceToSurfaceInteraction");
  std::set<Pair> found;
  // The detected contacts are small sliding; each nut's thread is bonded, made by the import.
  for (const ZUMISpecObject_var& interaction : interactions) {
    EXPECT_NE(S::IsSmallSlidingContact(interaction), S::IsBondedContact(interaction));
    EXPECT_EQ(KELFeaModelTest::RelayStatus(interaction, preload), KELIFeaRelay::Created);
    const Pair sides = Sides(interaction);
    found.insert(Unordered(sides.first, sides.second));
  }
  EXPECT_EQ(interactions.size(), kJointPairs.size());
  EXPECT_EQ(found, kJointPairs);

  EXPECT_EQ(S::SwapToGeneralStaticStep(seq), S_OK);
  ExpectNoReports();
  for (const ZUMISpecObject_var& interaction : interactions) {
    EXPECT_NE(KELFeaModel::IsDetached(interaction), S::IsBondedContact(interaction));
  }
  ASSERT_EQ(OfType(seq, "KELFeaGeneralContact").size(), 1u);
  EXPECT_EQ(KELFeaModelTest::RelayStatus(OfType(seq, "KELFeaGeneralContact")[0], preload),
            KELIFeaRelay::Created);
  EXPECT_TRUE(KELFeaParseModel(KELFeaSerializeModel(*model)) != nullptr);
}

// The example as a user meets it: imported with the bolted analysis and OBJ geometry files, then
// swapped to a perturbation step and back by the tool.
TEST_F(CadModel, ToolSwapsTheImportedExample) {
  const KELFeaCadAssembly joint = Import(ExampleStep());
  std::string error;
  ASSERT_EQ(KELFeaWriteCadModel(joint, true, Path("model.json"), Path("geometry"), &error), S_OK)
      << error;
  const KELFeaToolResult pert = KELFeaRunTool(
      {"swap", Path("model.json"), "--to", "perturbation", "-o", Path("pert.json")}, directory_);
  ASSERT_EQ(pert.status, 0) << pert.err;
  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile(Path("pert.json"));
  ZUMListValZUMBaseUnknown_var all;
  model->Simulation()->ListSequences(ZUMString("KELFeaMechanicalSequence"), all);
  ASSERT_EQ(all.Size(), 1);
  ZUMISimSequence_var seq = KELFeaModelTest::Seq(KELIFeaCmSequence_var(all[1]));
  std::set<Pair> found;
  for (const ZUMISpecObject_var& interaction : OfType(seq, "KELFeaSurfaceToSurfaceInteraction")) {
    // Detected and small sliding, or a nut's bonded thread.
    EXPECT_NE(S::IsSmallSlidingContact(interaction), S::IsBondedContact(interaction));
    const Pair sides = Sides(interaction);
    found.insert(Unordered(sides.first, sides.second));
  }
  EXPECT_EQ(found, kJointPairs);
  EXPECT_TRUE(OfType(seq, "KELFeaGeneralContact").empty());

  const KELFeaToolResult back = KELFeaRunTool(
      {"swap", Path("pert.json"), "--to", "general", "-o", Path("back.json")}, directory_);
  ASSERT_EQ(back.status, 0) << back.err;
  seq = NULL_var;
  all.RemoveAll();
  model = KELFeaLoadModelFile(Path("back.json"));
  model->Simulation()->ListSequences(ZUMString("KELFeaMechanicalSequence"), all);
  ASSERT_EQ(all.Size(), 1);
  seq = KELFeaModelTest::Seq(KELIFeaCmSequence_var(all[1]));
  // The threads stay; the detected contacts went.
  for (const ZUMISpecObject_var& interaction : OfType(seq, "KELFeaSurfaceToSurfaceInteraction"))
    EXPECT_TRUE(S::IsBondedContact(interaction));
  EXPECT_EQ(OfType(seq, "KELFeaSurfaceToSurfaceInteraction").size(), 2u);
  EXPECT_EQ(OfType(seq, "KELFeaGeneralContact").size(), 1u);
}

}  // namespace
