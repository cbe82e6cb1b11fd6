/// @file
/// Static services on analysis sequences: step swapping, step flags, navigation and contact
/// set-up. docs/library.md describes each service with what it changes in the model.
#pragma once

#include <map>

#include "KELFeaModelContacts.h"
#include "KELFeaModelSequences.h"
#include "KELFeaSequenceServices_export.h"
#include "ZUMString.h"

/// Static services on an analysis sequence (a ZUMISimSequence_var) and its scenarios.
///
/// Every service keeps nothing between calls and works on the model in place; nothing it changed
/// is undone when it fails. A result code is a success when it is not negative: besides S_OK,
/// S_FALSE, E_FAIL and E_INVALIDARG a service may hand back the code of a failed model call, or
/// the code the error manager answered for it, so callers test the sign with SUCCEEDED or FAILED.
/// A failure that has a cause in the model is reported to KELFeaErrorManager (source file,
/// function, line, text and code); a null input is answered with E_INVALIDARG and not reported.
/// Flags are unsigned char holding 0 or 1.
///
/// The class holds nothing: it copies and moves like a value, and the services may be called
/// through an object as well as through the class.
class KELFEA_SERVICES_EXPORT KELFeaSequenceStepServices {
 public:
  KELFeaSequenceStepServices() = default;
  /// Copies nothing: the class has no data.
  KELFeaSequenceStepServices(const KELFeaSequenceStepServices& iOther) = default;
  /// Copies nothing. @return this object.
  KELFeaSequenceStepServices& operator=(const KELFeaSequenceStepServices& iOther);
  /// Moves nothing. @return this object.
  KELFeaSequenceStepServices& operator=(KELFeaSequenceStepServices&& iOther) noexcept;

  /// @name Step swapping
  /// Both replace one scenario of the sequence by a new one whose step is of the kind the
  /// service names (also when the step already is of that kind): the second of exactly two
  /// scenarios (the first is then the pre-load step), otherwise the first. Around that they
  /// delete the resources that do not suit the new kind, set the first step's non-linear flag
  /// (with two scenarios), set contact up anew, carry the resources created in the old scenario
  /// over to the new one through their relays and remove the old scenario. A swap goes on past
  /// the failures of the services it calls (each reports its own), so a report during a swap
  /// means the model is not what a swap makes, even when the result is a success.
  /// @{

  /// Swaps to a general static step ("KELFeaStaticStep"): deletes the small-sliding
  /// surface-to-surface interactions, sets the first step's non-linear flag and, when it listed
  /// any among the analysis's resources (whether or not the deletion removed it), creates a
  /// general contact that takes up the stored interaction property.
  /// @param[in,out] ispSequence the analysis sequence.
  /// @return E_INVALIDARG for a null sequence; S_OK without change for a sequence without
  /// scenarios; E_FAIL, or the error manager's code for a failed call, when the swap stops;
  /// otherwise the code of the old scenario's removal.
  static HRESULT SwapToGeneralStaticStep(ZUMISimSequence_var& ispSequence);
  /// Swaps to a static perturbation step ("KELFeaStaticPerturbationStep") solved by LCP: stores
  /// the general contacts' interaction property, deletes the general contacts and stopping
  /// criteria, clears the first step's non-linear flag and, when it listed a general contact,
  /// creates small-sliding interactions for the touching surfaces the contact search finds.
  /// @param[in,out] ispSequence the analysis sequence.
  /// @return as SwapToGeneralStaticStep.
  static HRESULT SwapToPertStep(ZUMISimSequence_var& ispSequence);
  /// @}

  /// @name Step flags
  /// @{

  /// Reads the non-linear flag of the step of the sequence's first scenario.
  /// @param[in] ispSequence the analysis sequence.
  /// @param[out] oFlag the flag; written only when the first step is a general static step.
  /// @return E_INVALIDARG for a null sequence; E_FAIL when there is no scenario (reported as
  /// "spFirstScenario") or the first step is no general static step (not reported); otherwise
  /// the model's code for the read.
  static HRESULT GetNonLinearFlagOnFirstStep(ZUMISimSequence_var& ispSequence,
                                             unsigned char& oFlag);
  /// Writes the non-linear flag of the step of the sequence's first scenario.
  /// @param[in,out] ispSequence the analysis sequence.
  /// @param[in] iFlag the flag to write.
  /// @return as GetNonLinearFlagOnFirstStep.
  static HRESULT SetNonLinearFlagOnFirstStep(ZUMISimSequence_var& ispSequence, unsigned char iFlag);
  /// Whether the scenario's static perturbation step is solved by LCP.
  /// @param[in] ispScenario the scenario; not tested: a null one raises ZUMNullVarError.
  /// @param[in,out] oIsLCP set to 1 when the technique is LCP, otherwise left as it was: preset it.
  /// @return E_FAIL (reported) when the scenario has no parameters, no solver or no
  /// perturbation step; the error manager's code when the read fails; otherwise a success code.
  static HRESULT IsLCPSetforPertStep(ZUMISimScenario_var& ispScenario, unsigned char& oIsLCP);
  /// Sets the scenario's static perturbation step to be solved by LCP.
  /// @param[in,out] ispScenario the scenario; a null one raises ZUMNullVarError.
  /// @return as IsLCPSetforPertStep.
  static HRESULT SetLCPforPertStep(ZUMISimScenario_var& ispScenario);
  /// Sets the scenario's static perturbation step back to full Newton iterations.
  /// @param[in,out] ispScenario the scenario; a null one raises ZUMNullVarError.
  /// @return as IsLCPSetforPertStep.
  static HRESULT UnSetLCPforPertStep(ZUMISimScenario_var& ispScenario);
  /// @}

