// Model files, third stage: a fresh model from a checked description. Whatever goes wrong,
// the model under construction is dropped, so a caller never sees half a model.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "KELFeaModelFileStages.h"

namespace KELFeaModelFileStages {

namespace {

// ---------------------------------------------------------------------------------------------
// Building the model from a checked description.

class Builder {
 public:
  // Only a reference to the description is kept, so it must outlive the builder. The place starts
  // at the whole document, so a throw before the first object is reached still has somewhere to
  // point.
  explicit Builder(const Description& iDesc) : desc_(iDesc), at_(iDesc.Where(Places::kDocument)) {}

  // An error that already names its place passes through as thrown. Any other standard exception
  // carries no place, so it is reported at at_, the last place the building code noted. That is
  // why the methods below move at_ before they call into the model.
  std::unique_ptr<KELFeaModel> Build() {
    try {
      return BuildModel();
    } catch (const KELFeaModelFileError&) {
      throw;
    } catch (const std::exception& e) {
      // The builder throws on misuse; to the caller it is one more thing the file got wrong.
      Fail(at_, std::string("the model refused it: ") + e.what());
    }
  }

 private:
  At W(Places::Id iPlace) const { return desc_.Where(iPlace); }
  At W(const Loc& iLoc) const { return desc_.Where(iLoc); }

