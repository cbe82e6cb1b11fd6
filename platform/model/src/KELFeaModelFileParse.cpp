// Model files, first stage: the JSON text to a document.

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KELFeaModelFileDocument.h"
#include "KELFeaModelFileStages.h"

namespace KELFeaModelFileStages {

namespace {

// ---------------------------------------------------------------------------------------------
// Parsing: JSON text to a document, refusing duplicate keys and runaway nesting on the way.

// Takes the parser's events into a document. It follows the parser through the document as a
// callback of the parser would be called (the same depths, in the same order), so that a
// duplicate key or a nesting too deep is named by its pointer.
class Loader {
 public:
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit Loader(Document& oDocument) : doc_(oDocument) {}

  // Whether a number was read that may be out of range, as FirstNumberOutOfRange sees one.
  bool Suspicious() const { return suspicious_; }

  bool null() {
    Scalar(Document::Type::Null, {});
    return true;
  }
  bool boolean(bool iValue) {
    Document::Node node{};
    node.value.boolean = iValue;
    Scalar(Document::Type::Boolean, node);
    return true;
  }
  bool number_integer(int64_t iValue) {
    Document::Node node{};
    node.value.integer = iValue;
    Scalar(Document::Type::Integer, node);
    return true;
  }
  bool number_unsigned(uint64_t iValue) {
    Document::Node node{};
    node.value.natural = iValue;
    Scalar(Document::Type::Unsigned, node);
    return true;
  }
  bool number_float(double iValue, std::string_view iToken) {
    // The scan's own test, so that it runs only when it finds something.
    if (!suspicious_ &&
        (iToken.size() > kAlwaysInRange || iToken.find_first_of("eE") != std::string_view::npos)) {
      double value = 0.0;
      suspicious_ = std::from_chars(iToken.data(), iToken.data() + iToken.size(), value).ec ==
                    std::errc::result_out_of_range;
    }
    Document::Node node{};
    node.value.real = iValue;
    Scalar(Document::Type::Float, node);
    return true;
  }
  bool string(string_t& iValue) { return String(iValue); }
  bool String(std::string_view iValue) {
    Document::Node node{};
    node.value.text = doc_.StoreText(iValue);
    Scalar(Document::Type::String, node);
    return true;
  }
  bool binary(binary_t&) { return true; }  // JSON text has none

