// kelfea preview-contacts MODEL.json: the temporary surface contacts an agent would put into the
// model's mechanical sequence, and proof that they are gone with the agent.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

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
