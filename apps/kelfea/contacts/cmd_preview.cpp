// kelfea preview-contacts MODEL.json: the temporary surface contacts an agent would put into the
// model's mechanical sequence, and proof that they are gone with the agent.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "KELFeaContactManager.h"
#include "KELFeaGeneralContactToTempSurfaceContactAgent.h"
#include "KELFeaSurfacePairSearch.h"
#include "KELFeaTool.h"
#include "KELFeaToolModel.h"

namespace {
std::string Sides(const ZUMISpecObject_var& contact) {
  KELIMpaSurfaceBasedContact_var c(contact);
  std::string text;
  for (int side = 0; side < 2 && !!c; ++side) {
    ZUMISimLinkAccess_var access;
    if (side == 0) {
      c->GetMasterLinkAccess(access);
    } else {
      c->GetSlaveLinkAccess(access);
      text += " <-> ";
    }
    ZUMListValZUMISimObjectInContext_var linked;
    if (!!access)
      access->ListLinkedObjects(linked, ZUMUnicodeString("MainSupport"));
    for (int i = 1; i <= linked.Size(); ++i) {
      ZUMBaseUnknown_var object;
      linked[i]->GetObject(object);
      KELIFeaSurface_var surface(object);
      KELIFeaPart_var part;
      if (!!surface)
        surface->GetPart(part);
      if (i > 1)
        text += ", ";
      text += (!!part ? part->GetName().str() + "/" : "") +
              (!!surface ? surface->GetName().str() : KELFeaModel::IdOf(object));
    }
  }
  return text;
}

// Whether a contact links objects on both of its sides: only such a contact tells the agent
// which pairs are joined already.
bool LinksBothSides(const ZUMBaseUnknown_var& iContact) {
  KELIMpaSurfaceBasedContact_var contact(iContact);
  if (!contact)
    return false;
  ZUMISimLinkAccess_var master, slave;
  contact->GetMasterLinkAccess(master);
  contact->GetSlaveLinkAccess(slave);
  ZUMListValZUMISimObjectInContext_var masterObjects, slaveObjects;
  const ZUMUnicodeString role("MainSupport");
  if (!!master)
    master->ListLinkedObjects(masterObjects, role);
  if (!!slave)
    slave->ListLinkedObjects(slaveObjects, role);
  return masterObjects.Size() > 0 && slaveObjects.Size() > 0;
}

// Why the agent left no temporary contact, in the order in which it gives up: the agent says
// nothing of it, and an empty list alone leaves the engineer guessing. Empty when none of these
// holds (the agent's own reports then say why).
std::string WhyNone(KELFeaModel& iModel, const ZUMISimSequence_var& iSequence,
                    const KELIFeaCmSequence_var& iMechanical, int iRemoved) {
  if (!iMechanical)
    return "the model holds no mechanical cm-sequence";
  const std::string sequence = KELFeaToolName(ZUMBaseUnknown_var(iSequence));
  ZUMListValZUMISimScenario_var scenarios;
  iSequence->ListScenarios(scenarios);
  if (scenarios.Size() == 0)
    return sequence + " has no step";
  KELIFeaSimulationResourceManager_var resources(iSequence);
  ZUMListValZUMISpecObject_var generalContacts;
  if (!!resources)
    resources->ListResourcesByType(ZUMString("KELFeaGeneralContact"), generalContacts);
  if (generalContacts.Size() == 0)
    return sequence + " has no general contact, which the temporary contacts would stand in for";
  // The search the agent runs, on the surfaces it runs on, with the parameters it passes.
  KELFeaSearchSurfaces searched;
  KELFeaCollectSearchSurfaces(iModel.Product(), searched);
  if (searched.surfaces.empty())
    return "no surface of the product has a mesh, so the contact search has nothing to search";
  KELFeaSurfacePairQuery query;
  for (size_t k = 0; k < searched.surfaces.size(); ++k)
    query.surfaces.push_back({searched.parts[k], searched.meshes[k].get()});
  std::vector<KELFeaSurfacePairFound> pairs;
  if (FAILED(KELFeaSearchSurfacePairs(query, nullptr, pairs)))
    return "";
  char clearance[32];
  std::snprintf(clearance, sizeof clearance, "%g", query.clearance);
  if (pairs.empty())
    return "no two surfaces of different parts of the " + std::to_string(searched.surfaces.size()) +
           " with a mesh face each other within the clearance (" + clearance +
           " model units; kelfea contacts lists what it finds and which way the meshes face)";
  const std::string found = std::to_string(pairs.size()) + (pairs.size() == 1 ? " pair" : " pairs");
  ZUMListValZUMBaseUnknown_var existing;
  iMechanical->ListObjectsByInterface(IID_KELIMpaSurfaceBasedContact, existing);
  bool linked = false;
  for (int i = 1; i <= existing.Size() && !linked; ++i)
    linked = LinksBothSides(existing[i]);
  if (!linked)
    return "the search found " + found + ", but " + sequence +
           " holds no surface-based contact with surfaces on both sides, and the agent adds "
           "temporary contacts only beside one";
  if (iRemoved > 0)
    return pairs.size() == 1 ? "the one pair found is joined by an existing contact already"
                             : "each of the " + found +
                                   " found is joined by an existing contact "
                                   "already";
  return "";
}

int Preview(const std::string& iModel) {
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(iModel);
  if (!model)
    return kKelfeaExitBadInput;
  ZUMISimSequence_var seq = KELFeaToolSequence(*model, "KELFeaMechanicalSequence");
  if (!seq) {
    std::fprintf(stderr, "kelfea preview-contacts: %s holds no sequence\n", iModel.c_str());
    return kKelfeaExitBadInput;
  }
  // The agent takes its general contacts from the mechanical cm-sequence; its report when there
  // is none names a variable of its code, so the tool says first what it means.
  KELIFeaCmSequence_var mechanical;
  model->Simulation()->GetSequence(ZUMString("KELFeaMechanicalSequence"), ZUMUnicodeString(""),
                                   mechanical);
  if (!mechanical) {
    std::fprintf(stderr,
                 "kelfea preview-contacts: %s holds no mechanical cm-sequence "
                 "(KELFeaMechanicalSequence), whose general contacts the agent would replace\n",
                 iModel.c_str());
  }
  const std::string before = KELFeaSerializeModel(*model);
  int reports = 0;
  {
    model->ClearJournal();
    KELFeaGeneralContactToTempSurfaceContactAgent agent(seq);
    std::printf("temporary surface contacts in the first scenario: %d\n",
                agent.TempContacts().Size());
    for (const ZUMISpecObject_var& contact : agent.TempContacts()) {
      std::printf("  %s\n", Sides(contact).c_str());
    }
    int removed = 0;
    for (const std::string& e : model->Journal())
      removed += e.rfind("RemoveResource", 0) == 0;
    if (agent.TempContacts().Size() == 0) {
      const std::string why = WhyNone(*model, seq, mechanical, removed);
      if (!why.empty())
        std::printf("  none: %s\n", why.c_str());
    }
    std::printf("duplicates of existing contacts created and removed again: %d\n", removed);
    reports += KELFeaToolFlushReports();
  }
  reports += KELFeaToolFlushReports();
  // What the agent made is gone with it; the file form shows whether anything else changed.
  const bool same = KELFeaSerializeModel(*model) == before;
  std::printf("agent ended: model %s\n", same ? "as before" : "CHANGED");
  return reports > 0 || !same ? 1 : 0;
}

KELFeaToolRun Define(CLI::App& ioCommand) {
  auto model = std::make_shared<std::string>();
  KELFeaToolArgument(ioCommand, "MODEL.json", *model, "the model file");
  return [model] { return Preview(*model); };
}

const KELFeaToolRegistration kPreview({"preview-contacts", "preview-contacts MODEL.json",
                                       "temporary surface contacts an agent would add", &Define});
}  // namespace
