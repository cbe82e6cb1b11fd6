/*
 * Compares a sequence as it was before a swap with what it is after it, and renders the
 * differences as text and JSON. KELFeaSwapState::Of copies steps, resources and features into a
 * state keyed by object id, so the first state must be read before the swap changes anything.
 * KELFeaMakeSwapReport matches the two states by id: a key found in one only was deleted or made,
 * a key in both was moved, kept or changed. The rendering functions work from the finished report
 * alone, including the result, service reports and orientation fields, which KELFeaMakeSwapReport
 * does not set.
 */
#include "KELFeaSwapReport.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <optional>
#include <utility>

namespace {
using Status = KELIFeaRelay::Status;
using Technique = KELIMpaStaticPerturbationStep::SolutionTechnique;

constexpr const char* kStoredName = "StoredGeneralContactProperty";
constexpr const char* kRole = "MainSupport";

enum class Role { Other, SurfaceContact, GeneralContact, Property, Stabilization };

// One record serves all kinds of object. The role says which fields were read; the others keep
// their defaults and mean nothing for that role.
struct ObjectState {
  ZUMBaseUnknown_var object;
  std::string type;
  std::string name;  // as it is now
  bool resource = false;
  // A scenario missing from this map means that the resource has no readable relay there.
  std::map<std::string, Status> relays;  // by scenario
  Role role = Role::Other;
  // Contacts: the surfaces of each side with their parts, the flags, and what they use (the
  // interaction properties, then a general contact's stabilization).
  bool bonded = false;
  bool smallSliding = false;
  // Each pair is the part first, then the surface. Either can be null when it could not be
  // resolved.
  std::vector<std::pair<ZUMBaseUnknown_var, ZUMBaseUnknown_var>> master, slave;
  // Ids in assignment order, repeats included. For a general contact an assignment without a
  // property keeps its place as "", so that front() is the first assignment.
  std::vector<std::string> properties;
  std::string stabilization;
  // Interaction properties.
  bool tangential = false;
  bool normal = false;
  double friction = 0.0;
  KELIMpaNormalBehavior::EnforcementType enforcement = KELIMpaNormalBehavior::Default;
};

// The key matches steps between the two states. Names cannot do that, since a new step may carry
// the name of the one it replaced.
struct ScenarioState {
  std::string key;
  ZUMBaseUnknown_var object;
  KELFeaSwapStep step;
};

std::string Key(const ZUMBaseUnknown_var& iObject) {
  return KELFeaModel::IdOf(iObject);
}

std::string TechniqueName(Technique iTechnique) {
  switch (iTechnique) {
    case Technique::LCP:
      return "LCP";
    case Technique::FullNewton:
      return "FullNewton";
  }
  // A value outside the two known techniques is shown as its number instead of being dropped.
  return std::to_string(static_cast<int>(iTechnique));
}

// An access that is null or cannot be listed gives no sides, which Namer::Sides words as "no
// surface".
std::vector<std::pair<ZUMBaseUnknown_var, ZUMBaseUnknown_var>> Sides(
    const ZUMISimLinkAccess_var& iAccess) {
  std::vector<std::pair<ZUMBaseUnknown_var, ZUMBaseUnknown_var>> sides;
  ZUMListValZUMISimObjectInContext_var linked;
  if (!iAccess || FAILED(iAccess->ListLinkedObjects(linked, ZUMUnicodeString(kRole))))
    return sides;
  for (int i = 1; i <= linked.Size(); ++i) {
    ZUMBaseUnknown_var object;
    if (!!linked[i])
      linked[i]->GetObject(object);
    KELIFeaSurface_var surface(object);
    KELIFeaPart_var part;
    if (!!surface)
      surface->GetPart(part);
    // An entry that could not be resolved is kept with null handles, so the side still shows that
    // something is linked there; Namer::Side prints "?" for it.
    sides.emplace_back(ZUMBaseUnknown_var(part), object);
  }
  return sides;
}

// The interface tests run in a fixed order and the first that fits sets the role, so an object
// offering several of them is read as one kind only. An object that fits none stays Role::Other
// with just its type and name.
void ReadObject(ObjectState& ioState) {
  const ZUMBaseUnknown_var& object = ioState.object;
  ZUMISpecObject_var spec(object);
  if (!!spec) {
    ioState.type = spec->GetType().str();
    ioState.name = spec->GetName().str();
  }
  KELIMpaSurfaceBasedContact_var contact(object);
  KELIMpaGeneralContact_var general(object);
  KELIMpaSurfaceBasedContactProperty_var property(object);
  if (!!contact) {
    ioState.role = Role::SurfaceContact;
    unsigned char flag = 0;
    // A flag that cannot be read stays false, the same as one that is not set.
    if (SUCCEEDED(contact->GetBondedFlag(flag)))
      ioState.bonded = flag != 0;
    flag = 0;
    if (SUCCEEDED(contact->GetSmallSlidingFlag(flag)))
      ioState.smallSliding = flag != 0;
    ZUMISimLinkAccess_var master, slave;
    contact->GetMasterLinkAccess(master);
    contact->GetSlaveLinkAccess(slave);
    ioState.master = Sides(master);
    ioState.slave = Sides(slave);
    KELIMpaSurfaceBasedContactProperty_var used;
    contact->GetInteractionProperty(used);
    // A surface contact without a property adds nothing here, unlike a general contact's empty
    // assignment, so MadeBySwap can ask for exactly one entry.
    if (!!used)
      ioState.properties.push_back(Key(ZUMBaseUnknown_var(used)));
  } else if (!!general) {
    ioState.role = Role::GeneralContact;
    ZUMListValZUMBaseUnknown_var assignments;
    general->ListContactPropertyAssignments(assignments);
    for (int i = 1; i <= assignments.Size(); ++i) {
      KELIMpaContactPropertyAssignment_var assignment(assignments[i]);
      KELIMpaSurfaceBasedContactProperty_var used;
      if (!!assignment)
        assignment->GetContactProperty(used);
      // Pushing "" for a missing property keeps the positions and the number of assignments, on
      // which the report's comparisons rest.
      ioState.properties.push_back(!used ? std::string() : Key(ZUMBaseUnknown_var(used)));
    }
    KELIMpaContactStabilizationAssignment_var assignment;
    general->GetContactStabilizationAssignment(assignment);
    KELIMpaContactStabilization_var stabilization;
    if (!!assignment)
      assignment->GetContactStabilization(stabilization);
    if (!!stabilization)
      ioState.stabilization = Key(ZUMBaseUnknown_var(stabilization));
  } else if (!!property) {
    ioState.role = Role::Property;
    unsigned char flag = 0;
    if (SUCCEEDED(property->GetTangentialBehaviorFlag(flag)))
      ioState.tangential = flag != 0;
    flag = 0;
    if (SUCCEEDED(property->GetNormalBehaviorFlag(flag)))
      ioState.normal = flag != 0;
    // Friction and enforcement come through the protected interface and are read whether or not
    // the behaviour is switched on; the flags decide if they are shown.
    KELIMpaSurfaceBasedContactPropertyProtected_var behaviours(object);
    KELIMpaTangentialBehavior_var tangential;
    KELIMpaNormalBehavior_var normal;
    if (!!behaviours) {
      behaviours->GetTangentialBehavior(tangential);
      behaviours->GetNormalBehavior(normal);
    }
    if (!!tangential)
      tangential->GetFrictionCoefficient(ioState.friction);
    if (!!normal)
      normal->GetEnforcementType(ioState.enforcement);
  } else if (!!KELIMpaContactStabilization_var(object)) {
    ioState.role = Role::Stabilization;
  }
}
}  // namespace

