/*
 * Replaces a scenario of a sequence by one of the other static step kind and adapts the contacts
 * to it; the smaller queries and setters here serve that swap or stand alone. SwapStepTo drives
 * the work: collect and delete the resources that do not suit the new step, create the new
 * scenario, set up replacement contacts, move the relays over, and remove the old scenario last.
 * That order matters, because deletion and relay transfer both look up relays by the old scenario.
 * The methods keep their state in the model, where a contact property stored under a fixed name
 * waits from one swap to the opposite one.
 */
#include "KELFeaSequenceStepServices.h"

#include "KELFeaContactSearchCall.h"
#include "KELFeaServiceFrame.h"
#include "ZUMServices.h"

// Nothing is read from the source object. A data member added to the class would have to be copied
// here and in the move form below.
KELFeaSequenceStepServices& KELFeaSequenceStepServices::operator=(
    const KELFeaSequenceStepServices&) {
  return *this;
}

KELFeaSequenceStepServices& KELFeaSequenceStepServices::operator=(
    KELFeaSequenceStepServices&&) noexcept {
  return *this;
}

// C linkage keeps the exported symbol free of C++ name mangling, so it can be found by exactly
// this text.
extern "C" int VELTRANO_TESSEL2_INTERNAL_KELFeaSequenceServices() {
  return 1;
}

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
  if (!ispSequence)
    return E_INVALIDARG;

  KELIFeaSimulation_var spFeaSimulation = SimulationOf(ispSequence);
  if (!spFeaSimulation)
    return E_FAIL;

  ZUMListValZUMBaseUnknown_var cmSequences;
  HRESULT hr = spFeaSimulation->ListSequences(ZUMString(""), cmSequences);
  if (FAILED(hr))
    return hr;
  // S_FALSE passes a FAILED test, so callers have to check the size of the list as well. No
  // sequences at all gives S_FALSE; sequences that hold no scenario give E_FAIL at the end.
  if (cmSequences.Size() == 0)
    return S_FALSE;

  for (int i = 1; i <= cmSequences.Size(); ++i) {
    KELIFeaCmSequence_var spCmSequence(cmSequences[i]);
    if (!spCmSequence)
      continue;
    // A fresh list is read for each sequence and appended, so the result runs in sequence order.
    // Two sequences with 2 and 1 scenarios give three entries, of which entry 1 is the first step
    // and entry 3 the last.
    ZUMListValKELIFeaScenario_var scenarios;
    hr = spCmSequence->ListFeaScenarios(scenarios);
    // A failure part way returns at once, and the scenarios of the earlier sequences stay in the
    // caller's list.
    if (FAILED(hr))
      return hr;
    oScenarios.Append(scenarios);
  }
  return oScenarios.Size() == 0 ? E_FAIL : S_OK;
}

// Folds every failure of the listing, and the empty S_FALSE answer, into E_FAIL. The output is
// written only on success, so a pointer that was null before the call is still null after a
// failure.
HRESULT KELFeaSequenceStepServices::GetFirstFeaScenario(ZUMISimSequence_var& ispSequence,
                                                        KELIFeaScenario_var& ospScenario) {
  if (!ispSequence)
    return E_INVALIDARG;
  ZUMListValKELIFeaScenario_var scenarios;
  HRESULT hr = GetFeaScenarios(ispSequence, scenarios);
  if (FAILED(hr) || scenarios.Size() == 0)
    return E_FAIL;
  KELIFeaScenario_var spFirst(scenarios[1]);
  if (!spFirst)
    return E_FAIL;
  ospScenario = spFirst;
  return S_OK;
}

// Takes the last entry of the simulation's sequence list, which need not be the sequence passed
// in: the argument only leads to the simulation. With no sequences the answer is S_FALSE and the
// output is untouched, so callers here test the pointer and not the code.
HRESULT KELFeaSequenceStepServices::GetLastFeaCmSequence(ZUMISimSequence_var& ispSequence,
                                                         KELIFeaCmSequence_var& ospCmSequence) {
  KELFEA_SERVICE("KELFeaSequenceStepServices::GetLastFeaCmSequence");
  if (!ispSequence)
    return E_INVALIDARG;

  KELIFeaSimulation_var spFeaSimulation = SimulationOf(ispSequence);
  if (!spFeaSimulation)
    return E_FAIL;

  ZUMListValZUMBaseUnknown_var cmSequences;
  HRESULT hr = spFeaSimulation->ListSequences(ZUMString(""), cmSequences);
  if (FAILED(hr))
    return hr;
  if (cmSequences.Size() == 0)
    return S_FALSE;

  KELIFeaCmSequence_var spLastSequence(cmSequences[cmSequences.Size()]);
  KELFEA_REQUIRE(spLastSequence);
  ospCmSequence = spLastSequence;
  return hr;
}

// Looks at the last scenario across all sequences of the simulation. A step type other than the
// two named leaves oKind as the caller set it and still returns S_OK.
HRESULT KELFeaSequenceStepServices::GetLastStaticStepType(ZUMISimSequence_var& ispSequence,
                                                          ZUMString& oKind) {
  if (!ispSequence)
    return E_INVALIDARG;
  ZUMListValKELIFeaScenario_var scenarios;
  HRESULT hr = GetFeaScenarios(ispSequence, scenarios);
  if (FAILED(hr))
    return E_FAIL;
  // Reached with an empty list only when GetFeaScenarios answered S_FALSE, so that code is what
  // the caller gets, with oKind unchanged.
  if (scenarios.Size() == 0)
    return hr;

  KELIFeaScenario_var spLast(scenarios[scenarios.Size()]);
  if (!spLast)
    return E_FAIL;
  ZUMUnicodeString stepType;
  spLast->GetStepType(stepType);
  if (stepType == "KELFeaStaticStep") {
    oKind = "General";
  } else if (stepType == "KELFeaStaticPerturbationStep") {
    oKind = "Perturbation";
  }
  return S_OK;
}

