// The surface pair search on analytic assemblies with known answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KELFeaMeshOrientation.h"
#include "KELFeaSurfacePairSearch.h"
#include "KELFeaTestFixture.h"
#include "geometry/KELFeaBroadPhase.h"
#include "geometry/KELFeaVec3.h"

namespace {

class GeometrySearch : public KELFeaTest {};

using Mesh = KELFeaTriangleMesh;

// An n x n grid of triangles over the parallelogram o + s u + t v; outward is u x v.
void AddGrid(Mesh& ioMesh, KELFeaVec3 o, KELFeaVec3 u, KELFeaVec3 v, int n) {
  const int32_t first = ioMesh.VertexCount();
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      const KELFeaVec3 p = o + u * (static_cast<double>(i) / n) + v * (static_cast<double>(j) / n);
      ioMesh.vertices.insert(ioMesh.vertices.end(), {p.x, p.y, p.z});
    }
  }
  auto at = [&](int i, int j) { return first + j * (n + 1) + i; };
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      ioMesh.triangles.insert(ioMesh.triangles.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1),
                                                       at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
}

enum Face { kMinusX, kPlusX, kMinusY, kPlusY, kMinusZ, kPlusZ };

// The six faces of a box, each its own surface, each face split n x n.
std::vector<Mesh> Box(KELFeaVec3 lo, KELFeaVec3 hi, int n) {
  const KELFeaVec3 dx{hi.x - lo.x, 0, 0};
  const KELFeaVec3 dy{0, hi.y - lo.y, 0};
  const KELFeaVec3 dz{0, 0, hi.z - lo.z};
  std::vector<Mesh> faces(6);
  AddGrid(faces[kMinusX], lo, dz, dy, n);
  AddGrid(faces[kPlusX], lo + dx, dy, dz, n);
  AddGrid(faces[kMinusY], lo, dx, dz, n);
  AddGrid(faces[kPlusY], lo + dy, dz, dx, n);
  AddGrid(faces[kMinusZ], lo, dy, dx, n);
  AddGrid(faces[kPlusZ], lo + dz, dx, dy, n);
  return faces;
}

// The lateral surface of a cylinder about z from z = 0 to iLength, n facets around and m along;
// normals away from the axis (a shaft) or towards it (the wall of a hole).
Mesh Cylinder(double iRadius, double iLength, int n, int m, bool iOutward) {
  Mesh mesh;
  for (int j = 0; j <= m; ++j) {
    for (int k = 0; k < n; ++k) {
      const double a = 2.0 * std::numbers::pi * k / n;
      mesh.vertices.insert(mesh.vertices.end(),
                           {iRadius * std::cos(a), iRadius * std::sin(a), iLength * j / m});
    }
  }
  auto at = [&](int k, int j) { return j * n + (k % n); };
  for (int j = 0; j < m; ++j) {
    for (int k = 0; k < n; ++k) {
      if (iOutward) {
        mesh.triangles.insert(mesh.triangles.end(), {at(k, j), at(k + 1, j), at(k + 1, j + 1),
                                                     at(k, j), at(k + 1, j + 1), at(k, j + 1)});
      } else {
        mesh.triangles.insert(mesh.triangles.end(), {at(k, j), at(k + 1, j + 1), at(k + 1, j),
                                                     at(k, j), at(k, j + 1), at(k + 1, j + 1)});
      }
    }
  }
  return mesh;
}

// A surface of revolution about z through the profile points (radius, height), n facets round,
// every surface with the same n having its corners at the same angles; normals away from the
// axis (a shaft) or towards it (a bore).
Mesh Revolution(const std::vector<std::pair<double, double>>& iProfile, int n, bool iOutward) {
  Mesh mesh;
  for (const auto& [radius, height] : iProfile) {
    for (int k = 0; k < n; ++k) {
      const double a = 2.0 * std::numbers::pi * k / n;
      mesh.vertices.insert(mesh.vertices.end(),
                           {radius * std::cos(a), radius * std::sin(a), height});
    }
  }
  auto at = [&](int k, int j) { return j * n + (k % n); };
  for (int j = 0; j + 1 < static_cast<int>(iProfile.size()); ++j) {
    for (int k = 0; k < n; ++k) {
      if (iOutward) {
        mesh.triangles.insert(mesh.triangles.end(), {at(k, j), at(k + 1, j), at(k + 1, j + 1),
                                                     at(k, j), at(k + 1, j + 1), at(k, j + 1)});
      } else {
        mesh.triangles.insert(mesh.triangles.end(), {at(k, j), at(k + 1, j + 1), at(k + 1, j),
                                                     at(k, j), at(k, j + 1), at(k + 1, j + 1)});
      }
    }
  }
  return mesh;
}

// Profile points from (r0, z0) to (r1, z1) in iSteps equal steps.
std::vector<std::pair<double, double>> Line(double r0, double z0, double r1, double z1,
                                            int iSteps) {
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i <= iSteps; ++i) {
    const double t = static_cast<double>(i) / iSteps;
    points.push_back({r0 + (r1 - r0) * t, z0 + (z1 - z0) * t});
  }
  return points;
}

// An assembly under construction: meshes stay where the query points.
struct Assembly {
  std::vector<std::unique_ptr<Mesh>> meshes;
  std::vector<std::string> names;  // of each surface, "part.face"
  KELFeaSurfacePairQuery query;

