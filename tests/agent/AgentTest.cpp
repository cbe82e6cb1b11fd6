/*
 * Drives the agent that turns search candidates into temporary surface contacts, against a model
 * with fault injection. An agent runs once in its constructor, later runs append to its list, and
 * its destructor removes what it lists. Tests therefore script the candidates before they build an
 * agent or ask for another run. They then compare three things: the contacts the agent lists, the
 * interactions left in the model, and the reports and codes that a stop gives. The later tests
 * cover copies and assignments, where several agents list the same contact, and tables that inject
 * one fault per case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "KELFeaGeneralContactToTempSurfaceContactAgent.h"
#include "KELFeaModelFixture.h"
#include "KELFeaModelSearch.h"
#include "ZUMComponent.h"

using Agent = KELFeaGeneralContactToTempSurfaceContactAgent;

namespace {
// A link access of another host that lists one entry without an object behind it.
class LinkAccessWithEmptyEntry : public ZUMComponentCore, public ZUMISimLinkAccess {
 public:
  ZUM_COMPONENT_METHODS
  HRESULT ListLinkedObjects(ZUMListValZUMISimObjectInContext_var& oObjects,
                            const ZUMUnicodeString&) override {
    // The null handle still counts as an entry, so the list has size one. Compared with a list of
    // one path, the counts agree, and a FALSE has to come from the entry itself.
    oObjects.Append(ZUMISimObjectInContext_var());
    return S_OK;
  }
  HRESULT AddLinkedObject(const ZUMBaseUnknown_var&, const ZUMUnicodeString&, int) override {
    return E_FAIL;
  }

 protected:
  void* Cast(const IID& iid) override {
    return ZUMCastTo<ZUMISimLinkAccess, ZUMBaseUnknown>(this, iid);
  }
};

// The top bit makes this a failure code. It differs from E_FAIL, so a result shows whether the
// agent passed on the code of a failed call or gave its own. The cast is there because the value
// does not fit a signed 32-bit number.
const HRESULT kCode = static_cast<HRESULT>(0x80040dddu);
// What the error manager hands back for kCode in the tests that install a mapper: a service
// returns it, not the failing code.
const HRESULT kMapped = static_cast<HRESULT>(0x80040d0du);
// Every other code passes unchanged, so S_OK and E_FAIL keep their meaning in a test with the
// mapper installed. A test that expects kCode itself as a result must run without it.
void MapCallCodes() {
  KELFeaErrorManager::SetCallCodeMapper([](HRESULT c) { return c == kCode ? kMapped : c; });
}
// Start of an expected report: the function, a bar, then the text of the check that stopped it.
// When a call failed, another bar and the hexadecimal code follow.
const std::string kRun =
    "KELFeaGeneralContactToTempSurfaceContactAgent::CreateSurfaceContactsFromGeneralContact|";
const std::string kClean = "KELFeaGeneralContactToTempSurfaceContactAgent::Clean|";

// A support that leads to a real object. The tests build the other kinds, a null path and a path
// without a target, by hand.
KELFeaScriptedSupport On(const ZUMBaseUnknown_var& o) {
  return {KELFeaScriptedSupport::Kind::Object, o};
}

// Gives each test a step with a general contact and one interaction that joins Top (master) and
// Head (slave). As that interaction is there from the start, a count of 1 means that no temporary
// contact is left.
class AgentTest : public KELFeaTwoStepTest {
 public:
  // Both resources are needed for a run to get as far as creating anything: without a general
  // contact it stops before the search, and without an existing contact linked on both sides it
  // stops after it.
  void SetUp() override {
    KELFeaTwoStepTest::SetUp();
    MakeTwoSteps("Mechanical");
    MakeJointSurfaces();
    Build().GeneralContact(step_, "GC");
    existing_ = Build().Interaction(step_, "Existing", {top_}, {head_});
  }
  // The fixture's own handle goes first, so that the base class takes its model down with no
  // handle of this class still on it.
  void TearDown() override {
    existing_ = NULL_var;
    KELFeaTwoStepTest::TearDown();
  }
  // Replaces the candidates that the next search finds. The agent searches during its run, so this
  // has to come before the constructor or the explicit call that is meant to see them.
  void Script(const std::vector<KELFeaScriptedCandidate>& candidates) {
    KELIFeaCandidateScript_var(Model().Product())->SetCandidateScript(candidates);
  }
  static KELFeaScriptedCandidate Pair(const KELIFeaSurface_var& m, const KELIFeaSurface_var& s) {
    KELFeaScriptedCandidate c;
    c.master.push_back(On(m));
    c.slave.push_back(On(s));
    return c;
  }
  // Counts every surface-to-surface interaction of seq_: the existing one, those that agents list
  // and those that a run left behind unlisted.
  int Interactions() {
    ZUMListValZUMISpecObject_var list;
    KELIFeaSimulationResourceManager_var(seq_)->ListResourcesByType(
        ZUMString("KELFeaSurfaceToSurfaceInteraction"), list);
    return list.Size();
  }
  // Names of the surfaces linked to one side of a contact under "MainSupport".
  static std::vector<std::string> Linked(const ZUMISpecObject_var& contact, bool master) {
    ZUMISimLinkAccess_var access;
    KELIMpaSurfaceBasedContact_var c(contact);
    if (master) {
      c->GetMasterLinkAccess(access);
    } else {
      c->GetSlaveLinkAccess(access);
    }
    std::vector<std::string> names;
    // A side without a link access reads like a side that links nothing; both give an empty list.
    if (!access)
      return names;
    ZUMListValZUMISimObjectInContext_var objects;
    access->ListLinkedObjects(objects, ZUMUnicodeString("MainSupport"));
    // These lists are indexed from 1 up to and including Size().
    for (int i = 1; i <= objects.Size(); ++i) {
      ZUMBaseUnknown_var o;
      objects[i]->GetObject(o);
      names.push_back(KELIFeaSurface_var(o)->GetName().str());
    }
    return names;
  }
  // Removes every surface-to-surface interaction but the existing one, so that the next case of a
  // table starts alike.
  void RemoveAllButTheExisting() {
    // The list is filled before the first removal, so the loop does not walk the model while it
    // changes.
    ZUMListValZUMISpecObject_var all;
    KELIFeaSimulationResourceManager_var(seq_)->ListResourcesByType(
        ZUMString("KELFeaSurfaceToSurfaceInteraction"), all);
    for (int i = 1; i <= all.Size(); ++i) {
      if (!(all[i] == existing_)) {
        KELIFeaSimulationResourceManager_var(seq_)->RemoveResource(all[i], ZUMString("CleanAll"));
      }
    }
  }
  ZUMISpecObject_var existing_;
};

// The surfaces that the paths of a list designate, by name, in list order.
std::vector<std::string> Designated(const ZUMFmtListOfPath* iPaths) {
  std::vector<std::string> names;
  for (int i = 1; i <= iPaths->Size(); ++i) {
    // GetTargetObject hands over a reference with the raw pointer. The handle below takes one of
    // its own, so the first must be released or the object would leak.
    ZUMBaseUnknown* target = (*iPaths)[i]->GetTargetObject(0);
    ZUMBaseUnknown_var object(target);
    if (target != nullptr)
      target->Release();
    // A path without a target yields "-" and so keeps its place in the list.
    names.push_back(!object ? "-" : KELIFeaSurface_var(object)->GetName().str());
  }
  return names;
}

// The map holds raw pointers on both sides and frees neither list itself. The keys dangle from the
// first delete until the clear, so nothing may look anything up in the map in between.
void DeleteEntries(KELFeaContactPathListMap& ioMap) {
  for (auto& [master, slave] : ioMap) {
    delete master;
    delete slave;
  }
  ioMap.clear();
}

TEST_F(AgentTest, TemporaryContactsLiveAsLongAsTheAgent) {
  Script({Pair(bottom_, shank_), Pair(top_, shank_)});
  {
    Agent agent(seq_);
    ASSERT_EQ(agent.TempContacts().Size(), 2);
    EXPECT_EQ(Interactions(), 3);
    for (const ZUMISpecObject_var& c : agent.TempContacts()) {
      EXPECT_EQ(RelayStatus(c, preload_), KELIFeaRelay::Created);  // the first scenario
      EXPECT_FALSE(KELFeaSequenceStepServices::IsSmallSlidingContact(c));
      KELIMpaSurfaceBasedContactProperty_var prop;
      KELIMpaSurfaceBasedContact_var(c)->GetInteractionProperty(prop);
      EXPECT_TRUE(!prop);
    }
    // A run that reaches the search leaves one mark, and the constructor made one run.
    EXPECT_EQ(KELFeaResourceMonitor::Instance()->Marks().size(), 1u);
    // The search is handed the FE model's mesh parts and the simulation's occurrences.
    EXPECT_EQ(Faults().Calls("ListMeshParts"), 1);
    EXPECT_EQ(Faults().Calls("ListPrdOccurrences"), 1);
  }
  EXPECT_EQ(Interactions(), 1);
  ExpectNoReports();
}

// Head/Top is the existing Top/Head pair turned round. The run makes the contact before it
// compares, then takes it out again, so the journal shows a removal although the duplicate is not
// listed.
TEST_F(AgentTest, DuplicateInSwappedOrientationIsCreatedThenRemoved) {
  Script({Pair(head_, top_), KELFeaScriptedCandidate{}});
  // Cleared just before the agent is built, so that the removals counted below are those of its
  // run alone.
  Model().ClearJournal();
  Agent agent(seq_);
  // The empty candidate has no linked object on its master side: never a duplicate.
  EXPECT_EQ(agent.TempContacts().Size(), 1);
  EXPECT_EQ(Interactions(), 2);
  // Each journal entry that starts with the call's name adds one: rfind with position 0 can match
  // only at the start, and the comparison counts as 0 or 1.
  int removals = 0;
  for (const std::string& e : Model().Journal())
    removals += e.rfind("RemoveResource", 0) == 0;
  EXPECT_EQ(removals, 1);
  ExpectNoReports();
}

// Uses a second model that has a scenario but no general contact. The stop is an ordinary outcome:
// the run gives E_FAIL without a report, and cleaning an empty list succeeds.
TEST_F(AgentTest, NoGeneralContactStopsBeforeTheSearch) {
  KELFeaModel model;
  KELFeaModelBuilder b(model);
  KELIFeaCmSequence_var cm = b.Sequence("Mechanical");
  b.Scenario(cm, "Step");
  ZUMISimSequence_var seq = Seq(cm);
  {
    Agent agent(seq);
    EXPECT_EQ(agent.TempContacts().Size(), 0);
    EXPECT_EQ(KELFeaAgentTestPeer::Clean(agent), S_OK);
    EXPECT_EQ(agent.CreateSurfaceContactsFromGeneralContact(seq), E_FAIL);
  }
  EXPECT_TRUE(KELFeaResourceMonitor::Instance()->Marks().empty());
  ExpectNoReports();
}

TEST_F(AgentTest, NoExistingContactWithBothSidesMeansNothingIsCreated) {
  // An interaction without slave supports does not count as an existing contact. With the complete
  // one removed, the run has nothing to compare candidates with and creates none.
  Build().Interaction(step_, "OneSided", {top_}, {});
  KELIFeaSimulationResourceManager_var(seq_)->RemoveResource(existing_, ZUMString("CleanAll"));
  Script({Pair(bottom_, shank_)});
  Agent agent(seq_);
  EXPECT_EQ(agent.CreateSurfaceContactsFromGeneralContact(seq_), E_FAIL);
  EXPECT_EQ(agent.TempContacts().Size(), 0);
  EXPECT_EQ(Interactions(), 1);
  // Two marks stand for two searches, one by the constructor's run and one by the explicit call.
  EXPECT_EQ(KELFeaResourceMonitor::Instance()->Marks().size(), 2u);  // the search ran
  ExpectNoReports();
}

// Checks the comparison that duplicate detection rests on. The lists must have the same length and
// the same members, so {Top, Bottom} equals {Bottom, Top} but neither {Top} nor {Top, Head}.
TEST_F(AgentTest, HasSameSupportsComparesCountAndMembersInAnyOrder) {
  KELFeaModelBuilder& b = Build();
  ZUMISpecObject_var two = b.Interaction(step_, "Two", {top_, bottom_}, {head_});
  ZUMISpecObject_var none = b.Interaction(step_, "None", {}, {head_});
  auto master = [](const ZUMISpecObject_var& c) {
    ZUMISimLinkAccess_var a;
    KELIMpaSurfaceBasedContact_var(c)->GetMasterLinkAccess(a);
    return a;
  };
  auto paths = [](std::vector<KELIFeaSurface_var> surfaces) {
    auto l = std::make_unique<ZUMFmtListOfPath>(0);
    for (auto& s : surfaces)
      l->Append(ZUMFmtPathFactory::BuildFromObject(s), 0);
    return l;
  };
  Script({});
  Agent agent(seq_);
  struct Case {
    const char* name;
    ZUMISimLinkAccess_var access;
    std::unique_ptr<ZUMFmtListOfPath> list;
    unsigned char expected;
  };
  std::vector<Case> cases;
  cases.push_back({"same set, other order", master(two), paths({bottom_, top_}), TRUE});
  cases.push_back({"one more", master(two), paths({bottom_, top_, head_}), FALSE});
  cases.push_back({"one less", master(two), paths({top_}), FALSE});
  cases.push_back({"other member", master(two), paths({top_, head_}), FALSE});
  // Two empty sides have equal counts yet do not match. Otherwise contacts without supports would
  // pass for duplicates of each other.
  cases.push_back({"no object", master(none), paths({}), FALSE});
  cases.push_back({"null access", ZUMISimLinkAccess_var(), paths({top_}), FALSE});
  cases.push_back({"an entry without a path",
                   ZUMCreate<ZUMISimLinkAccess, LinkAccessWithEmptyEntry>(), paths({top_}), FALSE});
  for (Case& c : cases) {
    const ZUMFmtListOfPath* list = c.list.get();
    EXPECT_EQ(agent.HasSameSupports(c.access, list), c.expected) << c.name;
  }
  const ZUMFmtListOfPath* nullList = nullptr;
  EXPECT_EQ(agent.HasSameSupports(master(two), nullList), FALSE);
  ExpectNoReports();
}

// The constructor lists Bottom/Shank and the second run adds Top/Shank without dropping the first,
// so the model holds 1 + 2 = 3 interactions until the destructor removes both.
TEST_F(AgentTest, TwoRunsAppendAndDestructionRemovesBoth) {
  Script({Pair(bottom_, shank_)});
  {
    Agent agent(seq_);
    Script({Pair(top_, shank_)});
    EXPECT_EQ(agent.CreateSurfaceContactsFromGeneralContact(seq_), S_OK);
    EXPECT_EQ(agent.TempContacts().Size(), 2);
    EXPECT_EQ(Interactions(), 3);
  }
  EXPECT_EQ(Interactions(), 1);
  ExpectNoReports();
}

TEST_F(AgentTest, FailedRemovalInCleanLeavesTheLaterContacts) {
  Script({Pair(bottom_, shank_), Pair(top_, shank_)});
  auto agent = std::make_unique<Agent>(seq_);
  ZUMISpecObject_var first = agent->TempContacts()[1];
  // The fault hits one call only. Clean stops at the first contact, and the destructor's own clean
  // later gets through both.
  Faults().Fail("RemoveResource", kCode);
  KELFeaIndentedTraceManager::ClearEvents();
  // A value other than 0 beforehand shows that Clean resets the status itself.
  KELFeaErrorManager::_ErrorStatus = 3;
  EXPECT_EQ(KELFeaAgentTestPeer::Clean(*agent), kCode);
  EXPECT_EQ(KELFeaErrorManager::_ErrorStatus, 0);
  ASSERT_EQ(KELFeaIndentedTraceManager::Events().size(), 2u);
  EXPECT_EQ(KELFeaIndentedTraceManager::Events()[0].function,
            "KELFeaGeneralContactToTempSurfaceContactAgent::Clean");
  EXPECT_EQ(KELFeaIndentedTraceManager::Events()[0].level, 2);
  EXPECT_EQ(KELFeaIndentedTraceManager::Events()[0].channel, "CallStack");
  // The existing interaction, the contact whose removal failed and the one after it, which Clean
  // did not reach.
  EXPECT_EQ(Interactions(), 3);
  ExpectReports({kClean + "spResourceMan->RemoveResource( spResourceSpec )|" + KELFeaHex(kCode)});
  agent.reset();  // now both go
  EXPECT_EQ(Interactions(), 1);
}

TEST_F(AgentTest, CleanWithoutResourceManager) {
  Script({Pair(bottom_, shank_)});
  Agent agent(seq_);
  Faults().Hide(IID_KELIFeaSimulationResourceManager);
  EXPECT_EQ(KELFeaAgentTestPeer::Clean(agent), E_FAIL);
  ExpectReportsFrom(kKELFeaAgentSource, {kClean + "spResourceMan"});
  // Must come before the end of the test: the agent is destroyed there and needs the resource
  // manager to remove its contact.
  Faults().Clear();
}

// An agent whose run stopped before it knew its sequence has nothing to clean.
TEST_F(AgentTest, CleanBeforeTheSequenceIsKnown) {
  Script({Pair(bottom_, shank_)});
  // Set before the agent is built, because the constructor's run has to stop at its first check,
  // ahead of the call that fills in the sequence.
  Faults().NullOutput("GetSimulationObjectFrom");
  Agent agent(seq_);
  ExpectReports({kRun + "NULL_var != spFeaSimulation"});
  // Leaves only what Clean does for the check that the journal is empty.
  Model().ClearJournal();
  EXPECT_EQ(KELFeaAgentTestPeer::Clean(agent), S_OK);
  EXPECT_TRUE(Model().Journal().empty());
  ExpectNoReports();
}

TEST_F(AgentTest, NoTemporaryContactOutlivesEveryAgentThatHeldIt) {
  Script({Pair(bottom_, shank_)});
  auto a = std::make_unique<Agent>(seq_);
  Script({Pair(top_, shank_)});
  auto b = std::make_unique<Agent>(seq_);
  EXPECT_EQ(Interactions(), 3);
  {
    Agent copy(*a);  // a copy holds the same contacts
    EXPECT_EQ(copy.TempContacts().Size(), 1);
  }
  // The copy removed a's contact; a finds it gone and takes that for what it is.
  EXPECT_EQ(Interactions(), 2);
  *a = *b;  // a's list is replaced: what only a held goes first (already gone here)
  Script({Pair(bottom_, head_)});
  auto c = std::make_unique<Agent>(seq_);
  // The existing interaction, b's contact, which a now shares, and c's own.
  EXPECT_EQ(Interactions(), 3);
  *c = *b;  // c's own contact is removed now, not left behind; b's shared one stays
  EXPECT_EQ(Interactions(), 2);
  EXPECT_FALSE(KELFeaModel::IsDetached(b->TempContacts()[1]));
  // The first holder to go removes the shared contact, although b and c still list it. Their
  // destructors then pass over it without a report.
  a.reset();
  EXPECT_EQ(Interactions(), 1);
  b.reset();
  c.reset();
  EXPECT_EQ(Interactions(), 1);
  ExpectNoReports();
}

// Every order of copying, running again, assigning and destroying among three agents: at every
// step each temporary contact in the model is held by a living agent, an assignment keeps what
// its source holds, and once every agent is gone so are the contacts, without a report.
TEST_F(AgentTest, AnyOrderOfCopiesAssignmentsAndDestructionsLeavesNoContact) {
  enum Op { CopyAToC, RunA, AssignCToB, AssignBToA, DestroyA, DestroyC };
  // The operations must start in ascending order: next_permutation runs from there to the last
  // order, and from any other start it would skip the earlier ones.
  std::vector<Op> ops = {CopyAToC, RunA, AssignCToB, AssignBToA, DestroyA, DestroyC};
  // An agent can still list a contact that another holder has removed. Only those still attached
  // to the model count here.
  const auto inModel = [this](const Agent& agent) {
    std::vector<ZUMISpecObject_var> out;
    for (const ZUMISpecObject_var& contact : agent.TempContacts()) {
      if (!KELFeaModel::IsDetached(contact))
        out.push_back(contact);
    }
    return out;
  };
  int orders = 0;
  do {
    // Names the order in a failure message by the numbers of the operations: 012345 copies A to C
    // first and destroys C last.
    std::string trace;
    for (Op op : ops)
      trace += std::to_string(op);
    SCOPED_TRACE(trace);
    std::unique_ptr<Agent> agents[3];  // A, B, C
    Script({Pair(bottom_, shank_)});
    agents[0] = std::make_unique<Agent>(seq_);
    Script({Pair(bottom_, head_), Pair(top_, bottom_)});
    agents[1] = std::make_unique<Agent>(seq_);
    // One existing interaction, one contact of A and two of B.
    ASSERT_EQ(Interactions(), 4);
    // Does nothing when either agent is absent at this point of the order. Otherwise it notes what
    // the source holds in the model beforehand, because dropping the target's old list must not
    // take any of it away.
    const auto assign = [&](int target, int source) {
      if (!agents[target] || !agents[source])
        return;
      const std::vector<ZUMISpecObject_var> kept = inModel(*agents[source]);
      *agents[target] = *agents[source];
      EXPECT_EQ(inModel(*agents[source]), kept);
    };
    for (Op op : ops) {
      switch (op) {
        // Where DestroyC comes earlier in the order it had nothing to destroy, and the C made here
        // then lives until the final reset.
        case CopyAToC:
          if (agents[0] && !agents[2])
            agents[2] = std::make_unique<Agent>(*agents[0]);
          break;
        case RunA:
          if (agents[0]) {
            Script({Pair(top_, shank_)});
            EXPECT_EQ(agents[0]->CreateSurfaceContactsFromGeneralContact(seq_), S_OK);
          }
          break;
        case AssignCToB:
          assign(1, 2);
          break;
        case AssignBToA:
          assign(0, 1);
          break;
        case DestroyA:
          agents[0].reset();
          break;
        case DestroyC:
          agents[2].reset();
          break;
      }
      // Every temporary contact in the model is one that a living agent will remove.
      int held = 0;
      // Copies list the same contact, so contacts are told apart by identity: insert reports true
      // only for the first sighting, and a contact shared by A and C adds 1, not 2.
      std::set<const void*> seen;
      for (const std::unique_ptr<Agent>& agent : agents) {
        if (!agent)
          continue;
        for (const ZUMISpecObject_var& contact : inModel(*agent))
          held += seen.insert(ZUMIdentityOf(contact)).second;
      }
      EXPECT_EQ(Interactions(), 1 + held) << "after operation " << op;
    }
    for (std::unique_ptr<Agent>& agent : agents)
      agent.reset();
    EXPECT_EQ(Interactions(), 1);
    ExpectNoReports();
    ++orders;
  } while (std::next_permutation(ops.begin(), ops.end()));
  // Six distinct operations have 6! = 720 orders.
  EXPECT_EQ(orders, 720);
}

// Of three listed contacts the first is already out of the model, the second fails to be removed
// and the third is not reached. A missing contact is passed over, while a failed removal ends the
// clean.
TEST_F(AgentTest, CleanPassesOverWhatIsGoneAndStopsAtAFailedRemoval) {
  Script({Pair(bottom_, shank_), Pair(top_, shank_), Pair(bottom_, head_)});
  auto agent = std::make_unique<Agent>(seq_);
  ASSERT_EQ(agent->TempContacts().Size(), 3);
  ZUMISpecObject_var gone = agent->TempContacts()[1];
  ZUMISpecObject_var failing = agent->TempContacts()[2];
  ZUMISpecObject_var later = agent->TempContacts()[3];
  ASSERT_EQ(KELIFeaSimulationResourceManager_var(seq_)->RemoveResource(gone, ZUMString("CleanAll")),
            S_OK);
  // The contact still in the model whose removal fails stops the clean, as it always did.
  Faults().Fail("RemoveResource", kCode);
  // With the mapper installed, Clean returns kMapped while its report still carries the original
  // kCode.
  MapCallCodes();
  EXPECT_EQ(KELFeaAgentTestPeer::Clean(*agent), kMapped);
  // The two calls are the test's own removal above and the failed attempt on the second contact.
  // Going on to the third would make it three.
  EXPECT_EQ(Faults().Calls("RemoveResource"), 2);  // the gone one was not asked for again
  EXPECT_FALSE(KELFeaModel::IsDetached(failing));
  EXPECT_FALSE(KELFeaModel::IsDetached(later));
  ExpectReportsFrom(
      kKELFeaAgentSource,
      {kClean + "spResourceMan->RemoveResource( spResourceSpec )|" + KELFeaHex(kCode)});
  agent.reset();
  EXPECT_TRUE(KELFeaModel::IsDetached(failing));
  EXPECT_TRUE(KELFeaModel::IsDetached(later));
  EXPECT_EQ(Interactions(), 1);
  ExpectNoReports();
}

// Unlike Clean, an assignment goes on after a failed removal: the first contact stays in the
// model, the second is removed, and the target still takes over the source's list.
TEST_F(AgentTest, AssignmentReportsAFailedRemovalAndRemovesTheRest) {
  Script({Pair(bottom_, shank_), Pair(top_, shank_)});
  auto target = std::make_unique<Agent>(seq_);
  ZUMISpecObject_var failing = target->TempContacts()[1];
  ZUMISpecObject_var removed = target->TempContacts()[2];
  Script({Pair(bottom_, head_)});
  auto source = std::make_unique<Agent>(seq_);
  Faults().Fail("RemoveResource", kCode);
  *target = *source;
  Faults().Clear();
  ExpectReportsFrom(kKELFeaAgentSource, {"KELFeaGeneralContactToTempSurfaceContactAgent::operator=|"
                                         "spResourceMan->RemoveResource( spResourceSpec )|" +
                                         KELFeaHex(kCode)});
  EXPECT_FALSE(KELFeaModel::IsDetached(failing));  // no agent holds it any more
  EXPECT_TRUE(KELFeaModel::IsDetached(removed));
  EXPECT_EQ(target->TempContacts().Size(), 1);
  target.reset();
  source.reset();
  // The existing interaction and the contact that could not be removed. No agent lists that one
  // now, so the test has to take it out itself.
  EXPECT_EQ(Interactions(), 2);
  KELIFeaSimulationResourceManager_var(seq_)->RemoveResource(failing, ZUMString("CleanAll"));
  ExpectNoReports();
}

// Puts one fault at a time into the run, in the order in which the run meets its checks, and
// compares the result and the report. Some failed calls give the mapped code, others plain E_FAIL,
// and stops that are ordinary outcomes report nothing.
TEST_F(AgentTest, FailuresInOrder) {
  MapCallCodes();  // the three calls whose failure gives E_FAIL do not pass it on
  const std::string code = "|" + KELFeaHex(kCode);
  const std::string efail = "|" + KELFeaHex(E_FAIL);
  struct Case {
    const char* name;
    std::function<void(AgentTest&)> inject;
    std::string report;  // empty: no report
    HRESULT result;
  };
  std::vector<Case> cases = {
      {"simulation", [](AgentTest& t) { t.Faults().NullOutput("GetSimulationObjectFrom"); },
       "NULL_var != spFeaSimulation", E_FAIL},
      {"simulation GetSequence",
       [](AgentTest& t) { t.Faults().Fail("GetSequence", kCode, 1, 0, t.Model().Simulation()); },
       "spFeaSimulation->GetSequence(strSeqType, \"\", spCmSequence )" + code, E_FAIL},
      {"no cm-sequence",
       [](AgentTest& t) { t.Faults().NullOutput("GetSequence", 1, 0, t.Model().Simulation()); },
       "NULL_var != spCmSequence", E_FAIL},
      {"cm GetSequence", [](AgentTest& t) { t.Faults().Fail("GetSequence", kCode, 1, 0, t.cm_); },
       "spCmSequence->GetSequence(m_spSequence)" + code, E_FAIL},
      {"no sequence", [](AgentTest& t) { t.Faults().NullOutput("GetSequence", 1, 0, t.cm_); },
       "NULL_var != m_spSequence", E_FAIL},
      {"no scenario", [](AgentTest& t) { t.Faults().NullOutput("ListScenarios"); }, "", E_FAIL},
      {"resource manager",
       [](AgentTest& t) { t.Faults().Hide(IID_KELIFeaSimulationResourceManager); }, "spResourceMan",
       E_FAIL},
      {"list general contacts", [](AgentTest& t) { t.Faults().Fail("ListResourcesByType", kCode); },
       "spResourceMan->ListResourcesByType(\"KELFeaGeneralContact\", spGCList)" + code, E_FAIL},
      {"no general contact", [](AgentTest& t) { t.Faults().NullOutput("ListResourcesByType"); }, "",
       E_FAIL},
      {"root manager", [](AgentTest& t) { t.Faults().NullOutput("GetRootFEMRepManager"); },
       "spRootFEMRepManager", E_FAIL},
      {"product", [](AgentTest& t) { t.Faults().NullOutput("GetFeaProduct"); }, "spFeaProduct",
       E_FAIL},
      {"occurrence call", [](AgentTest& t) { t.Faults().Fail("GetPrdOccurrence", kCode); },
       "spFeaProduct->GetPrdOccurrence(spPrdOcc)" + code, kMapped},
      {"occurrence", [](AgentTest& t) { t.Faults().NullOutput("GetPrdOccurrence"); },
       "spPrdOcc != NULL_var", E_FAIL},
      {"PLM call", [](AgentTest& t) { t.Faults().Fail("GetPLMOccurrence", kCode); },
       "spPrdOcc->GetPLMOccurrence(spOcc)" + code, kMapped},
      {"PLM", [](AgentTest& t) { t.Faults().NullOutput("GetPLMOccurrence"); }, "spOcc != NULL_var",
       E_FAIL},
      {"no candidate", [](AgentTest& t) { t.Script({}); }, "", E_FAIL},
      {"factory", [](AgentTest& t) { t.Faults().NullOutput("GetSpecManagerFrom"); },
       "spFeatureFactory", E_FAIL},
      {"null path",
       [](AgentTest& t) {
         KELFeaScriptedCandidate c = Pair(t.bottom_, t.shank_);
         // Placed ahead of the valid support, so the run meets the null path first on the master
         // side. The slave case below puts it after a valid one.
         c.master.insert(c.master.begin(), {KELFeaScriptedSupport::Kind::NullPath, NULL_var});
         t.Script({c});
       },
       "curPath", E_FAIL},
      {"null path on the slave side",
       [](AgentTest& t) {
         KELFeaScriptedCandidate c = Pair(t.bottom_, t.shank_);
         c.slave.push_back({KELFeaScriptedSupport::Kind::NullPath, NULL_var});
         t.Script({c});
       },
       "curPath", E_FAIL},
      {"no ZUMISpecObject", [](AgentTest& t) { t.Faults().Hide(IID_ZUMISpecObject); },
       "spResourceSpec", E_FAIL},
      {"duplicate removal",
       [](AgentTest& t) {
         // The same pair as the existing contact, so the run creates it, finds the duplicate and
         // fails in taking it out again.
         t.Script({Pair(t.top_, t.head_)});
         t.Faults().Fail("RemoveResource", kCode);
       },
       "spResourceMan->RemoveResource( spResourceSpec )" + code, kMapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script({});  // the construction's own run finds nothing
    {
      Agent agent(seq_);
      // Scripted before the injection, so that a case with candidates of its own replaces this
      // pair. Both follow the constructor, whose run must not meet the fault.
      Script({Pair(bottom_, shank_)});
      c.inject(*this);
      EXPECT_EQ(agent.CreateSurfaceContactsFromGeneralContact(seq_), c.result);
      // Cleared while the agent still lives, so that its destructor removes its contacts
      // undisturbed.
      Faults().Clear();
      ExpectReportsFrom(kKELFeaAgentSource, c.report.empty()
                                                ? std::vector<std::string>{}
                                                : std::vector<std::string>{kRun + c.report});
    }
    ExpectNoReports();
    // Take away what a stop left in the model, so that the next case starts alike.
    ZUMListValZUMISpecObject_var all;
    KELIFeaSimulationResourceManager_var(seq_)->ListResourcesByType(
        ZUMString("KELFeaSurfaceToSurfaceInteraction"), all);
    for (int i = 1; i <= all.Size(); ++i) {
      if (!(all[i] == existing_)) {
        KELIFeaSimulationResourceManager_var(seq_)->RemoveResource(all[i], ZUMString("CleanAll"));
      }
    }
  }
}

// A candidate is a duplicate only when both of its sides have the supports of the two sides of
// one existing contact, in either orientation; one side in common is not enough.
TEST_F(AgentTest, OnlyBothSidesInCommonMakeADuplicate) {
  // Contains the existing pair Top/Head plus one more master. The extra support alone keeps it
  // from being a duplicate.
  KELFeaScriptedCandidate twoMasters = Pair(top_, head_);
  twoMasters.master.push_back(On(bottom_));
  // The existing contact joins Top (master) and Head (slave).
  Script({Pair(top_, shank_), Pair(bottom_, head_), Pair(head_, shank_), Pair(bottom_, top_),
          Pair(top_, head_), Pair(head_, top_), twoMasters});
  Model().ClearJournal();
  {
    Agent agent(seq_);
    // Each entry lists the master names, then the slave names marked with a slash, so that
    // Top/Head and Head/Top read differently.
    std::vector<std::vector<std::string>> listed;
    for (const ZUMISpecObject_var& contact : agent.TempContacts()) {
      std::vector<std::string> sides = Linked(contact, true);
      for (const std::string& s : Linked(contact, false))
        sides.push_back("/" + s);
      listed.push_back(sides);
    }
    using Sides = std::vector<std::string>;
    EXPECT_EQ(listed, (std::vector<Sides>{{"Top", "/Shank"},
                                          {"Bottom", "/Head"},
                                          {"Head", "/Shank"},
                                          {"Bottom", "/Top"},
                                          {"Top", "Bottom", "/Head"}}));
    int removals = 0;
    for (const std::string& e : Model().Journal())
      removals += e.rfind("RemoveResource", 0) == 0;
    EXPECT_EQ(removals, 2);  // the two duplicates, made and taken out again
    // Seven candidates less two duplicates leave five contacts, and the existing interaction makes
    // six.
    EXPECT_EQ(Interactions(), 6);
  }
  EXPECT_EQ(Interactions(), 1);
  ExpectNoReports();
}

// The map holds the paths of both sides of each existing contact that links objects on both;
// whatever the map held before is gone first.
TEST_F(AgentTest, ContactPathListMapOfTheContactsLinkedOnBothSides) {
  ZUMISpecObject_var oneSided = Build().Interaction(step_, "OneSided", {top_}, {});
  ZUMISpecObject_var noMaster = Build().Interaction(step_, "NoMaster", {}, {head_});
  ZUMISpecObject_var two = Build().Interaction(step_, "Two", {top_, bottom_}, {head_, shank_});
  // A resource of another type in the list must be passed over like the incomplete contacts.
  ZUMISpecObject_var load = Build().Resource(step_, "KELFeaPressure", "Load");
  Script({});
  Agent agent(seq_);
  ZUMListValZUMBaseUnknown_var contacts;
  for (const ZUMISpecObject_var& c : {existing_, load, oneSided, noMaster, two})
    contacts.Append(ZUMBaseUnknown_var(c));

  KELFeaContactPathListMap map;
  // An entry from earlier use. Its lists are handed to the map as raw pointers, so the map's user
  // has to delete them.
  auto stale = std::make_unique<ZUMFmtListOfPath>(0);
  stale->Append(ZUMFmtPathFactory::BuildFromObject(shank_), 0);
  map.emplace(stale.release(), new ZUMFmtListOfPath(0));
  EXPECT_EQ(KELFeaAgentTestPeer::BuildMap(agent, contacts, map), 2);
  // The keys are pointers to lists, whose order says nothing about the contacts. Comparing a
  // multiset of names makes the check independent of it.
  std::multiset<std::pair<std::vector<std::string>, std::vector<std::string>>> entries;
  for (const auto& [master, slave] : map)
    entries.insert({Designated(master), Designated(slave)});
  using Names = std::vector<std::string>;
  EXPECT_EQ(entries,
            (std::multiset<std::pair<Names, Names>>{
                {Names{"Top"}, Names{"Head"}}, {Names{"Top", "Bottom"}, Names{"Head", "Shank"}}}));

  // A contact without a master or a slave link access is passed over.
  Faults().NullOutput("GetMasterLinkAccess", 1);
  EXPECT_EQ(KELFeaAgentTestPeer::BuildMap(agent, contacts, map), 1);
  Faults().NullOutput("GetSlaveLinkAccess", 1);
  EXPECT_EQ(KELFeaAgentTestPeer::BuildMap(agent, contacts, map), 1);
  Faults().Clear();
  // With no contacts at all the map is still emptied first, so the entry of the previous call does
  // not stay.
  EXPECT_EQ(KELFeaAgentTestPeer::BuildMap(agent, ZUMListValZUMBaseUnknown_var(), map), 0);
  EXPECT_TRUE(map.empty());
  DeleteEntries(map);
  ExpectNoReports();
}

// The result of a run that goes through is the code of the last counted call it made; whatever a
// candidate is passed over for, the next one is still made, and what was created for the one
// passed over stays in the model unlisted.
TEST_F(AgentTest, PassOversAndTheRunningStatus) {
  KELFeaScriptedCandidate nullCandidate;
  nullCandidate.null = true;
  KELFeaScriptedCandidate dangling = Pair(top_, shank_);
  // The path without a target is skipped, and the contact is still made and listed with Top and
  // Shank.
  dangling.master.push_back({KELFeaScriptedSupport::Kind::NoTarget, NULL_var});
  KELFeaScriptedCandidate slaveOnly;
  slaveOnly.slave.push_back(On(shank_));
  struct Case {
    const char* name;
    std::vector<KELFeaScriptedCandidate> script;
    // The numbers after a code or call name say how many calls the fault hits and how many it lets
    // through first. Two candidates make four AddLinkedObject calls, master before slave for each,
    // so 1 and 3 hit the slave of the second: it is listed as Top with no slave. For
    // GetSlaveLinkAccess, 1 and 2 hit the second candidate, as the existing contact takes the
    // first call.
    std::function<void(KELFeaFaultPlan&)> inject;
    HRESULT result;
    std::vector<std::vector<std::string>> listed;  // master and slave names of each listed one
    int left;                                      // interactions left in the model, unlisted
  };
  const std::vector<KELFeaScriptedCandidate> two = {Pair(bottom_, shank_), Pair(top_, shank_)};
  const std::vector<std::vector<std::string>> both = {{"Bottom", "Shank"}, {"Top", "Shank"}};
  // The pair map asks the existing contact for its link accesses before the candidates do.
  const Case cases[] = {
      {"the last link fails",
       two,
       [](KELFeaFaultPlan& f) { f.Fail("AddLinkedObject", kCode, 1, 3); },
       kCode,
       {{"Bottom", "Shank"}, {"Top", ""}},
       0},
      {"a failed first link is overwritten",
       two,
       [](KELFeaFaultPlan& f) { f.Fail("AddLinkedObject", kCode, 1, 0); },
       S_OK,
       {{"", "Shank"}, {"Top", "Shank"}},
       0},
      {"the last interaction is not made",
       two,
       [](KELFeaFaultPlan& f) { f.Fail("CreateExcitation", kCode, 1, 1); },
       kCode,
       {{"Bottom", "Shank"}},
       0},
      // Without master supports nothing overwrites the code of the slave link access.
      {"the last slave link access fails",
       {Pair(bottom_, shank_), slaveOnly},
       [](KELFeaFaultPlan& f) { f.Fail("GetSlaveLinkAccess", kCode, 1, 2); },
       kCode,
       {{"Bottom", "Shank"}},
       1},
      {"the master links overwrite the code of the slave link access",
       two,
       [](KELFeaFaultPlan& f) { f.Fail("GetSlaveLinkAccess", kCode, 1, 2); },
       S_OK,
       {{"Bottom", "Shank"}},
       1},
      {"no slave link access",
       two,
       [](KELFeaFaultPlan& f) { f.NullOutput("GetSlaveLinkAccess", 1, 1); },
       S_OK,
       {{"Top", "Shank"}},
       1},
      {"no master link access",
       two,
       [](KELFeaFaultPlan& f) { f.NullOutput("GetMasterLinkAccess", 1, 1); },
       S_OK,
       {{"Top", "Shank"}},
       1},
      {"no surface-based contact made",
       two,
       [](KELFeaFaultPlan& f) { f.HideOnNewObjects(IID_KELIMpaSurfaceBasedContact); },
       S_OK,
       {},
       2},
      {"a null candidate and a path to nothing",
       {nullCandidate, dangling},
       [](KELFeaFaultPlan&) {},
       S_OK,
       {{"Top", "Shank"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script({});
    {
      Agent agent(seq_);
      Script(c.script);
      c.inject(Faults());
      EXPECT_EQ(agent.CreateSurfaceContactsFromGeneralContact(seq_), c.result);
      // Linked asks for the link accesses itself, so the faults must be off before the contacts
      // are read.
      Faults().Clear();
      std::vector<std::vector<std::string>> listed;
      for (const ZUMISpecObject_var& contact : agent.TempContacts()) {
        std::vector<std::string> m = Linked(contact, true), s = Linked(contact, false);
        listed.push_back({m.empty() ? "" : m[0], s.empty() ? "" : s[0]});
        // The table compares only the first name of each side; these two limits make sure that no
        // further link goes unnoticed.
        EXPECT_LE(m.size(), 1u);
        EXPECT_LE(s.size(), 1u);
      }
      EXPECT_EQ(listed, c.listed);
      EXPECT_EQ(Interactions(), 1 + static_cast<int>(c.listed.size()) + c.left);
    }
    // The destructor removes the listed contacts only. Those that a passed-over candidate left
    // behind stay, and the call below takes them out.
    EXPECT_EQ(Interactions(), 1 + c.left);
    ExpectNoReports();
    RemoveAllButTheExisting();
  }
}

// An assignment removes what only its target held and keeps every contact that the source
// holds too, the last of its list included.
TEST_F(AgentTest, AssignmentKeepsTheContactsTheSourceSharesWithTheTarget) {
  // The target starts as a copy with two shared contacts and adds a third by a run of its own.
  // Assigning the source back must remove exactly that third one.
  Script({Pair(bottom_, shank_), Pair(top_, shank_)});
  auto source = std::make_unique<Agent>(seq_);
  auto target = std::make_unique<Agent>(*source);
  Script({Pair(bottom_, head_)});
  ASSERT_EQ(target->CreateSurfaceContactsFromGeneralContact(seq_), S_OK);
  ASSERT_EQ(target->TempContacts().Size(), 3);
  ZUMISpecObject_var own = target->TempContacts()[3];
  Model().ClearJournal();
  *target = *source;
  EXPECT_TRUE(KELFeaModel::IsDetached(own));
  for (const ZUMISpecObject_var& shared : source->TempContacts())
    EXPECT_FALSE(KELFeaModel::IsDetached(shared));
  int removals = 0;
  for (const std::string& e : Model().Journal())
    removals += e.rfind("RemoveResource", 0) == 0;
  EXPECT_EQ(removals, 1);
  EXPECT_EQ(target->TempContacts().Size(), 2);
  target.reset();
  EXPECT_EQ(Interactions(), 1);  // the target's copy removed the shared ones on its way out
  source.reset();
  ExpectNoReports();
}

// The run looks up the mechanical sequence and refuses any other it is given. A candidate is
// scripted all the same, so the empty list comes from the refusal and not from a search that found
// nothing.
TEST_F(AgentTest, AnotherSequenceThanTheMechanicalOne) {
  KELIFeaCmSequence_var other = Build().Sequence("Thermal", "KELFeaThermalSequence");
  Build().Scenario(other, "T");
  ZUMISimSequence_var seq = Seq(other);
  Script({Pair(bottom_, shank_)});
  {
    Agent agent(seq);
    EXPECT_EQ(agent.TempContacts().Size(), 0);
    ExpectReports({kRun + "ispSequence == m_spSequence"});
  }
  ExpectNoReports();
}
}  // namespace
