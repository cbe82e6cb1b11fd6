/*
 * Checks how Peer::ProcessResourcesToSwap moves resources from the old scenario to the new one.
 * For a resource whose relay in the old scenario is Created, that relay becomes Propagated, a
 * relay is made in the new scenario and set to Created, and relays in scenarios from the third
 * position on are removed. Make builds the sequence with the new scenario already in it, Process
 * hands over the list, and RelayStatus reads the outcome, 0 meaning no relay. The model's journal
 * and the host log show the order and arguments of calls where the end state cannot.
 */
#include <gtest/gtest.h>

#include "KELFeaHostWrappers.h"
#include "KELFeaModelFixture.h"

namespace {
const HRESULT kCode = static_cast<HRESULT>(0x80040bbbu);
const HRESULT kMapped = static_cast<HRESULT>(0x80040b0bu);
const std::string kFn = "KELFeaSequenceStepServices::ProcessResourcesToSwap|";
const ZUMString kPert("KELFeaStaticPerturbationStep");

// The state in which the swap calls the relay propagation: the new scenario is already in the
// sequence beside the old one.
class ProcessResourcesTest : public KELFeaModelTest {
 public:
  // With two scenarios the new one follows the first; otherwise it comes first.
  void Make(int count) {
    cm_ = Build().Sequence("Seq");
    for (int i = 1; i <= count; ++i) {
      scenarios_.push_back(Build().Scenario(cm_, "S" + std::to_string(i)));
    }
    seq_ = Seq(cm_);
    // The resulting orders are [new, S1] for one, [S1, new, S2] for two and [new, S1, S2, S3] for
    // three, so old_ comes right behind the new scenario. A null predecessor puts the new scenario
    // first.
    old_ = scenarios_[count == 2 ? 1 : 0];
    ZUMISimScenario_var after = count == 2 ? scenarios_[0] : ZUMISimScenario_var();
    // ASSERT_EQ needs a function returning void, so Make leaves its results in members; on failure
    // it leaves Make only, and the calling test goes on.
    ASSERT_EQ(Model().Factory()->CreateScenarioAfter(seq_, kPert, after, new_), S_OK);
    factory_ = Model().Factory();
  }
  void TearDown() override {
    cm_ = NULL_var;
    seq_ = NULL_var;
    old_ = NULL_var;
    new_ = NULL_var;
    factory_ = NULL_var;
    scenarios_.clear();
    KELFeaModelTest::TearDown();
  }
  // The list takes ZUMBaseUnknown handles, so the service itself has to get the resource interface
  // from an element and can fail there.
  HRESULT Process(const std::vector<ZUMISpecObject_var>& items, const ZUMString& type = kPert) {
    ZUMListValZUMBaseUnknown_var list;
    for (const auto& i : items)
      list.Append(ZUMBaseUnknown_var(i));
    return Peer::ProcessResourcesToSwap(seq_, factory_, ZUMISpecObject_var(old_),
                                        ZUMISpecObject_var(new_), list, type);
  }
  KELIFeaCmSequence_var cm_;
  std::vector<ZUMISimScenario_var> scenarios_;
  ZUMISimScenario_var old_, new_;
  ZUMISimSequence_var seq_;
  ZUMISimFeatureModelFactory_var factory_;
};

TEST_F(ProcessResourcesTest, CreatedResourceMovesToTheNewScenarioAndLeavesDownstream) {
  Make(3);  // [new, S1 (old), S2, S3]
  ZUMISpecObject_var moved = Build().Resource(old_, "KELFeaPressure", "Moved");
  // Guards the later checks: the resource starts with a Propagated relay in S2, so the 0 read
  // afterwards means a removal.
  ASSERT_EQ(RelayStatus(moved, scenarios_[1]), KELIFeaRelay::Propagated);
  ZUMISpecObject_var kept = Build().Resource(old_, "KELFeaPressure", "Kept");
  Build().Relay(kept, old_, KELIFeaRelay::Modified);
  // Made in S2, so it has no relay in S1, the old scenario, and is passed over without an error.
  ZUMISpecObject_var elsewhere = Build().Resource(scenarios_[1], "KELFeaPressure", "Elsewhere");

  EXPECT_EQ(Process({moved, kept, elsewhere}), S_OK);
  EXPECT_EQ(RelayStatus(moved, old_), KELIFeaRelay::Propagated);
  EXPECT_EQ(RelayStatus(moved, new_), KELIFeaRelay::Created);
  EXPECT_EQ(RelayStatus(moved, scenarios_[1]), 0);
  EXPECT_EQ(RelayStatus(moved, scenarios_[2]), 0);
  // Any other status, or no relay in the old scenario: nothing changes, downstream included.
  EXPECT_EQ(RelayStatus(kept, old_), KELIFeaRelay::Modified);
  EXPECT_EQ(RelayStatus(kept, new_), 0);
  EXPECT_EQ(RelayStatus(kept, scenarios_[1]), KELIFeaRelay::Propagated);
  EXPECT_EQ(RelayStatus(elsewhere, new_), 0);
  EXPECT_EQ(RelayStatus(elsewhere, scenarios_[1]), KELIFeaRelay::Created);
  ExpectNoReports();
}

TEST_F(ProcessResourcesTest, TwoScenariosInTheListHaveNoDownstream) {
  Make(1);  // [new, S1 (old)]
  ZUMISpecObject_var moved = Build().Resource(old_, "KELFeaPressure", "Moved");
  const int removals = Faults().Calls("RemoveAnalysisEntity");
  EXPECT_EQ(Process({moved}), S_OK);
  EXPECT_EQ(RelayStatus(moved, new_), KELIFeaRelay::Created);
  EXPECT_EQ(RelayStatus(moved, old_), KELIFeaRelay::Propagated);
  EXPECT_EQ(Faults().Calls("RemoveAnalysisEntity"), removals);
}

TEST_F(ProcessResourcesTest, WithAPreloadStepTheOldScenarioIsAtPositionThree) {
  Make(2);  // [S1, new, S2 (old)]: the old scenario counts as downstream and loses the relay
  ZUMISpecObject_var moved = Build().Resource(old_, "KELFeaPressure", "Moved");
  // S2 is both the old scenario and position three: its relay is first set to Propagated and then
  // removed as downstream, hence 0 below instead of Propagated.
  EXPECT_EQ(Process({moved}), S_OK);
  EXPECT_EQ(RelayStatus(moved, new_), KELIFeaRelay::Created);
  EXPECT_EQ(RelayStatus(moved, old_), 0);
  EXPECT_EQ(RelayStatus(moved, scenarios_[0]), 0);
}

TEST_F(ProcessResourcesTest, EmptyListReturnsTheListingCodeAndStepTypeChangesNothing) {
  Make(3);
  EXPECT_EQ(Process({}), S_OK);
  ZUMISpecObject_var a = Build().Resource(old_, "KELFeaPressure", "A");
  EXPECT_EQ(Process({a}, ZUMString("KELFeaStaticStep")), S_OK);
  EXPECT_EQ(RelayStatus(a, new_), KELIFeaRelay::Created);

  KELFeaModel other;
  KELFeaModelBuilder b(other);
  ZUMISimSequence_var empty = Seq(b.Sequence("Empty"));
  ZUMListValZUMBaseUnknown_var list;
  // The null element and the null scenario handles do not matter here: a sequence with no
  // scenarios ends the call with S_OK before they are needed.
  list.Append(ZUMBaseUnknown_var());
  EXPECT_EQ(Peer::ProcessResourcesToSwap(empty, factory_, ZUMISpecObject_var(),
                                         ZUMISpecObject_var(), list, kPert),
            S_OK);
  ExpectNoReports();

  ZUMISimSequence_var none;
  EXPECT_THROW(Peer::ProcessResourcesToSwap(none, factory_, ZUMISpecObject_var(),
                                            ZUMISpecObject_var(), list, kPert),
               ZUMNullVarError);
}

// The cases follow the order of the calls in the service, with three scenarios so that S2 and S3
// are downstream. A failed call yields kMapped and a report with the raw code; a missing interface
// or null handle yields E_FAIL and a report of the variable name alone.
TEST_F(ProcessResourcesTest, FailuresInOrder) {
  Make(3);
  KELFeaErrorManager::SetCallCodeMapper([](HRESULT c) { return c == kCode ? kMapped : c; });
  const std::string code = "|" + KELFeaHex(kCode);
  using Inject = std::function<void(ProcessResourcesTest&, const ZUMISpecObject_var&)>;
  struct Case {
    const char* name;
    Inject inject;
    std::string report;
    HRESULT result;
  };
  // In Fail, the numbers 1, 1 let one call pass and fail the next: the second listing, the Created
  // status after the Propagated one, and the downstream GetRelay after the lookup in the old
  // scenario.
  std::vector<Case> cases = {
      {"second listing",
       [](ProcessResourcesTest& t, auto&) { t.Faults().Fail("ListScenarios", kCode, 1, 1); },
       "ispSequence->ListScenarios(spNewScenarioList)" + code, kMapped},
      {"no resource",
       [](ProcessResourcesTest& t, auto& r) { t.Faults().Hide(IID_KELIFeaSimulationResource, r); },
       "spResource", E_FAIL},
      {"old relay lookup",
       [](ProcessResourcesTest& t, auto&) { t.Faults().Fail("GetRelay", kCode); },
       "spResource->GetRelay(ispOriginalScenarioSpec, spRelaySpec)" + code, kMapped},
      {"old relay kind", [](ProcessResourcesTest& t, auto&) { t.Faults().Hide(IID_KELIFeaRelay); },
       "spRelay", E_FAIL},
      {"status read", [](ProcessResourcesTest& t, auto&) { t.Faults().Fail("GetStatus", kCode); },
       "spRelay->GetStatus( origStatus )" + code, kMapped},
      {"propagated", [](ProcessResourcesTest& t, auto&) { t.Faults().Fail("SetStatus", kCode); },
       "spRelay->SetStatus( KELIFeaRelay::Propagated)" + code, kMapped},
      {"create relay",
       [](ProcessResourcesTest& t, auto&) { t.Faults().Fail("CreateRelay", kCode); },
       "spResource->CreateRelay( ispNewScenarioSpec, ispSimFactory, spNewRelaySpec )" + code,
       kMapped},
      {"new relay null",
       [](ProcessResourcesTest& t, auto&) { t.Faults().NullOutput("CreateRelay"); }, "spNewRelay",
       E_FAIL},
      {"created", [](ProcessResourcesTest& t, auto&) { t.Faults().Fail("SetStatus", kCode, 1, 1); },
       "spNewRelay->SetStatus(KELIFeaRelay::Created)" + code, kMapped},
      {"downstream scenario without ZUMISpecObject",
       [](ProcessResourcesTest& t, auto&) { t.Faults().Hide(IID_ZUMISpecObject, t.scenarios_[1]); },
       "spDownstreamScenarioSpec", E_FAIL},
      {"downstream lookup",
       [](ProcessResourcesTest& t, auto&) { t.Faults().Fail("GetRelay", kCode, 1, 1); },
       "spResource->GetRelay(spDownstreamScenarioSpec, spDownstreamRelaySpec)" + code, kMapped},
      {"downstream set",
       [](ProcessResourcesTest& t, auto&) {
         t.Faults().Hide(IID_ZUMISamAnalysisSet, t.scenarios_[1]);
       },
       "spSet", E_FAIL},
      {"downstream removal",
       [](ProcessResourcesTest& t, auto&) { t.Faults().Fail("RemoveAnalysisEntity", kCode); },
       "spSet->RemoveAnalysisEntity( spDownstreamRelay )" + code, kMapped},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new resource per case, R1 to R13, because a failure can leave the last one half moved.
    // After a failed CreateRelay, for example, its old relay is already Propagated, so a second
    // run would skip it instead of reaching the next fault.
    ZUMISpecObject_var r = Build().Resource(old_, "KELFeaPressure", "R" + std::to_string(++n));
    c.inject(*this, r);
    EXPECT_EQ(Process({r}), c.result);
    Faults().Clear();
    ExpectReportsFrom(kKELFeaServicesSource, {kFn + c.report});
  }
}

TEST_F(ProcessResourcesTest, DownstreamRelayThatIsNoRelayIsPassedOver) {
  Make(3);
  ZUMISpecObject_var r = Build().Resource(old_, "KELFeaPressure", "R");
  ZUMISpecObject_var relay;
  KELIFeaSimulationResource_var(r)->GetRelay(ZUMISpecObject_var(scenarios_[1]), relay);
  // Only the relay in S2 loses the interface. The walk goes on to S3 and removes the relay there,
  // whereas the same lack on the old scenario's relay ends the call with E_FAIL.
  Faults().Hide(IID_KELIFeaRelay, relay);
  EXPECT_EQ(Process({r}), S_OK);
  Faults().Clear();
  EXPECT_EQ(RelayStatus(r, scenarios_[1]), KELIFeaRelay::Propagated);  // left in place
  EXPECT_EQ(RelayStatus(r, scenarios_[2]), 0);
  ExpectNoReports();
}
}  // namespace