// The data of one reading of the sequence. Users() builds its index from order and objects on the
// first question, so both have to be complete before Uses, User or UsersOf is called; entries
// added later would not show up.
struct KELFeaSwapState::Impl {
  std::vector<ScenarioState> scenarios;
  std::vector<std::string> order;  // the resources in the set's order, then the other features
  std::map<std::string, ObjectState> objects;

  // The pointer leads into the map and holds for as long as this state lives and the entry is not
  // erased.
  const ObjectState* Find(const std::string& iKey) const {
    auto it = objects.find(iKey);
    return it == objects.end() ? nullptr : &it->second;
  }
  const ScenarioState* Scenario(const std::string& iKey) const {
    for (const ScenarioState& s : scenarios) {
      if (s.key == iKey)
        return &s;
    }
    return nullptr;
  }
  // Whether a contact of the state uses iKey (as property or stabilization).
  bool Uses(const std::string& iKey) const { return Users().count(iKey) != 0; }
  // The contact that uses iKey, the first in order, or "".
  std::string User(const std::string& iKey) const {
    const auto it = Users().find(iKey);
    // front() is valid for any key found, because an entry comes into being only together with its
    // first user.
    return it != Users().end() ? it->second.front() : std::string();
  }
  // Every contact that uses iKey, in order.
  const std::vector<std::string>& UsersOf(const std::string& iKey) const {
    // Static, because the method answers a reference that has to outlive the call.
    static const std::vector<std::string> kNone;
    const auto it = Users().find(iKey);
    return it != Users().end() ? it->second : kNone;
  }

 private:
  // The users of every property and stabilization, in order, made once: the report asks about
  // each of them, and a walk over the whole state per question would make the report quadratic.
  const std::unordered_map<std::string, std::vector<std::string>>& Users() const {
    if (!users_) {
      users_.emplace();
      std::set<std::string> seen;
      auto note = [this](const std::string& iKey, const ObjectState& iObject) {
        auto add = [&](const std::string& iUsed) {
          std::vector<std::string>& users = (*users_)[iUsed];
          // One contact's uses are noted in a row, so comparing with the last entry is enough to
          // drop repeats: a contact with the properties P, Q, P is listed once for P.
          if (users.empty() || users.back() != iKey)
            users.push_back(iKey);
        };
        if (!iObject.stabilization.empty())
          add(iObject.stabilization);
        for (const std::string& p : iObject.properties)
          add(p);
      };
      for (const std::string& key : order) {
        seen.insert(key);
        note(key, objects.at(key));
      }
      for (const auto& [key, o] : objects) {
        if (!seen.count(key))
          note(key, o);
      }
    }
    return *users_;
  }
  mutable std::optional<std::unordered_map<std::string, std::vector<std::string>>> users_;
};

// The special members are defined here, after Impl, because unique_ptr needs the complete type to
// destroy it. A state that was moved from has no Impl and must not be read until it is assigned
// anew.
KELFeaSwapState::KELFeaSwapState() : mImpl(std::make_unique<Impl>()) {}
KELFeaSwapState::~KELFeaSwapState() = default;
KELFeaSwapState::KELFeaSwapState(KELFeaSwapState&&) noexcept = default;
KELFeaSwapState& KELFeaSwapState::operator=(KELFeaSwapState&&) noexcept = default;

// Reads the steps first, then the members of the resource set with their relays, and last the
// remaining features. That sequence gives the order list, and with it the order of the report's
// lines. A null sequence leads to a state without entries.
KELFeaSwapState KELFeaSwapState::Of(const ZUMISimSequence_var& iSequence) {
  KELFeaSwapState state;
  Impl& s = *state.mImpl;
  ZUMListValZUMISimScenario_var scenarios;
  if (!!iSequence)
    iSequence->ListScenarios(scenarios);
  for (int i = 1; i <= scenarios.Size(); ++i) {
    ScenarioState scenario;
    scenario.object = scenarios[i];
    scenario.key = Key(scenario.object);
    ZUMISpecObject_var spec(scenarios[i]);
    if (!!spec)
      scenario.step.name = spec->GetName().str();
    KELIFeaScenario_var fea(scenarios[i]);
    ZUMUnicodeString type;
    ZUMISpecObject_var step;
    if (!!fea) {
      fea->GetStepType(type);
      fea->GetStepSpec(step);
    }
    scenario.step.type = type.str();
    KELIMpaStaticStep_var general(step);
    KELIMpaStaticPerturbationStep_var perturbation(step);
    unsigned char flag = 0;
    // Written only for a general static step whose flag could be read. The report treats a
    // negative value as a step without such a flag and says nothing about it.
    if (!!general && SUCCEEDED(general->GetNonLinearFlag(flag)))
      scenario.step.nonLinear = flag != 0 ? 1 : 0;
    // The starting value is only a place for the call to write to; the text stays empty unless the
    // technique was really read.
    Technique technique = Technique::FullNewton;
    if (!!perturbation && SUCCEEDED(perturbation->GetSolutionTechnique(technique)))
      scenario.step.technique = TechniqueName(technique);
    s.scenarios.push_back(std::move(scenario));
  }

  // Records an object at its first appearance only, so a resource that is listed again among the
  // features is read once and keeps its place in the order. Map entries do not move, so the
  // returned pointer survives later insertions.
  auto add = [&s](const ZUMBaseUnknown_var& iObject) -> ObjectState* {
    const std::string key = Key(iObject);
    // Without an id an object could not be matched between the two states, so it is left out.
    if (key.empty())
      return nullptr;
    auto [it, fresh] = s.objects.try_emplace(key);
    if (fresh) {
      it->second.object = iObject;
      ReadObject(it->second);
      s.order.push_back(key);
    }
    return &it->second;
  };
  KELIMpaScenarioAnalysisCase_var analysis(iSequence);
  ZUMBaseUnknown_var set;
  if (!!analysis)
    analysis->GetResourceSet(set);
  ZUMISimSet_var resourceSet(set);
  ZUMListValZUMBaseUnknown_var members;
  if (!!resourceSet)
    resourceSet->ListAnalysisEntities(members);
  for (int i = 1; i <= members.Size(); ++i) {
    ObjectState* o = add(members[i]);
    KELIFeaSimulationResource_var resource(members[i]);
    // A member that is no simulation resource stays in the state but is not marked as one, which
    // keeps it out of the moved and kept lists.
    if (o == nullptr || !resource)
      continue;
    o->resource = true;
    ZUMListValZUMISpecObject_var relays;
    resource->ListRelays(relays);
    for (int j = 1; j <= relays.Size(); ++j) {
      KELIFeaRelay_var relay(relays[j]);
      ZUMISpecObject_var scenario;
      Status status = KELIFeaRelay::Unset;
      // Scenario and status must both be readable, otherwise the relay counts as absent. Key turns
      // the relay's scenario into the same kind of id that ScenarioState holds, so the two can be
      // compared.
      if (!!relay && SUCCEEDED(relay->GetScenario(scenario)) && !!scenario &&
          SUCCEEDED(relay->GetStatus(status)))
        o->relays[Key(ZUMBaseUnknown_var(scenario))] = status;
    }
  }
  KELIFeaCmSequence_var cm(iSequence);
  ZUMListValZUMBaseUnknown_var features;
  if (!!cm)
    cm->ListObjectsByInterface(IID_ZUMISpecObject, features);
  // Comes after the resource set, so that only features outside it are appended.
  for (int i = 1; i <= features.Size(); ++i)
    add(features[i]);
  return state;
}

