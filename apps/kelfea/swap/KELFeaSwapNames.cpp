/*
 * Gives readable names to the objects a swap creates, and carries property names and contact
 * stabilizations over from one swap to the swap back. KELFeaSwapNamesOf records ids and names; the
 * later functions walk the sequence again and take an object whose id is not in that record as
 * made by the swap. The record must therefore be taken before the swap, and the other functions
 * run after it with the same record. Names of stored properties go into the model by property id,
 * where a later swap back finds them and erases each note it has used.
 */
#include "KELFeaSwapNames.h"

#include <map>

namespace {

std::vector<ZUMISpecObject_var> Features(const ZUMISimSequence_var& iSequence) {
  std::vector<ZUMISpecObject_var> features;
  KELIFeaCmSequence_var cm(iSequence);
  ZUMListValZUMBaseUnknown_var all;
  // A null sequence or a failing listing answers an empty list, so the callers simply loop over
  // nothing and have no error path of their own.
  if (!cm || FAILED(cm->ListObjectsByInterface(IID_ZUMISpecObject, all)))
    return features;
  // These lists count from 1, so the last index is Size() itself.
  for (int i = 1; i <= all.Size(); ++i) {
    ZUMISpecObject_var feature(all[i]);
    if (!!feature)
      features.push_back(feature);
  }
  return features;
}

std::vector<ZUMISimScenario_var> Scenarios(const ZUMISimSequence_var& iSequence) {
  std::vector<ZUMISimScenario_var> scenarios;
  ZUMListValZUMISimScenario_var all;
  if (!iSequence || FAILED(iSequence->ListScenarios(all)))
    return scenarios;
  for (int i = 1; i <= all.Size(); ++i) {
    if (!!all[i])
      scenarios.push_back(all[i]);
  }
  return scenarios;
}

// An object that does not yield a ZUMISpecObject answers "", the same as one without a name.
std::string NameOf(const ZUMBaseUnknown_var& iObject) {
  ZUMISpecObject_var spec(iObject);
  return !spec ? std::string() : spec->GetName().str();
}

// One side of an interaction: "Part/Surface", surfaces of one part joined by "+".
std::string Side(const KELIMpaSurfaceBasedContact_var& iContact, bool iMaster) {
  ZUMISimLinkAccess_var access;
  ZUMListValZUMISimObjectInContext_var linked;
  // The side is "" when its links cannot be listed; KELFeaNameSwapResults then leaves the
  // interaction without a name instead of giving it half of one.
  if (FAILED(iMaster ? iContact->GetMasterLinkAccess(access)
                     : iContact->GetSlaveLinkAccess(access)) ||
      !access || FAILED(access->ListLinkedObjects(linked, ZUMUnicodeString("MainSupport"))))
    return "";
  std::vector<std::pair<std::string, std::string>> surfaces;
  for (int i = 1; i <= linked.Size(); ++i) {
    ZUMBaseUnknown_var object;
    if (!linked[i] || FAILED(linked[i]->GetObject(object)))
      continue;
    KELIFeaSurface_var surface(object);
    KELIFeaPart_var part;
    // An entry whose surface or part cannot be found is passed over, and the side is built from
    // the rest.
    if (!surface || FAILED(surface->GetPart(part)) || !part)
      continue;
    surfaces.emplace_back(part->GetName().str(), surface->GetName().str());
  }
  std::string text;
  for (size_t i = 0; i < surfaces.size(); ++i) {
    // Only neighbours are compared, so the list's order shapes the text: Plate/A, Plate/B, Bolt/C
    // gives "Plate/A+B, Bolt/C", while Plate/A, Bolt/C, Plate/B names the plate twice.
    const bool samePart = i > 0 && surfaces[i].first == surfaces[i - 1].first;
    if (i > 0)
      text += samePart ? "+" : ", ";
    text += samePart ? surfaces[i].second : surfaces[i].first + "/" + surfaces[i].second;
  }
  return text;
}

}  // namespace

KELFeaSwapNamesBefore KELFeaSwapNamesOf(const ZUMISimSequence_var& iSequence) {
  KELFeaSwapNamesBefore before;
  for (const ZUMISimScenario_var& scenario : Scenarios(iSequence)) {
    before.objects.insert(KELFeaModel::IdOf(scenario));
    // An unnamed scenario still adds "", because the size of this list serves later as the number
    // of scenarios before the swap.
    before.scenarioNames.push_back(NameOf(scenario));
  }
  for (const ZUMISpecObject_var& feature : Features(iSequence)) {
    before.objects.insert(KELFeaModel::IdOf(feature));
    if (!!KELIMpaSurfaceBasedContactProperty_var(feature))
      before.propertyNames.emplace(KELFeaModel::IdOf(feature), feature->GetName().str());
  }
  return before;
}

