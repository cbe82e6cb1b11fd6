/*
 * Turns found surface pairs into interactions in one scenario of the model, and can run the same
 * checks without writing. It first picks a cm-sequence and scenario, then reads the names,
 * properties and joined surfaces already there, and from these decides which pairs to leave and
 * how to group the rest. Only after that does it make a property, if one is needed, and one
 * interaction per group. Surfaces and parts are compared by model id, while names serve for
 * messages and new features.
 */
#include "KELFeaContactsWrite.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "KELFeaToolModel.h"

namespace {

// The cm-sequence the interactions go into: that of the scenario chosen.
struct Target {
  KELIFeaCmSequence_var sequence;
  ZUMISimScenario_var scenario;
};

// Takes the first cm-sequence that yields a scenario: its first one when iStep is empty, otherwise
// the one matching iStep, so a step missing from one sequence is still looked for in the next.
// oTarget is set only on success.
bool FindTarget(KELFeaModel& iModel, const std::string& iStep, Target& oTarget,
                std::string& oError) {
  ZUMListValZUMBaseUnknown_var sequences;
  iModel.Simulation()->ListSequences(ZUMString(""), sequences);
  for (int s = 1; s <= sequences.Size(); ++s) {
    KELIFeaCmSequence_var cm(sequences[s]);
    ZUMISimSequence_var sequence;
    if (!cm || FAILED(cm->GetSequence(sequence)) || !sequence)
      continue;
    ZUMListValZUMISimScenario_var scenarios;
    sequence->ListScenarios(scenarios);
    if (scenarios.Size() == 0)
      continue;
    // These lists count from 1, and the size check above is what makes scenarios[1] valid.
    ZUMISimScenario_var scenario =
        iStep.empty() ? scenarios[1] : KELFeaToolScenario(sequence, iStep);
    if (!!scenario) {
      oTarget = {cm, scenario};
      return true;
    }
  }
  oError = iStep.empty()
               ? "--write-to: the model has no step to make the interactions in (add one with "
                 "'kelfea step MODEL.json --add NAME')"
               : "--step: the model has no step '" + iStep + "'";
  return false;
}

// The surfaces an interaction links on one side.
std::set<std::string> Linked(const KELIMpaSurfaceBasedContact_var& iContact, bool iMaster) {
  // A side that cannot be read gives an empty set, which JoinedBy can never match, so its pairs
  // count as not joined.
  std::set<std::string> ids;
  ZUMISimLinkAccess_var access;
  if (FAILED(iMaster ? iContact->GetMasterLinkAccess(access)
                     : iContact->GetSlaveLinkAccess(access)) ||
      !access)
    return ids;
  ZUMListValZUMISimObjectInContext_var linked;
  if (FAILED(access->ListLinkedObjects(linked, ZUMUnicodeString("MainSupport"))))
    return ids;
  for (int i = 1; i <= linked.Size(); ++i) {
    ZUMBaseUnknown_var object;
    if (!!linked[i] && SUCCEEDED(linked[i]->GetObject(object)) && !!object)
      ids.insert(KELFeaModel::IdOf(object));
  }
  return ids;
}

struct Existing {
  std::string name;
  std::set<std::string> master, slave;
};

// The interaction of the cm-sequence that already joins a and b, or null.
const Existing* JoinedBy(const std::vector<Existing>& iExisting, const std::string& a,
                         const std::string& b) {
  for (const Existing& e : iExisting) {
    // Master and slave may be the other way round in the existing interaction; a pair found as (a,
    // b) is still joined by one that has b as master and a as slave.
    if ((e.master.count(a) && e.slave.count(b)) || (e.master.count(b) && e.slave.count(a)))
      return &e;
  }
  return nullptr;
}

// iBase, else iBase (2), iBase (3), ...: a name no feature of the cm-sequence has yet.
std::string FreeName(const std::string& iBase, std::set<std::string>& ioTaken) {
  std::string name = iBase;
  for (int n = 2; ioTaken.count(name); ++n)
    name = iBase + " (" + std::to_string(n) + ")";
  // Taking the name at once keeps later calls apart: two groups both called "A - B" become "A - B"
  // and "A - B (2)".
  ioTaken.insert(name);
  return name;
}

}  // namespace

bool KELFeaCheckContactsTarget(KELFeaModel& iModel, const KELFeaContactsWriteOptions& iOptions,
                               std::string& oError) {
  // With no pair to write, writing makes nothing: it only checks.
  KELFeaContactsWritten unused;
  return KELFeaWriteFoundContacts(iModel, {}, {}, iOptions, unused, oError);
}

