#include "KELFeaContactManager.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "KELFeaModelContacts.h"
#include "KELFeaModelSearch.h"
#include "KELFeaSurfacePairSearch.h"

namespace {
// Appends a new reference of each path; a null entry stays a null entry.
void AppendPaths(const std::vector<ZUMFmtPath_var>& iPaths, ZUMFmtListOfPath& oPaths) {
  for (const ZUMFmtPath_var& path : iPaths) {
    ZUMFmtPath* entry = path.get();
    if (entry != nullptr)
      entry->AddRef();
    oPaths.Append(entry, 0);
  }
}

// One support of a script, as the candidate holds it.
ZUMFmtPath_var PathOfSupport(const KELFeaScriptedSupport& iSupport) {
  // The three kinds stay distinct in the candidate: a null entry, a path built empty and a path to
  // an object.
  switch (iSupport.kind) {
    case KELFeaScriptedSupport::Kind::NullPath:
      return NULL_var;
    case KELFeaScriptedSupport::Kind::NoTarget:
      return ZUMFmtPath_var::Adopt(ZUMFmtPathFactory::BuildEmpty());
    case KELFeaScriptedSupport::Kind::Object:
      break;
  }
  return ZUMFmtPath_var::Adopt(ZUMFmtPathFactory::BuildFromObject(iSupport.object.get()));
}

// A mesh the pair search can walk without reading outside it, with at least one triangle.
bool IsUsableMesh(const KELFeaTriangleMesh& iMesh) {
  return iMesh.TriangleCount() > 0 && iMesh.IsWellFormed();
}

// Zero is accepted. The finiteness test is what stops infinity, which would pass the comparison.
bool IsUsableClearance(double iClearance) {
  return std::isfinite(iClearance) && iClearance >= 0.0;
}

// In radians, from 0 to pi with both ends included.
bool IsUsableFacingAngle(double iAngle) {
  return std::isfinite(iAngle) && iAngle >= 0.0 && iAngle <= std::numbers::pi;
}

// The identities of the objects a contact side links under "MainSupport".
std::vector<void*> LinkedIdentities(ZUMISimLinkAccess_var& ispAccess) {
  // Identities come back in link order. Null entries and links whose object cannot be obtained are
  // skipped, and a null access gives an empty list.
  std::vector<void*> identities;
  if (!ispAccess)
    return identities;
  ZUMListValZUMISimObjectInContext_var linked;
  ispAccess->ListLinkedObjects(linked, ZUMUnicodeString("MainSupport"));
  // An object linked twice on one side gives one entry per partner, not two.
  std::unordered_set<const void*> seen;
  for (int k = 1; k <= linked.Size(); ++k) {
    ZUMISimObjectInContext_var inContext = linked[k];
    if (!inContext)
      continue;
    ZUMBaseUnknown_var object;
    if (FAILED(inContext->GetObject(object)))
      continue;
    const void* identity = ZUMIdentityOf(object);
    if (identity != nullptr && seen.insert(identity).second)
      identities.push_back(const_cast<void*>(identity));
  }
  return identities;
}

// The identities of the objects that a candidate's paths designate.
std::unordered_set<const void*> TargetIdentities(const std::vector<ZUMFmtPath_var>& iPaths) {
  // Paths that yield no identity are left out, so a candidate made only of such paths ends up with
  // an empty set and matches nothing.
  std::unordered_set<const void*> identities;
  for (const ZUMFmtPath_var& path : iPaths) {
    if (const void* identity = ZUMFmtPathIdentity(path.get()))
      identities.insert(identity);
  }
  return identities;
}

// Does one entry keyed by an object of iFrom pair it with an object of iTo?
bool AnyEntryJoins(const std::unordered_set<const void*>& iFrom,
                   const std::unordered_set<const void*>& iTo, const KELFeaPairMap& iPairMap) {
  for (const void* key : iFrom) {
    // One object can have several partners in the map, so the whole range of its key is tried.
    // Only the direction from key to value is looked at; the caller asks a second time with the
    // sets exchanged.
    auto [first, last] = iPairMap.equal_range(const_cast<void*>(key));
    for (auto entry = first; entry != last; ++entry) {
      if (iTo.count(entry->second) != 0)
        return true;
    }
  }
  return false;
}
}  // namespace

