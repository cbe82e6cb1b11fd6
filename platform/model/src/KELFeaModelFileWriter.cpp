// Model files, saving: the model as the content of its canonical file.

#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KELFeaModelFileStages.h"

namespace KELFeaModelFileStages {

namespace {

// ---------------------------------------------------------------------------------------------
// Saving: the model as the canonical text of its file.

class Writer {
 public:
  explicit Writer(const KELFeaModel& iModel) : model_(iModel) {}

  OJson Write() {
    Collect();
    OJson root = OJson::object();
    root["format"] = kFormat;
    root["version"] = kVersion;
    OJson parts = OJson::array();
    for (size_t p = 0; p < parts_.size(); ++p)
      parts.push_back(WritePart(p, Pointer("/parts") / p));
    root["parts"] = std::move(parts);
    OJson sequences = OJson::array();
    for (size_t s = 0; s < sequences_.size(); ++s)
      sequences.push_back(WriteSequence(s, Pointer("/sequences") / s));
    root["sequences"] = std::move(sequences);
    KELIFeaCmSequence_var current;
    const Pointer at("/currentSequence");
    Check(model_.Simulation()->GetCurrentSequence(current), at, "GetCurrentSequence");
    root["currentSequence"] = !current ? OJson(nullptr) : OJson(IdOf(current, at));
    return root;
  }

 private:
  struct Known {
    std::string id;
    Kind kind;
    size_t sequence;
  };
  struct SequenceParts {
    KELIFeaCmSequence_var sequence;
    std::vector<KELIFeaScenario_var> scenarios;
    std::vector<ZUMISpecObject_var> features;
  };

  void Remember(const ZUMBaseUnknown_var& iObject, const char* iPrefix, size_t& ioCount, Kind iKind,
                size_t iSequence, const Pointer& iWhere) {
    const void* identity = ZUMIdentityOf(iObject);
    if (identity == nullptr)
      Fail(iWhere, "the model listed a null object");
    std::string id = iPrefix + std::to_string(++ioCount);
    if (!known_.emplace(identity, Known{id, iKind, iSequence}).second)
      Fail(iWhere, "the model lists the same object twice");
  }

  // Every object that gets an id, first, so that references may point forward.
  void Collect() {
    size_t nParts = 0, nSurfaces = 0, nSequences = 0, nScenarios = 0, nFeatures = 0;
    ZUMListValKELIFeaPart_var parts;
    Check(model_.Product()->ListParts(parts), Pointer("/parts"), "ListParts");
    for (int i = 1; i <= parts.Size(); ++i) {
      const Pointer at = Pointer("/parts") / (i - 1);
      Remember(ZUMBaseUnknown_var(parts[i]), "part-", nParts, Kind::Part, 0, at);
      ZUMListValKELIFeaSurface_var surfaces;
      Check(parts[i]->ListSurfaces(surfaces), at, "ListSurfaces");
      std::vector<KELIFeaSurface_var> list;
      for (int j = 1; j <= surfaces.Size(); ++j) {
        Remember(ZUMBaseUnknown_var(surfaces[j]), "surf-", nSurfaces, Kind::Surface, 0,
                 at / "surfaces" / (j - 1));
        list.push_back(surfaces[j]);
      }
      parts_.emplace_back(parts[i], std::move(list));
    }

    ZUMListValZUMBaseUnknown_var sequences;
    Check(model_.Simulation()->ListSequences("", sequences), Pointer("/sequences"),
          "ListSequences");
    for (int i = 1; i <= sequences.Size(); ++i) {
      const size_t index = static_cast<size_t>(i - 1);
      const Pointer at = Pointer("/sequences") / index;
      SequenceParts sp;
      sp.sequence = sequences[i];
      if (!sp.sequence)
        Fail(at, "the simulation lists an object that is no cm-sequence");
      Remember(ZUMBaseUnknown_var(sp.sequence), "seq-", nSequences, Kind::Sequence, index, at);
      ZUMListValKELIFeaScenario_var scenarios;
      Check(sp.sequence->ListFeaScenarios(scenarios), at / "scenarios", "ListFeaScenarios");
      for (int j = 1; j <= scenarios.Size(); ++j) {
        Remember(ZUMBaseUnknown_var(scenarios[j]), "scn-", nScenarios, Kind::Scenario, index,
                 at / "scenarios" / (j - 1));
        sp.scenarios.push_back(scenarios[j]);
      }
      sp.features = gap::ListFeatures(sp.sequence, at / "features");
      for (size_t j = 0; j < sp.features.size(); ++j)
        Remember(ZUMBaseUnknown_var(sp.features[j]), "feat-", nFeatures, Kind::Feature, index,
                 at / "features" / j);
      sequences_.push_back(std::move(sp));
    }
  }

