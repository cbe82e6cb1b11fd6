// What kelfea check says about the input of a connection before anyone acts on its result: the
// checker reads a missing attribute, a text that is no number and a misspelt name alike as 0, and
// takes millimetres for metres without a word.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
const char* const* FieldNames() {
  static const auto names = [] {
    std::vector<const char*> n;
    for (const Field& f : kFields)
      n.push_back(f.name);
    return n;
  }();
  return names.data();
}

// Namespace declarations and the attributes of the xml prefix say how to read the element, not
// what the connection is.
bool IsMarkup(const char* iName, size_t iLength) {
  const std::string_view name(iName, iLength);
  return name == "xmlns" || name.substr(0, 6) == "xmlns:" || name.substr(0, 4) == "xml:";
}

bool Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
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

// ---------------------------------------------------------------------------------------------
// The attributes that name no field
// ---------------------------------------------------------------------------------------------

namespace {
// The field names with their lengths, for a quick look.
struct FieldName {
  const char* name;
  size_t length;
};
const std::vector<FieldName>& FieldNameLengths() {
  static const std::vector<FieldName> names = [] {
    std::vector<FieldName> n;
    for (const Field& f : kFields)
      n.push_back({f.name, std::strlen(f.name)});
    return n;
  }();
  return names;
}

// What the scan of a part of a document found: each start tag with the depth of its parent,
// counted from where the part begins, and the attributes of it that name no field.
struct Tag {
  int depth;
  size_t unknownEnd;  // its unknown attributes end there in the part's list
};
constexpr size_t kNowhere = SIZE_MAX;
struct PartScan {
  size_t start = kNowhere;  // where the first markup the part read begins, in the text
  size_t stop = kNowhere;   // where the markup after the last one it read begins: the next part's
  bool sound = false;
  int depth = 0;  // at its end
  std::vector<Tag> tags;
  std::vector<UnknownAttribute> unknown;
};

// A scan of the markup of a well-formed document, which need not check what the reader has
// checked: it knows where comments, sections, declarations and tags begin and end (a '<' in text
// or in an attribute value is no markup in such a document), and reads the attribute names of
// the tags. It reads a window of the text, which begins at iAt in it, from the first '<' on in
// the context of text, up to the first markup at or after iLimit (in the text).
class MarkupScan {
 public:
  enum Result { kDone, kMore, kBad };

  MarkupScan(const char* iWindow, const char* iEnd, size_t iAt, PartScan& ioPart)
      : window_(iWindow), p_(iWindow), end_(iEnd), at_(iAt), part_(ioPart) {}

  // kDone at the limit or at the end of a text that ends with the window (iLast); kMore when
  // the window ends first, with Resume() where the markup cut by its end (or the rest) begins;
  // kBad for a text that is no document.
  Result Run(size_t iLimit, bool iLast) {
    for (;;) {
      const char* lt = Next();
      if (lt != end_ && part_.start == kNowhere)
        part_.start = Offset(lt);
      if (lt == end_) {
        resume_ = end_;
        if (iLast)
          part_.stop = Offset(end_);
        return iLast ? kDone : kMore;
      }
      if (Offset(lt) >= iLimit) {
        part_.stop = Offset(lt);
        return kDone;
      }
      p_ = lt;
      const size_t tags = part_.tags.size();
      const size_t unknown = part_.unknown.size();
      bool open = false;
      const int change = Markup(open);
      if (change == kCut) {
        // The markup goes on beyond the window: it is read again from its start.
        part_.tags.resize(tags);
        part_.unknown.resize(unknown);
        resume_ = lt;
        return iLast ? kBad : kMore;
      }
      part_.depth += change;
    }
  }
  const char* Resume() const { return resume_; }

 private:
  static constexpr int kCut = 2;

