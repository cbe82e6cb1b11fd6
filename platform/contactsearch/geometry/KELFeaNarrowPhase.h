// The narrow phase of the contact search: exact double-precision tests on one pair of triangles
// of two different parts.
#pragma once

#include <span>

#include "KELFeaPlatform_export.h"
#include "KELFeaVec3.h"

// The smallest distance between two triangles (0 when they touch or cross). Exact up to double
// rounding; a degenerate triangle is treated as the segments it consists of.
KELFEA_PLATFORM_EXPORT double KELFeaTriangleDistance(const KELFeaTriangle3& iA,
                                                     const KELFeaTriangle3& iB);

// The unit outward normal and the area of a triangle; false when the triangle is too thin to
// have a normal worth trusting (its area is below a billionth of its longest edge squared).
KELFEA_PLATFORM_EXPORT bool KELFeaTriangleNormal(const KELFeaTriangle3& iT, KELFeaVec3& oNormal,
                                                 double& oArea);

// A triangle as the narrow phase sees it.
struct KELFeaFacet {
  KELFeaTriangle3 corners;
  KELFeaVec3 normal;  // unit, outward (KELFeaTriangleNormal)
  // How far the face that the triangle stands for may lie behind the triangle's plane: 0 on a
  // flat face, the depth of the arc over the triangle on a curved one (two meshes of one curved
  // face cross each other by about that much).
  double depth = 0.0;
};

// What makes two triangles a contact, derived once per search from its clearance and angle.
struct KELFeaContactCriteria {
  double clearance = 0.001;
  // Two normals face each other when their dot product is at most this: the cosine of the
  // smallest facing angle, widened by rounding so that exactly opposite normals always pass.
  double maxNormalDot = -0.5885;
};
KELFEA_PLATFORM_EXPORT KELFeaContactCriteria KELFeaMakeContactCriteria(double iClearance,
                                                                       double iMinFacingAngle);

enum class KELFeaContactVerdict {
  Contact,    // facing, in front of each other within the clearance over a common area
  NotFacing,  // the normals are not within the facing cone
  TooFar,     // the triangles are farther apart than the clearance
  EdgeOnly,   // close and facing, but within the clearance only along an edge or at a point
  Behind,     // each lies behind the other (back to back) deeper than the clearance
  Sliver,     // they overlap only as seen between their normals, not along either of them
  // Facing, within the clearance over a common area, but part of it lies behind each other
  // deeper than faceting explains: a contact where the two solids overlap there (an interference
  // fit), no contact where a face of either part lies between them (back to back). The search
  // tells the two apart (KELFeaSolidOverlap).
  Interference,
};

// What a pair in contact measures.
struct KELFeaContactMeasure {
  double gap = 0.0;   // the distance of the triangles; 0 where they touch or cross
  double area = 0.0;  // the common area: see KELFeaTestTrianglePair
  // The largest separation over the common area: only where it is positive can anything lie
  // between the two.
  double farthest = 0.0;
  // How far the two lie behind each other beyond the allowance, at the deepest point of the
  // common area: 0 unless the verdict is Interference.
  double depth = 0.0;
  // All of the common area lies deeper behind than the allowance: the pair touches nowhere.
  bool behindOnly = false;
};

// Tests one pair of triangles and says why a pair is no contact. The two are seen along their
// common facing direction (halfway between the normals); where their outlines overlap, the
// separation from A to B along it is what counts: positive where each lies in front of the
// other. They are in contact when the overlap holds a region where the separation is at most the
// clearance and at least minus the allowance behind (the sum of their faceting depths, at most
// the clearance, plus rounding), and that region is no artefact of the view: when it is thinner
// than the tilt between the normals makes of the separation, the outlines must also overlap seen
// along each normal. The common area is the area of that region in the view, set for a contact
// (0 otherwise); the gap is set for every verdict but NotFacing.
//
// The region may reach behind as deep as the clearance: where it lies deeper than the allowance
// the verdict is Interference (a contact too, with its depth), since whether the two solids
// overlap there or lie back to back is not a question of one pair of triangles.
KELFEA_PLATFORM_EXPORT KELFeaContactVerdict
KELFeaTestTrianglePair(const KELFeaFacet& iA, const KELFeaFacet& iB,
                       const KELFeaContactCriteria& iCriteria, KELFeaContactMeasure& oMeasure);

// The same decision as KELFeaTestTrianglePair(...) giving Contact or Interference, with the same
// measure, in the order that rejects the many pairs of a search soonest. oMeasure is set only for
// a contact.
KELFEA_PLATFORM_EXPORT bool KELFeaTrianglesInContact(const KELFeaFacet& iA, const KELFeaFacet& iB,
                                                     const KELFeaContactCriteria& iCriteria,
                                                     KELFeaContactMeasure& oMeasure);

// The part of the common area of a pair in contact that no nearer triangle hides. iNearA are
// triangles of other surfaces in contact with A, iNearB those in contact with B. One of A's hides
// B where, inside the common area, it lies between A and B: farther than rounding from B, not
// deeper behind A than their allowance, and B in front of A. Likewise one of B's hides A. Where
// A and B touch, nothing hides them. Answers the common area when nothing is hidden, 0 when all
// of it is. oCommonArea, when given, receives the whole common area (the same as the tests above
// give, to the last bit; 0 for a pair not in contact).
KELFEA_PLATFORM_EXPORT double KELFeaVisibleCommonArea(const KELFeaFacet& iA, const KELFeaFacet& iB,
                                                      std::span<const KELFeaFacet> iNearA,
                                                      std::span<const KELFeaFacet> iNearB,
                                                      const KELFeaContactCriteria& iCriteria,
                                                      double* oCommonArea = nullptr);

// What of the deep part of a pair's common area (where A and B lie behind each other beyond the
// allowance) is an overlap of their solids. iExitsA are triangles of A's own part near A, iExitsB
// those of B's part near B; one that faces its side (its normal within the facing cone of that
// side's) and lies between A and B, or within rounding of either, is where that side's solid
// ends: there the two lie back to back, with no overlap of solids. What is left is the
// interference.
struct KELFeaSolidOverlapMeasure {
  double commonArea = 0.0;  // the whole common area, as the tests above give it, to the last bit
  // What is left of it once the deep parts where the two lie back to back are taken off; 0 when
  // nothing is.
  double area = 0.0;
  double depth = 0.0;  // the deepest point of the deep part that is left, beyond the allowance
};
KELFEA_PLATFORM_EXPORT KELFeaSolidOverlapMeasure KELFeaSolidOverlap(
    const KELFeaFacet& iA, const KELFeaFacet& iB, std::span<const KELFeaFacet> iExitsA,
    std::span<const KELFeaFacet> iExitsB, const KELFeaContactCriteria& iCriteria);
