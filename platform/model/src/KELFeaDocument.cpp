// The document, its fault plan, the shared frame of model objects and the KELFeaModel handle.
//
// Journal. Every operation that changes the model appends one entry, in call order, when it has
// made its change (a refused or failed call writes none). An entry is the operation's name, the
// object it acted on, then what it did, separated by single spaces:
//   CreateSequence Seq-1 KELFeaMechanicalSequence      CreateScenarioAfter Step-2 after Preload
//   CreateScenarioAfter Step-1 first                    RemoveScenario Step-1
//   CreateFeature GC-1 KELFeaGeneralContact             AddResource GC-1 in Step-2
//   CreateExcitation obj-41 KELFeaPressure in Step-2    RemoveResource GC-1
//   CreateRelay relay GC-1@Step-2                       SetStatus relay GC-1@Step-2 5
//   RemoveAnalysisEntity relay GC-1@Step-3              SetName obj-12 StoredGeneralContactProperty
//   SetNonLinearFlag Preload 0                          SetSolutionTechnique Step-2 1
//   AddLinkedObject I-1 master Plate/Top MainSupport    SetFrictionCoefficient Prop-1 0.1
// Objects are named by their name, or by their id ("obj-N") when they have none; a relay as
// "relay RESOURCE@SCENARIO", a surface as "PART/SURFACE", an assignment as "CONTACT[ID]", a
// missing object as "-". Numbers are written as numbers (statuses, flags, enumerations).
#include <utility>

#include "KELFeaContactImpl.h"
#include "KELFeaModelObject.h"
#include "KELFeaProductImpl.h"
#include "KELFeaSequenceImpl.h"

const IID IID_ZUMISpecObject{"ZUMISpecObject"};

// ---------------------------------------------------------------------------------------------
// Fault plan
// ---------------------------------------------------------------------------------------------

void KELFeaFaultPlan::Fail(const std::string& iOperation, HRESULT iCode, int iTimes, int iSkip,
                           const ZUMBaseUnknown_var& iTarget) {
  faults_.push_back(Fault{iOperation, ZUMIdentityOf(iTarget), Action::Fail, iCode,
                          iSkip > 0 ? iSkip : 0, iTimes < 0 ? -1 : iTimes});
}

void KELFeaFaultPlan::NullOutput(const std::string& iOperation, int iTimes, int iSkip,
                                 const ZUMBaseUnknown_var& iTarget) {
  faults_.push_back(Fault{iOperation, ZUMIdentityOf(iTarget), Action::NullOutput, S_OK,
                          iSkip > 0 ? iSkip : 0, iTimes < 0 ? -1 : iTimes});
}

void KELFeaFaultPlan::Hide(const IID& iid, const ZUMBaseUnknown_var& iTarget) {
  hidden_.insert({ZUMIdentityOf(iTarget), &iid});
}

void KELFeaFaultPlan::Unhide(const IID& iid, const ZUMBaseUnknown_var& iTarget) {
  hidden_.erase({ZUMIdentityOf(iTarget), &iid});
}

void KELFeaFaultPlan::HideOnNewObjects(const IID& iid) {
  hiddenOnNew_.insert(&iid);
}

void KELFeaFaultPlan::Created(const void* iIdentity) {
  for (const IID* iid : hiddenOnNew_)
    hidden_.insert({iIdentity, iid});
}

void KELFeaFaultPlan::Clear() {
  faults_.clear();
  hidden_.clear();
  hiddenOnNew_.clear();
}

int KELFeaFaultPlan::Calls(const std::string& iOperation) const {
  auto it = calls_.find(iOperation);
  return it == calls_.end() ? 0 : it->second;
}

void KELFeaFaultPlan::ClearObservations() {
  calls_.clear();
  asked_.clear();
  fired_ = 0;
}

// Faults are consulted in the order they were added. Each counts the calls that match it (its
// operation, and its target unless it has none): it lets its first iSkip matches pass, then
// fires on the next iTimes. The first fault that is due decides the call.
KELFeaFaultPlan::Action KELFeaFaultPlan::Intercept(const void* iIdentity, const char* iOperation,
                                                   HRESULT& oCode) {
  ++calls_[iOperation];
  for (Fault& f : faults_) {
    if (f.times == 0 || f.operation != iOperation)
      continue;
    if (f.target != nullptr && f.target != iIdentity)
      continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    if (f.times > 0)
      --f.times;
    ++fired_;
    oCode = f.action == Action::Fail ? f.code : S_OK;
    return f.action;
  }
  return Action::None;
}

bool KELFeaFaultPlan::Hides(const void* iIdentity, const IID& iid) {
  if (iid.name != nullptr)
    asked_.insert(iid.name);
  const bool hidden = hidden_.count({iIdentity, &iid}) != 0 || hidden_.count({nullptr, &iid}) != 0;
  if (hidden)
    ++fired_;
  return hidden;
}

// ---------------------------------------------------------------------------------------------
// Document
// ---------------------------------------------------------------------------------------------

