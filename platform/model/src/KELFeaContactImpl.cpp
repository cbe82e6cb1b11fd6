/*
 * Implements the contact features of a model: surface-to-surface interactions, interaction
 * properties with their behaviours, stabilizations and general contact. The methods returning
 * HRESULT open with KELFEA_GATE, for Read or Change; a change then stores its value and passes
 * Journal a text built from labels. Features own helper objects, which they report in CollectOwned
 * and let go in ClearLinks, while the helpers point back through a raw owner_ that their own
 * ClearLinks nulls. Properties and stabilizations are not owned by the objects that use them: they
 * are held by reference and read as null once detached.
 */
#include "KELFeaContactImpl.h"

#include <cmath>
#include <sstream>

const IID IID_ZUMISimObjectInContext{"ZUMISimObjectInContext"};
const IID IID_ZUMISimLinkAccess{"ZUMISimLinkAccess"};
const IID IID_KELIMpaTangentialBehavior{"KELIMpaTangentialBehavior"};
const IID IID_KELIMpaNormalBehavior{"KELIMpaNormalBehavior"};
const IID IID_KELIMpaSurfaceBasedContactProperty{"KELIMpaSurfaceBasedContactProperty"};
const IID IID_KELIMpaSurfaceBasedContactPropertyProtected{
    "KELIMpaSurfaceBasedContactPropertyProtected"};
const IID IID_KELIMpaSurfaceBasedContact{"KELIMpaSurfaceBasedContact"};
const IID IID_KELIMpaContactPropertyAssignment{"KELIMpaContactPropertyAssignment"};
const IID IID_KELIMpaContactStabilization{"KELIMpaContactStabilization"};
const IID IID_KELIMpaContactStabilizationAssignment{"KELIMpaContactStabilizationAssignment"};
const IID IID_KELIMpaGeneralContact{"KELIMpaGeneralContact"};

namespace {
// Any non-zero byte is written as "1", so the flags 1 and 5 give the same journal text.
std::string Flag(unsigned char iFlag) {
  return iFlag != 0 ? "1" : "0";
}

// Uses the stream's default format of six significant digits without trailing zeros: 0.30 becomes
// "0.3" and 2.0 becomes "2".
std::string Number(double iValue) {
  std::ostringstream out;
  out << iValue;
  return out.str();
}

// A peer held by reference is handed out only while it is still in its document.
template <class I, class T>
ZUMSmartPtr<I> LiveVar(const KELFeaRef<T>& iPeer) {
  // The reference is tested before IsDetached is called through it. A detached peer gives a null
  // pointer, but the caller's reference to it is left in place.
  return iPeer && !iPeer->IsDetached() ? KELFeaVar<I>(iPeer.get()) : ZUMSmartPtr<I>();
}

// The fallback keeps labels working for a helper that a caller still holds after ClearLinks has
// nulled its owner: it is then named by its own id.
std::string OwnerLabel(const KELFeaModelObject* iOwner, const KELFeaModelObject* iSelf) {
  return iOwner != nullptr ? iOwner->Label() : iSelf->Id();
}
}  // namespace

// Null is the answer for a foreign implementation, a missing document and a property of another
// document alike. Callers therefore have to test iP itself to tell "no property given" from
// "property refused". Detachment is not looked at here either.
KELFeaInteractionPropertyImpl* KELFeaPropertyOf(KELFeaDocument* iDocument,
                                                const KELIMpaSurfaceBasedContactProperty_var& iP) {
  KELFeaInteractionPropertyImpl* property = KELFeaImplOf<KELFeaInteractionPropertyImpl>(iP);
  return property != nullptr && iDocument != nullptr && property->Document() == iDocument ? property
                                                                                          : nullptr;
}