void KELFeaNameSwapResults(const ZUMISimSequence_var& iSequence,
                           const KELFeaSwapNamesBefore& iBefore) {
  // The new step: the one scenario that was not there before, in the place of the one that went.
  const std::vector<ZUMISimScenario_var> scenarios = Scenarios(iSequence);
  std::vector<ZUMISimScenario_var> made;
  std::set<std::string> stepNames;
  for (const ZUMISimScenario_var& scenario : scenarios) {
    if (!iBefore.objects.count(KELFeaModel::IdOf(scenario)))
      made.push_back(scenario);
    else
      stepNames.insert(NameOf(scenario));
  }
  // Steps that went are found by name: with "Hold" and "Load" before, and "Hold" and a new step
  // after, stepNames is {Hold} and gone is {Load}. Two vanished steps of one name count twice,
  // which prevents the renaming below.
  std::vector<std::string> gone;
  for (const std::string& name : iBefore.scenarioNames) {
    if (!stepNames.count(name))
      gone.push_back(name);
  }
  // Only one new scenario for one vanished name, at an unchanged number of scenarios, tells which
  // step replaced which. In other cases the names stay as they are.
  if (made.size() == 1 && iBefore.scenarioNames.size() == scenarios.size() && gone.size() == 1 &&
      !gone.front().empty()) {
    ZUMISpecObject_var scenario(made.front());
    KELIFeaScenario_var fea(made.front());
    ZUMISpecObject_var step;
    if (!!fea)
      fea->GetStepSpec(step);
    // Read before SetName changes it: the step feature follows only if it had the scenario's
    // previous name, so a feature with a name of its own keeps it.
    const std::string old = !scenario ? std::string() : scenario->GetName().str();
    if (!!scenario && SUCCEEDED(scenario->SetName(ZUMUnicodeString(gone.front()))) && !!step &&
        step->GetName().str() == old)
      step->SetName(ZUMUnicodeString(gone.front()));
  }

  // The features: every name in use counts, so that a new name is none of them.
  const std::vector<ZUMISpecObject_var> features = Features(iSequence);
  std::set<std::string> taken;
  for (const ZUMISpecObject_var& feature : features)
    taken.insert(feature->GetName().str());
  // With "General contact" taken, n = 2 gives "General contact (2)"; if that is taken too, n = 3
  // follows. A name enters taken only once it was really set, so a refused one stays free.
  auto give = [&taken](const ZUMISpecObject_var& iFeature, const std::string& iBase) {
    std::string name = iBase;
    for (int n = 2; taken.count(name); ++n)
      name = iBase + " (" + std::to_string(n) + ")";
    if (SUCCEEDED(iFeature->SetName(ZUMUnicodeString(name))))
      taken.insert(name);
  };
  // Asks for the name as it is now, so an interaction named in the first loop no longer counts as
  // new in the second.
  auto isNew = [&iBefore](const ZUMISpecObject_var& iFeature) {
    return !iBefore.objects.count(KELFeaModel::IdOf(iFeature)) && iFeature->GetName().str().empty();
  };
  // Interactions first, so that their properties can be named after them.
  std::map<std::string, std::string> propertyOwner;  // IdOf(property) -> interaction's name
  for (const ZUMISpecObject_var& feature : features) {
    KELIMpaSurfaceBasedContact_var contact(feature);
    if (!contact || feature->GetType().str() != "KELFeaSurfaceToSurfaceInteraction")
      continue;
    if (isNew(feature)) {
      const std::string master = Side(contact, true), slave = Side(contact, false);
      if (!master.empty() && !slave.empty())
        give(feature, master + " - " + slave);
    }
    // Noted for interactions from before the swap as well, since one of them may refer to a new
    // property. When several share a property, emplace keeps the first in feature order as its
    // owner.
    KELIMpaSurfaceBasedContactProperty_var property;
    if (SUCCEEDED(contact->GetInteractionProperty(property)) && !!property)
      propertyOwner.emplace(KELFeaModel::IdOf(property), feature->GetName().str());
  }
  for (const ZUMISpecObject_var& feature : features) {
    if (!isNew(feature))
      continue;
    const std::string type = feature->GetType().str();
    if (type == "KELFeaSurfaceToSurfaceInteractionProperty") {
      // A property that no named interaction refers to falls back to the plain "Contact property".
      auto owner = propertyOwner.find(KELFeaModel::IdOf(feature));
      give(feature, owner != propertyOwner.end() && !owner->second.empty()
                        ? owner->second + " property"
                        : std::string("Contact property"));
    } else if (type == "KELFeaGeneralContact") {
      give(feature, "General contact");
    } else if (type == "KELFeaContactStabilization") {
      give(feature, "Contact stabilization");
    }
  }
}

namespace {
const char kStoredName[] = "StoredGeneralContactProperty";
}  // namespace

