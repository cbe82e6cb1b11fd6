// The surface pair search at its edges.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "KELFeaSurfacePairSearch.h"
#include "KELFeaTestFixture.h"
#include "geometry/KELFeaBroadPhase.h"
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

// A broad phase that hands on the pairs of the tree's and, before them, pairs naming boxes
// that do not exist, on either side.
class StrayPairs : public KELFeaBroadPhase {
 public:
  HRESULT FindOverlaps(const KELFeaBoxGroups& iBoxes, KELFeaBoxPairSink& ioSink) override {
    const uint32_t count = static_cast<uint32_t>(iBoxes.boxes.size());
    const KELFeaBoxPair stray[] = {
        {0, count}, {count + 7, 0}, {0xFFFFFFF0u, count - 1}, {count - 1, 0xFFFFFFF0u}};
    ioSink.Consume(stray);
    return tree_->FindOverlaps(iBoxes, ioSink);
  }

 private:
  std::unique_ptr<KELFeaBroadPhase> tree_ = KELFeaCreateTreeBroadPhase();
};

// Pairs naming a box beyond the search's are passed over: the pairs found are the tree's alone.
TEST_F(GeometryPairSearchEdge, PairsOfBoxesThatDoNotExistArePassedOver) {
  const Mesh lower = Grid({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2);       // facing +z
  const Mesh upper = Grid({0, 0, 0.0005}, {0, 1, 0}, {1, 0, 0}, 3);  // facing -z
  KELFeaSurfacePairQuery query;
  query.surfaces = {{1, &lower}, {2, &upper}};
  StrayPairs broadPhase;
  // What the vector held before is no result of this search.
  std::vector<KELFeaSurfacePairFound> found(3);
  ASSERT_EQ(KELFeaSearchSurfacePairs(query, &broadPhase, found), S_OK);
  const std::vector<KELFeaSurfacePairFound> expected = KELFeaFindSurfacePairs(query);
  ASSERT_EQ(expected.size(), 1u);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].master, expected[0].master);
  EXPECT_EQ(found[0].slave, expected[0].slave);
  EXPECT_EQ(found[0].area, expected[0].area);
  EXPECT_EQ(found[0].gap, expected[0].gap);
}

// A surface of one triangle is a surface like any other.
TEST_F(GeometryPairSearchEdge, SurfacesOfOneTrianglePair) {
  Mesh lower;
  lower.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};  // facing +z
  lower.triangles = {0, 1, 2};
  Mesh upper;
  upper.vertices = {0, 0, 0.0005, 0, 1, 0.0005, 1, 0, 0.0005};  // facing -z
  upper.triangles = {0, 1, 2};
  KELFeaSurfacePairQuery query;
  query.surfaces = {{1, &lower}, {2, &upper}};
  const std::vector<KELFeaSurfacePairFound> found = KELFeaFindSurfacePairs(query);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].area, 0.5, 1e-12);
  EXPECT_NEAR(found[0].gap, 0.0005, 1e-12);
}

// A broad phase that cannot run.
class FailingBroadPhase : public KELFeaBroadPhase {
 public:
  HRESULT FindOverlaps(const KELFeaBoxGroups&, KELFeaBoxPairSink&) override { return E_FAIL; }
};

// When the broad phase fails, the caller gets its code and no pairs, not what the vector held.
TEST_F(GeometryPairSearchEdge, AFailingBroadPhaseLeavesNoPairs) {
  const Mesh lower = Grid({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2);
  const Mesh upper = Grid({0, 0, 0.0005}, {0, 1, 0}, {1, 0, 0}, 3);
  KELFeaSurfacePairQuery query;
  query.surfaces = {{1, &lower}, {2, &upper}};
  FailingBroadPhase broadPhase;
  std::vector<KELFeaSurfacePairFound> found(3);
  std::vector<KELFeaPairTriangles> triangles(2);
  EXPECT_EQ(KELFeaSearchSurfacePairs(query, &broadPhase, found, nullptr, &triangles), E_FAIL);
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(triangles.empty());
}

}  // namespace
