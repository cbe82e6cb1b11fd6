// Volume meshing through the mesher's library. The mesher takes the kernel's shape itself (both
// are built on the same kernel), so that its surfaces are the part's B-rep faces and not a second
// reading of the file; what it makes is checked against the faces before anything leaves here.
#include "KELFeaCadSolid.h"

#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>
#include <gmsh.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

HRESULT Fail(std::string* oError, const std::string& iWhy) {
  if (oError) {
    *oError = iWhy;
  }
  return E_FAIL;
}

// The mesher keeps one global model: it is started once per process, quiet, and with none of a
// user's own option files, so that a run does not depend on who runs it.
void StartMesher() {
  static bool started = false;
  if (!started) {
    gmsh::initialize(0, nullptr, false);
    gmsh::option::setNumber("General.Terminal", 0);
    gmsh::option::setNumber("General.Verbosity", 2);
    started = true;
  }
  gmsh::clear();
  gmsh::logger::stop();
  gmsh::logger::start();
}

// The mesher's last error as the tool says it: its own words, without its "Error: " mark.
std::string LastError(const std::string& iThrown) {
  std::vector<std::string> log;
  gmsh::logger::get(log);
  std::string last;
  for (const std::string& line : log) {
    if (line.rfind("Error: ", 0) == 0) {
      last = line.substr(7);
    }
  }
  if (last.empty()) {
    last = iThrown;
  }
  while (!last.empty() && (last.back() == '\n' || last.back() == ' ')) {
    last.pop_back();
  }
  return last.empty() ? "it did not say why" : last;
}

// The solver's order of a quadratic tetrahedron from the mesher's: the mesher puts the middle
// nodes of edges 3-4 and 2-4 the other way round (the corners and the other edges agree).
constexpr std::array<int, 10> kFromMesherOrder = {0, 1, 2, 3, 4, 5, 6, 7, 9, 8};

double CornerVolume(const std::vector<double>& iNodes, const int32_t* iElement) {
  const double* a = &iNodes[static_cast<size_t>(iElement[0]) * 3];
  const double* b = &iNodes[static_cast<size_t>(iElement[1]) * 3];
  const double* c = &iNodes[static_cast<size_t>(iElement[2]) * 3];
  const double* d = &iNodes[static_cast<size_t>(iElement[3]) * 3];
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] +
         (u[0] * v[1] - u[1] * v[0]) * w[2];
}

// Corners 2 and 3 swapped: the element turned inside out, its middle nodes following the edges.
constexpr std::array<int, 10> kMirrored = {0, 2, 1, 3, 6, 5, 4, 7, 9, 8};
// Where each local face goes when corners 2 and 3 swap: 1-2-3 stays, 1-4-2 becomes 1-4-3.
constexpr std::array<int, 4> kMirroredFace = {0, 3, 2, 1};

void Mirror(int32_t* ioElement, int iNodes) {
  int32_t copy[10];
  std::copy(ioElement, ioElement + iNodes, copy);
  for (int k = 0; k < iNodes; ++k) {
    ioElement[k] = copy[kMirrored[static_cast<size_t>(k)]];
  }
}

// The determinant of a quadratic element's map from the reference tetrahedron at the barycentric
// point (l1, l2, l3) of corners 2, 3 and 4, the nodes in the solver's order.
double QuadraticJacobian(const std::vector<double>& iNodes, const int32_t* iElement,
                         const std::array<double, 3>& iAt) {
  const double l[4] = {1.0 - iAt[0] - iAt[1] - iAt[2], iAt[0], iAt[1], iAt[2]};
  static const double kGradient[4][3] = {{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  static const int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  double j[3][3] = {};
  auto add = [&](int32_t iNode, const double(&iDerivative)[3]) {
    const double* p = &iNodes[static_cast<size_t>(iNode) * 3];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        j[r][c] += p[r] * iDerivative[c];
      }
    }
  };
  for (int i = 0; i < 4; ++i) {
    double d[3];
    for (int c = 0; c < 3; ++c) {
      d[c] = (4.0 * l[i] - 1.0) * kGradient[i][c];
    }
    add(iElement[i], d);
  }
  for (int k = 0; k < 6; ++k) {
    const int a = kEdges[k][0];
    const int b = kEdges[k][1];
    double d[3];
    for (int c = 0; c < 3; ++c) {
      d[c] = 4.0 * (l[b] * kGradient[a][c] + l[a] * kGradient[b][c]);
    }
    add(iElement[4 + k], d);
  }
  return j[0][0] * (j[1][1] * j[2][2] - j[1][2] * j[2][1]) -
         j[0][1] * (j[1][0] * j[2][2] - j[1][2] * j[2][0]) +
         j[0][2] * (j[1][0] * j[2][1] - j[1][1] * j[2][0]);
}