  const Known* Find(const ZUMBaseUnknown_var& iObject) const {
    auto it = known_.find(ZUMIdentityOf(iObject));
    return it == known_.end() ? nullptr : &it->second;
  }
  template <class I>
  std::string IdOf(const ZUMSmartPtr<I>& iObject, const Pointer& iWhere) const {
    const Known* known = Find(ZUMBaseUnknown_var(iObject));
    if (known == nullptr)
      Fail(iWhere, "refers to an object that is not part of the model");
    return known->id;
  }
  template <class I>
  OJson RefOf(const ZUMSmartPtr<I>& iObject, const Pointer& iWhere) const {
    return !iObject ? OJson(nullptr) : OJson(IdOf(iObject, iWhere));
  }

  // Names and types go out as they are; a text the file could not carry stops the save rather
  // than being changed on the way.
  static std::string Text(const ZUMUnicodeString& iText, const Pointer& iWhere) {
    const std::string& text = iText.str();
    if (text.find('\0') != std::string::npos)
      Fail(iWhere, "a text contains the NUL character");
    try {
      (void)Json(text).dump();
    } catch (const Json::exception&) {
      Fail(iWhere, "a text is not valid UTF-8");
    }
    return text;
  }

  OJson WritePart(size_t iIndex, const Pointer& iWhere) {
    const auto& [part, surfaces] = parts_[iIndex];
    OJson out = OJson::object();
    out["id"] = IdOf(part, iWhere);
    out["name"] = Text(part->GetName(), iWhere / "name");
    OJson list = OJson::array();
    for (size_t j = 0; j < surfaces.size(); ++j) {
      const Pointer at = iWhere / "surfaces" / j;
      OJson s = OJson::object();
      s["id"] = IdOf(surfaces[j], at);
      s["name"] = Text(surfaces[j]->GetName(), at / "name");
      // Every mesh goes inline: the model keeps no geometry file names.
      KELIFeaSurfaceMesh_var meshed(surfaces[j]);
      if (!!meshed) {
        KELFeaTriangleMesh mesh;
        Check(meshed->GetMesh(mesh), at / "mesh", "GetMesh");
        if (!mesh.vertices.empty() || !mesh.triangles.empty()) {
          // The model holds finite coordinates only (SetMesh refuses others).
          OJson m = OJson::object();
          m["vertices"] = mesh.vertices;
          m["triangles"] = mesh.triangles;
          s["mesh"] = std::move(m);
        }
      }
      list.push_back(std::move(s));
    }
    out["surfaces"] = std::move(list);
    return out;
  }

