// Texts at the edges of what the loader reads quickly: each loads, or fails, exactly as the JSON
// library reads it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KELFeaModel.h"
#include "KELFeaTestFixture.h"

namespace {

// A file with one part and nothing else; iPart and iVersion are written as they are.
std::string File(const std::string& iPart, const std::string& iVersion = "1") {
  // Both parts are pasted in unchecked, so a case can write a version too large for an integer or,
  // with an empty iPart, a file without parts.
  return "{\"format\": \"kelfea-model\", \"version\": " + iVersion + ", \"parts\": [" + iPart +
         "], \"sequences\": [], \"currentSequence\": null}";
}

// Gives "?" unless there is exactly one part, so a wrong count shows as a wrong name and parts[1],
// the first element of the list, is never read from an empty list.
std::string PartName(const KELFeaModel& iModel) {
  ZUMListValKELIFeaPart_var parts;
  iModel.Product()->ListParts(parts);
  return parts.Size() == 1 ? parts[1]->GetName().str() : "?";
}

class ModelFileReadTest : public KELFeaTest {};

TEST_F(ModelFileReadTest, TextsThatLoad) {
  struct Case {
    const char* name;
    std::string text;
    std::string partName;
  };
  const std::vector<Case> cases = {
      {"byte order mark", "\xEF\xBB\xBF" + File(R"({"id": "p", "name": "Plate", "surfaces": []})"),
       "Plate"},
      {"escapes and characters beyond the BMP",
       File(R"({"id": "p", "name": "\u00e9\ud83d\ude00\/\t\"\\ \u20AC", "surfaces": []})"),
       "\xC3\xA9\xF0\x9F\x98\x80/\t\"\\ \xE2\x82\xAC"},
      {"every kind of white space",
       "\r\n\t " + File(" {\r\"id\"\n:\t\"p\" ,\"name\":\"P\",\"surfaces\":[ ]}\r\n") + " \n", "P"},
      {"version written as a decimal", File(R"({"id": "p", "name": "P", "surfaces": []})", "1.0"),
       "P"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<KELFeaModel> model = KELFeaParseModel(c.text);
    EXPECT_EQ(PartName(*model), c.partName) << c.name;
  }
}

TEST_F(ModelFileReadTest, TextsThatFail) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // An object of many keys, one of them twice.
  std::string many = R"({"id": "p", "name": "P", "surfaces": [])";
  // With id, name and surfaces this makes 23 different keys before k3 comes a second time.
  for (int i = 0; i < 20; ++i)
    many += ", \"k" + std::to_string(i) + "\": " + std::to_string(i);
  many += R"(, "k3": 0})";
  // A value inside 65 lists: the place is the first element of each.
  std::string kTooDeep;
  for (int i = 0; i < 65; ++i)
    kTooDeep += "/0";
  kTooDeep += ": nesting deeper than 64 levels";
  // 18446744073709551615 is the largest unsigned 64-bit integer and is reported digit by digit;
  // one more is read as a floating-point number and appears rounded, as 1.8446744073709552e+19.
  // The same happens one below the smallest signed integer. In the nesting cases, 64 lists, or 65
  // with nothing in the innermost, get past the depth check and fail only for not being an object,
  // while a value inside 65 lists is too deep. The c_str() pointer stays valid because kTooDeep
  // outlives the list and is not changed again.
  const std::vector<Case> cases = {
      {"integer beyond 64 bits", File("", "18446744073709551616"),
       "/version: unsupported version 1.8446744073709552e+19 (this build reads 1)"},
      {"negative integer beyond 64 bits", File("", "-9223372036854775809"),
       "/version: unsupported version -9.223372036854776e+18 (this build reads 1)"},
      {"largest integer", File("", "18446744073709551615"),
       "/version: unsupported version 18446744073709551615 (this build reads 1)"},
      {"smallest integer", File("", "-9223372036854775808"),
       "/version: unsupported version -9223372036854775808 (this build reads 1)"},
      {"duplicate key in a large object", File(many), "/parts/0/k3: duplicate key \"k3\""},
      {"lone low surrogate", File(R"({"id": "p", "name": "\udc00", "surfaces": []})"),
       "invalid JSON: syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF "
       "must follow U+D800..U+DBFF; last read: '\"\\udc00'"},
      {"nesting as deep as may be", std::string(64, '[') + std::string(64, ']'),
       "document: expected an object, found array"},
      {"empty list one deeper", "[" + std::string(64, '[') + std::string(64, ']') + "]",
       "document: expected an object, found array"},
      {"value one deeper", std::string(65, '[') + "1" + std::string(65, ']'), kTooDeep.c_str()},
  };
  for (const Case& c : cases) {
    try {
      KELFeaParseModel(c.text);
      // Only records the failure, so the remaining cases still run.
      ADD_FAILURE() << c.name << " loaded";
    } catch (const KELFeaModelFileError& e) {
      // Compares the whole message, place included, not just a part of it.
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

}  // namespace
