// The builder works on the model's own objects directly: it makes what the operations would make
// and journals it as they would, but it neither consults the fault plan nor counts calls, so that
// a model can be built whatever faults a test has planned. Misuse (an object of another model, a
// null object, an empty type, a status out of range) throws std::invalid_argument.
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "KELFeaContactImpl.h"
#include "KELFeaProductImpl.h"
#include "KELFeaResourceImpl.h"
#include "KELFeaSequenceImpl.h"

namespace {
// Does not return, so code after a failed check can use the checked value without a further
// branch. Callers place their checks ahead of the first change to the model.
[[noreturn]] void Misuse(const std::string& iWhat) {
  throw std::invalid_argument("KELFeaModelBuilder: " + iWhat);
}

// The model object of class T behind iObject, which must belong to iDocument.
template <class T, class I>
T* Own(KELFeaDocument& iDocument, const ZUMSmartPtr<I>& iObject, const char* iWhat) {
  // The document comparison also turns away detached objects: Detach sets an object's document to
  // null, which can't equal &iDocument. The pointer returned carries no reference of its own, so
  // it is good for as long as the caller's iObject, or the model, keeps the object alive.
  T* object = KELFeaImplOf<T>(iObject);
  if (object == nullptr || object->Document() != &iDocument)
    Misuse(std::string(iWhat) + " is no object of this model");
  return object;
}

void RequireType(const std::string& iType) {
  if (iType.empty())
    Misuse("empty type");
}

// Default stream formatting gives up to six significant digits and no trailing zeros: 0.1 becomes
// "0.1", where std::to_string would give "0.100000", and 0.12345678 becomes "0.123457". This
// rounding affects the journal text, not the value stored in the model.
std::string Number(double iValue) {
  std::ostringstream out;
  out << iValue;
  return out.str();
}

// A feature of iType in the cm-sequence, journaled as CreateFeature makes it.
template <class T>
T* NewFeature(KELFeaDocument& iDocument, KELFeaCmSequenceImpl* iSequence, const std::string& iType,
              const std::string& iName) {
  KELFeaFeatureImpl* feature = iSequence->NewFeature(iType, iName);
  iDocument.Journal([&] { return "CreateFeature " + feature->Label() + " " + iType; });
  // The cast gives null when the object made for iType is no T, and callers use the result
  // directly, so T and the type string must be changed together. For T = KELFeaFeatureImpl, as
  // Resource and Feature use it, the cast can't fail.
  return dynamic_cast<T*>(feature);
}

// A resource created in iScenario, journaled as CreateFeature and AddResource make it.
template <class T>
T* NewResource(KELFeaDocument& iDocument, KELFeaScenarioImpl* iScenario, const std::string& iType,
               const std::string& iName) {
  // Taking the cm-sequence from the scenario itself guarantees that the feature and the scenario
  // it is created in belong together, which Relay later insists on.
  KELFeaCmSequenceImpl* sequence = iScenario->CmSequence();
  T* feature = NewFeature<T>(iDocument, sequence, iType, iName);
  // The feature must exist in the cm-sequence before it can become a resource, and the journal
  // keeps that order: a contact GC-1 gives "CreateFeature GC-1 KELFeaGeneralContact", then
  // "AddResource GC-1 in Step-2".
  sequence->AddResourceIn(iScenario, feature);
  iDocument.Journal(
      [&] { return "AddResource " + feature->Label() + " in " + iScenario->Label(); });
  return feature;
}

void LinkSurfaces(KELFeaDocument& iDocument, KELFeaLinkAccessImpl* iAccess,
                  const std::vector<KELIFeaSurface_var>& iSurfaces) {
  const std::string role("MainSupport");
  for (const KELIFeaSurface_var& surface : iSurfaces) {
    KELFeaSurfaceImpl* own = Own<KELFeaSurfaceImpl>(iDocument, surface, "surface");
    // Surfaces are linked in list order with one entry each. The access object writes the entry
    // text because it knows its interaction and side, as in "AddLinkedObject I-1 master Plate/Top
    // MainSupport".
    iAccess->Link(KELFeaUnknown(own), role);
    iDocument.Journal([&] { return iAccess->LinkEntry(own->Identity(), role); });
  }
}
}  // namespace

