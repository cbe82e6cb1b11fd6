// Orientation of the parts' meshes: the triangles of a part linked across the edges they share,
// turned consistently piece by piece, and each closed piece judged by the sign of its volume.
#include "KELFeaMeshOrientation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <unordered_map>

#include "KELFeaVec3.h"

namespace {

// A volume no larger than this fraction of its surface area to the power 3/2 is flat: a
// double-sided sheet, whose sides say nothing of an inside.
constexpr double kFlatVolume = 1e-9;

struct CornerKey {
  uint64_t bits[3];
  bool operator==(const CornerKey& o) const {
    return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2];
  }
};

struct CornerHash {
  size_t operator()(const CornerKey& k) const {
    uint64_t h = 1469598103934665603ull;
    for (uint64_t b : k.bits) {
      h = (h ^ b) * 1099511628211ull;
      h ^= h >> 29;
    }
    return static_cast<size_t>(h);
  }
};

CornerKey KeyOf(const double* p) {
  CornerKey key;
  for (int d = 0; d < 3; ++d) {
    const double v = p[d] + 0.0;  // -0 and +0 are one coordinate
    std::memcpy(&key.bits[d], &v, sizeof v);
  }
  return key;
}

// One triangle of the part: where it comes from and its corners as the part's vertices.
struct PartTriangle {
  int surface;  // position among the part's surfaces
  int32_t triangle;
  uint32_t corner[3];
};

double Determinant(const KELFeaVec3& a, const KELFeaVec3& b, const KELFeaVec3& c) {
  return Dot(a, Cross(b, c));
}

// The solid angle of triangle abc seen from the origin, signed by its corner order.
double SolidAngle(const KELFeaVec3& a, const KELFeaVec3& b, const KELFeaVec3& c) {
  const double la = Norm(a);
  const double lb = Norm(b);
  const double lc = Norm(c);
  const double denominator = la * lb * lc + Dot(a, b) * lc + Dot(a, c) * lb + Dot(b, c) * la;
  return 2.0 * std::atan2(Determinant(a, b, c), denominator);
}

// A connected piece of the part's triangles, turned consistently: turn[t] says whether t must be
// turned to agree with the piece's first triangle.
struct Piece {
  std::vector<uint32_t> triangles;
  bool closed = true;   // no edge open or shared by more than two, and turned without conflict
  double volume = 0.0;  // as the triangles stand
  double agreedVolume = 0.0;  // with every triangle turned to agree with the first
  double area = 0.0;
  KELFeaVec3 lower{};
  KELFeaVec3 upper{};
};

class PartCheck {
 public:
  PartCheck(const KELFeaSurfacePairQuery& iQuery, KELFeaPartOrientation& ioPart)
      : query_(iQuery), part_(ioPart) {}

  void Run() {
    Collect();
    LinkEdges();
    FormPieces();
    Judge();
  }

 private:
  struct Neighbour {
    uint32_t other;
    bool turn;  // the other must be turned to agree
  };

  KELFeaVec3 Corner(uint32_t iVertex) const { return vertices_[iVertex]; }

