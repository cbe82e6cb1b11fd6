// The step feature of a scenario and the parameters object that hands it out as solver.
// Private to the platform.
#pragma once

#include <string>

#include "KELFeaModelObject.h"

class KELFeaScenarioImpl;

// One class for every step type: a general static step ("KELFeaStaticStep") answers
// KELIMpaStaticStep, a static perturbation step ("KELFeaStaticPerturbationStep") answers both
// perturbation interfaces, any other step type neither.
class KELFeaStepImpl final : public KELFeaModelObject,
                             public ZUMISpecObject,
                             public KELIMpaStaticStep,
                             public KELIMpaStaticPerturbationStep,
                             public KELIMpaStaticPerturbationStepProtected {
 public:
  KELFeaStepImpl(KELFeaDocument& iDocument, std::string iType, std::string iName,
                 unsigned char iNonLinearFlag);
  ZUM_COMPONENT_METHODS
  KELFEA_SPEC_OBJECT_METHODS

  HRESULT GetNonLinearFlag(unsigned char& oFlag) override;
  HRESULT SetNonLinearFlag(unsigned char iFlag) override;
  HRESULT GetSolutionTechnique(SolutionTechnique& oTechnique) override;
  HRESULT SetSolutionTechnique(SolutionTechnique iTechnique) override;

  std::string TypeName() const override { return type_; }
  bool IsGeneralStatic() const noexcept { return type_ == "KELFeaStaticStep"; }
  bool IsPerturbation() const noexcept { return type_ == "KELFeaStaticPerturbationStep"; }

 protected:
  ~KELFeaStepImpl() override;
  void* Cast(const IID& iid) override;

 private:
  std::string type_;
  unsigned char nonLinear_;
  SolutionTechnique technique_ = SolutionTechnique::FullNewton;
};

class KELFeaStepParametersImpl final : public KELFeaModelObject, public KELIFeaStepParameters {
 public:
  KELFeaStepParametersImpl(KELFeaDocument& iDocument, KELFeaScenarioImpl* iScenario);
  ZUM_COMPONENT_METHODS

  HRESULT GetSolver(ZUMBaseUnknown_var& oSolver) override;

  void ClearLinks() override;

 protected:
  ~KELFeaStepParametersImpl() override;
  void* Cast(const IID& iid) override;

 private:
  KELFeaScenarioImpl* scenario_;
};
