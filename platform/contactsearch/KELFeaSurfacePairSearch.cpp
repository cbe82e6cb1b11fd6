// The geometric contact search: triangles of all surfaces boxed and handed to a broad phase that
// pairs boxes of different parts, each box pair tested exactly by the narrow phase, the triangle
// pairs that pass gathered into one candidate per surface pair.
#include "KELFeaSurfacePairSearch.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include "geometry/KELFeaBroadPhase.h"
#include "geometry/KELFeaNarrowPhase.h"

namespace {

// Triangles are prepared in blocks of this many, so that one huge surface spreads over all
// threads and the compaction of the valid ones stays a prefix sum over blocks.
constexpr int32_t kBlockSize = 4096;
// Box padding beyond half the clearance, relative to the largest coordinate of the model: covers
// the rounding of the double-precision distance at model scale.
constexpr double kRoundingPadding = 1e-9;

struct SurfaceEntry {
  int index = 0;  // in the query
  uint32_t group = 0;
  const KELFeaTriangleMesh* mesh = nullptr;
  double area = 0.0;
  int64_t triangles = 0;
};

struct Block {
  uint32_t entry = 0;
  int32_t begin = 0;
  int32_t end = 0;
  uint32_t valid = 0;
  uint32_t rawStart = 0;  // where its triangles are written first
  uint32_t firstOut = 0;  // where its valid triangles end up
  int64_t skipped = 0;
  double scale = 0.0;
  double area = 0.0;
};

// What the narrow phase needs of a triangle besides its corners. Plain data without initialisers:
// millions are written in parallel and zeroing them first would be a serial pass.
struct TriangleRecord {
  uint32_t entry;
  int32_t triangle;
  double normal[3];
  double area;
};

enum class TriangleState { Invalid, Degenerate, Valid };

TriangleState LoadTriangle(const KELFeaTriangleMesh& iMesh, int32_t iTriangle,
                           KELFeaTriangle3& oTriangle) {
  const int32_t vertexCount = iMesh.VertexCount();
  for (int k = 0; k < 3; ++k) {
    const int32_t v = iMesh.triangles[3 * static_cast<size_t>(iTriangle) + k];
    if (v < 0 || v >= vertexCount) {
      return TriangleState::Invalid;
    }
    const double* p = &iMesh.vertices[3 * static_cast<size_t>(v)];
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      return TriangleState::Invalid;
    }
    oTriangle[k] = {p[0], p[1], p[2]};
  }
  return TriangleState::Valid;
}

// Only used on triangles that LoadTriangle accepted.
KELFeaTriangle3 TriangleAt(const KELFeaTriangleMesh& iMesh, int32_t iTriangle) {
  KELFeaTriangle3 t;
  const int32_t* corners = &iMesh.triangles[3 * static_cast<size_t>(iTriangle)];
  for (int k = 0; k < 3; ++k) {
    const double* p = &iMesh.vertices[3 * static_cast<size_t>(corners[k])];
    t[k] = {p[0], p[1], p[2]};
  }
  return t;
}

float RoundDown(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) {
    f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  }
  return f;
}

float RoundUp(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) {
    f = std::nextafter(f, std::numeric_limits<float>::infinity());
  }
  return f;
}

KELFeaBox PaddedBox(const KELFeaTriangle3& iT, double iPadding) {
  KELFeaBox box;
  const double lower[3] = {std::min({iT[0].x, iT[1].x, iT[2].x}),
                           std::min({iT[0].y, iT[1].y, iT[2].y}),
                           std::min({iT[0].z, iT[1].z, iT[2].z})};
  const double upper[3] = {std::max({iT[0].x, iT[1].x, iT[2].x}),
                           std::max({iT[0].y, iT[1].y, iT[2].y}),
                           std::max({iT[0].z, iT[1].z, iT[2].z})};
  for (int k = 0; k < 3; ++k) {
    box.lower[k] = RoundDown(lower[k] - iPadding);
    box.upper[k] = RoundUp(upper[k] + iPadding);
  }
  return box;
}

