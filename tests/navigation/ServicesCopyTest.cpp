// The services class holds nothing, so it copies and moves like any value: built from another,
// assigned from another, passed by value and kept in containers.
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <vector>

#include "KELFeaModelFixture.h"

namespace {
using S = KELFeaSequenceStepServices;

static_assert(std::is_default_constructible_v<S>);
static_assert(std::is_copy_constructible_v<S>);
static_assert(std::is_move_constructible_v<S>);
static_assert(std::is_copy_assignable_v<S>);
static_assert(std::is_nothrow_move_assignable_v<S>);

// Takes the services by value, as a caller that keeps its own copy would.
HRESULT LastKindThroughCopy(S iServices, ZUMISimSequence_var& ioSequence, ZUMString& oKind) {
  return iServices.GetLastStaticStepType(ioSequence, oKind);
}

using ServicesCopyTest = KELFeaModelTest;

TEST_F(ServicesCopyTest, CopiesServeLikeTheOriginal) {
  KELIFeaCmSequence_var cm = Build().Sequence("Seq");
  Build().Scenario(cm, "Step-1", "KELFeaStaticPerturbationStep");
  ZUMISimSequence_var seq = Seq(cm);

  const S original;
  S copy(original);
  std::vector<S> kept(3, copy);
  kept.push_back(std::move(copy));
  ASSERT_EQ(kept.size(), 4u);

  ZUMString kind("unset");
  EXPECT_EQ(LastKindThroughCopy(kept.back(), seq, kind), S_OK);
  EXPECT_EQ(kind, "Perturbation");

  S assigned;
  EXPECT_EQ(&(assigned = original), &assigned);
  EXPECT_EQ(&(assigned = S(original)), &assigned);
  ExpectNoReports();
}
}  // namespace
