// The XML reader on large files parsed in pieces: the handles walk the same tree as one parse
// of the text gives, and a file that is refused is refused with the same fault and place.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "KELFeaTestFixture.h"
#include "KELMpeXMLParser.h"

namespace {
// Sets KELFEA_XML_PIECES for its lifetime (unset for null).
class ForcedPieces {
 public:
  explicit ForcedPieces(const char* iCount) {
    if (iCount != nullptr)
      ::setenv("KELFEA_XML_PIECES", iCount, 1);
    else
      ::unsetenv("KELFEA_XML_PIECES");
  }
  ~ForcedPieces() { ::unsetenv("KELFEA_XML_PIECES"); }
  ForcedPieces(const ForcedPieces&) = delete;
  ForcedPieces& operator=(const ForcedPieces&) = delete;
};

// The shapes a child of the document element takes in the generated documents, with markup
// that holds "<a>" and "</root>" where they are no markup.
const char* const kChildren[] = {
    "  <c id=\"@\" a=\"1.5\" b='x&lt;y' z=\"&#x41;&#66;\"/>\n",
    "  <c b=\"2\" id=\"@\" a=\"&quot;q&apos;\"/>\n",
    "  <c id=\"@\"><n k=\"1\"><m v=\"deep\"/>in &lt;a&gt; text</n>\n    <n k=\"2\"/>text &amp; "
    "more</c>\n",
    "  <!-- a comment <a> </root> <c id=\"fake\"/> -->\n",
    "  <![CDATA[ <a> </root> <c id=\"fake\"> ]]>\n",
    "  <?pi <a> </root> ?>\n  loose text &lt; &#233;\n",
    "  <\xC3\xA7\xE5\x90\x8D id=\"@\" \xC3\xBCn\xC3\xAF=\"v\xC3\xA4rde\" k='&#x10000;'/>\n",
    "  <c id=\"@\" v=\"&gt;\">\n    <n k=\"nested\"><m/><m v=\"2\"/></n>\n  </c>\n",
};

// A document of about iSize bytes; every child after a comment with a child's start tag
// written as the others are when iFakes, CR LF line ends when iCrLf.
std::string Document(size_t iSize, bool iCrLf, bool iFakes = false) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- head <a> </root> -->\n"
      "<!DOCTYPE root [\n  <!ELEMENT root ANY>\n]>\n"
      "<root version=\"2\" note=\"a&amp;b > c\" \xC3\xBCn\xC3\xAF=\"\xC3\xA7\">\n";
  for (size_t i = 0; text.size() < iSize; ++i) {
    if (iFakes)
      text += "  <!--\n  <c id=\"fake\"/>\n  -->\n";
    std::string child = kChildren[i % (sizeof kChildren / sizeof kChildren[0])];
    const size_t hash = child.find('@');
    if (hash != std::string::npos)
      child.replace(hash, 1, std::to_string(i));
    text += child;
  }
  text += "</root>\n<!-- tail </root> -->\n<?end ?>\n";
  if (iCrLf) {
    std::string crlf;
    for (char c : text) {
      if (c == '\n')
        crlf += '\r';
      crlf += c;
    }
    text = crlf;
  }
  return text;
}

// The tree below iNode as text: each element's name, the attributes the documents use (value
// or absence), its children in order.
void Walk(const ZUMIDOMNode_var& iNode, std::string& ioOut) {
  static const char* const kNames[] = {"id", "a", "b",       "z",   "\xC3\xBCn\xC3\xAF",
                                       "k",  "v", "version", "note"};
  ioOut += '<';
  ioOut += iNode.GetNodeName().str();
  for (const char* name : kNames) {
    ZUMUnicodeString value;
    if (KELMpeXMLParser::GetNodeStringAttrValue(iNode, name, value) == S_OK) {
      ioOut += ' ';
      ioOut += name;
      ioOut += "=\"" + value.str() + '"';
    }
  }
  ioOut += '>';
  for (ZUMIDOMNode_var c = iNode.GetFirstChildElement(); !!c; c = c.GetNextSiblingElement())
    Walk(c, ioOut);
  ioOut += "/>";
}

class XMLReaderPiecesTest : public KELFeaTest {
 protected:
  void TearDown() override {
    std::remove(path_.c_str());
    KELFeaTest::TearDown();
  }

  // The tree of iText loaded from a file with KELFEA_XML_PIECES at iPieces, and the number of
  // pieces it was parsed in.
  std::string FromFile(const std::string& iText, const char* iPieces, size_t& oPieces) {
    std::ofstream(path_, std::ios::binary) << iText;
    const ForcedPieces forced(iPieces);
    ZUMIDOMNode_var root;
    KELMpeXMLError error;
    EXPECT_EQ(KELMpeXMLParser::LoadFile(path_.c_str(), root, &error), S_OK)
        << error.message.CastToCharPtr() << " at " << error.line << ":" << error.column;
    oPieces = KELMpeXMLParser::PieceCountForTests(root);
    std::string tree;
    if (!!root)
      Walk(root, tree);
    return tree;
  }

