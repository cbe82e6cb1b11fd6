// The simulation, cm-sequences, scenario placement and steps of the in-memory model.
#include <gtest/gtest.h>

#include "KELFeaModelFixture.h"
#include "ZUMServices.h"

namespace {
// Both names are passed to the factory as step types, and the type read back from the new scenario
// and its step has to be the same text.
const ZUMString kStatic("KELFeaStaticStep");
const ZUMString kPert("KELFeaStaticPerturbationStep");

// Each test starts from one cm-sequence that holds the scenarios "Preload" and "Step-1", in that
// order. The fixture reaches the same sequence as cm_ and as seq_, and its two scenarios as
// preload_ and step_, so positions and names in the expectations below count from this state.
class ModelSequenceTest : public KELFeaTwoStepTest {
 protected:
  void SetUp() override {
    KELFeaTwoStepTest::SetUp();
    MakeTwoSteps();
  }
  // A null iAfter puts the new scenario in front; otherwise it lands directly behind iAfter. The
  // return code is checked with EXPECT because a fatal assertion can't be used in a function that
  // returns a value, so after a failure the caller goes on with whatever created holds.
  ZUMISimScenario_var After(const ZUMISimScenario_var& iAfter, const ZUMString& iType = kPert) {
    ZUMISimScenario_var created;
    EXPECT_EQ(Model().Factory()->CreateScenarioAfter(seq_, iType, iAfter, created), S_OK);
    return created;
  }
  // The scenario is cast to its KELIFeaScenario interface to get at the step. The code of GetStep
  // isn't looked at, so a failure shows up only in what the caller does with the step.
  static ZUMBaseUnknown_var StepOf(const ZUMISimScenario_var& iScenario) {
    ZUMBaseUnknown_var step;
    KELIFeaScenario_var(iScenario)->GetStep(step);
    return step;
  }
  static std::string Name(const ZUMBaseUnknown_var& iObject) {
    return ZUMISpecObject_var(iObject)->GetName().str();
  }
};

TEST_F(ModelSequenceTest, CreateScenarioAfterPutsTheScenarioFirstOrRightAfter) {
  Model().ClearJournal();
  // The numbers in the names follow the order of creation, not the position. With two scenarios
  // present the first new one is Step-3, then come Step-4 behind Preload and Step-5 behind Step-1,
  // which gives 3, Preload, 4, Step-1, 5 when read along the sequence.
  ZUMISimScenario_var first = After(NULL_var);
  ZUMISimScenario_var middle = After(preload_, kStatic);
  ZUMISimScenario_var last = After(step_);
  EXPECT_EQ(ScenarioNames(seq_),
            (std::vector<std::string>{"Step-3", "Preload", "Step-4", "Step-1", "Step-5"}));
  EXPECT_EQ(Model().Journal(), (std::vector<std::string>{
                                   "CreateScenarioAfter Step-3 first",
                                   "CreateScenarioAfter Step-4 after Preload",
                                   "CreateScenarioAfter Step-5 after Step-1",
                               }));

  // The new step is a feature of the given type; the parameters hand it out as solver.
  ZUMUnicodeString type;
  KELIFeaScenario_var(middle)->GetStepType(type);
  EXPECT_EQ(type, "KELFeaStaticStep");
  KELIFeaStepParameters_var params;
  middle->GetParameters(params);
  ZUMBaseUnknown_var solver;
  params->GetSolver(solver);
  // The parameters, GetStep and GetStepSpec have to lead to one and the same step object, not to
  // equal copies, so the references themselves are compared.
  EXPECT_TRUE(solver == StepOf(middle));
  ZUMISpecObject_var stepSpec;
  KELIFeaScenario_var(middle)->GetStepSpec(stepSpec);
  EXPECT_TRUE(stepSpec == solver);
  EXPECT_EQ(stepSpec->GetType(), "KELFeaStaticStep");
  // The sequence lists the scenarios the same way under both of its interfaces.
  ZUMListValKELIFeaScenario_var feaScenarios;
  cm_->ListFeaScenarios(feaScenarios);
  // This has to be fatal, since the entries 1 and 5 are read next. These lists count from 1, so 5
  // is the last entry.
  ASSERT_EQ(feaScenarios.Size(), 5);
  EXPECT_TRUE(feaScenarios[1] == first);
  EXPECT_TRUE(feaScenarios[5] == last);
  ExpectNoReports();
}

TEST_F(ModelSequenceTest, StepDefaultsOfTheFactoryAndOfTheBuilder) {
  // The start value 7 is neither TRUE nor FALSE, so a getter that leaves the flag unwritten can't
  // pass.
  unsigned char flag = 7;
  KELIMpaStaticStep_var(StepOf(preload_))->GetNonLinearFlag(flag);
  EXPECT_EQ(flag, TRUE);  // builder
  // The step type is the same as that of preload_, yet the flag differs: the default depends on
  // whether the builder or the factory made the step.
  KELIMpaStaticStep_var(StepOf(After(preload_, kStatic)))->GetNonLinearFlag(flag);
  EXPECT_EQ(flag, FALSE);  // factory

  KELIMpaStaticPerturbationStep_var pert(StepOf(After(preload_)));
  ASSERT_TRUE(pert != NULL_var);
  using T = KELIMpaStaticPerturbationStep::SolutionTechnique;
  // Starting from LCP makes the check for FullNewton meaningful, because an output that was never
  // written would still be LCP.
  T technique = T::LCP;
  pert->GetSolutionTechnique(technique);
  EXPECT_EQ(technique, T::FullNewton);
  // Reading and writing go through two interfaces of one step. A value set through the writer must
  // therefore be seen through pert, which was obtained before the change.
  KELIMpaStaticPerturbationStepProtected_var writer(pert);
  EXPECT_EQ(writer->SetSolutionTechnique(static_cast<T>(7)), E_INVALIDARG);
  EXPECT_EQ(writer->SetSolutionTechnique(T::LCP), S_OK);
  pert->GetSolutionTechnique(technique);
  EXPECT_EQ(technique, T::LCP);
}

TEST_F(ModelSequenceTest, StepKindsAnswerTheirInterfacesOnly) {
  struct Case {
    const char* type;
    bool general, pert;
  };
  // A cast to an interface that the object doesn't support gives a null reference, so the
  // comparison with NULL_var tells whether the step answers it. The frequency step answers neither
  // of the two static interfaces.
  for (const Case& c :
       {Case{"KELFeaStaticStep", true, false}, Case{"KELFeaStaticPerturbationStep", false, true},
        Case{"KELFeaFrequencyStep", false, false}}) {
    SCOPED_TRACE(c.type);
    // Each pass adds another scenario named "S" to the same cm-sequence. The repeated name does no
    // harm here, because the step is taken from the returned scenario and not looked up by name.
    ZUMBaseUnknown_var step = StepOf(Build().Scenario(cm_, "S", c.type));
    EXPECT_EQ(KELIMpaStaticStep_var(step) != NULL_var, c.general);
    EXPECT_EQ(KELIMpaStaticPerturbationStep_var(step) != NULL_var, c.pert);
    EXPECT_EQ(KELIMpaStaticPerturbationStepProtected_var(step) != NULL_var, c.pert);
    EXPECT_EQ(ZUMISpecObject_var(step)->GetType(), c.type);
    EXPECT_TRUE(KELIFeaSimulationResource_var(step) == NULL_var);
  }
}

TEST_F(ModelSequenceTest, NewScenarioInheritsPropagatedRelaysFromTheScenarioItFollows) {
  ZUMISpecObject_var early = Build().Resource(preload_, "KELFeaPressure", "Early");
  ZUMISpecObject_var late = Build().Resource(step_, "KELFeaPressure", "Late");
  // Early now has a Modified relay in Step-1 on top of its start in Preload, so the test can tell
  // whether a later scenario takes over Modified or gets Propagated.
  Build().Relay(early, step_, KELIFeaRelay::Modified);

  ZUMISimScenario_var created = After(preload_);
  // The new scenario sits between Preload and Step-1. It inherits Early from Preload, while Late
  // belongs to the scenario behind it and gives status 0.
  EXPECT_EQ(RelayStatus(early, created), KELIFeaRelay::Propagated);
  EXPECT_EQ(RelayStatus(late, created), 0);
  // Nothing precedes the front scenario, so there is no relay to inherit, even for a resource of
  // the scenario that now follows it.
  ZUMISimScenario_var front = After(NULL_var);
  EXPECT_EQ(RelayStatus(early, front), 0);
  ZUMISimScenario_var back = After(step_);
  // Early is Modified in Step-1 but arrives here as Propagated: the resource is handed on, the
  // kind of its relay is not.
  EXPECT_EQ(RelayStatus(early, back), KELIFeaRelay::Propagated);
  EXPECT_EQ(RelayStatus(late, back), KELIFeaRelay::Propagated);
}

TEST_F(ModelSequenceTest, CreateScenarioAfterRefusesWhatIsNotItsOwn) {
  KELFeaModel other;
  KELFeaModelBuilder b(other);
  KELIFeaCmSequence_var foreignCm = b.Sequence("Other");
  ZUMISimScenario_var foreignScenario = b.Scenario(foreignCm, "X");
  KELIFeaCmSequence_var sibling = Build().Sequence("Sibling");
  // The sibling belongs to the same model but to another cm-sequence, so it shows that being in
  // the model isn't enough to serve as the scenario to follow.
  ZUMISimScenario_var siblingScenario = Build().Scenario(sibling, "Y");
  // Building the sibling may leave entries in the journal. Clearing it here lets the final check
  // speak for the refused calls alone.
  Model().ClearJournal();

  KELIFeaFeatureFactory_var factory = Model().Factory();
  ZUMISimScenario_var out;
  EXPECT_EQ(factory->CreateScenarioAfter(ZUMISimSequence_var(), kPert, preload_, out),
            E_INVALIDARG);
  EXPECT_EQ(factory->CreateScenarioAfter(seq_, ZUMString(""), preload_, out), E_INVALIDARG);
  EXPECT_EQ(factory->CreateScenarioAfter(Seq(foreignCm), kPert, NULL_var, out), KELFEA_E_NOTFOUND);
  EXPECT_EQ(factory->CreateScenarioAfter(seq_, kPert, foreignScenario, out), KELFEA_E_NOTFOUND);
  EXPECT_EQ(factory->CreateScenarioAfter(seq_, kPert, siblingScenario, out), KELFEA_E_NOTFOUND);
  // One output serves all the refused calls, and it must still be null after the last of them.
  // Together with the unchanged names and the empty journal this shows that a refusal changes
  // nothing.
  EXPECT_TRUE(!out);
  EXPECT_EQ(ScenarioNames(seq_), (std::vector<std::string>{"Preload", "Step-1"}));
  EXPECT_TRUE(Model().Journal().empty());
}

TEST_F(ModelSequenceTest, SequencesByTypeAndNameAndTheCurrentOne) {
  KELIFeaCmSequence_var thermal = Build().Sequence("Heat", "KELFeaThermalSequence");
  KELIFeaCmSequence_var second = Build().Sequence("Seq-2");
  KELIFeaSimulation_var sim = Model().Simulation();

  ZUMListValZUMBaseUnknown_var all, mechanical, none;
  sim->ListSequences(ZUMString(""), all);
  sim->ListSequences(ZUMString("KELFeaMechanicalSequence"), mechanical);
  sim->ListSequences(ZUMString("KELFeaModalSequence"), none);
  std::vector<std::string> names;
  for (int i = 1; i <= all.Size(); ++i)
    names.push_back(Name(all[i]));
  EXPECT_EQ(names, (std::vector<std::string>{"Seq", "Heat", "Seq-2"}));
  ASSERT_EQ(mechanical.Size(), 2);
  EXPECT_TRUE(mechanical[2] == second);
  EXPECT_EQ(none.Size(), 0);
  EXPECT_EQ(thermal->GetSequenceType(), "KELFeaThermalSequence");

  struct Case {
    const char *type, *name;
    KELIFeaCmSequence_var expected;
  };
  for (const Case& c : {Case{"KELFeaMechanicalSequence", "", cm_},
                        Case{"KELFeaMechanicalSequence", "Seq-2", second},
                        Case{"KELFeaThermalSequence", "", thermal}, Case{"", "Heat", thermal},
                        Case{"KELFeaMechanicalSequence", "Heat", NULL_var}}) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.name);
    // The output is filled beforehand, so the case without a match proves that GetSequence
    // overwrites it with null. That case asks for "Heat" as a mechanical sequence: the name exists
    // but the type differs, and the answer is still S_OK.
    KELIFeaCmSequence_var found = cm_;
    EXPECT_EQ(sim->GetSequence(ZUMString(c.type), ZUMUnicodeString(c.name), found), S_OK);
    EXPECT_TRUE(found == c.expected);
  }

  KELIFeaCmSequence_var current;
  sim->GetCurrentSequence(current);
  EXPECT_TRUE(current == second);  // the last one by default
  Model().SetCurrentSequence(cm_);
  sim->GetCurrentSequence(current);
  EXPECT_TRUE(current == cm_);
  // Setting null withdraws the explicit choice, and the default applies again.
  Model().SetCurrentSequence(NULL_var);
  sim->GetCurrentSequence(current);
  EXPECT_TRUE(current == second);
  KELFeaModel other;
  KELIFeaCmSequence_var foreign = KELFeaModelBuilder(other).Sequence("X");
  // A sequence of another model is refused with an exception, unlike the interface methods in
  // these tests, which answer with a code.
  EXPECT_THROW(Model().SetCurrentSequence(foreign), std::invalid_argument);

  // The product and its occurrences are reached from the simulation.
  KELIFeaProduct_var product;
  sim->GetFeaProduct(product);
  EXPECT_TRUE(product == Model().Product());
  ZUMListValKELIFeaPrdOccurrence_var occurrences;
  sim->ListPrdOccurrences(occurrences);
  ASSERT_EQ(occurrences.Size(), 1);
  KELIFeaPrdOccurrence_var occurrence;
  product->GetPrdOccurrence(occurrence);
  EXPECT_TRUE(occurrences[1] == occurrence);
}

