#include "KELMpeXMLParser.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <pugixml.hpp>

namespace {
struct FreeText {
  void operator()(char* iText) const { std::free(iText); }
};
// Text of a file in memory.
using TextBuffer = std::unique_ptr<char[], FreeText>;

// Room for iSize bytes of text and a terminating one. A large file's text is read into memory
// that is fresh to the process, and touching it page after page costs more than the reading
// itself; the room of a large text is therefore asked for in large pages where the system gives
// them.
TextBuffer NewTextBuffer(size_t iSize) {
  constexpr size_t kLargePage = size_t{2} << 20;
  char* text = nullptr;
  if (iSize + 1 >= kLargePage) {
    const size_t room = (iSize + 1 + kLargePage - 1) / kLargePage * kLargePage;
    text = static_cast<char*>(std::aligned_alloc(kLargePage, room));
    if (text != nullptr)
      ::madvise(text, room, MADV_HUGEPAGE);
  } else {
    text = static_cast<char*>(std::malloc(iSize + 1));
  }
  if (text == nullptr)
    throw std::bad_alloc();
  return TextBuffer(text);
}
}  // namespace

// What every handle into one document shares: the parsed tree and, for a document parsed in
// place, the text that its names and values point into.
// A large document may be parsed in pieces, each holding a run of the document element's
// children inside a copy of its start tag; the pieces after the first are kept here, and the
// handles walk from the end of one piece's run into the next.
class KELMpeXMLDocumentData {
 public:
  struct Piece {
    TextBuffer text;
    pugi::xml_document document;
  };

  // A document in one piece.
  TextBuffer text;
  pugi::xml_document document;
  // A document in pieces (text and document above then unused), and the document element of
  // every piece, the first piece's, which the handles take for the document's, first.
  std::vector<std::unique_ptr<Piece>> pieces;
  std::vector<const void*> roots;

  // The first child element of the document element in the pieces after the one whose
  // document element is iRoot, or null (also when iRoot is none of them).
  const void* FirstChildAfter(const void* iRoot) const {
    size_t k = 0;
    while (k < roots.size() && roots[k] != iRoot)
      ++k;
    for (++k; k < roots.size(); ++k) {
      const pugi::xml_node first =
          pugi::xml_node(static_cast<pugi::xml_node_struct*>(const_cast<void*>(roots[k])))
              .first_child();
      for (pugi::xml_node c = first; c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element)
          return c.internal_object();
      }
    }
    return nullptr;
  }
};

namespace {
// The five predefined entities and character references are the only ones replaced; a
// document type declaration is skipped without being interpreted, so nothing is fetched and
// no declared entity grows the text. Line ends are normalised as XML requires.
constexpr unsigned int kParseOptions = pugi::parse_default;

pugi::xml_node NodeOf(const void* iNode) {
  return pugi::xml_node(static_cast<pugi::xml_node_struct*>(const_cast<void*>(iNode)));
}

const void* RecordOf(const pugi::xml_node& iNode) {
  return iNode.internal_object();
}

// An attribute handle of the library is its record's address and nothing else, so it is made
// from the address and back without a call into the library: reading an element asks for
// attribute after attribute, and those calls would cost as much as the reading.
static_assert(sizeof(pugi::xml_attribute) == sizeof(void*) &&
              std::is_trivially_copyable_v<pugi::xml_attribute>);

pugi::xml_attribute AttributeOf(const void* iRecord) {
  return std::bit_cast<pugi::xml_attribute>(iRecord);
}

const void* RecordOf(const pugi::xml_attribute& iAttribute) {
  return std::bit_cast<const void*>(iAttribute);
}

const void* FirstAttribute(const void* iNode) {
  return RecordOf(NodeOf(iNode).first_attribute());
}

// Where byte iOffset lies in the text, as a reader of the file counts it.
void Locate(const char* iText, size_t iSize, size_t iOffset, KELMpeXMLError& oError) {
  if (iOffset > iSize)
    iOffset = iSize;
  int line = 1;
  int column = 1;
  for (size_t i = 0; i < iOffset; ++i) {
    const unsigned char c = static_cast<unsigned char>(iText[i]);
    if (c == '\n' || (c == '\r' && (i + 1 >= iSize || iText[i + 1] != '\n'))) {
      ++line;
      column = 1;
    } else if (c != '\r' && (c & 0xC0) != 0x80) {
      // UTF-8 continuation bytes belong to the character before them.
      ++column;
    }
  }
  oError.line = line;
  oError.column = column;
}

void SetError(KELMpeXMLError* oError, const char* iMessage) {
  if (oError == nullptr)
    return;
  oError->message = iMessage;
  oError->line = 0;
  oError->column = 0;
}

bool EqualsIgnoringCase(std::string_view iText, std::string_view iWord) {
  if (iText.size() != iWord.size())
    return false;
  for (size_t i = 0; i < iText.size(); ++i) {
    char c = iText[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != iWord[i])
      return false;
  }
  return true;
}

// "%le", "%lf" or "%lg".
bool IsDoubleFormat(const char* iFormat) {
  return iFormat != nullptr && iFormat[0] == '%' && iFormat[1] == 'l' &&
         (iFormat[2] == 'e' || iFormat[2] == 'f' || iFormat[2] == 'g') && iFormat[3] == '\0';
}

bool IsDigit(char iChar) {
  return iChar >= '0' && iChar <= '9';
}

// The powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The numbers that files mostly hold: an optional sign, at most 19 significant digits whose
// value is at most 2^53, with a point and an exponent that leave a power of ten up to 1e22 to
// apply. The digits and the power are then both exact doubles, and one multiplication or
// division rounds the result once, to the nearest double, as std::from_chars does. False for any
// other text (which may still be a number), with oValue untouched.
bool ParseCommonDouble(const char* iText, double& oValue) {
  const char* p = iText;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+')
    ++p;
  const char* const number = p;
  while (*p == '0')
    ++p;
  uint64_t digits = 0;
  const char* significant = p;
  while (IsDigit(*p))
    digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
  ptrdiff_t count = p - significant;
  ptrdiff_t scale = 0;
  bool any = p != number;
  if (*p == '.') {
    const char* const fraction = ++p;
    // Zeros between the point and the first significant digit only scale the value.
    if (digits == 0) {
      while (*p == '0')
        ++p;
    }
    significant = p;
    while (IsDigit(*p))
      digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
    count += p - significant;
    scale = fraction - p;
    any = any || p != fraction;
  }
  // Beyond 19 digits the sum above may have wrapped round; the general conversion reads them.
  if (!any || count > 19 || scale < -400)
    return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    const bool negativeExponent = *p == '-';
    if (*p == '-' || *p == '+')
      ++p;
    if (!IsDigit(*p))
      return false;
    ptrdiff_t exponent = 0;
    for (; IsDigit(*p); ++p) {
      if (exponent > 1000)
        return false;
      exponent = exponent * 10 + (*p - '0');
    }
    scale += negativeExponent ? -exponent : exponent;
  }
  if (*p != '\0' || digits > (uint64_t{1} << 53) || scale < -22 || scale > 22)
    return false;
  double value = static_cast<double>(digits);
  value = scale < 0 ? value / kExactPowersOfTen[-scale] : value * kExactPowersOfTen[scale];
  oValue = negative ? -value : value;
  return true;
}