// Whether a quadratic element maps the reference tetrahedron one to one, as far as its corners
// and centroid show.
bool Untangled(const std::vector<double>& iNodes, const int32_t* iElement) {
  static const std::array<std::array<double, 3>, 5> kPoints = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.25, 0.25, 0.25}}};
  for (const std::array<double, 3>& at : kPoints) {
    if (!(QuadraticJacobian(iNodes, iElement, at) > 0.0)) {
      return false;
    }
  }
  return true;
}

// Middle nodes that follow a curved face can turn a small element near it inside out, which a
// solver refuses. Such an element's middle nodes go back onto its straight edges (a shared node
// moves for its neighbours too, which only makes them straighter); should any element still be
// tangled, every middle node goes onto its edge, as the corners' positive volumes then hold.
// Answers how many elements were straightened.
size_t Straighten(KELFeaSolidMesh& ioMesh) {
  static const int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  auto straighten = [&](const int32_t* iElement) {
    for (int k = 0; k < 6; ++k) {
      double* middle = &ioMesh.nodes[static_cast<size_t>(iElement[4 + k]) * 3];
      const double* a = &ioMesh.nodes[static_cast<size_t>(iElement[kEdges[k][0]]) * 3];
      const double* b = &ioMesh.nodes[static_cast<size_t>(iElement[kEdges[k][1]]) * 3];
      for (int c = 0; c < 3; ++c) {
        middle[c] = (a[c] + b[c]) / 2.0;
      }
    }
  };
  const int64_t count = ioMesh.ElementCount();
  size_t straightened = 0;
  for (int pass = 0; pass < 2; ++pass) {
    size_t tangled = 0;
    for (int64_t e = 0; e < count; ++e) {
      const int32_t* element = &ioMesh.elements[static_cast<size_t>(e) * 10];
      if (!Untangled(ioMesh.nodes, element)) {
        straighten(element);
        ++tangled;
      }
    }
    straightened += tangled;
    if (tangled == 0) {
      return straightened;
    }
  }
  for (int64_t e = 0; e < count; ++e) {
    straighten(&ioMesh.elements[static_cast<size_t>(e) * 10]);
  }
  return static_cast<size_t>(count);
}

struct Key {
  std::array<int32_t, 3> corners;
  bool operator==(const Key& iOther) const { return corners == iOther.corners; }
};
struct KeyHash {
  size_t operator()(const Key& iKey) const {
    uint64_t h = 1469598103934665603ULL;
    for (const int32_t c : iKey.corners) {
      h = (h ^ static_cast<uint32_t>(c)) * 1099511628211ULL;
    }
    return static_cast<size_t>(h);
  }
};
Key SortedKey(int32_t a, int32_t b, int32_t c) {
  Key key{{a, b, c}};
  std::sort(key.corners.begin(), key.corners.end());
  return key;
}

struct FaceProperties {
  double area = 0.0;
  gp_Pnt centroid;
};

FaceProperties Properties(const TopoDS_Shape& iFace) {
  GProp_GProps props;
  BRepGProp::SurfaceProperties(iFace, props);
  return {props.Mass(), props.CentreOfMass()};
}

bool Same(const FaceProperties& iA, const FaceProperties& iB, double iSize) {
  const double areaTolerance = 1.0e-6 * std::max({iA.area, iB.area, iSize * iSize * 1.0e-6});
  return std::abs(iA.area - iB.area) <= areaTolerance &&
         iA.centroid.Distance(iB.centroid) <= 1.0e-6 * iSize;
}

std::string Digits(double iValue) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", iValue);
  return text;
}

// A face by its number in the solid's face order (its name may be another: "Head underside").
std::string FaceNumber(int iFace) {
  return "face number " + std::to_string(iFace);
}

