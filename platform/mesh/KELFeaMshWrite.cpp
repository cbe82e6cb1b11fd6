// The mesh file writer: the whole text in one buffer, numbers through std::to_chars (the shortest
// text that reads back as the same double, whatever the locale).
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "KELFeaMshFile.h"

namespace {

// The file's element types.
constexpr int kTriangle3 = 2;
constexpr int kTetrahedron4 = 4;
constexpr int kTriangle6 = 9;
constexpr int kTetrahedron10 = 11;

// The file's order of a quadratic tetrahedron from the solver's: the middle nodes of edges 2-4
// and 3-4 change places (the corners and the other edges agree). Its own inverse.
constexpr std::array<int, 10> kToFileOrder = {0, 1, 2, 3, 4, 5, 6, 7, 9, 8};

// The middle node of each edge of an element in the solver's order, by the edge's corners.
int MiddleNode(int iA, int iB) {
  if (iA > iB) {
    std::swap(iA, iB);
  }
  if (iB == 3) {
    return 7 + iA;  // 1-4, 2-4, 3-4
  }
  return iA == 0 ? (iB == 1 ? 4 : 6) : 5;  // 1-2, 3-1, 2-3
}

class Text {
 public:
  explicit Text(size_t iReserve) { out_.reserve(iReserve); }
  Text& operator<<(const char* iText) {
    out_ += iText;
    return *this;
  }
  Text& operator<<(const std::string& iText) {
    out_ += iText;
    return *this;
  }
  Text& operator<<(char iChar) {
    out_ += iChar;
    return *this;
  }
  Text& operator<<(int64_t iValue) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), iValue);
    out_.append(buffer, result.ptr);
    return *this;
  }
  Text& operator<<(int iValue) { return *this << static_cast<int64_t>(iValue); }
  Text& operator<<(size_t iValue) { return *this << static_cast<int64_t>(iValue); }
  Text& operator<<(double iValue) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), iValue);
    out_.append(buffer, result.ptr);
    return *this;
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// A name between the file's double quotes: the format has no escapes, so a double quote becomes
// a single one, and a line break or other control character a space.
std::string Quoted(const std::string& iName) {
  std::string out = "\"";
  for (const char c : iName) {
    out += c == '"' ? '\'' : (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
  }
  return out + "\"";
}

struct Box {
  double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  void Add(const double* iPoint) {
    for (int k = 0; k < 3; ++k) {
      low[k] = std::min(low[k], iPoint[k]);
      high[k] = std::max(high[k], iPoint[k]);
    }
  }
  void Write(Text& ioOut) const {
    for (int k = 0; k < 3; ++k) {
      ioOut << (low[k] <= high[k] ? low[k] : 0.0) << ' ';
    }
    for (int k = 0; k < 3; ++k) {
      ioOut << (low[k] <= high[k] ? high[k] : 0.0) << ' ';
    }
  }
};

}  // namespace

