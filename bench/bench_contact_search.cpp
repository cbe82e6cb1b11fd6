// The geometric contact search on generated bolted assemblies: stacks of plates with holes and
// the bolts through them, every part meshed at its own density (non-matching meshes), some
// interfaces touching, some within the clearance, some just outside it. The tree search is set
// beside the all-pairs search of simple pre-processors and a box sweep, all three on the same
// exact narrow phase. The production trees are also set beside the same tree against tree search
// on the ray-tracing kernels' collider.
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <CGAL/box_intersection_d.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

#include "KELFeaSurfacePairSearch.h"
#include "geometry/KELFeaBroadPhase.h"

namespace {

using Mesh = KELFeaTriangleMesh;

struct Point {
  double x, y, z;
};

class MeshWriter {
 public:
  explicit MeshWriter(Mesh& ioMesh) : mesh_(ioMesh) {}
  int32_t Vertex(Point p) {
    mesh_.vertices.insert(mesh_.vertices.end(), {p.x, p.y, p.z});
    return mesh_.VertexCount() - 1;
  }
  // A quad a b c d counter-clockwise seen from outside, as two triangles; iFlip turns it over.
  void Quad(int32_t a, int32_t b, int32_t c, int32_t d, bool iFlip) {
    if (iFlip) {
      mesh_.triangles.insert(mesh_.triangles.end(), {a, c, b, a, d, c});
    } else {
      mesh_.triangles.insert(mesh_.triangles.end(), {a, b, c, a, c, d});
    }
  }

 private:
  Mesh& mesh_;
};

// A square cell of side iPitch around a hole of radius iRadius at height iZ: iAround segments
// round the hole (a multiple of 8, so that the cell's corners are vertices), iRings rings out to
// the square. Normal +z unless iDown.
void HoleCell(Mesh& ioMesh, double cx, double cy, double iZ, double iPitch, double iRadius,
              int iAround, int iRings, bool iDown) {
  MeshWriter w(ioMesh);
  std::vector<int32_t> index((iRings + 1) * iAround);
  for (int k = 0; k < iAround; ++k) {
    const double a = 2.0 * std::numbers::pi * k / iAround;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const double toSquare = 0.5 * iPitch / std::max(std::abs(c), std::abs(s));
    for (int m = 0; m <= iRings; ++m) {
      const double r = iRadius + (toSquare - iRadius) * m / iRings;
      index[m * iAround + k] = w.Vertex({cx + r * c, cy + r * s, iZ});
    }
  }
  for (int m = 0; m < iRings; ++m) {
    for (int k = 0; k < iAround; ++k) {
      const int k1 = (k + 1) % iAround;
      // Outward along the radius, then round: counter-clockwise seen from above.
      w.Quad(index[m * iAround + k], index[(m + 1) * iAround + k], index[(m + 1) * iAround + k1],
             index[m * iAround + k1], iDown);
    }
  }
}

// A cylinder wall about (cx, cy) from z0 to z1; normals away from the axis unless iInward.
Mesh Tube(double cx, double cy, double iRadius, double z0, double z1, int iAround, int iAlong,
          bool iInward) {
  Mesh mesh;
  MeshWriter w(mesh);
  for (int j = 0; j <= iAlong; ++j) {
    for (int k = 0; k < iAround; ++k) {
      const double a = 2.0 * std::numbers::pi * k / iAround;
      w.Vertex(
          {cx + iRadius * std::cos(a), cy + iRadius * std::sin(a), z0 + (z1 - z0) * j / iAlong});
    }
  }
  for (int j = 0; j < iAlong; ++j) {
    for (int k = 0; k < iAround; ++k) {
      const int k1 = (k + 1) % iAround;
      w.Quad(j * iAround + k, j * iAround + k1, (j + 1) * iAround + k1, (j + 1) * iAround + k,
             iInward);
    }
  }
  return mesh;
}

// A flat ring at height iZ between two radii; normal +z unless iDown.
Mesh Ring(double cx, double cy, double iInner, double iOuter, double iZ, int iAround, int iRings,
          bool iDown) {
  Mesh mesh;
  MeshWriter w(mesh);
  for (int m = 0; m <= iRings; ++m) {
    for (int k = 0; k < iAround; ++k) {
      const double a = 2.0 * std::numbers::pi * k / iAround;
      const double r = iInner + (iOuter - iInner) * m / iRings;
      w.Vertex({cx + r * std::cos(a), cy + r * std::sin(a), iZ});
    }
  }
  for (int m = 0; m < iRings; ++m) {
    for (int k = 0; k < iAround; ++k) {
      const int k1 = (k + 1) % iAround;
      w.Quad(m * iAround + k, (m + 1) * iAround + k, (m + 1) * iAround + k1, m * iAround + k1,
             iDown);
    }
  }
  return mesh;
}

// The four sides of a box, as one surface, n x n each.
Mesh Sides(double x0, double y0, double x1, double y1, double z0, double z1, int n) {
  Mesh mesh;
  MeshWriter w(mesh);
  const Point corners[4] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
  for (int side = 0; side < 4; ++side) {
    const Point a = corners[side];
    const Point b = corners[(side + 1) % 4];
    const int32_t first = mesh.VertexCount();
    for (int j = 0; j <= n; ++j) {
      for (int i = 0; i <= n; ++i) {
        w.Vertex({a.x + (b.x - a.x) * i / n, a.y + (b.y - a.y) * i / n, z0 + (z1 - z0) * j / n});
      }
    }
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        const int32_t p = first + j * (n + 1) + i;
        w.Quad(p, p + 1, p + n + 2, p + n + 1, false);
      }
    }
  }
  return mesh;
}

