// A swap to a perturbation step and back gives the user's model back, but for what the swap has
// to change (README, "What a round trip changes"): checked on the example and on random models,
// by the tool as a user runs it, from the model files alone.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "SwapRandomModels.h"
#include "ToolTestSupport.h"

namespace {
using namespace tool_test;
using Json = nlohmann::json;

// What a round trip may change, taken out of both files before they are compared: the step the
// swap replaced is a new scenario (its id) of the same name, linear, and its relays are the
// move's; the first step's non-linear flag is set; the current scenario is the first; stopping
// criteria and small-sliding interactions are deleted, the general contacts of the replaced step
// replaced by one made in the first step; contact stabilizations are the services' (one is taken
// up again).
struct Digest {
  Json parts;
  std::vector<std::string> steps;                            // names, in order
  std::map<std::string, Json> features;                      // "type name" -> what is compared
  std::map<std::string, std::map<std::string, int>> relays;  // "type name" -> step -> status
  int generalContacts = 0;
  std::map<std::string, Json> properties;  // by the property's own name: its behaviours
};

Digest Read(const Json& iModel, const std::string& iReplaced) {
  Digest d;
  d.parts = iModel.at("parts");
  const Json& seq = iModel.at("sequences")[0];
  std::map<std::string, std::string> stepNames, names;  // by id
  for (const Json& s : seq.at("scenarios")) {
    d.steps.push_back(s.at("name"));
    stepNames[s.at("id")] = s.at("name");
  }
  for (const Json& f : seq.at("features"))
    names[f.at("id")] = f.at("type").get<std::string>() + " " +
                        (f.contains("nameBeforeStored") ? f.at("nameBeforeStored") : f.at("name"))
                            .get<std::string>();
  for (const Json& f : seq.at("features")) {
    const std::string type = f.at("type");
    if (type == "KELFeaGeneralContact")
      ++d.generalContacts;
    if (type == "KELFeaSurfaceToSurfaceInteractionProperty") {
      // One without a name is a swap's own, made for a contact it detected: it goes with that.
      // The others are compared by their own names (a stored one by the name noted).
      if (f.at("name") != "")
        d.properties[f.contains("nameBeforeStored") ? f.at("nameBeforeStored") : f.at("name")] =
            Json{f.at("tangential"), f.at("normal")};
      continue;
    }
    if (type == "KELFeaStoppingCriterion" || type == "KELFeaGeneralContact" ||
        type == "KELFeaContactStabilization" ||
        (type == "KELFeaSurfaceToSurfaceInteraction" && f.at("smallSliding") == true))
      continue;
    Json kept = f;
    kept.erase("id");
    // A property the swap stored and no swap back took up again: its own name is noted.
    if (kept.contains("nameBeforeStored")) {
      kept["name"] = kept.at("nameBeforeStored");
      kept.erase("nameBeforeStored");
    }
    if (kept.contains("property") && !kept.at("property").is_null())
      kept["property"] = names.at(kept.at("property"));
    d.features[type + " " + kept.at("name").get<std::string>()] = kept;
  }
  const auto replacedAt = std::find(d.steps.begin(), d.steps.end(), iReplaced);
  for (const Json& r : seq.at("resources")) {
    const std::string key = names.at(r.at("feature"));
    if (!d.features.count(key))
      continue;
    // One created in the replaced step is created in the new one and taken out of the later
    // steps (the move).
    bool moved = false;
    for (const Json& relay : r.at("relays"))
      moved = moved || (stepNames.at(relay.at("scenario")) == iReplaced && relay.at("status") == 1);
    for (const Json& relay : r.at("relays")) {
      const std::string step = stepNames.at(relay.at("scenario"));
      if (moved && std::find(d.steps.begin(), d.steps.end(), step) > replacedAt)
        continue;
      // The replaced step's relays are the move's: what was created there is created in the new
      // one, any other relay there becomes Propagated.
      if (step == iReplaced && relay.at("status") != 1)
        continue;
      d.relays[key][step] = relay.at("status");
    }
  }
  return d;
}

// Meshes that make the swap to a perturbation step detect contacts: the first surface of each part
// faces the second surface of the part before, touching it, so that there are contacts to detect
// and, on the way back, a general contact to make in their place.
void GiveMeshes(KELFeaModel& ioModel) {
  ZUMListValKELIFeaPart_var parts;
  ioModel.Product()->ListParts(parts);
  for (int p = 1; p <= parts.Size(); ++p) {
    ZUMListValKELIFeaSurface_var surfaces;
    parts[p]->ListSurfaces(surfaces);
    for (int s = 1; s <= surfaces.Size() && s <= 2; ++s) {
      // Surface 1 of part p faces down at z = p - 1, surface 2 up at z = p.
      const double z = s == 1 ? p - 1.0 : static_cast<double>(p);
      KELFeaTriangleMesh mesh;
      mesh.vertices = {0, 0, z, 1, 0, z, 1, 1, z, 0, 1, z};
      mesh.triangles =
          s == 1 ? std::vector<int32_t>{0, 2, 1, 0, 3, 2} : std::vector<int32_t>{0, 1, 2, 0, 2, 3};
      KELIFeaSurfaceMesh_var(surfaces[s])->SetMesh(mesh);
    }
  }
}

class SwapRoundTripTest : public ToolTest {
 protected:
  // Swaps iModel there and back with the tool and compares; false when the tool refused.
  bool RoundTrip(const std::string& iModel, const std::string& iTrace) {
    const KELFeaToolResult r =
        Run({"swap", iModel, "--to", "perturbation", "--and-back", "-o", "$DIR/back.json"});
    if (r.status != 0)
      return false;
    const Json input = Json::parse(KELFeaReadFile(Expand(iModel)));
    const Json back = Json::parse(KELFeaReadFile(dir_ / "back.json"));
    SCOPED_TRACE(iTrace + "\n" + r.out);
    // The replaced step: the scenario whose id is gone.
    std::set<std::string> ids;
    for (const Json& s : back.at("sequences")[0].at("scenarios"))
      ids.insert(s.at("id"));
    std::string replaced;
    for (const Json& s : input.at("sequences")[0].at("scenarios")) {
      if (!ids.count(s.at("id")))
        replaced = s.at("name");
    }
    EXPECT_FALSE(replaced.empty());
    const Digest was = Read(input, replaced), now = Read(back, replaced);
    EXPECT_EQ(now.parts, was.parts);
    EXPECT_EQ(now.steps, was.steps);
    EXPECT_EQ(now.features, was.features);
    EXPECT_EQ(now.relays, was.relays);
    // Every property of the model is there under its own name; a new one only where the swap back
    // made a general contact with no property stored (the services then make one).
    for (const auto& [name, behaviours] : was.properties) {
      const auto found = now.properties.find(name);
      EXPECT_TRUE(found != now.properties.end() && found->second == behaviours) << name;
    }
    for (const auto& [name, behaviours] : now.properties)
      EXPECT_TRUE(was.properties.count(name) || name.rfind("Contact property", 0) == 0) << name;
    // Nothing the first swap made for its contacts is left: no property named after a contact.
    for (const Json& f : back.at("sequences")[0].at("features")) {
      const std::string name = f.at("name");
      EXPECT_FALSE(f.at("type") == "KELFeaSurfaceToSurfaceInteractionProperty" &&
                   name.find(" - ") != std::string::npos)
          << name;
    }
    return true;
  }
};

TEST_F(SwapRoundTripTest, TheExampleComesBackButForWhatTheSwapChanges) {
  CopyExample();
  ASSERT_TRUE(RoundTrip("$DIR/m.json", "the example"));
}

// Random models of general static steps (a model of other steps is no round trip: the swap turns
// them into static ones), without a property named as stored already.
TEST_F(SwapRoundTripTest, RandomModelsComeBackButForWhatTheSwapChanges) {
  std::mt19937 random(20270104);
  int tried = 0;
  for (int m = 0; m < 200 && tried < 40; ++m) {
    KELFeaModel built;
    swap_models::BuildRandom(random, built);
    GiveMeshes(built);
    const std::string path = (dir_ / "m.json").string();
    KELFeaSaveModelFile(built, path);
    const std::string text = KELFeaReadFile(path);
    if (text.find("\"kind\": \"general\"") == std::string::npos ||
        text.find("\"kind\": \"perturbation\"") != std::string::npos ||
        text.find("\"kind\": \"other\"") != std::string::npos ||
        text.find(swap_models::kStored) != std::string::npos)
      continue;
    if (RoundTrip(path, "model " + std::to_string(m)))
      ++tried;
    if (HasFailure())
      break;
  }
  EXPECT_GE(tried, 20);
}
}  // namespace