  // The order matters: parts and surfaces first, then cm-sequences with their scenarios, then the
  // features, because each step looks up objects of the earlier ones by index. Settings that link
  // features to each other wait until all features exist, and current objects wait until
  // everything they could name is there.
  std::unique_ptr<KELFeaModel> BuildModel() {
    auto model = std::make_unique<KELFeaModel>();
    // The journal is emptied once the model stands; written meanwhile, it would take as much
    // memory as the model itself.
    model->SetJournalling(false);
    KELFeaModelBuilder build(*model);
    parts_.reserve(desc_.parts.size());
    surfaces_.reserve(desc_.surfaces.size());
    sequences_.reserve(desc_.sequences.size());
    scenarios_.reserve(desc_.scenarios.size());
    // Room for one id per object that gets a KeepFileId call below. A file with 2 parts, 3
    // surfaces, 1 cm-sequence, 2 scenarios and 10 features reserves 18; materials are not counted,
    // as they are given no id here.
    gap::ReserveFileIds(*model, desc_.parts.size() + desc_.surfaces.size() +
                                    desc_.sequences.size() + desc_.scenarios.size() +
                                    desc_.features.size());

    if (desc_.unit)
      build.LengthUnit(*desc_.unit);
    for (const PartDesc& p : desc_.parts) {
      at_ = W(p.where);
      KELIFeaPart_var part = build.Part(p.name);
      if (!part)
        Fail(W(p.where), "the model made no part");
      parts_.push_back(part);
      gap::KeepFileId(part.get(), p.id);
      if (p.geometry)
        gap::KeepGeometry(part.get(), *p.geometry, p.geometryFile);
      // The solid goes to two places: the analysis data, keyed by the part's identity, and the
      // part itself, from which GeometryOf hands it out later.
      if (p.solid) {
        model->Analysis().solids[KELFeaModel::IdOf(part)] = p.solid;
        gap::KeepSolid(part.get(), p.solid);
      }
      for (size_t s : p.surfaces) {
        at_ = W(desc_.surfaces[s].where);
        KELIFeaSurface_var surface = build.Surface(part, desc_.surfaces[s].name);
        if (!surface)
          Fail(W(desc_.surfaces[s].where), "the model made no surface");
        SetMesh(surface, desc_.surfaces[s]);
        gap::KeepFileId(surface.get(), desc_.surfaces[s].id);
        // A surface without a mesh is marked too, because GeometryOf calls a part unchanged only
        // if every one of its surfaces carries this mark.
        if (p.geometry)
          gap::KeepMeshFromFile(surface.get());
        // References use their index on surfaces_ as it stands, so the parts' surface lists, read
        // one after another, must run through the description's surfaces in order: {0, 1} for the
        // first part, then {2} for the next.
        surfaces_.push_back(surface);
      }
    }

    for (const SequenceDesc& s : desc_.sequences) {
      at_ = W(s.where);
      KELIFeaCmSequence_var seq = build.Sequence(s.name, s.type);
      // Making one smart pointer from another asks the object for that interface and leaves the
      // new pointer null when the object lacks it, hence the test that follows.
      ZUMISpecObject_var spec(seq);
      if (!spec)
        Fail(W(s.where), "the model made no cm-sequence");
      // Set again: a builder may name what it is given no name for.
      Check(spec->SetName(ZUMUnicodeString(s.name)), W(s.where) / "name", "SetName");
      sequences_.push_back(seq);
      gap::KeepFileId(seq.get(), s.id);
      // The scenario pushed here must land at index i, since HostOf and SetRelays look scenarios
      // up by their place in the description.
      for (size_t i : s.scenarios)
        scenarios_.push_back(MakeScenario(build, seq, desc_.scenarios[i]));
    }

    // Resized, not reserved: features are stored by index while being created in each
    // cm-sequence's own order. An empty slot means "not created yet", which is what MakeFeatures
    // tests before it adds a resource.
    features_.resize(desc_.features.size());
    unknowns_.resize(desc_.features.size());
    for (size_t s = 0; s < desc_.sequences.size(); ++s)
      MakeFeatures(build, s);
    // A separate pass, because a contact may refer to a property or stabilization that is created
    // after it or belongs to another cm-sequence.
    for (size_t f = 0; f < desc_.features.size(); ++f)
      FillFeature(f);

    // Temporary scenarios can go only now, when no resource needs a host any more. MakeFeatures
    // has run for each cm-sequence and sized hosts_, so the index is in range even where no host
    // was ever asked for.
    for (size_t s = 0; s < desc_.sequences.size(); ++s) {
      if (!!hosts_[s].temporary) {
        KELIFeaSequenceProtected_var seq(sequences_[s]);
        if (!seq)
          Fail(W(desc_.sequences[s].where), "the cm-sequence cannot remove scenarios");
        Check(seq->RemoveScenario(hosts_[s].temporary), W(desc_.sequences[s].where),
              "RemoveScenario");
      }
    }
    hosts_.clear();

    for (size_t s = 0; s < desc_.sequences.size(); ++s) {
      const Ref& current = desc_.sequences[s].current;
      // A null reference means the file names no current object, and the cm-sequence keeps
      // whatever it has.
      if (current.null)
        continue;
      KELIFeaCurrentObject_var holder(sequences_[s]);
      if (!holder)
        Fail(W(current.where), "the cm-sequence holds no current object");
      Check(holder->SetCurrent(ObjectOf(current), FALSE), W(current.where), "SetCurrent");
    }
    if (!desc_.currentSequence.null) {
      // Set only when it is not the model's default, so that the default keeps following the
      // last cm-sequence as it does in a model built by hand.
      at_ = W(desc_.currentSequence.where);
      const KELIFeaCmSequence_var& wanted = sequences_[desc_.currentSequence.index];
      KELIFeaCmSequence_var current;
      Check(model->Simulation()->GetCurrentSequence(current), at_, "GetCurrentSequence");
      // With cm-sequences A, B and C, a file naming C needs no call, as the model already reports
      // its last one; a file naming A does.
      if (current != wanted)
        model->SetCurrentSequence(wanted);
    }

    FillAnalysis(*model);
    // The floors hold the highest number used per id prefix, in the form NoteFileId gathers them:
    // "feat-12" and "feat-7" give 12 for "feat-", while "feat-007" does not count.
    gap::KeepFileIdFloors(*model, desc_.idFloors);
    // A loaded model starts out as if nothing had been done to it yet.
    model->SetJournalling(true);
    // Cleared after journalling is back on, so that the journal is empty at the moment the model
    // is handed over.
    model->ClearJournal();
    model->Faults().ClearObservations();
    return model;
  }

  // What the services never see: materials, the parts' materials and the loads' data, keyed by
  // the objects just made.
  void FillAnalysis(KELFeaModel& ioModel) const {
    KELFeaModelAnalysis& analysis = ioModel.Analysis();
    analysis.materials.reserve(desc_.materials.size());
    // Copied in the description's order, so that a material's position there still holds here.
    for (const MaterialDesc& m : desc_.materials)
      analysis.materials.push_back(m.material);
    for (size_t p = 0; p < desc_.parts.size(); ++p) {
      // A part without a material gets no entry at all, rather than an entry with a default.
      if (desc_.parts[p].material)
        analysis.partMaterial[KELFeaModel::IdOf(parts_[p])] = *desc_.parts[p].material;
    }
    for (size_t f = 0; f < desc_.features.size(); ++f) {
      const FeatureDesc& feature = desc_.features[f];
      // The field more is an index into the list that content selects: loads here, contacts,
      // properties or interactions in FillFeature. A load with kNone has no data and gets no
      // entry.
      if (feature.content != Content::Load || feature.more == kNone)
        continue;
      const LoadDesc& load = desc_.loads[feature.more];
      // A copy, because the description is const. The load's references, so far only indices, are
      // turned into the objects made from them, and the finished copy is moved into the analysis
      // under the feature's identity.
      KELFeaLoadData data = load.data;
      data.surfaces.reserve(load.surfaces.size());
      for (const Ref& r : load.surfaces)
        data.surfaces.push_back(surfaces_[r.index]);
      if (!load.bolt.null)
        data.bolt = parts_[load.bolt.index];
      analysis.loads[KELFeaModel::IdOf(features_[f])] = std::move(data);
    }
  }

