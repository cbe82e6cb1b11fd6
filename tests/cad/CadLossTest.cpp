// Nothing of a STEP file is lost without a word: what the reader or the transfer calls faulty,
// every part left out and every length unit the reader does not know is named, and the tool's
// --strict refuses a file that gave any warning.
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <BRep_Builder.hxx>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "CadTestSupport.h"
#include "KELFeaCadKernel.h"
#include "KELFeaToolRun.h"

namespace {

namespace fs = std::filesystem;

class CadLoss : public CadTest {
 protected:
  // A box of 10 x 20 x 30 mm named "Box", as the kernel writes it.
  std::string BoxText() {
    KELFeaStepBuilder b("MM");
    b.Product(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), "Box");
    return ReadText(Write(b, "box.step"));
  }
};

// The entity number and line of the first match of iPattern in iText, as "LINE: #N".
std::string LineOf(const std::string& iText, const std::string& iPattern) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(iText, match, std::regex(iPattern))) << iPattern;
  if (match.empty()) {
    return "";
  }
  const std::string before = iText.substr(0, static_cast<size_t>(match.position(0)));
  const size_t start = before.rfind('#');
  const std::string id = iText.substr(start + 1, iText.find(' ', start) - start - 1);
  const long line = std::count(before.begin(), before.begin() + static_cast<long>(start), '\n') + 1;
  return std::to_string(line) + ": #" + id;
}

// Replaces the first iFrom in iText.
std::string Edited(std::string iText, const std::string& iFrom, const std::string& iTo) {
  const size_t at = iText.find(iFrom);
  EXPECT_NE(at, std::string::npos) << iFrom;
  if (at != std::string::npos) {
    iText.replace(at, iFrom.size(), iTo);
  }
  return iText;
}

constexpr const char* kMillimetre = "( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) )";

// A length unit the reader would take as another is refused by its entity and line; one it can
// convert comes in at its size.
TEST_F(CadLoss, LengthUnitsTheReaderDoesNotKnow) {
  const std::string box = BoxText();
  const std::string unit = LineOf(box, R"(SI_UNIT\(\.MILLI\.,\.METRE\.\))");
  // A furlong of 201.168 m, in a metre the file defines at its end.
  auto converted = [&](const std::string& iTarget) {
    std::string text = Edited(box, kMillimetre,
                              "( CONVERSION_BASED_UNIT('FURLONG',#90001) LENGTH_UNIT() "
                              "NAMED_UNIT(#90002) )");
    return Edited(text, "ENDSEC;\nEND-ISO-10303-21;",
                  "#90001 = LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(201.168),#90003);\n"
                  "#90002 = DIMENSIONAL_EXPONENTS(1.,0.,0.,0.,0.,0.,0.);\n"
                  "#90003 = " +
                      iTarget + ";\nENDSEC;\nEND-ISO-10303-21;");
  };
  const struct {
    const char* name;
    std::string text;
    std::string why;
  } cases[] = {
      {"gram.step", Edited(box, "SI_UNIT(.MILLI.,.METRE.)", "SI_UNIT(.MILLI.,.GRAM.)"),
       "an SI unit other than the metre"},
      {"foot.step", Edited(box, "SI_UNIT(.MILLI.,.METRE.)", "SI_UNIT(.MILLI.,.FOOT.)"),
       "the reader could not read it"},
      {"radian.step", converted("( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) )"),
       "its conversion factor is in no length unit"},
      {"named.step", converted("NAMED_UNIT(#90002)"), "its conversion factor is in no length unit"},
      {"circle.step",
       Edited(
           converted("( CONVERSION_BASED_UNIT('BACK',#90004) LENGTH_UNIT() NAMED_UNIT(#90002) )"),
           "ENDSEC;\nEND",
           "#90004 = LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.)," + unit.substr(unit.find('#')) +
               ");\nENDSEC;\nEND"),
       "its conversions go round in a circle"},
      {"zero.step",
       Edited(converted("( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT($,.METRE.) )"), "(201.168)", "(0.)"),
       "its conversion factor is no positive number"},
  };
  for (const auto& c : cases) {
    const std::string path = WriteBytes(c.name, c.text);
    KELFeaCadAssembly a;
    std::string error;
    EXPECT_EQ(KELFeaImportStep(path, {}, a, &error), E_FAIL) << c.name;
    EXPECT_EQ(error,
              path + ":" + unit + ": a length unit the reader does not know (" + c.why + ")");
    EXPECT_TRUE(a.parts.empty());
  }
  // The furlong itself converts: the box is 201.168 m per unit, 10 by 20 by 30 of them.
  const KELFeaCadAssembly furlong = Import(
      WriteBytes("furlong.step", converted("( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT($,.METRE.) )")));
  ASSERT_EQ(furlong.parts.size(), 1u);
  EXPECT_NEAR(Bounds(furlong.parts[0])[5], 30 * 201.168, 1e-6);
  ExpectNoReports();
}