  // Adds the surfaces of one part; answers the query index of the first.
  int Add(int iPart, std::vector<Mesh> iSurfaces, const std::vector<std::string>& iNames = {}) {
    const int first = static_cast<int>(query.surfaces.size());
    for (size_t k = 0; k < iSurfaces.size(); ++k) {
      meshes.push_back(std::make_unique<Mesh>(std::move(iSurfaces[k])));
      query.surfaces.push_back({iPart, meshes.back().get()});
      names.push_back(k < iNames.size() ? iNames[k] : std::to_string(first + k));
    }
    return first;
  }
  // A box as one part, its faces named "name.-x" ... "name.+z".
  int AddBox(int iPart, const std::string& iName, KELFeaVec3 lo, KELFeaVec3 hi, int n) {
    std::vector<std::string> faces;
    for (const char* face : {".-x", ".+x", ".-y", ".+y", ".-z", ".+z"}) {
      faces.push_back(iName + face);
    }
    return Add(iPart, Box(lo, hi, n), faces);
  }
  // The pairs found, each as "one <-> other" with the names in alphabetical order.
  std::map<std::string, KELFeaSurfacePairFound> Found(KELFeaBroadPhase* ipBroadPhase = nullptr) {
    std::vector<KELFeaSurfacePairFound> pairs;
    EXPECT_TRUE(SUCCEEDED(KELFeaSearchSurfacePairs(query, ipBroadPhase, pairs)));
    std::map<std::string, KELFeaSurfacePairFound> named;
    for (const KELFeaSurfacePairFound& pair : pairs) {
      named[Label(names[pair.master], names[pair.slave])] = pair;
    }
    return named;
  }
  static std::string Label(const std::string& a, const std::string& b) {
    return a < b ? a + " <-> " + b : b + " <-> " + a;
  }
};

struct Expected {
  int master;
  int slave;
  double gap;
  double area;
};

void ExpectPairs(const std::vector<KELFeaSurfacePairFound>& iFound,
                 const std::vector<Expected>& iExpected, double iGapTolerance = 1e-12,
                 double iAreaTolerance = 1e-9) {
  ASSERT_EQ(iFound.size(), iExpected.size());
  for (size_t i = 0; i < iFound.size(); ++i) {
    EXPECT_EQ(iFound[i].master, iExpected[i].master) << "pair " << i;
    EXPECT_EQ(iFound[i].slave, iExpected[i].slave) << "pair " << i;
    EXPECT_NEAR(iFound[i].gap, iExpected[i].gap, iGapTolerance) << "pair " << i;
    EXPECT_NEAR(iFound[i].area, iExpected[i].area, iAreaTolerance) << "pair " << i;
  }
}

TEST_F(GeometrySearch, BoxesStackedWithAGapInsideOrOutsideTheClearance) {
  struct Case {
    double gap;
    bool found;
  };
  for (const Case c :
       {Case{0.0, true}, Case{0.000999, true}, Case{0.001001, false}, Case{0.01, false}}) {
    Assembly model;
    const int a = model.Add(1, Box({0, 0, 0}, {1, 1, 1}, 4));
    const int b = model.Add(2, Box({0, 0, 1 + c.gap}, {1, 1, 2}, 4));
    const std::vector<KELFeaSurfacePairFound> found = KELFeaFindSurfacePairs(model.query);
    SCOPED_TRACE(c.gap);
    if (c.found) {
      // Same area, same mesh: the first in the query is the master. Every triangle pair between
      // the two faces makes the one candidate.
      ExpectPairs(found, {{a + kPlusZ, b + kMinusZ, c.gap, 1.0}}, 1e-12);
    } else {
      ExpectPairs(found, {});
    }
  }
}

TEST_F(GeometrySearch, FacesThatMeetAtAnEdgeOnlyAreNoCandidate) {
  // Box B sits diagonally on A's upper edge at x = 1: its -x face is coplanar with A's +x face
  // and its -z face with A's +z face, each pair facing and touching along the edge only. Meshes
  // coarser and finer than the clearance behave alike.
  for (const double size : {1.0, 0.01}) {
    for (const int n : {1, 20}) {
      Assembly model;
      model.Add(1, Box({0, 0, 0}, {size, size, size}, n));
      model.Add(2, Box({size, 0, size}, {2 * size, size, 2 * size}, n));
      EXPECT_TRUE(KELFeaFindSurfacePairs(model.query).empty()) << size << " / " << n;
    }
  }
}

TEST_F(GeometrySearch, PerpendicularFacesDoNotFaceEachOther) {
  // A wall standing on a floor along a line inside the floor's top face: touching, but at right
  // angles.
  Assembly model;
  model.Add(1, Box({0, 0, 0}, {4, 4, 1}, 2));
  std::vector<Mesh> wall(1);
  AddGrid(wall[0], {2, 0, 1}, {0, 0, 1}, {0, 4, 0}, 3);  // x = 2, normal -x, above the floor
  model.Add(2, std::move(wall));
  EXPECT_TRUE(KELFeaFindSurfacePairs(model.query).empty());
}

TEST_F(GeometrySearch, CylinderInAHole) {
  const int n = 64;
  struct Case {
    double shaftRadius;
    bool found;
  };
  for (const Case c : {Case{4.9996, true}, Case{4.99, false}}) {
    Assembly model;
    const int hole = model.Add(1, {Cylinder(5.0, 10.0, n, 5, false)});
    const int shaft = model.Add(2, {Cylinder(c.shaftRadius, 10.0, n, 7, true)});
    const std::vector<KELFeaSurfacePairFound> found = KELFeaFindSurfacePairs(model.query);
    SCOPED_TRACE(c.shaftRadius);
    if (!c.found) {
      ExpectPairs(found, {});
      continue;
    }
    // Facets with the same angles are parallel; the shaft's lie within the hole's, so the gap is
    // the distance between facet planes. The hole wall is larger: it is the master, and the whole
    // shaft takes part.
    const double gap = (5.0 - c.shaftRadius) * std::cos(std::numbers::pi / n);
    const double shaftArea = n * 2.0 * c.shaftRadius * std::sin(std::numbers::pi / n) * 10.0;
    ExpectPairs(found, {{hole, shaft, gap, shaftArea}}, 1e-9, 1e-9);
  }
}

