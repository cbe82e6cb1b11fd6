// Model files: one simulation document as JSON text (format "kelfea-model", version 1; see
// docs/model-format.md). Loading goes through KELFeaModelBuilder and the public model
// interfaces, saving reads what those interfaces show, so a model file never depends on how the
// in-memory model is put together inside.
//
// Loading runs in two stages. The first reads the JSON into a plain description and checks
// everything a file can get wrong (shape, ids, references, values) before any model object
// exists; the second builds a fresh model from the description. Whatever goes wrong, the
// model under construction is dropped, so a caller never sees half a model.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "KELFeaFileOutput.h"
#include "KELFeaMeshImport.h"
#include "KELFeaModel.h"

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using Pointer = Json::json_pointer;

constexpr const char* kFormat = "kelfea-model";
constexpr int kVersion = 1;
// Deeper nesting than this is never a model file; refusing it early keeps hostile input cheap.
constexpr int kMaxDepth = 64;
// Saved files keep short objects and lists on one line up to this width.
constexpr size_t kLineWidth = 100;

constexpr const char* kStaticStep = "KELFeaStaticStep";
constexpr const char* kPerturbationStep = "KELFeaStaticPerturbationStep";
constexpr const char* kGeneralContact = "KELFeaGeneralContact";
constexpr const char* kStabilization = "KELFeaContactStabilization";
constexpr const char* kInteraction = "KELFeaSurfaceToSurfaceInteraction";
constexpr const char* kProperty = "KELFeaSurfaceToSurfaceInteractionProperty";
constexpr const char* kRole = "MainSupport";

using Technique = KELIMpaStaticPerturbationStep::SolutionTechnique;
using Enforcement = KELIMpaNormalBehavior::EnforcementType;

const std::vector<std::pair<const char*, Technique>> kTechniques = {
    {"FullNewton", Technique::FullNewton}, {"LCP", Technique::LCP}};
const std::vector<std::pair<const char*, Enforcement>> kEnforcements = {
    {"Default", KELIMpaNormalBehavior::Default},
    {"Direct", KELIMpaNormalBehavior::Direct},
    {"AugmentedLagrange", KELIMpaNormalBehavior::AugmentedLagrange},
    {"Penalty", KELIMpaNormalBehavior::Penalty},
    {"LinearPenalty", KELIMpaNormalBehavior::LinearPenalty}};

// ---------------------------------------------------------------------------------------------
// Errors

// Texts in messages come from files and paths that may hold anything. Control characters are
// shown as JSON escapes and bytes that are no UTF-8 as \xNN, so that a message never carries
// raw bytes to a terminal or a log and still shows what the file holds.
void Escaped(std::string_view iText, bool iQuoted, std::string& ioOut) {
  static const char* const kHex = "0123456789abcdef";
  auto control = [&](unsigned iCode) {
    switch (iCode) {
      case '\b':
        ioOut += "\\b";
        return;
      case '\f':
        ioOut += "\\f";
        return;
      case '\n':
        ioOut += "\\n";
        return;
      case '\r':
        ioOut += "\\r";
        return;
      case '\t':
        ioOut += "\\t";
        return;
      default:
        ioOut += "\\u00";
        ioOut += kHex[iCode >> 4];
        ioOut += kHex[iCode & 0xF];
    }
  };
  const size_t n = iText.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(iText[i]);
    if (c < 0x20 || c == 0x7F) {
      control(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (iQuoted && (c == '"' || c == '\\'))
        ioOut += '\\';
      ioOut += static_cast<char>(c);
      ++i;
      continue;
    }
    // The length of a well-formed UTF-8 sequence starting here, 0 when there is none.
    auto at = [&](size_t k) { return i + k < n ? static_cast<unsigned char>(iText[i + k]) : 0u; };
    auto follows = [](unsigned b) { return (b & 0xC0) == 0x80; };
    size_t length = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = follows(at(1)) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      length = at(1) >= lo && at(1) <= hi && follows(at(2)) ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      length = at(1) >= lo && at(1) <= hi && follows(at(2)) && follows(at(3)) ? 4 : 0;
    }
    if (length == 0) {
      ioOut += "\\x";
      ioOut += kHex[c >> 4];
      ioOut += kHex[c & 0xF];
      ++i;
    } else if (c == 0xC2 && at(1) < 0xA0) {
      control(at(1));  // U+0080..U+009F, the second set of control characters
      i += 2;
    } else {
      ioOut.append(iText.substr(i, length));
      i += length;
    }
  }
}

// A text from a file as it stands in a message, e.g. a path or a reason read from a file.
std::string Printable(std::string_view iText) {
  std::string out;
  Escaped(iText, false, out);
  return out;
}

// A text as a quoted JSON string, or as close to one as a text that is no UTF-8 allows.
std::string Quote(std::string_view iText) {
  std::string out = "\"";
  Escaped(iText, true, out);
  out += '"';
  return out;
}

// A value of the file as a message shows it.
std::string Shown(const Json& iValue) {
  return iValue.is_string() ? Quote(iValue.get<std::string>()) : iValue.dump(-1, ' ', true);
}

[[noreturn]] void Fail(const Pointer& iWhere, const std::string& iText) {
  std::string where = iWhere.to_string();
  throw KELFeaModelFileError(
      (where.empty() ? std::string("document") : Printable(where)) + ": " + iText, where, 0, 0);
}

std::string Hex(HRESULT iCode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(iCode));
  return buf;
}

// A model operation that fails while a file is loaded or saved leaves nothing sensible to go
// on with; the place in the file tells which object it was.
void Check(HRESULT iCode, const Pointer& iWhere, const char* iOperation) {
  if (FAILED(iCode))
    Fail(iWhere, std::string("the model refused ") + iOperation + " (" + Hex(iCode) + ")");
}

