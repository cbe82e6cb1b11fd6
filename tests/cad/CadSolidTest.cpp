// Solid imports: every part's volume meshed into tetrahedra whose faces on each B-rep face are
// exactly that surface's triangles, written as mesh files that the ecosystem's readers open.
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <STEPControl_Reader.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CadTestSupport.h"
#include "KELFeaCadSolid.h"
#include "KELFeaModel.h"
#include "KELFeaToolRun.h"

namespace {

namespace fs = std::filesystem;

std::string Example() {
  return KELFeaSourcePath("examples/bolted-joint.step").string();
}

// The volume of each solid of a STEP file as the kernel computes it from the B-rep, in the file's
// unit, smallest first: placements do not change a volume, so the parts compare as a sorted list.
std::vector<double> KernelVolumes(const std::string& iPath) {
  STEPControl_Reader reader;
  EXPECT_EQ(reader.ReadFile(iPath.c_str()), IFSelect_RetDone);
  reader.TransferRoots();
  TopTools_IndexedMapOfShape solids;
  TopExp::MapShapes(reader.OneShape(), TopAbs_SOLID, solids);
  std::vector<double> volumes;
  for (int s = 1; s <= solids.Extent(); ++s) {
    GProp_GProps props;
    BRepGProp::VolumeProperties(solids(s), props);
    volumes.push_back(props.Mass());
  }
  std::sort(volumes.begin(), volumes.end());
  return volumes;
}

const double* Node(const KELFeaSolidMesh& iMesh, int32_t iNode) {
  return &iMesh.nodes[static_cast<size_t>(iNode) * 3];
}

// The determinant of the element's map from the reference tetrahedron at the barycentric point
// (l1, l2, l3) of corners 2, 3 and 4, for 4 or 10 nodes in the solver's order.
double Jacobian(const KELFeaSolidMesh& iMesh, int64_t iElement, const std::array<double, 3>& iAt) {
  const int32_t* e = &iMesh.elements[static_cast<size_t>(iElement) * iMesh.nodesPerElement];
  const double l[4] = {1.0 - iAt[0] - iAt[1] - iAt[2], iAt[0], iAt[1], iAt[2]};
  // d l_i / d xi_k
  const double dl[4][3] = {{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double j[3][3] = {};
  auto add = [&](int32_t iNode, const double(&iGradient)[3]) {
    const double* p = Node(iMesh, iNode);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        j[r][c] += p[r] * iGradient[c];
      }
    }
  };
  if (iMesh.nodesPerElement == 4) {
    for (int i = 0; i < 4; ++i) {
      add(e[i], dl[i]);
    }
  } else {
    for (int i = 0; i < 4; ++i) {
      const double g[3] = {(4 * l[i] - 1) * dl[i][0], (4 * l[i] - 1) * dl[i][1],
                           (4 * l[i] - 1) * dl[i][2]};
      add(e[i], g);
    }
    const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    for (int k = 0; k < 6; ++k) {
      const int a = edges[k][0];
      const int b = edges[k][1];
      double g[3];
      for (int c = 0; c < 3; ++c) {
        g[c] = 4 * (l[b] * dl[a][c] + l[a] * dl[b][c]);
      }
      add(e[4 + k], g);
    }
  }
  return j[0][0] * (j[1][1] * j[2][2] - j[1][2] * j[2][1]) -
         j[0][1] * (j[1][0] * j[2][2] - j[1][2] * j[2][0]) +
         j[0][2] * (j[1][0] * j[2][1] - j[1][1] * j[2][0]);
}

// The element's volume by a rule exact for the cubic determinant of a quadratic element, and the
// smallest determinant at its corners and quadrature points (positive: no element inside out).
struct ElementVolume {
  double volume = 0.0;
  double smallest = HUGE_VAL;
};
ElementVolume Volume(const KELFeaSolidMesh& iMesh, int64_t iElement) {
  ElementVolume out;
  const double a = 1.0 / 6.0;
  const double b = 0.5;
  const std::array<std::pair<double, std::array<double, 3>>, 5> rule = {{
      {-4.0 / 5.0, {0.25, 0.25, 0.25}},
      {9.0 / 20.0, {a, a, a}},
      {9.0 / 20.0, {b, a, a}},
      {9.0 / 20.0, {a, b, a}},
      {9.0 / 20.0, {a, a, b}},
  }};
  for (const auto& [weight, at] : rule) {
    const double d = Jacobian(iMesh, iElement, at);
    out.volume += weight * d / 6.0;
    out.smallest = std::min(out.smallest, d);
  }
  for (const std::array<double, 3>& corner :
       std::array<std::array<double, 3>, 4>{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}) {
    out.smallest = std::min(out.smallest, Jacobian(iMesh, iElement, corner));
  }
  return out;
}

// What a part's mesh must be, whatever its element kind: well formed, positive elements, its
// surfaces exactly the element faces on them, together the whole closed boundary of the volume,
// turned outward. Answers the mesh's volume.
double CheckPart(const KELFeaCadPart& iPart, int iNodes) {
  SCOPED_TRACE(iPart.name);
  EXPECT_TRUE(iPart.solid.has_value());
  if (!iPart.solid) {
    return 0.0;
  }
  const KELFeaSolidMesh& mesh = *iPart.solid;
  EXPECT_TRUE(mesh.IsWellFormed());
  EXPECT_EQ(mesh.nodesPerElement, iNodes);
  EXPECT_GT(mesh.ElementCount(), 100);
  double volume = 0.0;
  int insideOut = 0;
  for (int64_t e = 0; e < mesh.ElementCount(); ++e) {
    const ElementVolume v = Volume(mesh, e);
    volume += v.volume;
    insideOut += v.smallest > 0.0 ? 0 : 1;
  }
  EXPECT_EQ(insideOut, 0);

  // The surfaces are the part's, in its order, each triangle an element face.
  EXPECT_EQ(mesh.surfaces.size(), iPart.surfaces.size());
  for (size_t s = 0; s < std::min(mesh.surfaces.size(), iPart.surfaces.size()); ++s) {
    EXPECT_EQ(mesh.surfaces[s].name, iPart.surfaces[s].name);
    const KELFeaTriangleMesh triangles = mesh.SurfaceTriangles(s);
    EXPECT_EQ(triangles.vertices, iPart.surfaces[s].mesh.vertices) << mesh.surfaces[s].name;
    EXPECT_EQ(triangles.triangles, iPart.surfaces[s].mesh.triangles) << mesh.surfaces[s].name;
    EXPECT_GT(triangles.TriangleCount(), 0);
  }

  // Every face that only one element has is on exactly one surface, and no other is.
  std::map<std::array<int32_t, 3>, int> elementsOfFace;
  for (int64_t e = 0; e < mesh.ElementCount(); ++e) {
    for (int f = 0; f < 4; ++f) {
      const int* c = KELFeaSolidMesh::FaceCorners(f);
      const int32_t* n = &mesh.elements[static_cast<size_t>(e) * iNodes];
      std::array<int32_t, 3> key = {n[c[0]], n[c[1]], n[c[2]]};
      std::sort(key.begin(), key.end());
      ++elementsOfFace[key];
    }
  }
  size_t boundary = 0;
  for (const auto& [face, count] : elementsOfFace) {
    EXPECT_LE(count, 2);
    boundary += count == 1 ? 1 : 0;
  }
  std::map<std::array<int32_t, 3>, int> onSurfaces;
  for (const KELFeaSolidMesh::Surface& surface : mesh.surfaces) {
    for (const int64_t face : surface.faces) {
      const int* c = KELFeaSolidMesh::FaceCorners(static_cast<int>(face % 4));
      const int32_t* n = &mesh.elements[static_cast<size_t>(face / 4) * iNodes];
      std::array<int32_t, 3> key = {n[c[0]], n[c[1]], n[c[2]]};
      std::sort(key.begin(), key.end());
      EXPECT_EQ(elementsOfFace[key], 1) << "a surface face inside the volume";
      ++onSurfaces[key];
    }
  }
  EXPECT_EQ(onSurfaces.size(), boundary);
  for (const auto& [face, count] : onSurfaces) {
    EXPECT_EQ(count, 1);
  }
  // Turned outward: the surfaces enclose the volume of the corners' tetrahedra.
  double corners = 0.0;
  for (int64_t e = 0; e < mesh.ElementCount(); ++e) {
    const int32_t* n = &mesh.elements[static_cast<size_t>(e) * iNodes];
    const double* p[4] = {Node(mesh, n[0]), Node(mesh, n[1]), Node(mesh, n[2]), Node(mesh, n[3])};
    double u[3];
    double v[3];
    double w[3];
    for (int k = 0; k < 3; ++k) {
      u[k] = p[1][k] - p[0][k];
      v[k] = p[2][k] - p[0][k];
      w[k] = p[3][k] - p[0][k];
    }
    corners += ((u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] +
                (u[0] * v[1] - u[1] * v[0]) * w[2]) /
               6.0;
  }
  EXPECT_NEAR(EnclosedVolume(iPart), corners, 1.0e-9 * corners);
  return volume;
}

class CadSolid : public CadTest, public ::testing::WithParamInterface<int> {};

// The example with either element kind: every part whole and closed, and its volume that of the
// B-rep (the quadratic elements follow the curved faces, the linear ones cut their chords).
TEST_P(CadSolid, TheExampleMeshesIntoClosedPositiveVolumes) {
  const int nodes = GetParam();
  KELFeaCadImportOptions options;
  options.unit = "mm";
  options.solid = KELFeaCadSolidOptions{nodes, std::nullopt};
  const KELFeaCadAssembly assembly = Import(Example(), options);
  ASSERT_EQ(assembly.parts.size(), 6u);
  std::vector<double> volumes;
  for (const KELFeaCadPart& part : assembly.parts) {
    volumes.push_back(CheckPart(part, nodes));
  }
  std::sort(volumes.begin(), volumes.end());
  const std::vector<double> kernel = KernelVolumes(Example());
  ASSERT_EQ(kernel.size(), volumes.size());
  const double tolerance = nodes == 10 ? 1.0e-3 : 0.05;
  for (size_t p = 0; p < kernel.size(); ++p) {
    EXPECT_NEAR(volumes[p], kernel[p], tolerance * kernel[p]) << p;
  }
  // The two instances of a product share one mesh, placed.
  const KELFeaCadPart& bolt1 = PartNamed(assembly, "Bolt M12 (1)");
  const KELFeaCadPart& bolt2 = PartNamed(assembly, "Bolt M12 (2)");
  ASSERT_TRUE(bolt1.solid && bolt2.solid);
  EXPECT_EQ(bolt1.solid->elements, bolt2.solid->elements);
  EXPECT_NE(bolt1.solid->nodes, bolt2.solid->nodes);
  ExpectNoReports();
}

INSTANTIATE_TEST_SUITE_P(Elements, CadSolid, ::testing::Values(4, 10),
                         [](const ::testing::TestParamInfo<int>& iInfo) {
                           return "Tet" + std::to_string(iInfo.param);
                         });

class CadSolidShapes : public CadTest {};

// Thin walls and tight curves, where middle nodes on the curved faces can turn small quadratic
// elements inside out: every element still maps one to one, and the volume is the B-rep's.
TEST_F(CadSolidShapes, ThinCurvedWallsGivePositiveQuadraticElements) {
  KELFeaStepBuilder builder("MM");
  const TDF_Label root = builder.Assembly("Thin");
  builder.Place(root, builder.Product(KELFeaNut(20.0, 20.3, 30.0), "Tube"));
  builder.Place(root, builder.Product(KELFeaBolt(1.0, 40.0, 30.0, 0.4), "Pin"), [] {
    gp_Trsf t;
    t.SetTranslation(gp_Vec(60.0, 0.0, 0.0));
    return t;
  }());
  const std::string path = Write(builder, "thin.step");
  const std::vector<double> kernel = KernelVolumes(path);
  ASSERT_EQ(kernel.size(), 2u);
  auto import = [&](std::optional<double> iSize, HRESULT iExpected, double iTolerance) {
    KELFeaCadImportOptions options;
    options.unit = "mm";
    options.solid = KELFeaCadSolidOptions{10, iSize};
    const KELFeaCadAssembly assembly = Import(path, options, iExpected);
    EXPECT_EQ(assembly.parts.size(), 2u);
    std::vector<double> volumes;
    for (const KELFeaCadPart& part : assembly.parts) {
      volumes.push_back(CheckPart(part, 10));
    }
    std::sort(volumes.begin(), volumes.end());
    for (size_t p = 0; p < std::min(volumes.size(), kernel.size()); ++p) {
      EXPECT_NEAR(volumes[p], kernel[p], iTolerance * kernel[p]) << p;
    }
    return assembly.warnings;
  };
  // At the default size the tube's wall (0.15 mm) is far thinner than the sagitta of its
  // elements' edges: the elements that would turn inside out get straight edges, cutting the
  // curved faces' chords, and the import says so.
  const std::vector<std::string> warnings = import(std::nullopt, S_FALSE, 0.05);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].substr(0, warnings[0].find(": ") + 2), "\"Tube\": ");
  EXPECT_NE(warnings[0].find(" quadratic elements have straight edges: middle nodes on the curved "
                             "faces would turn them inside out (a smaller element size follows "
                             "the faces closer)"),
            std::string::npos)
      << warnings[0];
  // Finer, the curved elements fit and follow the faces.
  EXPECT_TRUE(import(1.0, S_OK, 0.002).empty());
  ExpectNoReports();
}

