/*
 * Gives the CAD tests a scratch folder, a way to write and import STEP files there, and functions
 * that turn the resulting assembly into numbers or names to compare. A test usually writes a file,
 * passes the returned path to Import and hands the assembly to the measures, which read the flat
 * vertex and triangle arrays of its meshes. TouchingFaces and Sides both describe a contact by
 * "part/surface" strings, so search results can be compared with contacts in a model. Sides keeps
 * the master first, so its pair must go through Unordered before it is looked up in the set from
 * TouchingFaces.
 */
#include "CadTestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "KELFeaSurfacePairSearch.h"

void CadTest::SetUp() {
  KELFeaTest::SetUp();
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Parameterised tests have slashes in their names, which would nest folders. Suite "CadTool"
  // with test "Bad/0" becomes "CadTool-Bad-0", a single folder name.
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  std::replace(name.begin(), name.end(), '/', '-');
  // The process id keeps test programs running at the same time out of each other's folders.
  directory_ = std::filesystem::temp_directory_path() /
               ("kelfea-cad-" + std::to_string(::getpid()) + "-" + name);
  // Process ids are reused, so a run that ended before TearDown may have left files under this
  // very name.
  std::filesystem::remove_all(directory_);
  std::filesystem::create_directories(directory_);
}

void CadTest::TearDown() {
  std::filesystem::remove_all(directory_);
  KELFeaTest::TearDown();
}

std::string CadTest::Write(KELFeaStepBuilder& iBuilder, const std::string& iName) {
  const std::string path = Path(iName);
  std::string error;
  // A failed write is recorded without ending the test, and the path is still returned.
  EXPECT_TRUE(iBuilder.Write(path, &error)) << error;
  return path;
}

std::string CadTest::WriteBytes(const std::string& iName, const std::string& iBytes) {
  const std::string path = Path(iName);
  // The temporary stream closes at the end of this statement, so the bytes are on file before the
  // caller gets the path. Binary mode keeps line ends as given.
  std::ofstream(path, std::ios::binary) << iBytes;
  return path;
}

KELFeaCadAssembly CadTest::Import(const std::string& iPath, const KELFeaCadImportOptions& iOptions,
                                  HRESULT iExpected) {
  KELFeaCadAssembly assembly;
  std::string error;
  const HRESULT hr = KELFeaImportStep(iPath, iOptions, assembly, &error);
  EXPECT_EQ(hr, iExpected) << error;
  return assembly;
}

const KELFeaCadPart& PartNamed(const KELFeaCadAssembly& iAssembly, const std::string& iName) {
  // The first match wins when names repeat. The result refers into iAssembly, so the assembly must
  // outlive it; don't pass a temporary.
  for (const KELFeaCadPart& part : iAssembly.parts) {
    if (part.name == iName) {
      return part;
    }
  }
  ADD_FAILURE() << "no part \"" << iName << "\"";
  // Static because a reference is returned: a local part would be gone when the caller reads it.
  static const KELFeaCadPart kNone;
  return kNone;
}

const KELFeaTriangleMesh& SurfaceNamed(const KELFeaCadPart& iPart, const std::string& iName) {
  for (const KELFeaImportedSurface& surface : iPart.surfaces) {
    if (surface.name == iName) {
      return surface.mesh;
    }
  }
  ADD_FAILURE() << "no surface \"" << iName << "\" in \"" << iPart.name << "\"";
  static const KELFeaTriangleMesh kNone;
  return kNone;
}

