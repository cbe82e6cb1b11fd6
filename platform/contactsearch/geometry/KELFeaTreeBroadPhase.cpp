// The production broad phase: a bounding-volume tree over the boxes of each group, the trees of
// groups whose bounds overlap descended together, pair of nodes by pair of nodes.
//
// The trees are built by halving along the longest extent of the box centres. Each split puts a
// whole number of full leaves on the left, so that a subtree of L leaves always takes 2L - 1
// nodes and every node's place is known before its subtree is built: the halves are built in
// parallel into one array, with the same layout in every run.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "KELFeaBoxOverlap.h"

KELFeaBroadPhase::~KELFeaBroadPhase() = default;
KELFeaBoxPairSink::~KELFeaBoxPairSink() = default;

KELFeaBox KELFeaEmptyBox() {
  KELFeaBox box;
  for (int k = 0; k < 3; ++k) {
    box.lower[k] = std::numeric_limits<float>::infinity();
    box.upper[k] = -std::numeric_limits<float>::infinity();
  }
  return box;
}

void KELFeaGrowBox(KELFeaBox& ioBox, const KELFeaBox& iOther) {
  for (int k = 0; k < 3; ++k) {
    ioBox.lower[k] = std::min(ioBox.lower[k], iOther.lower[k]);
    ioBox.upper[k] = std::max(ioBox.upper[k], iOther.upper[k]);
  }
}

KELFeaBox KELFeaBoundsOf(std::span<const KELFeaBox> iBoxes) {
  return tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, iBoxes.size(), 4096), KELFeaEmptyBox(),
      [&](const tbb::blocked_range<size_t>& r, KELFeaBox acc) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
          KELFeaGrowBox(acc, iBoxes[i]);
        }
        return acc;
      },
      [](KELFeaBox a, const KELFeaBox& b) {
        KELFeaGrowBox(a, b);
        return a;
      });
}

std::vector<std::pair<uint32_t, uint32_t>> KELFeaOverlappingGroups(
    const std::vector<KELFeaBox>& iBounds) {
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
      if (KELFeaBoxesOverlap(a, iBounds[order[j]])) {
        pairs.emplace_back(std::min(order[i], order[j]), std::max(order[i], order[j]));
      }
    }
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

namespace {

constexpr uint32_t kLeafSize = 4;
// Subtrees over fewer boxes than this are built on one thread.
constexpr uint32_t kSerialBuild = 4096;
// Pairs of nodes over at least this many boxes together are descended in parallel; below, one
// thread carries on.
constexpr uint32_t kParallelDescent = 4096;
constexpr unsigned kBatch = 256;

struct Node {
  KELFeaBox bounds;
  uint32_t first;  // a leaf: its first box in the tree's order; else the right child
  uint32_t count;  // the boxes under the node; a leaf holds at most kLeafSize, an inner node more
                   // (its left child follows it)
};

bool IsLeaf(const Node& iNode) {
  return iNode.count <= kLeafSize;
}

// A box centre with the box's place in the search, the unit that the build moves around.
struct Centre {
  float c[3];
  uint32_t id;
};

struct Tree {
  std::unique_ptr<Node[]> nodes;
  std::unique_ptr<KELFeaBox[]> boxes;  // in leaf order
  std::unique_ptr<uint32_t[]> ids;     // the search's index of each
};

class TreeBuilder {
 public:
  TreeBuilder(std::span<const KELFeaBox> iAll, Centre* ioCentres, Tree& ioTree)
      : all_(iAll), centres_(ioCentres), tree_(ioTree) {}