// A placement that mirrors turns every element of the placed mesh round: positive volumes again,
// each surface on the same faces of the same elements, its triangles the mirror image of the
// originals, still turned outward.
TEST_F(CadSolidShapes, AMirroringPlacementKeepsElementsPositiveAndSurfacesOutward) {
  // Two quadratic tetrahedra sharing the face 1-2-3 of the first (z = 0), straight-sided.
  KELFeaSolidMesh mesh;
  mesh.nodesPerElement = 10;
  const double corners[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2, 0.2, 1}, {0.3, 0.3, -1}};
  for (const auto& c : corners) {
    mesh.nodes.insert(mesh.nodes.end(), c, c + 3);
  }
  auto middle = [&](int32_t iA, int32_t iB) {
    const int32_t at = static_cast<int32_t>(mesh.NodeCount());
    for (int k = 0; k < 3; ++k) {
      mesh.nodes.push_back((corners[iA][k] + corners[iB][k]) / 2.0);
    }
    return at;
  };
  auto element = [&](int32_t a, int32_t b, int32_t c, int32_t d) {
    mesh.elements.insert(mesh.elements.end(), {a, b, c, d, middle(a, b), middle(b, c), middle(c, a),
                                               middle(a, d), middle(b, d), middle(c, d)});
  };
  element(0, 1, 2, 3);
  element(0, 2, 1, 4);
  mesh.surfaces = {{"Side", {1}}, {"Rest", {2, 3, 5, 6, 7}}};
  ASSERT_TRUE(mesh.IsWellFormed());
  const KELFeaCadPart before{
      "Pair", {{"Side", mesh.SurfaceTriangles(0)}, {"Rest", mesh.SurfaceTriangles(1)}}, mesh};
  const double original = EnclosedVolume(before);
  ASSERT_GT(original, 0.0);

  KELFeaSolidMesh mirrored = mesh;
  const double mirror[12] = {-1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0};  // x -> 5 - x
  KELFeaCadPlaceSolid(mirror, 2.0, mirrored);
  ASSERT_TRUE(mirrored.IsWellFormed());
  KELFeaCadPart after{"Pair", {}, mirrored};
  for (size_t s = 0; s < mirrored.surfaces.size(); ++s) {
    after.surfaces.push_back({mirrored.surfaces[s].name, mirrored.SurfaceTriangles(s)});
    // The same corners, mirrored: x -> 5 - x, then twice as large.
    std::set<std::array<double, 3>> expected;
    std::set<std::array<double, 3>> placed;
    const KELFeaTriangleMesh& original = before.surfaces[s].mesh;
    const KELFeaTriangleMesh& moved = after.surfaces[s].mesh;
    for (size_t v = 0; v + 2 < original.vertices.size(); v += 3) {
      expected.insert({(5.0 - original.vertices[v]) * 2.0, original.vertices[v + 1] * 2.0,
                       original.vertices[v + 2] * 2.0});
    }
    for (size_t v = 0; v + 2 < moved.vertices.size(); v += 3) {
      placed.insert({moved.vertices[v], moved.vertices[v + 1], moved.vertices[v + 2]});
    }
    EXPECT_EQ(placed, expected) << mirrored.surfaces[s].name;
  }
  for (int64_t e = 0; e < mirrored.ElementCount(); ++e) {
    const ElementVolume v = Volume(mirrored, e);
    EXPECT_GT(v.smallest, 0.0) << e;
    EXPECT_NEAR(v.volume, Volume(mesh, e).volume * 8.0, 1e-12) << e;
  }
  EXPECT_NEAR(EnclosedVolume(after), original * 8.0, 1e-12);
  // Every middle node still halves its edge.
  const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  for (int64_t e = 0; e < mirrored.ElementCount(); ++e) {
    const int32_t* n = &mirrored.elements[static_cast<size_t>(e) * 10];
    for (int k = 0; k < 6; ++k) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(Node(mirrored, n[4 + k])[c],
                    (Node(mirrored, n[edges[k][0]])[c] + Node(mirrored, n[edges[k][1]])[c]) / 2.0,
                    1e-12);
      }
    }
  }
  ExpectNoReports();
}

