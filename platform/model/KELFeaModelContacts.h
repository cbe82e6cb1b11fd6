// Contact features, their link accesses, interaction properties and assignments.
#pragma once

#include "KELFeaModelBase.h"

// These identifiers name the interfaces in queries. KELFeaFaultPlan::Hide can make a query for one
// of them answer no, so callers have to handle that answer.
ZUM_DECLARE_IID(ZUMISimObjectInContext)
ZUM_DECLARE_IID(ZUMISimLinkAccess)
ZUM_DECLARE_IID(KELIMpaTangentialBehavior)
ZUM_DECLARE_IID(KELIMpaNormalBehavior)
ZUM_DECLARE_IID(KELIMpaSurfaceBasedContactProperty)
ZUM_DECLARE_IID(KELIMpaSurfaceBasedContactPropertyProtected)
ZUM_DECLARE_IID(KELIMpaSurfaceBasedContact)
ZUM_DECLARE_IID(KELIMpaContactPropertyAssignment)
ZUM_DECLARE_IID(KELIMpaContactStabilization)
ZUM_DECLARE_IID(KELIMpaContactStabilizationAssignment)
ZUM_DECLARE_IID(KELIMpaGeneralContact)

// An object linked to a feature, seen in the context of that link.
class KELFEA_PLATFORM_EXPORT ZUMISimObjectInContext : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(ZUMISimObjectInContext)
 public:
  // The object it stands for.
  virtual HRESULT GetObject(ZUMBaseUnknown_var& oObject) = 0;
  // Returned by value, so unlike GetObject it has no HRESULT through which to report a failure.
  virtual ZUMUnicodeString GetRole() = 0;
};
ZUM_DECLARE_VAR(ZUMISimObjectInContext)
ZUM_DECLARE_LIST(ZUMISimObjectInContext)

// One side of a contact: the objects it links, each under a role.
class KELFEA_PLATFORM_EXPORT ZUMISimLinkAccess : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(ZUMISimLinkAccess)
 public:
  // Fills oObjects with the objects linked under iRole, in linking order.
  virtual HRESULT ListLinkedObjects(ZUMListValZUMISimObjectInContext_var& oObjects,
                                    const ZUMUnicodeString& iRole) = 0;
  // The role is the key ListLinkedObjects selects by, so an object has to be listed under the role
  // it was added with, such as "MainSupport" for the surfaces the builder links.
  virtual HRESULT AddLinkedObject(const ZUMBaseUnknown_var& iObject, const ZUMUnicodeString& iRole,
                                  int iMode) = 0;
};
ZUM_DECLARE_VAR(ZUMISimLinkAccess)

class KELFEA_PLATFORM_EXPORT KELIMpaTangentialBehavior : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIMpaTangentialBehavior)
 public:
  virtual HRESULT GetFrictionCoefficient(double& oFriction) = 0;
  virtual HRESULT SetFrictionCoefficient(double iFriction) = 0;
};
ZUM_DECLARE_VAR(KELIMpaTangentialBehavior)

class KELFEA_PLATFORM_EXPORT KELIMpaNormalBehavior : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIMpaNormalBehavior)
 public:
  // The underlying type is fixed and each value is spelled out, so inserting or reordering names
  // leaves the other numbers alone: Penalty stays 3.
  enum EnforcementType : int32_t {
    Default = 0,
    Direct = 1,
    AugmentedLagrange = 2,
    Penalty = 3,
    LinearPenalty = 4
  };
  virtual HRESULT GetEnforcementType(EnforcementType& oType) = 0;
  virtual HRESULT SetEnforcementType(EnforcementType iType) = 0;
};
ZUM_DECLARE_VAR(KELIMpaNormalBehavior)

// An interaction property (read side).
class KELFEA_PLATFORM_EXPORT KELIMpaSurfaceBasedContactProperty : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIMpaSurfaceBasedContactProperty)
 public:
  // This side shows only the flags. The friction coefficient and enforcement type are reached
  // through KELIMpaSurfaceBasedContactPropertyProtected, which a caller has to query for.
  virtual HRESULT GetTangentialBehaviorFlag(unsigned char& oFlag) = 0;
  virtual HRESULT GetNormalBehaviorFlag(unsigned char& oFlag) = 0;
};
ZUM_DECLARE_VAR(KELIMpaSurfaceBasedContactProperty)

