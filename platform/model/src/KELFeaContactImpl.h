// Contact features (surface-to-surface interactions, general contacts, contact stabilizations),
// interaction properties with their behaviours, link accesses and assignments. Private to the
// platform.
#pragma once

#include <string>
#include <vector>

#include "KELFeaResourceImpl.h"

// Models contact between surfaces: pairs with a master and a slave side, properties that hold
// friction and normal behaviour, and general contacts that assign properties and stabilizations.
// An interaction reaches its linked objects in two steps, through one link access per side and
// then one context per link, which pairs an object with its role. Sub-objects such as link
// accesses and behaviours point back to their owner with a raw pointer, while contacts refer to
// properties and stabilizations through counted references. When a feature leaves the document,
// Detach gathers sub-objects through CollectOwned, marks each one detached, and only then calls
// ClearLinks on them.
class KELFeaInteractionPropertyImpl;
class KELFeaStabilizationImpl;

// One linked object, seen under the role it was linked with.
class KELFeaObjectInContextImpl final : public KELFeaModelObject, public ZUMISimObjectInContext {
 public:
  KELFeaObjectInContextImpl(KELFeaDocument& iDocument, ZUMBaseUnknown_var iObject,
                            std::string iRole);
  ZUM_COMPONENT_METHODS

  HRESULT GetObject(ZUMBaseUnknown_var& oObject) override;
  ZUMUnicodeString GetRole() override;

  // Reads the member directly, without Consult, so a lookup made this way neither counts as a call
  // in the fault plan nor triggers a planned fault.
  const std::string& Role() const noexcept { return role_; }
  // False once the linked object is a model object that left its document.
  bool Live() const;

  void ClearLinks() override;

 protected:
  // Protected, so outside code can neither delete the object nor place it on the stack. The base
  // destructor withdraws it from the document if it is still enrolled there.
  ~KELFeaObjectInContextImpl() override;
  void* Cast(const IID& iid) override;

 private:
  // Holding the object does not keep it in its document: Detach leaves objects held elsewhere
  // valid but detached. A non-null pointer is therefore no proof that the link still counts, which
  // is why Live exists.
  ZUMBaseUnknown_var object_;
  std::string role_;
};

// One side of a contact: the objects linked to it, in linking order.
class KELFeaLinkAccessImpl final : public KELFeaModelObject, public ZUMISimLinkAccess {
 public:
  KELFeaLinkAccessImpl(KELFeaDocument& iDocument, KELFeaFeatureImpl* iOwner, std::string iSide);
  ZUM_COMPONENT_METHODS

  HRESULT ListLinkedObjects(ZUMListValZUMISimObjectInContext_var& oObjects,
                            const ZUMUnicodeString& iRole) override;
  HRESULT AddLinkedObject(const ZUMBaseUnknown_var& iObject, const ZUMUnicodeString& iRole,
                          int iMode) override;

  std::string Label() const override;
  void Link(const ZUMBaseUnknown_var& iObject, const std::string& iRole);
  // "AddLinkedObject CONTACT SIDE OBJECT ROLE".
  std::string LinkEntry(ZUMBaseUnknown* iObject, const std::string& iRole) const;

  // Detach has already set this object's document to null when it calls this, so the body cannot
  // rely on the document. Null entries, and objects that have already left, are skipped by the
  // caller.
  void CollectOwned(std::vector<KELFeaModelObject*>& oOwned) override;
  // Runs after the whole group has been detached, while Detach still holds a reference to each
  // member. Dropping a link here therefore cannot destroy an object that the pass has yet to
  // visit.
  void ClearLinks() override;

 protected:
  ~KELFeaLinkAccessImpl() override;
  void* Cast(const IID& iid) override;

 private:
  // Raw because the owner already holds this access through a KELFeaRef; a counted pointer back
  // would form a cycle and neither would be freed. It does not keep the owner alive.
  KELFeaFeatureImpl* owner_;
  // The word after the contact's name in a journal entry: in "AddLinkedObject I-1 master Plate/Top
  // MainSupport" the contact is I-1, the side is master and the role is MainSupport.
  std::string side_;
  std::vector<KELFeaRef<KELFeaObjectInContextImpl>> links_;
};

class KELFeaInteractionImpl final : public KELFeaFeatureImpl, public KELIMpaSurfaceBasedContact {
 public:
  KELFeaInteractionImpl(KELFeaDocument& iDocument, KELFeaCmSequenceImpl* iCmSequence,
                        std::string iType, std::string iName);
  ZUM_COMPONENT_METHODS

  HRESULT GetBondedFlag(unsigned char& oFlag) override;
  HRESULT GetSmallSlidingFlag(unsigned char& oFlag) override;
  HRESULT SetSmallSlidingFlag(unsigned char iFlag) override;
  HRESULT GetMasterLinkAccess(ZUMISimLinkAccess_var& oAccess) override;
  HRESULT GetSlaveLinkAccess(ZUMISimLinkAccess_var& oAccess) override;
  HRESULT SetInteractionProperty(const KELIMpaSurfaceBasedContactProperty_var& iProperty) override;
  HRESULT GetInteractionProperty(KELIMpaSurfaceBasedContactProperty_var& oProperty) override;

