#include "KELFeaStructuredMesh.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {
// The six tetrahedra of a cell as its corners, corner k being (k & 1, k >> 1 & 1, k >> 2 & 1):
// each runs from corner 0 to corner 7 along the cell's edges in one order of the axes, which
// makes every face diagonal of the grid run the same way and neighbours conform.
constexpr int kCellTets[6][4] = {{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 2, 3, 7},
                                 {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 6, 7}};
// Corner pairs of the middle nodes in the solver's order: edges 1-2, 2-3, 3-1, 1-4, 2-4, 3-4.
constexpr int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
}  // namespace

KELFeaSolidMesh KELFeaStructuredBoxMesh(const KELFeaBoxMeshSpec& iSpec) {
  for (int a = 0; a < 3; ++a) {
    if (!(iSpec.size[a] > 0.0) || !std::isfinite(iSpec.size[a]) || !std::isfinite(iSpec.origin[a]))
      throw std::invalid_argument("box mesh: every edge length must be a positive finite number");
    if (iSpec.cells[a] < 1)
      throw std::invalid_argument("box mesh: every cell count must be 1 or more");
  }
  if (iSpec.nodesPerElement != 4 && iSpec.nodesPerElement != 10)
    throw std::invalid_argument("box mesh: elements have 4 or 10 nodes");
  const bool quadratic = iSpec.nodesPerElement == 10;
  // Nodes live on a lattice of twice the grid's resolution when quadratic (the middle nodes sit
  // halfway), and only lattice points that an element uses become nodes.
  const int step = quadratic ? 2 : 1;
  const int64_t nx = int64_t{iSpec.cells[0]} * step + 1;
  const int64_t ny = int64_t{iSpec.cells[1]} * step + 1;
  const int64_t nz = int64_t{iSpec.cells[2]} * step + 1;
  const double cellCount = double(iSpec.cells[0]) * iSpec.cells[1] * iSpec.cells[2];
  if (cellCount * 6.0 * iSpec.nodesPerElement > double(std::numeric_limits<int32_t>::max()) ||
      double(nx) * double(ny) * double(nz) > double(std::numeric_limits<int32_t>::max()))
    throw std::invalid_argument("box mesh: too many elements");

  KELFeaSolidMesh mesh;
  mesh.nodesPerElement = iSpec.nodesPerElement;
  std::vector<int32_t> nodeOf(static_cast<size_t>(nx * ny * nz), -1);
  auto node = [&](int64_t i, int64_t j, int64_t k) {
    int32_t& index = nodeOf[static_cast<size_t>((k * ny + j) * nx + i)];
    if (index < 0) {
      index = static_cast<int32_t>(mesh.NodeCount());
      // The last lattice point of an axis lands exactly on the box's far side.
      const int64_t ijk[3] = {i, j, k};
      const int64_t last[3] = {nx - 1, ny - 1, nz - 1};
      for (int a = 0; a < 3; ++a)
        mesh.nodes.push_back(ijk[a] == last[a] ? iSpec.origin[a] + iSpec.size[a]
                                               : iSpec.origin[a] + iSpec.size[a] * double(ijk[a]) /
                                                                       double(last[a]));
    }
    return index;
  };

  const size_t elementCount = static_cast<size_t>(cellCount) * 6;
  mesh.elements.reserve(elementCount * static_cast<size_t>(iSpec.nodesPerElement));
  mesh.nodes.reserve(static_cast<size_t>(nx * ny * nz) * 3);
  static const char* const kSides[6] = {"x-", "x+", "y-", "y+", "z-", "z+"};
  mesh.surfaces.resize(6);
  for (int s = 0; s < 6; ++s)
    mesh.surfaces[s].name = kSides[s];

  const int last[3] = {iSpec.cells[0], iSpec.cells[1], iSpec.cells[2]};
  for (int k = 0; k < iSpec.cells[2]; ++k) {
    for (int j = 0; j < iSpec.cells[1]; ++j) {
      for (int i = 0; i < iSpec.cells[0]; ++i) {
        for (const auto& tet : kCellTets) {
          // Corner grid coordinates; tetrahedra whose corners 1-2-3 turn clockwise seen from 4
          // swap two corners (half of the six by symmetry).
          int c[4][3];
          for (int v = 0; v < 4; ++v) {
            c[v][0] = i + (tet[v] & 1);
            c[v][1] = j + (tet[v] >> 1 & 1);
            c[v][2] = k + (tet[v] >> 2 & 1);
          }
          int64_t e1[3], e2[3], e3[3];
          for (int a = 0; a < 3; ++a) {
            e1[a] = c[1][a] - c[0][a];
            e2[a] = c[2][a] - c[0][a];
            e3[a] = c[3][a] - c[0][a];
          }
          const int64_t volume = e1[0] * (e2[1] * e3[2] - e2[2] * e3[1]) -
                                 e1[1] * (e2[0] * e3[2] - e2[2] * e3[0]) +
                                 e1[2] * (e2[0] * e3[1] - e2[1] * e3[0]);
          if (volume < 0) {
            for (int a = 0; a < 3; ++a)
              std::swap(c[1][a], c[2][a]);
          }
          const int64_t element = mesh.ElementCount();
          for (int v = 0; v < 4; ++v)
            mesh.elements.push_back(
                node(int64_t{c[v][0]} * step, int64_t{c[v][1]} * step, int64_t{c[v][2]} * step));
          if (quadratic) {
            for (const auto& edge : kEdges)
              mesh.elements.push_back(node(int64_t{c[edge[0]][0]} + c[edge[1]][0],
                                           int64_t{c[edge[0]][1]} + c[edge[1]][1],
                                           int64_t{c[edge[0]][2]} + c[edge[1]][2]));
          }
          // A face lies on a side of the box when its three corners do.
          for (int f = 0; f < 4; ++f) {
            const int* corners = KELFeaSolidMesh::FaceCorners(f);
            for (int a = 0; a < 3; ++a) {
              for (int side = 0; side < 2; ++side) {
                const int at = side == 0 ? 0 : last[a];
                if (c[corners[0]][a] == at && c[corners[1]][a] == at && c[corners[2]][a] == at)
                  mesh.surfaces[a * 2 + side].faces.push_back(element * 4 + f);
              }
            }
          }
        }
      }
    }
  }
  return mesh;
}