TEST_F(GeometrySearch, MeshesOfVeryDifferentResolution) {
  // A small finely meshed block on a large plate meshed with two triangles per face.
  Assembly model;
  const int plate = model.Add(1, Box({0, 0, 0}, {4, 4, 0.5}, 1));
  const int block = model.Add(2, Box({1.5, 1.5, 0.5}, {2.5, 2.5, 1.5}, 40));
  ExpectPairs(KELFeaFindSurfacePairs(model.query), {{plate + kPlusZ, block + kMinusZ, 0.0, 1.0}});

  // Faces of equal area: the coarser mesh is the master.
  Assembly equal;
  const int fine = equal.Add(1, Box({0, 0, 0}, {1, 1, 1}, 16));
  const int coarse = equal.Add(2, Box({0, 0, 1}, {1, 1, 2}, 2));
  ExpectPairs(KELFeaFindSurfacePairs(equal.query), {{coarse + kMinusZ, fine + kPlusZ, 0.0, 1.0}});
}

TEST_F(GeometrySearch, PartialContactCountsTheCommonAreaOnly) {
  // The upper box overhangs: a quarter of its bottom face rests on the lower box. Both faces have
  // area 4; the lower is the coarser mesh and the master. However either is meshed, the common
  // area is that quarter; the slave triangles that take part would cover anything from it to
  // the whole face.
  for (const auto& [lowerMesh, upperMesh] : {std::pair{2, 4}, std::pair{1, 1}, std::pair{3, 7}}) {
    Assembly model;
    const int lower = model.Add(1, Box({0, 0, 0}, {2, 2, 1}, lowerMesh));
    const int upper = model.Add(2, Box({1, 1, 1}, {3, 3, 2}, upperMesh));
    const bool lowerIsMaster = lowerMesh <= upperMesh;
    SCOPED_TRACE(std::to_string(lowerMesh) + " / " + std::to_string(upperMesh));
    ExpectPairs(KELFeaFindSurfacePairs(model.query),
                {{lowerIsMaster ? lower + kPlusZ : upper + kMinusZ,
                  lowerIsMaster ? upper + kMinusZ : lower + kPlusZ, 0.0, 1.0}});
  }
}

TEST_F(GeometrySearch, APartNeverPairsWithItself) {
  // A plate thinner than the clearance: its two faces face each other within it, but belong to
  // the same part. The block on top is a different part.
  Assembly model;
  const int plate = model.Add(7, Box({0, 0, 0}, {1, 1, 0.0005}, 3));
  EXPECT_TRUE(KELFeaFindSurfacePairs(model.query).empty());
  const int block = model.Add(8, Box({0, 0, 0.0005}, {1, 1, 1}, 2));
  ExpectPairs(KELFeaFindSurfacePairs(model.query), {{block + kMinusZ, plate + kPlusZ, 0.0, 1.0}});
}

// Every pair of boxes of different groups, tested one by one: the reference for the trees.
class AllPairsBroadPhase final : public KELFeaBroadPhase {
 public:
  HRESULT FindOverlaps(const KELFeaBoxGroups& iBoxes, KELFeaBoxPairSink& ioSink) override {
    std::vector<KELFeaBoxPair> pairs;
    const size_t groups = iBoxes.groupStart.size() - 1;
    for (size_t g = 0; g < groups; ++g) {
      for (size_t h = g + 1; h < groups; ++h) {
        for (uint32_t i = iBoxes.groupStart[g]; i < iBoxes.groupStart[g + 1]; ++i) {
          for (uint32_t j = iBoxes.groupStart[h]; j < iBoxes.groupStart[h + 1]; ++j) {
            const KELFeaBox& a = iBoxes.boxes[i];
            const KELFeaBox& b = iBoxes.boxes[j];
            bool overlap = true;
            for (int k = 0; k < 3; ++k) {
              overlap = overlap && a.lower[k] <= b.upper[k] && b.lower[k] <= a.upper[k];
            }
            if (overlap) {
              // Reported the other way round: the search must not care.
              pairs.push_back({j, i});
            }
          }
        }
      }
    }
    ioSink.Consume(pairs);
    return S_OK;
  }
};

// Assemblies of our own, each with the pairs the search must find (with their common areas) and
// those it must not: what lies behind a nearer surface, faces back to back, slivers of the view,
// negligible overlaps, areas that follow the mesh, a part inside out.
struct AssemblyCase {
  const char* name;
  double clearance;
  std::function<void(Assembly&)> build;
  std::vector<std::pair<std::string, double>> found;  // label, common area
  std::vector<std::string> absent;
  double areaTolerance = 1e-9;
};