  // Borrowed pointer: no reference is added, unlike ProvideSimulationObject, which calls AddRef on
  // what it returns. A caller that keeps it needs its own reference.
  KELFeaLinkAccessImpl* Master() const noexcept { return master_.get(); }
  KELFeaLinkAccessImpl* Slave() const noexcept { return slave_.get(); }
  // Stores the flag with no gate and no journal entry. Any non-zero value becomes TRUE, so 2 is
  // stored as TRUE and later comparisons with TRUE hold.
  void AssignBonded(unsigned char iFlag) noexcept { bonded_ = iFlag != 0 ? TRUE : FALSE; }
  void AssignSmallSliding(unsigned char iFlag) noexcept {
    smallSliding_ = iFlag != 0 ? TRUE : FALSE;
  }

  // Whatever is appended here leaves the document together with the interaction. The property is a
  // feature in its own right, so appending it would also detach it for other contacts that use it.
  void CollectOwned(std::vector<KELFeaModelObject*>& oOwned) override;
  void ClearLinks() override;

 protected:
  ~KELFeaInteractionImpl() override;
  void* Cast(const IID& iid) override;

 private:
  unsigned char bonded_ = FALSE;
  unsigned char smallSliding_ = FALSE;
  KELFeaRef<KELFeaLinkAccessImpl> master_;
  KELFeaRef<KELFeaLinkAccessImpl> slave_;
  KELFeaRef<KELFeaInteractionPropertyImpl> property_;
};

class KELFeaTangentialBehaviorImpl final : public KELFeaModelObject,
                                           public KELIMpaTangentialBehavior {
 public:
  KELFeaTangentialBehaviorImpl(KELFeaDocument& iDocument, KELFeaModelObject* iOwner);
  ZUM_COMPONENT_METHODS

  HRESULT GetFrictionCoefficient(double& oFriction) override;
  HRESULT SetFrictionCoefficient(double iFriction) override;

  // The journal names the property rather than the behaviour, as in "SetFrictionCoefficient Prop-1
  // 0.1", although the behaviour is enrolled under an id of its own.
  std::string Label() const override;
  void AssignFriction(double iFriction) noexcept { friction_ = iFriction; }
  void ClearLinks() override;

 protected:
  ~KELFeaTangentialBehaviorImpl() override;
  void* Cast(const IID& iid) override;

 private:
  KELFeaModelObject* owner_;
  double friction_ = 0.0;
};

class KELFeaNormalBehaviorImpl final : public KELFeaModelObject, public KELIMpaNormalBehavior {
 public:
  KELFeaNormalBehaviorImpl(KELFeaDocument& iDocument, KELFeaModelObject* iOwner);
  ZUM_COMPONENT_METHODS

  HRESULT GetEnforcementType(EnforcementType& oType) override;
  HRESULT SetEnforcementType(EnforcementType iType) override;

  std::string Label() const override;
  void ClearLinks() override;

 protected:
  ~KELFeaNormalBehaviorImpl() override;
  void* Cast(const IID& iid) override;

 private:
  KELFeaModelObject* owner_;
  EnforcementType type_ = Default;
};

// An interaction property; its tangential and normal behaviour objects exist from the start.
class KELFeaInteractionPropertyImpl final : public KELFeaFeatureImpl,
                                            public KELIMpaSurfaceBasedContactProperty,
                                            public KELIMpaSurfaceBasedContactPropertyProtected {
 public:
  // Each model object takes the next id as it is constructed, the feature before its behaviours.
  // If the next id is 12, the property becomes obj-12 and its two behaviours take 13 and 14.
  KELFeaInteractionPropertyImpl(KELFeaDocument& iDocument, KELFeaCmSequenceImpl* iCmSequence,
                                std::string iType, std::string iName);
  ZUM_COMPONENT_METHODS

  HRESULT GetTangentialBehaviorFlag(unsigned char& oFlag) override;
  HRESULT GetNormalBehaviorFlag(unsigned char& oFlag) override;
  HRESULT SetTangentialBehaviorFlag(unsigned char iFlag) override;
  HRESULT GetTangentialBehavior(KELIMpaTangentialBehavior_var& oBehavior) override;
  HRESULT SetNormalBehaviorFlag(unsigned char iFlag) override;
  HRESULT GetNormalBehavior(KELIMpaNormalBehavior_var& oBehavior) override;

  // A non-null result does not mean that tangential behaviour is switched on; the flag records
  // that separately.
  KELFeaTangentialBehaviorImpl* Tangential() const noexcept { return tangential_.get(); }
  void AssignTangentialFlag(unsigned char iFlag) noexcept {
    tangentialFlag_ = iFlag != 0 ? TRUE : FALSE;
  }

  void CollectOwned(std::vector<KELFeaModelObject*>& oOwned) override;
  void ClearLinks() override;

 protected:
  ~KELFeaInteractionPropertyImpl() override;
  // With several interface bases, the address returned must be that of the matching base. Answers
  // reports an interface as supported only if the fault plan does not hide it and this returns
  // non-null.
  void* Cast(const IID& iid) override;

 private:
  unsigned char tangentialFlag_ = FALSE;
  unsigned char normalFlag_ = FALSE;
  KELFeaRef<KELFeaTangentialBehaviorImpl> tangential_;
  KELFeaRef<KELFeaNormalBehaviorImpl> normal_;
};

