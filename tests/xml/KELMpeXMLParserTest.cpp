// The XML reader: loading, node handles, the three attribute readers and what it refuses.
#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KELFeaTestFixture.h"
#include "KELMpeXMLParser.h"

namespace {
class XMLParserTest : public KELFeaTest {
 protected:
  // The root element of a document that must load.
  static ZUMIDOMNode_var Load(const std::string& iText) {
    ZUMIDOMNode_var root;
    KELMpeXMLError error;
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(iText.data(), iText.size(), root, &error), S_OK)
        << error.message.CastToCharPtr() << " at " << error.line << ":" << error.column;
    return root;
  }

  // The one element of <r><e .../></r> with the given attributes.
  static ZUMIDOMNode_var Element(const std::string& iAttributes) {
    return Load("<r><e " + iAttributes + "/></r>").GetFirstChildElement();
  }

  static std::string TempPath(const char* iName) { return ::testing::TempDir() + iName; }
};

std::vector<std::string> ChildNames(const ZUMIDOMNode_var& iParent) {
  std::vector<std::string> names;
  for (ZUMIDOMNode_var n = iParent.GetFirstChildElement(); !!n; n = n.GetNextSiblingElement())
    names.push_back(n.GetNodeName().str());
  return names;
}

TEST_F(XMLParserTest, ChildElementsInDocumentOrderSkippingOtherNodes) {
  ZUMIDOMNode_var root = Load(
      "<?xml version=\"1.0\"?>\n<!-- head -->\n<list>text<a/><!-- c --><b><inner/></b>"
      "<![CDATA[x]]><?pi y?><c/></list>");
  ASSERT_FALSE(!root);
  EXPECT_EQ(root.GetNodeName(), "list");
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(ChildNames(root.GetFirstChildElement()).empty());
}

TEST_F(XMLParserTest, HandleKeepsItsDocumentAlive) {
  ZUMIDOMNode_var child;
  {
    ZUMIDOMNode_var root = Load("<r><e name=\"kept\"/></r>");
    child = root.GetFirstChildElement();
  }
  ZUMUnicodeString value;
  EXPECT_EQ(KELMpeXMLParser::GetNodeStringAttrValue(child, "name", value), S_OK);
  EXPECT_EQ(value, "kept");
}

TEST_F(XMLParserTest, EmptyHandle) {
  ZUMIDOMNode_var none;
  EXPECT_TRUE(!none);
  EXPECT_TRUE(none.IsNull());
  EXPECT_TRUE(none == NULL_var);
  EXPECT_EQ(none.GetNodeName(), "");
  EXPECT_TRUE(!none.GetFirstChildElement());
  EXPECT_TRUE(!none.GetNextSiblingElement());

  // Readers leave their output alone and say the argument is wrong.
  ZUMUnicodeString text("before");
  unsigned char flag = 7;
  double number = 9.5;
  EXPECT_EQ(KELMpeXMLParser::GetNodeStringAttrValue(none, "a", text), E_INVALIDARG);
  EXPECT_EQ(KELMpeXMLParser::GetNodeBooleanAttrValue(none, "a", flag), E_INVALIDARG);
  EXPECT_EQ(KELMpeXMLParser::GetNodeDoubleAttrValue(none, "a", number, "%le"), E_INVALIDARG);
  EXPECT_EQ(text, "before");
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(number, 9.5);

  ZUMIDOMNode_var root = Load("<r><a/><b/></r>");
  EXPECT_TRUE(root != NULL_var);
  EXPECT_TRUE(root.GetFirstChildElement() == root.GetFirstChildElement());
  EXPECT_TRUE(root.GetFirstChildElement() != root.GetFirstChildElement().GetNextSiblingElement());
  EXPECT_TRUE(!root.GetFirstChildElement().GetNextSiblingElement().GetNextSiblingElement());
}

struct MalformedCase {
  const char* text;
  int line;
  int column;
};

TEST_F(XMLParserTest, MalformedDocumentSaysWhereAndHoldsNoNode) {
  const MalformedCase cases[] = {
      {"", 1, 1},                                 // no element at all
      {"<r>\n  <a>\n</r>", 3, 3},                 // end tag of the wrong element
      {"<r>\r\n<a x=\"1\" x2=1/></r>", 2, 13},    // unquoted attribute, CR LF line ends
      {"<r>\r<a/>\r<b <</r>", 3, 4},              // lone CR line ends
      {"<r name=\"\xC3\xA9\xC3\xA9\" <", 1, 14},  // columns count characters, not bytes
      {"<r><a></r>", 1, 9},                       // unclosed element
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.text);
    ZUMIDOMNode_var root = Load("<ok/>");
    KELMpeXMLError error;
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(c.text, std::strlen(c.text), root, &error), E_FAIL);
    EXPECT_TRUE(!root);
    EXPECT_FALSE(error.message.IsEmpty());
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.column, c.column);
  }
  // No error record is needed to learn of the failure.
  ZUMIDOMNode_var root;
  EXPECT_EQ(KELMpeXMLParser::LoadBuffer("<a", 2, root), E_FAIL);
  EXPECT_EQ(KELMpeXMLParser::LoadBuffer(nullptr, 3, root), E_INVALIDARG);
}

