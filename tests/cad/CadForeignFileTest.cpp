// STEP files that another CAD program wrote: the bolted joint of tests/cad/data/
// make-freecad-assembly.py, exported by FreeCAD 0.20.2 as AP214 in millimetres and as AP242 in
// inches. Its exporter names no faces and writes each bolt and nut as one product placed twice,
// with instance names of its own; the import reads it into the same parts, surfaces and units as
// the construction, the contact search finds the faces it makes touch, and the swap runs on it.
#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CadTestSupport.h"
#include "KELFeaCadModel.h"
#include "KELFeaModelFixture.h"
#include "KELFeaSurfacePairSearch.h"
#include "KELFeaToolRun.h"

namespace {

using S = KELFeaSequenceStepServices;

const char* const kFiles[] = {
    "tests/cad/data/freecad-bolted-joint-ap214-mm.step",
    "tests/cad/data/freecad-bolted-joint-ap242-in.step",
};

std::string Source(const char* iRelative) {
  return KELFeaSourcePath(iRelative).string();
}

// The construction, in millimetres. FreeCAD's faces in its own order, which the file keeps:
// plate: 1 x = 0, 2 y = 0, 3 top, 4 y = 40, 5 bottom, 6 x = 100, 7 hole 1, 8 hole 2;
// bolt: 1 head side, 2 head top, 3 head underside, 4 shank, 5 shank end;
// nut: 1 to 3 and 6 to 8 the flats, 4 the bottom, 5 the top (its bearing face), 9 the bore.
constexpr double kPi = 3.14159265358979323846;
constexpr double kCorner = 10.392304845413264;  // of the hexagon 18 mm across the flats
constexpr double kPlateVolume = 100.0 * 40.0 * 10.0 - kPi * (6.5 * 6.5 + 7.5 * 7.5) * 10.0;
constexpr double kBoltVolume = kPi * (6.0 * 6.0 * 32.0 + 9.0 * 9.0 * 8.0);
const double kNutVolume = (6.0 * kCorner * 9.0 / 2.0 - kPi * 6.0 * 6.0) * 10.0;

const struct {
  const char* name;
  size_t faces;
  std::array<double, 6> bounds;  // mm
  double volume;                 // mm^3
} kParts[] = {
    {"Lower plate", 8, {0, 0, 0, 100, 40, 10}, kPlateVolume},
    {"Upper plate", 8, {0, 0, 10, 100, 40, 20}, kPlateVolume},
    {"Bolt (1)", 5, {21, 11, -12, 39, 29, 28}, kBoltVolume},
    // The first nut has corners on the x axis; the second is turned by 30 degrees.
    {"Nut (1)", 9, {30 - kCorner, 11, -10, 30 + kCorner, 29, 0}, kNutVolume},
    {"Bolt (2)", 5, {61, 11, -12, 79, 29, 28}, kBoltVolume},
    {"Nut (2)", 9, {61, 20 - kCorner, -10, 79, 20 + kCorner, 0}, kNutVolume},
};

// What touches: the plates on each other, each head on the upper plate, each nut on the lower
// plate and on its shank, and the shank in hole 1 (0.5 mm away) on both walls of hole 1. The
// shank in hole 2 is 1.5 mm from its walls, beyond the search's clearance.
const std::set<Pair> kTouching = {
    Unordered("Upper plate/Face 5", "Lower plate/Face 3"),
    Unordered("Bolt (1)/Face 3", "Upper plate/Face 3"),
    Unordered("Bolt (2)/Face 3", "Upper plate/Face 3"),
    Unordered("Nut (1)/Face 5", "Lower plate/Face 5"),
    Unordered("Nut (2)/Face 5", "Lower plate/Face 5"),
    Unordered("Bolt (1)/Face 4", "Upper plate/Face 7"),
    Unordered("Bolt (1)/Face 4", "Lower plate/Face 7"),
    Unordered("Nut (1)/Face 9", "Bolt (1)/Face 4"),
    Unordered("Nut (2)/Face 9", "Bolt (2)/Face 4"),
};

// Every vertex of the mesh on the plane of that coordinate (0 x, 1 y, 2 z), in metres.
bool OnPlane(const KELFeaTriangleMesh& iMesh, int iAxis, double iAt) {
  for (size_t i = static_cast<size_t>(iAxis); i < iMesh.vertices.size(); i += 3) {
    if (std::abs(iMesh.vertices[i] - iAt) > 1e-9) {
      return false;
    }
  }
  return iMesh.VertexCount() > 0;
}

// Every vertex of the mesh at that distance from the vertical axis through (iX, iY), in metres.
bool OnCylinder(const KELFeaTriangleMesh& iMesh, double iX, double iY, double iRadius) {
  for (size_t i = 0; i < iMesh.vertices.size(); i += 3) {
    if (std::abs(std::hypot(iMesh.vertices[i] - iX, iMesh.vertices[i + 1] - iY) - iRadius) > 1e-9) {
      return false;
    }
  }
  return iMesh.VertexCount() > 0;
}

class CadForeignFile : public CadTest {};

// Part names are the products' (FreeCAD's instance names "Bolt 1", "Nut 2" are not read), the
// faces are FreeCAD's in its order, and both files come in metres, outward and placed.
TEST_F(CadForeignFile, PartsFacesUnitsAndPlacement) {
  std::vector<KELFeaCadAssembly> files;
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    files.push_back(Import(Source(file)));
    const KELFeaCadAssembly& a = files.back();
    EXPECT_EQ(a.unit, "m");
    EXPECT_TRUE(a.warnings.empty());
    ASSERT_EQ(a.parts.size(), std::size(kParts));
    for (size_t p = 0; p < a.parts.size(); ++p) {
      const KELFeaCadPart& part = a.parts[p];
      ASSERT_EQ(part.name, kParts[p].name);
      std::vector<std::string> faces;
      for (size_t f = 1; f <= kParts[p].faces; ++f) {
        faces.push_back("Face " + std::to_string(f));
      }
      EXPECT_EQ(SurfaceNames(part), faces) << part.name;
      const std::array<double, 6> bounds = Bounds(part);
      for (size_t k = 0; k < 6; ++k) {
        // Round edges are faceted inside their circle, by no more than the deflection.
        EXPECT_NEAR(bounds[k], kParts[p].bounds[k] / 1000.0, kKELFeaCadDefaultDeflectionMetres)
            << part.name << " bound " << k;
      }
      double area = 0.0;
      for (const KELFeaImportedSurface& surface : part.surfaces) {
        area += MeshArea(surface.mesh);
      }
      EXPECT_NEAR(EnclosedVolume(part), kParts[p].volume * 1e-9,
                  kKELFeaCadDefaultDeflectionMetres * area)
          << part.name;
    }
    // The faces the contacts name are where the construction puts them.
    EXPECT_TRUE(OnPlane(SurfaceNamed(PartNamed(a, "Lower plate"), "Face 3"), 2, 0.010));
    EXPECT_TRUE(OnPlane(SurfaceNamed(PartNamed(a, "Lower plate"), "Face 5"), 2, 0.0));
    EXPECT_TRUE(OnPlane(SurfaceNamed(PartNamed(a, "Upper plate"), "Face 3"), 2, 0.020));
    EXPECT_TRUE(OnPlane(SurfaceNamed(PartNamed(a, "Upper plate"), "Face 5"), 2, 0.010));
    EXPECT_TRUE(OnPlane(SurfaceNamed(PartNamed(a, "Bolt (2)"), "Face 3"), 2, 0.020));
    EXPECT_TRUE(OnPlane(SurfaceNamed(PartNamed(a, "Nut (2)"), "Face 5"), 2, 0.0));
    for (const char* plate : {"Lower plate", "Upper plate"}) {
      EXPECT_TRUE(OnCylinder(SurfaceNamed(PartNamed(a, plate), "Face 7"), 0.030, 0.020, 0.0065));
      EXPECT_TRUE(OnCylinder(SurfaceNamed(PartNamed(a, plate), "Face 8"), 0.070, 0.020, 0.0075));
    }
    EXPECT_TRUE(OnCylinder(SurfaceNamed(PartNamed(a, "Bolt (1)"), "Face 4"), 0.030, 0.020, 0.006));
    EXPECT_TRUE(OnCylinder(SurfaceNamed(PartNamed(a, "Nut (2)"), "Face 9"), 0.070, 0.020, 0.006));
  }
  // Millimetres and inches give the same metres: the same vertices in the same order.
  ASSERT_EQ(files.size(), 2u);
  for (size_t p = 0; p < files[0].parts.size(); ++p) {
    for (size_t s = 0; s < files[0].parts[p].surfaces.size(); ++s) {
      const KELFeaTriangleMesh& mm = files[0].parts[p].surfaces[s].mesh;
      const KELFeaTriangleMesh& in = files[1].parts[p].surfaces[s].mesh;
      ASSERT_EQ(in.vertices.size(), mm.vertices.size()) << files[0].parts[p].name << " " << s;
      for (size_t i = 0; i < mm.vertices.size(); ++i) {
        EXPECT_NEAR(in.vertices[i], mm.vertices[i], 1e-9);
      }
      // The mesher may split a quadrilateral along its other diagonal when the last digits of
      // the coordinates differ; the triangles cover the same surface.
      EXPECT_EQ(in.TriangleCount(), mm.TriangleCount());
      EXPECT_NEAR(MeshArea(in), MeshArea(mm), 1e-12);
    }
  }
  ExpectNoReports();
}