class CadSolidSize : public CadTest {};

// The element size is in the model's unit and sets the mesh's fineness: half the size, several
// times the elements, the same in metres as in millimetres.
TEST_F(CadSolidSize, TheSizeInTheModelUnitSetsTheElementCount) {
  auto elements = [&](const std::string& iUnit, double iSize) {
    KELFeaCadImportOptions options;
    options.unit = iUnit;
    options.solid = KELFeaCadSolidOptions{4, iSize};
    const KELFeaCadAssembly assembly = Import(Example(), options);
    EXPECT_FALSE(assembly.parts.empty());
    return assembly.parts.empty() ? 0 : PartNamed(assembly, "Lower plate").solid->ElementCount();
  };
  const int64_t coarse = elements("mm", 4.0);
  const int64_t fine = elements("mm", 2.0);
  EXPECT_GT(fine, 4 * coarse);
  EXPECT_EQ(elements("m", 0.002), fine);
  ExpectNoReports();
}

// Options the import cannot honour are refused before anything is read.
TEST_F(CadSolidSize, ElementKindsAndSizesOutOfRangeAreRefused) {
  const struct {
    int nodes;
    double size;
    std::string error;
  } cases[] = {
      {8, 1.0, "the elements of a solid mesh have 4 or 10 nodes (got 8)"},
      {4, 0.0, "the element size must be a number of at least 1e-9 m in the model unit (got 0 mm)"},
      {4, -2.0,
       "the element size must be a number of at least 1e-9 m in the model unit (got -2 mm)"},
      {10, std::nan(""),
       "the element size must be a number of at least 1e-9 m in the model unit (got nan mm)"},
  };
  for (const auto& c : cases) {
    KELFeaCadImportOptions options;
    options.unit = "mm";
    options.solid = KELFeaCadSolidOptions{c.nodes, c.size};
    KELFeaCadAssembly assembly;
    std::string error;
    EXPECT_EQ(KELFeaImportStep(Example(), options, assembly, &error), E_INVALIDARG);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(assembly.parts.empty());
  }
  // A size the part would need hundreds of millions of elements for is refused, by part.
  KELFeaCadImportOptions options;
  options.unit = "mm";
  options.solid = KELFeaCadSolidOptions{4, 0.05};
  KELFeaCadAssembly assembly;
  std::string error;
  EXPECT_EQ(KELFeaImportStep(Example(), options, assembly, &error), E_FAIL);
  EXPECT_EQ(error,
            Example() +
                ": part \"Lower plate\": the volume cannot be meshed: its element size "
                "would make about 2.51e+09 elements, beyond the limit of 2e+07 per part; give "
                "a larger size");
  EXPECT_TRUE(assembly.parts.empty());
  ExpectNoReports();
}

