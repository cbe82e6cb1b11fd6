// While it lives, puts explicit surface-to-surface contacts found by the proximity search into a
// sequence that has a general contact; removes them when it is destroyed.
#pragma once

#include <map>

#include "KELFeaModelContacts.h"
#include "KELFeaModelSequences.h"
#include "KELFeaSequenceServices_export.h"
#include "ZUMFmtPath.h"

// Master-side path list of an existing contact -> its slave-side path list (both owned).
using KELFeaContactPathListMap = std::multimap<ZUMFmtListOfPath*, ZUMFmtListOfPath*>;

class KELFEA_SERVICES_EXPORT KELFeaGeneralContactToTempSurfaceContactAgent {
 public:
  // Runs the search at once; the agent exists whatever the search's outcome.
  explicit KELFeaGeneralContactToTempSurfaceContactAgent(ZUMISimSequence_var& ispSequence);
  KELFeaGeneralContactToTempSurfaceContactAgent(
      const KELFeaGeneralContactToTempSurfaceContactAgent& iOther);
  // Takes the other agent's contacts and sequence. The contacts that only this agent held are
  // removed from the model first, as Clean removes them, so none outlives every agent; those the
  // other agent holds too stay. A failed removal is reported and the others still go.
  KELFeaGeneralContactToTempSurfaceContactAgent& operator=(
      const KELFeaGeneralContactToTempSurfaceContactAgent& iOther);
  // Removes the temporary contacts (Clean). Copies share their contacts: whichever goes first
  // removes them, and the others pass over what is no longer in the model.
  virtual ~KELFeaGeneralContactToTempSurfaceContactAgent();

  HRESULT CreateSurfaceContactsFromGeneralContact(ZUMISimSequence_var& ispSequence);
  unsigned char HasSameSupports(const ZUMISimLinkAccess_var& ispLinkAccess,
                                const ZUMFmtListOfPath*& ipPaths);

  // The temporary contacts held, in creation order.
  const ZUMListValZUMISpecObject_var& TempContacts() const { return m_TempContacts; }

 private:
  int BuildContactPathListMap(const ZUMListValZUMBaseUnknown_var& iContacts,
                              KELFeaContactPathListMap& ioMap);
  HRESULT Clean();

  ZUMListValZUMISpecObject_var m_TempContacts;
  ZUMISimSequence_var m_spSequence;
};
