// A bolt's volume mesh cut along its pretension section, so that the section is made of element
// faces that lie on the plane: the solver's pretension splits the mesh there, and a section that
// ran along the elements' faces in steps would leave the two halves joined at its edges.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "KELFeaCcxDeck.h"

namespace {
using Vec3 = std::array<double, 3>;

struct Cutter {
  const KELFeaSolidMesh& in;
  Vec3 normal{};
  double level = 0.0;
  double tolerance = 0.0;
  std::vector<double> nodes;  // corner nodes first as in the input, then new ones
  std::vector<int> side;      // per node: -1 behind, 0 on, +1 in front of the plane
  std::map<std::pair<int32_t, int32_t>, int32_t> crossing;  // edge -> node where it crosses

  struct Child {
    std::array<int32_t, 4> corners;
    int64_t parent;
    std::array<unsigned, 4> faceMask;  // per corner: the parent's faces it lies on
  };
  std::vector<Child> children;

  double Distance(int32_t n) const {
    const double* x = &nodes[static_cast<size_t>(n) * 3];
    return x[0] * normal[0] + x[1] * normal[1] + x[2] * normal[2] - level;
  }

  int32_t Crossing(int32_t a, int32_t b) {
    const auto key = std::minmax(a, b);
    auto it = crossing.find({key.first, key.second});
    if (it != crossing.end())
      return it->second;
    // Computed from the edge's ends in a fixed order, so that both elements of the edge get the
    // same point.
    const double da = Distance(key.first), db = Distance(key.second);
    const double t = da / (da - db);
    const int32_t n = static_cast<int32_t>(nodes.size() / 3);
    for (int k = 0; k < 3; ++k) {
      const double xa = nodes[static_cast<size_t>(key.first) * 3 + k];
      const double xb = nodes[static_cast<size_t>(key.second) * 3 + k];
      nodes.push_back(xa + t * (xb - xa));
    }
    side.push_back(0);
    crossing.emplace(std::make_pair(key.first, key.second), n);
    return n;
  }
};

// The faces of a tetrahedron's corners: corner i lies on the local faces that hold it.
unsigned CornerFaces(int iCorner) {
  unsigned mask = 0;
  for (int f = 0; f < 4; ++f) {
    const int* c = KELFeaSolidMesh::FaceCorners(f);
    if (c[0] == iCorner || c[1] == iCorner || c[2] == iCorner)
      mask |= 1u << f;
  }
  return mask;
}
}  // namespace