// Applies the same document test as KELFeaPropertyOf, and likewise leaves the detachment test to
// its caller.
KELFeaStabilizationImpl* KELFeaStabilizationOf(KELFeaDocument* iDocument,
                                               const KELIMpaContactStabilization_var& iS) {
  KELFeaStabilizationImpl* stabilization = KELFeaImplOf<KELFeaStabilizationImpl>(iS);
  return stabilization != nullptr && iDocument != nullptr && stabilization->Document() == iDocument
             ? stabilization
             : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Linked objects and link accesses
// ---------------------------------------------------------------------------------------------

KELFeaObjectInContextImpl::KELFeaObjectInContextImpl(KELFeaDocument& iDocument,
                                                     ZUMBaseUnknown_var iObject, std::string iRole)
    : KELFeaModelObject(iDocument, ""), object_(std::move(iObject)), role_(std::move(iRole)) {}

KELFeaObjectInContextImpl::~KELFeaObjectInContextImpl() = default;

// The Cast methods in these classes follow one pattern: try the interfaces the class adds, then
// pass the iid to the base class. Without the last step the interfaces of the base could no longer
// be reached from the object.
void* KELFeaObjectInContextImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<ZUMISimObjectInContext>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

// An object that is not a KELFeaModelObject has no detached state to ask for, so it counts as live
// for as long as it is held.
bool KELFeaObjectInContextImpl::Live() const {
  if (!object_)
    return false;
  KELFeaModelObject* object = KELFeaImplOf<KELFeaModelObject>(object_);
  return object == nullptr || !object->IsDetached();
}

HRESULT KELFeaObjectInContextImpl::GetObject(ZUMBaseUnknown_var& oObject) {
  KELFEA_GATE(Read, "GetObject", oObject);
  // A target that is gone still gives S_OK, with a null pointer, so callers have to test the
  // pointer and not just the result.
  oObject = Live() ? object_ : ZUMBaseUnknown_var();
  return S_OK;
}

ZUMUnicodeString KELFeaObjectInContextImpl::GetRole() {
  // There is no HRESULT to report a refusal with, so a blocked call returns the empty string,
  // which looks the same as an empty role.
  if (Blocked("GetRole"))
    return ZUMUnicodeString();
  return ZUMUnicodeString(role_);
}

// From here on Live is false, even if the target itself is still in its document.
void KELFeaObjectInContextImpl::ClearLinks() {
  object_ = NULL_var;
}

KELFeaLinkAccessImpl::KELFeaLinkAccessImpl(KELFeaDocument& iDocument, KELFeaFeatureImpl* iOwner,
                                           std::string iSide)
    : KELFeaModelObject(iDocument, ""), owner_(iOwner), side_(std::move(iSide)) {}

KELFeaLinkAccessImpl::~KELFeaLinkAccessImpl() = default;

void* KELFeaLinkAccessImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<ZUMISimLinkAccess>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

// For an owner labelled "A" the master side reads "A.master"; once the owner is cleared, the
// access's id takes the place of "A".
std::string KELFeaLinkAccessImpl::Label() const {
  return OwnerLabel(owner_, this) + "." + side_;
}

// The empty role lists the objects linked under every role. Objects that have left their
// document are no longer listed.
HRESULT KELFeaLinkAccessImpl::ListLinkedObjects(ZUMListValZUMISimObjectInContext_var& oObjects,
                                                const ZUMUnicodeString& iRole) {
  KELFEA_GATE(Read, "ListLinkedObjects", oObjects);
  for (const KELFeaRef<KELFeaObjectInContextImpl>& link : links_) {
    // Dead links are skipped, not erased, so links_ can hold more entries than are listed. The
    // role has to match exactly.
    if (link->Live() && (iRole.IsEmpty() || link->Role() == iRole.str()))
      oObjects.Append(KELFeaVar<ZUMISimObjectInContext>(link.get()));
  }
  return S_OK;
}

// The mode is accepted and not consulted. Any object can be linked, once or several times.
HRESULT KELFeaLinkAccessImpl::AddLinkedObject(const ZUMBaseUnknown_var& iObject,
                                              const ZUMUnicodeString& iRole, int) {
  KELFEA_GATE(Change, "AddLinkedObject");
  // A link without an object would never be live and so never be listed; it is refused before
  // anything is stored.
  if (!iObject)
    return E_INVALIDARG;
  Link(iObject, iRole.str());
  // The text is passed as a lambda, which leaves it to Journal whether the labels are put together
  // at all.
  Journal([&] { return LinkEntry(iObject.get(), iRole.str()); });
  return S_OK;
}

// Has no gate, null test or journal entry of its own; AddLinkedObject supplies these around it.
// Each call makes a new context object, so linking one surface twice gives two entries, each with
// its own role.
void KELFeaLinkAccessImpl::Link(const ZUMBaseUnknown_var& iObject, const std::string& iRole) {
  links_.push_back(KELFeaRef<KELFeaObjectInContextImpl>::Adopt(
      new KELFeaObjectInContextImpl(*Document(), iObject, iRole)));
}

// Writes owner and side as two words, unlike Label, which joins them with a dot: "AddLinkedObject
// A master S R" for object S under role R.
std::string KELFeaLinkAccessImpl::LinkEntry(ZUMBaseUnknown* iObject,
                                            const std::string& iRole) const {
  return "AddLinkedObject " + OwnerLabel(owner_, this) + " " + side_ + " " + KELFeaLabel(iObject) +
         " " + iRole;
}

void KELFeaLinkAccessImpl::CollectOwned(std::vector<KELFeaModelObject*>& oOwned) {
  // Links whose target is gone are included, because the context objects are still owned by this
  // access.
  for (const KELFeaRef<KELFeaObjectInContextImpl>& link : links_)
    oOwned.push_back(link.get());
}

void KELFeaLinkAccessImpl::ClearLinks() {
  // owner_ is a raw pointer and does not keep the owner alive, so it has to be nulled before the
  // owner goes away. Label copes with the null.
  owner_ = nullptr;
  links_.clear();
}

// ---------------------------------------------------------------------------------------------
// Surface-to-surface interaction
// ---------------------------------------------------------------------------------------------

KELFeaInteractionImpl::KELFeaInteractionImpl(KELFeaDocument& iDocument,
                                             KELFeaCmSequenceImpl* iCmSequence, std::string iType,
                                             std::string iName)
    : KELFeaFeatureImpl(iDocument, iCmSequence, std::move(iType), std::move(iName)),
      master_(KELFeaRef<KELFeaLinkAccessImpl>::Adopt(
          new KELFeaLinkAccessImpl(iDocument, this, "master"))),
      slave_(KELFeaRef<KELFeaLinkAccessImpl>::Adopt(
          new KELFeaLinkAccessImpl(iDocument, this, "slave"))) {}

KELFeaInteractionImpl::~KELFeaInteractionImpl() = default;

void* KELFeaInteractionImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIMpaSurfaceBasedContact>(this, iid))
    return p;
  return KELFeaFeatureImpl::Cast(iid);
}

