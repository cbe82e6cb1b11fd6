#include "KELFeaNarrowPhase.h"

#include <algorithm>
#include <limits>

namespace {

// A triangle pair whose projections overlap by less than this fraction of the smaller projected
// triangle only touches along an edge or at a point; the fraction sits far above the rounding
// of the clipping and far below any overlap that carries contact.
constexpr double kOverlapFraction = 1e-6;
// Normals closer than this to the facing direction's plane give no usable projection.
constexpr double kMinProjectionCosine = 1e-6;

double Clamp01(double v) {
  return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

double Squared(const KELFeaVec3& a, const KELFeaVec3& b) {
  const KELFeaVec3 d = a - b;
  return Dot(d, d);
}

// The squared smallest distance between segments p1-q1 and p2-q2 (either may be a point).
double SegmentDistance2(const KELFeaVec3& p1, const KELFeaVec3& q1, const KELFeaVec3& p2,
                        const KELFeaVec3& q2) {
  const KELFeaVec3 d1 = q1 - p1;
  const KELFeaVec3 d2 = q2 - p2;
  const KELFeaVec3 r = p1 - p2;
  const double a = Dot(d1, d1);
  const double e = Dot(d2, d2);
  const double f = Dot(d2, r);
  double s = 0.0;
  double t = 0.0;
  if (a <= 0.0 && e <= 0.0) {
    return Squared(p1, p2);
  }
  if (a <= 0.0) {
    t = Clamp01(f / e);
  } else {
    const double c = Dot(d1, r);
    if (e <= 0.0) {
      s = Clamp01(-c / a);
    } else {
      const double b = Dot(d1, d2);
      const double denom = a * e - b * b;
      // Parallel segments: any s will do, the clamping of t below finds the closest points.
      s = denom > 0.0 ? Clamp01((b * f - c * e) / denom) : 0.0;
      t = (b * s + f) / e;
      if (t < 0.0) {
        t = 0.0;
        s = Clamp01(-c / a);
      } else if (t > 1.0) {
        t = 1.0;
        s = Clamp01((b - c) / a);
      }
    }
  }
  return Squared(p1 + d1 * s, p2 + d2 * t);
}

// The squared smallest distance from p to triangle abc, by the Voronoi region of p.
double PointTriangleDistance2(const KELFeaVec3& p, const KELFeaVec3& a, const KELFeaVec3& b,
                              const KELFeaVec3& c) {
  const KELFeaVec3 ab = b - a;
  const KELFeaVec3 ac = c - a;
  const KELFeaVec3 ap = p - a;
  const double d1 = Dot(ab, ap);
  const double d2 = Dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) {
    return Squared(p, a);
  }
  const KELFeaVec3 bp = p - b;
  const double d3 = Dot(ab, bp);
  const double d4 = Dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) {
    return Squared(p, b);
  }
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
    return Squared(p, a + ab * (d1 / (d1 - d3)));
  }
  const KELFeaVec3 cp = p - c;
  const double d5 = Dot(ab, cp);
  const double d6 = Dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) {
    return Squared(p, c);
  }
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
    return Squared(p, a + ac * (d2 / (d2 - d6)));
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
    return Squared(p, b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))));
  }
  const double sum = va + vb + vc;
  if (!(sum > 0.0)) {
    // A triangle without area: it is its edges.
    return std::min(
        {SegmentDistance2(p, p, a, b), SegmentDistance2(p, p, b, c), SegmentDistance2(p, p, c, a)});
  }
  return Squared(p, a + ab * (vb / sum) + ac * (vc / sum));
}

