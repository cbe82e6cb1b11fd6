// Documents of many elements of one shape, as connection files are: the reader reads a start tag
// like the one before it by its values only, and must refuse and accept exactly what it does for
// any other tag, at the same places.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "KELFeaTestFixture.h"
#include "KELMpeXMLParser.h"

namespace {
class XMLRepeatedTagsTest : public KELFeaTest {};

struct RefusedCase {
  const char* what;
  std::string text;
  const char* message;
  int line;
  int column;
};

// A tag that the faulty ones below repeat, on line 2.
const std::string kTag = "  <c a=\"1\" b='2'/>\n";

TEST_F(XMLRepeatedTagsTest, FaultsInATagOfTheShapeBeforeAreFoundWhereTheyAre) {
  const RefusedCase cases[] = {
      {"reference", "<r>\n" + kTag + "  <c a=\"1\" b='x&y'/>\n</r>", "Invalid entity reference", 3,
       16},
      {"character reference", "<r>\n" + kTag + "  <c a=\"&#0;\" b='2'/>\n</r>",
       "Character reference to a forbidden character", 3, 9},
      {"less-than sign", "<r>\n" + kTag + "  <c a=\"1\" b='<'/>\n</r>",
       "Less-than sign in an attribute value", 3, 15},
      {"Latin-1 byte", "<r>\n" + kTag + "  <c a=\"caf\xE9\" b='2'/>\n</r>",
       "Invalid UTF-8 byte sequence", 3, 12},
      {"control byte", "<r>\n" + kTag + "  <c a=\"1\x01\" b='2'/>\n</r>", "Forbidden character", 3,
       10},
      {"reference past sixteen bytes of a value",
       "<r>\n" + kTag + "  <c a=\"0123456789abcdefghij&\" b='2'/>\n</r>",
       "Invalid entity reference", 3, 29},
      {"value cut by the end of the text", "<r>\n" + kTag + "  <c a=\"1",
       "Error parsing element attribute", 3, 9},
      {"quote of the other kind", "<r>\n" + kTag + "  <c a='1\" b='2'/>\n</r>",
       "Error parsing start element tag", 3, 15},
      // The same names and more after them: the names are checked as in any tag.
      {"duplicate after the shape", "<r>\n" + kTag + "  <c a=\"1\" b='2' a=\"3\"/>\n</r>",
       "Duplicate attribute", 3, 18},
      {"duplicate with other quotes", "<r>\n" + kTag + "  <c a=\"1\" b=\"2\" b='3'/>\n</r>",
       "Duplicate attribute", 3, 18},
      // Depth is kept as for any tag.
      {"second document element of the same shape", "<c a=\"1\" b='2'/>\n<c a=\"1\" b='2'/>",
       "More than one document element", 2, 1},
      {"text after a document element", "<r><c a=\"1\"></c><c a=\"2\"></c></r>tail",
       "Text outside the document element", 1, 34},
      {"element left open", "<r><c a=\"1\"></c><c a=\"2\"></r>", "Start-end tags mismatch", 1, 28},
  };
  const std::string path =
      ::testing::TempDir() + std::to_string(::getpid()) + "_xml_repeated_tags.xml";
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    ZUMIDOMNode_var root;
    KELMpeXMLError error;
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(c.text.data(), c.text.size(), root, &error), E_FAIL);
    EXPECT_TRUE(!root);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.column, c.column);

    std::ofstream(path, std::ios::binary) << c.text;
    KELMpeXMLError fromFile;
    EXPECT_EQ(KELMpeXMLParser::LoadFile(path.c_str(), root, &fromFile), E_FAIL);
    EXPECT_EQ(fromFile.message, c.message);
    EXPECT_EQ(fromFile.line, c.line);
    EXPECT_EQ(fromFile.column, c.column);
  }
  std::remove(path.c_str());
}

TEST_F(XMLRepeatedTagsTest, ValuesOfTagsOfOneShapeReadAsWritten) {
  // Values of every kind in tags of one shape: short and long, with references, white space
  // (which the reader turns into spaces), UTF-8, the other quote; then the shape changes (other
  // quotes, other spacing, an open element) and comes back, and the last tag ends the text.
  const std::vector<std::string> values = {
      "1",     "",          "12345678901234567890123", "a&amp;b", "x&#65;y",
      "t\tab", "line\nend", "\xC3\xA9t\xC3\xA9",       "q\"uote"};
  std::string text = "<r>";
  std::vector<std::string> expected;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& v = values[i];
    if (v.find('"') != std::string::npos)
      text += "<c a='" + v + "' n=\"" + std::to_string(i) + "\"/>";
    else
      text += "<c a=\"" + v + "\" n=\"" + std::to_string(i) + "\"/>";
    text += i % 3 == 2 ? "<c  a=\"s\"  n=\"x\" ></c>" : "";
  }
  text += "<c a=\"last\" n=\"end\"/></r>";
  ZUMIDOMNode_var root;
  KELMpeXMLError error;
  ASSERT_EQ(KELMpeXMLParser::LoadBuffer(text.data(), text.size(), root, &error), S_OK)
      << error.message.CastToCharPtr() << " " << error.line << ":" << error.column;
  std::vector<std::string> read;
  for (ZUMIDOMNode_var n = root.GetFirstChildElement(); !!n; n = n.GetNextSiblingElement()) {
    ZUMUnicodeString a, number;
    EXPECT_EQ(KELMpeXMLParser::GetNodeStringAttrValue(n, "a", a), S_OK);
    EXPECT_EQ(KELMpeXMLParser::GetNodeStringAttrValue(n, "n", number), S_OK);
    read.push_back(number.str() + "=" + a.str());
  }
  EXPECT_EQ(read, (std::vector<std::string>{
                      "0=1", "1=", "2=12345678901234567890123", "x=s", "3=a&b", "4=xAy", "5=t ab",
                      "x=s", "6=line end", "7=\xC3\xA9t\xC3\xA9", "8=q\"uote", "x=s", "end=last"}));
}
}  // namespace