// std::from_chars reads the C notation without looking at the locale; it only lacks the
// leading plus sign that C allows.
bool ParseDouble(const char* iText, double& oValue) {
  if (ParseCommonDouble(iText, oValue))
    return true;
  const char* first = iText;
  const char* last = first + std::strlen(iText);
  if (first != last && *first == '+') {
    ++first;
    if (first != last && (*first == '+' || *first == '-'))
      return false;
  }
  if (first == last)
    return false;
  double value = 0.0;
  const std::from_chars_result result = std::from_chars(first, last, value);
  if (result.ec != std::errc() || result.ptr != last)
    return false;
  oValue = value;
  return true;
}
// ---------------------------------------------------------------------------------------------
// Well-formedness
// ---------------------------------------------------------------------------------------------
//
// The XML library builds its tree without refusing everything XML forbids: it keeps a second
// document element beside the first, lets the first of two attributes of one name win, turns
// "&#0;" into a byte that cuts a value short and copies bytes that are no characters into the
// values. One pass over the text, made before the library parses it, refuses those. It follows
// the markup only as far as it needs to tell text and attribute values (where references count)
// from comments, CDATA sections, processing instructions and the document type declaration
// (where they do not); the structure the library already checks is left to the library.

constexpr const char* kMoreThanOneRoot = "More than one document element";
constexpr const char* kTextOutsideRoot = "Text outside the document element";
constexpr const char* kMisplacedDoctype = "Misplaced document type declaration";
constexpr const char* kDuplicateAttribute = "Duplicate attribute";
constexpr const char* kInvalidEntityReference = "Invalid entity reference";
constexpr const char* kInvalidCharacterReference = "Invalid character reference";
constexpr const char* kForbiddenCharacterReference = "Character reference to a forbidden character";
constexpr const char* kForbiddenCharacter = "Forbidden character";
constexpr const char* kInvalidUtf8 = "Invalid UTF-8 byte sequence";
constexpr const char* kLessInAttribute = "Less-than sign in an attribute value";
constexpr const char* kBadAttribute = "Error parsing element attribute";

// What the scanner found wrong, and where (a byte offset into the text). A fault in markup that
// the scanner cannot follow is marked `syntax`: the library refuses such markup with its own
// message, which is then the one given.
struct ScanFault {
  size_t offset = 0;
  const char* message = nullptr;
  bool syntax = false;
};

// Space, tab, line feed and carriage return, as one test.
bool IsSpace(unsigned char iByte) {
  return iByte <= ' ' && ((uint64_t{0x100002600} >> iByte) & 1) != 0;
}

// XML 1.0's Char production.
bool IsXmlChar(uint32_t iCode) {
  return iCode == 0x9 || iCode == 0xA || iCode == 0xD || (iCode >= 0x20 && iCode <= 0xD7FF) ||
         (iCode >= 0xE000 && iCode <= 0xFFFD) || (iCode >= 0x10000 && iCode <= 0x10FFFF);
}

// The first byte from iFrom on that is one of kStops, lies below kBelow (control characters and
// white space) or is part of a multi-byte character; iEnd when there is none. Sixteen bytes are
// looked at together where the processor allows: most stretches of a document are plain ASCII,
// and a look at each byte on its own would cost as much as the library's whole parse.
template <unsigned char kBelow, char... kStops>
const unsigned char* FindCandidate(const unsigned char* iFrom, const unsigned char* iEnd) {
  const unsigned char* p = iFrom;
#if defined(__SSE2__)
  while (iEnd - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Compared as signed bytes, those from 0x80 up fall below kBelow too.
    __m128i hit = _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(kBelow)));
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kStops)))), ...);
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0)
      return p + __builtin_ctz(static_cast<unsigned int>(mask));
    p += 16;
  }
#endif
  for (; p < iEnd; ++p) {
    const unsigned char c = *p;
    if (c < kBelow || c >= 0x80 || ((c == static_cast<unsigned char>(kStops)) || ...))
      return p;
  }
  return iEnd;
}

uint64_t Word(const unsigned char* iBytes) {
  uint64_t word;
  std::memcpy(&word, iBytes, sizeof word);
  return word;
}

// Whether the iLength bytes at iA and at iB are the same. The pieces of a tag compared so are
// short: a word at a time, the last word overlapping the one before.
bool SameBytes(const unsigned char* iA, const unsigned char* iB, size_t iLength) {
  if (iLength < sizeof(uint64_t))
    return std::memcmp(iA, iB, iLength) == 0;
  const size_t last = iLength - sizeof(uint64_t);
  for (size_t i = 0; i < last; i += sizeof(uint64_t)) {
    if (Word(iA + i) != Word(iB + i))
      return false;
  }
  return Word(iA + last) == Word(iB + last);
}

// The attribute names of one start tag. A start tag may carry any number of attributes, so
// they are told apart by hash rather than by comparing each with all before it; the table is
// reused from tag to tag, a new generation standing for an empty table.
class AttributeNames {
 public:
  AttributeNames() : slots_(64) {}

  void Clear() {
    count_ = 0;
    if (++generation_ == 0) {
      for (Slot& s : slots_)
        s.generation = 0;
      generation_ = 1;
    }
  }

  // False when the tag already has an attribute of that name. iRoom bytes of the text are
  // readable from the name's first on.
  bool Insert(std::string_view iName, size_t iRoom) {
    if ((count_ + 1) * 2 > slots_.size())
      Grow();
    if (!Place(iName, Hash(iName, iRoom)))
      return false;
    ++count_;
    return true;
  }

 private:
  struct Slot {
    uint32_t generation = 0;
    uint32_t hash = 0;
    std::string_view name;
  };

  static uint64_t Load8(const char* iBytes) {
    uint64_t word;
    std::memcpy(&word, iBytes, sizeof word);
    return word;
  }

  // From the first and the last eight bytes and the length: enough to spread the names of one
  // tag, which are then compared whole.
  static uint32_t Hash(std::string_view iName, size_t iRoom) {
    const char* name = iName.data();
    const size_t size = iName.size();
    uint64_t head = 0;
    uint64_t tail = 0;
    if (size >= 8) {
      head = Load8(name);
      tail = Load8(name + size - 8);
    } else if (std::endian::native == std::endian::little && iRoom >= 8) {
      // The bytes past the name fall in the high end of the word and are masked off.
      head = Load8(name) & ((uint64_t{1} << (8 * size)) - 1);
    } else {
      for (size_t i = 0; i < size; ++i)
        head = (head << 8) | static_cast<unsigned char>(name[i]);
    }
    const uint64_t h = ((head * 0x9E3779B97F4A7C15ull) ^ tail ^ size) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<uint32_t>(h >> 32);
  }

  bool Place(std::string_view iName, uint32_t iHash) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = iHash & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.generation != generation_) {
        s = Slot{generation_, iHash, iName};
        return true;
      }
      if (s.hash == iHash && s.name == iName)
        return false;
    }
  }

  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const uint32_t current = generation_;
    generation_ = 1;
    for (const Slot& s : old) {
      if (s.generation == current)
        Place(s.name, s.hash);
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
  uint32_t generation_ = 1;
};

class WellFormednessScan {
 public:
  WellFormednessScan(const char* iText, size_t iSize)
      : begin_(reinterpret_cast<const unsigned char*>(iText)), p_(begin_), end_(begin_ + iSize) {}

