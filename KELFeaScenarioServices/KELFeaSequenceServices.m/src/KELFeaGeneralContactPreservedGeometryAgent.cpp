/*
 * Runs a proximity search over a simulation and creates a surface-to-surface interaction for the
 * candidates it finds, as temporary contacts of the sequence's first scenario. Existing contacts
 * are first turned into a map of path lists, and a new interaction whose two sides match an entry
 * is removed again at once. The others are recorded in m_TempContacts, which together with
 * m_spSequence is the agent's whole state. Clean, assignment and the destructor use that record to
 * take the contacts out of the model. Copies of an agent share the recorded contacts, so removal
 * first asks whether a contact is still in the model.
 */
#include <memory>
#include <unordered_set>

#include "KELFeaContactSearchCall.h"
#include "KELFeaGeneralContactToTempSurfaceContactAgent.h"
#include "KELFeaServiceFrame.h"
#include "ZUMServices.h"

namespace {
// Plain text, so that loading the library builds no object; each removal makes its string.
constexpr char kCleanAll[] = "CleanAll";

// Deletes the path lists of a contact path list map on every path out of a run.
class PathListMapOwner {
 public:
  explicit PathListMapOwner(KELFeaContactPathListMap& iMap) : map_(iMap) {}
  ~PathListMapOwner() { Clear(map_); }
  PathListMapOwner(const PathListMapOwner&) = delete;
  PathListMapOwner& operator=(const PathListMapOwner&) = delete;
  // The map owns both lists of an entry, the key as well as the value. Emptying it right after the
  // deletes leaves no dangling pointers behind, so a second call, such as the owner's destructor
  // after an explicit Clear, finds nothing to delete.
  static void Clear(KELFeaContactPathListMap& ioMap) {
    for (auto& [master, slave] : ioMap) {
      delete master;
      delete slave;
    }
    ioMap.clear();
  }

 private:
  KELFeaContactPathListMap& map_;
};

// Whether a temporary contact is still in the model, as the model tells it: an object taken out
// of the model belongs to no simulation any more. Copies of an agent share their contacts, so the
// first copy to go removes them and the others find them gone; that is no failure of theirs.
bool IsInModel(const ZUMISpecObject_var& ispContact) {
  return KELFeaTakeRaw<ZUMBaseUnknown>(
             ZUMFmtSimulationObjectServices::GetSimulationObjectFrom(ispContact)) != NULL_var;
}

// Paths of the objects linked to one side under "MainSupport"; objects without a path are left
// out.
void AppendLinkedPaths(const ZUMListValZUMISimObjectInContext_var& iLinked,
                       ZUMFmtListOfPath& oPaths) {
  for (int i = 1; i <= iLinked.Size(); ++i) {
    ZUMFmtPath* path = ZUMFmtPathFactory::BuildFromObject(iLinked[i]);
    if (path != nullptr)
      oPaths.Append(path, 0);
  }
}
}  // namespace

// The result code of the run is dropped here. After a run that stopped early the agent exists all
// the same and holds the contacts recorded up to that point, possibly none.
KELFeaGeneralContactToTempSurfaceContactAgent::KELFeaGeneralContactToTempSurfaceContactAgent(
    ZUMISimSequence_var& ispSequence) {
  CreateSurfaceContactsFromGeneralContact(ispSequence);
}

// The new agent lists the same contacts and creates none in the model. Whichever of the two is
// cleaned or destroyed first removes them for both.
KELFeaGeneralContactToTempSurfaceContactAgent::KELFeaGeneralContactToTempSurfaceContactAgent(
    const KELFeaGeneralContactToTempSurfaceContactAgent& iOther)
    : m_TempContacts(iOther.m_TempContacts), m_spSequence(iOther.m_spSequence) {}

// Contacts listed here but not in the source are removed from the model before the members are
// replaced, because the removal needs the old m_spSequence. With A and B held here and B and C in
// the source, A is removed, B is kept and the list becomes B, C.
KELFeaGeneralContactToTempSurfaceContactAgent&
KELFeaGeneralContactToTempSurfaceContactAgent::operator=(
    const KELFeaGeneralContactToTempSurfaceContactAgent& iOther) {
  KELFEA_SERVICE("KELFeaGeneralContactToTempSurfaceContactAgent::operator=");
  if (this == &iOther)
    return *this;
  // Without this, the contacts that only this agent held would stay in the model for good.
  std::unordered_set<const void*> kept;
  for (int i = 1; i <= iOther.m_TempContacts.Size(); ++i) {
    kept.insert(ZUMIdentityOf(iOther.m_TempContacts[i]));
  }
  KELIFeaSimulationResourceManager_var spResourceMan(m_spSequence);
  for (int i = 1; i <= m_TempContacts.Size() && !!spResourceMan; ++i) {
    ZUMISpecObject_var spResourceSpec(m_TempContacts[i]);
    if (kept.count(ZUMIdentityOf(spResourceSpec)) != 0 || !IsInModel(spResourceSpec))
      continue;
    HRESULT hr = spResourceMan->RemoveResource(spResourceSpec, kCleanAll);
    if (FAILED(hr)) {
      kelfea_frame::CallFailed(__FILE__, kelfeaFunction, __LINE__,
                               "spResourceMan->RemoveResource( spResourceSpec )", hr);
    }
  }
  m_TempContacts = iOther.m_TempContacts;
  m_spSequence = iOther.m_spSequence;
  return *this;
}