TEST_F(GeometrySearch, AssembliesWithThePairsTheyMustAndMustNotGive) {
  const double cone = std::tan(std::numbers::pi / 180.0);  // a bore narrowing by 1 degree
  const AssemblyCase cases[] = {
      {"a stack of 0.5 and 0.3 plates: each face pairs with the nearest facing one",
       1.0,
       [](Assembly& m) {
         m.AddBox(1, "P1", {0, 0, 0}, {20, 20, 0.5}, 4);
         m.AddBox(2, "P2", {0, 0, 0.5}, {20, 20, 0.8}, 5);
         m.AddBox(3, "P3", {0, 0, 0.8}, {20, 20, 1.3}, 3);
         m.AddBox(4, "P4", {0, 0, 1.3}, {20, 20, 1.6}, 6);
       },
       {{"P1.+z <-> P2.-z", 400.0}, {"P2.+z <-> P3.-z", 400.0}, {"P3.+z <-> P4.-z", 400.0}},
       // Through a plate; and the outer faces of two plates, back to back 0.8 apart.
       {"P1.+z <-> P3.-z", "P1.+z <-> P4.-z", "P2.+z <-> P4.-z", "P1.-z <-> P2.+z",
        "P2.-z <-> P3.+z", "P3.-z <-> P4.+z"}},
      {"a bracket between two plates hides only what it covers",
       1.0,
       [](Assembly& m) {
         m.AddBox(1, "P1", {0, 0, 0}, {20, 20, 0.5}, 3);
         m.AddBox(2, "B", {5, 5, 0.5}, {15, 15, 0.8}, 4);
         m.AddBox(3, "P3", {0, 0, 0.8}, {20, 20, 1.3}, 5);
       },
       // Around the bracket the plates face each other across 0.3 of air.
       {{"B.-z <-> P1.+z", 100.0}, {"B.+z <-> P3.-z", 100.0}, {"P1.+z <-> P3.-z", 300.0}},
       {"B.+z <-> P1.-z", "B.-z <-> P3.+z"}},
      {"a sandwich round a thin plate: the outer faces lie back to back through it",
       1.0,
       [](Assembly& m) {
         m.AddBox(1, "P1", {0, 0, 0}, {10, 10, 0.4}, 2);
         m.AddBox(2, "P2", {0, 0, 0.4}, {10, 10, 0.5}, 3);
         m.AddBox(3, "P3", {0, 0, 0.5}, {10, 10, 0.9}, 4);
       },
       {{"P1.+z <-> P2.-z", 100.0}, {"P2.+z <-> P3.-z", 100.0}},
       // Each lies behind the other within the clearance, but each solid ends before the other
       // begins: no overlap.
       {"P1.-z <-> P3.+z", "P1.-z <-> P2.+z", "P2.-z <-> P3.+z", "P1.+z <-> P3.-z"}},
      {"two stacked plates: the outer faces point away from each other",
       1.0,
       [](Assembly& m) {
         m.AddBox(1, "Lower", {0, 0, 0}, {10, 10, 0.5}, 2);
         m.AddBox(2, "Upper", {0, 0, 0.5}, {10, 10, 0.8}, 3);
       },
       {{"Lower.+z <-> Upper.-z", 100.0}},
       {"Lower.-z <-> Upper.+z"}},
      {"meshes of one cylinder cross each other by their faceting depth and still touch",
       0.05,
       [](Assembly& m) {
         m.Add(1, {Revolution(Line(5.0, 0.0, 5.0, 10.0, 4), 64, false)}, {"Bore"});
         m.Add(2, {Revolution(Line(5.0, 0.0, 5.0, 10.0, 6), 48, true)}, {"Shaft"});
       },
       {{"Bore <-> Shaft", 2.0 * 48 * 5.0 * std::sin(std::numbers::pi / 48) * 10.0}},
       {},
       0.02 * 314.0},
      {"matching meshes of two curved faces that meet across a circular edge 0.5 apart",
       1.0,
       [cone](Assembly& m) {
         m.Add(1, {Revolution(Line(10.0, 0.0, 10.0, 10.0, 10), 64, true)}, {"Shaft"});
         m.Add(2, {Revolution(Line(10.5, 10.0, 10.5 - 2.0 * cone, 12.0, 2), 64, false)}, {"Bore"});
       },
       {},
       {"Bore <-> Shaft"}},
      {"coarse faces that overlap at a corner by a sliver of a triangle",
       1.0,
       [](Assembly& m) {
         m.AddBox(1, "A", {0, 0, 0}, {10, 10, 1}, 1);
         m.AddBox(2, "B", {9.9, 9.9, 1}, {19.9, 19.9, 2}, 1);
         m.AddBox(3, "C", {-8, -8, 1}, {2, 2, 2}, 1);
       },
       // 0.01 and 4 against a square of half the clearance: the first is a point, the second not.
       {{"A.+z <-> C.-z", 4.0}},
       {"A.+z <-> B.-z"}},
      {"a box exported inside out on top of another",
       1.0,
       [](Assembly& m) {
         m.AddBox(1, "Base", {0, 0, 0}, {4, 4, 1}, 2);
         const int first = m.AddBox(2, "Top", {0, 0, 1}, {4, 4, 1.8}, 3);
         for (int f = first; f < first + 6; ++f) {
           const std::vector<int32_t> all = [&] {
             std::vector<int32_t> t(m.meshes[f]->TriangleCount());
             for (size_t k = 0; k < t.size(); ++k) {
               t[k] = static_cast<int32_t>(k);
             }
             return t;
           }();
           KELFeaTurnOver(*m.meshes[f], all);
         }
       },
       // Its faces point the wrong way: the bottom no longer faces the base, and its top, 0.8
       // above the base, seems to.
       {{"Base.+z <-> Top.+z", 16.0}},
       {"Base.+z <-> Top.-z"}},
  };
  for (const AssemblyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Assembly model;
    c.build(model);
    model.query.clearance = c.clearance;
    const std::map<std::string, KELFeaSurfacePairFound> found = model.Found();
    for (const auto& [label, area] : c.found) {
      const auto it = found.find(label);
      ASSERT_NE(it, found.end()) << "missing: " << label;
      EXPECT_NEAR(it->second.area, area, c.areaTolerance) << label;
      EXPECT_LE(it->second.gap, c.clearance) << label;
    }
    for (const std::string& label : c.absent) {
      EXPECT_EQ(found.count(label), 0u) << "found: " << label;
    }
    EXPECT_EQ(found.size(), c.found.size());
    // Whatever the broad phase, the same answer.
    AllPairsBroadPhase allPairs;
    const std::map<std::string, KELFeaSurfacePairFound> again = model.Found(&allPairs);
    ASSERT_EQ(again.size(), found.size());
    for (const auto& [label, pair] : found) {
      ASSERT_EQ(again.count(label), 1u) << label;
      EXPECT_EQ(again.at(label).area, pair.area) << label;
      EXPECT_EQ(again.at(label).gap, pair.gap) << label;
    }
  }
}

