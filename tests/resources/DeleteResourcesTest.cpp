/*
 * Drives Peer::DeleteResources over small sequences and checks which resources get detached, which
 * code comes back and what is reported. A test calls Make to build the sequence, Res to create
 * resources in the first scenario with a chosen relay status in the old one, then Delete to hand
 * them over in a given order. With two scenarios that order matters: a general contact or
 * small-sliding interaction is removed even when it was not created in the old scenario, and it
 * raises a mark that also covers later resources having a relay there. With one or three
 * scenarios, removal depends on the Created status alone.
 */
#include <gtest/gtest.h>

#include "KELFeaModelFixture.h"

namespace {
const HRESULT kCode = static_cast<HRESULT>(0x80040aaau);
const HRESULT kMapped = static_cast<HRESULT>(0x80040a0au);
const std::string kFn = "KELFeaSequenceStepServices::DeleteResources|";

class DeleteResourcesTest : public KELFeaModelTest {
 public:
  // A sequence of `count` scenarios S1..Sn; the old scenario is S2 for two, else S1.
  void Make(int count) {
    cm_ = Build().Sequence("Seq");
    for (int i = 1; i <= count; ++i)
      scenarios_.push_back(Build().Scenario(cm_, "S" + std::to_string(i)));
    seq_ = Seq(cm_);
    // For two scenarios index 1 picks S2, so S1 stays ahead of it; for one or three, index 0 picks
    // S1.
    old_ = scenarios_[count == 2 ? 1 : 0];
    KELIFeaSurface_var a = Build().Surface(Build().Part("Plate"), "Top");
    KELIFeaSurface_var b = Build().Surface(Build().Part("Bolt"), "Head");
    surfaces_ = {a, b};
  }
  // The handles are released before the base fixture's teardown, so this class holds no model
  // object when that runs.
  void TearDown() override {
    cm_ = NULL_var;
    seq_ = NULL_var;
    old_ = NULL_var;
    scenarios_.clear();
    surfaces_.clear();
    KELFeaModelTest::TearDown();
  }
  // A resource of `type` made in the first scenario, with the given status in the old one.
  ZUMISpecObject_var Res(const std::string& type, const std::string& name,
                         KELIFeaRelay::Status oldStatus, bool smallSliding = true) {
    ZUMISpecObject_var r;
    if (type == "KELFeaSurfaceToSurfaceInteraction") {
      r = Build().Interaction(scenarios_[0], name, {surfaces_[0]}, {surfaces_[1]}, smallSliding);
    } else {
      r = Build().Resource(scenarios_[0], type, name);
    }
    // The status is set after creation and for the old scenario: with two scenarios the resource
    // is made in S1 while this relay belongs to S2.
    Build().Relay(r, old_, oldStatus);
    return r;
  }
  HRESULT Delete(const std::vector<ZUMISpecObject_var>& items) {
    ZUMListValZUMISpecObject_var list;
    for (const auto& i : items)
      list.Append(i);
    return Peer::DeleteResources(seq_, list);
  }
  KELIFeaCmSequence_var cm_;
  std::vector<ZUMISimScenario_var> scenarios_;
  ZUMISimScenario_var old_;
  ZUMISimSequence_var seq_;
  std::vector<KELIFeaSurface_var> surfaces_;
};

TEST_F(DeleteResourcesTest, TwoScenariosGeneralContactMarkCoversTheResourcesAfterIt) {
  Make(2);
  ZUMISpecObject_var gc = Res("KELFeaGeneralContact", "GC", KELIFeaRelay::Propagated);
  ZUMISpecObject_var sc = Res("KELFeaStoppingCriterion", "SC", KELIFeaRelay::Propagated);
  EXPECT_EQ(Delete({gc, sc}), S_OK);
  EXPECT_TRUE(KELFeaModel::IsDetached(gc));
  EXPECT_TRUE(KELFeaModel::IsDetached(sc));
  ExpectNoReports();
}

// The walk goes forward once. SC is Propagated and met before GC raises the mark, so it stays;
// SC-new goes by its own Created status, and GC goes last.
TEST_F(DeleteResourcesTest, TwoScenariosMarkDoesNotReachBack) {
  Make(2);
  ZUMISpecObject_var sc = Res("KELFeaStoppingCriterion", "SC", KELIFeaRelay::Propagated);
  ZUMISpecObject_var sc2 = Res("KELFeaStoppingCriterion", "SC-new", KELIFeaRelay::Created);
  ZUMISpecObject_var gc = Res("KELFeaGeneralContact", "GC", KELIFeaRelay::Propagated);
  EXPECT_EQ(Delete({sc, sc2, gc}), S_OK);
  EXPECT_FALSE(KELFeaModel::IsDetached(sc));
  EXPECT_TRUE(KELFeaModel::IsDetached(sc2));
  EXPECT_TRUE(KELFeaModel::IsDetached(gc));
  EXPECT_EQ(ResourceNames(seq_), (std::vector<std::string>{"SC"}));
}

TEST_F(DeleteResourcesTest, TwoScenariosSmallSlidingInteractionsAreAllRemoved) {
  Make(2);
  ZUMISpecObject_var i1 = Res("KELFeaSurfaceToSurfaceInteraction", "I1", KELIFeaRelay::Propagated);
  ZUMISpecObject_var i2 = Res("KELFeaSurfaceToSurfaceInteraction", "I2", KELIFeaRelay::Modified);
  EXPECT_EQ(Delete({i1, i2}), S_OK);
  EXPECT_TRUE(KELFeaModel::IsDetached(i1));
  EXPECT_TRUE(KELFeaModel::IsDetached(i2));
}

// Only a small-sliding interaction raises the mark: an interaction that is not small-sliding is
// removed only when it was created in the old scenario, and covers nothing after it.
TEST_F(DeleteResourcesTest, TwoScenariosOnlySmallSlidingInteractionsRaiseTheMark) {
  Make(2);
  ZUMISpecObject_var plain =
      Res("KELFeaSurfaceToSurfaceInteraction", "Plain", KELIFeaRelay::Propagated, false);
  ZUMISpecObject_var sc = Res("KELFeaStoppingCriterion", "SC", KELIFeaRelay::Propagated);
  ZUMISpecObject_var sliding =
      Res("KELFeaSurfaceToSurfaceInteraction", "Sliding", KELIFeaRelay::Propagated);
  ZUMISpecObject_var later = Res("KELFeaStoppingCriterion", "Later", KELIFeaRelay::Modified);
  // No mark is raised in this call: Plain is not small-sliding, so the Propagated SC after it
  // stays.
  EXPECT_EQ(Delete({plain, sc}), S_OK);
  EXPECT_FALSE(KELFeaModel::IsDetached(plain));
  EXPECT_FALSE(KELFeaModel::IsDetached(sc));
  // Now Sliding stands between the two: Plain before it stays, while Later after it goes although
  // it is merely Modified.
  EXPECT_EQ(Delete({plain, sliding, later}), S_OK);
  EXPECT_FALSE(KELFeaModel::IsDetached(plain));
  EXPECT_TRUE(KELFeaModel::IsDetached(sliding));
  EXPECT_TRUE(KELFeaModel::IsDetached(later));
  ExpectNoReports();
}

// A status read that succeeds without writing leaves the preset value, which is no Created: the
// resource stays. The result is the code of the last call made for the last resource.
TEST_F(DeleteResourcesTest, StatusReadThatWritesNothingCountsAsNotCreated) {
  Make(1);
  ZUMISpecObject_var a = Res("KELFeaStoppingCriterion", "A", KELIFeaRelay::Created);
  ZUMISpecObject_var b = Res("KELFeaStoppingCriterion", "B", KELIFeaRelay::Created);
  // The fault hits one read: A's status is not written and A stays, while B is then read as
  // Created and removed.
  Faults().NullOutput("GetStatus", 1);
  EXPECT_EQ(Delete({a, b}), S_OK);
  EXPECT_FALSE(KELFeaModel::IsDetached(a));
  EXPECT_TRUE(KELFeaModel::IsDetached(b));

  // The result is the code of the last call made for the last resource: a removal's or a status
  // read's own success code, and a later resource's codes replace it.
  ZUMISpecObject_var kept = Res("KELFeaStoppingCriterion", "Kept", KELIFeaRelay::Modified);
  // S_FALSE is a success code, so the walk does not stop on it. With A alone it is the result;
  // with Kept after it, the S_OK of Kept's status read replaces it.
  Faults().Fail("RemoveResource", S_FALSE, -1);
  EXPECT_EQ(Delete({a}), S_FALSE);
  EXPECT_EQ(Delete({a, kept}), S_OK);
  Faults().Clear();
  // Kept is Modified, so no removal follows and the status read is the last call made.
  Faults().Fail("GetStatus", S_FALSE, -1);
  EXPECT_EQ(Delete({kept}), S_FALSE);
  Faults().Clear();
  EXPECT_FALSE(KELFeaModel::IsDetached(kept));
  ExpectNoReports();
}

TEST_F(DeleteResourcesTest, OneOrThreeScenariosRemoveOnlyWhatWasCreatedThere) {
  for (int count : {1, 3}) {
    SCOPED_TRACE(count);
    // Make appends to scenarios_, so without this the second pass would take old_ from the first
    // pass's sequence while seq_ names the new one.
    scenarios_.clear();
    Make(count);
    ZUMISpecObject_var gc = Res("KELFeaGeneralContact", "GC", KELIFeaRelay::Propagated);
    ZUMISpecObject_var i = Res("KELFeaSurfaceToSurfaceInteraction", "I", KELIFeaRelay::Created);
    ZUMISpecObject_var sc = Res("KELFeaStoppingCriterion", "SC", KELIFeaRelay::Modified);
    // Counted after the resources are built, so a further read would come from DeleteResources;
    // with one or three scenarios it does not ask for the flag.
    const int smallSlidingReads = Faults().Calls("GetSmallSlidingFlag");
    EXPECT_EQ(Delete({gc, i, sc}), S_OK);
    EXPECT_FALSE(KELFeaModel::IsDetached(gc));
    EXPECT_TRUE(KELFeaModel::IsDetached(i));
    EXPECT_FALSE(KELFeaModel::IsDetached(sc));
    EXPECT_EQ(Faults().Calls("GetSmallSlidingFlag"), smallSlidingReads);
  }
  ExpectNoReports();
}

// Load follows a general contact in a two-scenario sequence, yet without a relay in the old
// scenario it is passed over and the walk still ends in S_OK.
TEST_F(DeleteResourcesTest, ResourceWithoutRelayInTheOldScenarioStays) {
  Make(2);
  ZUMISpecObject_var gc = Res("KELFeaGeneralContact", "GC", KELIFeaRelay::Created);
  ZUMISpecObject_var load = Build().Resource(scenarios_[0], "KELFeaPressure", "Load");
  Build().NoRelay(load, old_);
  EXPECT_EQ(Delete({gc, load}), S_OK);
  EXPECT_TRUE(KELFeaModel::IsDetached(gc));
  EXPECT_FALSE(KELFeaModel::IsDetached(load));
}

// An empty list is a failure when the sequence has scenarios, a null sequence gives E_INVALIDARG
// even with an empty list, and a sequence without scenarios succeeds before the list is looked at.
TEST_F(DeleteResourcesTest, EmptyListNullSequenceAndNoScenario) {
  Make(2);
  EXPECT_EQ(Delete({}), E_FAIL);
  ZUMISimSequence_var none;
  EXPECT_EQ(Peer::DeleteResources(none, ZUMListValZUMISpecObject_var()), E_INVALIDARG);
  KELFeaModel other;
  KELFeaModelBuilder b(other);
  ZUMISimSequence_var empty = Seq(b.Sequence("Empty"));
  ZUMListValZUMISpecObject_var list;
  list.Append(ZUMISpecObject_var());  // never read
  EXPECT_EQ(Peer::DeleteResources(empty, list), S_OK);
  ExpectNoReports();
}

// A failure ends the walk at once with one report and no rollback. A failing call puts its raw
// code, 0x80040aaa, in the report and returns the mapped 0x80040a0a; a missing interface returns
// E_FAIL and reports the variable name alone.
TEST_F(DeleteResourcesTest, FailuresStopTheWalkAndKeepEarlierRemovals) {
  Make(2);
  KELFeaErrorManager::SetCallCodeMapper([](HRESULT c) { return c == kCode ? kMapped : c; });
  const std::string code = "|" + KELFeaHex(kCode);
  struct Case {
    const char* name;
    std::function<void(DeleteResourcesTest&, const ZUMISpecObject_var&)> inject;
    std::string report;
    HRESULT result;
  };
  // The report strings repeat the expression text character for character, inner spaces included,
  // as in GetStatus( origStatus ).
  std::vector<Case> cases = {
      {"old scenario without ZUMISpecObject",
       [](DeleteResourcesTest& t, const ZUMISpecObject_var&) {
         t.Faults().Hide(IID_ZUMISpecObject, t.old_);
       },
       "spOriginalScenarioSpec", E_FAIL},
      {"no resource manager",
       [](DeleteResourcesTest& t, const ZUMISpecObject_var&) {
         t.Faults().Hide(IID_KELIFeaSimulationResourceManager);
       },
       "spResourceMan", E_FAIL},
      {"no simulation resource",
       [](DeleteResourcesTest& t, const ZUMISpecObject_var& r) {
         t.Faults().Hide(IID_KELIFeaSimulationResource, r);
       },
       "spResource", E_FAIL},
      {"GetRelay fails",
       [](DeleteResourcesTest& t, const ZUMISpecObject_var& r) {
         t.Faults().Fail("GetRelay", kCode, 1, 0, r);
       },
       "spResource->GetRelay(spOriginalScenarioSpec, spRelaySpec)" + code, kMapped},
      {"relay no KELIFeaRelay",
       [](DeleteResourcesTest& t, const ZUMISpecObject_var&) { t.Faults().Hide(IID_KELIFeaRelay); },
       "spRelay", E_FAIL},
      {"GetStatus fails",
       [](DeleteResourcesTest& t, const ZUMISpecObject_var&) {
         t.Faults().Fail("GetStatus", kCode, 1, 0);
       },
       "spRelay->GetStatus( origStatus )" + code, kMapped},
      {"RemoveResource fails",
       [](DeleteResourcesTest& t, const ZUMISpecObject_var&) {
         t.Faults().Fail("RemoveResource", kCode);
       },
       "spResourceMan->RemoveResource( spResourceSpec )" + code, kMapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZUMISpecObject_var victim = Res("KELFeaStoppingCriterion", "V", KELIFeaRelay::Created);
    ZUMISpecObject_var later = Res("KELFeaStoppingCriterion", "L", KELIFeaRelay::Created);
    c.inject(*this, victim);
    EXPECT_EQ(Delete({victim, later}), c.result);
    // Clearing first lets the second Delete below run without the fault, so that victim and later
    // do not pile up in the sequence.
    Faults().Clear();
    EXPECT_FALSE(KELFeaModel::IsDetached(later));
    ExpectReportsFrom(kKELFeaServicesSource, {kFn + c.report});
    Delete({victim, later});  // clean up for the next case
  }

  // A null element of the list, after a removal that stays done.
  ZUMISpecObject_var first = Res("KELFeaStoppingCriterion", "F", KELIFeaRelay::Created);
  EXPECT_EQ(Delete({first, ZUMISpecObject_var()}), E_FAIL);
  EXPECT_TRUE(KELFeaModel::IsDetached(first));
  ExpectReports({kFn + "spCurResource"});
}
}  // namespace