TEST_F(CadForeignFile, ContactSearchFindsTheTouchingFaces) {
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    EXPECT_EQ(TouchingFaces(Import(Source(file))), kTouching);
  }
  ExpectNoReports();
}

// The imported bolted model, swapped to a perturbation step: one small-sliding interaction per
// touching pair, created in the pre-load step; and back to a general contact.
TEST_F(CadForeignFile, SwapOnTheImportedBoltedModel) {
  std::unique_ptr<KELFeaModel> model = KELFeaCadModel(Import(Source(kFiles[0])), true);
  ZUMListValZUMBaseUnknown_var all;
  model->Simulation()->ListSequences(ZUMString("KELFeaMechanicalSequence"), all);
  ASSERT_EQ(all.Size(), 1);
  ZUMISimSequence_var seq = KELFeaModelTest::Seq(KELIFeaCmSequence_var(all[1]));
  ZUMListValZUMISimScenario_var scenarios;
  seq->ListScenarios(scenarios);
  ASSERT_EQ(scenarios.Size(), 2);
  const ZUMISimScenario_var preload = scenarios[1];

  EXPECT_EQ(S::SwapToPertStep(seq), S_OK);
  ExpectNoReports();
  EXPECT_TRUE(OfType(seq, "KELFeaGeneralContact").empty());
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
  EXPECT_EQ(interactions.size(), kTouching.size());
  EXPECT_EQ(found, kTouching);

  EXPECT_EQ(S::SwapToGeneralStaticStep(seq), S_OK);
  ExpectNoReports();
  // Only the threads stay.
  for (const ZUMISpecObject_var& interaction : OfType(seq, "KELFeaSurfaceToSurfaceInteraction"))
    EXPECT_TRUE(S::IsBondedContact(interaction));
  ASSERT_EQ(OfType(seq, "KELFeaGeneralContact").size(), 1u);
  EXPECT_EQ(KELFeaModelTest::RelayStatus(OfType(seq, "KELFeaGeneralContact")[0], preload),
            KELIFeaRelay::Created);
}