struct Model {
  std::vector<std::unique_ptr<Mesh>> meshes;
  KELFeaSurfacePairQuery query;
  int64_t triangles = 0;
  int parts = 0;

  void Add(int iPart, Mesh iMesh) {
    triangles += iMesh.TriangleCount();
    meshes.push_back(std::make_unique<Mesh>(std::move(iMesh)));
    query.surfaces.push_back({iPart, meshes.back().get()});
  }
};

// iStacksX x iStacksY stacks of three plates 100 x 100 x 10 with 3 x 3 bolt holes each; iDensity
// sets how finely everything is meshed. Stacks differ in how their plates meet: touching, 0.0006
// apart (within the clearance) or 0.003 apart (outside it); every other bolt sits within the
// clearance of its hole, the others are 0.05 undersized; heads and nuts touch the plates.
std::unique_ptr<Model> Assembly(int iStacksX, int iStacksY, int iDensity) {
  auto model = std::make_unique<Model>();
  const double width = 100.0;
  const double thickness = 10.0;
  const int holes = 3;
  const double pitch = width / holes;
  const double radius = 0.25 * pitch;
  const double headRadius = 0.45 * pitch;
  const double head = 6.0;
  const double plateGaps[3] = {0.0, 0.0006, 0.003};
  for (int sx = 0; sx < iStacksX; ++sx) {
    for (int sy = 0; sy < iStacksY; ++sy) {
      const double x0 = sx * (width + 5.0);
      const double y0 = sy * (width + 5.0);
      const double gap = plateGaps[(sx + sy) % 3];
      double z = 0.0;
      for (int plate = 0; plate < 3; ++plate) {
        const int part = model->parts++;
        // Neighbouring plates are meshed differently, so their meshes never match.
        const int around = 8 * (iDensity + plate);
        const int rings = iDensity + 2 * plate;
        Mesh top;
        Mesh bottom;
        for (int i = 0; i < holes; ++i) {
          for (int j = 0; j < holes; ++j) {
            const double cx = x0 + (i + 0.5) * pitch;
            const double cy = y0 + (j + 0.5) * pitch;
            HoleCell(top, cx, cy, z + thickness, pitch, radius, around, rings, false);
            HoleCell(bottom, cx, cy, z, pitch, radius, around, rings, true);
            model->Add(part,
                       Tube(cx, cy, radius, z, z + thickness, around, iDensity + plate, true));
          }
        }
        model->Add(part, std::move(top));
        model->Add(part, std::move(bottom));
        model->Add(part, Sides(x0, y0, x0 + width, y0 + width, z, z + thickness, iDensity));
        z += thickness + gap;
      }
      const double stackTop = z - gap;
      for (int i = 0; i < holes; ++i) {
        for (int j = 0; j < holes; ++j) {
          const int part = model->parts++;
          const double cx = x0 + (i + 0.5) * pitch;
          const double cy = y0 + (j + 0.5) * pitch;
          const double shank = radius - (((i + j) % 2 == 0) ? 0.0003 : 0.05);
          const int around = 8 * iDensity + 4;
          model->Add(part,
                     Tube(cx, cy, shank, -head, stackTop + head, around, 4 * iDensity, false));
          model->Add(part, Ring(cx, cy, shank, headRadius, stackTop, around, iDensity, true));
          model->Add(part, Ring(cx, cy, shank, headRadius, stackTop + head, around, 1, false));
          model->Add(part, Tube(cx, cy, headRadius, stackTop, stackTop + head, around, 2, false));
          model->Add(part, Ring(cx, cy, shank, headRadius, 0.0, around, iDensity, false));
          model->Add(part, Ring(cx, cy, shank, headRadius, -head, around, 1, true));
          model->Add(part, Tube(cx, cy, headRadius, -head, 0.0, around, 2, false));
        }
      }
    }
  }
  return model;
}