// The master of a pair is the surface with the larger area; between surfaces of equal area
// (within rounding) the coarser mesh, then the first in the query.
bool FirstIsMaster(const SurfaceEntry& iA, const SurfaceEntry& iB) {
  const double larger = std::max(iA.area, iB.area);
  if (std::abs(iA.area - iB.area) > 1e-9 * larger) {
    return iA.area > iB.area;
  }
  if (iA.triangles != iB.triangles) {
    return iA.triangles < iB.triangles;
  }
  return iA.index < iB.index;
}

uint64_t PairKey(uint32_t iMaster, uint32_t iSlave) {
  return (static_cast<uint64_t>(iMaster) << 32) | iSlave;
}

// What one thread of the narrow phase found: the slave triangles that take part, each with the
// master surface it touches (slave triangle in the high half, master entry in the low half, so
// that one sort orders and deduplicates them), and the smallest gap of each surface pair.
struct NarrowFindings {
  std::vector<uint64_t> slaveTriangles;
  std::unordered_map<uint64_t, double> gaps;
  uint64_t lastPair = ~uint64_t{0};
  double* lastGap = nullptr;
  int64_t boxPairs = 0;
};

class Search;

class NarrowPhase final : public KELFeaBoxPairSink {
 public:
  explicit NarrowPhase(const Search& iSearch) : search_(iSearch) {}
  void Consume(std::span<const KELFeaBoxPair> iPairs) override;
  tbb::enumerable_thread_specific<NarrowFindings> findings;

 private:
  const Search& search_;
};

class Search {
 public:
  Search(const KELFeaSurfacePairQuery& iQuery, KELFeaSurfacePairStatistics& ioStatistics)
      : query_(iQuery), statistics_(ioStatistics) {}

  HRESULT Run(KELFeaBroadPhase& iBroadPhase, std::vector<KELFeaSurfacePairFound>& oPairs);
  void Test(KELFeaBoxPair iPair, NarrowFindings& ioFindings) const;

 private:
  void Progress(double iFraction) const {
    if (query_.progress) {
      query_.progress(iFraction);
    }
  }
  bool CollectSurfaces();
  void PrepareTriangles();
  void Gather(NarrowPhase& ioNarrow, std::vector<KELFeaSurfacePairFound>& oPairs) const;

  const KELFeaSurfacePairQuery& query_;
  KELFeaSurfacePairStatistics& statistics_;
  KELFeaContactCriteria criteria_;
  std::vector<SurfaceEntry> entries_;  // by group, then query index
  std::vector<uint32_t> groupStart_;
  // One of each per valid triangle, entry after entry.
  size_t count_ = 0;
  std::unique_ptr<KELFeaBox[]> boxes_;
  std::unique_ptr<TriangleRecord[]> records_;
};

void NarrowPhase::Consume(std::span<const KELFeaBoxPair> iPairs) {
  NarrowFindings& local = findings.local();
  local.boxPairs += static_cast<int64_t>(iPairs.size());
  for (const KELFeaBoxPair& pair : iPairs) {
    search_.Test(pair, local);
  }
}