  // A scan of the bytes from iFrom to iTo only, which begin with a start tag of a child of the
  // document element (offsets and faults still counted from the text's beginning).
  WellFormednessScan(const char* iText, size_t iFrom, size_t iTo)
      : begin_(reinterpret_cast<const unsigned char*>(iText)),
        p_(begin_ + iFrom),
        end_(begin_ + iTo),
        depth_(1),
        rootSeen_(true) {}

  // False, with the fault, when the text is not well-formed in one of the ways checked here.
  bool Run() {
    if (Starts("\xEF\xBB\xBF"))
      p_ += 3;  // the byte order mark
    for (;;) {
      if (depth_ == 0) {
        SkipSpaces();
        if (p_ == end_)
          return true;
        if (*p_ != '<') {
          if ((*p_ < 0x20 || *p_ >= 0x80) && !Character())
            return false;
          return Fail(p_, kTextOutsideRoot);
        }
      } else {
        if (!SkipTo<'<', '&'>())
          return false;
        if (p_ == end_)
          return true;  // an element left open: the library says which
        if (*p_ == '&') {
          if (!Reference())
            return false;
          continue;
        }
      }
      if (!Markup())
        return false;
    }
  }

  const ScanFault& Fault() const { return fault_; }

  // After a run that accepted the text: the depth of the elements left open at its end (1 for
  // the document element alone), and where the document element's start tag lies (its length
  // 0 when it closes itself or none was read).
  size_t Depth() const { return depth_; }
  size_t RootTagOffset() const { return rootOpen_; }
  size_t RootTagLength() const { return rootLength_; }

 private:
  bool Fail(const unsigned char* iAt, const char* iMessage, bool iSyntax = false) {
    fault_.offset = static_cast<size_t>(iAt - begin_);
    fault_.message = iMessage;
    fault_.syntax = iSyntax;
    return false;
  }
  bool Lost(const char* iMessage) { return Fail(p_, iMessage, true); }

  bool Starts(const char* iWord) const {
    const size_t length = std::strlen(iWord);
    return static_cast<size_t>(end_ - p_) >= length && std::memcmp(p_, iWord, length) == 0;
  }

  // Moves to the next of kStops, or to the end, checking every character on the way.
  template <char... kStops>
  bool SkipTo() {
    for (;;) {
      p_ = FindCandidate<0x20, kStops...>(p_, end_);
      if (p_ == end_)
        return true;
      const unsigned char c = *p_;
      if (((c == static_cast<unsigned char>(kStops)) || ...))
        return true;
      if (IsSpace(c))
        ++p_;
      else if (!Character())
        return false;
    }
  }

  // Skips white space; says whether there was any.
  bool SkipSpaces() {
    const unsigned char* from = p_;
    while (p_ < end_ && IsSpace(*p_))
      ++p_;
    return p_ != from;
  }