KELIFeaCmSequence_var KELFeaModelBuilder::Sequence(const std::string& iName,
                                                   const std::string& iType) {
  RequireType(iType);
  KELFeaDocument& doc = model_.Document();
  KELFeaCmSequenceImpl* sequence = doc.Simulation()->NewSequence(iName, iType);
  doc.Journal([&] { return "CreateSequence " + sequence->Label() + " " + iType; });
  return KELFeaVar<KELIFeaCmSequence>(sequence);
}

// A general static step made here is non-linear (flag 1), as the pre-load steps of the models
// the builder describes are; CreateScenarioAfter makes its steps with the flag 0.
ZUMISimScenario_var KELFeaModelBuilder::Scenario(const KELIFeaCmSequence_var& iSequence,
                                                 const std::string& iName,
                                                 const std::string& iStepType) {
  RequireType(iStepType);
  KELFeaDocument& doc = model_.Document();
  KELFeaCmSequenceImpl* sequence = Own<KELFeaCmSequenceImpl>(doc, iSequence, "cm-sequence");
  // The current count as position appends the scenario: with two scenarios present the new one
  // goes to index 2, the third place.
  const size_t position = sequence->Scenarios().size();
  // Must be worked out before InsertScenario, because afterwards the last scenario is the new one
  // and the entry would name it as its own predecessor. An empty cm-sequence gives "first"; one
  // ending in Preload gives "after Preload".
  const std::string where = !doc.Journalling() ? std::string()
                            : position == 0    ? "first"
                                               : "after " + sequence->Scenarios().back()->Label();
  KELFeaScenarioImpl* scenario = sequence->InsertScenario(position, iStepType, iName, TRUE);
  doc.Journal([&] { return "CreateScenarioAfter " + scenario->Label() + " " + where; });
  return KELFeaVar<ZUMISimScenario>(scenario);
}

ZUMISpecObject_var KELFeaModelBuilder::Resource(const ZUMISimScenario_var& iScenario,
                                                const std::string& iType,
                                                const std::string& iName) {
  RequireType(iType);
  KELFeaDocument& doc = model_.Document();
  KELFeaScenarioImpl* scenario = Own<KELFeaScenarioImpl>(doc, iScenario, "scenario");
  return KELFeaVar<ZUMISpecObject>(NewResource<KELFeaFeatureImpl>(doc, scenario, iType, iName));
}

// Unlike Resource, this stops once the feature exists in the cm-sequence: it is not added to a
// scenario, and no AddResource entry follows.
ZUMISpecObject_var KELFeaModelBuilder::Feature(const KELIFeaCmSequence_var& iSequence,
                                               const std::string& iType, const std::string& iName) {
  RequireType(iType);
  KELFeaDocument& doc = model_.Document();
  KELFeaCmSequenceImpl* sequence = Own<KELFeaCmSequenceImpl>(doc, iSequence, "cm-sequence");
  return KELFeaVar<ZUMISpecObject>(NewFeature<KELFeaFeatureImpl>(doc, sequence, iType, iName));
}