void KELFeaNoteStoredNames(KELFeaModel& ioModel, const ZUMISimSequence_var& iSequence,
                           const KELFeaSwapNamesBefore& iBefore) {
  for (const ZUMISpecObject_var& feature : Features(iSequence)) {
    const auto was = iBefore.propertyNames.find(KELFeaModel::IdOf(feature));
    // Only a property that this swap renamed gets a note. One that had the stored name already
    // would otherwise overwrite its noted name with the stored name and lose the real one.
    if (was == iBefore.propertyNames.end() || was->second == kStoredName || was->second.empty() ||
        feature->GetName().str() != kStoredName)
      continue;
    ioModel.NamesBeforeStored()[was->first] = was->second;
  }
}

std::vector<std::pair<std::string, std::string>> KELFeaRestoreStoredNames(
    KELFeaModel& ioModel, const ZUMISimSequence_var& iSequence,
    const KELFeaSwapNamesBefore& iBefore) {
  std::vector<std::pair<std::string, std::string>> restored;
  std::map<std::string, std::string>& noted = ioModel.NamesBeforeStored();
  for (const ZUMISpecObject_var& feature : Features(iSequence)) {
    KELIMpaGeneralContact_var contact(feature);
    if (!contact || iBefore.objects.count(KELFeaModel::IdOf(feature)))
      continue;
    ZUMListValZUMBaseUnknown_var assignments;
    if (FAILED(contact->ListContactPropertyAssignments(assignments)))
      continue;
    for (int i = 1; i <= assignments.Size(); ++i) {
      KELIMpaContactPropertyAssignment_var assignment(assignments[i]);
      KELIMpaSurfaceBasedContactProperty_var used;
      if (!assignment || FAILED(assignment->GetContactProperty(used)) || !used)
        continue;
      ZUMISpecObject_var property(used);
      // When two assignments share a property, the first restores the name and erases the note, so
      // the second finds none and the property is answered once.
      const auto note = noted.find(KELFeaModel::IdOf(used));
      if (!property || note == noted.end() || property->GetName().str() != kStoredName)
        continue;
      if (SUCCEEDED(property->SetName(ZUMUnicodeString(note->second)))) {
        // The pair is copied before the erase, which destroys note->second. If SetName fails the
        // note stays for a later attempt.
        restored.emplace_back(kStoredName, note->second);
        noted.erase(note);
      }
    }
  }
  return restored;
}

std::string KELFeaReuseStabilization(const ZUMISimSequence_var& iSequence,
                                     const KELFeaSwapNamesBefore& iBefore) {
  const std::vector<ZUMISpecObject_var> features = Features(iSequence);
  // The stabilizations general contacts use now, and the new general contact's assignment.
  std::set<std::string> used;
  KELIMpaContactStabilizationAssignment_var assignment;
  KELIMpaContactStabilization_var made;
  int madeContacts = 0;
  for (const ZUMISpecObject_var& feature : features) {
    KELIMpaGeneralContact_var contact(feature);
    KELIMpaContactStabilizationAssignment_var a;
    KELIMpaContactStabilization_var s;
    if (!contact || FAILED(contact->GetContactStabilizationAssignment(a)) || !a ||
        FAILED(a->GetContactStabilization(s)))
      continue;
    // Contacts old and new both count here, so a stabilization that any listed contact refers to
    // is not handed out again.
    if (!!s)
      used.insert(KELFeaModel::IdOf(s));
    if (!iBefore.objects.count(KELFeaModel::IdOf(feature))) {
      ++madeContacts;
      assignment = a;
      made = s;
    }
  }
  // With several new contacts it would be unclear which one to change, and a stabilization from
  // before the swap must not be removed further down.
  if (madeContacts != 1 || !made || iBefore.objects.count(KELFeaModel::IdOf(made)))
    return "";
  for (const ZUMISpecObject_var& feature : features) {
    KELIMpaContactStabilization_var old(feature);
    // Takes the first stabilization in feature order that was there before the swap and that no
    // general contact read above uses.
    if (!old || !iBefore.objects.count(KELFeaModel::IdOf(feature)) ||
        used.count(KELFeaModel::IdOf(feature)))
      continue;
    KELIFeaSimulationResourceManager_var resources(iSequence);
    // The old stabilization is assigned before the new one is removed, so the contact does not
    // refer to a removed object in between. The manager is fetched first, since without it nothing
    // could be removed.
    if (!resources || FAILED(assignment->SetContactStabilization(old)))
      return "";
    // The new one is used by nothing now; if it cannot go, it stays as the services made it.
    resources->RemoveResource(ZUMISpecObject_var(made), ZUMString("CleanAll"));
    // An unnamed stabilization is answered by its file id, because "" means that none was taken
    // up.
    return feature->GetName().str().empty() ? KELFeaModel::FileIdOf(feature)
                                            : feature->GetName().str();
  }
  return "";
}