  // The character at p_, a byte below 0x20 that is no white space or one from 0x80 up: a control
  // character XML forbids, or the first byte of a UTF-8 sequence, which must be well-formed and
  // stand for a character XML allows.
  bool Character() {
    const unsigned char lead = *p_;
    if (lead < 0x80)
      return Fail(p_, kForbiddenCharacter);
    size_t more = 0;
    uint32_t code = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      code = lead & 0x0Fu;
      low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
      high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      code = lead & 0x07u;
      low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong form
      high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    } else {
      return Fail(p_, kInvalidUtf8);
    }
    if (static_cast<size_t>(end_ - p_) <= more)
      return Fail(p_, kInvalidUtf8);
    for (size_t i = 1; i <= more; ++i) {
      const unsigned char next = p_[i];
      if (next < low || next > high)
        return Fail(p_, kInvalidUtf8);
      code = (code << 6) | (next & 0x3Fu);
      low = 0x80;
      high = 0xBF;
    }
    if (!IsXmlChar(code))
      return Fail(p_, kForbiddenCharacter);
    p_ += more + 1;
    return true;
  }

  // A reference at p_ ('&') in text or an attribute value: a name and ';' (an entity reference,
  // which the library keeps as written), or a character reference, which must be complete and
  // name a character XML allows. The value of a character reference is held at 0x110000 once it
  // passes the last character, so that no number of digits wraps it round to an allowed one.
  bool Reference() {
    const unsigned char* at = p_;
    ++p_;
    if (p_ == end_ || *p_ != '#')
      return EntityReference(at);
    ++p_;
    const bool hex = p_ < end_ && *p_ == 'x';
    if (hex)
      ++p_;
    uint32_t code = 0;
    size_t digits = 0;
    for (; p_ < end_; ++p_, ++digits) {
      const unsigned char c = *p_;
      uint32_t digit = 0;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (hex && c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        break;
      code = std::min<uint32_t>(code * (hex ? 16 : 10) + digit, 0x110000);
    }
    if (digits == 0 || p_ == end_ || *p_ != ';')
      return Fail(at, kInvalidCharacterReference);
    ++p_;
    if (!IsXmlChar(code))
      return Fail(at, kForbiddenCharacterReference);
    return true;
  }

  // The name of an entity reference from p_ on, and its ';'. Characters from U+0080 on are
  // taken as name characters, as the library takes them.
  bool EntityReference(const unsigned char* iAt) {
    const unsigned char* name = p_;
    while (p_ < end_) {
      const unsigned char c = *p_;
      if (c >= 0x80) {
        if (!Character())
          return false;
        continue;
      }
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
      const bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
      if (!letter && !(more && p_ != name))
        break;
      ++p_;
    }
    if (p_ == name || p_ == end_ || *p_ != ';')
      return Fail(iAt, kInvalidEntityReference);
    ++p_;
    return true;
  }

  // Markup at p_ ('<').
  bool Markup() {
    const unsigned char* open = p_;
    // Start tags are by far the most markup there is, and the only kind that follows '<' with
    // none of '/', '?' and '!'.
    if (end_ - p_ >= 2 && p_[1] != '/' && p_[1] != '?' && p_[1] != '!')
      return StartTag();
    if (Starts("</"))
      return EndTag();
    if (Starts("<?")) {
      p_ += 2;
      return SkipPast<'?'>("?>", open, "Error parsing document declaration/processing instruction");
    }
    if (Starts("<!--")) {
      p_ += 4;
      return SkipPast<'-'>("-->", open, "Error parsing comment");
    }
    if (Starts("<![CDATA[")) {
      if (depth_ == 0)
        return Fail(p_, kTextOutsideRoot);
      p_ += 9;
      return SkipPast<']'>("]]>", open, "Error parsing CDATA section");
    }
    if (Starts("<!DOCTYPE"))
      return Doctype();
    if (Starts("<!"))
      return Lost("Could not determine tag type");
    return StartTag();
  }

  // Moves past the next iEnd, whose first byte is kFirst; without one, the construct that
  // began at iOpen is unfinished.
  template <char kFirst>
  bool SkipPast(const char* iEnd, const unsigned char* iOpen, const char* iUnclosed) {
    for (;;) {
      if (!SkipTo<kFirst>())
        return false;
      if (p_ == end_)
        return Fail(iOpen, iUnclosed, true);
      if (Starts(iEnd)) {
        p_ += std::strlen(iEnd);
        return true;
      }
      ++p_;
    }
  }

  // The document type declaration is skipped unread; only where it ends matters: at the '>'
  // outside literals, comments and processing instructions, and outside the internal subset.
  // The library takes some declarations that never end so (an internal subset left open, say)
  // and reads on; they are refused at their start.
  bool Doctype() {
    static const char kUnclosed[] = "Error parsing document type declaration";
    if (depth_ > 0)
      return Lost(kUnclosed);
    if (rootSeen_ || doctypeSeen_)
      return Fail(p_, kMisplacedDoctype);
    doctypeSeen_ = true;
    const unsigned char* open = p_;
    p_ += 9;
    int subset = 0;
    for (;;) {
      if (!SkipTo<'"', '\'', '[', ']', '<', '>'>())
        return false;
      if (p_ == end_)
        return Fail(open, kUnclosed, true);
      const unsigned char c = *p_;
      if (c == '"' || c == '\'') {
        ++p_;
        if (!(c == '"' ? SkipTo<'"'>() : SkipTo<'\''>()))
          return false;
        if (p_ == end_)
          return Fail(open, kUnclosed, true);
        ++p_;
      } else if (Starts("<!--")) {
        p_ += 4;
        if (!SkipPast<'-'>("-->", open, kUnclosed))
          return false;
      } else if (Starts("<?")) {
        p_ += 2;
        if (!SkipPast<'?'>("?>", open, kUnclosed))
          return false;
      } else {
        ++p_;
        if (c == '[')
          ++subset;
        else if (c == ']' && subset > 0)
          --subset;
        else if (c == '>' && subset == 0)
          return true;
      }
    }
  }

  // A name inside a tag, checked character by character; empty when none starts at p_. It ends
  // at white space or at what may follow a name in a tag; any other character that a name cannot
  // hold is left to the library, which refuses it.
  bool Name(std::string_view& oName) {
    const unsigned char* from = p_;
    for (;;) {
      p_ = FindCandidate<0x21, '/', '>', '='>(p_, end_);
      if (p_ == end_)
        break;
      const unsigned char c = *p_;
      if (c >= 0x80) {
        if (!Character())
          return false;
        continue;
      }
      if (c < 0x20 && !IsSpace(c))
        return Character();  // a control character: refused
      break;
    }
    oName = std::string_view(reinterpret_cast<const char*>(from), static_cast<size_t>(p_ - from));
    return true;
  }

  bool StartTag() {
    static const char kBadTag[] = "Error parsing start element tag";
    const unsigned char* open = p_;
    switch (StartTagOfTheLastShape()) {
      case Shape::Fault:
        return false;
      case Shape::Same:
        return true;
      case Shape::Other:
        break;
    }
    ++p_;
    std::string_view name;
    if (!Name(name))
      return false;
    if (name.empty())
      return Lost("Could not determine tag type");
    if (depth_ == 0 && rootSeen_)
      return Fail(open, kMoreThanOneRoot);
    rootSeen_ = true;
    attributes_.Clear();
    // The shape of this tag is taken down as it is read, for the tags after it.
    shapeKnown_ = false;
    shape_.clear();
    const unsigned char* piece = open;
    for (;;) {
      const bool spaced = SkipSpaces();
      if (p_ == end_)
        return Lost(kBadTag);
      if (*p_ == '>') {
        ++p_;
        if (depth_ == 0) {
          rootOpen_ = static_cast<size_t>(open - begin_);
          rootLength_ = static_cast<size_t>(p_ - open);
        }
        ++depth_;
        return KeepShape(piece, true);
      }
      if (*p_ == '/') {
        if (end_ - p_ < 2 || p_[1] != '>')
          return Lost(kBadTag);
        p_ += 2;
        return KeepShape(piece, false);
      }
      // Attributes are set apart by white space.
      if (!spaced)
        return Lost(kBadTag);
      const unsigned char* at = p_;
      if (!Name(name))
        return false;
      if (name.empty())
        return Lost(kBadTag);
      if (!attributes_.Insert(name, static_cast<size_t>(end_ - at)))
        return Fail(at, kDuplicateAttribute);
      SkipSpaces();
      if (p_ == end_ || *p_ != '=')
        return Lost(kBadAttribute);
      ++p_;
      SkipSpaces();
      if (p_ == end_ || (*p_ != '"' && *p_ != '\''))
        return Lost(kBadAttribute);
      const bool quote = *p_ == '"';
      ++p_;
      shape_.push_back(MakePiece(piece, p_));
      if (!Value(quote))
        return false;
      ++p_;
      piece = p_;
    }
  }

  // Where the value from p_ on closes, when its closing quote iQuote comes within the next
  // sixteen bytes and nothing before it needs a closer look (a reference, a '<', a byte from
  // 0x80 up or below 0x20); null otherwise. Most values are short numbers.
  const unsigned char* PlainValueEnd(unsigned char iQuote) const {
#if defined(__SSE2__)
    if (end_ - p_ < 16)
      return nullptr;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
    __m128i hit = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(iQuote))));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')));
    const int mask = _mm_movemask_epi8(hit);
    if (mask == 0)
      return nullptr;
    const unsigned char* first = p_ + __builtin_ctz(static_cast<unsigned int>(mask));
    return *first == iQuote ? first : nullptr;
#else
    (void)iQuote;
    return nullptr;
