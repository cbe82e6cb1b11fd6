// The broad phases on their own: every overlapping pair of boxes of different groups, and no
// other, whatever the sizes of the groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#include "KELFeaTestFixture.h"
#include "geometry/KELFeaBroadPhase.h"

namespace {

class GeometryBroadPhase : public KELFeaTest {};

// Gathers the pairs of all threads, each as (lower index, higher index).
class CollectingSink final : public KELFeaBoxPairSink {
 public:
  void Consume(std::span<const KELFeaBoxPair> iPairs) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const KELFeaBoxPair& p : iPairs) {
      pairs_.push_back({std::min(p.first, p.second), std::max(p.first, p.second)});
    }
  }
  std::vector<KELFeaBoxPair> Sorted() {
    std::sort(pairs_.begin(), pairs_.end(), Less);
    return pairs_;
  }
  static bool Less(const KELFeaBoxPair& a, const KELFeaBoxPair& b) {
    return a.first < b.first || (a.first == b.first && a.second < b.second);
  }

 private:
  std::mutex mutex_;
  std::vector<KELFeaBoxPair> pairs_;
};

struct Scene {
  std::vector<KELFeaBox> boxes;
  std::vector<uint32_t> groupStart{0};

  // iCount boxes on a grid of whole numbers, so that many boxes only touch (closed boxes
  // overlap then), spread over iSpread units from iOrigin along x.
  void AddGroup(uint32_t iCount, float iOrigin, float iSpread, std::mt19937& ioRandom) {
    std::uniform_int_distribution<int> at(0, static_cast<int>(iSpread));
    std::uniform_int_distribution<int> yz(0, 12);
    std::uniform_int_distribution<int> size(0, 3);
    for (uint32_t i = 0; i < iCount; ++i) {
      KELFeaBox b;
      b.lower[0] = iOrigin + static_cast<float>(at(ioRandom));
      b.lower[1] = static_cast<float>(yz(ioRandom));
      b.lower[2] = static_cast<float>(yz(ioRandom));
      for (int k = 0; k < 3; ++k) {
        b.upper[k] = b.lower[k] + static_cast<float>(size(ioRandom));
      }
      boxes.push_back(b);
    }
    groupStart.push_back(static_cast<uint32_t>(boxes.size()));
  }

  KELFeaBoxGroups Groups() const { return {boxes, groupStart}; }

  std::vector<KELFeaBoxPair> AllOverlaps() const {
    std::vector<KELFeaBoxPair> pairs;
    for (size_t g = 0; g + 1 < groupStart.size(); ++g) {
      for (uint32_t i = groupStart[g]; i < groupStart[g + 1]; ++i) {
        for (uint32_t j = groupStart[g + 1]; j < boxes.size(); ++j) {
          const KELFeaBox& a = boxes[i];
          const KELFeaBox& b = boxes[j];
          bool overlap = true;
          for (int k = 0; k < 3; ++k) {
            overlap = overlap && a.lower[k] <= b.upper[k] && b.lower[k] <= a.upper[k];
          }
          if (overlap) {
            pairs.push_back({i, j});
          }
        }
      }
    }
    std::sort(pairs.begin(), pairs.end(), CollectingSink::Less);
    return pairs;
  }
};

std::vector<KELFeaBoxPair> Unique(std::vector<KELFeaBoxPair> iPairs) {
  iPairs.erase(std::unique(iPairs.begin(), iPairs.end(),
                           [](const KELFeaBoxPair& a, const KELFeaBoxPair& b) {
                             return a.first == b.first && a.second == b.second;
                           }),
               iPairs.end());
  return iPairs;
}

TEST_F(GeometryBroadPhase, TreesFindEveryOverlapOfDifferentGroupsAndNoOther) {
  // One group large enough to be built and descended on several threads, small ones beside it,
  // an empty group, a group of one box, and a group far from all others.
  std::mt19937 random(7);
  Scene scene;
  scene.AddGroup(6000, 0.0f, 300.0f, random);
  scene.AddGroup(1500, 100.0f, 300.0f, random);
  scene.AddGroup(0, 0.0f, 0.0f, random);
  scene.AddGroup(700, 250.0f, 100.0f, random);
  scene.AddGroup(1, 120.0f, 0.0f, random);
  scene.AddGroup(300, 5000.0f, 50.0f, random);
  const std::vector<KELFeaBoxPair> expected = scene.AllOverlaps();
  ASSERT_GT(expected.size(), 1000u);

  // The production trees report each pair exactly once; the collider at least once.
  struct Case {
    const char* name;
    std::unique_ptr<KELFeaBroadPhase> broadPhase;
    bool once;
  };
  Case cases[] = {{"trees", KELFeaCreateTreeBroadPhase(), true},
                  {"collider", KELFeaCreateEmbreeBroadPhase(), false}};
  for (Case& c : cases) {
    CollectingSink sink;
    EXPECT_EQ(c.broadPhase->FindOverlaps(scene.Groups(), sink), S_OK) << c.name;
    std::vector<KELFeaBoxPair> found = sink.Sorted();
    if (!c.once) {
      found = Unique(found);
    }
    ASSERT_EQ(found.size(), expected.size()) << c.name;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].first, expected[i].first) << c.name << " pair " << i;
      EXPECT_EQ(found[i].second, expected[i].second) << c.name << " pair " << i;
    }
  }
}

TEST_F(GeometryBroadPhase, NothingToPairAndBrokenGroupTables) {
  std::mt19937 random(11);
  Scene scene;
  scene.AddGroup(50, 0.0f, 10.0f, random);
  scene.AddGroup(50, 1000.0f, 10.0f, random);
  const std::unique_ptr<KELFeaBroadPhase> trees = KELFeaCreateTreeBroadPhase();
  CollectingSink sink;
  // Groups far apart, a single group, no groups at all: nothing to report.
  EXPECT_EQ(trees->FindOverlaps(scene.Groups(), sink), S_OK);
  const std::vector<uint32_t> oneGroup = {0, 100};
  EXPECT_EQ(trees->FindOverlaps({scene.boxes, oneGroup}, sink), S_OK);
  EXPECT_EQ(trees->FindOverlaps({scene.boxes, {}}, sink), S_OK);
  EXPECT_TRUE(sink.Sorted().empty());
  // Group tables that run past the boxes or backwards are refused before anything is read.
  const std::vector<uint32_t> pastTheEnd = {0, 50, 101};
  const std::vector<uint32_t> backwards = {0, 60, 50, 100};
  EXPECT_EQ(trees->FindOverlaps({scene.boxes, pastTheEnd}, sink), E_INVALIDARG);
  EXPECT_EQ(trees->FindOverlaps({scene.boxes, backwards}, sink), E_INVALIDARG);
  EXPECT_TRUE(sink.Sorted().empty());
}

// A sink that runs out of memory: the trees let it through to their caller (the search turns it
// into E_OUTOFMEMORY) from whichever thread it was raised on.
class ExhaustedSink final : public KELFeaBoxPairSink {
 public:
  void Consume(std::span<const KELFeaBoxPair>) override { throw std::bad_alloc(); }
};

TEST_F(GeometryBroadPhase, ASinkThatThrowsEndsTheSearchWithItsError) {
  std::mt19937 random(3);
  Scene scene;
  scene.AddGroup(5000, 0.0f, 100.0f, random);
  scene.AddGroup(5000, 0.0f, 100.0f, random);
  ExhaustedSink sink;
  EXPECT_THROW(KELFeaCreateTreeBroadPhase()->FindOverlaps(scene.Groups(), sink), std::bad_alloc);
}

}  // namespace
