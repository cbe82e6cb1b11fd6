// STEP import: names of parts and surfaces, instances and their placement, face counts, and the
// meshes measured against the B-rep they come from (area, enclosed volume), units, options.
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <GProp_GProps.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <gp_Ax1.hxx>
#include <gp_Vec.hxx>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <regex>

#include "CadTestSupport.h"

namespace {

gp_Trsf Move(double iX, double iY, double iZ, double iTurnAboutZ = 0.0) {
  gp_Trsf turn;
  turn.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp::DZ()), iTurnAboutZ);
  gp_Trsf shift;
  shift.SetTranslation(gp_Vec(iX, iY, iZ));
  return shift * turn;
}

TopoDS_Shape Box(double iX, double iY, double iZ) {
  return BRepPrimAPI_MakeBox(iX, iY, iZ).Shape();
}

double BrepArea(const TopoDS_Shape& iShape) {
  GProp_GProps props;
  BRepGProp::SurfaceProperties(iShape, props);
  return props.Mass();
}

double BrepVolume(const TopoDS_Shape& iShape) {
  GProp_GProps props;
  BRepGProp::VolumeProperties(iShape, props);
  return props.Mass();
}

// Length of the curved edges of a face: where its mesh boundary departs from the B-rep.
double CurvedBoundary(const TopoDS_Face& iFace) {
  GProp_GProps props;
  BRepGProp::LinearProperties(iFace, props);
  return props.Mass();
}

void ExpectBounds(const KELFeaCadPart& iPart, const std::array<double, 6>& iExpected,
                  double iTolerance = 1e-9) {
  const std::array<double, 6> b = Bounds(iPart);
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(b[static_cast<size_t>(k)], iExpected[static_cast<size_t>(k)], iTolerance)
        << iPart.name << " bound " << k;
  }
}

class CadImport : public CadTest {};