  bool start_object(size_t) { return Open(false); }
  bool start_array(size_t) { return Open(true); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(string_t& iKey) { return Key(iKey); }
  bool Key(std::string_view iKey) {
    Depth(frames_.size());
    Frame& top = frames_.back();
    // Two keys are the same text exactly when they are held at the same place.
    const char* key = doc_.StoreKey(iKey);
    if (iKey == "id")
      doc_.CountId();
    top.key = Document::TextOf(key);
    const size_t begin = top.firstKey;
    const size_t count = seen_.size() - begin;
    bool duplicate = false;
    if (top.index) {
      duplicate = !top.index->insert(key).second;
    } else {
      for (size_t i = begin; i < seen_.size() && !duplicate; ++i)
        duplicate = seen_[i] == key;
      // A large object gets an index of its keys, so that hostile input stays linear.
      if (!duplicate && count >= kScannedKeys) {
        top.index =
            std::make_unique<std::unordered_set<const char*>>(seen_.begin() + begin, seen_.end());
        top.index->insert(key);
      }
    }
    if (duplicate)
      Fail(Path(), "duplicate key " + Quote(top.key));
    if (!top.index)
      seen_.push_back(key);
    ++top.members;
    Document::Node node{};
    node.value.text = key;
    node.type = Document::Type::String;
    doc_.Add(node);
    return true;
  }

  template <class Exception>
  bool parse_error(size_t, const std::string&, const Exception& iError) {
    throw iError;
  }

 private:
  // Without an exponent a number needs more digits than this to leave the range of a double.
  static constexpr size_t kAlwaysInRange = 300;
  static constexpr size_t kScannedKeys = 16;

  struct Frame {
    bool array;
    size_t count;
    std::string_view key;
    uint32_t node;
    size_t members;
    size_t firstKey;
    std::unique_ptr<std::unordered_set<const char*>> index;
  };

  void Depth(size_t iDepth) const {
    if (iDepth > static_cast<size_t>(kMaxDepth))
      Fail(Path(), "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  void Element() {
    if (!frames_.empty() && frames_.back().array)
      ++frames_.back().count;
  }
  void Scalar(Document::Type iType, Document::Node iNode) {
    Depth(frames_.size());
    Element();
    iNode.type = iType;
    doc_.Add(iNode);
  }
  bool Open(bool iArray) {
    Depth(frames_.size());
    Element();
    Document::Node node{};
    node.type = iArray ? Document::Type::Array : Document::Type::Object;
    frames_.push_back(Frame{iArray, 0, {}, doc_.Add(node), 0, seen_.size(), nullptr});
    return true;
  }
  bool Close() {
    Depth(frames_.size() - 1);
    const Frame& top = frames_.back();
    doc_.Close(top.node, top.array ? top.count : top.members);
    seen_.resize(frames_.back().firstKey);
    frames_.pop_back();
    return true;
  }
  Pointer Path() const {
    Pointer p;
    for (const Frame& f : frames_)
      p = f.array ? p / (f.count > 0 ? f.count - 1 : 0) : p / std::string(f.key);
    return p;
  }

  Document& doc_;
  std::vector<Frame> frames_;
  // The keys of the open objects that hold few, one object after the other.
  std::vector<const char*> seen_;
  bool suspicious_ = false;
};

// Reads JSON text as the JSON library does and gives its values to a Loader the same way, only
// faster: each byte is looked at once and a string without escapes goes to the document as it
// stands. It takes only what it is sure the library takes, and gives up at anything else (a
// fault, a byte order mark, a number that leaves the range of its kind, nesting the loader would
// refuse): the library then reads the text again, and its messages, places and positions are the
// messages of the load. A file that loads never meets the library's parser.
class FastReader {
 public:
  FastReader(std::string_view iText, Loader& ioLoader)
      : p_(iText.data()), end_(iText.data() + iText.size()), loader_(ioLoader) {}

  // True when the whole text was one JSON value and went to the loader.
  bool Read() {
    // A byte order mark, which the library passes over, is left to it.
    if (end_ - p_ >= 3 && static_cast<unsigned char>(p_[0]) == 0xEF)
      return false;
    Spaces();
    if (!Value(0))
      return false;
    Spaces();
    return p_ == end_;
  }

 private:
  void Spaces() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
      ++p_;
  }
  bool Literal(std::string_view iWord) {
    if (static_cast<size_t>(end_ - p_) < iWord.size() ||
        std::string_view(p_, iWord.size()) != iWord)
      return false;
    p_ += iWord.size();
    return true;
  }

  bool Value(int iDepth) {
    if (p_ == end_)
      return false;
    switch (*p_) {
      case '{':
        return Object(iDepth);
      case '[':
        return Array(iDepth);
      case '"': {
        std::string_view text;
        return String(text) && loader_.String(text);
      }
      case 't':
        return Literal("true") && loader_.boolean(true);
      case 'f':
        return Literal("false") && loader_.boolean(false);
      case 'n':
        return Literal("null") && loader_.null();
      default:
        return Number();
    }
  }

  // Deeper than the loader takes is left to the library, which names the place.
  bool Object(int iDepth) {
    if (iDepth >= kMaxDepth)
      return false;
    ++p_;
    loader_.start_object(0);
    Spaces();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return loader_.end_object();
    }
    for (;;) {
      std::string_view key;
      if (p_ == end_ || *p_ != '"' || !String(key))
        return false;
      loader_.Key(key);
      Spaces();
      if (p_ == end_ || *p_ != ':')
        return false;
      ++p_;
      Spaces();
      if (!Value(iDepth + 1))
        return false;
      Spaces();
      if (p_ == end_)
        return false;
      if (*p_ == '}') {
        ++p_;
        return loader_.end_object();
      }
      if (*p_ != ',')
        return false;
      ++p_;
      Spaces();
    }
  }