void Search::Test(KELFeaBoxPair iPair, NarrowFindings& ioFindings) const {
  uint32_t i = iPair.first;
  uint32_t j = iPair.second;
  if (i >= count_ || j >= count_) {
    return;
  }
  // The triangle of the lower group goes first whatever order the broad phase reported, so
  // that every broad phase gives the same verdicts, to the last bit.
  if (records_[j].entry < records_[i].entry) {
    std::swap(i, j);
  }
  const TriangleRecord& ri = records_[i];
  const TriangleRecord& rj = records_[j];
  const SurfaceEntry& a = entries_[ri.entry];
  const SurfaceEntry& b = entries_[rj.entry];
  if (a.group == b.group) {
    return;
  }
  // Pairs that do not face each other are the cheapest to reject: their corners stay unread.
  if (!(ri.normal[0] * rj.normal[0] + ri.normal[1] * rj.normal[1] + ri.normal[2] * rj.normal[2] <=
        criteria_.maxNormalDot)) {
    return;
  }
  double gap = 0.0;
  if (!KELFeaTrianglesInContact(TriangleAt(*a.mesh, ri.triangle),
                                {ri.normal[0], ri.normal[1], ri.normal[2]},
                                TriangleAt(*b.mesh, rj.triangle),
                                {rj.normal[0], rj.normal[1], rj.normal[2]}, criteria_, gap)) {
    return;
  }
  const bool aIsMaster = FirstIsMaster(a, b);
  const uint32_t masterEntry = aIsMaster ? ri.entry : rj.entry;
  const uint32_t slaveEntry = aIsMaster ? rj.entry : ri.entry;
  const uint32_t slaveTriangle = aIsMaster ? j : i;
  ioFindings.slaveTriangles.push_back((static_cast<uint64_t>(slaveTriangle) << 32) | masterEntry);
  const uint64_t key = PairKey(masterEntry, slaveEntry);
  if (key != ioFindings.lastPair) {
    ioFindings.lastGap =
        &ioFindings.gaps.try_emplace(key, std::numeric_limits<double>::infinity()).first->second;
    ioFindings.lastPair = key;
  }
  *ioFindings.lastGap = std::min(*ioFindings.lastGap, gap);
}

bool Search::CollectSurfaces() {
  int64_t total = 0;
  for (size_t i = 0; i < query_.surfaces.size(); ++i) {
    const KELFeaSurfacePairQuery::Surface& surface = query_.surfaces[i];
    if (!surface.mesh || surface.mesh->TriangleCount() == 0) {
      continue;
    }
    SurfaceEntry entry;
    entry.index = static_cast<int>(i);
    entry.mesh = surface.mesh;
    entries_.push_back(entry);
    total += surface.mesh->TriangleCount();
  }
  if (total >= std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  // Parts become dense groups in the order of their identifiers.
  std::sort(entries_.begin(), entries_.end(), [&](const SurfaceEntry& a, const SurfaceEntry& b) {
    const int pa = query_.surfaces[a.index].part;
    const int pb = query_.surfaces[b.index].part;
    return pa < pb || (pa == pb && a.index < b.index);
  });
  uint32_t group = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (i > 0 &&
        query_.surfaces[entries_[i].index].part != query_.surfaces[entries_[i - 1].index].part) {
      ++group;
    }
    entries_[i].group = group;
  }
  return true;
}

