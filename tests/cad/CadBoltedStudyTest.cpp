// The bolted-joint study an import sets up: steel on every part, each bolt's pretension across
// the middle of its shank, the clamp and the service load, found by the rules of docs/setup.md,
// written into the model file with their data; and a warning where a rule finds nothing.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CadTestSupport.h"
#include "KELFeaCadModel.h"
#include "KELFeaModelFixture.h"
#include "KELFeaToolRun.h"

namespace {

std::string ExampleStep() {
  const char* root = std::getenv("KELFEA_SOURCE_DIR");
  return std::string(root != nullptr ? root : ".") + "/examples/bolted-joint.step";
}

class CadBoltedStudy : public CadTest {
 protected:
  // The feature of the model's mechanical cm-sequence named iName.
  static ZUMISpecObject_var Feature(const KELFeaModel& iModel, const std::string& iName) {
    KELIFeaCmSequence_var cm;
    iModel.Simulation()->GetSequence(ZUMString("KELFeaMechanicalSequence"), ZUMUnicodeString(""),
                                     cm);
    ZUMListValZUMBaseUnknown_var features;
    cm->ListObjectsByInterface(IID_ZUMISpecObject, features);
    for (int i = 1; i <= features.Size(); ++i) {
      ZUMISpecObject_var feature(features[i]);
      if (feature->GetName().str() == iName)
        return feature;
    }
    return NULL_var;
  }

  static std::string SurfaceName(const KELIFeaSurface_var& iSurface) {
    KELIFeaPart_var part;
    iSurface->GetPart(part);
    return part->GetName().str() + "/" + iSurface->GetName().str();
  }

  static ZUMISimScenario_var Step(const KELFeaModel& iModel, int iPosition) {
    KELIFeaCmSequence_var cm;
    iModel.Simulation()->GetSequence(ZUMString("KELFeaMechanicalSequence"), ZUMUnicodeString(""),
                                     cm);
    ZUMISimSequence_var seq;
    cm->GetSequence(seq);
    ZUMListValZUMISimScenario_var scenarios;
    seq->ListScenarios(scenarios);
    return scenarios[iPosition];
  }