  void Collect() {
    std::unordered_map<CornerKey, uint32_t, CornerHash> numbers;
    for (size_t s = 0; s < part_.surfaces.size(); ++s) {
      const KELFeaTriangleMesh& mesh = *query_.surfaces[part_.surfaces[s].surface].mesh;
      const int32_t vertexCount = mesh.VertexCount();
      for (int32_t t = 0; t < mesh.TriangleCount(); ++t) {
        PartTriangle triangle{static_cast<int>(s), t, {0, 0, 0}};
        bool usable = true;
        for (int k = 0; k < 3 && usable; ++k) {
          const int32_t v = mesh.triangles[3 * static_cast<size_t>(t) + k];
          if (v < 0 || v >= vertexCount) {
            usable = false;
            break;
          }
          const double* p = &mesh.vertices[3 * static_cast<size_t>(v)];
          if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            usable = false;
            break;
          }
          const auto [it, added] =
              numbers.try_emplace(KeyOf(p), static_cast<uint32_t>(vertices_.size()));
          if (added) {
            vertices_.push_back({p[0], p[1], p[2]});
          }
          triangle.corner[k] = it->second;
        }
        if (usable) {
          ++part_.surfaces[s].triangles;
          triangles_.push_back(triangle);
        }
      }
    }
  }

  // Each edge with the triangles that use it; two triangles agree across an edge that they run
  // in opposite directions.
  void LinkEdges() {
    struct Use {
      uint64_t edge;
      uint32_t triangle;
      bool forward;
      bool operator<(const Use& o) const {
        return edge < o.edge || (edge == o.edge && triangle < o.triangle);
      }
    };
    std::vector<Use> uses;
    uses.reserve(3 * triangles_.size());
    for (uint32_t t = 0; t < triangles_.size(); ++t) {
      const uint32_t* c = triangles_[t].corner;
      for (int k = 0; k < 3; ++k) {
        const uint32_t from = c[k];
        const uint32_t to = c[(k + 1) % 3];
        if (from == to) {
          continue;  // a triangle folded onto an edge
        }
        const uint64_t edge =
            (static_cast<uint64_t>(std::min(from, to)) << 32) | std::max(from, to);
        uses.push_back({edge, t, from < to});
      }
    }
    std::sort(uses.begin(), uses.end());
    links_.assign(triangles_.size(), {});
    open_.assign(triangles_.size(), false);
    for (size_t k = 0; k < uses.size();) {
      size_t end = k;
      while (end < uses.size() && uses[end].edge == uses[k].edge) {
        ++end;
      }
      if (end - k == 2) {
        const Use& a = uses[k];
        const Use& b = uses[k + 1];
        // Same direction: one of the two must be turned to agree with the other.
        const bool turn = a.forward == b.forward;
        links_[a.triangle].push_back({b.triangle, turn});
        links_[b.triangle].push_back({a.triangle, turn});
      } else {
        for (size_t u = k; u < end; ++u) {
          open_[uses[u].triangle] = true;
        }
      }
      k = end;
    }
  }

  void FormPieces() {
    turn_.assign(triangles_.size(), false);
    pieceOf_.assign(triangles_.size(), ~uint32_t{0});
    std::vector<uint32_t> stack;
    for (uint32_t seed = 0; seed < triangles_.size(); ++seed) {
      if (pieceOf_[seed] != ~uint32_t{0}) {
        continue;
      }
      const uint32_t number = static_cast<uint32_t>(pieces_.size());
      pieces_.emplace_back();
      Piece& piece = pieces_.back();
      pieceOf_[seed] = number;
      stack.assign(1, seed);
      while (!stack.empty()) {
        const uint32_t t = stack.back();
        stack.pop_back();
        piece.triangles.push_back(t);
        piece.closed = piece.closed && !open_[t];
        for (const Neighbour& link : links_[t]) {
          const bool turn = turn_[t] != link.turn;
          if (pieceOf_[link.other] == ~uint32_t{0}) {
            pieceOf_[link.other] = number;
            turn_[link.other] = turn;
            stack.push_back(link.other);
          } else if (turn_[link.other] != turn) {
            piece.closed = false;  // cannot be turned one way (a one-sided surface)
          }
        }
      }
      Measure(piece);
    }
  }

  void Measure(Piece& ioPiece) {
    const KELFeaVec3 origin = Corner(triangles_[ioPiece.triangles.front()].corner[0]);
    ioPiece.lower = ioPiece.upper = origin;
    for (const uint32_t t : ioPiece.triangles) {
      const uint32_t* c = triangles_[t].corner;
      const KELFeaVec3 a = Corner(c[0]) - origin;
      const KELFeaVec3 b = Corner(c[1]) - origin;
      const KELFeaVec3 d = Corner(c[2]) - origin;
      const double volume = Determinant(a, b, d) / 6.0;
      ioPiece.volume += volume;
      ioPiece.agreedVolume += turn_[t] ? -volume : volume;
      ioPiece.area += 0.5 * Norm(Cross(b - a, d - a));
      for (int k = 0; k < 3; ++k) {
        const KELFeaVec3 p = Corner(c[k]);
        ioPiece.lower = {std::min(ioPiece.lower.x, p.x), std::min(ioPiece.lower.y, p.y),
                         std::min(ioPiece.lower.z, p.z)};
        ioPiece.upper = {std::max(ioPiece.upper.x, p.x), std::max(ioPiece.upper.y, p.y),
                         std::max(ioPiece.upper.z, p.z)};
      }
    }
  }

  // Whether the point lies inside the closed piece: its turned triangles wind round it once.
  bool Encloses(const Piece& iPiece, const KELFeaVec3& iPoint) const {
    if (iPoint.x < iPiece.lower.x || iPoint.y < iPiece.lower.y || iPoint.z < iPiece.lower.z ||
        iPoint.x > iPiece.upper.x || iPoint.y > iPiece.upper.y || iPoint.z > iPiece.upper.z) {
      return false;
    }
    double winding = 0.0;
    for (const uint32_t t : iPiece.triangles) {
      const uint32_t* c = triangles_[t].corner;
      const double angle =
          SolidAngle(Corner(c[0]) - iPoint, Corner(c[1]) - iPoint, Corner(c[2]) - iPoint);
      winding += turn_[t] ? -angle : angle;
    }
    return std::abs(winding) > 2.0 * std::numbers::pi;  // about 4 pi inside, 0 outside
  }

  // A closed piece inside an even number of the part's other closed pieces bounds material on
  // its inner side, so its volume comes out positive when it faces outwards; inside an odd
  // number it bounds a cavity, and negative is right.
  void Judge() {
    std::vector<uint32_t> closed;
    for (uint32_t p = 0; p < pieces_.size(); ++p) {
      const Piece& piece = pieces_[p];
      if (piece.closed && std::abs(piece.agreedVolume) > kFlatVolume * std::pow(piece.area, 1.5)) {
        closed.push_back(p);
      }
    }
    part_.closed = closed.size() == pieces_.size();
    for (const uint32_t p : closed) {
      const Piece& piece = pieces_[p];
      const uint32_t* c = triangles_[piece.triangles.front()].corner;
      const KELFeaVec3 inside = (Corner(c[0]) + Corner(c[1]) + Corner(c[2])) * (1.0 / 3.0);
      int depth = 0;
      for (const uint32_t other : closed) {
        if (other != p && Encloses(pieces_[other], inside)) {
          ++depth;
        }
      }
      const bool outwardPositive = depth % 2 == 0;
      // The first triangle points the wrong way when the agreed volume has the wrong sign.
      const bool firstInverted = (piece.agreedVolume > 0.0) != outwardPositive;
      part_.volume += piece.volume;
      for (const uint32_t t : piece.triangles) {
        if (turn_[t] != firstInverted) {
          part_.surfaces[triangles_[t].surface].inverted.push_back(triangles_[t].triangle);
        }
      }
    }
    for (KELFeaSurfaceOrientation& surface : part_.surfaces) {
      std::sort(surface.inverted.begin(), surface.inverted.end());
    }
  }

  const KELFeaSurfacePairQuery& query_;
  KELFeaPartOrientation& part_;
  std::vector<KELFeaVec3> vertices_;
  std::vector<PartTriangle> triangles_;
  std::vector<std::vector<Neighbour>> links_;
  std::vector<bool> open_;
  std::vector<bool> turn_;
  std::vector<uint32_t> pieceOf_;
  std::vector<Piece> pieces_;
};

}  // namespace