  size_t Offset(const char* iAt) const { return at_ + static_cast<size_t>(iAt - window_); }
  // The markup at p_: the change of depth it makes, or kCut when the window ends in it.
  int Markup(bool& oOpen) {
    if (end_ - p_ < 2)
      return kCut;
    if (p_[1] == '?')
      return Past("?>", 2) ? 0 : kCut;
    if (p_[1] == '!') {
      // A window cut in the opening of a comment or a section leaves a declaration that does
      // not end in the window, which is read again as any cut markup.
      if (Starts("<!--"))
        return Past("-->", 3) ? 0 : kCut;
      if (Starts("<![CDATA["))
        return Past("]]>", 3) ? 0 : kCut;
      return Declaration() ? 0 : kCut;
    }
    if (p_[1] == '/')
      return Past(">", 1) ? -1 : kCut;
    part_.tags.push_back({part_.depth, 0});
    if (!StartTag(oOpen))
      return kCut;
    part_.tags.back().unknownEnd = part_.unknown.size();
    return oOpen ? 1 : 0;
  }
  const char* Next() const {
    const void* lt = std::memchr(p_, '<', static_cast<size_t>(end_ - p_));
    return lt == nullptr ? end_ : static_cast<const char*>(lt);
  }
  bool Starts(const char* iText) const {
    const size_t n = std::strlen(iText);
    return static_cast<size_t>(end_ - p_) >= n && std::memcmp(p_, iText, n) == 0;
  }
  // Moves past the next iText (of iLength bytes) after the current character.
  bool Past(const char* iText, size_t iLength) {
    for (const char* q = p_ + 1;;) {
      q = static_cast<const char*>(std::memchr(q, iText[0], static_cast<size_t>(end_ - q)));
      if (q == nullptr || static_cast<size_t>(end_ - q) < iLength)
        return false;
      if (std::memcmp(q, iText, iLength) == 0) {
        p_ = q + iLength;
        return true;
      }
      ++q;
    }
  }
  bool Quoted() {
    const char quote = *p_;
    const void* close = std::memchr(p_ + 1, quote, static_cast<size_t>(end_ - p_ - 1));
    if (close == nullptr)
      return false;
    p_ = static_cast<const char*>(close) + 1;
    return true;
  }
  // A document type declaration, with its internal subset: quoted literals, comments and
  // processing instructions may hold any of its markup characters.
  bool Declaration() {
    p_ += 2;
    bool subset = false;
    while (p_ < end_) {
      const char c = *p_;
      if (c == '"' || c == '\'') {
        if (!Quoted())
          return false;
      } else if (subset && Starts("<!--")) {
        if (!Past("-->", 3))
          return false;
      } else if (subset && Starts("<?")) {
        if (!Past("?>", 2))
          return false;
      } else if (c == '[') {
        subset = true;
        ++p_;
      } else if (c == ']') {
        subset = false;
        ++p_;
      } else if (c == '>' && !subset) {
        ++p_;
        return true;
      } else {
        ++p_;
      }
    }
    return false;
  }
  // Whether the name is a field's: the one after the last found is tried first, as elements
  // mostly write them in the order of the fields.
  bool IsFieldName(const char* iName, size_t iLength) {
    const std::vector<FieldName>& fields = FieldNameLengths();
    for (size_t k = 0; k < fields.size(); ++k) {
      const size_t f = (next_ + k) % fields.size();
      if (fields[f].length == iLength && std::memcmp(fields[f].name, iName, iLength) == 0) {
        next_ = f + 1;
        return true;
      }
    }
    return false;
  }
  bool StartTag(bool& oOpen) {
    ++p_;
    while (p_ < end_ && !Space(*p_) && *p_ != '/' && *p_ != '>')
      ++p_;
    next_ = 0;
    for (;;) {
      while (p_ < end_ && Space(*p_))
        ++p_;
      if (p_ == end_)
        return false;
      if (*p_ == '>') {
        ++p_;
        oOpen = true;
        return true;
      }
      if (*p_ == '/') {
        if (end_ - p_ < 2 || p_[1] != '>')
          return false;
        p_ += 2;
        oOpen = false;
        return true;
      }
      const char* name = p_;
      const void* equals = std::memchr(p_, '=', static_cast<size_t>(end_ - p_));
      if (equals == nullptr)
        return false;
      const char* nameEnd = static_cast<const char*>(equals);
      p_ = nameEnd + 1;
      while (nameEnd > name && Space(nameEnd[-1]))
        --nameEnd;
      while (p_ < end_ && Space(*p_))
        ++p_;
      if (p_ == end_ || (*p_ != '"' && *p_ != '\''))
        return false;
      const char* value = p_ + 1;
      if (!Quoted())
        return false;
      const size_t length = static_cast<size_t>(nameEnd - name);
      if (!IsFieldName(name, length) && !IsMarkup(name, length))
        part_.unknown.push_back({std::string(name, length), std::string(value, p_ - 1)});
    }
  }