namespace {
// The downstream relay is taken out of its scenario's analysis set and then handed to the
// scenario's RemoveSubObject, which finds nothing left to do. A removal from the set that
// succeeds without doing anything shows the second call at work.
TEST_F(ProcessResourcesTest, DownstreamRelayGoesThroughBothRemovals) {
  Make(3);  // [new, S1 (old), S2, S3]
  ZUMISpecObject_var r = Build().Resource(old_, "KELFeaPressure", "R");
  Model().ClearJournal();
  EXPECT_EQ(Process({r}), S_OK);
  EXPECT_EQ(Faults().Calls("RemoveAnalysisEntity"), 2);
  EXPECT_EQ(Faults().Calls("RemoveSubObject"), 2);

  ZUMISpecObject_var q = Build().Resource(old_, "KELFeaPressure", "Q");
  // S_FALSE counts as success, so the relay stays in the set and the walk still goes on to
  // RemoveSubObject, which then does the removal itself.
  Faults().Fail("RemoveAnalysisEntity", S_FALSE, -1);
  Model().ClearJournal();
  // The result is the code of the last removal from a set.
  EXPECT_EQ(Process({q}), S_FALSE);
  Faults().Clear();
  EXPECT_EQ(RelayStatus(q, scenarios_[1]), 0);
  EXPECT_EQ(RelayStatus(q, scenarios_[2]), 0);
  // The journal fixes the order: the old relay is set to Propagated before the new one is created
  // on Step-4, the new scenario, and the downstream relays go last, S2 before S3.
  EXPECT_EQ(Model().Journal(),
            (std::vector<std::string>{"SetStatus relay Q@S1 5", "CreateRelay relay Q@Step-4",
                                      "SetStatus relay Q@Step-4 1", "RemoveSubObject S2 relay Q@S2",
                                      "RemoveSubObject S3 relay Q@S3"}));
  ExpectNoReports();
}

// A status read that succeeds without writing leaves the preset value, which is no Created: the
// resource stays where it is.
TEST_F(ProcessResourcesTest, StatusReadThatWritesNothingCountsAsNotCreated) {
  Make(3);
  ZUMISpecObject_var r = Build().Resource(old_, "KELFeaPressure", "R");
  Faults().NullOutput("GetStatus");
  Model().ClearJournal();
  EXPECT_EQ(Process({r}), S_OK);
  // An empty journal shows more than the final statuses do: no status was set and no relay
  // created, not even for a moment.
  EXPECT_TRUE(Model().Journal().empty());
  EXPECT_EQ(RelayStatus(r, old_), KELIFeaRelay::Created);
  EXPECT_EQ(RelayStatus(r, new_), 0);
  EXPECT_EQ(RelayStatus(r, scenarios_[1]), KELIFeaRelay::Propagated);
  ExpectNoReports();
}

// Without resources the result is the code of the second listing.
TEST_F(ProcessResourcesTest, EmptyListAnswersTheCodeOfTheSecondListing) {
  Make(3);
  // The first listing passes and the second answers S_FALSE, which is a success code, so nothing
  // is reported and it comes back as the result.
  Faults().Fail("ListScenarios", S_FALSE, 1, 1);
  EXPECT_EQ(Process({}), S_FALSE);
  ExpectNoReports();
}
}  // namespace

