#include "KELFeaNarrowPhase.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// A triangle pair whose common area is no more than this fraction of the smaller projected
// triangle only touches along an edge or at a point: the fraction is a guard against the
// rounding of the clipping, far below any overlap that carries contact. Whether an overlap is
// too small to matter against the mesh is decided for the whole surface pair, not here.
constexpr double kOverlapFraction = 1e-6;
// Normals closer than this to the facing direction's plane give no usable projection.
constexpr double kMinProjectionCosine = 1e-6;
// Heights that differ by less than this fraction of the coordinates' magnitude are equal: the
// rounding of coordinates that sit far from the origin.
constexpr double kRounding = 1e-9;
// Pieces of a partly hidden common area below this fraction of the smaller projected triangle
// are dropped as they appear, so that many small occluders cannot multiply them.
constexpr double kPieceFraction = 1e-9;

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

// A convex polygon of at most nine corners: a triangle clipped by the three edges of another
// and by the two bounds of the separation.
struct Polygon2 {
  Point2 p[9];
  int n = 0;
};

// A function linear over the view plane: du u + dv v + c.
struct Linear {
  double du;
  double dv;
  double c;
  double At(const Point2& p) const { return du * p.u + dv * p.v + c; }
  Linear operator+(const Linear& o) const { return {du + o.du, dv + o.dv, c + o.c}; }
  Linear operator-(const Linear& o) const { return {du - o.du, dv - o.dv, c - o.c}; }
  Linear Plus(double s) const { return {du, dv, c + s}; }
  Linear Negated() const { return {-du, -dv, -c}; }
};

// The left side of the edge o -> a as a linear function (positive inside a counter-clockwise
// polygon).
Linear LeftOf(const Point2& o, const Point2& a) {
  return {-(a.v - o.v), a.u - o.u, (a.v - o.v) * o.u - (a.u - o.u) * o.v};
}

template <class Poly>
double SignedArea(const Poly& iPoly, int iCount) {
  double twice = 0.0;
  for (int i = 0; i < iCount; ++i) {
    const Point2& a = iPoly[i];
    const Point2& b = iPoly[i + 1 < iCount ? i + 1 : 0];
    twice += a.u * b.v - a.v * b.u;
  }
  return 0.5 * twice;
}

double SignedArea(const Polygon2& iPoly) {
  return SignedArea(iPoly.p, iPoly.n);
}

