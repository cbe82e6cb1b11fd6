// Orientation of parts' meshes: inside-out parts, surfaces turned into their own part, hollow
// parts, open parts, and turning over what is plainly inverted.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "KELFeaMeshOrientation.h"
#include "KELFeaSurfacePairSearch.h"
#include "KELFeaTestFixture.h"
#include "geometry/KELFeaVec3.h"

namespace {

class GeometryOrientation : public KELFeaTest {};

using Mesh = KELFeaTriangleMesh;

// An n x n grid over the parallelogram o + s u + t v; outward is u x v.
Mesh Grid(KELFeaVec3 o, KELFeaVec3 u, KELFeaVec3 v, int n) {
  Mesh mesh;
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      const KELFeaVec3 p = o + u * (static_cast<double>(i) / n) + v * (static_cast<double>(j) / n);
      mesh.vertices.insert(mesh.vertices.end(), {p.x, p.y, p.z});
    }
  }
  auto at = [&](int i, int j) { return j * (n + 1) + i; };
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      mesh.triangles.insert(mesh.triangles.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1),
                                                   at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return mesh;
}

// The faces -x, +x, -y, +y, -z, +z of a box, outward; neighbouring faces share their edge
// corners exactly.
std::vector<Mesh> Box(KELFeaVec3 lo, KELFeaVec3 hi, int n) {
  const KELFeaVec3 dx{hi.x - lo.x, 0, 0};
  const KELFeaVec3 dy{0, hi.y - lo.y, 0};
  const KELFeaVec3 dz{0, 0, hi.z - lo.z};
  return {Grid(lo, dz, dy, n),      Grid(lo + dx, dy, dz, n), Grid(lo, dx, dz, n),
          Grid(lo + dy, dz, dx, n), Grid(lo, dy, dx, n),      Grid(lo + dz, dx, dy, n)};
}

std::vector<int32_t> All(const Mesh& iMesh) {
  std::vector<int32_t> all(static_cast<size_t>(iMesh.TriangleCount()));
  std::iota(all.begin(), all.end(), 0);
  return all;
}

struct Model {
  std::vector<std::unique_ptr<Mesh>> meshes;
  KELFeaSurfacePairQuery query;

  int Add(int iPart, std::vector<Mesh> iSurfaces) {
    const int first = static_cast<int>(meshes.size());
    for (Mesh& m : iSurfaces) {
      meshes.push_back(std::make_unique<Mesh>(std::move(m)));
      query.surfaces.push_back({iPart, meshes.back().get()});
    }
    return first;
  }
  void TurnOver(int iSurface) { KELFeaTurnOver(*meshes[iSurface], All(*meshes[iSurface])); }
  std::vector<KELFeaTriangleMesh*> Meshes() {
    std::vector<KELFeaTriangleMesh*> out;
    for (auto& m : meshes) {
      out.push_back(m.get());
    }
    return out;
  }
};

// Surface index -> its inverted triangles, for the surfaces that have any.
std::map<int, std::vector<int32_t>> Inverted(const KELFeaPartOrientation& iPart) {
  std::map<int, std::vector<int32_t>> inverted;
  for (const KELFeaSurfaceOrientation& s : iPart.surfaces) {
    if (!s.inverted.empty()) {
      inverted[s.surface] = s.inverted;
    }
  }
  return inverted;
}

