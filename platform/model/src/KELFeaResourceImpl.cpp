/*
 * Ties features to scenarios through relays, and picks the feature class for a type string. A
 * relay joins one feature to one scenario and carries a status; the feature indexes its relays by
 * scenario pointer, while the sequence makes them. CreateRelay checks its arguments, looks in that
 * index and turns to the sequence only if it finds nothing. The new relay starts as Unset and gets
 * its status through SetStatus. Listing walks the sequence's scenarios, so the order comes from
 * there and not from the index.
 */
#include "KELFeaResourceImpl.h"

#include <mutex>
#include <unordered_set>

#include "KELFeaContactImpl.h"
#include "KELFeaSequenceImpl.h"

const IID IID_KELIFeaRelay{"KELIFeaRelay"};
const IID IID_KELIFeaSimulationResource{"KELIFeaSimulationResource"};
const IID IID_ZUMISimFeatureModelFactory{"ZUMISimFeatureModelFactory"};
const IID IID_ZUMISimExcitation{"ZUMISimExcitation"};

// ---------------------------------------------------------------------------------------------
// Features
// ---------------------------------------------------------------------------------------------

namespace {
// The one copy of a type name for the process; the copies live as long as the process.
const std::string* InternedType(std::string iType) {
  // Features may be made on several threads, and the set is shared by the whole process, so each
  // insert runs under this lock.
  static std::mutex mutex;
  // Elements of an unordered_set keep their address when the table rehashes, and nothing is ever
  // erased here, so the pointers handed out stay valid.
  static std::unordered_set<std::string> types;
  std::lock_guard<std::mutex> lock(mutex);
  // For a type already present, insert adds nothing and returns the existing element. Two features
  // of type "KELFeaGeneralContact" thus share one string.
  return &*types.insert(std::move(iType)).first;
}
}  // namespace

KELFeaFeatureImpl::KELFeaFeatureImpl(KELFeaDocument& iDocument, KELFeaCmSequenceImpl* iCmSequence,
                                     std::string iType, std::string iName)
    : KELFeaModelObject(iDocument, std::move(iName)),
      cm_(iCmSequence),
      type_(InternedType(std::move(iType))) {}

KELFeaFeatureImpl::~KELFeaFeatureImpl() = default;

