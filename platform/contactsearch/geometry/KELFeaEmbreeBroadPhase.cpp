// The tree broad phase on the ray-tracing kernels' collider: each group's boxes become a user
// geometry with its own tree; the trees of groups whose bounds overlap are collided.
#include <embree3/rtcore.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <limits>
#include <numeric>

#include "KELFeaBroadPhase.h"

KELFeaBroadPhase::~KELFeaBroadPhase() = default;
KELFeaBoxPairSink::~KELFeaBoxPairSink() = default;

namespace {

struct DeviceHandle {
  RTCDevice device = nullptr;
  DeviceHandle() = default;
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;
  ~DeviceHandle() {
    if (device) {
      rtcReleaseDevice(device);
    }
  }
};

struct SceneHandle {
  RTCScene scene = nullptr;
  SceneHandle() = default;
  SceneHandle(SceneHandle&& other) noexcept : scene(other.scene) { other.scene = nullptr; }
  SceneHandle(const SceneHandle&) = delete;
  SceneHandle& operator=(const SceneHandle&) = delete;
  SceneHandle& operator=(SceneHandle&&) = delete;
  ~SceneHandle() {
    if (scene) {
      rtcReleaseScene(scene);
    }
  }
};

void RecordError(void* ipUser, RTCError iCode, const char*) {
  if (iCode != RTC_ERROR_NONE) {
    static_cast<std::atomic<bool>*>(ipUser)->store(true);
  }
}

void BoxBounds(const RTCBoundsFunctionArguments* ipArgs) {
  const KELFeaBox& box = static_cast<const KELFeaBox*>(ipArgs->geometryUserPtr)[ipArgs->primID];
  RTCBounds* out = ipArgs->bounds_o;
  out->lower_x = box.lower[0];
  out->lower_y = box.lower[1];
  out->lower_z = box.lower[2];
  out->upper_x = box.upper[0];
  out->upper_y = box.upper[1];
  out->upper_z = box.upper[2];
}

struct CollideContext {
  uint32_t firstOffset = 0;
  uint32_t secondOffset = 0;
  const KELFeaBox* boxes = nullptr;
  KELFeaBoxPairSink* sink = nullptr;
};

bool Overlap(const KELFeaBox& a, const KELFeaBox& b);

// Called from the collider's worker threads, each batch on one thread.
void PassPairs(void* ipUser, RTCCollision* ipCollisions, unsigned int iCount) {
  const auto* context = static_cast<const CollideContext*>(ipUser);
  constexpr unsigned int kBatch = 256;
  KELFeaBoxPair batch[kBatch];
  unsigned int n = 0;
  for (unsigned int i = 0; i < iCount; ++i) {
    const KELFeaBoxPair pair{context->firstOffset + ipCollisions[i].primID0,
                             context->secondOffset + ipCollisions[i].primID1};
    // The collider's leaves hold several boxes and it reports every pair of two leaves that
    // meet; only boxes that overlap go on.
    if (!Overlap(context->boxes[pair.first], context->boxes[pair.second])) {
      continue;
    }
    batch[n++] = pair;
    if (n == kBatch) {
      context->sink->Consume({batch, n});
      n = 0;
    }
  }
  if (n > 0) {
    context->sink->Consume({batch, n});
  }
}

KELFeaBox GroupBounds(std::span<const KELFeaBox> iBoxes) {
  KELFeaBox empty;
  for (int k = 0; k < 3; ++k) {
    empty.lower[k] = std::numeric_limits<float>::infinity();
    empty.upper[k] = -std::numeric_limits<float>::infinity();
  }
  return tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, iBoxes.size(), 4096), empty,
      [&](const tbb::blocked_range<size_t>& r, KELFeaBox acc) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
          for (int k = 0; k < 3; ++k) {
            acc.lower[k] = std::min(acc.lower[k], iBoxes[i].lower[k]);
            acc.upper[k] = std::max(acc.upper[k], iBoxes[i].upper[k]);
          }
        }
        return acc;
      },
      [](KELFeaBox a, const KELFeaBox& b) {
        for (int k = 0; k < 3; ++k) {
          a.lower[k] = std::min(a.lower[k], b.lower[k]);
          a.upper[k] = std::max(a.upper[k], b.upper[k]);
        }
        return a;
      });
}

bool Overlap(const KELFeaBox& a, const KELFeaBox& b) {
  for (int k = 0; k < 3; ++k) {
    if (a.lower[k] > b.upper[k] || b.lower[k] > a.upper[k]) {
      return false;
    }
  }
  return true;
}

// Pairs of groups whose bounds overlap, by a sweep along x: assemblies have few parts, and the
// sweep keeps the pairs of far-apart parts out of the trees.
std::vector<std::pair<uint32_t, uint32_t>> OverlappingGroups(const std::vector<KELFeaBox>& iBounds) {
  std::vector<uint32_t> order;
  for (uint32_t g = 0; g < iBounds.size(); ++g) {
    if (iBounds[g].lower[0] <= iBounds[g].upper[0]) {
      order.push_back(g);
    }
  }
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return iBounds[a].lower[0] < iBounds[b].lower[0] ||
           (iBounds[a].lower[0] == iBounds[b].lower[0] && a < b);
  });
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (size_t i = 0; i < order.size(); ++i) {
    const KELFeaBox& a = iBounds[order[i]];
    for (size_t j = i + 1; j < order.size() && iBounds[order[j]].lower[0] <= a.upper[0]; ++j) {
      if (Overlap(a, iBounds[order[j]])) {
        pairs.emplace_back(std::min(order[i], order[j]), std::max(order[i], order[j]));
      }
    }
  }
  return pairs;
}