  OJson WriteSequence(size_t iIndex, const Pointer& iWhere) {
    const SequenceParts& sp = sequences_[iIndex];
    OJson out = OJson::object();
    out["id"] = IdOf(sp.sequence, iWhere);
    ZUMISpecObject_var spec(sp.sequence);
    if (!spec)
      Fail(iWhere, "the cm-sequence has no name or type (no ZUMISpecObject)");
    out["name"] = Text(spec->GetName(), iWhere / "name");
    out["type"] = Text(sp.sequence->GetSequenceType(), iWhere / "type");

    OJson scenarios = OJson::array();
    for (size_t j = 0; j < sp.scenarios.size(); ++j)
      scenarios.push_back(WriteScenario(sp.scenarios[j], iWhere / "scenarios" / j));
    out["scenarios"] = std::move(scenarios);

    KELIFeaCurrentObject_var holder(sp.sequence);
    ZUMBaseUnknown_var current;
    if (!!holder)
      Check(holder->GetCurrent(current), iWhere / "current", "GetCurrent");
    out["current"] = RefOf(current, iWhere / "current");

    OJson features = OJson::array();
    for (size_t j = 0; j < sp.features.size(); ++j)
      features.push_back(WriteFeature(sp.features[j], iWhere / "features" / j));
    out["features"] = std::move(features);

    out["resources"] = WriteResources(sp, iIndex, iWhere / "resources");
    return out;
  }

  OJson WriteScenario(const KELIFeaScenario_var& iScenario, const Pointer& iWhere) {
    OJson out = OJson::object();
    out["id"] = IdOf(iScenario, iWhere);
    ZUMISpecObject_var spec(iScenario);
    if (!spec)
      Fail(iWhere, "the scenario has no name or type (no ZUMISpecObject)");
    out["name"] = Text(spec->GetName(), iWhere / "name");

    const Pointer at = iWhere / "step";
    ZUMUnicodeString type;
    Check(iScenario->GetStepType(type), at, "GetStepType");
    ZUMISpecObject_var step;
    Check(iScenario->GetStepSpec(step), at, "GetStepSpec");
    if (!step)
      Fail(at, "the scenario has no step");
    OJson s = OJson::object();
    if (type == kStaticStep) {
      KELIMpaStaticStep_var general(step);
      if (!general)
        Fail(at, "the step is no general static step");
      unsigned char flag = 0;
      Check(general->GetNonLinearFlag(flag), at / "nonLinear", "GetNonLinearFlag");
      s["kind"] = "general";
      s["name"] = Text(step->GetName(), at / "name");
      s["nonLinear"] = flag != 0;
    } else if (type == kPerturbationStep) {
      KELIMpaStaticPerturbationStep_var perturbation(step);
      if (!perturbation)
        Fail(at, "the step is no static perturbation step");
      Technique technique = Technique::FullNewton;
      Check(perturbation->GetSolutionTechnique(technique), at / "technique",
            "GetSolutionTechnique");
      s["kind"] = "perturbation";
      s["name"] = Text(step->GetName(), at / "name");
      s["technique"] = NameOf(kTechniques, technique, at / "technique");
    } else {
      s["kind"] = "other";
      s["type"] = Text(type, at / "type");
      s["name"] = Text(step->GetName(), at / "name");
    }
    out["step"] = std::move(s);
    return out;
  }

  template <class E>
  static const char* NameOf(const std::vector<std::pair<const char*, E>>& iNames, E iValue,
                            const Pointer& iWhere) {
    for (const auto& [name, value] : iNames) {
      if (value == iValue)
        return name;
    }
    Fail(iWhere, "the model holds the value " + std::to_string(static_cast<int>(iValue)) +
                     ", which has no name");
  }