class CadSolidTool : public CadTest {
 protected:
  // What a reader of the ecosystem makes of a mesh file (tests/cad/read-msh.py).
  std::string Meshio(const std::string& iFile) {
    const std::string out = Path("meshio.txt");
    const std::string command = "/usr/bin/python3 '" +
                                KELFeaSourcePath("tests/cad/read-msh.py").string() + "' '" + iFile +
                                "' > '" + out + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(out);
    return ReadText(out);
  }
};

// kelfea import --solid writes one mesh file per part, named in the model, which meshio and the
// mesher read back as written: the elements, each surface's triangles in a group of its name,
// the middle nodes in their places.
TEST_F(CadSolidTool, ImportWritesAMeshFilePerPartThatReadersOpen) {
  const KELFeaToolResult run =
      KELFeaRunTool({"import", Example(), "--solid", "--unit", "mm", "-o", Path("joint.json"),
                     "--geometry-dir", Path("geometry")},
                    directory_);
  ASSERT_EQ(run.status, 0) << run.err;
  // Nothing but the progress, which a slow run (a sanitizer build) reports after a second.
  std::string err = run.err;
  for (size_t at; (at = err.find("kelfea import: importing and meshing, ")) != std::string::npos;) {
    err.erase(at, err.find('\n', at) + 1 - at);
  }
  EXPECT_EQ(err, "");
  EXPECT_NE(run.out.find("  Bolt M12 (1): 5 surfaces, "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" tet10 elements, "), std::string::npos) << run.out;
  const std::string model = ReadText(Path("joint.json"));
  EXPECT_NE(model.find("\"geometry\": \"geometry/bolt-m12-1.msh\""), std::string::npos) << model;
  EXPECT_FALSE(fs::exists(Path("geometry/bolt-m12-1.obj")));

  KELFeaCadImportOptions options;
  options.unit = "mm";
  options.solid = KELFeaCadSolidOptions{};
  const KELFeaCadAssembly assembly = Import(Example(), options);
  const KELFeaCadPart& bolt = PartNamed(assembly, "Bolt M12 (1)");
  ASSERT_TRUE(bolt.solid);
  std::string expected = "nodes " + std::to_string(bolt.solid->NodeCount()) + "\ncells tetra10 " +
                         std::to_string(bolt.solid->ElementCount()) + "\n";
  for (const KELFeaSolidMesh::Surface& surface : bolt.solid->surfaces) {
    expected += "cells triangle6 " + std::to_string(surface.faces.size()) + "\n";
  }
  expected +=
      "group 2 1 Face 1\ngroup 2 2 Face 2\ngroup 2 3 Head underside\ngroup 2 4 Shank\n"
      "group 2 5 Face 5\ngroup 3 1 Bolt M12 (1)\n";
  const std::string read = Meshio(Path("geometry/bolt-m12-1.msh"));
  const size_t start = read.find("nodes ");
  ASSERT_NE(start, std::string::npos) << read;
  EXPECT_EQ(read.substr(start, read.find("middle nodes") - start), expected);
  // Straight edges put their middle node on the middle; curved ones move it a little.
  EXPECT_NE(read.find("middle nodes off by at most 0.0"), std::string::npos) << read;

  // The mesher itself reads the file back whole.
  const std::string check = Path("check.txt");
  const std::string command =
      "gmsh -check '" + Path("geometry/bolt-m12-1.msh") + "' > '" + check + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(check);
  const std::string checked = ReadText(check);
  size_t triangles = 0;
  for (const KELFeaSolidMesh::Surface& surface : bolt.solid->surfaces) {
    triangles += surface.faces.size();
  }
  EXPECT_NE(checked.find(std::to_string(bolt.solid->ElementCount() + triangles) + " elements"),
            std::string::npos)
      << checked;
  EXPECT_EQ(checked.find("rror"), std::string::npos) << checked;

  // Linear elements too.
  const KELFeaToolResult linear =
      KELFeaRunTool({"import", Example(), "--solid", "--element", "tet4", "--size", "0.006", "-o",
                     Path("linear.json"), "--geometry-dir", Path("linear")},
                    directory_);
  ASSERT_EQ(linear.status, 0) << linear.err;
  const std::string four = Meshio(Path("linear/nut-m12-2.msh"));
  EXPECT_NE(four.find("cells tetra "), std::string::npos) << four;
  EXPECT_NE(four.find("group 3 1 Nut M12 (2)\n"), std::string::npos) << four;
  ExpectNoReports();
}

