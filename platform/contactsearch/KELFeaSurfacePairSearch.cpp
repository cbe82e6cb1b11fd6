// The geometric contact search: triangles of all surfaces boxed and handed to a broad phase that
// pairs boxes of different parts, each box pair tested exactly by the narrow phase, the triangle
// pairs that pass gathered into one candidate per surface pair, after what nearer surfaces hide
// has been taken off.
#include "KELFeaSurfacePairSearch.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <span>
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
// A corner whose normal (the mean of its triangles' normals) turns further than this from the
// triangle's own lies on an edge of the shape, not on a curve, and says nothing of faceting.
constexpr double kCreaseCosine = 0.8;
// The partner mark of a triangle in contact with triangles of more than one other surface.
constexpr uint32_t kManyPartners = ~uint32_t{0};

struct SurfaceEntry {
  int index = 0;  // in the query
  uint32_t group = 0;
  const KELFeaTriangleMesh* mesh = nullptr;
  double area = 0.0;
  int64_t triangles = 0;
  bool flat = true;   // all its normals alike: no faceting depth anywhere
  KELFeaVec3 normal;  // the first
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
  bool flat = true;
  bool any = false;
  KELFeaVec3 normal;  // of its first valid triangle
};

// Normals this close are alike (their angle is below a few times 1e-8).
constexpr double kAlikeNormals = 1.0 - 1e-15;

// What the narrow phase needs of a triangle besides its corners. Plain data without initialisers:
// millions are written in parallel and zeroing them first would be a serial pass.
struct TriangleRecord {
  uint32_t entry;
  int32_t triangle;
  double normal[3];
  double depth;  // faceting depth (KELFeaFacet::depth)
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

uint64_t PairKey(uint32_t iFirst, uint32_t iSecond) {
  return (static_cast<uint64_t>(iFirst) << 32) | iSecond;
}

uint32_t High(uint64_t iKey) {
  return static_cast<uint32_t>(iKey >> 32);
}

uint32_t Low(uint64_t iKey) {
  return static_cast<uint32_t>(iKey);
}

// A triangle pair in contact: its two triangles (the one of the lower entry in the high half),
// and in the top bit of the low half whether the two lie apart somewhere over their common area,
// the only pairs that anything can come between. Triangle numbers stay below 2^31.
constexpr uint32_t kApart = uint32_t{1} << 31;

uint64_t ContactKey(uint32_t iFirst, uint32_t iSecond, bool iApart) {
  return PairKey(iFirst, iApart ? iSecond | kApart : iSecond);
}

uint32_t First(uint64_t iContact) {
  return High(iContact);
}

uint32_t Second(uint64_t iContact) {
  return Low(iContact) & ~kApart;
}

bool Apart(uint64_t iContact) {
  return (Low(iContact) & kApart) != 0;
}

__extension__ typedef __int128 Int128;

// Areas are summed as integers of a fixed, tiny unit: integer sums do not depend on the order of
// the terms, so the area of a pair is the same to the last bit whatever the threads' schedule.
class AreaUnit {
 public:
  // iScale: the largest coordinate of the model. No common area of two triangles exceeds 3.5
  // times its square (an equilateral triangle across the diagonals of the model's bounding
  // cube), which makes less than 2^62 units: each term is a machine integer, and the 128-bit
  // sums hold 2^65 of the largest.
  explicit AreaUnit(double iScale)
      : perArea_(std::ldexp(1.0, 60) / std::max(iScale * iScale, 1e-300)) {}
  // Rounded to the nearest unit (areas are not negative).
  int64_t Of(double iArea) const { return static_cast<int64_t>(iArea * perArea_ + 0.5); }
  double Area(Int128 iUnits) const { return static_cast<double>(iUnits) / perArea_; }