HRESULT Mesh(const TopoDS_Shape& iSolid, const TopTools_IndexedMapOfShape& iFaces,
             const KELFeaCadSolidSettings& iSettings, KELFeaSolidMesh& oMesh, size_t& oStraightened,
             std::string* oError) {
  oStraightened = 0;
  StartMesher();
  Bnd_Box box;
  BRepBndLib::Add(iSolid, box, Standard_False);
  if (box.IsVoid()) {
    return Fail(oError, "the solid has no extent to mesh");
  }
  const double diagonal = std::sqrt(box.SquareExtent());
  gmsh::model::add("part");
  gmsh::vectorpair volumes;
  gmsh::model::occ::importShapesNativePointer(&iSolid, volumes, true);
  gmsh::model::occ::synchronize();
  if (volumes.size() != 1 || volumes[0].first != 3) {
    return Fail(oError, "the mesher does not see one closed volume in the solid");
  }
  gmsh::vectorpair entities;
  gmsh::model::getEntities(entities, 2);
  if (entities.size() != static_cast<size_t>(iFaces.Extent())) {
    return Fail(oError, "the mesher sees " + std::to_string(entities.size()) +
                            " faces where the solid has " + std::to_string(iFaces.Extent()));
  }

  // Each of the mesher's surfaces is one of the faces: the one at its place in the face order,
  // as the mesher numbers them, else the one it matches. A surface that matches no face, or a
  // face that two surfaces match, would give a surface the wrong name: refused.
  std::vector<FaceProperties> faces(entities.size());
  for (int f = 1; f <= iFaces.Extent(); ++f) {
    faces[static_cast<size_t>(f - 1)] = Properties(iFaces(f));
  }
  const char* fault = std::getenv("KELFEA_STEP_TEST_FAULT");
  if (fault != nullptr && std::strcmp(fault, "mesher-faces") == 0) {
    // A test fault: faces that the mesher's surfaces do not match.
    for (FaceProperties& face : faces) {
      face.area *= 1.5;
    }
  }
  std::vector<int> faceOfEntity(entities.size(), -1);
  std::vector<int> entityOfFace(entities.size(), -1);
  for (size_t e = 0; e < entities.size(); ++e) {
    FaceProperties own;
    gmsh::model::occ::getMass(2, entities[e].second, own.area);
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    gmsh::model::occ::getCenterOfMass(2, entities[e].second, x, y, z);
    own.centroid = gp_Pnt(x, y, z);
    int found = Same(own, faces[e], diagonal) ? static_cast<int>(e) : -1;
    for (size_t f = 0; f < faces.size() && found < 0; ++f) {
      if (Same(own, faces[f], diagonal)) {
        found = static_cast<int>(f);
      }
    }
    if (found < 0 || entityOfFace[static_cast<size_t>(found)] >= 0) {
      return Fail(oError, "the mesher's surface " + std::to_string(entities[e].second) +
                              " is no single face of the solid (its area and centroid match " +
                              (found < 0 ? "none" : FaceNumber(found + 1) + " and another") + ")");
    }
    faceOfEntity[e] = found;
    entityOfFace[static_cast<size_t>(found)] = static_cast<int>(e);
  }

  const double size =
      iSettings.size > 0.0 ? iSettings.size : diagonal * kKELFeaCadSolidRelativeSize;
  GProp_GProps volume;
  BRepGProp::VolumeProperties(iSolid, volume);
  const double estimate = std::abs(volume.Mass()) * 6.0 * std::sqrt(2.0) / (size * size * size);
  if (!(estimate <= kKELFeaCadSolidElementLimit)) {
    return Fail(oError, "its element size would make about " + Digits(estimate) +
                            " elements, beyond the limit of " +
                            Digits(kKELFeaCadSolidElementLimit) + " per part; give a larger size");
  }
  gmsh::option::setNumber("Mesh.MeshSizeMax", size);
  gmsh::option::setNumber("Mesh.MeshSizeFromCurvature", kKELFeaCadSolidElementsPerCircle);
  gmsh::option::setNumber("Mesh.ElementOrder", 1);
  if (fault != nullptr && std::strcmp(fault, "mesher-error") == 0) {
    // A test fault: the mesher refusing a size, as it refuses what it cannot mesh.
    gmsh::logger::write("the volume could not be meshed (test fault)", "error");
    return Fail(oError, LastError(""));
  }
  gmsh::model::mesh::generate(3);
  if (iSettings.nodesPerElement == 10) {
    gmsh::model::mesh::setOrder(2);
  }
  const int volumeType = iSettings.nodesPerElement == 10 ? 11 : 4;
  const int triangleType = iSettings.nodesPerElement == 10 ? 9 : 2;
  std::vector<size_t> elementTags;
  std::vector<size_t> elementNodes;
  gmsh::model::mesh::getElementsByType(volumeType, elementTags, elementNodes, -1);
  std::string error;
  gmsh::logger::getLastError(error);
  if (elementTags.empty() || !error.empty()) {
    return Fail(oError, "the mesher failed: " + LastError(elementTags.empty() && error.empty()
                                                              ? "it made no elements"
                                                              : error));
  }

  std::vector<size_t> nodeTags;
  std::vector<double> coordinates;
  std::vector<double> parametric;
  gmsh::model::mesh::getNodes(nodeTags, coordinates, parametric, -1, -1, false, false);
  size_t largest = 0;
  for (const size_t tag : nodeTags) {
    largest = std::max(largest, tag);
  }
  std::vector<int64_t> where(largest + 1, -1);  // a node tag's place in coordinates
  for (size_t n = 0; n < nodeTags.size(); ++n) {
    where[nodeTags[n]] = static_cast<int64_t>(n);
  }
  // Only the nodes the elements use, numbered as they are first met.
  std::vector<int32_t> index(nodeTags.size(), -1);
  oMesh = KELFeaSolidMesh();
  oMesh.nodesPerElement = iSettings.nodesPerElement;
  auto nodeIndex = [&](size_t iTag) -> int32_t {
    if (iTag >= where.size() || where[iTag] < 0) {
      return -1;
    }
    const size_t at = static_cast<size_t>(where[iTag]);
    if (index[at] < 0) {
      index[at] = static_cast<int32_t>(oMesh.nodes.size() / 3);
      oMesh.nodes.insert(oMesh.nodes.end(), &coordinates[at * 3], &coordinates[at * 3] + 3);
    }
    return index[at];
  };
  const size_t perElement = static_cast<size_t>(iSettings.nodesPerElement);
  oMesh.elements.resize(elementTags.size() * perElement);
  for (size_t e = 0; e < elementTags.size(); ++e) {
    int32_t* element = &oMesh.elements[e * perElement];
    for (size_t k = 0; k < perElement; ++k) {
      const size_t from = perElement == 10 ? static_cast<size_t>(kFromMesherOrder[k]) : k;
      element[k] = nodeIndex(elementNodes[e * perElement + from]);
      if (element[k] < 0) {
        return Fail(oError, "the mesher's elements name nodes it does not have");
      }
    }
  }
  for (size_t e = 0; e < elementTags.size(); ++e) {
    int32_t* element = &oMesh.elements[e * perElement];
    if (CornerVolume(oMesh.nodes, element) < 0.0) {
      Mirror(element, iSettings.nodesPerElement);
    }
  }
  if (iSettings.nodesPerElement == 10) {
    oStraightened = Straighten(oMesh);
  }

  // The triangles of each surface, by their corners; then every element face that is one.
  std::unordered_map<Key, std::pair<int, bool>, KeyHash> triangles;
  size_t triangleCount = 0;
  for (size_t e = 0; e < entities.size(); ++e) {
    std::vector<size_t> tags;
    std::vector<size_t> nodes;
    gmsh::model::mesh::getElementsByType(triangleType, tags, nodes, entities[e].second);
    const size_t perTriangle = triangleType == 9 ? 6 : 3;
    if (tags.empty()) {
      return Fail(oError, FaceNumber(faceOfEntity[e] + 1) + " has no triangles in the mesh");
    }
    for (size_t t = 0; t < tags.size(); ++t) {
      const size_t* corners = &nodes[t * perTriangle];
      const Key key =
          SortedKey(nodeIndex(corners[0]), nodeIndex(corners[1]), nodeIndex(corners[2]));
      if (!triangles.emplace(key, std::make_pair(faceOfEntity[e], false)).second) {
        return Fail(oError, "a triangle of the mesh lies on two faces");
      }
    }
    triangleCount += tags.size();
  }
  oMesh.surfaces.resize(entities.size());
  size_t matched = 0;
  for (size_t e = 0; e < elementTags.size(); ++e) {
    const int32_t* element = &oMesh.elements[e * perElement];
    for (int f = 0; f < 4; ++f) {
      const int* corners = KELFeaSolidMesh::FaceCorners(f);
      const auto found =
          triangles.find(SortedKey(element[corners[0]], element[corners[1]], element[corners[2]]));
      if (found == triangles.end()) {
        continue;
      }
      if (found->second.second) {
        return Fail(oError, "a triangle of " + FaceNumber(found->second.first + 1) +
                                " is a face of two elements");
      }
      found->second.second = true;
      oMesh.surfaces[static_cast<size_t>(found->second.first)].faces.push_back(
          static_cast<int64_t>(e) * 4 + f);
      ++matched;
    }
  }
  if (matched != triangleCount) {
    return Fail(oError, std::to_string(triangleCount - matched) +
                            " triangles of the faces are no element faces of the mesh");
  }
  // The mesh's own area of each face against the face's: a surface on the wrong face, or a face
  // the mesh leaves partly open, shows here.
  for (size_t s = 0; s < oMesh.surfaces.size(); ++s) {
    const KELFeaTriangleMesh mesh = oMesh.SurfaceTriangles(s);
    double area = 0.0;
    for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
      const gp_Pnt a(mesh.vertices[mesh.triangles[t] * 3ul],
                     mesh.vertices[mesh.triangles[t] * 3ul + 1],
                     mesh.vertices[mesh.triangles[t] * 3ul + 2]);
      const gp_Pnt b(mesh.vertices[mesh.triangles[t + 1] * 3ul],
                     mesh.vertices[mesh.triangles[t + 1] * 3ul + 1],
                     mesh.vertices[mesh.triangles[t + 1] * 3ul + 2]);
      const gp_Pnt c(mesh.vertices[mesh.triangles[t + 2] * 3ul],
                     mesh.vertices[mesh.triangles[t + 2] * 3ul + 1],
                     mesh.vertices[mesh.triangles[t + 2] * 3ul + 2]);
      area += gp_Vec(a, b).Crossed(gp_Vec(a, c)).Magnitude() / 2.0;
    }
    // Chords cut into a curved face by at most a few per cent at the coarsest mesh allowed.
    const double exact = faces[s].area;
    if (std::abs(area - exact) > 0.1 * exact + 1.0e-9 * diagonal * diagonal) {
      return Fail(oError, "the mesh of " + FaceNumber(static_cast<int>(s) + 1) +
                              " has an area of " + Digits(area) + " where the face has " +
                              Digits(exact) + " (in the file's unit)");
    }
  }
  return S_OK;
}

}  // namespace

