// Access to the library's private services for the tests and the benchmarks.
//
// The installed headers name no test class as a friend, so that no code outside the library can
// reach these services by declaring one. The peers get at them in KELFeaTestPeers.cpp instead,
// and only the test and benchmark programs compile that file.
#pragma once

#include "KELFeaGeneralContactToTempSurfaceContactAgent.h"
#include "KELFeaSequenceStepServices.h"

class KELFeaSequenceStepServicesTestPeer {
 public:
  static HRESULT SwapStepTo(ZUMISimSequence_var& s, const ZUMString& t);
  static HRESULT OrganizeResources(const ZUMISimSequence_var& s, const ZUMString& t,
                                   ZUMListValZUMISpecObject_var& l, unsigned char& gc,
                                   unsigned char& ss);
  static HRESULT ProcessResourcesToSwap(const ZUMISimSequence_var& s,
                                        ZUMISimFeatureModelFactory_var& f, ZUMISpecObject_var o,
                                        ZUMISpecObject_var n, ZUMListValZUMBaseUnknown_var l,
                                        const ZUMString& t);
  static HRESULT DeleteResources(const ZUMISimSequence_var& s, ZUMListValZUMISpecObject_var l);
  static HRESULT GetFeaScenarios(ZUMISimSequence_var& s, ZUMListValKELIFeaScenario_var& l);
  static HRESULT GetLastFeaCmSequence(ZUMISimSequence_var& s, KELIFeaCmSequence_var& c);
  static HRESULT StoreGeneralContactProperty(ZUMISpecObject_var& gc);
  static HRESULT GetStoredGeneralContactProperty(ZUMISimSequence_var& s, ZUMISpecObject_var& p);
};

class KELFeaAgentTestPeer {
 public:
  using Agent = KELFeaGeneralContactToTempSurfaceContactAgent;
  static HRESULT Clean(Agent& a);
  static int BuildMap(Agent& a, const ZUMListValZUMBaseUnknown_var& c, KELFeaContactPathListMap& m);
};
