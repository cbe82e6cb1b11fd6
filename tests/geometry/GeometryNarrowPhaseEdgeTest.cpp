// The narrow phase at its edges: exact ties with the facing limit, regions clipped by the band,
// occluders and exits that lie between the two sides over only part of the common area.
#include <gtest/gtest.h>

#include <vector>

#include "KELFeaTestFixture.h"
#include "geometry/KELFeaNarrowPhase.h"

namespace {

class GeometryNarrowPhaseEdge : public KELFeaTest {};

KELFeaTriangle3 Tri(KELFeaVec3 a, KELFeaVec3 b, KELFeaVec3 c) {
  return {a, b, c};
}

KELFeaFacet Facet(const KELFeaTriangle3& t) {
  KELFeaVec3 n;
  double area = 0.0;
  EXPECT_TRUE(KELFeaTriangleNormal(t, n, area));
  return {t, n, 0.0};
}

// Normals exactly opposite meet a facing limit of exactly -1: a tie that faces, in every test.
TEST_F(GeometryNarrowPhaseEdge, ATieWithTheFacingLimitFaces) {
  KELFeaContactCriteria criteria;
  criteria.clearance = 0.001;
  criteria.maxNormalDot = -1.0;
  const KELFeaFacet a = Facet(Tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
  const KELFeaFacet b = Facet(Tri({0, 0, 0.0005}, {0, 1, 0.0005}, {1, 0, 0.0005}));
  ASSERT_EQ(a.normal.z, 1.0);
  ASSERT_EQ(b.normal.z, -1.0);
  KELFeaContactMeasure measure;
  EXPECT_EQ(KELFeaTestTrianglePair(a, b, criteria, measure), KELFeaContactVerdict::Contact);
  EXPECT_TRUE(KELFeaTrianglesInContact(a, b, criteria, measure));
  EXPECT_NEAR(KELFeaVisibleCommonArea(a, b, {}, {}, criteria), 0.5, 1e-12);
  EXPECT_NEAR(KELFeaSolidOverlap(a, b, {}, {}, criteria).area, 0.5, 1e-12);
}

// B rises from the base's plane to 0.002: the band's top cuts the region, whose largest
// separation is then the clearance, not that of the whole overlap.
TEST_F(GeometryNarrowPhaseEdge, ARegionCutByTheBandMeasuresWhatIsLeft) {
  const KELFeaContactCriteria criteria = KELFeaMakeContactCriteria(0.001, 2.2);
  const KELFeaFacet a = Facet(Tri({0, 0, 0}, {1, 0, 0}, {1, 1, 0}));
  const KELFeaFacet b = Facet(Tri({0, 0, 0}, {1, 1, 0.002}, {1, 0, 0.002}));
  KELFeaContactMeasure measure;
  ASSERT_EQ(KELFeaTestTrianglePair(a, b, criteria, measure), KELFeaContactVerdict::Contact);
  EXPECT_NEAR(measure.area, 0.125, 1e-6);
  EXPECT_NEAR(measure.farthest, 0.001, 1e-9);
  EXPECT_EQ(measure.gap, 0.0);
}

// A small triangle tilted by 45 degrees hovers over the inside of the base: its region is far
// narrower than the shift of the oblique view, yet it overlaps the base along both normals, so
// it is a contact and no sliver.
TEST_F(GeometryNarrowPhaseEdge, ASmallTiltedTriangleOverTheInsideIsNoSliver) {
  const KELFeaContactCriteria criteria = KELFeaMakeContactCriteria(0.001, 1.5);
  const KELFeaFacet a = Facet(Tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
  const double s = 0.0001;
  const double h = 0.0005;
  // Its normal is (0, 1, -1) / sqrt(2) or so: it faces down and sideways.
  const KELFeaFacet b = Facet(Tri({0.3, 0.3, h}, {0.3, 0.3 + s, h + s}, {0.3 + s, 0.3, h}));
  ASSERT_LT(b.normal.z, -0.7);
  KELFeaContactMeasure measure;
  EXPECT_EQ(KELFeaTestTrianglePair(a, b, criteria, measure), KELFeaContactVerdict::Contact);
  EXPECT_GT(measure.area, 0.0);
}

// C, on A's side and facing it, is tilted through A's plane or through B's: it lies between A
// and B over part of the common area only, and hides that part alone.
TEST_F(GeometryNarrowPhaseEdge, AnOccluderHidesOnlyWhereItLiesBetween) {
  const KELFeaContactCriteria criteria = KELFeaMakeContactCriteria(1.0, 2.2);
  const KELFeaFacet a = Facet(Tri({0, 0, 0}, {1, 0, 0}, {1, 1, 0}));
  const KELFeaFacet b = Facet(Tri({0, 0, 0.5}, {1, 1, 0.5}, {1, 0, 0.5}));
  // C's plane is z = z0 + slope x; it faces down. A's common area is 0 <= y <= x <= 1.
  auto tilted = [](double z0, double slope) {
    return Facet(Tri({-1, -1, z0 - slope}, {-1, 2, z0 - slope}, {9, -1, z0 + 9 * slope}));
  };
  struct Case {
    const char* name;
    KELFeaFacet near;
    double visible;
  };
  const Case cases[] = {
      // Behind A where x < 0.5: it hides x > 0.5, 0.375 of 0.5.
      {"through A's plane", tilted(-0.1, 0.2), 0.125},
      // Beyond B where x > 0.5: it hides x < 0.5, 0.125 of 0.5.
      {"through B's plane", tilted(0.3, 0.4), 0.375},
  };
  for (const Case& c : cases) {
    ASSERT_LT(c.near.normal.z, 0.0) << c.name;
    const std::vector<KELFeaFacet> nearA{c.near};
    EXPECT_NEAR(KELFeaVisibleCommonArea(a, b, nearA, {}, criteria), c.visible, 1e-6) << c.name;
  }
}

// B lies 0.0005 behind the base; an exit of the base's part, tilted, lies between the two only
// where x < 0.3 and cuts the deep part there alone.
TEST_F(GeometryNarrowPhaseEdge, AnExitCutsOnlyWhereItLiesBetween) {
  const KELFeaContactCriteria criteria = KELFeaMakeContactCriteria(0.001, 2.2);
  const KELFeaFacet base = Facet(Tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
  const KELFeaFacet b = Facet(Tri({0.1, 0.1, -0.0005}, {0.1, 0.6, -0.0005}, {0.6, 0.1, -0.0005}));
  // z = -0.0002 - 0.001 x, facing down: above B (z = -0.0005) where x < 0.3.
  const std::vector<KELFeaFacet> exits{
      Facet(Tri({0, 0, -0.0002}, {0, 2, -0.0002}, {2, 0, -0.0022}))};
  ASSERT_LT(exits[0].normal.z, 0.0);
  // The cut: 0.1 <= x < 0.3, y >= 0.1, x + y <= 0.7, of area 0.08.
  const KELFeaSolidOverlapMeasure cut = KELFeaSolidOverlap(base, b, exits, {}, criteria);
  EXPECT_NEAR(cut.commonArea, 0.125, 1e-12);
  // The exit's rounding widens the cut by a hair.
  EXPECT_NEAR(cut.area, 0.125 - 0.08, 1e-6);
  EXPECT_NEAR(cut.depth, 0.0005, 1e-8);
}

// Far from the origin, heights within rounding of each other are equal, the rounding a fraction
// of the largest coordinate: an occluder that much short of B lies at B and hides nothing, one a
// little farther from B hides all.
TEST_F(GeometryNarrowPhaseEdge, RoundingScalesWithTheLargestCoordinate) {
  const KELFeaContactCriteria criteria = KELFeaMakeContactCriteria(1.0, 2.2);
  // A's first corner has the largest coordinate, 1000: the rounding is 1e-6.
  const KELFeaFacet a = Facet(Tri({1000, 0, 0}, {999, 1, 0}, {999, 0, 0}));
  const KELFeaFacet b = Facet(Tri({1000, 0, 0.5}, {999, 0, 0.5}, {999, 1, 0.5}));
  auto plate = [](double z) {
    return std::vector<KELFeaFacet>{Facet(Tri({990, -10, z}, {990, 20, z}, {1010, -10, z}))};
  };
  EXPECT_NEAR(KELFeaVisibleCommonArea(a, b, plate(0.5 - 0.9995e-6), {}, criteria), 0.5, 1e-9);
  EXPECT_EQ(KELFeaVisibleCommonArea(a, b, plate(0.5 - 1.0005e-6), {}, criteria), 0.0);
}

// Seen from the other side of the origin the view's axes run the other way: an exit under the
// whole deep part still cuts it all.
TEST_F(GeometryNarrowPhaseEdge, AnExitUnderAllOfTheDeepPartCutsItWhereverItLies) {
  const KELFeaContactCriteria criteria = KELFeaMakeContactCriteria(0.001, 2.2);
  const KELFeaFacet base = Facet(Tri({0, 0, 0}, {-1, 0, 0}, {0, -1, 0}));
  const KELFeaFacet b =
      Facet(Tri({-0.1, -0.1, -0.0005}, {-0.1, -0.6, -0.0005}, {-0.6, -0.1, -0.0005}));
  const std::vector<KELFeaFacet> under{
      Facet(Tri({0, 0, -0.0002}, {0, -1, -0.0002}, {-1, 0, -0.0002}))};
  EXPECT_NEAR(KELFeaSolidOverlap(base, b, {}, {}, criteria).area, 0.125, 1e-12);
  EXPECT_EQ(KELFeaSolidOverlap(base, b, under, {}, criteria).area, 0.0);
}

// Three corners at one point have neither area nor edges to measure it against: no normal.
TEST_F(GeometryNarrowPhaseEdge, ATriangleShrunkToAPointHasNoNormal) {
  KELFeaVec3 n{1, 1, 1};
  double area = 1.0;
  EXPECT_FALSE(KELFeaTriangleNormal(Tri({2, 3, 4}, {2, 3, 4}, {2, 3, 4}), n, area));
  EXPECT_EQ(area, 0.0);
  EXPECT_EQ(n.x, 0.0);
}

}  // namespace
