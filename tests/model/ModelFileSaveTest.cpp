/*
 * Builds small models in memory, serializes them to text and checks both the texts that come out
 * and the errors that stop a save. The parameterized test spoils one call of an otherwise good
 * model, expects an exception carrying the place being written, then saves the same model again
 * and compares it with the text taken before the fault. The other tests put awkward or long names
 * into objects and check escaping, the way back through the parser and the one-line layout limit.
 * Places are JSON pointers counted from 0, so the order of building fixes the expected paths.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KELFeaModel.h"
#include "KELFeaTestFixture.h"

namespace {

// Two resources of two relays each, a property and an interaction: every kind of place a save
// names when the model refuses it something.
std::unique_ptr<KELFeaModel> BuildModel() {
  auto model = std::make_unique<KELFeaModel>();
  KELFeaModelBuilder b(*model);
  KELIFeaPart_var plate = b.Part("Plate");
  KELIFeaSurface_var top = b.Surface(plate, "Top"), bottom = b.Surface(plate, "Bottom");
  KELIFeaCmSequence_var seq = b.Sequence("Mechanical");
  ZUMISimScenario_var s1 = b.Scenario(seq, "Preload");
  // The resources are created in "Preload", but this second scenario is what gives them a second
  // relay; without it no path could contain relays/1.
  b.Scenario(seq, "Service");
  // Creation order decides the expected paths: "Stop" is features/0, "Friction" features/1 and
  // "Tie" features/2, while among the resources "Stop" is 0 and "Tie" is 1. Moving or adding an
  // object shifts these indices and the skip counts.
  b.Resource(s1, "KELFeaStoppingCriterion", "Stop");
  ZUMISpecObject_var prop = b.InteractionProperty(seq, "Friction", 0.2);
  ZUMISpecObject_var contact = b.Interaction(s1, "Tie", {top}, {bottom}, false);
  KELIMpaSurfaceBasedContact_var(contact)->SetInteractionProperty(
      KELIMpaSurfaceBasedContactProperty_var(prop));
  return model;
}

struct SaveFault {
  const char* name;
  const char* operation;
  // GetScenario, for example, is called for relays 0 and 1 of resource 0 and then of resource 1,
  // so a skip of 3 strikes resources/1/relays/1 and a skip of 1 strikes resources/0/relays/1.
  int skip;         // calls that pass first
  bool nullOutput;  // else the call fails with E_FAIL
  const char* pointer;
  const char* message;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case by name; without
// it a failure would print the raw bytes of the struct.
void PrintTo(const SaveFault& iCase, std::ostream* oStream) {
  *oStream << iCase.name;
}

class ModelFileSaveFaultTest : public KELFeaTest,
                               public ::testing::WithParamInterface<SaveFault> {};

// The save stops at the model's refusal and names the place it was writing; the same model saves
// whole once the fault is gone.
TEST_P(ModelFileSaveFaultTest, NamesThePlaceOfTheRefusal) {
  const SaveFault& c = GetParam();
  std::unique_ptr<KELFeaModel> model = BuildModel();
  // Taken before the fault is set, so that this save's calls do not use up the skipped ones.
  const std::string whole = KELFeaSerializeModel(*model);
  // A null output makes the save notice the missing object itself, while a failure is reported
  // with its code, E_FAIL being 0x80004005. The count of 1 lets the fault spend itself: nothing
  // clears it before the last save, which must succeed.
  if (c.nullOutput)
    model->Faults().NullOutput(c.operation, 1, c.skip);
  else
    model->Faults().Fail(c.operation, E_FAIL, 1, c.skip);
  try {
    KELFeaSerializeModel(*model);
    ADD_FAILURE() << "saved";
  } catch (const KELFeaModelFileError& e) {
    EXPECT_EQ(e.pointer, c.pointer);
    EXPECT_EQ(std::string(e.what()), std::string(c.pointer) + ": " + c.message);
    EXPECT_EQ(e.line, 0);
  }
  EXPECT_EQ(KELFeaSerializeModel(*model), whole);
}

// The lambda at the end turns the case name into the test name, so names must be unique and free
// of spaces and punctuation. "NoScenario" and "GetScenario" strike the same operation in different
// ways.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelFileSaveFaultTest,
    ::testing::Values(SaveFault{"ListRelays", "ListRelays", 1, false,
                                "/sequences/0/resources/1/relays",
                                "the model refused ListRelays (0x80004005)"},
                      SaveFault{"GetScenario", "GetScenario", 3, false,
                                "/sequences/0/resources/1/relays/1/scenario",
                                "the model refused GetScenario (0x80004005)"},
                      SaveFault{"NoScenario", "GetScenario", 1, true,
                                "/sequences/0/resources/0/relays/1/scenario",
                                "a relay in no scenario of this cm-sequence"},
                      SaveFault{"GetStatus", "GetStatus", 2, false,
                                "/sequences/0/resources/1/relays/0/status",
                                "the model refused GetStatus (0x80004005)"},
                      SaveFault{"GetFrictionCoefficient", "GetFrictionCoefficient", 0, false,
                                "/sequences/0/features/1/tangential/friction",
                                "the model refused GetFrictionCoefficient (0x80004005)"},
                      SaveFault{"GetInteractionProperty", "GetInteractionProperty", 0, false,
                                "/sequences/0/features/2/property",
                                "the model refused GetInteractionProperty (0x80004005)"},
                      SaveFault{"ListLinkedObjects", "ListLinkedObjects", 1, false,
                                "/sequences/0/features/2/slave",
                                "the model refused ListLinkedObjects (0x80004005)"},
                      SaveFault{"GetLengthUnit", "GetLengthUnit", 0, false, "/unit",
                                "the model refused GetLengthUnit (0x80004005)"}),
    [](const ::testing::TestParamInfo<SaveFault>& iInfo) { return std::string(iInfo.param.name); });

class ModelFileSaveTest : public KELFeaTest {};

// Texts the file cannot carry stop the save at the text, whichever object holds it; a long name
// takes the object over lines as it always did, so the file still loads as it was.
TEST_F(ModelFileSaveTest, TextsAreCheckedAndLaidOutWhereTheyStand) {
  struct Case {
    std::string name;
    const char* message;  // null: saved
  };
  // The explicit length keeps the NUL, where a plain literal would end at "St". In the second text
  // 0xC3 opens a two-byte sequence that "(" cannot continue; the third encodes the surrogate
  // U+D800, which UTF-8 forbids.
  const std::vector<Case> cases = {
      {std::string("St\0p", 4), "/sequences/0/features/0/name: a text contains the NUL character"},
      {"St\xc3(p", "/sequences/0/features/0/name: a text is not valid UTF-8"},
      {"\xed\xa0\x80", "/sequences/0/features/0/name: a text is not valid UTF-8"},
      {"Stop \"A\" \\ \t\x01\x7f \xc3\xa9", nullptr},
      {std::string(120, 'n'), nullptr},
  };
  for (const Case& c : cases) {
    KELFeaModel model;
    KELFeaModelBuilder b(model);
    KELIFeaCmSequence_var seq = b.Sequence("Mechanical");
    ZUMISimScenario_var s1 = b.Scenario(seq, "Preload");
    b.Resource(s1, "KELFeaStoppingCriterion", c.name);
    if (c.message != nullptr) {
      try {
        KELFeaSerializeModel(model);
        ADD_FAILURE() << "saved";
      } catch (const KELFeaModelFileError& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
      continue;
    }
    const std::string text = KELFeaSerializeModel(model);
    std::unique_ptr<KELFeaModel> again = KELFeaParseModel(text);
    EXPECT_EQ(KELFeaSerializeModel(*again), text);
    // Equal texts could hide a name damaged the same way both times, so the name is also read from
    // the parsed model, through its sequence and resource set. These lists count from 1.
    ZUMListValZUMBaseUnknown_var sequences;
    again->Simulation()->ListSequences("", sequences);
    ZUMBaseUnknown_var set;
    KELIMpaScenarioAnalysisCase_var(sequences[1])->GetResourceSet(set);
    ZUMListValZUMBaseUnknown_var members;
    ZUMISimSet_var(set)->ListAnalysisEntities(members);
    ASSERT_EQ(members.Size(), 1);
    EXPECT_EQ(ZUMISpecObject_var(members[1])->GetName().str(), c.name);
    if (c.name.size() > 100) {
      EXPECT_NE(text.find("        {\n          \"id\": \"feat-1\",\n"), std::string::npos) << text;
    } else {
      // Quote, backslash, tab and 0x01 are escaped, while DEL and the two bytes of the accented
      // letter stand as they are. The closing brace in the pattern shows that the object stayed on
      // one line.
      EXPECT_NE(text.find("\"name\": \"Stop \\\"A\\\" \\\\ \\t\\u0001\x7f \xc3\xa9\"}"),
                std::string::npos)
          << text;
    }
  }
}

// A list or object of scalars goes on one line exactly when that line is no wider than 100
// columns, whichever way it is written.
TEST_F(ModelFileSaveTest, OneLineUpToTheWidthAndNoFurther) {
  // The range straddles the limit for both types. With features indented by 8, the first takes 71
  // columns plus the name, so 29 letters fit exactly and 30 do not; the shorter type name of the
  // second moves its limit to 34.
  for (size_t length = 20; length <= 40; ++length) {
    KELFeaModel model;
    KELFeaModelBuilder b(model);
    KELIFeaCmSequence_var seq = b.Sequence("Mechanical");
    ZUMISimScenario_var s1 = b.Scenario(seq, "S");
    b.Resource(s1, "KELFeaStoppingCriterion", std::string(length, 'n'));
    b.Feature(seq, "KELFeaPressureLoad", std::string(length, 'p'));
    const std::string text = KELFeaSerializeModel(model);
    // The column the features start at, and each feature as one line.
    const std::string list = "\"features\": [\n";
    const size_t start = text.find(list) + list.size();
    const size_t column = text.find_first_not_of(' ', start) - start;
    for (const char* id : {"feat-1", "feat-2"}) {
      const std::string head = std::string("{\"id\": \"") + id + "\"";
      // An object laid out over lines has a line break after its brace, so this pattern finds the
      // one-line form alone.
      const size_t at = text.find(head);
      const std::string name(length, id[5] == '1' ? 'n' : 'p');
      const std::string type = id[5] == '1' ? "KELFeaStoppingCriterion" : "KELFeaPressureLoad";
      const std::string line = head + ", \"type\": \"" + type + "\", \"name\": \"" + name + "\"}";
      // Comparing the two truth values catches a line broken too early as well as one left too
      // long. The comma after an object is not counted in the width.
      EXPECT_EQ(at != std::string::npos, column + line.size() <= 100) << id << " " << length;
      if (at != std::string::npos) {
        EXPECT_EQ(text.compare(at, line.size(), line), 0) << id << " " << length;
      }
    }
  }
}

}  // namespace