  void SetMesh(const KELIFeaSurface_var& iSurface, const SurfaceDesc& iDesc) const {
    // Only a mesh that is missing or wholly empty is skipped, before the surface is even asked
    // whether it takes one. Three vertices without a triangle are still passed on.
    if (!iDesc.mesh || (iDesc.mesh->vertices.empty() && iDesc.mesh->triangles.empty()))
      return;
    KELIFeaSurfaceMesh_var meshed(iSurface);
    if (!meshed)
      Fail(desc_.Where(iDesc.where), "the surface takes no mesh");
    Check(meshed->SetMesh(*iDesc.mesh), desc_.Where(iDesc.where) / "mesh", "SetMesh");
  }

  // The scenario that takes in a cm-sequence's resources when they become resources. The last
  // one, so that the model's own relay propagation makes no relay besides the one in it; a
  // cm-sequence without scenarios gets a temporary one, removed again with its relays.
  struct Host {
    ZUMISimScenario_var scenario;
    // Set only when HostOf had to make a scenario of its own, and then the same object as
    // scenario; BuildModel takes a non-null value as the order to remove it.
    ZUMISimScenario_var temporary;
    // The scenario as it takes resources, asked for once.
    KELIFeaSimScenario_var resources;
  };

  ZUMISimScenario_var MakeScenario(KELFeaModelBuilder& iBuild, const KELIFeaCmSequence_var& iSeq,
                                   const ScenarioDesc& iDesc) {
    at_ = W(iDesc.where);
    ZUMISimScenario_var scenario = iBuild.Scenario(iSeq, iDesc.name, iDesc.step.type);
    KELIFeaScenario_var fea(scenario);
    ZUMISpecObject_var spec(scenario);
    if (!fea || !spec)
      Fail(W(iDesc.where), "the model made no scenario");
    gap::KeepFileId(scenario.get(), iDesc.id);
    Check(spec->SetName(ZUMUnicodeString(iDesc.name)), W(iDesc.where) / "name", "SetName");
    const At at = W(iDesc.where) / "step";
    ZUMISpecObject_var step;
    Check(fea->GetStepSpec(step), at, "GetStepSpec");
    if (!step)
      Fail(at, "the model made no step");
    Check(step->SetName(ZUMUnicodeString(iDesc.step.name)), at / "name", "SetName");
    // The scenario was made from step.type, but the settings follow step.kind. If the two
    // disagree, the step lacks the interface asked for and the load fails here. A step of another
    // kind gets its name and nothing more.
    if (iDesc.step.kind == StepKind::General) {
      KELIMpaStaticStep_var s(step);
      if (!s)
        Fail(at, "the step is no general static step");
      Check(s->SetNonLinearFlag(iDesc.step.nonLinear ? TRUE : FALSE), at / "nonLinear",
            "SetNonLinearFlag");
    } else if (iDesc.step.kind == StepKind::Perturbation) {
      KELIMpaStaticPerturbationStepProtected_var s(step);
      if (!s)
        Fail(at, "the step is no static perturbation step");
      Check(s->SetSolutionTechnique(iDesc.step.technique), at / "technique",
            "SetSolutionTechnique");
    }
    return scenario;
  }

