// The journal, object ids, and what becomes of model objects when their document goes.
#include <gtest/gtest.h>

#include <memory>

#include "KELFeaModelFixture.h"
#include "KELFeaModelSearch.h"
#include "ZUMServices.h"

namespace {
using ModelLifetimeTest = KELFeaModelTest;

// The whole journal is compared at once, so order and number of entries both count: moving, adding
// or dropping a changing call below means the same edit in the expected list.
TEST_F(ModelLifetimeTest, JournalRecordsEveryChangeInCallOrder) {
  KELIFeaCmSequence_var cm = Build().Sequence("Seq");
  ZUMISimScenario_var preload = Build().Scenario(cm, "Preload");
  ZUMISimScenario_var step = Build().Scenario(cm, "Step-1");
  ZUMISpecObject_var gc = Build().Resource(step, "KELFeaGeneralContact", "GC-1");
  ZUMISimSequence_var seq = Seq(cm);
  // The builder calls above have written entries of their own; without this the exact comparison
  // further down would fail on them.
  Model().ClearJournal();

  KELIFeaFeatureFactory_var factory = Model().Factory();
  ZUMISimScenario_var created;
  // The caller passes no name. The sequence already holds Preload and Step-1, and the entry shows
  // the new scenario as Step-3.
  factory->CreateScenarioAfter(seq, ZUMString("KELFeaStaticPerturbationStep"), preload, created);
  ZUMISpecObject_var relaySpec;
  // The new scenario follows Preload, where GC-1 has no relay, so it inherits none. That is why
  // this call really creates one and writes an entry, labelled with resource name, "@" and
  // scenario name.
  KELIFeaSimulationResource_var(gc)->CreateRelay(
      ZUMISpecObject_var(created), ZUMISimFeatureModelFactory_var(factory), relaySpec);
  // The entry holds the status as its number, so Created shows up as 1.
  KELIFeaRelay_var(relaySpec)->SetStatus(KELIFeaRelay::Created);
  ZUMBaseUnknown_var stepObject;
  KELIFeaScenario_var(preload)->GetStep(stepObject);
  // The flag is set on the step object, yet the entry names the scenario it came from, and FALSE
  // is written as 0.
  KELIMpaStaticStep_var(stepObject)->SetNonLinearFlag(FALSE);
  KELIFeaCurrentObject_var(cm)->SetCurrent(ZUMBaseUnknown_var(preload), TRUE);
  ZUMBaseUnknown_var prop;
  cm->CreateFeature(ZUMString("KELFeaSurfaceToSurfaceInteractionProperty"), ZUMUnicodeString(""),
                    prop);
  // The property was created with an empty name, so its entries carry its id. Reading the id back
  // keeps the expected list independent of how many objects were made earlier.
  const std::string propId = KELFeaModel::IdOf(prop);
  ZUMISpecObject_var(prop)->SetName(ZUMUnicodeString("StoredGeneralContactProperty"));
  KELIFeaSimulationResourceManager_var(cm)->RemoveResource(gc, ZUMString("CleanAll"));
  KELIFeaSequenceProtected_var(cm)->RemoveScenario(step);
  // Reads and refused changes write nothing.
  ZUMListValZUMISimScenario_var scenarios;
  // Step-1 and GC-1 are already gone, so the two removals after this listing are refused; one
  // extra entry from these three calls would break the comparison.
  seq->ListScenarios(scenarios);
  KELIFeaSequenceProtected_var(cm)->RemoveScenario(step);
  KELIFeaSimulationResourceManager_var(cm)->RemoveResource(gc, ZUMString("CleanAll"));

  EXPECT_EQ(Model().Journal(),
            (std::vector<std::string>{
                "CreateScenarioAfter Step-3 after Preload",
                "CreateRelay relay GC-1@Step-3",
                "SetStatus relay GC-1@Step-3 1",
                "SetNonLinearFlag Preload 0",
                "SetCurrent Seq Preload",
                "CreateFeature " + propId + " KELFeaSurfaceToSurfaceInteractionProperty",
                "SetName " + propId + " StoredGeneralContactProperty",
                "RemoveResource GC-1",
                "RemoveScenario Step-1",
            }));
  Model().ClearJournal();
  EXPECT_TRUE(Model().Journal().empty());
}

// The journal is not cleared first, so it must start empty after the fixture's setup. One builder
// call may write several entries: Resource writes two, and Interaction here writes four.
TEST_F(ModelLifetimeTest, BuilderStepsAreJournaledLikeTheOperations) {
  KELIFeaCmSequence_var cm = Build().Sequence("Seq");
  ZUMISimScenario_var s1 = Build().Scenario(cm, "S1");
  ZUMISimScenario_var s2 = Build().Scenario(cm, "S2");
  KELIFeaSurface_var top = Build().Surface(Build().Part("Plate"), "Top");
  ZUMISpecObject_var load = Build().Resource(s1, "KELFeaPressure", "Load");
  // Load was added in S1 and has propagated to S2, so the relay is already there: only a SetStatus
  // entry follows, with Modified as 2, and no CreateRelay.
  Build().Relay(load, s2, KELIFeaRelay::Modified);
  Build().NoRelay(load, s2);
  // The empty second surface list leaves no AddLinkedObject entry; the final true becomes the
  // small sliding entry with 1.
  Build().Interaction(s2, "I", {top}, {}, true);
  EXPECT_EQ(Model().Journal(), (std::vector<std::string>{
                                   "CreateSequence Seq KELFeaMechanicalSequence",
                                   "CreateScenarioAfter S1 first",
                                   "CreateScenarioAfter S2 after S1",
                                   "CreatePart Plate",
                                   "CreateSurface Plate/Top",
                                   "CreateFeature Load KELFeaPressure",
                                   "AddResource Load in S1",
                                   "SetStatus relay Load@S2 2",
                                   "RemoveRelay relay Load@S2",
                                   "CreateFeature I KELFeaSurfaceToSurfaceInteraction",
                                   "AddResource I in S2",
                                   "AddLinkedObject I master Plate/Top MainSupport",
                                   "SetSmallSlidingFlag I 1",
                               }));
}

TEST_F(ModelLifetimeTest, IdsAreStableAndUniqueWithinADocument) {
  KELIFeaCmSequence_var cm = Build().Sequence("Seq");
  ZUMISimScenario_var a = Build().Scenario(cm, "A");
  // The same name is used twice on purpose: only the id can tell the two scenarios apart.
  ZUMISimScenario_var b = Build().Scenario(cm, "A");
  const std::string idA = KELFeaModel::IdOf(a);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test;
  // without the prefix the result is npos, not 0.
  EXPECT_EQ(idA.rfind("obj-", 0), 0u);
  EXPECT_NE(idA, KELFeaModel::IdOf(b));
  // The id belongs to the object, not to the interface it is reached through.
  EXPECT_EQ(KELFeaModel::IdOf(ZUMBaseUnknown_var(KELIFeaScenario_var(a))), idA);
  // Null is accepted: it has an empty id and, as checked below, does not count as detached.
  EXPECT_EQ(KELFeaModel::IdOf(NULL_var), "");
  EXPECT_FALSE(KELFeaModel::IsDetached(a));
  EXPECT_FALSE(KELFeaModel::IsDetached(NULL_var));

  KELIFeaSequenceProtected_var(cm)->RemoveScenario(a);
  EXPECT_TRUE(KELFeaModel::IsDetached(a));
  EXPECT_EQ(KELFeaModel::IdOf(a), idA);  // kept once detached
}

// Objects held beyond their document stay valid: their own properties can be read, links
// answer nothing and changes are refused.
TEST_F(ModelLifetimeTest, ObjectsOutliveTheirDocumentDetached) {
  // These handles stand outside the block so that they still hold their objects after the model is
  // destroyed at its closing brace.
  ZUMISimScenario_var scenario;
  ZUMISpecObject_var gc, relay, prop, interaction;
  KELIMpaContactPropertyAssignment_var assignment;
  KELIFeaSurface_var surface;
  KELIFeaCmSequence_var cm;
  {
    // The builder works on this model, so it is declared second and destroyed first.
    KELFeaModel model;
    KELFeaModelBuilder build(model);
    cm = build.Sequence("Seq");
    scenario = build.Scenario(cm, "Step-1");
    surface = build.Surface(build.Part("Plate"), "Top");
    prop = build.InteractionProperty(cm, "P", 0.2);
    gc = build.GeneralContact(scenario, "GC-1", {prop});
    interaction = build.Interaction(scenario, "I", {surface}, {surface});
    // This link, like the current object set below, is filled while the model lives, so that
    // finding it empty later shows it was cut and not merely never made.
    KELIMpaSurfaceBasedContact_var(interaction)
        ->SetInteractionProperty(KELIMpaSurfaceBasedContactProperty_var(prop));
    KELIFeaSimulationResource_var(gc)->GetRelay(ZUMISpecObject_var(scenario), relay);
    ZUMListValZUMBaseUnknown_var assignments;
    KELIMpaGeneralContact_var(gc)->ListContactPropertyAssignments(assignments);
    // These lists count from 1, so this is the first assignment, the one made for P.
    assignment = assignments[1];
    KELIFeaCurrentObject_var(cm)->SetCurrent(ZUMBaseUnknown_var(scenario), TRUE);
  }
  for (const ZUMBaseUnknown_var& o :
       {ZUMBaseUnknown_var(scenario), ZUMBaseUnknown_var(gc), ZUMBaseUnknown_var(relay),
        ZUMBaseUnknown_var(prop), ZUMBaseUnknown_var(assignment), ZUMBaseUnknown_var(surface),
        ZUMBaseUnknown_var(cm)}) {
    EXPECT_TRUE(KELFeaModel::IsDetached(o)) << KELFeaModel::IdOf(o);
    EXPECT_EQ(ZUMFmtSimulationObjectServices::GetSimulationObjectFrom(o), nullptr);
    EXPECT_EQ(ZUMSimAccessServices::GetSpecManagerFrom(o, CLSID_ZUMBaseUnknown), nullptr);
  }

  // Own properties are still read.
  EXPECT_EQ(gc->GetName(), "GC-1");
  EXPECT_EQ(gc->GetType(), "KELFeaGeneralContact");
  // Starting from another value shows that Created is really read from the detached relay.
  KELIFeaRelay::Status status = KELIFeaRelay::Unset;
  EXPECT_EQ(KELIFeaRelay_var(relay)->GetStatus(status), S_OK);
  EXPECT_EQ(status, KELIFeaRelay::Created);
  ZUMUnicodeString stepType;
  KELIFeaScenario_var(scenario)->GetStepType(stepType);
  EXPECT_EQ(stepType, "KELFeaStaticStep");
  EXPECT_EQ(surface->GetName(), "Top");

  // Links answer nothing.
  ZUMISpecObject_var linked;
  // A missing link is not an error: the call succeeds and leaves the output empty.
  EXPECT_EQ(KELIFeaSimulationResource_var(gc)->GetRelay(ZUMISpecObject_var(scenario), linked),
            S_OK);
  EXPECT_TRUE(!linked);
  KELIFeaRelay_var(relay)->GetResource(linked);
  EXPECT_TRUE(!linked);
  ZUMListValZUMBaseUnknown_var entities;
  ZUMISimSet_var(scenario)->ListAnalysisEntities(entities);
  EXPECT_EQ(entities.Size(), 0);
  KELIMpaSurfaceBasedContactProperty_var assigned;
  assignment->GetContactProperty(assigned);
  EXPECT_TRUE(!assigned);
  KELIMpaSurfaceBasedContact_var(interaction)->GetInteractionProperty(assigned);
  EXPECT_TRUE(!assigned);
  KELIFeaPart_var part;
  surface->GetPart(part);
  EXPECT_TRUE(!part);
  ZUMBaseUnknown_var current;
  KELIFeaCurrentObject_var(cm)->GetCurrent(current);
  EXPECT_TRUE(!current);

  // Changes are refused.
  EXPECT_EQ(gc->SetName(ZUMUnicodeString("X")), KELFEA_E_DETACHED);
  EXPECT_EQ(gc->GetName(), "GC-1");
  EXPECT_EQ(KELIFeaRelay_var(relay)->SetStatus(KELIFeaRelay::Modified), KELFEA_E_DETACHED);
  ZUMISpecObject_var out;
  EXPECT_EQ(KELIFeaSimScenario_var(scenario)->AddResource(ZUMBaseUnknown_var(gc), out, TRUE),
            KELFEA_E_DETACHED);
  EXPECT_EQ(KELIFeaSimulationResourceManager_var(cm)->RemoveResource(gc, ZUMString("CleanAll")),
            KELFEA_E_DETACHED);
  EXPECT_EQ(assignment->SetContactProperty(NULL_var), KELFEA_E_DETACHED);
  ZUMBaseUnknown_var feature;
  EXPECT_EQ(cm->CreateFeature(ZUMString("KELFeaPressure"), ZUMUnicodeString(""), feature),
            KELFEA_E_DETACHED);
  EXPECT_TRUE(!feature);
  EXPECT_EQ(KELIFeaSurfaceMesh_var(surface)->SetMesh(KELFeaTriangleMesh{}), KELFEA_E_DETACHED);
  // The fixture checks that all of it goes once these references are dropped.
}

TEST_F(ModelLifetimeTest, DocumentsWithCrossLinksLeaveNothingAlive) {
  // The fixture's own model may have live components too, so the test compares with this count and
  // not with zero.
  const int64_t before = ZUMLiveComponents();
  {
    KELFeaModel model;
    KELFeaModelBuilder build(model);
    KELIFeaCmSequence_var cm = build.Sequence("Seq");
    ZUMISimScenario_var s1 = build.Scenario(cm, "S1");
    ZUMISimScenario_var s2 = build.Scenario(cm, "S2");
    KELIFeaSurface_var top = build.Surface(build.Part("Plate"), "Top");
    KELIFeaSurface_var head = build.Surface(build.Part("Bolt"), "Head");
    ZUMISpecObject_var prop = build.InteractionProperty(cm, "P", 0.1);
    ZUMISpecObject_var gc = build.GeneralContact(s1, "GC", {prop, prop});
    ZUMISpecObject_var ia = build.Interaction(s2, "I", {top}, {head}, true);
    KELIMpaSurfaceBasedContact_var(ia)->SetInteractionProperty(
        KELIMpaSurfaceBasedContactProperty_var(prop));
    // Links that point back up the graph: a contact linked to itself and to its sequence, the
    // current object, a script holding surfaces.
    ZUMISimLinkAccess_var master;
    KELIMpaSurfaceBasedContact_var(ia)->GetMasterLinkAccess(master);
    // If such links kept their targets alive unconditionally, the contact would hold itself and
    // its sequence, and the count would never come back down. Destroying the model has to break
    // these cycles.
    master->AddLinkedObject(ZUMBaseUnknown_var(ia), ZUMUnicodeString("Self"), 0);
    master->AddLinkedObject(ZUMBaseUnknown_var(cm), ZUMUnicodeString("Owner"), 0);
    KELIFeaCurrentObject_var(cm)->SetCurrent(ZUMBaseUnknown_var(cm), TRUE);
    KELFeaScriptedCandidate candidate;
    candidate.master.push_back({KELFeaScriptedSupport::Kind::Object, ZUMBaseUnknown_var(top)});
    KELIFeaCandidateScript_var(model.Product())->SetCandidateScript({candidate});
    // Proves that the counter sees the objects at all; otherwise the equality at the end would
    // mean nothing.
    EXPECT_GT(ZUMLiveComponents(), before);
    // Removed objects still referenced by others.
    KELIFeaSimulationResourceManager_var(cm)->RemoveResource(prop, ZUMString("CleanAll"));
    KELIFeaSequenceProtected_var(cm)->RemoveScenario(s1);
  }
  // This must stay after the closing brace: the handles, the script candidate and the model inside
  // the block all have to be released before the count can match.
  EXPECT_EQ(ZUMLiveComponents(), before);
}
TEST_F(ModelLifetimeTest, JournallingOffKeepsWhatTheJournalHoldsAndAddsNothing) {
  KELIFeaCmSequence_var cm = Build().Sequence("Seq");
  Model().SetJournalling(false);
  // S1 is created as usual and only its entry is left out; the last check shows this, as S2 is
  // recorded as coming after S1.
  Build().Scenario(cm, "S1");
  EXPECT_EQ(Model().Journal(),
            (std::vector<std::string>{"CreateSequence Seq KELFeaMechanicalSequence"}));
  Model().SetJournalling(true);
  Build().Scenario(cm, "S2");
  EXPECT_EQ(Model().Journal().back(), "CreateScenarioAfter S2 after S1");
}
}  // namespace