std::vector<KELFeaPartOrientation> KELFeaCheckOrientation(const KELFeaSurfacePairQuery& iQuery) {
  std::vector<KELFeaPartOrientation> parts;
  std::map<int, size_t> positions;
  for (size_t s = 0; s < iQuery.surfaces.size(); ++s) {
    const KELFeaSurfacePairQuery::Surface& surface = iQuery.surfaces[s];
    if (!surface.mesh) {
      continue;
    }
    const auto [it, added] = positions.try_emplace(surface.part, parts.size());
    if (added) {
      parts.emplace_back();
      parts.back().part = surface.part;
    }
    KELFeaSurfaceOrientation entry;
    entry.surface = static_cast<int>(s);
    parts[it->second].surfaces.push_back(entry);
  }
  for (KELFeaPartOrientation& part : parts) {
    PartCheck(iQuery, part).Run();
  }
  return parts;
}

void KELFeaTurnOver(KELFeaTriangleMesh& ioMesh, std::span<const int32_t> iTriangles) {
  const int32_t count = ioMesh.TriangleCount();
  for (const int32_t t : iTriangles) {
    if (t >= 0 && t < count) {
      std::swap(ioMesh.triangles[3 * static_cast<size_t>(t) + 1],
                ioMesh.triangles[3 * static_cast<size_t>(t) + 2]);
    }
  }
}

int KELFeaFixOrientation(const std::vector<KELFeaPartOrientation>& iReport,
                         std::span<KELFeaTriangleMesh* const> ioMeshes) {
  int changed = 0;
  for (const KELFeaPartOrientation& part : iReport) {
    for (const KELFeaSurfaceOrientation& surface : part.surfaces) {
      if (surface.inverted.empty() || surface.surface < 0 ||
          static_cast<size_t>(surface.surface) >= ioMeshes.size() ||
          !ioMeshes[static_cast<size_t>(surface.surface)]) {
        continue;
      }
      KELFeaTurnOver(*ioMeshes[static_cast<size_t>(surface.surface)], surface.inverted);
      ++changed;
    }
  }
  return changed;
}