  // Finds the host on first use and remembers it, so a cm-sequence that never needs one gets no
  // temporary scenario. With scenarios {3, 4} the host is scenarios_[4]. The returned reference
  // stays valid until hosts_ is cleared, because hosts_ gets its full size before any is handed
  // out.
  const ZUMISimScenario_var& HostOf(KELFeaModelBuilder& iBuild, size_t iSeq) {
    if (hosts_.size() < desc_.sequences.size())
      hosts_.resize(desc_.sequences.size());
    Host& host = hosts_[iSeq];
    if (!host.scenario) {
      const SequenceDesc& s = desc_.sequences[iSeq];
      at_ = W(s.where);
      if (!s.scenarios.empty()) {
        host.scenario = scenarios_[s.scenarios.back()];
      } else {
        host.temporary = iBuild.Scenario(sequences_[iSeq], "", kStaticStep);
        host.scenario = host.temporary;
        if (!host.scenario)
          Fail(W(s.where), "the model made no scenario");
      }
    }
    return host.scenario;
  }

  // Creates the features of a cm-sequence in their order and makes each listed one a resource
  // as early as it exists, so that both the feature order and the resource order come out as
  // the file states them.
  void MakeFeatures(KELFeaModelBuilder& iBuild, size_t iSeq) {
    if (hosts_.size() < desc_.sequences.size())
      hosts_.resize(desc_.sequences.size());
    const SequenceDesc& s = desc_.sequences[iSeq];
    const KELIFeaCmSequence_var& seq = sequences_[iSeq];
    size_t next = 0;
    // Adds resources strictly in the file's order and stops at the first whose feature does not
    // exist yet. With features A, B and resources B, A, nothing is added after A is created; once
    // B exists, B is added and then A.
    auto flush = [&] {
      while (next < s.resources.size() && !!features_[s.resources[next].feature.index]) {
        AddResource(iBuild, iSeq, s.resources[next]);
        ++next;
      }
    };
    for (size_t index : s.features) {
      const FeatureDesc& f = desc_.features[index];
      at_ = W(f.where);
      if (desc_.Bonded(f)) {
        const InteractionDesc& in = desc_.interactions[f.more];
        flush();
        // The bonded interaction must be exactly the next resource due. With features X, P and
        // resources P, X, where X is bonded, P is still missing when X is created, so X would come
        // before it and the file is refused.
        if (next >= s.resources.size() || s.resources[next].feature.index != index)
          Fail(W(f.where),
               "a bonded interaction becomes a resource when it is created: list it "
               "among the resources before every resource created after it");
        std::vector<KELIFeaSurface_var> master, slave;
        for (const Ref& r : in.master)
          master.push_back(surfaces_[r.index]);
        for (const Ref& r : in.slave)
          slave.push_back(surfaces_[r.index]);
        const ZUMISimScenario_var& host = HostOf(iBuild, iSeq);
        features_[index] =
            gap::CreateBondedInteraction(iBuild, host, f.name, master, slave, in.smallSliding);
        if (!features_[index])
          Fail(W(f.where), "the model made no interaction");
        gap::KeepFileId(features_[index].get(), f.id);
        // Creation already made it a resource, so AddResource is passed over and only the relays
        // are put right.
        SetRelays(iBuild, iSeq, s.resources[next]);
        ++next;
      } else {
        ZUMBaseUnknown_var created;
        Check(seq->CreateFeature(ZUMString(desc_.types[f.type]), ZUMUnicodeString(f.name), created),
              W(f.where), "CreateFeature");
        // Taken before the move on the next line, which leaves created empty.
        features_[index] = created;
        unknowns_[index] = std::move(created);
        if (!features_[index])
          Fail(W(f.where), "the model made no feature");
        gap::KeepFileId(features_[index].get(), f.id);
      }
      flush();
    }
  }

  void AddResource(KELFeaModelBuilder& iBuild, size_t iSeq, const ResourceDesc& iRes) {
    at_ = W(iRes.where);
    // Called for its effect: it sizes hosts_ and fills this slot, so the reference to the slot may
    // be taken only afterwards.
    HostOf(iBuild, iSeq);
    Host& h = hosts_[iSeq];
    if (!h.resources)
      h.resources = KELIFeaSimScenario_var(h.scenario);
    const KELIFeaSimScenario_var& host = h.resources;
    if (!host)
      Fail(W(iRes.where), "the scenario takes no resources");
    ZUMISpecObject_var relay;
    ZUMBaseUnknown_var& created = unknowns_[iRes.feature.index];
    // The pointer CreateFeature returned is used if still held, otherwise one is made from
    // features_. The relay handed back is ignored, since SetRelays settles all relays right after.
    Check(host->AddResource(!!created ? created : ZUMBaseUnknown_var(features_[iRes.feature.index]),
                            relay, TRUE),
          W(iRes.where), "AddResource");
    // Not needed again: let go while the feature is at hand, not in a walk over all of them.
    created.reset();
    SetRelays(iBuild, iSeq, iRes);
  }