  // Everything the study sets up in the example, in a model of iUnit whose millimetre is
  // iMillimetre model units.
  void ExpectTheExampleStudy(const KELFeaModel& iModel, double iMillimetre) {
    const KELFeaModelAnalysis& analysis = iModel.Analysis();
    ASSERT_EQ(analysis.materials.size(), 1u);
    const KELFeaMaterial& steel = analysis.materials[0];
    EXPECT_EQ(steel.name, "Steel");
    EXPECT_EQ(steel.young, iMillimetre == 1.0 ? 210000.0 : 210e9);
    EXPECT_EQ(steel.poisson, 0.3);
    EXPECT_EQ(steel.density, iMillimetre == 1.0 ? 7.85e-9 : 7850.0);
    ZUMListValKELIFeaPart_var parts;
    iModel.Product()->ListParts(parts);
    ASSERT_EQ(parts.Size(), 6);
    for (int i = 1; i <= parts.Size(); ++i)
      EXPECT_EQ(analysis.partMaterial.at(KELFeaModel::IdOf(parts[i])), "Steel");

    const ZUMISimScenario_var preload = Step(iModel, 1), service = Step(iModel, 2);
    auto data = [&](const std::string& iName) -> const KELFeaLoadData& {
      const ZUMISpecObject_var feature = Feature(iModel, iName);
      EXPECT_TRUE(!!feature) << iName;
      return analysis.loads.at(KELFeaModel::IdOf(feature));
    };
    const KELFeaLoadData& clamp = data("Clamp");
    EXPECT_EQ(clamp.kind, KELFeaLoadData::Kind::Fixed);
    ASSERT_EQ(clamp.surfaces.size(), 1u);
    EXPECT_EQ(SurfaceName(clamp.surfaces[0]), "Lower plate/Bottom face");
    EXPECT_EQ(KELFeaModelTest::RelayStatus(Feature(iModel, "Clamp"), preload),
              KELIFeaRelay::Created);
    EXPECT_EQ(KELFeaModelTest::RelayStatus(Feature(iModel, "Clamp"), service),
              KELIFeaRelay::Propagated);
    // Each shank in the middle of its length, 32 mm long from the head at z = 20 mm; 350 MPa
    // over its 12 mm, to three digits.
    const double holeX[] = {30.0, 70.0};
    for (int b = 1; b <= 2; ++b) {
      const std::string name = "Bolt M12 (" + std::to_string(b) + ")";
      SCOPED_TRACE(name);
      const KELFeaLoadData& pretension = data("Pretension " + name);
      EXPECT_EQ(pretension.kind, KELFeaLoadData::Kind::Pretension);
      EXPECT_EQ(pretension.bolt->GetName().str(), name);
      EXPECT_EQ(pretension.value, 39600.0);
      const double expected[] = {holeX[b - 1], 20.0, 4.0};
      for (size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(pretension.section.point[k], expected[k] * iMillimetre, 1e-9 * iMillimetre);
      EXPECT_EQ(pretension.section.normal, (std::array<double, 3>{0, 0, -1}));
      EXPECT_EQ(KELFeaModelTest::RelayStatus(Feature(iModel, "Pretension " + name), preload),
                KELIFeaRelay::Created);
    }
    const KELFeaLoadData& load = data("Service load");
    EXPECT_EQ(load.kind, KELFeaLoadData::Kind::Force);
    ASSERT_EQ(load.surfaces.size(), 1u);
    EXPECT_EQ(SurfaceName(load.surfaces[0]), "Upper plate/Top face");
    EXPECT_EQ(load.vector, (std::array<double, 3>{0, 0, 39600.0}));
    EXPECT_EQ(KELFeaModelTest::RelayStatus(Feature(iModel, "Service load"), preload), 0);
    EXPECT_EQ(KELFeaModelTest::RelayStatus(Feature(iModel, "Service load"), service),
              KELIFeaRelay::Created);
  }
};

TEST_F(CadBoltedStudy, TheExampleIsSetUpCompletelyInEitherUnit) {
  for (const char* unit : {"m", "mm"}) {
    SCOPED_TRACE(unit);
    KELFeaCadImportOptions options;
    options.unit = unit;
    const KELFeaCadAssembly joint = Import(ExampleStep(), options);
    EXPECT_TRUE(KELFeaCadPlanBoltedStudy(joint).warnings.empty());
    const double mm = std::string(unit) == "mm" ? 1.0 : 0.001;
    const std::unique_ptr<KELFeaModel> inline_ = KELFeaCadModel(joint, true);
    ASSERT_TRUE(inline_);
    ExpectTheExampleStudy(*inline_, mm);
    // Written with its geometry files, the study refers to the same surfaces.
    ASSERT_EQ(KELFeaWriteCadModel(joint, true, Path("joint.json"), Path("geometry")), S_OK);
    const std::unique_ptr<KELFeaModel> loaded = KELFeaLoadModelFile(Path("joint.json"));
    ASSERT_TRUE(loaded);
    ExpectTheExampleStudy(*loaded, mm);
  }
  ExpectNoReports();
}

// The tool says where a rule found nothing, beside the import's own warnings; --strict refuses
// such an import as it refuses those, and writes nothing.
TEST_F(CadBoltedStudy, TheToolWarnsAndStrictRefuses) {
  const std::vector<std::string> args = {"import", ExampleStep(), "-o",         Path("joint.json"),
                                         "--unit", "cm",          "--analysis", "bolted"};
  const std::string warning =
      "kelfea import: warning: --analysis bolted: the model is in cm, which has no consistent "
      "unit system (only m and mm have one): no material, pretension, clamp or service load is "
      "set\n";
  KELFeaToolResult run = KELFeaRunTool(args, directory_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, warning);
  EXPECT_EQ(run.out.find("material:"), std::string::npos) << run.out;
  std::filesystem::remove(Path("joint.json"));
  std::vector<std::string> strict = args;
  strict.push_back("--strict");
  run = KELFeaRunTool(strict, directory_);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            warning + "kelfea import: " + ExampleStep() + ": refused (--strict): 1 warning\n");
  EXPECT_FALSE(std::filesystem::exists(Path("joint.json")));
}

// A part of the assembly, its surfaces given as meshes.
KELFeaCadPart Part(const std::string& iName, std::vector<KELFeaImportedSurface> iSurfaces) {
  return {iName, std::move(iSurfaces)};
}

// The side of a cylinder around z of radius iRadius from iLow to iHigh, facing out.
KELFeaImportedSurface Side(const std::string& iName, double iRadius, double iLow, double iHigh) {
  KELFeaImportedSurface s{iName, {}};
  const int n = 32;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * i / n;
    for (double z : {iLow, iHigh})
      s.mesh.vertices.insert(s.mesh.vertices.end(),
                             {iRadius * std::cos(a), iRadius * std::sin(a), z});
  }
  for (int i = 0; i < n; ++i) {
    const int a = 2 * i, b = 2 * ((i + 1) % n);
    s.mesh.triangles.insert(s.mesh.triangles.end(), {a, b, b + 1, a, b + 1, a + 1});
  }
  return s;
}

// A square of side 2 * iHalf at height iZ facing up (iUp) or down.
KELFeaImportedSurface Square(const std::string& iName, double iHalf, double iZ, bool iUp) {
  KELFeaImportedSurface s{
      iName, {{-iHalf, -iHalf, iZ, iHalf, -iHalf, iZ, iHalf, iHalf, iZ, -iHalf, iHalf, iZ}, {}}};
  s.mesh.triangles =
      iUp ? std::vector<int32_t>{0, 1, 2, 0, 2, 3} : std::vector<int32_t>{0, 2, 1, 0, 3, 2};
  return s;
}