#endif
  }

  // The value of an attribute from p_, just past its opening quote (a double one when iDouble),
  // to its closing quote, where p_ is left.
  bool Value(bool iDouble) {
    for (;;) {
      if (!(iDouble ? SkipTo<'"', '&', '<'>() : SkipTo<'\'', '&', '<'>()))
        return false;
      if (p_ == end_)
        return Lost(kBadAttribute);
      if (*p_ == '<')
        return Fail(p_, kLessInAttribute);
      if (*p_ != '&')
        return true;
      if (!Reference())
        return false;
    }
  }

  // The start tag last read in full, as the pieces of its text around its attribute values: the
  // first from '<' to the first value's opening quote, then from each closing quote (left out)
  // to the next opening quote, the last to the tag's end. Files write element after element of
  // one shape, and a tag whose pieces are byte for byte those of the last one has its name,
  // attribute names, spacing and end, all found sound then: only its values are left to read.
  struct Piece {
    size_t offset;
    size_t length;
    // The piece's first sixteen bytes (zeros past its end) and a mask of those that are its own:
    // most pieces are compared in two words.
    uint64_t head[2];
    uint64_t mask[2];
  };

  Piece MakePiece(const unsigned char* iFrom, const unsigned char* iTo) const {
    Piece piece{
        static_cast<size_t>(iFrom - begin_), static_cast<size_t>(iTo - iFrom), {0, 0}, {0, 0}};
    unsigned char bytes[16] = {};
    unsigned char counts[16] = {};
    const size_t shown = std::min<size_t>(piece.length, sizeof bytes);
    std::memcpy(bytes, iFrom, shown);
    std::memset(counts, 0xFF, shown);
    std::memcpy(piece.head, bytes, sizeof bytes);
    std::memcpy(piece.mask, counts, sizeof counts);
    return piece;
  }

  // Whether the text at p_ starts with iPiece.
  bool StartsWithPiece(const Piece& iPiece) const {
    const size_t room = static_cast<size_t>(end_ - p_);
    if (room < iPiece.length)
      return false;
    if (room >= 16) {
      const uint64_t differ = ((Word(p_) ^ iPiece.head[0]) & iPiece.mask[0]) |
                              ((Word(p_ + 8) ^ iPiece.head[1]) & iPiece.mask[1]);
      if (differ != 0)
        return false;
      if (iPiece.length <= 16)
        return true;
    }
    return SameBytes(p_, begin_ + iPiece.offset, iPiece.length);
  }
  enum class Shape { Same, Other, Fault };

  bool KeepShape(const unsigned char* iPiece, bool iOpens) {
    shape_.push_back(MakePiece(iPiece, p_));
    shapeOpens_ = iOpens;
    shapeKnown_ = true;
    return true;
  }

  // The start tag at p_ read as one of the last shape (Same), or not of that shape, nothing
  // read (Other), or a fault in one of its values (Fault). Only the values are read, as the
  // full reading reads them, so that the fault found is the one the full reading finds.
  Shape StartTagOfTheLastShape() {
    // A second document element is left to the full reading, which refuses it.
    if (!shapeKnown_ || (depth_ == 0 && rootSeen_))
      return Shape::Other;
    const unsigned char* const open = p_;
    const size_t values = shape_.size() - 1;
    for (size_t i = 0;; ++i) {
      const Piece& piece = shape_[i];
      if (!StartsWithPiece(piece)) {
        p_ = open;
        return Shape::Other;
      }
      p_ += piece.length;
      if (i == values)
        break;
      const unsigned char quote = p_[-1];
      const unsigned char* closing = PlainValueEnd(quote);
      if (closing != nullptr)
        p_ = closing;
      else if (!Value(quote == '"'))
        return Shape::Fault;
      ++p_;
    }
    rootSeen_ = true;
    if (shapeOpens_)
      ++depth_;
    return Shape::Same;
  }

  bool EndTag() {
    if (depth_ == 0)
      return Lost("Start-end tags mismatch");
    p_ += 2;
    std::string_view name;
    if (!Name(name))
      return false;
    SkipSpaces();
    if (name.empty() || p_ == end_ || *p_ != '>')
      return Lost("Error parsing end element tag");
    ++p_;
    --depth_;
    return true;
  }

  const unsigned char* const begin_;
  const unsigned char* p_;
  const unsigned char* const end_;
  size_t depth_ = 0;
  bool rootSeen_ = false;
  bool doctypeSeen_ = false;
  AttributeNames attributes_;
  std::vector<Piece> shape_;
  bool shapeKnown_ = false;
  bool shapeOpens_ = false;  // the tag of the last shape ends with '>', not "/>"
  ScanFault fault_;
  size_t rootOpen_ = 0;
  size_t rootLength_ = 0;
};

// From this size on, a document is scanned on a thread of its own while the library parses it:
// the scan then costs no time beside the parse. A smaller one is not worth a thread.
constexpr size_t kScanBesideParseFrom = size_t{1} << 20;

// Runs the scan on a thread of its own while iParse runs on this one, and answers whether the
// text is well-formed. iShare(0) and iShare(1) are the two halves of work to be done before the
// parse starts, the second done on the scan's thread before it scans. Where no thread can be
// started, all of it runs here, one after the other, with the same result.
template <class Share, class Parse>
bool ScanBesideParse(WellFormednessScan& ioScan, Share&& iShare, Parse&& iParse) {
  bool wellFormed = false;
  std::atomic<bool> shared{false};
  std::thread scanner;
  try {
    scanner = std::thread([&] {
      iShare(1);
      shared.store(true, std::memory_order_release);
      shared.notify_one();
      wellFormed = ioScan.Run();
    });
  } catch (const std::system_error&) {
    iShare(0);
    iShare(1);
    iParse();
    return ioScan.Run();
  }
  try {
    iShare(0);
    shared.wait(false, std::memory_order_acquire);
    iParse();
  } catch (...) {
    scanner.join();
    throw;
  }
  scanner.join();
  return wellFormed;
}

