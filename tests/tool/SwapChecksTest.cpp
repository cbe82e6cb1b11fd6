// What kelfea swap finds before the services run (which way the meshes face, a sequence without
// steps, a sequence that is not the mechanical one), the statements of its report that models
// built for them show, and why kelfea preview-contacts found nothing.
#include <set>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "KELFeaModel.h"
#include "KELFeaModelSearch.h"
#include "KELFeaToolModel.h"
#include "KELFeaToolOrientation.h"
#include "ToolTestSupport.h"

namespace {
using namespace tool_test;
using Json = nlohmann::json;

class SwapChecksTest : public ToolTest {
 protected:
  // The bolted joint of the README's first command, imported into the test's folder as
  // bolted.json; with iInsideOut, one bolt is turned inside out, as a part exported the wrong
  // way round comes: its contacts are lost to the search.
  fs::path ImportBolted(bool iInsideOut) const {
    const KELFeaToolResult r = Run({"import", KELFeaSourcePath("examples/bolted-joint.step"), "-o",
                                    "$DIR/bolted.json", "--analysis", "bolted"});
    EXPECT_EQ(r.status, 0) << r.err;
    const fs::path path = dir_ / "bolted.json";
    if (!iInsideOut)
      return path;
    Json model = Json::parse(KELFeaReadFile(path));
    for (Json& part : model.at("parts")) {
      if (part.at("name") != "Bolt M12 (1)")
        continue;
      for (Json& surface : part.at("surfaces")) {
        Json& triangles = surface.at("mesh").at("triangles");
        for (size_t t = 0; t + 2 < triangles.size(); t += 3)
          std::swap(triangles[t + 1], triangles[t + 2]);
      }
    }
    Write("bolted.json", model.dump());
    return path;
  }

  // A model built here and saved as the file the tool reads; the model is gone when it returns.
  template <typename Build>
  fs::path Saved(const std::string& iName, Build&& iBuild) const {
    KELFeaModel model;
    KELFeaModelBuilder build(model);
    iBuild(model, build);
    const fs::path path = dir_ / iName;
    KELFeaSaveModelFile(model, path.string());
    return path;
  }

  static size_t Count(const std::string& iText, const std::string& iWhat) {
    size_t n = 0;
    for (size_t at = iText.find(iWhat); at != std::string::npos; at = iText.find(iWhat, at + 1))
      ++n;
    return n;
  }