void Search::PrepareTriangles() {
  std::vector<Block> blocks;
  uint32_t raw = 0;
  for (uint32_t e = 0; e < entries_.size(); ++e) {
    const int32_t count = entries_[e].mesh->TriangleCount();
    for (int32_t begin = 0; begin < count; begin += kBlockSize) {
      Block block;
      block.entry = e;
      block.begin = begin;
      block.end = std::min(count, begin + kBlockSize);
      block.rawStart = raw;
      raw += static_cast<uint32_t>(block.end - begin);
      blocks.push_back(block);
    }
  }
  // One pass over the triangles, each written at its raw position; a triangle that takes no
  // part is marked by an entry past the end and squeezed out afterwards, which real meshes
  // rarely need.
  const uint32_t dropped = static_cast<uint32_t>(entries_.size());
  auto boxes = std::make_unique_for_overwrite<KELFeaBox[]>(raw);
  auto records = std::make_unique_for_overwrite<TriangleRecord[]>(raw);
  tbb::parallel_for(size_t{0}, blocks.size(), [&](size_t b) {
    Block& block = blocks[b];
    const KELFeaTriangleMesh& mesh = *entries_[block.entry].mesh;
    uint32_t out = block.rawStart;
    for (int32_t t = block.begin; t < block.end; ++t, ++out) {
      TriangleRecord& record = records[out];
      record.entry = dropped;
      KELFeaTriangle3 triangle;
      if (LoadTriangle(mesh, t, triangle) != TriangleState::Valid) {
        ++block.skipped;
        continue;
      }
      KELFeaVec3 normal;
      double area = 0.0;
      if (!KELFeaTriangleNormal(triangle, normal, area)) {
        continue;
      }
      ++block.valid;
      for (const KELFeaVec3& p : triangle) {
        block.scale = std::max({block.scale, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
      }
      record = {block.entry, t, {normal.x, normal.y, normal.z}, area};
      block.area += area;
      // Unpadded for now: the padding depends on the extent of the whole model.
      boxes[out] = PaddedBox(triangle, 0.0);
    }
  });
  double scale = 0.0;
  uint32_t valid = 0;
  for (const Block& block : blocks) {
    scale = std::max(scale, block.scale);
    valid += block.valid;
    statistics_.skippedTriangles += block.skipped;
    // Summed block by block in order, so that areas, and with them master and slave, do not
    // depend on the scheduling.
    entries_[block.entry].area += block.area;
    entries_[block.entry].triangles += block.valid;
  }
  statistics_.triangles = valid;
  if (valid != raw) {
    auto keptBoxes = std::make_unique_for_overwrite<KELFeaBox[]>(valid);
    auto keptRecords = std::make_unique_for_overwrite<TriangleRecord[]>(valid);
    uint32_t kept = 0;
    for (Block& block : blocks) {
      block.firstOut = kept;
      kept += block.valid;
    }
    tbb::parallel_for(size_t{0}, blocks.size(), [&](size_t b) {
      const Block& block = blocks[b];
      uint32_t out = block.firstOut;
      const uint32_t end = block.rawStart + static_cast<uint32_t>(block.end - block.begin);
      for (uint32_t k = block.rawStart; k < end; ++k) {
        if (records[k].entry != dropped) {
          keptBoxes[out] = boxes[k];
          keptRecords[out] = records[k];
          ++out;
        }
      }
    });
    boxes = std::move(keptBoxes);
    records = std::move(keptRecords);
  }
  count_ = valid;
  const double padding = 0.5 * query_.clearance + kRoundingPadding * scale;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count_, kBlockSize),
                    [&](const tbb::blocked_range<size_t>& r) {
                      for (size_t k = r.begin(); k != r.end(); ++k) {
                        for (int d = 0; d < 3; ++d) {
                          boxes[k].lower[d] = RoundDown(boxes[k].lower[d] - padding);
                          boxes[k].upper[d] = RoundUp(boxes[k].upper[d] + padding);
                        }
                      }
                    });
  boxes_ = std::move(boxes);
  records_ = std::move(records);
  groupStart_.clear();
  uint32_t position = 0;
  for (uint32_t e = 0; e < entries_.size(); ++e) {
    if (e == 0 || entries_[e].group != entries_[e - 1].group) {
      groupStart_.push_back(position);
    }
    position += static_cast<uint32_t>(entries_[e].triangles);
  }
  groupStart_.push_back(position);
}