HRESULT KELFeaInteractionImpl::GetBondedFlag(unsigned char& oFlag) {
  KELFEA_GATE(Read, "GetBondedFlag", oFlag);
  oFlag = bonded_;
  return S_OK;
}

HRESULT KELFeaInteractionImpl::GetSmallSlidingFlag(unsigned char& oFlag) {
  KELFEA_GATE(Read, "GetSmallSlidingFlag", oFlag);
  oFlag = smallSliding_;
  return S_OK;
}

HRESULT KELFeaInteractionImpl::SetSmallSlidingFlag(unsigned char iFlag) {
  KELFEA_GATE(Change, "SetSmallSlidingFlag");
  AssignSmallSliding(iFlag);
  // The entry reads the stored flag and not iFlag, so it has to come after the assignment.
  Journal([&] { return "SetSmallSlidingFlag " + Label() + " " + Flag(smallSliding_); });
  return S_OK;
}

HRESULT KELFeaInteractionImpl::GetMasterLinkAccess(ZUMISimLinkAccess_var& oAccess) {
  KELFEA_GATE(Read, "GetMasterLinkAccess", oAccess);
  // The access is created with the interaction, so repeated calls give the same object, and links
  // added through it become links of this interaction.
  oAccess = KELFeaVar<ZUMISimLinkAccess>(master_.get());
  return S_OK;
}

