// The XML reader's ways to the attributes of an element: one reader call per attribute in any
// order, several attributes in one walk, the conversions on a found text, and numbers read
// exactly as the general conversion reads them.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KELFeaTestFixture.h"
#include "KELMpeXMLParser.h"

namespace {
class XMLAttributeLookupTest : public KELFeaTest {
 protected:
  // The first child of <r> in iText, which must load.
  ZUMIDOMNode_var First(const std::string& iText) {
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(iText.data(), iText.size(), root_), S_OK) << iText;
    return root_.GetFirstChildElement();
  }
  ZUMIDOMNode_var root_;
};

std::string Text(const ZUMIDOMNode_var& iNode, const char* iName) {
  ZUMUnicodeString value("<none>");
  KELMpeXMLParser::GetNodeStringAttrValue(iNode, iName, value);
  return value.str();
}

// What a number reads as: the general conversion on the whole text, one leading '+' allowed.
bool Reference(const std::string& iText, double& oValue) {
  const char* first = iText.data();
  const char* last = first + iText.size();
  if (first != last && *first == '+') {
    ++first;
    if (first != last && (*first == '+' || *first == '-'))
      return false;
  }
  if (first == last)
    return false;
  double value = 0.0;
  const std::from_chars_result r = std::from_chars(first, last, value);
  if (r.ec != std::errc() || r.ptr != last)
    return false;
  oValue = value;
  return true;
}

uint64_t Bits(double iValue) {
  uint64_t bits = 0;
  std::memcpy(&bits, &iValue, sizeof bits);
  return bits;
}

TEST_F(XMLAttributeLookupTest, AnyOrderOfReadingFindsEveryAttribute) {
  ZUMIDOMNode_var e = First("<r><e a=\"1\" b=\"2\" c=\"3\" d=\"4\"/></r>");
  // In order, backwards, skipping, twice in a row, and names the element lacks in between: each
  // search starts after the last attribute found and must still go round the whole element.
  const char* const order[] = {"a", "b", "c", "d", "d", "c", "a", "x", "d",
                               "b", "b", "a", "",  "c", "e", "a", "d"};
  for (const char* name : order) {
    SCOPED_TRACE(name);
    const std::string n(name);
    const std::string expected = n == "a"   ? "1"
                                 : n == "b" ? "2"
                                 : n == "c" ? "3"
                                 : n == "d" ? "4"
                                            : "<none>";
    EXPECT_EQ(Text(e, name), expected);
  }
  // A handle copied or assigned reads alike, whatever the other one read last.
  ZUMIDOMNode_var copy = e;
  EXPECT_EQ(Text(copy, "c"), "3");
  EXPECT_EQ(Text(e, "b"), "2");
  EXPECT_EQ(Text(copy, "a"), "1");
  ZUMIDOMNode_var assigned;
  assigned = copy;
  EXPECT_EQ(Text(assigned, "d"), "4");
  EXPECT_EQ(Text(assigned, "a"), "1");
  // A handle moved from holds no node; the one moved to reads on.
  ZUMIDOMNode_var moved = std::move(copy);
  EXPECT_TRUE(!copy);
  EXPECT_EQ(Text(copy, "a"), "<none>");
  EXPECT_EQ(Text(moved, "b"), "2");
  assigned = std::move(moved);
  EXPECT_TRUE(!moved);
  EXPECT_EQ(Text(assigned, "c"), "3");

  // An element without attributes, and one with a single attribute read again and again.
  ZUMIDOMNode_var bare = First("<r><e/></r>");
  EXPECT_EQ(Text(bare, "a"), "<none>");
  ZUMIDOMNode_var one = First("<r><e only=\"x\"/></r>");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Text(one, "only"), "x");
    EXPECT_EQ(Text(one, "other"), "<none>");
  }
  // A null name is the empty one, which no attribute has.
  ZUMUnicodeString value("kept");
  EXPECT_EQ(KELMpeXMLParser::GetNodeStringAttrValue(e, static_cast<const char*>(nullptr), value),
            E_FAIL);
  EXPECT_EQ(value, "kept");
}