 private:
  double perArea_;
};

// What the triangle pairs of one surface pair add up to.
struct PairSum {
  Int128 area = 0;
  double gap = std::numeric_limits<double>::infinity();
  int64_t contacts = 0;
  bool lost = false;   // some of its triangle pairs are hidden whole
  double depth = 0.0;  // the deepest overlap of solids over its triangle pairs
};

// What taking off hidden and back-to-back parts does to the common area of one triangle pair in
// contact (its key): the area before, and after each of the two cuts, which work on disjoint
// parts of it (where the two lie apart, and where they lie behind each other).
struct AreaChange {
  uint64_t contact = 0;
  double before = 0.0;
  double hidden = -1.0;  // the area less what nearer surfaces hide; negative: not looked at
  double solid = -1.0;   // the area less where the two lie back to back; negative: not looked at
  double depth = 0.0;    // the deepest overlap of solids that is left
};

// What one thread of the narrow phase found: every triangle pair in contact (the triangle of the
// lower entry in the high half), and the sums of each surface pair (keyed by its entries, the
// lower first).
struct NarrowFindings {
  std::vector<uint64_t> contacts;
  // Of them, those that lie behind each other somewhere deeper than faceting explains.
  std::vector<uint64_t> deep;
  std::unordered_map<uint64_t, PairSum> pairs;
  uint64_t lastPair = ~uint64_t{0};
  PairSum* lastSum = nullptr;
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

  HRESULT Run(KELFeaBroadPhase& iBroadPhase, std::vector<KELFeaSurfacePairFound>& oPairs,
              std::vector<KELFeaPairTriangles>* oTriangles);
  void Test(KELFeaBoxPair iPair, NarrowFindings& ioFindings) const;

 private:
  using PairSums = std::unordered_map<uint64_t, PairSum>;

  void Progress(double iFraction) const {
    if (query_.progress) {
      query_.progress(iFraction);
    }
  }
  bool CollectSurfaces();
  void PrepareTriangles();
  void EstimateFacetingDepths();
  KELFeaFacet FacetAt(uint32_t iRecord) const;
  void NotePartner(uint32_t iRecord, uint32_t iPartnerEntry) const;
  void Hide(NarrowPhase& ioNarrow, std::vector<AreaChange>& ioChanges);
  HRESULT SolidOverlaps(NarrowPhase& ioNarrow, KELFeaBroadPhase& iBroadPhase,
                        std::vector<AreaChange>& ioChanges);
  void Settle(NarrowPhase& ioNarrow, std::vector<AreaChange>& ioChanges, PairSums& ioPairs,
              std::vector<uint64_t>& oHidden);
  // Calls iVisit(contact, pair key, pair sum) for every triangle pair in contact that is not
  // hidden whole, from several threads at once.
  template <class Visit>
  void ForEachContact(NarrowPhase& ioNarrow, const PairSums& iPairs,
                      const std::vector<uint64_t>& iHidden, Visit&& iVisit) const;
  HRESULT Gather(NarrowPhase& ioNarrow, KELFeaBroadPhase& iBroadPhase,
                 std::vector<KELFeaSurfacePairFound>& oPairs,
                 std::vector<KELFeaPairTriangles>* oTriangles);