TEST_F(ModelSequenceTest, CurrentObjectFollowsRemovals) {
  KELIFeaCurrentObject_var current(cm_);
  ZUMBaseUnknown_var got;
  current->GetCurrent(got);
  EXPECT_TRUE(!got);
  EXPECT_EQ(current->SetCurrent(ZUMBaseUnknown_var(step_), TRUE), S_OK);
  current->GetCurrent(got);
  EXPECT_TRUE(got == step_);

  // The removed scenario is the current object. The cm-sequence must then report no current object
  // instead of keeping a reference to something it no longer holds.
  EXPECT_EQ(KELIFeaSequenceProtected_var(cm_)->RemoveScenario(step_), S_OK);
  current->GetCurrent(got);
  EXPECT_TRUE(!got);

  KELFeaModel other;
  KELIFeaCmSequence_var foreign = KELFeaModelBuilder(other).Sequence("X");
  EXPECT_EQ(current->SetCurrent(ZUMBaseUnknown_var(foreign), TRUE), KELFEA_E_NOTFOUND);
  // A current object is set first so that the next call has something to clear.
  EXPECT_EQ(current->SetCurrent(ZUMBaseUnknown_var(preload_), TRUE), S_OK);
  EXPECT_EQ(current->SetCurrent(NULL_var, FALSE), S_OK);
  current->GetCurrent(got);
  EXPECT_TRUE(!got);
}