void KELFeaModelBuilder::Relay(const ZUMISpecObject_var& iResource,
                               const ZUMISimScenario_var& iScenario, KELIFeaRelay::Status iStatus) {
  KELFeaDocument& doc = model_.Document();
  KELFeaFeatureImpl* resource = Own<KELFeaFeatureImpl>(doc, iResource, "resource");
  KELFeaScenarioImpl* scenario = Own<KELFeaScenarioImpl>(doc, iScenario, "scenario");
  // A relay ties a resource to a scenario of the same cm-sequence. Both objects may belong to this
  // document and still come from different cm-sequences, which the Own checks can't detect.
  if (scenario->CmSequence() != resource->CmSequence())
    Misuse("resource and scenario belong to different cm-sequences");
  if (!KELFeaIsRelayStatus(iStatus))
    Misuse("relay status out of range");
  // An existing relay is reused, so a repeated call changes its status rather than adding a second
  // relay for the same resource and scenario.
  KELFeaRelayImpl* relay = resource->RelayIn(scenario);
  if (relay == nullptr) {
    relay = scenario->CmSequence()->NewRelay(resource, scenario, iStatus);
    doc.Journal([&] { return "CreateRelay " + relay->Label(); });
  }
  // Runs for new and existing relays alike, so both paths end in a SetStatus entry. A missing
  // relay gives "CreateRelay relay GC-1@Step-2" and then "SetStatus relay GC-1@Step-2 5"; an
  // existing one gives just the second.
  relay->Assign(iStatus);
  doc.Journal([&] {
    return "SetStatus " + relay->Label() + " " + std::to_string(static_cast<int>(iStatus));
  });
}

void KELFeaModelBuilder::NoRelay(const ZUMISpecObject_var& iResource,
                                 const ZUMISimScenario_var& iScenario) {
  KELFeaDocument& doc = model_.Document();
  KELFeaFeatureImpl* resource = Own<KELFeaFeatureImpl>(doc, iResource, "resource");
  KELFeaScenarioImpl* scenario = Own<KELFeaScenarioImpl>(doc, iScenario, "scenario");
  KELFeaRelayImpl* relay = resource->RelayIn(scenario);
  // Without a relay there is nothing to remove, so the call succeeds silently and leaves no
  // journal entry.
  if (relay == nullptr)
    return;
  // The label is taken while the relay is still in place, since it is built from the resource and
  // scenario that DropRelay separates and the relay may not outlive the drop.
  const std::string label = doc.Journalling() ? relay->Label() : std::string();
  scenario->CmSequence()->DropRelay(relay);
  doc.Journal([&] { return "RemoveRelay " + label; });
}

// A property with a positive friction has its tangential behaviour switched on.
ZUMISpecObject_var KELFeaModelBuilder::InteractionProperty(const KELIFeaCmSequence_var& iSequence,
                                                           const std::string& iName,
                                                           double iFriction) {
  // The finiteness test is needed for NaN as well as infinity: NaN < 0.0 is false, so the range
  // test alone would let NaN through.
  if (!std::isfinite(iFriction) || iFriction < 0.0)
    Misuse("friction coefficient must be finite and at least 0");
  KELFeaDocument& doc = model_.Document();
  KELFeaCmSequenceImpl* sequence = Own<KELFeaCmSequenceImpl>(doc, iSequence, "cm-sequence");
  KELFeaInteractionPropertyImpl* property = NewFeature<KELFeaInteractionPropertyImpl>(
      doc, sequence, "KELFeaSurfaceToSurfaceInteractionProperty", iName);
  // Zero friction leaves the property as it was created, with CreateFeature as its sole entry. A
  // friction of 0.1 on Prop-1 adds "SetTangentialBehaviorFlag Prop-1 1" and
  // "SetFrictionCoefficient Prop-1 0.1", in that order.
  if (iFriction > 0.0) {
    property->AssignTangentialFlag(TRUE);
    property->Tangential()->AssignFriction(iFriction);
    doc.Journal([&] { return "SetTangentialBehaviorFlag " + property->Label() + " 1"; });
    doc.Journal(
        [&] { return "SetFrictionCoefficient " + property->Label() + " " + Number(iFriction); });
  }
  return KELFeaVar<ZUMISpecObject>(property);
}