  OJson WriteFeature(const ZUMISpecObject_var& iFeature, const Pointer& iWhere) {
    OJson out = OJson::object();
    out["id"] = IdOf(iFeature, iWhere);
    std::string type = Text(iFeature->GetType(), iWhere / "type");
    out["type"] = type;
    out["name"] = Text(iFeature->GetName(), iWhere / "name");
    switch (ContentOf(type)) {
      case Content::Plain:
        break;
      case Content::GeneralContact: {
        KELIMpaGeneralContact_var gc(iFeature);
        if (!gc)
          Fail(iWhere, "the feature is no general contact");
        const Pointer pat = iWhere / "propertyAssignments";
        ZUMListValZUMBaseUnknown_var assignments;
        Check(gc->ListContactPropertyAssignments(assignments), pat,
              "ListContactPropertyAssignments");
        OJson list = OJson::array();
        for (int i = 1; i <= assignments.Size(); ++i) {
          const Pointer at = pat / (i - 1);
          KELIMpaContactPropertyAssignment_var assignment(assignments[i]);
          if (!assignment)
            Fail(at, "the general contact lists something that is no property assignment");
          KELIMpaSurfaceBasedContactProperty_var prop;
          Check(assignment->GetContactProperty(prop), at, "GetContactProperty");
          list.push_back(RefOf(prop, at));
        }
        out["propertyAssignments"] = std::move(list);
        const Pointer sat = iWhere / "stabilization";
        KELIMpaContactStabilizationAssignment_var assignment;
        Check(gc->GetContactStabilizationAssignment(assignment), sat,
              "GetContactStabilizationAssignment");
        KELIMpaContactStabilization_var stabilization;
        if (!!assignment)
          Check(assignment->GetContactStabilization(stabilization), sat, "GetContactStabilization");
        out["stabilization"] = RefOf(stabilization, sat);
        break;
      }
      case Content::Property: {
        KELIMpaSurfaceBasedContactProperty_var read(iFeature);
        KELIMpaSurfaceBasedContactPropertyProtected_var prop(iFeature);
        if (!read || !prop)
          Fail(iWhere, "the feature is no interaction property");
        const Pointer tat = iWhere / "tangential";
        const Pointer nat = iWhere / "normal";
        unsigned char tflag = 0, nflag = 0;
        Check(read->GetTangentialBehaviorFlag(tflag), tat / "enabled", "GetTangentialBehaviorFlag");
        Check(read->GetNormalBehaviorFlag(nflag), nat / "enabled", "GetNormalBehaviorFlag");
        KELIMpaTangentialBehavior_var tangential;
        Check(prop->GetTangentialBehavior(tangential), tat, "GetTangentialBehavior");
        KELIMpaNormalBehavior_var normal;
        Check(prop->GetNormalBehavior(normal), nat, "GetNormalBehavior");
        if (!tangential || !normal)
          Fail(iWhere, "the property lacks its tangential or normal behaviour");
        double friction = 0.0;
        Check(tangential->GetFrictionCoefficient(friction), tat / "friction",
              "GetFrictionCoefficient");
        if (!std::isfinite(friction))
          Fail(tat / "friction", "the friction coefficient is not a finite number");
        Enforcement enforcement = KELIMpaNormalBehavior::Default;
        Check(normal->GetEnforcementType(enforcement), nat / "enforcement", "GetEnforcementType");
        OJson t = OJson::object();
        t["enabled"] = tflag != 0;
        t["friction"] = friction;
        out["tangential"] = std::move(t);
        OJson n = OJson::object();
        n["enabled"] = nflag != 0;
        n["enforcement"] = NameOf(kEnforcements, enforcement, nat / "enforcement");
        out["normal"] = std::move(n);
        break;
      }
      case Content::Interaction: {
        KELIMpaSurfaceBasedContact_var contact(iFeature);
        if (!contact)
          Fail(iWhere, "the feature is no surface-to-surface interaction");
        unsigned char bonded = 0, smallSliding = 0;
        Check(contact->GetBondedFlag(bonded), iWhere / "bonded", "GetBondedFlag");
        Check(contact->GetSmallSlidingFlag(smallSliding), iWhere / "smallSliding",
              "GetSmallSlidingFlag");
        KELIMpaSurfaceBasedContactProperty_var prop;
        Check(contact->GetInteractionProperty(prop), iWhere / "property", "GetInteractionProperty");
        ZUMISimLinkAccess_var master, slave;
        Check(contact->GetMasterLinkAccess(master), iWhere / "master", "GetMasterLinkAccess");
        Check(contact->GetSlaveLinkAccess(slave), iWhere / "slave", "GetSlaveLinkAccess");
        out["bonded"] = bonded != 0;
        out["smallSliding"] = smallSliding != 0;
        out["property"] = RefOf(prop, iWhere / "property");
        out["master"] = Linked(master, iWhere / "master");
        out["slave"] = Linked(slave, iWhere / "slave");
        break;
      }
    }
    return out;
  }