// Whether the scanner's fault is the one to report: the library's refusal stands for markup the
// scanner could not follow, and otherwise the fault found first in the text is given.
bool ScanFaultFirst(bool iWellFormed, const ScanFault& iFault,
                    const pugi::xml_parse_result& iResult) {
  if (iWellFormed)
    return false;
  if (iResult)
    return true;
  return !iFault.syntax &&
         iFault.offset <= (iResult.offset < 0 ? 0 : static_cast<size_t>(iResult.offset));
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// A large document in pieces
// ---------------------------------------------------------------------------------------------

// From this size on a file is parsed in pieces on several threads, a piece to about every
// kPieceSize bytes and at most kMostPieces of them.
constexpr size_t kPiecesFrom = size_t{4} << 20;
constexpr size_t kPieceSize = size_t{1} << 20;
constexpr size_t kMostPieces = 16;

// The number of pieces a file of iSize bytes is parsed in; 1 for one parse. KELFEA_XML_PIECES
// set to a number from 1 up forces that number whatever the size (tests compare the pieces with
// one parse on documents of any size).
size_t PieceCount(size_t iSize) {
  if (const char* forced = std::getenv("KELFEA_XML_PIECES")) {
    size_t count = 0;
    const char* end = forced + std::strlen(forced);
    const auto [at, error] = std::from_chars(forced, end, count);
    if (error == std::errc() && at == end && count >= 1)
      return std::min<size_t>(count, 64);
  }
  if (iSize < kPiecesFrom)
    return 1;
  const size_t threads = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::min({threads, kMostPieces, iSize / kPieceSize});
}

// Where the next iEnd lies at or after iFrom, or iSize.
size_t FindFrom(const char* iText, size_t iSize, size_t iFrom, std::string_view iEnd) {
  if (iFrom >= iSize)
    return iSize;
  const void* at = ::memmem(iText + iFrom, iSize - iFrom, iEnd.data(), iEnd.size());
  return at == nullptr ? iSize : static_cast<size_t>(static_cast<const char*>(at) - iText);
}

bool IsTagNameEnd(char iChar) {
  return iChar == ' ' || iChar == '\t' || iChar == '\r' || iChar == '\n' || iChar == '>' ||
         iChar == '/';
}

// The cuts of a document into pieces, as far as they can be guessed from the text alone: the
// document element's start tag and the offsets of starts of its children near iCount - 1 even
// points. The scan of the whole text later tells whether the guess holds; false when the text
// gives no guess (no children, a document element that closes itself, markup not understood).
struct PieceCuts {
  size_t rootOffset = 0;
  size_t rootLength = 0;
  std::string_view rootName;
  std::vector<size_t> offsets;  // the starts of pieces 1 on
};

bool GuessCuts(const char* iText, size_t iSize, size_t iCount, PieceCuts& oCuts) {
  size_t p = 0;
  if (iSize >= 3 && std::memcmp(iText, "\xEF\xBB\xBF", 3) == 0)
    p = 3;
  const auto starts = [&](size_t iAt, std::string_view iWord) {
    return iSize - iAt >= iWord.size() && std::memcmp(iText + iAt, iWord.data(), iWord.size()) == 0;
  };
  // Up to the document element: declaration, comments, processing instructions, doctype.
  for (;;) {
    p = FindFrom(iText, iSize, p, "<");
    if (p == iSize)
      return false;
    if (starts(p, "<?")) {
      p = FindFrom(iText, iSize, p + 2, "?>") + 2;
    } else if (starts(p, "<!--")) {
      p = FindFrom(iText, iSize, p + 4, "-->") + 3;
    } else if (starts(p, "<!DOCTYPE")) {
      const size_t close = FindFrom(iText, iSize, p, ">");
      const size_t subset = FindFrom(iText, iSize, p, "[");
      p = subset < close ? FindFrom(iText, iSize, FindFrom(iText, iSize, subset, "]>"), ">") + 1
                         : close + 1;
    } else if (starts(p, "<!") || starts(p, "</")) {
      return false;
    } else {
      break;
    }
    if (p > iSize)
      return false;
  }
  // The document element's start tag, '>' inside its values passed over.
  const size_t open = p;
  size_t nameEnd = open + 1;
  while (nameEnd < iSize && !IsTagNameEnd(iText[nameEnd]))
    ++nameEnd;
  if (nameEnd == open + 1 || nameEnd >= iSize)
    return false;
  size_t q = nameEnd;
  while (q < iSize && iText[q] != '>') {
    if (iText[q] == '"' || iText[q] == '\'') {
      q = FindFrom(iText, iSize, q + 1, std::string_view(iText + q, 1));
      if (q == iSize)
        return false;
    }
    ++q;
  }
  if (q == iSize || iText[q - 1] == '/')
    return false;
  oCuts.rootOffset = open;
  oCuts.rootLength = q + 1 - open;
  oCuts.rootName = std::string_view(iText + open + 1, nameEnd - open - 1);
  // The first child: its start tag, with the line's indentation before it, is what the other
  // children's starts are looked for by.
  p = q + 1;
  for (;;) {
    p = FindFrom(iText, iSize, p, "<");
    if (p == iSize || starts(p, "</"))
      return false;
    if (starts(p, "<?")) {
      p = FindFrom(iText, iSize, p + 2, "?>");
    } else if (starts(p, "<!--")) {
      p = FindFrom(iText, iSize, p + 4, "-->");
    } else if (starts(p, "<![CDATA[")) {
      p = FindFrom(iText, iSize, p + 9, "]]>");
    } else if (starts(p, "<!")) {
      return false;
    } else {
      break;
    }
  }
  const size_t child = p;
  size_t childNameEnd = child + 1;
  while (childNameEnd < iSize && !IsTagNameEnd(iText[childNameEnd]))
    ++childNameEnd;
  size_t line = child;
  while (line > q + 1 && (iText[line - 1] == ' ' || iText[line - 1] == '\t'))
    --line;
  if (line > q + 1 && iText[line - 1] == '\n')
    --line;
  const std::string_view pattern(iText + line, childNameEnd - line);
  const size_t lead = child - line;  // bytes of the pattern before '<'
  size_t from = child + 1;
  for (size_t k = 1; k < iCount; ++k) {
    for (size_t at = std::max(from, iSize / iCount * k);;) {
      at = FindFrom(iText, iSize, at, pattern);
      if (at + pattern.size() >= iSize)
        return !oCuts.offsets.empty();
      if (IsTagNameEnd(iText[at + pattern.size()])) {
        oCuts.offsets.push_back(at + lead);
        from = at + lead + 1;
        break;
      }
      ++at;
    }
  }
  return !oCuts.offsets.empty();
}

// Parses the text read from a file, iSize bytes at iText, in iCount pieces on as many threads,
// each scanned and parsed on its own. Null, with ioData as it was, when the pieces cannot be used
// (the text gives no cuts, a cut is no start of a child of the document element, a piece is
// refused by the scan or the library, a thread cannot start, memory is short): the caller then
// reads the file as one document, which finds the fault. Otherwise the pieces are in ioData and the
// document element is returned.
const void* ParseInPieces(const char* iText, size_t iSize, size_t iCount,
                          KELMpeXMLDocumentData& ioData) {
  PieceCuts cuts;
  if (!GuessCuts(iText, iSize, iCount, cuts))
    return nullptr;
  const size_t count = cuts.offsets.size() + 1;
  std::vector<std::unique_ptr<KELMpeXMLDocumentData::Piece>> pieces;
  try {
    for (size_t k = 0; k < count; ++k)
      pieces.push_back(std::make_unique<KELMpeXMLDocumentData::Piece>());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  const std::string_view rootTag(iText + cuts.rootOffset, cuts.rootLength);
  std::atomic<bool> failed{false};
  auto parse = [&](size_t k) {
    try {
      const size_t from = k == 0 ? 0 : cuts.offsets[k - 1];
      const size_t to = k + 1 == count ? iSize : cuts.offsets[k];
      // The piece's own bytes are scanned as the whole text would be: the first up to where
      // the document element's start tag was guessed, each but the last ending with only the
      // document element open, so that the next begins with a start tag of one of its children.
      WellFormednessScan scan =
          k == 0 ? WellFormednessScan(iText, to) : WellFormednessScan(iText, from, to);
      if (!scan.Run() || (k + 1 != count && scan.Depth() != 1) ||
          (k == 0 &&
           (scan.RootTagOffset() != cuts.rootOffset || scan.RootTagLength() != cuts.rootLength))) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      const size_t before = k == 0 ? 0 : rootTag.size();
      const size_t after = k + 1 == count ? 0 : cuts.rootName.size() + 3;
      const size_t size = before + (to - from) + after;
      KELMpeXMLDocumentData::Piece& piece = *pieces[k];
      piece.text = NewTextBuffer(size);
      char* out = piece.text.get();
      std::memcpy(out, rootTag.data(), before);
      std::memcpy(out + before, iText + from, to - from);
      if (after != 0) {
        char* close = out + before + (to - from);
        close[0] = '<';
        close[1] = '/';
        std::memcpy(close + 2, cuts.rootName.data(), cuts.rootName.size());
        close[after - 1] = '>';
      }
      if (!piece.document.load_buffer_inplace(out, size, kParseOptions, pugi::encoding_utf8) ||
          !piece.document.document_element())
        failed.store(true, std::memory_order_relaxed);
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> threads;
  try {
    threads.reserve(count);
    for (size_t k = 0; k < count; ++k)
      threads.emplace_back(parse, k);
  } catch (...) {
    failed.store(true, std::memory_order_relaxed);
  }
  for (std::thread& thread : threads)
    thread.join();
  if (failed.load(std::memory_order_relaxed))
    return nullptr;
  std::vector<const void*> roots;
  try {
    roots.reserve(count);
    for (const auto& piece : pieces)
      roots.push_back(RecordOf(piece->document.document_element()));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  ioData.pieces = std::move(pieces);
  ioData.roots = std::move(roots);
  return ioData.roots[0];
}

// ---------------------------------------------------------------------------------------------
// Node handle
// ---------------------------------------------------------------------------------------------

ZUMUnicodeString ZUMIDOMNode_var::GetNodeName() const {
  if (node_ == nullptr)
    return ZUMUnicodeString("");
  return ZUMUnicodeString(NodeOf(node_).name());
}

ZUMIDOMNode_var ZUMIDOMNode_var::GetFirstChildElement() const {
  if (node_ == nullptr)
    return ZUMIDOMNode_var();
  for (pugi::xml_node child = NodeOf(node_).first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element)
      return ZUMIDOMNode_var(document_, RecordOf(child));
  }
  // The document element of a document in pieces: its children may start in a later piece.
  if (document_->roots.size() > 1 && node_ == document_->roots[0]) {
    if (const void* next = document_->FirstChildAfter(node_))
      return ZUMIDOMNode_var(document_, next);
  }
  return ZUMIDOMNode_var();
}

ZUMIDOMNode_var ZUMIDOMNode_var::GetNextSiblingElement() const {
  if (node_ == nullptr)
    return ZUMIDOMNode_var();
  const pugi::xml_node node = NodeOf(node_);
  for (pugi::xml_node next = node.next_sibling(); next; next = next.next_sibling()) {
    if (next.type() == pugi::node_element)
      return ZUMIDOMNode_var(document_, RecordOf(next));
  }
  // The last child of the document element in one piece of a document: the run goes on in the
  // next piece that has children.
  if (document_->roots.size() > 1) {
    if (const void* next = document_->FirstChildAfter(RecordOf(node.parent())))
      return ZUMIDOMNode_var(document_, next);
  }
  return ZUMIDOMNode_var();
}

// ---------------------------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------------------------

HRESULT KELMpeXMLParser::LoadBuffer(const void* iData, size_t iSize, ZUMIDOMNode_var& oRoot,
                                    KELMpeXMLError* oError) {
  oRoot = ZUMIDOMNode_var();
  if (iData == nullptr && iSize != 0) {
    SetError(oError, "no data");
    return E_INVALIDARG;
  }
  static const char kEmpty[] = "";
  const char* text = iData == nullptr ? kEmpty : static_cast<const char*>(iData);

  // The library parses a copy of its own, so the scan may read the text at the same time.
  WellFormednessScan scan(text, iSize);
  auto data = std::make_shared<KELMpeXMLDocumentData>();
  pugi::xml_parse_result result;
  auto parse = [&] {
    result = data->document.load_buffer(text, iSize, kParseOptions, pugi::encoding_utf8);
  };
  bool wellFormed = false;
  if (iSize >= kScanBesideParseFrom) {
    wellFormed = ScanBesideParse(
        scan, [](int) {}, parse);
  } else {
    wellFormed = scan.Run();
    parse();
  }
  if (!result || !wellFormed) {
    if (oError != nullptr) {
      if (ScanFaultFirst(wellFormed, scan.Fault(), result)) {
        oError->message = scan.Fault().message;
        Locate(text, iSize, scan.Fault().offset, *oError);
      } else {
        oError->message = result.description();
        Locate(text, iSize, result.offset < 0 ? 0 : static_cast<size_t>(result.offset), *oError);
      }
    }
    return E_FAIL;
  }
  pugi::xml_node root = data->document.document_element();
  if (!root) {
    // Not reached with the options above (the parser refuses a document without an element),
    // kept so that a change of options cannot hand out an empty root.
    if (oError != nullptr) {
      oError->message = "No document element found";
      Locate(text, iSize, iSize, *oError);
    }
    return E_FAIL;
  }
  oRoot = ZUMIDOMNode_var(std::shared_ptr<const KELMpeXMLDocumentData>(data), RecordOf(root));
  return S_OK;
}

namespace {
using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr OpenForReading(const char* iPath, KELMpeXMLError* oError) {
  FilePtr file(std::fopen(iPath, "rb"), &std::fclose);
  if (!file) {
    const std::string message = std::string("cannot open: ") + std::strerror(errno);
    SetError(oError, message.c_str());
  }
  return file;
}

bool ReadRest(std::FILE* iFile, std::string& ioContent, KELMpeXMLError* oError) {
  char chunk[1 << 16];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, iFile)) > 0)
    ioContent.append(chunk, got);
  if (std::ferror(iFile)) {
    const std::string message = std::string("cannot read: ") + std::strerror(errno);
    SetError(oError, message.c_str());
    return false;
  }
  return true;
}
}  // namespace

HRESULT KELMpeXMLParser::LoadFile(const char* iPath, ZUMIDOMNode_var& oRoot,
                                  KELMpeXMLError* oError) {
  oRoot = ZUMIDOMNode_var();
  if (iPath == nullptr) {
    SetError(oError, "no file name");
    return E_INVALIDARG;
  }
  FilePtr file = OpenForReading(iPath, oError);
  if (!file)
    return E_FAIL;

  // A regular file is read into one buffer of its size and parsed where it lies, as large
  // connection files are; anything else (a pipe, a device) is read to its end and copied.
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::string content;
    if (!ReadRest(file.get(), content, oError))
      return E_FAIL;
    return LoadBuffer(content.data(), content.size(), oRoot, oError);
  }
  const size_t size = static_cast<size_t>(info.st_size);
  auto data = std::make_shared<KELMpeXMLDocumentData>();
  data->text = NewTextBuffer(size);
  const size_t got = std::fread(data->text.get(), 1, size, file.get());
  if (got != size || std::ferror(file.get())) {
    // The file changed under us or cannot be read: read what there is.
    std::string content(data->text.get(), got);
    if (!ReadRest(file.get(), content, oError))
      return E_FAIL;
    return LoadBuffer(content.data(), content.size(), oRoot, oError);
  }
  if (const size_t pieces = PieceCount(size); pieces > 1) {
    // A large file in pieces, the text read left as it is for the scan. Whatever stands in the
    // way, the file is read as one document below, which gives its fault.
    auto inPieces = std::make_shared<KELMpeXMLDocumentData>();
    if (const void* root = ParseInPieces(data->text.get(), size, pieces, *inPieces)) {
      oRoot = ZUMIDOMNode_var(std::shared_ptr<const KELMpeXMLDocumentData>(inPieces), root);
      return S_OK;
    }
  }
  if (size >= kScanBesideParseFrom) {
    // A large file: the library parses a copy in place while the scan reads the text as it was
    // read, on a thread of its own. The text read stays as it is, so both faults are placed in
    // it.
    const TextBuffer read = std::move(data->text);
    data->text = NewTextBuffer(size);
    WellFormednessScan scan(read.get(), size);
    pugi::xml_parse_result result;
    // The copy is made in two halves, one on each thread, the memory it goes to being new.
    const size_t half = size / 2;
    auto copy = [&](int iHalf) {
      const size_t from = iHalf == 0 ? 0 : half;
      std::memcpy(data->text.get() + from, read.get() + from, iHalf == 0 ? half : size - half);
    };
    const bool wellFormed = ScanBesideParse(scan, copy, [&] {
      result = data->document.load_buffer_inplace(data->text.get(), size, kParseOptions,
                                                  pugi::encoding_utf8);
    });
    if (!result || !wellFormed) {
      if (oError != nullptr) {
        const bool scanFault = ScanFaultFirst(wellFormed, scan.Fault(), result);
        oError->message = scanFault ? scan.Fault().message : result.description();
        Locate(read.get(), size,
               scanFault ? scan.Fault().offset
                         : (result.offset < 0 ? 0 : static_cast<size_t>(result.offset)),
               *oError);
      }
      return E_FAIL;
    }
  } else {
    // The scan reads the text as it is in the file, so its fault is placed before parsing in
    // place changes the text.
    WellFormednessScan scan(data->text.get(), size);
    const bool wellFormed = scan.Run();
    KELMpeXMLError scanError;
    if (!wellFormed && oError != nullptr) {
      scanError.message = scan.Fault().message;
      Locate(data->text.get(), size, scan.Fault().offset, scanError);
    }
    const pugi::xml_parse_result result = data->document.load_buffer_inplace(
        data->text.get(), size, kParseOptions, pugi::encoding_utf8);
    if (!result || !wellFormed) {
      if (oError != nullptr && ScanFaultFirst(wellFormed, scan.Fault(), result)) {
        *oError = scanError;
      } else if (oError != nullptr) {
        // Parsing in place changed the text; the position is counted in the file as it is.
        oError->message = result.description();
        std::string original;
        std::rewind(file.get());
        ReadRest(file.get(), original, nullptr);
        Locate(original.data(), original.size(),
               result.offset < 0 ? 0 : static_cast<size_t>(result.offset), *oError);
      }
      return E_FAIL;
    }
  }
  pugi::xml_node root = data->document.document_element();
  if (!root) {
    SetError(oError, "No document element found");
    return E_FAIL;
  }
  oRoot = ZUMIDOMNode_var(std::shared_ptr<const KELMpeXMLDocumentData>(data), RecordOf(root));
  return S_OK;
}

