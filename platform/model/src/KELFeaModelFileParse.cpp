// Model files, first stage: the JSON text to a document.

#include <algorithm>
#include <charconv>
#include <climits>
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
  bool number_float(double iValue, const string_t& iToken) {
    // The scan's own test, so that it runs only when it finds something.
    if (!suspicious_ &&
        (iToken.size() > kAlwaysInRange || iToken.find_first_of("eE") != std::string::npos)) {
      double value = 0.0;
      suspicious_ = std::from_chars(iToken.data(), iToken.data() + iToken.size(), value).ec ==
                    std::errc::result_out_of_range;
    }
    Document::Node node{};
    node.value.real = iValue;
    Scalar(Document::Type::Float, node);
    return true;
  }
  bool string(string_t& iValue) {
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

  bool key(string_t& iKey) {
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
size_t NumberLength(const std::string& iText, size_t iAt) {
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
std::optional<NumberOutOfRange> FirstNumberOutOfRange(const std::string& iText, size_t iEnd) {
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

Document ParseJson(const std::string& iText) {
  // A NUL byte ends the parser's input wherever it stands, as if the text ended there. It is no
  // JSON anywhere (inside a string it has to be written \u0000), so the text is refused at it.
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
                           " parsing '" + iText.substr(number->at, number->length) + "'");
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
  if (nul != std::string::npos)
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
      texts_.push_back(std::make_unique<char[]>(need));
      char* stored = texts_.back().get();
      const size_t length = iText.size();
      std::memcpy(stored, &length, sizeof length);
      std::memcpy(stored + sizeof length, iText.data(), length);
      return stored;
    }
    texts_.push_back(std::make_unique<char[]>(kBlock));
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
  auto it = keys_.find(iKey);
  if (it == keys_.end()) {
    const char* stored = StoreText(iKey);
    it = keys_.emplace(TextOf(stored), stored).first;
  }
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
