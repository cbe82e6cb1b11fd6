// Static services on analysis sequences: step swapping, step flags, navigation and contact
// set-up.
#pragma once

#include <map>

#include "KELFeaModelContacts.h"
#include "KELFeaModelSequences.h"
#include "KELFeaSequenceServices_export.h"
#include "ZUMString.h"

class KELFEA_SERVICES_EXPORT KELFeaSequenceStepServices {
 public:
  KELFeaSequenceStepServices() = default;
  KELFeaSequenceStepServices(const KELFeaSequenceStepServices& iOther) = default;
  KELFeaSequenceStepServices& operator=(const KELFeaSequenceStepServices& iOther);
  KELFeaSequenceStepServices& operator=(KELFeaSequenceStepServices&& iOther) noexcept;

  // Step swapping.
  static HRESULT SwapToGeneralStaticStep(ZUMISimSequence_var& ispSequence);
  static HRESULT SwapToPertStep(ZUMISimSequence_var& ispSequence);

  // Step flags.
  static HRESULT GetNonLinearFlagOnFirstStep(ZUMISimSequence_var& ispSequence,
                                             unsigned char& oFlag);
  static HRESULT SetNonLinearFlagOnFirstStep(ZUMISimSequence_var& ispSequence, unsigned char iFlag);
  static HRESULT IsLCPSetforPertStep(ZUMISimScenario_var& ispScenario, unsigned char& oIsLCP);
  static HRESULT SetLCPforPertStep(ZUMISimScenario_var& ispScenario);
  static HRESULT UnSetLCPforPertStep(ZUMISimScenario_var& ispScenario);

  // Navigation.
  static HRESULT GetFirstFeaScenario(ZUMISimSequence_var& ispSequence,
                                     KELIFeaScenario_var& ospScenario);
  static HRESULT GetLastStaticStepType(ZUMISimSequence_var& ispSequence, ZUMString& oKind);
  static HRESULT GetLastStepSpec(ZUMISimSequence_var& ispSequence, ZUMISpecObject_var& ospStep);

  // Contact set-up.
  static HRESULT CreateGeneralContact(ZUMISimSequence_var& ispSequence,
                                      ZUMISimScenario_var& ispScenario);
  static unsigned char BondedContactExist(const ZUMISimSequence_var& ispSequence);
  static unsigned char IsBondedContact(const ZUMISpecObject_var& ispFeature);
  static unsigned char IsSmallSlidingContact(const ZUMISpecObject_var& ispFeature);
  static HRESULT DetectAndCreateLCPContacts(ZUMISimSequence_var& ispSequence,
                                            ZUMISimScenario_var& ispScenario);

 private:
  static HRESULT SwapStepTo(ZUMISimSequence_var& ispSequence, const ZUMString& iuNewStep);
  static HRESULT OrganizeResources(const ZUMISimSequence_var& ispSequence,
                                   const ZUMString& iNewStep,
                                   ZUMListValZUMISpecObject_var& ioResources,
                                   unsigned char& oGeneralContactFound,
                                   unsigned char& oSmallSlidingContactFound);
  static HRESULT ProcessResourcesToSwap(const ZUMISimSequence_var& ispSequence,
                                        ZUMISimFeatureModelFactory_var& ispSimFactory,
                                        ZUMISpecObject_var ispOriginalScenarioSpec,
                                        ZUMISpecObject_var ispNewScenarioSpec,
                                        ZUMListValZUMBaseUnknown_var iResources,
                                        const ZUMString& iNewStep);
  static HRESULT DeleteResources(const ZUMISimSequence_var& ispSequence,
                                 ZUMListValZUMISpecObject_var iResources);
  static HRESULT GetFeaScenarios(ZUMISimSequence_var& ispSequence,
                                 ZUMListValKELIFeaScenario_var& oScenarios);
  static HRESULT GetLastFeaCmSequence(ZUMISimSequence_var& ispSequence,
                                      KELIFeaCmSequence_var& ospCmSequence);
  static HRESULT StoreGeneralContactProperty(ZUMISpecObject_var& ispGeneralContact);
  static HRESULT GetStoredGeneralContactProperty(ZUMISimSequence_var& ispSequence,
                                                 ZUMISpecObject_var& ospProperty);
};

// Module marker: answers 1.
extern "C" KELFEA_SERVICES_EXPORT int VELTRANO_TESSEL2_INTERNAL_KELFeaSequenceServices();
