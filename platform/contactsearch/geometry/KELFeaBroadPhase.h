// The broad phase of the contact search: which boxes of different groups (parts) overlap. The
// search depends only on this interface, so that the tree collision that runs in production can
// be set beside other strategies on the same narrow phase.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "ZUMTypes.h"

// A closed axis-aligned box in single precision, already padded by the caller. Left without
// initialisers: the search fills millions of them in parallel and zeroing them first would cost a
// serial pass.
struct KELFeaBox {
  float lower[3];
  float upper[3];
};

struct KELFeaBoxPair {
  uint32_t first;
  uint32_t second;
};

// The boxes of one search, laid out group after group: group g holds the boxes
// groupStart[g] .. groupStart[g + 1] - 1, so groupStart has one entry more than there are groups.
struct KELFeaBoxGroups {
  std::span<const KELFeaBox> boxes;
  std::span<const uint32_t> groupStart;
};

// Takes the pairs of a broad phase as they are found, batch by batch. The narrow phase runs in
// here, so that pairs are tested while the broad phase still holds them in cache and never need
// to be stored all at once.
class KELFEA_PLATFORM_EXPORT KELFeaBoxPairSink {
 public:
  virtual ~KELFeaBoxPairSink();
  // May be called from several threads at once, each with its own batch.
  virtual void Consume(std::span<const KELFeaBoxPair> iPairs) = 0;
};

class KELFEA_PLATFORM_EXPORT KELFeaBroadPhase {
 public:
  virtual ~KELFeaBroadPhase();
  // Hands ioSink every pair of overlapping boxes of different groups, each pair at least once and
  // either way round; pairs of boxes that do not overlap may come too. Never pairs two boxes of
  // the same group. Returns S_OK, or a negative code when the search cannot run.
  virtual HRESULT FindOverlaps(const KELFeaBoxGroups& iBoxes, KELFeaBoxPairSink& ioSink) = 0;
};

// The production broad phase: a bounding-volume tree per group, groups whose bounds overlap
// collided tree against tree, in parallel.
KELFEA_PLATFORM_EXPORT std::unique_ptr<KELFeaBroadPhase> KELFeaCreateTreeBroadPhase();

// The same tree against tree search on the ray-tracing kernels' collider, to be set beside the
// production trees; also answers E_FAIL when the kernels report an error. Its sink must not
// throw: the pairs come through the kernels' C callback.
KELFEA_PLATFORM_EXPORT std::unique_ptr<KELFeaBroadPhase> KELFeaCreateEmbreeBroadPhase();