  const char* const window_;
  const char* p_;
  const char* const end_;
  const size_t at_;
  PartScan& part_;
  const char* resume_ = nullptr;
  size_t next_ = 0;
};

// Scans [iFrom, iLimit) of a text of iSize bytes held in memory.
void ScanHeld(const char* iText, size_t iSize, size_t iFrom, size_t iLimit, PartScan& oPart) {
  MarkupScan scan(iText + iFrom, iText + iSize, iFrom, oPart);
  oPart.sound = scan.Run(iLimit, true) == MarkupScan::kDone;
}

// Scans [iFrom, iLimit) of a text of iSize bytes that iRead hands out, a window at a time, into
// memory that stays the same from one window to the next (and so in the processor's caches).
void ScanRead(const AttributeScan::TextReader& iRead, size_t iSize, size_t iFrom, size_t iLimit,
              PartScan& oPart) {
  std::vector<char> window(size_t{1} << 18);
  size_t at = iFrom;  // where the window begins in the text
  size_t kept = 0;    // bytes at its start that the last window left to read again
  for (;;) {
    const size_t room = window.size() - kept;
    const size_t wanted = std::min(room, iSize - (at + kept));
    size_t got = 0;
    while (got < wanted) {
      const size_t n = iRead(at + kept + got, window.data() + kept + got, wanted - got);
      if (n == 0)
        return;  // not sound
      got += n;
    }
    const size_t filled = kept + got;
    const bool last = at + filled == iSize;
    MarkupScan scan(window.data(), window.data() + filled, at, oPart);
    const MarkupScan::Result result = scan.Run(iLimit, last);
    if (result != MarkupScan::kMore) {
      oPart.sound = result == MarkupScan::kDone;
      return;
    }
    const size_t used = static_cast<size_t>(scan.Resume() - window.data());
    kept = filled - used;
    if (used == 0) {
      // Markup longer than the window: a window twice the size.
      window.resize(window.size() * 2);
    } else {
      std::memmove(window.data(), window.data() + used, kept);
      at += used;
    }
  }
}

// A document of this size or more is scanned in parts side by side, each of half this at least.
constexpr size_t kScanInPartsFrom = size_t{1} << 20;
constexpr size_t kMostScanParts = 4;
}  // namespace

bool AttributeScan::Scan(const char* iText, size_t iSize) {
  if (iText == nullptr) {
    unknown_.clear();
    begins_.clear();
    return false;
  }
  return Scan(iSize, {}, iText);
}

bool AttributeScan::Scan(size_t iSize, const TextReader& iRead) {
  return iRead ? Scan(iSize, iRead, nullptr) : Scan(nullptr, 0);
}

bool AttributeScan::Scan(size_t iSize, const TextReader& iRead, const char* iText) {
  unknown_.clear();
  begins_.clear();
  auto scanPart = [&](size_t iFrom, size_t iLimit, PartScan& oPart) {
    oPart = PartScan();
    if (iText != nullptr)
      ScanHeld(iText, iSize, iFrom, iLimit, oPart);
    else
      ScanRead(iRead, iSize, iFrom, iLimit, oPart);
  };

  // Each part is read from the first '<' in it as if that began markup, which it does unless it
  // lies in a comment, a section, an instruction or a declaration that the part before holds.
  // The parts agree when each one's scan stops where the next one's starts; otherwise the text
  // is scanned again in one piece.
  size_t count = 1;
  if (iSize >= kScanInPartsFrom)
    count = std::min<size_t>(
        {kMostScanParts, static_cast<size_t>(std::max(std::thread::hardware_concurrency(), 1u)),
         iSize / (kScanInPartsFrom / 2)});
  std::vector<PartScan> parts(count);
  auto from = [&](size_t k) { return iSize / count * k; };
  auto to = [&](size_t k) { return k + 1 == count ? iSize : iSize / count * (k + 1); };
  std::vector<std::thread> threads;
  bool together = true;
  try {
    for (size_t k = 1; k < count; ++k)
      threads.emplace_back([&, k] { scanPart(from(k), to(k), parts[k]); });
  } catch (...) {
    together = false;  // without threads enough, in one piece
  }
  if (together)
    scanPart(from(0), to(0), parts[0]);
  for (std::thread& t : threads)
    t.join();
  bool agree = together;
  for (size_t k = 0; k < count && agree; ++k)
    agree = parts[k].sound && (k == 0 || parts[k].start == parts[k - 1].stop);
  if (!agree) {
    parts.resize(1);
    scanPart(0, iSize, parts[0]);
    if (!parts[0].sound)
      return false;
  }

  // The children of the document element are the tags whose parent is at depth 1.
  int base = 0;
  for (PartScan& part : parts) {
    size_t first = 0;
    for (const Tag& tag : part.tags) {
      if (base + tag.depth == 1) {
        begins_.push_back(unknown_.size());
        for (size_t u = first; u < tag.unknownEnd; ++u)
          unknown_.push_back(std::move(part.unknown[u]));
      }
      first = tag.unknownEnd;
    }
    base += part.depth;
  }
  begins_.push_back(unknown_.size());
  if (base != 0) {
    unknown_.clear();
    begins_.clear();
    return false;
  }
  return true;
}