// Looks in the table first and otherwise derives the words from the type. The result is also
// compared as text: the rendering functions ask for "general contact", which is derived from
// KELFeaGeneralContact, so a change in the wording has to be made there too.
std::string KELFeaKindName(const std::string& iType) {
  static const std::map<std::string, std::string> kKinds = {
      {"KELFeaStaticStep", "general static step"},
      {"KELFeaStaticPerturbationStep", "static perturbation step"},
      {"KELFeaSurfaceToSurfaceInteraction", "surface-to-surface interaction"},
      {"KELFeaSurfaceToSurfaceInteractionProperty", "interaction property"},
  };
  auto it = kKinds.find(iType);
  if (it != kKinds.end())
    return it->second;
  const std::string prefix = "KELFea";
  // A type without the prefix, or consisting of nothing else, is shown as it is, and an empty one
  // as "object".
  if (iType.compare(0, prefix.size(), prefix) != 0 || iType.size() == prefix.size())
    return iType.empty() ? std::string("object") : iType;
  // KELFeaStoppingCriterion: "stopping criterion".
  std::string words;
  for (size_t i = prefix.size(); i < iType.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(iType[i]);
    // A space goes before each capital but the first, so a run of capitals is split as well:
    // KELFeaXYPlot would become "x y plot".
    if (std::isupper(c) && !words.empty())
      words += ' ';
    words += static_cast<char>(std::tolower(c));
  }
  return words;
}

namespace {
// Names objects as the model file does, and objects the run made without a name by what they
// are and what they belong to.
class Namer {
 public:
  Namer(const KELFeaToolNames& iNames, const KELFeaSwapState::Impl& iBefore,
        const KELFeaSwapState::Impl& iAfter)
      : names_(iNames), before_(iBefore), after_(iAfter) {}

  const ObjectState* Find(const std::string& iKey) const {
    const ObjectState* o = after_.Find(iKey);
    return o != nullptr ? o : before_.Find(iKey);
  }

  std::string Name(const std::string& iKey) const {
    const ObjectState* o = Find(iKey);
    if (o == nullptr)
      return "an object outside the sequence";
    // The name the tool knows goes first; the descriptions below are for objects for which it
    // answers "".
    const std::string name = names_.Of(o->object);
    if (!name.empty())
      return name;
    switch (o->role) {
      case Role::SurfaceContact:
        return "contact between " + Sides(o->master) + " and " + Sides(o->slave);
      case Role::Property:
      case Role::Stabilization: {
        // The contact using it now describes it best. For a deleted object only the state before
        // the swap still knows a user.
        std::string user = after_.User(iKey);
        if (user.empty())
          user = before_.User(iKey);
        if (!user.empty())
          return KindName(*o) + " of the " + Name(user);
        return KindName(*o) + " without a name";
      }
      case Role::GeneralContact:
        return before_.Find(iKey) == nullptr ? "new general contact" : "general contact";
      case Role::Other:
        break;
    }
    return KindName(*o) + " without a name";
  }

  // The part and the surface of one side, "Upper plate/Bottom face", each as the file names it.
  std::string Side(const std::pair<ZUMBaseUnknown_var, ZUMBaseUnknown_var>& iSide) const {
    const std::string part = !iSide.first ? std::string("?") : names_.Of(iSide.first);
    const std::string surface = !iSide.second ? std::string("?") : names_.Of(iSide.second);
    return part + "/" + surface;
  }
  std::string Sides(
      const std::vector<std::pair<ZUMBaseUnknown_var, ZUMBaseUnknown_var>>& iSides) const {
    if (iSides.empty())
      return "no surface";
    std::string text;
    for (const auto& side : iSides)
      text += (text.empty() ? "" : ", ") + Side(side);
    return text;
  }
  // The same data as Sides, but unresolved parts and surfaces become "" here instead of "?", as
  // these are separate fields of the report.
  std::vector<KELFeaSwapSide> SideList(
      const std::vector<std::pair<ZUMBaseUnknown_var, ZUMBaseUnknown_var>>& iSides) const {
    std::vector<KELFeaSwapSide> list;
    for (const auto& [part, surface] : iSides)
      list.push_back(
          {!part ? std::string() : names_.Of(part), !surface ? std::string() : names_.Of(surface)});
    return list;
  }

  // Falls back to the name read with the state when the tool has none for the scenario.
  std::string Scenario(const std::string& iKey) const {
    const ScenarioState* s = after_.Scenario(iKey);
    if (s == nullptr)
      s = before_.Scenario(iKey);
    if (s == nullptr)
      return "a step outside the sequence";
    const std::string name = names_.Of(s->object);
    return name.empty() ? s->step.name : name;
  }

