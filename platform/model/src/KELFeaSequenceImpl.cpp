/*
 * Holds the analysis tree of a document: a simulation owns cm-sequences, and a cm-sequence owns
 * ordered scenarios, features, a resource set and a FEM model. A public operation that changes the
 * model passes KELFEA_GATE, resolves the handles it was given to implementation objects, checks
 * that they belong here, calls an ungated model-side method such as InsertScenario or DropFeature,
 * and then writes the journal. The link between a feature and a scenario is a relay, recorded both
 * in the scenario's list and in the feature's index, so NewRelay and the Drop methods must update
 * the two together. Ownership runs downwards through counted references, while pointers back up
 * are plain and are cut in ClearLinks.
 */
#include "KELFeaSequenceImpl.h"

#include <unordered_set>

#include "KELFeaProductImpl.h"
#include "KELFeaResourceImpl.h"
#include "KELFeaStepImpl.h"

const IID IID_ZUMISimScenario{"ZUMISimScenario"};
const IID IID_KELIFeaSimScenario{"KELIFeaSimScenario"};
const IID IID_KELIFeaScenario{"KELIFeaScenario"};
const IID IID_ZUMISimSequence{"ZUMISimSequence"};
const IID IID_KELIFeaSequenceProtected{"KELIFeaSequenceProtected"};
const IID IID_KELIFeaCurrentObject{"KELIFeaCurrentObject"};
const IID IID_KELIMpaScenarioAnalysisCase{"KELIMpaScenarioAnalysisCase"};
const IID IID_KELIFeaSimulationResourceManager{"KELIFeaSimulationResourceManager"};
const IID IID_ZUMISimSet{"ZUMISimSet"};
const IID IID_ZUMISamAnalysisSet{"ZUMISamAnalysisSet"};
const IID IID_KELIFeaCmSequence{"KELIFeaCmSequence"};
const IID IID_KELIFeaSimulation{"KELIFeaSimulation"};
const IID IID_KELIFeaFeatureFactory{"KELIFeaFeatureFactory"};