HRESULT KELFeaInteractionImpl::GetSlaveLinkAccess(ZUMISimLinkAccess_var& oAccess) {
  KELFEA_GATE(Read, "GetSlaveLinkAccess", oAccess);
  oAccess = KELFeaVar<ZUMISimLinkAccess>(slave_.get());
  return S_OK;
}

// Null takes the property away; a property of another document is refused.
HRESULT KELFeaInteractionImpl::SetInteractionProperty(
    const KELIMpaSurfaceBasedContactProperty_var& iProperty) {
  KELFEA_GATE(Change, "SetInteractionProperty");
  KELFeaInteractionPropertyImpl* property = KELFeaPropertyOf(Document(), iProperty);
  // property can be null for a refused argument as well as for none, so iProperty is tested too. A
  // null argument passes and clears the property; one that is foreign or detached returns
  // KELFEA_E_NOTFOUND and leaves the previous property in place.
  if (!!iProperty && (property == nullptr || property->IsDetached()))
    return KELFEA_E_NOTFOUND;
  // Adopt is used here only for objects just made with new; the property already exists and is
  // held elsewhere, so the reference is built from the plain pointer.
  property_ = KELFeaRef<KELFeaInteractionPropertyImpl>(property);
  // A dash stands in the entry for a property that was taken away.
  Journal([&] {
    return "SetInteractionProperty " + Label() + " " +
           (property != nullptr ? property->Label() : "-");
  });
  return S_OK;
}

HRESULT KELFeaInteractionImpl::GetInteractionProperty(
    KELIMpaSurfaceBasedContactProperty_var& oProperty) {
  KELFEA_GATE(Read, "GetInteractionProperty", oProperty);
  // Null with S_OK means either that no property was set or that the one set has been detached.
  oProperty = LiveVar<KELIMpaSurfaceBasedContactProperty>(property_);
  return S_OK;
}

// property_ is left out on purpose of ownership: it is a feature in its own right, and several
// interactions can refer to the same one.
void KELFeaInteractionImpl::CollectOwned(std::vector<KELFeaModelObject*>& oOwned) {
  oOwned.push_back(master_.get());
  oOwned.push_back(slave_.get());
}

void KELFeaInteractionImpl::ClearLinks() {
  KELFeaFeatureImpl::ClearLinks();
  master_.reset();
  slave_.reset();
  property_.reset();
}

// ---------------------------------------------------------------------------------------------
// Interaction property and its behaviours
// ---------------------------------------------------------------------------------------------

KELFeaTangentialBehaviorImpl::KELFeaTangentialBehaviorImpl(KELFeaDocument& iDocument,
                                                           KELFeaModelObject* iOwner)
    : KELFeaModelObject(iDocument, ""), owner_(iOwner) {}

KELFeaTangentialBehaviorImpl::~KELFeaTangentialBehaviorImpl() = default;

void* KELFeaTangentialBehaviorImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIMpaTangentialBehavior>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

// The label is the owner's, without a suffix, so the method name in the entry tells which part
// changed: for a property "P", a friction of 0.3 is journalled as "SetFrictionCoefficient P 0.3".
std::string KELFeaTangentialBehaviorImpl::Label() const {
  return OwnerLabel(owner_, this);
}

HRESULT KELFeaTangentialBehaviorImpl::GetFrictionCoefficient(double& oFriction) {
  KELFEA_GATE(Read, "GetFrictionCoefficient", oFriction);
  oFriction = friction_;
  return S_OK;
}

// A friction coefficient is a finite number of at least 0; anything else is refused.
HRESULT KELFeaTangentialBehaviorImpl::SetFrictionCoefficient(double iFriction) {
  KELFEA_GATE(Change, "SetFrictionCoefficient");
  // The finite test is needed besides the comparison, because NaN < 0.0 is false and NaN would get
  // through. 0 is accepted, while -0.1 and infinity are refused with the old value kept.
  if (!std::isfinite(iFriction) || iFriction < 0.0)
    return E_INVALIDARG;
  friction_ = iFriction;
  Journal([&] { return "SetFrictionCoefficient " + Label() + " " + Number(iFriction); });
  return S_OK;
}

