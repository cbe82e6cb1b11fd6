// Resources, relays and their removal in the in-memory model.
#include <gtest/gtest.h>

#include "ZUMComponent.h"
#include "ZUMServices.h"
#include "KELFeaModelFixture.h"

namespace {
const ZUMString kCleanAll("CleanAll");

// A ZUMISpecObject that belongs to no model.
class ForeignSpec final : public ZUMComponentCore, public ZUMISpecObject {
 public:
  ZUM_COMPONENT_METHODS
  ZUMUnicodeString GetType() override { return "KELFeaPressure"; }
  ZUMUnicodeString GetName() override { return "Foreign"; }
  HRESULT SetName(const ZUMUnicodeString&) override { return S_OK; }
  // S_FALSE reports that there was nothing to remove.
  HRESULT RemoveSubObject(const ZUMISpecObject_var&, int) override { return S_FALSE; }

 protected:
  // A query for the base interface goes through ZUMISpecObject, so it yields the same pointer each
  // time and the object keeps one identity. Other ids are left to ZUMCastTo, which is offered
  // ZUMISpecObject alone.
  void* Cast(const IID& iid) override {
    if (iid == IID_ZUMBaseUnknown)
      return static_cast<ZUMISpecObject*>(this);
    return ZUMCastTo<ZUMISpecObject>(this, iid);
  }
};

// A sequence of three scenarios S1, S2, S3.
class ModelResourceTest : public KELFeaModelTest {
 protected:
  // The base setup runs first because the builder used here comes from the fixture. The handles
  // seq_ and manager_ are other interfaces of the same sequence as cm_, not separate objects.
  void SetUp() override {
    KELFeaModelTest::SetUp();
    cm_ = Build().Sequence("Seq");
    for (const char* name : {"S1", "S2", "S3"})
      s_.push_back(Build().Scenario(cm_, name));
    seq_ = Seq(cm_);
    manager_ = cm_;
  }
  // The fixture checks that no model object stays alive, so every handle held in a member has to
  // be dropped before the base teardown runs. A new member holding a model object needs its line
  // here.
  void TearDown() override {
    cm_ = NULL_var;
    s_.clear();
    seq_ = NULL_var;
    manager_ = NULL_var;
    KELFeaModelTest::TearDown();
  }
  // The statuses of iResource's relays in S1, S2, S3 (0 for none).
  std::vector<int> Statuses(const ZUMISpecObject_var& iResource) {
    // The result always has one place per scenario, in order: a load added in S2 gives {0,
    // Created, Propagated}.
    std::vector<int> out;
    for (const ZUMISimScenario_var& s : s_)
      out.push_back(RelayStatus(iResource, s));
    return out;
  }
  static std::vector<std::string> RelayIds(const ZUMISimScenario_var& iScenario) {
    ZUMListValZUMBaseUnknown_var relays;
    ZUMISimSet_var(iScenario)->ListAnalysisEntities(relays);
    std::vector<std::string> out;
    // Model lists count from 1, so the loop includes Size() itself.
    for (int i = 1; i <= relays.Size(); ++i)
      out.push_back(KELFeaModel::IdOf(relays[i]));
    return out;
  }
  // Makes a feature without adding it to a scenario, unlike Build().Resource. The check is an
  // EXPECT because a fatal gtest assertion can't be used in a function that returns a value.
  ZUMISpecObject_var NewFeature(const char* iType, const char* iName) {
    ZUMBaseUnknown_var feature;
    EXPECT_EQ(cm_->CreateFeature(ZUMString(iType), ZUMUnicodeString(iName), feature), S_OK);
    return feature;
  }
  static ZUMISpecObject_var RelayOf(const ZUMISpecObject_var& iResource,
                                    const ZUMISimScenario_var& iScenario) {
    ZUMISpecObject_var relay;
    KELIFeaSimulationResource_var(iResource)->GetRelay(ZUMISpecObject_var(iScenario), relay);
    return relay;
  }
  KELIFeaCmSequence_var cm_;
  // Index i holds the scenario named S(i+1). Tests that remove a scenario from the model leave
  // this vector as it is, so the indexes keep their meaning.
  std::vector<ZUMISimScenario_var> s_;
  ZUMISimSequence_var seq_;
  KELIFeaSimulationResourceManager_var manager_;
};

// Plain integers, so that they can stand in a std::vector<int> beside the 0 used for "no relay".
constexpr int Created = KELIFeaRelay::Created;
constexpr int Propagated = KELIFeaRelay::Propagated;

// Adding affects the given scenario and those after it, never those before: added in S2, the load
// has nothing in S1, Created in S2 and Propagated in S3.
TEST_F(ModelResourceTest, AddResourceCreatesHereAndPropagatesDownstream) {
  ZUMISpecObject_var load = NewFeature("KELFeaPressure", "Load");
  EXPECT_TRUE(ResourceNames(seq_).empty());  // a new feature is no resource yet
  EXPECT_EQ(Statuses(load), (std::vector<int>{0, 0, 0}));

  ZUMISpecObject_var relay;
  EXPECT_EQ(KELIFeaSimScenario_var(s_[1])->AddResource(ZUMBaseUnknown_var(load), relay, TRUE),
            S_OK);
  EXPECT_EQ(Statuses(load), (std::vector<int>{0, Created, Propagated}));
  EXPECT_TRUE(relay == RelayOf(load, s_[1]));
  EXPECT_EQ(ResourceNames(seq_), (std::vector<std::string>{"Load"}));

  // A second time in the same scenario leaves everything as it is.
  ZUMISpecObject_var again;
  // S_FALSE still hands back the relay that is there, so a caller can use the output after either
  // success code.
  EXPECT_EQ(KELIFeaSimScenario_var(s_[1])->AddResource(ZUMBaseUnknown_var(load), again, TRUE),
            S_FALSE);
  EXPECT_TRUE(again == relay);
  // An earlier scenario gets Created and passes Propagated on where there is no relay yet.
  EXPECT_EQ(KELIFeaSimScenario_var(s_[0])->AddResource(ZUMBaseUnknown_var(load), again, TRUE),
            S_OK);
  // S1 becomes Created; S2 was Created already and S3 Propagated, and neither is overwritten.
  EXPECT_EQ(Statuses(load), (std::vector<int>{Created, Created, Propagated}));
  // The load has now been added in two scenarios but is still listed once as a resource.
  EXPECT_EQ(ResourceNames(seq_), (std::vector<std::string>{"Load"}));

  // One output serves all the refused calls and is checked once at the end, so it must still be
  // empty after each of them.
  ZUMISpecObject_var none;
  EXPECT_EQ(KELIFeaSimScenario_var(s_[0])->AddResource(NULL_var, none, TRUE), E_INVALIDARG);
  ZUMISpecObject_var foreign = ZUMCreate<ZUMISpecObject, ForeignSpec>();
  EXPECT_EQ(KELIFeaSimScenario_var(s_[0])->AddResource(ZUMBaseUnknown_var(foreign), none, TRUE),
            KELFEA_E_NOTFOUND);
  // Being in the same model is not enough: a feature of another sequence is as unknown here as a
  // foreign object.
  KELIFeaCmSequence_var other = Build().Sequence("Other");
  ZUMISpecObject_var elsewhere = Build().Feature(other, "KELFeaPressure", "Elsewhere");
  EXPECT_EQ(KELIFeaSimScenario_var(s_[0])->AddResource(ZUMBaseUnknown_var(elsewhere), none, TRUE),
            KELFEA_E_NOTFOUND);
  EXPECT_TRUE(!none);
}

TEST_F(ModelResourceTest, CreateExcitationMakesAResourceOfTheScenario) {
  Model().ClearJournal();
  ZUMISimExcitation_var excitation;
  // This has to be a fatal check, as the lines below use the new object.
  ASSERT_EQ(Model().Factory()->CreateExcitation(s_[1], ZUMString("KELFeaPressure"), excitation),
            S_OK);
  ZUMISpecObject_var load(excitation);
  ASSERT_TRUE(load != NULL_var);
  EXPECT_EQ(load->GetType(), "KELFeaPressure");
  EXPECT_EQ(load->GetName(), "");
  EXPECT_EQ(Statuses(load), (std::vector<int>{0, Created, Propagated}));
  // The factory call is journaled as a single entry, not as a CreateFeature followed by an
  // AddResource. The excitation has no name, so the entry shows its id.
  EXPECT_EQ(Model().Journal(),
            (std::vector<std::string>{"CreateExcitation " + KELFeaModel::IdOf(load) +
                                      " KELFeaPressure in S2"}));

  ZUMISimExcitation_var none;
  EXPECT_EQ(Model().Factory()->CreateExcitation(NULL_var, ZUMString("KELFeaPressure"), none),
            E_INVALIDARG);
  EXPECT_EQ(Model().Factory()->CreateExcitation(s_[1], ZUMString(""), none), E_INVALIDARG);
  // A second model is needed to get a scenario that is valid in itself but not part of this
  // document.
  KELFeaModel other;
  KELFeaModelBuilder b(other);
  ZUMISimScenario_var foreign = b.Scenario(b.Sequence("X"), "X1");
  EXPECT_EQ(Model().Factory()->CreateExcitation(foreign, ZUMString("KELFeaPressure"), none),
            KELFEA_E_NOTFOUND);
  EXPECT_TRUE(!none);
}

TEST_F(ModelResourceTest, CreateRelayMakesOneUnsetRelayOrHandsBackTheOneThere) {
  // Starting the load in S2 leaves S1 without a relay, so the first CreateRelay below has
  // something to create.
  ZUMISpecObject_var load = Build().Resource(s_[1], "KELFeaPressure", "Load");
  KELIFeaSimulationResource_var resource(load);
  ZUMISimFeatureModelFactory_var factory(Model().Factory());

  ZUMISpecObject_var relaySpec;
  ASSERT_EQ(resource->CreateRelay(ZUMISpecObject_var(s_[0]), factory, relaySpec), S_OK);
  KELIFeaRelay_var relay(relaySpec);
  // Starts as Created so that reading Unset proves GetStatus wrote the value.
  KELIFeaRelay::Status status = KELIFeaRelay::Created;
  relay->GetStatus(status);
  EXPECT_EQ(status, KELIFeaRelay::Unset);
  ZUMISpecObject_var linked;
  relay->GetResource(linked);
  EXPECT_TRUE(linked == load);
  relay->GetScenario(linked);
  EXPECT_TRUE(linked == s_[0]);
  // The new relay is reachable from both ends: through the resource and among the scenario's
  // analysis entities.
  EXPECT_EQ(RelayIds(s_[0]), (std::vector<std::string>{KELFeaModel::IdOf(relaySpec)}));

  // Where the resource has a relay already, that one comes back as it is and nothing changes.
  Model().ClearJournal();
  struct Again {
    int scenario;
    ZUMISpecObject_var expected;
    int status;
  };
  // The three relays came about differently: made by CreateRelay, by adding the load, and by
  // propagation. Each keeps its own status, so asking again resets nothing.
  for (const Again& a :
       {Again{0, relaySpec, KELIFeaRelay::Unset}, Again{1, RelayOf(load, s_[1]), Created},
        Again{2, RelayOf(load, s_[2]), Propagated}}) {
    SCOPED_TRACE(a.scenario);
    ZUMISpecObject_var again;
    EXPECT_EQ(resource->CreateRelay(ZUMISpecObject_var(s_[a.scenario]), factory, again), S_FALSE);
    // The null check matters because two empty handles could compare equal and hide a failure.
    EXPECT_TRUE(again != NULL_var && again == a.expected);
    EXPECT_EQ(RelayIds(s_[a.scenario]), (std::vector<std::string>{KELFeaModel::IdOf(again)}));
    EXPECT_EQ(RelayStatus(load, s_[a.scenario]), a.status);
  }
  EXPECT_TRUE(Model().Journal().empty());

  ZUMISpecObject_var second;
  EXPECT_EQ(resource->CreateRelay(NULL_var, factory, second), E_INVALIDARG);
  KELIFeaCmSequence_var other = Build().Sequence("Other");
  ZUMISimScenario_var elsewhere = Build().Scenario(other, "O1");
  EXPECT_EQ(resource->CreateRelay(ZUMISpecObject_var(elsewhere), factory, second),
            KELFEA_E_NOTFOUND);
  KELFeaModel foreignModel;
  ZUMISimFeatureModelFactory_var foreignFactory(foreignModel.Factory());
  // S4 comes after S3 and inherits its Propagated relay. The foreign factory is refused all the
  // same, where a good one would have given S_FALSE, so the factory is checked before an existing
  // relay is handed back.
  ZUMISimScenario_var s4 = Build().Scenario(cm_, "S4");
  EXPECT_EQ(resource->CreateRelay(ZUMISpecObject_var(s4), foreignFactory, second),
            KELFEA_E_NOTFOUND);
  EXPECT_TRUE(!second);

  // Every relay, in scenario order; the statuses are those the caller sets.
  EXPECT_EQ(relay->SetStatus(KELIFeaRelay::Modified), S_OK);
  // None of these values is taken, and the relay stays Modified, as the list of statuses below
  // confirms.
  for (int bad : {0, 6, -1})
    EXPECT_EQ(relay->SetStatus(static_cast<KELIFeaRelay::Status>(bad)), E_INVALIDARG) << bad;
  ZUMListValZUMISpecObject_var relays;
  resource->ListRelays(relays);
  std::vector<int> statuses;
  for (int i = 1; i <= relays.Size(); ++i) {
    KELIFeaRelay::Status st = KELIFeaRelay::Unset;
    KELIFeaRelay_var(relays[i])->GetStatus(st);
    statuses.push_back(st);
  }
  EXPECT_EQ(statuses, (std::vector<int>{KELIFeaRelay::Modified, Created, Propagated,
                                        Propagated}));  // S4 inherited the relay of S3

  // A feature that is no resource yet becomes one with its first relay.
  ZUMISpecObject_var criterion = NewFeature("KELFeaStoppingCriterion", "SC");
  // The factory may be null, while the scenario may not. Unlike AddResource, this gives the relay
  // the status Unset and not Created.
  EXPECT_EQ(KELIFeaSimulationResource_var(criterion)->CreateRelay(ZUMISpecObject_var(s_[2]),
                                                                  NULL_var, second),
            S_OK);
  EXPECT_EQ(ResourceNames(seq_), (std::vector<std::string>{"Load", "SC"}));
  EXPECT_EQ(Statuses(criterion), (std::vector<int>{0, 0, KELIFeaRelay::Unset}));
}

TEST_F(ModelResourceTest, RemoveResourceCleansAllAndDetaches) {
  ZUMISpecObject_var keep = Build().Resource(s_[0], "KELFeaPressure", "Keep");
  ZUMISpecObject_var gone = Build().Resource(s_[0], "KELFeaGeneralContact", "GC-1");
  // The relay is fetched before the removal, since afterwards the resource no longer leads to it.
  ZUMISpecObject_var goneRelay = RelayOf(gone, s_[2]);
  Model().ClearJournal();

  // Any other option is refused and changes nothing.
  for (const char* option : {"", "Clean", "cleanall"})
    EXPECT_EQ(manager_->RemoveResource(gone, ZUMString(option)), E_INVALIDARG) << option;
  EXPECT_EQ(ResourceNames(seq_), (std::vector<std::string>{"Keep", "GC-1"}));

  EXPECT_EQ(manager_->RemoveResource(gone, kCleanAll), S_OK);
  EXPECT_EQ(Model().Journal(), (std::vector<std::string>{"RemoveResource GC-1"}));
  EXPECT_EQ(ResourceNames(seq_), (std::vector<std::string>{"Keep"}));
  ZUMListValZUMBaseUnknown_var features;
  // Removal takes the feature out of the sequence itself, not just out of the list of resources,
  // so only Keep is found here.
  cm_->ListObjectsByInterface(IID_ZUMISpecObject, features);
  ASSERT_EQ(features.Size(), 1);
  EXPECT_TRUE(features[1] == keep);
  // Keep was added in S1 and so has a relay in each scenario; all three relays of GC-1 must be
  // gone.
  for (const ZUMISimScenario_var& s : s_)
    EXPECT_EQ(RelayIds(s), (std::vector<std::string>{KELFeaModel::IdOf(RelayOf(keep, s))}));
  EXPECT_TRUE(KELFeaModel::IsDetached(gone));
  EXPECT_TRUE(KELFeaModel::IsDetached(goneRelay));
  EXPECT_FALSE(KELFeaModel::IsDetached(keep));
  // What a holder of the removed resource learns of it: it belongs to no simulation any more.
  EXPECT_EQ(ZUMFmtSimulationObjectServices::GetSimulationObjectFrom(gone), nullptr);
  // The pointer comes with a reference that the caller owns, which the Release below gives back.
  // Leaving that out would keep the simulation alive past the fixture's check.
  ZUMBaseUnknown* simulation = ZUMFmtSimulationObjectServices::GetSimulationObjectFrom(keep);
  EXPECT_TRUE(simulation != nullptr && ZUMBaseUnknown_var(simulation) == Model().Simulation());
  if (simulation != nullptr)
    simulation->Release();
  ZUMListValZUMISpecObject_var contacts;
  manager_->ListResourcesByType(ZUMString("KELFeaGeneralContact"), contacts);
  EXPECT_EQ(contacts.Size(), 0);

  // Removing it again, or removing what the sequence does not hold, changes nothing.
  EXPECT_EQ(manager_->RemoveResource(gone, kCleanAll), KELFEA_E_NOTFOUND);
  EXPECT_EQ(manager_->RemoveResource(NULL_var, kCleanAll), E_INVALIDARG);
  ZUMISpecObject_var foreign = ZUMCreate<ZUMISpecObject, ForeignSpec>();
  EXPECT_EQ(manager_->RemoveResource(foreign, kCleanAll), KELFEA_E_NOTFOUND);
  KELIFeaCmSequence_var other = Build().Sequence("Other");
  ZUMISpecObject_var elsewhere =
      Build().Resource(Build().Scenario(other, "O"), "KELFeaPressure", "Elsewhere");
  EXPECT_EQ(manager_->RemoveResource(elsewhere, kCleanAll), KELFEA_E_NOTFOUND);
  EXPECT_FALSE(KELFeaModel::IsDetached(elsewhere));
  // The 1 is the successful removal. The four others are CreateSequence, CreateScenarioAfter,
  // CreateFeature and AddResource, so none of the refused removals wrote an entry.
  EXPECT_EQ(Model().Journal().size(), 1u + 4u);  // the four builder entries for "Other"
  EXPECT_EQ(ResourceNames(seq_), (std::vector<std::string>{"Keep"}));
}

// Takes out two of every three resources and checks that those left keep the order in which they
// were created, both overall and within one type.
TEST_F(ModelResourceTest, ResourcesByTypeKeepTheirOrderThroughManyRemovals) {
  std::vector<ZUMISpecObject_var> loads;
  for (int i = 0; i < 200; ++i) {
    // The index decides both traits: i % 3 picks the scenario and i % 2 the type, so R3 is a
    // pressure in S1 and R4 a force in S2.
    loads.push_back(Build().Resource(s_[i % 3], i % 2 ? "KELFeaPressure" : "KELFeaForce",
                                     "R" + std::to_string(i)));
  }
  std::vector<std::string> expected, expectedPressures;
  for (int i = 0; i < 200; ++i) {
    // Multiples of three stay: R0, R3 up to R198, which makes 67. All of them were added in S1 and
    // so reach S3, where 67 relays are expected at the end.
    if (i % 3 != 0) {
      EXPECT_EQ(manager_->RemoveResource(loads[i], kCleanAll), S_OK);
      continue;
    }
    expected.push_back("R" + std::to_string(i));
    // Odd multiples of three are the pressures left: R3, R9 up to R195, 33 in all.
    if (i % 2)
      expectedPressures.push_back(expected.back());
  }
  EXPECT_EQ(ResourceNames(seq_), expected);
  ZUMListValZUMISpecObject_var pressures, every;
  manager_->ListResourcesByType(ZUMString("KELFeaPressure"), pressures);
  manager_->ListResourcesByType(ZUMString(""), every);
  std::vector<std::string> names;
  for (int i = 1; i <= pressures.Size(); ++i)
    names.push_back(pressures[i]->GetName().str());
  EXPECT_EQ(names, expectedPressures);
  EXPECT_EQ(every.Size(), static_cast<int>(expected.size()));
  // Each scenario lists the relays of the resources left.
  EXPECT_EQ(RelayIds(s_[2]).size(), expected.size());
}

// Only the scenario and its relays go. The resource stays in the sequence, and its relays in the
// other scenarios keep their status.
TEST_F(ModelResourceTest, RemoveScenarioTakesItsRelaysAlong) {
  ZUMISpecObject_var load = Build().Resource(s_[0], "KELFeaPressure", "Load");
  ZUMISpecObject_var relayInS2 = RelayOf(load, s_[1]);
  // A handle of its own for S2, which the test goes on using after the removal to show that it is
  // detached and can't be removed twice.
  ZUMISimScenario_var removed = s_[1];
  KELIFeaSequenceProtected_var protectedSeq(cm_);
  Model().ClearJournal();

  EXPECT_EQ(protectedSeq->RemoveScenario(removed), S_OK);
  EXPECT_EQ(Model().Journal(), (std::vector<std::string>{"RemoveScenario S2"}));
  EXPECT_EQ(ScenarioNames(seq_), (std::vector<std::string>{"S1", "S3"}));
  EXPECT_TRUE(KELFeaModel::IsDetached(removed));
  EXPECT_TRUE(KELFeaModel::IsDetached(relayInS2));
  EXPECT_EQ(RelayStatus(load, removed), 0);
  // S3 stays Propagated although the scenario directly before it is gone; Load is still Created in
  // S1.
  EXPECT_EQ(RelayStatus(load, s_[2]), Propagated);
  ZUMListValZUMISpecObject_var relays;
  KELIFeaSimulationResource_var(load)->ListRelays(relays);
  // One relay in S1 and one in S3 are left of the original three.
  EXPECT_EQ(relays.Size(), 2);
  EXPECT_EQ(ResourceNames(seq_), (std::vector<std::string>{"Load"}));

  EXPECT_EQ(protectedSeq->RemoveScenario(removed), KELFEA_E_NOTFOUND);
  EXPECT_EQ(protectedSeq->RemoveScenario(NULL_var), E_INVALIDARG);
  KELIFeaCmSequence_var other = Build().Sequence("Other");
  ZUMISimScenario_var elsewhere = Build().Scenario(other, "O");
  EXPECT_EQ(protectedSeq->RemoveScenario(elsewhere), KELFEA_E_NOTFOUND);
  EXPECT_FALSE(KELFeaModel::IsDetached(elsewhere));
}

// Callers may run both removals in a row: the first does the work, and the second finds nothing,
// returns S_FALSE and adds no journal entry.
TEST_F(ModelResourceTest, RemoveAnalysisEntityThenRemoveSubObjectHasNothingLeftToDo) {
  ZUMISpecObject_var load = Build().Resource(s_[0], "KELFeaPressure", "Load");
  ZUMISpecObject_var inS2 = RelayOf(load, s_[1]);
  ZUMISpecObject_var inS3 = RelayOf(load, s_[2]);
  Model().ClearJournal();

  EXPECT_EQ(ZUMISamAnalysisSet_var(s_[1])->RemoveAnalysisEntity(inS2, 0), S_OK);
  EXPECT_EQ(ZUMISpecObject_var(s_[1])->RemoveSubObject(inS2, 0), S_FALSE);
  EXPECT_TRUE(KELFeaModel::IsDetached(inS2));
  // Taking out the relay in S2 leaves a gap: the one in S3 is not removed along with it.
  EXPECT_EQ(Statuses(load), (std::vector<int>{Created, 0, Propagated}));
  // RemoveSubObject alone takes a relay of the scenario out the same way.
  EXPECT_EQ(ZUMISpecObject_var(s_[2])->RemoveSubObject(inS3, 0), S_OK);
  EXPECT_EQ(Statuses(load), (std::vector<int>{Created, 0, 0}));
  EXPECT_EQ(Model().Journal(), (std::vector<std::string>{
                                   "RemoveAnalysisEntity relay Load@S2",
                                   "RemoveSubObject S3 relay Load@S3",
                               }));

  // A relay of another scenario, or one already gone, is not this scenario's to remove.
  ZUMISpecObject_var inS1 = RelayOf(load, s_[0]);
  ZUMISamAnalysisSet_var s2(s_[1]);
  // For the same foreign relay the two methods answer differently: RemoveAnalysisEntity fails with
  // KELFEA_E_NOTFOUND, while RemoveSubObject below returns S_FALSE, which is a success code.
  EXPECT_EQ(s2->RemoveAnalysisEntity(inS1, 0), KELFEA_E_NOTFOUND);
  EXPECT_EQ(s2->RemoveAnalysisEntity(inS2, 0), KELFEA_E_NOTFOUND);
  EXPECT_EQ(s2->RemoveAnalysisEntity(NULL_var, 0), E_INVALIDARG);
  EXPECT_EQ(ZUMISpecObject_var(s_[1])->RemoveSubObject(inS1, 0), S_FALSE);
  // The relay in S1 has survived both attempts made through S2.
  EXPECT_EQ(RelayStatus(load, s_[0]), Created);
  // Every other ZUMISpecObject aggregates nothing that RemoveSubObject drops.
  EXPECT_EQ(ZUMISpecObject_var(cm_)->RemoveSubObject(load, 0), S_FALSE);
  EXPECT_EQ(load->RemoveSubObject(inS1, 0), S_FALSE);
}

TEST_F(ModelResourceTest, ListObjectsByInterfaceCoversTheFeaturesOfTheCmSequence) {
  // The surface belongs to a part and not to the sequence, so its id is missing from the expected
  // lists below.
  KELIFeaSurface_var top = Build().Surface(Build().Part("Plate"), "Top");
  ZUMISpecObject_var prop = Build().InteractionProperty(cm_, "Prop");
  ZUMISpecObject_var gc = Build().GeneralContact(s_[0], "GC", {prop});  // + a stabilization
  ZUMISpecObject_var ia = Build().Interaction(s_[1], "I", {top}, {top});
  ZUMISpecObject_var sc = Build().Feature(cm_, "KELFeaStoppingCriterion", "SC");
  ZUMISimExcitation_var ex;
  // A contact property made through the factory has to be found by its interface just like one
  // made by the builder.
  Model().Factory()->CreateExcitation(s_[2], ZUMString("KELFeaSurfaceToSurfaceInteractionProperty"),
                                      ex);
  // The stabilization was made along with the general contact, so its id can only be reached
  // through the assignment.
  KELIMpaContactStabilizationAssignment_var assignment;
  KELIMpaGeneralContact_var(gc)->GetContactStabilizationAssignment(assignment);
  KELIMpaContactStabilization_var stab;
  assignment->GetContactStabilization(stab);

  // Returns the ids in the order the sequence lists the objects, so the comparisons below check
  // order as well as content.
  auto ids = [this](const IID& iid) {
    ZUMListValZUMBaseUnknown_var objects;
    cm_->ListObjectsByInterface(iid, objects);
    std::vector<std::string> out;
    for (int i = 1; i <= objects.Size(); ++i)
      out.push_back(KELFeaModel::IdOf(objects[i]));
    return out;
  };
  const std::string P = KELFeaModel::IdOf(prop), G = KELFeaModel::IdOf(gc),
                    S = KELFeaModel::IdOf(stab), I = KELFeaModel::IdOf(ia),
                    C = KELFeaModel::IdOf(sc), E = KELFeaModel::IdOf(ex);
  // The order is that of creation, with the stabilization S directly after the general contact G
  // it was made with.
  EXPECT_EQ(ids(IID_ZUMISpecObject), (std::vector<std::string>{P, G, S, I, C, E}));
  EXPECT_EQ(ids(IID_KELIMpaSurfaceBasedContactProperty), (std::vector<std::string>{P, E}));
  EXPECT_EQ(ids(IID_KELIMpaSurfaceBasedContact), (std::vector<std::string>{I}));
  EXPECT_EQ(ids(IID_KELIMpaGeneralContact), (std::vector<std::string>{G}));
  EXPECT_EQ(ids(IID_KELIMpaContactStabilization), (std::vector<std::string>{S}));
  // Relays, scenarios and step objects are in the document but are not features of the sequence,
  // so asking for their interfaces finds nothing.
  EXPECT_TRUE(ids(IID_KELIFeaRelay).empty());
  EXPECT_TRUE(ids(IID_KELIFeaScenario).empty());
  EXPECT_TRUE(ids(IID_KELIMpaStaticStep).empty());

  // A hidden interface counts as absent.
  Faults().Hide(IID_KELIMpaSurfaceBasedContactProperty, prop);
  EXPECT_EQ(ids(IID_KELIMpaSurfaceBasedContactProperty), (std::vector<std::string>{E}));
  // The fault has to be lifted before the last check, which expects P to be found again.
  Faults().Clear();
  EXPECT_EQ(manager_->RemoveResource(ZUMISpecObject_var(ex), kCleanAll), S_OK);
  EXPECT_EQ(ids(IID_KELIMpaSurfaceBasedContactProperty), (std::vector<std::string>{P}));
}
}  // namespace