  static std::string KindName(const ObjectState& iObject) { return KELFeaKindName(iObject.type); }

 private:
  const KELFeaToolNames& names_;
  const KELFeaSwapState::Impl& before_;
  const KELFeaSwapState::Impl& after_;
};

// Whether a surface-to-surface interaction is one that a swap to a perturbation step detected:
// made without a name, small sliding, with an interaction property of its own, made without a
// name too, that holds a penalty-enforced normal behaviour and nothing else.
bool MadeBySwap(const ObjectState& iContact, const KELFeaSwapState::Impl& iState) {
  if (!iContact.smallSliding || iContact.bonded || iContact.properties.size() != 1)
    return false;
  const ObjectState* property = iState.Find(iContact.properties.front());
  // Unnamed as the services make them, or with the names the tool gives them after a swap (the
  // property named after its interaction).
  const bool named =
      iContact.name.empty()
          ? property != nullptr && property->name.empty()
          : property != nullptr && property->name.rfind(iContact.name + " property", 0) == 0;
  // A property that was not found makes named false, which ends the condition before the pointer
  // is used.
  return named && property->normal && property->enforcement == KELIMpaNormalBehavior::Penalty &&
         !property->tangential;
}

// "general contact feat-8", or the name alone when it says what the object is.
std::string KindOf(const Namer& iNamer, const std::string& iKey) {
  const ObjectState* o = iNamer.Find(iKey);
  const std::string name = iNamer.Name(iKey);
  if (o == nullptr)
    return name;
  const std::string kind = Namer::KindName(*o);
  // "General contact" is a general contact's name as the tool gives it.
  std::string lower = name;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(kind) != std::string::npos ? "the " + name : kind + " " + name;
}

// The new step takes the name of the one it replaced where that is free (the tool names it so):
// where the report speaks of both, they are "the old NAME" and "the new NAME".
void TellApart(std::string& ioOld, std::string& ioNew) {
  ioOld = "the old " + ioOld;
  ioNew = "the new " + ioNew;
}

std::string Quoted(const std::string& iText) {
  return "\"" + iText + "\"";
}

// What an interaction property does, in words.
std::string Behaviours(const ObjectState& iProperty) {
  // The flags decide before the values do: a property with a friction coefficient but its
  // tangential behaviour switched off reads "off".
  std::string text = "tangential behaviour ";
  text += iProperty.tangential ? "friction " + KELFeaToolNumber(iProperty.friction)
                               : std::string("off");
  text += ", normal behaviour ";
  text += iProperty.normal ? KELFeaToolEnforcementName(iProperty.enforcement) : "off";
  return text;
}

// Answers "" when the scenario has no relay, which WasIn, IsIn and the comparisons in the report
// rely on as the mark for none.
std::string StatusName(const std::map<std::string, Status>& iRelays, const std::string& iScenario) {
  auto it = iRelays.find(iScenario);
  return it == iRelays.end() ? std::string() : KELFeaToolStatusName(it->second);
}

// "was Modified in Service load" / "had no relay in Service load".
std::string WasIn(const std::string& iStatus, const std::string& iScenario) {
  return iStatus.empty() ? "had no relay in " + iScenario : "was " + iStatus + " in " + iScenario;
}
std::string IsIn(const std::string& iStatus, const std::string& iScenario) {
  return iStatus.empty() ? "has no relay in " + iScenario : "is " + iStatus + " in " + iScenario;
}
}  // namespace

// Finds interaction properties that only swap-made contacts used and that lost their last user in
// this swap. They have to be in both states, and the stored property is left out because it is
// kept for a swap back. The handles come from the state after the swap.
std::vector<ZUMBaseUnknown_var> KELFeaSwapLeftovers(const KELFeaSwapState& iBefore,
                                                    const KELFeaSwapState& iAfter) {
  const KELFeaSwapState::Impl& before = *iBefore.mImpl;
  const KELFeaSwapState::Impl& after = *iAfter.mImpl;
  std::vector<ZUMBaseUnknown_var> leftovers;
  for (const std::string& key : after.order) {
    const ObjectState& o = after.objects.at(key);
    if (o.role != Role::Property || o.name == kStoredName || after.Uses(key) ||
        before.Find(key) == nullptr)
      continue;
    // Every contact that used it before is one a swap detected, gone now.
    const std::vector<std::string>& users = before.UsersOf(key);
    // Starting from false for an empty list keeps out a property that nothing used even before the
    // swap.
    bool detected = !users.empty();
    for (const std::string& user : users) {
      const ObjectState* c = before.Find(user);
      // A single user that is still there, or that MadeBySwap does not recognise, is enough to
      // keep the property off the list.
      detected = detected && c != nullptr && c->role == Role::SurfaceContact &&
                 after.Find(user) == nullptr && MadeBySwap(*c, before);
    }
    if (detected)
      leftovers.push_back(o.object);
  }
  return leftovers;
}