void KELFeaTangentialBehaviorImpl::ClearLinks() {
  owner_ = nullptr;
}

KELFeaNormalBehaviorImpl::KELFeaNormalBehaviorImpl(KELFeaDocument& iDocument,
                                                   KELFeaModelObject* iOwner)
    : KELFeaModelObject(iDocument, ""), owner_(iOwner) {}

KELFeaNormalBehaviorImpl::~KELFeaNormalBehaviorImpl() = default;

void* KELFeaNormalBehaviorImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIMpaNormalBehavior>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

std::string KELFeaNormalBehaviorImpl::Label() const {
  return OwnerLabel(owner_, this);
}

HRESULT KELFeaNormalBehaviorImpl::GetEnforcementType(EnforcementType& oType) {
  KELFEA_GATE(Read, "GetEnforcementType", oType);
  oType = type_;
  return S_OK;
}

HRESULT KELFeaNormalBehaviorImpl::SetEnforcementType(EnforcementType iType) {
  KELFEA_GATE(Change, "SetEnforcementType");
  // Catches integers cast to the enum from outside its range. It relies on Default being the
  // lowest and LinearPenalty the highest value, so a new enumerator beyond either end needs this
  // test changed.
  if (iType < Default || iType > LinearPenalty)
    return E_INVALIDARG;
  type_ = iType;
  Journal([&] {
    // The entry holds the number and not the name, so renumbering the enumerators would change
    // what existing entries mean.
    return "SetEnforcementType " + Label() + " " + std::to_string(static_cast<int>(iType));
  });
  return S_OK;
}

void KELFeaNormalBehaviorImpl::ClearLinks() {
  owner_ = nullptr;
}

KELFeaInteractionPropertyImpl::KELFeaInteractionPropertyImpl(KELFeaDocument& iDocument,
                                                             KELFeaCmSequenceImpl* iCmSequence,
                                                             std::string iType, std::string iName)
    : KELFeaFeatureImpl(iDocument, iCmSequence, std::move(iType), std::move(iName)),
      tangential_(KELFeaRef<KELFeaTangentialBehaviorImpl>::Adopt(
          new KELFeaTangentialBehaviorImpl(iDocument, this))),
      normal_(KELFeaRef<KELFeaNormalBehaviorImpl>::Adopt(
          new KELFeaNormalBehaviorImpl(iDocument, this))) {}

KELFeaInteractionPropertyImpl::~KELFeaInteractionPropertyImpl() = default;

void* KELFeaInteractionPropertyImpl::Cast(const IID& iid) {
  // Both the read interface and its protected counterpart are answered by this one object, so a
  // caller can get from one to the other by a cast.
  if (void* p = ZUMCastTo<KELIMpaSurfaceBasedContactProperty,
                          KELIMpaSurfaceBasedContactPropertyProtected>(this, iid))
    return p;
  return KELFeaFeatureImpl::Cast(iid);
}

HRESULT KELFeaInteractionPropertyImpl::GetTangentialBehaviorFlag(unsigned char& oFlag) {
  KELFEA_GATE(Read, "GetTangentialBehaviorFlag", oFlag);
  oFlag = tangentialFlag_;
  return S_OK;
}

HRESULT KELFeaInteractionPropertyImpl::GetNormalBehaviorFlag(unsigned char& oFlag) {
  KELFEA_GATE(Read, "GetNormalBehaviorFlag", oFlag);
  oFlag = normalFlag_;
  return S_OK;
}

HRESULT KELFeaInteractionPropertyImpl::SetTangentialBehaviorFlag(unsigned char iFlag) {
  KELFEA_GATE(Change, "SetTangentialBehaviorFlag");
  AssignTangentialFlag(iFlag);
  Journal([&] { return "SetTangentialBehaviorFlag " + Label() + " " + Flag(tangentialFlag_); });
  return S_OK;
}