// An entity the reader calls faulty is named with its line; the file still comes in.
TEST_F(CadLoss, FaultyEntitiesAreNamed) {
  const std::string box = BoxText();
  // An edge's orientation the reader cannot read.
  const std::string where = LineOf(box, R"(ORIENTED_EDGE\('',\*,\*,#\d+,\.T\.\))");
  const std::string path = WriteBytes(
      "edge.step", std::regex_replace(box, std::regex(R"((ORIENTED_EDGE\('',\*,\*,#\d+,)\.T\.\))"),
                                      "$1.Q.)", std::regex_constants::format_first_only));
  const KELFeaCadAssembly a = Import(path, {}, S_FALSE);
  const size_t colon = where.find(':');
  ASSERT_EQ(a.warnings.size(), 1u);
  EXPECT_EQ(a.warnings[0], where.substr(colon + 2) + " (line " + where.substr(0, colon) +
                               ") is faulty: Parameter n0.5 (orientation) : Incorrect Boolean "
                               "Value. It was set to true");
  ExpectNoReports();
}

// In the calling process too, where the benchmark imports to weigh the reader process, the kernel
// prints nothing of what it finds: a faulty entity is a warning, a file that does not parse a
// refusal in the parser's words, neither a line on the terminal.
TEST_F(CadLoss, TheKernelInTheCallingProcessPrintsNothing) {
  const std::string box = BoxText();
  const std::string data = box.substr(0, box.find("DATA;") + 5);
  const struct {
    const char* name;
    std::string bytes;
    HRESULT code;
    size_t warnings;
    std::string error;
  } cases[] = {
      {"edge.step",
       std::regex_replace(box, std::regex(R"((ORIENTED_EDGE\('',\*,\*,#\d+,)\.T\.\))"), "$1.Q.)",
                          std::regex_constants::format_first_only),
       S_FALSE, 1, ""},
      {"garbage.step", data + "\n#1 = CARTESIAN_POINT('',(0.,0.,0.);\nENDSEC;\nEND-ISO-10303-21;\n",
       E_FAIL, 0, "the STEP data does not parse: Line "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteBytes(c.name, c.bytes);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    KELFeaCadAssembly a;
    std::string error;
    const HRESULT hr = KELFeaCadImportInProcess(path, {}, a, &error);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(hr, c.code) << error;
    EXPECT_EQ(a.warnings.size(), c.warnings);
    EXPECT_EQ(error.substr(0, std::min(error.size(), path.size() + 2 + c.error.size())),
              c.error.empty() ? std::string() : path + ": " + c.error);
  }
  ExpectNoReports();
}

// A product that comes in without its solid is a part left out, by name; the others come in.
TEST_F(CadLoss, PartsLeftOutAreNamed) {
  KELFeaStepBuilder b("MM");
  const TDF_Label rig = b.Assembly("Rig");
  b.Place(rig, b.Product(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), "Lower"));
  b.Place(rig, b.Product(BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 30), 10, 20, 30).Shape(), "Upper"));
  std::string emptied = ReadText(Write(b, "two.step"));
  // The second solid's shell without its faces.
  const size_t shell = emptied.find("CLOSED_SHELL('',(", emptied.find("CLOSED_SHELL") + 1);
  ASSERT_NE(shell, std::string::npos);
  const size_t list = shell + std::string("CLOSED_SHELL('',(").size();
  emptied.erase(list, emptied.find(')', list) - list);
  // The writer leaves a solid without faces out.
  KELFeaStepBuilder e("MM");
  const TDF_Label rig2 = e.Assembly("Rig");
  e.Place(rig2, e.Product(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), "Lower"));
  BRep_Builder builder;
  TopoDS_Shell nothing;
  builder.MakeShell(nothing);
  TopoDS_Solid empty;
  builder.MakeSolid(empty);
  builder.Add(empty, nothing);
  e.Place(rig2, e.Product(empty, "Upper"));
  const struct {
    std::string path;
    std::string warning;
  } cases[] = {
      {WriteBytes("empty-shell.step", emptied), "part Upper left out: its shell has no faces"},
      {Write(e, "no-solid.step"), "part Upper left out: it holds no solid"},
  };
  for (const auto& c : cases) {
    const KELFeaCadAssembly a = Import(c.path, {}, S_FALSE);
    EXPECT_EQ(PartNames(a), std::vector<std::string>{"Lower"});
    EXPECT_EQ(a.warnings, std::vector<std::string>{c.warning});
  }
  ExpectNoReports();
}

