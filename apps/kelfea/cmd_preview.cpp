// kelfea preview-contacts MODEL.json: the temporary surface contacts an agent would put into the
// model's mechanical sequence, and proof that they are gone with the agent.
#include <cstdio>

#include "KELFeaGeneralContactToTempSurfaceContactAgent.h"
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

int Preview(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kelfea preview-contacts MODEL.json\n");
    return kKelfeaExitBadInput;
  }
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(args[0]);
  if (!model)
    return kKelfeaExitBadInput;
  ZUMISimSequence_var seq = KELFeaToolSequence(*model, "KELFeaMechanicalSequence");
  if (!seq) {
    std::fprintf(stderr, "kelfea preview-contacts: %s holds no sequence\n", args[0].c_str());
    return kKelfeaExitBadInput;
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
    std::printf("duplicates of existing contacts created and removed again: %d\n", removed);
    reports += KELFeaToolFlushReports();
  }
  reports += KELFeaToolFlushReports();
  // What the agent made is gone with it; the file form shows whether anything else changed.
  const bool same = KELFeaSerializeModel(*model) == before;
  std::printf("agent ended: model %s\n", same ? "as before" : "CHANGED");
  return reports > 0 || !same ? 1 : 0;
}

const KELFeaToolRegistration kPreview({"preview-contacts", "preview-contacts MODEL.json",
                                       "temporary surface contacts an agent would add", &Preview});
}  // namespace
