// The measures of a surface's triangles: area, centroid, mean normal, the axis its normals
// leave out, and a point's distance to it.
#include <gtest/gtest.h>

#include <cmath>

#include "KELFeaSurfaceMeasures.h"
#include "KELFeaTestFixture.h"

namespace {
class SurfaceMeasuresTest : public KELFeaTest {};

// The side of a cylinder of radius iRadius around iAxis (a coordinate axis), from 0 to iLength,
// in iSegments facets, facing outwards.
KELFeaTriangleMesh Cylinder(double iRadius, double iLength, int iSegments, int iAxis) {
  KELFeaTriangleMesh mesh;
  const int u = (iAxis + 1) % 3, v = (iAxis + 2) % 3;
  for (int i = 0; i < iSegments; ++i) {
    const double angle = 2.0 * M_PI * i / iSegments;
    for (double along : {0.0, iLength}) {
      double p[3] = {0, 0, 0};
      p[u] = iRadius * std::cos(angle);
      p[v] = iRadius * std::sin(angle);
      p[iAxis] = along;
      mesh.vertices.insert(mesh.vertices.end(), p, p + 3);
    }
  }
  for (int i = 0; i < iSegments; ++i) {
    const int a = 2 * i, b = 2 * ((i + 1) % iSegments);
    mesh.triangles.insert(mesh.triangles.end(), {a, b, b + 1, a, b + 1, a + 1});
  }
  return mesh;
}

TEST_F(SurfaceMeasuresTest, APlaneFaceHasItsAreaCentroidAndUnitNormal) {
  // A 2 x 3 rectangle at z = 1, facing up, and a triangle of no area that counts for nothing.
  KELFeaTriangleMesh mesh{{0, 0, 1, 2, 0, 1, 2, 3, 1, 0, 3, 1, 5, 5, 5},
                          {0, 1, 2, 0, 2, 3, 4, 4, 4}};
  const KELFeaSurfaceMeasures m = KELFeaMeasureSurface(mesh);
  EXPECT_EQ(m.triangles, 2);
  EXPECT_EQ(m.area, 6.0);
  EXPECT_EQ(m.centroid, (KELFeaVector3{1, 1.5, 1}));
  EXPECT_EQ(m.meanNormal, (KELFeaVector3{0, 0, 1}));
  // Nothing, or a malformed mesh, measures nothing.
  EXPECT_EQ(KELFeaMeasureSurface({}).area, 0.0);
  EXPECT_EQ(KELFeaMeasureSurface({{0, 0, 0}, {0, 0, 7}}).triangles, 0);
}

// A cylinder's normals cancel and leave its axis out, whichever way it lies.
TEST_F(SurfaceMeasuresTest, ACylindersAxisIsWhereItsNormalsDoNotPoint) {
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axis);
    const KELFeaSurfaceMeasures m = KELFeaMeasureSurface(Cylinder(6.0, 30.0, 24, axis));
    EXPECT_NEAR(std::sqrt(m.meanNormal[0] * m.meanNormal[0] + m.meanNormal[1] * m.meanNormal[1] +
                          m.meanNormal[2] * m.meanNormal[2]),
                0.0, 1e-12);
    EXPECT_NEAR(m.centroid[static_cast<size_t>(axis)], 15.0, 1e-9);
    const KELFeaVector3 found = KELFeaLeastEigenvector(m.normalTensor);
    EXPECT_NEAR(std::fabs(found[static_cast<size_t>(axis)]), 1.0, 1e-9);
  }
  // A tilted axis too: the tensor of the normals at right angles to (1, 1, 0) / sqrt 2.
  const double h = 0.5;
  const KELFeaVector3 e = KELFeaLeastEigenvector({h, -h, 0, -h, h, 0, 0, 0, 1});
  EXPECT_NEAR(std::fabs(e[0]), std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(std::fabs(e[1]), std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(e[2], 0.0, 1e-12);
}

// The distance to the nearest point of the triangles: inside, past an edge, past a corner.
TEST_F(SurfaceMeasuresTest, DistanceIsToTheNearestPointOfTheTriangles) {
  const KELFeaTriangleMesh triangle{{0, 0, 0, 4, 0, 0, 0, 4, 0}, {0, 1, 2}};
  struct Case {
    KELFeaVector3 point;
    double distance;
  };
  const Case cases[] = {
      {{1, 1, 3}, 3.0},             // above the inside
      {{1, 1, 0}, 0.0},             // on it
      {{2, -3, 0}, 3.0},            // past the edge on y = 0
      {{-3, -4, 0}, 5.0},           // past the corner at the origin
      {{4, 4, 0}, std::sqrt(8.0)},  // past the slanted edge
      {{7, 0, 4}, 5.0},             // past the corner at (4, 0, 0)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point[0]);
    EXPECT_NEAR(KELFeaDistanceToMesh(triangle, c.point), c.distance, 1e-12);
  }
  EXPECT_LT(KELFeaDistanceToMesh({}, {0, 0, 0}), 0.0);
}
}  // namespace