TEST_F(XMLParserTest, LoadFile) {
  const std::string path = TempPath("xml_load_file.xml");
  {
    std::ofstream out(path, std::ios::binary);
    out << "\xEF\xBB\xBF<r>\n<e v=\"2.5\"/></r>";  // a byte order mark is allowed
  }
  ZUMIDOMNode_var root;
  ASSERT_EQ(KELMpeXMLParser::LoadFile(path.c_str(), root), S_OK);
  double v = 0.0;
  EXPECT_EQ(KELMpeXMLParser::GetNodeDoubleAttrValue(root.GetFirstChildElement(), "v", v, "%le"),
            S_OK);
  EXPECT_EQ(v, 2.5);

  {
    std::ofstream out(path, std::ios::binary);
    out << "<r>\n<e v=\"2.5\"></r>";
  }
  KELMpeXMLError error;
  EXPECT_EQ(KELMpeXMLParser::LoadFile(path.c_str(), root, &error), E_FAIL);
  EXPECT_TRUE(!root);
  EXPECT_EQ(error.line, 2);
  std::remove(path.c_str());

  EXPECT_EQ(KELMpeXMLParser::LoadFile(path.c_str(), root, &error), E_FAIL);
  EXPECT_EQ(error.message, "cannot open: No such file or directory");
  EXPECT_EQ(error.line, 0);
  EXPECT_EQ(error.column, 0);
  EXPECT_EQ(KELMpeXMLParser::LoadFile(nullptr, root, &error), E_INVALIDARG);
}

TEST_F(XMLParserTest, NoEntityIsExpandedOrFetched) {
  const std::string secret = TempPath("xml_secret.txt");
  {
    std::ofstream out(secret);
    out << "secret";
  }
  const std::string text =
      "<!DOCTYPE r [\n"
      "  <!ENTITY big \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">\n"
      "  <!ENTITY bigger \"&big;&big;&big;&big;&big;&big;&big;&big;\">\n"
      "  <!ENTITY ext SYSTEM \"file://" +
      secret +
      "\">\n"
      "]>\n"
      "<r a=\"&bigger;\" b=\"&ext;\" c=\"&lt;&amp;&#65;&#x42;\"/>";
  ZUMIDOMNode_var root = Load(text);
  ZUMUnicodeString a, b, c;
  EXPECT_EQ(KELMpeXMLParser::GetNodeStringAttrValue(root, "a", a), S_OK);
  EXPECT_EQ(KELMpeXMLParser::GetNodeStringAttrValue(root, "b", b), S_OK);
  EXPECT_EQ(KELMpeXMLParser::GetNodeStringAttrValue(root, "c", c), S_OK);
  EXPECT_EQ(a, "&bigger;");
  EXPECT_EQ(b, "&ext;");
  // Only the predefined entities and character references are replaced.
  EXPECT_EQ(c, "<&AB");
  std::remove(secret.c_str());
}

TEST_F(XMLParserTest, StringAttribute) {
  ZUMIDOMNode_var e =
      Load("<r name=\"root\"><e name=\"Bolt &quot;A&quot; \xC3\xA9\" empty=\"\"/></r>")
          .GetFirstChildElement();
  ZUMUnicodeString value("preset");
  EXPECT_EQ(KELMpeXMLParser::GetNodeStringAttrValue(e, "name", value), S_OK);
  EXPECT_EQ(value, "Bolt \"A\" \xC3\xA9");
  EXPECT_EQ(KELMpeXMLParser::GetNodeStringAttrValue(e, "empty", value), S_OK);
  EXPECT_EQ(value, "");

  value = "preset";
  EXPECT_EQ(KELMpeXMLParser::GetNodeStringAttrValue(e, "Name", value), E_FAIL);  // exact name
  EXPECT_EQ(KELMpeXMLParser::GetNodeStringAttrValue(e, "", value), E_FAIL);
  EXPECT_EQ(value, "preset");
}

TEST_F(XMLParserTest, AttributesOfTheNodeItselfOnly) {
  ZUMIDOMNode_var root = Load("<r><e v=\"1\"><child v=\"2\"/></e></r>");
  double v = 0.0;
  EXPECT_EQ(KELMpeXMLParser::GetNodeDoubleAttrValue(root, "v", v, "%le"), E_FAIL);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(KELMpeXMLParser::GetNodeDoubleAttrValue(root.GetFirstChildElement(), "v", v, "%le"),
            S_OK);
  EXPECT_EQ(v, 1.0);
}

