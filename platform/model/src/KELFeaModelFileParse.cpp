// Model files, first stage: the JSON text to a document.

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "KELFeaModelFileStages.h"

namespace KELFeaModelFileStages {

namespace {

// ---------------------------------------------------------------------------------------------
// Parsing: JSON text to a document, refusing duplicate keys and runaway nesting on the way.

// Follows the parser through the document so that a duplicate key can be named by its pointer.
class KeyTracker {
 public:
  bool operator()(int iDepth, Json::parse_event_t iEvent, Json& iParsed) {
    if (iDepth > kMaxDepth)
      Fail(Path(), "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    switch (iEvent) {
      case Json::parse_event_t::object_start:
        Element();
        frames_.push_back(Frame{false, 0, {}, {}});
        break;
      case Json::parse_event_t::array_start:
        Element();
        frames_.push_back(Frame{true, 0, {}, {}});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        frames_.pop_back();
        break;
      case Json::parse_event_t::key: {
        Frame& top = frames_.back();
        top.key = iParsed.get<std::string>();
        if (!top.keys.insert(top.key).second)
          Fail(Path(), "duplicate key " + Quote(top.key));
        break;
      }
      case Json::parse_event_t::value:
        Element();
        break;
    }
    return true;
  }

 private:
  struct Frame {
    bool array;
    size_t count;
    std::unordered_set<std::string> keys;
    std::string key;
  };
  void Element() {
    if (!frames_.empty() && frames_.back().array)
      ++frames_.back().count;
  }
  Pointer Path() const {
    Pointer p;
    for (const Frame& f : frames_)
      p = f.array ? p / (f.count > 0 ? f.count - 1 : 0) : p / f.key;
    return p;
  }
  std::vector<Frame> frames_;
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
  // Without an exponent a number needs more digits than this to leave the range of a double.
  constexpr size_t kAlwaysInRange = 300;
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

Json ParseJson(const std::string& iText) {
  // A NUL byte ends the parser's input wherever it stands, as if the text ended there. It is no
  // JSON anywhere (inside a string it has to be written \u0000), so the text is refused at it.
  const size_t nul = iText.find('\0');
  const std::optional<NumberOutOfRange> number =
      FirstNumberOutOfRange(iText, std::min(nul, iText.size()));
  auto refuse = [&](size_t iAt, const std::string& iReason) {
    auto [line, column] = LineAndColumn(iText, iAt + 1);
    throw KELFeaModelFileError("invalid JSON: " + Printable(iReason), "", line, column);
  };
  auto refuseNumber = [&]() {
    refuse(number->at, std::string(number->overflow ? "number overflow" : "number underflow") +
                           " parsing '" + iText.substr(number->at, number->length) + "'");
  };
  Json root;
  try {
    root = Json::parse(iText, KeyTracker());
  } catch (const Json::parse_error& e) {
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
    // An overflowing number: the parser names no place, the scan above has it.
    if (number)
      refuseNumber();
    std::string reason = e.what();
    size_t bracket = reason.find("] ");
    if (bracket != std::string::npos)
      reason = reason.substr(bracket + 2);
    throw KELFeaModelFileError("invalid JSON: " + Printable(reason), "", 0, 0);
  }
  if (number)
    refuseNumber();
  if (nul != std::string::npos)
    refuse(nul, "syntax error while parsing value - unexpected NUL byte; expected end of input");
  return root;
}

}  // namespace KELFeaModelFileStages