KELFeaGeneralContactToTempSurfaceContactAgent::~KELFeaGeneralContactToTempSurfaceContactAgent() {
  // A destructor must not let an error escape: that would end the process.
  try {
    Clean();
  } catch (...) {
  }
}

// Needs a sequence that its simulation also hands out as its mechanical sequence, with at least
// one scenario and one general contact. The general contact is only a condition for the run: the
// pairs come from the proximity search. m_spSequence is set before the later checks, so Clean has
// a sequence to work on even when the run stops after that point. The returned status is that of
// the last call in the loop that wrote it.
HRESULT KELFeaGeneralContactToTempSurfaceContactAgent::CreateSurfaceContactsFromGeneralContact(
    ZUMISimSequence_var& ispSequence) {
  KELFEA_SERVICE(
      "KELFeaGeneralContactToTempSurfaceContactAgent::CreateSurfaceContactsFromGeneralContact");
  HRESULT hr = S_OK;

  KELIFeaSimulation_var spFeaSimulation = KELFeaTakeRaw<KELIFeaSimulation>(
      ZUMFmtSimulationObjectServices::GetSimulationObjectFrom(ispSequence));
  KELFEA_REQUIRE_THAT(spFeaSimulation != NULL_var, "NULL_var != spFeaSimulation");

  const ZUMString strSeqType("KELFeaMechanicalSequence");
  KELIFeaCmSequence_var spCmSequence;
  KELFEA_CHECK_CALL_EFAIL(
      hr, spFeaSimulation->GetSequence(strSeqType, ZUMUnicodeString(""), spCmSequence),
      "spFeaSimulation->GetSequence(strSeqType, \"\", spCmSequence )");
  KELFEA_REQUIRE_THAT(spCmSequence != NULL_var, "NULL_var != spCmSequence");
  KELFEA_CHECK_CALL_EFAIL(hr, spCmSequence->GetSequence(m_spSequence),
                          "spCmSequence->GetSequence(m_spSequence)");
  KELFEA_REQUIRE_THAT(m_spSequence != NULL_var, "NULL_var != m_spSequence");
  KELFEA_REQUIRE_THAT(ispSequence == m_spSequence, "ispSequence == m_spSequence");

  ZUMListValZUMISimScenario_var scenarios;
  m_spSequence->ListScenarios(scenarios);
  if (scenarios.Size() == 0)
    return E_FAIL;
  KELIFeaSimulationResourceManager_var spResourceMan(m_spSequence);
  KELFEA_REQUIRE(spResourceMan);
  ZUMListValZUMISpecObject_var spGCList;
  KELFEA_CHECK_CALL_EFAIL(
      hr, spResourceMan->ListResourcesByType(ZUMString("KELFeaGeneralContact"), spGCList),
      "spResourceMan->ListResourcesByType(\"KELFeaGeneralContact\", spGCList)");
  if (spGCList.Size() == 0)
    return E_FAIL;
  ZUMISimScenario_var spContactScenario(scenarios[1]);

  KELIFeaFEMModel_var spFEMModel;
  spCmSequence->GetFEMModel(spFEMModel);
  KELIFeaFEMRepManager_var spRootFEMRepManager;
  if (!!spFEMModel)
    spFEMModel->GetRootFEMRepManager(spRootFEMRepManager);
  KELFEA_REQUIRE(spRootFEMRepManager);
  ZUMListValKELIFeaMeshPart_var meshParts;
  spFEMModel->ListMeshParts(meshParts);
  KELIFeaProduct_var spFeaProduct;
  spFeaSimulation->GetFeaProduct(spFeaProduct);
  KELFEA_REQUIRE(spFeaProduct);
  KELIFeaPrdOccurrence_var spPrdOcc;
  KELFEA_CHECK_CALL(hr, spFeaProduct->GetPrdOccurrence(spPrdOcc),
                    "spFeaProduct->GetPrdOccurrence(spPrdOcc)");
  KELFEA_REQUIRE_THAT(spPrdOcc != NULL_var, "spPrdOcc != NULL_var");
  ZUMIPLMNavOccurrence_var spOcc;
  KELFEA_CHECK_CALL(hr, spPrdOcc->GetPLMOccurrence(spOcc), "spPrdOcc->GetPLMOccurrence(spOcc)");
  KELFEA_REQUIRE_THAT(spOcc != NULL_var, "spOcc != NULL_var");
  HRESULT status = hr;

  // Listed before the loop makes its first interaction, so the comparison below is against
  // contacts that were there before this run and not against the ones it creates.
  ZUMListValZUMBaseUnknown_var existingContacts;
  spCmSequence->ListObjectsByInterface(IID_KELIMpaSurfaceBasedContact, existingContacts);
  ZUMListValKELIFeaPrdOccurrence_var occurrences;
  spFeaSimulation->ListPrdOccurrences(occurrences);

  kelfea_search::MarkSearchStart();
  kelfea_search::Engine engine;
  kelfea_search::Search(engine, spOcc, spRootFEMRepManager, occurrences, meshParts);
  const int n = engine->GetNumberOfContacts();
  if (n == 0)
    return E_FAIL;

  KELFeaContactPathListMap contactPaths;
  // Declared after the map, so it is destroyed before it and can still walk the entries. It covers
  // the early returns below and those inside the loop.
  PathListMapOwner contactPathsOwner(contactPaths);
  if (BuildContactPathListMap(existingContacts, contactPaths) == 0)
    return E_FAIL;

  KELIFeaFeatureFactory_var spFeatureFactory = KELFeaTakeRaw<KELIFeaFeatureFactory>(
      ZUMSimAccessServices::GetSpecManagerFrom(m_spSequence, CLSID_ZUMBaseUnknown));
  KELFEA_REQUIRE(spFeatureFactory);

  for (int i = 1; i <= n; ++i) {
    KELFeaInteractionCandidate* candidate = engine->GetInteraction(i);
    if (candidate == nullptr)
      continue;
    bool duplicate = false;
    ZUMFmtListOfPath masterSupports(0);
    ZUMFmtListOfPath slaveSupports(0);
    candidate->GetMasterSupports(masterSupports);
    candidate->GetSlaveSupports(slaveSupports);

    ZUMISimExcitation_var spInteraction;
    // The interaction is made before it is known to be new, because HasSameSupports reads the
    // supports back through the link accesses of a real contact.
    status = spFeatureFactory->CreateExcitation(
        spContactScenario, ZUMString("KELFeaSurfaceToSurfaceInteraction"), spInteraction);
    KELIMpaSurfaceBasedContact_var spContact(spInteraction);
    if (!spContact)
      continue;
    ZUMISimLinkAccess_var spMasterAccess;
    ZUMISimLinkAccess_var spSlaveAccess;
    spContact->GetMasterLinkAccess(spMasterAccess);
    status = spContact->GetSlaveLinkAccess(spSlaveAccess);
    if (!spMasterAccess)
      continue;
    KELFEA_REQUIRE_THAT(kelfea_search::LinkSupports(masterSupports, spMasterAccess, status),
                        "curPath");
    if (!spSlaveAccess)
      continue;
    KELFEA_REQUIRE_THAT(kelfea_search::LinkSupports(slaveSupports, spSlaveAccess, status),
                        "curPath");

    // Existing contacts are recognised after the interaction was made, in either orientation.
    for (const auto& [masterPaths, slavePaths] : contactPaths) {
      // HasSameSupports takes the pointer by non-const reference. The const bindings of the loop
      // cannot be passed to it, so both are copied into local pointers first.
      const ZUMFmtListOfPath* key = masterPaths;
      const ZUMFmtListOfPath* value = slavePaths;
      // A contact counts as the same with its sides exchanged. An existing pair (P, Q) matches a
      // new contact with master Q and slave P through the second half of the test.
      if ((HasSameSupports(spMasterAccess, key) && HasSameSupports(spSlaveAccess, value)) ||
          (HasSameSupports(spMasterAccess, value) && HasSameSupports(spSlaveAccess, key))) {
        duplicate = true;
        break;
      }
    }

    ZUMISpecObject_var spResourceSpec(spInteraction);
    KELFEA_REQUIRE(spResourceSpec);
    // A duplicate leaves the model here and is not recorded. What is appended to m_TempContacts is
    // what Clean will later have to remove.
    if (duplicate) {
      KELFEA_CHECK_CALL(status, spResourceMan->RemoveResource(spResourceSpec, kCleanAll),
                        "spResourceMan->RemoveResource( spResourceSpec )");
    } else {
      m_TempContacts.Append(spResourceSpec);
    }
  }
  return status;
}