  bool Array(int iDepth) {
    if (iDepth >= kMaxDepth)
      return false;
    ++p_;
    loader_.start_array(0);
    Spaces();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return loader_.end_array();
    }
    for (;;) {
      if (!Value(iDepth + 1))
        return false;
      Spaces();
      if (p_ == end_)
        return false;
      if (*p_ == ']') {
        ++p_;
        return loader_.end_array();
      }
      if (*p_ != ',')
        return false;
      ++p_;
      Spaces();
    }
  }

  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, of the library's kinds: an integer with a
  // sign, one without, and a number with a fraction or exponent.
  bool Number() {
    const char* const begin = p_;
    const bool negative = *p_ == '-';
    if (negative)
      ++p_;
    if (p_ == end_ || !Digit(*p_))
      return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && Digit(*p_))
        ++p_;
    }
    bool real = false;
    if (p_ != end_ && *p_ == '.') {
      real = true;
      ++p_;
      if (p_ == end_ || !Digit(*p_))
        return false;
      while (p_ != end_ && Digit(*p_))
        ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      real = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
        ++p_;
      if (p_ == end_ || !Digit(*p_))
        return false;
      while (p_ != end_ && Digit(*p_))
        ++p_;
    }
    const std::string_view token(begin, static_cast<size_t>(p_ - begin));
    if (real) {
      // Correctly rounded, as the library's strtod; out of range is the library's to name.
      double value = 0.0;
      const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
      if (ec != std::errc() || ptr != p_ || !std::isfinite(value))
        return false;
      return loader_.number_float(value, token);
    }
    uint64_t value = 0;
    for (const char* d = negative ? begin + 1 : begin; d != p_; ++d) {
      const uint64_t digit = static_cast<uint64_t>(*d - '0');
      if (value > (UINT64_MAX - digit) / 10)
        return false;  // the library reads it as a number with a fraction
      value = value * 10 + digit;
    }
    if (!negative)
      return loader_.number_unsigned(value);
    if (value > (uint64_t{1} << 63))
      return false;
    return loader_.number_integer(static_cast<int64_t>(0 - value));
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  }
  // Four hex digits after "\u".
  bool Code(unsigned& oCode) {
    if (end_ - p_ < 4)
      return false;
    oCode = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = Hex(p_[i]);
      if (h < 0)
        return false;
      oCode = oCode * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    return true;
  }
  // The length of the well-formed UTF-8 sequence at p_, 0 when there is none.
  size_t Utf8() const {
    const auto at = [&](ptrdiff_t k) {
      return k < end_ - p_ ? static_cast<unsigned char>(p_[k]) : 0u;
    };
    const auto follows = [](unsigned b) { return (b & 0xC0) == 0x80; };
    const unsigned c = at(0);
    if (c >= 0xC2 && c <= 0xDF)
      return follows(at(1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      return at(1) >= lo && at(1) <= hi && follows(at(2)) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      return at(1) >= lo && at(1) <= hi && follows(at(2)) && follows(at(3)) ? 4 : 0;
    }
    return 0;
  }
  // A string at p_ (its opening quote). oText is the text in place when it has no escapes, else
  // the unescaped text in the reader's buffer.
  bool String(std::string_view& oText) {
    ++p_;
    const char* const begin = p_;
    bool escaped = false;
    for (;;) {
      if (p_ == end_)
        return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"')
        break;
      if (c < 0x20)
        return false;
      if (c == '\\') {
        if (!escaped) {
          buffer_.assign(begin, p_);
          escaped = true;
        }
        ++p_;
        if (p_ == end_)
          return false;
        const char e = *p_++;
        switch (e) {
          case '"':
          case '\\':
          case '/':
            buffer_ += e;
            break;
          case 'b':
            buffer_ += '\b';
            break;
          case 'f':
            buffer_ += '\f';
            break;
          case 'n':
            buffer_ += '\n';
            break;
          case 'r':
            buffer_ += '\r';
            break;
          case 't':
            buffer_ += '\t';
            break;
          case 'u': {
            unsigned code = 0;
            if (!Code(code) || (code >= 0xDC00 && code <= 0xDFFF))
              return false;
            if (code >= 0xD800 && code <= 0xDBFF) {
              unsigned low = 0;
              if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                return false;
              p_ += 2;
              if (!Code(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            Append(code);
            break;
          }
          default:
            return false;
        }
        continue;
      }
      size_t length = 1;
      if (c >= 0x80 && (length = Utf8()) == 0)
        return false;
      if (escaped)
        buffer_.append(p_, length);
      p_ += length;
    }
    oText = escaped ? std::string_view(buffer_)
                    : std::string_view(begin, static_cast<size_t>(p_ - begin));
    ++p_;
    return true;
  }
  void Append(unsigned iCode) {
    if (iCode < 0x80) {
      buffer_ += static_cast<char>(iCode);
    } else if (iCode < 0x800) {
      buffer_ += static_cast<char>(0xC0 | (iCode >> 6));
      buffer_ += static_cast<char>(0x80 | (iCode & 0x3F));
    } else if (iCode < 0x10000) {
      buffer_ += static_cast<char>(0xE0 | (iCode >> 12));
      buffer_ += static_cast<char>(0x80 | ((iCode >> 6) & 0x3F));
      buffer_ += static_cast<char>(0x80 | (iCode & 0x3F));
    } else {
      buffer_ += static_cast<char>(0xF0 | (iCode >> 18));
      buffer_ += static_cast<char>(0x80 | ((iCode >> 12) & 0x3F));
      buffer_ += static_cast<char>(0x80 | ((iCode >> 6) & 0x3F));
      buffer_ += static_cast<char>(0x80 | (iCode & 0x3F));
    }
  }

  const char* p_;
  const char* const end_;
  Loader& loader_;
  std::string buffer_;
};

// A number token of the text that no double holds: one whose magnitude overflows, or one that is
// not zero as written but reads as zero. (Subnormal values are kept: they are what was written,
// only less precise.) The parser itself refuses the overflow without a place and takes the
// underflow as 0.
struct NumberOutOfRange {
  size_t at = 0;      // first byte of the token
  size_t length = 0;  // bytes of the token
  bool overflow = false;
};

// The length of the JSON number at iText[iAt], 0 when no well-formed number starts there.
size_t NumberLength(std::string_view iText, size_t iAt) {
  const size_t n = iText.size();
  auto digit = [&](size_t i) { return i < n && iText[i] >= '0' && iText[i] <= '9'; };
  size_t i = iAt;
  if (i < n && iText[i] == '-')
    ++i;
  if (!digit(i))
    return 0;
  if (iText[i] == '0') {
    ++i;
  } else {
    while (digit(i))
      ++i;
  }
  if (i < n && iText[i] == '.') {
    if (!digit(++i))
      return 0;
    while (digit(i))
      ++i;
  }
  if (i < n && (iText[i] == 'e' || iText[i] == 'E')) {
    ++i;
    if (i < n && (iText[i] == '+' || iText[i] == '-'))
      ++i;
    if (!digit(i))
      return 0;
    while (digit(i))
      ++i;
  }
  return i - iAt;
}

// Too large rather than too small, for a number from_chars found out of range: the sign of its
// decimal order of magnitude, which is far from 0 for any such number.
bool Overflows(std::string_view iNumber) {
  size_t i = iNumber[0] == '-' ? 1 : 0;
  int64_t order = -1;
  bool leading = true;
  for (; i < iNumber.size() && iNumber[i] >= '0' && iNumber[i] <= '9'; ++i) {
    leading = leading && iNumber[i] == '0';
    if (!leading)
      ++order;
  }
  if (i < iNumber.size() && iNumber[i] == '.') {
    if (leading)
      order = 0;
    for (++i; i < iNumber.size() && iNumber[i] >= '0' && iNumber[i] <= '9'; ++i) {
      if (!leading)
        continue;
      --order;
      leading = iNumber[i] == '0';
    }
  }
  int64_t exponent = 0;
  if (i < iNumber.size()) {
    ++i;  // e or E
    const bool negative = iNumber[i] == '-';
    if (iNumber[i] == '-' || iNumber[i] == '+')
      ++i;
    for (; i < iNumber.size(); ++i)
      exponent = std::min<int64_t>(exponent * 10 + (iNumber[i] - '0'), INT32_MAX);
    exponent = negative ? -exponent : exponent;
  }
  return order + exponent >= 0;
}

// The first number out of range before iEnd, found the way the parser finds tokens: strings are
// passed over, numbers are read whole. What is no JSON is passed over too; the parser refuses it,
// and of two faults the one further up the text is reported.
std::optional<NumberOutOfRange> FirstNumberOutOfRange(std::string_view iText, size_t iEnd) {
  constexpr size_t kAlwaysInRange = 300;  // as Loader's
  for (size_t i = 0; i < iEnd;) {
    const char c = iText[i];
    if (c == '"') {
      for (++i; i < iEnd && iText[i] != '"'; ++i) {
        if (iText[i] == '\\')
          ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    const size_t length = NumberLength(iText, i);
    if (length == 0) {
      ++i;
      continue;
    }
    const std::string_view number(iText.data() + i, length);
    if (length > kAlwaysInRange || number.find_first_of("eE") != std::string_view::npos) {
      double value = 0.0;
      if (std::from_chars(number.data(), number.data() + length, value).ec ==
          std::errc::result_out_of_range)
        return NumberOutOfRange{i, length, Overflows(number)};
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace

Document ParseJson(std::string_view iText) {
  // A text that our reader takes whole holds no NUL byte: it is no JSON anywhere (inside a string
  // it has to be written \u0000), and the reader takes nothing else. So the text is looked
  // through for one only when the reader gives up, not in a pass of its own over every load.
  try {
    Document document;
    Loader loader(document);
    if (FastReader(iText, loader).Read() && !loader.Suspicious())
      return document;
  } catch (const KELFeaModelFileError&) {
    // A duplicate key: named by the library's reading below, like every other fault.
  }
  // A NUL byte ends the parser's input wherever it stands, as if the text ended there, so the
  // text is refused at it.
  const size_t nul = iText.find('\0');
  // Looked for only when something failed or a number may be out of range: it takes a pass
  // over the whole text.
  std::optional<NumberOutOfRange> number;
  auto scan = [&]() { number = FirstNumberOutOfRange(iText, std::min(nul, iText.size())); };
  auto refuse = [&](size_t iAt, const std::string& iReason) {
    auto [line, column] = LineAndColumn(iText, iAt + 1);
    throw KELFeaModelFileError("invalid JSON: " + Printable(iReason), "", line, column);
  };
  auto refuseNumber = [&]() {
    refuse(number->at, std::string(number->overflow ? "number overflow" : "number underflow") +
                           " parsing '" + std::string(iText.substr(number->at, number->length)) +
                           "'");
  };
  Document document;
  Loader loader(document);
  try {
    Json::sax_parse(iText, &loader);
  } catch (const Json::parse_error& e) {
    scan();
    // The parser's own text starts with its identifier and position; the position is given
    // apart, so only the reason is kept.
    std::string reason = e.what();
    size_t colon = reason.find(": ");
    if (colon != std::string::npos && reason.compare(0, 1, "[") == 0)
      reason = reason.substr(colon + 2);
    // The byte the parser stopped at; it reads one byte past a token before it takes it.
    const size_t stop = e.byte > 0 ? e.byte - 1 : 0;
    if (number && number->at + number->length <= stop)
      refuseNumber();
    if (stop == nul) {
      const std::string end = "unexpected end of input";
      const size_t at = reason.find(end);
      if (at != std::string::npos)
        reason.replace(at, end.size(), "unexpected NUL byte");
    }
    refuse(stop, reason);
  } catch (const Json::exception& e) {
    // An overflowing number: the parser names no place, the scan has it.
    scan();
    if (number)
      refuseNumber();
    std::string reason = e.what();
    size_t bracket = reason.find("] ");
    if (bracket != std::string::npos)
      reason = reason.substr(bracket + 2);
    throw KELFeaModelFileError("invalid JSON: " + Printable(reason), "", 0, 0);
  }
  if (loader.Suspicious()) {
    scan();
    if (number)
      refuseNumber();
  }
  if (nul != std::string_view::npos)
    refuse(nul, "syntax error while parsing value - unexpected NUL byte; expected end of input");
  return document;
}

// ---------------------------------------------------------------------------------------------
// The document.

const char* Document::StoreText(std::string_view iText) {
  constexpr size_t kBlock = size_t{1} << 16;
  // The length goes first and keeps the texts aligned for it.
  const size_t need =
      (sizeof(size_t) + iText.size() + alignof(size_t) - 1) & ~(alignof(size_t) - 1);
  if (need > room_) {
    // A long text gets a block of its own, so that the block being filled is not given up.
    if (need > kBlock / 4) {
      texts_.push_back(std::make_unique_for_overwrite<char[]>(need));
      char* stored = texts_.back().get();
      const size_t length = iText.size();
      std::memcpy(stored, &length, sizeof length);
      std::memcpy(stored + sizeof length, iText.data(), length);
      return stored;
    }
    texts_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
    free_ = texts_.back().get();
    room_ = kBlock;
  }
  char* stored = free_;
  const size_t length = iText.size();
  std::memcpy(stored, &length, sizeof length);
  std::memcpy(stored + sizeof length, iText.data(), length);
  free_ += need;
  room_ -= need;
  return stored;
}

const char* Document::StoreKey(std::string_view iKey) {
  // A file has few keys, over and over: a small table before the map finds nearly all.
  const size_t slot =
      (iKey.size() * 31 + (iKey.empty() ? 0
                                        : static_cast<unsigned char>(iKey.front()) * 7 +
                                              static_cast<unsigned char>(iKey.back()))) %
      recent_.size();
  Recent& recent = recent_[slot];
  if (recent.stored != nullptr && recent.text == iKey)
    return recent.stored;
  auto it = keys_.find(iKey);
  if (it == keys_.end()) {
    const char* stored = StoreText(iKey);
    it = keys_.emplace(TextOf(stored), stored).first;
  }
  recent = Recent{it->first, it->second};
  return it->second;
}

const char* Value::type_name() const {
  switch (type()) {
    case Type::Null:
      return "null";
    case Type::Boolean:
      return "boolean";
    case Type::Integer:
    case Type::Unsigned:
    case Type::Float:
      return "number";
    case Type::String:
      return "string";
    case Type::Array:
      return "array";
    case Type::Object:
      return "object";
  }
  return "value";
}

double Value::number() const {
  switch (type()) {
    case Type::Integer:
      return static_cast<double>(integer());
    case Type::Unsigned:
      return static_cast<double>(natural());
    case Type::Float:
      return Node().value.real;
    default:
      return 0.0;
  }
}

Json Value::ToJson() const {
  switch (type()) {
    case Type::Null:
      return Json(nullptr);
    case Type::Boolean:
      return Json(boolean());
    case Type::Integer:
      return Json(integer());
    case Type::Unsigned:
      return Json(natural());
    case Type::Float:
      return Json(Node().value.real);
    case Type::String:
      return Json(std::string(text()));
    case Type::Array: {
      Json out = Json::array();
      for (uint32_t i = First(); i < End(); i = Next(i))
        out.push_back(At(i).ToJson());
      return out;
    }
    case Type::Object: {
      Json out = Json::object();
      for (uint32_t i = First(); i < End(); i = Next(i + 1))
        out[std::string(At(i).text())] = At(i + 1).ToJson();
      return out;
    }
  }
  return Json();
}

}  // namespace KELFeaModelFileStages