TEST_F(GeometryOrientation, ClosedPartsAreJudgedByTheSignOfTheirVolume) {
  struct Case {
    const char* name;
    std::vector<int> turned;  // faces turned over, of the box of 2 x 2 x 1 meshed 2 x 2
    double volume;
    bool insideOut;
  };
  const Case cases[] = {
      {"as exported", {}, 4.0, false},
      {"inside out", {0, 1, 2, 3, 4, 5}, -4.0, true},
      // A turned face of 2 x 2 at height 1 adds -2 * its cone volume 4/3 to the apex at the origin.
      {"its top turned into it", {5}, 4.0 - 2.0 * 4.0 / 3.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model model;
    model.Add(7, Box({0, 0, 0}, {2, 2, 1}, 2));
    for (const int f : c.turned) {
      model.TurnOver(f);
    }
    const std::vector<KELFeaPartOrientation> report = KELFeaCheckOrientation(model.query);
    ASSERT_EQ(report.size(), 1u);
    const KELFeaPartOrientation& part = report[0];
    EXPECT_EQ(part.part, 7);
    EXPECT_TRUE(part.closed);
    EXPECT_NEAR(part.volume, c.volume, 1e-12);
    EXPECT_EQ(part.InsideOut(), c.insideOut);
    ASSERT_EQ(part.surfaces.size(), 6u);
    std::map<int, std::vector<int32_t>> expected;
    for (const int f : c.turned) {
      expected[f] = All(*model.meshes[f]);
    }
    EXPECT_EQ(Inverted(part), expected);
    for (const KELFeaSurfaceOrientation& s : part.surfaces) {
      EXPECT_EQ(s.triangles, 8);
    }

    // Turned back, the part is as exported.
    std::vector<KELFeaTriangleMesh*> meshes = model.Meshes();
    EXPECT_EQ(KELFeaFixOrientation(report, meshes), static_cast<int>(c.turned.size()));
    const KELFeaPartOrientation fixed = KELFeaCheckOrientation(model.query)[0];
    EXPECT_TRUE(Inverted(fixed).empty());
    EXPECT_NEAR(fixed.volume, 4.0, 1e-12);
  }
}

TEST_F(GeometryOrientation, TrianglesTurnedWithinASurfaceAreNamedOneByOne) {
  Model model;
  model.Add(1, Box({0, 0, 0}, {1, 1, 1}, 3));
  const std::vector<int32_t> some{1, 4, 5, 17};
  KELFeaTurnOver(*model.meshes[2], some);
  KELFeaTurnOver(*model.meshes[2], std::vector<int32_t>{-1, 18});  // outside the mesh: ignored
  const std::vector<KELFeaPartOrientation> report = KELFeaCheckOrientation(model.query);
  EXPECT_EQ(Inverted(report[0]), (std::map<int, std::vector<int32_t>>{{2, some}}));
  std::vector<KELFeaTriangleMesh*> meshes = model.Meshes();
  EXPECT_EQ(KELFeaFixOrientation(report, meshes), 1);
  EXPECT_TRUE(Inverted(KELFeaCheckOrientation(model.query)[0]).empty());
}

TEST_F(GeometryOrientation, ACavityFacesIntoItself) {
  // A hollow cube: the outer faces point out, those of the cavity into the cavity, away from
  // the material. That is right, though the cavity's own volume is negative.
  for (const bool cavityTurnedWrong : {false, true}) {
    SCOPED_TRACE(cavityTurnedWrong ? "cavity faces into the material" : "as it should");
    Model model;
    model.Add(1, Box({0, 0, 0}, {3, 3, 3}, 1));
    const int cavity = model.Add(1, Box({1, 1, 1}, {2, 2, 2}, 2));
    if (!cavityTurnedWrong) {
      for (int f = cavity; f < cavity + 6; ++f) {
        model.TurnOver(f);
      }
    }
    const KELFeaPartOrientation part = KELFeaCheckOrientation(model.query)[0];
    EXPECT_TRUE(part.closed);
    EXPECT_NEAR(part.volume, cavityTurnedWrong ? 28.0 : 26.0, 1e-9);
    std::map<int, std::vector<int32_t>> expected;
    if (cavityTurnedWrong) {
      for (int f = cavity; f < cavity + 6; ++f) {
        expected[f] = All(*model.meshes[f]);
      }
    }
    EXPECT_EQ(Inverted(part), expected);
  }
}

TEST_F(GeometryOrientation, OpenPartsAreNotJudged) {
  // A box without its top, and a single sheet: no inside to speak of, whichever way they turn.
  Model model;
  std::vector<Mesh> box = Box({0, 0, 0}, {1, 1, 1}, 2);
  box.pop_back();
  model.Add(1, std::move(box));
  model.TurnOver(2);
  model.Add(2, {Grid({0, 0, 5}, {1, 0, 0}, {0, 1, 0}, 2)});
  model.query.surfaces.push_back({3, nullptr});  // no mesh: no part
  const std::vector<KELFeaPartOrientation> report = KELFeaCheckOrientation(model.query);
  ASSERT_EQ(report.size(), 2u);
  for (const KELFeaPartOrientation& part : report) {
    EXPECT_FALSE(part.closed);
    EXPECT_FALSE(part.InsideOut());
    EXPECT_EQ(part.volume, 0.0);
    EXPECT_TRUE(Inverted(part).empty());
  }
  EXPECT_EQ(report[1].part, 2);
}

TEST_F(GeometryOrientation, AFragmentWhoseSharedFaceIsTurnedFindsItsContactsOnceFixed) {
  // A bar exported as three fragments, each closed, touching across the faces they share; in
  // the middle fragment both shared faces point into it.
  Model model;
  const int left = model.Add(1, Box({0, 0, 0}, {1, 1, 1}, 2));
  const int middle = model.Add(2, Box({1, 0, 0}, {2, 1, 1}, 3));
  const int right = model.Add(3, Box({2, 0, 0}, {3, 1, 1}, 2));
  model.TurnOver(middle + 0);  // -x
  model.TurnOver(middle + 1);  // +x
  auto pairs = [&] {
    std::vector<std::pair<int, int>> found;
    for (const KELFeaSurfacePairFound& p : KELFeaFindSurfacePairs(model.query)) {
      found.push_back({std::min(p.master, p.slave), std::max(p.master, p.slave)});
    }
    return found;
  };
  EXPECT_TRUE(pairs().empty());
  const std::vector<KELFeaPartOrientation> report = KELFeaCheckOrientation(model.query);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_TRUE(Inverted(report[0]).empty());
  EXPECT_EQ(Inverted(report[1]),
            (std::map<int, std::vector<int32_t>>{{middle, All(*model.meshes[middle])},
                                                 {middle + 1, All(*model.meshes[middle + 1])}}));
  EXPECT_TRUE(Inverted(report[2]).empty());
  std::vector<KELFeaTriangleMesh*> meshes = model.Meshes();
  EXPECT_EQ(KELFeaFixOrientation(report, meshes), 2);
  EXPECT_EQ(pairs(),
            (std::vector<std::pair<int, int>>{{left + 1, middle + 0}, {middle + 1, right + 0}}));
}

}  // namespace