HRESULT KELFeaInteractionPropertyImpl::GetTangentialBehavior(
    KELIMpaTangentialBehavior_var& oBehavior) {
  KELFEA_GATE(Read, "GetTangentialBehavior", oBehavior);
  // The behaviour is handed out whatever tangentialFlag_ says, so friction can be set while the
  // flag is off, and switching the flag does not touch the stored coefficient.
  oBehavior = KELFeaVar<KELIMpaTangentialBehavior>(tangential_.get());
  return S_OK;
}

HRESULT KELFeaInteractionPropertyImpl::SetNormalBehaviorFlag(unsigned char iFlag) {
  KELFEA_GATE(Change, "SetNormalBehaviorFlag");
  // Stored as TRUE or FALSE, so a caller who passes 5 reads back TRUE.
  normalFlag_ = iFlag != 0 ? TRUE : FALSE;
  Journal([&] { return "SetNormalBehaviorFlag " + Label() + " " + Flag(normalFlag_); });
  return S_OK;
}

HRESULT KELFeaInteractionPropertyImpl::GetNormalBehavior(KELIMpaNormalBehavior_var& oBehavior) {
  KELFEA_GATE(Read, "GetNormalBehavior", oBehavior);
  oBehavior = KELFeaVar<KELIMpaNormalBehavior>(normal_.get());
  return S_OK;
}

void KELFeaInteractionPropertyImpl::CollectOwned(std::vector<KELFeaModelObject*>& oOwned) {
  oOwned.push_back(tangential_.get());
  oOwned.push_back(normal_.get());
}

void KELFeaInteractionPropertyImpl::ClearLinks() {
  // The base class is cleared first, then the two behaviours are released. Their back pointers are
  // nulled by their own ClearLinks, not here.
  KELFeaFeatureImpl::ClearLinks();
  tangential_.reset();
  normal_.reset();
}

// ---------------------------------------------------------------------------------------------
// Contact stabilization and assignments
// ---------------------------------------------------------------------------------------------

KELFeaStabilizationImpl::KELFeaStabilizationImpl(KELFeaDocument& iDocument,
                                                 KELFeaCmSequenceImpl* iCmSequence,
                                                 std::string iType, std::string iName)
    : KELFeaFeatureImpl(iDocument, iCmSequence, std::move(iType), std::move(iName)) {}

KELFeaStabilizationImpl::~KELFeaStabilizationImpl() = default;

// Beyond the base feature this class only adds the stabilization interface here; assignments refer
// to the object and hand it out again.
void* KELFeaStabilizationImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIMpaContactStabilization>(this, iid))
    return p;
  return KELFeaFeatureImpl::Cast(iid);
}

KELFeaPropertyAssignmentImpl::KELFeaPropertyAssignmentImpl(KELFeaDocument& iDocument,
                                                           KELFeaFeatureImpl* iOwner)
    : KELFeaModelObject(iDocument, ""), owner_(iOwner) {}

KELFeaPropertyAssignmentImpl::~KELFeaPropertyAssignmentImpl() = default;

void* KELFeaPropertyAssignmentImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIMpaContactPropertyAssignment>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

std::string KELFeaPropertyAssignmentImpl::Label() const {
  // A general contact can hold several assignments, so the id is needed to tell them apart: owner
  // "G" and id "7" give "G[7]", and "-[7]" once the owner is cleared.
  return (owner_ != nullptr ? owner_->Label() : std::string("-")) + "[" + Id() + "]";
}

HRESULT KELFeaPropertyAssignmentImpl::GetContactProperty(
    KELIMpaSurfaceBasedContactProperty_var& oProperty) {
  KELFEA_GATE(Read, "GetContactProperty", oProperty);
  oProperty = LiveVar<KELIMpaSurfaceBasedContactProperty>(property_);
  return S_OK;
}

HRESULT KELFeaPropertyAssignmentImpl::SetContactProperty(
    const KELIMpaSurfaceBasedContactProperty_var& iProperty) {
  KELFEA_GATE(Change, "SetContactProperty");
  KELFeaInteractionPropertyImpl* property = KELFeaPropertyOf(Document(), iProperty);
  // Works as in SetInteractionProperty: a null argument clears the assignment, while a foreign or
  // detached property is refused before Assign, so the earlier one stays.
  if (!!iProperty && (property == nullptr || property->IsDetached()))
    return KELFEA_E_NOTFOUND;
  Assign(property);
  Journal([&] {
    return "SetContactProperty " + Label() + " " + (property != nullptr ? property->Label() : "-");
  });
  return S_OK;
}