void* KELFeaFeatureImpl::Cast(const IID& iid) {
  // The resource interface is answered whether or not the feature has a relay yet, so a successful
  // cast does not show that it is a resource in some scenario.
  if (void* p = ZUMCastTo<ZUMISpecObject, KELIFeaSimulationResource, ZUMISimExcitation>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

HRESULT KELFeaFeatureImpl::GetRelay(const ZUMISpecObject_var& iScenario,
                                    ZUMISpecObject_var& oRelay) {
  KELFEA_GATE(Read, "GetRelay", oRelay);
  if (!iScenario)
    return E_INVALIDARG;
  // A scenario without a relay is no error: the handle is then built from a null pointer and the
  // result is S_OK. Only a null scenario handle gives E_INVALIDARG.
  oRelay = KELFeaVar<ZUMISpecObject>(RelayIn(KELFeaImplOf<KELFeaScenarioImpl>(iScenario)));
  return S_OK;
}

// A feature that is no resource yet becomes one with its first relay. The factory may be null;
// one of another document is refused. A resource keeps one relay per scenario, so a scenario that
// already holds one (a scenario made after one the resource lives in inherits a Propagated relay)
// hands that relay back unchanged, S_FALSE: refusing would stop the caller that moves resources
// into a new scenario at that resource and leave every later one behind. Either way the caller
// sets the status.
HRESULT KELFeaFeatureImpl::CreateRelay(const ZUMISpecObject_var& iScenario,
                                       const ZUMISimFeatureModelFactory_var& iFactory,
                                       ZUMISpecObject_var& oRelay) {
  KELFEA_GATE(Change, "CreateRelay", oRelay);
  if (!iScenario)
    return E_INVALIDARG;
  KELFeaScenarioImpl* scenario = KELFeaImplOf<KELFeaScenarioImpl>(iScenario);
  // Stops an object that is not a scenario of this implementation, and a scenario of another
  // sequence, before the index or NewRelay sees it.
  if (scenario == nullptr || scenario->CmSequence() != cm_)
    return KELFEA_E_NOTFOUND;
  // The factory is only compared with the document's own and builds nothing here; a null one skips
  // the comparison.
  if (!!iFactory && KELFeaImplOf<KELFeaFactoryImpl>(iFactory) != Document()->Factory())
    return KELFEA_E_NOTFOUND;
  // Looked up after the checks, so a foreign factory is refused even where a relay exists. Nothing
  // is journalled on this path. S_FALSE is a success code, so callers should use SUCCEEDED and not
  // compare with S_OK.
  if (KELFeaRelayImpl* existing = RelayIn(scenario)) {
    oRelay = KELFeaVar<ZUMISpecObject>(existing);
    return S_FALSE;
  }
  // The index is not written in this method. The branch above finds this relay on a second call
  // only if IndexRelay has been called for it.
  KELFeaRelayImpl* relay = cm_->NewRelay(this, scenario, KELIFeaRelay::Unset);
  Journal([&] { return "CreateRelay " + relay->Label(); });
  oRelay = KELFeaVar<ZUMISpecObject>(relay);
  return S_OK;
}

HRESULT KELFeaFeatureImpl::ListRelays(ZUMListValZUMISpecObject_var& oRelays) {
  KELFEA_GATE(Read, "ListRelays", oRelays);
  for (KELFeaRelayImpl* relay : RelaysInOrder())
    oRelays.Append(KELFeaVar<ZUMISpecObject>(relay));
  return S_OK;
}

KELFeaRelayImpl* KELFeaFeatureImpl::RelayIn(const KELFeaScenarioImpl* iScenario) const {
  if (iScenario == nullptr)
    return nullptr;
  // Find yields a pointer to the stored pointer, or null when the scenario has no entry, hence the
  // second dereference below.
  KELFeaRelayImpl* const* relay = relays_.Find(iScenario);
  return relay == nullptr ? nullptr : *relay;
}

// The key is the scenario's address and the value a raw pointer, so indexing a relay does not keep
// it alive.
void KELFeaFeatureImpl::IndexRelay(const KELFeaScenarioImpl* iScenario, KELFeaRelayImpl* iRelay) {
  relays_.Set(iScenario, iRelay);
}

std::vector<KELFeaRelayImpl*> KELFeaFeatureImpl::RelaysInOrder() const {
  std::vector<KELFeaRelayImpl*> out;
  // A null cm_, as left by ClearLinks, must not reach the loop. The test for an empty index just
  // saves walking the scenarios.
  if (cm_ == nullptr || relays_.empty())
    return out;
  out.reserve(relays_.size());
  // With scenarios S1, S2, S3 and relays made first in S3 and then in S1, the result is S1's relay
  // followed by S3's. S2 is skipped and leaves no null entry.
  for (const KELFeaRef<KELFeaScenarioImpl>& scenario : cm_->Scenarios()) {
    if (KELFeaRelayImpl* relay = RelayIn(scenario.get()))
      out.push_back(relay);
  }
  return out;
}

// Afterwards RelayIn finds nothing and RelaysInOrder returns an empty list. type_ can stay,
// because the interned string does not depend on the document.
void KELFeaFeatureImpl::ClearLinks() {
  cm_ = nullptr;
  relays_.clear();
}

KELFeaPlainFeatureImpl::KELFeaPlainFeatureImpl(KELFeaDocument& iDocument,
                                               KELFeaCmSequenceImpl* iCmSequence, std::string iType,
                                               std::string iName)
    : KELFeaFeatureImpl(iDocument, iCmSequence, std::move(iType), std::move(iName)) {}

KELFeaPlainFeatureImpl::~KELFeaPlainFeatureImpl() = default;

// Returns a bare new object that the caller has to take over. Types are compared exactly,
// including case.
KELFeaFeatureImpl* KELFeaNewFeature(KELFeaDocument& iDocument, KELFeaCmSequenceImpl* iCmSequence,
                                    const std::string& iType, const std::string& iName) {
  if (iType == "KELFeaSurfaceToSurfaceInteraction")
    return new KELFeaInteractionImpl(iDocument, iCmSequence, iType, iName);
  if (iType == "KELFeaGeneralContact")
    return new KELFeaGeneralContactImpl(iDocument, iCmSequence, iType, iName);
  if (iType == "KELFeaSurfaceToSurfaceInteractionProperty")
    return new KELFeaInteractionPropertyImpl(iDocument, iCmSequence, iType, iName);
  if (iType == "KELFeaContactStabilization")
    return new KELFeaStabilizationImpl(iDocument, iCmSequence, iType, iName);
  // An unlisted type is not an error: it yields a plain feature that keeps the type string. A new
  // specialised class needs its own test above this line.
  return new KELFeaPlainFeatureImpl(iDocument, iCmSequence, iType, iName);
}

// ---------------------------------------------------------------------------------------------
// Relays
// ---------------------------------------------------------------------------------------------

KELFeaRelayImpl::KELFeaRelayImpl(KELFeaDocument& iDocument, KELFeaFeatureImpl* iResource,
                                 KELFeaScenarioImpl* iScenario, Status iStatus)
    : KELFeaModelObject(iDocument, ""),
      resource_(iResource),
      scenario_(iScenario),
      status_(iStatus) {}

KELFeaRelayImpl::~KELFeaRelayImpl() = default;

void* KELFeaRelayImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIFeaRelay, ZUMISpecObject>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

std::string KELFeaRelayImpl::Label() const {
  // Both ends are needed for the readable form, such as "relay F@S" for labels "F" and "S". When
  // ClearLinks has cut them, the id still tells relays apart.
  if (resource_ == nullptr || scenario_ == nullptr)
    return "relay " + Id();
  return "relay " + resource_->Label() + "@" + scenario_->Label();
}

HRESULT KELFeaRelayImpl::GetStatus(Status& oStatus) {
  KELFEA_GATE(Read, "GetStatus", oStatus);
  oStatus = status_;
  return S_OK;
}

HRESULT KELFeaRelayImpl::SetStatus(Status iStatus) {
  KELFEA_GATE(Change, "SetStatus");
  // Checked before the store, because an enum variable can hold a number that is no status. A
  // refused value leaves the old status and journals nothing.
  if (!KELFeaIsRelayStatus(iStatus))
    return E_INVALIDARG;
  status_ = iStatus;
  Journal([&] { return "SetStatus " + Label() + " " + std::to_string(static_cast<int>(iStatus)); });
  return S_OK;
}

HRESULT KELFeaRelayImpl::GetResource(ZUMISpecObject_var& oResource) {
  KELFEA_GATE(Read, "GetResource", oResource);
  // After ClearLinks this handle, like the one from GetScenario, is built from a null pointer
  // while the call still returns S_OK.
  oResource = KELFeaVar<ZUMISpecObject>(resource_);
  return S_OK;
}

HRESULT KELFeaRelayImpl::GetScenario(ZUMISpecObject_var& oScenario) {
  KELFEA_GATE(Read, "GetScenario", oScenario);
  oScenario = KELFeaVar<ZUMISpecObject>(scenario_);
  return S_OK;
}

// Cuts both ends but keeps status_. From here on Label uses the id.
void KELFeaRelayImpl::ClearLinks() {
  resource_ = nullptr;
  scenario_ = nullptr;
}