  /// @name Navigation
  /// The scenarios of a sequence are those of every cm-sequence of its simulation, in order.
  /// These services only read the model.
  /// @{

  /// The first scenario.
  /// @param[in] ispSequence the analysis sequence.
  /// @param[out] ospScenario the first scenario; written only on S_OK.
  /// @return E_INVALIDARG for a null sequence; E_FAIL when there is no scenario; S_OK.
  static HRESULT GetFirstFeaScenario(ZUMISimSequence_var& ispSequence,
                                     KELIFeaScenario_var& ospScenario);
  /// The kind of the last scenario's step.
  /// @param[in] ispSequence the analysis sequence.
  /// @param[in,out] oKind "General" for a general static step, "Perturbation" for a static
  /// perturbation step; left as it was for a step of any other type: preset it.
  /// @return E_INVALIDARG for a null sequence; S_FALSE, oKind untouched, when the simulation has
  /// no cm-sequence; E_FAIL when it has no scenario; otherwise S_OK.
  static HRESULT GetLastStaticStepType(ZUMISimSequence_var& ispSequence, ZUMString& oKind);
  /// The step feature of the last scenario.
  /// @param[in] ispSequence the analysis sequence.
  /// @param[in,out] ospStep the step feature; left as it was when the scenario has none: test it.
  /// @return as GetLastStaticStepType.
  static HRESULT GetLastStepSpec(ZUMISimSequence_var& ispSequence, ZUMISpecObject_var& ospStep);
  /// @}

  /// @name Contact set-up
  /// @{

  /// Creates a general contact in the scenario, with a contact stabilization and an interaction
  /// property: the one an earlier swap stored ("StoredGeneralContactProperty") when there is
  /// one, otherwise a new one with tangential behaviour and friction 0.1.
  /// @param[in,out] ispSequence the analysis sequence; its last cm-sequence holds the new features.
  /// @param[in,out] ispScenario the scenario that the general contact is added to.
  /// @return E_INVALIDARG for a null argument; E_FAIL or the error manager's code (reported)
  /// when an object is missing or a call fails; otherwise the code of assigning the property.
  static HRESULT CreateGeneralContact(ZUMISimSequence_var& ispSequence,
                                      ZUMISimScenario_var& ispScenario);
  /// Whether a bonded surface-to-surface interaction is among the sequence's resources.
  /// @param[in] ispSequence the analysis sequence; null gives 0.
  /// @return 1 at the first bonded one; 0 otherwise, also when a resource answers no
  /// ZUMISpecObject (reported as "spCurResource").
  static unsigned char BondedContactExist(const ZUMISimSequence_var& ispSequence);
  /// @param[in] ispFeature any feature; null gives 0.
  /// @return 1 when the feature is a surface-based contact whose bonded flag is set.
  static unsigned char IsBondedContact(const ZUMISpecObject_var& ispFeature);
  /// @param[in] ispFeature any feature; null gives 0.
  /// @return 1 when the feature is a surface-based contact whose small-sliding flag is set.
  static unsigned char IsSmallSlidingContact(const ZUMISpecObject_var& ispFeature);
  /// Runs the contact search over the simulation's product and, for each pair of touching
  /// surfaces that no surface-based contact joins yet, creates in the scenario a small-sliding
  /// surface-to-surface interaction with a penalty-enforced interaction property of its own.
  /// @param[in,out] ispSequence the analysis sequence.
  /// @param[in,out] ispScenario the scenario that receives the interactions and properties.
  /// @return E_INVALIDARG for a null argument; E_FAIL or the error manager's code (reported)
  /// when the run stops; otherwise the code of the last model call made for the last pair it
  /// processed (unreported when negative), or of reaching the product's occurrence when it
  /// processed none (no pair found, or every pair already joined).
  static HRESULT DetectAndCreateLCPContacts(ZUMISimSequence_var& ispSequence,
                                            ZUMISimScenario_var& ispScenario);
  /// @}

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

/// Module marker of the library: answers 1. The host calls it to see that the module is loaded.
extern "C" KELFEA_SERVICES_EXPORT int VELTRANO_TESSEL2_INTERNAL_KELFeaSequenceServices();