// Where an edge of one triangle crosses the plane of the other, the crossing point's squared
// distance to that triangle: zero when the edge pierces it. Two triangles that cross each other
// always have an edge piercing the other, and vertex and edge distances alone would miss that.
double PiercingDistance2(const KELFeaTriangle3& iEdges, const KELFeaTriangle3& iFace) {
  const KELFeaVec3 normal = Cross(iFace[1] - iFace[0], iFace[2] - iFace[0]);
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i) {
    const KELFeaVec3& p = iEdges[i];
    const KELFeaVec3& q = iEdges[(i + 1) % 3];
    const double dp = Dot(normal, p - iFace[0]);
    const double dq = Dot(normal, q - iFace[0]);
    if ((dp < 0.0 && dq > 0.0) || (dp > 0.0 && dq < 0.0)) {
      const KELFeaVec3 x = p + (q - p) * (dp / (dp - dq));
      best = std::min(best, PointTriangleDistance2(x, iFace[0], iFace[1], iFace[2]));
    }
  }
  return best;
}

// Without initialisers: the polygons below are filled corner by corner, and zeroing their spare
// corners first would cost more than the clipping.
struct Point2 {
  double u;
  double v;
};

double Cross2(const Point2& o, const Point2& a, const Point2& b) {
  return (a.u - o.u) * (b.v - o.v) - (a.v - o.v) * (b.u - o.u);
}

// A convex polygon of at most nine corners: a triangle clipped by three half-planes.
struct Polygon2 {
  Point2 p[9];
  int n = 0;
};

double SignedArea(const Polygon2& iPoly) {
  double twice = 0.0;
  for (int i = 0; i < iPoly.n; ++i) {
    const Point2& a = iPoly.p[i];
    const Point2& b = iPoly.p[i + 1 < iPoly.n ? i + 1 : 0];
    twice += a.u * b.v - a.v * b.u;
  }
  return 0.5 * twice;
}

// Whether some edge of the counter-clockwise triangle iT has all of iOther on or outside it.
bool SeparatedByAnEdge(const Polygon2& iT, const Polygon2& iOther) {
  for (int i = 0; i < 3; ++i) {
    const Point2& e0 = iT.p[i];
    const Point2& e1 = iT.p[(i + 1) % 3];
    if (Cross2(e0, e1, iOther.p[0]) <= 0.0 && Cross2(e0, e1, iOther.p[1]) <= 0.0 &&
        Cross2(e0, e1, iOther.p[2]) <= 0.0) {
      return true;
    }
  }
  return false;
}

// The part of iPoly to the left of e0 -> e1, into oOut (not iPoly). Each corner's side is
// computed once and handed on to the next edge of the polygon.
void ClipByEdge(const Polygon2& iPoly, const Point2& e0, const Point2& e1, Polygon2& oOut) {
  oOut.n = 0;
  if (iPoly.n == 0) {
    return;
  }
  const Point2* prev = &iPoly.p[iPoly.n - 1];
  double dp = Cross2(e0, e1, *prev);
  for (int i = 0; i < iPoly.n; ++i) {
    const Point2& cur = iPoly.p[i];
    const double dc = Cross2(e0, e1, cur);
    if ((dc >= 0.0) != (dp >= 0.0)) {
      const double t = dp / (dp - dc);
      oOut.p[oOut.n++] = {prev->u + (cur.u - prev->u) * t, prev->v + (cur.v - prev->v) * t};
    }
    if (dc >= 0.0) {
      oOut.p[oOut.n++] = cur;
    }
    prev = &cur;
    dp = dc;
  }
}