ZUMISpecObject_var KELFeaModelBuilder::GeneralContact(
    const ZUMISimScenario_var& iScenario, const std::string& iName,
    const std::vector<ZUMISpecObject_var>& iProperties, bool iStabilized) {
  KELFeaDocument& doc = model_.Document();
  KELFeaScenarioImpl* scenario = Own<KELFeaScenarioImpl>(doc, iScenario, "scenario");
  // All properties are resolved before the contact is made, so a null or foreign one throws
  // without leaving a half-built contact in the model. The raw pointers stay valid because
  // iProperties holds the references during the call.
  std::vector<KELFeaInteractionPropertyImpl*> properties;
  for (const ZUMISpecObject_var& p : iProperties)
    properties.push_back(Own<KELFeaInteractionPropertyImpl>(doc, p, "interaction property"));

  KELFeaGeneralContactImpl* contact =
      NewResource<KELFeaGeneralContactImpl>(doc, scenario, "KELFeaGeneralContact", iName);
  if (iStabilized) {
    // The stabilization is a plain feature of the cm-sequence, not a resource of the scenario; the
    // contact reaches it through its stabilization assignment. It has no name, so the journal
    // shows it by its id, "obj-N".
    KELFeaStabilizationImpl* stabilization = NewFeature<KELFeaStabilizationImpl>(
        doc, scenario->CmSequence(), "KELFeaContactStabilization", "");
    contact->StabilizationAssignment()->Assign(stabilization);
    doc.Journal([&] {
      return "SetContactStabilization " + contact->StabilizationAssignment()->Label() + " " +
             stabilization->Label();
    });
  }
  // Each list element gets its own assignment, in list order, even if the same property occurs
  // twice. An empty list adds none.
  for (KELFeaInteractionPropertyImpl* property : properties) {
    KELFeaPropertyAssignmentImpl* assignment = contact->NewAssignment();
    doc.Journal([&] { return "CreateContactPropertyAssignment " + assignment->Label(); });
    assignment->Assign(property);
    doc.Journal(
        [&] { return "SetContactProperty " + assignment->Label() + " " + property->Label(); });
  }
  return KELFeaVar<ZUMISpecObject>(contact);
}

ZUMISpecObject_var KELFeaModelBuilder::Interaction(const ZUMISimScenario_var& iScenario,
                                                   const std::string& iName,
                                                   const std::vector<KELIFeaSurface_var>& iMaster,
                                                   const std::vector<KELIFeaSurface_var>& iSlave,
                                                   bool iSmallSliding, bool iBonded) {
  KELFeaDocument& doc = model_.Document();
  KELFeaScenarioImpl* scenario = Own<KELFeaScenarioImpl>(doc, iScenario, "scenario");
  // Both sides are checked in full before anything is created. LinkSurfaces checks again as it
  // goes, but a bad slave surface found there would come too late: the interaction would already
  // exist with its master side linked.
  for (const std::vector<KELIFeaSurface_var>* side : {&iMaster, &iSlave}) {
    for (const KELIFeaSurface_var& surface : *side)
      Own<KELFeaSurfaceImpl>(doc, surface, "surface");
  }
  KELFeaInteractionImpl* interaction =
      NewResource<KELFeaInteractionImpl>(doc, scenario, "KELFeaSurfaceToSurfaceInteraction", iName);
  LinkSurfaces(doc, interaction->Master(), iMaster);
  LinkSurfaces(doc, interaction->Slave(), iSlave);
  // A false argument does not write the flag; the interaction keeps the value it was created with
  // and the journal gets no entry. The same holds for iBonded.
  if (iSmallSliding) {
    interaction->AssignSmallSliding(TRUE);
    doc.Journal([&] { return "SetSmallSlidingFlag " + interaction->Label() + " 1"; });
  }
  if (iBonded) {
    interaction->AssignBonded(TRUE);
    doc.Journal([&] { return "SetBondedFlag " + interaction->Label() + " 1"; });
  }
  return KELFeaVar<ZUMISpecObject>(interaction);
}

KELIFeaPart_var KELFeaModelBuilder::Part(const std::string& iName) {
  KELFeaDocument& doc = model_.Document();
  KELFeaPartImpl* part = doc.Product()->NewPart(iName);
  doc.Journal([&] { return "CreatePart " + part->Label(); });
  return KELFeaVar<KELIFeaPart>(part);
}