TEST_F(XMLParserTest, BooleanAttribute) {
  const std::pair<const char*, unsigned char> accepted[] = {
      {"1", 1}, {"0", 0}, {"true", 1}, {"TRUE", 1}, {"tRuE", 1}, {"false", 0}, {"False", 0},
  };
  for (const auto& [text, expected] : accepted) {
    SCOPED_TRACE(text);
    unsigned char flag = 7;
    EXPECT_EQ(KELMpeXMLParser::GetNodeBooleanAttrValue(Element(std::string("f=\"") + text + "\""),
                                                       "f", flag),
              S_OK);
    EXPECT_EQ(flag, expected);
  }
  for (const char* text : {"", "yes", "no", "2", "01", " 1", "1 ", "true ", "truee", "-1"}) {
    SCOPED_TRACE(text);
    unsigned char flag = 7;
    EXPECT_EQ(KELMpeXMLParser::GetNodeBooleanAttrValue(Element(std::string("f=\"") + text + "\""),
                                                       "f", flag),
              E_FAIL);
    EXPECT_EQ(flag, 7);
  }
  unsigned char flag = 7;
  EXPECT_EQ(KELMpeXMLParser::GetNodeBooleanAttrValue(Element("g=\"1\""), "f", flag), E_FAIL);
  EXPECT_EQ(flag, 7);
}

TEST_F(XMLParserTest, DoubleAttribute) {
  const std::pair<const char*, double> accepted[] = {
      {"1.5", 1.5},     {"-2e3", -2000.0}, {"+4.25", 4.25},
      {"1E-3", 0.001},  {".5", 0.5},       {"5.", 5.0},
      {"0", 0.0},       {"-0.0", -0.0},    {"12345678901234567890", 1.2345678901234567e19},
      {"1e308", 1e308}, {"inf", INFINITY}, {"-Infinity", -INFINITY},
  };
  for (const auto& [text, expected] : accepted) {
    SCOPED_TRACE(text);
    double v = 9.5;
    EXPECT_EQ(KELMpeXMLParser::GetNodeDoubleAttrValue(Element(std::string("v=\"") + text + "\""),
                                                      "v", v, "%le"),
              S_OK);
    EXPECT_EQ(v, expected);
  }
  double v = 9.5;
  EXPECT_EQ(KELMpeXMLParser::GetNodeDoubleAttrValue(Element("v=\"nan\""), "v", v, "%le"), S_OK);
  EXPECT_TRUE(std::isnan(v));

  for (const char* text : {"", " 1", "1 ", "1,5", "1.5.2", "0x10", "1e999", "-1e999", "++1", "+-1",
                           "--1", "abc", "1.5abc", "e5", "1e", "+", "-"}) {
    SCOPED_TRACE(text);
    v = 9.5;
    EXPECT_EQ(KELMpeXMLParser::GetNodeDoubleAttrValue(Element(std::string("v=\"") + text + "\""),
                                                      "v", v, "%le"),
              E_FAIL);
    EXPECT_EQ(v, 9.5);
  }
  EXPECT_EQ(KELMpeXMLParser::GetNodeDoubleAttrValue(Element("w=\"1\""), "v", v, "%le"), E_FAIL);
  EXPECT_EQ(v, 9.5);
}

TEST_F(XMLParserTest, DoubleFormatArgument) {
  ZUMIDOMNode_var e = Element("v=\"2.5\"");
  for (const char* format : {"%le", "%lf", "%lg"}) {
    double v = 0.0;
    EXPECT_EQ(KELMpeXMLParser::GetNodeDoubleAttrValue(e, "v", v, format), S_OK) << format;
    EXPECT_EQ(v, 2.5);
  }
  for (const char* format : {"%d", "%s", "", "%le%n"}) {
    double v = 9.5;
    EXPECT_EQ(KELMpeXMLParser::GetNodeDoubleAttrValue(e, "v", v, format), E_INVALIDARG) << format;
    EXPECT_EQ(v, 9.5);
  }
  double v = 9.5;
  EXPECT_EQ(KELMpeXMLParser::GetNodeDoubleAttrValue(e, "v", v, nullptr), E_INVALIDARG);
  EXPECT_EQ(v, 9.5);
}

TEST_F(XMLParserTest, DoublesIgnoreTheProcessLocale) {
  // A locale whose decimal separator is a comma, when the machine has one.
  const char* comma = nullptr;
  for (const char* name :
       {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      comma = name;
      break;
    }
  }
  std::string privateDir;
  if (comma == nullptr) {
    // None installed: compile one into a private folder from the system's locale sources.
    const std::string dir = ::testing::TempDir() + "kelfea_locale_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    privateDir = dir;
    const std::string make = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(make.c_str()) == 0 && setenv("LOCPATH", dir.c_str(), 1) == 0 &&
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr)
      comma = "de_DE.UTF-8";
  }
  if (comma == nullptr)
    GTEST_SKIP() << "no locale with a decimal comma installed";
  double v = 0.0;
  const HRESULT point =
      KELMpeXMLParser::GetNodeDoubleAttrValue(Element("v=\"2.5\""), "v", v, "%le");
  double w = 9.5;
  const HRESULT commaText =
      KELMpeXMLParser::GetNodeDoubleAttrValue(Element("v=\"2,5\""), "v", w, "%le");
  std::setlocale(LC_NUMERIC, "C");
  if (!privateDir.empty())
    std::filesystem::remove_all(privateDir);
  EXPECT_EQ(point, S_OK);
  EXPECT_EQ(v, 2.5);
  EXPECT_EQ(commaText, E_FAIL);
  EXPECT_EQ(w, 9.5);
}
}  // namespace