HRESULT KELFeaCadMeshSolid(const void* iSolid, const KELFeaCadSolidSettings& iSettings,
                           KELFeaSolidMesh& oMesh, size_t& oStraightened, std::string* oError) {
  oMesh = KELFeaSolidMesh();
  oStraightened = 0;
  HRESULT hr = E_FAIL;
  try {
    const TopoDS_Shape& solid = *static_cast<const TopoDS_Shape*>(iSolid);
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(solid, TopAbs_FACE, faces);
    hr = Mesh(solid, faces, iSettings, oMesh, oStraightened, oError);
  } catch (const std::exception& e) {
    hr = Fail(oError, "the mesher failed: " + LastError(e.what()));
  } catch (const std::string& e) {
    hr = Fail(oError, "the mesher failed: " + LastError(e));
  } catch (...) {
    hr = Fail(oError, "the mesher failed: " + LastError(""));
  }
  if (FAILED(hr)) {
    oMesh = KELFeaSolidMesh();
  }
  // What the mesher holds of this solid goes before the next one.
  try {
    gmsh::clear();
  } catch (...) {
  }
  return hr;
}

void KELFeaCadPlaceSolid(const double (&iPlace)[12], double iScale, KELFeaSolidMesh& ioMesh) {
  const double* m = iPlace;
  for (size_t n = 0; n + 2 < ioMesh.nodes.size(); n += 3) {
    const double x = ioMesh.nodes[n];
    const double y = ioMesh.nodes[n + 1];
    const double z = ioMesh.nodes[n + 2];
    for (size_t k = 0; k < 3; ++k) {
      ioMesh.nodes[n + k] =
          (m[k * 4] * x + m[k * 4 + 1] * y + m[k * 4 + 2] * z + m[k * 4 + 3]) * iScale;
    }
  }
  const double determinant = m[0] * (m[5] * m[10] - m[6] * m[9]) -
                             m[1] * (m[4] * m[10] - m[6] * m[8]) +
                             m[2] * (m[4] * m[9] - m[5] * m[8]);
  if (determinant * iScale >= 0.0) {
    return;
  }
  const size_t perElement = static_cast<size_t>(ioMesh.nodesPerElement);
  for (size_t e = 0; e + perElement <= ioMesh.elements.size(); e += perElement) {
    Mirror(&ioMesh.elements[e], ioMesh.nodesPerElement);
  }
  for (KELFeaSolidMesh::Surface& surface : ioMesh.surfaces) {
    for (int64_t& face : surface.faces) {
      face = face / 4 * 4 + kMirroredFace[static_cast<size_t>(face % 4)];
    }
  }
}