TEST_F(GeometrySearch, TheTrianglesOfEachPairAreThoseInContactEachOnce) {
  // A block on a plate whose top is meshed in unit cells (two triangles each, cell (x, y) holding
  // triangles 2 (4 y + x) and the next): only the cell under the block touches it, its neighbours
  // meet the block along an edge.
  Assembly model;
  const int plate = model.AddBox(1, "Plate", {0, 0, 0}, {4, 4, 1}, 4);
  const int block = model.AddBox(2, "Block", {1, 1, 1}, {2, 2, 2}, 2);
  std::vector<KELFeaSurfacePairFound> pairs;
  std::vector<KELFeaPairTriangles> triangles{{{1}, {2}}};
  EXPECT_EQ(KELFeaSearchSurfacePairs(model.query, nullptr, pairs, nullptr, &triangles), S_OK);
  ExpectPairs(pairs, {{plate + kPlusZ, block + kMinusZ, 0.0, 1.0}});
  ASSERT_EQ(triangles.size(), 1u);
  EXPECT_EQ(triangles[0].master, (std::vector<int32_t>{10, 11}));
  EXPECT_EQ(triangles[0].slave, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));

  // A bracket between two plates: the triangles of the upper plate's bottom (cells of 4, cell
  // (x, y) holding triangles 2 (5 x + y) and the next) that lie wholly above it take no part in
  // the pair of the plates, those around it do.
  Assembly stack;
  const int lower = stack.AddBox(1, "P1", {0, 0, 0}, {20, 20, 0.5}, 3);
  stack.AddBox(2, "B", {5, 5, 0.5}, {15, 15, 0.8}, 4);
  const int upper = stack.AddBox(3, "P3", {0, 0, 0.8}, {20, 20, 1.3}, 5);
  stack.query.clearance = 1.0;
  KELFeaSurfacePairStatistics statistics;
  EXPECT_EQ(KELFeaSearchSurfacePairs(stack.query, nullptr, pairs, &statistics, &triangles), S_OK);
  ASSERT_EQ(triangles.size(), pairs.size());
  EXPECT_GT(statistics.hiddenPairs, 0);
  bool seen = false;
  for (size_t k = 0; k < pairs.size(); ++k) {
    if (pairs[k].master != lower + kPlusZ || pairs[k].slave != upper + kMinusZ) {
      continue;
    }
    seen = true;
    const std::vector<int32_t>& slave = triangles[k].slave;
    EXPECT_TRUE(std::is_sorted(slave.begin(), slave.end()));
    EXPECT_EQ(std::adjacent_find(slave.begin(), slave.end()), slave.end());
    for (const int32_t hidden : {24, 25}) {
      EXPECT_FALSE(std::binary_search(slave.begin(), slave.end(), hidden)) << hidden;
    }
    for (const int32_t around : {0, 1, 14, 15}) {
      EXPECT_TRUE(std::binary_search(slave.begin(), slave.end(), around)) << around;
    }
  }
  EXPECT_TRUE(seen);

  // Nothing searched, nothing listed.
  stack.query.clearance = -1.0;
  EXPECT_EQ(KELFeaSearchSurfacePairs(stack.query, nullptr, pairs, nullptr, &triangles),
            E_INVALIDARG);
  EXPECT_TRUE(triangles.empty());
}

TEST_F(GeometrySearch, ModelsWithoutSurfacesOrWithBrokenMeshes) {
  std::vector<KELFeaSurfacePairFound> found{{1, 2, 0.0, 1.0}};
  KELFeaSurfacePairStatistics statistics;
  EXPECT_EQ(KELFeaSearchSurfacePairs(KELFeaSurfacePairQuery{}, nullptr, found, &statistics), S_OK);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(statistics.triangles, 0);

  // Null and empty meshes take no part; neither do triangles pointing at missing vertices or at
  // coordinates that are not numbers, which the result code owns up to.
  Assembly model;
  const int a = model.Add(1, Box({0, 0, 0}, {1, 1, 1}, 1));
  const int b = model.Add(2, Box({0, 0, 1}, {1, 1, 2}, 1));
  model.query.surfaces.push_back({3, nullptr});
  model.Add(4, {Mesh{}});
  Mesh& broken = *model.meshes[b + kMinusZ];
  broken.triangles.insert(broken.triangles.end(), {0, 1, 99, -1, 0, 1});
  broken.vertices.insert(broken.vertices.end(),
                         {std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0});
  const int32_t nanVertex = broken.VertexCount() - 1;
  broken.triangles.insert(broken.triangles.end(), {0, 1, nanVertex});
  EXPECT_EQ(KELFeaSearchSurfacePairs(model.query, nullptr, found, &statistics), S_FALSE);
  ExpectPairs(found, {{a + kPlusZ, b + kMinusZ, 0.0, 1.0}});
  EXPECT_EQ(statistics.skippedTriangles, 3);
  EXPECT_EQ(statistics.triangles, 24);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double clearance : {-1.0, nan, std::numeric_limits<double>::infinity()}) {
    model.query.clearance = clearance;
    EXPECT_EQ(KELFeaSearchSurfacePairs(model.query, nullptr, found), E_INVALIDARG);
    EXPECT_TRUE(found.empty());
  }
  model.query.clearance = 0.001;
  model.query.minFacingAngle = nan;
  EXPECT_EQ(KELFeaSearchSurfacePairs(model.query, nullptr, found), E_INVALIDARG);
}