// Works in passes over the two states: steps first, then resources, new contacts, stored
// properties, and last the warnings that need all of these. Neither state is changed; only the
// index of users inside them is built when first asked for.
KELFeaSwapReport KELFeaMakeSwapReport(const KELFeaToolNames& iNames, const std::string& iSequence,
                                      const std::string& iTarget, const KELFeaSwapState& iBefore,
                                      const KELFeaSwapState& iAfter) {
  const KELFeaSwapState::Impl& before = *iBefore.mImpl;
  const KELFeaSwapState::Impl& after = *iAfter.mImpl;
  const Namer namer(iNames, before, after);
  KELFeaSwapReport report;
  report.sequence = iSequence;
  report.target = iTarget;

  // Copies the step and puts the displayed name in place of the one read with the state.
  auto step = [&](const ScenarioState& iScenario) {
    KELFeaSwapStep s = iScenario.step;
    s.name = namer.Scenario(iScenario.key);
    return s;
  };

  // Steps: the ones gone and the ones made; one of each is a replacement.
  std::vector<const ScenarioState*> gone, made;
  for (const ScenarioState& s : before.scenarios) {
    if (after.Scenario(s.key) == nullptr)
      gone.push_back(&s);
  }
  for (const ScenarioState& s : after.scenarios) {
    if (before.Scenario(s.key) == nullptr)
      made.push_back(&s);
  }
  // Two steps count as old and new only when exactly one went and one was made. With one gone and
  // two made newStep stays null, and the steps are listed as removed and created instead.
  const ScenarioState* oldStep = gone.size() == 1 ? gone[0] : nullptr;
  const ScenarioState* newStep = made.size() == 1 ? made[0] : nullptr;
  if (oldStep != nullptr && newStep != nullptr) {
    report.replaced.push_back({step(*oldStep), step(*newStep)});
    std::string oldName = namer.Scenario(oldStep->key);
    std::string newName = namer.Scenario(newStep->key);
    // Equal names would make the warnings below unreadable, so TellApart marks them "the old" and
    // "the new"; different names are themselves worth a warning.
    if (oldName != newName)
      report.warnings.push_back(
          {"step renamed", Quoted(oldName) + " replaced by " + Quoted(newName)});
    else
      TellApart(oldName, newName);
    // Compared only between steps of the same type, as a change of type explains a different flag
    // by itself.
    if (oldStep->step.type == newStep->step.type && oldStep->step.nonLinear >= 0 &&
        oldStep->step.nonLinear != newStep->step.nonLinear)
      report.warnings.push_back(
          {"flag changed",
           oldName + " was " + (oldStep->step.nonLinear != 0 ? "non-linear" : "linear") + ", " +
               newName + " is " + (newStep->step.nonLinear != 0 ? "non-linear" : "linear")});
    if (oldStep->step.type != "KELFeaStaticStep" &&
        oldStep->step.type != "KELFeaStaticPerturbationStep")
      report.warnings.push_back(
          {"step of another kind", oldName + " was a " + KELFeaKindName(oldStep->step.type) + ", " +
                                       newName + " is a " + KELFeaKindName(newStep->step.type)});
  } else {
    for (const ScenarioState* s : gone)
      report.removed.push_back(step(*s));
    for (const ScenarioState* s : made)
      report.created.push_back(step(*s));
  }
  // Steps in both states: what is reported here changed on a step that the swap did not replace.
  for (const ScenarioState& s : after.scenarios) {
    const ScenarioState* was = before.Scenario(s.key);
    if (was == nullptr)
      continue;
    std::string change;
    auto add = [&change](const std::string& iText) {
      change += (change.empty() ? "" : ", ") + iText;
    };
    if (was->step.nonLinear != s.step.nonLinear && s.step.nonLinear >= 0)
      add(s.step.nonLinear != 0 ? "non-linear flag set" : "non-linear flag cleared");
    // A technique that went from FullNewton to LCP reads "solution technique LCP (was
    // FullNewton)"; with nothing read before, the part in brackets is left out.
    if (was->step.technique != s.step.technique && !s.step.technique.empty())
      add("solution technique " + s.step.technique +
          (was->step.technique.empty() ? "" : " (was " + was->step.technique + ")"));
    if (!change.empty())
      report.changed.push_back({namer.Scenario(s.key), KELFeaKindName(s.step.type), change});
  }
  for (const ScenarioState& s : after.scenarios)
    report.steps.push_back(step(s));

  // Resources and features that went, moved, stayed or were made.
  const std::string oldKey = oldStep != nullptr ? oldStep->key : std::string();
  const std::string newKey = newStep != nullptr ? newStep->key : std::string();
  std::string oldName = oldStep != nullptr ? namer.Scenario(oldKey) : std::string();
  std::string newName = newStep != nullptr ? namer.Scenario(newKey) : std::string();
  // The names are made again here because the pair adjusted above lived only in that block.
  if (oldStep != nullptr && newStep != nullptr && oldName == newName)
    TellApart(oldName, newName);
  // Walks the state before the swap, the only one that still holds the deleted objects.
  for (const std::string& key : before.order) {
    const ObjectState& o = before.objects.at(key);
    if (after.Find(key) == nullptr)
      report.deleted.push_back({namer.Name(key), Namer::KindName(o), ""});
  }
  // Filled in a pass of its own, because a property may come earlier in the order than the contact
  // that uses it.
  std::set<std::string> partOfNewContacts;
  for (const std::string& key : after.order) {
    const ObjectState& o = after.objects.at(key);
    if (before.Find(key) == nullptr &&
        (o.role == Role::SurfaceContact || o.role == Role::GeneralContact)) {
      partOfNewContacts.insert(o.properties.begin(), o.properties.end());
      partOfNewContacts.insert(o.stabilization);
    }
  }
  for (const std::string& key : after.order) {
    const ObjectState& o = after.objects.at(key);
    const ObjectState* was = before.Find(key);
    if (was == nullptr) {
      // New contacts get their own section further down, which also describes what they use, so
      // neither is repeated here. New features that are no resources are not listed.
      if (o.role == Role::SurfaceContact || o.role == Role::GeneralContact ||
          partOfNewContacts.count(key) != 0 || !o.resource)
        continue;
      std::string where;
      for (const auto& [scenario, status] : o.relays) {
        if (status == KELIFeaRelay::Created)
          where = "created in " + namer.Scenario(scenario);
      }
      report.madeResources.push_back({namer.Name(key), Namer::KindName(o), where});
      continue;
    }
    if (!o.resource || !was->resource)
      continue;
    const std::string name = namer.Name(key);
    // Moved means created in the replaced step before and created in its replacement now. Any
    // other combination counts as kept, with warnings for the relays that differ.
    const bool moved = oldStep != nullptr && newStep != nullptr &&
                       StatusName(was->relays, oldKey) == "Created" &&
                       StatusName(o.relays, newKey) == "Created";
    // Relays of the steps that stay: a moved resource leaves the later steps, as the move
    // needs; every other change is something the engineer did not ask for.
    std::string leftSteps;
    for (const ScenarioState& s : after.scenarios) {
      if (before.Scenario(s.key) == nullptr)
        continue;
      const std::string was_ = StatusName(was->relays, s.key);
      const std::string now = StatusName(o.relays, s.key);
      if (was_ == now)
        continue;
      // Take a load created in the replaced step "Load" that also had a relay in "Hold": if it is
      // now created in the new "Load" and has none in "Hold", the detail reads "created in the new
      // Load instead of the old Load; taken out of Hold", without a warning.
      if (moved && now.empty()) {
        leftSteps += (leftSteps.empty() ? "" : ", ") + namer.Scenario(s.key);
        continue;
      }
      report.warnings.push_back(
          {"relay changed", name + " " + WasIn(was_, namer.Scenario(s.key)) + ", " +
                                (now.empty() ? "has no relay there now" : "is " + now + " now")});
    }
    if (moved) {
      std::string detail = "created in " + newName + " instead of " + oldName;
      if (!leftSteps.empty())
        detail += "; taken out of " + leftSteps;
      report.moved.push_back({name, Namer::KindName(o), detail});
      continue;
    }
    std::string detail;
    // The replaced step and its replacement have different keys, so the loop over the steps that
    // stay did not compare them; this does.
    if (newStep != nullptr) {
      const std::string was_ = oldStep != nullptr ? StatusName(was->relays, oldKey) : "";
      const std::string now = StatusName(o.relays, newKey);
      detail = now.empty() ? "no relay in " + newName : now + " in " + newName;
      if (oldStep != nullptr && was_ != now)
        report.warnings.push_back(
            {"relay changed", name + " " + WasIn(was_, oldName) + ", " + IsIn(now, newName)});
    }
    // Kept resources are listed even when they caused warnings, so each resource of both states is
    // either in moved or in kept.
    report.kept.push_back({name, Namer::KindName(o), detail});
  }
  // Contacts made, with their sides, flags and what they use.
  for (const std::string& key : after.order) {
    const ObjectState& o = after.objects.at(key);
    if (before.Find(key) != nullptr ||
        (o.role != Role::SurfaceContact && o.role != Role::GeneralContact))
      continue;
    KELFeaSwapContact c;
    // Taken from iNames directly, so that an unnamed contact keeps an empty name; Namer would
    // describe it by its sides, which the report lists anyway.
    c.name = iNames.Of(o.object);
    c.kind = Namer::KindName(o);
    for (const auto& [scenario, status] : o.relays) {
      if (status == KELIFeaRelay::Created)
        c.step = namer.Scenario(scenario);
    }
    c.master = namer.SideList(o.master);
    c.slave = namer.SideList(o.slave);
    c.bonded = o.bonded;
    c.smallSliding = o.smallSliding;
    for (const std::string& p : o.properties) {
      const ObjectState* property = namer.Find(p);
      // An assignment without a property has the key "" and is shown as "none", which keeps the
      // number of assignments visible.
      if (p.empty() || property == nullptr) {
        c.properties.push_back("none");
        continue;
      }
      std::string text = before.Find(p) == nullptr ? "a new interaction property" : namer.Name(p);
      // The remark is added only when the name from iNames differs from the stored name, which
      // would otherwise be said twice.
      if (property->name == kStoredName && iNames.Of(property->object) != kStoredName)
        text += " (stored as " + std::string(kStoredName) + ")";
      c.properties.push_back(text + ": " + Behaviours(*property));
    }
    if (!o.stabilization.empty())
      c.stabilization = before.Find(o.stabilization) == nullptr ? "a new contact stabilization"
                                                                : namer.Name(o.stabilization);
    report.contacts.push_back(std::move(c));
  }

  // The general contact's property: stored for a swap back, or taken up again. Which general
  // contacts had each property first, and which new ones use it, found in one pass each: a model
  // may have thousands of general contacts.
  std::unordered_map<std::string, std::vector<std::string>> firstOf, newUsers;
  for (const std::string& contact : before.order) {
    const ObjectState& c = before.objects.at(contact);
    // Only the first assignment counts, because that is the one whose property gets stored.
    if (c.resource && c.role == Role::GeneralContact && !c.properties.empty())
      firstOf[c.properties.front()].push_back(contact);
  }
  for (const std::string& userKey : after.order) {
    const ObjectState& user = after.objects.at(userKey);
    if (before.Find(userKey) != nullptr || user.role != Role::GeneralContact)
      continue;
    // The set reduces repeated assignments, so a contact that uses one property twice appears once
    // for it.
    std::set<std::string> once(user.properties.begin(), user.properties.end());
    for (const std::string& p : once)
      newUsers[p].push_back(userKey);
  }
  static const std::vector<std::string> kNone;
  // Answers a reference into the map or to kNone; kNone is static, so the reference also holds
  // when the key is missing.
  auto listed = [](const auto& iMap, const std::string& iKey) -> const std::vector<std::string>& {
    const auto it = iMap.find(iKey);
    return it != iMap.end() ? it->second : kNone;
  };
  for (const std::string& key : after.order) {
    const ObjectState& o = after.objects.at(key);
    const ObjectState* was = before.Find(key);
    if (o.role != Role::Property || was == nullptr)
      continue;
    // The name is the one read with the state after the swap. Once a property has its former name
    // back, neither the stored nor the taken-up entry recognises it, so the state has to be read
    // before such a renaming.
    if (o.name == kStoredName) {
      // The service stores the property of a general contact's first assignment, whatever
      // else uses the same property (a bonded interaction, a later assignment), and takes that
      // assignment away; a property named so already is stored again that way.
      std::string whose;
      for (const std::string& contact : listed(firstOf, key)) {
        const ObjectState& c = before.objects.at(contact);
        const ObjectState* now = after.Find(contact);
        // Counts instead of asking whether the property is still there: assignments P, Q, P that
        // became Q, P go from two uses to one, so this contact gave up its property although it
        // still uses it elsewhere.
        if (now == nullptr || std::count(now->properties.begin(), now->properties.end(), key) <
                                  std::count(c.properties.begin(), c.properties.end(), key))
          whose += (whose.empty() ? "" : " and ") + KindOf(namer, contact);
      }
      // A property stored by an earlier swap is mentioned again only if a contact lost it this
      // time; otherwise nothing happened to it.
      if (was->name != kStoredName || !whose.empty())
        report.stored.push_back(
            {namer.Name(key), Namer::KindName(o),
             (whose.empty() ? std::string() : "the property of " + whose + ", ") + "kept as " +
                 kStoredName + " for a swap back to a general static step"});
    }
    if (o.name == kStoredName) {
      for (const std::string& userKey : listed(newUsers, key))
        report.takenUp.push_back(
            {namer.Name(key), Namer::KindName(o),
             "stored as " + std::string(kStoredName) + ", assigned to " + KindOf(namer, userKey)});
    }
  }

  // A general contact that stays but lost a property assignment (its property stored for a swap
  // back while the contact itself was not deleted) no longer carries that property.
  for (const std::string& key : after.order) {
    const ObjectState& o = after.objects.at(key);
    const ObjectState* was = before.Find(key);
    if (o.role != Role::GeneralContact || was == nullptr)
      continue;
    // A working copy, from which each former assignment strikes out one match. Before P, P and
    // after P: the first is struck out, the second finds nothing, and one warning results. The
    // order of the assignments plays no part.
    std::vector<std::string> left = o.properties;
    for (const std::string& p : was->properties) {
      auto still = std::find(left.begin(), left.end(), p);
      if (still != left.end()) {
        left.erase(still);
        continue;
      }
      const ObjectState* property = namer.Find(p);
      // A store takes the first assignment only when it has a property (else it reports).
      std::string what = "its assignment of " + namer.Name(p);
      if (property != nullptr && property->name == kStoredName &&
          iNames.Of(property->object) != kStoredName)
        what += " (kept as " + std::string(kStoredName) + ")";
      report.warnings.push_back(
          {"property assignment removed", KindOf(namer, key) + " is kept, without " + what});
    }
  }
  // Small-sliding interactions that the engineer made, not the ones a swap to a perturbation
  // step detected, go with a swap to a general static step all the same (it deletes no other
  // contact).
  for (const std::string& key : before.order) {
    // Contacts recognised by MadeBySwap are expected to go with a swap back and appear only among
    // the deleted resources.
    const ObjectState& o = before.objects.at(key);
    if (o.role == Role::SurfaceContact && after.Find(key) == nullptr && !MadeBySwap(o, before))
      report.warnings.push_back(
          {"contact of the model deleted",
           namer.Name(key) + " (" + Namer::KindName(o) +
               "): small sliding, made in the model, not by an earlier swap"});
  }
  // A new general contact beside one that was there already: the step now has two.
  std::vector<std::string> oldGeneralContacts;
  // Collected once beforehand, so that the walk over the new contacts does not search the whole
  // state for each of them.
  for (const std::string& other : after.order) {
    const ObjectState& existing = after.objects.at(other);
    if (existing.role == Role::GeneralContact && existing.resource && before.Find(other) != nullptr)
      oldGeneralContacts.push_back(other);
  }
  for (const std::string& key : after.order) {
    const ObjectState& o = after.objects.at(key);
    if (o.role != Role::GeneralContact || before.Find(key) != nullptr)
      continue;
    for (const std::string& other : oldGeneralContacts)
      report.warnings.push_back(
          {"second general contact", "the new general contact was created beside " +
                                         KindOf(namer, other) + ", which was there already"});
  }

  // What nothing uses any more: properties and stabilizations no contact refers to (but for the
  // stored property, kept on purpose), resources without a relay in any step.
  for (const std::string& key : after.order) {
    const ObjectState& o = after.objects.at(key);
    const ObjectState* was = before.Find(key);
    if ((o.role == Role::Property && o.name != kStoredName) || o.role == Role::Stabilization) {
      // Warns only if the swap is the cause: the object is new, or a contact used it before. What
      // was unused already is not reported again.
      if (!after.Uses(key) && (was == nullptr || before.Uses(key)))
        report.warnings.push_back(
            {"left unused",
             namer.Name(key) + " (" + Namer::KindName(o) + "): " +
                 (o.role == Role::Property ? "no contact uses it" : "no general contact uses it")});
    } else if (o.resource && o.relays.empty() && (was == nullptr || !was->relays.empty())) {
      report.warnings.push_back({"left unused", namer.Name(key) + " (" + Namer::KindName(o) +
                                                    "): it has no relay in any step"});
    }
  }
  return report;
}