// The tool on the files as a user runs it: import into a bolted-joint model, and contacts on the
// STEP file itself.
TEST_F(CadForeignFile, ToolImportsAndSearchesTheFiles) {
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    const KELFeaToolResult run = KELFeaRunTool(
        {"import", Source(file), "-o", Path("joint.json"), "--analysis", "bolted"}, directory_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const size_t summary = run.out.find(": 6 parts, 44 surfaces, ");
    ASSERT_NE(summary, std::string::npos) << run.out;
    const size_t list = run.out.find('\n', summary) + 1;
    EXPECT_EQ(run.out.substr(list),
              "  Lower plate: 8 surfaces\n"
              "  Upper plate: 8 surfaces\n"
              "  Bolt (1): 5 surfaces\n"
              "  Nut (1): 9 surfaces\n"
              "  Bolt (2): 5 surfaces\n"
              "  Nut (2): 9 surfaces\n"
              "written: " +
                  Path("joint.json") +
                  " (with a bolted-joint study: Preload, Service)\n"
                  // The faces are found by their shape: the files name none of them.
                  "  material: Steel on every part\n"
                  "  thread (Preload): Nut (1)/Face 9 bonded to Bolt (1)/Face 4\n"
                  "  thread (Preload): Nut (2)/Face 9 bonded to Bolt (2)/Face 4\n"
                  "  clamp (Preload): Lower plate/Face 5\n"
                  "  pretension (Preload): 39.6 kN on Bolt (1), across its shank\n"
                  "  pretension (Preload): 39.6 kN on Bolt (2), across its shank\n"
                  "  service load (Service): 39.6 kN on Upper plate/Face 3\n");
    EXPECT_TRUE(KELFeaLoadModelFile(Path("joint.json")) != nullptr);

    const KELFeaToolResult contacts = KELFeaRunTool({"contacts", Source(file)}, directory_);
    ASSERT_EQ(contacts.status, 0) << contacts.err;
    EXPECT_NE(contacts.out.find("\npairs found: 9\n"), std::string::npos) << contacts.out;
  }
  ExpectNoReports();
}

}  // namespace