void KELFeaCollectSearchSurfaces(const KELIFeaProduct_var& ispProduct,
                                 KELFeaSearchSurfaces& oSearched) {
  // Results are appended to oSearched, and nothing is added when the product is null or its parts
  // cannot be listed. A part whose surfaces cannot be listed is passed over without ending the
  // collection.
  ZUMListValKELIFeaPart_var parts;
  if (!ispProduct || FAILED(ispProduct->ListParts(parts)))
    return;
  // A part or surface listed twice is still one part or one surface: parts are told apart by
  // identity, and a surface takes part once.
  std::unordered_map<const void*, int> partNumbers;
  std::unordered_set<const void*> seenSurfaces;
  for (int p = 1; p <= parts.Size(); ++p) {
    KELIFeaPart_var part = parts[p];
    if (!part)
      continue;
    // The size is read before the insertion, so new parts are numbered from 0 and a known part
    // gets its old number back: parts A, B, A give 0, 1, 0.
    const int partNumber =
        partNumbers.emplace(ZUMIdentityOf(part), static_cast<int>(partNumbers.size()))
            .first->second;
    ZUMListValKELIFeaSurface_var surfaces;
    if (FAILED(part->ListSurfaces(surfaces)))
      continue;
    for (int s = 1; s <= surfaces.Size(); ++s) {
      KELIFeaSurfaceMesh_var meshed(surfaces[s]);
      // The surface is marked as seen before its mesh is read, so one whose mesh fails or is
      // unusable is not tried again when it is listed a second time.
      if (!meshed || !seenSurfaces.insert(ZUMIdentityOf(meshed)).second)
        continue;
      // Held by pointer so that the mesh keeps its address while the vector grows and when
      // ownership moves into it; the query later points straight at it.
      auto mesh = std::make_unique<KELFeaTriangleMesh>();
      if (FAILED(meshed->GetMesh(*mesh)) || !IsUsableMesh(*mesh))
        continue;
      // The four vectors are parallel: index k means the same surface in each, and Search relies
      // on it. Every check has to come before the first of these lines.
      oSearched.surfaces.push_back(surfaces[s]);
      oSearched.owners.push_back(part);
      oSearched.parts.push_back(partNumber);
      oSearched.meshes.push_back(std::move(mesh));
    }
  }
}

KELFeaInteractionCandidate::~KELFeaInteractionCandidate() = default;

// Adds to what the caller's list already holds without clearing it, and returns S_OK even when
// this side has no supports.
HRESULT KELFeaInteractionCandidate::GetMasterSupports(ZUMFmtListOfPath& oPaths) {
  AppendPaths(master, oPaths);
  return S_OK;
}

HRESULT KELFeaInteractionCandidate::GetSlaveSupports(ZUMFmtListOfPath& oPaths) {
  AppendPaths(slave, oPaths);
  return S_OK;
}

KELFeaContactManager::KELFeaContactManager() = default;

KELFeaContactManager::~KELFeaContactManager() {
  ClearCandidates();
}

void* KELFeaContactManager::Cast(const IID& iid) {
  return ZUMCastTo<ZUMBaseUnknown>(this, iid);
}

void KELFeaContactManager::ClearCandidates() {
  std::vector<KELFeaInteractionCandidate*> held;
  // The list is emptied before the first deletion, so candidates_ does not hold a pointer to a
  // deleted object at any moment. Null entries from a script are harmless to delete.
  held.swap(candidates_);
  for (KELFeaInteractionCandidate* candidate : held)
    delete candidate;
}