  const KELFeaSurfacePairQuery& query_;
  KELFeaSurfacePairStatistics& statistics_;
  KELFeaContactCriteria criteria_;
  std::vector<SurfaceEntry> entries_;  // by group, then query index
  std::vector<uint32_t> groupStart_;
  std::vector<uint32_t> entryStart_;  // first record of each entry, and one past the last
  double scale_ = 0.0;                // the largest coordinate of the model
  AreaUnit unit_{1.0};
  // One of each per valid triangle, entry after entry.
  size_t count_ = 0;
  std::unique_ptr<KELFeaBox[]> boxes_;
  std::unique_ptr<TriangleRecord[]> records_;
  // Per triangle: 0 while it touches nothing, the entry it touches plus one, or kManyPartners
  // once it touches more than one other surface; only such triangles can see one surface behind
  // another. Written concurrently by the narrow phase (through atomic_ref).
  std::unique_ptr<uint32_t[]> partners_;
  mutable std::atomic<bool> manyPartners_{false};
};

void NarrowPhase::Consume(std::span<const KELFeaBoxPair> iPairs) {
  NarrowFindings& local = findings.local();
  local.boxPairs += static_cast<int64_t>(iPairs.size());
  for (const KELFeaBoxPair& pair : iPairs) {
    search_.Test(pair, local);
  }
}

inline KELFeaFacet Search::FacetAt(uint32_t iRecord) const {
  const TriangleRecord& r = records_[iRecord];
  return {TriangleAt(*entries_[r.entry].mesh, r.triangle),
          {r.normal[0], r.normal[1], r.normal[2]},
          r.depth};
}

void Search::NotePartner(uint32_t iRecord, uint32_t iPartnerEntry) const {
  std::atomic_ref<uint32_t> slot(partners_[iRecord]);
  const uint32_t mark = iPartnerEntry + 1;
  uint32_t seen = slot.load(std::memory_order_relaxed);
  if (seen == mark || seen == kManyPartners) {
    return;
  }
  if (seen == 0 && slot.compare_exchange_strong(seen, mark, std::memory_order_relaxed)) {
    return;
  }
  if (seen != mark) {
    slot.store(kManyPartners, std::memory_order_relaxed);
    manyPartners_.store(true, std::memory_order_relaxed);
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
  KELFeaContactMeasure measure;
  if (!KELFeaTrianglesInContact(FacetAt(i), FacetAt(j), criteria_, measure)) {
    return;
  }
  const uint64_t contact = ContactKey(i, j, measure.farthest > 0.0);
  ioFindings.contacts.push_back(contact);
  if (measure.depth > 0.0) {
    ioFindings.deep.push_back(contact);
  }
  const uint64_t key = PairKey(ri.entry, rj.entry);
  if (key != ioFindings.lastPair) {
    ioFindings.lastSum = &ioFindings.pairs[key];
    ioFindings.lastPair = key;
  }
  PairSum& sum = *ioFindings.lastSum;
  sum.area += unit_.Of(measure.area);
  sum.gap = std::min(sum.gap, measure.gap);
  ++sum.contacts;
  // A pair that lies only behind each other has nothing between its sides that could hide, nor
  // lies between anything.
  if (!measure.behindOnly) {
    NotePartner(i, rj.entry);
    NotePartner(j, ri.entry);
  }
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
  if (total >= kApart) {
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
      if (!block.any) {
        block.any = true;
        block.normal = normal;
      } else if (block.flat && Dot(normal, block.normal) < kAlikeNormals) {
        block.flat = false;
      }
      for (const KELFeaVec3& p : triangle) {
        block.scale = std::max({block.scale, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
      }
      record = {block.entry, t, {normal.x, normal.y, normal.z}, 0.0};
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
    SurfaceEntry& entry = entries_[block.entry];
    if (block.any) {
      if (entry.triangles == 0) {
        entry.normal = block.normal;
      }
      entry.flat = entry.flat && block.flat && Dot(block.normal, entry.normal) >= kAlikeNormals;
    }
    entry.area += block.area;
    entry.triangles += block.valid;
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
  scale_ = scale;
  unit_ = AreaUnit(scale);
  groupStart_.clear();
  entryStart_.assign(1, 0);
  uint32_t position = 0;
  for (uint32_t e = 0; e < entries_.size(); ++e) {
    if (e == 0 || entries_[e].group != entries_[e - 1].group) {
      groupStart_.push_back(position);
    }
    position += static_cast<uint32_t>(entries_[e].triangles);
    entryStart_.push_back(position);
  }
  groupStart_.push_back(position);
  EstimateFacetingDepths();
  partners_ = std::make_unique_for_overwrite<uint32_t[]>(count_);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count_, kBlockSize),
                    [&](const tbb::blocked_range<size_t>& r) {
                      std::fill(partners_.get() + r.begin(), partners_.get() + r.end(), 0u);
                    });
}

// The depth of a curved face below a triangle that stands for it: the triangle's corners lie on
// the face, whose normal there is about the mean of the normals of the triangles around the
// corner. Over a chord across which the face turns by the angle between the two normals, the
// arc lies about a quarter of the chord times the sine of that angle away from it.
void Search::EstimateFacetingDepths() {
  tbb::enumerable_thread_specific<std::vector<float>> scratch;
  tbb::parallel_for(size_t{0}, entries_.size(), [&](size_t e) {
    if (entries_[e].flat) {
      return;  // each corner's normal is the triangle's: the depths stay 0
    }
    const KELFeaTriangleMesh& mesh = *entries_[e].mesh;
    std::vector<float>& normals = scratch.local();
    normals.assign(3 * static_cast<size_t>(mesh.VertexCount()), 0.0f);
    const uint32_t begin = entryStart_[e];
    const uint32_t end = entryStart_[e + 1];
    for (uint32_t k = begin; k < end; ++k) {
      const TriangleRecord& r = records_[k];
      const int32_t* corners = &mesh.triangles[3 * static_cast<size_t>(r.triangle)];
      for (int c = 0; c < 3; ++c) {
        float* n = &normals[3 * static_cast<size_t>(corners[c])];
        for (int d = 0; d < 3; ++d) {
          n[d] += static_cast<float>(r.normal[d]);
        }
      }
    }
    for (uint32_t k = begin; k < end; ++k) {
      TriangleRecord& r = records_[k];
      const KELFeaTriangle3 t = TriangleAt(mesh, r.triangle);
      const KELFeaVec3 normal{r.normal[0], r.normal[1], r.normal[2]};
      const int32_t* corners = &mesh.triangles[3 * static_cast<size_t>(r.triangle)];
      double depth = 0.0;
      for (int c = 0; c < 3; ++c) {
        const float* n = &normals[3 * static_cast<size_t>(corners[c])];
        KELFeaVec3 mean{n[0], n[1], n[2]};
        const double length = Norm(mean);
        if (!(length > 0.0)) {
          continue;
        }
        mean = mean * (1.0 / length);
        const double cosine = Dot(mean, normal);
        if (cosine < kCreaseCosine) {
          continue;
        }
        const KELFeaVec3 turn = mean - normal * cosine;
        for (int o = 0; o < 3; ++o) {
          depth = std::max(depth, 0.25 * std::abs(Dot(t[o] - t[c], turn)));
        }
      }
      r.depth = depth;
    }
  });
}

// What nearer surfaces hide. Only a pair with a triangle that touches more than one other surface
// can have anything between its sides, so only those are looked at again, each with the
// triangles of the other surfaces that touch either side. ioChanges receives the triangle pairs
// that lose some of their area.
void Search::Hide(NarrowPhase& ioNarrow, std::vector<AreaChange>& ioChanges) {
  auto many = [&](uint32_t iRecord) { return partners_[iRecord] == kManyPartners; };
  // The contacts of triangles of many: those apart may be hidden, any of them may hide.
  tbb::enumerable_thread_specific<std::vector<uint64_t>> selected;
  for (NarrowFindings& local : ioNarrow.findings) {
    const std::vector<uint64_t>& contacts = local.contacts;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, contacts.size(), kBlockSize),
                      [&](const tbb::blocked_range<size_t>& r) {
                        std::vector<uint64_t>& mine = selected.local();
                        for (size_t k = r.begin(); k != r.end(); ++k) {
                          if (many(First(contacts[k])) || many(Second(contacts[k]))) {
                            mine.push_back(contacts[k]);
                          }
                        }
                      });
  }
  std::vector<uint64_t> touching;
  for (const std::vector<uint64_t>& mine : selected) {
    touching.insert(touching.end(), mine.begin(), mine.end());
  }
  // Sorted, so that each pair meets the triangles near it in the same order in every run.
  tbb::parallel_sort(touching.begin(), touching.end());
  std::vector<uint64_t> candidates;
  std::copy_if(touching.begin(), touching.end(), std::back_inserter(candidates), Apart);
  // What each triangle of many touches, as lists laid out one after the other.
  std::vector<uint32_t> nearStart(count_ + 1, 0);
  for (const uint64_t key : touching) {
    for (const uint32_t t : {First(key), Second(key)}) {
      if (many(t)) {
        ++nearStart[t + 1];
      }
    }
  }
  for (size_t t = 0; t < count_; ++t) {
    nearStart[t + 1] += nearStart[t];
  }
  std::vector<uint32_t> near(nearStart[count_]);
  {
    std::vector<uint32_t> fill(nearStart.begin(), nearStart.end() - 1);
    for (const uint64_t key : touching) {
      const uint32_t i = First(key);
      const uint32_t j = Second(key);
      if (many(i)) {
        near[fill[i]++] = j;
      }
      if (many(j)) {
        near[fill[j]++] = i;
      }
    }
  }
  // The triangles of other surfaces than iExcept that touch iRecord.
  auto nearOf = [&](uint32_t iRecord, uint32_t iExcept, std::vector<KELFeaFacet>& oFacets) {
    oFacets.clear();
    if (!many(iRecord)) {
      return;  // all it touches is iExcept
    }
    for (uint32_t k = nearStart[iRecord]; k < nearStart[iRecord + 1]; ++k) {
      if (records_[near[k]].entry != iExcept) {
        oFacets.push_back(FacetAt(near[k]));
      }
    }
  };
  std::vector<AreaChange> changes(candidates.size());
  tbb::enumerable_thread_specific<std::pair<std::vector<KELFeaFacet>, std::vector<KELFeaFacet>>>
      nearFacets;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, candidates.size(), 64),
                    [&](const tbb::blocked_range<size_t>& r) {
                      auto& [nearI, nearJ] = nearFacets.local();
                      for (size_t k = r.begin(); k != r.end(); ++k) {
                        const uint32_t i = First(candidates[k]);
                        const uint32_t j = Second(candidates[k]);
                        nearOf(i, records_[j].entry, nearI);
                        nearOf(j, records_[i].entry, nearJ);
                        if (nearI.empty() && nearJ.empty()) {
                          continue;
                        }
                        // The common area comes out as in the narrow phase, to the last bit.
                        AreaChange& change = changes[k];
                        change.contact = candidates[k];
                        change.hidden = KELFeaVisibleCommonArea(FacetAt(i), FacetAt(j), nearI,
                                                                nearJ, criteria_, &change.before);
                      }
                    });
  for (const AreaChange& change : changes) {
    if (change.hidden >= 0.0 && change.hidden < change.before) {
      ioChanges.push_back(change);
    }
  }
}