// A rig in metres: a block placed twice (shifted, and turned a quarter about z), a bracket of
// one product in a frame placed twice and another bracket product of the same name in a second
// frame, a product without a name, a plate with a hole, and named faces.
TEST_F(CadImport, NamesInstancesAndPlacement) {
  KELFeaStepBuilder b("M");
  const TDF_Label rig = b.Assembly("Rig");
  const TopoDS_Shape blockShape = Box(0.02, 0.01, 0.005);
  const TDF_Label block = b.Product(blockShape, "Block");
  b.NameFaces(block,
              [](const TopoDS_Face& f) { return KELFeaIsPlane(f, gp::DZ(), 0.005) ? "Top" : ""; });
  b.Place(rig, block);
  b.Place(rig, block, Move(0.1, 0.0, 0.0, std::numbers::pi / 2));

  const TDF_Label left = b.Assembly("Left frame");
  const TDF_Label leftBracket = b.Product(Box(0.01, 0.01, 0.01), "Bracket");
  // Two faces of one name in the file stay two surfaces.
  b.NameFaces(leftBracket, [](const TopoDS_Face& f) {
    return KELFeaIsPlane(f, gp::DX(), 0.01) || KELFeaIsPlane(f, -gp::DX(), 0.0) ? "Side" : "";
  });
  b.Place(left, leftBracket, Move(0.01, 0.0, 0.0));
  const TDF_Label right = b.Assembly("Right frame");
  b.Place(right, b.Product(Box(0.03, 0.01, 0.01), "Bracket"));
  b.Place(rig, left, Move(0.0, 0.05, 0.0));
  b.Place(rig, right, Move(0.0, -0.05, 0.0));
  b.Place(rig, left, Move(0.0, 0.1, 0.0));
  b.Place(rig, b.Product(Box(0.001, 0.001, 0.001), ""));
  // Names beyond ASCII come through; white space runs as one space.
  const TDF_Label beam = b.Product(Box(0.05, 0.001, 0.001), " Träger\t  links ");
  b.NameFaces(beam, [](const TopoDS_Face& f) {
    return KELFeaIsPlane(f, gp::DZ(), 0.001) ? "Oberfläche" : "";
  });
  b.Place(rig, beam);
  const TopoDS_Shape plateShape = KELFeaPlate(0.1, 0.04, 0.01, {{0.05, 0.02, 0.013}});
  const TDF_Label plate = b.Product(plateShape, "Plate");
  b.NameFaces(plate,
              [](const TopoDS_Face& f) { return KELFeaIsCylinder(f, 0.0065) ? "Hole" : ""; });
  b.Place(rig, plate, Move(0.0, 0.0, -0.01));

  // The writer names a product without a name after itself (and a counter); the file then gets
  // none.
  const std::string path = Write(b, "rig.step");
  static const std::regex kWriterName("'Open CASCADE STEP translator [0-9.]+ [0-9.]+'");
  WriteBytes("rig.step", std::regex_replace(ReadText(path), kWriterName, "''"));
  const KELFeaCadAssembly a = Import(path);
  EXPECT_EQ(a.unit, "m");
  EXPECT_TRUE(a.warnings.empty());
  EXPECT_EQ(PartNames(a),
            (std::vector<std::string>{"Block (1)", "Block (2)", "Left frame/Bracket (1)",
                                      "Right frame/Bracket", "Left frame/Bracket (2)", "Solid",
                                      "Träger links", "Plate"}));
  const std::vector<std::string> beamFaces = SurfaceNames(PartNamed(a, "Träger links"));
  EXPECT_EQ(std::count(beamFaces.begin(), beamFaces.end(), "Oberfläche"), 1);

  // Faces: the file's names where it has them, else "Face N" by the face's place in the solid.
  TopTools_IndexedMapOfShape blockFaces;
  TopExp::MapShapes(blockShape, TopAbs_FACE, blockFaces);
  std::vector<std::string> expected;
  for (int f = 1; f <= 6; ++f) {
    expected.push_back(KELFeaIsPlane(TopoDS::Face(blockFaces(f)), gp::DZ(), 0.005)
                           ? "Top"
                           : "Face " + std::to_string(f));
  }
  EXPECT_EQ(SurfaceNames(PartNamed(a, "Block (1)")), expected);
  EXPECT_EQ(SurfaceNames(PartNamed(a, "Block (2)")), expected);
  const std::vector<std::string> bracket = SurfaceNames(PartNamed(a, "Left frame/Bracket (1)"));
  EXPECT_EQ(std::count(bracket.begin(), bracket.end(), "Side (1)"), 1);
  EXPECT_EQ(std::count(bracket.begin(), bracket.end(), "Side (2)"), 1);
  EXPECT_EQ(bracket.size(), 6u);
  EXPECT_EQ(PartNamed(a, "Plate").surfaces.size(), 7u);

  // Placement: each instance where its assembly puts it.
  ExpectBounds(PartNamed(a, "Block (1)"), {0, 0, 0, 0.02, 0.01, 0.005});
  ExpectBounds(PartNamed(a, "Block (2)"), {0.09, 0, 0, 0.1, 0.02, 0.005});
  ExpectBounds(PartNamed(a, "Left frame/Bracket (1)"), {0.01, 0.05, 0, 0.02, 0.06, 0.01});
  ExpectBounds(PartNamed(a, "Left frame/Bracket (2)"), {0.01, 0.1, 0, 0.02, 0.11, 0.01});
  ExpectBounds(PartNamed(a, "Right frame/Bracket"), {0, -0.05, 0, 0.03, -0.04, 0.01});
  ExpectBounds(PartNamed(a, "Plate"), {0, 0, -0.01, 0.1, 0.04, 0});
  // The hole's wall sits on its cylinder: every vertex at the radius from the axis.
  const KELFeaTriangleMesh& hole = SurfaceNamed(PartNamed(a, "Plate"), "Hole");
  ASSERT_GT(hole.VertexCount(), 0);
  for (int v = 0; v < hole.VertexCount(); ++v) {
    const double dx = hole.vertices[static_cast<size_t>(v) * 3] - 0.05;
    const double dy = hole.vertices[static_cast<size_t>(v) * 3 + 1] - 0.02;
    EXPECT_NEAR(std::hypot(dx, dy), 0.0065, 1e-9);
  }
}

