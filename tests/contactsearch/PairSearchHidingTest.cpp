// What nearer surfaces hide in the surface pair search, where only one side of a pair touches
// more than one other surface.
#include <gtest/gtest.h>

#include <vector>

#include "KELFeaSurfacePairSearch.h"
#include "KELFeaTestFixture.h"
#include "geometry/KELFeaVec3.h"

namespace {

class PairSearchHiding : public KELFeaTest {};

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

// A sheet between two faces 0.8 apart, facing the upper one only: the lower face touches the
// upper one alone, the upper one touches both. The sheet hides what it covers of the pair all the
// same, whichever of the two surfaces comes first.
TEST_F(PairSearchHiding, ASheetSeenFromOneSideOnlyHidesWhatItCovers) {
  const Mesh lower = Grid({0, 0, 0}, {10, 0, 0}, {0, 10, 0}, 2);    // facing +z
  const Mesh upper = Grid({0, 0, 0.8}, {0, 10, 0}, {10, 0, 0}, 2);  // facing -z
  const Mesh sheet = Grid({0, 0, 0.4}, {5, 0, 0}, {0, 10, 0}, 2);   // facing +z, x from 0 to 5
  const struct {
    const char* name;
    std::vector<KELFeaSurfacePairQuery::Surface> surfaces;
    int lower, upper, sheet;
  } cases[] = {
      {"lower, upper, sheet", {{1, &lower}, {2, &upper}, {3, &sheet}}, 0, 1, 2},
      {"sheet, upper, lower", {{3, &sheet}, {2, &upper}, {1, &lower}}, 2, 1, 0},
      {"upper, lower, sheet", {{2, &upper}, {1, &lower}, {3, &sheet}}, 1, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KELFeaSurfacePairQuery query;
    query.surfaces = c.surfaces;
    query.clearance = 1.0;
    const std::vector<KELFeaSurfacePairFound> found = KELFeaFindSurfacePairs(query);
    ASSERT_EQ(found.size(), 2u);
    bool across = false;
    bool onSheet = false;
    for (const KELFeaSurfacePairFound& pair : found) {
      const auto is = [&](int a, int b) {
        return (pair.master == a && pair.slave == b) || (pair.master == b && pair.slave == a);
      };
      if (is(c.lower, c.upper)) {
        across = true;
        EXPECT_NEAR(pair.area, 50.0, 1e-9);
        EXPECT_NEAR(pair.gap, 0.8, 1e-12);
      } else if (is(c.sheet, c.upper)) {
        onSheet = true;
        EXPECT_NEAR(pair.area, 50.0, 1e-9);
        EXPECT_NEAR(pair.gap, 0.4, 1e-12);
      }
    }
    EXPECT_TRUE(across);
    EXPECT_TRUE(onSheet);
  }
}

}  // namespace
