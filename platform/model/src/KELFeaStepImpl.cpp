/*
 * Implements the step of a scenario and the parameters object through which that step is reached
 * as solver. A step is one class for several step types, and the type string given at construction
 * decides which interfaces its Cast hands out. Its setters normalise or check the value, store it
 * and then journal the change. The parameters object keeps no step of its own but asks its
 * scenario at each GetSolver call, until ClearLinks cuts that link.
 */
#include "KELFeaStepImpl.h"

#include "KELFeaSequenceImpl.h"

const IID IID_KELIMpaStaticStep{"KELIMpaStaticStep"};
const IID IID_KELIMpaStaticPerturbationStep{"KELIMpaStaticPerturbationStep"};
const IID IID_KELIMpaStaticPerturbationStepProtected{"KELIMpaStaticPerturbationStepProtected"};
const IID IID_KELIFeaStepParameters{"KELIFeaStepParameters"};

// A step is named after its scenario, so that journal entries read "SetNonLinearFlag Preload 0".
KELFeaStepImpl::KELFeaStepImpl(KELFeaDocument& iDocument, std::string iType, std::string iName,
                               unsigned char iNonLinearFlag)
    : KELFeaModelObject(iDocument, std::move(iName)),
      type_(std::move(iType)),
      nonLinear_(iNonLinearFlag != 0 ? TRUE : FALSE) {}

KELFeaStepImpl::~KELFeaStepImpl() = default;

void* KELFeaStepImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<ZUMISpecObject>(this, iid))
    return p;
  // Every step inherits all the step interfaces, so the type test, not inheritance, keeps a
  // general static step from answering the perturbation ones.
  if (IsGeneralStatic()) {
    if (void* p = ZUMCastTo<KELIMpaStaticStep>(this, iid))
      return p;
  } else if (IsPerturbation()) {
    if (void* p = ZUMCastTo<KELIMpaStaticPerturbationStep, KELIMpaStaticPerturbationStepProtected>(
            this, iid))
      return p;
  }
  return KELFeaModelObject::Cast(iid);
}

HRESULT KELFeaStepImpl::GetNonLinearFlag(unsigned char& oFlag) {
  KELFEA_GATE(Read, "GetNonLinearFlag", oFlag);
  oFlag = nonLinear_;
  return S_OK;
}

// Any non-zero flag is stored as 1: flags hold 0 or 1.
HRESULT KELFeaStepImpl::SetNonLinearFlag(unsigned char iFlag) {
  KELFEA_GATE(Change, "SetNonLinearFlag");
  nonLinear_ = iFlag != 0 ? TRUE : FALSE;
  // Built from the stored flag, so a call with 5 is journaled as 1; std::to_string promotes the
  // unsigned char and writes a digit.
  Journal([&] { return "SetNonLinearFlag " + Label() + " " + std::to_string(nonLinear_); });
  return S_OK;
}

HRESULT KELFeaStepImpl::GetSolutionTechnique(SolutionTechnique& oTechnique) {
  KELFEA_GATE(Read, "GetSolutionTechnique", oTechnique);
  oTechnique = technique_;
  return S_OK;
}

HRESULT KELFeaStepImpl::SetSolutionTechnique(SolutionTechnique iTechnique) {
  KELFEA_GATE(Change, "SetSolutionTechnique");
  // An enum can carry any number cast to it; refusing others before the assignment leaves both the
  // setting and the journal unchanged.
  if (iTechnique != SolutionTechnique::FullNewton && iTechnique != SolutionTechnique::LCP)
    return E_INVALIDARG;
  technique_ = iTechnique;
  Journal([&] {
    return "SetSolutionTechnique " + Label() + " " +
           std::to_string(static_cast<int32_t>(iTechnique));
  });
  return S_OK;
}

KELFeaStepParametersImpl::KELFeaStepParametersImpl(KELFeaDocument& iDocument,
                                                   KELFeaScenarioImpl* iScenario)
    : KELFeaModelObject(iDocument, ""), scenario_(iScenario) {}

KELFeaStepParametersImpl::~KELFeaStepParametersImpl() = default;

void* KELFeaStepParametersImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIFeaStepParameters>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

HRESULT KELFeaStepParametersImpl::GetSolver(ZUMBaseUnknown_var& oSolver) {
  KELFEA_GATE(Read, "GetSolver", oSolver);
  // With no scenario the result is an empty solver and still S_OK, so callers must test oSolver as
  // well as the return code.
  oSolver = scenario_ != nullptr ? KELFeaUnknown(scenario_->Step()) : ZUMBaseUnknown_var();
  return S_OK;
}

// The scenario pointer is raw and not owned here, so it must not be used once the scenario is
// gone; GetSolver relies on the null set here.
void KELFeaStepParametersImpl::ClearLinks() {
  scenario_ = nullptr;
}