KELFeaInteractionCandidate* KELFeaContactManager::GetInteraction(int i) const {
  // Indices start at 1: with two candidates, 1 and 2 are valid. A null result can also be a valid
  // index whose scripted candidate is null, so callers should count with GetNumberOfContacts
  // rather than stop at the first null.
  if (i < 1 || i > GetNumberOfContacts())
    return nullptr;
  return candidates_[static_cast<size_t>(i - 1)];
}

HRESULT KELFeaContactManager::SearchContacts(
    ZUMIPLMNavOccurrence_var& iOccurrence, ZUMIFmtRepManager_var, double iClearance, unsigned char,
    const ZUMListValKELIFeaPrdOccurrence_var&, const ZUMListValKELIFeaMeshPart_var&,
    const ZUMListValKELIFeaMeshPart_var&, const ZUMListPtrZUMIPLMNavOccurrence&,
    ZUMFmtListOfPath& oSearchedSupports, unsigned char, ZUMBaseUnknown*, KELFeaSearchNotifyText,
    KELFeaSearchNotifyCount, KELFeaSearchNotifyFlag, unsigned char, double iMinFacingAngle) {
  // Each search starts afresh: what an earlier search found is gone.
  ClearCandidates();
  oSearchedSupports.RemoveAll();
  // Callers run the search in the middle of their own work and do not expect it to raise: a
  // model that raises, or memory that runs out, ends the search with nothing found.
  try {
    // Search returns its failing codes before it has added a candidate or a support, so such a
    // code can be passed on as it is. Only an exception can leave partial results, which are
    // cleared below.
    return Search(iOccurrence, iClearance, iMinFacingAngle, oSearchedSupports);
  } catch (...) {
  }
  ClearCandidates();
  oSearchedSupports.RemoveAll();
  return E_FAIL;
}

HRESULT KELFeaContactManager::Search(ZUMIPLMNavOccurrence_var& iOccurrence, double iClearance,
                                     double iMinFacingAngle, ZUMFmtListOfPath& oSearchedSupports) {
  if (!iOccurrence)
    return E_INVALIDARG;
  KELIFeaProduct_var product;
  const HRESULT hr = iOccurrence->GetProduct(product);
  if (FAILED(hr))
    return hr;
  if (!product)
    return E_FAIL;

  KELIFeaCandidateScript_var script(product);
  if (!!script) {
    bool scripted = false;
    std::vector<KELFeaScriptedCandidate> scriptedCandidates;
    const HRESULT hrScript = script->GetCandidateScript(scripted, scriptedCandidates);
    if (FAILED(hrScript))
      return hrScript;
    if (scripted) {
      candidates_.reserve(scriptedCandidates.size());
      for (const KELFeaScriptedCandidate& scriptedCandidate : scriptedCandidates) {
        if (scriptedCandidate.null) {
          candidates_.push_back(nullptr);
          continue;
        }
        auto candidate = std::make_unique<KELFeaInteractionCandidate>();
        for (const KELFeaScriptedSupport& support : scriptedCandidate.master)
          candidate->master.push_back(PathOfSupport(support));
        for (const KELFeaScriptedSupport& support : scriptedCandidate.slave)
          candidate->slave.push_back(PathOfSupport(support));
        candidates_.push_back(candidate.release());
      }
      return S_OK;
    }
  }

  if (!IsUsableClearance(iClearance) || !IsUsableFacingAngle(iMinFacingAngle))
    return E_INVALIDARG;
  // The clearance comes in metres, whatever the model's unit: the library's 0.001 is a
  // millimetre in a model in millimetres as much as in one in metres. The angle needs nothing.
  KELFeaModelUnit unit;
  const HRESULT hrUnit = KELFeaProductUnit(product, unit);
  if (FAILED(hrUnit))
    return hrUnit;
  const double clearance = unit.FromMetres(iClearance);
  if (!IsUsableClearance(clearance))
    return E_INVALIDARG;

  KELFeaSearchSurfaces searched;
  KELFeaCollectSearchSurfaces(product, searched);
  KELFeaSurfacePairQuery query;
  query.clearance = clearance;
  query.minFacingAngle = iMinFacingAngle;
  query.surfaces.reserve(searched.surfaces.size());
  for (size_t k = 0; k < searched.surfaces.size(); ++k) {
    query.surfaces.push_back({searched.parts[k], searched.meshes[k].get()});
    oSearchedSupports.Append(ZUMFmtPathFactory::BuildFromObject(searched.surfaces[k].get()), 0);
  }

  const std::vector<KELFeaSurfacePairFound> pairs = KELFeaFindSurfacePairs(query);
  const int surfaceCount = static_cast<int>(searched.surfaces.size());
  candidates_.reserve(pairs.size());
  for (const KELFeaSurfacePairFound& pair : pairs) {
    // A pair must name two surfaces of the query; anything else is not handed out.
    if (pair.master < 0 || pair.master >= surfaceCount || pair.slave < 0 ||
        pair.slave >= surfaceCount || pair.master == pair.slave)
      continue;
    auto candidate = std::make_unique<KELFeaInteractionCandidate>();
    candidate->master.push_back(ZUMFmtPath_var::Adopt(ZUMFmtPathFactory::BuildFromObject(
        searched.surfaces[static_cast<size_t>(pair.master)].get())));
    candidate->slave.push_back(ZUMFmtPath_var::Adopt(ZUMFmtPathFactory::BuildFromObject(
        searched.surfaces[static_cast<size_t>(pair.slave)].get())));
    candidate->gap = pair.gap;
    candidate->area = pair.area;
    candidates_.push_back(candidate.release());
  }
  return S_OK;
}