TEST_F(ModelSequenceTest, EveryObjectReachesItsSimulationAndFactory) {
  ZUMISpecObject_var prop = Build().InteractionProperty(cm_, "P", 0.2);
  ZUMISpecObject_var gc = Build().GeneralContact(step_, "GC", {prop});
  ZUMListValZUMBaseUnknown_var assignments;
  // The assignments come into being with the general contact, which was given one property. The
  // loop below reads entry 1, so this listing has to come first.
  KELIMpaGeneralContact_var(gc)->ListContactPropertyAssignments(assignments);
  ZUMISpecObject_var relay;
  KELIFeaSimulationResource_var(gc)->GetRelay(ZUMISpecObject_var(step_), relay);
  KELIFeaSurface_var surface = Build().Surface(Build().Part("Plate"), "Top");
  KELIFeaFEMModel_var fem;
  cm_->GetFEMModel(fem);

  // Both targets are held as ZUMBaseUnknown, the type in which the services return their results,
  // so like is compared with like.
  const ZUMBaseUnknown_var simulation(Model().Simulation());
  const ZUMBaseUnknown_var factory(Model().Factory());
  for (const ZUMBaseUnknown_var& object :
       {ZUMBaseUnknown_var(cm_), ZUMBaseUnknown_var(step_), StepOf(step_), ZUMBaseUnknown_var(gc),
        assignments[1], ZUMBaseUnknown_var(relay), ZUMBaseUnknown_var(surface),
        ZUMBaseUnknown_var(fem), ZUMBaseUnknown_var(prop), factory}) {
    SCOPED_TRACE(KELFeaModel::IdOf(object));
    // Both services return raw pointers that carry a reference for the caller. The two Release
    // calls at the end of the pass give these back.
    ZUMBaseUnknown* sim = ZUMFmtSimulationObjectServices::GetSimulationObjectFrom(object);
    ZUMBaseUnknown* spec = ZUMSimAccessServices::GetSpecManagerFrom(object, CLSID_ZUMBaseUnknown);
    ASSERT_NE(sim, nullptr);
    ASSERT_NE(spec, nullptr);
    EXPECT_TRUE(ZUMBaseUnknown_var(sim) == simulation);
    EXPECT_TRUE(ZUMBaseUnknown_var(spec) == factory);
    EXPECT_TRUE(KELIFeaFeatureFactory_var(spec) != NULL_var);
    EXPECT_TRUE(ZUMISimFeatureModelFactory_var(spec) != NULL_var);
    sim->Release();
    spec->Release();
  }
}
}  // namespace