// Each return of false comes before the builder is made and before oWritten is touched. The master
// and slave of each pair must be valid indices into iSides, as they are not checked here. Lines
// are appended to oWritten, so pass a fresh one.
bool KELFeaWriteFoundContacts(KELFeaModel& ioModel, const std::vector<KELFeaContactsSide>& iSides,
                              const std::vector<KELFeaSurfacePairFound>& iPairs,
                              const KELFeaContactsWriteOptions& iOptions,
                              KELFeaContactsWritten& oWritten, std::string& oError) {
  if (iOptions.tie && iOptions.frictionGiven) {
    oError = "--friction: a tie is bonded and slides not at all, so it takes no friction";
    return false;
  }
  Target target;
  if (!FindTarget(ioModel, iOptions.step, target, oError))
    return false;

  // What the cm-sequence holds: the names of its features, its properties by name and the
  // surfaces its interactions already join.
  std::set<std::string> taken;
  std::map<std::string, ZUMISpecObject_var> properties;
  std::vector<Existing> existing;
  ZUMListValZUMBaseUnknown_var features;
  target.sequence->ListObjectsByInterface(IID_ZUMISpecObject, features);
  for (int i = 1; i <= features.Size(); ++i) {
    ZUMISpecObject_var feature(features[i]);
    if (!feature)
      continue;
    const std::string name = feature->GetName().str();
    taken.insert(name);
    const std::string type = feature->GetType().str();
    // emplace keeps the first property when several share a name.
    if (type == "KELFeaSurfaceToSurfaceInteractionProperty")
      properties.emplace(name, feature);
    KELIMpaSurfaceBasedContact_var contact(feature);
    if (type == "KELFeaSurfaceToSurfaceInteraction" && !!contact)
      existing.push_back({KELFeaToolName(feature), Linked(contact, true), Linked(contact, false)});
  }
  ZUMISpecObject_var property;
  if (!iOptions.property.empty()) {
    auto found = properties.find(iOptions.property);
    if (found == properties.end()) {
      oError = "--property: the model has no interaction property '" + iOptions.property + "'";
      return false;
    }
    property = found->second;
  }

  // The pairs to write, grouped: by their two parts, each part on the side where the group's
  // first pair has it, or one group per pair.
  struct Group {
    std::string name;
    std::string masterPart;
    std::vector<KELIFeaSurface_var> master, slave;
    std::set<std::string> masterIds, slaveIds;
    size_t pairs = 0;
  };
  std::vector<Group> groups;
  // Keyed by the two part ids in sorted order, so a pair found as (P1, P2) and one found as (P2,
  // P1) reach the same group.
  std::map<std::pair<std::string, std::string>, size_t> byParts;
  auto partOf = [](const KELFeaContactsSide& iSide) {
    KELIFeaPart_var part;
    iSide.surface->GetPart(part);
    return KELFeaModel::IdOf(ZUMBaseUnknown_var(part));
  };
  for (const KELFeaSurfacePairFound& pair : iPairs) {
    const KELFeaContactsSide* m = &iSides[pair.master];
    const KELFeaContactsSide* s = &iSides[pair.slave];
    const std::string mId = KELFeaModel::IdOf(ZUMBaseUnknown_var(m->surface));
    const std::string sId = KELFeaModel::IdOf(ZUMBaseUnknown_var(s->surface));
    // Tested before grouping, so a pair already joined neither opens a group nor adds to its
    // count.
    if (const Existing* e = JoinedBy(existing, mId, sId)) {
      oWritten.left.push_back(m->part + "/" + m->name + " <-> " + s->part + "/" + s->name +
                              ": already joined by '" + e->name + "'");
      continue;
    }
    const std::string mPart = partOf(*m), sPart = partOf(*s);
    // An index equal to groups.size() means a new group is needed; with groupBySurfaces it stays
    // so for each pair.
    size_t index = groups.size();
    if (!iOptions.groupBySurfaces) {
      auto [found, added] = byParts.emplace(std::minmax(mPart, sPart), index);
      index = found->second;
      // Example: P1/a with P2/b opens a group with P1 as master. P2/c with P1/d then finds that
      // group and is swapped, giving master {a, d} and slave {b, c}.
      if (!added && groups[index].masterPart != mPart)
        std::swap(m, s);
    }
    if (index == groups.size()) {
      Group g;
      g.name = iOptions.groupBySurfaces ? m->part + "/" + m->name + " - " + s->part + "/" + s->name
                                        : m->part + " - " + s->part;
      g.masterPart = mPart;
      groups.push_back(std::move(g));
    }
    Group& g = groups[index];
    // The id is taken again because m and s may have been swapped since mId and sId were computed.
    // The set keeps a surface that occurs in several pairs from being listed twice.
    if (g.masterIds.insert(KELFeaModel::IdOf(ZUMBaseUnknown_var(m->surface))).second)
      g.master.push_back(m->surface);
    if (g.slaveIds.insert(KELFeaModel::IdOf(ZUMBaseUnknown_var(s->surface))).second)
      g.slave.push_back(s->surface);
    // Counts pairs, not surfaces: one master surface against two slave surfaces is 2 pairs.
    ++g.pairs;
  }

  KELFeaModelBuilder builder(ioModel);
  // With no groups nothing is created, which keeps the check-only call free of changes. A tie gets
  // no new property, though one named by the options is still set on it below.
  if (!groups.empty() && !property && !iOptions.tie) {
    property = builder.InteractionProperty(target.sequence, FreeName("Contact property", taken),
                                           iOptions.frictionGiven ? iOptions.friction : 0.0);
    oWritten.newProperty = true;
  }
  if (!!property)
    oWritten.property = property->GetName().str();
  oWritten.step = KELFeaToolName(target.scenario);
  for (Group& g : groups) {
    const std::string name = FreeName(g.name, taken);
    ZUMISpecObject_var interaction = builder.Interaction(target.scenario, name, g.master, g.slave,
                                                         iOptions.smallSliding, iOptions.tie);
    KELIMpaSurfaceBasedContact_var contact(interaction);
    if (!!property && !!contact)
      contact->SetInteractionProperty(KELIMpaSurfaceBasedContactProperty_var(property));
    oWritten.added.push_back(name + " (" + std::to_string(g.pairs) +
                             (g.pairs == 1 ? " pair)" : " pairs)"));
  }
  return true;
}
