// The contact search engine: finds pairs of surfaces of different parts that touch, and the pair
// services that tell which pairs existing contacts already join.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "KELFeaModelProduct.h"
#include "KELFeaModelSearch.h"
#include "ZUMComponent.h"
#include "ZUMFmtPath.h"

// One pair found by the search: master-side and slave-side supports.
class KELFEA_PLATFORM_EXPORT KELFeaInteractionCandidate {
 public:
  KELFeaInteractionCandidate() = default;
  virtual ~KELFeaInteractionCandidate();
  KELFeaInteractionCandidate(const KELFeaInteractionCandidate&) = delete;
  KELFeaInteractionCandidate& operator=(const KELFeaInteractionCandidate&) = delete;

  // Fill the (empty) list with new paths to the supports of each side.
  HRESULT GetMasterSupports(ZUMFmtListOfPath& oPaths);
  HRESULT GetSlaveSupports(ZUMFmtListOfPath& oPaths);

  // Set up by the engine. A null entry stands for a null path entry, an empty path for a path
  // that designates nothing.
  std::vector<ZUMFmtPath_var> master;
  std::vector<ZUMFmtPath_var> slave;
  double gap = 0.0;   // smallest distance between the two sides (geometric search)
  double area = 0.0;  // common area of the two sides (geometric search, KELFeaSurfacePairFound)
};

// The surfaces of a product that a geometric search takes part in, in the order the search gets
// them: parts in list order (told apart by identity), their surfaces in list order, each surface
// once (under the first part that lists it), only surfaces with a usable mesh (whole finite
// coordinate triples, at least one triangle, every index naming a vertex). Entry k of each
// vector belongs to the k-th surface; parts holds the number of its part from 0.
struct KELFeaSearchSurfaces {
  std::vector<KELIFeaSurface_var> surfaces;
  std::vector<KELIFeaPart_var> owners;
  std::vector<int> parts;
  std::vector<std::unique_ptr<KELFeaTriangleMesh>> meshes;
};

// Appends the searched surfaces of the product (nothing for a null product or when its parts
// cannot be listed). SearchContacts searches exactly these.
KELFEA_PLATFORM_EXPORT void KELFeaCollectSearchSurfaces(const KELIFeaProduct_var& ispProduct,
                                                        KELFeaSearchSurfaces& oSearched);

using KELFeaSearchNotifyText = HRESULT (ZUMBaseUnknown::*)(ZUMUnicodeString&);
using KELFeaSearchNotifyCount = HRESULT (ZUMBaseUnknown::*)(int32_t);
using KELFeaSearchNotifyFlag = HRESULT (ZUMBaseUnknown::*)(unsigned char&);

class KELFEA_PLATFORM_EXPORT KELFeaContactManager : public ZUMComponentCore, public ZUMBaseUnknown {
 public:
  ZUM_COMPONENT_METHODS
  KELFeaContactManager();

  // iClearance is in metres and converted into the product's length unit (KELIFeaLengthUnit;
  // metres when it states none); iMinFacingAngle is in radians.
  HRESULT SearchContacts(ZUMIPLMNavOccurrence_var& iOccurrence, ZUMIFmtRepManager_var iRepManager,
                         double iClearance, unsigned char iSearchAllParts,
                         const ZUMListValKELIFeaPrdOccurrence_var& iOccurrences,
                         const ZUMListValKELIFeaMeshPart_var& iMeshParts,
                         const ZUMListValKELIFeaMeshPart_var& iExcludedMeshParts,
                         const ZUMListPtrZUMIPLMNavOccurrence& iExcludedOccurrences,
                         ZUMFmtListOfPath& oSearchedSupports, unsigned char iSurfacesOnly,
                         ZUMBaseUnknown* iNotified, KELFeaSearchNotifyText iOnText,
                         KELFeaSearchNotifyCount iOnCount, KELFeaSearchNotifyFlag iOnCancel,
                         unsigned char iKeepSelfContact, double iMinFacingAngle);

  int GetNumberOfContacts() const { return static_cast<int>(candidates_.size()); }
  // Candidate i (1-based), owned by the engine until it is released; nullptr outside 1..n or for
  // a null candidate.
  KELFeaInteractionCandidate* GetInteraction(int i) const;

 protected:
  ~KELFeaContactManager() override;
  void* Cast(const IID& iid) override;

 private:
  // The search proper; SearchContacts keeps whatever it raises from reaching the caller.
  HRESULT Search(ZUMIPLMNavOccurrence_var& iOccurrence, double iClearance, double iMinFacingAngle,
                 ZUMFmtListOfPath& oSearchedSupports);
  void ClearCandidates();

  std::vector<KELFeaInteractionCandidate*> candidates_;
};

using KELFeaPairMap = std::multimap<void*, void*>;

class KELFEA_PLATFORM_EXPORT KELFeaContactProximityServices {
 public:
  // Fills the map: for every existing surface-based contact, the identity of each object linked
  // on its master side paired with that of each object linked on its slave side.
  static void BuildPairMap(const ZUMListValZUMBaseUnknown_var& iContacts,
                           const ZUMListValZUMBaseUnknown_var& iUnused, KELFeaPairMap& ioPairMap);
  // 1 when one entry pairs a master support of the candidate with one of its slave supports, in
  // either orientation; 0 otherwise.
  static unsigned char IsAlreadyExisting(KELFeaInteractionCandidate* iCandidate,
                                         const KELFeaPairMap& iPairMap);
};
