/*
 * Exercises loading, parsing and saving of JSON model files, mostly by turning a model into text,
 * parsing that text and comparing what comes back. Models come from three places: the bundled
 * example, a builder that makes deliberately odd content, and JSON literals edited by text
 * replacement. Small helpers walk from a model to its sequences, scenarios, resources and relays,
 * so a test can also look at a loaded model directly. Refused input is checked through the fields
 * of the thrown error: JSON pointer, line, column and message. The table of malformed cases works
 * on one shared base text, so that text and the table have to be changed together.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KELFeaModel.h"
#include "KELFeaTestFixture.h"

namespace {

// An unset KELFEA_SOURCE_DIR leaves the path relative to the working directory, so the bundled
// example is then found only when the tests run from the source root. With the variable set to
// /src, examples/bolted-joint.json becomes /src/examples/bolted-joint.json.
std::string SourcePath(const std::string& iRelative) {
  const char* dir = std::getenv("KELFEA_SOURCE_DIR");
  return dir == nullptr ? iRelative : std::string(dir) + "/" + iRelative;
}

// Binary mode keeps the bytes as stored, which the comparison with serialized text needs. A file
// that cannot be opened gives an empty string rather than an error, so a caller notices only
// through its own comparison.
std::string ReadText(const std::string& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Everything of a model that a test looks at, reached through the public interfaces only.
KELIFeaCmSequence_var SequenceAt(const KELFeaModel& iModel, int iIndex) {
  // The list counts from 1, so iIndex 1 is the first cm-sequence. JSON pointers count from 0: the
  // same sequence is /sequences/0 in an error.
  ZUMListValZUMBaseUnknown_var sequences;
  iModel.Simulation()->ListSequences("", sequences);
  return KELIFeaCmSequence_var(sequences[iIndex]);
}
// iIndex counts from 1 here too. The tests take the position as the order of the steps: scenario 1
// is the pre-load step of the example and scenario 2 the service step.
ZUMISimScenario_var ScenarioAt(const KELIFeaCmSequence_var& iSequence, int iIndex) {
  ZUMListValKELIFeaScenario_var scenarios;
  iSequence->ListFeaScenarios(scenarios);
  return ZUMISimScenario_var(scenarios[iIndex]);
}
// Copies the resource set, in its own order, into a vector. The component list counts from 1 and
// the vector from 0, so members[1] ends up as resources[0]; the tests index the vector, and its
// positions match those in /sequences/0/resources.
std::vector<ZUMISpecObject_var> Resources(const KELIFeaCmSequence_var& iSequence) {
  ZUMBaseUnknown_var set;
  KELIMpaScenarioAnalysisCase_var(iSequence)->GetResourceSet(set);
  ZUMListValZUMBaseUnknown_var members;
  ZUMISimSet_var(set)->ListAnalysisEntities(members);
  std::vector<ZUMISpecObject_var> out;
  for (int i = 1; i <= members.Size(); ++i)
    out.push_back(ZUMISpecObject_var(members[i]));
  return out;
}
// Keeps order, duplicates and empty names, so one comparison against a list of strings checks the
// number of resources and their order at once.
std::vector<std::string> Names(const std::vector<ZUMISpecObject_var>& iObjects) {
  std::vector<std::string> out;
  for (const ZUMISpecObject_var& o : iObjects)
    out.push_back(o->GetName().str());
  return out;
}
// The status of iResource's relay in iScenario, 0 when it has none.
int RelayStatus(const ZUMISpecObject_var& iResource, const ZUMISimScenario_var& iScenario) {
  // GetRelay leaves the handle empty when the resource has no relay in the scenario. Returning 0
  // for that cannot be mistaken for a status from a file, because the loader accepts only 1 to 5
  // there.
  ZUMISpecObject_var relay;
  KELIFeaSimulationResource_var(iResource)->GetRelay(ZUMISpecObject_var(iScenario), relay);
  if (!relay)
    return 0;
  KELIFeaRelay::Status status = KELIFeaRelay::Unset;
  KELIFeaRelay_var(relay)->GetStatus(status);
  return status;
}

// The texts of these tests are ASCII: a message about them is printable ASCII too, whatever
// bytes the file or path held.
bool PrintableAscii(const std::string& iText) {
  // Bytes from 0x80 up fail whichever way the platform defines char: where it is signed they are
  // negative and fail the first comparison, where it is unsigned they fail the second. Line breaks
  // and tabs fail as well, so an accepted message is a single line.
  return std::all_of(iText.begin(), iText.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own, apart from
// the parameterized suite further down.
class ModelFileTest : public KELFeaTest {};

// The example's text without its meshes is checked byte for byte in ModelFileMeshTest; here its
// content, and that the canonical text it saves as (meshes inline) gives itself back.
TEST_F(ModelFileTest, BundledExampleLoadsAndSavesCanonically) {
  std::unique_ptr<KELFeaModel> model =
      KELFeaLoadModelFile(SourcePath("examples/bolted-joint.json"));
  // A loaded model starts with nothing recorded against it.
  EXPECT_TRUE(model->Journal().empty());
  EXPECT_TRUE(model->Faults().CallCounts().empty());
  const std::string text = KELFeaSerializeModel(*model);
  // Parsing the saved text and saving again has to reach the same text. The result is not compared
  // with the example file itself, because the save writes the meshes inline.
  EXPECT_EQ(KELFeaSerializeModel(*KELFeaParseModel(text)), text);

  KELIFeaCmSequence_var seq = SequenceAt(*model, 1);
  ZUMISimScenario_var preload = ScenarioAt(seq, 1), service = ScenarioAt(seq, 2);
  std::vector<ZUMISpecObject_var> resources = Resources(seq);
  // An assertion rather than an expectation: the lines below index the vector up to 4, and a
  // shorter one would be read past its end.
  ASSERT_EQ(resources.size(), 8u);
  EXPECT_EQ(resources[1]->GetName(), "Bolt pretension 40 kN");
  EXPECT_EQ(RelayStatus(resources[1], preload), KELIFeaRelay::Created);
  EXPECT_EQ(RelayStatus(resources[1], service), KELIFeaRelay::Modified);
  // The general contact is created in the second step: no relay in the pre-load step.
  EXPECT_EQ(resources[4]->GetType(), "KELFeaGeneralContact");
  EXPECT_EQ(RelayStatus(resources[4], preload), 0);
  EXPECT_EQ(RelayStatus(resources[4], service), KELIFeaRelay::Created);

  // The friction value sits four steps away from the contact: property assignment, contact
  // property, tangential behavior, coefficient. Reading it here shows that the references between
  // features were connected on loading, not just that the features exist.
  ZUMListValZUMBaseUnknown_var assignments;
  KELIMpaGeneralContact_var(resources[4])->ListContactPropertyAssignments(assignments);
  ASSERT_EQ(assignments.Size(), 1);
  KELIMpaSurfaceBasedContactProperty_var prop;
  KELIMpaContactPropertyAssignment_var(assignments[1])->GetContactProperty(prop);
  KELIMpaTangentialBehavior_var tangential;
  KELIMpaSurfaceBasedContactPropertyProtected_var(prop)->GetTangentialBehavior(tangential);
  double friction = 0.0;
  tangential->GetFrictionCoefficient(friction);
  // Exact comparison of doubles is right here: the decimal in the file and the literal 0.2 round
  // to the same double, and no arithmetic happens in between.
  EXPECT_EQ(friction, 0.2);

  unsigned char bonded = 0;
  KELIMpaSurfaceBasedContact_var(resources[2])->GetBondedFlag(bonded);
  EXPECT_EQ(bonded, 1);

  ZUMBaseUnknown_var current;
  KELIFeaCurrentObject_var(seq)->GetCurrent(current);
  EXPECT_TRUE(current == service);
}

// A model with what builders and services make: repeated and empty names, steps of every kind,
// features that became resources out of creation order, relays set and taken away by hand, a
// resource without relays, a bonded and a plain interaction, a cm-sequence without scenarios.
std::unique_ptr<KELFeaModel> BuildAwkwardModel() {
  // The order of the calls below decides the order of the resources, which
  // BuilderModelSurvivesSaveAndLoad checks by index. Inserting or moving a call that makes a
  // resource means changing the expected names, types and indices there.
  auto model = std::make_unique<KELFeaModel>();
  KELFeaModelBuilder b(*model);
  KELIFeaPart_var plate = b.Part("Plate");
  KELIFeaSurface_var a = b.Surface(plate, "A"), c = b.Surface(plate, "");
  KELIFeaPart_var bolt = b.Part("");
  KELIFeaSurface_var d = b.Surface(bolt, "A");

  KELIFeaCmSequence_var seq = b.Sequence("Mechanical");
  ZUMISimScenario_var s1 = b.Scenario(seq, "Preload");
  ZUMISimScenario_var s2 = b.Scenario(seq, "Step", "KELFeaStaticPerturbationStep");
  ZUMISimScenario_var s3 = b.Scenario(seq, "Step", "KELFeaFrequencyStep");
  // One handle is filled twice, first with the step of s1 and then with that of s2, so each
  // setting has to follow the GetStepSpec call it belongs to.
  ZUMISpecObject_var step;
  KELIFeaScenario_var(s1)->GetStepSpec(step);
  KELIMpaStaticStep_var(step)->SetNonLinearFlag(0);
  KELIFeaScenario_var(s2)->GetStepSpec(step);
  KELIMpaStaticPerturbationStepProtected_var(step)->SetSolutionTechnique(
      KELIMpaStaticPerturbationStep::SolutionTechnique::LCP);

  ZUMISpecObject_var prop = b.InteractionProperty(seq, "", 0.3);
  KELIMpaSurfaceBasedContactPropertyProtected_var protectedProp(prop);
  protectedProp->SetNormalBehaviorFlag(1);
  KELIMpaNormalBehavior_var normal;
  protectedProp->GetNormalBehavior(normal);
  normal->SetEnforcementType(KELIMpaNormalBehavior::AugmentedLagrange);
  // Only a feature at this point. It joins the resources through AddResource on s3 near the end,
  // so it is created before the contact and the interactions but comes last among the resources,
  // at index 5.
  ZUMISpecObject_var late = b.Feature(seq, "KELFeaPressureLoad", "same");
  // The same property is given twice on purpose: a repeated reference has to survive the save as
  // two entries. This contact is the first resource made, which puts it at index 0.
  b.GeneralContact(s2, "", {prop, prop}, true);
  // The third and fourth arguments are the master and slave surfaces, the last two the
  // small-sliding and bonded flags. This interaction is bonded and the next one is small-sliding,
  // so a loader that mixed up the two flags would be noticed.
  b.Interaction(s1, "same", {a}, {d}, false, true);
  ZUMISpecObject_var plain = b.Interaction(s1, "", {d}, {a, c}, true, false);
  KELIMpaSurfaceBasedContact_var(plain)->SetInteractionProperty(
      KELIMpaSurfaceBasedContactProperty_var(prop));
  ZUMISpecObject_var stop = b.Resource(s1, "KELFeaStoppingCriterion", "same");
  // Gives one resource three different situations: created in s1, deactivated in s2 and without a
  // relay in s3. After loading, RelayStatus has to give Created, Deactivated and 0 in that order.
  b.Relay(stop, s2, KELIFeaRelay::Deactivated);
  b.NoRelay(stop, s3);
  ZUMISpecObject_var orphan = b.Resource(s2, "KELFeaBoundaryCondition", "");
  // The resource starts in s2, so s1 holds no relay for it. Taking away those in s2 and s3 leaves
  // a resource with no relay at all, which the file carries as an entry with an empty relay list.
  b.NoRelay(orphan, s2);
  b.NoRelay(orphan, s3);
  ZUMISpecObject_var relay;
  KELIFeaSimScenario_var(s3)->AddResource(ZUMBaseUnknown_var(late), relay, TRUE);
  KELIFeaCurrentObject_var(seq)->SetCurrent(ZUMBaseUnknown_var(s2), TRUE);

  KELIFeaCmSequence_var thermal = b.Sequence("Thermal", "KELFeaThermalSequence");
  b.Feature(thermal, "KELFeaHeatFlux", "");
  // Names the first of the two sequences as current, although the thermal one was added after it.
  // The loaded model has to answer with this one, so a loader that just left the last sequence
  // current would fail.
  model->SetCurrentSequence(seq);
  return model;
}

TEST_F(ModelFileTest, BuilderModelSurvivesSaveAndLoad) {
  std::unique_ptr<KELFeaModel> model = BuildAwkwardModel();
  const std::string text = KELFeaSerializeModel(*model);
  std::unique_ptr<KELFeaModel> loaded = KELFeaParseModel(text);
  // Covers everything the save writes, such as names, ids, order and flags, in one comparison. It
  // cannot show a value that loading drops and saving ignores, hence the direct checks below.
  EXPECT_EQ(KELFeaSerializeModel(*loaded), text);

  // The text compares equal only as far as saving reads the model; look at the loaded model
  // itself for what a faulty loader could lose on both sides.
  KELIFeaCmSequence_var seq = SequenceAt(*loaded, 1);
  ZUMISimScenario_var s1 = ScenarioAt(seq, 1), s2 = ScenarioAt(seq, 2), s3 = ScenarioAt(seq, 3);
  std::vector<ZUMISpecObject_var> resources = Resources(seq);
  // Expected order: general contact, bonded interaction, plain interaction, stopping criterion,
  // boundary condition, late pressure load. Names repeat and some are empty, so the position is
  // what identifies a resource; the assertion also guards the indices up to 5 used below.
  ASSERT_EQ(Names(resources), (std::vector<std::string>{"", "same", "", "same", "", "same"}));
  EXPECT_EQ(resources[0]->GetType(), "KELFeaGeneralContact");
  // The pressure load was the earliest of these features to be created but the last to become a
  // resource, so finding it at the end shows that resource order is restored apart from creation
  // order.
  EXPECT_EQ(resources[5]->GetType(), "KELFeaPressureLoad");
  EXPECT_EQ(RelayStatus(resources[3], s1), KELIFeaRelay::Created);
  EXPECT_EQ(RelayStatus(resources[3], s2), KELIFeaRelay::Deactivated);
  EXPECT_EQ(RelayStatus(resources[3], s3), 0);
  ZUMListValZUMISpecObject_var relays;
  // Asks the resource for its whole list instead of asking scenario by scenario, so a relay left
  // in any scenario would show.
  KELIFeaSimulationResource_var(resources[4])->ListRelays(relays);
  EXPECT_EQ(relays.Size(), 0);
  EXPECT_EQ(RelayStatus(resources[5], s3), KELIFeaRelay::Created);

  // Starts at 9, which neither flag state uses, so the first check passes only if the getter
  // really wrote its answer.
  unsigned char flag = 9;
  KELIMpaSurfaceBasedContact_var(resources[1])->GetBondedFlag(flag);
  EXPECT_EQ(flag, 1);
  KELIMpaSurfaceBasedContact_var(resources[2])->GetSmallSlidingFlag(flag);
  EXPECT_EQ(flag, 1);
  ZUMISimLinkAccess_var slave;
  KELIMpaSurfaceBasedContact_var(resources[2])->GetSlaveLinkAccess(slave);
  ZUMListValZUMISimObjectInContext_var linked;
  // The plain interaction was built with the slave surfaces a and c in that order. Entry 2,
  // counting from 1, therefore has to be c, the surface with the empty name; swapped entries would
  // give "A" instead.
  slave->ListLinkedObjects(linked, "MainSupport");
  ASSERT_EQ(linked.Size(), 2);
  ZUMBaseUnknown_var object;
  linked[2]->GetObject(object);
  EXPECT_EQ(KELIFeaSurface_var(object)->GetName(), "");

  KELIFeaScenario_var perturbation(s2);
  ZUMISpecObject_var step;
  perturbation->GetStepSpec(step);
  // Preset to a technique other than the expected one, so that LCP can only come from the loaded
  // step.
  KELIMpaStaticPerturbationStep::SolutionTechnique technique =
      KELIMpaStaticPerturbationStep::SolutionTechnique::FullNewton;
  KELIMpaStaticPerturbationStep_var(step)->GetSolutionTechnique(technique);
  EXPECT_EQ(technique, KELIMpaStaticPerturbationStep::SolutionTechnique::LCP);
  ZUMUnicodeString type;
  // The frequency step has no settings of its own in this test; its type name is what has to come
  // back, since a step of another kind could look the same by name.
  KELIFeaScenario_var(s3)->GetStepType(type);
  EXPECT_EQ(type, "KELFeaFrequencyStep");

  KELIFeaCmSequence_var current;
  loaded->Simulation()->GetCurrentSequence(current);
  EXPECT_TRUE(current == seq);
}

// Ids of the file's own choosing, fields in any order, any spacing, integers written as
// decimals: saving gives the canonical form, with the file's ids kept.
TEST_F(ModelFileTest, AnyValidTextSavesAsItsCanonicalForm) {
  // The pieces join into a single line of JSON. Resources stand before the features and scenarios
  // they refer to, so ids have to be resolved whatever their order in the text. Whole numbers
  // written as decimals are accepted for integer fields: status 5.0 is saved as 5 and version 1.0
  // as 1, while the friction 0, a real number, is saved as 0.0.
  const std::string text =
      R"({"sequences": [{"resources": [{"relays": [{"status": 5.0, "scenario": "b"},)"
      R"( {"scenario": "c", "status": 3}], "feature": "x"}], "features": [{"name": "Pin load",)"
      R"( "type": "KELFeaPinLoad", "id": "x"}, {"normal": {"enforcement": "Direct", "enabled":)"
      R"( true}, "tangential": {"friction": 0, "enabled": false}, "name": "", "id": "y", "type":)"
      R"( "KELFeaSurfaceToSurfaceInteractionProperty"}], "current": null, "scenarios": [{"step":)"
      R"( {"name": "S", "kind": "general", "nonLinear": false}, "name": "", "id": "b"}, {"id": "c",)"
      R"( "name": "Pert", "step": {"technique": "FullNewton", "name": "", "kind": "perturbation"}}],)"
      R"( "type": "KELFeaMechanicalSequence", "name": "M", "id": "m"}], "currentSequence": "m",)"
      R"( "parts": [], "version": 1.0, "format": "kelfea-model"})";
  // Compared byte for byte, so indentation, the choice between one line and several for an object,
  // field order and the final line break all count. A change to the writer's layout has to be
  // repeated here.
  const std::string canonical = R"({
  "format": "kelfea-model",
  "version": 1,
  "parts": [],
  "sequences": [
    {
      "id": "m",
      "name": "M",
      "type": "KELFeaMechanicalSequence",
      "scenarios": [
        {
          "id": "b",
          "name": "",
          "step": {"kind": "general", "name": "S", "nonLinear": false}
        },
        {
          "id": "c",
          "name": "Pert",
          "step": {"kind": "perturbation", "name": "", "technique": "FullNewton"}
        }
      ],
      "current": null,
      "features": [
        {"id": "x", "type": "KELFeaPinLoad", "name": "Pin load"},
        {
          "id": "y",
          "type": "KELFeaSurfaceToSurfaceInteractionProperty",
          "name": "",
          "tangential": {"enabled": false, "friction": 0.0},
          "normal": {"enabled": true, "enforcement": "Direct"}
        }
      ],
      "resources": [
        {
          "feature": "x",
          "relays": [
            {"scenario": "b", "status": 5},
            {"scenario": "c", "status": 3}
          ]
        }
      ]
    }
  ],
  "currentSequence": "m"
}
)";
  std::unique_ptr<KELFeaModel> model = KELFeaParseModel(text);
  EXPECT_EQ(KELFeaSerializeModel(*model), canonical);
}

TEST_F(ModelFileTest, EmptyModelIsAValidFile) {
  // With no cm-sequence there is nothing to be current, so null is accepted here. In a model that
  // has sequences the same null is refused, as the CurrentSequenceNull case shows.
  KELFeaModel model;
  const std::string text = KELFeaSerializeModel(model);
  EXPECT_EQ(text, R"({
  "format": "kelfea-model",
  "version": 1,
  "parts": [],
  "sequences": [],
  "currentSequence": null
}
)");
  EXPECT_EQ(KELFeaSerializeModel(*KELFeaParseModel(text)), text);
}

TEST_F(ModelFileTest, SaveWritesAFileThatLoadsBack) {
  std::unique_ptr<KELFeaModel> model = BuildAwkwardModel();
  // The process id keeps test processes running at the same time from writing to one another's
  // file.
  const std::string path =
      ::testing::TempDir() + "kelfea-model-file-test-" + std::to_string(::getpid()) + ".json";
  std::remove(path.c_str());
  {
    // The inner block closes the stream, which flushes it, before the save replaces the file. The
    // old content is no JSON, so any of it left behind would break both the comparison and the
    // load.
    std::ofstream old(path);
    old << "an older file, longer than nothing";
  }
  KELFeaSaveModelFile(*model, path);
  EXPECT_EQ(ReadText(path), KELFeaSerializeModel(*model));
  // A finished save must leave nothing at the target path with ".saving" added.
  EXPECT_FALSE(std::ifstream(path + ".saving").good());
  EXPECT_EQ(KELFeaSerializeModel(*KELFeaLoadModelFile(path)), ReadText(path));
  std::remove(path.c_str());

  // The file was removed just above, so the load has to throw, and the message has to name the
  // path. Without ADD_FAILURE a load that returned normally would pass unnoticed.
  try {
    KELFeaLoadModelFile(path);
    ADD_FAILURE() << "a missing file loaded";
  } catch (const KELFeaModelFileError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open " + path), std::string::npos) << e.what();
  }
  // The save does not create missing folders; it reports them with the same error type as a failed
  // load.
  EXPECT_THROW(KELFeaSaveModelFile(*model, ::testing::TempDir() + "no-such-dir/m.json"),
               KELFeaModelFileError);
}

// A file of several megabytes is read into pages of its own rather than a string: it gives the
// model its text gives, and a fault in it the message, line and column its text gives.
TEST_F(ModelFileTest, ALargeFileLoadsAsItsText) {
  const std::string model = KELFeaSerializeModel(*BuildAwkwardModel());
  // 5 << 20 is 5,242,880 spaces. JSON allows white space after the document, so the padding makes
  // the file large without changing the model it describes.
  const std::string padding(5 << 20, ' ');
  const std::string path =
      ::testing::TempDir() + "kelfea-model-file-large-" + std::to_string(::getpid()) + ".json";
  // The last three cases put their fault behind or at the end of the padding, so the position has
  // to be right after megabytes of text. The NUL is made with a count because the literal "\0"
  // would convert to an empty string. Cutting 3 bytes removes the final line break, the closing
  // brace and the line break before it.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"whole", model + padding},
      {"trailing word", model + padding + "x"},
      {"NUL byte", model + padding + std::string(1, '\0') + " "},
      {"cut short", model.substr(0, model.size() - 3) + padding},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    {
      // The block closes the stream before the file is loaded. Opening it again for the next case
      // truncates the file, so nothing of the case before remains.
      std::ofstream out(path, std::ios::binary);
      out << text;
    }
    std::string fromText, fromFile;
    // -1 means that parsing the text raised no error. If only the file then fails, its line cannot
    // equal -1; if only the text fails, the check after the file load sees a line other than -1.
    // Either way the two paths are caught disagreeing.
    int line = -1, column = -1;
    try {
      fromText = KELFeaSerializeModel(*KELFeaParseModel(text));
    } catch (const KELFeaModelFileError& e) {
      fromText = e.what();
      line = e.line;
      column = e.column;
    }
    try {
      fromFile = KELFeaSerializeModel(*KELFeaLoadModelFile(path));
      EXPECT_EQ(line, -1);
    } catch (const KELFeaModelFileError& e) {
      fromFile = e.what();
      EXPECT_EQ(e.line, line);
      EXPECT_EQ(e.column, column);
      EXPECT_GT(e.line, 1);
    }
    // Holds for both outcomes: each string carries the saved model after a successful load or the
    // error message after a failed one.
    EXPECT_EQ(fromFile, fromText);
    // Keeps two equal but wrong results from passing: the whole file must give the model back, and
    // the three faulty ones must not. Only the first 200 characters are printed, since a failing
    // text may be long.
    EXPECT_EQ(std::string(name) == "whole", fromFile == model) << fromFile.substr(0, 200);
  }
  std::remove(path.c_str());
}

// What the file cannot carry stops the save, naming the place, instead of writing a file that
// would not load or would load as something else.
TEST_F(ModelFileTest, SavingRefusesWhatAFileCannotCarry) {
  KELFeaModel model;
  KELFeaModelBuilder b(model);
  KELIFeaCmSequence_var seq = b.Sequence("M");
  ZUMISimScenario_var s1 = b.Scenario(seq, "S");
  ZUMISpecObject_var stop = b.Resource(s1, "KELFeaStoppingCriterion", "");
  ZUMISpecObject_var relay;
  KELIFeaSimulationResource_var(stop)->GetRelay(ZUMISpecObject_var(s1), relay);
  // A relay is a valid component but not something the current field can name, so the save has to
  // stop. The pointer checked below counts from 0, so it names the first sequence.
  KELIFeaCurrentObject_var(seq)->SetCurrent(ZUMBaseUnknown_var(relay), TRUE);
  try {
    KELFeaSerializeModel(model);
    ADD_FAILURE() << "a relay as current object was saved";
  } catch (const KELFeaModelFileError& e) {
    EXPECT_EQ(e.pointer, "/sequences/0/current");
  }
  // Puts a scenario back as the current object, leaving the name added next as the only fault for
  // the second save.
  KELIFeaCurrentObject_var(seq)->SetCurrent(ZUMBaseUnknown_var(s1), TRUE);
  // The literal is split after \xff because a hexadecimal escape takes in as many hex digits as
  // follow: written in one piece, the a of "ate" would become part of the escape.
  b.Part(
      "Pl\xff"
      "ate");
  try {
    KELFeaSerializeModel(model);
    ADD_FAILURE() << "a name that is no UTF-8 was saved";
  } catch (const KELFeaModelFileError& e) {
    EXPECT_EQ(e.pointer, "/parts/0/name");
    EXPECT_NE(std::string(e.what()).find("UTF-8"), std::string::npos) << e.what();
  }
}

// A valid file that every malformed case below changes in one place. Ids are the file's own;
// the bonded interaction "tie" becomes a resource before features created ahead of it.
const std::string kBase = R"json({
  "format": "kelfea-model",
  "version": 1,
  "parts": [
    {"id": "p", "name": "Plate", "surfaces": [{"id": "top", "name": "Top"}, {"id": "bot", "name": "Bottom"}]},
    {"id": "q", "name": "Bolt", "surfaces": []}
  ],
  "sequences": [
    {
      "id": "seq",
      "name": "Mechanical",
      "type": "KELFeaMechanicalSequence",
      "scenarios": [
        {"id": "s1", "name": "Preload", "step": {"kind": "general", "name": "", "nonLinear": true}},
        {"id": "s2", "name": "Step", "step": {"kind": "perturbation", "name": "", "technique": "LCP"}}
      ],
      "current": "s1",
      "features": [
        {"id": "prop", "type": "KELFeaSurfaceToSurfaceInteractionProperty", "name": "",
         "tangential": {"enabled": true, "friction": 0.1}, "normal": {"enabled": false, "enforcement": "Default"}},
        {"id": "stab", "type": "KELFeaContactStabilization", "name": ""},
        {"id": "gc", "type": "KELFeaGeneralContact", "name": "", "propertyAssignments": ["prop"], "stabilization": "stab"},
        {"id": "tie", "type": "KELFeaSurfaceToSurfaceInteraction", "name": "", "bonded": true, "smallSliding": false,
         "property": null, "master": ["top"], "slave": ["bot"]},
        {"id": "stop", "type": "KELFeaStoppingCriterion", "name": ""}
      ],
      "resources": [
        {"feature": "tie", "relays": [{"scenario": "s1", "status": 1}, {"scenario": "s2", "status": 5}]},
        {"feature": "gc", "relays": [{"scenario": "s2", "status": 1}]},
        {"feature": "stop", "relays": []}
      ]
    },
    {"id": "seq2", "name": "", "type": "KELFeaThermalSequence", "scenarios": [{"id": "t1", "name": "", "step": {"kind": "other", "type": "KELFeaHeatTransferStep", "name": ""}}],
     "current": null, "features": [{"id": "load", "type": "KELFeaHeatFlux", "name": ""}], "resources": []}
  ],
  "currentSequence": "seq2"
}
)json";

TEST_F(ModelFileTest, BaseOfTheMalformedCasesLoads) {
  // The malformed cases prove something only if the unchanged text loads. Otherwise a case could
  // fail for a reason other than its own change.
  std::unique_ptr<KELFeaModel> model = KELFeaParseModel(kBase);
  std::vector<ZUMISpecObject_var> resources = Resources(SequenceAt(*model, 1));
  ASSERT_EQ(resources.size(), 3u);
  // The interaction "tie" is fourth among the features but first among the resources, so the order
  // of the resources array has to win over that of the features.
  EXPECT_EQ(resources[0]->GetType(), "KELFeaSurfaceToSurfaceInteraction");
}

// Numbers at the ends of the range that are what they were written as: a subnormal value, the
// smallest normal one, and zero however it is written. A number inside a string is text.
TEST_F(ModelFileTest, NumbersAtTheEndsOfTheRangeLoad) {
  // Each pair is the number as written and as saved. 0e-999 is a true zero because its digits are
  // all zero, so it loads despite the exponent; 1e-400, which would only round to zero, is refused
  // in the malformed cases.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"4e-320", "4e-320"},
      {"2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"0e-999", "0.0"},
      {"0.000e+99999", "0.0"},
  };
  for (const auto& [written, saved] : cases) {
    std::string text = kBase;
    // 15 is the length of "friction": 0.1 with its quotes. The base text holds it once, and a
    // longer or shorter base value would need another count.
    text.replace(text.find("\"friction\": 0.1"), 15, "\"friction\": " + written);
    // Puts an escaped quote and then 1e-400 inside a name. A range check that took the escaped
    // quote for the end of the string would see a number there and refuse a valid file.
    text.replace(text.find("\"Plate\""), 7, R"("Plate \" 1e-400")");
    std::unique_ptr<KELFeaModel> model = KELFeaParseModel(text);
    const std::string again = KELFeaSerializeModel(*model);
    // Friction is the last field of its object, so the added brace marks the end of the number.
    // Without it, 0.0 would also match the start of a longer value such as 0.05.
    EXPECT_NE(again.find("\"friction\": " + saved + "}"), std::string::npos) << written;
    EXPECT_NE(again.find(R"("Plate \" 1e-400")"), std::string::npos);
  }
}

// A key of control characters is kept as it is in the pointer, and shown escaped in the text.
TEST_F(ModelFileTest, MessagesShowControlCharactersEscaped) {
  std::string text = kBase;
  text.replace(text.find("{\"id\": \"q\","), 11, R"({"id": "q", "\u0001\u0085\u007f\n": 1,)");
  try {
    KELFeaParseModel(text);
    ADD_FAILURE() << "loaded";
  } catch (const KELFeaModelFileError& e) {
    // The pointer holds the decoded key: U+0085 is the two bytes c2 85 in UTF-8. The message below
    // shows the same key as escapes, so a program can use the pointer while a terminal shows
    // harmless text.
    EXPECT_EQ(e.pointer, "/parts/1/\x01\xc2\x85\x7f\n");
    EXPECT_STREQ(e.what(),
                 R"(/parts/1/\u0001\u0085\u007f\n: unknown field "\u0001\u0085\u007f\n")");
  }
  text = kBase;
  text.replace(text.find("\"kelfea-model\""), 14, R"("kelfea\u0000\u009f")");
  try {
    KELFeaParseModel(text);
    ADD_FAILURE() << "loaded";
  } catch (const KELFeaModelFileError& e) {
    // The comparison ends at the first NUL byte, so a message holding the decoded NUL unescaped
    // would stop there and not match the expected text.
    EXPECT_STREQ(
        e.what(),
        R"(/format: not a kelfea-model file (expected "kelfea-model", found "kelfea\u0000\u009f"))");
  }
}

// Only a regular file is read as a model: a directory, a FIFO or a device is refused before
// anything is read from it (a FIFO without a writer would hold the load forever, /dev/zero
// never ends), and a path that cannot be opened says why.
TEST_F(ModelFileTest, LoadingRefusesWhatIsNoRegularFile) {
  // Of this process: test runs of other builds may share the folder of temporary files.
  const std::string dir =
      ::testing::TempDir() + "kelfea-model-file-kinds-" + std::to_string(::getpid());
  // Clears what an earlier run with the same process id may have left, since mkdir, mkfifo and
  // symlink fail on a name that exists.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir + "/folder.json").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo.json").c_str(), 0600), 0);
  // Valid only as an obstacle: one case uses this file as if it were a folder, which makes opening
  // the path fail with "Not a directory".
  std::ofstream(dir + "/file.json") << "{}";
  // A relative link target counts from the folder of the link, so this one points at a missing
  // name inside dir and the next at folder.json. The errors expected for both describe the target,
  // not the link.
  ASSERT_EQ(::symlink("none.json", (dir + "/dangling.json").c_str()), 0);
  ASSERT_EQ(::symlink("folder.json", (dir + "/link.json").c_str()), 0);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir + "/folder.json", "cannot open " + dir + "/folder.json: is a directory"},
      {dir + "/link.json", "cannot open " + dir + "/link.json: is a directory"},
      {dir + "/fifo.json",
       "cannot open " + dir + "/fifo.json: is not a regular file (it is a FIFO)"},
      {"/dev/zero", "cannot open /dev/zero: is not a regular file (it is a character device)"},
      {dir + "/none.json", "cannot open " + dir + "/none.json: No such file or directory"},
      {dir + "/dangling.json", "cannot open " + dir + "/dangling.json: No such file or directory"},
      {dir + "/file.json/m.json", "cannot open " + dir + "/file.json/m.json: Not a directory"},
      {dir + "/no\x01such\xff.json",
       "cannot open " + dir + "/no\\u0001such\\xff.json: No such file or directory"},
  };
  for (const auto& [path, message] : cases) {
    try {
      KELFeaLoadModelFile(path);
      ADD_FAILURE() << path << " loaded";
    } catch (const KELFeaModelFileError& e) {
      EXPECT_EQ(e.what(), message);
      EXPECT_EQ(e.pointer, "");
      EXPECT_EQ(e.line, 0);
    }
  }
  std::filesystem::remove_all(dir);
}

// One way to spoil the base text and the error it must give. A fault in the JSON syntax or a
// number out of range has a line and column and an empty pointer; a fault in the content, found
// after parsing, has a pointer and 0 for both line and column.
struct Malformed {
  const char* name;
  const char* find;  // replaced in the base text; null: the whole text is `replace`
  // A std::string because some replacements contain a NUL byte, which a plain character pointer
  // would cut off.
  std::string replace;
  const char* pointer;  // null: not checked
  int line;
  int column;
  const char* message;  // a part of what()
};

// GoogleTest finds this overload by the type's namespace and uses it to print a parameter, so a
// failure shows the short case name instead of the raw fields.
void PrintTo(const Malformed& iCase, std::ostream* oStream) {
  *oStream << iCase.name;
}

// Changes only the first match, so a search text has to be long enough to hit the intended place.
// An empty result means that the search text was not found; the test tells this from the case
// whose whole text is empty by looking at find.
std::string Apply(const Malformed& iCase) {
  if (iCase.find == nullptr)
    return iCase.replace;
  std::string text = kBase;
  size_t at = text.find(iCase.find);
  if (at == std::string::npos)
    return "";
  // strlen measures the search text, so that one cannot contain a NUL byte, while the replacement
  // keeps its full length.
  return text.replace(at, std::strlen(iCase.find), iCase.replace);
}

class ModelFileErrorTest : public KELFeaTest, public ::testing::WithParamInterface<Malformed> {};

// Each case fails the load with its place and reason; the fixture then finds every component
// of the model that was being built gone again.
TEST_P(ModelFileErrorTest, IsRefusedNamingThePlace) {
  const Malformed& c = GetParam();
  const std::string text = Apply(c);
  // Fails when an edit to the base text has made a search text stale. Without it the empty text
  // would be parsed and the case would report a confusing parse error.
  ASSERT_TRUE(c.find == nullptr || text != "") << "case does not apply to the base text";
  try {
    std::unique_ptr<KELFeaModel> model = KELFeaParseModel(text);
    ADD_FAILURE() << "loaded";
  } catch (const KELFeaModelFileError& e) {
    // A null pointer field leaves the place unchecked, as in the TooDeep case. An empty string is
    // different: it demands a pointer to the document as a whole.
    if (c.pointer != nullptr) {
      EXPECT_EQ(e.pointer, c.pointer);
    }
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.column, c.column);
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    EXPECT_TRUE(PrintableAscii(e.what())) << e.what();
    if (c.pointer != nullptr && *c.pointer != '\0') {
      // rfind with start 0 can match only at the very beginning, so the message has to open with
      // the pointer, a colon and a space. Errors with an empty pointer open with "document: " or
      // "invalid JSON" instead.
      EXPECT_EQ(std::string(e.what()).rfind(std::string(c.pointer) + ": ", 0), 0u) << e.what();
    }
  }
}

// 100 arrays inside one another against a limit of 64 levels. The brackets balance, so the text is
// valid JSON and the depth is what gets it refused.
const std::string kDeep = std::string(100, '[') + std::string(100, ']');
// Includes the comma after the entry: it is the first of three, so removing it with its comma
// leaves valid JSON in which the bonded interaction is no resource.
const char* kTieResource =
    R"({"feature": "tie", "relays": [{"scenario": "s1", "status": 1}, {"scenario": "s2", "status": 5}]},)";
// Has to match the three resource lines of the base text exactly, indentation included, or the
// replacement finds nothing.
const char* kResources =
    R"(        {"feature": "tie", "relays": [{"scenario": "s1", "status": 1}, {"scenario": "s2", "status": 5}]},
        {"feature": "gc", "relays": [{"scenario": "s2", "status": 1}]},
        {"feature": "stop", "relays": []})";
// The same three resources with "tie" moved to the end. A bonded interaction becomes a resource as
// soon as it is created, ahead of "gc" and "stop", so this order cannot be reproduced while the
// model is built.
const char* kResourcesTieLast =
    R"(        {"feature": "gc", "relays": [{"scenario": "s2", "status": 1}]},
        {"feature": "stop", "relays": []},
        {"feature": "tie", "relays": []})";
// Just the relay array of "tie", shared by the cases that swap its two relays or name one scenario
// twice. In both the fault lies at the second entry, relays/1.
const char* kTieRelays = R"([{"scenario": "s1", "status": 1}, {"scenario": "s2", "status": 5}])";

// Lines and columns are counted in the base text after the change, so adding a line or a field to
// the base text shifts the expected positions behind it. Replacements with a NUL give their byte
// count, for example 6 for a line break, brace, line break, NUL and two brackets. The case name
// becomes part of the test name, so it has to be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelFileErrorTest,
    ::testing::Values(
        // Text that is no JSON: line and column from the parser's byte position.
        Malformed{"MissingComma", "\"version\": 1,", "\"version\": 1", "", 4, 9,
                  "invalid JSON: syntax error while parsing object"},
        Malformed{"BadLiteral", "\"nonLinear\": true", "\"nonLinear\": yes", "", 14, 94,
                  "invalid literal"},
        // The byte that is no UTF-8 is shown escaped, never as it stands.
        Malformed{"IllFormedUtf8", "\"Plate\"",
                  "\"Pl\xff"
                  "ate\"",
                  "", 5, 28,
                  "invalid JSON: syntax error while parsing value - invalid string: ill-formed "
                  "UTF-8 byte; last read: '\"Pl\\xff'"},
        Malformed{"TrailingText", "\n}\n", "\n}\n[]", "", 38, 1, "expected end of input"},
        // The parser takes a NUL byte for the end of the text; it is no JSON wherever it stands.
        Malformed{"TextAfterNul", "\n}\n", std::string("\n}\n\0[]", 6), "", 38, 1,
                  "invalid JSON: syntax error while parsing value - unexpected NUL byte; "
                  "expected end of input"},
        Malformed{"NulAfterTheDocument", "\n}\n", std::string("\n}\n\0", 4), "", 38, 1,
                  "invalid JSON: syntax error while parsing value - unexpected NUL byte; "
                  "expected end of input"},
        Malformed{"NulWhereAKeyStands", "\"version\": 1,", std::string("\"version\": 1,\0", 14), "",
                  3, 16,
                  "invalid JSON: syntax error while parsing object key - unexpected NUL byte; "
                  "expected string literal"},
        Malformed{"NulInAString", "\"Plate\"", std::string("\"Pl\0ate\"", 8), "", 5, 28,
                  "invalid JSON: syntax error while parsing value - invalid string: control "
                  "character U+0000 (NUL) must be escaped to \\u0000; last read: "
                  "'\"Pl<U+0000>'"},
        Malformed{"Empty", nullptr, "", "", 1, 1, "unexpected end of input"},
        Malformed{"Comment", "\"version\": 1,", "\"version\": 1, // one", "", 3, 17,
                  "invalid JSON"},
        // Numbers that no double holds, at the number: too large, and not zero but read as zero.
        Malformed{"NumberOverflow", "\"friction\": 0.1", "\"friction\": 1e999", "", 20, 54,
                  "invalid JSON: number overflow parsing '1e999'"},
        Malformed{"NumberUnderflow", "\"friction\": 0.1", "\"friction\": 1e-400", "", 20, 54,
                  "invalid JSON: number underflow parsing '1e-400'"},
        Malformed{"NegativeNumberUnderflow", nullptr, "[\n  -2.5E-330]", "", 2, 3,
                  "invalid JSON: number underflow parsing '-2.5E-330'"},
        Malformed{"LongDecimalUnderflow", nullptr, "[0." + std::string(400, '0') + "1]", "", 1, 2,
                  "invalid JSON: number underflow parsing '0.000000"},
        Malformed{"LongIntegerOverflow", nullptr, "[1" + std::string(400, '0') + "]", "", 1, 2,
                  "invalid JSON: number overflow parsing '1000000"},
        // Of two faults, the one further up the text.
        Malformed{"UnderflowBeforeASyntaxError", nullptr, "[1e-400, tru]", "", 1, 2,
                  "invalid JSON: number underflow parsing '1e-400'"},
        Malformed{"SyntaxErrorBeforeAnUnderflow", nullptr, "[tru, 1e-400]", "", 1, 5,
                  "invalid JSON: syntax error while parsing value - invalid literal; last read: "
                  "'[tru,'"},
        Malformed{"UnderflowWhereNoValueMayStand", nullptr, "{\"a\" 1e-400}", "", 1, 11,
                  "invalid JSON: syntax error while parsing object separator - unexpected number "
                  "literal; expected ':'"},
        Malformed{"DuplicateKey", "\"name\": \"Mechanical\",",
                  "\"name\": \"Mechanical\", \"name\": \"Other\",", "/sequences/0/name", 0, 0,
                  "duplicate key \"name\""},
        Malformed{"TooDeep", nullptr, kDeep, nullptr, 0, 0, "nesting deeper than 64 levels"},
        // Shape.
        Malformed{"NotAnObject", nullptr, "[]", "", 0, 0,
                  "document: expected an object, found array"},
        Malformed{"OtherFormat", "\"kelfea-model\"", "\"other-model\"", "/format", 0, 0,
                  "not a kelfea-model file"},
        Malformed{"OtherVersion", "\"version\": 1,", "\"version\": 2,", "/version", 0, 0,
                  "unsupported version 2"},
        // Coordinates in a unit the model does not know would be read in the wrong scale.
        Malformed{"UnknownUnit", "\"version\": 1,", "\"version\": 1, \"unit\": \"furlong\",",
                  "/unit", 0, 0,
                  "/unit: unknown unit \"furlong\" (expected \"m\", \"cm\", \"mm\", \"um\", \"in\" "
                  "or \"ft\")"},
        Malformed{"UnitInCapitals", "\"version\": 1,", "\"version\": 1, \"unit\": \"MM\",", "/unit",
                  0, 0, "unknown unit \"MM\""},
        Malformed{"UnitNotAText", "\"version\": 1,", "\"version\": 1, \"unit\": 0.001,", "/unit", 0,
                  0, "expected a string, found number"},
        Malformed{"UnitWithNul", "\"version\": 1,", "\"version\": 1, \"unit\": \"m\\u0000m\",",
                  "/unit", 0, 0, "NUL character"},
        Malformed{"WrongType", "\"name\": \"Plate\"", "\"name\": 7", "/parts/0/name", 0, 0,
                  "expected a string, found number"},
        Malformed{"WrongContainer", "\"surfaces\": []", "\"surfaces\": {}", "/parts/1/surfaces", 0,
                  0, "expected an array, found object"},
        Malformed{"UnknownField", "{\"id\": \"q\",", "{\"id\": \"q\", \"colour\": \"red\",",
                  "/parts/1/colour", 0, 0, "unknown field \"colour\""},
        Malformed{"MissingField", ", \"stabilization\": \"stab\"", "", "/sequences/0/features/2", 0,
                  0, "missing field \"stabilization\""},
        Malformed{"MissingRootField", "],\n  \"currentSequence\": \"seq2\"", "]", "", 0, 0,
                  "document: missing field \"currentSequence\""},
        Malformed{"EmptyFeatureType", "\"type\": \"KELFeaStoppingCriterion\"", "\"type\": \"\"",
                  "/sequences/0/features/4/type", 0, 0, "a feature type must not be empty"},
        Malformed{"EmptySequenceType", "\"type\": \"KELFeaThermalSequence\"", "\"type\": \"\"",
                  "/sequences/1/type", 0, 0, "a cm-sequence type must not be empty"},
        Malformed{"NegativeFriction", "\"friction\": 0.1", "\"friction\": -0.1",
                  "/sequences/0/features/0/tangential/friction", 0, 0,
                  "a friction coefficient is a number of at least 0"},
        Malformed{"NulInName", "\"Plate\"", "\"Pl\\u0000ate\"", "/parts/0/name", 0, 0,
                  "NUL character"},
        // Values.
        Malformed{"UnknownStepKind", "\"kind\": \"perturbation\"", "\"kind\": \"dynamic\"",
                  "/sequences/0/scenarios/1/step/kind", 0, 0, "unknown step kind \"dynamic\""},
        Malformed{"StaticStepAsOther",
                  "\"kind\": \"perturbation\", \"name\": \"\", \"technique\": \"LCP\"",
                  "\"kind\": \"other\", \"type\": \"KELFeaStaticStep\", \"name\": \"\"",
                  "/sequences/0/scenarios/1/step/type", 0, 0, "has kind \"general\""},
        Malformed{"UnknownTechnique", "\"LCP\"", "\"Newton\"",
                  "/sequences/0/scenarios/1/step/technique", 0, 0,
                  "unknown solution technique \"Newton\""},
        Malformed{"UnknownEnforcement", "\"Default\"", "\"Soft\"",
                  "/sequences/0/features/0/normal/enforcement", 0, 0,
                  "unknown enforcement \"Soft\""},
        Malformed{"FrictionNotANumber", "\"friction\": 0.1", "\"friction\": \"inf\"",
                  "/sequences/0/features/0/tangential/friction", 0, 0, "expected a number"},
        Malformed{"StatusBelowRange", "[{\"scenario\": \"s2\", \"status\": 1}]",
                  "[{\"scenario\": \"s2\", \"status\": 0}]",
                  "/sequences/0/resources/1/relays/0/status", 0, 0,
                  "relay status 0 is outside 1..5"},
        Malformed{"StatusAboveRange", "[{\"scenario\": \"s2\", \"status\": 1}]",
                  "[{\"scenario\": \"s2\", \"status\": 6}]",
                  "/sequences/0/resources/1/relays/0/status", 0, 0,
                  "relay status 6 is outside 1..5"},
        Malformed{"StatusWithFraction", "[{\"scenario\": \"s2\", \"status\": 1}]",
                  "[{\"scenario\": \"s2\", \"status\": 1.5}]",
                  "/sequences/0/resources/1/relays/0/status", 0, 0, "expected an integer"},
        // Ids and references.
        Malformed{"EmptyId", "{\"id\": \"q\",", "{\"id\": \"\",", "/parts/1/id", 0, 0,
                  "an id must not be empty"},
        Malformed{"DuplicateId", "{\"id\": \"stop\",", "{\"id\": \"gc\",",
                  "/sequences/0/features/4/id", 0, 0,
                  "duplicate id \"gc\" (first at /sequences/0/features/2/id)"},
        Malformed{"DanglingReference", "\"master\": [\"top\"]", "\"master\": [\"tip\"]",
                  "/sequences/0/features/3/master/0", 0, 0, "no object has the id \"tip\""},
        Malformed{"ReferenceToWrongKind", "\"master\": [\"top\"]", "\"master\": [\"s1\"]",
                  "/sequences/0/features/3/master/0", 0, 0,
                  "\"s1\" is a scenario, expected a surface"},
        Malformed{"ReferenceToWrongFeatureType", "\"propertyAssignments\": [\"prop\"]",
                  "\"propertyAssignments\": [\"stab\"]",
                  "/sequences/0/features/2/propertyAssignments/0", 0, 0,
                  "\"stab\" is a feature of type \"KELFeaContactStabilization\", expected "
                  "\"KELFeaSurfaceToSurfaceInteractionProperty\""},
        Malformed{"DanglingCurrent", "\"current\": \"s1\"", "\"current\": \"s9\"",
                  "/sequences/0/current", 0, 0, "no object has the id \"s9\""},
        Malformed{"CurrentSequenceNull", "\"currentSequence\": \"seq2\"",
                  "\"currentSequence\": null", "/currentSequence", 0, 0,
                  "a simulation with cm-sequences has a current one"},
        Malformed{"CurrentSequenceIsAScenario", "\"currentSequence\": \"seq2\"",
                  "\"currentSequence\": \"s1\"", "/currentSequence", 0, 0,
                  "\"s1\" is a scenario, expected a cm-sequence"},
        // Resources and relays.
        Malformed{"ResourceIsNoFeature", "{\"feature\": \"stop\"", "{\"feature\": \"s1\"",
                  "/sequences/0/resources/2/feature", 0, 0,
                  "\"s1\" is a scenario, expected a feature"},
        Malformed{"ResourceOfAnotherSequence", "{\"feature\": \"stop\"", "{\"feature\": \"load\"",
                  "/sequences/0/resources/2/feature", 0, 0,
                  "\"load\" is a feature of another cm-sequence"},
        Malformed{"ResourceListedTwice", "{\"feature\": \"stop\"", "{\"feature\": \"gc\"",
                  "/sequences/0/resources/2/feature", 0, 0,
                  "\"gc\" is already a resource (at /sequences/0/resources/1)"},
        Malformed{"RelayInAnotherSequence", "[{\"scenario\": \"s2\", \"status\": 1}]",
                  "[{\"scenario\": \"t1\", \"status\": 1}]",
                  "/sequences/0/resources/1/relays/0/scenario", 0, 0,
                  "\"t1\" is a scenario of another cm-sequence"},
        Malformed{"RelaysOutOfOrder", kTieRelays,
                  "[{\"scenario\": \"s2\", \"status\": 5}, {\"scenario\": \"s1\", \"status\": 1}]",
                  "/sequences/0/resources/0/relays/1/scenario", 0, 0,
                  "relays have to follow the order of the scenarios"},
        Malformed{"TwoRelaysInOneScenario", kTieRelays,
                  "[{\"scenario\": \"s1\", \"status\": 1}, {\"scenario\": \"s1\", \"status\": 5}]",
                  "/sequences/0/resources/0/relays/1/scenario", 0, 0,
                  "a second relay in the scenario \"s1\""},
        Malformed{"BondedInteractionNoResource", kTieResource, "", "/sequences/0/features/3/bonded",
                  0, 0, "has to be a resource"},
        // Found while the model is being built: the half-built model is dropped.
        Malformed{"BondedInteractionResourceTooLate", kResources, kResourcesTieLast,
                  "/sequences/0/features/3", 0, 0, "becomes a resource when it is created"}),
    [](const ::testing::TestParamInfo<Malformed>& iInfo) { return std::string(iInfo.param.name); });

}  // namespace
