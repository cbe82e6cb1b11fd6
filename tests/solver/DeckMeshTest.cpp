// The box mesh and the cut of a mesh along a section: conforming tetrahedra of positive volume,
// the box's volume and side areas kept, the section made of faces on the plane.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "KELFeaCcxDeck.h"
#include "KELFeaStructuredMesh.h"
#include "KELFeaTestFixture.h"

namespace {
using Vec3 = std::array<double, 3>;

Vec3 Corner(const KELFeaSolidMesh& m, int64_t e, int c) {
  const double* x = &m.nodes[static_cast<size_t>(m.elements[e * m.nodesPerElement + c]) * 3];
  return {x[0], x[1], x[2]};
}

double Volume(const KELFeaSolidMesh& m, int64_t e) {
  const Vec3 a = Corner(m, e, 0), b = Corner(m, e, 1), c = Corner(m, e, 2), d = Corner(m, e, 3);
  const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]},
      w{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  return (u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
          u[2] * (v[0] * w[1] - v[1] * w[0])) /
         6.0;
}

double FaceArea(const KELFeaSolidMesh& m, int64_t face) {
  const int* c = KELFeaSolidMesh::FaceCorners(static_cast<int>(face % 4));
  const Vec3 a = Corner(m, face / 4, c[0]), b = Corner(m, face / 4, c[1]),
             d = Corner(m, face / 4, c[2]);
  const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  const Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Every element of positive volume adding up to iVolume, every face shared by two elements or
// on the boundary, the middle nodes halfway along their edges, and the boundary faces exactly
// the surfaces' faces.
void ExpectSound(const KELFeaSolidMesh& iMesh, double iVolume, double iBoundaryArea) {
  ASSERT_TRUE(iMesh.IsWellFormed());
  double volume = 0.0;
  std::map<std::array<int32_t, 3>, int> uses;
  for (int64_t e = 0; e < iMesh.ElementCount(); ++e) {
    const double v = Volume(iMesh, e);
    EXPECT_GT(v, 0.0) << "element " << e;
    volume += v;
    for (int f = 0; f < 4; ++f) {
      const int* c = KELFeaSolidMesh::FaceCorners(f);
      std::array<int32_t, 3> key = {iMesh.elements[e * iMesh.nodesPerElement + c[0]],
                                    iMesh.elements[e * iMesh.nodesPerElement + c[1]],
                                    iMesh.elements[e * iMesh.nodesPerElement + c[2]]};
      std::sort(key.begin(), key.end());
      ++uses[key];
    }
    if (iMesh.nodesPerElement == 10) {
      static const int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
      for (int k = 0; k < 6; ++k) {
        const Vec3 a = Corner(iMesh, e, kEdges[k][0]), b = Corner(iMesh, e, kEdges[k][1]),
                   m = Corner(iMesh, e, 4 + k);
        for (int x = 0; x < 3; ++x)
          EXPECT_NEAR(m[x], 0.5 * (a[x] + b[x]), 1e-12 * (1.0 + std::abs(a[x])));
      }
    }
  }
  EXPECT_NEAR(volume, iVolume, 1e-9 * iVolume);
  size_t boundary = 0;
  for (const auto& [key, count] : uses) {
    EXPECT_LE(count, 2);
    boundary += count == 1;
  }
  size_t onSurfaces = 0;
  double area = 0.0;
  for (const KELFeaSolidMesh::Surface& s : iMesh.surfaces) {
    onSurfaces += s.faces.size();
    for (int64_t face : s.faces)
      area += FaceArea(iMesh, face);
  }
  EXPECT_EQ(onSurfaces, boundary);
  EXPECT_NEAR(area, iBoundaryArea, 1e-9 * iBoundaryArea);
}

TEST(DeckMeshTest, BoxMeshConformsAndCoversTheBox) {
  for (int nodes : {4, 10}) {
    SCOPED_TRACE(nodes);
    const KELFeaSolidMesh mesh = KELFeaStructuredBoxMesh({{1, 2, 3}, {4, 2, 1}, {4, 3, 2}, nodes});
    EXPECT_EQ(mesh.ElementCount(), 4 * 3 * 2 * 6);
    // Quadratic: every point of the twice as fine lattice is the middle of an edge (cell and face
    // centres too, on the diagonals).
    EXPECT_EQ(mesh.NodeCount(), nodes == 4 ? 5 * 4 * 3 : 9 * 7 * 5);
    ExpectSound(mesh, 8.0, 2.0 * (8.0 + 4.0 + 2.0));
    const double sides[6] = {2.0, 2.0, 4.0, 4.0, 8.0, 8.0};
    for (size_t s = 0; s < 6; ++s) {
      double area = 0.0;
      for (int64_t face : mesh.surfaces[s].faces)
        area += FaceArea(mesh, face);
      EXPECT_NEAR(area, sides[s], 1e-12) << mesh.surfaces[s].name;
    }
    // The far sides lie exactly where the box ends.
    for (int64_t face : mesh.surfaces[1].faces) {
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(Corner(mesh, face / 4, KELFeaSolidMesh::FaceCorners(face % 4)[c])[0], 5.0);
    }
  }
}

TEST(DeckMeshTest, BoxMeshRefusesWhatItCannotMake) {
  EXPECT_THROW(KELFeaStructuredBoxMesh({{0, 0, 0}, {1, 0, 1}, {1, 1, 1}, 4}),
               std::invalid_argument);
  EXPECT_THROW(KELFeaStructuredBoxMesh({{0, 0, 0}, {1, 1, 1}, {1, 0, 1}, 4}),
               std::invalid_argument);
  EXPECT_THROW(KELFeaStructuredBoxMesh({{0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 8}),
               std::invalid_argument);
  EXPECT_THROW(KELFeaStructuredBoxMesh({{0, 0, 0}, {1, 1, 1}, {2000, 2000, 2000}, 10}),
               std::invalid_argument);
}

// Planes through the middle of cells, obliquely, along the cells' faces and through nodes: the
// cut mesh is as sound as the one it came from, and its section is the box's cross-section.
TEST(DeckMeshTest, CutMeshConformsAndItsSectionIsTheCrossSection) {
  struct Case {
    const char* name;
    KELFeaCuttingPlane plane;
    double section;
  };
  const Case cases[] = {
      {"across cells", {{1.3, 0, 0}, {1, 0, 0}}, 2.0},
      {"along cell faces", {{2.0, 0, 0}, {-3, 0, 0}}, 2.0},
      {"oblique", {{2.0, 1.0, 0.5}, {1, 0.3, 0.2}}, 2.0 * std::sqrt(1.0 + 0.09 + 0.04)},
      {"through a diagonal", {{2.0, 1.0, 0.5}, {1, -2, 0}}, 0.0},
  };
  for (int nodes : {4, 10}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (nodes == 4 ? " tet4" : " tet10"));
      const KELFeaSolidMesh box = KELFeaStructuredBoxMesh({{0, 0, 0}, {4, 2, 1}, {4, 3, 2}, nodes});
      const KELFeaMeshCut cut = KELFeaCutSolidMesh(box, c.plane);
      ExpectSound(cut.mesh, 8.0, 28.0);
      ASSERT_FALSE(cut.section.empty());
      double area = 0.0;
      const double length =
          std::sqrt(c.plane.normal[0] * c.plane.normal[0] + c.plane.normal[1] * c.plane.normal[1] +
                    c.plane.normal[2] * c.plane.normal[2]);
      for (int64_t face : cut.section) {
        area += FaceArea(cut.mesh, face);
        // Each face of the section lies on the plane, its element behind it.
        const int* corners = KELFeaSolidMesh::FaceCorners(static_cast<int>(face % 4));
        for (int k = 0; k < 3; ++k) {
          const Vec3 x = Corner(cut.mesh, face / 4, corners[k]);
          double d = 0.0;
          for (int a = 0; a < 3; ++a)
            d += (x[a] - c.plane.point[a]) * c.plane.normal[a] / length;
          EXPECT_NEAR(d, 0.0, 1e-9);
        }
      }
      if (c.section > 0.0) {
        EXPECT_NEAR(area, c.section, 1e-9);
      }
    }
  }
  // A plane beside the mesh cuts nothing.
  const KELFeaSolidMesh box = KELFeaStructuredBoxMesh({{0, 0, 0}, {4, 2, 1}, {4, 3, 2}, 4});
  const KELFeaMeshCut none = KELFeaCutSolidMesh(box, {{9, 0, 0}, {1, 0, 0}});
  EXPECT_TRUE(none.section.empty());
  EXPECT_EQ(none.mesh.ElementCount(), box.ElementCount());
}

// A plane a hair beside a layer of nodes (a section placed by a faceted surface's centroid) takes
// the layer as its section: no element is cut into slivers, which the solver refuses.
TEST(DeckMeshTest, APlaneBesideALayerOfNodesCutsNoSliver) {
  for (int nodes : {4, 10}) {
    SCOPED_TRACE(nodes);
    const KELFeaSolidMesh box = KELFeaStructuredBoxMesh({{0, 0, 0}, {4, 2, 1}, {4, 3, 2}, nodes});
    const KELFeaMeshCut cut = KELFeaCutSolidMesh(box, {{2.0 - 3.3e-4, 0, 0}, {1, 0, 0}});
    EXPECT_EQ(cut.mesh.ElementCount(), box.ElementCount());
    ExpectSound(cut.mesh, 8.0, 28.0);
    double area = 0.0;
    for (int64_t face : cut.section)
      area += FaceArea(cut.mesh, face);
    EXPECT_NEAR(area, 2.0, 1e-9);
  }
}
}  // namespace
