// Analysis steps and the parameters object that hands them out as solver.
#pragma once

#include "KELFeaModelBase.h"

ZUM_DECLARE_IID(KELIMpaStaticStep)
ZUM_DECLARE_IID(KELIMpaStaticPerturbationStep)
ZUM_DECLARE_IID(KELIMpaStaticPerturbationStepProtected)
ZUM_DECLARE_IID(KELIFeaStepParameters)

// A general static step.
class KELFEA_PLATFORM_EXPORT KELIMpaStaticStep : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIMpaStaticStep)
 public:
  virtual HRESULT GetNonLinearFlag(unsigned char& oFlag) = 0;
  virtual HRESULT SetNonLinearFlag(unsigned char iFlag) = 0;
};
ZUM_DECLARE_VAR(KELIMpaStaticStep)

// A static perturbation step (read side).
class KELFEA_PLATFORM_EXPORT KELIMpaStaticPerturbationStep : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIMpaStaticPerturbationStep)
 public:
  enum class SolutionTechnique : int32_t { FullNewton = 0, LCP = 1 };
  virtual HRESULT GetSolutionTechnique(SolutionTechnique& oTechnique) = 0;
};
ZUM_DECLARE_VAR(KELIMpaStaticPerturbationStep)

// A static perturbation step (write side).
class KELFEA_PLATFORM_EXPORT KELIMpaStaticPerturbationStepProtected : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIMpaStaticPerturbationStepProtected)
 public:
  virtual HRESULT SetSolutionTechnique(
      KELIMpaStaticPerturbationStep::SolutionTechnique iTechnique) = 0;
};
ZUM_DECLARE_VAR(KELIMpaStaticPerturbationStepProtected)

// The parameters object of a scenario; its solver is the scenario's step.
class KELFEA_PLATFORM_EXPORT KELIFeaStepParameters : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaStepParameters)
 public:
  virtual HRESULT GetSolver(ZUMBaseUnknown_var& oSolver) = 0;
};
ZUM_DECLARE_VAR(KELIFeaStepParameters)