// Mesh against B-rep, face by face and solid by solid: areas within what the deflection allows,
// every enclosed volume positive (the triangles turn outward, reversed faces included) and
// within a layer of the deflection's thickness over the surface.
TEST_F(CadImport, MeshesMatchTheBrep) {
  KELFeaStepBuilder b("M");
  const TDF_Label rig = b.Assembly("Rig");
  const double r = 0.0065;
  const std::map<std::string, TopoDS_Shape> shapes = {
      {"Block", Box(0.02, 0.01, 0.005)},
      {"Plate", KELFeaPlate(0.1, 0.04, 0.01, {{0.03, 0.02, 2 * r}, {0.07, 0.02, 2 * r}})},
      {"Bolt", KELFeaBolt(0.012, 0.03, 0.018, 0.008)},
      {"Nut", KELFeaNut(0.012, 0.018, 0.01)}};
  for (const auto& [name, shape] : shapes) {
    b.Place(rig, b.Product(shape, name), Move(0.2, 0.1, -0.3, 0.7));
  }
  const std::string path = Write(b, "rig.step");
  for (const double deflection : {1e-3, kKELFeaCadDefaultDeflectionMetres, 1e-5}) {
    SCOPED_TRACE(deflection);
    KELFeaCadImportOptions options;
    options.linearDeflection = deflection;
    const KELFeaCadAssembly a = Import(path, options);
    ASSERT_EQ(a.parts.size(), shapes.size());
    for (const auto& [name, shape] : shapes) {
      const KELFeaCadPart& part = PartNamed(a, name);
      TopTools_IndexedMapOfShape faces;
      TopExp::MapShapes(shape, TopAbs_FACE, faces);
      ASSERT_EQ(part.surfaces.size(), static_cast<size_t>(faces.Extent())) << name;
      // The smallest radius of the construction bounds how far a facet departs from its face.
      const double radius = name == "Block" ? std::numeric_limits<double>::infinity() : 0.006;
      double total = 0.0;
      for (int f = 1; f <= faces.Extent(); ++f) {
        const TopoDS_Face& face = TopoDS::Face(faces(f));
        const double brep = BrepArea(face);
        const double mesh = MeshArea(SurfaceNamed(part, "Face " + std::to_string(f)));
        const double tolerance = deflection * (CurvedBoundary(face) + brep / radius) + 1e-12 * brep;
        EXPECT_NEAR(mesh, brep, tolerance) << name << " face " << f;
        total += brep;
      }
      const double volume = EnclosedVolume(part);
      EXPECT_GT(volume, 0.0) << name;
      EXPECT_NEAR(volume, BrepVolume(shape), deflection * total) << name;
    }
  }
}

// Finer deflections give finer meshes; the angular deflection governs where the linear one is
// loose.
TEST_F(CadImport, DeflectionsSetTheMeshSize) {
  KELFeaStepBuilder b("M");
  b.Product(KELFeaPlate(0.1, 0.04, 0.01, {{0.05, 0.02, 0.02}}), "Plate");
  const std::string path = Write(b, "plate.step");
  auto triangles = [&](double iLinear, double iAngle) {
    KELFeaCadImportOptions options;
    options.linearDeflection = iLinear;
    options.angularDeflection = iAngle;
    const KELFeaCadAssembly a = Import(path, options);
    int count = 0;
    for (const KELFeaImportedSurface& s : a.parts.at(0).surfaces) {
      count += s.mesh.TriangleCount();
    }
    return count;
  };
  EXPECT_LT(triangles(1e-3, 0.5), triangles(1e-4, 0.5));
  EXPECT_LT(triangles(1e-4, 0.5), triangles(1e-5, 0.5));
  // A linear deflection of the hole's radius lets the angle decide.
  EXPECT_LT(triangles(0.01, 0.5), triangles(0.01, 0.1));
}