// A bolt found by its shape alone: no surface is named, the shank is the longest cylinder and
// points away from the head, the plate's faces are told apart by the way they face.
TEST_F(CadBoltedStudy, TheRulesGoByShapeWhereNamesSayNothing) {
  KELFeaCadAssembly joint;
  joint.unit = "mm";
  joint.parts.push_back(
      Part("Plate", {Square("Face 1", 20, 0, true), Square("Face 2", 20, -10, false)}));
  // Head: a disc of radius 9 on a side 8 long; shank of radius 6, 30 long, below it.
  joint.parts.push_back(Part("Hex bolt", {Side("Face 1", 9, 0, 8), Square("Face 2", 9, 8, true),
                                          Side("Face 3", 6, -30, 0)}));
  // The nut: its outside, and its bore on the shank.
  joint.parts.push_back(Part("Nut", {Side("Face 1", 9, -20, -10), Side("Face 2", 6, -20, -10)}));
  const KELFeaCadBoltedStudy study = KELFeaCadPlanBoltedStudy(joint);
  EXPECT_TRUE(study.warnings.empty());
  // The nut's bore is bonded to the shank, the thread.
  ASSERT_EQ(study.ties.size(), 1u);
  EXPECT_EQ(study.ties[0].name, "Thread Nut");
  EXPECT_EQ(study.ties[0].master.part, 1u);
  EXPECT_EQ(study.ties[0].master.surface, 2u);
  EXPECT_EQ(study.ties[0].slave.part, 2u);
  EXPECT_EQ(study.ties[0].slave.surface, 1u);
  ASSERT_EQ(study.bolts.size(), 1u);
  EXPECT_EQ(study.bolts[0].part, 1u);
  EXPECT_EQ(study.bolts[0].shank, 2u);
  EXPECT_EQ(study.bolts[0].axis, (std::array<double, 3>{0, 0, -1}));
  EXPECT_NEAR(study.bolts[0].point[2], -15.0, 1e-9);
  EXPECT_NEAR(study.bolts[0].diameter, 12.0, 1e-9);
  EXPECT_EQ(study.bolts[0].pretension, 39600.0);
  ASSERT_TRUE(study.clamped && study.loaded);
  EXPECT_EQ(study.clamped->part, 0u);
  EXPECT_EQ(study.clamped->surface, 1u);
  EXPECT_EQ(study.loaded->surface, 0u);
  EXPECT_EQ(study.serviceLoad, (std::array<double, 3>{0, 0, 19800.0}));
}

// Where a rule finds nothing it says so, and what it would have set is left out.
TEST_F(CadBoltedStudy, ARuleThatFindsNothingWarns) {
  struct Case {
    const char* name;
    KELFeaCadAssembly joint;
    std::vector<std::string> warnings;
    bool materials;
  };
  KELFeaCadAssembly noBolt{{Part("Plate", {Square("Top", 20, 0, true)})}, {}, "mm", {}};
  KELFeaCadAssembly inCentimetres = noBolt;
  inCentimetres.unit = "cm";
  // A "bolt" without any cylinder, and plates that face no way along it.
  KELFeaCadAssembly boxBolt{{Part("Bolt", {Square("Top", 5, 0, true)})}, {}, "m", {}};
  KELFeaCadAssembly sideways{
      {Part("Bolt", {Side("Shank", 6, 0, 30)}), Part("Web", {Side("Round", 40, 0, 5)})},
      {},
      "mm",
      {}};
  const Case cases[] = {
      {"no bolt",
       noBolt,
       {"no bolt found (a part with the word \"bolt\" in its name and a shank): no pretension, "
        "clamp or service load is set"},
       true},
      {"cm",
       inCentimetres,
       {"the model is in cm, which has no consistent unit system (only m and mm have one): no "
        "material, pretension, clamp or service load is set"},
       false},
      {"no shank",
       boxBolt,
       {"bolt \"Bolt\": no shank found (a surface named Shank, or a cylindrical one), so it has "
        "no pretension",
        "no bolt found (a part with the word \"bolt\" in its name and a shank): no pretension, "
        "clamp or service load is set"},
       true},
      {"no faces",
       sideways,
       {"no clamped face found (a plane face of a part other than the bolts and nuts, facing the "
        "way the bolts point): the joint is not held",
        "no loaded face found (a plane face of a part other than the bolts and nuts, facing the "
        "bolt heads): no service load is set"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KELFeaCadBoltedStudy study = KELFeaCadPlanBoltedStudy(c.joint);
    EXPECT_EQ(study.warnings, c.warnings);
    EXPECT_EQ(study.known, c.materials);
    const std::unique_ptr<KELFeaModel> model = KELFeaCadModel(c.joint, true);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->Analysis().materials.size(), c.materials ? 1u : 0u);
    EXPECT_EQ(model->Analysis().loads.size(),
              study.bolts.size() + (study.clamped ? 1 : 0) + (study.loaded ? 1 : 0));
  }
  ExpectNoReports();
}
}  // namespace