// Stores without gate, checks or journal entry, so the caller has to make sure the property
// belongs to this document. Null empties the assignment.
void KELFeaPropertyAssignmentImpl::Assign(KELFeaInteractionPropertyImpl* iProperty) {
  property_ = KELFeaRef<KELFeaInteractionPropertyImpl>(iProperty);
}

void KELFeaPropertyAssignmentImpl::ClearLinks() {
  owner_ = nullptr;
  property_.reset();
}

KELFeaStabilizationAssignmentImpl::KELFeaStabilizationAssignmentImpl(KELFeaDocument& iDocument,
                                                                     KELFeaFeatureImpl* iOwner)
    : KELFeaModelObject(iDocument, ""), owner_(iOwner) {}

KELFeaStabilizationAssignmentImpl::~KELFeaStabilizationAssignmentImpl() = default;

void* KELFeaStabilizationAssignmentImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIMpaContactStabilizationAssignment>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

std::string KELFeaStabilizationAssignmentImpl::Label() const {
  // A fixed suffix is enough here, without an id, because a general contact has exactly one
  // stabilization assignment.
  return OwnerLabel(owner_, this) + ".stabilization";
}

HRESULT KELFeaStabilizationAssignmentImpl::GetContactStabilization(
    KELIMpaContactStabilization_var& oStabilization) {
  KELFEA_GATE(Read, "GetContactStabilization", oStabilization);
  oStabilization = LiveVar<KELIMpaContactStabilization>(stabilization_);
  return S_OK;
}

// Null takes the stabilization away; one of another document is refused.
HRESULT KELFeaStabilizationAssignmentImpl::SetContactStabilization(
    const KELIMpaContactStabilization_var& iStabilization) {
  KELFEA_GATE(Change, "SetContactStabilization");
  KELFeaStabilizationImpl* stabilization = KELFeaStabilizationOf(Document(), iStabilization);
  // The argument and the resolved pointer are both tested, so that only a real null clears the
  // stabilization; a refused one leaves the current choice as it was.
  if (!!iStabilization && (stabilization == nullptr || stabilization->IsDetached()))
    return KELFEA_E_NOTFOUND;
  Assign(stabilization);
  Journal([&] {
    return "SetContactStabilization " + Label() + " " +
           (stabilization != nullptr ? stabilization->Label() : "-");
  });
  return S_OK;
}

void KELFeaStabilizationAssignmentImpl::Assign(KELFeaStabilizationImpl* iStabilization) {
  stabilization_ = KELFeaRef<KELFeaStabilizationImpl>(iStabilization);
}

void KELFeaStabilizationAssignmentImpl::ClearLinks() {
  owner_ = nullptr;
  // Only the reference is given up; the stabilization feature itself is not detached by this.
  stabilization_.reset();
}

// ---------------------------------------------------------------------------------------------
// General contact
// ---------------------------------------------------------------------------------------------

KELFeaGeneralContactImpl::KELFeaGeneralContactImpl(KELFeaDocument& iDocument,
                                                   KELFeaCmSequenceImpl* iCmSequence,
                                                   std::string iType, std::string iName)
    : KELFeaFeatureImpl(iDocument, iCmSequence, std::move(iType), std::move(iName)),
      stabilization_(KELFeaRef<KELFeaStabilizationAssignmentImpl>::Adopt(
          new KELFeaStabilizationAssignmentImpl(iDocument, this))) {}

KELFeaGeneralContactImpl::~KELFeaGeneralContactImpl() = default;

void* KELFeaGeneralContactImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIMpaGeneralContact>(this, iid))
    return p;
  return KELFeaFeatureImpl::Cast(iid);
}