// Whether the two triangles, seen along their common facing direction, cover a common area in
// which they are within the clearance of each other (a gap, or a crossing no deeper than the
// clearance). Triangles that only meet along an edge project onto regions that merely touch,
// whatever their size, so this holds for meshes finer than the clearance too. Such a common area
// brings the triangles within the clearance, so the exact distance needs no separate test;
// oTouching tells whether they touch or cross there (distance zero).
bool OverlapWithinClearance(const KELFeaTriangle3& iA, const KELFeaVec3& iNormalA,
                            const KELFeaTriangle3& iB, const KELFeaVec3& iNormalB,
                            double iClearance, bool& oTouching) {
  KELFeaVec3 n = iNormalA - iNormalB;
  const double length = Norm(n);
  if (!(length > 1e-9)) {
    return false;
  }
  n = n * (1.0 / length);
  const double cosA = Dot(iNormalA, n);
  const double cosB = Dot(iNormalB, n);
  if (cosA < kMinProjectionCosine || -cosB < kMinProjectionCosine) {
    return false;
  }
  const KELFeaVec3 helper =
      std::abs(n.x) < 0.9 ? KELFeaVec3{1.0, 0.0, 0.0} : KELFeaVec3{0.0, 1.0, 0.0};
  const KELFeaVec3 c1 = Cross(n, helper);
  const KELFeaVec3 e1 = c1 * (1.0 / Norm(c1));
  const KELFeaVec3 e2 = Cross(n, e1);

  Polygon2 a;
  Polygon2 b;
  for (int i = 0; i < 3; ++i) {
    a.p[i] = {Dot(iA[i], e1), Dot(iA[i], e2)};
    // B faces the other way: seen along n its corners run clockwise.
    b.p[2 - i] = {Dot(iB[i], e1), Dot(iB[i], e2)};
  }
  a.n = b.n = 3;
  const double areaA = SignedArea(a);
  const double areaB = SignedArea(b);
  if (!(areaA > 0.0) || !(areaB > 0.0)) {
    return false;  // seen edge-on
  }
  // Most pairs that get this far lie side by side: an edge of one triangle with the other wholly
  // on its outer side (or on it) settles them before any clipping.
  if (SeparatedByAnEdge(a, b) || SeparatedByAnEdge(b, a)) {
    return false;
  }
  const double reference = std::min(areaA, areaB);
  Polygon2 clipped;
  Polygon2 overlap;
  ClipByEdge(a, b.p[0], b.p[1], clipped);
  ClipByEdge(clipped, b.p[1], b.p[2], overlap);
  ClipByEdge(overlap, b.p[2], b.p[0], clipped);
  const Polygon2& common = clipped;
  if (common.n < 3 || !(SignedArea(common) > kOverlapFraction * reference)) {
    return false;
  }
  // Heights of the two planes along n over each corner of the overlap; the separation is linear
  // over the overlap, so its range is that of the corners.
  const double planeA = Dot(iNormalA, iA[0]);
  const double planeB = Dot(iNormalB, iB[0]);
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -lowest;
  for (int i = 0; i < common.n; ++i) {
    const KELFeaVec3 x = e1 * common.p[i].u + e2 * common.p[i].v;
    const double heightA = (planeA - Dot(iNormalA, x)) / cosA;
    const double heightB = (planeB - Dot(iNormalB, x)) / cosB;
    const double separation = heightB - heightA;
    lowest = std::min(lowest, separation);
    highest = std::max(highest, separation);
  }
  oTouching = lowest <= 0.0 && highest >= 0.0;
  return lowest <= iClearance && highest >= -iClearance;
}

// Both triangles relative to the first corner of A: near it the coordinates are small, which
// keeps the differences exact however far the assembly sits from the origin.
void Localise(const KELFeaTriangle3& iA, const KELFeaTriangle3& iB, KELFeaTriangle3& oA,
              KELFeaTriangle3& oB) {
  const KELFeaVec3 origin = iA[0];
  for (int i = 0; i < 3; ++i) {
    oA[i] = iA[i] - origin;
    oB[i] = iB[i] - origin;
  }
}

// Whether all of iT lies farther than iLimit on one side of the plane through iOrigin.
bool BeyondPlane(const KELFeaTriangle3& iT, const KELFeaVec3& iNormal, const KELFeaVec3& iOrigin,
                 double iLimit) {
  const double d0 = Dot(iNormal, iT[0] - iOrigin);
  const double d1 = Dot(iNormal, iT[1] - iOrigin);
  const double d2 = Dot(iNormal, iT[2] - iOrigin);
  return (d0 > iLimit && d1 > iLimit && d2 > iLimit) ||
         (d0 < -iLimit && d1 < -iLimit && d2 < -iLimit);
}

}  // namespace

