/*
 * Reduces a triangle mesh to area-weighted averages, finds a point's distance by testing the
 * triangles one after another, and extracts the least eigenvector of a symmetric 3 x 3 matrix. The
 * functions share no state. Both mesh functions ask IsWellFormed first, because the corner lookup
 * indexes the arrays unchecked. The normal tensor from KELFeaMeasureSurface has the row-major
 * layout that KELFeaLeastEigenvector reads.
 */
#include "KELFeaSurfaceMeasures.h"

#include <algorithm>
#include <cmath>

namespace {
using V = KELFeaVector3;

V Sub(const V& a, const V& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
V Add(const V& a, const V& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
V Scale(const V& a, double s) {
  return {a[0] * s, a[1] * s, a[2] * s};
}
double Dot(const V& a, const V& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
V Cross(const V& a, const V& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Does no bounds check: iIndex must name a vertex of a mesh that has passed IsWellFormed.
V Vertex(const KELFeaTriangleMesh& iMesh, int32_t iIndex) {
  const size_t at = static_cast<size_t>(iIndex) * 3;
  return {iMesh.vertices[at], iMesh.vertices[at + 1], iMesh.vertices[at + 2]};
}

// The point of triangle abc nearest to p, by the regions of the triangle's corners and edges.
V ClosestOnTriangle(const V& p, const V& a, const V& b, const V& c) {
  const V ab = Sub(b, a), ac = Sub(c, a), ap = Sub(p, a);
  const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0)
    return a;
  const V bp = Sub(p, b);
  const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3)
    return b;
  // The sign of vc tells on which side of edge ab the projection of p falls, and d1 - d3 equals
  // the squared length of ab. With a = (0,0,0), b = (2,0,0), c = (0,2,0) and p = (1,-1,0), d1 = 2,
  // d3 = -2 and vc = -8, so the fraction is 2 / 4 and the answer is (1,0,0).
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
    return Add(a, Scale(ab, d1 / (d1 - d3)));
  const V cp = Sub(p, c);
  const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6)
    return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
    return Add(a, Scale(ac, d2 / (d2 - d6)));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
    return Add(b, Scale(Sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
  const double denominator = va + vb + vc;
  if (denominator == 0.0)
    return a;  // a triangle shrunk to a line: its corners stand for it
  // Here p projects inside the triangle: v and w are the weights of b and c, and a has the
  // remainder.
  const double v = vb / denominator, w = vc / denominator;
  return Add(a, Add(Scale(ab, v), Scale(ac, w)));
}
}  // namespace

KELFeaSurfaceMeasures KELFeaMeasureSurface(const KELFeaTriangleMesh& iMesh) {
  KELFeaSurfaceMeasures m;
  if (!iMesh.IsWellFormed())
    return m;
  V weighted{}, normals{};
  std::array<double, 9> tensor{};
  for (size_t t = 0; t + 2 < iMesh.triangles.size(); t += 3) {
    const V a = Vertex(iMesh, iMesh.triangles[t]);
    const V b = Vertex(iMesh, iMesh.triangles[t + 1]);
    const V c = Vertex(iMesh, iMesh.triangles[t + 2]);
    // The cross product is twice the area long and points outward for counter-clockwise corners.
    const V n = Cross(Sub(b, a), Sub(c, a));
    const double twice = std::sqrt(Dot(n, n));
    // The negated test also skips a NaN length, and it keeps zero out of the division below.
    if (!(twice > 0.0))
      continue;
    const double area = 0.5 * twice;
    const V unit = Scale(n, 1.0 / twice);
    ++m.triangles;
    m.area += area;
    weighted = Add(weighted, Scale(Add(a, Add(b, c)), area / 3.0));
    // Opposed normals cancel in this sum but not in the tensor, where n and -n give the same
    // product. Two equal faces at right angles average to a normal such as (0.5, 0.5, 0), about
    // 0.71 long.
    normals = Add(normals, Scale(unit, area));
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j)
        tensor[static_cast<size_t>(3 * i + j)] +=
            area * unit[static_cast<size_t>(i)] * unit[static_cast<size_t>(j)];
    }
  }
  if (m.area > 0.0) {
    m.centroid = Scale(weighted, 1.0 / m.area);
    m.meanNormal = Scale(normals, 1.0 / m.area);
    for (double& v : tensor)
      v /= m.area;
    m.normalTensor = tensor;
  }
  return m;
}

double KELFeaDistanceToMesh(const KELFeaTriangleMesh& iMesh, const KELFeaVector3& iPoint) {
  if (!iMesh.IsWellFormed() || iMesh.TriangleCount() == 0)
    return -1.0;
  double best = HUGE_VAL;
  for (size_t t = 0; t + 2 < iMesh.triangles.size(); t += 3) {
    const V a = Vertex(iMesh, iMesh.triangles[t]);
    const V b = Vertex(iMesh, iMesh.triangles[t + 1]);
    const V c = Vertex(iMesh, iMesh.triangles[t + 2]);
    const V d = Sub(iPoint, ClosestOnTriangle(iPoint, a, b, c));
    // Squared distances order the same way as distances, so one root at the end is enough.
    best = std::min(best, Dot(d, d));
  }
  return std::sqrt(best);
}

KELFeaVector3 KELFeaLeastEigenvector(const std::array<double, 9>& iTensor) {
  double a[3][3], v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    // Averaging each entry with its mirror makes the matrix exactly symmetric, which the rotations
    // rely on.
    for (int j = 0; j < 3; ++j)
      a[i][j] =
          0.5 * (iTensor[static_cast<size_t>(3 * i + j)] + iTensor[static_cast<size_t>(3 * j + i)]);
  }
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    // This limit is absolute, not relative to the entries. A tensor measured from a surface has a
    // trace of about 1, so it is far below that scale.
    if (off < 1e-30)
      break;
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0.0)
          continue;
        // Picks the smaller of the two rotations that bring a[p][q] to zero. With both diagonal
        // entries 2 and a[p][q] = 1, theta is 0, t is 1, and the diagonal becomes 1 and 3.
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t =
            (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < 3; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        // The rows are rotated after the columns, from the values just written; both passes are
        // needed to keep the matrix symmetric.
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        // Applying the column rotation to v as well keeps column i of v paired with the diagonal
        // entry a[i][i].
        for (int k = 0; k < 3; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  int least = 0;
  for (int i = 1; i < 3; ++i) {
    // The strict comparison keeps the lower index on a tie, so an all-zero tensor yields the x
    // axis.
    if (a[i][i] < a[least][least])
      least = i;
  }
  V e = {v[0][least], v[1][least], v[2][least]};
  const double length = std::sqrt(Dot(e, e));
  return length > 0.0 ? Scale(e, 1.0 / length) : V{0.0, 0.0, 1.0};
}