namespace {
// Compares identities and not raw pointers, because one object with several interface bases has a
// different address for each of them. An empty handle matches nothing.
bool SameIdentity(const ZUMBaseUnknown_var& iHeld, KELFeaModelObject* iObject) {
  return !!iHeld && ZUMIdentityOf(iHeld) == iObject->Identity();
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Simulation
// ---------------------------------------------------------------------------------------------

KELFeaSimulationImpl::KELFeaSimulationImpl(KELFeaDocument& iDocument)
    : KELFeaModelObject(iDocument, "Simulation") {}

KELFeaSimulationImpl::~KELFeaSimulationImpl() = default;

// Tries the interfaces this class adds and leaves the rest to the base class. An interface added
// to the class must also be added to this list, or queries for it will not find it here.
void* KELFeaSimulationImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIFeaSimulation>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

HRESULT KELFeaSimulationImpl::ListSequences(const ZUMString& iType,
                                            ZUMListValZUMBaseUnknown_var& oSequences) {
  KELFEA_GATE(Read, "ListSequences", oSequences);
  for (const KELFeaRef<KELFeaCmSequenceImpl>& sequence : sequences_) {
    // An empty type is a wildcard, so it lists all the sequences.
    if (iType.IsEmpty() || sequence->TypeName() == iType.str())
      oSequences.Append(KELFeaUnknown(sequence.get()));
  }
  return S_OK;
}

HRESULT KELFeaSimulationImpl::GetSequence(const ZUMString& iType, const ZUMUnicodeString& iName,
                                          KELIFeaCmSequence_var& oSequence) {
  KELFEA_GATE(Read, "GetSequence", oSequence);
  // The first match in creation order wins. Empty arguments match anything, so two empty ones give
  // the first sequence, not the current one. With no match found stays null and the result is
  // still S_OK, so a caller can't tell the two cases apart by the return code.
  KELFeaCmSequenceImpl* found = nullptr;
  for (const KELFeaRef<KELFeaCmSequenceImpl>& sequence : sequences_) {
    if ((iType.IsEmpty() || sequence->TypeName() == iType.str()) &&
        (iName.IsEmpty() || sequence->Name() == iName.str())) {
      found = sequence.get();
      break;
    }
  }
  oSequence = KELFeaVar<KELIFeaCmSequence>(found);
  return S_OK;
}

HRESULT KELFeaSimulationImpl::GetCurrentSequence(KELIFeaCmSequence_var& oSequence) {
  KELFEA_GATE(Read, "GetCurrentSequence", oSequence);
  oSequence = KELFeaVar<KELIFeaCmSequence>(CurrentSequence());
  return S_OK;
}

HRESULT KELFeaSimulationImpl::GetFeaProduct(KELIFeaProduct_var& oProduct) {
  KELFEA_GATE(Read, "GetFeaProduct", oProduct);
  // Without a document there is no product to reach, so the answer is an empty handle with S_OK.
  oProduct = Document() != nullptr ? KELFeaVar<KELIFeaProduct>(Document()->Product())
                                   : KELIFeaProduct_var();
  return S_OK;
}

HRESULT KELFeaSimulationImpl::ListPrdOccurrences(ZUMListValKELIFeaPrdOccurrence_var& oOccurrences) {
  KELFEA_GATE(Read, "ListPrdOccurrences", oOccurrences);
  if (Document() != nullptr) {
    oOccurrences.Append(KELFeaVar<KELIFeaPrdOccurrence>(Document()->Product()->Occurrence()));
  }
  return S_OK;
}

KELFeaCmSequenceImpl* KELFeaSimulationImpl::NewSequence(const std::string& iName,
                                                        const std::string& iType) {
  // Adopt takes over the reference that construction leaves with the caller, so no extra release
  // is needed.
  auto sequence = KELFeaRef<KELFeaCmSequenceImpl>::Adopt(
      new KELFeaCmSequenceImpl(*Document(), this, iName, iType));
  // The new FEM model starts with the parts the product has at this moment. This loop runs once
  // per sequence and does not follow later changes to the product.
  for (const KELFeaRef<KELFeaPartImpl>& part : Document()->Product()->Parts())
    sequence->FEMModel()->AddMeshPart(part.get());
  // The list takes its own reference, which keeps the sequence alive once the local one ends with
  // this method. The plain pointer returned is good only as long as something still holds the
  // sequence.
  sequences_.push_back(sequence);
  return sequence.get();
}

KELFeaCmSequenceImpl* KELFeaSimulationImpl::CurrentSequence() const {
  // A sequence set explicitly wins over the newest one. With three sequences and none set, the
  // third is current, and adding a fourth makes that one current.
  if (current_ != nullptr)
    return current_;
  return sequences_.empty() ? nullptr : sequences_.back().get();
}

void KELFeaSimulationImpl::CollectOwned(std::vector<KELFeaModelObject*>& oOwned) {
  for (const KELFeaRef<KELFeaCmSequenceImpl>& sequence : sequences_)
    oOwned.push_back(sequence.get());
}

void KELFeaSimulationImpl::ClearLinks() {
  // current_ is a plain pointer that may point into sequences_, so it is reset along with the
  // references that keep its target alive.
  current_ = nullptr;
  sequences_.clear();
}

// ---------------------------------------------------------------------------------------------
// Resource set
// ---------------------------------------------------------------------------------------------

KELFeaResourceSetImpl::KELFeaResourceSetImpl(KELFeaDocument& iDocument,
                                             KELFeaCmSequenceImpl* iCmSequence)
    : KELFeaModelObject(iDocument, "Resources"), cm_(iCmSequence) {}

KELFeaResourceSetImpl::~KELFeaResourceSetImpl() = default;

void* KELFeaResourceSetImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<ZUMISimSet, ZUMISpecObject>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

HRESULT KELFeaResourceSetImpl::ListAnalysisEntities(ZUMListValZUMBaseUnknown_var& oEntities) {
  KELFEA_GATE(Read, "ListAnalysisEntities", oEntities);
  // Lists the features themselves, whereas the method of the same name on a scenario lists relays.
  members_.ForEach([&](KELFeaFeatureImpl* member) { oEntities.Append(KELFeaUnknown(member)); });
  return S_OK;
}

void KELFeaResourceSetImpl::Add(KELFeaFeatureImpl* iFeature) {
  // Append tells whether the feature was new to the list. Only then is it indexed by type, so
  // adding a resource again changes nothing; NewRelay and AddResourceIn rely on that when both
  // call MakeResource for the same feature.
  if (members_.Append(iFeature))
    byType_[iFeature->Type()].Append(iFeature);
}

// Undoes Add in both indexes. The feature's type is still read after members_ has let go of it, so
// the caller should hold a reference of its own, as DropFeature does.
void KELFeaResourceSetImpl::Remove(KELFeaFeatureImpl* iFeature) {
  if (!members_.Take(iFeature))
    return;
  auto it = byType_.find(iFeature->Type());
  if (it == byType_.end())
    return;
  it->second.Take(iFeature);
  // A type whose last resource has gone loses its entry, so byType_ keeps no empty lists behind.
  if (it->second.Empty())
    byType_.erase(it);
}

// Returns a copy, so a caller may add or remove resources while walking the result. An empty type
// gives the whole set, and an unknown type an empty vector; find is used so that asking for a type
// never creates an entry for it.
std::vector<KELFeaFeatureImpl*> KELFeaResourceSetImpl::OfType(const std::string& iType) const {
  if (iType.empty())
    return members_.Items();
  auto it = byType_.find(iType);
  return it == byType_.end() ? std::vector<KELFeaFeatureImpl*>() : it->second.Items();
}

void KELFeaResourceSetImpl::ClearLinks() {
  cm_ = nullptr;
  members_.Clear();
  byType_.clear();
}

// ---------------------------------------------------------------------------------------------
// Cm-sequence
// ---------------------------------------------------------------------------------------------

KELFeaCmSequenceImpl::KELFeaCmSequenceImpl(KELFeaDocument& iDocument,
                                           KELFeaSimulationImpl* iSimulation, std::string iName,
                                           std::string iType)
    : KELFeaModelObject(iDocument, std::move(iName)),
      simulation_(iSimulation),
      type_(std::move(iType)),
      resourceSet_(
          KELFeaRef<KELFeaResourceSetImpl>::Adopt(new KELFeaResourceSetImpl(iDocument, this))),
      femModel_(KELFeaRef<KELFeaFEMModelImpl>::Adopt(new KELFeaFEMModelImpl(iDocument))) {}

KELFeaCmSequenceImpl::~KELFeaCmSequenceImpl() = default;

// One object answers for the cm-sequence, its analysis sequence and the resource manager, which is
// why a handle to any of these interfaces can lead back to the same implementation.
void* KELFeaCmSequenceImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIFeaCmSequence, ZUMISimSequence, KELIFeaSequenceProtected,
                          KELIFeaCurrentObject, KELIMpaScenarioAnalysisCase,
                          KELIFeaSimulationResourceManager, ZUMISpecObject>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

HRESULT KELFeaCmSequenceImpl::ListFeaScenarios(ZUMListValKELIFeaScenario_var& oScenarios) {
  KELFEA_GATE(Read, "ListFeaScenarios", oScenarios);
  for (const KELFeaRef<KELFeaScenarioImpl>& scenario : scenarios_)
    oScenarios.Append(KELFeaVar<KELIFeaScenario>(scenario.get()));
  return S_OK;
}

// The features of the cm-sequence are what CreateFeature, CreateExcitation and the builder made
// in it: resources, interaction properties, contact stabilizations and any other feature.
// Steps, relays, scenarios and the sub-objects of features are no features of the cm-sequence.
HRESULT KELFeaCmSequenceImpl::ListObjectsByInterface(const IID& iid,
                                                     ZUMListValZUMBaseUnknown_var& oObjects) {
  KELFEA_GATE(Read, "ListObjectsByInterface", oObjects);
  // The filter is whether the feature answers the interface, not its type string, so features of
  // different types can appear together in one result.
  features_.ForEach([&](KELFeaFeatureImpl* feature) {
    if (feature->Answers(iid))
      oObjects.Append(KELFeaUnknown(feature));
  });
  return S_OK;
}

HRESULT KELFeaCmSequenceImpl::CreateFeature(const ZUMString& iType, const ZUMUnicodeString& iName,
                                            ZUMBaseUnknown_var& oFeature) {
  KELFEA_GATE(Change, "CreateFeature", oFeature);
  // A type is required, while an empty name is passed on as it is.
  if (iType.IsEmpty())
    return E_INVALIDARG;
  // The feature joins features_ only. It has no relay and is not listed by ListResourcesByType
  // until something makes it a resource, for instance AddResource on a scenario.
  KELFeaFeatureImpl* feature = NewFeature(iType.str(), iName.str());
  Journal([&] { return "CreateFeature " + feature->Label() + " " + iType.str(); });
  oFeature = KELFeaUnknown(feature);
  return S_OK;
}

HRESULT KELFeaCmSequenceImpl::GetSequence(ZUMISimSequence_var& oSequence) {
  KELFEA_GATE(Read, "GetSequence", oSequence);
  // The analysis sequence is this same object seen through another interface, so there is nothing
  // to look up. Once detached it answers an empty handle.
  oSequence = IsDetached() ? ZUMISimSequence_var() : KELFeaVar<ZUMISimSequence>(this);
  return S_OK;
}

HRESULT KELFeaCmSequenceImpl::GetFEMModel(KELIFeaFEMModel_var& oModel) {
  KELFEA_GATE(Read, "GetFEMModel", oModel);
  oModel = KELFeaVar<KELIFeaFEMModel>(femModel_.get());
  return S_OK;
}

ZUMUnicodeString KELFeaCmSequenceImpl::GetSequenceType() {
  // There is no HRESULT to carry a failure here, so a blocked call answers an empty string.
  if (Blocked("GetSequenceType"))
    return ZUMUnicodeString();
  return ZUMUnicodeString(type_);
}

HRESULT KELFeaCmSequenceImpl::ListScenarios(ZUMListValZUMISimScenario_var& oScenarios) {
  KELFEA_GATE(Read, "ListScenarios", oScenarios);
  for (const KELFeaRef<KELFeaScenarioImpl>& scenario : scenarios_)
    oScenarios.Append(KELFeaVar<ZUMISimScenario>(scenario.get()));
  return S_OK;
}

HRESULT KELFeaCmSequenceImpl::RemoveScenario(const ZUMISimScenario_var& iScenario) {
  KELFEA_GATE(Change, "RemoveScenario");
  if (!iScenario)
    return E_INVALIDARG;
  // A handle to some other kind of object, or to a scenario of another sequence, is reported as
  // not found. A scenario whose ClearLinks has run has a null cm-sequence and ends up in the same
  // case.
  KELFeaScenarioImpl* scenario = KELFeaImplOf<KELFeaScenarioImpl>(iScenario);
  if (scenario == nullptr || scenario->CmSequence() != this)
    return KELFEA_E_NOTFOUND;
  // The label is read before the drop, since the scenario may be gone or detached afterwards. It
  // is built only while journalling, which spares the string work otherwise.
  const std::string label = Journalling() ? scenario->Label() : std::string();
  DropScenario(scenario);
  Journal([&] { return "RemoveScenario " + label; });
  return S_OK;
}

HRESULT KELFeaCmSequenceImpl::SetCurrent(const ZUMBaseUnknown_var& iObject, unsigned char) {
  KELFEA_GATE(Change, "SetCurrent");
  // An empty handle is allowed and clears the current object. Anything else must be a model object
  // of the same document, but it need not belong to this sequence.
  if (!!iObject) {
    KELFeaModelObject* object = KELFeaImplOf<KELFeaModelObject>(iObject);
    if (object == nullptr || object->Document() != Document())
      return KELFEA_E_NOTFOUND;
  }
  current_ = iObject;
  Journal([&] { return "SetCurrent " + Label() + " " + KELFeaLabel(iObject.get()); });
  return S_OK;
}

HRESULT KELFeaCmSequenceImpl::GetCurrent(ZUMBaseUnknown_var& oObject) {
  KELFEA_GATE(Read, "GetCurrent", oObject);
  KELFeaModelObject* object = KELFeaImplOf<KELFeaModelObject>(current_);
  // The held object can leave the document without current_ being reset. For example, if a relay
  // is made current and then removed, DropRelay leaves current_ alone, and this test makes the
  // answer an empty handle.
  oObject = object != nullptr && !object->IsDetached() ? current_ : ZUMBaseUnknown_var();
  return S_OK;
}

HRESULT KELFeaCmSequenceImpl::GetResourceSet(ZUMBaseUnknown_var& oSet) {
  KELFEA_GATE(Read, "GetResourceSet", oSet);
  oSet = KELFeaUnknown(resourceSet_.get());
  return S_OK;
}

HRESULT KELFeaCmSequenceImpl::ListResourcesByType(const ZUMString& iType,
                                                  ZUMListValZUMISpecObject_var& oResources) {
  KELFEA_GATE(Read, "ListResourcesByType", oResources);
  // ClearLinks resets the resource set, so a sequence taken apart lists nothing instead of
  // following a null pointer.
  if (!resourceSet_)
    return S_OK;
  for (KELFeaFeatureImpl* resource : resourceSet_->OfType(iType.str()))
    oResources.Append(KELFeaVar<ZUMISpecObject>(resource));
  return S_OK;
}

HRESULT KELFeaCmSequenceImpl::RemoveResource(const ZUMISpecObject_var& iResource,
                                             const ZUMString& iOption) {
  KELFEA_GATE(Change, "RemoveResource");
  // "CleanAll" is the one option accepted, and any other text is refused before the resource is
  // looked at.
  if (iOption != "CleanAll" || !iResource)
    return E_INVALIDARG;
  KELFeaFeatureImpl* feature = KELFeaImplOf<KELFeaFeatureImpl>(iResource);
  // Membership is checked in features_, not in the resource set, so a feature that was created but
  // never became a resource can be removed this way too.
  if (feature == nullptr || !HoldsFeature(feature))
    return KELFEA_E_NOTFOUND;
  const std::string label = Journalling() ? feature->Label() : std::string();
  DropFeature(feature);
  Journal([&] { return "RemoveResource " + label; });
  return S_OK;
}

int KELFeaCmSequenceImpl::PositionOf(const KELFeaScenarioImpl* iScenario) const {
  for (size_t k = 0; k < scenarios_.size(); ++k) {
    if (scenarios_[k].get() == iScenario)
      return static_cast<int>(k);
  }
  return -1;
}

KELFeaScenarioImpl* KELFeaCmSequenceImpl::InsertScenario(size_t iPosition,
                                                         const std::string& iStepType,
                                                         const std::string& iName,
                                                         unsigned char iNonLinearFlag) {
  // A position past the end is brought back to the end: with three scenarios, 7 becomes 3 and the
  // new one is appended.
  const size_t position = iPosition < scenarios_.size() ? iPosition : scenarios_.size();
  auto scenario = KELFeaRef<KELFeaScenarioImpl>::Adopt(
      new KELFeaScenarioImpl(*Document(), this, iName, iStepType, iNonLinearFlag));
  // The plain pointer is taken first because the reference is moved into the vector just below and
  // must not be used after that.
  KELFeaScenarioImpl* created = scenario.get();
  scenarios_.insert(scenarios_.begin() + static_cast<std::ptrdiff_t>(position),
                    std::move(scenario));
  // The insertion has already happened, so position - 1 is the scenario followed. Inserting at 1
  // into A, B gives A, new, B, and index 0 is A. The new relays go to the new scenario's list, so
  // the list being walked does not change. They are Propagated whatever the status in the scenario
  // followed, and a scenario put first inherits nothing.
  if (position > 0) {
    // What lives in the scenario followed lives on in the new one.
    for (KELFeaRelayImpl* relay : scenarios_[position - 1]->Relays().Items())
      NewRelay(relay->Resource(), created, KELIFeaRelay::Propagated);
  }
  return created;
}

std::string KELFeaCmSequenceImpl::FreshScenarioName() const {
  std::unordered_set<std::string> taken;
  for (const KELFeaRef<KELFeaScenarioImpl>& scenario : scenarios_)
    taken.insert(scenario->Name());
  // Starts at the count plus one and goes upwards, so gaps are not filled: with Step-1 and Step-3
  // the count is 2, Step-3 is taken and the result is Step-4. The search ends because only
  // finitely many names are taken.
  for (size_t n = scenarios_.size() + 1;; ++n) {
    std::string name = "Step-" + std::to_string(n);
    if (taken.count(name) == 0)
      return name;
  }
}

KELFeaFeatureImpl* KELFeaCmSequenceImpl::NewFeature(const std::string& iType,
                                                    const std::string& iName) {
  // KELFeaNewFeature chooses the class from the type and hands over the construction reference,
  // which is adopted here. After this method returns, features_ is what keeps the feature alive.
  auto feature =
      KELFeaRef<KELFeaFeatureImpl>::Adopt(KELFeaNewFeature(*Document(), this, iType, iName));
  features_.Append(feature.get());
  return feature.get();
}

void KELFeaCmSequenceImpl::MakeResource(KELFeaFeatureImpl* iFeature) {
  resourceSet_->Add(iFeature);
}

KELFeaRelayImpl* KELFeaCmSequenceImpl::NewRelay(KELFeaFeatureImpl* iFeature,
                                                KELFeaScenarioImpl* iScenario,
                                                KELIFeaRelay::Status iStatus) {
  auto relay = KELFeaRef<KELFeaRelayImpl>::Adopt(
      new KELFeaRelayImpl(*Document(), iFeature, iScenario, iStatus));
  // The scenario's list and the feature's index must both learn of the relay: the first is what
  // listing and inheritance walk, the second is what RelayIn answers from. With one missing, a
  // feature could get a second relay in the same scenario, or a dropped relay could still be
  // found.
  iScenario->Relays().Append(relay.get());
  iFeature->IndexRelay(iScenario, relay.get());
  // A feature with a relay is thereby also a resource, whichever path created the relay.
  MakeResource(iFeature);
  return relay.get();
}

KELFeaRelayImpl* KELFeaCmSequenceImpl::AddResourceIn(KELFeaScenarioImpl* iScenario,
                                                     KELFeaFeatureImpl* iFeature) {
  MakeResource(iFeature);
  KELFeaRelayImpl* here = iFeature->RelayIn(iScenario);
  if (here == nullptr)
    here = NewRelay(iFeature, iScenario, KELIFeaRelay::Created);
  // iScenario must belong to this sequence, as its position decides which scenarios count as
  // later.
  const int position = PositionOf(iScenario);
  // With four scenarios and a resource added at index 1, index 1 gets a Created relay, 2 and 3 get
  // Propagated ones, and 0 gets none. If 3 already had a relay, that one is kept with its status,
  // because the index has room for one relay per scenario.
  for (size_t k = static_cast<size_t>(position) + 1; k < scenarios_.size(); ++k) {
    KELFeaScenarioImpl* later = scenarios_[k].get();
    if (iFeature->RelayIn(later) == nullptr)
      NewRelay(iFeature, later, KELIFeaRelay::Propagated);
  }
  return here;
}

// Drops this one relay only. Relays of the same feature in later scenarios stay, and the feature
// remains a resource even when its last relay goes.
void KELFeaCmSequenceImpl::DropRelay(KELFeaRelayImpl* iRelay) {
  KELFeaScenarioImpl* scenario = iRelay->Scenario();
  // The resource and the scenario are read from the relay while it is still attached, so both
  // removals must come before Detach.
  iRelay->Resource()->UnindexRelay(scenario);
  // The reference taken out of the list keeps the relay alive until Detach is done with it.
  KELFeaRef<KELFeaRelayImpl> held = scenario->Relays().Take(iRelay);
  Document()->Detach(iRelay);
}

void KELFeaCmSequenceImpl::DropFeature(KELFeaFeatureImpl* iFeature) {
  // The steps below release the references this sequence has on the feature, and this one keeps it
  // usable up to Detach.
  KELFeaRef<KELFeaFeatureImpl> held(iFeature);
  // The relays go first, since DropRelay needs their link to the feature. RelaysInOrder returns a
  // vector of its own, so the loop is not disturbed when DropRelay shrinks the feature's index.
  for (KELFeaRelayImpl* relay : iFeature->RelaysInOrder())
    DropRelay(relay);
  resourceSet_->Remove(iFeature);
  features_.Take(iFeature);
  // A removed feature must not stay the current object, so the handle is let go here instead of
  // being left for GetCurrent to filter out.
  if (SameIdentity(current_, iFeature))
    current_ = NULL_var;
  Document()->Detach(iFeature);
}

// Removes one scenario from the sequence and leaves its neighbours and the features as they are; a
// resource whose only relay was here is still a resource.
void KELFeaCmSequenceImpl::DropScenario(KELFeaScenarioImpl* iScenario) {
  KELFeaRef<KELFeaScenarioImpl> held(iScenario);
  // Features outlive the scenario and index their relays by its address, so the entries must be
  // erased now, or RelayIn would go on answering a relay that has left. The relays themselves stay
  // in the scenario's list, because they leave with it and not one by one as in DropRelay.
  for (KELFeaRelayImpl* relay : iScenario->Relays().Items())
    relay->Resource()->UnindexRelay(iScenario);
  const int position = PositionOf(iScenario);
  if (position >= 0)
    scenarios_.erase(scenarios_.begin() + position);
  if (SameIdentity(current_, iScenario))
    current_ = NULL_var;
  // The relays, the step and the parameters follow the scenario out of the document.
  Document()->Detach(iScenario);
}

// Names the direct children only; a scenario names its step, parameters and relays itself.
// Features are reported here and not by the resource set, which merely refers to the same objects.
// Must run before ClearLinks, which empties these members.
void KELFeaCmSequenceImpl::CollectOwned(std::vector<KELFeaModelObject*>& oOwned) {
  for (const KELFeaRef<KELFeaScenarioImpl>& scenario : scenarios_)
    oOwned.push_back(scenario.get());
  features_.ForEach([&](KELFeaFeatureImpl* feature) { oOwned.push_back(feature); });
  oOwned.push_back(resourceSet_.get());
  oOwned.push_back(femModel_.get());
}

void KELFeaCmSequenceImpl::ClearLinks() {
  simulation_ = nullptr;
  scenarios_.clear();
  features_.Clear();
  resourceSet_.reset();
  femModel_.reset();
  // SetCurrent accepts any object of the document, this sequence included, so this handle has to
  // be released as well.
  current_ = NULL_var;
}

// ---------------------------------------------------------------------------------------------
// Scenario
// ---------------------------------------------------------------------------------------------

KELFeaScenarioImpl::KELFeaScenarioImpl(KELFeaDocument& iDocument, KELFeaCmSequenceImpl* iCmSequence,
                                       std::string iName, std::string iStepType,
                                       unsigned char iNonLinearFlag)
    : KELFeaModelObject(iDocument, iName),
      cm_(iCmSequence),
      stepType_(iStepType),
      step_(KELFeaRef<KELFeaStepImpl>::Adopt(
          new KELFeaStepImpl(iDocument, std::move(iStepType), iName, iNonLinearFlag))),
      parameters_(KELFeaRef<KELFeaStepParametersImpl>::Adopt(
          new KELFeaStepParametersImpl(iDocument, this))) {}

// Defined here because the header only forward-declares the step and parameter classes that the
// scenario's references point to.
KELFeaScenarioImpl::~KELFeaScenarioImpl() = default;

void* KELFeaScenarioImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIFeaScenario, ZUMISimScenario, KELIFeaSimScenario, ZUMISpecObject,
                          ZUMISamAnalysisSet, ZUMISimSet>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

HRESULT KELFeaScenarioImpl::GetStepType(ZUMUnicodeString& oType) {
  KELFEA_GATE(Read, "GetStepType", oType);
  // Answers the scenario's own copy of the type, taken at construction, so the step is not
  // consulted.
  oType = stepType_.c_str();
  return S_OK;
}

HRESULT KELFeaScenarioImpl::GetStep(ZUMBaseUnknown_var& oStep) {
  KELFEA_GATE(Read, "GetStep", oStep);
  oStep = KELFeaUnknown(step_.get());
  return S_OK;
}

HRESULT KELFeaScenarioImpl::GetStepSpec(ZUMISpecObject_var& oStep) {
  KELFEA_GATE(Read, "GetStepSpec", oStep);
  // The same step object that GetStep hands out, seen through its spec interface.
  oStep = KELFeaVar<ZUMISpecObject>(step_.get());
  return S_OK;
}

HRESULT KELFeaScenarioImpl::GetParameters(KELIFeaStepParameters_var& oParameters) {
  KELFEA_GATE(Read, "GetParameters", oParameters);
  oParameters = KELFeaVar<KELIFeaStepParameters>(parameters_.get());
  return S_OK;
}

// The flag is accepted and not consulted. A feature that already has a relay here is left as it
// is: S_FALSE, with that relay.
HRESULT KELFeaScenarioImpl::AddResource(const ZUMBaseUnknown_var& iResource,
                                        ZUMISpecObject_var& oRelay, unsigned char) {
  KELFEA_GATE(Change, "AddResource", oRelay);
  if (!iResource)
    return E_INVALIDARG;
  KELFeaFeatureImpl* feature = KELFeaImplOf<KELFeaFeatureImpl>(iResource);
  // Relays join a feature and a scenario of one cm-sequence, so a feature of another sequence is
  // refused even within the same document.
  if (feature == nullptr || feature->CmSequence() != cm_)
    return KELFEA_E_NOTFOUND;
  // Returning here also skips propagation and the journal: a later scenario whose relay was
  // removed does not get it back by adding the resource again to an earlier one.
  if (KELFeaRelayImpl* existing = feature->RelayIn(this)) {
    oRelay = KELFeaVar<ZUMISpecObject>(existing);
    return S_FALSE;
  }
  KELFeaRelayImpl* relay = cm_->AddResourceIn(this, feature);
  Journal([&] { return "AddResource " + feature->Label() + " in " + Label(); });
  oRelay = KELFeaVar<ZUMISpecObject>(relay);
  return S_OK;
}

HRESULT KELFeaScenarioImpl::RemoveAnalysisEntity(const ZUMISpecObject_var& iEntity, int) {
  KELFEA_GATE(Change, "RemoveAnalysisEntity");
  if (!iEntity)
    return E_INVALIDARG;
  // What can be removed here is a relay of this scenario, not the feature behind it. The feature
  // stays in the cm-sequence and in the resource set.
  KELFeaRelayImpl* relay = OwnRelay(iEntity);
  if (relay == nullptr)
    return KELFEA_E_NOTFOUND;
  // Must precede the drop, because a relay's label names its resource and scenario only while it
  // is attached.
  const std::string label = Journalling() ? relay->Label() : std::string();
  cm_->DropRelay(relay);
  Journal([&] { return "RemoveAnalysisEntity " + label; });
  return S_OK;
}

HRESULT KELFeaScenarioImpl::ListAnalysisEntities(ZUMListValZUMBaseUnknown_var& oEntities) {
  KELFEA_GATE(Read, "ListAnalysisEntities", oEntities);
  relays_.ForEach([&](KELFeaRelayImpl* relay) { oEntities.Append(KELFeaUnknown(relay)); });
  return S_OK;
}

// A relay of this scenario is dropped as RemoveAnalysisEntity drops it. Anything else, a relay
// that RemoveAnalysisEntity has already taken out included, leaves nothing to do: S_FALSE.
HRESULT KELFeaScenarioImpl::DropSubObject(const ZUMISpecObject_var& iSubObject) {
  KELFeaRelayImpl* relay = OwnRelay(iSubObject);
  if (relay == nullptr)
    return S_FALSE;
  const std::string label = Journalling() ? relay->Label() : std::string();
  cm_->DropRelay(relay);
  Journal([&] { return "RemoveSubObject " + Label() + " " + label; });
  return S_OK;
}

// The check on the scenario matters because DropRelay works on whatever scenario the relay names:
// without it, one scenario could drop a relay that belongs to another.
KELFeaRelayImpl* KELFeaScenarioImpl::OwnRelay(const ZUMISpecObject_var& iEntity) const {
  KELFeaRelayImpl* relay = KELFeaImplOf<KELFeaRelayImpl>(iEntity);
  return relay != nullptr && relay->Scenario() == this ? relay : nullptr;
}

// Step, parameters and relays leave the document together with the scenario, which DropScenario
// counts on. The features behind the relays are left out, as they belong to the cm-sequence.
void KELFeaScenarioImpl::CollectOwned(std::vector<KELFeaModelObject*>& oOwned) {
  oOwned.push_back(step_.get());
  oOwned.push_back(parameters_.get());
  relays_.ForEach([&](KELFeaRelayImpl* relay) { oOwned.push_back(relay); });
}

void KELFeaScenarioImpl::ClearLinks() {
  // With this link gone, the ownership tests in RemoveScenario and CreateScenarioAfter no longer
  // accept the scenario.
  cm_ = nullptr;
  step_.reset();
  parameters_.reset();
  relays_.Clear();
}

// ---------------------------------------------------------------------------------------------
// Feature factory
// ---------------------------------------------------------------------------------------------

KELFeaFactoryImpl::KELFeaFactoryImpl(KELFeaDocument& iDocument)
    : KELFeaModelObject(iDocument, "FeatureFactory") {}

KELFeaFactoryImpl::~KELFeaFactoryImpl() = default;

void* KELFeaFactoryImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIFeaFeatureFactory, ZUMISimFeatureModelFactory>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

// The new scenario is named "Step-N" (N its rank, or the next free number) and its step gets
// the non-linear flag 0.
HRESULT KELFeaFactoryImpl::CreateScenarioAfter(const ZUMISimSequence_var& iSequence,
                                               const ZUMString& iStepType,
                                               const ZUMISimScenario_var& iAfter,
                                               ZUMISimScenario_var& oScenario) {
  KELFEA_GATE(Change, "CreateScenarioAfter", oScenario);
  if (!iSequence || iStepType.IsEmpty())
    return E_INVALIDARG;
  KELFeaCmSequenceImpl* sequence = KELFeaImplOf<KELFeaCmSequenceImpl>(iSequence);
  if (sequence == nullptr || sequence->Document() != Document())
    return KELFEA_E_NOTFOUND;
  // Without a scenario to follow, the new one goes first, and so InsertScenario gives it no
  // inherited relays.
  size_t position = 0;
  std::string where = "first";
  if (!!iAfter) {
    KELFeaScenarioImpl* after = KELFeaImplOf<KELFeaScenarioImpl>(iAfter);
    // A scenario of another sequence gives -1, just like a handle that is no scenario, and both
    // are reported as not found before anything is changed.
    const int at =
        after != nullptr && after->CmSequence() == sequence ? sequence->PositionOf(after) : -1;
    if (at < 0)
      return KELFEA_E_NOTFOUND;
    // Following the scenario at index 1 means inserting at index 2, which moves the former index 2
    // to 3.
    position = static_cast<size_t>(at) + 1;
    if (Journalling())
      where = "after " + after->Label();
  }
  // The name is chosen before the insertion, so it counts the scenarios already there: with Step-1
  // and Step-2 the new one is Step-3, even when it is placed first. Existing scenarios are not
  // renamed.
  const std::string name = sequence->FreshScenarioName();
  KELFeaScenarioImpl* scenario = sequence->InsertScenario(position, iStepType.str(), name, FALSE);
  Journal([&] { return "CreateScenarioAfter " + name + " " + where; });
  oScenario = KELFeaVar<ZUMISimScenario>(scenario);
  return S_OK;
}

HRESULT KELFeaFactoryImpl::CreateExcitation(const ZUMISimScenario_var& iScenario,
                                            const ZUMString& iType,
                                            ZUMISimExcitation_var& oExcitation) {
  KELFEA_GATE(Change, "CreateExcitation", oExcitation);
  if (!iScenario || iType.IsEmpty())
    return E_INVALIDARG;
  KELFeaScenarioImpl* scenario = KELFeaImplOf<KELFeaScenarioImpl>(iScenario);
  if (scenario == nullptr || scenario->Document() != Document())
    return KELFEA_E_NOTFOUND;
  KELFeaCmSequenceImpl* sequence = scenario->CmSequence();
  // The feature is created with an empty name, in the sequence the scenario belongs to.
  KELFeaFeatureImpl* feature = sequence->NewFeature(iType.str(), "");
  // This turns the plain feature into a resource, with a Created relay here and Propagated ones in
  // the later scenarios. The caller receives the feature, not the relay, and can reach the relay
  // through the scenario.
  sequence->AddResourceIn(scenario, feature);
  Journal([&] {
    return "CreateExcitation " + feature->Label() + " " + iType.str() + " in " + scenario->Label();
  });
  oExcitation = KELFeaVar<ZUMISimExcitation>(feature);
  return S_OK;
}