// An interaction property (write side).
class KELFEA_PLATFORM_EXPORT KELIMpaSurfaceBasedContactPropertyProtected : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIMpaSurfaceBasedContactPropertyProtected)
 public:
  virtual HRESULT SetTangentialBehaviorFlag(unsigned char iFlag) = 0;
  // The behavior object has no setter here; friction is changed by calling SetFrictionCoefficient
  // on the object received.
  virtual HRESULT GetTangentialBehavior(KELIMpaTangentialBehavior_var& oBehavior) = 0;
  virtual HRESULT SetNormalBehaviorFlag(unsigned char iFlag) = 0;
  virtual HRESULT GetNormalBehavior(KELIMpaNormalBehavior_var& oBehavior) = 0;
};
ZUM_DECLARE_VAR(KELIMpaSurfaceBasedContactPropertyProtected)

// A contact between surfaces: a surface-to-surface interaction.
class KELFEA_PLATFORM_EXPORT KELIMpaSurfaceBasedContact : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIMpaSurfaceBasedContact)
 public:
  // Bonding has no setter, unlike small sliding: it is chosen when KELFeaModelBuilder::Interaction
  // makes the interaction, through iBonded.
  virtual HRESULT GetBondedFlag(unsigned char& oFlag) = 0;
  virtual HRESULT GetSmallSlidingFlag(unsigned char& oFlag) = 0;
  virtual HRESULT SetSmallSlidingFlag(unsigned char iFlag) = 0;
  // Both sides share one access type, so the compiler cannot notice when the master and slave
  // calls are mixed up.
  virtual HRESULT GetMasterLinkAccess(ZUMISimLinkAccess_var& oAccess) = 0;
  virtual HRESULT GetSlaveLinkAccess(ZUMISimLinkAccess_var& oAccess) = 0;
  // Takes the read-side interface, while the builder returns properties as ZUMISpecObject_var, so
  // the caller converts first and tests the result for null.
  virtual HRESULT SetInteractionProperty(
      const KELIMpaSurfaceBasedContactProperty_var& iProperty) = 0;
  virtual HRESULT GetInteractionProperty(KELIMpaSurfaceBasedContactProperty_var& oProperty) = 0;
};
ZUM_DECLARE_VAR(KELIMpaSurfaceBasedContact)

// Assigns an interaction property to a general contact.
class KELFEA_PLATFORM_EXPORT KELIMpaContactPropertyAssignment : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIMpaContactPropertyAssignment)
 public:
  virtual HRESULT GetContactProperty(KELIMpaSurfaceBasedContactProperty_var& oProperty) = 0;
  virtual HRESULT SetContactProperty(const KELIMpaSurfaceBasedContactProperty_var& iProperty) = 0;
};
ZUM_DECLARE_VAR(KELIMpaContactPropertyAssignment)

class KELFEA_PLATFORM_EXPORT KELIMpaContactStabilization : public ZUMBaseUnknown {
  // Declares no methods of its own; the type and its identifier are what tell a stabilization from
  // other objects.
  ZUM_INTERFACE_IID(KELIMpaContactStabilization)
};
ZUM_DECLARE_VAR(KELIMpaContactStabilization)

class KELFEA_PLATFORM_EXPORT KELIMpaContactStabilizationAssignment : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIMpaContactStabilizationAssignment)
 public:
  // Having an assignment does not mean the contact is stabilized: with iStabilized false the
  // builder makes a contact whose assignment holds no stabilization.
  virtual HRESULT GetContactStabilization(KELIMpaContactStabilization_var& oStabilization) = 0;
  virtual HRESULT SetContactStabilization(
      const KELIMpaContactStabilization_var& iStabilization) = 0;
};
ZUM_DECLARE_VAR(KELIMpaContactStabilizationAssignment)

// A general contact: property assignments and a stabilization assignment.
class KELFEA_PLATFORM_EXPORT KELIMpaGeneralContact : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIMpaGeneralContact)
 public:
  // No property is passed in, so it is set afterwards with SetContactProperty on oAssignment; two
  // properties take two create and two set calls.
  virtual HRESULT CreateContactPropertyAssignment(
      KELIMpaContactPropertyAssignment_var& oAssignment) = 0;
  // Entries are typed ZUMBaseUnknown, so each is converted to KELIMpaContactPropertyAssignment and
  // tested for null before use. Indices run from 1 to Size().
  virtual HRESULT ListContactPropertyAssignments(ZUMListValZUMBaseUnknown_var& oAssignments) = 0;
  // Takes the assignment, not a property or a position: to drop a given property, first find its
  // assignment by calling GetContactProperty on the listed ones.
  virtual HRESULT RemoveContactPropertyAssignment(
      const KELIMpaContactPropertyAssignment_var& iAssignment) = 0;
  // This interface has no call to create or remove the stabilization assignment, so a change goes
  // through SetContactStabilization on the one obtained here.
  virtual HRESULT GetContactStabilizationAssignment(
      KELIMpaContactStabilizationAssignment_var& oAssignment) = 0;
};
ZUM_DECLARE_VAR(KELIMpaGeneralContact)