// Adds no state to the feature base; its distinct type is what KELFeaStabilizationOf looks for.
class KELFeaStabilizationImpl final : public KELFeaFeatureImpl, public KELIMpaContactStabilization {
 public:
  KELFeaStabilizationImpl(KELFeaDocument& iDocument, KELFeaCmSequenceImpl* iCmSequence,
                          std::string iType, std::string iName);
  ZUM_COMPONENT_METHODS

 protected:
  ~KELFeaStabilizationImpl() override;
  void* Cast(const IID& iid) override;
};

class KELFeaPropertyAssignmentImpl final : public KELFeaModelObject,
                                           public KELIMpaContactPropertyAssignment {
 public:
  KELFeaPropertyAssignmentImpl(KELFeaDocument& iDocument, KELFeaFeatureImpl* iOwner);
  ZUM_COMPONENT_METHODS

  HRESULT GetContactProperty(KELIMpaSurfaceBasedContactProperty_var& oProperty) override;
  HRESULT SetContactProperty(const KELIMpaSurfaceBasedContactProperty_var& iProperty) override;

  // "CONTACT.assignment-ID".
  std::string Label() const override;
  void Assign(KELFeaInteractionPropertyImpl* iProperty);
  void ClearLinks() override;

 protected:
  ~KELFeaPropertyAssignmentImpl() override;
  void* Cast(const IID& iid) override;

 private:
  KELFeaFeatureImpl* owner_;
  // Keeps the property object alive even after it has been removed from the document, so a set
  // reference may lead to a detached property.
  KELFeaRef<KELFeaInteractionPropertyImpl> property_;
};

class KELFeaStabilizationAssignmentImpl final : public KELFeaModelObject,
                                                public KELIMpaContactStabilizationAssignment {
 public:
  KELFeaStabilizationAssignmentImpl(KELFeaDocument& iDocument, KELFeaFeatureImpl* iOwner);
  ZUM_COMPONENT_METHODS

  HRESULT GetContactStabilization(KELIMpaContactStabilization_var& oStabilization) override;
  HRESULT SetContactStabilization(const KELIMpaContactStabilization_var& iStabilization) override;

  // "CONTACT.stabilization".
  std::string Label() const override;
  void Assign(KELFeaStabilizationImpl* iStabilization);
  void ClearLinks() override;

 protected:
  ~KELFeaStabilizationAssignmentImpl() override;
  void* Cast(const IID& iid) override;

 private:
  KELFeaFeatureImpl* owner_;
  KELFeaRef<KELFeaStabilizationImpl> stabilization_;
};

// A general contact: its property assignments and its one stabilization assignment.
class KELFeaGeneralContactImpl final : public KELFeaFeatureImpl, public KELIMpaGeneralContact {
 public:
  KELFeaGeneralContactImpl(KELFeaDocument& iDocument, KELFeaCmSequenceImpl* iCmSequence,
                           std::string iType, std::string iName);
  ZUM_COMPONENT_METHODS

  HRESULT CreateContactPropertyAssignment(
      KELIMpaContactPropertyAssignment_var& oAssignment) override;
  HRESULT ListContactPropertyAssignments(ZUMListValZUMBaseUnknown_var& oAssignments) override;
  HRESULT RemoveContactPropertyAssignment(
      const KELIMpaContactPropertyAssignment_var& iAssignment) override;
  HRESULT GetContactStabilizationAssignment(
      KELIMpaContactStabilizationAssignment_var& oAssignment) override;

  // Returns a plain pointer, so a caller that needs the assignment beyond its removal must take a
  // reference.
  KELFeaPropertyAssignmentImpl* NewAssignment();
  KELFeaStabilizationAssignmentImpl* StabilizationAssignment() const noexcept {
    return stabilization_.get();
  }

  void CollectOwned(std::vector<KELFeaModelObject*>& oOwned) override;
  void ClearLinks() override;

 protected:
  ~KELFeaGeneralContactImpl() override;
  void* Cast(const IID& iid) override;

 private:
  KELFeaIndexedList<KELFeaPropertyAssignmentImpl> assignments_;
  // The assignment is part of this contact, whereas the stabilization it refers to is a separate
  // feature.
  KELFeaRef<KELFeaStabilizationAssignmentImpl> stabilization_;
};

// The property or stabilization of this document behind an interface pointer, or null.
KELFeaInteractionPropertyImpl* KELFeaPropertyOf(KELFeaDocument* iDocument,
                                                const KELIMpaSurfaceBasedContactProperty_var& iP);
// Null can mean an empty pointer, a foreign implementation, or an object that is detached or in
// another document. A caller that treats empty input as a request to clear must test the pointer
// first, as SetCurrentSequence does for sequences.
KELFeaStabilizationImpl* KELFeaStabilizationOf(KELFeaDocument* iDocument,
                                               const KELIMpaContactStabilization_var& iS);