// Line and column (from 1, in bytes) of a 1-based byte position, counted the way the JSON parser
// counts them; a position past the end stands for the end of the input.
std::pair<int, int> LineAndColumn(const std::string& iText, size_t iByte) {
  size_t end = std::min(iByte > 0 ? iByte - 1 : 0, iText.size());
  int line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < end; ++i) {
    if (iText[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return {line, static_cast<int>(end - lineStart + 1)};
}

// ---------------------------------------------------------------------------------------------
// What a file needs from the model beyond KELFeaModel.h. Each function stands in for an
// operation the model does not offer; keeping them together keeps that gap in one place.
namespace gap {

// Every feature of a cm-sequence, in creation order. Every feature answers ZUMISpecObject and
// nothing else the cm-sequence lists by interface does.
std::vector<ZUMISpecObject_var> ListFeatures(const KELIFeaCmSequence_var& iSequence,
                                             const Pointer& iWhere) {
  ZUMListValZUMBaseUnknown_var objects;
  Check(iSequence->ListObjectsByInterface(IID_ZUMISpecObject, objects), iWhere,
        "ListObjectsByInterface");
  std::vector<ZUMISpecObject_var> features;
  features.reserve(objects.Size());
  for (int i = 1; i <= objects.Size(); ++i) {
    ZUMISpecObject_var feature(objects[i]);
    if (!!feature)
      features.push_back(feature);
  }
  return features;
}

// The bonded flag has no setter on the contact interface; only the builder makes a bonded
// interaction, and it makes it a resource of the scenario at once.
ZUMISpecObject_var CreateBondedInteraction(KELFeaModelBuilder& iBuild,
                                           const ZUMISimScenario_var& iScenario,
                                           const std::string& iName,
                                           const std::vector<KELIFeaSurface_var>& iMaster,
                                           const std::vector<KELIFeaSurface_var>& iSlave,
                                           bool iSmallSliding) {
  return iBuild.Interaction(iScenario, iName, iMaster, iSlave, iSmallSliding, true);
}

}  // namespace gap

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

// ---------------------------------------------------------------------------------------------
// The description a file gives, checked before the model is touched.

enum class Kind { Part, Surface, Sequence, Scenario, Feature };

const char* KindName(Kind iKind) {
  switch (iKind) {
    case Kind::Part:
      return "a part";
    case Kind::Surface:
      return "a surface";
    case Kind::Sequence:
      return "a cm-sequence";
    case Kind::Scenario:
      return "a scenario";
    case Kind::Feature:
      return "a feature";
  }
  return "an object";
}

// What a feature holds beyond its type and name follows from its type.
enum class Content { Plain, GeneralContact, Property, Interaction };

Content ContentOf(const std::string& iType) {
  if (iType == kGeneralContact)
    return Content::GeneralContact;
  if (iType == kProperty)
    return Content::Property;
  if (iType == kInteraction)
    return Content::Interaction;
  return Content::Plain;
}

enum class StepKind { General, Perturbation, Other };

// A reference by id: where it stands in the file and, once resolved, the index of the object
// among those of its kind.
struct Ref {
  bool null = true;
  std::string id;
  Pointer where;
  Kind kind = Kind::Feature;
  size_t index = 0;
};

struct SurfaceDesc {
  std::string name;
  Pointer where;
  // Inline, or from the part's geometry file; none when the file gives the surface no mesh.
  std::optional<KELFeaTriangleMesh> mesh;
};
struct PartDesc {
  std::string name;
  std::vector<size_t> surfaces;
  Pointer where;
  std::optional<std::string> geometry;  // as the file writes it
};
struct StepDesc {
  StepKind kind = StepKind::General;
  std::string type;
  std::string name;
  bool nonLinear = false;
  Technique technique = Technique::FullNewton;
};
struct ScenarioDesc {
  std::string name;
  StepDesc step;
  size_t sequence = 0;
  size_t position = 0;  // within its cm-sequence
  Pointer where;
};
struct FeatureDesc {
  Content content = Content::Plain;
  std::string type;
  std::string name;
  size_t sequence = 0;
  Pointer where;
  // General contact
  std::vector<Ref> assignments;
  Ref stabilization;
  // Interaction property
  bool tangential = false;
  double friction = 0.0;
  bool normal = false;
  Enforcement enforcement = KELIMpaNormalBehavior::Default;
  // Surface-to-surface interaction
  bool bonded = false;
  bool smallSliding = false;
  Ref property;
  std::vector<Ref> master;
  std::vector<Ref> slave;
  // Set when the feature is a resource: its place in the cm-sequence's resource list.
  std::optional<size_t> resource;
};
struct RelayDesc {
  Ref scenario;
  KELIFeaRelay::Status status = KELIFeaRelay::Unset;
};
struct ResourceDesc {
  Ref feature;
  std::vector<RelayDesc> relays;
  Pointer where;
};
struct SequenceDesc {
  std::string name;
  std::string type;
  std::vector<size_t> scenarios;
  std::vector<size_t> features;
  std::vector<ResourceDesc> resources;
  Ref current;
  Pointer where;
};
struct Description {
  std::vector<PartDesc> parts;
  std::vector<SurfaceDesc> surfaces;
  std::vector<SequenceDesc> sequences;
  std::vector<ScenarioDesc> scenarios;
  std::vector<FeatureDesc> features;
  Ref currentSequence;
};

class Reader {
 public:
  // Geometry files named by relative paths are looked for in iFolder (the current directory
  // when empty).
  explicit Reader(std::filesystem::path iFolder) : folder_(std::move(iFolder)) {}

  Description Read(const Json& iRoot) {
    const Pointer root;
    Object(iRoot, root);
    const Json& format = Member(iRoot, root, "format");
    if (!format.is_string() || format.get<std::string>() != kFormat)
      Fail(root / "format", "not a " + std::string(kFormat) + " file (expected " + Quote(kFormat) +
                                ", found " + Shown(format) + ")");
    const Json& version = Member(iRoot, root, "version");
    if (Integer(version) != std::optional<int64_t>(kVersion))
      Fail(root / "version", "unsupported version " + Shown(version) + " (this build reads " +
                                 std::to_string(kVersion) + ")");
    OnlyFields(iRoot, root, {"format", "version", "parts", "sequences", "currentSequence"});

    const Json& parts = ArrayMember(iRoot, root, "parts");
    for (size_t i = 0; i < parts.size(); ++i)
      ReadPart(parts[i], root / "parts" / i);
    for (PartDesc& part : desc_.parts) {
      if (part.geometry)
        ReadGeometry(part);
    }
    const Json& sequences = ArrayMember(iRoot, root, "sequences");
    for (size_t i = 0; i < sequences.size(); ++i)
      ReadSequence(sequences[i], root / "sequences" / i);
    desc_.currentSequence = RefMember(iRoot, root, "currentSequence", true);

    ResolveAll();
    return std::move(desc_);
  }

 private:
  struct Entry {
    Kind kind;
    size_t index;
    Pointer where;
  };

  // --- shapes -------------------------------------------------------------------------------

  static void Expect(bool iOk, const Json& iValue, const Pointer& iWhere, const char* iWhat) {
    if (!iOk)
      Fail(iWhere, std::string("expected ") + iWhat + ", found " + iValue.type_name());
  }
  // An integer as JSON Schema sees one: a number without fraction, also when written "1.0".
  // Values beyond the range of int64_t are no use to the format and come back clamped.
  static std::optional<int64_t> Integer(const Json& iValue) {
    if (iValue.is_number_unsigned()) {
      uint64_t v = iValue.get<uint64_t>();
      return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
    }
    if (iValue.is_number_integer())
      return iValue.get<int64_t>();
    if (iValue.is_number_float()) {
      double v = iValue.get<double>();
      if (std::isfinite(v) && std::floor(v) == v)
        return v >= 9.2e18 ? INT64_MAX : v <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(v);
    }
    return std::nullopt;
  }
  static void Object(const Json& iValue, const Pointer& iWhere) {
    Expect(iValue.is_object(), iValue, iWhere, "an object");
  }
  static const Json& Member(const Json& iObject, const Pointer& iWhere, const char* iKey) {
    auto it = iObject.find(iKey);
    if (it == iObject.end())
      Fail(iWhere, std::string("missing field ") + Quote(iKey));
    return *it;
  }
  static void OnlyFields(const Json& iObject, const Pointer& iWhere,
                         std::initializer_list<const char*> iKeys) {
    for (auto it = iObject.begin(); it != iObject.end(); ++it) {
      bool known = false;
      for (const char* key : iKeys)
        known = known || it.key() == key;
      if (!known)
        Fail(iWhere / it.key(), "unknown field " + Quote(it.key()));
    }
  }
  static const Json& ArrayMember(const Json& iObject, const Pointer& iWhere, const char* iKey) {
    const Json& value = Member(iObject, iWhere, iKey);
    Expect(value.is_array(), value, iWhere / iKey, "an array");
    return value;
  }
  static const Json& ObjectMember(const Json& iObject, const Pointer& iWhere, const char* iKey) {
    const Json& value = Member(iObject, iWhere, iKey);
    Object(value, iWhere / iKey);
    return value;
  }
  // Texts end up in the model's strings, which stop at a NUL character.
  static std::string Text(const Json& iValue, const Pointer& iWhere) {
    Expect(iValue.is_string(), iValue, iWhere, "a string");
    std::string text = iValue.get<std::string>();
    if (text.find('\0') != std::string::npos)
      Fail(iWhere, "a text must not contain the NUL character");
    return text;
  }
  static std::string TextMember(const Json& iObject, const Pointer& iWhere, const char* iKey) {
    return Text(Member(iObject, iWhere, iKey), iWhere / iKey);
  }
  static bool BoolMember(const Json& iObject, const Pointer& iWhere, const char* iKey) {
    const Json& value = Member(iObject, iWhere, iKey);
    Expect(value.is_boolean(), value, iWhere / iKey, "true or false");
    return value.get<bool>();
  }
  template <class E>
  static E EnumMember(const Json& iObject, const Pointer& iWhere, const char* iKey,
                      const std::vector<std::pair<const char*, E>>& iNames, const char* iWhat) {
    std::string name = TextMember(iObject, iWhere, iKey);
    std::string expected;
    for (size_t i = 0; i < iNames.size(); ++i) {
      if (name == iNames[i].first)
        return iNames[i].second;
      expected += (i == 0 ? "" : i + 1 == iNames.size() ? " or " : ", ") + Quote(iNames[i].first);
    }
    Fail(iWhere / iKey,
         "unknown " + std::string(iWhat) + " " + Quote(name) + " (expected " + expected + ")");
  }
  Ref RefAt(const Json& iValue, const Pointer& iWhere, bool iNullable) {
    Ref ref;
    ref.where = iWhere;
    if (iNullable && iValue.is_null())
      return ref;
    Expect(iValue.is_string(), iValue, iWhere, iNullable ? "an id or null" : "an id");
    ref.null = false;
    ref.id = iValue.get<std::string>();
    return ref;
  }
  Ref RefMember(const Json& iObject, const Pointer& iWhere, const char* iKey, bool iNullable) {
    return RefAt(Member(iObject, iWhere, iKey), iWhere / iKey, iNullable);
  }
  std::vector<Ref> RefList(const Json& iObject, const Pointer& iWhere, const char* iKey,
                           bool iNullable) {
    const Json& list = ArrayMember(iObject, iWhere, iKey);
    std::vector<Ref> refs;
    refs.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
      refs.push_back(RefAt(list[i], iWhere / iKey / i, iNullable));
    return refs;
  }
  void Id(const Json& iObject, const Pointer& iWhere, Kind iKind, size_t iIndex) {
    const Pointer at = iWhere / "id";
    std::string id = TextMember(iObject, iWhere, "id");
    if (id.empty())
      Fail(at, "an id must not be empty");
    auto [it, fresh] = ids_.emplace(id, Entry{iKind, iIndex, at});
    if (!fresh)
      Fail(at, "duplicate id " + Quote(id) + " (first at " + it->second.where.to_string() + ")");
  }

  // --- objects ------------------------------------------------------------------------------

  void ReadPart(const Json& iPart, const Pointer& iWhere) {
    Object(iPart, iWhere);
    OnlyFields(iPart, iWhere, {"id", "name", "geometry", "surfaces"});
    PartDesc part;
    part.where = iWhere;
    Id(iPart, iWhere, Kind::Part, desc_.parts.size());
    part.name = TextMember(iPart, iWhere, "name");
    if (iPart.contains("geometry")) {
      part.geometry = TextMember(iPart, iWhere, "geometry");
      if (part.geometry->empty())
        Fail(iWhere / "geometry", "a geometry file name must not be empty");
    }
    const Json& surfaces = ArrayMember(iPart, iWhere, "surfaces");
    for (size_t i = 0; i < surfaces.size(); ++i) {
      const Json& s = surfaces[i];
      const Pointer at = iWhere / "surfaces" / i;
      Object(s, at);
      OnlyFields(s, at, {"id", "name", "mesh"});
      Id(s, at, Kind::Surface, desc_.surfaces.size());
      SurfaceDesc surface{TextMember(s, at, "name"), at, std::nullopt};
      if (s.contains("mesh")) {
        if (part.geometry)
          Fail(at / "mesh", "the part takes its meshes from its geometry file " +
                                Quote(*part.geometry) + ": a surface of it has no mesh of its own");
        surface.mesh = ReadMesh(s["mesh"], at / "mesh");
      }
      part.surfaces.push_back(desc_.surfaces.size());
      desc_.surfaces.push_back(std::move(surface));
    }
    desc_.parts.push_back(std::move(part));
  }

  // {"vertices": [x, y, z, ...], "triangles": [i, j, k, ...]}, as KELFeaTriangleMesh holds it.
  static KELFeaTriangleMesh ReadMesh(const Json& iMesh, const Pointer& iWhere) {
    Object(iMesh, iWhere);
    OnlyFields(iMesh, iWhere, {"vertices", "triangles"});
    KELFeaTriangleMesh mesh;
    const Pointer vat = iWhere / "vertices";
    const Json& vertices = ArrayMember(iMesh, iWhere, "vertices");
    if (vertices.size() % 3 != 0)
      Fail(vat, "vertices come as x, y, z triples: " + std::to_string(vertices.size()) +
                    " numbers are no whole number of vertices");
    mesh.vertices.reserve(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
      Expect(vertices[i].is_number(), vertices[i], vat / i, "a number");
      mesh.vertices.push_back(vertices[i].get<double>());
    }
    const Pointer tat = iWhere / "triangles";
    const Json& triangles = ArrayMember(iMesh, iWhere, "triangles");
    if (triangles.size() % 3 != 0)
      Fail(tat, "triangles come as triples of vertex indices: " + std::to_string(triangles.size()) +
                    " indices are no whole number of triangles");
    // Indices are 32-bit: a mesh never has more vertices than they reach.
    const int64_t vertexCount = std::min<int64_t>(vertices.size() / 3, INT32_MAX);
    mesh.triangles.reserve(triangles.size());
    for (size_t i = 0; i < triangles.size(); ++i) {
      std::optional<int64_t> index = Integer(triangles[i]);
      Expect(index.has_value(), triangles[i], tat / i, "a vertex index");
      if (*index < 0 || *index >= vertexCount)
        Fail(tat / i,
             "vertex index " + triangles[i].dump() +
                 (vertexCount == 0 ? std::string(", but the mesh has no vertices")
                                   : " is outside 0.." + std::to_string(vertexCount - 1) + " (" +
                                         std::to_string(vertexCount) + " vertices)"));
      mesh.triangles.push_back(static_cast<int32_t>(*index));
    }
    return mesh;
  }

  // The part's surfaces take their meshes from the surfaces of the same name in its geometry
  // file; the file may hold more surfaces than the part names.
  void ReadGeometry(PartDesc& ioPart) {
    const Pointer at = ioPart.where / "geometry";
    const std::filesystem::path written(*ioPart.geometry);
    const std::filesystem::path path = written.is_absolute() ? written : folder_ / written;
    // A directory would read as a file without surfaces.
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
      Fail(at, "cannot read the geometry file " + Quote(*ioPart.geometry) + ": is a directory");
    std::vector<KELFeaImportedSurface> imported;
    std::string reason;
    if (FAILED(KELFeaImportMeshFile(path.string(), imported, &reason)))
      Fail(at,
           "cannot read the geometry file " + Quote(*ioPart.geometry) + ": " + Printable(reason));
    if (imported.empty() && !ioPart.surfaces.empty())
      Fail(at, "the geometry file " + Quote(*ioPart.geometry) + " has no surfaces");
    // Surfaces of one name in the file are one surface (an OBJ's groups are joined the same way).
    std::unordered_map<std::string, size_t> byName;
    std::vector<KELFeaImportedSurface> joined;
    for (KELFeaImportedSurface& s : imported) {
      auto [it, fresh] = byName.emplace(s.name, joined.size());
      if (fresh) {
        joined.push_back(std::move(s));
        continue;
      }
      KELFeaTriangleMesh& mesh = joined[it->second].mesh;
      const int32_t offset = mesh.VertexCount();
      mesh.vertices.insert(mesh.vertices.end(), s.mesh.vertices.begin(), s.mesh.vertices.end());
      for (int32_t index : s.mesh.triangles)
        mesh.triangles.push_back(index + offset);
    }
    std::unordered_map<std::string, const Pointer*> named;
    for (size_t index : ioPart.surfaces) {
      SurfaceDesc& surface = desc_.surfaces[index];
      const Pointer nat = surface.where / "name";
      auto [first, fresh] = named.emplace(surface.name, &surface.where);
      if (!fresh)
        Fail(nat, "a second surface named " + Quote(surface.name) +
                      " in a part with a geometry file (first at " + first->second->to_string() +
                      ")");
      auto it = byName.find(surface.name);
      if (it == byName.end())
        Fail(nat, "the geometry file " + Quote(*ioPart.geometry) + " has no surface named " +
                      Quote(surface.name) + " (it has " + NameList(joined) + ")");
      surface.mesh = joined[it->second].mesh;
    }
  }

  static std::string NameList(const std::vector<KELFeaImportedSurface>& iSurfaces) {
    constexpr size_t kShown = 8;
    std::string list;
    for (size_t i = 0; i < iSurfaces.size() && i < kShown; ++i)
      list += (i == 0 ? "" : ", ") + Quote(iSurfaces[i].name);
    if (iSurfaces.size() > kShown)
      list += " and " + std::to_string(iSurfaces.size() - kShown) + " more";
    return list;
  }

  void ReadSequence(const Json& iSeq, const Pointer& iWhere) {
    Object(iSeq, iWhere);
    OnlyFields(iSeq, iWhere,
               {"id", "name", "type", "scenarios", "current", "features", "resources"});
    const size_t index = desc_.sequences.size();
    Id(iSeq, iWhere, Kind::Sequence, index);
    SequenceDesc seq;
    seq.where = iWhere;
    seq.name = TextMember(iSeq, iWhere, "name");
    seq.type = TextMember(iSeq, iWhere, "type");
    if (seq.type.empty())
      Fail(iWhere / "type", "a cm-sequence type must not be empty");

    const Json& scenarios = ArrayMember(iSeq, iWhere, "scenarios");
    for (size_t i = 0; i < scenarios.size(); ++i) {
      seq.scenarios.push_back(desc_.scenarios.size());
      ReadScenario(scenarios[i], iWhere / "scenarios" / i, index, i);
    }
    seq.current = RefMember(iSeq, iWhere, "current", true);
    const Json& features = ArrayMember(iSeq, iWhere, "features");
    for (size_t i = 0; i < features.size(); ++i) {
      seq.features.push_back(desc_.features.size());
      ReadFeature(features[i], iWhere / "features" / i, index);
    }
    const Json& resources = ArrayMember(iSeq, iWhere, "resources");
    for (size_t i = 0; i < resources.size(); ++i)
      seq.resources.push_back(ReadResource(resources[i], iWhere / "resources" / i));
    desc_.sequences.push_back(std::move(seq));
  }

  void ReadScenario(const Json& iScn, const Pointer& iWhere, size_t iSequence, size_t iPosition) {
    Object(iScn, iWhere);
    OnlyFields(iScn, iWhere, {"id", "name", "step"});
    Id(iScn, iWhere, Kind::Scenario, desc_.scenarios.size());
    ScenarioDesc scn;
    scn.where = iWhere;
    scn.sequence = iSequence;
    scn.position = iPosition;
    scn.name = TextMember(iScn, iWhere, "name");

    const Pointer at = iWhere / "step";
    const Json& step = ObjectMember(iScn, iWhere, "step");
    std::string kind = TextMember(step, at, "kind");
    if (kind == "general") {
      OnlyFields(step, at, {"kind", "name", "nonLinear"});
      scn.step.kind = StepKind::General;
      scn.step.type = kStaticStep;
      scn.step.nonLinear = BoolMember(step, at, "nonLinear");
    } else if (kind == "perturbation") {
      OnlyFields(step, at, {"kind", "name", "technique"});
      scn.step.kind = StepKind::Perturbation;
      scn.step.type = kPerturbationStep;
      scn.step.technique = EnumMember(step, at, "technique", kTechniques, "solution technique");
    } else if (kind == "other") {
      OnlyFields(step, at, {"kind", "type", "name"});
      scn.step.kind = StepKind::Other;
      scn.step.type = TextMember(step, at, "type");
      if (scn.step.type.empty())
        Fail(at / "type", "a step type must not be empty");
      // Each step type has one way of being written, or saving would not give the file back.
      if (scn.step.type == kStaticStep || scn.step.type == kPerturbationStep)
        Fail(at / "type", "a step of type " + Quote(scn.step.type) + " has kind " +
                              Quote(scn.step.type == kStaticStep ? "general" : "perturbation"));
    } else {
      Fail(at / "kind", "unknown step kind " + Quote(kind) +
                            " (expected \"general\", \"perturbation\" or \"other\")");
    }
    scn.step.name = TextMember(step, at, "name");
    desc_.scenarios.push_back(std::move(scn));
  }

  void ReadFeature(const Json& iFeature, const Pointer& iWhere, size_t iSequence) {
    Object(iFeature, iWhere);
    FeatureDesc f;
    f.where = iWhere;
    f.sequence = iSequence;
    f.type = TextMember(iFeature, iWhere, "type");
    if (f.type.empty())
      Fail(iWhere / "type", "a feature type must not be empty");
    f.content = ContentOf(f.type);
    switch (f.content) {
      case Content::Plain:
        OnlyFields(iFeature, iWhere, {"id", "type", "name"});
        break;
      case Content::GeneralContact:
        OnlyFields(iFeature, iWhere,
                   {"id", "type", "name", "propertyAssignments", "stabilization"});
        break;
      case Content::Property:
        OnlyFields(iFeature, iWhere, {"id", "type", "name", "tangential", "normal"});
        break;
      case Content::Interaction:
        OnlyFields(iFeature, iWhere,
                   {"id", "type", "name", "bonded", "smallSliding", "property", "master", "slave"});
        break;
    }
    Id(iFeature, iWhere, Kind::Feature, desc_.features.size());
    f.name = TextMember(iFeature, iWhere, "name");
    switch (f.content) {
      case Content::Plain:
        break;
      case Content::GeneralContact:
        f.assignments = RefList(iFeature, iWhere, "propertyAssignments", true);
        f.stabilization = RefMember(iFeature, iWhere, "stabilization", true);
        break;
      case Content::Property: {
        const Pointer tat = iWhere / "tangential";
        const Json& tangential = ObjectMember(iFeature, iWhere, "tangential");
        OnlyFields(tangential, tat, {"enabled", "friction"});
        f.tangential = BoolMember(tangential, tat, "enabled");
        const Json& friction = Member(tangential, tat, "friction");
        Expect(friction.is_number(), friction, tat / "friction", "a number");
        f.friction = friction.get<double>();
        if (!(f.friction >= 0.0))
          Fail(tat / "friction", "a friction coefficient is a number of at least 0");
        const Pointer nat = iWhere / "normal";
        const Json& normal = ObjectMember(iFeature, iWhere, "normal");
        OnlyFields(normal, nat, {"enabled", "enforcement"});
        f.normal = BoolMember(normal, nat, "enabled");
        f.enforcement = EnumMember(normal, nat, "enforcement", kEnforcements, "enforcement");
        break;
      }
      case Content::Interaction:
        f.bonded = BoolMember(iFeature, iWhere, "bonded");
        f.smallSliding = BoolMember(iFeature, iWhere, "smallSliding");
        f.property = RefMember(iFeature, iWhere, "property", true);
        f.master = RefList(iFeature, iWhere, "master", false);
        f.slave = RefList(iFeature, iWhere, "slave", false);
        break;
    }
    desc_.features.push_back(std::move(f));
  }

  ResourceDesc ReadResource(const Json& iRes, const Pointer& iWhere) {
    Object(iRes, iWhere);
    OnlyFields(iRes, iWhere, {"feature", "relays"});
    ResourceDesc res;
    res.where = iWhere;
    res.feature = RefMember(iRes, iWhere, "feature", false);
    const Json& relays = ArrayMember(iRes, iWhere, "relays");
    for (size_t i = 0; i < relays.size(); ++i) {
      const Json& r = relays[i];
      const Pointer at = iWhere / "relays" / i;
      Object(r, at);
      OnlyFields(r, at, {"scenario", "status"});
      RelayDesc relay;
      relay.scenario = RefMember(r, at, "scenario", false);
      const Json& status = Member(r, at, "status");
      std::optional<int64_t> value = Integer(status);
      Expect(value.has_value(), status, at / "status", "an integer");
      if (*value < 1 || *value > 5)
        Fail(at / "status", "relay status " + status.dump() + " is outside 1..5");
      relay.status = static_cast<KELIFeaRelay::Status>(*value);
      res.relays.push_back(std::move(relay));
    }
    return res;
  }

  // --- references ---------------------------------------------------------------------------

  void Resolve(Ref& ioRef, std::optional<Kind> iKind) {
    if (ioRef.null)
      return;
    auto it = ids_.find(ioRef.id);
    if (it == ids_.end())
      Fail(ioRef.where, "no object has the id " + Quote(ioRef.id));
    if (iKind && it->second.kind != *iKind)
      Fail(ioRef.where,
           Quote(ioRef.id) + " is " + KindName(it->second.kind) + ", expected " + KindName(*iKind));
    ioRef.kind = it->second.kind;
    ioRef.index = it->second.index;
  }
  void ResolveFeature(Ref& ioRef, const char* iType) {
    Resolve(ioRef, Kind::Feature);
    if (!ioRef.null && desc_.features[ioRef.index].type != iType)
      Fail(ioRef.where, Quote(ioRef.id) + " is a feature of type " +
                            Quote(desc_.features[ioRef.index].type) + ", expected " + Quote(iType));
  }

  void ResolveAll() {
    for (FeatureDesc& f : desc_.features) {
      for (Ref& r : f.assignments)
        ResolveFeature(r, kProperty);
      ResolveFeature(f.stabilization, kStabilization);
      ResolveFeature(f.property, kProperty);
      for (Ref& r : f.master)
        Resolve(r, Kind::Surface);
      for (Ref& r : f.slave)
        Resolve(r, Kind::Surface);
    }
    for (size_t s = 0; s < desc_.sequences.size(); ++s) {
      SequenceDesc& seq = desc_.sequences[s];
      Resolve(seq.current, std::nullopt);
      for (size_t k = 0; k < seq.resources.size(); ++k) {
        ResourceDesc& res = seq.resources[k];
        Resolve(res.feature, Kind::Feature);
        FeatureDesc& f = desc_.features[res.feature.index];
        if (f.sequence != s)
          Fail(res.feature.where, Quote(res.feature.id) + " is a feature of another cm-sequence");
        if (f.resource)
          Fail(res.feature.where, Quote(res.feature.id) + " is already a resource (at " +
                                      seq.resources[*f.resource].where.to_string() + ")");
        f.resource = k;
        // Relays come in scenario order, as the model lists them, one per scenario.
        std::optional<size_t> previous;
        for (RelayDesc& relay : res.relays) {
          Resolve(relay.scenario, Kind::Scenario);
          const ScenarioDesc& scn = desc_.scenarios[relay.scenario.index];
          if (scn.sequence != s)
            Fail(relay.scenario.where,
                 Quote(relay.scenario.id) + " is a scenario of another cm-sequence");
          if (previous && scn.position <= *previous)
            Fail(relay.scenario.where,
                 scn.position == *previous
                     ? "a second relay in the scenario " + Quote(relay.scenario.id)
                     : "relays have to follow the order of the scenarios");
          previous = scn.position;
        }
      }
    }
    for (const FeatureDesc& f : desc_.features) {
      if (f.bonded && !f.resource)
        Fail(f.where / "bonded", "a bonded interaction has to be a resource of its cm-sequence");
    }
    Resolve(desc_.currentSequence, Kind::Sequence);
    if (desc_.currentSequence.null && !desc_.sequences.empty())
      Fail(Pointer("/currentSequence"), "a simulation with cm-sequences has a current one");
  }

  const std::filesystem::path folder_;
  Description desc_;
  std::unordered_map<std::string, Entry> ids_;
};

// ---------------------------------------------------------------------------------------------
// Building the model from a checked description.

class Builder {
 public:
  explicit Builder(const Description& iDesc) : desc_(iDesc) {}

  std::unique_ptr<KELFeaModel> Build() {
    try {
      return BuildModel();
    } catch (const KELFeaModelFileError&) {
      throw;
    } catch (const std::exception& e) {
      // The builder throws on misuse; to the caller it is one more thing the file got wrong.
      Fail(at_, std::string("the model refused it: ") + e.what());
    }
  }

 private:
  std::unique_ptr<KELFeaModel> BuildModel() {
    auto model = std::make_unique<KELFeaModel>();
    KELFeaModelBuilder build(*model);

    for (const PartDesc& p : desc_.parts) {
      at_ = p.where;
      KELIFeaPart_var part = build.Part(p.name);
      if (!part)
        Fail(p.where, "the model made no part");
      parts_.push_back(part);
      for (size_t s : p.surfaces) {
        at_ = desc_.surfaces[s].where;
        KELIFeaSurface_var surface = build.Surface(part, desc_.surfaces[s].name);
        if (!surface)
          Fail(desc_.surfaces[s].where, "the model made no surface");
        SetMesh(surface, desc_.surfaces[s]);
        surfaces_.push_back(surface);
      }
    }

    for (const SequenceDesc& s : desc_.sequences) {
      at_ = s.where;
      KELIFeaCmSequence_var seq = build.Sequence(s.name, s.type);
      ZUMISpecObject_var spec(seq);
      if (!spec)
        Fail(s.where, "the model made no cm-sequence");
      // Set again: a builder may name what it is given no name for.
      Check(spec->SetName(ZUMUnicodeString(s.name)), s.where / "name", "SetName");
      sequences_.push_back(seq);
      for (size_t i : s.scenarios)
        scenarios_.push_back(MakeScenario(build, seq, desc_.scenarios[i]));
    }

    features_.resize(desc_.features.size());
    for (size_t s = 0; s < desc_.sequences.size(); ++s)
      MakeFeatures(build, s);
    for (size_t f = 0; f < desc_.features.size(); ++f)
      FillFeature(f);

    for (size_t s = 0; s < desc_.sequences.size(); ++s) {
      if (!!hosts_[s].temporary) {
        KELIFeaSequenceProtected_var seq(sequences_[s]);
        if (!seq)
          Fail(desc_.sequences[s].where, "the cm-sequence cannot remove scenarios");
        Check(seq->RemoveScenario(hosts_[s].temporary), desc_.sequences[s].where, "RemoveScenario");
      }
    }
    hosts_.clear();

    for (size_t s = 0; s < desc_.sequences.size(); ++s) {
      const Ref& current = desc_.sequences[s].current;
      if (current.null)
        continue;
      KELIFeaCurrentObject_var holder(sequences_[s]);
      if (!holder)
        Fail(current.where, "the cm-sequence holds no current object");
      Check(holder->SetCurrent(ObjectOf(current), FALSE), current.where, "SetCurrent");
    }
    if (!desc_.currentSequence.null) {
      // Set only when it is not the model's default, so that the default keeps following the
      // last cm-sequence as it does in a model built by hand.
      at_ = desc_.currentSequence.where;
      const KELIFeaCmSequence_var& wanted = sequences_[desc_.currentSequence.index];
      KELIFeaCmSequence_var current;
      Check(model->Simulation()->GetCurrentSequence(current), at_, "GetCurrentSequence");
      if (current != wanted)
        model->SetCurrentSequence(wanted);
    }

    // A loaded model starts out as if nothing had been done to it yet.
    model->ClearJournal();
    model->Faults().ClearObservations();
    return model;
  }

  static void SetMesh(const KELIFeaSurface_var& iSurface, const SurfaceDesc& iDesc) {
    if (!iDesc.mesh || (iDesc.mesh->vertices.empty() && iDesc.mesh->triangles.empty()))
      return;
    KELIFeaSurfaceMesh_var meshed(iSurface);
    if (!meshed)
      Fail(iDesc.where, "the surface takes no mesh");
    Check(meshed->SetMesh(*iDesc.mesh), iDesc.where / "mesh", "SetMesh");
  }

  // The scenario that takes in a cm-sequence's resources when they become resources. The last
  // one, so that the model's own relay propagation makes no relay besides the one in it; a
  // cm-sequence without scenarios gets a temporary one, removed again with its relays.
  struct Host {
    ZUMISimScenario_var scenario;
    ZUMISimScenario_var temporary;
  };

  ZUMISimScenario_var MakeScenario(KELFeaModelBuilder& iBuild, const KELIFeaCmSequence_var& iSeq,
                                   const ScenarioDesc& iDesc) {
    at_ = iDesc.where;
    ZUMISimScenario_var scenario = iBuild.Scenario(iSeq, iDesc.name, iDesc.step.type);
    KELIFeaScenario_var fea(scenario);
    ZUMISpecObject_var spec(scenario);
    if (!fea || !spec)
      Fail(iDesc.where, "the model made no scenario");
    Check(spec->SetName(ZUMUnicodeString(iDesc.name)), iDesc.where / "name", "SetName");
    const Pointer at = iDesc.where / "step";
    ZUMISpecObject_var step;
    Check(fea->GetStepSpec(step), at, "GetStepSpec");
    if (!step)
      Fail(at, "the model made no step");
    Check(step->SetName(ZUMUnicodeString(iDesc.step.name)), at / "name", "SetName");
    if (iDesc.step.kind == StepKind::General) {
      KELIMpaStaticStep_var s(step);
      if (!s)
        Fail(at, "the step is no general static step");
      Check(s->SetNonLinearFlag(iDesc.step.nonLinear ? TRUE : FALSE), at / "nonLinear",
            "SetNonLinearFlag");
    } else if (iDesc.step.kind == StepKind::Perturbation) {
      KELIMpaStaticPerturbationStepProtected_var s(step);
      if (!s)
        Fail(at, "the step is no static perturbation step");
      Check(s->SetSolutionTechnique(iDesc.step.technique), at / "technique",
            "SetSolutionTechnique");
    }
    return scenario;
  }

  const ZUMISimScenario_var& HostOf(KELFeaModelBuilder& iBuild, size_t iSeq) {
    if (hosts_.size() < desc_.sequences.size())
      hosts_.resize(desc_.sequences.size());
    Host& host = hosts_[iSeq];
    if (!host.scenario) {
      const SequenceDesc& s = desc_.sequences[iSeq];
      at_ = s.where;
      if (!s.scenarios.empty()) {
        host.scenario = scenarios_[s.scenarios.back()];
      } else {
        host.temporary = iBuild.Scenario(sequences_[iSeq], "", kStaticStep);
        host.scenario = host.temporary;
        if (!host.scenario)
          Fail(s.where, "the model made no scenario");
      }
    }
    return host.scenario;
  }

  // Creates the features of a cm-sequence in their order and makes each listed one a resource
  // as early as it exists, so that both the feature order and the resource order come out as
  // the file states them.
  void MakeFeatures(KELFeaModelBuilder& iBuild, size_t iSeq) {
    if (hosts_.size() < desc_.sequences.size())
      hosts_.resize(desc_.sequences.size());
    const SequenceDesc& s = desc_.sequences[iSeq];
    const KELIFeaCmSequence_var& seq = sequences_[iSeq];
    size_t next = 0;
    auto flush = [&] {
      while (next < s.resources.size() && !!features_[s.resources[next].feature.index]) {
        AddResource(iBuild, iSeq, s.resources[next]);
        ++next;
      }
    };
    for (size_t index : s.features) {
      const FeatureDesc& f = desc_.features[index];
      at_ = f.where;
      if (f.bonded) {
        flush();
        if (next >= s.resources.size() || s.resources[next].feature.index != index)
          Fail(f.where,
               "a bonded interaction becomes a resource when it is created: list it "
               "among the resources before every resource created after it");
        std::vector<KELIFeaSurface_var> master, slave;
        for (const Ref& r : f.master)
          master.push_back(surfaces_[r.index]);
        for (const Ref& r : f.slave)
          slave.push_back(surfaces_[r.index]);
        const ZUMISimScenario_var& host = HostOf(iBuild, iSeq);
        features_[index] =
            gap::CreateBondedInteraction(iBuild, host, f.name, master, slave, f.smallSliding);
        if (!features_[index])
          Fail(f.where, "the model made no interaction");
        SetRelays(iBuild, iSeq, s.resources[next]);
        ++next;
      } else {
        ZUMBaseUnknown_var created;
        Check(seq->CreateFeature(ZUMString(f.type), ZUMUnicodeString(f.name), created), f.where,
              "CreateFeature");
        features_[index] = created;
        if (!features_[index])
          Fail(f.where, "the model made no feature");
      }
      flush();
    }
  }

  void AddResource(KELFeaModelBuilder& iBuild, size_t iSeq, const ResourceDesc& iRes) {
    at_ = iRes.where;
    KELIFeaSimScenario_var host(HostOf(iBuild, iSeq));
    if (!host)
      Fail(iRes.where, "the scenario takes no resources");
    ZUMISpecObject_var relay;
    Check(host->AddResource(ZUMBaseUnknown_var(features_[iRes.feature.index]), relay, TRUE),
          iRes.where, "AddResource");
    SetRelays(iBuild, iSeq, iRes);
  }

  // The resource's relays become exactly the file's, whatever the model propagated by itself.
  void SetRelays(KELFeaModelBuilder& iBuild, size_t iSeq, const ResourceDesc& iRes) {
    const ZUMISpecObject_var& feature = features_[iRes.feature.index];
    const ZUMISimScenario_var& host = HostOf(iBuild, iSeq);
    at_ = iRes.where;
    bool inHost = false;
    for (const RelayDesc& r : iRes.relays) {
      const ZUMISimScenario_var& scenario = scenarios_[r.scenario.index];
      inHost = inHost || scenario == host;
      iBuild.Relay(feature, scenario, r.status);
    }
    if (!inHost)
      iBuild.NoRelay(feature, host);
    KELIFeaSimulationResource_var resource(feature);
    if (!resource)
      Fail(iRes.where, "the feature did not become a resource");
    ZUMListValZUMISpecObject_var relays;
    Check(resource->ListRelays(relays), iRes.where, "ListRelays");
    if (static_cast<size_t>(relays.Size()) != iRes.relays.size())
      Fail(iRes.where / "relays", "the model ends up with " + std::to_string(relays.Size()) +
                                      " relay(s) of this resource, the file states " +
                                      std::to_string(iRes.relays.size()));
  }

  void FillFeature(size_t iIndex) {
    const FeatureDesc& f = desc_.features[iIndex];
    const ZUMISpecObject_var& feature = features_[iIndex];
    switch (f.content) {
      case Content::Plain:
        break;
      case Content::GeneralContact: {
        KELIMpaGeneralContact_var gc(feature);
        if (!gc)
          Fail(f.where, "the feature is no general contact");
        for (const Ref& r : f.assignments) {
          KELIMpaContactPropertyAssignment_var assignment;
          Check(gc->CreateContactPropertyAssignment(assignment), r.where,
                "CreateContactPropertyAssignment");
          if (!assignment)
            Fail(r.where, "the model made no property assignment");
          if (!r.null)
            Check(assignment->SetContactProperty(Property(r)), r.where, "SetContactProperty");
        }
        if (!f.stabilization.null) {
          const Pointer& at = f.stabilization.where;
          KELIMpaContactStabilizationAssignment_var assignment;
          Check(gc->GetContactStabilizationAssignment(assignment), at,
                "GetContactStabilizationAssignment");
          KELIMpaContactStabilization_var stabilization(features_[f.stabilization.index]);
          if (!assignment || !stabilization)
            Fail(at, "the model cannot assign this stabilization");
          Check(assignment->SetContactStabilization(stabilization), at, "SetContactStabilization");
        }
        break;
      }
      case Content::Property: {
        KELIMpaSurfaceBasedContactPropertyProtected_var prop(feature);
        if (!prop)
          Fail(f.where, "the feature is no interaction property");
        const Pointer tat = f.where / "tangential";
        const Pointer nat = f.where / "normal";
        Check(prop->SetTangentialBehaviorFlag(f.tangential ? TRUE : FALSE), tat / "enabled",
              "SetTangentialBehaviorFlag");
        KELIMpaTangentialBehavior_var tangential;
        Check(prop->GetTangentialBehavior(tangential), tat, "GetTangentialBehavior");
        if (!tangential)
          Fail(tat, "the property has no tangential behaviour");
        Check(tangential->SetFrictionCoefficient(f.friction), tat / "friction",
              "SetFrictionCoefficient");
        Check(prop->SetNormalBehaviorFlag(f.normal ? TRUE : FALSE), nat / "enabled",
              "SetNormalBehaviorFlag");
        KELIMpaNormalBehavior_var normal;
        Check(prop->GetNormalBehavior(normal), nat, "GetNormalBehavior");
        if (!normal)
          Fail(nat, "the property has no normal behaviour");
        Check(normal->SetEnforcementType(f.enforcement), nat / "enforcement", "SetEnforcementType");
        break;
      }
      case Content::Interaction: {
        KELIMpaSurfaceBasedContact_var contact(feature);
        if (!contact)
          Fail(f.where, "the feature is no surface-to-surface interaction");
        // A bonded interaction got its flags and surfaces when the builder made it.
        if (!f.bonded) {
          Check(contact->SetSmallSlidingFlag(f.smallSliding ? TRUE : FALSE),
                f.where / "smallSliding", "SetSmallSlidingFlag");
          ZUMISimLinkAccess_var master, slave;
          Check(contact->GetMasterLinkAccess(master), f.where / "master", "GetMasterLinkAccess");
          Check(contact->GetSlaveLinkAccess(slave), f.where / "slave", "GetSlaveLinkAccess");
          Link(master, f.master, f.where / "master");
          Link(slave, f.slave, f.where / "slave");
        }
        if (!f.property.null)
          Check(contact->SetInteractionProperty(Property(f.property)), f.property.where,
                "SetInteractionProperty");
        break;
      }
    }
  }

  void Link(const ZUMISimLinkAccess_var& iAccess, const std::vector<Ref>& iSurfaces,
            const Pointer& iWhere) {
    if (iSurfaces.empty())
      return;
    if (!iAccess)
      Fail(iWhere, "the interaction has no link access on this side");
    for (const Ref& r : iSurfaces)
      Check(iAccess->AddLinkedObject(ZUMBaseUnknown_var(surfaces_[r.index]), kRole, 0), r.where,
            "AddLinkedObject");
  }

  KELIMpaSurfaceBasedContactProperty_var Property(const Ref& iRef) {
    KELIMpaSurfaceBasedContactProperty_var prop(features_[iRef.index]);
    if (!prop)
      Fail(iRef.where, "the feature is no interaction property");
    return prop;
  }

  ZUMBaseUnknown_var ObjectOf(const Ref& iRef) const {
    switch (iRef.kind) {
      case Kind::Part:
        return ZUMBaseUnknown_var(parts_[iRef.index]);
      case Kind::Surface:
        return ZUMBaseUnknown_var(surfaces_[iRef.index]);
      case Kind::Sequence:
        return ZUMBaseUnknown_var(sequences_[iRef.index]);
      case Kind::Scenario:
        return ZUMBaseUnknown_var(scenarios_[iRef.index]);
      case Kind::Feature:
        return ZUMBaseUnknown_var(features_[iRef.index]);
    }
    return NULL_var;
  }

  const Description& desc_;
  // The place of the object being built, for what the builder throws.
  Pointer at_;
  std::vector<KELIFeaPart_var> parts_;
  std::vector<KELIFeaSurface_var> surfaces_;
  std::vector<KELIFeaCmSequence_var> sequences_;
  std::vector<ZUMISimScenario_var> scenarios_;
  std::vector<ZUMISpecObject_var> features_;
  std::vector<Host> hosts_;
};

// ---------------------------------------------------------------------------------------------
// Saving: the model as the canonical text of its file.

class Writer {
 public:
  explicit Writer(const KELFeaModel& iModel) : model_(iModel) {}

  OJson Write() {
    Collect();
    OJson root = OJson::object();
    root["format"] = kFormat;
    root["version"] = kVersion;
    OJson parts = OJson::array();
    for (size_t p = 0; p < parts_.size(); ++p)
      parts.push_back(WritePart(p, Pointer("/parts") / p));
    root["parts"] = std::move(parts);
    OJson sequences = OJson::array();
    for (size_t s = 0; s < sequences_.size(); ++s)
      sequences.push_back(WriteSequence(s, Pointer("/sequences") / s));
    root["sequences"] = std::move(sequences);
    KELIFeaCmSequence_var current;
    const Pointer at("/currentSequence");
    Check(model_.Simulation()->GetCurrentSequence(current), at, "GetCurrentSequence");
    root["currentSequence"] = !current ? OJson(nullptr) : OJson(IdOf(current, at));
    return root;
  }

 private:
  struct Known {
    std::string id;
    Kind kind;
    size_t sequence;
  };
  struct SequenceParts {
    KELIFeaCmSequence_var sequence;
    std::vector<KELIFeaScenario_var> scenarios;
    std::vector<ZUMISpecObject_var> features;
  };

  void Remember(const ZUMBaseUnknown_var& iObject, const char* iPrefix, size_t& ioCount, Kind iKind,
                size_t iSequence, const Pointer& iWhere) {
    const void* identity = ZUMIdentityOf(iObject);
    if (identity == nullptr)
      Fail(iWhere, "the model listed a null object");
    std::string id = iPrefix + std::to_string(++ioCount);
    if (!known_.emplace(identity, Known{id, iKind, iSequence}).second)
      Fail(iWhere, "the model lists the same object twice");
  }

  // Every object that gets an id, first, so that references may point forward.
  void Collect() {
    size_t nParts = 0, nSurfaces = 0, nSequences = 0, nScenarios = 0, nFeatures = 0;
    ZUMListValKELIFeaPart_var parts;
    Check(model_.Product()->ListParts(parts), Pointer("/parts"), "ListParts");
    for (int i = 1; i <= parts.Size(); ++i) {
      const Pointer at = Pointer("/parts") / (i - 1);
      Remember(ZUMBaseUnknown_var(parts[i]), "part-", nParts, Kind::Part, 0, at);
      ZUMListValKELIFeaSurface_var surfaces;
      Check(parts[i]->ListSurfaces(surfaces), at, "ListSurfaces");
      std::vector<KELIFeaSurface_var> list;
      for (int j = 1; j <= surfaces.Size(); ++j) {
        Remember(ZUMBaseUnknown_var(surfaces[j]), "surf-", nSurfaces, Kind::Surface, 0,
                 at / "surfaces" / (j - 1));
        list.push_back(surfaces[j]);
      }
      parts_.emplace_back(parts[i], std::move(list));
    }

    ZUMListValZUMBaseUnknown_var sequences;
    Check(model_.Simulation()->ListSequences("", sequences), Pointer("/sequences"),
          "ListSequences");
    for (int i = 1; i <= sequences.Size(); ++i) {
      const size_t index = static_cast<size_t>(i - 1);
      const Pointer at = Pointer("/sequences") / index;
      SequenceParts sp;
      sp.sequence = sequences[i];
      if (!sp.sequence)
        Fail(at, "the simulation lists an object that is no cm-sequence");
      Remember(ZUMBaseUnknown_var(sp.sequence), "seq-", nSequences, Kind::Sequence, index, at);
      ZUMListValKELIFeaScenario_var scenarios;
      Check(sp.sequence->ListFeaScenarios(scenarios), at / "scenarios", "ListFeaScenarios");
      for (int j = 1; j <= scenarios.Size(); ++j) {
        Remember(ZUMBaseUnknown_var(scenarios[j]), "scn-", nScenarios, Kind::Scenario, index,
                 at / "scenarios" / (j - 1));
        sp.scenarios.push_back(scenarios[j]);
      }
      sp.features = gap::ListFeatures(sp.sequence, at / "features");
      for (size_t j = 0; j < sp.features.size(); ++j)
        Remember(ZUMBaseUnknown_var(sp.features[j]), "feat-", nFeatures, Kind::Feature, index,
                 at / "features" / j);
      sequences_.push_back(std::move(sp));
    }
  }

  const Known* Find(const ZUMBaseUnknown_var& iObject) const {
    auto it = known_.find(ZUMIdentityOf(iObject));
    return it == known_.end() ? nullptr : &it->second;
  }
  template <class I>
  std::string IdOf(const ZUMSmartPtr<I>& iObject, const Pointer& iWhere) const {
    const Known* known = Find(ZUMBaseUnknown_var(iObject));
    if (known == nullptr)
      Fail(iWhere, "refers to an object that is not part of the model");
    return known->id;
  }
  template <class I>
  OJson RefOf(const ZUMSmartPtr<I>& iObject, const Pointer& iWhere) const {
    return !iObject ? OJson(nullptr) : OJson(IdOf(iObject, iWhere));
  }

  // Names and types go out as they are; a text the file could not carry stops the save rather
  // than being changed on the way.
  static std::string Text(const ZUMUnicodeString& iText, const Pointer& iWhere) {
    const std::string& text = iText.str();
    if (text.find('\0') != std::string::npos)
      Fail(iWhere, "a text contains the NUL character");
    try {
      (void)Json(text).dump();
    } catch (const Json::exception&) {
      Fail(iWhere, "a text is not valid UTF-8");
    }
    return text;
  }

  OJson WritePart(size_t iIndex, const Pointer& iWhere) {
    const auto& [part, surfaces] = parts_[iIndex];
    OJson out = OJson::object();
    out["id"] = IdOf(part, iWhere);
    out["name"] = Text(part->GetName(), iWhere / "name");
    OJson list = OJson::array();
    for (size_t j = 0; j < surfaces.size(); ++j) {
      const Pointer at = iWhere / "surfaces" / j;
      OJson s = OJson::object();
      s["id"] = IdOf(surfaces[j], at);
      s["name"] = Text(surfaces[j]->GetName(), at / "name");
      // Every mesh goes inline: the model keeps no geometry file names.
      KELIFeaSurfaceMesh_var meshed(surfaces[j]);
      if (!!meshed) {
        KELFeaTriangleMesh mesh;
        Check(meshed->GetMesh(mesh), at / "mesh", "GetMesh");
        if (!mesh.vertices.empty() || !mesh.triangles.empty()) {
          // The model holds finite coordinates only (SetMesh refuses others).
          OJson m = OJson::object();
          m["vertices"] = mesh.vertices;
          m["triangles"] = mesh.triangles;
          s["mesh"] = std::move(m);
        }
      }
      list.push_back(std::move(s));
    }
    out["surfaces"] = std::move(list);
    return out;
  }

  OJson WriteSequence(size_t iIndex, const Pointer& iWhere) {
    const SequenceParts& sp = sequences_[iIndex];
    OJson out = OJson::object();
    out["id"] = IdOf(sp.sequence, iWhere);
    ZUMISpecObject_var spec(sp.sequence);
    if (!spec)
      Fail(iWhere, "the cm-sequence has no name or type (no ZUMISpecObject)");
    out["name"] = Text(spec->GetName(), iWhere / "name");
    out["type"] = Text(sp.sequence->GetSequenceType(), iWhere / "type");

    OJson scenarios = OJson::array();
    for (size_t j = 0; j < sp.scenarios.size(); ++j)
      scenarios.push_back(WriteScenario(sp.scenarios[j], iWhere / "scenarios" / j));
    out["scenarios"] = std::move(scenarios);

    KELIFeaCurrentObject_var holder(sp.sequence);
    ZUMBaseUnknown_var current;
    if (!!holder)
      Check(holder->GetCurrent(current), iWhere / "current", "GetCurrent");
    out["current"] = RefOf(current, iWhere / "current");

    OJson features = OJson::array();
    for (size_t j = 0; j < sp.features.size(); ++j)
      features.push_back(WriteFeature(sp.features[j], iWhere / "features" / j));
    out["features"] = std::move(features);

    out["resources"] = WriteResources(sp, iIndex, iWhere / "resources");
    return out;
  }

  OJson WriteScenario(const KELIFeaScenario_var& iScenario, const Pointer& iWhere) {
    OJson out = OJson::object();
    out["id"] = IdOf(iScenario, iWhere);
    ZUMISpecObject_var spec(iScenario);
    if (!spec)
      Fail(iWhere, "the scenario has no name or type (no ZUMISpecObject)");
    out["name"] = Text(spec->GetName(), iWhere / "name");

    const Pointer at = iWhere / "step";
    ZUMUnicodeString type;
    Check(iScenario->GetStepType(type), at, "GetStepType");
    ZUMISpecObject_var step;
    Check(iScenario->GetStepSpec(step), at, "GetStepSpec");
    if (!step)
      Fail(at, "the scenario has no step");
    OJson s = OJson::object();
    if (type == kStaticStep) {
      KELIMpaStaticStep_var general(step);
      if (!general)
        Fail(at, "the step is no general static step");
      unsigned char flag = 0;
      Check(general->GetNonLinearFlag(flag), at / "nonLinear", "GetNonLinearFlag");
      s["kind"] = "general";
      s["name"] = Text(step->GetName(), at / "name");
      s["nonLinear"] = flag != 0;
    } else if (type == kPerturbationStep) {
      KELIMpaStaticPerturbationStep_var perturbation(step);
      if (!perturbation)
        Fail(at, "the step is no static perturbation step");
      Technique technique = Technique::FullNewton;
      Check(perturbation->GetSolutionTechnique(technique), at / "technique",
            "GetSolutionTechnique");
      s["kind"] = "perturbation";
      s["name"] = Text(step->GetName(), at / "name");
      s["technique"] = NameOf(kTechniques, technique, at / "technique");
    } else {
      s["kind"] = "other";
      s["type"] = Text(type, at / "type");
      s["name"] = Text(step->GetName(), at / "name");
    }
    out["step"] = std::move(s);
    return out;
  }

  template <class E>
  static const char* NameOf(const std::vector<std::pair<const char*, E>>& iNames, E iValue,
                            const Pointer& iWhere) {
    for (const auto& [name, value] : iNames) {
      if (value == iValue)
        return name;
    }
    Fail(iWhere, "the model holds the value " + std::to_string(static_cast<int>(iValue)) +
                     ", which has no name");
  }

  OJson WriteFeature(const ZUMISpecObject_var& iFeature, const Pointer& iWhere) {
    OJson out = OJson::object();
    out["id"] = IdOf(iFeature, iWhere);
    std::string type = Text(iFeature->GetType(), iWhere / "type");
    out["type"] = type;
    out["name"] = Text(iFeature->GetName(), iWhere / "name");
    switch (ContentOf(type)) {
      case Content::Plain:
        break;
      case Content::GeneralContact: {
        KELIMpaGeneralContact_var gc(iFeature);
        if (!gc)
          Fail(iWhere, "the feature is no general contact");
        const Pointer pat = iWhere / "propertyAssignments";
        ZUMListValZUMBaseUnknown_var assignments;
        Check(gc->ListContactPropertyAssignments(assignments), pat,
              "ListContactPropertyAssignments");
        OJson list = OJson::array();
        for (int i = 1; i <= assignments.Size(); ++i) {
          const Pointer at = pat / (i - 1);
          KELIMpaContactPropertyAssignment_var assignment(assignments[i]);
          if (!assignment)
            Fail(at, "the general contact lists something that is no property assignment");
          KELIMpaSurfaceBasedContactProperty_var prop;
          Check(assignment->GetContactProperty(prop), at, "GetContactProperty");
          list.push_back(RefOf(prop, at));
        }
        out["propertyAssignments"] = std::move(list);
        const Pointer sat = iWhere / "stabilization";
        KELIMpaContactStabilizationAssignment_var assignment;
        Check(gc->GetContactStabilizationAssignment(assignment), sat,
              "GetContactStabilizationAssignment");
        KELIMpaContactStabilization_var stabilization;
        if (!!assignment)
          Check(assignment->GetContactStabilization(stabilization), sat, "GetContactStabilization");
        out["stabilization"] = RefOf(stabilization, sat);
        break;
      }
      case Content::Property: {
        KELIMpaSurfaceBasedContactProperty_var read(iFeature);
        KELIMpaSurfaceBasedContactPropertyProtected_var prop(iFeature);
        if (!read || !prop)
          Fail(iWhere, "the feature is no interaction property");
        const Pointer tat = iWhere / "tangential";
        const Pointer nat = iWhere / "normal";
        unsigned char tflag = 0, nflag = 0;
        Check(read->GetTangentialBehaviorFlag(tflag), tat / "enabled", "GetTangentialBehaviorFlag");
        Check(read->GetNormalBehaviorFlag(nflag), nat / "enabled", "GetNormalBehaviorFlag");
        KELIMpaTangentialBehavior_var tangential;
        Check(prop->GetTangentialBehavior(tangential), tat, "GetTangentialBehavior");
        KELIMpaNormalBehavior_var normal;
        Check(prop->GetNormalBehavior(normal), nat, "GetNormalBehavior");
        if (!tangential || !normal)
          Fail(iWhere, "the property lacks its tangential or normal behaviour");
        double friction = 0.0;
        Check(tangential->GetFrictionCoefficient(friction), tat / "friction",
              "GetFrictionCoefficient");
        if (!std::isfinite(friction))
          Fail(tat / "friction", "the friction coefficient is not a finite number");
        Enforcement enforcement = KELIMpaNormalBehavior::Default;
        Check(normal->GetEnforcementType(enforcement), nat / "enforcement", "GetEnforcementType");
        OJson t = OJson::object();
        t["enabled"] = tflag != 0;
        t["friction"] = friction;
        out["tangential"] = std::move(t);
        OJson n = OJson::object();
        n["enabled"] = nflag != 0;
        n["enforcement"] = NameOf(kEnforcements, enforcement, nat / "enforcement");
        out["normal"] = std::move(n);
        break;
      }
      case Content::Interaction: {
        KELIMpaSurfaceBasedContact_var contact(iFeature);
        if (!contact)
          Fail(iWhere, "the feature is no surface-to-surface interaction");
        unsigned char bonded = 0, smallSliding = 0;
        Check(contact->GetBondedFlag(bonded), iWhere / "bonded", "GetBondedFlag");
        Check(contact->GetSmallSlidingFlag(smallSliding), iWhere / "smallSliding",
              "GetSmallSlidingFlag");
        KELIMpaSurfaceBasedContactProperty_var prop;
        Check(contact->GetInteractionProperty(prop), iWhere / "property", "GetInteractionProperty");
        ZUMISimLinkAccess_var master, slave;
        Check(contact->GetMasterLinkAccess(master), iWhere / "master", "GetMasterLinkAccess");
        Check(contact->GetSlaveLinkAccess(slave), iWhere / "slave", "GetSlaveLinkAccess");
        out["bonded"] = bonded != 0;
        out["smallSliding"] = smallSliding != 0;
        out["property"] = RefOf(prop, iWhere / "property");
        out["master"] = Linked(master, iWhere / "master");
        out["slave"] = Linked(slave, iWhere / "slave");
        break;
      }
    }
    return out;
  }

  OJson Linked(const ZUMISimLinkAccess_var& iAccess, const Pointer& iWhere) const {
    OJson list = OJson::array();
    if (!iAccess)
      return list;
    ZUMListValZUMISimObjectInContext_var linked;
    Check(iAccess->ListLinkedObjects(linked, kRole), iWhere, "ListLinkedObjects");
    for (int i = 1; i <= linked.Size(); ++i) {
      const Pointer at = iWhere / (i - 1);
      ZUMBaseUnknown_var object;
      if (!!linked[i])
        Check(linked[i]->GetObject(object), at, "GetObject");
      const Known* known = Find(object);
      if (known == nullptr || known->kind != Kind::Surface)
        Fail(at, "the interaction links something that is no surface of the product");
      list.push_back(known->id);
    }
    return list;
  }

  OJson WriteResources(const SequenceParts& iSeq, size_t iIndex, const Pointer& iWhere) const {
    KELIMpaScenarioAnalysisCase_var analysis(iSeq.sequence);
    if (!analysis)
      Fail(iWhere, "the cm-sequence is no analysis case");
    ZUMBaseUnknown_var set;
    Check(analysis->GetResourceSet(set), iWhere, "GetResourceSet");
    ZUMISimSet_var simSet(set);
    if (!simSet)
      Fail(iWhere, "the cm-sequence has no resource set");
    ZUMListValZUMBaseUnknown_var members;
    Check(simSet->ListAnalysisEntities(members), iWhere, "ListAnalysisEntities");
    OJson out = OJson::array();
    for (int i = 1; i <= members.Size(); ++i) {
      const Pointer at = iWhere / (i - 1);
      const Known* known = Find(members[i]);
      if (known == nullptr || known->kind != Kind::Feature || known->sequence != iIndex)
        Fail(at, "a resource that is no feature of this cm-sequence");
      KELIFeaSimulationResource_var resource(members[i]);
      if (!resource)
        Fail(at, "the resource has no relays to list");
      ZUMListValZUMISpecObject_var relays;
      Check(resource->ListRelays(relays), at / "relays", "ListRelays");
      OJson list = OJson::array();
      for (int j = 1; j <= relays.Size(); ++j) {
        const Pointer rat = at / "relays" / (j - 1);
        KELIFeaRelay_var relay(relays[j]);
        if (!relay)
          Fail(rat, "the resource lists something that is no relay");
        ZUMISpecObject_var scenario;
        Check(relay->GetScenario(scenario), rat / "scenario", "GetScenario");
        const Known* where = Find(scenario);
        if (where == nullptr || where->kind != Kind::Scenario || where->sequence != iIndex)
          Fail(rat / "scenario", "a relay in no scenario of this cm-sequence");
        KELIFeaRelay::Status status = KELIFeaRelay::Unset;
        Check(relay->GetStatus(status), rat / "status", "GetStatus");
        if (status < 1 || status > 5)
          Fail(rat / "status", "relay status " + std::to_string(status) + " is outside 1..5");
        OJson r = OJson::object();
        r["scenario"] = where->id;
        r["status"] = static_cast<int>(status);
        list.push_back(std::move(r));
      }
      OJson res = OJson::object();
      res["feature"] = known->id;
      res["relays"] = std::move(list);
      out.push_back(std::move(res));
    }
    return out;
  }

  const KELFeaModel& model_;
  std::unordered_map<const void*, Known> known_;
  std::vector<std::pair<KELIFeaPart_var, std::vector<KELIFeaSurface_var>>> parts_;
  std::vector<SequenceParts> sequences_;
};

// The canonical layout: two spaces per level, and a list or object below the document on one
// line when it holds no non-empty list or object and fits the line width.
bool Flat(const OJson& iValue) {
  for (const OJson& child : iValue) {
    if (child.is_structured() && !child.empty())
      return false;
  }
  return true;
}

bool Numbers(const OJson& iValue) {
  for (const OJson& child : iValue) {
    if (!child.is_number())
      return false;
  }
  return true;
}

void Inline(const OJson& iValue, std::string& ioOut) {
  if (iValue.is_object()) {
    ioOut += '{';
    bool first = true;
    for (auto it = iValue.begin(); it != iValue.end(); ++it) {
      ioOut += first ? "" : ", ";
      first = false;
      ioOut += OJson(it.key()).dump() + ": ";
      Inline(it.value(), ioOut);
    }
    ioOut += '}';
  } else if (iValue.is_array()) {
    ioOut += '[';
    bool first = true;
    for (const OJson& child : iValue) {
      ioOut += first ? "" : ", ";
      first = false;
      Inline(child, ioOut);
    }
    ioOut += ']';
  } else {
    ioOut += iValue.dump();
  }
}

void Emit(const OJson& iValue, size_t iIndent, size_t iColumn, std::string& ioOut,
          bool iRoot = false) {
  if (!iRoot && (!iValue.is_structured() || iValue.empty() || Flat(iValue))) {
    std::string line;
    Inline(iValue, line);
    if (!iValue.is_structured() || iValue.empty() || iColumn + line.size() <= kLineWidth) {
      ioOut += line;
      return;
    }
  }
  const std::string pad(iIndent + 2, ' ');
  if (iValue.is_array() && Numbers(iValue)) {
    // A mesh's coordinates or indices: one vertex or triangle to a line.
    ioOut += "[\n";
    for (size_t i = 0; i < iValue.size(); i += 3) {
      ioOut += pad;
      for (size_t k = i; k < i + 3 && k < iValue.size(); ++k)
        ioOut += (k == i ? "" : ", ") + iValue[k].dump();
      ioOut += i + 3 < iValue.size() ? ",\n" : "\n";
    }
    ioOut += std::string(iIndent, ' ') + ']';
    return;
  }
  ioOut += iValue.is_object() ? "{\n" : "[\n";
  bool first = true;
  for (auto it = iValue.begin(); it != iValue.end(); ++it) {
    ioOut += first ? "" : ",\n";
    first = false;
    ioOut += pad;
    size_t column = pad.size();
    if (iValue.is_object()) {
      std::string key = OJson(it.key()).dump() + ": ";
      ioOut += key;
      column += key.size();
    }
    Emit(it.value(), iIndent + 2, column, ioOut);
  }
  ioOut += '\n' + std::string(iIndent, ' ') + (iValue.is_object() ? '}' : ']');
}

// ---------------------------------------------------------------------------------------------
// Reading the file.

// What a file that is no regular file is, as a message says it.
std::string FileKind(mode_t iMode) {
  if (S_ISFIFO(iMode))
    return " (it is a FIFO)";
  if (S_ISCHR(iMode))
    return " (it is a character device)";
  if (S_ISBLK(iMode))
    return " (it is a block device)";
  if (S_ISSOCK(iMode))
    return " (it is a socket)";
  return "";
}

[[noreturn]] void FailFile(const char* iWhat, const std::string& iPath,
                           const std::string& iReason) {
  throw KELFeaModelFileError(std::string(iWhat) + " " + Printable(iPath) + ": " + iReason, "", 0,
                             0);
}

// Only a regular file is read: a FIFO would hold the load until something writes to it, and a
// device such as /dev/zero would never end. The type is looked at before the file is opened, so
// that opening has no effect on a device, and again on what was opened, which is opened
// non-blocking in case it changed in between.
std::string ReadModelText(const std::string& iPath) {
  auto refuseType = [&](mode_t iMode) {
    if (S_ISDIR(iMode))
      FailFile("cannot open", iPath, "is a directory");
    if (!S_ISREG(iMode))
      FailFile("cannot open", iPath, "is not a regular file" + FileKind(iMode));
  };
  struct stat info {};
  if (::stat(iPath.c_str(), &info) != 0)
    FailFile("cannot open", iPath, std::strerror(errno));
  refuseType(info.st_mode);
  int fd = -1;
  do {
    fd = ::open(iPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    FailFile("cannot open", iPath, std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &info) != 0)
    FailFile("cannot open", iPath, std::strerror(errno));
  refuseType(info.st_mode);

  std::string text;
  text.reserve(static_cast<size_t>(std::max<off_t>(info.st_size, 0)));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0)
      break;
    if (got < 0) {
      if (errno == EINTR)
        continue;
      FailFile("cannot read", iPath, std::strerror(errno));
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// Geometry files of relative names are looked for in iFolder.
std::unique_ptr<KELFeaModel> Parse(const std::string& iText, const std::filesystem::path& iFolder) {
  Json root = ParseJson(iText);
  Description desc = Reader(iFolder).Read(root);
  return Builder(desc).Build();
}

}  // namespace

std::unique_ptr<KELFeaModel> KELFeaParseModel(const std::string& iText) {
  return Parse(iText, std::filesystem::path());
}

std::unique_ptr<KELFeaModel> KELFeaLoadModelFile(const std::string& iPath) {
  return Parse(ReadModelText(iPath), std::filesystem::path(iPath).parent_path());
}

std::string KELFeaSerializeModel(const KELFeaModel& iModel) {
  OJson root = Writer(iModel).Write();
  std::string text;
  Emit(root, 0, 0, text, true);
  text += '\n';
  return text;
}

void KELFeaSaveModelFile(const KELFeaModel& iModel, const std::string& iPath) {
  const std::string text = KELFeaSerializeModel(iModel);
  std::string error;
  if (!KELFeaWriteFile(iPath, text, &error))
    throw KELFeaModelFileError(error, "", 0, 0);
}