namespace {
// A host whose downstream scenarios are its own sees both removals of each downstream relay with
// the mode 0.
TEST_F(ProcessResourcesTest, DownstreamRemovalsAreAskedForWithModeZero) {
  Make(3);  // [new, S1 (old), S2, S3]
  ZUMISpecObject_var r = Build().Resource(old_, "KELFeaPressure", "R");
  // Declared before the host sequence that is given its address, so the log outlives it.
  KELFeaHostLog log;
  ZUMISimSequence_var host =
      ZUMCreate<ZUMISimSequence, KELFeaHostSequence>(seq_, Model().Factory(), &log, false, 3);
  // The list holds the host resource itself: a query for its identity would answer the model's.
  ZUMISpecObject_var hostResource = ZUMCreate<ZUMISpecObject, KELFeaHostResource>(r);
  ZUMBaseUnknown* raw = hostResource.get();
  ZUMListValZUMBaseUnknown_var list;
  list.Append(ZUMBaseUnknown_var(raw));
  EXPECT_EQ(Peer::ProcessResourcesToSwap(host, factory_, ZUMISpecObject_var(old_),
                                         ZUMISpecObject_var(new_), list, kPert),
            S_OK);
  // Two pairs, one for S2 and one for S3; within a pair the removal from the set comes before the
  // scenario's own.
  EXPECT_EQ(log, (KELFeaHostLog{"RemoveAnalysisEntity 0", "RemoveSubObject 0",
                                "RemoveAnalysisEntity 0", "RemoveSubObject 0"}));
  EXPECT_EQ(RelayStatus(r, new_), KELIFeaRelay::Created);
  EXPECT_EQ(RelayStatus(r, scenarios_[1]), 0);
  EXPECT_EQ(RelayStatus(r, scenarios_[2]), 0);
  ExpectNoReports();
}
}  // namespace
