// Files the import refuses or takes only in part: each gives its reason, naming the file, and
// nothing of the kernel's own output reaches the terminal.
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Standard_ConstructionError.hxx>
#include <Standard_Failure.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "CadTestSupport.h"

namespace {

class CadBadInput : public CadTest {
 protected:
  // Imports with stdout and stderr captured; expects them to stay empty.
  HRESULT QuietImport(const std::string& iPath, KELFeaCadAssembly& oAssembly, std::string& oError,
                      const KELFeaCadImportOptions& iOptions = {}) {
    const int printers = Message::DefaultMessenger()->Printers().Length();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const HRESULT hr = KELFeaImportStep(iPath, iOptions, oAssembly, &oError);
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(Message::DefaultMessenger()->Printers().Length(), printers);
    return hr;
  }
  void ExpectRefused(const std::string& iPath, const std::string& iError,
                     const KELFeaCadImportOptions& iOptions = {}) {
    KELFeaCadAssembly a;
    a.parts.resize(2);
    a.warnings.push_back("old");
    std::string error;
    EXPECT_EQ(QuietImport(iPath, a, error, iOptions), E_FAIL);
    EXPECT_EQ(error, iError);
    EXPECT_TRUE(a.parts.empty());
    EXPECT_TRUE(a.warnings.empty());
  }

