// What kelfea swap tells an engineer, run as the built program: the report in their words, its
// warnings, its JSON twin, and objects named as the model file names them.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "ToolTestSupport.h"

namespace {
using namespace tool_test;
using Json = nlohmann::json;

// Each test passes command-line arguments to Run and checks the exit status, standard output,
// standard error and any files the command leaves in the test's directory. Whole reports or
// sections are compared as exact text, while lines whose place in the output does not matter are
// only searched for. The expected report of the first swap is shared by two tests: one takes it as
// the entire output, the other as the start of a longer one. The JSON test ties the written file
// back to the printed text, and the last test covers the show command, on the example and on a
// model saved by a swap.
class SwapReportTest : public ToolTest {};

// The new step takes the old one's name, and what the swap made without a name is named after
// its sides.
const char kExampleToPerturbation[] =
    "swap Bolted joint to a static perturbation step\n"
    "  steps:\n"
    "    replaced  Service load (general static step, non-linear) by Service load (static "
    "perturbation step, solution technique LCP)\n"
    "    changed   Preload (general static step): non-linear flag cleared\n"
    "  resources:\n"
    "    deleted   feat-8 (general contact)\n"
    "    deleted   Displacement limit (stopping criterion)\n"
    "    deleted   feat-11 (stopping criterion)\n"
    "    moved     Axial service load (distributed force): created in the new Service load "
    "instead of the old Service load\n"
    "    kept      Clamped end (clamp boundary condition): Propagated in the new Service load\n"
    "    kept      Bolt pretension 40 kN (bolt pretension): Propagated in the new Service load\n"
    "    kept      Nut on lower plate (surface-to-surface interaction): Propagated in the new "
    "Service load\n"
    "    kept      Head on upper plate (surface-to-surface interaction): Propagated in the new "
    "Service load\n"
    "  contacts created:\n"
    "    Upper plate/Bottom face - Lower plate/Top face, surface-to-surface interaction in "
    "Preload\n"
    "      master Upper plate/Bottom face\n"
    "      slave  Lower plate/Top face\n"
    "      small sliding\n"
    "      property a new interaction property: tangential behaviour off, normal behaviour "
    "Penalty\n"
    "    Bolt M12 with nut/Shank - Upper plate/Bolt hole, surface-to-surface interaction in "
    "Preload\n"
    "      master Bolt M12 with nut/Shank\n"
    "      slave  Upper plate/Bolt hole\n"
    "      small sliding\n"
    "      property a new interaction property: tangential behaviour off, normal behaviour "
    "Penalty\n"
    "  property:\n"
    "    stored    Steel on steel (interaction property): the property of general contact "
    "feat-8, kept as StoredGeneralContactProperty for a swap back to a general static step\n"
    "  warnings:\n"
    "    orientation: not closed, so their open pieces were not checked for orientation: Upper "
    "plate, Lower plate, Bolt M12 with nut\n"
    "    relay changed: Bolt pretension 40 kN was Modified in the old Service load, is "
    "Propagated in the new Service load\n"
    "    left unused: feat-7 (contact stabilization): no general contact uses it\n"
    "  steps now: Preload (general static step, linear), Service load (static perturbation "
    "step, solution technique LCP)\n"
    "  result: done\n";

// The comparison covers every character, so a change of wording, indentation or order of entries
// in the report has to be made in the shared expected text too. The round trip test relies on the
// same text and will fail along with this one.
TEST_F(SwapReportTest, TheExampleInAnEngineersWords) {
  const KELFeaToolResult r = Run({"swap", "$EX", "--to", "perturbation"});
  // ASSERT ends the test here when the command fails, with its standard error in the message,
  // instead of adding a long text mismatch that hides the cause.
  ASSERT_EQ(r.status, 0) << r.err;
  // The expected report holds three warnings, yet the status is 0 and standard error stays empty:
  // warnings belong to the report on standard output and do not make a swap fail.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kExampleToPerturbation);
}

// And back: the stored property is taken up by the new general contact; what the first swap
// made and the second deleted is named by what it is, never by the model's object numbers.
TEST_F(SwapReportTest, TheRoundTripNamesWhatTheFirstSwapMade) {
  // One run makes both swaps and prints two reports, one after the other. The second swap starts
  // from what the first one made, so the property stored by the first is there to be taken up.
  const KELFeaToolResult r = Run({"swap", "$EX", "--to", "perturbation", "--and-back"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A find result of 0 means that the output begins with the first report. It has to be an ASSERT
  // because the next line cuts the output at that report's length, and substr throws when the
  // output is shorter than that.
  ASSERT_EQ(r.out.find(kExampleToPerturbation), 0u) << r.out;
  // The trip back is not an exact undo: Preload gets its non-linear flag again, but the new
  // Service load is linear although the example's own was non-linear. The expected lines below
  // therefore differ from the state the model started in.
  const std::string back = r.out.substr(std::string(kExampleToPerturbation).size());
  EXPECT_EQ(back.find("obj-"), std::string::npos) << back;
  // This property was made by the first swap without a name of its own, so its name is the two
  // sides of its contact followed by "property". The kept line and one of the left unused lines
  // both need it.
  const std::string contact =
      "Upper plate/Bottom face - Lower plate/Top face property (interaction property)";
  // Each entry is searched for on its own, so the order between entries is not checked. An entry
  // of several lines, such as the one for the general contact, must appear as one unbroken block.
  for (const std::string& line : std::vector<std::string>{
           "swap Bolted joint to a general static step\n",
           "    replaced  Service load (static perturbation step, solution technique LCP) by "
           "Service load (general static step, linear)\n",
           "    changed   Preload (general static step): non-linear flag set\n",
           "    deleted   Bolt M12 with nut/Shank - Upper plate/Bolt hole (surface-to-surface "
           "interaction)\n",
           "    moved     Axial service load (distributed force): created in the new Service load "
           "instead of the old Service load\n",
           "    kept      " + contact + ": Propagated in the new Service load\n",
           "    General contact, general contact in Preload\n"
           "      property Steel on steel (stored as StoredGeneralContactProperty): tangential "
           "behaviour friction 0.2, normal behaviour Penalty\n"
           "      stabilization a new contact stabilization\n",
           "    taken up  Steel on steel (interaction property): stored as "
           "StoredGeneralContactProperty, assigned to the General contact\n",
           // The first swap's own detected contacts go without a word; the engineer's do not.
           "    contact of the model deleted: Head on upper plate (surface-to-surface "
           "interaction): small sliding, made in the model, not by an earlier swap\n",
           "    left unused: " + contact + ": no contact uses it\n",
           "    left unused: Head contact (interaction property): no contact uses it\n",
           "  steps now: Preload (general static step, non-linear), Service load (general static "
           "step, linear)\n  result: done\n",
       })
    EXPECT_NE(back.find(line), std::string::npos) << line << "\nin\n" << back;
}

// What looks wrong after a swap is said in the report's own section, one line each.
TEST_F(SwapReportTest, WarningsSayWhatTheEngineerDidNotAskFor) {
  // The fields model and to become arguments of the command. The field warnings must equal the
  // whole section, heading included, whereas also may stand anywhere in the report.
  struct Case {
    std::string model;
    std::string to;
    std::string warnings;  // the report's warnings section
    std::string also;      // another line of the report
  };
  // The order of the lines inside a warnings text counts, because the section is compared as a
  // whole. A new kind of warning that applies to one of these models has to be added at its place
  // here.
  const Case cases[] = {
      // A frequency step, a load that had no relay in the replaced step and one that was
      // switched off there; objects by their file's ids when they have no name.
      {"$DATA/frequency-step.json", "perturbation",
       "  warnings:\n"
       "    step of another kind: the old Modes was a frequency step, the new Modes is a static "
       "perturbation step\n"
       "    relay changed: Gravity had no relay in the old Modes, is Propagated in the new Modes\n"
       "    relay changed: Bolt load was Deactivated in the old Modes, is Propagated in the new "
       "Modes\n",
       "    deleted   stop-1 (stopping criterion)\n"},
      // A swap to the general step the model has: the non-linear flag of the replaced step is
      // not carried over.
      // Its small-sliding interaction, the engineer's own, is deleted, and the general contact
      // made for it joins the one the model has.
      {"$EX", "general",
       "  warnings:\n"
       "    orientation: not closed, so their open pieces were not checked for orientation: "
       "Upper plate, Lower plate, Bolt M12 with nut\n"
       "    flag changed: the old Service load was non-linear, the new Service load is linear\n"
       "    relay changed: Bolt pretension 40 kN was Modified in the old Service load, is "
       "Propagated in the new Service load\n"
       "    contact of the model deleted: Head on upper plate (surface-to-surface interaction): "
       "small sliding, made in the model, not by an earlier swap\n"
       "    second general contact: the new general contact was created beside general contact "
       "feat-8, which was there already\n"
       "    left unused: Head contact (interaction property): no contact uses it\n",
       "    moved     feat-8 (general contact): created in the new Service load instead of the old "
       "Service load\n"},
      // Three steps: the first is replaced, and a resource created there leaves the later
      // steps, as the move does; one only changed there has no relay left anywhere.
      {"$DATA/three-steps.json", "perturbation",
       "  warnings:\n"
       "    relay changed: shim was Modified in the old Preload, has no relay in the new Preload\n"
       "    left unused: shim (distributed force): it has no relay in any step\n",
       "    moved     Bolt pretension (bolt pretension): created in the new Preload instead of the "
       "old Preload; taken out of Service, Overload\n"},
  };
  for (const Case& c : cases) {
    // The cases share the same checks, so the trace is what tells which model and target a failure
    // belongs to. An ASSERT that fails leaves the whole test, and the cases after it are then not
    // run.
    SCOPED_TRACE(c.model + " to " + c.to);
    const KELFeaToolResult r = Run({"swap", c.model, "--to", c.to});
    ASSERT_EQ(r.status, 0) << r.err;
    // The position is used as the start of substr below, which would throw on npos, so a report
    // without a warnings section must stop the test here.
    const size_t at = r.out.find("  warnings:\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The section runs from its heading up to the "steps now" line that follows it. If that line
    // were absent, find would return npos, the length would be cut to the end of the output, and
    // the comparison would fail rather than pass by accident.
    EXPECT_EQ(r.out.substr(at, r.out.find("  steps now:") - at), c.warnings);
    EXPECT_NE(r.out.find(c.also), std::string::npos) << r.out;
    // Objects without a name appear under the ids of their file, such as stop-1 or feat-8; the
    // obj- form must not reach the reader.
    EXPECT_EQ(r.out.find("obj-"), std::string::npos) << r.out;
  }
}

// --json writes the same report, machine-readable, through the safe writer; the text still
// goes to standard output.
TEST_F(SwapReportTest, JsonIsTheSameReport) {
  // With --and-back the one JSON file holds both swaps, which lets the checks below follow the
  // property from being stored to being taken up.
  const KELFeaToolResult r =
      Run({"swap", "$EX", "--to", "perturbation", "--and-back", "--json", "$DIR/report.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Json::parse throws on malformed text, so a broken or cut-off file fails the test before any
  // value is looked at.
  const Json report = Json::parse(KELFeaReadFile(dir_ / "report.json"));
  EXPECT_EQ(report.at("model"), Expand("$EX"));
  const Json& swaps = report.at("swaps");
  // The size is asserted first because operator[] on a const array does not check its index. Keys
  // are read with at, which throws when a key is missing.
  ASSERT_EQ(swaps.size(), 2u);
  // The swaps are listed in the order they were made: index 0 is the one to the perturbation step,
  // index 1 the one back.
  const Json& to = swaps[0];
  EXPECT_EQ(to.at("sequence"), "Bolted joint");
  EXPECT_EQ(to.at("to"), "static perturbation step");
  // The code is a string of hexadecimal digits, not a number. The order of the keys does not
  // matter, since JSON objects compare by content.
  EXPECT_EQ(to.at("result"), Json({{"ok", true}, {"code", "0x00000000"}}));
  // A swap without reports still has the key, with an empty array; a null would not compare equal.
  EXPECT_EQ(to.at("reports"), Json::array());
  // Comparing the whole array also proves that just one step was replaced and that no other keys
  // are present. The keys depend on the type of step: nonLinear for the general one, technique for
  // the perturbation one.
  EXPECT_EQ(to.at("steps").at("replaced"),
            Json::parse(R"([{"before": {"name": "Service load", "kind": "general static step",
                                         "type": "KELFeaStaticStep", "nonLinear": true},
                             "after": {"name": "Service load", "kind": "static perturbation step",
                                        "type": "KELFeaStaticPerturbationStep",
                                        "technique": "LCP"}}])"));
  EXPECT_EQ(to.at("resources").at("deleted")[0],
            Json({{"name", "feat-8"}, {"kind", "general contact"}}));
  // The detail is the same wording that the text report prints after the object's name and kind.
  EXPECT_EQ(to.at("resources").at("moved")[0].at("detail"),
            "created in the new Service load instead of the old Service load");
  const Json& contact = to.at("contactsCreated")[0];
  EXPECT_EQ(contact.at("step"), "Preload");
  // Part and surface are separate keys here, where the text joins them as "Upper plate/Bottom
  // face". Each side is an array, even with a single surface in it.
  EXPECT_EQ(contact.at("master"),
            Json::parse(R"([{"part": "Upper plate", "surface": "Bottom face"}])"));
  EXPECT_EQ(contact.at("slave"),
            Json::parse(R"([{"part": "Lower plate", "surface": "Top face"}])"));
  EXPECT_EQ(contact.at("smallSliding"), true);
  EXPECT_EQ(to.at("property").at("stored")[0].at("name"), "Steel on steel");
  // The property goes by its own name in both swaps, although the text says it was kept as
  // StoredGeneralContactProperty in between.
  EXPECT_EQ(swaps[1].at("property").at("takenUp")[0].at("name"), "Steel on steel");
  EXPECT_EQ(swaps[1].at("stepsNow")[1].at("name"), "Service load");
  // Every warning of the text, with its kind.
  for (const Json& swap : swaps) {
    for (const Json& w : swap.at("warnings")) {
      // This rebuilds the printed line from the JSON values, for example "    left unused: "
      // followed by the text and a line end. get<std::string>() gives the bare value, where
      // dumping it would add quotes.
      const std::string line =
          "    " + w.at("kind").get<std::string>() + ": " + w.at("text").get<std::string>() + "\n";
      EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
  }
  // The loop above only goes from JSON to text, so the count makes sure that none is missing for
  // the first swap: orientation, relay changed and left unused, as in the expected text at the
  // top.
  EXPECT_EQ(to.at("warnings").size(), 3u);
}

// A swap whose services made reports still has its report written, saying so; the model is
// not saved.
TEST_F(SwapReportTest, TheReportOfAFailedSwapIsWrittenToo) {
  const KELFeaToolResult r = Run({"swap", "$DATA/unassigned-contact.json", "--to", "perturbation",
                                  "--json", "$DIR/report.json", "-o", "$DIR/out.json"});
  // EXPECT rather than ASSERT, so that the checks on the text and the JSON file still run when the
  // status is wrong.
  EXPECT_EQ(r.status, 1);
  // An output file was asked for with -o, so its absence shows that the model was held back while
  // the report was still written.
  EXPECT_FALSE(fs::exists(dir_ / "out.json"));
  const std::string report =
      "KELFeaSequenceStepServices::StoreGeneralContactProperty: spSurfaceBasedContactProperty "
      "(assertion)";
  EXPECT_NE(r.out.find("  result: done, with 1 report of the services (on standard error): the "
                       "model is not what a swap makes\n"),
            std::string::npos)
      << r.out;
  const Json json = Json::parse(KELFeaReadFile(dir_ / "report.json"));
  ASSERT_EQ(json.at("swaps").size(), 1u);
  // ok is false although the code is 0x00000000: the swap returned no error of its own, and the
  // one report of the services is enough to make the result a failure. A reader of the JSON must
  // therefore look at ok and not at the code alone.
  EXPECT_EQ(json["swaps"][0].at("result"), Json({{"ok", false}, {"code", "0x00000000"}}));
  EXPECT_EQ(json["swaps"][0].at("reports"), Json::array({report}));
}

// The example's listing is also the starting state behind the swap reports above. Bolt pretension
// 40 kN is Modified in Service load, hence the relay warning, and feat-7 is the stabilization of
// feat-8, hence left unused once feat-8 is deleted.
TEST_F(SwapReportTest, ShowTellsPartsStepsContactsAndProperties) {
  KELFeaToolResult r = Run({"show", "$EX"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Column padding is part of the comparison. A resource lists only the steps in which it has a
  // relay, so feat-8 starts at Service load and shows nothing for Preload.
  EXPECT_EQ(
      r.out,
      "unit: m (none stated)\n"
      "parts:\n"
      "  Upper plate: 3 surfaces\n"
      "    Top face                     52 triangles\n"
      "    Bottom face                  52 triangles\n"
      "    Bolt hole                    48 triangles\n"
      "  Lower plate: 4 surfaces\n"
      "    Top face                     52 triangles\n"
      "    Bottom face                  52 triangles\n"
      "    Bolt hole                    48 triangles\n"
      "    Clamped end                  2 triangles\n"
      "  Bolt M12 with nut: 3 surfaces\n"
      "    Head underside               48 triangles\n"
      "    Shank                        96 triangles\n"
      "    Nut face                     48 triangles\n"
      "cm-sequence Bolted joint (KELFeaMechanicalSequence)\n"
      "  scenarios:\n"
      "    1. Preload                  KELFeaStaticStep               non-linear\n"
      "    2. Service load             KELFeaStaticStep               non-linear\n"
      "  first scenario: Preload\n"
      "  last static step: General\n"
      "  resources:\n"
      "    Clamped end                  KELFeaClampBoundaryCondition                 "
      "Preload=Created Service load=Propagated\n"
      "    Bolt pretension 40 kN        KELFeaBoltPretension                         "
      "Preload=Created Service load=Modified\n"
      "    Nut on lower plate           KELFeaSurfaceToSurfaceInteraction            "
      "Preload=Created Service load=Propagated\n"
      "    Head on upper plate          KELFeaSurfaceToSurfaceInteraction            "
      "Preload=Created Service load=Propagated\n"
      "    feat-8                       KELFeaGeneralContact                         "
      "Service load=Created\n"
      "    Axial service load           KELFeaDistributedForce                       "
      "Service load=Created\n"
      "    Displacement limit           KELFeaStoppingCriterion                      "
      "Service load=Created\n"
      "    feat-11                      KELFeaStoppingCriterion                      "
      "Service load=Created\n"
      "  contacts:\n"
      "    Nut on lower plate: surface-to-surface interaction, finite sliding, bonded\n"
      "      master Bolt M12 with nut/Nut face\n"
      "      slave  Lower plate/Bottom face\n"
      "      property none\n"
      "    Head on upper plate: surface-to-surface interaction, small sliding\n"
      "      master Bolt M12 with nut/Head underside\n"
      "      slave  Upper plate/Top face\n"
      "      property Head contact\n"
      "    feat-8: general contact\n"
      "      property Steel on steel\n"
      "      stabilization feat-7\n"
      "  interaction properties:\n"
      "    Head contact: tangential behaviour on (friction 0.15), normal behaviour off (Default)\n"
      "    Steel on steel: tangential behaviour on (friction 0.2), normal behaviour on "
      "(Penalty)\n");

  // A saved perturbation swap: the new step has the old one's name, the detected contacts the
  // names the tool gave them (and ids above the input's).
  ASSERT_EQ(Run({"swap", "$EX", "--to", "perturbation", "-o", "$DIR/p.json"}).status, 0);
  // Showing the saved file checks that names and types outlive the save, and not only that the
  // swap reported them.
  r = Run({"show", "$DIR/p.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The two properties tell the stored one from the new one: the stored one keeps the friction of
  // 0.2 that Steel on steel has in the example, while the one made for the detected contact has
  // tangential behaviour off and friction 0.
  for (const char* line :
       {"    2. Service load             KELFeaStaticPerturbationStep   solution technique LCP\n",
        "    Upper plate/Bottom face - Lower plate/Top face: surface-to-surface interaction, small "
        "sliding\n"
        "      master Upper plate/Bottom face\n"
        "      slave  Lower plate/Top face\n"
        "      property Upper plate/Bottom face - Lower plate/Top face property\n",
        "    StoredGeneralContactProperty: tangential behaviour on (friction 0.2), normal "
        "behaviour on (Penalty)\n",
        "    Upper plate/Bottom face - Lower plate/Top face property: tangential behaviour off "
        "(friction 0), normal behaviour on (Penalty)\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin\n" << r.out;
}
}  // namespace
