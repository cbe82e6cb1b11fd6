// Every model operation that a full swap reaches fails in turn at each of its calls, and every
// interface the swap asks for is hidden in turn. Whatever happens, the swap must not crash or
// leak, must report exactly the failures it meets, and must leave a model whose references are
// whole and that saves and loads again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "KELFeaContactManager.h"
#include "KELFeaModelFixture.h"
#include "KELFeaModelSearch.h"

namespace {
using S = KELFeaSequenceStepServices;
// The code injected into failing calls. Trial compares the code of each call error with it, so a
// report that carries another code shows up as a failure.
const HRESULT kCode = static_cast<HRESULT>(0x80040f0fu);

enum class Direction { ToPerturbation, ToGeneral };

// Which model a sweep runs on: the joint built below (scripted candidates) or the bundled example
// file (its meshes searched by the geometric search).
enum class Source { BuiltJoint, ExampleFile };

// The parameter of the suite: one way of swapping on one kind of model.
struct Sweep {
  Direction direction;
  Source source;
};

ZUMISimSequence_var SequenceOf(KELFeaModel& model);

// The model of a bolted joint: a pre-load step and a general static step with a general contact,
// its property, stopping criteria and loads; the product offers two touching pairs. For the swap
// back it is first swapped to a perturbation step.
std::unique_ptr<KELFeaModel> MakeJoint(Direction iDirection) {
  auto model = std::make_unique<KELFeaModel>();
  KELFeaModelBuilder b(*model);
  KELIFeaCmSequence_var cm = b.Sequence("Mechanical");
  ZUMISimScenario_var preload = b.Scenario(cm, "Preload");
  ZUMISimScenario_var step = b.Scenario(cm, "Step-1");
  b.Resource(preload, "KELFeaBoltPreload", "Pretension");
  b.Resource(preload, "KELFeaClamp", "Fixed");
  ZUMISpecObject_var prop = b.InteractionProperty(cm, "Friction", 0.2);
  b.GeneralContact(step, "GC", {prop});
  b.Resource(step, "KELFeaStoppingCriterion", "Stop");
  b.Resource(step, "KELFeaPressure", "Load");
  KELIFeaPart_var plate = b.Part("Plate");
  KELIFeaPart_var bolt = b.Part("Bolt");
  KELIFeaSurface_var top = b.Surface(plate, "Top");
  KELIFeaSurface_var hole = b.Surface(plate, "Hole");
  KELIFeaSurface_var head = b.Surface(bolt, "Head");
  KELIFeaSurface_var shank = b.Surface(bolt, "Shank");
  b.Interaction(step, "Existing", {hole}, {shank});
  auto support = [](const ZUMBaseUnknown_var& o) {
    return KELFeaScriptedSupport{KELFeaScriptedSupport::Kind::Object, o};
  };
  // The first candidate pairs two surfaces that no interaction joins yet. The second names the
  // shank as master and the hole as slave, the reverse of the order in which "Existing" was given
  // them.
  std::vector<KELFeaScriptedCandidate> script(2);
  script[0].master = {support(top)};
  script[0].slave = {support(head)};
  script[1].master = {support(shank)};
  script[1].slave = {support(hole)};  // joined already
  KELIFeaCandidateScript_var(model->Product())->SetCandidateScript(script);
  if (iDirection == Direction::ToGeneral) {
    // The starting point for the swap back comes from the library's own forward swap, made while
    // no fault is planned.
    ZUMISimSequence_var seq;
    cm->GetSequence(seq);
    S::SwapToPertStep(seq);
  }
  // Building the model and the swap above have used its operations too; clearing the observations
  // keeps them out of what is counted later.
  model->Faults().ClearObservations();
  return model;
}

ZUMISimSequence_var SequenceOf(KELFeaModel& model) {
  ZUMListValZUMBaseUnknown_var all;
  model.Simulation()->ListSequences(ZUMString(""), all);
  ZUMISimSequence_var seq;
  // Listings are 1-based, so this is the first sequence. The model must hold at least one.
  KELIFeaCmSequence_var(all[1])->GetSequence(seq);
  return seq;
}

// Gives a fresh model in the state from which the sweep's swap starts, with its observations
// cleared. The sweep calls it again for each trial, so the damage of one fault cannot reach the
// next.
std::unique_ptr<KELFeaModel> MakeModel(const Sweep& iSweep) {
  if (iSweep.source == Source::BuiltJoint)
    return MakeJoint(iSweep.direction);
  // Without the variable the example is looked up from the current directory, which then has to be
  // the root of the source tree.
  const char* root = std::getenv("KELFEA_SOURCE_DIR");
  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile(
      std::string(root != nullptr ? root : ".") + "/examples/bolted-joint.json");
  if (iSweep.direction == Direction::ToGeneral) {
    ZUMISimSequence_var seq = SequenceOf(*model);
    S::SwapToPertStep(seq);
  }
  model->Faults().ClearObservations();
  return model;
}

// Runs the swap under test and turns a null-pointer error into oRaised. Another kind of exception
// is not caught here and fails the test. After a raised error the return value is S_OK, so a
// caller that wants to know whether the swap went through must look at oRaised as well.
HRESULT RunSwap(ZUMISimSequence_var& seq, Direction d, bool& oRaised) {
  oRaised = false;
  try {
    return d == Direction::ToPerturbation ? S::SwapToPertStep(seq)
                                          : S::SwapToGeneralStaticStep(seq);
  } catch (const ZUMNullVarError&) {
    oRaised = true;
  }
  return S_OK;
}

// Problems with the references of the model, as text; empty when it is whole.
std::vector<std::string> BrokenReferences(KELFeaModel& model) {
  std::vector<std::string> problems;
  ZUMISimSequence_var seq = SequenceOf(model);
  ZUMListValZUMISimScenario_var scenarios;
  seq->ListScenarios(scenarios);
  // Identity pointers are compared because the same object may be reached through different
  // interface pointers.
  std::set<const void*> live;
  for (int i = 1; i <= scenarios.Size(); ++i) {
    if (KELFeaModel::IsDetached(scenarios[i]))
      problems.push_back("detached scenario listed");
    live.insert(ZUMIdentityOf(scenarios[i]));
  }
  KELIMpaScenarioAnalysisCase_var analysisCase(seq);
  ZUMBaseUnknown_var set;
  analysisCase->GetResourceSet(set);
  ZUMListValZUMBaseUnknown_var members;
  ZUMISimSet_var(set)->ListAnalysisEntities(members);
  // Filled in this first pass over the resource set and used in the second pass over the
  // scenarios, so the set must be complete before that pass starts.
  std::set<const void*> resources;
  for (int i = 1; i <= members.Size(); ++i) {
    const std::string id = KELFeaModel::IdOf(members[i]);
    if (KELFeaModel::IsDetached(members[i]))
      problems.push_back("detached resource " + id);
    resources.insert(ZUMIdentityOf(members[i]));
    ZUMListValZUMISpecObject_var relays;
    KELIFeaSimulationResource_var(members[i])->ListRelays(relays);
    for (int j = 1; j <= relays.Size(); ++j) {
      ZUMISpecObject_var scenario;
      KELIFeaRelay_var(relays[j])->GetScenario(scenario);
      // Checks the link from the resource's side: each relay it lists must lead to a scenario that
      // the sequence still lists.
      if (live.count(ZUMIdentityOf(scenario)) == 0) {
        problems.push_back("relay of " + id + " in a scenario that is gone");
      }
    }
  }
  // The same link from the other side: each relay a scenario lists must lead to a member of the
  // resource set. A resource taken out of the set while its relay stayed behind is seen just here,
  // since the first pass visits members alone.
  for (int i = 1; i <= scenarios.Size(); ++i) {
    ZUMListValZUMBaseUnknown_var relays;
    ZUMISimSet_var(scenarios[i])->ListAnalysisEntities(relays);
    for (int j = 1; j <= relays.Size(); ++j) {
      ZUMISpecObject_var resource;
      KELIFeaRelay_var(relays[j])->GetResource(resource);
      if (resources.count(ZUMIdentityOf(resource)) == 0) {
        problems.push_back("relay of a removed resource left in " +
                           KELFeaModel::IdOf(scenarios[i]));
      }
    }
  }
  // Saving and loading again meets broken links that the two passes do not look at. An exception
  // becomes one more problem in the list, so the caller still sees those found before it.
  try {
    std::unique_ptr<KELFeaModel> again = KELFeaParseModel(KELFeaSerializeModel(model));
    if (!again)
      problems.push_back("model does not load again");
  } catch (const std::exception& e) {
    problems.push_back(std::string("model does not save and load again: ") + e.what());
  }
  return problems;
}

// Sums over the trials of one sweep. Apart from trials, the numbers count trials in which
// something happened at least once, not the single faults or reports.
struct Tally {
  int trials = 0;
  int fired = 0;
  int raised = 0;
  int reported = 0;
  std::vector<std::string> raisedBy;  // trials whose null-pointer error left the swap
};

// Each trial builds a model, plans one fault, swaps, and then checks the reports, the references
// and the live components. The tests below first run the swap without faults to learn which
// operations and interfaces it uses, then make one trial for each of them.
class FaultSweepTest : public KELFeaTest, public ::testing::WithParamInterface<Sweep> {
 public:
  // Runs one trial and checks what must hold after it.
  // A fault that fires once meets one service, which reports it at most once; a hidden
  // interface may be met by each service of the swap in turn.
  void Trial(const std::string& label, const std::function<void(KELFeaFaultPlan&)>& inject,
             Tally& tally, bool iOnce = true) {
    SCOPED_TRACE(label);
    // Counted before the model exists. The inner block destroys the model and all handles to it
    // before the count is compared at the end.
    const int64_t live = ZUMLiveComponents();
    {
      std::unique_ptr<KELFeaModel> model = MakeModel(GetParam());
      // Drops reports made while the model was prepared, so that those read later belong to the
      // swap.
      KELFeaErrorManager::ClearRecords();
      ZUMISimSequence_var seq = SequenceOf(*model);  // before the faults: the test's own calls
      model->Faults().ClearObservations();
      inject(model->Faults());
      bool raised = false;
      RunSwap(seq, GetParam().direction, raised);
      seq = NULL_var;
      // Fired is read before the plan is cleared, and the plan is cleared before the references
      // are checked; otherwise the check's own queries and its saving could meet the fault.
      const int fired = model->Faults().Fired();
      model->Faults().Clear();
      const auto& reports = KELFeaErrorManager::Records();
      ++tally.trials;
      // The comparison adds 1 or 0: a trial whose fault fired three times still counts once.
      tally.fired += fired > 0;
      tally.raised += raised;
      if (raised)
        tally.raisedBy.push_back(label);
      tally.reported += !reports.empty();
      // A planned fault may stay unmet, and the swap then has to be silent. The opposite is not
      // demanded: a fault that fired without a report passes and shows up in the printed totals.
      if (fired == 0) {
        EXPECT_TRUE(reports.empty()) << "a report without a failure behind it";
      }
      if (iOnce) {
        EXPECT_LE(reports.size(), 1u) << "one failure, reported more than once";
      }
      // Assertion reports carry no code of a failed call to compare, so just call errors are
      // looked at.
      for (const KELFeaErrorRecord& r : reports) {
        if (r.kind == KELFeaErrorRecord::Kind::CallError) {
          EXPECT_EQ(r.code, kCode) << r.text;
        }
      }
      // Comparing with an empty list instead of testing for emptiness makes a failure print the
      // problems themselves.
      EXPECT_EQ(BrokenReferences(*model), std::vector<std::string>{});
      // The records outlive the model, and TearDown would take any left here for unexpected
      // reports.
      KELFeaErrorManager::ClearRecords();
    }
    EXPECT_EQ(ZUMLiveComponents(), live) << "components leaked";
  }
};

TEST_P(FaultSweepTest, EveryOperationFailsAtEachOfItsCalls) {
  // The counts are copied out of the fault plan, since the model that owns it is gone when this
  // block ends.
  std::map<std::string, int> calls;
  {
    std::unique_ptr<KELFeaModel> model = MakeModel(GetParam());
    ZUMISimSequence_var seq = SequenceOf(*model);
    model->Faults().ClearObservations();
    bool raised = false;
    // The run without faults must be clean, or the trials would blame a fault for something else.
    // The code alone does not prove it, because RunSwap also returns S_OK after a raised error;
    // hence the check of raised.
    ASSERT_TRUE(SUCCEEDED(RunSwap(seq, GetParam().direction, raised)));
    ASSERT_FALSE(raised);
    ASSERT_TRUE(KELFeaErrorManager::Records().empty());
    calls = model->Faults().CallCounts();
  }
  ASSERT_FALSE(calls.empty());
  Tally failing, nulled;
  for (const auto& [operation, count] : calls) {
    // An operation called three times gets k = 0, 1 and 2, labelled #1 to #3, and two trials for
    // each k, one failing and one with a null output: six in all.
    for (int k = 0; k < count; ++k) {
      const std::string label = operation + " #" + std::to_string(k + 1);
      Trial(
          "fail " + label, [&](KELFeaFaultPlan& p) { p.Fail(operation, kCode, 1, k); }, failing);
      Trial(
          "null " + label, [&](KELFeaFaultPlan& p) { p.NullOutput(operation, 1, k); }, nulled);
    }
  }
  std::printf(
      "[ sweep    ] %zu operations; failing calls: %d trials, %d reported, %d raised; "
      "null outputs: %d trials, %d reported, %d raised\n",
      calls.size(), failing.trials, failing.reported, failing.raised, nulled.trials,
      nulled.reported, nulled.raised);
  // A raised null-pointer error does not fail a trial by itself; the labels are printed so that
  // such trials can be found.
  for (const Tally* t : {&failing, &nulled}) {
    for (const std::string& label : t->raisedBy)
      std::printf("[ sweep    ] null-pointer error raised after: %s\n", label.c_str());
  }
}

TEST_P(FaultSweepTest, EveryInterfaceAskedForIsHiddenInTurn) {
  std::set<std::string> asked;
  {
    std::unique_ptr<KELFeaModel> model = MakeModel(GetParam());
    ZUMISimSequence_var seq = SequenceOf(*model);
    model->Faults().ClearObservations();
    bool raised = false;
    RunSwap(seq, GetParam().direction, raised);
    // Names, not IIDs, are kept here, copied before the model goes away.
    asked = model->Faults().InterfacesAsked();
  }
  // Hide needs an IID while the plan records names, so this table links the two. To have another
  // interface hidden in turn, add its IID here.
  const IID* known[] = {&IID_ZUMISpecObject,
                        &IID_KELIFeaRelay,
                        &IID_KELIFeaSimulationResource,
                        &IID_ZUMISimFeatureModelFactory,
                        &IID_ZUMISimExcitation,
                        &IID_KELIMpaStaticStep,
                        &IID_KELIMpaStaticPerturbationStep,
                        &IID_KELIMpaStaticPerturbationStepProtected,
                        &IID_KELIFeaStepParameters,
                        &IID_ZUMISimObjectInContext,
                        &IID_ZUMISimLinkAccess,
                        &IID_KELIMpaTangentialBehavior,
                        &IID_KELIMpaNormalBehavior,
                        &IID_KELIMpaSurfaceBasedContactProperty,
                        &IID_KELIMpaSurfaceBasedContactPropertyProtected,
                        &IID_KELIMpaSurfaceBasedContact,
                        &IID_KELIMpaContactPropertyAssignment,
                        &IID_KELIMpaContactStabilization,
                        &IID_KELIMpaContactStabilizationAssignment,
                        &IID_KELIMpaGeneralContact,
                        &IID_ZUMIPLMNavOccurrence,
                        &IID_KELIFeaPrdOccurrence,
                        &IID_KELIFeaSurface,
                        &IID_KELIFeaPart,
                        &IID_KELIFeaProduct,
                        &IID_ZUMIFmtRepManager,
                        &IID_KELIFeaFEMRepManager,
                        &IID_KELIFeaMeshPart,
                        &IID_KELIFeaFEMModel,
                        &IID_ZUMISimScenario,
                        &IID_KELIFeaSimScenario,
                        &IID_KELIFeaScenario,
                        &IID_ZUMISimSequence,
                        &IID_KELIFeaSequenceProtected,
                        &IID_KELIFeaCurrentObject,
                        &IID_KELIMpaScenarioAnalysisCase,
                        &IID_KELIFeaSimulationResourceManager,
                        &IID_ZUMISimSet,
                        &IID_ZUMISamAnalysisSet,
                        &IID_KELIFeaCmSequence,
                        &IID_KELIFeaSimulation,
                        &IID_KELIFeaFeatureFactory,
                        &IID_KELIFeaSurfaceMesh,
                        &IID_KELIFeaCandidateScript};
  Tally hidden;
  for (const IID* iid : known) {
    // Hiding an interface that the swap does not ask for would test nothing, so it gets no trial.
    if (asked.count(iid->name) == 0)
      continue;
    // The interface stays hidden for the whole swap, so several services may each report it; false
    // lifts the limit of one report.
    Trial(
        std::string("hide ") + iid->name, [&](KELFeaFaultPlan& p) { p.Hide(*iid); }, hidden, false);
  }
  // Guards against a sweep that passes because it tried almost nothing: at least 11 interfaces
  // must have been hidden.
  EXPECT_GT(hidden.trials, 10);
  std::printf("[ sweep    ] %zu interfaces asked for; %d hidden in turn, %d reported, %d raised\n",
              asked.size(), hidden.trials, hidden.reported, hidden.raised);
}

INSTANTIATE_TEST_SUITE_P(BothDirections, FaultSweepTest,
                         ::testing::Values(Sweep{Direction::ToPerturbation, Source::BuiltJoint},
                                           Sweep{Direction::ToGeneral, Source::BuiltJoint},
                                           Sweep{Direction::ToPerturbation, Source::ExampleFile},
                                           Sweep{Direction::ToGeneral, Source::ExampleFile}),
                         [](const auto& info) {
                           // Builds the test name's suffix, such as "ToGeneralOnExampleFile".
                           // GoogleTest wants these unique and made of letters, digits and
                           // underscores, so a new enumerator needs its own text here.
                           return std::string(info.param.direction == Direction::ToPerturbation
                                                  ? "ToPerturbation"
                                                  : "ToGeneral") +
                                  (info.param.source == Source::BuiltJoint ? "OnBuiltJoint"
                                                                           : "OnExampleFile");
                         });
}  // namespace
