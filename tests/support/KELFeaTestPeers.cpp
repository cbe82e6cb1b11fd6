// The names in an explicit instantiation are not access-checked, so instantiating Expose with a
// private member's address is allowed; the friend function it defines hands that address to the
// peers below. Each instantiation must appear once in a program, hence this one source file.
#include "KELFeaTestPeers.h"

namespace {
// Member is a template argument, so the address is fixed at compile time and no object of Expose
// is ever made. Tag::Type has to match the member's declared type exactly: when a signature
// changes in the library, the matching instantiation below stops compiling until its type is
// changed too.
template <class Tag, typename Tag::Type Member>
struct Expose {
  // Instantiating the class template defines this function at namespace scope, one overload per
  // tag type. The parameter carries no data; it just selects the overload.
  friend typename Tag::Type Private(Tag) { return Member; }
};

// One tag per private member: its type, and the declaration that makes Private(tag) findable.
#define KELFEA_PRIVATE_MEMBER(Tag, MemberType, Member) \
  struct Tag {                                         \
    using Type = MemberType;                           \
    friend Type Private(Tag);                          \
  };                                                   \
  template struct Expose<Tag, &Member>

using S = KELFeaSequenceStepServices;
using Agent = KELFeaGeneralContactToTempSurfaceContactAgent;

// Static member functions have ordinary function pointer types, hence (*) and not a pointer to
// member. The macro leaves off the last semicolon, which each use supplies.
KELFEA_PRIVATE_MEMBER(SwapStepToTag, HRESULT (*)(ZUMISimSequence_var&, const ZUMString&),
                      S::SwapStepTo);
// The commas of the parameter list stand inside parentheses, so the preprocessor still counts
// three macro arguments. A type with a bare comma would need an alias first.
KELFEA_PRIVATE_MEMBER(OrganizeResourcesTag,
                      HRESULT (*)(const ZUMISimSequence_var&, const ZUMString&,
                                  ZUMListValZUMISpecObject_var&, unsigned char&, unsigned char&),
                      S::OrganizeResources);
KELFEA_PRIVATE_MEMBER(ProcessResourcesToSwapTag,
                      HRESULT (*)(const ZUMISimSequence_var&, ZUMISimFeatureModelFactory_var&,
                                  ZUMISpecObject_var, ZUMISpecObject_var,
                                  ZUMListValZUMBaseUnknown_var, const ZUMString&),
                      S::ProcessResourcesToSwap);
KELFEA_PRIVATE_MEMBER(DeleteResourcesTag,
                      HRESULT (*)(const ZUMISimSequence_var&, ZUMListValZUMISpecObject_var),
                      S::DeleteResources);
KELFEA_PRIVATE_MEMBER(GetFeaScenariosTag,
                      HRESULT (*)(ZUMISimSequence_var&, ZUMListValKELIFeaScenario_var&),
                      S::GetFeaScenarios);
KELFEA_PRIVATE_MEMBER(GetLastFeaCmSequenceTag,
                      HRESULT (*)(ZUMISimSequence_var&, KELIFeaCmSequence_var&),
                      S::GetLastFeaCmSequence);
KELFEA_PRIVATE_MEMBER(StoreGeneralContactPropertyTag, HRESULT (*)(ZUMISpecObject_var&),
                      S::StoreGeneralContactProperty);
KELFEA_PRIVATE_MEMBER(GetStoredGeneralContactPropertyTag,
                      HRESULT (*)(ZUMISimSequence_var&, ZUMISpecObject_var&),
                      S::GetStoredGeneralContactProperty);
// Clean and the map builder below are non-static, so their types are pointers to members of Agent
// and need an object when called.
KELFEA_PRIVATE_MEMBER(CleanTag, HRESULT (Agent::*)(), Agent::Clean);
KELFEA_PRIVATE_MEMBER(BuildContactPathListMapTag,
                      int (Agent::*)(const ZUMListValZUMBaseUnknown_var&,
                                     KELFeaContactPathListMap&),
                      Agent::BuildContactPathListMap);
#undef KELFEA_PRIVATE_MEMBER
}  // namespace

// Each peer function makes a tag, gets the pointer from the overload of Private that takes this
// tag, and calls through it. The friend is found by argument-dependent lookup through the tag
// type, so the call needs no qualification. Codes and reference outputs pass through unchanged.
HRESULT KELFeaSequenceStepServicesTestPeer::SwapStepTo(ZUMISimSequence_var& s, const ZUMString& t) {
  return Private(SwapStepToTag{})(s, t);
}
HRESULT KELFeaSequenceStepServicesTestPeer::OrganizeResources(const ZUMISimSequence_var& s,
                                                              const ZUMString& t,
                                                              ZUMListValZUMISpecObject_var& l,
                                                              unsigned char& gc,
                                                              unsigned char& ss) {
  return Private(OrganizeResourcesTag{})(s, t, l, gc, ss);
}
// The two objects and the list are taken by value as in the private service, while the factory
// stays a non-const reference that the service may set.
HRESULT KELFeaSequenceStepServicesTestPeer::ProcessResourcesToSwap(
    const ZUMISimSequence_var& s, ZUMISimFeatureModelFactory_var& f, ZUMISpecObject_var o,
    ZUMISpecObject_var n, ZUMListValZUMBaseUnknown_var l, const ZUMString& t) {
  return Private(ProcessResourcesToSwapTag{})(s, f, o, n, l, t);
}
HRESULT KELFeaSequenceStepServicesTestPeer::DeleteResources(const ZUMISimSequence_var& s,
                                                            ZUMListValZUMISpecObject_var l) {
  return Private(DeleteResourcesTag{})(s, l);
}
HRESULT KELFeaSequenceStepServicesTestPeer::GetFeaScenarios(ZUMISimSequence_var& s,
                                                            ZUMListValKELIFeaScenario_var& l) {
  return Private(GetFeaScenariosTag{})(s, l);
}
HRESULT KELFeaSequenceStepServicesTestPeer::GetLastFeaCmSequence(ZUMISimSequence_var& s,
                                                                 KELIFeaCmSequence_var& c) {
  return Private(GetLastFeaCmSequenceTag{})(s, c);
}
HRESULT KELFeaSequenceStepServicesTestPeer::StoreGeneralContactProperty(ZUMISpecObject_var& gc) {
  return Private(StoreGeneralContactPropertyTag{})(gc);
}
HRESULT KELFeaSequenceStepServicesTestPeer::GetStoredGeneralContactProperty(ZUMISimSequence_var& s,
                                                                            ZUMISpecObject_var& p) {
  return Private(GetStoredGeneralContactPropertyTag{})(s, p);
}

// The outer parentheses are needed: a call binds tighter than .*, so without them the compiler
// would try to call the pointer itself.
HRESULT KELFeaAgentTestPeer::Clean(Agent& a) {
  return (a.*Private(CleanTag{}))();
}
// Returns the service's int as it is; the map belongs to the caller and is filled through the
// reference.
int KELFeaAgentTestPeer::BuildMap(Agent& a, const ZUMListValZUMBaseUnknown_var& c,
                                  KELFeaContactPathListMap& m) {
  return (a.*Private(BuildContactPathListMapTag{}))(c, m);
}