  OJson Linked(const ZUMISimLinkAccess_var& iAccess, const Pointer& iWhere) const {
    OJson list = OJson::array();
    if (!iAccess)
      return list;
    ZUMListValZUMISimObjectInContext_var linked;
    Check(iAccess->ListLinkedObjects(linked, kRole), iWhere, "ListLinkedObjects");
    for (int i = 1; i <= linked.Size(); ++i) {
      const Pointer at = iWhere / (i - 1);
      ZUMBaseUnknown_var object;
      if (!!linked[i])
        Check(linked[i]->GetObject(object), at, "GetObject");
      const Known* known = Find(object);
      if (known == nullptr || known->kind != Kind::Surface)
        Fail(at, "the interaction links something that is no surface of the product");
      list.push_back(known->id);
    }
    return list;
  }

  OJson WriteResources(const SequenceParts& iSeq, size_t iIndex, const Pointer& iWhere) const {
    KELIMpaScenarioAnalysisCase_var analysis(iSeq.sequence);
    if (!analysis)
      Fail(iWhere, "the cm-sequence is no analysis case");
    ZUMBaseUnknown_var set;
    Check(analysis->GetResourceSet(set), iWhere, "GetResourceSet");
    ZUMISimSet_var simSet(set);
    if (!simSet)
      Fail(iWhere, "the cm-sequence has no resource set");
    ZUMListValZUMBaseUnknown_var members;
    Check(simSet->ListAnalysisEntities(members), iWhere, "ListAnalysisEntities");
    OJson out = OJson::array();
    for (int i = 1; i <= members.Size(); ++i) {
      const Pointer at = iWhere / (i - 1);
      const Known* known = Find(members[i]);
      if (known == nullptr || known->kind != Kind::Feature || known->sequence != iIndex)
        Fail(at, "a resource that is no feature of this cm-sequence");
      KELIFeaSimulationResource_var resource(members[i]);
      if (!resource)
        Fail(at, "the resource has no relays to list");
      ZUMListValZUMISpecObject_var relays;
      Check(resource->ListRelays(relays), at / "relays", "ListRelays");
      OJson list = OJson::array();
      for (int j = 1; j <= relays.Size(); ++j) {
        const Pointer rat = at / "relays" / (j - 1);
        KELIFeaRelay_var relay(relays[j]);
        if (!relay)
          Fail(rat, "the resource lists something that is no relay");
        ZUMISpecObject_var scenario;
        Check(relay->GetScenario(scenario), rat / "scenario", "GetScenario");
        const Known* where = Find(scenario);
        if (where == nullptr || where->kind != Kind::Scenario || where->sequence != iIndex)
          Fail(rat / "scenario", "a relay in no scenario of this cm-sequence");
        KELIFeaRelay::Status status = KELIFeaRelay::Unset;
        Check(relay->GetStatus(status), rat / "status", "GetStatus");
        if (status < 1 || status > 5)
          Fail(rat / "status", "relay status " + std::to_string(status) + " is outside 1..5");
        OJson r = OJson::object();
        r["scenario"] = where->id;
        r["status"] = static_cast<int>(status);
        list.push_back(std::move(r));
      }
      OJson res = OJson::object();
      res["feature"] = known->id;
      res["relays"] = std::move(list);
      out.push_back(std::move(res));
    }
    return out;
  }

  const KELFeaModel& model_;
  std::unordered_map<const void*, Known> known_;
  std::vector<std::pair<KELIFeaPart_var, std::vector<KELIFeaSurface_var>>> parts_;
  std::vector<SequenceParts> sequences_;
};

}  // namespace

OJson WriteModel(const KELFeaModel& iModel) {
  return Writer(iModel).Write();
}

}  // namespace KELFeaModelFileStages