// Takes off the deep parts of the triangle pairs that lie behind each other where a face of
// either side's own part lies between them: there the two are back to back (the outer faces of
// a stack), not an overlap of solids (an interference fit). Such a face is found among the
// triangles of the side's own part near it, which the contact search never pairs: a second pass
// of the broad phase, part by part, with the boxes of the deep pairs' triangles against all the
// part's boxes.
HRESULT Search::SolidOverlaps(NarrowPhase& ioNarrow, KELFeaBroadPhase& iBroadPhase,
                              std::vector<AreaChange>& ioChanges) {
  std::vector<uint64_t> deep;
  for (const NarrowFindings& local : ioNarrow.findings) {
    deep.insert(deep.end(), local.deep.begin(), local.deep.end());
  }
  if (deep.empty()) {
    return S_OK;
  }
  tbb::parallel_sort(deep.begin(), deep.end());
  // The triangles of the deep pairs, each once, ascending: group after group.
  std::vector<uint32_t> sides;
  sides.reserve(2 * deep.size());
  for (const uint64_t key : deep) {
    sides.push_back(First(key));
    sides.push_back(Second(key));
  }
  tbb::parallel_sort(sides.begin(), sides.end());
  sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
  // (side, triangle of the same part that faces it), found part by part.
  tbb::enumerable_thread_specific<std::vector<std::pair<uint32_t, uint32_t>>> found;
  // A face between the two lies within the clearance of both, and the boxes are already padded
  // by half of it each: only the rounding of the comparison is added.
  const double growth = kRoundingPadding * scale_;
  class ExitSink final : public KELFeaBoxPairSink {
   public:
    ExitSink(const Search& iSearch, const std::vector<uint32_t>& iSides,
             tbb::enumerable_thread_specific<std::vector<std::pair<uint32_t, uint32_t>>>& ioFound)
        : search_(iSearch), sides_(iSides), found_(ioFound) {}
    void Consume(std::span<const KELFeaBoxPair> iPairs) override {
      auto& mine = found_.local();
      for (const KELFeaBoxPair& pair : iPairs) {
        uint32_t x = pair.first;
        uint32_t y = pair.second;
        if (x > y) {
          std::swap(x, y);
        }
        if (x >= count || y < count) {
          continue;  // both of one group: never asked for
        }
        const uint32_t side = first + x;
        const uint32_t triangle = groupBegin + (y - count);
        const uint32_t own = sides_[side];
        if (triangle == own) {
          continue;
        }
        const TriangleRecord& a = search_.records_[own];
        const TriangleRecord& b = search_.records_[triangle];
        if (a.normal[0] * b.normal[0] + a.normal[1] * b.normal[1] + a.normal[2] * b.normal[2] <=
            search_.criteria_.maxNormalDot) {
          mine.push_back({side, triangle});
        }
      }
    }
    uint32_t first = 0;       // the first side of the part
    uint32_t count = 0;       // its number of sides: the boxes of the first group
    uint32_t groupBegin = 0;  // its first triangle
   private:
    const Search& search_;
    const std::vector<uint32_t>& sides_;
    tbb::enumerable_thread_specific<std::vector<std::pair<uint32_t, uint32_t>>>& found_;
  };
  ExitSink sink(*this, sides, found);
  std::vector<KELFeaBox> boxes;
  for (size_t g = 0; g + 1 < groupStart_.size(); ++g) {
    const auto begin = std::lower_bound(sides.begin(), sides.end(), groupStart_[g]);
    const auto end = std::lower_bound(begin, sides.end(), groupStart_[g + 1]);
    if (begin == end) {
      continue;
    }
    sink.first = static_cast<uint32_t>(begin - sides.begin());
    sink.count = static_cast<uint32_t>(end - begin);
    sink.groupBegin = groupStart_[g];
    const uint32_t triangles = groupStart_[g + 1] - groupStart_[g];
    boxes.resize(static_cast<size_t>(sink.count) + triangles);
    for (uint32_t k = 0; k < sink.count; ++k) {
      KELFeaBox box = boxes_[sides[sink.first + k]];
      for (int d = 0; d < 3; ++d) {
        box.lower[d] = RoundDown(box.lower[d] - growth);
        box.upper[d] = RoundUp(box.upper[d] + growth);
      }
      boxes[k] = box;
    }
    std::copy(boxes_.get() + groupStart_[g], boxes_.get() + groupStart_[g + 1],
              boxes.begin() + sink.count);
    const uint32_t starts[3] = {0, sink.count, sink.count + triangles};
    const HRESULT hr = iBroadPhase.FindOverlaps({boxes, starts}, sink);
    if (FAILED(hr)) {
      return hr;
    }
  }
  std::vector<std::pair<uint32_t, uint32_t>> exits;
  for (const auto& mine : found) {
    exits.insert(exits.end(), mine.begin(), mine.end());
  }
  // Sorted and each once, so that every pair meets its faces in the same order in every run.
  tbb::parallel_sort(exits.begin(), exits.end());
  exits.erase(std::unique(exits.begin(), exits.end()), exits.end());
  std::vector<uint32_t> exitStart(sides.size() + 1, 0);
  for (const auto& [side, triangle] : exits) {
    ++exitStart[side + 1];
  }
  for (size_t k = 0; k < sides.size(); ++k) {
    exitStart[k + 1] += exitStart[k];
  }
  auto exitsOf = [&](uint32_t iRecord, std::vector<KELFeaFacet>& oFacets) {
    oFacets.clear();
    const size_t side = std::lower_bound(sides.begin(), sides.end(), iRecord) - sides.begin();
    for (uint32_t k = exitStart[side]; k < exitStart[side + 1]; ++k) {
      oFacets.push_back(FacetAt(exits[k].second));
    }
  };
  std::vector<AreaChange> changes(deep.size());
  tbb::enumerable_thread_specific<std::pair<std::vector<KELFeaFacet>, std::vector<KELFeaFacet>>>
      exitFacets;
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, deep.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
        auto& [exitsI, exitsJ] = exitFacets.local();
        for (size_t k = r.begin(); k != r.end(); ++k) {
          const uint32_t i = First(deep[k]);
          const uint32_t j = Second(deep[k]);
          exitsOf(i, exitsI);
          exitsOf(j, exitsJ);
          const KELFeaSolidOverlapMeasure measure =
              KELFeaSolidOverlap(FacetAt(i), FacetAt(j), exitsI, exitsJ, criteria_);
          changes[k] = {deep[k], measure.commonArea, -1.0, measure.area, measure.depth};
        }
      });
  ioChanges.insert(ioChanges.end(), changes.begin(), changes.end());
  return S_OK;
}

