// The walk of an element's attributes as the reader parsed them: every attribute once, in the
// element's order, with the text the typed readers read, also in a later piece of a large file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "KELFeaTestFixture.h"
#include "KELMpeXMLParser.h"

namespace {
using Attributes = std::vector<std::pair<std::string, std::string>>;

class XMLAttributeWalkTest : public KELFeaTest {
 protected:
  void TearDown() override {
    ::unsetenv("KELFEA_XML_PIECES");
    std::remove(path_.c_str());
    KELFeaTest::TearDown();
  }

  static Attributes Walked(const ZUMIDOMNode_var& iNode) {
    Attributes found;
    EXPECT_EQ(
        KELMpeXMLParser::ForEachNodeAttr(
            iNode, [&](const char* iName, const char* iText) { found.emplace_back(iName, iText); }),
        S_OK);
    return found;
  }

  static ZUMIDOMNode_var Load(const std::string& iText) {
    ZUMIDOMNode_var root;
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(iText.data(), iText.size(), root), S_OK) << iText;
    return root;
  }

  // Tests may run side by side, each in a process of its own.
  const std::string path_ = ::testing::TempDir() + "xml_attribute_walk_" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                            std::to_string(::getpid()) + ".xml";
};

TEST_F(XMLAttributeWalkTest, EveryAttributeInTheElementsOrderDecodedAsTheReadersRead) {
  const ZUMIDOMNode_var root = Load(
      "<r top='1'><c z=\"last first\" a='1' m=\"\" e=\"a &amp; &lt;b&gt; &quot;q&apos;\" "
      "n=\"&#65;&#x42;&#233;\" w=\"one\ntwo\tthree\" u=\"\xC3\xA7\"><inner i='2'/></c>"
      "<none/></r>");
  const ZUMIDOMNode_var c = root.GetFirstChildElement();
  const Attributes expected = {{"z", "last first"},   {"a", "1"},          {"m", ""},
                               {"e", "a & <b> \"q'"}, {"n", "AB\xC3\xA9"}, {"w", "one two three"},
                               {"u", "\xC3\xA7"}};
  EXPECT_EQ(Walked(c), expected);
  // Each text is the one the string reader gives for its name.
  for (const auto& [name, text] : expected) {
    ZUMUnicodeString value;
    ASSERT_EQ(KELMpeXMLParser::GetNodeStringAttrValue(c, name.c_str(), value), S_OK) << name;
    EXPECT_EQ(value.str(), text) << name;
  }
  // Only the node's own attributes: none of its children's, nor of its parent's.
  EXPECT_EQ(Walked(root), (Attributes{{"top", "1"}}));
  EXPECT_EQ(Walked(c.GetNextSiblingElement()), Attributes{});

  // The texts lie in the document, which the element's handle keeps alive.
  const char* text = nullptr;
  {
    const ZUMIDOMNode_var only = Load("<r><c k=\"v&amp;w\"/></r>").GetFirstChildElement();
    ASSERT_EQ(KELMpeXMLParser::ForEachNodeAttr(
                  only, [&](const char*, const char* iText) { text = iText; }),
              S_OK);
    const ZUMIDOMNode_var kept = only;
    EXPECT_STREQ(text, "v&w");
  }

  // A handle without a node, or no visitor: nothing is visited.
  int calls = 0;
  EXPECT_EQ(KELMpeXMLParser::ForEachNodeAttr(ZUMIDOMNode_var(),
                                             [&](const char*, const char*) { ++calls; }),
            E_INVALIDARG);
  EXPECT_EQ(KELMpeXMLParser::ForEachNodeAttr(c, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(calls, 0);
}

TEST_F(XMLAttributeWalkTest, AnElementNeverHasTwoAttributesOfOneName) {
  for (const std::string text : {"<r><c a='1' b='2' a='3'/></r>", "<r><c a='1' a=\"1\"/></r>"}) {
    SCOPED_TRACE(text);
    ZUMIDOMNode_var root;
    KELMpeXMLError error;
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(text.data(), text.size(), root, &error), E_FAIL);
    EXPECT_TRUE(!root);
    EXPECT_EQ(error.message, "Duplicate attribute");
  }
}

// A large file is parsed in pieces on several threads: the walk reads an element of a later
// piece as one parse of the text reads it.
TEST_F(XMLAttributeWalkTest, ElementsOfALaterPieceWalkAsInOneParse) {
  std::string text = "<?xml version=\"1.0\"?>\n<connections a=\"top\">\n";
  for (int i = 0; text.size() < (size_t{5} << 20); ++i)
    text += "  <c id=\"" + std::to_string(i) + "\" note=\"x &lt; " + std::to_string(i * 7) +
            "\" isPin=\"1\"/>\n";
  text += "</connections>\n";
  std::ofstream(path_, std::ios::binary) << text;
  ::setenv("KELFEA_XML_PIECES", "4", 1);
  ZUMIDOMNode_var pieces;
  ASSERT_EQ(KELMpeXMLParser::LoadFile(path_.c_str(), pieces), S_OK);
  ASSERT_EQ(KELMpeXMLParser::PieceCountForTests(pieces), 4u);
  const ZUMIDOMNode_var whole = Load(text);

  std::vector<ZUMIDOMNode_var> inPieces, inOne;
  for (ZUMIDOMNode_var n = pieces.GetFirstChildElement(); !!n; n = n.GetNextSiblingElement())
    inPieces.push_back(n);
  for (ZUMIDOMNode_var n = whole.GetFirstChildElement(); !!n; n = n.GetNextSiblingElement())
    inOne.push_back(n);
  ASSERT_EQ(inPieces.size(), inOne.size());
  EXPECT_EQ(Walked(pieces), (Attributes{{"a", "top"}}));
  // The first element, one in every later piece's run, and the last.
  for (const size_t i : {size_t{0}, inOne.size() * 2 / 5, inOne.size() * 3 / 5,
                         inOne.size() * 9 / 10, inOne.size() - 1}) {
    SCOPED_TRACE(i);
    const std::string id = std::to_string(i);
    EXPECT_EQ(Walked(inPieces[i]),
              (Attributes{{"id", id}, {"note", "x < " + std::to_string(i * 7)}, {"isPin", "1"}}));
    EXPECT_EQ(Walked(inPieces[i]), Walked(inOne[i]));
  }
}
}  // namespace