// iStacks stacks of four thin plates, 0.5, 0.3, 0.5 and 0.3 thick, 100 x 100, touching, each
// face meshed iCells x iCells (a little differently per plate, so that no meshes match). With a
// clearance of 1 every face lies within it of the faces of the two plates beyond its neighbour,
// which the plates between hide: the case the hiding exists for, and its worst, since every
// triangle pair of the stack has to be looked at again.
std::unique_ptr<Model> ThinStacks(int iStacks, int iCells) {
  auto model = std::make_unique<Model>();
  const double thickness[4] = {0.5, 0.3, 0.5, 0.3};
  for (int s = 0; s < iStacks; ++s) {
    const double x0 = s * 105.0;
    double z = 0.0;
    for (int plate = 0; plate < 4; ++plate) {
      const int part = model->parts++;
      const int n = iCells - 3 * plate;
      const double z1 = z + thickness[plate];
      for (const bool top : {false, true}) {
        Mesh face;
        MeshWriter w(face);
        const double h = top ? z1 : z;
        for (int j = 0; j <= n; ++j) {
          for (int i = 0; i <= n; ++i) {
            w.Vertex({x0 + 100.0 * i / n, 100.0 * j / n, h});
          }
        }
        for (int j = 0; j < n; ++j) {
          for (int i = 0; i < n; ++i) {
            const int32_t p = j * (n + 1) + i;
            w.Quad(p, p + 1, p + n + 2, p + n + 1, !top);
          }
        }
        model->Add(part, std::move(face));
      }
      model->Add(part, Sides(x0, 0.0, x0 + 100.0, 100.0, z, z1, 4));
      z = z1;
    }
  }
  model->query.clearance = 1.0;
  return model;
}

