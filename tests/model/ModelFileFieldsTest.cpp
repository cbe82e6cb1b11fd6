// What the model file reader refuses wherever it stands: a field that no object of its kind has,
// in every kind of object; a bonded interaction that is no resource, first among the features;
// and a surface that its geometry file lacks, with the names the file has.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "KELFeaModel.h"
#include "KELFeaTestFixture.h"

namespace {

// A file with an object of every kind the format has.
const std::string kEveryKind = R"json({
  "format": "kelfea-model",
  "version": 1,
  "parts": [
    {"id": "p", "name": "Plate", "surfaces": [{"id": "top", "name": "Top"},
      {"id": "bot", "name": "Bottom", "mesh": {"vertices": [0, 0, 0, 1, 0, 0, 0, 1, 0], "triangles": [0, 1, 2]}}]}
  ],
  "sequences": [
    {"id": "seq", "name": "Mechanical", "type": "KELFeaMechanicalSequence",
     "scenarios": [
       {"id": "s1", "name": "Preload", "step": {"kind": "general", "name": "", "nonLinear": true}},
       {"id": "s2", "name": "Step", "step": {"kind": "perturbation", "name": "", "technique": "LCP"}},
       {"id": "s3", "name": "Heat", "step": {"kind": "other", "type": "KELFeaHeatTransferStep", "name": ""}}
     ],
     "current": "s1",
     "features": [
       {"id": "prop", "type": "KELFeaSurfaceToSurfaceInteractionProperty", "name": "",
        "tangential": {"enabled": true, "friction": 0.1}, "normal": {"enabled": false, "enforcement": "Default"}},
       {"id": "stab", "type": "KELFeaContactStabilization", "name": ""},
       {"id": "gc", "type": "KELFeaGeneralContact", "name": "", "propertyAssignments": ["prop"], "stabilization": "stab"},
       {"id": "tie", "type": "KELFeaSurfaceToSurfaceInteraction", "name": "", "bonded": true, "smallSliding": false,
        "property": null, "master": ["top"], "slave": ["bot"]}
     ],
     "resources": [{"feature": "tie", "relays": [{"scenario": "s1", "status": 1}]}]}
  ],
  "currentSequence": "seq"
}
)json";

// The message of the load of iText, or "loaded".
std::string Refusal(const std::string& iText) {
  // Any other exception type passes through and fails the calling test, so a test sees text only
  // for a proper file refusal. The parsed model is dropped at once, as only the outcome counts.
  try {
    KELFeaParseModel(iText);
  } catch (const KELFeaModelFileError& e) {
    return e.what();
  }
  // An accepted file shares the return value with the messages, so a wrongly accepted field shows
  // up in EXPECT_EQ as "loaded" against the expected message.
  return "loaded";
}

class ModelFileFieldsTest : public KELFeaTest {};