TEST_F(XMLAttributeLookupTest, SeveralAttributesInOneWalk) {
  ZUMIDOMNode_var e = First(
      "<r><e name=\"Bolt &amp; nut\" extra=\"z\" isPin=\"1\" axialLoad=\"2.5\" empty=\"\"/></r>");
  struct Case {
    const char* what;
    std::vector<const char*> names;
    std::vector<const char*> expected;  // null: no attribute of that name
  };
  const Case cases[] = {
      {"in the element's order", {"name", "isPin", "axialLoad"}, {"Bolt & nut", "1", "2.5"}},
      {"backwards", {"axialLoad", "isPin", "name"}, {"2.5", "1", "Bolt & nut"}},
      {"missing and empty",
       {"name", "missing", "empty", "axialload"},
       {"Bolt & nut", nullptr, "", nullptr}},
      {"a name asked for twice", {"isPin", "name", "isPin"}, {"1", "Bolt & nut", "1"}},
      {"a null name", {"name", nullptr, "extra"}, {"Bolt & nut", nullptr, "z"}},
      {"nothing asked", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const char*> texts(c.names.size(), "stale");
    EXPECT_EQ(KELMpeXMLParser::GetNodeAttrTexts(e, c.names.data(), c.names.size(), texts.data()),
              S_OK);
    for (size_t i = 0; i < c.names.size(); ++i) {
      if (c.expected[i] == nullptr) {
        EXPECT_EQ(texts[i], nullptr) << i;
      } else {
        ASSERT_NE(texts[i], nullptr) << i;
        EXPECT_STREQ(texts[i], c.expected[i]);
        // The same text as the reader of one attribute gives.
        EXPECT_EQ(Text(e, c.names[i]), c.expected[i]);
      }
    }
  }
  // The texts stay readable while a handle on the document does.
  const char* names[] = {"extra"};
  const char* texts[] = {nullptr};
  ZUMIDOMNode_var kept = e;
  root_ = ZUMIDOMNode_var();
  e = ZUMIDOMNode_var();
  EXPECT_EQ(KELMpeXMLParser::GetNodeAttrTexts(kept, names, 1, texts), S_OK);
  ASSERT_NE(texts[0], nullptr);
  EXPECT_STREQ(texts[0], "z");

  // No node, or no room for the names or the texts.
  texts[0] = "stale";
  EXPECT_EQ(KELMpeXMLParser::GetNodeAttrTexts(ZUMIDOMNode_var(), names, 1, texts), E_INVALIDARG);
  EXPECT_EQ(texts[0], nullptr);
  EXPECT_EQ(KELMpeXMLParser::GetNodeAttrTexts(kept, nullptr, 1, texts), E_INVALIDARG);
  EXPECT_EQ(KELMpeXMLParser::GetNodeAttrTexts(kept, names, 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(KELMpeXMLParser::GetNodeAttrTexts(kept, nullptr, 0, nullptr), S_OK);
}

TEST_F(XMLAttributeLookupTest, ConversionsOfAFoundText) {
  struct Flag {
    const char* text;
    HRESULT result;
    unsigned char value;  // 7: left as it was
  };
  const Flag flags[] = {
      {"1", S_OK, 1},  {"0", S_OK, 0},    {"TrUe", S_OK, 1},  {"false", S_OK, 0},
      {"", E_FAIL, 7}, {" 1", E_FAIL, 7}, {"yes", E_FAIL, 7}, {"10", E_FAIL, 7},
  };
  for (const Flag& f : flags) {
    SCOPED_TRACE(f.text);
    unsigned char flag = 7;
    EXPECT_EQ(KELMpeXMLParser::ReadBooleanText(f.text, flag), f.result);
    EXPECT_EQ(flag, f.value);
  }
  unsigned char flag = 7;
  EXPECT_EQ(KELMpeXMLParser::ReadBooleanText(nullptr, flag), E_INVALIDARG);
  EXPECT_EQ(flag, 7);
  double v = 9.5;
  EXPECT_EQ(KELMpeXMLParser::ReadDoubleText("-2.5e1", v), S_OK);
  EXPECT_EQ(v, -25.0);
  v = 9.5;
  EXPECT_EQ(KELMpeXMLParser::ReadDoubleText("2,5", v), E_FAIL);
  EXPECT_EQ(KELMpeXMLParser::ReadDoubleText(nullptr, v), E_INVALIDARG);
  EXPECT_EQ(v, 9.5);
}

// Most numbers take a short way (few digits, a small power of ten); the others the general
// conversion. Both must give the same double, bit for bit, and refuse the same texts.
TEST_F(XMLAttributeLookupTest, NumbersReadAsTheGeneralConversionReadsThem) {
  std::vector<std::string> texts = {
      // Around the edges of the short way: 2^53 and one above it, 19 and 20 significant digits,
      // powers of ten up to 1e22 and past it, leading and trailing zeros.
      "9007199254740992", "9007199254740993", "-9007199254740993", "1234567890123456789",
      "12345678901234567890", "0000000000000000000000012", "0.0000000000000000000001",
      "0.00000000000000000000001", "1e22", "1e23", "1e-22", "1e-23", "123e-24", "4.5e21",
      "1.0000000000000000000", "100000000000000000000e-20", "0.1", "0.3", "2.675", "1e-5", "-0",
      "-0.0", "+0", "0e500", "5e-324", "4.9e-324", "2.2250738585072014e-308",
      "1.7976931348623157e308", "1.7976931348623159e308", "1e-400", "1e400",
      // Forms that are no number, or that only the general conversion takes.
      ".", "+.", "-.", ".e1", "1e", "1e+", "1e-", "e1", "+", "-", "++1", "+-1", "-+1", "--1",
      "1.2.3", "1..2", "1e1.5", "1e+-1", " 1", "1 ", "0x1p3", "0x10", "1_000", "1,5", "inf",
      "-infinity", "nan", "NaN", "nan(1)", ".5", "5.", "+.5e1", "-5.e-1", "00.00", "1E5",
      std::string(500, '0') + "1", "0." + std::string(500, '0') + "1", "1" + std::string(30, '0'),
      "1e" + std::string(20, '9'), "1e-" + std::string(20, '9')};
  // And many of every form, generated.
  std::mt19937_64 random(20240611);
  auto digits = [&](int iMax) {
    std::string s;
    const int n = static_cast<int>(random() % (iMax + 1));
    for (int i = 0; i < n; ++i)
      s += static_cast<char>('0' + random() % 10);
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    switch (random() % 3) {
      case 0:
        s = "-";
        break;
      case 1:
        s = "+";
        break;
      default:
        break;
    }
    s += digits(12);
    if (random() % 2 != 0)
      s += "." + digits(12);
    if (random() % 3 == 0) {
      s += random() % 2 != 0 ? "e" : "E";
      s += random() % 3 == 0 ? "-" : (random() % 2 != 0 ? "+" : "");
      s += std::to_string(random() % 40);
    }
    texts.push_back(s);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    double expected = 9.5;
    const bool number = Reference(text, expected);
    double got = 9.5;
    EXPECT_EQ(KELMpeXMLParser::ReadDoubleText(text.c_str(), got), number ? S_OK : E_FAIL);
    EXPECT_EQ(Bits(got), Bits(expected));
    // The reader of the attribute reads the same.
    double read = 9.5;
    EXPECT_EQ(KELMpeXMLParser::GetNodeDoubleAttrValue(First("<r><e v=\"" + text + "\"/></r>"), "v",
                                                      read, "%le"),
              number ? S_OK : E_FAIL);
    EXPECT_EQ(Bits(read), Bits(expected));
  }
}
}  // namespace