KELFeaDocument::KELFeaDocument() {
  simulation_ = KELFeaRef<KELFeaSimulationImpl>::Adopt(new KELFeaSimulationImpl(*this));
  product_ = KELFeaRef<KELFeaProductImpl>::Adopt(new KELFeaProductImpl(*this));
  factory_ = KELFeaRef<KELFeaFactoryImpl>::Adopt(new KELFeaFactoryImpl(*this));
}

// Every object leaves the document first, then each drops its links: objects held elsewhere
// stay valid (detached), the others go. The objects are held meanwhile, so that no link dropped
// in the second pass can destroy an object the pass has still to visit.
KELFeaDocument::~KELFeaDocument() {
  std::vector<KELFeaRef<KELFeaModelObject>> held;
  held.reserve(live_.size() - liveHoles_);
  for (KELFeaModelObject* object : live_) {
    if (object != nullptr)
      held.emplace_back(object);
  }
  live_.clear();
  liveHoles_ = 0;
  for (KELFeaRef<KELFeaModelObject>& object : held)
    object->doc_ = nullptr;
  for (KELFeaRef<KELFeaModelObject>& object : held)
    object->ClearLinks();
  simulation_.reset();
  product_.reset();
  factory_.reset();
}

std::string KELFeaDocument::Enrol(KELFeaModelObject* iObject) {
  iObject->liveSlot_ = live_.size();
  live_.push_back(iObject);
  Plan().Created(static_cast<const ZUMISimulationObjectProvider*>(iObject));
  return "obj-" + std::to_string(nextId_++);
}

// The place is left empty: filling it with another object would mean visiting that object too.
// The empty places are squeezed out once they outnumber the objects.
void KELFeaDocument::Withdraw(KELFeaModelObject* iObject) noexcept {
  const size_t slot = iObject->liveSlot_;
  if (slot >= live_.size() || live_[slot] != iObject)
    return;
  live_[slot] = nullptr;
  ++liveHoles_;
  if (liveHoles_ > 32 && liveHoles_ > live_.size() - liveHoles_) {
    size_t kept = 0;
    for (KELFeaModelObject* object : live_) {
      if (object != nullptr) {
        object->liveSlot_ = kept;
        live_[kept++] = object;
      }
    }
    live_.resize(kept);
    liveHoles_ = 0;
  }
}

void KELFeaDocument::Detach(KELFeaModelObject* iRoot) {
  std::vector<KELFeaRef<KELFeaModelObject>> held;
  std::vector<KELFeaModelObject*> pending{iRoot};
  while (!pending.empty()) {
    KELFeaModelObject* object = pending.back();
    pending.pop_back();
    if (object == nullptr || object->doc_ != this)
      continue;
    held.emplace_back(object);
    Withdraw(object);
    object->doc_ = nullptr;
    object->CollectOwned(pending);
  }
  for (KELFeaRef<KELFeaModelObject>& object : held)
    object->ClearLinks();
}

// ---------------------------------------------------------------------------------------------
// Model objects
// ---------------------------------------------------------------------------------------------

KELFeaModelObject::KELFeaModelObject(KELFeaDocument& iDocument, std::string iName)
    : doc_(&iDocument), name_(std::move(iName)) {
  id_ = iDocument.Enrol(this);
}

KELFeaModelObject::~KELFeaModelObject() {
  if (doc_ != nullptr)
    doc_->Withdraw(this);
}

void* KELFeaModelObject::Cast(const IID& iid) {
  if (iid == IID_ZUMBaseUnknown)
    return Identity();
  return ZUMCastTo<ZUMISimulationObjectProvider, ZUMISpecManagerProvider>(this, iid);
}

bool KELFeaModelObject::Refuses(const IID& iid) const {
  if (doc_ == nullptr)
    return false;
  return doc_->Plan().Hides(static_cast<const ZUMISimulationObjectProvider*>(this), iid);
}

bool KELFeaModelObject::Answers(const IID& iid) {
  if (iid == IID_ZUMBaseUnknown)
    return true;
  return !Refuses(iid) && Cast(iid) != nullptr;
}

void KELFeaModelObject::CollectOwned(std::vector<KELFeaModelObject*>&) {}

void KELFeaModelObject::ClearLinks() {}

KELFeaFaultPlan::Action KELFeaModelObject::Consult(KELFeaCall iCall, const char* iOperation,
                                                   HRESULT& oCode) {
  if (doc_ == nullptr) {
    if (iCall == KELFeaCall::Read)
      return KELFeaFaultPlan::Action::None;
    oCode = KELFEA_E_DETACHED;
    return KELFeaFaultPlan::Action::Fail;
  }
  HRESULT code = S_OK;
  const KELFeaFaultPlan::Action action = doc_->Plan().Intercept(Identity(), iOperation, code);
  if (action != KELFeaFaultPlan::Action::None)
    oCode = code;
  return action;
}

bool KELFeaModelObject::Blocked(const char* iOperation) {
  HRESULT code = S_OK;
  return Consult(KELFeaCall::Read, iOperation, code) != KELFeaFaultPlan::Action::None;
}

