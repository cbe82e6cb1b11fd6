// The proximity search as both contact searches of this library run it: the phase-start mark,
// the engine with its sixteen arguments, and the linking of a candidate's supports. Nothing here
// reports: the callers report in their own name.
#pragma once

#include "KELFeaContactManager.h"
#include "KELFeaDiagnostics.h"
#include "KELFeaModelContacts.h"
#include "KELFeaModelProduct.h"

namespace kelfea_search {
// Largest gap, in metres, at which two surfaces count as touching; the engine converts it into
// the model's length unit.
constexpr double kClearance = 0.001;
// Smallest angle, in radians, between the outward normals of two facing surfaces.
constexpr double kMinFacingAngle = 2.2;

inline void MarkSearchStart() {
  KELFeaResourceMonitor::Instance()->Mark(ZUMString("ContactSearch_SearchContacts-Start"));
  ZUMTrace* timer = KELFeaTraceManager::_Timer;
  if (timer != nullptr && timer->IsActive()) {
    timer->TraPrint("Timer START :: %s, phase %s\n", "ContactSearch", "SearchContacts");
  }
}

// Owns the engine for one search: released on every path out of the caller.
class Engine {
 public:
  Engine() : engine_(new KELFeaContactManager()) {}
  ~Engine() { engine_->Release(); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  KELFeaContactManager* operator->() const { return engine_; }

 private:
  KELFeaContactManager* engine_;
};

inline HRESULT Search(Engine& iEngine, ZUMIPLMNavOccurrence_var& ispOcc,
                      const KELIFeaFEMRepManager_var& ispRootFEMRepManager,
                      const ZUMListValKELIFeaPrdOccurrence_var& iOccurrences,
                      const ZUMListValKELIFeaMeshPart_var& iMeshParts) {
  ZUMListValKELIFeaMeshPart_var noMeshParts;
  ZUMListPtrZUMIPLMNavOccurrence noOccurrences(0);
  ZUMFmtListOfPath searchedSupports(0);
  return iEngine->SearchContacts(ispOcc, ZUMIFmtRepManager_var(ispRootFEMRepManager), kClearance, 1,
                                 iOccurrences, iMeshParts, noMeshParts, noOccurrences,
                                 searchedSupports, 1, nullptr, nullptr, nullptr, nullptr, 0,
                                 kMinFacingAngle);
}

// Links the objects that the paths designate to one side of a contact under "MainSupport", in
// list order; each link's code becomes ioStatus. A path that designates nothing is passed over.
// Answers false at a null entry, which the caller reports as "curPath".
inline bool LinkSupports(const ZUMFmtListOfPath& iPaths, ZUMISimLinkAccess_var& ispAccess,
                         HRESULT& ioStatus) {
  const ZUMUnicodeString role("MainSupport");
  for (int k = 1; k <= iPaths.Size(); ++k) {
    ZUMFmtPath* curPath = iPaths[k];
    if (curPath == nullptr)
      return false;
    ZUMBaseUnknown* target = curPath->GetTargetObject(0);
    if (target == nullptr)
      continue;
    ZUMBaseUnknown_var spTarget(target);
    target->Release();
    ioStatus = ispAccess->AddLinkedObject(spTarget, role, 0);
  }
  return true;
}
}  // namespace kelfea_search