// The assemblies of the table, by nominal size (triangles); the triangle counter gives the exact
// count. From 100,000 on the mesh density stays the same and only the number of stacks grows, so
// that a tenfold model is ten times the same kind of assembly.
struct Size {
  int64_t nominal;
  int stacksX;
  int stacksY;
  int density;
};
const Size kSizes[] = {{10'000, 1, 1, 1},      // 10,968 triangles
                       {100'000, 1, 1, 6},     // 111,168
                       {300'000, 1, 3, 6},     // 333,504
                       {1'000'000, 2, 5, 6},   // 1,111,680
                       {2'000'000, 3, 6, 6}};  // 2,001,024

const Model& AssemblyOfSize(int64_t iNominal) {
  static std::map<int64_t, std::unique_ptr<Model>> cache;
  auto& slot = cache[iNominal];
  if (!slot) {
    for (const Size& s : kSizes) {
      if (s.nominal == iNominal) {
        slot = Assembly(s.stacksX, s.stacksY, s.density);
      }
    }
  }
  return *slot;
}

// The thin stacks by nominal size: 100,000 and 1,000,000 triangles.
const Model& ThinStacksOfSize(int64_t iNominal) {
  static std::map<int64_t, std::unique_ptr<Model>> cache;
  auto& slot = cache[iNominal];
  if (!slot) {
    slot = iNominal < 1'000'000 ? ThinStacks(1, 81) : ThinStacks(6, 106);
  }
  return *slot;
}

// The sweep and the all-pairs search hand over their pairs once found, in parallel batches, so
// that the narrow phase runs on every core for them as it does for the trees.
void ConsumeInParallel(const std::vector<KELFeaBoxPair>& iPairs, KELFeaBoxPairSink& ioSink) {
  tbb::parallel_for(tbb::blocked_range<size_t>(0, iPairs.size(), 256),
                    [&](const tbb::blocked_range<size_t>& r) {
                      ioSink.Consume({iPairs.data() + r.begin(), r.size()});
                    });
}

// Pairs of boxes of different groups, all of them tested, on one thread: what a simple
// pre-processor does.
class AllPairsBroadPhase final : public KELFeaBroadPhase {
 public:
  HRESULT FindOverlaps(const KELFeaBoxGroups& iBoxes, KELFeaBoxPairSink& ioSink) override {
    std::vector<KELFeaBoxPair> pairs;
    const size_t groups = iBoxes.groupStart.size() - 1;
    for (size_t g = 0; g + 1 < groups; ++g) {
      for (uint32_t i = iBoxes.groupStart[g]; i < iBoxes.groupStart[g + 1]; ++i) {
        const KELFeaBox& a = iBoxes.boxes[i];
        for (uint32_t j = iBoxes.groupStart[g + 1]; j < iBoxes.groupStart.back(); ++j) {
          const KELFeaBox& b = iBoxes.boxes[j];
          if (a.lower[0] <= b.upper[0] && b.lower[0] <= a.upper[0] && a.lower[1] <= b.upper[1] &&
              b.lower[1] <= a.upper[1] && a.lower[2] <= b.upper[2] && b.lower[2] <= a.upper[2]) {
            pairs.push_back({i, j});
          }
        }
      }
    }
    ConsumeInParallel(pairs, ioSink);
    return S_OK;
  }
};

struct SweepBox {
  using NT = float;
  using ID = std::size_t;
  float lower[3];
  float upper[3];
  uint32_t index;
  static int dimension() { return 3; }
  float min_coord(int d) const { return lower[d]; }
  float max_coord(int d) const { return upper[d]; }
  std::size_t id() const { return index; }
};

// The segment-tree sweep over all boxes at once, pairs within a group dropped in its callback.
template <class ConcurrencyTag>
class SweepBroadPhase final : public KELFeaBroadPhase {
 public:
  HRESULT FindOverlaps(const KELFeaBoxGroups& iBoxes, KELFeaBoxPairSink& ioSink) override {
    std::vector<uint32_t> groupOf(iBoxes.boxes.size());
    std::vector<SweepBox> boxes(iBoxes.boxes.size());
    for (size_t g = 0; g + 1 < iBoxes.groupStart.size(); ++g) {
      for (uint32_t i = iBoxes.groupStart[g]; i < iBoxes.groupStart[g + 1]; ++i) {
        groupOf[i] = static_cast<uint32_t>(g);
        const KELFeaBox& b = iBoxes.boxes[i];
        boxes[i] = {{b.lower[0], b.lower[1], b.lower[2]}, {b.upper[0], b.upper[1], b.upper[2]}, i};
      }
    }
    tbb::enumerable_thread_specific<std::vector<KELFeaBoxPair>> found;
    CGAL::box_self_intersection_d<ConcurrencyTag>(boxes.begin(), boxes.end(),
                                                  [&](const SweepBox& a, const SweepBox& b) {
                                                    if (groupOf[a.index] != groupOf[b.index]) {
                                                      found.local().push_back({a.index, b.index});
                                                    }
                                                  });
    std::vector<KELFeaBoxPair> pairs;
    for (const auto& part : found) {
      pairs.insert(pairs.end(), part.begin(), part.end());
    }
    ConsumeInParallel(pairs, ioSink);
    return S_OK;
  }
};

enum class Strategy { Tree, Collider, Sweep, ParallelSweep, AllPairs };

std::unique_ptr<KELFeaBroadPhase> BroadPhaseFor(Strategy iStrategy) {
  switch (iStrategy) {
    case Strategy::Sweep:
      return std::make_unique<SweepBroadPhase<CGAL::Sequential_tag>>();
    case Strategy::ParallelSweep:
      return std::make_unique<SweepBroadPhase<CGAL::Parallel_tag>>();
    case Strategy::AllPairs:
      return std::make_unique<AllPairsBroadPhase>();
    case Strategy::Collider:
      return KELFeaCreateEmbreeBroadPhase();
    case Strategy::Tree:
      break;
  }
  return nullptr;  // the search's own trees
}

// Every strategy must find the same pairs as the trees; a benchmark of a wrong answer is no use.
void CheckAgainstTrees(const Model& iModel, const std::vector<KELFeaSurfacePairFound>& iFound) {
  std::vector<KELFeaSurfacePairFound> reference;
  KELFeaSearchSurfacePairs(iModel.query, nullptr, reference);
  bool same = reference.size() == iFound.size();
  for (size_t i = 0; same && i < iFound.size(); ++i) {
    same = reference[i].master == iFound[i].master && reference[i].slave == iFound[i].slave &&
           reference[i].gap == iFound[i].gap && reference[i].area == iFound[i].area;
  }
  if (!same) {
    std::fprintf(stderr, "bench_contact_search: strategies disagree\n");
    std::abort();
  }
}

void Report(benchmark::State& state, const Model& iModel,
            const std::vector<KELFeaSurfacePairFound>& iFound,
            const KELFeaSurfacePairStatistics& iStatistics) {
  state.counters["triangles"] = static_cast<double>(iModel.triangles);
  state.counters["parts"] = iModel.parts;
  state.counters["box_pairs"] = static_cast<double>(iStatistics.boxPairs);
  state.counters["contact_pairs"] = static_cast<double>(iStatistics.contactPairs);
  state.counters["hidden_pairs"] = static_cast<double>(iStatistics.hiddenPairs);
  state.counters["candidates"] = static_cast<double>(iFound.size());
  state.counters["threads"] = tbb::this_task_arena::max_concurrency();
}

void Search(benchmark::State& state, Strategy iStrategy) {
  const Model& model = AssemblyOfSize(state.range(0));
  std::unique_ptr<KELFeaBroadPhase> broadPhase = BroadPhaseFor(iStrategy);
  std::vector<KELFeaSurfacePairFound> found;
  KELFeaSurfacePairStatistics statistics;
  for (auto _ : state) {
    const HRESULT hr = KELFeaSearchSurfacePairs(model.query, broadPhase.get(), found, &statistics);
    if (FAILED(hr)) {
      state.SkipWithError("search failed");
      return;
    }
    benchmark::DoNotOptimize(found.data());
  }
  if (iStrategy != Strategy::Tree) {
    CheckAgainstTrees(model, found);
  }
  Report(state, model, found, statistics);
}

// The production search on the thin stacks.
void ThinStack(benchmark::State& state) {
  const Model& model = ThinStacksOfSize(state.range(0));
  std::vector<KELFeaSurfacePairFound> found;
  KELFeaSurfacePairStatistics statistics;
  for (auto _ : state) {
    if (FAILED(KELFeaSearchSurfacePairs(model.query, nullptr, found, &statistics))) {
      state.SkipWithError("search failed");
      return;
    }
    benchmark::DoNotOptimize(found.data());
  }
  Report(state, model, found, statistics);
}

void SizesUpTo(benchmark::internal::Benchmark* b, int64_t iLargest) {
  for (const Size& s : kSizes) {
    if (s.nominal <= iLargest) {
      b->Arg(s.nominal);
    }
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK_CAPTURE(Search, Tree, Strategy::Tree)->Apply([](auto* b) { SizesUpTo(b, 2'000'000); });
BENCHMARK_CAPTURE(Search, Collider, Strategy::Collider)->Apply([](auto* b) {
  SizesUpTo(b, 2'000'000);
});
BENCHMARK_CAPTURE(Search, Sweep, Strategy::Sweep)->Apply([](auto* b) { SizesUpTo(b, 2'000'000); });
BENCHMARK_CAPTURE(Search, ParallelSweep, Strategy::ParallelSweep)->Apply([](auto* b) {
  SizesUpTo(b, 2'000'000);
});
// Quadratic: only the sizes where it finishes in reasonable time.
BENCHMARK_CAPTURE(Search, AllPairs, Strategy::AllPairs)->Apply([](auto* b) {
  SizesUpTo(b, 100'000);
  b->Iterations(1);
});

BENCHMARK(ThinStack)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