// ---------------------------------------------------------------------------------------------
// Text and JSON
// ---------------------------------------------------------------------------------------------

namespace {
// For example "Load (general static step, non-linear)"; a flag or technique that was not read is
// left out.
std::string StepText(const KELFeaSwapStep& iStep) {
  std::string text = iStep.name + " (" + KELFeaKindName(iStep.type);
  if (iStep.nonLinear >= 0)
    text += iStep.nonLinear != 0 ? ", non-linear" : ", linear";
  if (!iStep.technique.empty())
    text += ", solution technique " + iStep.technique;
  return text + ")";
}

std::string ItemText(const KELFeaSwapItem& iItem) {
  std::string text = iItem.name + " (" + iItem.kind + ")";
  if (!iItem.detail.empty())
    text += ": " + iItem.detail;
  return text;
}

std::string SidesText(const std::vector<KELFeaSwapSide>& iSides) {
  std::string text;
  for (const KELFeaSwapSide& s : iSides)
    text += (text.empty() ? "" : ", ") + s.part + "/" + s.surface;
  return text.empty() ? std::string("no surface") : text;
}

std::string ResultText(HRESULT iResult) {
  // "0x" with eight digits and the terminating zero takes 11 characters, so 16 are enough.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(iResult));
  if (iResult == S_OK)
    return "done";
  // Success codes other than S_OK keep their number: S_FALSE reads "done (0x00000001)", E_FAIL
  // "failed (0x80004005)".
  return std::string(SUCCEEDED(iResult) ? "done (" : "failed (") + code + ")";
}

// The flag and the technique are left out when they were not read, so a reader of the JSON must
// expect them to be missing. kind is the wording for people, type the name from the model.
nlohmann::ordered_json StepJson(const KELFeaSwapStep& iStep) {
  nlohmann::ordered_json j;
  j["name"] = iStep.name;
  j["kind"] = KELFeaKindName(iStep.type);
  j["type"] = iStep.type;
  if (iStep.nonLinear >= 0)
    j["nonLinear"] = iStep.nonLinear != 0;
  if (!iStep.technique.empty())
    j["technique"] = iStep.technique;
  return j;
}

nlohmann::ordered_json ItemsJson(const std::vector<KELFeaSwapItem>& iItems) {
  // Made as an array explicitly, because a default-constructed value is null and an empty list
  // would be written as null instead of [].
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const KELFeaSwapItem& item : iItems) {
    nlohmann::ordered_json j;
    j["name"] = item.name;
    j["kind"] = item.kind;
    if (!item.detail.empty())
      j["detail"] = item.detail;
    list.push_back(std::move(j));
  }
  return list;
}