KELFeaMeshCut KELFeaCutSolidMesh(const KELFeaSolidMesh& iMesh, const KELFeaCuttingPlane& iPlane) {
  const int per = iMesh.nodesPerElement;
  Cutter cut{iMesh, {}, 0.0, 0.0, {}, {}, {}, {}};
  const double length =
      std::sqrt(iPlane.normal[0] * iPlane.normal[0] + iPlane.normal[1] * iPlane.normal[1] +
                iPlane.normal[2] * iPlane.normal[2]);
  for (int k = 0; k < 3; ++k)
    cut.normal[k] = iPlane.normal[k] / length;
  cut.level = cut.normal[0] * iPlane.point[0] + cut.normal[1] * iPlane.point[1] +
              cut.normal[2] * iPlane.point[2];
  cut.nodes = iMesh.nodes;
  // Nodes near the plane count as on it, so that no sliver is cut off: within a hundredth of the
  // mesh's mean edge (a section placed by a faceted surface's centroid passes a few tenths of a
  // micrometre from a layer of nodes, and cutting there made tetrahedra the solver refused), and
  // at least a hair's breadth of the coordinates.
  double extent = 0.0;
  for (double x : iMesh.nodes)
    extent = std::max(extent, std::abs(x));
  double edges = 0.0;
  for (int64_t e = 0; e < iMesh.ElementCount(); ++e) {
    const double* a =
        &iMesh.nodes[static_cast<size_t>(iMesh.elements[static_cast<size_t>(e * per)]) * 3];
    const double* b =
        &iMesh.nodes[static_cast<size_t>(iMesh.elements[static_cast<size_t>(e * per + 1)]) * 3];
    edges += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                       (a[2] - b[2]) * (a[2] - b[2]));
  }
  const double meanEdge = iMesh.ElementCount() > 0 ? edges / double(iMesh.ElementCount()) : 0.0;
  cut.tolerance = std::max(1e-9 * std::max(extent, 1e-300), 0.01 * meanEdge);
  cut.side.resize(static_cast<size_t>(iMesh.NodeCount()));
  for (int32_t n = 0; n < iMesh.NodeCount(); ++n) {
    const double d = cut.Distance(n);
    cut.side[static_cast<size_t>(n)] = d > cut.tolerance ? 1 : d < -cut.tolerance ? -1 : 0;
  }

  // Splits each element the plane crosses into tetrahedra on either side of it. Quadrilateral
  // faces of the pieces are split along the diagonal through their node of least number: both
  // elements that share such a face see the same four nodes, so they split it alike and the mesh
  // stays conforming.
  auto add = [&](int32_t a, int32_t b, int32_t c, int32_t d, int64_t parent,
                 const std::map<int32_t, unsigned>& masks) {
    cut.children.push_back(
        {{a, b, c, d}, parent, {masks.at(a), masks.at(b), masks.at(c), masks.at(d)}});
  };
  auto quadSplit = [&](int32_t q0, int32_t q1, int32_t q2, int32_t q3) {
    // True for the diagonal q0-q2.
    return std::min(q0, q2) < std::min(q1, q3);
  };
  auto prism = [&](std::array<int32_t, 6> v, int64_t parent,
                   const std::map<int32_t, unsigned>& masks) {
    // Bring the node of least number to position 0 by the prism's symmetries.
    const int at = static_cast<int>(std::min_element(v.begin(), v.end()) - v.begin());
    if (at >= 3)
      v = {v[3], v[4], v[5], v[0], v[1], v[2]};
    const int r = at % 3;
    v = {v[r], v[(r + 1) % 3], v[(r + 2) % 3], v[3 + r], v[3 + (r + 1) % 3], v[3 + (r + 2) % 3]};
    if (quadSplit(v[1], v[2], v[5], v[4])) {
      add(v[0], v[1], v[2], v[5], parent, masks);
      add(v[0], v[1], v[5], v[4], parent, masks);
      add(v[0], v[4], v[5], v[3], parent, masks);
    } else {
      add(v[0], v[1], v[2], v[4], parent, masks);
      add(v[0], v[4], v[2], v[5], parent, masks);
      add(v[0], v[4], v[5], v[3], parent, masks);
    }
  };

  std::vector<char> split(static_cast<size_t>(iMesh.ElementCount()), 0);
  for (int64_t e = 0; e < iMesh.ElementCount(); ++e) {
    const int32_t* n = &iMesh.elements[static_cast<size_t>(e * per)];
    std::vector<int> plus, minus, zero;
    for (int c = 0; c < 4; ++c) {
      const int s = cut.side[static_cast<size_t>(n[c])];
      (s > 0 ? plus : s < 0 ? minus : zero).push_back(c);
    }
    if (plus.empty() || minus.empty())
      continue;
    split[static_cast<size_t>(e)] = 1;
    std::map<int32_t, unsigned> masks;
    for (int c = 0; c < 4; ++c)
      masks[n[c]] = CornerFaces(c);
    auto cross = [&](int a, int b) {
      const int32_t x = cut.Crossing(n[a], n[b]);
      masks[x] = CornerFaces(a) & CornerFaces(b);
      return x;
    };
    if (plus.size() == 1 && minus.size() == 1) {
      const int32_t x = cross(plus[0], minus[0]);
      add(n[plus[0]], x, n[zero[0]], n[zero[1]], e, masks);
      add(x, n[minus[0]], n[zero[0]], n[zero[1]], e, masks);
    } else if (zero.size() == 1) {
      // One corner alone on its side, two on the other: a tetrahedron and a pyramid.
      const std::vector<int>& lone = plus.size() == 1 ? plus : minus;
      const std::vector<int>& pair = plus.size() == 1 ? minus : plus;
      const int a = lone[0], b = pair[0], c = pair[1];
      const int32_t xb = cross(a, b), xc = cross(a, c), z = n[zero[0]];
      add(n[a], xb, xc, z, e, masks);
      // The pyramid's base b, c, xc, xb lies in the element's face a-b-c.
      if (quadSplit(n[b], n[c], xc, xb)) {
        add(n[b], n[c], xc, z, e, masks);
        add(n[b], xc, xb, z, e, masks);
      } else {
        add(n[b], n[c], xb, z, e, masks);
        add(n[c], xc, xb, z, e, masks);
      }
    } else if (plus.size() == 1 || minus.size() == 1) {
      // One corner alone: a tetrahedron and a prism.
      const std::vector<int>& lone = plus.size() == 1 ? plus : minus;
      const std::vector<int>& rest = plus.size() == 1 ? minus : plus;
      const int a = lone[0];
      const int32_t x0 = cross(a, rest[0]), x1 = cross(a, rest[1]), x2 = cross(a, rest[2]);
      add(n[a], x0, x1, x2, e, masks);
      prism({x0, x1, x2, n[rest[0]], n[rest[1]], n[rest[2]]}, e, masks);
    } else {
      // Two corners on each side: two prisms.
      const int a = plus[0], b = plus[1], c = minus[0], d = minus[1];
      const int32_t ac = cross(a, c), ad = cross(a, d), bc = cross(b, c), bd = cross(b, d);
      prism({n[a], ac, ad, n[b], bc, bd}, e, masks);
      prism({n[c], ac, bc, n[d], ad, bd}, e, masks);
    }
  }

  // The new mesh: untouched elements keep their numbers (and their middle nodes); the first
  // piece of a split element takes its number, the others follow at the end.
  KELFeaMeshCut result;
  KELFeaSolidMesh& out = result.mesh;
  out.nodesPerElement = per;
  out.elements.reserve(iMesh.elements.size() + cut.children.size() * static_cast<size_t>(per));
  std::vector<int64_t> firstChild(static_cast<size_t>(iMesh.ElementCount()), -1);
  std::vector<std::pair<int64_t, const Cutter::Child*>> placed;  // new element -> piece
  {
    size_t k = 0;
    int64_t next = iMesh.ElementCount();
    while (k < cut.children.size()) {
      const int64_t parent = cut.children[k].parent;
      firstChild[static_cast<size_t>(parent)] = static_cast<int64_t>(k);
      placed.push_back({parent, &cut.children[k]});
      for (++k; k < cut.children.size() && cut.children[k].parent == parent; ++k)
        placed.push_back({next++, &cut.children[k]});
    }
  }
  const int64_t elementCount = iMesh.ElementCount() + static_cast<int64_t>(placed.size()) -
                               static_cast<int64_t>(std::count(split.begin(), split.end(), 1));
  out.elements.assign(static_cast<size_t>(elementCount * per), 0);
  std::map<std::pair<int32_t, int32_t>, int32_t> middle;
  for (int64_t e = 0; e < iMesh.ElementCount(); ++e) {
    const int32_t* n = &iMesh.elements[static_cast<size_t>(e * per)];
    if (!split[static_cast<size_t>(e)])
      std::copy(n, n + per, &out.elements[static_cast<size_t>(e * per)]);
    if (per == 10) {
      static const int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
      for (int k = 0; k < 6; ++k) {
        const auto key = std::minmax(n[kEdges[k][0]], n[kEdges[k][1]]);
        middle.emplace(std::make_pair(key.first, key.second), n[4 + k]);
      }
    }
  }
  std::vector<double>& nodes = cut.nodes;
  for (const auto& [index, child] : placed) {
    std::array<int32_t, 4> c = child->corners;
    std::array<unsigned, 4> mask = child->faceMask;
    // Corners 1-2-3 counter-clockwise seen from corner 4, as every element of a mesh.
    auto at = [&](int k) { return &nodes[static_cast<size_t>(c[k]) * 3]; };
    const double* p0 = at(0);
    Vec3 e1{at(1)[0] - p0[0], at(1)[1] - p0[1], at(1)[2] - p0[2]};
    Vec3 e2{at(2)[0] - p0[0], at(2)[1] - p0[1], at(2)[2] - p0[2]};
    Vec3 e3{at(3)[0] - p0[0], at(3)[1] - p0[1], at(3)[2] - p0[2]};
    const double volume = e1[0] * (e2[1] * e3[2] - e2[2] * e3[1]) -
                          e1[1] * (e2[0] * e3[2] - e2[2] * e3[0]) +
                          e1[2] * (e2[0] * e3[1] - e2[1] * e3[0]);
    if (volume < 0.0) {
      std::swap(c[1], c[2]);
      std::swap(mask[1], mask[2]);
    }
    int32_t* out4 = &out.elements[static_cast<size_t>(index * per)];
    std::copy(c.begin(), c.end(), out4);
    if (per == 10) {
      static const int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
      for (int k = 0; k < 6; ++k) {
        const auto key = std::minmax(c[kEdges[k][0]], c[kEdges[k][1]]);
        auto it = middle.find({key.first, key.second});
        if (it == middle.end()) {
          const int32_t m = static_cast<int32_t>(nodes.size() / 3);
          for (int a = 0; a < 3; ++a)
            nodes.push_back(0.5 * (nodes[static_cast<size_t>(key.first) * 3 + a] +
                                   nodes[static_cast<size_t>(key.second) * 3 + a]));
          cut.side.push_back(0);
          it = middle.emplace(std::make_pair(key.first, key.second), m).first;
        }
        out4[4 + k] = it->second;
      }
    }
    // Faces of the piece that lie in a face of the element it came from carry that face's
    // surfaces on.
    for (int f = 0; f < 4; ++f) {
      const int* fc = KELFeaSolidMesh::FaceCorners(f);
      const unsigned common = mask[fc[0]] & mask[fc[1]] & mask[fc[2]];
      if (common == 0)
        continue;
      for (int pf = 0; pf < 4; ++pf) {
        if (common & (1u << pf))
          result.inherited.push_back({child->parent * 4 + pf, index * 4 + f});
      }
    }
  }
  out.nodes = std::move(nodes);

  // Surfaces: faces of untouched elements stay; those of split ones go to the pieces' faces
  // that lie in them.
  std::multimap<int64_t, int64_t> inherited(result.inherited.begin(), result.inherited.end());
  for (const KELFeaSolidMesh::Surface& surface : iMesh.surfaces) {
    KELFeaSolidMesh::Surface moved{surface.name, {}};
    for (int64_t face : surface.faces) {
      if (!split[static_cast<size_t>(face / 4)]) {
        moved.faces.push_back(face);
        continue;
      }
      const auto range = inherited.equal_range(face);
      for (auto it = range.first; it != range.second; ++it)
        moved.faces.push_back(it->second);
    }
    out.surfaces.push_back(std::move(moved));
  }

  // The section: faces of elements behind the plane whose corners all lie on it and that an
  // element in front of it shares.
  auto cornerKey = [&](int64_t e, int f) {
    const int* fc = KELFeaSolidMesh::FaceCorners(f);
    std::array<int32_t, 3> k = {out.elements[static_cast<size_t>(e * per + fc[0])],
                                out.elements[static_cast<size_t>(e * per + fc[1])],
                                out.elements[static_cast<size_t>(e * per + fc[2])]};
    std::sort(k.begin(), k.end());
    return k;
  };
  auto onPlane = [&](const std::array<int32_t, 3>& k) {
    for (int32_t n : k) {
      if (n < static_cast<int32_t>(cut.side.size()) && cut.side[static_cast<size_t>(n)] != 0)
        return false;
    }
    return true;
  };
  auto inFront = [&](int64_t e) {
    for (int c = 0; c < 4; ++c) {
      const int s = cut.side[static_cast<size_t>(out.elements[static_cast<size_t>(e * per + c)])];
      if (s != 0)
        return s > 0;
    }
    return false;
  };
  std::map<std::array<int32_t, 3>, int64_t> front;
  for (int64_t e = 0; e < out.ElementCount(); ++e) {
    if (!inFront(e))
      continue;
    for (int f = 0; f < 4; ++f) {
      const std::array<int32_t, 3> k = cornerKey(e, f);
      if (onPlane(k))
        front.emplace(k, e * 4 + f);
    }
  }
  for (int64_t e = 0; e < out.ElementCount(); ++e) {
    if (inFront(e))
      continue;
    for (int f = 0; f < 4; ++f) {
      const std::array<int32_t, 3> k = cornerKey(e, f);
      if (onPlane(k) && front.count(k) != 0)
        result.section.push_back(e * 4 + f);
    }
  }
  return result;
}