  static std::string FromMemory(const std::string& iText) {
    ZUMIDOMNode_var root;
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(iText.data(), iText.size(), root), S_OK);
    EXPECT_EQ(KELMpeXMLParser::PieceCountForTests(root), 1u);
    std::string tree;
    if (!!root)
      Walk(root, tree);
    return tree;
  }

  // Tests may run side by side, each in a process of its own.
  const std::string path_ = ::testing::TempDir() + "xml_reader_pieces_" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                            std::to_string(::getpid()) + ".xml";
};

TEST_F(XMLReaderPiecesTest, PiecesWalkAsOneDocument) {
  for (const bool crLf : {false, true}) {
    SCOPED_TRACE(crLf ? "CR LF" : "LF");
    const std::string text = Document(size_t{5} << 20, crLf);
    const std::string expected = FromMemory(text);
    ASSERT_GT(expected.size(), size_t{1} << 20);
    size_t pieces = 0;
    EXPECT_EQ(FromFile(text, "1", pieces), expected);
    EXPECT_EQ(pieces, 1u);
    // As large files are read by default, and cut at many more places.
    EXPECT_EQ(FromFile(text, nullptr, pieces), expected);
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(FromFile(text, "13", pieces), expected);
    EXPECT_EQ(pieces, 13u);
  }
}

TEST_F(XMLReaderPiecesTest, SmallDocumentsInPiecesAndAtTheirEdges) {
  // The first piece may hold no child, pieces more than children leave fewer pieces.
  const std::string cases[] = {
      Document(size_t{64} << 10, false),
      "<r a=\"1\">\n<!-- a long comment " + std::string(50000, 'x') + " -->\n  <c/>\n  <c/>\n</r>",
      "<r>\n  <c i='1'/>\n  <c i='2'/>\n  <c i='3'/>\n</r>\n",
      "<r>\n  <c i='1'>\n  <c i='2'/>\n  </c>\n</r>\n",  // the only other start is nested
      "<r><c/><c/><c/><c/><c/><c/><c/><c/><c/><c/><c/><c/><c/><c/><c/><c/></r>",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    const std::string expected = FromMemory(text);
    for (const char* count : {"2", "5", "40"}) {
      size_t pieces = 0;
      EXPECT_EQ(FromFile(text, count, pieces), expected) << count << " pieces";
    }
  }
  size_t pieces = 0;
  FromFile(cases[0], "5", pieces);
  EXPECT_EQ(pieces, 5u);
}

TEST_F(XMLReaderPiecesTest, CutsThatAreNoChildStartsGiveOneParse) {
  // A child's start tag written inside a comment before every child: each cut guessed lies in
  // a comment, the scan says so and the file is parsed as one.
  const std::string text = Document(size_t{5} << 20, false, true);
  const std::string expected = FromMemory(text);
  size_t pieces = 0;
  EXPECT_EQ(FromFile(text, nullptr, pieces), expected);
  EXPECT_EQ(pieces, 1u);
  // Nor is a document element that closes itself, or one without children, cut.
  for (const std::string small : {"<r a='1'/>", "<r>text <!-- <c/> --></r>"}) {
    EXPECT_EQ(FromFile(small, "4", pieces), FromMemory(small));
    EXPECT_EQ(pieces, 1u);
  }
}

TEST_F(XMLReaderPiecesTest, FaultsAreReportedAsByOneParse) {
  const std::string base = Document(size_t{5} << 20, false);
  const size_t rootEnd = base.find('>', base.find("<root")) + 1;
  // A child start at the first cut of four pieces, as the reader guesses it.
  const size_t cut = base.find("\n  <c ", base.size() / 4) + 1;
  const size_t places[] = {rootEnd, base.size() / 2, cut, base.rfind("</root>\n<!-- tail"),
                           base.size()};
  const char* const faults[] = {
      "<d x=\"1\" x=\"2\"/>", "<d x=1/>", "&#0;",  "<d></e>", "\x01", "</root>",
      "<d a='<'/>",           "<!x>",     "\xC3(",
  };
  for (const size_t at : places) {
    for (const char* fault : faults) {
      SCOPED_TRACE(std::to_string(at) + " " + fault);
      std::string text = base;
      text.insert(at, fault);
      KELMpeXMLError expected;
      ZUMIDOMNode_var root;
      ASSERT_EQ(KELMpeXMLParser::LoadBuffer(text.data(), text.size(), root, &expected), E_FAIL);
      std::ofstream(path_, std::ios::binary) << text;
      for (const char* count : {static_cast<const char*>(nullptr), "1", "4"}) {
        const ForcedPieces forced(count);
        KELMpeXMLError error;
        EXPECT_EQ(KELMpeXMLParser::LoadFile(path_.c_str(), root, &error), E_FAIL);
        EXPECT_TRUE(!root);
        EXPECT_EQ(error.message, expected.message);
        EXPECT_EQ(error.line, expected.line);
        EXPECT_EQ(error.column, expected.column);
      }
    }
  }
}
}  // namespace
