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

  // A file name of this process: test programs of several builds may run side by side.
  static std::string TempPath(const char* iName) {
    return ::testing::TempDir() + std::to_string(::getpid()) + "_" + iName;
  }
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

// Loads iText from memory and from a file (which is parsed where it lies) and checks that
// both refuse it with iMessage at iLine:iColumn.
struct NotWellFormedCase {
  const char* what;
  std::string text;
  const char* message;
  int line;
  int column;
};

std::string ManyAttributes(int iCount) {
  std::string text = "<r";
  for (int i = 0; i < iCount; ++i)
    text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  return text;
}

// What the reader refuses, and where.
std::vector<NotWellFormedCase> NotWellFormedCases() {
  static const std::string kDoctype = "Error parsing document type declaration";
  return {
      // A single document element, nothing but comments, processing instructions and white
      // space around it.
      {"second document element",
       "<connections>\n  <c a=\"1\"/>\n</connections>\n<connections>\n  <c a=\"2\"/>\n"
       "</connections>\n",
       "More than one document element", 4, 1},
      {"second empty document element", "<r/><!-- c --> <s/>", "More than one document element", 1,
       16},
      {"text after the document element", "<r/>\n  tail", "Text outside the document element", 2,
       3},
      {"text before the document element", "lead<r/>", "Text outside the document element", 1, 1},
      {"reference after the document element", "<r/>&amp;", "Text outside the document element", 1,
       5},
      {"CDATA after the document element", "<r/><![CDATA[x]]>", "Text outside the document element",
       1, 5},
      {"document type after the document element", "<r/>\n<!DOCTYPE r>",
       "Misplaced document type declaration", 2, 1},
      {"second document type", "<!DOCTYPE r>\n<!DOCTYPE r>\n<r/>",
       "Misplaced document type declaration", 2, 1},
      {"internal subset left open", "<!DOCTYPE r [ <!ENTITY e \"x\"> >\n<r/>", kDoctype.c_str(), 1,
       1},

      // Attribute names, within one element.
      {"duplicate attribute", "<r>\n  <c name=\"a\" isPin=\"1\" name=\"b\"/>\n</r>",
       "Duplicate attribute", 2, 25},
      {"duplicate attribute, other quotes", "<r a='1' a=\"1\"></r>", "Duplicate attribute", 1, 10},
      {"duplicate among many", ManyAttributes(300) + " a17=\"x\"/>", "Duplicate attribute", 1,
       static_cast<int>(ManyAttributes(300).size()) + 2},

      // Character references: to characters outside XML's Char, or unfinished.
      {"reference to NUL cuts no value short", "<r><c name=\"ab&#0;cd\"/></r>",
       "Character reference to a forbidden character", 1, 15},
      {"control character", "<r>&#1;</r>", "Character reference to a forbidden character", 1, 4},
      {"control character, hex", "<r a=\"&#x1F;\"/>",
       "Character reference to a forbidden character", 1, 7},
      {"surrogate", "<r>&#xD800;</r>", "Character reference to a forbidden character", 1, 4},
      {"U+FFFE", "<r>&#65534;</r>", "Character reference to a forbidden character", 1, 4},
      {"past U+10FFFF", "<r>&#x110000;</r>", "Character reference to a forbidden character", 1, 4},
      {"wraps round to 'A' in 32 bits", "<r>&#x100000041;</r>",
       "Character reference to a forbidden character", 1, 4},
      {"decimal beyond every integer", "<r>&#99999999999999999999999;</r>",
       "Character reference to a forbidden character", 1, 4},
      {"no digits", "<r>&#;</r>", "Invalid character reference", 1, 4},
      {"no hex digits", "<r>&#x;</r>", "Invalid character reference", 1, 4},
      {"no semicolon", "<r a=\"&#65\"/>", "Invalid character reference", 1, 7},
      {"upper-case X", "<r>&#X41;</r>", "Invalid character reference", 1, 4},
      {"letter in a decimal reference", "<r>&#12a;</r>", "Invalid character reference", 1, 4},
      {"bare ampersand", "<r name=\"A & B\"/>", "Invalid entity reference", 1, 12},
      {"entity reference without semicolon", "<r>&amp</r>", "Invalid entity reference", 1, 4},
      {"entity name starting with a digit", "<r>&1x;</r>", "Invalid entity reference", 1, 4},
      {"less-than sign in a value", "<r><c name='a<b'/></r>",
       "Less-than sign in an attribute value", 1, 14},

      // Bytes: UTF-8, and only characters XML allows.
      {"control byte", "<r>a\x01</r>", "Forbidden character", 1, 5},
      {"NUL byte after the element", std::string("<r/>\0<s/>", 9), "Forbidden character", 1, 5},
      // The library stops at a NUL byte too, and says so where the value begins.
      {"NUL byte in a value", std::string("<r a=\"x\0y\"/>", 12), "Error parsing element attribute",
       1, 7},
      {"NUL byte in text", std::string("<r>x\0y</r>", 10), "Forbidden character", 1, 5},
      {"raw U+FFFF", "<r>\xEF\xBF\xBF</r>", "Forbidden character", 1, 4},
      {"lone continuation byte", "<r>\x80</r>", "Invalid UTF-8 byte sequence", 1, 4},
      {"Latin-1 byte", "<r name=\"caf\xE9\"/>", "Invalid UTF-8 byte sequence", 1, 13},
      {"sequence cut by the end of the text", "<r/><!-- \xE2\x82", "Invalid UTF-8 byte sequence", 1,
       10},
      {"overlong form", "<r>\xC0\xAF</r>", "Invalid UTF-8 byte sequence", 1, 4},
      {"overlong three-byte form", "<r>\xE0\x80\xAF</r>", "Invalid UTF-8 byte sequence", 1, 4},
      {"encoded surrogate", "<r>\xED\xA0\x80</r>", "Invalid UTF-8 byte sequence", 1, 4},
      {"past U+10FFFF, raw", "<r>\xF4\x90\x80\x80</r>", "Invalid UTF-8 byte sequence", 1, 4},
      {"in a comment", "<r><!-- \xFF --></r>", "Invalid UTF-8 byte sequence", 1, 9},
      {"in an element name", "<r\xC3/>", "Invalid UTF-8 byte sequence", 1, 3},

      // Places are counted as for the library's own faults.
      {"columns count characters", "<r name=\"\xC3\xA9\xC3\xA9\">&#0;</r>",
       "Character reference to a forbidden character", 1, 14},
      {"CR LF line ends", "<r>\r\n<a/>\r\n<b x='1' x='2'/></r>", "Duplicate attribute", 3, 10},
      // The library turns line ends in values into spaces where it parses; its place is still
      // counted in the text as it was.
      {"line end in a value before the library's fault", "<r a=\"x\ny\">\n<b></c></r>",
       "Start-end tags mismatch", 3, 6},
      {"after a byte order mark", "\xEF\xBB\xBF<r/><r/>", "More than one document element", 1, 6},

      // The fault first in the text is the one given, whichever check finds it.
      {"library's fault first", "<r><a></b><c x=\"1\" x=\"2\"/></r>", "Start-end tags mismatch", 1,
       9},
      {"scanner's fault first", "<r x=\"1\" x=\"2\"><a></b></r>", "Duplicate attribute", 1, 10},
  };
}