void Search::Gather(NarrowPhase& ioNarrow, std::vector<KELFeaSurfacePairFound>& oPairs) const {
  size_t total = 0;
  for (const NarrowFindings& local : ioNarrow.findings) {
    total += local.slaveTriangles.size();
    statistics_.boxPairs += local.boxPairs;
  }
  std::vector<uint64_t> keys;
  keys.reserve(total);
  std::unordered_map<uint64_t, KELFeaSurfacePairFound> pairs;
  for (NarrowFindings& local : ioNarrow.findings) {
    keys.insert(keys.end(), local.slaveTriangles.begin(), local.slaveTriangles.end());
    std::vector<uint64_t>().swap(local.slaveTriangles);
    for (const auto& [key, gap] : local.gaps) {
      const auto [it, added] = pairs.try_emplace(key);
      if (added) {
        it->second.master = entries_[key >> 32].index;
        it->second.slave = entries_[key & 0xFFFFFFFFu].index;
        it->second.gap = gap;
      } else {
        it->second.gap = std::min(it->second.gap, gap);
      }
    }
  }
  statistics_.contactPairs = static_cast<int64_t>(total);
  tbb::parallel_sort(keys.begin(), keys.end());
  // Each slave triangle counts once per pair, however many master triangles it touches; the sum
  // runs in triangle order, the same in every run.
  uint64_t lastPair = ~uint64_t{0};
  KELFeaSurfacePairFound* current = nullptr;
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k > 0 && keys[k] == keys[k - 1]) {
      continue;
    }
    const uint32_t slaveTriangle = static_cast<uint32_t>(keys[k] >> 32);
    const uint32_t masterEntry = static_cast<uint32_t>(keys[k]);
    const uint64_t pairKey = PairKey(masterEntry, records_[slaveTriangle].entry);
    if (pairKey != lastPair) {
      current = &pairs.at(pairKey);
      lastPair = pairKey;
    }
    current->area += records_[slaveTriangle].area;
  }
  oPairs.reserve(pairs.size());
  for (const auto& [key, pair] : pairs) {
    oPairs.push_back(pair);
  }
  std::sort(oPairs.begin(), oPairs.end(),
            [](const KELFeaSurfacePairFound& a, const KELFeaSurfacePairFound& b) {
              return a.master < b.master || (a.master == b.master && a.slave < b.slave);
            });
}

HRESULT Search::Run(KELFeaBroadPhase& iBroadPhase, std::vector<KELFeaSurfacePairFound>& oPairs) {
  criteria_ = KELFeaMakeContactCriteria(query_.clearance, query_.minFacingAngle);
  Progress(0.0);
  if (!CollectSurfaces()) {
    return E_FAIL;  // more triangles than box indices can address
  }
  PrepareTriangles();
  Progress(0.2);
  NarrowPhase narrow(*this);
  if (groupStart_.size() > 2) {
    const HRESULT hr = iBroadPhase.FindOverlaps({{boxes_.get(), count_}, groupStart_}, narrow);
    if (FAILED(hr)) {
      return hr;
    }
  }
  Progress(0.9);
  Gather(narrow, oPairs);
  Progress(1.0);
  return statistics_.skippedTriangles > 0 ? S_FALSE : S_OK;
}

}  // namespace

HRESULT KELFeaSearchSurfacePairs(const KELFeaSurfacePairQuery& iQuery,
                                 KELFeaBroadPhase* ipBroadPhase,
                                 std::vector<KELFeaSurfacePairFound>& oPairs,
                                 KELFeaSurfacePairStatistics* oStatistics) {
  oPairs.clear();
  KELFeaSurfacePairStatistics statistics;
  if (!std::isfinite(iQuery.clearance) || iQuery.clearance < 0.0 ||
      !std::isfinite(iQuery.minFacingAngle)) {
    if (oStatistics) {
      *oStatistics = statistics;
    }
    return E_INVALIDARG;
  }
  HRESULT hr = S_OK;
  try {
    std::unique_ptr<KELFeaBroadPhase> own;
    if (!ipBroadPhase) {
      own = KELFeaCreateTreeBroadPhase();
      ipBroadPhase = own.get();
    }
    Search search(iQuery, statistics);
    hr = search.Run(*ipBroadPhase, oPairs);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    oPairs.clear();
  }
  if (oStatistics) {
    *oStatistics = statistics;
  }
  return hr;
}

std::vector<KELFeaSurfacePairFound> KELFeaFindSurfacePairs(const KELFeaSurfacePairQuery& iQuery) {
  std::vector<KELFeaSurfacePairFound> pairs;
  KELFeaSearchSurfacePairs(iQuery, nullptr, pairs);
  return pairs;
}