double Perimeter(const Polygon2& iPoly) {
  double length = 0.0;
  for (int i = 0; i < iPoly.n; ++i) {
    const Point2& a = iPoly.p[i];
    const Point2& b = iPoly.p[i + 1 < iPoly.n ? i + 1 : 0];
    length += std::sqrt((b.u - a.u) * (b.u - a.u) + (b.v - a.v) * (b.v - a.v));
  }
  return length;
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

// The part of the convex polygon iIn (iCount corners) where iF is not negative, appended
// corner by corner through iPut; answers the number of corners put.
template <class In, class Put>
int ClipKeep(const In& iIn, int iCount, const Linear& iF, Put&& iPut) {
  if (iCount == 0) {
    return 0;
  }
  int put = 0;
  const Point2* prev = &iIn[iCount - 1];
  double dp = iF.At(*prev);
  for (int i = 0; i < iCount; ++i) {
    const Point2& cur = iIn[i];
    const double dc = iF.At(cur);
    if ((dc >= 0.0) != (dp >= 0.0)) {
      const double t = dp / (dp - dc);
      iPut(Point2{prev->u + (cur.u - prev->u) * t, prev->v + (cur.v - prev->v) * t});
      ++put;
    }
    if (dc >= 0.0) {
      iPut(cur);
      ++put;
    }
    prev = &cur;
    dp = dc;
  }
  return put;
}

void ClipKeep(const Polygon2& iIn, const Linear& iF, Polygon2& oOut) {
  oOut.n = 0;
  ClipKeep(iIn.p, iIn.n, iF, [&](const Point2& p) { oOut.p[oOut.n++] = p; });
}

using Piece = std::vector<Point2>;

void ClipKeep(const Piece& iIn, const Linear& iF, Piece& oOut) {
  oOut.clear();
  ClipKeep(iIn, static_cast<int>(iIn.size()), iF, [&](const Point2& p) { oOut.push_back(p); });
}

double AreaOf(const Piece& iPiece) {
  return iPiece.size() < 3 ? 0.0 : SignedArea(iPiece, static_cast<int>(iPiece.size()));
}

double MaxAbs(const KELFeaVec3& p) {
  return std::max({std::abs(p.x), std::abs(p.y), std::abs(p.z)});
}

// A pair seen along a direction: both outlines counter-clockwise in the plane of e1 and e2.
struct Frame {
  KELFeaVec3 n;
  KELFeaVec3 e1;
  KELFeaVec3 e2;
};

Frame FrameAlong(const KELFeaVec3& iDirection) {
  const KELFeaVec3 helper =
      std::abs(iDirection.x) < 0.9 ? KELFeaVec3{1.0, 0.0, 0.0} : KELFeaVec3{0.0, 1.0, 0.0};
  const KELFeaVec3 c1 = Cross(iDirection, helper);
  const KELFeaVec3 e1 = c1 * (1.0 / Norm(c1));
  return {iDirection, e1, Cross(iDirection, e1)};
}

Point2 Project(const Frame& iFrame, const KELFeaVec3& p) {
  return {Dot(p, iFrame.e1), Dot(p, iFrame.e2)};
}

// The outline of a triangle in the frame, turned counter-clockwise; false when it is seen
// edge-on.
bool Outline(const Frame& iFrame, const KELFeaTriangle3& iT, Polygon2& oPoly, double& oArea) {
  for (int i = 0; i < 3; ++i) {
    oPoly.p[i] = Project(iFrame, iT[i]);
  }
  oPoly.n = 3;
  oArea = SignedArea(oPoly);
  if (oArea < 0.0) {
    std::swap(oPoly.p[1], oPoly.p[2]);
    oArea = -oArea;
  }
  return oArea > 0.0;
}

// The height along the frame's direction, over a point of the view plane, of the plane of a
// triangle with normal iNormal through iCorner.
Linear HeightOver(const Frame& iFrame, const KELFeaVec3& iNormal, const KELFeaVec3& iCorner,
                  double iCosine) {
  const double inverse = 1.0 / iCosine;
  return {-Dot(iNormal, iFrame.e1) * inverse, -Dot(iNormal, iFrame.e2) * inverse,
          Dot(iNormal, iCorner) * inverse};
}

// The common area of two triangles seen along a direction; 0 when the outlines only touch.
double OverlapAlong(const KELFeaVec3& iDirection, const KELFeaTriangle3& iA,
                    const KELFeaTriangle3& iB) {
  const Frame frame = FrameAlong(iDirection);
  Polygon2 a;
  Polygon2 b;
  double areaA = 0.0;
  double areaB = 0.0;
  if (!Outline(frame, iA, a, areaA) || !Outline(frame, iB, b, areaB) || SeparatedByAnEdge(a, b) ||
      SeparatedByAnEdge(b, a)) {
    return 0.0;
  }
  Polygon2 clipped;
  Polygon2 overlap;
  ClipByEdge(a, b.p[0], b.p[1], clipped);
  ClipByEdge(clipped, b.p[1], b.p[2], overlap);
  ClipByEdge(overlap, b.p[2], b.p[0], clipped);
  const double common = clipped.n < 3 ? 0.0 : SignedArea(clipped);
  return common > kOverlapFraction * std::min(areaA, areaB) ? common : 0.0;
}

// A pair of facing triangles (localised, see Localise) seen along their common facing
// direction, halfway between the normals: A's outline counter-clockwise, B's too (seen along
// the direction it faces the other way, so its corners are taken in reverse).
struct View {
  Frame frame;
  double cosA = 0.0;  // of A's normal with the direction; B's is about its negative
  double cosB = 0.0;
  Polygon2 a;
  Polygon2 b;
  double areaA = 0.0;
  double areaB = 0.0;
};

bool MakeView(const KELFeaTriangle3& iA, const KELFeaVec3& iNormalA, const KELFeaTriangle3& iB,
              const KELFeaVec3& iNormalB, View& oView) {
  KELFeaVec3 n = iNormalA - iNormalB;
  const double length = Norm(n);
  if (!(length > 1e-9)) {
    return false;
  }
  n = n * (1.0 / length);
  oView.cosA = Dot(iNormalA, n);
  oView.cosB = Dot(iNormalB, n);
  if (oView.cosA < kMinProjectionCosine || -oView.cosB < kMinProjectionCosine) {
    return false;
  }
  oView.frame = FrameAlong(n);
  for (int i = 0; i < 3; ++i) {
    oView.a.p[i] = Project(oView.frame, iA[i]);
    oView.b.p[2 - i] = Project(oView.frame, iB[i]);
  }
  oView.a.n = oView.b.n = 3;
  oView.areaA = SignedArea(oView.a);
  oView.areaB = SignedArea(oView.b);
  return oView.areaA > 0.0 && oView.areaB > 0.0;  // not seen edge-on
}

// B's height over A's along the view's direction: most pairs are settled before it is wanted.
Linear SeparationOf(const View& iView, const KELFeaTriangle3& iA, const KELFeaVec3& iNormalA,
                    const KELFeaTriangle3& iB, const KELFeaVec3& iNormalB) {
  return HeightOver(iView.frame, iNormalB, iB[0], iView.cosB) -
         HeightOver(iView.frame, iNormalA, iA[0], iView.cosA);
}

// Where the separation of a pair lies within its band, and what it is there.
struct Region {
  Polygon2 poly;
  double area = 0.0;
  double lowest = 0.0;
  double highest = 0.0;
  Linear separation{0.0, 0.0, 0.0};  // B's height over A's along the direction
  double allowance = 0.0;            // set where the region reaches behind
  bool deep = false;                 // it reaches deeper behind than the allowance
};

void SeparationRange(const Polygon2& iPoly, const Linear& iSeparation, double& oLowest,
                     double& oHighest) {
  oLowest = std::numeric_limits<double>::infinity();
  oHighest = -oLowest;
  for (int i = 0; i < iPoly.n; ++i) {
    const double s = iSeparation.At(iPoly.p[i]);
    oLowest = std::min(oLowest, s);
    oHighest = std::max(oHighest, s);
  }
}

// How far B may lie behind A: the faceting depths of both (a curved face's two meshes cross
// each other by about that much), at most the clearance, with rounding on top.
double Allowance(const KELFeaFacet& iA, const KELFeaFacet& iB, double iClearance,
                 double iRounding) {
  return std::min(iClearance, iA.depth + iB.depth + iRounding);
}

// What counts as rounding for heights of the pair: a fraction of the largest coordinate, before
// and after localising.
double RoundingOf(const KELFeaTriangle3& iA, const KELFeaTriangle3& iLocalA,
                  const KELFeaTriangle3& iLocalB) {
  double scale = MaxAbs(iA[0]);
  for (int i = 0; i < 3; ++i) {
    scale = std::max({scale, MaxAbs(iLocalA[i]), MaxAbs(iLocalB[i])});
  }
  return kRounding * scale;
}

// The overlap part of the test on A and B (iLocalA and iLocalB, localised): the region of the
// common outline where the separation lies within [-clearance, clearance], and whether it is no
// artefact of the view. Where it reaches deeper behind than the allowance the pair is an
// Interference. Most pairs that get this far lie side by side: an edge of one outline
// with the other wholly on its outer side (or on it) settles them before any clipping.
KELFeaContactVerdict OverlapVerdict(const View& iView, const KELFeaFacet& iA, const KELFeaFacet& iB,
                                    const KELFeaTriangle3& iLocalA, const KELFeaTriangle3& iLocalB,
                                    double iClearance, Region& oRegion, bool iKeepPolygon = false) {
  if (SeparatedByAnEdge(iView.a, iView.b) || SeparatedByAnEdge(iView.b, iView.a)) {
    return KELFeaContactVerdict::EdgeOnly;
  }
  const double reference = std::min(iView.areaA, iView.areaB);
  Polygon2 clipped;
  Polygon2 overlap;
  ClipByEdge(iView.a, iView.b.p[0], iView.b.p[1], clipped);
  ClipByEdge(clipped, iView.b.p[1], iView.b.p[2], overlap);
  ClipByEdge(overlap, iView.b.p[2], iView.b.p[0], clipped);
  if (clipped.n < 3 || !(SignedArea(clipped) > kOverlapFraction * reference)) {
    return KELFeaContactVerdict::EdgeOnly;
  }
  const Linear separation = SeparationOf(iView, iLocalA, iA.normal, iLocalB, iB.normal);
  oRegion.separation = separation;
  // The separation is linear over the overlap, so its range is that of the corners.
  double lowest = 0.0;
  double highest = 0.0;
  SeparationRange(clipped, separation, lowest, highest);
  if (lowest > iClearance) {
    return KELFeaContactVerdict::EdgeOnly;
  }
  // Only a pair that reaches behind needs to know how far it may.
  const double allowance =
      lowest < 0.0 ? Allowance(iA, iB, iClearance, RoundingOf(iA.corners, iLocalA, iLocalB)) : 0.0;
  if (highest < -iClearance) {
    return KELFeaContactVerdict::Behind;
  }
  // Parallel and touching pairs, most of those in contact, lie wholly within the band.
  const Polygon2* region = &clipped;
  if (highest > iClearance) {
    ClipKeep(*region, separation.Negated().Plus(iClearance), overlap);
    if (overlap.n < 3 || !(SignedArea(overlap) > kOverlapFraction * reference)) {
      return KELFeaContactVerdict::EdgeOnly;
    }
    region = &overlap;
  }
  if (lowest < -iClearance) {
    Polygon2& out = region == &clipped ? overlap : clipped;
    ClipKeep(*region, separation.Plus(iClearance), out);
    if (out.n < 3 || !(SignedArea(out) > kOverlapFraction * reference)) {
      return KELFeaContactVerdict::Behind;
    }
    region = &out;
  }
  if (iKeepPolygon) {
    oRegion.poly = *region;
  }
  oRegion.area = SignedArea(*region);
  if (region == &clipped) {
    oRegion.lowest = lowest;
    oRegion.highest = highest;
  } else {
    SeparationRange(*region, separation, oRegion.lowest, oRegion.highest);
  }
  // Seen between two normals that are not parallel, what lies across a gap shifts by the gap
  // times the tangent of half their angle. A region no wider than that shift may come from the
  // view alone (two faces that meet only across an edge, say): the outlines must then overlap
  // along each normal too.
  const double sine2 = 1.0 - iView.cosA * iView.cosA;
  if (sine2 > 0.0) {
    const double shift = std::max(std::abs(oRegion.lowest), std::abs(oRegion.highest)) *
                         std::sqrt(sine2) / iView.cosA;
    if (oRegion.area <= Perimeter(*region) * shift &&
        (OverlapAlong(iA.normal, iLocalA, iLocalB) <= 0.0 ||
         OverlapAlong(iB.normal, iLocalA, iLocalB) <= 0.0)) {
      return KELFeaContactVerdict::Sliver;
    }
  }
  oRegion.allowance = allowance;
  // An allowance as large as the clearance leaves nothing deeper in the band: what the clipping
  // puts a rounding below it is none.
  oRegion.deep = allowance < iClearance && oRegion.lowest < -allowance;
  return oRegion.deep ? KELFeaContactVerdict::Interference : KELFeaContactVerdict::Contact;
}

bool InContact(KELFeaContactVerdict iVerdict) {
  return iVerdict == KELFeaContactVerdict::Contact ||
         iVerdict == KELFeaContactVerdict::Interference;
}

// What a region in contact measures, but for the gap.
void MeasureRegion(const Region& iRegion, KELFeaContactMeasure& oMeasure) {
  oMeasure.area = iRegion.area;
  oMeasure.farthest = iRegion.highest;
  oMeasure.depth = iRegion.deep ? -iRegion.lowest - iRegion.allowance : 0.0;
  oMeasure.behindOnly = iRegion.deep && iRegion.highest < -iRegion.allowance;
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

// The pieces of a partly hidden common area, with room to cut them, kept per thread: a search
// cuts many.
struct Pieces {
  std::vector<Piece> pieces;
  std::vector<Piece> kept;
  Piece rest;
  Piece outside;
  Piece next;
  std::vector<Linear> bounds;
};

// Removes from every piece the convex region where all of iInside are positive. A piece minus
// such a region is the pieces outside each bound in turn, inside the bounds before it. Most
// bounds have a piece wholly on one side, which settles them without cutting.
void Subtract(Pieces& ioPieces, const std::vector<Linear>& iInside, double iSmallest) {
  ioPieces.kept.clear();
  for (Piece& piece : ioPieces.pieces) {
    Piece& rest = ioPieces.rest;
    rest.swap(piece);
    for (const Linear& bound : iInside) {
      double lowest = std::numeric_limits<double>::infinity();
      double highest = -lowest;
      for (const Point2& p : rest) {
        const double value = bound.At(p);
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
      }
      if (lowest >= 0.0) {
        continue;  // all of it inside this bound
      }
      if (highest <= 0.0) {
        ioPieces.kept.emplace_back().swap(rest);  // all of it outside: it stays whole
        break;
      }
      ClipKeep(rest, bound.Negated(), ioPieces.outside);
      if (AreaOf(ioPieces.outside) > iSmallest) {
        ioPieces.kept.emplace_back().swap(ioPieces.outside);
      }
      ClipKeep(rest, bound, ioPieces.next);
      rest.swap(ioPieces.next);
      if (!(AreaOf(rest) > iSmallest)) {
        break;
      }
    }
  }
  ioPieces.pieces.swap(ioPieces.kept);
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

KELFeaContactVerdict KELFeaTestTrianglePair(const KELFeaFacet& iA, const KELFeaFacet& iB,
                                            const KELFeaContactCriteria& iCriteria,
                                            KELFeaContactMeasure& oMeasure) {
  oMeasure = {};
  if (!(Dot(iA.normal, iB.normal) <= iCriteria.maxNormalDot)) {
    return KELFeaContactVerdict::NotFacing;
  }
  KELFeaTriangle3 a;
  KELFeaTriangle3 b;
  Localise(iA.corners, iB.corners, a, b);
  oMeasure.gap = KELFeaTriangleDistance(a, b);
  if (!(oMeasure.gap <= iCriteria.clearance)) {
    return KELFeaContactVerdict::TooFar;
  }
  View view;
  if (!MakeView(a, iA.normal, b, iB.normal, view)) {
    return KELFeaContactVerdict::EdgeOnly;
  }
  Region region;
  const KELFeaContactVerdict verdict =
      OverlapVerdict(view, iA, iB, a, b, iCriteria.clearance, region);
  if (!InContact(verdict)) {
    return verdict;
  }
  if (region.lowest <= 0.0 && region.highest >= 0.0) {
    oMeasure.gap = 0.0;  // they touch or cross there
  }
  MeasureRegion(region, oMeasure);
  return verdict;
}

bool KELFeaTrianglesInContact(const KELFeaFacet& iA, const KELFeaFacet& iB,
                              const KELFeaContactCriteria& iCriteria,
                              KELFeaContactMeasure& oMeasure) {
  if (!(Dot(iA.normal, iB.normal) <= iCriteria.maxNormalDot)) {
    return false;
  }
  KELFeaTriangle3 a;
  KELFeaTriangle3 b;
  Localise(iA.corners, iB.corners, a, b);
  // Most box pairs of a broad phase are told apart by the planes alone. The margin keeps this
  // shortcut from deciding a pair that the exact distance would keep.
  const double limit = iCriteria.clearance * (1.0 + 1e-9);
  if (BeyondPlane(b, iA.normal, a[0], limit) || BeyondPlane(a, iB.normal, b[0], limit)) {
    return false;
  }
  View view;
  if (!MakeView(a, iA.normal, b, iB.normal, view)) {
    return false;
  }
  Region region;
  if (!InContact(OverlapVerdict(view, iA, iB, a, b, iCriteria.clearance, region))) {
    return false;
  }
  // A region within the band brings the triangles within the clearance of each other, so the
  // exact distance is only wanted as the gap of those that do not touch.
  const double gap =
      region.lowest <= 0.0 && region.highest >= 0.0 ? 0.0 : KELFeaTriangleDistance(a, b);
  if (!(gap <= iCriteria.clearance)) {
    return false;
  }
  oMeasure.gap = gap;
  MeasureRegion(region, oMeasure);
  return true;
}

double KELFeaVisibleCommonArea(const KELFeaFacet& iA, const KELFeaFacet& iB,
                               std::span<const KELFeaFacet> iNearA,
                               std::span<const KELFeaFacet> iNearB,
                               const KELFeaContactCriteria& iCriteria, double* oCommonArea) {
  if (oCommonArea) {
    *oCommonArea = 0.0;
  }
  KELFeaTriangle3 a;
  KELFeaTriangle3 b;
  Localise(iA.corners, iB.corners, a, b);
  View view;
  if (!(Dot(iA.normal, iB.normal) <= iCriteria.maxNormalDot) ||
      !MakeView(a, iA.normal, b, iB.normal, view)) {
    return 0.0;
  }
  const double clearance = iCriteria.clearance;
  Region region;
  if (!InContact(OverlapVerdict(view, iA, iB, a, b, clearance, region, true))) {
    return 0.0;
  }
  if (oCommonArea) {
    *oCommonArea = region.area;
  }
  // Only where B lies in front of A can anything lie between them.
  const double rounding = RoundingOf(iA.corners, a, b);
  Polygon2 open;
  ClipKeep(region.poly, region.separation.Plus(-rounding), open);
  const double reference = std::min(view.areaA, view.areaB);
  const double smallest = kPieceFraction * reference;
  const double openArea = open.n < 3 ? 0.0 : SignedArea(open);
  if (!(openArea > smallest)) {
    return region.area;
  }
  Point2 lower = open.p[0];
  Point2 upper = open.p[0];
  for (int i = 1; i < open.n; ++i) {
    lower = {std::min(lower.u, open.p[i].u), std::min(lower.v, open.p[i].v)};
    upper = {std::max(upper.u, open.p[i].u), std::max(upper.v, open.p[i].v)};
  }
  // Whether all the bounds hold all over the open region (convex, the bounds linear).
  auto everywhere = [&](const std::vector<Linear>& iBounds) {
    for (const Linear& bound : iBounds) {
      for (int i = 0; i < open.n; ++i) {
        if (bound.At(open.p[i]) < 0.0) {
          return false;
        }
      }
    }
    return true;
  };
  // Whether a bound is negative all over the open region (convex, the bound linear).
  auto nowhere = [&](const Linear& iBound) {
    for (int i = 0; i < open.n; ++i) {
      if (iBound.At(open.p[i]) > 0.0) {
        return false;
      }
    }
    return true;
  };
  thread_local Pieces scratch;
  std::vector<Piece>& pieces = scratch.pieces;
  pieces.clear();
  bool started = false;
  const Frame& frame = view.frame;
  const Linear heightA = HeightOver(frame, iA.normal, a[0], view.cosA);
  const Linear heightB = heightA + region.separation;
  const KELFeaVec3 origin = iA.corners[0];
  std::vector<Linear>& inside = scratch.bounds;
  // iNear holds the triangles on the side of iOwn; a triangle of them hides the other side where
  // it lies between: not deeper behind iOwn than their allowance, and farther than rounding from
  // the other side. Most lie beside the open region or at another height, and are passed over
  // before any clipping.
  auto hide = [&](std::span<const KELFeaFacet> iNear, const KELFeaFacet& iOwn, bool iOnA) {
    for (const KELFeaFacet& near : iNear) {
      if (started && pieces.empty()) {
        return;  // all hidden
      }
      const double cosine = Dot(near.normal, frame.n);
      if (std::abs(cosine) < kMinProjectionCosine) {
        continue;
      }
      KELFeaTriangle3 local;
      for (int i = 0; i < 3; ++i) {
        local[i] = near.corners[i] - origin;
      }
      Polygon2 outline;
      double outlineArea = 0.0;
      if (!Outline(frame, local, outline, outlineArea)) {
        continue;
      }
      bool beside = false;
      for (const Point2& q : {Point2{1.0, 0.0}, Point2{0.0, 1.0}}) {
        double least = std::numeric_limits<double>::infinity();
        double most = -least;
        for (int i = 0; i < 3; ++i) {
          const double x = q.u * outline.p[i].u + q.v * outline.p[i].v;
          least = std::min(least, x);
          most = std::max(most, x);
        }
        beside = beside || most <= q.u * lower.u + q.v * lower.v ||
                 least >= q.u * upper.u + q.v * upper.v;
      }
      if (beside) {
        continue;
      }
      const Linear height = HeightOver(frame, near.normal, local[0], cosine);
      const double allowance = Allowance(iOwn, near, clearance, rounding);
      const Linear nearer =
          iOnA ? (heightB - height).Plus(-rounding) : (height - heightA).Plus(-rounding);
      const Linear notBehind =
          iOnA ? (height - heightA).Plus(allowance) : (heightB - height).Plus(allowance);
      if (nowhere(nearer) || nowhere(notBehind)) {
        continue;
      }
      inside.clear();
      for (int i = 0; i < 3; ++i) {
        inside.push_back(LeftOf(outline.p[i], outline.p[(i + 1) % 3]));
      }
      inside.push_back(nearer);
      inside.push_back(notBehind);
      started = true;
      if (everywhere(inside)) {
        pieces.clear();  // it hides all that is open
        return;
      }
      if (pieces.empty()) {
        pieces.assign(1, Piece(open.p, open.p + open.n));
      }
      Subtract(scratch, inside, smallest);
    }
  };
  hide(iNearA, iA, true);
  hide(iNearB, iB, false);
  if (!started) {
    return region.area;
  }
  double visible = region.area - openArea;
  for (const Piece& piece : pieces) {
    visible += AreaOf(piece);
  }
  return visible > kOverlapFraction * reference ? std::min(visible, region.area) : 0.0;
}

KELFeaSolidOverlapMeasure KELFeaSolidOverlap(const KELFeaFacet& iA, const KELFeaFacet& iB,
                                             std::span<const KELFeaFacet> iExitsA,
                                             std::span<const KELFeaFacet> iExitsB,
                                             const KELFeaContactCriteria& iCriteria) {
  KELFeaSolidOverlapMeasure measure;
  KELFeaTriangle3 a;
  KELFeaTriangle3 b;
  Localise(iA.corners, iB.corners, a, b);
  View view;
  if (!(Dot(iA.normal, iB.normal) <= iCriteria.maxNormalDot) ||
      !MakeView(a, iA.normal, b, iB.normal, view)) {
    return measure;
  }
  Region region;
  if (!InContact(OverlapVerdict(view, iA, iB, a, b, iCriteria.clearance, region, true))) {
    return measure;
  }
  measure.commonArea = region.area;
  if (!region.deep) {
    measure.area = region.area;
    return measure;
  }
  // The deep part: where B lies behind A by more than the allowance.
  const Linear deeper = region.separation.Negated().Plus(-region.allowance);
  Polygon2 deep;
  ClipKeep(region.poly, deeper, deep);
  const double reference = std::min(view.areaA, view.areaB);
  const double smallest = kPieceFraction * reference;
  const double deepArea = deep.n < 3 ? 0.0 : SignedArea(deep);
  measure.area = region.area;
  if (!(deepArea > smallest)) {
    return measure;
  }
  const double rounding = RoundingOf(iA.corners, a, b);
  const Frame& frame = view.frame;
  const Linear heightA = HeightOver(frame, iA.normal, a[0], view.cosA);
  const Linear heightB = heightA + region.separation;
  const KELFeaVec3 origin = iA.corners[0];
  thread_local Pieces scratch;
  std::vector<Piece>& pieces = scratch.pieces;
  pieces.assign(1, Piece(deep.p, deep.p + deep.n));
  std::vector<Linear>& inside = scratch.bounds;
  Point2 lower = deep.p[0];
  Point2 upper = deep.p[0];
  for (int i = 1; i < deep.n; ++i) {
    lower = {std::min(lower.u, deep.p[i].u), std::min(lower.v, deep.p[i].v)};
    upper = {std::max(upper.u, deep.p[i].u), std::max(upper.v, deep.p[i].v)};
  }
  // Whether a bound is negative all over the deep part (convex, the bound linear).
  auto nowhere = [&](const Linear& iBound) {
    for (int i = 0; i < deep.n; ++i) {
      if (iBound.At(deep.p[i]) > 0.0) {
        return false;
      }
    }
    return true;
  };
  // A face of a side's own part that faces that side ends its solid; where it lies between A
  // and B (B being behind A: between B's height and A's), the slab between them is not inside
  // that solid.
  auto cut = [&](std::span<const KELFeaFacet> iExits, const KELFeaFacet& iOwn) {
    for (const KELFeaFacet& exit : iExits) {
      if (pieces.empty()) {
        return;
      }
      if (!(Dot(exit.normal, iOwn.normal) <= iCriteria.maxNormalDot)) {
        continue;
      }
      const double cosine = Dot(exit.normal, frame.n);
      if (std::abs(cosine) < kMinProjectionCosine) {
        continue;
      }
      KELFeaTriangle3 local;
      for (int i = 0; i < 3; ++i) {
        local[i] = exit.corners[i] - origin;
      }
      Polygon2 outline;
      double outlineArea = 0.0;
      if (!Outline(frame, local, outline, outlineArea)) {
        continue;
      }
      // Most lie beside the deep part or beyond either side, passed over before any cutting.
      const double least[2] = {std::min({outline.p[0].u, outline.p[1].u, outline.p[2].u}),
                               std::min({outline.p[0].v, outline.p[1].v, outline.p[2].v})};
      const double most[2] = {std::max({outline.p[0].u, outline.p[1].u, outline.p[2].u}),
                              std::max({outline.p[0].v, outline.p[1].v, outline.p[2].v})};
      if (most[0] <= lower.u || least[0] >= upper.u || most[1] <= lower.v || least[1] >= upper.v) {
        continue;
      }
      const Linear height = HeightOver(frame, exit.normal, local[0], cosine);
      // Within rounding of either side counts as between: a solid that ends where the other
      // side's face lies does not reach across it.
      const Linear belowA = (heightA - height).Plus(rounding);
      const Linear aboveB = (height - heightB).Plus(rounding);
      if (nowhere(belowA) || nowhere(aboveB)) {
        continue;
      }
      inside.clear();
      for (int i = 0; i < 3; ++i) {
        inside.push_back(LeftOf(outline.p[i], outline.p[(i + 1) % 3]));
      }
      inside.push_back(belowA);
      inside.push_back(aboveB);
      Subtract(scratch, inside, smallest);
    }
  };
  cut(iExitsA, iA);
  cut(iExitsB, iB);
  double kept = 0.0;
  double deepest = 0.0;
  for (const Piece& piece : pieces) {
    kept += AreaOf(piece);
    for (const Point2& p : piece) {
      deepest = std::max(deepest, -region.separation.At(p) - region.allowance);
    }
  }
  if (kept > smallest) {
    kept = std::min(kept, deepArea);
    measure.depth = deepest;
  } else {
    kept = 0.0;
  }
  const double left = region.area - deepArea + kept;
  measure.area = left > kOverlapFraction * reference ? std::min(left, region.area) : 0.0;
  return measure;
}