namespace {
// The whole of a file, or false.
bool ReadWhole(std::FILE* iFile, std::string& oText) {
  char chunk[1 << 16];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, iFile)) > 0)
    oText.append(chunk, got);
  return std::ferror(iFile) == 0;
}
}  // namespace

HRESULT LoadConnections(const char* iPath, ZUMIDOMNode_var& oRoot, KELMpeXMLError* oError,
                        AttributeScan& oScan, bool& oScanned) {
  oScanned = false;
  struct stat info;
  if (iPath != nullptr && ::stat(iPath, &info) == 0 && !S_ISREG(info.st_mode)) {
    // A pipe or a device is read once, to its end, as the reader would read it; the scan reads
    // the same text.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(iPath, "rb"), &std::fclose);
    std::string text;
    if (file && ReadWhole(file.get(), text)) {
      const HRESULT hr = KELMpeXMLParser::LoadBuffer(text.data(), text.size(), oRoot, oError);
      if (SUCCEEDED(hr))
        oScanned = oScan.Scan(text.data(), text.size());
      return hr;
    }
  }
  // A file is read by the reader, which parses it in pieces and in place, and once more beside
  // that, on a thread of its own, for the scan, which then costs no time of the run's.
  bool scanned = false;
  auto scan = [&] {
    try {
      // In one piece of the file's size, into memory that nothing fills first.
      const int fd = ::open(iPath, O_RDONLY | O_CLOEXEC);
      if (fd < 0)
        return;
      struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
      } closer{fd};
      struct stat file;
      if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
        // A window at a time, by the thread that scans it.
        const size_t size = static_cast<size_t>(file.st_size);
        scanned = oScan.Scan(size, [fd](size_t iAt, char* oBytes, size_t iSize) -> size_t {
          const ssize_t n = ::pread(fd, oBytes, iSize, static_cast<off_t>(iAt));
          return n > 0 ? static_cast<size_t>(n) : 0;
        });
      }
    } catch (...) {
      scanned = false;
    }
  };
  std::thread scanning;
  if (iPath != nullptr) {
    try {
      scanning = std::thread(scan);
    } catch (...) {
      scan();
    }
  }
  const HRESULT hr = KELMpeXMLParser::LoadFile(iPath, oRoot, oError);
  if (scanning.joinable())
    scanning.join();
  oScanned = SUCCEEDED(hr) && scanned;
  return hr;
}

std::optional<std::string> ScanMismatch(const AttributeScan& iScan, bool iScanned, size_t iElements,
                                        const std::string& iFile) {
  if (iScanned && iScan.Elements() == iElements)
    return std::nullopt;
  return "kelfea check: " + iFile +
         ": its text, read again, is not the document loaded (did it change?): attributes that "
         "name no field are not looked for\n";
}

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
                                       const ConnectionStrengthData& iData,
                                       const UnknownAttribute* iUnknownBegin,
                                       const UnknownAttribute* iUnknownEnd) {
  std::vector<std::string> warnings;
  const char* texts[kFieldCount];
  if (FAILED(KELMpeXMLParser::GetNodeAttrTexts(iElement, FieldNames(), kFieldCount, texts)))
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

  for (const UnknownAttribute* u = iUnknownBegin; u != iUnknownEnd; ++u) {
    std::string warning =
        "unknown attribute " + Quoted(u->name.c_str(), u->text.c_str()) + " is ignored";
    if (const char* like = ResemblingField(u->name))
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
