// Uses the installed headers and libraries: the module marker, a model and one service.
#include <cstdio>

#include "KELFeaModel.h"
#include "KELFeaSequenceStepServices.h"

int main() {
  if (VELTRANO_TESSEL2_INTERNAL_KELFeaSequenceServices() != 1)
    return 1;
  KELFeaModel model;
  KELFeaModelBuilder build(model);
  KELIFeaCmSequence_var cm = build.Sequence("Seq");
  build.Scenario(cm, "Step-1", "KELFeaStaticPerturbationStep");
  ZUMISimSequence_var seq;
  cm->GetSequence(seq);
  ZUMString kind("none");
  if (FAILED(KELFeaSequenceStepServices::GetLastStaticStepType(seq, kind)))
    return 1;
  std::printf("last static step: %s\n", kind.CastToCharPtr());
  return kind == "Perturbation" ? 0 : 1;
}