// Applies the changes of both cuts to the sums of their pairs. oHidden receives the triangle
// pairs left without any area, ascending.
void Search::Settle(NarrowPhase& ioNarrow, std::vector<AreaChange>& ioChanges, PairSums& ioPairs,
                    std::vector<uint64_t>& oHidden) {
  tbb::parallel_sort(
      ioChanges.begin(), ioChanges.end(),
      [](const AreaChange& a, const AreaChange& b) { return a.contact < b.contact; });
  bool lostContacts = false;
  for (size_t k = 0; k < ioChanges.size();) {
    AreaChange change = ioChanges[k++];
    // A triangle pair both partly hidden and behind each other comes twice.
    if (k < ioChanges.size() && ioChanges[k].contact == change.contact) {
      const AreaChange& other = ioChanges[k++];
      change.hidden = std::max(change.hidden, other.hidden);
      change.solid = std::max(change.solid, other.solid);
      change.depth = std::max(change.depth, other.depth);
    }
    // The two cuts take off disjoint parts, so their losses add up.
    double after = change.before;
    bool wholly = false;
    bool backToBack = false;
    if (change.hidden >= 0.0) {
      wholly = change.hidden <= 0.0;
      after -= change.before - change.hidden;
    }
    if (change.solid >= 0.0) {
      backToBack = !wholly && change.solid <= 0.0;
      after -= change.before - change.solid;
    }
    if (!wholly && !backToBack && !(after > 0.0)) {
      backToBack = true;  // what hiding left lies back to back
    }
    PairSum& sum = ioPairs.at(
        PairKey(records_[First(change.contact)].entry, records_[Second(change.contact)].entry));
    if (!wholly && !backToBack) {
      if (after < change.before) {
        sum.area -= unit_.Of(change.before);
        sum.area += unit_.Of(after);
      }
      sum.depth = std::max(sum.depth, change.depth);
      continue;
    }
    sum.area -= unit_.Of(change.before);
    --sum.contacts;
    sum.lost = true;
    lostContacts = true;
    oHidden.push_back(change.contact);
    ++(wholly ? statistics_.hiddenPairs : statistics_.backToBackPairs);
  }
  if (!lostContacts) {
    return;
  }
  // A hidden triangle pair may have held the smallest gap of its surface pair: the gap is found
  // again over the triangle pairs that are left.
  tbb::enumerable_thread_specific<std::unordered_map<uint64_t, double>> gaps;
  ForEachContact(ioNarrow, ioPairs, oHidden,
                 [&](uint64_t iContact, uint64_t iPair, const PairSum& iSum) {
                   if (!iSum.lost) {
                     return;
                   }
                   KELFeaContactMeasure measure;
                   KELFeaTrianglesInContact(FacetAt(First(iContact)), FacetAt(Second(iContact)),
                                            criteria_, measure);
                   auto [it, added] = gaps.local().try_emplace(iPair, measure.gap);
                   if (!added) {
                     it->second = std::min(it->second, measure.gap);
                   }
                 });
  for (auto& [key, sum] : ioPairs) {
    if (sum.lost) {
      sum.gap = std::numeric_limits<double>::infinity();
    }
  }
  for (const auto& mine : gaps) {
    for (const auto& [pairKey, gap] : mine) {
      double& kept = ioPairs.at(pairKey).gap;
      kept = std::min(kept, gap);
    }
  }
}