  // The lines of the report's warnings section.
  static std::string Warnings(const std::string& iOut) {
    const size_t at = iOut.find("  warnings:\n");
    if (at == std::string::npos)
      return "";
    return iOut.substr(at, iOut.find("  steps now:") - at);
  }
};

const char kBoltInsideOut[] =
    "orientation: part 'Bolt M12 (1)' is inside out (the volume it encloses is -5.60489e-06)";

// A bolt inside out loses the three contacts of its head and shank to the search (its thread is
// bonded by the import); the swap says so before the services run, and with --fix-orientation
// turns it over first, so that it finds all seven and saves the turned meshes.
TEST_F(SwapChecksTest, TheSwapChecksOrientationFirst) {
  ImportBolted(true);
  KELFeaToolResult r =
      Run({"swap", "$DIR/bolted.json", "--to", "perturbation", "--json", "$DIR/report.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(r.out, "surface-to-surface interaction in Preload\n"), 4u) << r.out;
  EXPECT_EQ(Warnings(r.out).find("  warnings:\n    " + std::string(kBoltInsideOut) + "\n"), 0u)
      << r.out;
  EXPECT_EQ(r.out.find("  orientation:\n"), std::string::npos) << r.out;
  Json report = Json::parse(KELFeaReadFile(dir_ / "report.json")).at("swaps")[0];
  EXPECT_EQ(report.at("warnings")[0],
            Json({{"kind", "orientation"},
                  {"text",
                   "part 'Bolt M12 (1)' is inside out (the volume it encloses is "
                   "-5.60489e-06)"}}));
  EXPECT_EQ(report.at("orientation"), Json({{"fixRequested", false}, {"turned", ""}}));

  r = Run({"swap", "$DIR/bolted.json", "--to", "perturbation", "--fix-orientation", "-o",
           "$DIR/fixed.json", "--json", "$DIR/report.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(r.out, "surface-to-surface interaction in Preload\n"), 7u) << r.out;
  EXPECT_NE(r.out.find("swap Bolted joint to a static perturbation step\n"
                       "  orientation:\n"
                       "    fixed     turned over 220 triangles of 5 surfaces before the swap\n"
                       "  steps:\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(Warnings(r.out).find(kBoltInsideOut), std::string::npos) << r.out;
  report = Json::parse(KELFeaReadFile(dir_ / "report.json")).at("swaps")[0];
  EXPECT_EQ(report.at("orientation"),
            Json({{"fixRequested", true}, {"turned", "turned over 220 triangles of 5 surfaces"}}));
  // The saved model holds the turned meshes: nothing left to warn of, nothing left to turn.
  r = Run({"contacts", "$DIR/fixed.json"});
  EXPECT_EQ(r.err, "");
  r = Run({"swap", "$DIR/fixed.json", "--to", "general", "--fix-orientation"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    fixed     nothing: no triangle faced into its part before the swap\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("orientation: "), std::string::npos) << r.out;

  // --journal prints what the tool found and did before the changes of the services.
  r = Run({"swap", "$DIR/bolted.json", "--to", "perturbation", "--fix-orientation", "--journal"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("swap Bolted joint to a static perturbation step\n"
                       "  warning           " +
                       std::string(kBoltInsideOut) +
                       "\n"
                       "  orientation       turned over 220 triangles of 5 surfaces\n"),
            0u)
      << r.out;
}

// The swap's help and usage name the option.
TEST_F(SwapChecksTest, HelpNamesFixOrientation) {
  const KELFeaToolResult r = Run({"swap", "--help"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("[--journal] [--fix-orientation]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--fix-orientation"), r.out.rfind("--fix-orientation")) << r.out;
}

// A sequence without steps is nothing to swap: no report of a swap that did nothing, no file
// written, exit 1.
TEST_F(SwapChecksTest, ASequenceWithoutStepsIsNothingToSwap) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"swap", "$DATA/no-scenario.json", "--to", "general"},
       "kelfea swap: nothing to swap: Empty has no step\n"},
      {{"swap", "$DATA/no-scenario.json", "--to", "perturbation", "--and-back", "--journal"},
       "kelfea swap: nothing to swap: Empty has no step\n"},
      {{"swap", "$DATA/no-scenario.json", "--to", "perturbation", "-o", "$DIR/out.json", "--json",
        "$DIR/report.json"},
       "kelfea swap: nothing to swap: Empty has no step; nothing written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const KELFeaToolResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(Snapshot().empty()) << "a file was written";
  }
}

// Without a mechanical cm-sequence the tool swaps the first one there is, and says so.
TEST_F(SwapChecksTest, ASequenceOtherThanTheMechanicalOneIsWarnedOf) {
  const KELFeaToolResult r = Run({"swap", "$DATA/thermal-only.json", "--to", "perturbation"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Warnings(r.out),
            "  warnings:\n"
            "    not a mechanical sequence: Heat up is a KELFeaThermalSequence: the model holds no "
            "mechanical cm-sequence (KELFeaMechanicalSequence), so its first cm-sequence was "
            "swapped\n");
  // The example's own sequence is the mechanical one: no such warning.
  EXPECT_EQ(Run({"swap", "$EX", "--to", "perturbation"}).out.find("not a mechanical"),
            std::string::npos);
}

// The services find the simulation's first step, the last cm-sequence and the current one
// through the simulation: beside other cm-sequences they work there, and the report says so.
TEST_F(SwapChecksTest, OtherCmSequencesAreNamedWhereTheServicesUseThem) {
  const fs::path path = CopyExample();
  Json model = Json::parse(KELFeaReadFile(path));
  Json& sequences = model.at("sequences");
  const Json empty = {{"id", "seq-8"},
                      {"name", "Heat"},
                      {"type", "KELFeaThermalSequence"},
                      {"scenarios", Json::array()},
                      {"current", nullptr},
                      {"features", Json::array()},
                      {"resources", Json::array()}};
  Json warmUp = empty;
  warmUp["id"] = "seq-9";
  warmUp["name"] = "Warm-up";
  warmUp["scenarios"] = Json::parse(
      R"([{"id": "scn-9", "name": "Heat up", "step": {"kind": "general", "name": "Heat up",
           "nonLinear": true}}])");
  sequences.insert(sequences.begin(), warmUp);
  sequences.push_back(empty);
  model["currentSequence"] = "seq-8";
  Write("m.json", model.dump());
  const KELFeaToolResult r = Run({"swap", "$DIR/m.json", "--to", "perturbation", "--and-back"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line :
       {"    other cm-sequence: the services set the non-linear flag of the simulation's first "
        "step, in Warm-up, not in Bolted joint\n",
        "    other cm-sequence: the services look for the stored property and make the general "
        "contact in the last cm-sequence, Heat, not in Bolted joint\n",
        "    other cm-sequence: the services compare the pairs they detect with the contacts of "
        "the current cm-sequence, Heat, not with those of Bolted joint\n"})
    EXPECT_NE(Warnings(r.out).find(line), std::string::npos) << line << "\nin\n" << r.out;
  // The first step's flag was set in Warm-up: Preload is left as it was.
  EXPECT_EQ(r.out.find("changed   Preload"), std::string::npos) << r.out;
  EXPECT_EQ(Run({"swap", "$EX", "--to", "perturbation", "--and-back"}).out.find("other cm-"),
            std::string::npos);
}

// Steel on steel is used by a bonded interaction made first and by the general contact's
// first assignment; the service stores it from the general contact, and the report names that.
// A second general contact, made in the second of three steps, is not deleted (the first step is
// replaced) but its first assignment goes all the same: the report says so too.
TEST_F(SwapChecksTest, TheStoredPropertyIsTheGeneralContactsOwn) {
  const auto build = [](KELFeaModel&, KELFeaModelBuilder& b, bool iThreeSteps) {
    KELIFeaCmSequence_var seq = b.Sequence("Joint");
    ZUMISimScenario_var preload = b.Scenario(seq, "Preload");
    ZUMISimScenario_var service = b.Scenario(seq, "Service");
    if (iThreeSteps)
      b.Scenario(seq, "Overload");
    KELIFeaPart_var upper = b.Part("Upper"), lower = b.Part("Lower");
    ZUMISpecObject_var steel = b.InteractionProperty(seq, "Steel on steel", 0.2);
    ZUMISpecObject_var pad = b.Interaction(preload, "Bonded pad", {b.Surface(upper, "Bottom")},
                                           {b.Surface(lower, "Top")}, false, true);
    KELIMpaSurfaceBasedContact_var(pad)->SetInteractionProperty(
        KELIMpaSurfaceBasedContactProperty_var(steel));
    b.GeneralContact(service, "Main contact", {steel});
  };
  Saved("two.json", [&](KELFeaModel& m, KELFeaModelBuilder& b) { build(m, b, false); });
  Saved("three.json", [&](KELFeaModel& m, KELFeaModelBuilder& b) { build(m, b, true); });

  KELFeaToolResult r = Run({"swap", "$DIR/two.json", "--to", "perturbation"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    stored    Steel on steel (interaction property): the property of "
                       "general contact Main contact, kept as StoredGeneralContactProperty for a "
                       "swap back to a general static step\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Bonded pad, kept"), std::string::npos) << r.out;

  r = Run({"swap", "$DIR/three.json", "--to", "perturbation"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find("    kept      Main contact (general contact): no relay in the new Preload\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(Warnings(r.out).find(
                "    property assignment removed: general contact Main contact is kept, without "
                "its assignment of Steel on steel (kept as StoredGeneralContactProperty)\n"),
            std::string::npos)
      << r.out;
}

// A second round trip: the property, named again as it was, is stored again.
TEST_F(SwapChecksTest, APropertyStoredBeforeIsStoredAgain) {
  ASSERT_EQ(
      Run({"swap", "$EX", "--to", "perturbation", "--and-back", "-o", "$DIR/back.json"}).status, 0);
  const KELFeaToolResult r = Run({"swap", "$DIR/back.json", "--to", "perturbation"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The swap back gave the property its name again; it is stored under its own name once more.
  EXPECT_NE(r.out.find("  property:\n"
                       "    stored    Steel on steel (interaction property): the property of the "
                       "General contact, kept as StoredGeneralContactProperty for a swap back to "
                       "a general static step\n"),
            std::string::npos)
      << r.out;
}

// Why preview-contacts found nothing, in the order the agent gives up.
TEST_F(SwapChecksTest, PreviewThatFindsNothingSaysWhy) {
  // The bolted joint without the threads the import bonds: no surface-based contact is left.
  {
    Json bolted = Json::parse(KELFeaReadFile(ImportBolted(false)));
    Json& seq = bolted.at("sequences")[0];
    std::set<std::string> threads;
    Json features = Json::array(), resources = Json::array();
    for (const Json& f : seq.at("features")) {
      if (f.at("name").get<std::string>().rfind("Thread ", 0) == 0)
        threads.insert(f.at("id"));
      else
        features.push_back(f);
    }
    for (const Json& r : seq.at("resources")) {
      if (!threads.count(r.at("feature")))
        resources.push_back(r);
    }
    EXPECT_EQ(threads.size(), 2u);
    seq["features"] = features;
    seq["resources"] = resources;
    Write("unthreaded.json", bolted.dump());
  }
  // Two touching squares of two parts, with a general contact; with iLinked an interaction joins
  // them already, and with iApart they are a metre apart.
  const auto squares = [](bool iLinked, bool iApart) {
    return [=](KELFeaModel&, KELFeaModelBuilder& b) {
      KELIFeaCmSequence_var seq = b.Sequence("Pads");
      ZUMISimScenario_var step = b.Scenario(seq, "Load");
      KELIFeaPart_var lower = b.Part("Lower"), upper = b.Part("Upper");
      KELIFeaSurface_var top = b.Surface(lower, "Top"), bottom = b.Surface(upper, "Bottom");
      const double z = iApart ? 1.0 : 0.0;
      KELIFeaSurfaceMesh_var(top)->SetMesh(
          {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}});
      KELIFeaSurfaceMesh_var(bottom)->SetMesh(
          {{0, 0, z, 0, 1, z, 1, 1, z, 1, 0, z}, {0, 1, 2, 0, 2, 3}});
      b.GeneralContact(step, "All", {b.InteractionProperty(seq, "Steel")});
      if (iLinked)
        b.Interaction(step, "Pad", {top}, {bottom});
    };
  };
  Saved("joined.json", squares(true, false));
  // Two pads on one plate, each joined by an interaction already.
  Saved("both-joined.json", [](KELFeaModel&, KELFeaModelBuilder& b) {
    KELIFeaCmSequence_var seq = b.Sequence("Pads");
    ZUMISimScenario_var step = b.Scenario(seq, "Load");
    KELIFeaSurface_var plate = b.Surface(b.Part("Plate"), "Top");
    KELIFeaSurfaceMesh_var(plate)->SetMesh(
        {{0, 0, 0, 2, 0, 0, 2, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}});
    b.GeneralContact(step, "All", {b.InteractionProperty(seq, "Steel")});
    for (double x : {0.0, 1.0}) {
      KELIFeaSurface_var pad = b.Surface(b.Part("Pad " + std::to_string(x)), "Bottom");
      KELIFeaSurfaceMesh_var(pad)->SetMesh(
          {{x, 0, 0, x, 1, 0, x + 1, 1, 0, x + 1, 0, 0}, {0, 1, 2, 0, 2, 3}});
      b.Interaction(step, "Pad", {plate}, {pad});
    }
  });
  Saved("apart.json", squares(true, true));
  struct Case {
    std::string model;
    std::string why;
  };
  const Case cases[] = {
      {"$DIR/unthreaded.json",
       "the search found 9 pairs, but Bolted joint holds no surface-based contact with surfaces "
       "on both sides, and the agent adds temporary contacts only beside one"},
      {"$DIR/joined.json", "the one pair found is joined by an existing contact already"},
      {"$DIR/both-joined.json",
       "each of the 2 pairs found is joined by an existing contact already"},
      {"$DIR/apart.json",
       "no two surfaces of different parts of the 2 with a mesh face each other within the "
       "clearance (0.001 model units; kelfea contacts lists what it finds and which way the "
       "meshes face)"},
      {"$DATA/unassigned-contact.json",
       "no surface of the product has a mesh, so the contact search has nothing to search"},
      {"$DATA/frequency-step.json",
       "Bracket has no general contact, which the temporary contacts would stand in for"},
      {"$DATA/no-scenario.json", "Empty has no step"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const KELFeaToolResult r = Run({"preview-contacts", c.model});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "temporary surface contacts in the first scenario: 0\n  none: " + c.why +
                         "\nduplicates of existing contacts created and removed again: " +
                         (c.model == "$DIR/joined.json"        ? "1"
                          : c.model == "$DIR/both-joined.json" ? "2"
                                                               : "0") +
                         "\nagent ended: model as before\n");
  }
  // Without a mechanical cm-sequence the agent reports, and the line says what it means.
  const KELFeaToolResult r = Run({"preview-contacts", "$DATA/thermal-only.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("  none: the model holds no mechanical cm-sequence\n"), std::string::npos)
      << r.out;
  // Contacts found say nothing of the kind.
  EXPECT_EQ(Run({"preview-contacts", "$EX"}).out.find("none:"), std::string::npos);
}
}  // namespace

namespace {
class ModelOrientationTest : public KELFeaTest {};

// The fix writes each turned mesh back into its surface; one that refuses it is named, faces as
// before and is not counted as turned.
TEST_F(ModelOrientationTest, ASurfaceThatRefusesItsMeshIsNamed) {
  const std::string path = KELFeaSourcePath("tests/tool/data/inside-out.json").string();
  std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile(path);
  KELFeaToolNames names;
  names.Learn(*model);
  model->Faults().Fail("SetMesh", E_FAIL);
  const auto name = [&names](const ZUMBaseUnknown_var& iObject) { return names.Of(iObject); };
  KELFeaToolOrientation found = KELFeaToolCheckModelOrientation(*model, name, true);
  EXPECT_EQ(found.warnings,
            (std::vector<std::string>{
                "part 'Lid' is inside out (the volume it encloses is -1)",
                "surface 'Lid/Bottom' did not take its turned mesh (0x80004005): it faces as "
                "before"}));
  EXPECT_EQ(found.Turned(), "turned over 10 triangles of 5 surfaces");
  // What was taken is in the model: only the refused surface is left facing into its part.
  found = KELFeaToolCheckModelOrientation(*model, name, false);
  EXPECT_EQ(found.warnings, (std::vector<std::string>{"surface 'Lid/Bottom' has 2 of 2 triangles "
                                                      "facing into its part"}));
  EXPECT_EQ(found.Turned(), "");
}
}  // namespace

namespace {
// What a swap makes without a name is named by the tool; a name taken already gets a number,
// and the contacts so named are still known as the swap's own on the way back, where their
// properties go with them.
TEST_F(SwapChecksTest, NamesTakenAlreadyGetANumber) {
  CopyExample();
  std::string text = KELFeaReadFile(dir_ / "m.json");
  const std::string taken = "Upper plate/Bottom face - Lower plate/Top face";
  text.replace(text.find("\"Head contact\""), 14, "\"" + taken + "\"");
  Write("m.json", text);
  KELFeaToolResult r = Run({"swap", "$DIR/m.json", "--to", "perturbation", "-o", "$DIR/p.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"show", "$DIR/p.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& line :
       {"    " + taken + " (2): surface-to-surface interaction, small sliding\n",
        "      property " + taken + " (2) property\n",
        "    " + taken + ": tangential behaviour on"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin\n" << r.out;
  r = Run({"swap", "$DIR/p.json", "--to", "general"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("contact of the model deleted: Upper plate"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("contact of the model deleted: Bolt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    deleted   " + taken +
                       " (2) property (interaction property): made by the earlier swap"),
            std::string::npos)
      << r.out;
}
}  // namespace