std::string KELFeaMshText(const KELFeaSolidMesh& iMesh, const std::string& iPartName) {
  const size_t perElement = iMesh.nodesPerElement == 10 ? 10 : 4;
  const size_t perFace = perElement == 10 ? 6 : 3;
  const int64_t nodeCount = iMesh.NodeCount();
  const int64_t elementCount = iMesh.ElementCount();
  size_t faceCount = 0;
  for (const KELFeaSolidMesh::Surface& surface : iMesh.surfaces) {
    faceCount += surface.faces.size();
  }
  // About 26 characters a coordinate and 8 a node number.
  Text out(static_cast<size_t>(nodeCount) * 90 +
           static_cast<size_t>(elementCount) * perElement * 8 + faceCount * perFace * 8 + 4096);

  out << "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n";
  // Physical groups: the part's volume is 1 of dimension 3; surface s is s + 1 of dimension 2.
  out << "$PhysicalNames\n" << iMesh.surfaces.size() + 1 << '\n';
  for (size_t s = 0; s < iMesh.surfaces.size(); ++s) {
    out << "2 " << s + 1 << ' ' << Quoted(iMesh.surfaces[s].name) << '\n';
  }
  out << "3 1 " << Quoted(iPartName) << "\n$EndPhysicalNames\n";

  // Entities: surface s + 1 (in physical group s + 1) for each surface, and volume 1 bounded by
  // them all; none of points or curves, which a volume mesh does not need.
  out << "$Entities\n0 0 " << iMesh.surfaces.size() << " 1\n";
  Box all;
  for (int64_t n = 0; n < nodeCount; ++n) {
    all.Add(&iMesh.nodes[static_cast<size_t>(n) * 3]);
  }
  for (size_t s = 0; s < iMesh.surfaces.size(); ++s) {
    Box box;
    for (const int64_t face : iMesh.surfaces[s].faces) {
      const int32_t* element = &iMesh.elements[static_cast<size_t>(face / 4) * perElement];
      const int* corners = KELFeaSolidMesh::FaceCorners(static_cast<int>(face % 4));
      for (int c = 0; c < 3; ++c) {
        box.Add(&iMesh.nodes[static_cast<size_t>(element[corners[c]]) * 3]);
      }
    }
    out << s + 1 << ' ';
    box.Write(out);
    out << "1 " << s + 1 << " 0\n";
  }
  out << "1 ";
  all.Write(out);
  out << "1 1 " << iMesh.surfaces.size();
  for (size_t s = 0; s < iMesh.surfaces.size(); ++s) {
    out << ' ' << s + 1;
  }
  out << "\n$EndEntities\n";

  // Every node in one block on the volume, numbered from 1 in the mesh's order.
  out << "$Nodes\n1 " << nodeCount << " " << std::min<int64_t>(1, nodeCount) << ' ' << nodeCount
      << "\n3 1 0 " << nodeCount << '\n';
  for (int64_t n = 1; n <= nodeCount; ++n) {
    out << n << '\n';
  }
  for (int64_t n = 0; n < nodeCount; ++n) {
    const double* p = &iMesh.nodes[static_cast<size_t>(n) * 3];
    out << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
  }
  out << "$EndNodes\n";

  // The tetrahedra first (elements 1 to E), then each surface's triangles in a block of its own.
  size_t blocks = elementCount > 0 ? 1 : 0;
  for (const KELFeaSolidMesh::Surface& surface : iMesh.surfaces) {
    blocks += surface.faces.empty() ? 0 : 1;
  }
  const int64_t total = elementCount + static_cast<int64_t>(faceCount);
  out << "$Elements\n"
      << blocks << ' ' << total << ' ' << std::min<int64_t>(1, total) << ' ' << total << '\n';
  if (elementCount > 0) {
    out << "3 1 " << (perElement == 10 ? kTetrahedron10 : kTetrahedron4) << ' ' << elementCount
        << '\n';
    for (int64_t e = 0; e < elementCount; ++e) {
      const int32_t* element = &iMesh.elements[static_cast<size_t>(e) * perElement];
      out << e + 1;
      for (size_t k = 0; k < perElement; ++k) {
        const size_t from = perElement == 10 ? static_cast<size_t>(kToFileOrder[k]) : k;
        out << ' ' << static_cast<int64_t>(element[from]) + 1;
      }
      out << '\n';
    }
  }
  int64_t tag = elementCount;
  for (size_t s = 0; s < iMesh.surfaces.size(); ++s) {
    const std::vector<int64_t>& faces = iMesh.surfaces[s].faces;
    if (faces.empty()) {
      continue;
    }
    out << "2 " << s + 1 << ' ' << (perElement == 10 ? kTriangle6 : kTriangle3) << ' '
        << faces.size() << '\n';
    for (const int64_t face : faces) {
      const int32_t* element = &iMesh.elements[static_cast<size_t>(face / 4) * perElement];
      const int* corners = KELFeaSolidMesh::FaceCorners(static_cast<int>(face % 4));
      out << ++tag;
      for (int c = 0; c < 3; ++c) {
        out << ' ' << static_cast<int64_t>(element[corners[c]]) + 1;
      }
      if (perElement == 10) {
        // The file's six-node triangle: its corners, then the middles of 1-2, 2-3 and 3-1.
        for (int c = 0; c < 3; ++c) {
          const int middle = MiddleNode(corners[c], corners[(c + 1) % 3]);
          out << ' ' << static_cast<int64_t>(element[middle]) + 1;
        }
      }
      out << '\n';
    }
  }
  out << "$EndElements\n";
  return out.Take();
}