// Compares the linked objects with a path list regardless of order: the counts must be equal and
// each object's path must be found in the list. Linked objects A, B match the list B, A, as they
// are located at positions 2 and 1; A, C fail at C, where Locate gives 0. Two empty sides do not
// count as equal.
unsigned char KELFeaGeneralContactToTempSurfaceContactAgent::HasSameSupports(
    const ZUMISimLinkAccess_var& ispLinkAccess, const ZUMFmtListOfPath*& ipPaths) {
  if (!ispLinkAccess || ipPaths == nullptr)
    return FALSE;
  ZUMListValZUMISimObjectInContext_var linked;
  ispLinkAccess->ListLinkedObjects(linked, ZUMUnicodeString("MainSupport"));
  if (linked.Size() != ipPaths->Size() || linked.Size() == 0)
    return FALSE;
  for (int i = 1; i <= linked.Size(); ++i) {
    ZUMFmtPath* path = ZUMFmtPathFactory::BuildFromObject(linked[i]);
    if (path == nullptr)
      return FALSE;
    const int position = ipPaths->Locate(path);
    // Released before the position is tested, so that the early return for a path not found gives
    // it back too.
    path->Release();
    if (position == 0)
      return FALSE;
  }
  return TRUE;
}

int KELFeaGeneralContactToTempSurfaceContactAgent::BuildContactPathListMap(
    const ZUMListValZUMBaseUnknown_var& iContacts, KELFeaContactPathListMap& ioMap) {
  PathListMapOwner::Clear(ioMap);
  const ZUMUnicodeString role("MainSupport");
  for (int i = 1; i <= iContacts.Size(); ++i) {
    KELIMpaSurfaceBasedContact_var spContact(iContacts[i]);
    if (!spContact)
      continue;
    ZUMISimLinkAccess_var spMasterAccess;
    ZUMISimLinkAccess_var spSlaveAccess;
    spContact->GetMasterLinkAccess(spMasterAccess);
    spContact->GetSlaveLinkAccess(spSlaveAccess);
    ZUMListValZUMISimObjectInContext_var masterObjects;
    ZUMListValZUMISimObjectInContext_var slaveObjects;
    if (!!spMasterAccess)
      spMasterAccess->ListLinkedObjects(masterObjects, role);
    if (!!spSlaveAccess)
      spSlaveAccess->ListLinkedObjects(slaveObjects, role);
    if (masterObjects.Size() == 0 || slaveObjects.Size() == 0)
      continue;

    auto masterPaths = std::make_unique<ZUMFmtListOfPath>(0);
    auto slavePaths = std::make_unique<ZUMFmtListOfPath>(0);
    AppendLinkedPaths(masterObjects, *masterPaths);
    AppendLinkedPaths(slaveObjects, *slavePaths);
    // The unique pointers give up the lists only after emplace has returned. If emplace throws,
    // they still own both lists and delete them.
    ioMap.emplace(masterPaths.get(), slavePaths.get());
    masterPaths.release();
    slavePaths.release();
  }
  return static_cast<int>(ioMap.size());
}

