// The stages of the XML reader, each in a file of its own, and what they share:
//
//   KELMpeXMLScan.cpp        the well-formedness scan: what the XML library takes but XML
//                            forbids, refused with its place, before or beside the library's parse
//   KELMpeXMLPieces.cpp      a large file parsed in pieces, a run of the document element's
//                            children each, on several threads
//   KELMpeXMLDocument.cpp    the parsed document behind the handles, its text, and the node
//                            handle's walk over elements (across the pieces)
//   KELMpeXMLAttributes.cpp  the attribute readers and their conversions
//   ../KELMpeXMLParser.cpp   the entry points: loading a buffer or a file, and the messages
#pragma once

#include <bit>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <vector>

#include <pugixml.hpp>

#include "KELMpeXMLParser.h"

namespace KELMpeXMLStages {

struct FreeText {
  void operator()(char* iText) const { std::free(iText); }
};
// Text of a file in memory.
using TextBuffer = std::unique_ptr<char[], FreeText>;

// Room for iSize bytes of text and a terminating one, in large pages for a large text.
TextBuffer NewTextBuffer(size_t iSize);

}  // namespace KELMpeXMLStages

// What every handle into one document shares: the parsed tree and, for a document parsed in
// place, the text that its names and values point into.
// A large document may be parsed in pieces, each holding a run of the document element's
// children inside a copy of its start tag; the pieces after the first are kept here, and the
// handles walk from the end of one piece's run into the next.
class KELMpeXMLDocumentData {
 public:
  struct Piece {
    KELMpeXMLStages::TextBuffer text;
    pugi::xml_document document;
  };

  // A document in one piece.
  KELMpeXMLStages::TextBuffer text;
  pugi::xml_document document;
  // A document in pieces (text and document above then unused), and the document element of
  // every piece, the first piece's, which the handles take for the document's, first.
  std::vector<std::unique_ptr<Piece>> pieces;
  std::vector<const void*> roots;

  // The first child element of the document element in the pieces after the one whose
  // document element is iRoot, or null (also when iRoot is none of them).
  const void* FirstChildAfter(const void* iRoot) const;
};

namespace KELMpeXMLStages {

// The five predefined entities and character references are the only ones replaced; a
// document type declaration is skipped without being interpreted, so nothing is fetched and
// no declared entity grows the text. Line ends are normalised as XML requires.
inline constexpr unsigned int kParseOptions = pugi::parse_default;

inline pugi::xml_node NodeOf(const void* iNode) {
  return pugi::xml_node(static_cast<pugi::xml_node_struct*>(const_cast<void*>(iNode)));
}

inline const void* RecordOf(const pugi::xml_node& iNode) {
  return iNode.internal_object();
}

// An attribute handle of the library is its record's address and nothing else, so it is made
// from the address and back without a call into the library: reading an element asks for
// attribute after attribute, and those calls would cost as much as the reading.
static_assert(sizeof(pugi::xml_attribute) == sizeof(void*) &&
              std::is_trivially_copyable_v<pugi::xml_attribute>);

inline pugi::xml_attribute AttributeOf(const void* iRecord) {
  return std::bit_cast<pugi::xml_attribute>(iRecord);
}

inline const void* RecordOf(const pugi::xml_attribute& iAttribute) {
  return std::bit_cast<const void*>(iAttribute);
}

inline const void* FirstAttribute(const void* iNode) {
  return RecordOf(NodeOf(iNode).first_attribute());
}

// ---------------------------------------------------------------------------------------------
// The well-formedness scan (KELMpeXMLScan.cpp)

// What the scanner found wrong, and where (a byte offset into the text). A fault in markup that
// the scanner cannot follow is marked `syntax`: the library refuses such markup with its own
// message, which is then the one given.
struct ScanFault {
  size_t offset = 0;
  const char* message = nullptr;
  bool syntax = false;
};

class WellFormednessScanner;

// One pass over a text that refuses what the XML library would take but XML forbids. The text
// must stay as it is while the scan runs; the library may parse a copy of it at the same time.
class WellFormednessScan {
 public:
  WellFormednessScan(const char* iText, size_t iSize);
  // A scan of the bytes from iFrom to iTo only, which begin with a start tag of a child of the
  // document element (offsets and faults still counted from the text's beginning).
  WellFormednessScan(const char* iText, size_t iFrom, size_t iTo);
  WellFormednessScan(WellFormednessScan&&) noexcept;
  ~WellFormednessScan();

  // False, with the fault, when the text is not well-formed in one of the ways checked here.
  bool Run();
  const ScanFault& Fault() const;

  // After a run that accepted the text: the depth of the elements left open at its end (1 for
  // the document element alone), and where the document element's start tag lies (its length
  // 0 when it closes itself or none was read).
  size_t Depth() const;
  size_t RootTagOffset() const;
  size_t RootTagLength() const;

 private:
  std::unique_ptr<WellFormednessScanner> scanner_;
};

// ---------------------------------------------------------------------------------------------
// A large document in pieces (KELMpeXMLPieces.cpp)

// The number of pieces a file of iSize bytes is parsed in; 1 for one parse. KELFEA_XML_PIECES
// set to a number from 1 up forces that number whatever the size (tests compare the pieces with
// one parse on documents of any size).
size_t PieceCount(size_t iSize);

// Parses the text read from a file, iSize bytes at iText, in iCount pieces on as many threads
// as can be started (down to the calling thread alone), each scanned and parsed on its own. Null,
// with ioData as it was, when the pieces cannot be used (the text gives no cuts, a cut is no
// start of a child of the document element, a piece is refused by the scan or the library,
// memory is short for a piece): the caller then reads the file as one document, which finds the
// fault. Otherwise the pieces are in ioData and the
// document element is returned.
const void* ParseInPieces(const char* iText, size_t iSize, size_t iCount,
                          KELMpeXMLDocumentData& ioData);

}  // namespace KELMpeXMLStages