size_t KELMpeXMLParser::PieceCountForTests(const ZUMIDOMNode_var& iNode) {
  if (!iNode)
    return 0;
  return std::max<size_t>(1, iNode.document_->pieces.size());
}

// ---------------------------------------------------------------------------------------------
// Attribute readers
// ---------------------------------------------------------------------------------------------

// A loaded document never has two attributes of one name on an element (the scan refuses them),
// so the first found is the one. The search starts at the attribute after the one found last
// through the same handle and goes round: an element read attribute by attribute in the order of
// its text costs one comparison per attribute, one read in any other order at most a walk of its
// list.
const char* KELMpeXMLParser::AttributeText(const ZUMIDOMNode_var& iNode, const char* iName) {
  if (iName == nullptr)
    iName = "";
  const void* const start = iNode.LastAttribute();
  const void* a = start != nullptr ? start : FirstAttribute(iNode.node_);
  bool wrapped = start == nullptr;
  for (;;) {
    if (a == nullptr) {
      if (wrapped)
        return nullptr;
      wrapped = true;
      a = FirstAttribute(iNode.node_);
      continue;
    }
    if (wrapped && a == start)
      return nullptr;
    const pugi::xml_attribute attribute = AttributeOf(a);
    if (std::strcmp(attribute.name(), iName) == 0) {
      iNode.SetLastAttribute(RecordOf(attribute.next_attribute()));
      return attribute.value();
    }
    a = RecordOf(attribute.next_attribute());
  }
}