template <class Visit>
void Search::ForEachContact(NarrowPhase& ioNarrow, const PairSums& iPairs,
                            const std::vector<uint64_t>& iHidden, Visit&& iVisit) const {
  for (NarrowFindings& local : ioNarrow.findings) {
    const std::vector<uint64_t>& contacts = local.contacts;
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, contacts.size(), kBlockSize),
        [&](const tbb::blocked_range<size_t>& r) {
          // Neighbouring contacts mostly belong to one pair.
          uint64_t lastPair = ~uint64_t{0};
          const PairSum* sum = nullptr;
          for (size_t k = r.begin(); k != r.end(); ++k) {
            const uint64_t contact = contacts[k];
            const uint64_t pair =
                PairKey(records_[First(contact)].entry, records_[Second(contact)].entry);
            if (pair != lastPair) {
              sum = &iPairs.at(pair);
              lastPair = pair;
            }
            if (sum->lost && std::binary_search(iHidden.begin(), iHidden.end(), contact)) {
              continue;
            }
            iVisit(contact, pair, *sum);
          }
        });
  }
}

HRESULT Search::Gather(NarrowPhase& ioNarrow, KELFeaBroadPhase& iBroadPhase,
                       std::vector<KELFeaSurfacePairFound>& oPairs,
                       std::vector<KELFeaPairTriangles>* oTriangles) {
  PairSums pairs;
  for (NarrowFindings& local : ioNarrow.findings) {
    statistics_.boxPairs += local.boxPairs;
    statistics_.contactPairs += static_cast<int64_t>(local.contacts.size());
    for (const auto& [key, sum] : local.pairs) {
      PairSum& total = pairs[key];
      total.area += sum.area;
      total.gap = std::min(total.gap, sum.gap);
      total.contacts += sum.contacts;
    }
  }
  std::vector<AreaChange> changes;
  if (manyPartners_.load(std::memory_order_relaxed)) {
    Hide(ioNarrow, changes);
  }
  const HRESULT hr = SolidOverlaps(ioNarrow, iBroadPhase, changes);
  if (FAILED(hr)) {
    return hr;
  }
  std::vector<uint64_t> hidden;
  if (!changes.empty()) {
    Settle(ioNarrow, changes, pairs, hidden);
  }
  // Keyed by the entries of master and slave, so that the triangles can find their pair.
  std::vector<std::pair<uint64_t, KELFeaSurfacePairFound>> found;
  // A point contact: smaller than a square of a fraction of the clearance.
  const double spot = kKELFeaNegligibleContactSize * query_.clearance;
  const double negligible = spot * spot;
  for (const auto& [key, sum] : pairs) {
    if (sum.contacts == 0) {
      continue;  // hidden whole
    }
    const SurfaceEntry& a = entries_[High(key)];
    const SurfaceEntry& b = entries_[Low(key)];
    const double area = unit_.Area(sum.area);
    if (area < negligible) {
      ++statistics_.negligiblePairs;
      continue;
    }
    const bool aIsMaster = FirstIsMaster(a, b);
    const SurfaceEntry& master = aIsMaster ? a : b;
    const SurfaceEntry& slave = aIsMaster ? b : a;
    if (sum.depth > 0.0) {
      ++statistics_.interferencePairs;
    }
    found.push_back(
        {key,
         {master.index, slave.index, sum.depth > 0.0 ? -sum.depth : sum.gap, area, sum.depth}});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.second.master < b.second.master ||
           (a.second.master == b.second.master && a.second.slave < b.second.slave);
  });
  oPairs.reserve(found.size());
  for (const auto& [key, pair] : found) {
    oPairs.push_back(pair);
  }
  if (!oTriangles) {
    return S_OK;
  }
  std::unordered_map<uint64_t, uint32_t> numbers;
  for (uint32_t k = 0; k < found.size(); ++k) {
    numbers.emplace(found[k].first, k);
  }
  // (pair number, side (0 master, 1 slave), triangle of that side's mesh), sorted and each once.
  tbb::enumerable_thread_specific<std::vector<std::pair<uint64_t, int32_t>>> sides;
  ForEachContact(ioNarrow, pairs, hidden, [&](uint64_t iContact, uint64_t iPair, const PairSum&) {
    const auto number = numbers.find(iPair);
    if (number == numbers.end()) {
      return;  // negligible
    }
    const TriangleRecord& ri = records_[First(iContact)];
    const TriangleRecord& rj = records_[Second(iContact)];
    const uint64_t pair = static_cast<uint64_t>(number->second) << 1;
    const bool iIsMaster = entries_[ri.entry].index == oPairs[number->second].master;
    auto& mine = sides.local();
    mine.push_back({pair | (iIsMaster ? 0u : 1u), ri.triangle});
    mine.push_back({pair | (iIsMaster ? 1u : 0u), rj.triangle});
  });
  std::vector<std::pair<uint64_t, int32_t>> all;
  for (const auto& mine : sides) {
    all.insert(all.end(), mine.begin(), mine.end());
  }
  tbb::parallel_sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  oTriangles->assign(found.size(), {});
  for (const auto& [side, triangle] : all) {
    KELFeaPairTriangles& triangles = (*oTriangles)[side >> 1];
    ((side & 1u) == 0 ? triangles.master : triangles.slave).push_back(triangle);
  }
  return S_OK;
}

