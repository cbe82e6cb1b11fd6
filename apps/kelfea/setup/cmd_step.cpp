// kelfea step MODEL.json --add NAME [--kind general|perturbation] [--nonlinear] [--after STEP]
// [-o OUT.json]: adds an analysis step (a scenario with its step) to the model's mechanical
// cm-sequence, made first when the model has none, as after a plain import.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "KELFeaTool.h"
#include "KELFeaToolModel.h"
#include "KELFeaToolSetup.h"

namespace {
// Adds a static step, general or perturbation, to the model's mechanical cm-sequence and writes
// the model out. AddStep checks the options, loads the model, and refuses a name already in use or
// an unknown --after before it changes anything. If there is no cm-sequence it builds one, then
// has the factory create the scenario at the chosen place and names both the scenario and its
// step.
struct StepArguments {
  std::string model;
  std::string name;
  std::string kind = "general";
  bool nonLinear = false;
  std::string after;
  std::string out;
  bool inlineGeometry = false;
};

int AddStep(const StepArguments& iArgs) {
  const char* const cmd = "step";
  // Compared exactly. Without --kind the text is still "general", the default of StepArguments,
  // and passes.
  if (iArgs.kind != "general" && iArgs.kind != "perturbation") {
    std::fprintf(stderr, "kelfea step: --kind: '%s' is no kind of step (general or perturbation)\n",
                 iArgs.kind.c_str());
    return kKelfeaExitBadInput;
  }
  const bool perturbation = iArgs.kind == "perturbation";
  if (perturbation && iArgs.nonLinear) {
    std::fprintf(stderr,
                 "kelfea step: --nonlinear is for a general step: a perturbation step is linear "
                 "about the state that the step before it leaves\n");
    return kKelfeaExitBadInput;
  }
  const KELFeaToolSetupRun run{cmd, iArgs.model, iArgs.out, iArgs.inlineGeometry};
  KELFeaToolPlaces places(cmd);
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadForSetup(run, places);
  if (!model)
    return kKelfeaExitBadInput;

  KELIFeaCmSequence_var cm = KELFeaToolMechanicalSequence(*model);
  ZUMISimSequence_var seq;
  if (!!cm)
    cm->GetSequence(seq);
  ZUMListValZUMISimScenario_var scenarios;
  if (!!seq)
    seq->ListScenarios(scenarios);
  // Steps are looked up by name, here for --after and in the load command for --step, so a second
  // one of the same name could not be told apart.
  for (int i = 1; i <= scenarios.Size(); ++i) {
    if (KELFeaToolName(scenarios[i]) == iArgs.name) {
      std::fprintf(stderr, "kelfea step: the model has a step named \"%s\" already\n",
                   iArgs.name.c_str());
      return kKelfeaExitBadInput;
    }
  }
  // The step goes after the one named, else at the end: what lives in the step before it lives
  // on in it.
  ZUMISimScenario_var after = scenarios.Size() > 0 ? scenarios[scenarios.Size()] : NULL_var;
  if (!iArgs.after.empty()) {
    // Cleared first, so that a name that is not found ends in the refusal and not at the default
    // place.
    after = NULL_var;
    for (int i = 1; i <= scenarios.Size() && !after; ++i) {
      if (KELFeaToolName(scenarios[i]) == iArgs.after)
        after = scenarios[i];
    }
    if (!after) {
      std::fprintf(stderr, "kelfea step: --after: the model has no step \"%s\"\n",
                   iArgs.after.c_str());
      return kKelfeaExitBadInput;
    }
  }
  bool madeSequence = false;
  // Done only after the name and --after have been checked. seq is still null in this case and
  // must be fetched from the new cm-sequence, because the factory call below needs it.
  if (!cm) {
    KELFeaModelBuilder build(*model);
    cm = build.Sequence("Mechanical analysis");
    cm->GetSequence(seq);
    madeSequence = true;
  }

  const char* type = perturbation ? "KELFeaStaticPerturbationStep" : "KELFeaStaticStep";
  ZUMISimScenario_var scenario;
  KELIFeaScenario_var fea;
  ZUMISpecObject_var step;
  // The order matters: each part uses what the one before it produced, from the scenario to its
  // KELIFeaScenario view to the step inside it. The first failure stops the chain.
  if (FAILED(model->Factory()->CreateScenarioAfter(seq, ZUMString(type), after, scenario)) ||
      !(fea = KELIFeaScenario_var(scenario)) || FAILED(fea->GetStepSpec(step)) || !step) {
    std::fprintf(stderr, "kelfea step: the model refused the new step\n");
    return kKelfeaExitBadInput;
  }
  // The scenario and its step are two objects. The scenario's name is the one that --after and
  // --step are compared with; the step gets the same one.
  ZUMISpecObject_var(scenario)->SetName(ZUMUnicodeString(iArgs.name.c_str()));
  step->SetName(ZUMUnicodeString(iArgs.name.c_str()));
  // Set for both values on a general step, so a linear one is marked as such explicitly. A
  // perturbation step is left alone, and --nonlinear was refused for it above.
  if (!perturbation)
    KELIMpaStaticStep_var(step)->SetNonLinearFlag(iArgs.nonLinear ? 1 : 0);

  const int status = KELFeaToolSaveSetup(run, *model);
  if (status != 0)
    return status;
  // The joined strings are temporaries that live until the end of this statement, so their c_str()
  // pointers hold for the whole printf.
  std::printf("%sstep %s (%s%s) added %s\n",
              madeSequence ? "made the mechanical cm-sequence Mechanical analysis; " : "",
              iArgs.name.c_str(), perturbation ? "static perturbation" : "general static",
              perturbation ? "" : (iArgs.nonLinear ? ", non-linear" : ", linear"),
              !after ? "as the first step" : ("after " + KELFeaToolName(after)).c_str());
  return 0;
}

KELFeaToolRun Define(CLI::App& ioCommand) {
  // Owned jointly with the lambda returned below, which reads the fields after the parse has
  // filled them.
  auto args = std::make_shared<StepArguments>();
  KELFeaToolArgument(ioCommand, "MODEL.json", args->model, "the model file");
  KELFeaToolOption(ioCommand, "--add", args->name,
                   "the new step's name (no other step of the model may have it)")
      ->required();
  KELFeaToolOption(ioCommand, "--kind", args->kind,
                   "general (a general static step, the default) or perturbation (a static "
                   "perturbation step, linear about the state the step before it leaves)");
  KELFeaToolFlag(ioCommand, "--nonlinear", args->nonLinear,
                 "a general step with non-linear geometry (large displacements)");
  KELFeaToolOption(ioCommand, "--after", args->after,
                   "put the new step right after this one (by default after the last)");
  KELFeaToolOutputOption(ioCommand, "-o", args->out,
                         "write the model here (- for standard output) instead of rewriting "
                         "MODEL.json");
  KELFeaToolFlag(ioCommand, "--inline-geometry", args->inlineGeometry, kKelfeaInlineGeometryHelp);
  return [args] { return AddStep(*args); };
}

// Registers the command when it is constructed at start-up. Its usage line has to be kept in step
// with Define by hand.
const KELFeaToolRegistration kStep(
    {"step",
     "step MODEL.json --add NAME [--kind general|perturbation] [--nonlinear] [--after STEP] "
     "[-o OUT.json] [--inline-geometry]",
     "add an analysis step", &Define});
}  // namespace