// Bad options and a mesher that fails or crashes: a sentence, exit status 2, nothing written.
TEST_F(CadSolidTool, BadOptionsAndMesherFailuresAreRefusedInWords) {
  const std::string example = Example();
  const struct {
    std::vector<std::string> args;
    std::string fault;
    std::string err;  // the first line of standard error
    bool geometry = true;
  } cases[] = {
      {{"--solid", "--element", "hex"},
       "",
       "kelfea import: --element: 'hex' is no element kind (tet10, tet4)\n"},
      {{"--solid", "--size", "0"}, "", "kelfea import: --size: '0' is no positive number\n"},
      {{"--solid", "--size=-1"},
       "",
       "kelfea import: --size: '-1' looks like an option, not a value\n"},
      {{"--solid", "--size", "nan"}, "", "kelfea import: --size: 'nan' is no positive number\n"},
      {{"--size", "2"},
       "",
       "kelfea import: --size: only a solid import has elements (add --solid)\n"},
      {{"--element", "tet4"},
       "",
       "kelfea import: --element: only a solid import has elements (add --solid)\n"},
      {{"--solid"},
       "",
       "kelfea import: --solid: each part's volume mesh is written into a file of its own: give "
       "--geometry-dir DIR\n",
       false},
      {{"--solid"},
       "mesher-error",
       "kelfea import: " + example +
           ": part \"Lower plate\": the volume cannot be meshed: the mesher failed: the volume "
           "could not be meshed (test fault)\n"},
      {{"--solid"},
       "mesher-faces",
       "kelfea import: " + example +
           ": part \"Lower plate\": the volume cannot be meshed: the mesher's surface 1 is no "
           "single face of the solid (its area and centroid match none)\n"},
      {{"--solid"},
       "solid-segv",
       "kelfea import: " + example +
           ": the STEP reader failed on this file (it ended by signal 11: SIGSEGV)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"import", example, "-o", Path("m.json")};
    if (c.geometry) {
      args.insert(args.end(), {"--geometry-dir", Path("geometry")});
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (!c.fault.empty()) {
      ::setenv("KELFEA_STEP_TEST_FAULT", c.fault.c_str(), 1);
    }
    const KELFeaToolResult run = KELFeaRunTool(args, directory_);
    ::unsetenv("KELFEA_STEP_TEST_FAULT");
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(Path("m.json")));
    EXPECT_FALSE(fs::exists(Path("geometry")));
  }
  ExpectNoReports();
}

}  // namespace