void KELFeaContactProximityServices::BuildPairMap(const ZUMListValZUMBaseUnknown_var& iContacts,
                                                  const ZUMListValZUMBaseUnknown_var&,
                                                  KELFeaPairMap& ioPairMap) {
  // Entries are added to what the map already holds, and the second list is not read. Items that
  // are not surface-based contacts are skipped.
  for (int c = 1; c <= iContacts.Size(); ++c) {
    KELIMpaSurfaceBasedContact_var contact(iContacts[c]);
    if (!contact)
      continue;
    ZUMISimLinkAccess_var masterAccess;
    ZUMISimLinkAccess_var slaveAccess;
    contact->GetMasterLinkAccess(masterAccess);
    contact->GetSlaveLinkAccess(slaveAccess);
    const std::vector<void*> masters = LinkedIdentities(masterAccess);
    if (masters.empty())
      continue;
    const std::vector<void*> slaves = LinkedIdentities(slaveAccess);
    // Every master is joined with every slave, so 2 masters and 3 slaves give 6 entries, each
    // keyed by the master. The map stores bare identities without references, so it is meaningful
    // only while the linked objects live.
    for (void* m : masters) {
      for (void* s : slaves)
        ioPairMap.emplace(m, s);
    }
  }
}

unsigned char KELFeaContactProximityServices::IsAlreadyExisting(
    KELFeaInteractionCandidate* iCandidate, const KELFeaPairMap& iPairMap) {
  if (iCandidate == nullptr || iPairMap.empty())
    return 0;
  const std::unordered_set<const void*> masters = TargetIdentities(iCandidate->master);
  if (masters.empty())
    return 0;
  const std::unordered_set<const void*> slaves = TargetIdentities(iCandidate->slave);
  if (slaves.empty())
    return 0;
  // Both directions are tried because the roles may be exchanged. If a contact has master A and
  // slave B, the map holds A to B; for a candidate with master B and slave A the first lookup
  // finds nothing and the second matches. One joined pair is enough, even when the candidate has
  // more supports.
  return AnyEntryJoins(masters, slaves, iPairMap) || AnyEntryJoins(slaves, masters, iPairMap) ? 1
                                                                                              : 0;
}