nlohmann::ordered_json SidesJson(const std::vector<KELFeaSwapSide>& iSides) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const KELFeaSwapSide& s : iSides)
    list.push_back({{"part", s.part}, {"surface", s.surface}});
  return list;
}
}  // namespace

// A section gets a heading only when it has lines; the steps at the end and the result are written
// in any case.
std::string KELFeaSwapReportText(const KELFeaSwapReport& iReport) {
  std::string out = "swap " + iReport.sequence + " to a " + KELFeaKindName(iReport.target) + "\n";
  auto line = [&out](const char* iWhat, const std::string& iText) {
    char head[32];
    // Pads the word to ten characters so that the texts line up. snprintf would cut a word that
    // does not fit in head, and the words used here are far shorter.
    std::snprintf(head, sizeof head, "    %-10s", iWhat);
    out += head + iText + "\n";
  };
  if (iReport.orientationFix) {
    out += "  orientation:\n";
    line("fixed", (iReport.turned.empty() ? std::string("nothing: no triangle faced into its part")
                                          : iReport.turned) +
                      " before the swap");
  }
  // The condition has to name each list printed below it; a list added to the section but not here
  // would be lost whenever the others are empty.
  if (!iReport.replaced.empty() || !iReport.created.empty() || !iReport.removed.empty() ||
      !iReport.changed.empty()) {
    out += "  steps:\n";
    for (const auto& r : iReport.replaced)
      line("replaced", StepText(r.before) + " by " + StepText(r.after));
    for (const KELFeaSwapStep& s : iReport.created)
      line("created", StepText(s));
    for (const KELFeaSwapStep& s : iReport.removed)
      line("removed", StepText(s));
    for (const KELFeaSwapItem& c : iReport.changed)
      line("changed", ItemText(c));
  }
  if (!iReport.deleted.empty() || !iReport.moved.empty() || !iReport.kept.empty() ||
      !iReport.madeResources.empty()) {
    out += "  resources:\n";
    for (const KELFeaSwapItem& r : iReport.deleted)
      line("deleted", ItemText(r));
    for (const KELFeaSwapItem& r : iReport.moved)
      line("moved", ItemText(r));
    for (const KELFeaSwapItem& r : iReport.madeResources)
      line("created", ItemText(r));
    for (const KELFeaSwapItem& r : iReport.kept)
      line("kept", ItemText(r));
  }
  if (!iReport.contacts.empty()) {
    out += "  contacts created:\n";
    for (const KELFeaSwapContact& c : iReport.contacts) {
      std::string text = (c.name.empty() ? "" : c.name + ", ") + c.kind;
      if (!c.step.empty())
        text += " in " + c.step;
      out += "    " + text + "\n";
      // A general contact is recorded without sides or sliding flags, so these lines would show
      // only defaults for it. The test relies on the wording that KELFeaKindName derives.
      if (c.kind != "general contact") {
        out += "      master " + SidesText(c.master) + "\n";
        out += "      slave  " + SidesText(c.slave) + "\n";
        std::string flags = c.smallSliding ? "small sliding" : "finite sliding";
        if (c.bonded)
          flags += ", bonded";
        out += "      " + flags + "\n";
      }
      for (const std::string& p : c.properties)
        out += "      property " + p + "\n";
      if (!c.stabilization.empty())
        out += "      stabilization " + c.stabilization + "\n";
    }
  }
  if (!iReport.stored.empty() || !iReport.takenUp.empty()) {
    out += "  property:\n";
    for (const KELFeaSwapItem& p : iReport.stored)
      line("stored", ItemText(p));
    for (const KELFeaSwapItem& p : iReport.takenUp)
      line("taken up", ItemText(p));
  }
  if (!iReport.warnings.empty()) {
    out += "  warnings:\n";
    for (const KELFeaSwapWarning& w : iReport.warnings)
      out += "    " + w.kind + ": " + w.text + "\n";
  }
  std::string steps;
  for (const KELFeaSwapStep& s : iReport.steps)
    steps += (steps.empty() ? "" : ", ") + StepText(s);
  out += "  steps now: " + (steps.empty() ? std::string("none") : steps) + "\n";
  std::string result = ResultText(iReport.result);
  // Reports of the services qualify even a successful code, so the line can read "done, with 1
  // report of the services ...".
  if (!iReport.reports.empty())
    result += ", with " + std::to_string(iReport.reports.size()) +
              (iReport.reports.size() == 1 ? " report" : " reports") +
              " of the services (on standard error): the model is not what a swap makes";
  out += "  result: " + result + "\n";
  return out;
}