TEST_F(XMLParserTest, NotWellFormedDocumentIsRefusedWithItsPlace) {
  const std::string path = TempPath("xml_not_well_formed.xml");
  for (const NotWellFormedCase& c : NotWellFormedCases()) {
    SCOPED_TRACE(c.what);
    ZUMIDOMNode_var root = Load("<ok/>");
    KELMpeXMLError error;
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(c.text.data(), c.text.size(), root, &error), E_FAIL);
    EXPECT_TRUE(!root);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.column, c.column);

    std::ofstream(path, std::ios::binary) << c.text;
    root = Load("<ok/>");
    KELMpeXMLError fromFile;
    EXPECT_EQ(KELMpeXMLParser::LoadFile(path.c_str(), root, &fromFile), E_FAIL);
    EXPECT_TRUE(!root);
    EXPECT_EQ(fromFile.message, c.message);
    EXPECT_EQ(fromFile.line, c.line);
    EXPECT_EQ(fromFile.column, c.column);
  }
  std::remove(path.c_str());
  // No error record is needed to learn of the failure.
  ZUMIDOMNode_var root;
  EXPECT_EQ(KELMpeXMLParser::LoadBuffer("<r/><r/>", 8, root), E_FAIL);
}

// A large document is scanned beside the library's parse, on a thread of its own; what it
// refuses, and where, is what a small one gives. The same faults after more than a megabyte of
// comment lines: the same message, the same column, the line that many lines further.
TEST_F(XMLParserTest, LargeDocumentIsRefusedAsASmallOne) {
  const std::string line = "<!-- " + std::string(90, 'p') + " -->\n";
  const int lines = (1 << 20) / static_cast<int>(line.size()) + 1;
  std::string padding;
  for (int i = 0; i < lines; ++i)
    padding += line;
  const std::string path = TempPath("xml_large_not_well_formed.xml");
  for (const NotWellFormedCase& c : NotWellFormedCases()) {
    if (c.text.rfind("\xEF\xBB\xBF", 0) == 0)
      continue;  // a byte order mark comes first or not at all
    SCOPED_TRACE(c.what);
    const std::string text = padding + c.text;
    ZUMIDOMNode_var root;
    KELMpeXMLError error;
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(text.data(), text.size(), root, &error), E_FAIL);
    EXPECT_TRUE(!root);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.line, c.line + lines);
    EXPECT_EQ(error.column, c.column);

    std::ofstream(path, std::ios::binary) << text;
    KELMpeXMLError fromFile;
    EXPECT_EQ(KELMpeXMLParser::LoadFile(path.c_str(), root, &fromFile), E_FAIL);
    EXPECT_TRUE(!root);
    EXPECT_EQ(fromFile.message, c.message);
    EXPECT_EQ(fromFile.line, c.line + lines);
    EXPECT_EQ(fromFile.column, c.column);
  }
  // And one that is well-formed loads, from memory and from the file, with all its elements.
  std::string connections = "<connections>\n";
  while (connections.size() < (size_t{3} << 19))
    connections += "  <c name=\"n" + std::to_string(connections.size()) + "\" a=\"&amp;\"/>\n";
  connections += "</connections>\n";
  const ZUMIDOMNode_var fromMemory = Load(padding + connections);
  std::ofstream(path, std::ios::binary) << padding + connections;
  ZUMIDOMNode_var fromFile;
  ASSERT_EQ(KELMpeXMLParser::LoadFile(path.c_str(), fromFile), S_OK);
  std::remove(path.c_str());
  const std::vector<std::string> names = ChildNames(fromMemory);
  EXPECT_GT(names.size(), 10000u);
  EXPECT_EQ(ChildNames(fromFile), names);
  ZUMUnicodeString last;
  ASSERT_EQ(KELMpeXMLParser::GetNodeStringAttrValue(fromFile.GetFirstChildElement(), "a", last),
            S_OK);
  EXPECT_EQ(last, "&");
}