std::string ReadText(const std::string& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> PartNames(const KELFeaCadAssembly& iAssembly) {
  std::vector<std::string> names;
  for (const KELFeaCadPart& part : iAssembly.parts) {
    names.push_back(part.name);
  }
  return names;
}

std::vector<std::string> SurfaceNames(const KELFeaCadPart& iPart) {
  std::vector<std::string> names;
  for (const KELFeaImportedSurface& surface : iPart.surfaces) {
    names.push_back(surface.name);
  }
  return names;
}

namespace {

using Point = std::array<double, 3>;

// Triangles are three vertex indices in a row, vertices three coordinates in a row. Corner 1 of
// triangle 2 is triangles[7]; if that holds 4, the point is vertices[12] to vertices[14].
Point Corner(const KELFeaTriangleMesh& iMesh, size_t iTriangle, int iCorner) {
  const size_t v =
      static_cast<size_t>(iMesh.triangles[iTriangle * 3 + static_cast<size_t>(iCorner)]);
  return {iMesh.vertices[v * 3], iMesh.vertices[v * 3 + 1], iMesh.vertices[v * 3 + 2]};
}

Point Cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Point Minus(const Point& a, const Point& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

}  // namespace

// Half the length of the cross product of two edges, summed. Corners (0,0,0), (2,0,0), (0,3,0)
// give the normal (0,0,6) and so 3. The turning direction doesn't matter, and a collapsed triangle
// adds 0.
double MeshArea(const KELFeaTriangleMesh& iMesh) {
  double area = 0.0;
  for (size_t t = 0; t < static_cast<size_t>(iMesh.TriangleCount()); ++t) {
    const Point a = Corner(iMesh, t, 0);
    const Point n = Cross(Minus(Corner(iMesh, t, 1), a), Minus(Corner(iMesh, t, 2), a));
    area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  }
  return area;
}

// Sums the signed tetrahedra between the origin and the triangles, a · (b × c) / 6; corners on the
// three unit axes give 1/6. The parts outside the body cancel only if the surfaces together are
// closed and turn the same way.
double EnclosedVolume(const KELFeaCadPart& iPart) {
  double volume = 0.0;
  for (const KELFeaImportedSurface& surface : iPart.surfaces) {
    const KELFeaTriangleMesh& mesh = surface.mesh;
    for (size_t t = 0; t < static_cast<size_t>(mesh.TriangleCount()); ++t) {
      const Point a = Corner(mesh, t, 0);
      const Point n = Cross(Corner(mesh, t, 1), Corner(mesh, t, 2));
      volume += (a[0] * n[0] + a[1] * n[1] + a[2] * n[2]) / 6.0;
    }
  }
  return volume;
}

std::array<double, 6> Bounds(const KELFeaCadPart& iPart) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Starting inside out lets the first vertex set both ends. A part without vertices keeps these
  // infinities.
  std::array<double, 6> b = {kInf, kInf, kInf, -kInf, -kInf, -kInf};
  for (const KELFeaImportedSurface& surface : iPart.surfaces) {
    const std::vector<double>& v = surface.mesh.vertices;
    for (size_t i = 0; i < v.size(); ++i) {
      b[i % 3] = std::min(b[i % 3], v[i]);
      b[3 + i % 3] = std::max(b[3 + i % 3], v[i]);
    }
  }
  return b;
}

Pair Unordered(std::string iA, std::string iB) {
  return iA < iB ? Pair(iA, iB) : Pair(iB, iA);
}

// Names are collected in step with query.surfaces, so an index the search returns also selects the
// name. The set drops repeated pairs.
std::set<Pair> TouchingFaces(const KELFeaCadAssembly& iAssembly) {
  KELFeaSurfacePairQuery query;
  std::vector<std::string> names;
  for (size_t p = 0; p < iAssembly.parts.size(); ++p) {
    for (const KELFeaImportedSurface& surface : iAssembly.parts[p].surfaces) {
      // The query holds the address of the mesh inside iAssembly, not of a copy, so the assembly
      // must stay unchanged until the search is done.
      query.surfaces.push_back({static_cast<int>(p), &surface.mesh});
      names.push_back(iAssembly.parts[p].name + "/" + surface.name);
    }
  }
  // The same limits that kelfea contacts reports for its search: 0.001 m and 2.2 rad, about 126
  // degrees.
  query.clearance = 0.001;
  query.minFacingAngle = 2.2;
  std::set<Pair> pairs;
  for (const KELFeaSurfacePairFound& found : KELFeaFindSurfacePairs(query)) {
    pairs.insert(Unordered(names[static_cast<size_t>(found.master)],
                           names[static_cast<size_t>(found.slave)]));
  }
  return pairs;
}

Pair Sides(const ZUMISpecObject_var& iInteraction) {
  KELIMpaSurfaceBasedContact_var contact(iInteraction);
  std::string sides[2];
  for (int k = 0; k < 2; ++k) {
    ZUMISimLinkAccess_var access;
    if (k == 0) {
      contact->GetMasterLinkAccess(access);
    } else {
      contact->GetSlaveLinkAccess(access);
    }
    ZUMListValZUMISimObjectInContext_var linked;
    access->ListLinkedObjects(linked, ZUMUnicodeString("MainSupport"));
    // A side is expected to link to a single surface, which is entry 1 because these lists count
    // from 1.
    EXPECT_EQ(linked.Size(), 1);
    ZUMBaseUnknown_var object;
    linked[1]->GetObject(object);
    KELIFeaSurface_var surface(object);
    KELIFeaPart_var part;
    surface->GetPart(part);
    sides[k] = part->GetName().str() + "/" + surface->GetName().str();
  }
  return {sides[0], sides[1]};
}

std::vector<ZUMISpecObject_var> OfType(const ZUMISimSequence_var& iSequence, const char* iType) {
  ZUMListValZUMISpecObject_var list;
  KELIFeaSimulationResourceManager_var(iSequence)->ListResourcesByType(ZUMString(iType), list);
  // Copied into a vector so that tests can index from 0 and use the standard algorithms.
  return std::vector<ZUMISpecObject_var>(list.begin(), list.end());
}
