// The well-formedness scan.
//
// The XML library builds its tree without refusing everything XML forbids: it keeps a second
// document element beside the first, lets the first of two attributes of one name win, turns
// "&#0;" into a byte that cuts a value short and copies bytes that are no characters into the
// values. One pass over the text, made before the library parses it, refuses those. It follows
// the markup only as far as it needs to tell text and attribute values (where references count)
// from comments, CDATA sections, processing instructions and the document type declaration
// (where they do not); the structure the library already checks is left to the library.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KELMpeXMLStages.h"

namespace KELMpeXMLStages {

namespace {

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

}  // namespace

class WellFormednessScanner {
 public:
  WellFormednessScanner(const char* iText, size_t iSize)
      : begin_(reinterpret_cast<const unsigned char*>(iText)), p_(begin_), end_(begin_ + iSize) {}

  WellFormednessScanner(const char* iText, size_t iFrom, size_t iTo)
      : begin_(reinterpret_cast<const unsigned char*>(iText)),
        p_(begin_ + iFrom),
        end_(begin_ + iTo),
        depth_(1),
        rootSeen_(true) {}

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

WellFormednessScan::WellFormednessScan(const char* iText, size_t iSize)
    : scanner_(std::make_unique<WellFormednessScanner>(iText, iSize)) {}

WellFormednessScan::WellFormednessScan(const char* iText, size_t iFrom, size_t iTo)
    : scanner_(std::make_unique<WellFormednessScanner>(iText, iFrom, iTo)) {}

WellFormednessScan::WellFormednessScan(WellFormednessScan&&) noexcept = default;
WellFormednessScan::~WellFormednessScan() = default;

bool WellFormednessScan::Run() {
  return scanner_->Run();
}

const ScanFault& WellFormednessScan::Fault() const {
  return scanner_->Fault();
}

size_t WellFormednessScan::Depth() const {
  return scanner_->Depth();
}

size_t WellFormednessScan::RootTagOffset() const {
  return scanner_->RootTagOffset();
}

size_t WellFormednessScan::RootTagLength() const {
  return scanner_->RootTagLength();
}

}  // namespace KELMpeXMLStages