  // The resource's relays become exactly the file's, whatever the model propagated by itself.
  void SetRelays(KELFeaModelBuilder& iBuild, size_t iSeq, const ResourceDesc& iRes) {
    const ZUMISpecObject_var& feature = features_[iRes.feature.index];
    const ZUMISimScenario_var& host = HostOf(iBuild, iSeq);
    // Set after HostOf, which may have moved at_ to the cm-sequence.
    at_ = W(iRes.where);
    bool inHost = false;
    // With firstRelay 5 and relayCount 3 this visits relays 5, 6 and 7. With a count of 0, or with
    // a temporary host, which is not in scenarios_, inHost stays false and the host's relay is
    // taken away below.
    for (uint32_t j = iRes.firstRelay; j < iRes.firstRelay + iRes.relayCount; ++j) {
      const RelayDesc& r = desc_.relays[j];
      const ZUMISimScenario_var& scenario = scenarios_[r.scenario.index];
      // The same smart pointers as the host's, so one scenario is one pointer: no need to ask
      // either for its identity.
      inHost = inHost || scenario.get() == host.get();
      iBuild.Relay(feature, scenario, r.status);
    }
    if (!inHost)
      iBuild.NoRelay(feature, host);
    KELIFeaSimulationResource_var resource(feature);
    if (!resource)
      Fail(W(iRes.where), "the feature did not become a resource");
    ZUMListValZUMISpecObject_var relays;
    Check(resource->ListRelays(relays), W(iRes.where), "ListRelays");
    // Compares numbers only, to catch relays the model added or dropped by itself.
    if (static_cast<size_t>(relays.Size()) != iRes.relayCount)
      Fail(W(iRes.where) / "relays", "the model ends up with " + std::to_string(relays.Size()) +
                                         " relay(s) of this resource, the file states " +
                                         std::to_string(iRes.relayCount));
  }

  void FillFeature(size_t iIndex) {
    const FeatureDesc& f = desc_.features[iIndex];
    const ZUMISpecObject_var& feature = features_[iIndex];
    switch (f.content) {
      case Content::Plain:
      // A load's data has no place in the feature's interfaces; FillAnalysis stores it.
      case Content::Load:
        break;
      case Content::GeneralContact: {
        KELIMpaGeneralContact_var gc(feature);
        if (!gc)
          Fail(W(f.where), "the feature is no general contact");
        const GeneralContactDesc& d = desc_.contacts[f.more];
        for (const Ref& r : d.assignments) {
          KELIMpaContactPropertyAssignment_var assignment;
          Check(gc->CreateContactPropertyAssignment(assignment), W(r.where),
                "CreateContactPropertyAssignment");
          if (!assignment)
            Fail(W(r.where), "the model made no property assignment");
          // A null reference still leaves its assignment in place, without a property, so that the
          // contact has as many assignments as the file lists.
          if (!r.null)
            Check(assignment->SetContactProperty(Property(r)), W(r.where), "SetContactProperty");
        }
        if (!d.stabilization.null) {
          const At at = W(d.stabilization.where);
          KELIMpaContactStabilizationAssignment_var assignment;
          Check(gc->GetContactStabilizationAssignment(assignment), at,
                "GetContactStabilizationAssignment");
          KELIMpaContactStabilization_var stabilization(features_[d.stabilization.index]);
          if (!assignment || !stabilization)
            Fail(at, "the model cannot assign this stabilization");
          Check(assignment->SetContactStabilization(stabilization), at, "SetContactStabilization");
        }
        break;
      }
      case Content::Property: {
        KELIMpaSurfaceBasedContactPropertyProtected_var prop(feature);
        if (!prop)
          Fail(W(f.where), "the feature is no interaction property");
        const PropertyDesc& d = desc_.properties[f.more];
        const At tat = W(f.where) / "tangential";
        const At nat = W(f.where) / "normal";
        // Friction and enforcement are written even when their flag is off, so the file's values
        // are kept for a behaviour that is disabled. The property must therefore offer both
        // behaviours, whatever the flags say.
        Check(prop->SetTangentialBehaviorFlag(d.tangential ? TRUE : FALSE), tat / "enabled",
              "SetTangentialBehaviorFlag");
        KELIMpaTangentialBehavior_var tangential;
        Check(prop->GetTangentialBehavior(tangential), tat, "GetTangentialBehavior");
        if (!tangential)
          Fail(tat, "the property has no tangential behaviour");
        Check(tangential->SetFrictionCoefficient(d.friction), tat / "friction",
              "SetFrictionCoefficient");
        Check(prop->SetNormalBehaviorFlag(d.normal ? TRUE : FALSE), nat / "enabled",
              "SetNormalBehaviorFlag");
        KELIMpaNormalBehavior_var normal;
        Check(prop->GetNormalBehavior(normal), nat, "GetNormalBehavior");
        if (!normal)
          Fail(nat, "the property has no normal behaviour");
        Check(normal->SetEnforcementType(d.enforcement), nat / "enforcement", "SetEnforcementType");
        break;
      }
      case Content::Interaction: {
        KELIMpaSurfaceBasedContact_var contact(feature);
        if (!contact)
          Fail(W(f.where), "the feature is no surface-to-surface interaction");
        const InteractionDesc& d = desc_.interactions[f.more];
        // A bonded interaction got its flags and surfaces when the builder made it.
        if (!d.bonded) {
          Check(contact->SetSmallSlidingFlag(d.smallSliding ? TRUE : FALSE),
                W(f.where) / "smallSliding", "SetSmallSlidingFlag");
          ZUMISimLinkAccess_var master, slave;
          Check(contact->GetMasterLinkAccess(master), W(f.where) / "master", "GetMasterLinkAccess");
          Check(contact->GetSlaveLinkAccess(slave), W(f.where) / "slave", "GetSlaveLinkAccess");
          Link(master, d.master, W(f.where) / "master");
          Link(slave, d.slave, W(f.where) / "slave");
        }
        // Outside the test above, because a bonded interaction can name a property as well.
        if (!d.property.null)
          Check(contact->SetInteractionProperty(Property(d.property)), W(d.property.where),
                "SetInteractionProperty");
        break;
      }
    }
  }