// The tool says every warning on stderr, for import and contacts alike; --strict refuses the file
// and writes nothing.
TEST_F(CadLoss, ToolWarnsAndStrictRefuses) {
  const std::string path = WriteBytes(
      "edge.step",
      std::regex_replace(BoxText(), std::regex(R"((ORIENTED_EDGE\('',\*,\*,#\d+,)\.T\.\))"),
                         "$1.Q.)", std::regex_constants::format_first_only));
  const std::string warning = "warning: " + path +
                              ": #55 (line 70) is faulty: Parameter n0.5 "
                              "(orientation) : Incorrect Boolean Value. It was set to true\n";
  const KELFeaToolResult run = KELFeaRunTool({"import", path, "-o", Path("m.json")}, directory_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "kelfea import: " + warning);
  EXPECT_TRUE(fs::exists(Path("m.json")));
  const KELFeaToolResult contacts = KELFeaRunTool({"contacts", path}, directory_);
  EXPECT_EQ(contacts.status, 0);
  EXPECT_EQ(contacts.err.substr(0, contacts.err.find('\n') + 1), "kelfea contacts: " + warning);

  const KELFeaToolResult strict =
      KELFeaRunTool({"import", path, "-o", Path("s.json"), "--strict"}, directory_);
  EXPECT_EQ(strict.status, 2);
  EXPECT_EQ(strict.out, "");
  EXPECT_EQ(strict.err, "kelfea import: " + warning + "kelfea import: " + path +
                            ": refused (--strict): 1 warning\n");
  EXPECT_FALSE(fs::exists(Path("s.json")));
  // A file that gives no warning passes --strict.
  const KELFeaToolResult clean =
      KELFeaRunTool({"import", Path("box.step"), "-o", Path("s.json"), "--strict"}, directory_);
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
  ExpectNoReports();
}

long long Triangles(const KELFeaCadAssembly& iAssembly) {
  long long n = 0;
  for (const KELFeaCadPart& part : iAssembly.parts) {
    for (const KELFeaImportedSurface& surface : part.surfaces) {
      n += surface.mesh.TriangleCount();
    }
  }
  return n;
}

// The default deflection: a thousandth of the size, down to a step of 1, 2 or 5, within 0.1 mm
// and 1 mm; a size that is no number gets the floor.
TEST(CadRelativeDeflection, StepsWithinTheBounds) {
  const struct {
    double size;
    double deflection;
  } cases[] = {{0.0, 1e-4}, {0.01, 1e-4},  {0.108, 1e-4},    {0.199, 1e-4},
               {0.2, 2e-4}, {0.45, 2e-4},  {0.5, 5e-4},      {0.99, 5e-4},
               {1.0, 1e-3}, {103.0, 1e-3}, {HUGE_VAL, 1e-4}, {NAN, 1e-4}};
  for (const auto& c : cases) {
    EXPECT_NEAR(KELFeaCadRelativeDeflection(c.size), c.deflection, 1e-15) << c.size;
  }
}

