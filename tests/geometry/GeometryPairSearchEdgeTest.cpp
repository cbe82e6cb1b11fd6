// The surface pair search at its edges.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "KELFeaSurfacePairSearch.h"
#include "KELFeaTestFixture.h"
#include "geometry/KELFeaVec3.h"

namespace {

class GeometryPairSearchEdge : public KELFeaTest {};

using Mesh = KELFeaTriangleMesh;

// An n x n grid of triangles over the parallelogram o + s u + t v; outward is u x v.
Mesh Grid(KELFeaVec3 o, KELFeaVec3 u, KELFeaVec3 v, int n) {
  Mesh mesh;
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      const KELFeaVec3 p = o + u * (static_cast<double>(i) / n) + v * (static_cast<double>(j) / n);
      mesh.vertices.insert(mesh.vertices.end(), {p.x, p.y, p.z});
    }
  }
  auto at = [&](int i, int j) { return j * (n + 1) + i; };
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      mesh.triangles.insert(mesh.triangles.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1),
                                                   at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return mesh;
}

// The lateral surface of a cylinder about z from z = 0 to iLength, n facets around and m along;
// normals away from the axis (a shaft) or towards it (the wall of a bore).
Mesh Cylinder(double iRadius, double iLength, int n, int m, bool iOutward) {
  Mesh mesh;
  for (int j = 0; j <= m; ++j) {
    for (int k = 0; k < n; ++k) {
      const double a = 2.0 * std::numbers::pi * k / n;
      mesh.vertices.insert(mesh.vertices.end(),
                           {iRadius * std::cos(a), iRadius * std::sin(a), iLength * j / m});
    }
  }
  auto at = [&](int k, int j) { return j * n + (k % n); };
  for (int j = 0; j < m; ++j) {
    for (int k = 0; k < n; ++k) {
      if (iOutward) {
        mesh.triangles.insert(mesh.triangles.end(), {at(k, j), at(k + 1, j), at(k + 1, j + 1),
                                                     at(k, j), at(k + 1, j + 1), at(k, j + 1)});
      } else {
        mesh.triangles.insert(mesh.triangles.end(), {at(k, j), at(k + 1, j + 1), at(k + 1, j),
                                                     at(k, j), at(k, j + 1), at(k + 1, j + 1)});
      }
    }
  }
  return mesh;
}

// A shaft in a bore of the same radius, meshed with other angles: the corners of each stick out
// behind the facets of the other by up to the sag of the faceting, which is the faceting and no
// interference. A small mesh such as these is estimated as curved like any other.
TEST_F(GeometryPairSearchEdge, CurvedFacesMeshedApartTouchWithoutInterference) {
  const Mesh bore = Cylinder(0.05, 0.1, 36, 3, false);
  const Mesh shaft = Cylinder(0.05, 0.1, 24, 2, true);
  KELFeaSurfacePairQuery query;
  query.surfaces = {{1, &bore}, {2, &shaft}};
  const std::vector<KELFeaSurfacePairFound> found = KELFeaFindSurfacePairs(query);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_GT(found[0].area, 0.0);
  EXPECT_EQ(found[0].interference, 0.0);
  EXPECT_GE(found[0].gap, 0.0);
}

}  // namespace
