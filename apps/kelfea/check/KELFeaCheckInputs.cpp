// What kelfea check says about the input of a connection before anyone acts on its result: the
// checker reads a missing attribute, a text that is no number and a misspelt name alike as 0, and
// takes millimetres for metres without a word.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "KELFeaCheckOutputs.h"
#include "KELMpeXMLParser.h"

namespace kelfea_check {
namespace {

enum class Kind { Text, Flag, Number };

// The attributes of a connection element, in the order of the fields.
struct Field {
  const char* name;
  Kind kind;
};
constexpr Field kFields[] = {{"connectName", Kind::Text},       {"isPin", Kind::Flag},
                             {"axialLoad", Kind::Number},       {"shearLoad", Kind::Number},
                             {"bendingLoad", Kind::Number},     {"preLoad", Kind::Number},
                             {"nominalDiameter", Kind::Number}, {"knownTensileArea", Kind::Flag},
                             {"tensileArea", Kind::Number},     {"threadCount", Kind::Number},
                             {"pinboltStrength", Kind::Number}, {"saftyFactor", Kind::Number},
                             {"isSymmetry", Kind::Flag},        {"isFailed", Kind::Flag}};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];
enum FieldIndex : size_t {
  kName,
  kIsPin,
  kAxial,
  kShear,
  kBending,
  kPreload,
  kDiameter,
  kKnownArea,
  kArea,
  kThreads,
  kStrength,
  kRequired,
  kSymmetry,
  kFailed
};
// Namespace declarations and the attributes of the xml prefix say how to read the element, not
// what the connection is.
bool IsMarkup(const char* iName) {
  const std::string_view name(iName);
  return name == "xmlns" || name.substr(0, 6) == "xmlns:" || name.substr(0, 4) == "xml:";
}

// An attribute's text as a warning shows it: on one line, and not longer than a reader takes in.
std::string Shown(const char* iText) {
  constexpr size_t kLongest = 60;
  std::string text;
  const size_t length = std::strlen(iText);
  size_t end = std::min(length, kLongest);
  // Never in the middle of a UTF-8 sequence.
  while (end < length && end > 0 && (static_cast<unsigned char>(iText[end]) & 0xC0) == 0x80)
    --end;
  for (size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(iText[i]);
    text += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  if (end < length)
    text += "...";
  return text;
}

std::string Quoted(const char* iName, const char* iText) {
  return std::string(iName) + "=\"" + Shown(iText) + "\"";
}

// The optimal string alignment distance of two names, letter case aside.
size_t Distance(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const size_t n = a.size(), m = b.size();
  std::vector<size_t> d((n + 1) * (m + 1));
  auto at = [&](size_t i, size_t j) -> size_t& { return d[i * (m + 1) + j]; };
  for (size_t i = 0; i <= n; ++i)
    at(i, 0) = i;
  for (size_t j = 0; j <= m; ++j)
    at(0, j) = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      size_t best = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1]))
        best = std::min(best, at(i - 2, j - 2) + 1);
      at(i, j) = best;
    }
  }
  return at(n, m);
}

std::string Lower(const std::string& iText) {
  std::string out = iText;
  for (char& c : out)
    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// The plausible range of a value in the units of a connections file, with what a value outside
// it most likely is.
struct Range {
  size_t field;
  double low, high;  // a positive value below low or above high is implausible
  const char* below;
  const char* above;
};
constexpr double kNone = 0.0;
const Range kRanges[] = {
    {kDiameter, kNone, 1.0, nullptr, " is over 1 m: millimetres? Lengths are in metres"},
    {kArea, kNone, 1.0, nullptr, " is over 1 m^2: square millimetres? Areas are in square metres"},
    {kThreads, 0.02, 20.0, " is under 0.02 threads per mm: threadCount is threads per millimetre",
     " is over 20 threads per mm: threadCount is threads per millimetre"},
    {kStrength, 1e6, 1e10, " is under 1e6 Pa: megapascals? Strengths are in pascals",
     " is over 1e10 Pa, beyond any material: strengths are in pascals"},
};
}  // namespace