class FailingBroadPhase final : public KELFeaBroadPhase {
 public:
  HRESULT FindOverlaps(const KELFeaBoxGroups&, KELFeaBoxPairSink&) override { return E_FAIL; }
};

TEST_F(GeometrySearch, TreesFindWhatAllPairsFindOnARotatedAssemblyFarFromTheOrigin) {
  // A grid of blocks of random mesh density with random gaps around the clearance, turned and
  // moved far away so that no face is aligned with an axis and coordinates are large.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> density(1, 4);
  std::uniform_int_distribution<int> gapKind(0, 3);
  const double gaps[] = {0.0, 0.0004, 0.0016, 0.3};
  double x[3] = {0.0};
  double y[3] = {0.0};
  for (int i = 1; i < 3; ++i) {
    x[i] = x[i - 1] + 1.0 + gaps[gapKind(random)];
    y[i] = y[i - 1] + 1.0 + gaps[gapKind(random)];
  }
  Assembly model;
  int part = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double z = 0.0;
      for (int k = 0; k < 3; ++k) {
        model.Add(part++, Box({x[i], y[j], z}, {x[i] + 1.0, y[j] + 1.0, z + 0.5}, density(random)));
        z += 0.5 + gaps[gapKind(random)];
      }
    }
  }
  const double c = std::cos(0.7);
  const double s = std::sin(0.7);
  for (auto& mesh : model.meshes) {
    for (size_t v = 0; v < mesh->vertices.size(); v += 3) {
      double& x = mesh->vertices[v];
      double& y = mesh->vertices[v + 1];
      double& z = mesh->vertices[v + 2];
      const double x1 = c * x - s * y;
      const double y1 = s * x + c * y;
      const double y2 = c * y1 - s * z;
      const double z2 = s * y1 + c * z;
      x = x1 + 1500.0;
      y = y2 - 2500.0;
      z = z2 + 700.0;
    }
  }
  std::vector<KELFeaSurfacePairFound> fromTrees;
  std::vector<KELFeaSurfacePairFound> fromAllPairs;
  EXPECT_EQ(KELFeaSearchSurfacePairs(model.query, nullptr, fromTrees), S_OK);
  AllPairsBroadPhase allPairs;
  EXPECT_EQ(KELFeaSearchSurfacePairs(model.query, &allPairs, fromAllPairs), S_OK);
  ASSERT_FALSE(fromTrees.empty());
  ASSERT_EQ(fromTrees.size(), fromAllPairs.size());
  for (size_t i = 0; i < fromTrees.size(); ++i) {
    EXPECT_EQ(fromTrees[i].master, fromAllPairs[i].master);
    EXPECT_EQ(fromTrees[i].slave, fromAllPairs[i].slave);
    EXPECT_EQ(fromTrees[i].gap, fromAllPairs[i].gap);
    EXPECT_EQ(fromTrees[i].area, fromAllPairs[i].area);
    EXPECT_LE(fromTrees[i].gap, model.query.clearance);
    if (i > 0) {
      const auto& p = fromTrees[i - 1];
      EXPECT_TRUE(p.master < fromTrees[i].master ||
                  (p.master == fromTrees[i].master && p.slave < fromTrees[i].slave));
    }
  }
  // The same search again gives the same answer, bit for bit.
  std::vector<KELFeaSurfacePairFound> again;
  EXPECT_EQ(KELFeaSearchSurfacePairs(model.query, nullptr, again), S_OK);
  ASSERT_EQ(again.size(), fromTrees.size());
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].master, fromTrees[i].master);
    EXPECT_EQ(again[i].gap, fromTrees[i].gap);
    EXPECT_EQ(again[i].area, fromTrees[i].area);
  }

  // A broad phase that cannot run fails the search: no pairs rather than a silent partial answer.
  FailingBroadPhase failing;
  EXPECT_EQ(KELFeaSearchSurfacePairs(model.query, &failing, again), E_FAIL);
  EXPECT_TRUE(again.empty());
}

TEST_F(GeometrySearch, ProgressIsReportedOnTheCallersThreadUpToTheEnd) {
  Assembly model;
  model.Add(1, Box({0, 0, 0}, {1, 1, 1}, 8));
  model.Add(2, Box({0, 0, 1}, {1, 1, 2}, 8));
  std::vector<double> fractions;
  const std::thread::id caller = std::this_thread::get_id();
  model.query.progress = [&](double f) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    fractions.push_back(f);
  };
  EXPECT_EQ(KELFeaFindSurfacePairs(model.query).size(), 1u);
  ASSERT_FALSE(fractions.empty());
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1.0);
}

// Two blocks, the second standing on the first's top face over an overlap of iWidth x iLength at
// its +x edge, each face meshed n x n (n = 1: two triangles per face, as the kernel meshes a
// planar rectangle), all lengths times iScale.
void OverlappingBlocks(Assembly& ioModel, double iWidth, double iLength, int n, double iScale) {
  const double s = iScale;
  ioModel.AddBox(1, "A", {0, 0, 0}, {10 * s, iLength * s, 10 * s}, n);
  ioModel.AddBox(2, "B", {(10 - iWidth) * s, 0, 10 * s}, {(20 - iWidth) * s, iLength * s, 20 * s},
                 n);
}