class TreeBroadPhase final : public KELFeaBroadPhase {
 public:
  HRESULT FindOverlaps(const KELFeaBoxGroups& iBoxes, KELFeaBoxPairSink& ioSink) override;
};

HRESULT TreeBroadPhase::FindOverlaps(const KELFeaBoxGroups& iBoxes, KELFeaBoxPairSink& ioSink) {
  if (iBoxes.groupStart.size() < 2) {
    return S_OK;
  }
  const size_t groups = iBoxes.groupStart.size() - 1;
  if (iBoxes.groupStart.back() > iBoxes.boxes.size()) {
    return E_INVALIDARG;
  }
  auto groupBoxes = [&](size_t g) {
    const uint32_t begin = iBoxes.groupStart[g];
    const uint32_t end = std::max(begin, iBoxes.groupStart[g + 1]);
    return iBoxes.boxes.subspan(begin, end - begin);
  };
  std::vector<KELFeaBox> bounds(groups);
  for (size_t g = 0; g < groups; ++g) {
    bounds[g] = GroupBounds(groupBoxes(g));
  }
  const std::vector<std::pair<uint32_t, uint32_t>> groupPairs = OverlappingGroups(bounds);
  if (groupPairs.empty()) {
    return S_OK;
  }

  DeviceHandle device;
  device.device = rtcNewDevice("verbose=0");
  if (!device.device) {
    return E_FAIL;
  }
  std::atomic<bool> failed{false};
  rtcSetDeviceErrorFunction(device.device, RecordError, &failed);

  // Only the groups that take part in a pair get a tree.
  std::vector<char> needed(groups, 0);
  for (const auto& [a, b] : groupPairs) {
    needed[a] = needed[b] = 1;
  }
  std::vector<SceneHandle> scenes(groups);
  std::vector<uint32_t> toBuild;
  for (uint32_t g = 0; g < groups; ++g) {
    if (!needed[g]) {
      continue;
    }
    const std::span<const KELFeaBox> boxes = groupBoxes(g);
    scenes[g].scene = rtcNewScene(device.device);
    if (!scenes[g].scene) {
      return E_FAIL;
    }
    rtcSetSceneBuildQuality(scenes[g].scene, std::getenv("KELFEA_Q") ? (RTCBuildQuality)std::atoi(std::getenv("KELFEA_Q")) : RTC_BUILD_QUALITY_LOW);
    RTCGeometry geometry = rtcNewGeometry(device.device, RTC_GEOMETRY_TYPE_USER);
    if (!geometry) {
      return E_FAIL;
    }
    rtcSetGeometryUserPrimitiveCount(geometry, static_cast<unsigned int>(boxes.size()));
    // The collider reads the boxes through the bounds function only; it never writes them.
    void* user = const_cast<KELFeaBox*>(boxes.data());
    rtcSetGeometryUserData(geometry, user);
    rtcSetGeometryBoundsFunction(geometry, BoxBounds, user);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scenes[g].scene, geometry);
    rtcReleaseGeometry(geometry);
    toBuild.push_back(g);
  }
  auto t0 = std::chrono::steady_clock::now();
  if (std::getenv("KELFEA_SEQ")) { for (uint32_t g : toBuild) rtcCommitScene(scenes[g].scene); } else
  tbb::parallel_for(size_t{0}, toBuild.size(),
                    [&](size_t i) { rtcCommitScene(scenes[toBuild[i]].scene); });
  auto t1 = std::chrono::steady_clock::now();
  if (std::getenv("KELFEA_T")) std::fprintf(stderr, "build %.1f ms\n", std::chrono::duration<double, std::milli>(t1-t0).count());
  if (failed.load()) {
    return E_FAIL;
  }

  std::vector<CollideContext> contexts(groupPairs.size());
  tbb::parallel_for(size_t{0}, groupPairs.size(), [&](size_t i) {
    const auto [a, b] = groupPairs[i];
    contexts[i] = {iBoxes.groupStart[a], iBoxes.groupStart[b], iBoxes.boxes.data(), &ioSink};
    rtcCollide(scenes[a].scene, scenes[b].scene, PassPairs, &contexts[i]);
  });
  auto t2 = std::chrono::steady_clock::now();
  if (std::getenv("KELFEA_T")) std::fprintf(stderr, "collide %.1f ms\n", std::chrono::duration<double, std::milli>(t2-t1).count());
  return failed.load() ? E_FAIL : S_OK;
}

}  // namespace

std::unique_ptr<KELFeaBroadPhase> KELFeaCreateTreeBroadPhase() {
  return std::make_unique<TreeBroadPhase>();
}
