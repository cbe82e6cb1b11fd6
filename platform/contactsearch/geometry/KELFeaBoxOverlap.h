// Box helpers shared by the broad phases of the contact search; internal to the platform library.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "KELFeaBroadPhase.h"

// Closed boxes: boxes that only touch overlap.
inline bool KELFeaBoxesOverlap(const KELFeaBox& a, const KELFeaBox& b) {
  return a.lower[0] <= b.upper[0] && b.lower[0] <= a.upper[0] && a.lower[1] <= b.upper[1] &&
         b.lower[1] <= a.upper[1] && a.lower[2] <= b.upper[2] && b.lower[2] <= a.upper[2];
}

// The box that contains nothing: lower bounds at +infinity, upper at -infinity.
KELFeaBox KELFeaEmptyBox();
void KELFeaGrowBox(KELFeaBox& ioBox, const KELFeaBox& iOther);
// The bounds of the boxes (the empty box for none), in parallel.
KELFeaBox KELFeaBoundsOf(std::span<const KELFeaBox> iBoxes);

// The pairs of groups (lower index first, sorted) whose bounds overlap, by a sweep along x:
// assemblies have few parts, and the sweep keeps the pairs of far-apart parts away from the
// trees. Empty bounds take part in no pair.
std::vector<std::pair<uint32_t, uint32_t>> KELFeaOverlappingGroups(
    const std::vector<KELFeaBox>& iBounds);