const char* ResemblingField(const std::string& iName) {
  const char* best = nullptr;
  size_t bestDistance = SIZE_MAX;
  for (const Field& f : kFields) {
    const size_t d = Distance(iName, f.name);
    if (d < bestDistance) {
      bestDistance = d;
      best = f.name;
    }
  }
  // A slip of a letter or two, or of one letter in three in a longer name.
  if (bestDistance <= 2 || bestDistance * 3 <= iName.size())
    return best;
  // A part of a name ("diameter", "strength"): the shortest field that holds it.
  const std::string lower = Lower(iName);
  if (lower.size() < 4)
    return nullptr;
  best = nullptr;
  for (const Field& f : kFields) {
    if (Lower(f.name).find(lower) != std::string::npos &&
        (best == nullptr || std::strlen(f.name) < std::strlen(best)))
      best = f.name;
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// The warnings of a connection
// ---------------------------------------------------------------------------------------------

std::vector<std::string> InputWarnings(const ZUMIDOMNode_var& iElement,
                                       const ConnectionStrengthData& iData) {
  std::vector<std::string> warnings;
  // One walk of the element's attributes as the reader parsed them, the one the record was read
  // from: the text of each field's attribute, and those that name no field in the element's
  // order. Elements mostly write the fields in their order, so the field after the one found
  // last is tried first.
  struct Unknown {
    const char* name;
    const char* text;
  };
  const char* texts[kFieldCount] = {};
  std::vector<Unknown> unknown;
  size_t next = 0;
  const auto visit = [&](const char* iName, const char* iText) {
    for (size_t k = 0; k < kFieldCount; ++k) {
      const size_t f = next + k < kFieldCount ? next + k : next + k - kFieldCount;
      if (std::strcmp(kFields[f].name, iName) == 0) {
        texts[f] = iText;
        next = f + 1;
        return;
      }
    }
    if (!IsMarkup(iName))
      unknown.push_back({iName, iText});
  };
  if (FAILED(KELMpeXMLParser::ForEachNodeAttr(iElement, visit)))
    return warnings;
  const bool pin = iData.isPin != 0;
  const bool knownArea = iData.knownTensileArea != 0;
  const double values[kFieldCount] = {0.0,
                                      0.0,
                                      iData.axialLoad,
                                      iData.shearLoad,
                                      iData.bendingLoad,
                                      iData.preLoad,
                                      iData.nominalDiameter,
                                      0.0,
                                      iData.tensileArea,
                                      iData.threadCount,
                                      iData.pinboltStrength,
                                      iData.saftyFactor,
                                      0.0,
                                      0.0};
  // What the check works with: every load (a pin's preload too), the diameter, the strength, the
  // required factor, and of the area and the thread what the kind of connection takes.
  bool used[kFieldCount] = {};
  for (const size_t f : {kAxial, kShear, kBending, kPreload, kDiameter, kStrength, kRequired})
    used[f] = true;
  used[kArea] = pin || knownArea;
  used[kThreads] = !pin && !knownArea;
  // What a file must state, because its default is then a guess: the kind, the geometry the kind
  // takes, the strength and the required factor, which at 0 passes anything. A bolt that states
  // its area but not that it is known has it ignored. A load left out is a load that is not there
  // (files leave out the zero ones), unless all of them are.
  bool needed[kFieldCount] = {};
  for (const size_t f : {kIsPin, kDiameter, kStrength, kRequired})
    needed[f] = true;
  needed[kArea] = used[kArea];
  needed[kThreads] = used[kThreads];
  needed[kKnownArea] = !pin && texts[kArea] != nullptr && iData.tensileArea != 0.0;

  const bool noLoad =
      texts[kAxial] == nullptr && texts[kShear] == nullptr && texts[kBending] == nullptr;
  for (size_t f = 0; f < kFieldCount; ++f) {
    const char* name = kFields[f].name;
    const char* text = texts[f];
    if (f == kAxial && noLoad)
      warnings.push_back("axialLoad, shearLoad and bendingLoad are all missing, 0 is used");
    if (text == nullptr) {
      if (needed[f])
        warnings.push_back(std::string(name) + " is missing, 0 is used");
      continue;
    }
    if (kFields[f].kind == Kind::Flag) {
      unsigned char flag = 0;
      if (FAILED(KELMpeXMLParser::ReadBooleanText(text, flag)))
        warnings.push_back(Quoted(name, text) + " is no flag (0, 1, true, false), 0 is used");
      continue;
    }
    if (kFields[f].kind != Kind::Number)
      continue;
    const double value = values[f];
    // The record holds 0 for a text that is no number; any other value was read from the text.
    if (value == 0.0) {
      double read = 0.0;
      if (FAILED(KELMpeXMLParser::ReadDoubleText(text, read)))
        warnings.push_back(Quoted(name, text) + " is no number, 0 is used");
      continue;
    }
    if (!used[f])
      continue;
    if (!std::isfinite(value)) {
      warnings.push_back(Quoted(name, text) +
                         " is not a finite number: the connection cannot be checked");
      continue;
    }
    for (const Range& r : kRanges) {
      if (r.field != f || value <= 0.0)
        continue;
      if (r.below != nullptr && value < r.low)
        warnings.push_back(Quoted(name, text) + r.below);
      else if (r.above != nullptr && value > r.high)
        warnings.push_back(Quoted(name, text) + r.above);
    }
  }

  for (const Unknown& u : unknown) {
    std::string warning = "unknown attribute " + Quoted(u.name, u.text) + " is ignored";
    if (const char* like = ResemblingField(u.name))
      warning += std::string("; did you mean ") + like + "?";
    warnings.push_back(std::move(warning));
  }
  return warnings;
}

std::string WarningLines(size_t iIndex, const std::string& iName,
                         const std::vector<std::string>& iWarnings) {
  std::string who = "kelfea check: #" + std::to_string(iIndex);
  if (!iName.empty())
    who += " " + iName;
  who += ": ";
  std::string lines;
  for (const std::string& w : iWarnings)
    lines += who + w + "\n";
  return lines;
}

}  // namespace kelfea_check