TEST_F(GeometrySearch, WhatIsNegligibleIsDecidedByTheGeometryNotTheMesh) {
  struct Case {
    const char* name;
    std::function<void(Assembly&, int, double)> build;
    std::vector<std::pair<std::string, double>> found;  // label, common area in mm^2
  };
  const Case cases[] = {
      // The bracket overhangs the plate's edge: a strip of 0.5 x 20 rests on it.
      {"a bracket on the edge of a plate",
       [](Assembly& m, int n, double s) {
         m.AddBox(1, "Plate", {0, 0, 0}, {100 * s, 60 * s, 5 * s}, n);
         m.AddBox(2, "Bracket", {99.5 * s, 20 * s, 5 * s}, {129.5 * s, 40 * s, 8 * s}, n);
       },
       {{"Bracket.-z <-> Plate.+z", 10.0}}},
      {"blocks overlapping by 0.1 x 9.3",
       [](Assembly& m, int n, double s) { OverlappingBlocks(m, 0.1, 9.3, n, s); },
       {{"A.+z <-> B.-z", 0.93}}},
      {"blocks overlapping by 0.4 x 10.5",
       [](Assembly& m, int n, double s) { OverlappingBlocks(m, 0.4, 10.5, n, s); },
       {{"A.+z <-> B.-z", 4.2}}},
      // A point: smaller than a square of half the clearance.
      {"blocks overlapping at a corner by 0.1 x 0.1",
       [](Assembly& m, int n, double s) { OverlappingBlocks(m, 0.1, 0.1, n, s); },
       {}},
      {"blocks meeting along an edge only",
       [](Assembly& m, int n, double s) { OverlappingBlocks(m, 0.0, 9.3, n, s); },
       {}},
  };
  // In millimetres with a clearance of 1 mm, and in metres with the same clearance, 0.001 m.
  for (const Case& c : cases) {
    for (const double scale : {1.0, 0.001}) {
      for (const int n : {1, 16}) {
        SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(scale) + ", " +
                     std::to_string(n) + " x " + std::to_string(n));
        Assembly model;
        c.build(model, n, scale);
        model.query.clearance = scale;
        const std::map<std::string, KELFeaSurfacePairFound> found = model.Found();
        ASSERT_EQ(found.size(), c.found.size());
        for (const auto& [label, area] : c.found) {
          ASSERT_EQ(found.count(label), 1u) << label;
          EXPECT_NEAR(found.at(label).area, area * scale * scale, 1e-9 * area * scale * scale);
          EXPECT_EQ(found.at(label).gap, 0.0);
          EXPECT_EQ(found.at(label).interference, 0.0);
        }
      }
    }
  }
}

TEST_F(GeometrySearch, InterferenceFitsArePairsWithTheirDepth) {
  struct Case {
    const char* name;
    std::function<void(Assembly&)> build;
    std::vector<std::pair<std::string, double>> found;  // label, interference
    double area;                                        // of each pair
    double depthTolerance = 1e-7;                       // the rounding of coordinates of about 20
  };
  const double pi = std::numbers::pi;
  const Case cases[] = {
      // A tab 3 wide pressed 5 deep into a slot of 2.85 between two jaws of one part: 0.075 on
      // either side.
      {"a tab pressed into a slot",
       [](Assembly& m) {
         m.AddBox(1, "Left", {0, 0, 0}, {10, 10, 10}, 2);
         m.AddBox(1, "Right", {12.85, 0, 0}, {22.85, 10, 10}, 3);
         m.AddBox(2, "Tab", {9.925, 0, 5}, {12.925, 10, 15}, 4);
       },
       {{"Left.+x <-> Tab.-x", 0.075}, {"Right.-x <-> Tab.+x", 0.075}},
       50.0},
      // An M3 screw in a 2.9 hole, 8 deep, both with 64 facets round: the facets' planes lie
      // 0.05 cos(pi / 64) apart, and what the faceting of the two explains is not counted.
      {"a screw in a smaller hole",
       [](Assembly& m) {
         m.Add(1, {Revolution(Line(1.45, 0.0, 1.45, 8.0, 4), 64, false)}, {"Hole"});
         m.Add(2, {Revolution(Line(1.5, 0.0, 1.5, 8.0, 5), 64, true)}, {"Screw"});
       },
       {{"Hole <-> Screw", 0.05}},
       64 * 2.0 * 1.45 * std::sin(pi / 64) * 8.0,
       0.005},
      // A cube insert 0.1 larger on every side than the pocket it is pressed into.
      {"an insert in a pocket",
       [](Assembly& m) {
         m.AddBox(1, "Body", {-10, -10, -10}, {14, 14, 14}, 2);
         const int pocket = m.AddBox(1, "Pocket", {0, 0, 0}, {4, 4, 4}, 3);
         for (int f = pocket; f < pocket + 6; ++f) {
           std::vector<int32_t> all(m.meshes[f]->TriangleCount());
           std::iota(all.begin(), all.end(), 0);
           KELFeaTurnOver(*m.meshes[f], all);  // a cavity: its faces point into it
         }
         m.AddBox(2, "Insert", {-0.1, -0.1, -0.1}, {4.1, 4.1, 4.1}, 2);
       },
       {{"Insert.+x <-> Pocket.+x", 0.1},
        {"Insert.+y <-> Pocket.+y", 0.1},
        {"Insert.+z <-> Pocket.+z", 0.1},
        {"Insert.-x <-> Pocket.-x", 0.1},
        {"Insert.-y <-> Pocket.-y", 0.1},
        {"Insert.-z <-> Pocket.-z", 0.1}},
       16.0},
  };
  for (const Case& c : cases) {
    // In millimetres with a clearance of 1, and in metres with 0.001.
    for (const double scale : {1.0, 0.001}) {
      SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(scale));
      Assembly model;
      c.build(model);
      for (auto& mesh : model.meshes) {
        for (double& v : mesh->vertices) {
          v *= scale;
        }
      }
      model.query.clearance = scale;
      std::vector<KELFeaSurfacePairFound> pairs;
      KELFeaSurfacePairStatistics statistics;
      ASSERT_EQ(KELFeaSearchSurfacePairs(model.query, nullptr, pairs, &statistics), S_OK);
      const std::map<std::string, KELFeaSurfacePairFound> found = model.Found();
      ASSERT_EQ(found.size(), c.found.size());
      EXPECT_EQ(statistics.interferencePairs, static_cast<int64_t>(c.found.size()));
      for (const auto& [label, depth] : c.found) {
        ASSERT_EQ(found.count(label), 1u) << label;
        const KELFeaSurfacePairFound& pair = found.at(label);
        EXPECT_NEAR(pair.interference, depth * scale, c.depthTolerance * scale) << label;
        EXPECT_EQ(pair.gap, -pair.interference) << label;
        EXPECT_NEAR(pair.area, c.area * scale * scale, 1e-6 * c.area * scale * scale) << label;
      }
    }
  }
}