ZUMBaseUnknown* KELFeaModelObject::ProvideSimulationObject() {
  if (Blocked("GetSimulationObjectFrom") || doc_ == nullptr)
    return nullptr;
  ZUMBaseUnknown* simulation = doc_->Simulation()->Identity();
  simulation->AddRef();
  return simulation;
}

ZUMBaseUnknown* KELFeaModelObject::ProvideSpecManager(const CLSID&) {
  if (Blocked("GetSpecManagerFrom") || doc_ == nullptr)
    return nullptr;
  ZUMBaseUnknown* factory = doc_->Factory()->Identity();
  factory->AddRef();
  return factory;
}

ZUMUnicodeString KELFeaModelObject::SpecGetType() {
  if (Blocked("GetType"))
    return ZUMUnicodeString();
  return ZUMUnicodeString(TypeName());
}

ZUMUnicodeString KELFeaModelObject::SpecGetName() {
  if (Blocked("GetName"))
    return ZUMUnicodeString();
  return ZUMUnicodeString(name_);
}

HRESULT KELFeaModelObject::SpecSetName(const ZUMUnicodeString& iName) {
  KELFEA_GATE(Change, "SetName");
  const std::string before = Journalling() ? Label() : std::string();
  name_ = iName.str();
  Journal([&] { return "SetName " + before + " " + name_; });
  return S_OK;
}

HRESULT KELFeaModelObject::SpecRemoveSubObject(const ZUMISpecObject_var& iSubObject, int) {
  KELFEA_GATE(Change, "RemoveSubObject");
  if (!iSubObject)
    return E_INVALIDARG;
  return DropSubObject(iSubObject);
}

HRESULT KELFeaModelObject::DropSubObject(const ZUMISpecObject_var&) {
  return S_FALSE;
}

std::string KELFeaLabel(ZUMBaseUnknown* iObject) {
  if (iObject == nullptr)
    return "-";
  KELFeaModelObject* object = KELFeaImplOf<KELFeaModelObject>(iObject);
  return object != nullptr ? object->Label() : "?";
}

// ---------------------------------------------------------------------------------------------
// KELFeaModel
// ---------------------------------------------------------------------------------------------

KELFeaModel::KELFeaModel()
    : doc_(new KELFeaDocument()), analysis_(std::make_unique<KELFeaModelAnalysis>()) {}

KELFeaModel::~KELFeaModel() {
  // The analysis data holds references to model objects: drop them before the document
  // detaches what is left.
  analysis_.reset();
  delete doc_;
}

KELIFeaSimulation_var KELFeaModel::Simulation() const {
  return KELFeaVar<KELIFeaSimulation>(doc_->Simulation());
}

KELIFeaProduct_var KELFeaModel::Product() const {
  return KELFeaVar<KELIFeaProduct>(doc_->Product());
}

KELIFeaFeatureFactory_var KELFeaModel::Factory() const {
  return KELFeaVar<KELIFeaFeatureFactory>(doc_->Factory());
}

KELFeaModelUnit KELFeaModel::LengthUnit() const {
  KELFeaModelUnit unit;
  const std::string& name = doc_->Product()->Unit();
  if (!name.empty() && KELFeaLengthUnitMetres(name, unit.metres)) {
    unit.name = name;
    unit.stated = true;
  }
  return unit;
}

KELFeaFaultPlan& KELFeaModel::Faults() {
  return doc_->Plan();
}

const std::vector<std::string>& KELFeaModel::Journal() const {
  return doc_->JournalEntries();
}

void KELFeaModel::ClearJournal() {
  doc_->JournalEntries().clear();
}

void KELFeaModel::SetJournalling(bool iOn) {
  doc_->SetJournalling(iOn);
}

void KELFeaModel::SetCurrentSequence(const KELIFeaCmSequence_var& iSequence) {
  KELFeaCmSequenceImpl* sequence = KELFeaImplOf<KELFeaCmSequenceImpl>(iSequence);
  if (!!iSequence && (sequence == nullptr || sequence->Document() != doc_))
    throw std::invalid_argument("KELFeaModel::SetCurrentSequence: no cm-sequence of this model");
  doc_->Simulation()->SetCurrentSequence(sequence);
  doc_->Journal(
      [&] { return "SetCurrentSequence " + (sequence != nullptr ? sequence->Label() : "-"); });
}

bool KELFeaModel::IsDetached(const ZUMBaseUnknown_var& iObject) {
  KELFeaModelObject* object = KELFeaImplOf<KELFeaModelObject>(iObject);
  return object != nullptr && object->IsDetached();
}

std::string KELFeaModel::IdOf(const ZUMBaseUnknown_var& iObject) {
  KELFeaModelObject* object = KELFeaImplOf<KELFeaModelObject>(iObject);
  return object != nullptr ? object->Id() : std::string();
}

std::string KELFeaModel::FileIdOf(const ZUMBaseUnknown_var& iObject) {
  KELFeaModelObject* object = KELFeaImplOf<KELFeaModelObject>(iObject);
  return object != nullptr ? object->FileId() : std::string();
}
