// The narrow phase of the contact search: exact double-precision tests on one pair of triangles
// of two different parts.
#pragma once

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
  Contact,    // facing, within the clearance, touching over an area
  NotFacing,  // the normals are not within the facing cone
  TooFar,     // the triangles are farther apart than the clearance
  EdgeOnly,   // close and facing, but they meet only along an edge or a point
};

// Tests one pair of triangles with their unit normals (see KELFeaTriangleNormal) and says why a
// pair is no contact; oGap receives their distance unless they do not face each other.
KELFEA_PLATFORM_EXPORT KELFeaContactVerdict KELFeaTestTrianglePair(
    const KELFeaTriangle3& iA, const KELFeaVec3& iNormalA, const KELFeaTriangle3& iB,
    const KELFeaVec3& iNormalB, const KELFeaContactCriteria& iCriteria, double& oGap);

// The same decision as KELFeaTestTrianglePair(...) == Contact, with the same gap, in the order that
// rejects the many pairs of a search soonest. oGap is set only for a contact.
KELFEA_PLATFORM_EXPORT bool KELFeaTrianglesInContact(
    const KELFeaTriangle3& iA, const KELFeaVec3& iNormalA, const KELFeaTriangle3& iB,
    const KELFeaVec3& iNormalB, const KELFeaContactCriteria& iCriteria, double& oGap);