// Answers the first search of boxes as the trees do, fails every later one.
class FailingSecondPass final : public KELFeaBroadPhase {
 public:
  HRESULT FindOverlaps(const KELFeaBoxGroups& iBoxes, KELFeaBoxPairSink& ioSink) override {
    if (calls_++ > 0) {
      return E_FAIL;
    }
    return trees_->FindOverlaps(iBoxes, ioSink);
  }

 private:
  std::unique_ptr<KELFeaBroadPhase> trees_ = KELFeaCreateTreeBroadPhase();
  int calls_ = 0;
};

TEST_F(GeometrySearch, FacesBackToBackAreCountedAndTheirCheckCanFailTheSearch) {
  // Two plates 0.5 and 0.3 thick stacked, with a clearance of 1: their outer faces lie behind
  // each other by 0.8, and every triangle pair of them is dropped for the faces between.
  Assembly model;
  const int lower = model.AddBox(1, "Lower", {0, 0, 0}, {10, 10, 0.5}, 2);
  const int upper = model.AddBox(2, "Upper", {0, 0, 0.5}, {10, 10, 0.8}, 3);
  model.query.clearance = 1.0;
  std::vector<KELFeaSurfacePairFound> pairs;
  KELFeaSurfacePairStatistics statistics;
  ASSERT_EQ(KELFeaSearchSurfacePairs(model.query, nullptr, pairs, &statistics), S_OK);
  ExpectPairs(pairs, {{lower + kPlusZ, upper + kMinusZ, 0.0, 100.0}});
  EXPECT_GT(statistics.backToBackPairs, 0);
  EXPECT_EQ(statistics.interferencePairs, 0);

  // The check of faces between is a search of boxes of its own: when it cannot run, neither can
  // the search, rather than take the faces back to back for an interference.
  FailingSecondPass failing;
  std::vector<KELFeaPairTriangles> triangles;
  EXPECT_EQ(KELFeaSearchSurfacePairs(model.query, &failing, pairs, &statistics, &triangles),
            E_FAIL);
  EXPECT_TRUE(pairs.empty());
  EXPECT_TRUE(triangles.empty());
}

TEST_F(GeometrySearch, AFaceCrossingAnotherIsAnInterferenceWhereBehindAndHiddenWhereCovered) {
  // A face tilted across the top of a plate: behind it by up to 0.3 at x = 0 (an overlap of
  // solids, nothing between), in front of it by up to 0.6 at x = 10, where a strip 0.1 thick
  // lying on the plate from x = 6 to 9 comes between. Both cuts meet in the same triangle pairs.
  Assembly model;
  model.AddBox(1, "Plate", {0, 0, -5}, {10, 10, 0}, 1);
  std::vector<Mesh> tilted(1);
  AddGrid(tilted[0], {0, 0, -0.3}, {0, 10, 0}, {10, 0, 0.9}, 1);
  model.Add(2, std::move(tilted), {"Tilted"});
  model.AddBox(3, "Strip", {6, 0, 0}, {9, 10, 0.1}, 1);
  model.query.clearance = 1.0;
  std::vector<KELFeaSurfacePairFound> pairs;
  KELFeaSurfacePairStatistics statistics;
  ASSERT_EQ(KELFeaSearchSurfacePairs(model.query, nullptr, pairs, &statistics), S_OK);
  const std::map<std::string, KELFeaSurfacePairFound> found = model.Found();
  EXPECT_EQ(found.size(), 3u);
  EXPECT_EQ(found.count("Plate.+z <-> Strip.-z"), 1u);
  EXPECT_EQ(found.count("Strip.+z <-> Tilted"), 1u);
  ASSERT_EQ(found.count("Plate.+z <-> Tilted"), 1u);
  const KELFeaSurfacePairFound& crossing = found.at("Plate.+z <-> Tilted");
  // Seen halfway between normals 0.09 rad apart: lengths across the tilt shrink by about 0.1 %.
  EXPECT_NEAR(crossing.area, 70.0, 0.2);
  EXPECT_NEAR(crossing.interference, 0.3, 0.001);
  EXPECT_EQ(crossing.gap, -crossing.interference);
  EXPECT_EQ(statistics.interferencePairs, 1);
  EXPECT_EQ(statistics.backToBackPairs, 0);
}

}  // namespace