KELIFeaSurface_var KELFeaModelBuilder::Surface(const KELIFeaPart_var& iPart,
                                               const std::string& iName) {
  KELFeaDocument& doc = model_.Document();
  // The part creates the surface, so the part must be one of this model; the entry then names
  // both, as in "CreateSurface Plate/Top".
  KELFeaSurfaceImpl* surface = Own<KELFeaPartImpl>(doc, iPart, "part")->NewSurface(iName);
  doc.Journal([&] { return "CreateSurface " + surface->Label(); });
  return KELFeaVar<KELIFeaSurface>(surface);
}

void KELFeaModelBuilder::LengthUnit(const std::string& iUnit) {
  if (!model_.Document().Product()->StateUnit(iUnit))
    Misuse("no length unit \"" + iUnit + "\" (" + KELFeaLengthUnitNames() + ")");
}

void KELFeaModelBuilder::Material(const KELFeaMaterial& iMaterial) {
  // The whole material is validated before the list is touched, so a rejected one can't overwrite
  // a valid material of the same name.
  if (const KELFeaFieldFault fault = KELFeaMaterialFault(iMaterial))
    Misuse(std::string(fault.field) + ": " + fault.text);
  std::vector<KELFeaMaterial>& materials = model_.Analysis().materials;
  for (KELFeaMaterial& m : materials) {
    // Names are unique in the list. A second material of the same name replaces the first in
    // place, keeping its position, and parts that refer to that name get the new data without
    // being assigned again.
    if (m.name == iMaterial.name) {
      m = iMaterial;
      return;
    }
  }
  materials.push_back(iMaterial);
}

void KELFeaModelBuilder::PartMaterial(const KELIFeaPart_var& iPart, const std::string& iMaterial) {
  // Called for its check alone; the result is not needed, since the table below is keyed by id.
  Own<KELFeaPartImpl>(model_.Document(), iPart, "the part");
  // The material must be defined before it is assigned, because the part stores just its name.
  if (model_.Analysis().Material(iMaterial) == nullptr)
    Misuse("no material \"" + iMaterial + "\"");
  // The key is the part's id, which is unique in the document and unaffected by renaming.
  // Assigning again replaces the earlier material.
  model_.Analysis().partMaterial[KELFeaModel::IdOf(iPart)] = iMaterial;
}

void KELFeaModelBuilder::LoadData(const ZUMISpecObject_var& iFeature, KELFeaLoadData iData) {
  KELFeaFeatureImpl* feature = Own<KELFeaFeatureImpl>(model_.Document(), iFeature, "the feature");
  // The feature's type fixes which kind of data it can carry, so the kind is compared before the
  // values are examined.
  if (KELFeaLoadKindOfType(feature->Type()) != iData.kind)
    Misuse("a feature of type " + feature->Type() + " carries no data of a " +
           KELFeaLoadTypeOfKind(iData.kind));
  if (const KELFeaFieldFault fault = KELFeaLoadDataFault(iData))
    Misuse(std::string(fault.field) + ": " + fault.text);
  std::unordered_set<const void*> seen;
  for (const KELIFeaSurface_var& surface : iData.surfaces) {
    Own<KELFeaSurfaceImpl>(model_.Document(), surface, "a surface of the load");
    // Identity pointers are compared, not handles, so two handles to one surface count as a
    // duplicate. Null surfaces have already been refused by Own.
    if (!seen.insert(ZUMIdentityOf(surface)).second)
      Misuse("a surface listed twice");
  }
  // The bolt is required for a pretension; for other kinds it is not checked here.
  if (iData.kind == KELFeaLoadData::Kind::Pretension)
    Own<KELFeaPartImpl>(model_.Document(), iData.bolt, "the bolt");
  // Replaces any earlier data of the feature as a whole, without merging. The move comes last
  // because iData is not to be read after it. The stored surfaces keep their references until this
  // data is dropped, which the model does before deleting its document.
  model_.Analysis().loads[feature->Id()] = std::move(iData);
}