  void Link(const ZUMISimLinkAccess_var& iAccess, const std::vector<Ref>& iSurfaces,
            const At& iWhere) {
    // Tested before the access, so a side without surfaces may lack one.
    if (iSurfaces.empty())
      return;
    if (!iAccess)
      Fail(iWhere, "the interaction has no link access on this side");
    for (const Ref& r : iSurfaces)
      Check(iAccess->AddLinkedObject(ZUMBaseUnknown_var(surfaces_[r.index]), kRole, 0), W(r.where),
            "AddLinkedObject");
  }

  // Works only once all features exist. A feature of the wrong kind is reported at the reference
  // that names it, not at the feature.
  KELIMpaSurfaceBasedContactProperty_var Property(const Ref& iRef) {
    KELIMpaSurfaceBasedContactProperty_var prop(features_[iRef.index]);
    if (!prop)
      Fail(W(iRef.where), "the feature is no interaction property");
    return prop;
  }

  // The kind picks the list and the index the object in it. Null references must be sorted out by
  // the caller, as BuildModel does before SetCurrent.
  ZUMBaseUnknown_var ObjectOf(const Ref& iRef) const {
    switch (iRef.kind) {
      case Kind::Part:
        return ZUMBaseUnknown_var(parts_[iRef.index]);
      case Kind::Surface:
        return ZUMBaseUnknown_var(surfaces_[iRef.index]);
      case Kind::Sequence:
        return ZUMBaseUnknown_var(sequences_[iRef.index]);
      case Kind::Scenario:
        return ZUMBaseUnknown_var(scenarios_[iRef.index]);
      case Kind::Feature:
        return ZUMBaseUnknown_var(features_[iRef.index]);
    }
    return NULL_var;
  }

  const Description& desc_;
  // The place of the object being built, for what the builder throws.
  At at_;
  std::vector<KELIFeaPart_var> parts_;
  std::vector<KELIFeaSurface_var> surfaces_;
  std::vector<KELIFeaCmSequence_var> sequences_;
  std::vector<ZUMISimScenario_var> scenarios_;
  std::vector<ZUMISpecObject_var> features_;
  // The features as CreateFeature made them, for AddResource.
  std::vector<ZUMBaseUnknown_var> unknowns_;
  // One per cm-sequence, by the same index as sequences_.
  std::vector<Host> hosts_;
};

}  // namespace

// The description must have been checked: its indices are used here without a range test. Each
// call has its own Builder, so nothing carries over from one model to the next.
std::unique_ptr<KELFeaModel> BuildModel(const Description& iDesc) {
  return Builder(iDesc).Build();
}

}  // namespace KELFeaModelFileStages