// Removes the recorded contacts that are still in the model. The list itself is not emptied, so a
// second call, or the destructor after an explicit Clean, walks it again and passes over the
// contacts already gone.
HRESULT KELFeaGeneralContactToTempSurfaceContactAgent::Clean() {
  KELFEA_SERVICE("KELFeaGeneralContactToTempSurfaceContactAgent::Clean");
  KELFeaIndentedTraceManager trace(kelfeaFunction, __FILE__, __LINE__,
                                   KELFeaTraceManager::_CallStack, 2);
  KELFeaErrorManager::_ErrorStatus = 0;
  // Contacts are recorded only once m_spSequence is set, so an agent without a sequence has
  // nothing to remove.
  if (!m_spSequence)
    return S_OK;
  KELIFeaSimulationResourceManager_var spResourceMan(m_spSequence);
  KELFEA_REQUIRE(spResourceMan);
  HRESULT hr = S_OK;
  for (int i = 1; i <= m_TempContacts.Size(); ++i) {
    ZUMISpecObject_var spResourceSpec(m_TempContacts[i]);
    if (!IsInModel(spResourceSpec))
      continue;
    KELFEA_CHECK_CALL(hr, spResourceMan->RemoveResource(spResourceSpec, kCleanAll),
                      "spResourceMan->RemoveResource( spResourceSpec )");
  }
  return S_OK;
}
