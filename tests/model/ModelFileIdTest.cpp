// Ids of a model file that share their place in the loader's table of ids: each still names its
// own object, a second use of one is still refused, and one that no object has is still missing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KELFeaModel.h"
#include "KELFeaTestFixture.h"

namespace {

// Two ids of the same hash in the table of ids (found by a search over "p0", "p1", ...).
constexpr const char* kFirst = "p2039599";
constexpr const char* kSecond = "p2222382";

std::string Quoted(const char* iId) {
  return std::string("\"") + iId + "\"";
}

// One part with surfaces of the ids iSurfaceA and iSurfaceB and an interaction whose master side
// is iMaster and slave side iSlave.
std::string File(const char* iSurfaceA, const char* iSurfaceB, const char* iMaster,
                 const char* iSlave) {
  return std::string(R"({"format": "kelfea-model", "version": 1,
  "parts": [{"id": "part", "name": "Plate", "surfaces": [{"id": )") +
         Quoted(iSurfaceA) + R"(, "name": "A"}, {"id": )" + Quoted(iSurfaceB) +
         R"(, "name": "B"}]}],
  "sequences": [{"id": "seq", "name": "", "type": "KELFeaMechanicalSequence",
    "scenarios": [{"id": "s1", "name": "", "step": {"kind": "general", "name": "", "nonLinear": true}}],
    "current": "s1",
    "features": [{"id": "tie", "type": "KELFeaSurfaceToSurfaceInteraction", "name": "", "bonded": false,
      "smallSliding": false, "property": null, "master": [)" +
         Quoted(iMaster) + R"(], "slave": [)" + Quoted(iSlave) + R"(]}],
    "resources": []}],
  "currentSequence": "seq"})";
}

class ModelFileIdTest : public KELFeaTest {};

TEST_F(ModelFileIdTest, IdsOfOneHashAreTwoIds) {
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped);
    const char* master = swapped ? kFirst : kSecond;
    const char* slave = swapped ? kSecond : kFirst;
    const std::unique_ptr<KELFeaModel> model =
        KELFeaParseModel(File(kFirst, kSecond, master, slave));
    const std::string saved = KELFeaSerializeModel(*model);
    // Saving keeps the file's ids: each side kept the surface it named.
    const std::string a = Quoted(kFirst), b = Quoted(kSecond);
    EXPECT_NE(saved.find("\"master\": [" + (swapped ? a : b) + "]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"slave\": [" + (swapped ? b : a) + "]"), std::string::npos) << saved;
  }

  const struct {
    const char* name;
    std::string text;
    std::string message;
  } refused[] = {
      {"the same id twice", File(kSecond, kSecond, kSecond, kSecond),
       "/parts/0/surfaces/1/id: duplicate id \"p2222382\" (first at /parts/0/surfaces/0/id)"},
      {"the other id of the hash, which no object has", File(kFirst, "b", kSecond, "b"),
       "/sequences/0/features/0/master/0: no object has the id \"p2222382\""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    try {
      KELFeaParseModel(c.text);
      ADD_FAILURE() << "loaded";
    } catch (const KELFeaModelFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  ExpectNoReports();
}

}  // namespace