  void Build(uint32_t iNode, uint32_t iBegin, uint32_t iEnd) {
    Node& node = tree_.nodes[iNode];
    const uint32_t n = iEnd - iBegin;
    if (n <= kLeafSize) {
      node.bounds = KELFeaEmptyBox();
      for (uint32_t k = iBegin; k < iEnd; ++k) {
        const uint32_t id = centres_[k].id;
        tree_.boxes[k] = all_[id];
        tree_.ids[k] = id;
        KELFeaGrowBox(node.bounds, all_[id]);
      }
      node.first = iBegin;
      node.count = n;
      return;
    }
    float lower[3];
    float upper[3];
    for (int d = 0; d < 3; ++d) {
      lower[d] = upper[d] = centres_[iBegin].c[d];
    }
    for (uint32_t k = iBegin + 1; k < iEnd; ++k) {
      for (int d = 0; d < 3; ++d) {
        lower[d] = std::min(lower[d], centres_[k].c[d]);
        upper[d] = std::max(upper[d], centres_[k].c[d]);
      }
    }
    int axis = 0;
    for (int d = 1; d < 3; ++d) {
      if (upper[d] - lower[d] > upper[axis] - lower[axis]) {
        axis = d;
      }
    }
    const uint32_t leaves = (n + kLeafSize - 1) / kLeafSize;
    const uint32_t leftLeaves = (leaves + 1) / 2;
    const uint32_t middle = iBegin + leftLeaves * kLeafSize;
    // The selection is deterministic: the same boxes give the same tree in every run.
    std::nth_element(centres_ + iBegin, centres_ + middle, centres_ + iEnd,
                     [axis](const Centre& a, const Centre& b) { return a.c[axis] < b.c[axis]; });
    const uint32_t left = iNode + 1;
    const uint32_t right = iNode + 2 * leftLeaves;
    if (n > kSerialBuild) {
      tbb::parallel_invoke([&] { Build(left, iBegin, middle); },
                           [&] { Build(right, middle, iEnd); });
    } else {
      Build(left, iBegin, middle);
      Build(right, middle, iEnd);
    }
    node.bounds = tree_.nodes[left].bounds;
    KELFeaGrowBox(node.bounds, tree_.nodes[right].bounds);
    node.first = right;
    node.count = n;
  }

 private:
  std::span<const KELFeaBox> all_;
  Centre* centres_;
  Tree& tree_;
};

Tree BuildTree(std::span<const KELFeaBox> iAll, uint32_t iBegin, uint32_t iEnd) {
  const uint32_t n = iEnd - iBegin;
  const uint32_t leaves = (n + kLeafSize - 1) / kLeafSize;
  Tree tree;
  tree.nodes = std::make_unique_for_overwrite<Node[]>(2 * size_t{leaves} - 1);
  tree.boxes = std::make_unique_for_overwrite<KELFeaBox[]>(n);
  tree.ids = std::make_unique_for_overwrite<uint32_t[]>(n);
  auto centres = std::make_unique_for_overwrite<Centre[]>(n);
  tbb::parallel_for(
      tbb::blocked_range<uint32_t>(0, n, kSerialBuild), [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t k = r.begin(); k != r.end(); ++k) {
          const KELFeaBox& b = iAll[iBegin + k];
          centres[k] = {
              {0.5f * b.lower[0] + 0.5f * b.upper[0], 0.5f * b.lower[1] + 0.5f * b.upper[1],
               0.5f * b.lower[2] + 0.5f * b.upper[2]},
              iBegin + k};
        }
      });
  TreeBuilder(iAll, centres.get(), tree).Build(0, 0, n);
  return tree;
}

// Pairs found by one strand of the descent, handed on in batches. The last batch is handed on by
// an explicit Flush, never from a destructor: the sink may throw (out of memory), and the search
// then fails as a whole.
class Batch {
 public:
  explicit Batch(KELFeaBoxPairSink& ioSink) : sink_(ioSink) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  void Add(uint32_t a, uint32_t b) {
    pairs_[n_++] = {a, b};
    if (n_ == kBatch) {
      Flush();
    }
  }
  void Flush() {
    if (n_ > 0) {
      sink_.Consume({pairs_, n_});
      n_ = 0;
    }
  }

 private:
  KELFeaBoxPairSink& sink_;
  KELFeaBoxPair pairs_[kBatch];
  unsigned n_ = 0;
};

float Volume(const KELFeaBox& b) {
  return (b.upper[0] - b.lower[0]) * (b.upper[1] - b.lower[1]) * (b.upper[2] - b.lower[2]);
}

class Collider {
 public:
  Collider(const Tree& iA, const Tree& iB, KELFeaBoxPairSink& ioSink)
      : a_(iA), b_(iB), sink_(ioSink) {}

  void Run() {
    Batch batch(sink_);
    Descend(0, 0, batch);
    batch.Flush();
  }