// The same joint written in millimetres, metres and inches reads as the same metres; another
// model unit scales every coordinate.
TEST_F(CadImport, UnitsAreConverted) {
  struct Case {
    const char* unit;
    double length;  // of the unit, in metres
  };
  const Case files[] = {{"M", 1.0}, {"MM", 0.001}, {"INCH", 0.0254}};
  std::vector<KELFeaCadAssembly> imported;
  for (const Case& c : files) {
    KELFeaStepBuilder b(c.unit);
    const double unit = 1.0 / c.length;  // a metre in the file's unit
    b.Product(KELFeaPlate(0.1 * unit, 0.04 * unit, 0.01 * unit,
                          {{0.05 * unit, 0.02 * unit, 0.013 * unit}}),
              "Plate");
    imported.push_back(Import(Write(b, std::string("plate-") + c.unit + ".step")));
    ExpectBounds(imported.back().parts.at(0), {0, 0, 0, 0.1, 0.04, 0.01});
  }
  // The default deflection is a length in metres, so the meshes agree too.
  EXPECT_EQ(SurfaceNames(imported[1].parts.at(0)), SurfaceNames(imported[0].parts.at(0)));
  for (size_t s = 0; s < imported[0].parts.at(0).surfaces.size(); ++s) {
    EXPECT_EQ(imported[1].parts[0].surfaces[s].mesh.TriangleCount(),
              imported[0].parts[0].surfaces[s].mesh.TriangleCount());
  }

  const struct {
    const char* unit;
    double scale;
  } models[] = {
      {"mm", 1000.0}, {"cm", 100.0}, {"um", 1.0e6}, {"in", 1.0 / 0.0254}, {"ft", 1.0 / 0.3048}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.unit);
    KELFeaCadImportOptions options;
    options.unit = m.unit;
    const KELFeaCadAssembly a = Import(Path("plate-MM.step"), options);
    EXPECT_EQ(a.unit, m.unit);
    ExpectBounds(a.parts.at(0), {0, 0, 0, 0.1 * m.scale, 0.04 * m.scale, 0.01 * m.scale},
                 1e-9 * m.scale);
    // The deflection is still 0.1 mm: the same triangles, scaled.
    ASSERT_EQ(a.parts[0].surfaces.size(), imported[1].parts[0].surfaces.size());
    for (size_t s = 0; s < a.parts[0].surfaces.size(); ++s) {
      const std::vector<double>& v = a.parts[0].surfaces[s].mesh.vertices;
      const std::vector<double>& w = imported[1].parts[0].surfaces[s].mesh.vertices;
      ASSERT_EQ(v.size(), w.size());
      for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_NEAR(v[i], w[i] * m.scale, 1e-12 * m.scale);
      }
    }
  }
}