// One extra field is put into each object in turn, and the message has to give that object's
// pointer followed by the field's name.
TEST_F(ModelFileFieldsTest, EveryKindOfObjectRefusesAFieldItDoesNotHave) {
  // The unchanged text has to load first. Otherwise a refusal below could come from the base text
  // and not from the change a row makes.
  EXPECT_EQ(Refusal(kEveryKind), "loaded");
  const struct {
    const char* firstKey;  // of the object, where the field is put
    // The JSON pointer of the object, with list positions counted from 0. It is empty for the
    // root, so the first row expects "/extra: unknown field \"extra\"".
    const char* pointer;
  } cases[] = {
      {"\"format\"", ""},
      {"\"id\": \"p\"", "/parts/0"},
      {"\"id\": \"top\"", "/parts/0/surfaces/0"},
      {"\"vertices\"", "/parts/0/surfaces/1/mesh"},
      {"\"id\": \"seq\"", "/sequences/0"},
      {"\"id\": \"s1\"", "/sequences/0/scenarios/0"},
      {"\"kind\": \"general\"", "/sequences/0/scenarios/0/step"},
      {"\"kind\": \"perturbation\"", "/sequences/0/scenarios/1/step"},
      {"\"kind\": \"other\"", "/sequences/0/scenarios/2/step"},
      {"\"id\": \"prop\"", "/sequences/0/features/0"},
      {"\"enabled\": true", "/sequences/0/features/0/tangential"},
      {"\"enabled\": false", "/sequences/0/features/0/normal"},
      {"\"id\": \"stab\"", "/sequences/0/features/1"},
      {"\"id\": \"gc\"", "/sequences/0/features/2"},
      {"\"id\": \"tie\"", "/sequences/0/features/3"},
      {"\"feature\": \"tie\"", "/sequences/0/resources/0"},
      {"\"scenario\": \"s1\"", "/sequences/0/resources/0/relays/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    std::string text = kEveryKind;
    const size_t at = text.find(c.firstKey);
    ASSERT_NE(at, std::string::npos);
    // A key found twice could put the field into another object than the pointer names. The
    // closing quote in a key matters here: "id": "p" does not match inside "id": "prop".
    ASSERT_EQ(text.find(c.firstKey, at + 1), std::string::npos) << "not one place";
    // The key is the first in its object, so a field with a comma after it keeps the JSON valid:
    // {"id": "p" becomes {"extra": 1, "id": "p".
    text.insert(at, "\"extra\": 1, ");
    EXPECT_EQ(Refusal(text), std::string(c.pointer) + "/extra: unknown field \"extra\"");
  }
  ExpectNoReports();
}

// Every kind of object given as a number is refused as no object, at its place.
TEST_F(ModelFileFieldsTest, EveryKindOfObjectIsAnObject) {
  // A row for a list puts 7 in front of the first element, so the refused place has index 0 and
  // the real elements follow it. A row for a single object swaps the whole object, braces
  // included, for 7.
  const struct {
    const char* written;
    const char* instead;
    const char* pointer;
  } cases[] = {
      {"\"parts\": [", "\"parts\": [7, ", "/parts/0"},
      {"\"surfaces\": [", "\"surfaces\": [7, ", "/parts/0/surfaces/0"},
      {"\"mesh\": {\"vertices\": [0, 0, 0, 1, 0, 0, 0, 1, 0], \"triangles\": [0, 1, 2]}",
       "\"mesh\": 7", "/parts/0/surfaces/1/mesh"},
      {"\"sequences\": [", "\"sequences\": [7, ", "/sequences/0"},
      {"\"scenarios\": [", "\"scenarios\": [7, ", "/sequences/0/scenarios/0"},
      {"\"step\": {\"kind\": \"general\", \"name\": \"\", \"nonLinear\": true}", "\"step\": 7",
       "/sequences/0/scenarios/0/step"},
      {"\"features\": [", "\"features\": [7, ", "/sequences/0/features/0"},
      {"\"tangential\": {\"enabled\": true, \"friction\": 0.1}", "\"tangential\": 7",
       "/sequences/0/features/0/tangential"},
      {"\"normal\": {\"enabled\": false, \"enforcement\": \"Default\"}", "\"normal\": 7",
       "/sequences/0/features/0/normal"},
      {"\"resources\": [", "\"resources\": [7, ", "/sequences/0/resources/0"},
      {"\"relays\": [", "\"relays\": [7, ", "/sequences/0/resources/0/relays/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    std::string text = kEveryKind;
    const size_t at = text.find(c.written);
    // Stops the test when a row no longer matches the base text, for instance after a change of
    // spacing there.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::strlen(c.written), c.instead);
    EXPECT_EQ(Refusal(text), std::string(c.pointer) + ": expected an object, found number");
  }
  ExpectNoReports();
}

// A flag is true or false, never a number or a text that reads like one.
TEST_F(ModelFileFieldsTest, FlagsAreTrueOrFalse) {
  // The rows give a number, a string and null in turn, each for a flag of a different object.
  const struct {
    const char* written;
    const char* instead;
    const char* message;
  } cases[] = {
      {"\"nonLinear\": true", "\"nonLinear\": 1",
       "/sequences/0/scenarios/0/step/nonLinear: expected true or false, found number"},
      {"\"enabled\": true", "\"enabled\": \"true\"",
       "/sequences/0/features/0/tangential/enabled: expected true or false, found string"},
      {"\"bonded\": true", "\"bonded\": null",
       "/sequences/0/features/3/bonded: expected true or false, found null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instead);
    std::string text = kEveryKind;
    // The search result goes straight into replace, which throws std::out_of_range on npos, so a
    // row that matches nothing fails the test and does not pass unnoticed.
    text.replace(text.find(c.written), std::strlen(c.written), c.instead);
    EXPECT_EQ(Refusal(text), c.message);
  }
  ExpectNoReports();
}

// A reference is an id, or null where it may be absent.
TEST_F(ModelFileFieldsTest, ReferencesAreIds) {
  // Entries of a list such as "master" take no null, while "property" and "currentSequence" do,
  // and the message says which: "expected an id" or "expected an id or null".
  const struct {
    const char* written;
    const char* instead;
    const char* message;
  } cases[] = {
      {"\"master\": [\"top\"]", "\"master\": [7]",
       "/sequences/0/features/3/master/0: expected an id, found number"},
      {"\"master\": [\"top\"]", "\"master\": [null]",
       "/sequences/0/features/3/master/0: expected an id, found null"},
      {"\"property\": null", "\"property\": 7",
       "/sequences/0/features/3/property: expected an id or null, found number"},
      {"\"currentSequence\": \"seq\"", "\"currentSequence\": [\"seq\"]",
       "/currentSequence: expected an id or null, found array"},
      {"\"scenario\": \"s1\"", "\"scenario\": true",
       "/sequences/0/resources/0/relays/0/scenario: expected an id, found boolean"},
  };
  for (const auto& c : cases) {
    // Two rows change the same "master" text, so the trace shows the replacement, which differs in
    // every row.
    SCOPED_TRACE(c.instead);
    std::string text = kEveryKind;
    text.replace(text.find(c.written), std::strlen(c.written), c.instead);
    EXPECT_EQ(Refusal(text), c.message);
  }
  ExpectNoReports();
}

// A name outside a list of names is refused with the whole list, the last one after "or".
TEST_F(ModelFileFieldsTest, AnUnknownNameIsShownWithTheNamesThereAre) {
  // Two names are joined by "or" alone. With five, commas separate the first four and "or" stands
  // before the last, without a comma.
  const struct {
    const char* written;
    const char* instead;
    const char* message;
  } cases[] = {
      {"\"LCP\"", "\"Newton\"",
       "/sequences/0/scenarios/1/step/technique: unknown solution technique \"Newton\" (expected "
       "\"FullNewton\" or \"LCP\")"},
      {"\"Default\"", "\"Soft\"",
       "/sequences/0/features/0/normal/enforcement: unknown enforcement \"Soft\" (expected "
       "\"Default\", \"Direct\", \"AugmentedLagrange\", \"Penalty\" or \"LinearPenalty\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instead);
    std::string text = kEveryKind;
    text.replace(text.find(c.written), std::strlen(c.written), c.instead);
    EXPECT_EQ(Refusal(text), c.message);
  }
  ExpectNoReports();
}

// The tie can move to the front without breaking a reference: its property is null and its
// surfaces belong to the part, so it needs no feature that now comes later.
TEST_F(ModelFileFieldsTest, ABondedInteractionFirstAmongTheFeaturesIsAResourceToo) {
  std::string text = kEveryKind;
  const std::string tie = R"({"feature": "tie", "relays": [{"scenario": "s1", "status": 1}]})";
  // Leaves "resources" as an empty list, so the missing resource is the one thing left to refuse.
  text.erase(text.find(tie), tie.size());
  // The interaction first, then the others.
  const size_t first = text.find("{\"id\": \"prop\"");
  const size_t interaction = text.find("{\"id\": \"tie\"");
  // The first "]}" after the start closes the "slave" list and the object, since "master" ends in
  // "],". The 2 takes in both characters.
  const size_t end = text.find("]}", interaction) + 2;
  const std::string moved = text.substr(interaction, end - interaction) + ",\n";
  text.erase(interaction, end - interaction);
  // With the last feature gone, the comma after the one before it would end the list, which is no
  // valid JSON. The search runs backwards from the cut and meets that comma first.
  text.erase(text.rfind(',', interaction), 1);
  // Both erasures lie behind this offset, so it still points at the "prop" object. The moved text
  // brings its own comma.
  text.insert(first, moved);
  EXPECT_EQ(Refusal(text),
            "/sequences/0/features/0/bonded: a bonded interaction has to be a resource of its "
            "cm-sequence");
  ExpectNoReports();
}

// A surface that the geometry file lacks is named with the surfaces the file has: the first eight,
// and how many more.
TEST_F(ModelFileFieldsTest, AMissingSurfaceIsShownWithTheNamesTheFileHas) {
  // The process id keeps test processes that run at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kelfea-fields-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const struct {
    // Eight is the most that is listed in full, nine is the first count with a remainder, and
    // eleven gives 11 - 8 = 3 more.
    int groups;
    const char* listed;
  } cases[] = {
      {8, "\"g0\", \"g1\", \"g2\", \"g3\", \"g4\", \"g5\", \"g6\", \"g7\""},
      {9, "\"g0\", \"g1\", \"g2\", \"g3\", \"g4\", \"g5\", \"g6\", \"g7\" and 1 more"},
      {11, "\"g0\", \"g1\", \"g2\", \"g3\", \"g4\", \"g5\", \"g6\", \"g7\" and 3 more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.groups);
    const std::filesystem::path obj = dir / ("groups-" + std::to_string(c.groups) + ".obj");
    {
      // The inner scope closes the stream, so the file is completely written before the reader
      // opens it.
      std::ofstream out(obj);
      out << "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
      // Each group reuses the same three vertices for one triangle, since only the group names
      // matter. They run from g0, so none is called "missing".
      for (int g = 0; g < c.groups; ++g)
        out << "g g" << g << "\nf 1 2 3\n";
    }
    const std::string text =
        R"({"format": "kelfea-model", "version": 1, "parts": [{"id": "p", "name": "P",
      "geometry": ")" +
        obj.string() + R"(", "surfaces": [{"id": "s", "name": "missing"}]}],
      "sequences": [], "currentSequence": null})";
    EXPECT_EQ(Refusal(text), "/parts/0/surfaces/0/name: the geometry file \"" + obj.string() +
                                 "\" has no surface named \"missing\" (it has " + c.listed + ")");
  }
  // A failed EXPECT_EQ above does not leave the test, so the directory is removed after a mismatch
  // too.
  std::filesystem::remove_all(dir);
  ExpectNoReports();
}

}  // namespace
