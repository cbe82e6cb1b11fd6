/// @file
/// The temporary surface-contact agent.
#pragma once

#include <map>

#include "KELFeaModelContacts.h"
#include "KELFeaModelSequences.h"
#include "KELFeaSequenceServices_export.h"
#include "ZUMFmtPath.h"

/// Master-side path list of an existing contact -> its slave-side path list (both owned by the
/// run that builds the map).
using KELFeaContactPathListMap = std::multimap<ZUMFmtListOfPath*, ZUMFmtListOfPath*>;

/// While it lives, puts explicit surface-to-surface contacts found by the proximity search into
/// a sequence that has a general contact; removes them when it is destroyed.
///
/// The contacts go into the first scenario of the mechanical sequence, one
/// "KELFeaSurfaceToSurfaceInteraction" per pair of touching surfaces that no existing
/// surface-based contact joins, linked under "MainSupport", with no property and no small-sliding
/// flag. Copies and assignments share the contacts: see docs/library.md for the lifetime rules.
class KELFEA_SERVICES_EXPORT KELFeaGeneralContactToTempSurfaceContactAgent {
 public:
  /// Runs CreateSurfaceContactsFromGeneralContact at once; the agent exists whatever the
  /// search's outcome, holding the contacts it made.
  /// @param[in,out] ispSequence the analysis sequence of the mechanical cm-sequence.
  explicit KELFeaGeneralContactToTempSurfaceContactAgent(ZUMISimSequence_var& ispSequence);
  /// Holds the same contacts and sequence as iOther; runs no search.
  KELFeaGeneralContactToTempSurfaceContactAgent(
      const KELFeaGeneralContactToTempSurfaceContactAgent& iOther);
  /// Takes the other agent's contacts and sequence. The contacts that only this agent held are
  /// removed from the model first, as Clean removes them, so none outlives every agent; those the
  /// other agent holds too stay. A failed removal is reported and the others still go.
  /// @return this agent.
  KELFeaGeneralContactToTempSurfaceContactAgent& operator=(
      const KELFeaGeneralContactToTempSurfaceContactAgent& iOther);
  /// Removes the temporary contacts from the model. Copies share their contacts: whichever goes
  /// first removes them, and the others pass over what is no longer in the model.
  virtual ~KELFeaGeneralContactToTempSurfaceContactAgent();

  /// Runs the contact search over the simulation's product and adds the new contacts to those
  /// the agent holds; may be called again on a living agent.
  /// @param[in,out] ispSequence the analysis sequence of the simulation's mechanical cm-sequence
  /// (the very object; another one is refused with the report "ispSequence == m_spSequence").
  /// @return E_FAIL without a report when the sequence has no scenario or no general contact,
  /// when the search finds no pair or when no existing contact links surfaces on both sides;
  /// E_FAIL or the error manager's code (reported) when an object is missing or a call fails;
  /// otherwise the code of the last model call made for the last pair.
  HRESULT CreateSurfaceContactsFromGeneralContact(ZUMISimSequence_var& ispSequence);
  /// Whether the objects linked to a contact side under "MainSupport" are exactly those of the
  /// path list, in any order.
  /// @param[in] ispLinkAccess one side of a contact; null gives 0.
  /// @param[in] ipPaths the paths to compare with; null gives 0.
  /// @return 1 when both hold the same number of objects, at least one, and each linked object's
  /// path is in the list; otherwise 0.
  unsigned char HasSameSupports(const ZUMISimLinkAccess_var& ispLinkAccess,
                                const ZUMFmtListOfPath*& ipPaths);

  /// The temporary contacts held, in creation order (also those another copy already removed).
  const ZUMListValZUMISpecObject_var& TempContacts() const { return m_TempContacts; }

 private:
  int BuildContactPathListMap(const ZUMListValZUMBaseUnknown_var& iContacts,
                              KELFeaContactPathListMap& ioMap);
  HRESULT Clean();

  ZUMListValZUMISpecObject_var m_TempContacts;
  ZUMISimSequence_var m_spSequence;
};