// Without a deflection each part meshes at its own, so a part of 100 m is no longer meshed at a
// tenth of a millimetre, and the summary gives the assembly's box in its unit; a given deflection
// holds for every part.
TEST_F(CadLoss, DefaultDeflectionFollowsEachPart) {
  KELFeaStepBuilder b("M");
  const TDF_Label site = b.Assembly("Site");
  b.Place(site, b.Product(BRepPrimAPI_MakeCylinder(5.0, 60.0).Shape(), "Tank"));
  b.Place(site,
          b.Product(BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(20, 0, 0), gp::DZ()), 5.0, 80.0).Shape(),
                    "Silo"));
  const std::string path = Write(b, "site.step");
  const KELFeaCadAssembly relative = Import(path);
  KELFeaCadImportOptions coarse;
  coarse.linearDeflection = 1e-3;
  KELFeaCadImportOptions fine;
  fine.linearDeflection = 1e-4;
  EXPECT_EQ(Triangles(relative), Triangles(Import(path, coarse)));
  EXPECT_GT(Triangles(Import(path, fine)), 2 * Triangles(relative));

  const KELFeaToolResult run = KELFeaRunTool({"import", path, "-o", Path("m.json")}, directory_);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), path + ": 2 parts, 6 surfaces, " +
                                                       std::to_string(Triangles(relative)) +
                                                       " triangles, in m, within 30 x 10 x 80 m");
  const KELFeaToolResult mm =
      KELFeaRunTool({"import", path, "-o", Path("mm.json"), "--unit", "mm"}, directory_);
  EXPECT_NE(mm.out.find(", in mm, within 30000 x 10000 x 80000 mm\n"), std::string::npos) << mm.out;
  ExpectNoReports();
}

// A part far larger or smaller than the median part is named with both sizes.
TEST_F(CadLoss, PartsFarFromTheRestsSize) {
  KELFeaStepBuilder b("MM");
  const TDF_Label rig = b.Assembly("Rig");
  const TDF_Label box = b.Product(BRepPrimAPI_MakeBox(10, 20, 20).Shape(), "Box");
  for (int i = 0; i < 3; ++i) {
    gp_Trsf t;
    t.SetTranslation(gp_Vec(30.0 * i, 0, 0));
    b.Place(rig, box, t);
  }
  b.Place(rig,
          b.Product(BRepPrimAPI_MakeBox(gp_Pnt(0, 100, 0), 20000, 40000, 40000).Shape(), "Hall"));
  b.Place(rig,
          b.Product(BRepPrimAPI_MakeBox(gp_Pnt(0, -10, 0), 0.005, 0.01, 0.01).Shape(), "Chip"));
  const KELFeaCadAssembly a = Import(Write(b, "rig.step"), {}, S_FALSE);
  EXPECT_EQ(a.warnings,
            (std::vector<std::string>{
                "part Hall is 2000 times the size of the median part (its box's diagonal 60 m "
                "against 0.03 m)",
                "part Chip is 1/2000 of the size of the median part (its box's diagonal 1.5e-05 m "
                "against 0.03 m)"}));
  ExpectNoReports();
}

// Faces with poles (a sphere's, a cone's tip) mesh without triangles that have no area, and each
// solid's mesh stays closed, so the contact search checks its orientation.
TEST_F(CadLoss, PolesMeshClosed) {
  KELFeaStepBuilder b("MM");
  const TDF_Label rig = b.Assembly("Rig");
  b.Place(rig, b.Product(BRepPrimAPI_MakeSphere(gp_Pnt(0, 0, 10), 10.0).Shape(), "Ball"));
  b.Place(
      rig,
      b.Product(BRepPrimAPI_MakeCone(gp_Ax2(gp_Pnt(0, 0, 20), gp::DZ()), 10.0, 0.0, 20.0).Shape(),
                "Cone"));
  b.Place(rig, b.Product(BRepPrimAPI_MakeBox(gp_Pnt(-15, -15, -5), 30, 30, 5).Shape(), "Base"));
  const std::string path = Write(b, "poles.step");
  const KELFeaCadAssembly a = Import(path);
  for (const KELFeaCadPart& part : a.parts) {
    for (const KELFeaImportedSurface& surface : part.surfaces) {
      const std::vector<double>& v = surface.mesh.vertices;
      const std::vector<int32_t>& t = surface.mesh.triangles;
      for (size_t i = 0; i < t.size(); i += 3) {
        const double* p = &v[static_cast<size_t>(t[i]) * 3];
        const double* q = &v[static_cast<size_t>(t[i + 1]) * 3];
        const double* r = &v[static_cast<size_t>(t[i + 2]) * 3];
        const gp_Vec n = gp_Vec(gp_Pnt(p[0], p[1], p[2]), gp_Pnt(q[0], q[1], q[2]))
                             .Crossed(gp_Vec(gp_Pnt(p[0], p[1], p[2]), gp_Pnt(r[0], r[1], r[2])));
        EXPECT_GT(n.Magnitude(), 0.0) << part.name << "/" << surface.name << " triangle " << i / 3;
      }
    }
    EXPECT_GT(EnclosedVolume(part), 0.0) << part.name;
  }
  const KELFeaToolResult run = KELFeaRunTool({"contacts", path}, directory_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("pairs found: 2\n"), std::string::npos) << run.out;
  ExpectNoReports();
}