// Holds the same content as the text. ordered_json keeps the order of insertion, so the order of
// these assignments is the order in the output.
nlohmann::ordered_json KELFeaSwapReportJson(const KELFeaSwapReport& iReport) {
  using OJson = nlohmann::ordered_json;
  OJson j;
  j["sequence"] = iReport.sequence;
  j["to"] = KELFeaKindName(iReport.target);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(iReport.result));
  // ok needs a success code and no service reports, so it can be false beside the code 0x00000000.
  j["result"] = {{"ok", SUCCEEDED(iReport.result) && iReport.reports.empty()}, {"code", code}};
  j["reports"] = iReport.reports;
  j["orientation"] = {{"fixRequested", iReport.orientationFix}, {"turned", iReport.turned}};

  OJson steps;
  // These lists start as arrays so that they appear as [] when empty; the keys are there in any
  // case, unlike the sections of the text.
  OJson replaced = OJson::array();
  for (const auto& r : iReport.replaced)
    replaced.push_back({{"before", StepJson(r.before)}, {"after", StepJson(r.after)}});
  steps["replaced"] = std::move(replaced);
  OJson created = OJson::array(), removed = OJson::array();
  for (const KELFeaSwapStep& s : iReport.created)
    created.push_back(StepJson(s));
  for (const KELFeaSwapStep& s : iReport.removed)
    removed.push_back(StepJson(s));
  steps["created"] = std::move(created);
  steps["removed"] = std::move(removed);
  OJson changed = OJson::array();
  // The detail goes by the key "change" here, so ItemsJson, which writes "detail", cannot be used.
  for (const KELFeaSwapItem& c : iReport.changed)
    changed.push_back({{"name", c.name}, {"kind", c.kind}, {"change", c.detail}});
  steps["changed"] = std::move(changed);
  j["steps"] = std::move(steps);

  j["resources"] = {{"deleted", ItemsJson(iReport.deleted)},
                    {"moved", ItemsJson(iReport.moved)},
                    {"created", ItemsJson(iReport.madeResources)},
                    {"kept", ItemsJson(iReport.kept)}};
  OJson contacts = OJson::array();
  for (const KELFeaSwapContact& c : iReport.contacts) {
    OJson o;
    o["name"] = c.name;
    o["kind"] = c.kind;
    o["step"] = c.step;
    // As in the text, a general contact has no sides or flags, and the keys are missing instead of
    // holding defaults.
    if (c.kind != "general contact") {
      o["master"] = SidesJson(c.master);
      o["slave"] = SidesJson(c.slave);
      o["smallSliding"] = c.smallSliding;
      o["bonded"] = c.bonded;
    }
    o["properties"] = c.properties;
    if (!c.stabilization.empty())
      o["stabilization"] = c.stabilization;
    contacts.push_back(std::move(o));
  }
  j["contactsCreated"] = std::move(contacts);
  j["property"] = {{"stored", ItemsJson(iReport.stored)}, {"takenUp", ItemsJson(iReport.takenUp)}};
  OJson warnings = OJson::array();
  for (const KELFeaSwapWarning& w : iReport.warnings)
    warnings.push_back({{"kind", w.kind}, {"text", w.text}});
  j["warnings"] = std::move(warnings);
  OJson now = OJson::array();
  for (const KELFeaSwapStep& s : iReport.steps)
    now.push_back(StepJson(s));
  j["stepsNow"] = std::move(now);
  return j;
}