HRESULT Search::Run(KELFeaBroadPhase& iBroadPhase, std::vector<KELFeaSurfacePairFound>& oPairs,
                    std::vector<KELFeaPairTriangles>* oTriangles) {
  criteria_ = KELFeaMakeContactCriteria(query_.clearance, query_.minFacingAngle);
  Progress(0.0);
  if (!CollectSurfaces()) {
    return E_FAIL;  // more triangles than contact keys can tell apart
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
  const HRESULT gathered = Gather(narrow, iBroadPhase, oPairs, oTriangles);
  if (FAILED(gathered)) {
    return gathered;
  }
  Progress(1.0);
  return statistics_.skippedTriangles > 0 ? S_FALSE : S_OK;
}

}  // namespace

HRESULT KELFeaSearchSurfacePairs(const KELFeaSurfacePairQuery& iQuery,
                                 KELFeaBroadPhase* ipBroadPhase,
                                 std::vector<KELFeaSurfacePairFound>& oPairs,
                                 KELFeaSurfacePairStatistics* oStatistics,
                                 std::vector<KELFeaPairTriangles>* oTriangles) {
  oPairs.clear();
  if (oTriangles) {
    oTriangles->clear();
  }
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
    hr = search.Run(*ipBroadPhase, oPairs, oTriangles);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    oPairs.clear();
    if (oTriangles) {
      oTriangles->clear();
    }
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