HRESULT KELMpeXMLParser::GetNodeStringAttrValue(const ZUMIDOMNode_var& iNode, const char* iName,
                                                ZUMUnicodeString& oValue) {
  if (!iNode)
    return E_INVALIDARG;
  const char* text = AttributeText(iNode, iName);
  if (text == nullptr)
    return E_FAIL;
  oValue = text;
  return S_OK;
}

HRESULT KELMpeXMLParser::GetNodeBooleanAttrValue(const ZUMIDOMNode_var& iNode, const char* iName,
                                                 unsigned char& oValue) {
  if (!iNode)
    return E_INVALIDARG;
  const char* text = AttributeText(iNode, iName);
  if (text == nullptr)
    return E_FAIL;
  return ReadBooleanText(text, oValue);
}

HRESULT KELMpeXMLParser::GetNodeDoubleAttrValue(const ZUMIDOMNode_var& iNode, const char* iName,
                                                double& oValue, const char* iFormat) {
  if (!iNode || !IsDoubleFormat(iFormat))
    return E_INVALIDARG;
  const char* text = AttributeText(iNode, iName);
  if (text == nullptr)
    return E_FAIL;
  return ReadDoubleText(text, oValue);
}

HRESULT KELMpeXMLParser::GetNodeAttrTexts(const ZUMIDOMNode_var& iNode, const char* const* iNames,
                                          size_t iCount, const char** oTexts) {
  if (iCount != 0 && (iNames == nullptr || oTexts == nullptr))
    return E_INVALIDARG;
  for (size_t i = 0; i < iCount; ++i)
    oTexts[i] = nullptr;
  if (!iNode)
    return E_INVALIDARG;
  // The element's attributes in their order, each matched first with the name after the one
  // matched last, as a caller asks for them in the order files write them.
  size_t next = 0;
  size_t left = iCount;
  for (const void* a = FirstAttribute(iNode.node_); a != nullptr && left != 0;) {
    const pugi::xml_attribute attribute = AttributeOf(a);
    const char* const name = attribute.name();
    size_t match = iCount;
    if (next < iCount && oTexts[next] == nullptr && iNames[next] != nullptr &&
        std::strcmp(name, iNames[next]) == 0) {
      match = next;
    } else {
      for (size_t i = 0; i < iCount; ++i) {
        if (oTexts[i] == nullptr && iNames[i] != nullptr && std::strcmp(name, iNames[i]) == 0) {
          match = i;
          break;
        }
      }
    }
    if (match != iCount) {
      oTexts[match] = attribute.value();
      next = match + 1;
      --left;
    }
    a = RecordOf(attribute.next_attribute());
  }
  // A name asked for twice gets the same text both times.
  for (size_t i = 0; i < iCount && left != 0; ++i) {
    if (oTexts[i] != nullptr || iNames[i] == nullptr)
      continue;
    for (size_t j = 0; j < iCount; ++j) {
      if (oTexts[j] != nullptr && std::strcmp(iNames[i], iNames[j]) == 0) {
        oTexts[i] = oTexts[j];
        break;
      }
    }
  }
  return S_OK;
}

HRESULT KELMpeXMLParser::ReadBooleanText(const char* iText, unsigned char& oValue) {
  if (iText == nullptr)
    return E_INVALIDARG;
  const std::string_view value(iText);
  if (value == "1" || EqualsIgnoringCase(value, "true")) {
    oValue = 1;
    return S_OK;
  }
  if (value == "0" || EqualsIgnoringCase(value, "false")) {
    oValue = 0;
    return S_OK;
  }
  return E_FAIL;
}

HRESULT KELMpeXMLParser::ReadDoubleText(const char* iText, double& oValue) {
  if (iText == nullptr)
    return E_INVALIDARG;
  return ParseDouble(iText, oValue) ? S_OK : E_FAIL;
}

HRESULT KELMpeXMLParser::GetNodeStringAttrValue(const ZUMIDOMNode_var& iNode,
                                                const ZUMUnicodeString& iName,
                                                ZUMUnicodeString& oValue) {
  return GetNodeStringAttrValue(iNode, iName.CastToCharPtr(), oValue);
}

HRESULT KELMpeXMLParser::GetNodeBooleanAttrValue(const ZUMIDOMNode_var& iNode,
                                                 const ZUMUnicodeString& iName,
                                                 unsigned char& oValue) {
  return GetNodeBooleanAttrValue(iNode, iName.CastToCharPtr(), oValue);
}

HRESULT KELMpeXMLParser::GetNodeDoubleAttrValue(const ZUMIDOMNode_var& iNode,
                                                const ZUMUnicodeString& iName, double& oValue,
                                                const char* iFormat) {
  return GetNodeDoubleAttrValue(iNode, iName.CastToCharPtr(), oValue, iFormat);
}