// The three application protocols carry the same assembly, names and geometry.
TEST_F(CadImport, SchemasReadAlike) {
  KELFeaStepBuilder b("MM");
  const TDF_Label rig = b.Assembly("Rig");
  const TDF_Label plate = b.Product(KELFeaPlate(100, 40, 10, {{50, 20, 13}}), "Plate");
  b.NameFaces(plate, [](const TopoDS_Face& f) { return KELFeaIsCylinder(f, 6.5) ? "Hole" : ""; });
  const TDF_Label bolt = b.Product(KELFeaBolt(12, 30, 18, 8), "Bolt");
  b.Place(rig, plate);
  b.Place(rig, bolt, Move(50, 20, 10));
  b.Place(rig, bolt, Move(50, 20, 40, 1.0));
  std::vector<KELFeaCadAssembly> imported;
  for (const char* schema : {"AP203", "AP214IS", "AP242DIS"}) {
    SCOPED_TRACE(schema);
    std::string error;
    const std::string path = Path(std::string(schema) + ".step");
    ASSERT_TRUE(b.Write(path, &error, schema)) << error;
    EXPECT_NE(ReadText(path).find(schema == std::string("AP203")     ? "CONFIG_CONTROL_DESIGN"
                                  : schema == std::string("AP214IS") ? "AUTOMOTIVE_DESIGN"
                                                                     : "AP242"),
              std::string::npos);
    imported.push_back(Import(path));
    EXPECT_EQ(PartNames(imported.back()),
              (std::vector<std::string>{"Plate", "Bolt (1)", "Bolt (2)"}));
  }
  for (size_t k = 1; k < imported.size(); ++k) {
    for (size_t p = 0; p < imported[0].parts.size(); ++p) {
      const KELFeaCadPart& a = imported[0].parts[p];
      const KELFeaCadPart& c = imported[k].parts[p];
      EXPECT_EQ(SurfaceNames(c), SurfaceNames(a));
      ASSERT_EQ(c.surfaces.size(), a.surfaces.size());
      for (size_t s = 0; s < a.surfaces.size(); ++s) {
        EXPECT_EQ(c.surfaces[s].mesh.vertices, a.surfaces[s].mesh.vertices) << a.name;
        EXPECT_EQ(c.surfaces[s].mesh.triangles, a.surfaces[s].mesh.triangles) << a.name;
      }
    }
  }
}

TEST_F(CadImport, OptionsOutOfRangeAreRefused) {
  KELFeaStepBuilder b("M");
  b.Product(Box(1, 1, 1), "Box");
  const std::string path = Write(b, "box.step");
  struct Case {
    std::optional<double> linear;
    double angle;
    const char* unit;
    const char* error;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0.0, 0.5, "m",
       "the linear deflection must be a number of at least 1e-9 m in the model "
       "unit (got 0 m)"},
      {-1.0, 0.5, "mm",
       "the linear deflection must be a number of at least 1e-9 m in the model "
       "unit (got -1 mm)"},
      {1e-10, 0.5, "m",
       "the linear deflection must be a number of at least 1e-9 m in the "
       "model unit (got 1e-10 m)"},
      {nan, 0.5, "m",
       "the linear deflection must be a number of at least 1e-9 m in the model "
       "unit (got nan m)"},
      {{}, 0.0, "m", "the angular deflection must be between 1e-6 and pi radians (got 0)"},
      {{}, 3.5, "m", "the angular deflection must be between 1e-6 and pi radians (got 3.5)"},
      {{}, nan, "m", "the angular deflection must be between 1e-6 and pi radians (got nan)"},
      {{}, 0.5, "yd", "unknown unit \"yd\" (expected m, cm, mm, um, in or ft)"},
      {{}, 0.5, "M", "unknown unit \"M\" (expected m, cm, mm, um, in or ft)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    KELFeaCadImportOptions options;
    options.linearDeflection = c.linear;
    options.angularDeflection = c.angle;
    options.unit = c.unit;
    KELFeaCadAssembly a;
    a.parts.resize(1);
    std::string error;
    EXPECT_EQ(KELFeaImportStep(path, options, a, &error), E_INVALIDARG);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(a.parts.empty());
  }
  // The smallest deflection allowed is accepted.
  KELFeaCadImportOptions options;
  options.linearDeflection = 1e-6;
  options.unit = "mm";
  EXPECT_EQ(Import(path, options).parts.size(), 1u);
}

TEST_F(CadImport, ProgressRunsToTheEnd) {
  KELFeaStepBuilder b("M");
  b.Product(KELFeaBolt(0.012, 0.03, 0.018, 0.008), "Bolt");
  std::vector<double> seen;
  KELFeaCadImportOptions options;
  options.progress = [&](double f) { seen.push_back(f); };
  Import(Write(b, "bolt.step"), options);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GE(seen.front(), 0.0);
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
}

}  // namespace