 private:
  void Descend(uint32_t iA, uint32_t iB, Batch& ioBatch) const {
    const Node& x = a_.nodes[iA];
    const Node& y = b_.nodes[iB];
    if (!KELFeaBoxesOverlap(x.bounds, y.bounds)) {
      return;
    }
    if (IsLeaf(x) && IsLeaf(y)) {
      for (uint32_t i = x.first; i < x.first + x.count; ++i) {
        for (uint32_t j = y.first; j < y.first + y.count; ++j) {
          if (KELFeaBoxesOverlap(a_.boxes[i], b_.boxes[j])) {
            ioBatch.Add(a_.ids[i], b_.ids[j]);
          }
        }
      }
      return;
    }
    // The larger of two inner nodes is opened; a leaf never is.
    const bool openA = IsLeaf(y) || (!IsLeaf(x) && Volume(x.bounds) >= Volume(y.bounds));
    const uint32_t first[2] = {openA ? iA + 1 : iA, openA ? x.first : iA};
    const uint32_t second[2] = {openA ? iB : iB + 1, openA ? iB : y.first};
    if (x.count + y.count >= kParallelDescent) {
      tbb::parallel_invoke(
          [&] {
            Batch batch(sink_);
            Descend(first[0], second[0], batch);
            batch.Flush();
          },
          [&] {
            Batch batch(sink_);
            Descend(first[1], second[1], batch);
            batch.Flush();
          });
    } else {
      Descend(first[0], second[0], ioBatch);
      Descend(first[1], second[1], ioBatch);
    }
  }

  const Tree& a_;
  const Tree& b_;
  KELFeaBoxPairSink& sink_;
};

class TreeBroadPhase final : public KELFeaBroadPhase {
 public:
  HRESULT FindOverlaps(const KELFeaBoxGroups& iBoxes, KELFeaBoxPairSink& ioSink) override;
};

HRESULT TreeBroadPhase::FindOverlaps(const KELFeaBoxGroups& iBoxes, KELFeaBoxPairSink& ioSink) {
  if (iBoxes.groupStart.size() < 2) {
    return S_OK;
  }
  const size_t groups = iBoxes.groupStart.size() - 1;
  for (size_t g = 0; g < groups; ++g) {
    if (iBoxes.groupStart[g] > iBoxes.groupStart[g + 1]) {
      return E_INVALIDARG;
    }
  }
  if (iBoxes.groupStart.back() > iBoxes.boxes.size()) {
    return E_INVALIDARG;
  }
  auto groupBoxes = [&](size_t g) {
    return iBoxes.boxes.subspan(iBoxes.groupStart[g],
                                iBoxes.groupStart[g + 1] - iBoxes.groupStart[g]);
  };
  std::vector<KELFeaBox> bounds(groups);
  tbb::parallel_for(size_t{0}, groups,
                    [&](size_t g) { bounds[g] = KELFeaBoundsOf(groupBoxes(g)); });
  const std::vector<std::pair<uint32_t, uint32_t>> groupPairs = KELFeaOverlappingGroups(bounds);
  if (groupPairs.empty()) {
    return S_OK;
  }
  // Only the groups that take part in a pair get a tree.
  std::vector<uint32_t> toBuild;
  {
    std::vector<char> needed(groups, 0);
    for (const auto& [a, b] : groupPairs) {
      needed[a] = needed[b] = 1;
    }
    for (uint32_t g = 0; g < groups; ++g) {
      if (needed[g]) {
        toBuild.push_back(g);
      }
    }
  }
  std::vector<Tree> trees(groups);
  tbb::parallel_for(size_t{0}, toBuild.size(), [&](size_t i) {
    const uint32_t g = toBuild[i];
    trees[g] = BuildTree(iBoxes.boxes, iBoxes.groupStart[g], iBoxes.groupStart[g + 1]);
  });
  tbb::parallel_for(size_t{0}, groupPairs.size(), [&](size_t i) {
    const auto [a, b] = groupPairs[i];
    Collider(trees[a], trees[b], ioSink).Run();
  });
  return S_OK;
}

}  // namespace

std::unique_ptr<KELFeaBroadPhase> KELFeaCreateTreeBroadPhase() {
  return std::make_unique<TreeBroadPhase>();
}
