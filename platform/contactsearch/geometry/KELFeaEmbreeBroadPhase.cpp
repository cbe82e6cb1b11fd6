// A second tree broad phase, on the ray-tracing kernels' collider: each group's boxes become a
// user geometry with its own tree; the trees of groups whose bounds overlap are collided. Kept to
// be set beside the production trees (KELFeaTreeBroadPhase.cpp): its tree build dominates on
// assemblies of many parts.
#include <embree3/rtcore.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "KELFeaBoxOverlap.h"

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
    if (!KELFeaBoxesOverlap(context->boxes[pair.first], context->boxes[pair.second])) {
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

class EmbreeBroadPhase final : public KELFeaBroadPhase {
 public:
  HRESULT FindOverlaps(const KELFeaBoxGroups& iBoxes, KELFeaBoxPairSink& ioSink) override;
};

HRESULT EmbreeBroadPhase::FindOverlaps(const KELFeaBoxGroups& iBoxes, KELFeaBoxPairSink& ioSink) {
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
    bounds[g] = KELFeaBoundsOf(groupBoxes(g));
  }
  const std::vector<std::pair<uint32_t, uint32_t>> groupPairs = KELFeaOverlappingGroups(bounds);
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
    rtcSetSceneBuildQuality(scenes[g].scene, RTC_BUILD_QUALITY_LOW);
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
  tbb::parallel_for(size_t{0}, toBuild.size(),
                    [&](size_t i) { rtcCommitScene(scenes[toBuild[i]].scene); });
  if (failed.load()) {
    return E_FAIL;
  }

  std::vector<CollideContext> contexts(groupPairs.size());
  tbb::parallel_for(size_t{0}, groupPairs.size(), [&](size_t i) {
    const auto [a, b] = groupPairs[i];
    contexts[i] = {iBoxes.groupStart[a], iBoxes.groupStart[b], iBoxes.boxes.data(), &ioSink};
    rtcCollide(scenes[a].scene, scenes[b].scene, PassPairs, &contexts[i]);
  });
  return failed.load() ? E_FAIL : S_OK;
}

}  // namespace

std::unique_ptr<KELFeaBroadPhase> KELFeaCreateEmbreeBroadPhase() {
  return std::make_unique<EmbreeBroadPhase>();
}