HRESULT KELFeaGeneralContactImpl::CreateContactPropertyAssignment(
    KELIMpaContactPropertyAssignment_var& oAssignment) {
  KELFEA_GATE(Change, "CreateContactPropertyAssignment", oAssignment);
  // The new assignment is already in the list but has no property yet: GetContactProperty gives
  // null until SetContactProperty is called on it.
  KELFeaPropertyAssignmentImpl* assignment = NewAssignment();
  Journal([&] { return "CreateContactPropertyAssignment " + assignment->Label(); });
  oAssignment = KELFeaVar<KELIMpaContactPropertyAssignment>(assignment);
  return S_OK;
}

HRESULT KELFeaGeneralContactImpl::ListContactPropertyAssignments(
    ZUMListValZUMBaseUnknown_var& oAssignments) {
  KELFEA_GATE(Read, "ListContactPropertyAssignments", oAssignments);
  assignments_.ForEach([&](KELFeaPropertyAssignmentImpl* assignment) {
    // Entries go out as plain ZUMBaseUnknown, so callers have to ask each for its assignment
    // interface. Assignments with no property, or with a detached one, are listed too.
    oAssignments.Append(KELFeaUnknown(assignment));
  });
  return S_OK;
}

HRESULT KELFeaGeneralContactImpl::RemoveContactPropertyAssignment(
    const KELIMpaContactPropertyAssignment_var& iAssignment) {
  KELFEA_GATE(Change, "RemoveContactPropertyAssignment");
  if (!iAssignment)
    return E_INVALIDARG;
  KELFeaPropertyAssignmentImpl* assignment =
      KELFeaImplOf<KELFeaPropertyAssignmentImpl>(iAssignment);
  // Membership of this list is what counts: an assignment of another general contact, or one
  // removed earlier, gives KELFEA_E_NOTFOUND, whereas null gives E_INVALIDARG.
  if (assignment == nullptr || !assignments_.Contains(assignment))
    return KELFEA_E_NOTFOUND;
  // The label is taken before the detach because it depends on owner_: once that is nulled, "G[7]"
  // would read "-[7]". It is only built when an entry will be written.
  const std::string label = Journalling() ? assignment->Label() : std::string();
  // The list may have held the last reference, so held keeps the assignment alive until Detach and
  // the rest of the method are done with it.
  KELFeaRef<KELFeaPropertyAssignmentImpl> held = assignments_.Take(assignment);
  Document()->Detach(assignment);
  Journal([&] { return "RemoveContactPropertyAssignment " + label; });
  return S_OK;
}

HRESULT KELFeaGeneralContactImpl::GetContactStabilizationAssignment(
    KELIMpaContactStabilizationAssignment_var& oAssignment) {
  KELFEA_GATE(Read, "GetContactStabilizationAssignment", oAssignment);
  // This object is made in the constructor, so there is no create or remove call for it; clearing
  // is done by setting a null stabilization on it.
  oAssignment = KELFeaVar<KELIMpaContactStabilizationAssignment>(stabilization_.get());
  return S_OK;
}

KELFeaPropertyAssignmentImpl* KELFeaGeneralContactImpl::NewAssignment() {
  auto assignment = KELFeaRef<KELFeaPropertyAssignmentImpl>::Adopt(
      new KELFeaPropertyAssignmentImpl(*Document(), this));
  // The list has to hold a reference of its own, because the local one ends on return and the
  // caller goes on using the plain pointer.
  assignments_.Append(assignment.get());
  return assignment.get();
}

void KELFeaGeneralContactImpl::CollectOwned(std::vector<KELFeaModelObject*>& oOwned) {
  assignments_.ForEach(
      [&](KELFeaPropertyAssignmentImpl* assignment) { oOwned.push_back(assignment); });
  // The assignment object is owned and reported, but the stabilization it refers to is not.
  oOwned.push_back(stabilization_.get());
}

void KELFeaGeneralContactImpl::ClearLinks() {
  KELFeaFeatureImpl::ClearLinks();
  // Dropping the list releases the assignments without detaching them one by one, as
  // RemoveContactPropertyAssignment does for a single one.
  assignments_.Clear();
  stabilization_.reset();
}
