// The exact tests on one triangle pair: distance, facing cone, and the rejection of pairs that
// meet only along an edge.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "KELFeaTestFixture.h"
#include "geometry/KELFeaNarrowPhase.h"

namespace {

class GeometryNarrowPhase : public KELFeaTest {};

KELFeaTriangle3 Tri(KELFeaVec3 a, KELFeaVec3 b, KELFeaVec3 c) {
  return {a, b, c};
}

KELFeaVec3 NormalOf(const KELFeaTriangle3& t) {
  KELFeaVec3 n;
  double area = 0.0;
  EXPECT_TRUE(KELFeaTriangleNormal(t, n, area));
  return n;
}

KELFeaFacet Facet(const KELFeaTriangle3& t, double iDepth = 0.0) {
  return {t, NormalOf(t), iDepth};
}

struct DistanceCase {
  const char* name;
  KELFeaTriangle3 a;
  KELFeaTriangle3 b;
  double distance;
};

TEST_F(GeometryNarrowPhase, TriangleDistanceMatchesClosedForms) {
  const KELFeaTriangle3 base = Tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  const DistanceCase cases[] = {
      {"parallel, above the inside", base, Tri({0.1, 0.1, 0.5}, {0.3, 0.1, 0.5}, {0.1, 0.3, 0.5}),
       0.5},
      {"vertex above the face", base, Tri({0.2, 0.2, 0.25}, {2, 2, 3}, {2, 3, 2}), 0.25},
      // The closest points lie inside an edge of each: (0, 0, 0) and (0, 0.25, 0.25).
      {"skew edges", Tri({-1, 0, 0}, {1, 0, 0}, {0, -1, 0}),
       Tri({0, -1, 1.5}, {0, 1, -0.5}, {0, 1, 5}), 0.5 / std::sqrt(2.0)},
      {"coplanar, apart", base, Tri({2, 0, 0}, {3, 0, 0}, {2, 1, 0}), 1.0},
      {"coplanar, one inside the other", base, Tri({0.1, 0.1, 0}, {0.2, 0.1, 0}, {0.1, 0.2, 0}),
       0.0},
      {"crossing through the interiors", base, Tri({0.2, 0.2, -1}, {0.3, 0.2, 1}, {0.2, 0.3, 1}),
       0.0},
      {"edge pierces the face, no corner near it", Tri({-5, 0.25, -1}, {5, 0.25, -1}, {0, 0.25, 9}),
       base, 0.0},
      {"corner to corner", base, Tri({-1, -1, -1}, {-2, -1, -1}, {-1, -2, -1}), std::sqrt(3.0)},
  };
  for (const DistanceCase& c : cases) {
    EXPECT_NEAR(KELFeaTriangleDistance(c.a, c.b), c.distance, 1e-12) << c.name;
    EXPECT_NEAR(KELFeaTriangleDistance(c.b, c.a), c.distance, 1e-12) << c.name << " (swapped)";
  }
}

struct VerdictCase {
  const char* name;
  KELFeaTriangle3 b;  // against the unit right triangle in z = 0, normal +z
  KELFeaContactVerdict verdict;
  double gap;                 // checked when not NotFacing
  double depth = 0.0;         // B's faceting depth
  double interference = 0.0;  // how far they lie behind each other beyond the faceting depths
};

// B beyond the base's edge y = 0, its own edge along it iHeight above, its normal tilted by
// iTilt towards +y: seen between the normals the two overlap in a strip along the edges, seen
// along either normal they only meet there.
KELFeaTriangle3 AcrossTheEdge(double iHeight, double iTilt) {
  const double drop = 0.001 * std::tan(iTilt);
  return Tri({0.2, 0, iHeight}, {0.6, 0, iHeight}, {0.4, -0.001, iHeight - drop});
}

// B touches the base along the segment (0.2..0.6, 0.3, 0) and rises above it, its outward normal
// at iAngle from the base's.
KELFeaTriangle3 TiltedOnBase(double iAngle) {
  const KELFeaVec3 t{0.0, std::cos(iAngle), std::sin(iAngle)};
  const KELFeaVec3 p0{0.2, 0.3, 0.0};
  return Tri(p0, {0.6, 0.3, 0.0}, p0 + t * 0.2);
}

TEST_F(GeometryNarrowPhase, VerdictsOfTrianglePairs) {
  const KELFeaTriangle3 base = Tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  const KELFeaContactCriteria criteria = KELFeaMakeContactCriteria(0.001, 2.2);
  const VerdictCase cases[] = {
      {"coplanar, facing, overlapping", Tri({0.1, 0.1, 0}, {0.1, 0.6, 0}, {0.6, 0.1, 0}),
       KELFeaContactVerdict::Contact, 0.0},
      {"parallel gap just inside",
       Tri({0.1, 0.1, 0.00099}, {0.1, 0.6, 0.00099}, {0.6, 0.1, 0.00099}),
       KELFeaContactVerdict::Contact, 0.00099},
      {"parallel gap just outside",
       Tri({0.1, 0.1, 0.00101}, {0.1, 0.6, 0.00101}, {0.6, 0.1, 0.00101}),
       KELFeaContactVerdict::TooFar, 0.00101},
      {"crossing, facing", Tri({0.1, 0.1, -0.0005}, {0.1, 0.6, 0.0005}, {0.6, 0.1, 0.0005}),
       KELFeaContactVerdict::Interference, 0.0, 0.0, 0.0005},
      {"perpendicular, touching", Tri({0.2, 0.2, 0}, {0.2, 0.5, 0}, {0.2, 0.2, 0.5}),
       KELFeaContactVerdict::NotFacing, 0.0},
      {"same side normals", Tri({0.1, 0.1, 0}, {0.6, 0.1, 0}, {0.1, 0.6, 0}),
       KELFeaContactVerdict::NotFacing, 0.0},
      {"coplanar, sharing an edge only", Tri({0, 0, 0}, {-1, 0, 0}, {0, 1, 0}),
       KELFeaContactVerdict::EdgeOnly, 0.0},
      {"parallel, edges side by side within the clearance",
       Tri({-0.0005, 0, 0.0005}, {-1, 0, 0.0005}, {-0.0005, 1, 0.0005}),
       KELFeaContactVerdict::EdgeOnly, std::sqrt(2.0) * 0.0005},
      {"coplanar, corners touching", Tri({1, 0, 0}, {2, 0, 0}, {1, -1, 0}),
       KELFeaContactVerdict::EdgeOnly, 0.0},
      {"rising from a line, inside the facing cone", TiltedOnBase(2.25),
       KELFeaContactVerdict::Contact, 0.0},
      {"rising from a line, outside the facing cone", TiltedOnBase(2.15),
       KELFeaContactVerdict::NotFacing, 0.0},
      // Behind each other within the clearance: an overlap of solids or faces back to back, which
      // one pair of triangles cannot tell.
      {"behind, flat", Tri({0.1, 0.1, -0.0005}, {0.1, 0.6, -0.0005}, {0.6, 0.1, -0.0005}),
       KELFeaContactVerdict::Interference, 0.0005, 0.0, 0.0005},
      {"behind within the faceting depth",
       Tri({0.1, 0.1, -0.0005}, {0.1, 0.6, -0.0005}, {0.6, 0.1, -0.0005}),
       KELFeaContactVerdict::Contact, 0.0005, 0.0006},
      {"behind deeper than the faceting depth",
       Tri({0.1, 0.1, -0.0005}, {0.1, 0.6, -0.0005}, {0.6, 0.1, -0.0005}),
       KELFeaContactVerdict::Interference, 0.0005, 0.0004, 0.0001},
      {"behind deeper than the clearance",
       Tri({0.1, 0.1, -0.0015}, {0.1, 0.6, -0.0015}, {0.6, 0.1, -0.0015}),
       KELFeaContactVerdict::TooFar, 0.0015},
      {"across an edge, tilted: overlapping only in the view between the normals",
       AcrossTheEdge(0.0005, 0.2), KELFeaContactVerdict::Sliver, 0.0005 * std::cos(0.2)},
  };
  for (const VerdictCase& c : cases) {
    KELFeaContactMeasure measure;
    const KELFeaContactVerdict verdict =
        KELFeaTestTrianglePair(Facet(base), Facet(c.b, c.depth), criteria, measure);
    EXPECT_EQ(verdict, c.verdict) << c.name;
    if (c.verdict != KELFeaContactVerdict::NotFacing) {
      EXPECT_NEAR(measure.gap, c.gap, 1e-12) << c.name;
    }
    EXPECT_NEAR(measure.depth, c.interference, 1e-8) << c.name;
    const bool inContact = c.verdict == KELFeaContactVerdict::Contact ||
                           c.verdict == KELFeaContactVerdict::Interference;
    // The verdict does not depend on which triangle comes first.
    KELFeaContactMeasure swapped;
    EXPECT_EQ(KELFeaTestTrianglePair(Facet(c.b, c.depth), Facet(base), criteria, swapped),
              c.verdict)
        << c.name << " (swapped)";
    // The search's own test in its quicker order decides alike, with the same measure.
    KELFeaContactMeasure quick;
    EXPECT_EQ(KELFeaTrianglesInContact(Facet(base), Facet(c.b, c.depth), criteria, quick),
              inContact)
        << c.name;
    if (inContact) {
      EXPECT_EQ(quick.gap, measure.gap) << c.name;
      EXPECT_EQ(quick.area, measure.area) << c.name;
      EXPECT_EQ(quick.farthest, measure.farthest) << c.name;
      EXPECT_EQ(quick.depth, measure.depth) << c.name;
      EXPECT_GT(measure.area, 0.0) << c.name;
    }
  }
}

TEST_F(GeometryNarrowPhase, QuickOrderAgreesWithTheVerdictsOnRandomNearPairs) {
  // Small triangles facing a base triangle, at heights and tilts around the clearance and the
  // facing cone, overlapping it, beside it or across its edges.
  std::mt19937 random(31);
  std::uniform_real_distribution<double> corner(-0.4, 1.4);
  std::uniform_real_distribution<double> height(-0.002, 0.003);
  std::uniform_real_distribution<double> tilt(-0.01, 0.01);
  std::uniform_real_distribution<double> depth(0.0, 0.001);
  const KELFeaTriangle3 base = Tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  const KELFeaVec3 baseNormal = NormalOf(base);
  const KELFeaContactCriteria criteria = KELFeaMakeContactCriteria(0.001, 2.2);
  int contacts = 0;
  int others = 0;
  for (int i = 0; i < 4000; ++i) {
    KELFeaTriangle3 b;
    const double h = height(random);
    const double sx = tilt(random);
    const double sy = tilt(random);
    for (KELFeaVec3& p : b) {
      p.x = corner(random);
      p.y = corner(random);
      p.z = h + sx * p.x + sy * p.y;
    }
    KELFeaVec3 n;
    double area = 0.0;
    if (!KELFeaTriangleNormal(b, n, area)) {
      continue;
    }
    if (n.z > 0.0) {
      std::swap(b[1], b[2]);  // facing the base
      n = n * -1.0;
    }
    const KELFeaFacet facet{b, n, i % 2 == 0 ? 0.0 : depth(random)};
    KELFeaContactMeasure measure;
    const KELFeaContactVerdict verdict =
        KELFeaTestTrianglePair({base, baseNormal}, facet, criteria, measure);
    const bool contact =
        verdict == KELFeaContactVerdict::Contact || verdict == KELFeaContactVerdict::Interference;
    KELFeaContactMeasure quick;
    ASSERT_EQ(KELFeaTrianglesInContact({base, baseNormal}, facet, criteria, quick), contact)
        << "pair " << i;
    if (contact) {
      EXPECT_EQ(quick.gap, measure.gap) << "pair " << i;
      EXPECT_EQ(quick.area, measure.area) << "pair " << i;
      ++contacts;
    } else {
      ++others;
    }
  }
  EXPECT_GT(contacts, 500);
  EXPECT_GT(others, 500);
}

TEST_F(GeometryNarrowPhase, CommonAreaIsTheOverlapWithinTheBand) {
  const KELFeaContactCriteria criteria = KELFeaMakeContactCriteria(0.001, 2.2);
  const KELFeaTriangle3 square0 = Tri({0, 0, 0}, {1, 0, 0}, {1, 1, 0});
  struct Case {
    const char* name;
    KELFeaTriangle3 b;
    double area;
  };
  const Case cases[] = {
      // B covers the part of the base with x in 0.5..1.
      {"parallel, partly overlapping", Tri({0.5, -1, 0.0005}, {0.5, 3, 0.0005}, {3, -1, 0.0005}),
       0.375},
      // B rises from the base's plane along y to 0.002 at x = 1: within the clearance up to
      // x = 0.5, where the separation passes 0.001.
      {"tilted, within the clearance on half of it", Tri({0, 0, 0}, {1, 1, 0.002}, {1, 0, 0.002}),
       0.125},
  };
  for (const Case& c : cases) {
    KELFeaContactMeasure measure;
    ASSERT_EQ(KELFeaTestTrianglePair(Facet(square0), Facet(c.b), criteria, measure),
              KELFeaContactVerdict::Contact)
        << c.name;
    EXPECT_NEAR(measure.area, c.area, 1e-6) << c.name;
  }
}

TEST_F(GeometryNarrowPhase, NearerTrianglesHideWhatLiesBehindThem) {
  // A, the base square's lower triangle, faces B 0.5 above it (clearance 1); C lies between,
  // facing A (in contact with A), D between facing B.
  const KELFeaContactCriteria criteria = KELFeaMakeContactCriteria(1.0, 2.2);
  const KELFeaFacet a = Facet(Tri({0, 0, 0}, {1, 0, 0}, {1, 1, 0}));
  const KELFeaFacet b = Facet(Tri({0, 0, 0.5}, {1, 1, 0.5}, {1, 0, 0.5}));
  auto facingA = [](double x0, double x1, double z) {
    return Facet(Tri({x0, -1, z}, {x0, 2, z}, {x1, -1, z}));  // covers x0..x1 where it matters
  };
  auto facingB = [](double x0, double x1, double z) {
    return Facet(Tri({x0, -1, z}, {x1, -1, z}, {x0, 2, z}));
  };
  struct Case {
    const char* name;
    std::vector<KELFeaFacet> nearA;
    std::vector<KELFeaFacet> nearB;
    double visible;
  };
  const Case cases[] = {
      {"nothing between", {}, {}, 0.5},
      {"a plate on A covering it all", {facingA(-1, 9, 0)}, {}, 0.0},
      {"a plate under B covering it all", {}, {facingB(-1, 9, 0.5)}, 0.0},
      {"a plate in between, both its faces", {facingA(-1, 9, 0.2)}, {facingB(-1, 9, 0.3)}, 0.0},
      // The triangle below x0 = 0.5 of a wide one covers x in 0.5..1 of A: a quarter of it.
      {"half way across", {Facet(Tri({0.5, -1, 0.2}, {0.5, 9, 0.2}, {9, -1, 0.2}))}, {}, 0.125},
      {"as far as B: a tie hides nothing", {facingA(-1, 9, 0.5)}, {}, 0.5},
      {"beyond B", {facingA(-1, 9, 0.7)}, {}, 0.5},
      {"deeper behind A than the allowance", {facingA(-1, 9, -0.1)}, {}, 0.5},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(KELFeaVisibleCommonArea(a, b, c.nearA, c.nearB, criteria), c.visible, 1e-12)
        << c.name;
  }
  // Where A and B touch, nothing is between them.
  const KELFeaFacet touching = Facet(Tri({0, 0, 0}, {1, 1, 0}, {1, 0, 0}));
  const std::vector<KELFeaFacet> plate{facingA(-1, 9, 0)};
  EXPECT_NEAR(KELFeaVisibleCommonArea(a, touching, plate, {}, criteria), 0.5, 1e-12);
}

TEST_F(GeometryNarrowPhase, FacesOfTheirOwnPartsBetweenShowTwoSidesBackToBack) {
  // B lies 0.0005 behind the base, facing it: an overlap of solids unless a face of either
  // side's part that faces that side lies between (where its solid ends).
  const KELFeaTriangle3 base = Tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  const KELFeaTriangle3 b = Tri({0.1, 0.1, -0.0005}, {0.1, 0.6, -0.0005}, {0.6, 0.1, -0.0005});
  const KELFeaContactCriteria criteria = KELFeaMakeContactCriteria(0.001, 2.2);
  // The base's part ends 0.0002 below it (its own bottom, facing down) where x + y < 0.35.
  const KELFeaFacet bottom = Facet(Tri({0, 0, -0.0002}, {0, 0.35, -0.0002}, {0.35, 0, -0.0002}));
  // Faces that do not count: one below B (not between), one facing the same way as the base.
  const KELFeaFacet below = Facet(Tri({0, 0, -0.0008}, {0, 1, -0.0008}, {1, 0, -0.0008}));
  const KELFeaFacet turned = Facet(Tri({0, 0, -0.0002}, {1, 0, -0.0002}, {0, 1, -0.0002}));
  const std::vector<KELFeaFacet> none;
  const KELFeaSolidOverlapMeasure whole =
      KELFeaSolidOverlap(Facet(base), Facet(b), none, none, criteria);
  EXPECT_NEAR(whole.commonArea, 0.125, 1e-12);
  EXPECT_EQ(whole.area, whole.commonArea);
  EXPECT_NEAR(whole.depth, 0.0005, 1e-8);
  const std::vector<KELFeaFacet> ignored{below, turned};
  const KELFeaSolidOverlapMeasure same =
      KELFeaSolidOverlap(Facet(base), Facet(b), ignored, none, criteria);
  EXPECT_EQ(same.area, whole.area);
  // x + y < 0.35 of the region 0.1 <= x, y, x + y <= 0.7 is cut: 0.01125 of 0.125.
  const std::vector<KELFeaFacet> exits{bottom};
  const KELFeaSolidOverlapMeasure cut =
      KELFeaSolidOverlap(Facet(base), Facet(b), exits, none, criteria);
  EXPECT_NEAR(cut.area, 0.125 - 0.01125, 1e-9);
  EXPECT_NEAR(cut.depth, 0.0005, 1e-8);
  // Below the whole of B: nothing left, on either side's list.
  const KELFeaFacet under = Facet(Tri({0, 0, -0.0002}, {0, 1, -0.0002}, {1, 0, -0.0002}));
  const std::vector<KELFeaFacet> all{under};
  EXPECT_EQ(KELFeaSolidOverlap(Facet(base), Facet(b), all, none, criteria).area, 0.0);
  // B's own part ending above B (its back face, facing up) does the same from B's side.
  const KELFeaFacet back = Facet(Tri({0, 0, -0.0003}, {1, 0, -0.0003}, {0, 1, -0.0003}));
  const std::vector<KELFeaFacet> backs{back};
  EXPECT_EQ(KELFeaSolidOverlap(Facet(base), Facet(b), none, backs, criteria).area, 0.0);
}

TEST_F(GeometryNarrowPhase, DegenerateTrianglesHaveNoNormal) {
  KELFeaVec3 n;
  double area = 1.0;
  EXPECT_FALSE(KELFeaTriangleNormal(Tri({0, 0, 0}, {1, 1, 1}, {2, 2, 2}), n, area));
  EXPECT_EQ(area, 0.0);
  EXPECT_FALSE(KELFeaTriangleNormal(Tri({0, 0, 0}, {0, 0, 0}, {1, 0, 0}), n, area));
  EXPECT_TRUE(KELFeaTriangleNormal(Tri({0, 0, 0}, {2, 0, 0}, {0, 1, 0}), n, area));
  EXPECT_DOUBLE_EQ(area, 1.0);
  EXPECT_DOUBLE_EQ(n.z, 1.0);
}

}  // namespace