// The first B-rep of iText tied to its product through a shape representation that relates it to
// the B-rep and to a wireframe as well, as exports of several CAD systems do.
std::string WithWireframe(std::string iText) {
  std::smatch brep;
  EXPECT_TRUE(std::regex_search(
      iText, brep, std::regex(R"(#(\d+) = ADVANCED_BREP_SHAPE_REPRESENTATION\([^;]*,#(\d+)\);)")));
  const std::string id = "#" + brep[1].str();
  const std::string context = "#" + brep[2].str();
  iText = std::regex_replace(
      iText, std::regex("(SHAPE_DEFINITION_REPRESENTATION\\(#\\d+,)" + id + "\\)"), "$1#90010)");
  iText = std::regex_replace(iText, std::regex("REPRESENTATION_RELATIONSHIP\\('',''," + id + ","),
                             "REPRESENTATION_RELATIONSHIP('','',#90010,");
  return Edited(iText, "ENDSEC;\nEND-ISO-10303-21;",
                "#90010 = SHAPE_REPRESENTATION('',()," + context +
                    ");\n"
                    "#90011 = SHAPE_REPRESENTATION_RELATIONSHIP('','',#90010," +
                    id +
                    ");\n"
                    "#90012 = SHAPE_REPRESENTATION_RELATIONSHIP('','',#90010,#90013);\n"
                    "#90013 = GEOMETRICALLY_BOUNDED_WIREFRAME_SHAPE_REPRESENTATION('',(#90014)," +
                    context +
                    ");\n"
                    "#90014 = GEOMETRIC_CURVE_SET('',(#90015));\n"
                    "#90015 = POLYLINE('',(#90016,#90017));\n"
                    "#90016 = CARTESIAN_POINT('',(0.,0.,0.));\n"
                    "#90017 = CARTESIAN_POINT('',(10.,0.,0.));\n"
                    "ENDSEC;\nEND-ISO-10303-21;");
}

// A product whose shape is tied to a B-rep and to a wireframe comes in under the product's name,
// alone and in an assembly; its wireframe is left out as every wireframe is.
TEST_F(CadLoss, PartNamesComeFromProducts) {
  KELFeaStepBuilder b("MM");
  const TDF_Label rig = b.Assembly("Rig");
  b.Place(rig, b.Product(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), "Lower"));
  const TDF_Label upper =
      b.Product(BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 30), 10, 20, 30).Shape(), "Upper");
  b.Place(rig, upper);
  b.Place(rig, upper, [] {
    gp_Trsf t;
    t.SetTranslation(gp_Vec(50, 0, 0));
    return t;
  }());
  const struct {
    std::string path;
    std::vector<std::string> parts;
  } cases[] = {
      {WriteBytes("box.step", WithWireframe(BoxText())), {"Box"}},
      {WriteBytes("rig.step", WithWireframe(ReadText(Write(b, "plain.step")))),
       {"Lower", "Upper (1)", "Upper (2)"}},
  };
  for (const auto& c : cases) {
    const KELFeaCadAssembly a = Import(c.path);
    EXPECT_EQ(PartNames(a), c.parts) << c.path;
    EXPECT_TRUE(a.warnings.empty());
    ASSERT_FALSE(a.parts.empty());
    EXPECT_EQ(SurfaceNames(a.parts[0]).size(), 6u);
    EXPECT_NEAR(EnclosedVolume(a.parts[0]), 10 * 20 * 30 * 1e-9, 1e-12);
  }
  ExpectNoReports();
}

}  // namespace