  std::string GoodFile() {
    KELFeaStepBuilder b("MM");
    b.Product(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), "Box");
    return Write(b, "good.step");
  }
  static std::string Read(const std::string& iPath) {
    std::ifstream in(iPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// A B-spline face whose poles all lie on one line: the kernel keeps it through reading but
// cannot mesh it.
TopoDS_Face CollapsedFace(double iZ) {
  // Bounds from 0: the arrays' offset rows would look out of bounds to the compiler otherwise.
  TColgp_Array2OfPnt poles(0, 1, 0, 1);
  for (int v = 0; v <= 1; ++v) {
    poles.SetValue(0, v, gp_Pnt(0, 0, iZ));
    poles.SetValue(1, v, gp_Pnt(10, 0, iZ));
  }
  TColStd_Array1OfReal knots(0, 1);
  knots(0) = 0;
  knots(1) = 1;
  TColStd_Array1OfInteger multiplicities(0, 1);
  multiplicities(0) = multiplicities(1) = 2;
  Handle(Geom_BSplineSurface) surface =
      new Geom_BSplineSurface(poles, knots, knots, multiplicities, multiplicities, 1, 1);
  return BRepBuilderAPI_MakeFace(surface, 1e-6).Face();
}

TopoDS_Solid SolidOf(const std::vector<TopoDS_Face>& iFaces) {
  BRep_Builder builder;
  TopoDS_Shell shell;
  builder.MakeShell(shell);
  for (const TopoDS_Face& face : iFaces) {
    builder.Add(shell, face);
  }
  TopoDS_Solid solid;
  builder.MakeSolid(solid);
  builder.Add(solid, shell);
  return solid;
}

std::vector<TopoDS_Face> FacesOf(const TopoDS_Shape& iShape) {
  std::vector<TopoDS_Face> faces;
  for (TopExp_Explorer it(iShape, TopAbs_FACE); it.More(); it.Next()) {
    faces.push_back(TopoDS::Face(it.Current()));
  }
  return faces;
}

TEST_F(CadBadInput, FilesThatAreNoStepFile) {
  const std::string good = Read(GoodFile());
  const std::string data = good.substr(0, good.find("DATA;") + 5);
  const struct {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"empty.step", "", "the file is empty"},
      {"text.step", "solid cube\nendsolid\n",
       "not a STEP file (it does not begin with ISO-10303-21;)"},
      {"xml.step", "<?xml version=\"1.0\"?><iso_10303_28/>",
       "not a STEP file (it does not begin with ISO-10303-21;)"},
      {"truncated.step", good.substr(0, good.size() / 2),
       "the STEP file is truncated (it does not end with END-ISO-10303-21;)"},
      {"header-only.step", good.substr(0, good.find("ENDSEC;") + 7),
       "the STEP file is truncated (it does not end with END-ISO-10303-21;)"},
      {"garbage.step", data + "\n#1 = CARTESIAN_POINT('',(0.,0.,0.);\nENDSEC;\nEND-ISO-10303-21;\n",
       // The parser names the line after the faulty entity, where it found the fault.
       "the STEP data does not parse: Line " +
           std::to_string(std::count(data.begin(), data.end(), '\n') + 3) +
           ": Incorrect syntax: unexpected ';', expecting ')' or ','"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteBytes(c.name, c.bytes);
    ExpectRefused(path, path + ": " + c.error);
  }
}

TEST_F(CadBadInput, FilesThatCannotBeRead) {
  ExpectRefused(Path("missing.step"),
                Path("missing.step") + ": cannot read the file: No such file or directory");
  ExpectRefused(directory_.string(),
                directory_.string() + ": cannot read the file: it is a directory");
  const std::string longName = Path(std::string(300, 'x') + ".step");
  ExpectRefused(longName, longName + ": cannot read the file: File name too long");
}

// Well-formed STEP data that holds no solid: only a face, no shape at all, a solid whose
// entity is missing or whose shell is empty; or a shape the reader does not know.
TEST_F(CadBadInput, FilesWithoutSolids) {
  KELFeaStepBuilder faces("MM");
  faces.Product(FacesOf(BRepPrimAPI_MakeBox(10, 20, 30).Shape()).front(), "Sheet");
  const std::string sheet = Write(faces, "sheet.step");
  ExpectRefused(sheet, sheet + ": no solids in the file");

  const std::string good = Read(GoodFile());
  const std::string head = good.substr(0, good.find("DATA;") + 5);
  // Replaces the first line that begins with iStart by iLine (nothing: drops it).
  auto edit = [&](const std::string& iStart, const std::string& iLine) {
    const size_t at = good.find("\n" + iStart);
    EXPECT_NE(at, std::string::npos) << iStart;
    const size_t end = good.find('\n', at + 1);
    return good.substr(0, at + 1) + iLine + good.substr(end + (iLine.empty() ? 1 : 0));
  };
  // ": " and the message; or the line of the entity, ":LINE: " and the message, where the
  // reader's check of the file's form finds a reference to nothing or to an unknown entity.
  auto at = [&](const std::string& iEntity, const std::string& iWhy) {
    const size_t where = good.find("\n" + iEntity + " = ");
    return ":" + std::to_string(std::count(good.begin(), good.begin() + where + 1, '\n') + 1) +
           ": " + iWhy;
  };
  const struct {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"point.step", head + "\n#1 = CARTESIAN_POINT('',(0.,0.,0.));\nENDSEC;\nEND-ISO-10303-21;\n",
       ": no solids in the file"},
      {"no-brep.step", edit("#15 = MANIFOLD_SOLID_BREP", ""),
       at("#10", "#10 refers to #15, which the file does not define")},
      {"empty-shell.step", edit("#16 = CLOSED_SHELL", "#16 = CLOSED_SHELL('',());"),
       ": no solids in the file"},
      {"unknown.step",
       edit("#10 = ADVANCED_BREP_SHAPE_REPRESENTATION",
            "#10 = UNHEARD_OF_REPRESENTATION('',(#11,#15),#345);"),
       at("#3",
          "#3: parameter 2 (property_definition_representation.used_representation) refers to "
          "no entity of a type it can take")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteBytes(c.name, c.bytes);
    ExpectRefused(path, path + c.error);
  }
}

// One number given to two entities: the reader would keep one of them without a word, and which
// one decides what refers to it. The text pass refuses the second, naming the first's line.
TEST_F(CadBadInput, AnEntityNumberDefinedTwiceIsRefused) {
  const std::string good = Read(GoodFile());
  const size_t at = good.find("\n#15 = ");
  ASSERT_NE(at, std::string::npos);
  const size_t end = good.find('\n', at + 1);
  const std::string twice =
      good.substr(0, end + 1) + good.substr(at + 1, end - at) + good.substr(end + 1);
  const long long line = std::count(good.begin(), good.begin() + at + 1, '\n') + 1;
  const std::string path = WriteBytes("twice.step", twice);
  ExpectRefused(path, path + ":" + std::to_string(line + 1) +
                          ": #15 is defined a second time (first on line " + std::to_string(line) +
                          ")");
}

// The file may give its entities in any order: the same file backwards imports as it is, its
// references found and none taken for one to nothing.
TEST_F(CadBadInput, EntitiesInAnyOrder) {
  const std::string good = Read(GoodFile());
  const size_t begin = good.find("DATA;\n") + 6;
  const size_t end = good.find("ENDSEC;", begin);
  std::vector<std::string> entities;
  for (size_t at = begin; at < end;) {
    const size_t next = good.find(";\n", at) + 2;
    entities.push_back(good.substr(at, next - at));
    at = next;
  }
  ASSERT_GT(entities.size(), 100u);
  std::string backwards = good.substr(0, begin);
  for (auto it = entities.rbegin(); it != entities.rend(); ++it) {
    backwards += *it;
  }
  backwards += good.substr(end);
  const KELFeaCadAssembly forwards = Import(GoodFile());
  const KELFeaCadAssembly reversed = Import(WriteBytes("backwards.step", backwards));
  EXPECT_EQ(PartNames(reversed), PartNames(forwards));
  ASSERT_EQ(reversed.parts.size(), forwards.parts.size());
  for (size_t p = 0; p < forwards.parts.size(); ++p) {
    EXPECT_EQ(reversed.parts[p].surfaces.size(), forwards.parts[p].surfaces.size());
  }
  ExpectNoReports();
}

// Faces outside every solid, and faces that do not mesh, are left out by name; the rest comes in.
TEST_F(CadBadInput, FacesLeftOut) {
  KELFeaStepBuilder b("MM");
  const TDF_Label rig = b.Assembly("Rig");
  // The kernel's healing takes the face that does not mesh, which shares no edge with the box,
  // into a solid of its own: the product holds two solids.
  std::vector<TopoDS_Face> faces = FacesOf(BRepPrimAPI_MakeBox(10, 20, 30).Shape());
  faces.push_back(CollapsedFace(40.0));
  const TDF_Label box = b.Product(SolidOf(faces), "Box");
  b.Place(rig, box);
  b.Place(rig, box, [] {
    gp_Trsf t;
    t.SetTranslation(gp_Vec(100, 0, 0));
    return t;
  }());
  // A product of a solid and a loose face.
  BRep_Builder builder;
  TopoDS_Compound mixed;
  builder.MakeCompound(mixed);
  builder.Add(mixed, BRepPrimAPI_MakeBox(gp_Pnt(0, 50, 0), 5, 5, 5).Shape());
  builder.Add(mixed, FacesOf(BRepPrimAPI_MakeBox(gp_Pnt(0, 80, 0), 5, 5, 5).Shape()).front());
  b.Place(rig, b.Product(mixed, "Mixed"));
  TopoDS_Compound sheets;
  builder.MakeCompound(sheets);
  for (const TopoDS_Face& face : FacesOf(BRepPrimAPI_MakeBox(gp_Pnt(0, 120, 0), 5, 5, 5).Shape())) {
    if (sheets.NbChildren() < 2) {
      builder.Add(sheets, face);
    }
  }
  b.Place(rig, b.Product(sheets, "Sheets"));
  const std::string path = Write(b, "faces.step");

  KELFeaCadAssembly a;
  std::string error;
  EXPECT_EQ(QuietImport(path, a, error), S_FALSE);
  EXPECT_EQ(PartNames(a),
            (std::vector<std::string>{"Box (1)/Solid 1", "Box (1)/Solid 2", "Box (2)/Solid 1",
                                      "Box (2)/Solid 2", "Mixed"}));
  EXPECT_EQ(a.warnings, (std::vector<std::string>{
                            "\"Mixed\": 1 face belongs to no solid and is left out",
                            "\"Sheets\": 2 faces belong to no solid and are left out",
                            "\"Box (1)/Solid 2\": face \"Face 1\" does not mesh and is left out",
                            "\"Box (2)/Solid 2\": face \"Face 1\" does not mesh and is left out"}));
  EXPECT_EQ(SurfaceNames(PartNamed(a, "Box (1)/Solid 1")),
            (std::vector<std::string>{"Face 1", "Face 2", "Face 3", "Face 4", "Face 5", "Face 6"}));
  EXPECT_TRUE(PartNamed(a, "Box (2)/Solid 2").surfaces.empty());
  EXPECT_EQ(PartNamed(a, "Mixed").surfaces.size(), 6u);

  // Nothing that meshes: nothing to import.
  KELFeaStepBuilder none("MM");
  none.Product(SolidOf({CollapsedFace(0.0)}), "Flat");
  const std::string flat = Write(none, "flat.step");
  ExpectRefused(flat, flat + ": no face of the file could be meshed");
}

// An assembly that nests deeper than any real one (or contains itself) is refused, not followed
// until the stack runs out.
TEST_F(CadBadInput, AssemblyNestedTooDeep) {
  KELFeaStepBuilder b("MM");
  TDF_Label inner = b.Product(BRepPrimAPI_MakeBox(1, 1, 1).Shape(), "Box");
  for (int level = 0; level < 257; ++level) {
    const TDF_Label outer = b.Assembly("Level " + std::to_string(level));
    b.Place(outer, inner);
    inner = outer;
  }
  const std::string path = Write(b, "deep.step");
  ExpectRefused(path, path + ": the assembly is nested more than 256 levels deep");
}

// A caller's progress callback that throws ends the import with the reason, and leaves the kernel
// as it was (its printers back, no import half done).
TEST_F(CadBadInput, ThrowingProgressCallback) {
  const std::string path = GoodFile();
  KELFeaCadImportOptions options;
  options.progress = [](double) { throw std::runtime_error("stop here"); };
  ExpectRefused(path, path + ": the import failed: stop here", options);
  options.progress = [](double) { throw Standard_Failure("kernel stop"); };
  ExpectRefused(path, path + ": the geometry kernel failed: kernel stop", options);
  // A kernel exception's class, routine and heap address do not reach the user.
  options.progress = [](double) {
    throw Standard_ConstructionError("gp_Dir() - input vector has zero norm at 0x55d4c3a2b0e0");
  };
  ExpectRefused(path,
                path +
                    ": the geometry kernel failed: a shape could not be built (input vector "
                    "has zero norm)",
                options);
  // And the next import runs as ever.
  KELFeaCadAssembly a;
  std::string error;
  EXPECT_EQ(QuietImport(path, a, error), S_OK) << error;
  EXPECT_EQ(PartNames(a), (std::vector<std::string>{"Box"}));
}

}  // namespace
