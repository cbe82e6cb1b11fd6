#include "KELFeaSequenceStepServices.h"

#include "KELFeaServiceFrame.h"
#include "ZUMServices.h"

KELFeaSequenceStepServices& KELFeaSequenceStepServices::operator=(const KELFeaSequenceStepServices&) {
  return *this;
}

KELFeaSequenceStepServices& KELFeaSequenceStepServices::operator=(KELFeaSequenceStepServices&&) noexcept {
  return *this;
}

extern "C" int VELTRANO_TESSEL2_INTERNAL_KELFeaSequenceServices() { return 1; }

namespace {
// The simulation that owns an object, reached through the framework service.
KELIFeaSimulation_var SimulationOf(const ZUMBaseUnknown_var& ispObject) {
  return KELFeaTakeRaw<KELIFeaSimulation>(
      ZUMFmtSimulationObjectServices::GetSimulationObjectFrom(ispObject));
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Sequence navigation
// ---------------------------------------------------------------------------------------------

HRESULT KELFeaSequenceStepServices::GetFeaScenarios(ZUMISimSequence_var& ispSequence,
                                                    ZUMListValKELIFeaScenario_var& oScenarios) {
  // The caller's list is empty after any failure that comes before the walk.
  oScenarios.RemoveAll();
  if (!ispSequence) return E_INVALIDARG;

  KELIFeaSimulation_var spFeaSimulation = SimulationOf(ispSequence);
  if (!spFeaSimulation) return E_FAIL;

  ZUMListValZUMBaseUnknown_var cmSequences;
  HRESULT hr = spFeaSimulation->ListSequences(ZUMString(""), cmSequences);
  if (FAILED(hr)) return hr;
  if (cmSequences.Size() == 0) return S_FALSE;

  for (int i = 1; i <= cmSequences.Size(); ++i) {
    KELIFeaCmSequence_var spCmSequence(cmSequences[i]);
    if (!spCmSequence) continue;
    ZUMListValKELIFeaScenario_var scenarios;
    hr = spCmSequence->ListFeaScenarios(scenarios);
    if (FAILED(hr)) return hr;
    oScenarios.Append(scenarios);
  }
  return oScenarios.Size() == 0 ? E_FAIL : S_OK;
}

HRESULT KELFeaSequenceStepServices::GetFirstFeaScenario(ZUMISimSequence_var& ispSequence,
                                                        KELIFeaScenario_var& ospScenario) {
  if (!ispSequence) return E_INVALIDARG;
  ZUMListValKELIFeaScenario_var scenarios;
  HRESULT hr = GetFeaScenarios(ispSequence, scenarios);
  if (FAILED(hr) || scenarios.Size() == 0) return E_FAIL;
  KELIFeaScenario_var spFirst(scenarios[1]);
  if (!spFirst) return E_FAIL;
  ospScenario = spFirst;
  return S_OK;
}

HRESULT KELFeaSequenceStepServices::GetLastFeaCmSequence(ZUMISimSequence_var& ispSequence,
                                                         KELIFeaCmSequence_var& ospCmSequence) {
  KELFEA_SERVICE("KELFeaSequenceStepServices::GetLastFeaCmSequence");
  if (!ispSequence) return E_INVALIDARG;

  KELIFeaSimulation_var spFeaSimulation = SimulationOf(ispSequence);
  if (!spFeaSimulation) return E_FAIL;

  ZUMListValZUMBaseUnknown_var cmSequences;
  HRESULT hr = spFeaSimulation->ListSequences(ZUMString(""), cmSequences);
  if (FAILED(hr)) return hr;
  if (cmSequences.Size() == 0) return S_FALSE;

  KELIFeaCmSequence_var spLastSequence(cmSequences[cmSequences.Size()]);
  KELFEA_REQUIRE(spLastSequence);
  ospCmSequence = spLastSequence;
  return hr;
}

HRESULT KELFeaSequenceStepServices::GetLastStaticStepType(ZUMISimSequence_var& ispSequence,
                                                          ZUMString& oKind) {
  if (!ispSequence) return E_INVALIDARG;
  ZUMListValKELIFeaScenario_var scenarios;
  HRESULT hr = GetFeaScenarios(ispSequence, scenarios);
  if (FAILED(hr)) return E_FAIL;
  if (scenarios.Size() == 0) return hr;

  KELIFeaScenario_var spLast(scenarios[scenarios.Size()]);
  if (!spLast) return E_FAIL;
  ZUMUnicodeString stepType;
  spLast->GetStepType(stepType);
  if (stepType == "KELFeaStaticStep") {
    oKind = "General";
  } else if (stepType == "KELFeaStaticPerturbationStep") {
    oKind = "Perturbation";
  }
  return S_OK;
}

HRESULT KELFeaSequenceStepServices::GetLastStepSpec(ZUMISimSequence_var& ispSequence,
                                                    ZUMISpecObject_var& ospStep) {
  if (!ispSequence) return E_INVALIDARG;
  ZUMListValKELIFeaScenario_var scenarios;
  HRESULT hr = GetFeaScenarios(ispSequence, scenarios);
  if (FAILED(hr)) return E_FAIL;
  if (scenarios.Size() == 0) return hr;

  KELIFeaScenario_var spLast(scenarios[scenarios.Size()]);
  if (!spLast) return E_FAIL;
  ZUMISpecObject_var spStep;
  spLast->GetStepSpec(spStep);
  if (!!spStep) ospStep = spStep;
  return S_OK;
}
