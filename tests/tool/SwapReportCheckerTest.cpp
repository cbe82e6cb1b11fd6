// The swap report checked against what the swap did: random models from the builder, each saved,
// loaded as the tool loads it and swapped, and the report's statements compared with the
// difference between the model file before and the model file after. The truth is read from
// the files alone, so it shares nothing with the report's own reading of the model.
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "KELFeaDiagnostics.h"
#include "KELFeaModel.h"
#include "KELFeaModelSearch.h"
#include "KELFeaSequenceStepServices.h"
#include "KELFeaSwapReport.h"
#include "KELFeaTestFixture.h"
#include "KELFeaToolRun.h"
#include "KELFeaToolModel.h"

namespace {
using Json = nlohmann::json;
constexpr const char* kStored = "StoredGeneralContactProperty";
constexpr const char* kInteraction = "KELFeaSurfaceToSurfaceInteraction";
constexpr const char* kGeneral = "KELFeaGeneralContact";
// The general contact a swap back makes has no name; it is the only one without.
constexpr const char* kNewGeneral = "new general contact";

// Renaming a property to the stored name keeps its friction, which the models here give each
// property of theirs alone: that tells the property again in the file after the swap.
using FrictionNames = std::map<double, std::string>;

// One feature of the file, keyed as the report names it: by its name, and a contact without a
// name (one a swap detected) by its sides, its property by that contact.
struct FileFeature {
  std::string type, name;
  std::string shown;  // as the report names it: the name, else the input file's id
  bool resource = false;
  std::map<std::string, int> relays;  // scenario name -> status
  std::vector<std::string> assigned;  // general contacts: property keys of the assignments
  std::vector<std::string> master, slave;
  bool smallSliding = false;
};

struct FileState {
  std::vector<std::string> steps;
  std::map<std::string, std::string> flags;     // by step: "non-linear", "linear", "LCP", ...
  std::multiset<std::string> used;              // keys of the properties that a contact uses
  FrictionNames frictions;                      // the properties' keys by their friction
  std::map<std::string, FileFeature> features;  // by key
};

std::string Join(const std::vector<std::string>& iItems) {
  std::string text;
  for (const std::string& s : iItems)
    text += (text.empty() ? "" : ", ") + s;
  return text;
}

// iBefore: the input file's properties by friction (none for the input file itself).
FileState Read(const Json& iFile, bool iInput, const FrictionNames& iBefore) {
  FileState state;
  std::map<std::string, std::string> surfaces;
  for (const Json& part : iFile.at("parts")) {
    for (const Json& s : part.at("surfaces"))
      surfaces[s.at("id")] =
          part.at("name").get<std::string>() + "/" + s.at("name").get<std::string>();
  }
  const Json& seq = iFile.at("sequences").at(0);
  std::map<std::string, std::string> scenarios;
  for (const Json& s : seq.at("scenarios")) {
    scenarios[s.at("id")] = s.at("name");
    state.steps.push_back(s.at("name"));
    const Json& step = s.at("step");
    state.flags[s.at("name")] = step.contains("nonLinear")
                                    ? (step.at("nonLinear") ? "non-linear" : "linear")
                                    : step.value("technique", "");
  }
  std::map<std::string, std::string> keys;
  std::map<std::string, std::string> userOf;  // unnamed property id -> the contact using it
  for (const Json& f : seq.at("features")) {
    std::string key = f.at("name");
    if (f.contains("tangential")) {
      const auto known = iBefore.find(f.at("tangential").at("friction"));
      if (known != iBefore.end())
        key = known->second;
    }
    if (key.empty() && f.at("type") == kGeneral)
      key = kNewGeneral;
    if (key.empty() && f.at("type") == kInteraction) {
      std::vector<std::string> master, slave;
      for (const Json& s : f.at("master"))
        master.push_back(surfaces.at(s));
      for (const Json& s : f.at("slave"))
        slave.push_back(surfaces.at(s));
      key = "contact between " + Join(master) + " and " + Join(slave);
      if (!f.at("property").is_null())
        userOf[f.at("property")] = key;
    }
    keys[f.at("id")] = key;
  }
  for (const auto& [id, contact] : userOf) {
    if (keys.at(id).empty())
      keys[id] = "interaction property of the " + contact;
  }
  for (const Json& f : seq.at("features")) {
    if (iInput && f.contains("tangential"))
      state.frictions[f.at("tangential").at("friction")] = keys.at(f.at("id"));
  }
  for (const Json& f : seq.at("features")) {
    const std::string& key = keys.at(f.at("id"));
    if (key.empty())
      continue;  // what the swap made beside a contact (a stabilization) has no name of its own
    FileFeature& feature = state.features[key];
    feature.type = f.at("type");
    feature.name = f.at("name");
    feature.shown = !feature.name.empty() ? feature.name
                    : iInput              ? f.at("id").get<std::string>()
                                          : key;
    if (feature.type == kGeneral) {
      for (const Json& p : f.at("propertyAssignments"))
        feature.assigned.push_back(p.is_null() ? std::string() : keys.at(p));
      state.used.insert(feature.assigned.begin(), feature.assigned.end());
    }
    if (feature.type == kInteraction && !f.at("property").is_null())
      state.used.insert(keys.at(f.at("property")));
    if (feature.type == kInteraction) {
      for (const Json& s : f.at("master"))
        feature.master.push_back(surfaces.at(s));
      for (const Json& s : f.at("slave"))
        feature.slave.push_back(surfaces.at(s));
      feature.smallSliding = f.at("smallSliding");
    }
  }
  for (const Json& r : seq.at("resources")) {
    const std::string& key = keys.at(r.at("feature"));
    if (key.empty())
      continue;
    FileFeature& feature = state.features[key];
    feature.resource = true;
    for (const Json& relay : r.at("relays"))
      feature.relays[scenarios.at(relay.at("scenario"))] = relay.at("status");
  }
  return state;
}

// A random model: up to four steps of mostly general static kind, three parts of two surfaces,
// interaction properties, and resources of every kind the swap treats differently, some with
// relays changed by hand; now and then a property already stored and a contact as a swap to a
// perturbation step makes it. Every object made here has a name of its own.
void BuildRandom(std::mt19937& ioRandom, KELFeaModel& ioModel) {
  KELFeaModelBuilder b(ioModel);
  auto below = [&ioRandom](int n) {
    return static_cast<int>(ioRandom() % static_cast<unsigned>(n));
  };
  KELIFeaCmSequence_var seq = b.Sequence("Joint");
  std::vector<ZUMISimScenario_var> steps;
  const int stepCount = 1 + below(4);
  for (int i = 0; i < stepCount; ++i) {
    const int kind = below(20);
    steps.push_back(b.Scenario(seq, std::string("Load ") + static_cast<char>('A' + i),
                               kind < 16   ? "KELFeaStaticStep"
                               : kind < 19 ? "KELFeaStaticPerturbationStep"
                                           : "KELFeaFrequencyStep"));
  }
  std::vector<std::vector<KELIFeaSurface_var>> surfaces(3);
  for (int p = 0; p < 3; ++p) {
    KELIFeaPart_var part = b.Part("Part " + std::to_string(p + 1));
    for (int s = 0; s < 2; ++s)
      surfaces[p].push_back(b.Surface(part, "S" + std::to_string(s + 1)));
  }
  auto surfacePair = [&] {
    const int p = below(3);
    const int q = (p + 1 + below(2)) % 3;
    return std::make_pair(surfaces[p][below(2)], surfaces[q][below(2)]);
  };
  std::vector<ZUMISpecObject_var> properties;
  const int propertyCount = 1 + below(3);
  for (int i = 0; i < propertyCount; ++i)
    properties.push_back(
        b.InteractionProperty(seq, "Property " + std::to_string(i + 1), 0.05 + 0.1 * i));
  if (below(10) == 0)
    properties.push_back(b.InteractionProperty(seq, kStored, 0.35));
  auto step = [&] { return steps[below(stepCount)]; };
  const int resourceCount = 2 + below(7);
  bool swapMade = false;
  for (int i = 0; i < resourceCount; ++i) {
    const std::string n = std::to_string(i + 1);
    ZUMISpecObject_var resource;
    switch (below(8)) {
      case 0:
      case 1: {
        std::vector<ZUMISpecObject_var> assigned;
        for (int a = below(3); a > 0; --a)
          assigned.push_back(properties[below(static_cast<int>(properties.size()))]);
        resource = b.GeneralContact(step(), "GC " + n, assigned, below(2) == 0);
        break;
      }
      case 2:
      case 3:
      case 4: {
        const auto [master, slave] = surfacePair();
        const bool bonded = below(5) == 0;
        resource = b.Interaction(step(), "Contact " + n, {master}, {slave}, below(2) == 0, bonded);
        if (below(5) < 3)
          KELIMpaSurfaceBasedContact_var(resource)->SetInteractionProperty(
              KELIMpaSurfaceBasedContactProperty_var(
                  properties[below(static_cast<int>(properties.size()))]));
        break;
      }
      case 5: {
        if (swapMade)
          continue;
        // As the detection makes one: no name, small sliding, a penalty property of its own.
        swapMade = true;
        const auto [master, slave] = surfacePair();
        resource = b.Interaction(steps.front(), "", {master}, {slave}, true);
        ZUMISpecObject_var own = b.Feature(seq, "KELFeaSurfaceToSurfaceInteractionProperty", "");
        KELIMpaSurfaceBasedContactPropertyProtected_var protectedOwn(own);
        KELIMpaNormalBehavior_var normal;
        KELIMpaTangentialBehavior_var tangential;
        protectedOwn->SetNormalBehaviorFlag(TRUE);
        protectedOwn->GetNormalBehavior(normal);
        normal->SetEnforcementType(KELIMpaNormalBehavior::Penalty);
        // Off, but a friction of its own all the same: the checker tells it by that.
        protectedOwn->GetTangentialBehavior(tangential);
        tangential->SetFrictionCoefficient(0.95);
        KELIMpaSurfaceBasedContact_var(resource)->SetInteractionProperty(
            KELIMpaSurfaceBasedContactProperty_var(own));
        break;
      }
      case 6:
        resource = b.Resource(step(), "KELFeaStoppingCriterion", "Stop " + n);
        break;
      default:
        resource = b.Resource(step(), "KELFeaDistributedForce", "Force " + n);
        break;
    }
    if (below(5) == 0) {
      const int change = below(3);
      if (change == 2)
        b.NoRelay(resource, step());
      else
        b.Relay(resource, step(), change == 0 ? KELIFeaRelay::Modified : KELIFeaRelay::Deactivated);
    }
  }
}

// The contacts the search hands out, for a swap to a perturbation step: a few pairs of surfaces
// of different parts, as the engine's script.
void ScriptCandidates(std::mt19937& ioRandom, KELFeaModel& ioModel) {
  ZUMListValKELIFeaPart_var parts;
  ioModel.Product()->ListParts(parts);
  std::vector<std::vector<ZUMBaseUnknown_var>> surfaces;
  for (int p = 1; p <= parts.Size(); ++p) {
    ZUMListValKELIFeaSurface_var list;
    parts[p]->ListSurfaces(list);
    surfaces.emplace_back();
    for (int s = 1; s <= list.Size(); ++s)
      surfaces.back().emplace_back(list[s]);
  }
  std::vector<KELFeaScriptedCandidate> candidates;
  std::set<std::pair<int, int>> taken;
  for (int c = static_cast<int>(ioRandom() % 4); c > 0; --c) {
    const int p = static_cast<int>(ioRandom() % 3),
              q = (p + 1 + static_cast<int>(ioRandom() % 2)) % 3;
    const int s = static_cast<int>(ioRandom() % 2), t = static_cast<int>(ioRandom() % 2);
    if (!taken.insert({std::min(2 * p + s, 2 * q + t), std::max(2 * p + s, 2 * q + t)}).second)
      continue;
    KELFeaScriptedCandidate candidate;
    candidate.master.push_back({KELFeaScriptedSupport::Kind::Object, surfaces[p][s]});
    candidate.slave.push_back({KELFeaScriptedSupport::Kind::Object, surfaces[q][t]});
    candidates.push_back(candidate);
  }
  KELIFeaCandidateScript_var(ioModel.Product())->SetCandidateScript(candidates);
}

std::multiset<std::string> Names(const std::vector<KELFeaSwapItem>& iItems) {
  std::multiset<std::string> names;
  for (const KELFeaSwapItem& item : iItems)
    names.insert(item.name);
  return names;
}

std::multiset<std::string> WarningsOf(const KELFeaSwapReport& iReport, const std::string& iKind) {
  std::multiset<std::string> texts;
  for (const KELFeaSwapWarning& w : iReport.warnings) {
    if (w.kind == iKind)
      texts.insert(w.text);
  }
  return texts;
}

// Every statement of the report that the difference of the files decides, checked against it.
void CheckReport(const KELFeaSwapReport& iReport, const FileState& iBefore,
                 const FileState& iAfter) {
  // The steps now with their flags, and the flags changed of the steps that stay.
  auto flags = [](const KELFeaSwapStep& iStep) {
    return iStep.nonLinear >= 0 ? std::string(iStep.nonLinear != 0 ? "non-linear" : "linear")
                                : iStep.technique;
  };
  EXPECT_EQ(iReport.steps.size(), iAfter.steps.size());
  for (size_t i = 0; i < iReport.steps.size() && i < iAfter.steps.size(); ++i) {
    EXPECT_EQ(iReport.steps[i].name, iAfter.steps[i]);
    EXPECT_EQ(flags(iReport.steps[i]), iAfter.flags.at(iAfter.steps[i]));
  }
  std::multiset<std::string> changed, reportChanged;
  for (const auto& [step, flag] : iAfter.flags) {
    const auto was = iBefore.flags.find(step);
    if (was == iBefore.flags.end() || was->second == flag)
      continue;
    changed.insert(step + ": " +
                   (flag == "non-linear" ? std::string("non-linear flag set")
                    : flag == "linear"
                        ? std::string("non-linear flag cleared")
                        : "solution technique " + flag + " (was " + was->second + ")"));
  }
  for (const KELFeaSwapItem& c : iReport.changed)
    reportChanged.insert(c.name + ": " + c.detail);
  EXPECT_EQ(reportChanged, changed);
  std::string oldStep, newStep;
  for (const std::string& s : iBefore.steps) {
    if (std::find(iAfter.steps.begin(), iAfter.steps.end(), s) == iAfter.steps.end())
      oldStep = s;
  }
  for (const std::string& s : iAfter.steps) {
    if (std::find(iBefore.steps.begin(), iBefore.steps.end(), s) == iBefore.steps.end())
      newStep = s;
  }
  auto was = [&](const std::string& iKey) {
    auto it = iBefore.features.find(iKey);
    return it == iBefore.features.end() ? nullptr : &it->second;
  };
  auto now = [&](const std::string& iKey) {
    auto it = iAfter.features.find(iKey);
    return it == iAfter.features.end() ? nullptr : &it->second;
  };
  auto shown = [&](const std::string& iKey) {
    const FileFeature* f = was(iKey);
    return f != nullptr ? f->shown : now(iKey)->shown;
  };
  auto generalContact = [&](const std::string& iKey) { return "general contact " + shown(iKey); };

  // Deleted: what the file had before and has no more.
  std::multiset<std::string> deleted;
  std::multiset<std::string> ownContactsDeleted;
  for (const auto& [key, f] : iBefore.features) {
    if (now(key) != nullptr)
      continue;
    deleted.insert(f.shown);
    if (f.type == kInteraction && !f.name.empty())
      ownContactsDeleted.insert(key + " (surface-to-surface interaction): " +
                                (f.smallSliding ? "small sliding, " : "not small sliding, ") +
                                "made in the model, not by an earlier swap");
  }
  EXPECT_EQ(Names(iReport.deleted), deleted);
  EXPECT_EQ(WarningsOf(iReport, "contact of the model deleted"), ownContactsDeleted);

  // Stored: a property renamed to the stored name, from the general contacts whose first
  // assignment it was.
  std::multiset<std::string> stored;
  for (const auto& [key, f] : iAfter.features) {
    const FileFeature* before = was(key);
    if (before == nullptr || f.name != kStored)
      continue;
    std::string whose;
    for (const auto& [contact, c] : iBefore.features) {
      if (c.type != kGeneral || !c.resource || c.assigned.empty() || c.assigned.front() != key)
        continue;
      const FileFeature* left = now(contact);
      if (left == nullptr || std::count(left->assigned.begin(), left->assigned.end(), key) <
                                 std::count(c.assigned.begin(), c.assigned.end(), key))
        whose += (whose.empty() ? "" : " and ") + generalContact(contact);
    }
    if (before->name != kStored || !whose.empty())
      stored.insert(shown(key) + ": " + (whose.empty() ? "" : "the property of " + whose + ", ") +
                    "kept as " + kStored + " for a swap back to a general static step");
  }
  std::multiset<std::string> reportStored;
  for (const KELFeaSwapItem& item : iReport.stored)
    reportStored.insert(item.name + ": " + item.detail);
  EXPECT_EQ(reportStored, stored);

  // Made: contacts new in the file, and the stored property that a new general contact takes
  // up.
  size_t made = 0;
  std::multiset<std::string> takenUp;
  const FileFeature* newGeneral = now(kNewGeneral);
  for (const auto& [key, f] : iAfter.features) {
    if (was(key) == nullptr && (f.type == kInteraction || f.type == kGeneral))
      ++made;
  }
  for (size_t a = 0; newGeneral != nullptr && a < newGeneral->assigned.size(); ++a) {
    const FileFeature* property = now(newGeneral->assigned[a]);
    if (property != nullptr && property->name == kStored)
      takenUp.insert(shown(newGeneral->assigned[a]) + ": stored as " + kStored +
                     ", assigned to the new general contact");
  }
  std::multiset<std::string> reportTakenUp;
  for (const KELFeaSwapItem& item : iReport.takenUp)
    reportTakenUp.insert(item.name + ": " + item.detail);
  EXPECT_EQ(reportTakenUp, takenUp);
  EXPECT_EQ(iReport.contacts.size(), made) << "contacts created";
  for (const KELFeaSwapContact& c : iReport.contacts) {
    if (c.kind == "general contact")
      continue;
    std::vector<std::string> master, slave;
    for (const KELFeaSwapSide& s : c.master)
      master.push_back(s.part + "/" + s.surface);
    for (const KELFeaSwapSide& s : c.slave)
      slave.push_back(s.part + "/" + s.surface);
    const FileFeature* f = now("contact between " + Join(master) + " and " + Join(slave));
    ASSERT_NE(f, nullptr) << "a contact the file does not hold: " << Join(master);
    EXPECT_EQ(was("contact between " + Join(master) + " and " + Join(slave)), nullptr);
    EXPECT_TRUE(f->smallSliding);
    std::string created;
    for (const auto& [step, status] : f->relays) {
      if (status == KELIFeaRelay::Created)
        created = step;
    }
    EXPECT_EQ(c.step, created);
  }
  std::multiset<std::string> second;
  for (const auto& [key, f] : iBefore.features) {
    if (newGeneral != nullptr && f.type == kGeneral && f.resource && now(key) != nullptr)
      second.insert("the new general contact was created beside " + generalContact(key) +
                    ", which was there already");
  }
  EXPECT_EQ(WarningsOf(iReport, "second general contact"), second);

  // Kept general contacts that lost an assignment, and resources moved or kept.
  std::multiset<std::string> lost, moved, kept, relayChanged;
  auto status = [](const std::map<std::string, int>& iRelays, const std::string& iStep) {
    const auto it = iRelays.find(iStep);
    return it == iRelays.end()
               ? std::string()
               : std::string(KELFeaToolStatusName(static_cast<KELIFeaRelay::Status>(it->second)));
  };
  for (const auto& [key, f] : iAfter.features) {
    const FileFeature* before = was(key);
    if (before == nullptr)
      continue;
    if (f.type == kGeneral) {
      // Each assignment of the file before that the file after lacks, as often as it lacks it.
      std::multiset<std::string> after(f.assigned.begin(), f.assigned.end());
      for (const std::string& p : before->assigned) {
        if (const auto still = after.find(p); still != after.end()) {
          after.erase(still);
          continue;
        }
        const FileFeature* property = now(p);
        lost.insert(generalContact(key) + " is kept, without its assignment of " + shown(p) +
                    (property != nullptr && property->name == kStored && p != kStored
                         ? std::string(" (kept as ") + kStored + ")"
                         : std::string()));
      }
    }
    if (!f.resource || !before->resource || oldStep.empty() || newStep.empty())
      continue;
    const auto old = before->relays.find(oldStep);
    const auto fresh = f.relays.find(newStep);
    const bool isMoved = old != before->relays.end() && old->second == KELIFeaRelay::Created &&
                         fresh != f.relays.end() && fresh->second == KELIFeaRelay::Created;
    // The relays of the steps that stay: a moved resource leaves them, anything else changed
    // there is warned of.
    std::string takenOut;
    for (const std::string& step : iAfter.steps) {
      if (step == newStep)
        continue;
      const std::string then = status(before->relays, step), now = status(f.relays, step);
      if (then == now)
        continue;
      if (isMoved && now.empty()) {
        takenOut += (takenOut.empty() ? "" : ", ") + step;
        continue;
      }
      relayChanged.insert(
          shown(key) + " " +
          (then.empty() ? "had no relay in " + step : "was " + then + " in " + step) + ", " +
          (now.empty() ? "has no relay there now" : "is " + now + " now"));
    }
    if (isMoved) {
      moved.insert(shown(key) + ": created in " + newStep + " instead of " + oldStep +
                   (takenOut.empty() ? "" : "; taken out of " + takenOut));
      continue;
    }
    const std::string then = status(before->relays, oldStep), now = status(f.relays, newStep);
    kept.insert(shown(key) + ": " +
                (now.empty() ? "no relay in " + newStep : now + " in " + newStep));
    if (then != now)
      relayChanged.insert(
          shown(key) + " " +
          (then.empty() ? "had no relay in " + oldStep : "was " + then + " in " + oldStep) + ", " +
          (now.empty() ? "has no relay in " + newStep : "is " + now + " in " + newStep));
  }
  EXPECT_EQ(WarningsOf(iReport, "relay changed"), relayChanged);
  EXPECT_EQ(WarningsOf(iReport, "property assignment removed"), lost);

  // Properties that a contact used, or that are new, and that nothing uses now (the stored one
  // is kept on purpose).
  std::multiset<std::string> unused, reportUnused;
  for (const auto& [key, f] : iAfter.features) {
    const FileFeature* before = was(key);
    if (f.type != "KELFeaSurfaceToSurfaceInteractionProperty" || f.name == kStored ||
        iAfter.used.count(key) != 0 || (before != nullptr && iBefore.used.count(key) == 0))
      continue;
    unused.insert(shown(key) + " (interaction property): no contact uses it");
  }
  for (const std::string& w : WarningsOf(iReport, "left unused")) {
    if (w.find("(interaction property)") != std::string::npos)
      reportUnused.insert(w);
  }
  EXPECT_EQ(reportUnused, unused);
  std::multiset<std::string> reportMoved;
  for (const KELFeaSwapItem& item : iReport.moved)
    reportMoved.insert(item.name + ": " + item.detail);
  EXPECT_EQ(reportMoved, moved);
  if (!oldStep.empty() && !newStep.empty()) {
    std::multiset<std::string> reportKept;
    for (const KELFeaSwapItem& item : iReport.kept)
      reportKept.insert(item.name + ": " + item.detail);
    EXPECT_EQ(reportKept, kept);
  }
}

class SwapReportCheckerTest : public KELFeaTest {};

TEST_F(SwapReportCheckerTest, TheReportTellsWhatTheFilesShow) {
  const std::string path =
      ::testing::TempDir() + "kelfea_swap_checker_" + std::to_string(::getpid()) + ".json";
  std::mt19937 random(20270103);
  int stored = 0, contacts = 0;
  std::map<std::string, int> warned;  // by kind
  for (int m = 0; m < 300; ++m) {
    {
      KELFeaModel built;
      BuildRandom(random, built);
      KELFeaSaveModelFile(built, path);
    }
    const Json input = Json::parse(KELFeaReadFile(path));
    std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(path);
    ASSERT_NE(model, nullptr) << "model " << m;
    KELFeaToolNames names;
    names.Learn(*model);
    ZUMISimSequence_var seq = KELFeaToolSequence(*model, "KELFeaMechanicalSequence");
    const bool toPerturbation = random() % 2 == 0;
    if (toPerturbation)
      ScriptCandidates(random, *model);
    const KELFeaSwapState before = KELFeaSwapState::Of(seq);
    if (toPerturbation)
      KELFeaSequenceStepServices::SwapToPertStep(seq);
    else
      KELFeaSequenceStepServices::SwapToGeneralStaticStep(seq);
    const KELFeaSwapReport report = KELFeaMakeSwapReport(
        names, names.Of(seq), toPerturbation ? "KELFeaStaticPerturbationStep" : "KELFeaStaticStep",
        before, KELFeaSwapState::Of(seq));
    // A general contact without a property assignment makes the store report; the report's
    // statements hold all the same.
    KELFeaErrorManager::ClearRecords();
    SCOPED_TRACE("model " + std::to_string(m) + "\n" + KELFeaSwapReportText(report) + "\n" +
                 input.dump(1));
    const FileState was = Read(input, true, {});
    CheckReport(report, was, Read(Json::parse(KELFeaSerializeModel(*model)), false, was.frictions));
    stored += !report.stored.empty();
    contacts += !report.contacts.empty();
    for (const KELFeaSwapWarning& w : report.warnings)
      ++warned[w.kind];
    if (HasFailure())
      break;
  }
  std::remove(path.c_str());
  // The models reach what is checked, not only the plain cases.
  if (HasFailure())
    return;
  EXPECT_GT(stored, 30);
  EXPECT_GT(contacts, 30);
  for (const char* kind : {"property assignment removed", "contact of the model deleted",
                           "second general contact", "left unused", "relay changed"})
    EXPECT_GT(warned[kind], 5) << kind;
}
}  // namespace