TEST_F(XMLParserTest, WellFormedDocumentsStillLoad) {
  const std::string cases[] = {
      // References count only in text and attribute values.
      "<r><!-- &#0; & < --><![CDATA[&#0; & < ]]]]><?p &#0; & <?></r>",
      "<!DOCTYPE r [\n  <!ENTITY e \"&#0; ]> '\">\n  <!ENTITY f '\"'>\n  <!-- ]> ' -->\n"
      "  <?p ]> \" ?>\n  <!ELEMENT r ANY>\n]>\n<r>&e;</r>",
      "<!DOCTYPE r SYSTEM \"r>.dtd\"><r/>",
      // Around the document element: a declaration, comments, processing instructions, space.
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- head --><r/>\n<!-- end -->\n<?p x?>\n\r\n\t ",
      // The edges of the characters XML allows, written out and by reference.
      "<r>\t\x7F\xC2\x80\xC2\x85\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF"
      "\xBF</r>",
      "<r>&#x9;&#xA;&#xD;&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;&#1114111;&#x00041;"
      "&#0000065;&#xaB;</r>",
      // Entity references keep any name.
      "<r>&a1-.:_;&\xC3\xA9;&lt;</r>",
      // One name per element: the same name on other elements, names that differ by case or
      // prefix, and many distinct ones.
      "<r a=\"1\" A=\"2\" x:a=\"3\" aa=\"4\"><c a=\"1\"/><c a=\"2\"><c a=\"3\"/></c></r>",
      ManyAttributes(300) + "/>",
      // Values may hold '>', the other quote and line ends; space may surround '='.
      "<r a='\"&gt;>' b=\"'\" c\n=\n\"x\ny\" \n/>",
      "<r\n>\xC3\xA9l\xC3\xA8ve</r\n>",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    ZUMIDOMNode_var root = Load(text);
    EXPECT_EQ(root.GetNodeName(), "r");
  }
  // A reference to the last character is kept whole.
  ZUMUnicodeString value;
  EXPECT_EQ(KELMpeXMLParser::GetNodeStringAttrValue(Load("<r a=\"x&#x10FFFF;y\"/>"), "a", value),
            S_OK);
  EXPECT_EQ(value, "x\xF4\x8F\xBF\xBFy");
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
