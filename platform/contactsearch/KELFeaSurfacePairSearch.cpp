#include "KELFeaSurfacePairSearch.h"

// Placeholder until the geometric search lands: finds nothing.
std::vector<KELFeaSurfacePairFound> KELFeaFindSurfacePairs(const KELFeaSurfacePairQuery&) {
  return {};
}