double KELFeaTriangleDistance(const KELFeaTriangle3& iA, const KELFeaTriangle3& iB) {
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i) {
    best = std::min(best, PointTriangleDistance2(iA[i], iB[0], iB[1], iB[2]));
    best = std::min(best, PointTriangleDistance2(iB[i], iA[0], iA[1], iA[2]));
  }
  for (int i = 0; i < 3 && best > 0.0; ++i) {
    for (int j = 0; j < 3; ++j) {
      best = std::min(best, SegmentDistance2(iA[i], iA[(i + 1) % 3], iB[j], iB[(j + 1) % 3]));
    }
  }
  if (best > 0.0) {
    best = std::min({best, PiercingDistance2(iA, iB), PiercingDistance2(iB, iA)});
  }
  return std::sqrt(best);
}

bool KELFeaTriangleNormal(const KELFeaTriangle3& iT, KELFeaVec3& oNormal, double& oArea) {
  const KELFeaVec3 e0 = iT[1] - iT[0];
  const KELFeaVec3 e1 = iT[2] - iT[1];
  const KELFeaVec3 e2 = iT[0] - iT[2];
  const KELFeaVec3 c = Cross(e0, iT[2] - iT[0]);
  const double twiceArea = Norm(c);
  const double longest = std::max({Dot(e0, e0), Dot(e1, e1), Dot(e2, e2)});
  if (!(twiceArea > 1e-9 * longest) || !std::isfinite(twiceArea)) {
    oNormal = {};
    oArea = 0.0;
    return false;
  }
  oNormal = c * (1.0 / twiceArea);
  oArea = 0.5 * twiceArea;
  return true;
}

KELFeaContactCriteria KELFeaMakeContactCriteria(double iClearance, double iMinFacingAngle) {
  KELFeaContactCriteria criteria;
  criteria.clearance = iClearance;
  criteria.maxNormalDot =
      std::cos(std::clamp(iMinFacingAngle, 0.0, 3.14159265358979323846)) + 1e-12;
  return criteria;
}

KELFeaContactVerdict KELFeaTestTrianglePair(const KELFeaTriangle3& iA, const KELFeaVec3& iNormalA,
                                            const KELFeaTriangle3& iB, const KELFeaVec3& iNormalB,
                                            const KELFeaContactCriteria& iCriteria, double& oGap) {
  if (!(Dot(iNormalA, iNormalB) <= iCriteria.maxNormalDot)) {
    return KELFeaContactVerdict::NotFacing;
  }
  KELFeaTriangle3 a;
  KELFeaTriangle3 b;
  Localise(iA, iB, a, b);
  oGap = KELFeaTriangleDistance(a, b);
  if (!(oGap <= iCriteria.clearance)) {
    return KELFeaContactVerdict::TooFar;
  }
  bool touching = false;
  if (!OverlapWithinClearance(a, iNormalA, b, iNormalB, iCriteria.clearance, touching)) {
    return KELFeaContactVerdict::EdgeOnly;
  }
  if (touching) {
    oGap = 0.0;
  }
  return KELFeaContactVerdict::Contact;
}

bool KELFeaTrianglesInContact(const KELFeaTriangle3& iA, const KELFeaVec3& iNormalA,
                              const KELFeaTriangle3& iB, const KELFeaVec3& iNormalB,
                              const KELFeaContactCriteria& iCriteria, double& oGap) {
  if (!(Dot(iNormalA, iNormalB) <= iCriteria.maxNormalDot)) {
    return false;
  }
  KELFeaTriangle3 a;
  KELFeaTriangle3 b;
  Localise(iA, iB, a, b);
  // Most box pairs of a broad phase are told apart by the planes alone. The margin keeps this
  // shortcut from deciding a pair that the exact distance would keep.
  const double limit = iCriteria.clearance * (1.0 + 1e-9);
  if (BeyondPlane(b, iNormalA, a[0], limit) || BeyondPlane(a, iNormalB, b[0], limit)) {
    return false;
  }
  bool touching = false;
  if (!OverlapWithinClearance(a, iNormalA, b, iNormalB, iCriteria.clearance, touching)) {
    return false;
  }
  oGap = touching ? 0.0 : KELFeaTriangleDistance(a, b);
  return oGap <= iCriteria.clearance;
}