// S_OK does not promise a step: ospStep is written only when the last scenario hands one out.
// Callers should pass a null pointer and test it afterwards.
HRESULT KELFeaSequenceStepServices::GetLastStepSpec(ZUMISimSequence_var& ispSequence,
                                                    ZUMISpecObject_var& ospStep) {
  if (!ispSequence)
    return E_INVALIDARG;
  ZUMListValKELIFeaScenario_var scenarios;
  HRESULT hr = GetFeaScenarios(ispSequence, scenarios);
  if (FAILED(hr))
    return E_FAIL;
  if (scenarios.Size() == 0)
    return hr;

  KELIFeaScenario_var spLast(scenarios[scenarios.Size()]);
  if (!spLast)
    return E_FAIL;
  ZUMISpecObject_var spStep;
  spLast->GetStepSpec(spStep);
  if (!!spStep)
    ospStep = spStep;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Step flags
// ---------------------------------------------------------------------------------------------

namespace {
// The general static step of the sequence's first scenario, or null. Reports "spFirstScenario"
// for the calling service when there is no first scenario.
HRESULT FirstStaticStep(ZUMISimSequence_var& ispSequence, const char* kelfeaFunction,
                        KELIMpaStaticStep_var& ospStep) {
  KELIFeaScenario_var spFirstScenario;
  KELFeaSequenceStepServices::GetFirstFeaScenario(ispSequence, spFirstScenario);
  // The parameter bears the name that KELFEA_SERVICE gives the function text in the services, so
  // that the check reports in the calling service's name.
  KELFEA_REQUIRE(spFirstScenario);
  ZUMBaseUnknown_var spStep;
  spFirstScenario->GetStep(spStep);
  // The assignment asks the step for the static step interface. A step that does not offer it
  // leaves the pointer null, which the return turns into E_FAIL without a report of its own.
  ospStep = spStep;
  return ospStep != NULL_var ? S_OK : E_FAIL;
}

// The solver object of a scenario seen as perturbation step interface I. A null scenario raises
// the framework's null-pointer error: these services do not test their argument.
template <class I>
HRESULT PerturbationStep(ZUMISimScenario_var& ispScenario, const char* kelfeaFunction,
                         ZUMSmartPtr<I>& spStaticPertStep) {
  // Goes from the scenario to its parameters, from there to the solver, and then asks the solver
  // for interface I. The reader and the setters of the solution technique share this path and
  // differ only in I: reading uses the plain interface, writing the protected one.
  KELIFeaStepParameters_var spParam;
  ispScenario->GetParameters(spParam);
  KELFEA_REQUIRE(spParam);
  ZUMBaseUnknown_var spSolver;
  spParam->GetSolver(spSolver);
  KELFEA_REQUIRE(spSolver);
  spStaticPertStep = spSolver;
  KELFEA_REQUIRE(spStaticPertStep);
  return S_OK;
}
}  // namespace

HRESULT KELFeaSequenceStepServices::GetNonLinearFlagOnFirstStep(ZUMISimSequence_var& ispSequence,
                                                                unsigned char& oFlag) {
  KELFEA_SERVICE("KELFeaSequenceStepServices::GetNonLinearFlagOnFirstStep");
  if (!ispSequence)
    return E_INVALIDARG;
  KELIMpaStaticStep_var spStaticStep;
  // Concerns the first scenario of the simulation's first sequence that has any, whatever sequence
  // was passed in. When that step is not a static step the caller gets E_FAIL and oFlag is not
  // touched.
  HRESULT hr = FirstStaticStep(ispSequence, kelfeaFunction, spStaticStep);
  if (FAILED(hr))
    return hr;
  return spStaticStep->GetNonLinearFlag(oFlag);
}

HRESULT KELFeaSequenceStepServices::SetNonLinearFlagOnFirstStep(ZUMISimSequence_var& ispSequence,
                                                                unsigned char iFlag) {
  KELFEA_SERVICE("KELFeaSequenceStepServices::SetNonLinearFlagOnFirstStep");
  if (!ispSequence)
    return E_INVALIDARG;
  KELIMpaStaticStep_var spStaticStep;
  HRESULT hr = FirstStaticStep(ispSequence, kelfeaFunction, spStaticStep);
  if (FAILED(hr))
    return hr;
  return spStaticStep->SetNonLinearFlag(iFlag);
}

HRESULT KELFeaSequenceStepServices::IsLCPSetforPertStep(ZUMISimScenario_var& ispScenario,
                                                        unsigned char& oIsLCP) {
  KELFEA_SERVICE("KELFeaSequenceStepServices::IsLCPSetforPertStep");
  KELIMpaStaticPerturbationStep_var spStaticPertStep;
  HRESULT hr = PerturbationStep(ispScenario, kelfeaFunction, spStaticPertStep);
  if (FAILED(hr))
    return hr;
  // Preset to the other technique, so that a read which succeeds without writing counts as not
  // LCP.
  auto solutionTechnique = KELIMpaStaticPerturbationStep::SolutionTechnique::FullNewton;
  KELFEA_CHECK_CALL(hr, spStaticPertStep->GetSolutionTechnique(solutionTechnique),
                    "spStaticPertStep->GetSolutionTechnique(solutionTechnique)");
  // Never writes false: the caller presets the flag.
  if (solutionTechnique == KELIMpaStaticPerturbationStep::SolutionTechnique::LCP)
    oIsLCP = TRUE;
  return hr;
}

HRESULT KELFeaSequenceStepServices::SetLCPforPertStep(ZUMISimScenario_var& ispScenario) {
  KELFEA_SERVICE("KELFeaSequenceStepServices::SetLCPforPertStep");
  KELIMpaStaticPerturbationStepProtected_var spStaticPertStep;
  HRESULT hr = PerturbationStep(ispScenario, kelfeaFunction, spStaticPertStep);
  if (FAILED(hr))
    return hr;
  KELFEA_CHECK_CALL(
      hr,
      spStaticPertStep->SetSolutionTechnique(KELIMpaStaticPerturbationStep::SolutionTechnique::LCP),
      "spStaticPertStep->SetSolutionTechnique(KELIMpaStaticPerturbationStep::SolutionTechnique::"
      "LCP)");
  return hr;
}

// Sets full Newton whatever was there before; the technique in use before SetLCPforPertStep is not
// remembered.
HRESULT KELFeaSequenceStepServices::UnSetLCPforPertStep(ZUMISimScenario_var& ispScenario) {
  KELFEA_SERVICE("KELFeaSequenceStepServices::UnSetLCPforPertStep");
  KELIMpaStaticPerturbationStepProtected_var spStaticPertStep;
  HRESULT hr = PerturbationStep(ispScenario, kelfeaFunction, spStaticPertStep);
  if (FAILED(hr))
    return hr;
  KELFEA_CHECK_CALL(hr,
                    spStaticPertStep->SetSolutionTechnique(
                        KELIMpaStaticPerturbationStep::SolutionTechnique::FullNewton),
                    "spStaticPertStep->SetSolutionTechnique(KELIMpaStaticPerturbationStep::"
                    "SolutionTechnique::FullNewton)");
  return hr;
}

// ---------------------------------------------------------------------------------------------
// Contact classification
// ---------------------------------------------------------------------------------------------

namespace {
using ContactFlagReader = HRESULT (KELIMpaSurfaceBasedContact::*)(unsigned char&);

// Lets the two public tests share one body, with the getter passed as a member pointer. A null
// feature, a feature that is no surface contact and a getter that writes nothing all give FALSE,
// so FALSE does not tell "flag off" from "not a contact".
unsigned char ReadContactFlag(const ZUMISpecObject_var& ispFeature, ContactFlagReader iRead) {
  if (!ispFeature)
    return FALSE;
  unsigned char answer = FALSE;
  KELIMpaSurfaceBasedContact_var spContact(ispFeature);
  if (!spContact)
    return FALSE;
  ((*spContact).*iRead)(answer);
  return answer;
}

// The members of the sequence's analysis resource set. False, with nothing listed, when the
// sequence is no analysis case, hands out no resource set, or its set is no ZUMISimSet; nothing is
// reported, the callers decide what that means.
bool ListResourceSetMembers(const ZUMISimSequence_var& ispSequence,
                            ZUMListValZUMBaseUnknown_var& oMembers) {
  KELIMpaScenarioAnalysisCase_var spAnalysisCase(ispSequence);
  if (!spAnalysisCase)
    return false;
  ZUMBaseUnknown_var resourceSet;
  spAnalysisCase->GetResourceSet(resourceSet);
  if (!resourceSet)
    return false;
  ZUMISimSet_var spSet(resourceSet);
  if (!spSet)
    return false;
  // True means that the set was reached, not that it has members; an empty list is a normal
  // answer.
  spSet->ListAnalysisEntities(oMembers);
  return true;
}
}  // namespace

unsigned char KELFeaSequenceStepServices::IsBondedContact(const ZUMISpecObject_var& ispFeature) {
  return ReadContactFlag(ispFeature, &KELIMpaSurfaceBasedContact::GetBondedFlag);
}

unsigned char KELFeaSequenceStepServices::IsSmallSlidingContact(
    const ZUMISpecObject_var& ispFeature) {
  return ReadContactFlag(ispFeature, &KELIMpaSurfaceBasedContact::GetSmallSlidingFlag);
}

// Stops at the first bonded interaction. A member that is no spec object ends the search with
// FALSE, so members after it are not looked at. A sequence without a resource set gives FALSE
// without a report.
unsigned char KELFeaSequenceStepServices::BondedContactExist(
    const ZUMISimSequence_var& ispSequence) {
  KELFEA_SERVICE("KELFeaSequenceStepServices::BondedContactExist");
  ZUMListValZUMBaseUnknown_var members;
  if (!ListResourceSetMembers(ispSequence, members))
    return FALSE;
  for (int i = 1; i <= members.Size(); ++i) {
    ZUMISpecObject_var spCurResource(members[i]);
    if (!spCurResource) {
      KELFEA_ASSERT_FAILED("spCurResource");
      return FALSE;
    }
    // The type is tested first, so the bonded flag is read only from surface-to-surface
    // interactions and not from other resources.
    if (spCurResource->GetType() == "KELFeaSurfaceToSurfaceInteraction" &&
        IsBondedContact(spCurResource)) {
      return TRUE;
    }
  }
  return FALSE;
}

// ---------------------------------------------------------------------------------------------
// General contact and its stored interaction property
// ---------------------------------------------------------------------------------------------

namespace {
// Name under which a general contact's interaction property waits while no general contact
// holds it.
constexpr const char* kStoredPropertyName = "StoredGeneralContactProperty";
// Friction coefficient of an interaction property made for a new general contact.
constexpr double kGeneralContactFriction = 0.1;
}  // namespace

// Builds a general contact in the last sequence, adds it to the given scenario and gives it a
// stabilization and an interaction property. SwapStepTo uses it on the way to a general step, in
// place of the small sliding contacts that were deleted. The returned code is that of the final
// property assignment.
HRESULT KELFeaSequenceStepServices::CreateGeneralContact(ZUMISimSequence_var& ispSequence,
                                                         ZUMISimScenario_var& ispScenario) {
  KELFEA_SERVICE("KELFeaSequenceStepServices::CreateGeneralContact");
  if (!ispSequence || !ispScenario)
    return E_INVALIDARG;
  HRESULT hr = S_OK;

  KELIFeaCmSequence_var spCmSequence;
  GetLastFeaCmSequence(ispSequence, spCmSequence);
  KELFEA_REQUIRE(spCmSequence);

  ZUMBaseUnknown_var spGeneralContact;
  spCmSequence->CreateFeature(ZUMString("KELFeaGeneralContact"), ZUMUnicodeString(""),
                              spGeneralContact);
  KELFEA_REQUIRE(spGeneralContact);
  KELIFeaSimulationResource_var spSimResource(spGeneralContact);
  KELFEA_REQUIRE(spSimResource);

  KELIFeaSimScenario_var spFeaSimScenario(ispScenario);
  KELFEA_REQUIRE(spFeaSimScenario);
  ZUMISpecObject_var spRelay;
  spFeaSimScenario->AddResource(spGeneralContact, spRelay, TRUE);

  KELIMpaGeneralContact_var spGC(spGeneralContact);
  KELFEA_REQUIRE(spGC);
  KELIMpaContactPropertyAssignment_var spContactPropertyAssign;
  KELFEA_CHECK_CALL(hr, spGC->CreateContactPropertyAssignment(spContactPropertyAssign),
                    "spGC->CreateContactPropertyAssignment(spContactPropertyAssign)");
  KELFEA_REQUIRE(spContactPropertyAssign);

  ZUMBaseUnknown_var spGeneralContactStabilization;
  spCmSequence->CreateFeature(ZUMString("KELFeaContactStabilization"), ZUMUnicodeString(""),
                              spGeneralContactStabilization);
  KELFEA_REQUIRE(spGeneralContactStabilization);
  KELIMpaContactStabilization_var spStabilization(spGeneralContactStabilization);
  KELFEA_REQUIRE(spStabilization);
  KELIMpaContactStabilizationAssignment_var spStabilizationAssign;
  spGC->GetContactStabilizationAssignment(spStabilizationAssign);
  spStabilizationAssign->SetContactStabilization(spStabilization);

  // Take up the property an earlier general contact left behind; make a new one otherwise.
  ZUMBaseUnknown_var spProperty;
  ZUMISpecObject_var spStoredProperty;
  // Finding no stored property is the ordinary case for a first general contact, so its failure
  // code only selects the other branch. After a swap to a perturbation step and back, the property
  // kept by StoreGeneralContactProperty is reused with the settings it had, and the friction of
  // 0.1 is not applied.
  if (SUCCEEDED(GetStoredGeneralContactProperty(ispSequence, spStoredProperty)) &&
      !!spStoredProperty) {
    spProperty = spStoredProperty;
  } else {
    ZUMBaseUnknown_var spGeneralContactInteractionProperty;
    spCmSequence->CreateFeature(ZUMString("KELFeaSurfaceToSurfaceInteractionProperty"),
                                ZUMUnicodeString(""), spGeneralContactInteractionProperty);
    KELFEA_REQUIRE(spGeneralContactInteractionProperty);
    // The tangential behavior is switched on through the protected interface; the other parts of
    // this method need only the plain property interface.
    KELIMpaSurfaceBasedContactPropertyProtected_var spProp(spGeneralContactInteractionProperty);
    KELFEA_REQUIRE(spProp);
    KELFEA_CHECK_CALL(hr, spProp->SetTangentialBehaviorFlag(TRUE),
                      "spProp->SetTangentialBehaviorFlag( TRUE )");
    KELIMpaTangentialBehavior_var spTan;
    KELFEA_CHECK_CALL(hr, spProp->GetTangentialBehavior(spTan),
                      "spProp->GetTangentialBehavior( spTan )");
    const double dfriction = kGeneralContactFriction;
    KELFEA_CHECK_CALL(hr, spTan->SetFrictionCoefficient(dfriction),
                      "spTan->SetFrictionCoefficient( dfriction )");
    spProperty = spProp;
  }

  // Both branches leave an object of a different interface in spProperty, so it is converted once
  // here to the type the assignment takes.
  KELIMpaSurfaceBasedContactProperty_var spSurfaceBasedContactProperty(spProperty);
  return spContactPropertyAssign->SetContactProperty(spSurfaceBasedContactProperty);
}

// Keeps the interaction property of a general contact that is about to be deleted. The property is
// renamed to the fixed name that GetStoredGeneralContactProperty searches for and is then detached
// from the contact. It has to run before DeleteResources, while the contact still has its
// assignment.
HRESULT KELFeaSequenceStepServices::StoreGeneralContactProperty(
    ZUMISpecObject_var& ispGeneralContact) {
  KELFEA_SERVICE("KELFeaSequenceStepServices::StoreGeneralContactProperty");
  if (!ispGeneralContact)
    return E_INVALIDARG;
  KELIMpaGeneralContact_var spGC(ispGeneralContact);
  KELFEA_REQUIRE(spGC);

  ZUMListValZUMBaseUnknown_var assignments;
  spGC->ListContactPropertyAssignments(assignments);
  if (assignments.Size() == 0)
    return E_FAIL;

  // Only the first assignment's property is kept.
  KELIMpaContactPropertyAssignment_var spCPA(assignments[1]);
  KELFEA_REQUIRE(spCPA);
  KELIMpaSurfaceBasedContactProperty_var spSurfaceBasedContactProperty;
  spCPA->GetContactProperty(spSurfaceBasedContactProperty);
  KELFEA_REQUIRE(spSurfaceBasedContactProperty);
  ZUMISpecObject_var spPropertyObject(spSurfaceBasedContactProperty);
  KELFEA_REQUIRE(spPropertyObject);

  spPropertyObject->SetName(ZUMUnicodeString(kStoredPropertyName));
  // Detached only after the property has been fetched and named, since the assignment is the way
  // to reach it.
  spGC->RemoveContactPropertyAssignment(spCPA);
  return S_OK;
}

// Searches the last sequence for a property with the fixed name and takes the first match in list
// order. Without a match the answer is E_FAIL and ospProperty is unchanged.
HRESULT KELFeaSequenceStepServices::GetStoredGeneralContactProperty(
    ZUMISimSequence_var& ispSequence, ZUMISpecObject_var& ospProperty) {
  KELFEA_SERVICE("KELFeaSequenceStepServices::GetStoredGeneralContactProperty");
  if (!ispSequence)
    return E_INVALIDARG;
  KELIFeaCmSequence_var spCmSequence;
  GetLastFeaCmSequence(ispSequence, spCmSequence);
  KELFEA_REQUIRE(spCmSequence);

  ZUMListValZUMBaseUnknown_var properties;
  spCmSequence->ListObjectsByInterface(IID_KELIMpaSurfaceBasedContactProperty, properties);
  for (int i = 1; i <= properties.Size(); ++i) {
    ZUMISpecObject_var spProperty(properties[i]);
    if (!spProperty)
      continue;
    if (spProperty->GetName() == kStoredPropertyName) {
      ospProperty = spProperty;
      return S_OK;
    }
  }
  return E_FAIL;
}

// ---------------------------------------------------------------------------------------------
// Resource organisation, deletion and relay propagation
// ---------------------------------------------------------------------------------------------

namespace {
// A status variable is preset to this before every read, so that a read that succeeds without
// writing counts as "not created".
constexpr auto kStatusNotRead = static_cast<KELIFeaRelay::Status>(4);
// Plain text, so that loading the library builds no object; each removal makes its string.
constexpr char kCleanAll[] = "CleanAll";
}  // namespace

// Collects the resources that do not suit the new step. For a perturbation step these are general
// contacts and stopping criteria, for a general step the small sliding interactions; any other
// step name collects nothing. The list is appended to and the two flags are only ever raised, so
// the caller presets them. The return code follows the storing of the contact property alone,
// which is why SwapStepTo works from the list and the flags.
HRESULT KELFeaSequenceStepServices::OrganizeResources(const ZUMISimSequence_var& ispSequence,
                                                      const ZUMString& iNewStep,
                                                      ZUMListValZUMISpecObject_var& ioResources,
                                                      unsigned char& oGeneralContactFound,
                                                      unsigned char& oSmallSlidingContactFound) {
  KELFEA_SERVICE("KELFeaSequenceStepServices::OrganizeResources");
  HRESULT hr = E_FAIL;

  ZUMListValZUMISimScenario_var scenarios;
  ispSequence->ListScenarios(scenarios);
  if (scenarios.Size() == 0)
    return S_OK;

  ZUMListValZUMBaseUnknown_var members;
  if (!ListResourceSetMembers(ispSequence, members))
    return E_FAIL;

  const bool toPerturbation = iNewStep == "KELFeaStaticPerturbationStep";
  const bool toGeneral = iNewStep == "KELFeaStaticStep";
  for (int i = 1; i <= members.Size(); ++i) {
    ZUMISpecObject_var spCurResource(members[i]);
    KELFEA_REQUIRE(spCurResource);
    const ZUMUnicodeString type = spCurResource->GetType();
    if (toPerturbation) {
      if (type == "KELFeaGeneralContact") {
        // Done while collecting, because this is the last point before deletion at which the
        // contact and its property are still joined.
        hr = StoreGeneralContactProperty(spCurResource);
        ioResources.Append(spCurResource);
        oGeneralContactFound = 1;
      }
      if (type == "KELFeaStoppingCriterion")
        ioResources.Append(spCurResource);
    } else if (toGeneral) {
      if (type == "KELFeaSurfaceToSurfaceInteraction" && IsSmallSlidingContact(spCurResource)) {
        ioResources.Append(spCurResource);
        oSmallSlidingContactFound = 1;
      }
    }
  }
  return hr;
}

// Removes a listed resource when it was created in the scenario being replaced, or when a mark is
// up. The resource must also have a relay in that scenario. An empty list returns E_FAIL, as hr
// becomes S_OK only inside the loop.
HRESULT KELFeaSequenceStepServices::DeleteResources(const ZUMISimSequence_var& ispSequence,
                                                    ZUMListValZUMISpecObject_var iResources) {
  KELFEA_SERVICE("KELFeaSequenceStepServices::DeleteResources");
  HRESULT hr = E_FAIL;
  if (!ispSequence)
    return E_INVALIDARG;

  ZUMListValZUMISimScenario_var scenarios;
  ispSequence->ListScenarios(scenarios);
  if (scenarios.Size() == 0)
    return S_OK;
  // The same choice by position as in SwapStepTo, made again from the current list. It must
  // therefore run before the new scenario exists: with two scenarios it picks entry 2, but a third
  // one would change the size to 3 and the choice to entry 1.
  const bool twoScenarios = scenarios.Size() == 2;
  ZUMISpecObject_var spOriginalScenarioSpec(scenarios[twoScenarios ? 2 : 1]);
  KELFEA_REQUIRE(spOriginalScenarioSpec);
  KELIFeaSimulationResourceManager_var spResourceMan(ispSequence);
  KELFEA_REQUIRE(spResourceMan);

  // Raised by a listed resource, a mark covers that resource and every later one.
  bool generalContactMark = false;
  // With two scenarios a contact may stem from the first one, so its relay in the second need not
  // have the status Created; the mark lets it go all the same. For a stopping criterion, a general
  // contact and a second criterion, none created in the second scenario, the first stays and the
  // other two are removed.
  bool smallSlidingMark = false;
  for (int i = 1; i <= iResources.Size(); ++i) {
    hr = S_OK;
    ZUMISpecObject_var spCurResource(iResources[i]);
    KELFEA_REQUIRE(spCurResource);
    KELIFeaSimulationResource_var spResource(spCurResource);
    KELFEA_REQUIRE(spResource);

    const ZUMUnicodeString type = spCurResource->GetType();
    if (twoScenarios) {
      if (type == "KELFeaGeneralContact")
        generalContactMark = true;
      if (type == "KELFeaSurfaceToSurfaceInteraction" && IsSmallSlidingContact(spCurResource)) {
        smallSlidingMark = true;
      }
    }

    ZUMISpecObject_var spRelaySpec;
    KELFEA_CHECK_CALL(hr, spResource->GetRelay(spOriginalScenarioSpec, spRelaySpec),
                      "spResource->GetRelay(spOriginalScenarioSpec, spRelaySpec)");
    // Without a relay in the replaced scenario the resource stays, even when it has just raised a
    // mark itself. The mark still holds for the entries after it.
    if (!spRelaySpec)
      continue;
    KELIFeaRelay_var spRelay(spRelaySpec);
    KELFEA_REQUIRE(spRelay);
    KELIFeaRelay::Status origStatus = kStatusNotRead;
    KELFEA_CHECK_CALL(hr, spRelay->GetStatus(origStatus), "spRelay->GetStatus( origStatus )");

    // One reason is enough. With a single scenario the marks are never raised, so only the status
    // decides.
    if (origStatus == KELIFeaRelay::Created || generalContactMark || smallSlidingMark) {
      ZUMISpecObject_var spResourceSpec(spResource);
      KELFEA_CHECK_CALL(hr, spResourceMan->RemoveResource(spResourceSpec, kCleanAll),
                        "spResourceMan->RemoveResource( spResourceSpec )");
    }
  }
  return hr;
}

// Makes the new scenario the place where a resource was created, for resources created in the old
// one. The old relay becomes Propagated, a new relay in the new scenario becomes Created, and
// relays in scenarios from position 3 on are taken out. Both scenarios must still be in the model,
// the old one because its relay is the starting point.
HRESULT KELFeaSequenceStepServices::ProcessResourcesToSwap(
    const ZUMISimSequence_var& ispSequence, ZUMISimFeatureModelFactory_var& ispSimFactory,
    ZUMISpecObject_var ispOriginalScenarioSpec, ZUMISpecObject_var ispNewScenarioSpec,
    ZUMListValZUMBaseUnknown_var iResources, const ZUMString& /*iNewStep: same work for both*/) {
  KELFEA_SERVICE("KELFeaSequenceStepServices::ProcessResourcesToSwap");
  HRESULT hr = S_OK;
  {
    ZUMListValZUMISimScenario_var scenarios;
    ispSequence->ListScenarios(scenarios);
    if (scenarios.Size() == 0)
      return S_OK;
  }
  ZUMListValZUMISimScenario_var spNewScenarioList;
  KELFEA_CHECK_CALL(hr, ispSequence->ListScenarios(spNewScenarioList),
                    "ispSequence->ListScenarios(spNewScenarioList)");
  // The list and its size are read once, since the loop adds and removes relays but no scenarios.
  // With n = 2 there is nothing downstream; with n = 4 the inner loop visits positions 3 and 4.
  const int n = spNewScenarioList.Size();

  for (int i = 1; i <= iResources.Size(); ++i) {
    hr = S_OK;
    ZUMISpecObject_var spResourceObject(iResources[i]);
    KELIFeaSimulationResource_var spResource(spResourceObject);
    KELFEA_REQUIRE(spResource);

    ZUMISpecObject_var spRelaySpec;
    KELFEA_CHECK_CALL(hr, spResource->GetRelay(ispOriginalScenarioSpec, spRelaySpec),
                      "spResource->GetRelay(ispOriginalScenarioSpec, spRelaySpec)");
    // A resource that is absent from the old scenario has nothing to move and keeps its relays as
    // they are.
    if (!spRelaySpec)
      continue;
    KELIFeaRelay_var spRelay(spRelaySpec);
    KELFEA_REQUIRE(spRelay);
    KELIFeaRelay::Status origStatus = kStatusNotRead;
    KELFEA_CHECK_CALL(hr, spRelay->GetStatus(origStatus), "spRelay->GetStatus( origStatus )");
    // Only what was made in the old step moves to the new one.
    if (origStatus != KELIFeaRelay::Created)
      continue;

    // The old relay gives up the status Created before the new one receives it, so the two do not
    // both claim the creation at any moment.
    KELFEA_CHECK_CALL(hr, spRelay->SetStatus(KELIFeaRelay::Propagated),
                      "spRelay->SetStatus( KELIFeaRelay::Propagated)");
    hr = S_OK;
    ZUMISpecObject_var spNewRelaySpec;
    KELFEA_CHECK_CALL(
        hr, spResource->CreateRelay(ispNewScenarioSpec, ispSimFactory, spNewRelaySpec),
        "spResource->CreateRelay( ispNewScenarioSpec, ispSimFactory, spNewRelaySpec )");
    KELIFeaRelay_var spNewRelay(spNewRelaySpec);
    KELFEA_REQUIRE(spNewRelay);
    KELFEA_CHECK_CALL(hr, spNewRelay->SetStatus(KELIFeaRelay::Created),
                      "spNewRelay->SetStatus(KELIFeaRelay::Created)");

    // Downstream scenarios start at position 3 of the list as it stands now.
    for (int j = 3; j <= n; ++j) {
      ZUMISpecObject_var spDownstreamScenarioSpec(spNewScenarioList[j]);
      KELFEA_REQUIRE(spDownstreamScenarioSpec);
      hr = S_OK;
      ZUMISpecObject_var spDownstreamRelaySpec;
      KELFEA_CHECK_CALL(hr, spResource->GetRelay(spDownstreamScenarioSpec, spDownstreamRelaySpec),
                        "spResource->GetRelay(spDownstreamScenarioSpec, spDownstreamRelaySpec)");
      // A resource need not reach every downstream scenario; where it has no relay there is
      // nothing to take out.
      if (!spDownstreamRelaySpec)
        continue;
      KELIFeaRelay_var spDownstreamRelay(spDownstreamRelaySpec);
      if (!spDownstreamRelay)
        continue;
      ZUMISamAnalysisSet_var spSet(spNewScenarioList[j]);
      KELFEA_REQUIRE(spSet);
      ZUMISpecObject_var spSetSpec(spSet);
      KELFEA_REQUIRE(spSetSpec);
      // The relay is held twice, as an entity of the scenario's analysis set and as a sub-object
      // of its spec. It leaves the set first and is then removed as a sub-object, so the set does
      // not go on listing a relay that its owner has already dropped.
      KELFEA_CHECK_CALL(hr, spSet->RemoveAnalysisEntity(spDownstreamRelaySpec, 0),
                        "spSet->RemoveAnalysisEntity( spDownstreamRelay )");
      spSetSpec->RemoveSubObject(spDownstreamRelaySpec, 0);
    }
  }
  return hr;
}

// ---------------------------------------------------------------------------------------------
// Proximity contact detection for a perturbation step solved by LCP
// ---------------------------------------------------------------------------------------------

HRESULT KELFeaSequenceStepServices::DetectAndCreateLCPContacts(ZUMISimSequence_var& ispSequence,
                                                               ZUMISimScenario_var& ispScenario) {
  // Creates a small sliding contact with its own penalty property for each candidate pair that no
  // existing contact joins, as far as the single steps succeed. A candidate whose contact, link
  // access or property cannot be had is passed over and the loop goes on. SwapStepTo calls it when
  // a general contact was found on the way to a perturbation step.
  KELFEA_SERVICE("KELFeaSequenceStepServices::DetectAndCreateLCPContacts");
  if (!ispSequence || !ispScenario)
    return E_INVALIDARG;
  HRESULT hr = S_OK;

  KELIFeaSimulation_var spFeaSimulation = SimulationOf(ispSequence);
  KELFEA_REQUIRE(spFeaSimulation);
  KELIFeaCmSequence_var spCmSequence;
  // Works on the simulation's current sequence, while CreateGeneralContact takes the last one in
  // the list.
  spFeaSimulation->GetCurrentSequence(spCmSequence);
  KELFEA_REQUIRE(spCmSequence);
  KELIFeaFEMModel_var spFEMModel;
  spCmSequence->GetFEMModel(spFEMModel);
  KELIFeaFEMRepManager_var spRootFEMRepManager;
  // Without a model the manager stays null, so the check below covers both cases and the model can
  // be used after it without another test.
  if (!!spFEMModel)
    spFEMModel->GetRootFEMRepManager(spRootFEMRepManager);
  KELFEA_REQUIRE(spRootFEMRepManager);
  ZUMListValKELIFeaMeshPart_var meshParts;
  spFEMModel->ListMeshParts(meshParts);

  KELIFeaProduct_var spFeaProduct;
  spFeaSimulation->GetFeaProduct(spFeaProduct);
  KELFEA_REQUIRE(spFeaProduct);
  KELIFeaPrdOccurrence_var spPrdOcc;
  KELFEA_CHECK_CALL(hr, spFeaProduct->GetPrdOccurrence(spPrdOcc),
                    "spFeaProduct->GetPrdOccurrence(spPrdOcc)");
  KELFEA_REQUIRE_THAT(spPrdOcc != NULL_var, "spPrdOcc != NULL_var");
  ZUMIPLMNavOccurrence_var spOcc;
  KELFEA_CHECK_CALL(hr, spPrdOcc->GetPLMOccurrence(spOcc), "spPrdOcc->GetPLMOccurrence(spOcc)");
  KELFEA_REQUIRE_THAT(spOcc != NULL_var, "spOcc != NULL_var");
  // The running status: overwritten by each listed call of the candidate loop.
  HRESULT status = hr;

  // Pairs that existing contacts already join, prepared once for the whole loop.
  ZUMListValZUMBaseUnknown_var existingContacts;
  spCmSequence->ListObjectsByInterface(IID_KELIMpaSurfaceBasedContact, existingContacts);
  // Stays empty when there are no contacts yet; the loop then tests its candidates against an
  // empty map.
  KELFeaPairMap pairMap;
  if (existingContacts.Size() >= 1) {
    ZUMListValZUMBaseUnknown_var unused;
    KELFeaContactProximityServices::BuildPairMap(existingContacts, unused, pairMap);
  }
  ZUMListValKELIFeaPrdOccurrence_var occurrences;
  spFeaSimulation->ListPrdOccurrences(occurrences);

  kelfea_search::MarkSearchStart();
  // Lives until the method returns, because the candidates are fetched from it one at a time
  // inside the loop.
  kelfea_search::Engine engine;
  kelfea_search::Search(engine, spOcc, spRootFEMRepManager, occurrences, meshParts);
  // The number of contacts, not the code of the search, steers what follows. With 0 the loop does
  // not run and the status of the occurrence lookup above is returned.
  const int n = engine->GetNumberOfContacts();

  KELIFeaFeatureFactory_var spFeatureFactory = KELFeaTakeRaw<KELIFeaFeatureFactory>(
      ZUMSimAccessServices::GetSpecManagerFrom(ispSequence, CLSID_ZUMBaseUnknown));
  KELFEA_REQUIRE(spFeatureFactory);

  for (int i = 1; i <= n; ++i) {
    KELFeaInteractionCandidate* candidate = engine->GetInteraction(i);
    if (candidate == nullptr)
      continue;
    // Known pairs are dropped before anything is created, so no interaction has to be removed
    // again afterwards.
    if (KELFeaContactProximityServices::IsAlreadyExisting(candidate, pairMap) == 1)
      continue;
    ZUMFmtListOfPath masterSupports(0);
    ZUMFmtListOfPath slaveSupports(0);
    candidate->GetMasterSupports(masterSupports);
    candidate->GetSlaveSupports(slaveSupports);

    ZUMISimExcitation_var spInteraction;
    status = spFeatureFactory->CreateExcitation(
        ispScenario, ZUMString("KELFeaSurfaceToSurfaceInteraction"), spInteraction);
    KELIMpaSurfaceBasedContact_var spContact(spInteraction);
    if (!spContact)
      continue;
    ZUMISimLinkAccess_var spMasterAccess;
    ZUMISimLinkAccess_var spSlaveAccess;
    spContact->GetMasterLinkAccess(spMasterAccess);
    // The code of the slave access overwrites that of the creation; whether the two steps worked
    // is judged by the pointers they deliver.
    status = spContact->GetSlaveLinkAccess(spSlaveAccess);
    if (!spMasterAccess)
      continue;
    KELFEA_REQUIRE_THAT(kelfea_search::LinkSupports(masterSupports, spMasterAccess, status),
                        "curPath");
    if (!spSlaveAccess)
      continue;
    KELFEA_REQUIRE_THAT(kelfea_search::LinkSupports(slaveSupports, spSlaveAccess, status),
                        "curPath");

    // This flag is what OrganizeResources looks for on the way back to a general step. Contacts
    // made here are thereby found, deleted and replaced by a general contact at the opposite swap.
    status = spContact->SetSmallSlidingFlag(TRUE);
    if (FAILED(status))
      continue;

    ZUMISimExcitation_var spPropertyObject;
    // Made anew for each contact and not shared, so changing the behavior of one contact later
    // leaves the others alone.
    status = spFeatureFactory->CreateExcitation(
        ispScenario, ZUMString("KELFeaSurfaceToSurfaceInteractionProperty"), spPropertyObject);
    KELIMpaSurfaceBasedContactPropertyProtected_var spProp(spPropertyObject);
    if (!spProp)
      continue;
    KELFEA_CHECK_CALL(hr, spProp->SetNormalBehaviorFlag(TRUE),
                      "spProp->SetNormalBehaviorFlag( TRUE )");
    KELIMpaNormalBehavior_var spNorm;
    KELFEA_CHECK_CALL(hr, spProp->GetNormalBehavior(spNorm), "spProp->GetNormalBehavior( spNorm )");
    // Normal contact is enforced by penalty, set on the behavior object that the property hands
    // out and not on the contact itself.
    KELFEA_CHECK_CALL(hr, spNorm->SetEnforcementType(KELIMpaNormalBehavior::Penalty),
                      "spNorm->SetEnforcementType( KELIMpaNormalBehavior::Penalty )");
    // Last of the steps for a candidate: the property is joined to the contact only after it has
    // been set up fully.
    status = spContact->SetInteractionProperty(spProp);
  }
  return status;
}

// ---------------------------------------------------------------------------------------------
// The step swap
// ---------------------------------------------------------------------------------------------

HRESULT KELFeaSequenceStepServices::SwapToGeneralStaticStep(ZUMISimSequence_var& ispSequence) {
  // The name must be exactly the text that OrganizeResources and SwapStepTo compare with. Under
  // another name the scenario would be exchanged without any of the contact and flag handling.
  return SwapStepTo(ispSequence, ZUMString("KELFeaStaticStep"));
}

HRESULT KELFeaSequenceStepServices::SwapToPertStep(ZUMISimSequence_var& ispSequence) {
  return SwapStepTo(ispSequence, ZUMString("KELFeaStaticPerturbationStep"));
}

// Result codes of the helpers for contacts, flags and relays are not looked at, so the swap goes
// on when one of them fails. Missing objects that the swap itself needs do end it. A sequence
// without scenarios is left as it is and gives S_OK.
HRESULT KELFeaSequenceStepServices::SwapStepTo(ZUMISimSequence_var& ispSequence,
                                               const ZUMString& iuNewStep) {
  KELFEA_SERVICE("KELFeaSequenceStepServices::SwapStepTo");
  if (!ispSequence)
    return E_INVALIDARG;
  HRESULT hr = S_OK;

  ZUMListValZUMISimScenario_var scenarios;
  ispSequence->ListScenarios(scenarios);
  if (scenarios.Size() == 0)
    return S_OK;

  // The scenario to replace is chosen by position alone: the second of exactly two (the first
  // is then the pre-load step), the first otherwise.
  const bool twoScenarios = scenarios.Size() == 2;
  ZUMISimScenario_var spPreLoadScenario;
  ZUMISimScenario_var spOrigScenario;
  // Scenarios A, B give A as the pre-load step and B as the one to replace. A alone, or A, B, C,
  // gives A as the one to replace and no pre-load step.
  if (twoScenarios) {
    spPreLoadScenario = scenarios[1];
    spOrigScenario = scenarios[2];
  } else {
    spOrigScenario = scenarios[1];
  }

  ZUMListValZUMISpecObject_var resources;
  unsigned char oGeneralContactFound = 0;
  unsigned char oSmallSlidingContactFound = 0;
  OrganizeResources(ispSequence, iuNewStep, resources, oGeneralContactFound,
                    oSmallSlidingContactFound);

  ZUMISpecObject_var spOriginalScenarioSpec(spOrigScenario);
  KELFEA_REQUIRE(spOriginalScenarioSpec);
  // Must come before CreateScenarioAfter, as DeleteResources finds the old scenario by counting
  // the scenarios again.
  DeleteResources(ispSequence, resources);

  KELIFeaFeatureFactory_var spFeatureFactory = KELFeaTakeRaw<KELIFeaFeatureFactory>(
      ZUMSimAccessServices::GetSpecManagerFrom(ispSequence, CLSID_ZUMBaseUnknown));
  KELFEA_REQUIRE(spFeatureFactory);
  ZUMISimScenario_var spNewScenario;
  // The new scenario is made while the old one still exists, so the sequence is never without a
  // step and the relays can be moved between the two. Without a pre-load step the predecessor
  // passed here is null.
  KELFEA_CHECK_CALL(
      hr,
      spFeatureFactory->CreateScenarioAfter(ispSequence, iuNewStep, spPreLoadScenario,
                                            spNewScenario),
      "spFeatureFactory->CreateScenarioAfter(ispSequence, iuNewStep, spPreLoadScenario, "
      "spNewScenario )");
  KELFEA_REQUIRE(spNewScenario);

  KELIFeaCurrentObject_var spSeqCurrent(ispSequence);
  KELFEA_REQUIRE(spSeqCurrent);
  const bool toPerturbation = iuNewStep == "KELFeaStaticPerturbationStep";
  const bool toGeneral = iuNewStep == "KELFeaStaticStep";
  const bool preLoadUsed = twoScenarios && !!spPreLoadScenario;
  if (preLoadUsed) {
    // The pre-load step is the first scenario, so the first-step setter reaches it when this is
    // the simulation's first sequence. Geometric non-linearity goes off ahead of a perturbation
    // step and on ahead of a general one; for any other step name the flag stays.
    if (toPerturbation) {
      SetNonLinearFlagOnFirstStep(ispSequence, FALSE);
    } else if (toGeneral) {
      SetNonLinearFlagOnFirstStep(ispSequence, TRUE);
    }
    spSeqCurrent->SetCurrent(spPreLoadScenario, TRUE);
  }
  if (toPerturbation)
    SetLCPforPertStep(spNewScenario);

  // Replacement contacts belong to the pre-load step when there is one, so that they act from the
  // start of the sequence; otherwise the new scenario takes them.
  ZUMISimScenario_var contactScenario = twoScenarios ? spPreLoadScenario : spNewScenario;
  // At most one flag can be up: the first is raised only for a perturbation step, the second only
  // for a general one. The alternative therefore drops no case. With neither flag no contact is
  // created.
  if (oGeneralContactFound) {
    DetectAndCreateLCPContacts(ispSequence, contactScenario);
  } else if (oSmallSlidingContactFound) {
    CreateGeneralContact(ispSequence, contactScenario);
  }

  ZUMISimFeatureModelFactory_var spSimFactory(spFeatureFactory);
  KELFEA_REQUIRE(spSimFactory);
  ZUMISpecObject_var spNewScenarioSpec(spNewScenario);
  KELFEA_REQUIRE(spNewScenarioSpec);
  KELIMpaScenarioAnalysisCase_var spAnalysisCase(ispSequence);
  if (!spAnalysisCase)
    return E_FAIL;
  ZUMBaseUnknown_var resourceSet;
  spAnalysisCase->GetResourceSet(resourceSet);
  KELFEA_REQUIRE(resourceSet);
  ZUMISimSet_var spResourceSet(resourceSet);
  if (!spResourceSet)
    return E_FAIL;
  // Read after the deletions and the contact set-up, so new contacts are carried over too.
  ZUMListValZUMBaseUnknown_var members;
  spResourceSet->ListAnalysisEntities(members);
  // Needs the old scenario's relays, so it has to run before RemoveScenario below. Resources
  // created in the pre-load step keep their relays, as only those created in the old scenario are
  // moved.
  ProcessResourcesToSwap(ispSequence, spSimFactory, spOriginalScenarioSpec, spNewScenarioSpec,
                         members, iuNewStep);

  KELIFeaSequenceProtected_var spSeq(ispSequence);
  KELFEA_REQUIRE_THAT(spSeq != NULL_var, "NULL_var != spSeq");
  // Comes last among the changes to the model, once the new scenario has taken over the resources
  // that were created in the old one.
  KELFEA_CHECK_CALL(hr, spSeq->RemoveScenario(spOrigScenario),
                    "spSeq->RemoveScenario( spOrigScenario )");
  // Set a second time, so that the pre-load step is the current one at the end whatever the
  // contact set-up and the removal did to the choice.
  if (preLoadUsed)
    spSeqCurrent->SetCurrent(spPreLoadScenario, TRUE);
  return hr;
}
