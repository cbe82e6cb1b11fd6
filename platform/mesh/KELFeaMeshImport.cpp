// STL and Wavefront OBJ import. Both readers go over the bytes once, read numbers independently
// of the locale and correctly rounded, and check every index before it is used, so that a
// malformed file is an error naming its line and never a read out of bounds.
#include "KELFeaMeshImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <unordered_map>

namespace {

HRESULT Fail(std::string* oError, const std::string& iWhy) {
  if (oError) {
    *oError = iWhy;
  }
  return E_FAIL;
}

// Builds a mesh from corners given one by one, sharing corners whose coordinates are equal.
class MeshBuilder {
 public:
  explicit MeshBuilder(KELFeaTriangleMesh& ioMesh) : mesh_(ioMesh) {}

  void AddTriangle(const std::array<std::array<double, 3>, 3>& iCorners) {
    for (const auto& corner : iCorners) {
      mesh_.triangles.push_back(Vertex(corner));
    }
  }

 private:
  struct Key {
    std::array<uint64_t, 3> bits;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = 0x9E3779B97F4A7C15ull;
      for (uint64_t b : k.bits) {
        h ^= b + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
      }
      return static_cast<size_t>(h);
    }
  };

  int32_t Vertex(const std::array<double, 3>& iPoint) {
    Key key;
    for (int k = 0; k < 3; ++k) {
      // +0 and -0 are the same corner.
      key.bits[k] = std::bit_cast<uint64_t>(iPoint[k] == 0.0 ? 0.0 : iPoint[k]);
    }
    const auto [it, added] = index_.try_emplace(key, mesh_.VertexCount());
    if (added) {
      mesh_.vertices.insert(mesh_.vertices.end(), iPoint.begin(), iPoint.end());
    }
    return it->second;
  }

  KELFeaTriangleMesh& mesh_;
  std::unordered_map<Key, int32_t, KeyHash> index_;
};

uint32_t LittleEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Far more triangles than any index of a mesh can address.
constexpr uint64_t kMaxTriangles = std::numeric_limits<int32_t>::max() / 3;

HRESULT ReadBinaryStl(std::string_view iBytes, std::vector<KELFeaImportedSurface>& oSurfaces,
                      std::string* oError) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(iBytes.data());
  const uint32_t count = LittleEndian32(bytes + 80);
  if (count > kMaxTriangles) {
    return Fail(oError, "binary STL with too many triangles");
  }
  KELFeaImportedSurface surface;
  MeshBuilder builder(surface.mesh);
  for (uint32_t t = 0; t < count; ++t) {
    const unsigned char* facet = bytes + 84 + 50 * static_cast<size_t>(t);
    std::array<std::array<double, 3>, 3> corners;
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) {
        // The facet normal (first twelve bytes) is not read.
        const float v = std::bit_cast<float>(LittleEndian32(facet + 12 + 12 * c + 4 * k));
        if (!std::isfinite(v)) {
          return Fail(oError, "binary STL: coordinate that is not a finite number in triangle " +
                                  std::to_string(t + 1));
        }
        corners[c][k] = v;
      }
    }
    builder.AddTriangle(corners);
  }
  oSurfaces.push_back(std::move(surface));
  return S_OK;
}

// The lines of a text, each without its end. LF, CR LF and a lone CR each end a line, so a file
// reads the same whichever system wrote it.
class Lines {
 public:
  explicit Lines(std::string_view iText) : rest_(iText) {}

  bool Next(std::string_view& oLine) {
    if (rest_.empty()) {
      return false;
    }
    const char* const begin = rest_.data();
    const char* const end = begin + rest_.size();
    const char* p = begin;
    while (p != end && *p != '\n' && *p != '\r') {
      ++p;
    }
    oLine = std::string_view(begin, static_cast<size_t>(p - begin));
    if (p != end) {
      p += (*p == '\r' && p + 1 != end && p[1] == '\n') ? 2 : 1;
    }
    rest_ = std::string_view(p, static_cast<size_t>(end - p));
    ++number_;
    return true;
  }

  // Of the line that Next gave last, from 1.
  size_t Number() const { return number_; }

 private:
  std::string_view rest_;
  size_t number_ = 0;
};

// Written out rather than a search for a set of characters: this runs for every byte of a file.
constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view s) {
  size_t first = 0;
  while (first < s.size() && IsSpace(s[first])) {
    ++first;
  }
  size_t last = s.size();
  while (last > first && IsSpace(s[last - 1])) {
    --last;
  }
  return s.substr(first, last - first);
}

// Splits off the first word of s.
std::string_view NextWord(std::string_view& s) {
  size_t first = 0;
  while (first < s.size() && IsSpace(s[first])) {
    ++first;
  }
  size_t end = first;
  while (end < s.size() && !IsSpace(s[end])) {
    ++end;
  }
  const std::string_view word = s.substr(first, end - first);
  s.remove_prefix(end);
  return word;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Independent of the locale; a leading '+' is allowed as writers emit it (but not "+-").
bool ParseNumber(std::string_view iWord, double& oValue) {
  if (!iWord.empty() && iWord.front() == '+') {
    iWord.remove_prefix(1);
    if (!iWord.empty() && iWord.front() == '-') {
      return false;
    }
  }
  const char* end = iWord.data() + iWord.size();
  const auto [ptr, ec] = std::from_chars(iWord.data(), end, oValue);
  return ec == std::errc() && ptr == end && std::isfinite(oValue);
}

HRESULT ReadAsciiStl(std::string_view iText, std::vector<KELFeaImportedSurface>& oSurfaces,
                     std::string* oError) {
  enum class Where { Outside, InSolid, InFacet, InLoop, AfterLoop };
  Where where = Where::Outside;
  std::unique_ptr<MeshBuilder> builder;
  std::array<std::array<double, 3>, 3> corners{};
  int cornerCount = 0;
  size_t lineNumber = 0;
  auto error = [&](const std::string& iWhy) {
    return Fail(oError, "ASCII STL, line " + std::to_string(lineNumber) + ": " + iWhy);
  };
  Lines lines(iText);
  std::string_view line;
  while (lines.Next(line)) {
    lineNumber = lines.Number();
    const std::string_view keyword = NextWord(line);
    if (keyword.empty()) {
      continue;
    }
    switch (where) {
      case Where::Outside:
        if (!EqualsNoCase(keyword, "solid")) {
          return error("expected \"solid\"");
        }
        oSurfaces.push_back({std::string(Trim(line)), {}});
        builder = std::make_unique<MeshBuilder>(oSurfaces.back().mesh);
        where = Where::InSolid;
        break;
      case Where::InSolid:
        if (EqualsNoCase(keyword, "endsolid")) {
          builder.reset();
          where = Where::Outside;
        } else if (EqualsNoCase(keyword, "facet")) {
          where = Where::InFacet;
        } else {
          return error("expected \"facet\" or \"endsolid\"");
        }
        break;
      case Where::InFacet:
        if (!EqualsNoCase(keyword, "outer") || !EqualsNoCase(NextWord(line), "loop")) {
          return error("expected \"outer loop\"");
        }
        cornerCount = 0;
        where = Where::InLoop;
        break;
      case Where::InLoop:
        if (EqualsNoCase(keyword, "vertex")) {
          if (cornerCount == 3) {
            return error("a facet with more than three vertices");
          }
          for (int k = 0; k < 3; ++k) {
            if (!ParseNumber(NextWord(line), corners[cornerCount][k])) {
              return error("a vertex needs three finite numbers");
            }
          }
          ++cornerCount;
        } else if (EqualsNoCase(keyword, "endloop")) {
          if (cornerCount != 3) {
            return error("a facet needs three vertices");
          }
          where = Where::AfterLoop;
        } else {
          return error("expected \"vertex\" or \"endloop\"");
        }
        break;
      case Where::AfterLoop:
        if (!EqualsNoCase(keyword, "endfacet")) {
          return error("expected \"endfacet\"");
        }
        if (oSurfaces.back().mesh.TriangleCount() >= static_cast<int>(kMaxTriangles)) {
          return error("too many triangles");
        }
        builder->AddTriangle(corners);
        where = Where::InSolid;
        break;
    }
  }
  if (where != Where::Outside && where != Where::InSolid) {
    return error("the file ends inside a facet");
  }
  if (oSurfaces.empty()) {
    return Fail(oError, "ASCII STL without a solid");
  }
  return S_OK;
}

// Binary files often begin with "solid" too; text never holds a NUL byte, binary STL nearly always
// does (in its triangle count or attribute words).
bool LooksLikeAsciiStl(std::string_view iBytes) {
  const std::string_view start = Trim(iBytes.substr(0, std::min<size_t>(iBytes.size(), 512)));
  return start.size() >= 5 && EqualsNoCase(start.substr(0, 5), "solid") &&
         iBytes.find('\0') == std::string_view::npos;
}

// Every vertex of a mesh is within reach of its 32-bit indices.
constexpr int64_t kMaxVertices = std::numeric_limits<int32_t>::max();

// Goes over an OBJ text once, byte by byte: every number is read where it stands, without first
// cutting the line into words. What a word is stays as Lines and NextWord cut them: spaces
// (IsSpace) part words, LF, CR LF and a lone CR end lines.
class ObjCursor {
  // What a byte is to a word: a space within the line, or the end of the line. Looked up, as
  // this is asked of nearly every byte.
  enum : uint8_t { kWordByte = 0, kSpace = 1, kLineEnd = 2 };
  static constexpr std::array<uint8_t, 256> kKinds = [] {
    std::array<uint8_t, 256> kinds{};
    for (const char c : {' ', '\t', '\f', '\v'})
      kinds[static_cast<unsigned char>(c)] = kSpace;
    kinds['\n'] = kinds['\r'] = kLineEnd;
    return kinds;
  }();
  static uint8_t Kind(char c) { return kKinds[static_cast<unsigned char>(c)]; }

 public:
  explicit ObjCursor(std::string_view iText)
      : p_(iText.data()), end_(iText.data() + iText.size()) {}

  bool AtEnd() const { return p_ == end_; }
  // Of the line being read, from 1.
  size_t Line() const { return line_; }

  // Starts the next line: false at the end of the text.
  bool NextLine() {
    if (p_ == end_)
      return false;
    ++line_;
    return true;
  }
  // Steps over the rest of the line and its end.
  void SkipLine() {
    while (p_ != end_ && *p_ != '\n' && *p_ != '\r')
      ++p_;
    EndLine();
  }
  // The rest of the line, without its end, which is stepped over.
  std::string_view RestOfLine() {
    const char* const begin = p_;
    while (p_ != end_ && *p_ != '\n' && *p_ != '\r')
      ++p_;
    const std::string_view rest(begin, static_cast<size_t>(p_ - begin));
    EndLine();
    return rest;
  }
  // Within the line: a CR is a space to NextWord, but here it ends the line.
  void SkipSpaces() {
    while (p_ != end_ && Kind(*p_) == kSpace)
      ++p_;
  }
  // Spaces skipped, whether the line has another word.
  bool MoreWords() {
    SkipSpaces();
    return p_ != end_ && *p_ != '\n' && *p_ != '\r';
  }
  std::string_view Word() {
    SkipSpaces();
    const char* const begin = p_;
    while (!WordEnds(p_))
      ++p_;
    return std::string_view(begin, static_cast<size_t>(p_ - begin));
  }
  // A word that is a finite number (ParseNumber's rule), read where it stands.
  bool Number(double& oValue) {
    const char* at = Signed(p_);
    if (at == nullptr)
      return false;
    const auto [ptr, ec] = std::from_chars(at, end_, oValue);
    if (ec != std::errc() || !WordEnds(ptr) || !std::isfinite(oValue))
      return false;
    p_ = ptr;
    return true;
  }
  // A face corner (ParseCorner's rule): v, v/vt, v//vn or v/vt/vn, whole numbers other than 0;
  // only v is kept.
  bool Corner(int64_t& oVertex) {
    const char* at = Index(p_, oVertex);
    if (at == nullptr)
      return false;
    if (*at == '/') {
      int64_t unused = 0;
      ++at;
      if (at != end_ && *at == '/') {
        at = Index(at + 1, unused);
      } else {
        at = Index(at, unused);
        if (at != nullptr && at != end_ && *at == '/')
          at = Index(at + 1, unused);
      }
      if (at == nullptr || !WordEnds(at))
        return false;
    }
    p_ = at;
    return true;
  }

 private:
  bool WordEnds(const char* iAt) const { return iAt == end_ || Kind(*iAt) != kWordByte; }
  // Past a leading '+' (which writers emit), or null for "+-".
  const char* Signed(const char* iAt) const {
    if (iAt != end_ && *iAt == '+') {
      ++iAt;
      if (iAt != end_ && *iAt == '-')
        return nullptr;
    }
    return iAt;
  }
  // A whole number other than 0 at iAt, ending a word or before a '/'; past it, or null. Read
  // as from_chars reads an int64_t (a '-', digits, nothing out of range), by hand: a face line
  // is mostly these.
  const char* Index(const char* iAt, int64_t& oIndex) const {
    // Most are a few digits without a sign or a leading zero.
    if (iAt != end_ && static_cast<unsigned>(static_cast<unsigned char>(*iAt) - '1') < 9u) {
      const char* at = iAt;
      uint64_t value = static_cast<uint64_t>(*at++ - '0');
      unsigned digit = 0;
      const char* const fast = end_ - at > 17 ? at + 17 : end_;
      while (at != fast && (digit = static_cast<unsigned char>(*at) - '0') < 10) {
        value = value * 10 + digit;
        ++at;
      }
      if (at == end_ || Kind(*at) != kWordByte || *at == '/') {
        oIndex = static_cast<int64_t>(value);
        return at;
      }
      if (at != fast)
        return nullptr;  // a word byte after the number
    }
    iAt = Signed(iAt);
    if (iAt == nullptr)
      return nullptr;
    const bool negative = iAt != end_ && *iAt == '-';
    const char* at = negative ? iAt + 1 : iAt;
    const char* const digits = at;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t value = 0;
    // Eighteen digits never leave the range; only longer numbers are checked digit by digit.
    const char* fast = end_ - at > 18 ? at + 18 : end_;
    for (unsigned digit = 0; at != fast && (digit = static_cast<unsigned char>(*at) - '0') < 10;
         ++at)
      value = value * 10 + digit;
    for (; at == fast && at != end_ && *at >= '0' && *at <= '9'; ++at, ++fast) {
      const uint64_t digit = static_cast<uint64_t>(*at - '0');
      if (value > (limit - digit) / 10)
        return nullptr;
      value = value * 10 + digit;
    }
    if (at == digits || value == 0 || !(WordEnds(at) || *at == '/'))
      return nullptr;
    oIndex = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    return at;
  }
  void EndLine() {
    if (p_ == end_)
      return;
    p_ += (*p_ == '\r' && p_ + 1 != end_ && p_[1] == '\n') ? 2 : 1;
  }

  const char* p_;
  const char* const end_;
  size_t line_ = 0;
};

HRESULT ReadObj(std::string_view iText, std::vector<KELFeaImportedSurface>& oSurfaces,
                std::string* oError) {
  std::vector<double> coordinates;
  // Per surface, the corners of its triangles as 0-based vertices of the file.
  std::vector<std::vector<int32_t>> corners;
  std::unordered_map<std::string, size_t> byName;
  std::string group = "default";
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  size_t current = kNone;  // the surface of group, once it has a face
  std::vector<int32_t> face;
  // A face may name a vertex that a later line gives, so vertices named by their number are
  // checked once the file is read: against the highest one, with its line and group.
  int64_t highest = -1;
  size_t highestLine = 0;
  std::string highestGroup;

  ObjCursor in(iText);
  auto error = [&](size_t iLine, const std::string& iWhy) {
    return Fail(oError, "OBJ, line " + std::to_string(iLine) + ": " + iWhy);
  };
  auto missingVertex = [](const std::string& iGroup) {
    return "face of \"" + iGroup + "\" refers to a missing vertex";
  };
  while (in.NextLine()) {
    const std::string_view keyword = in.Word();
    if (keyword == "v") {
      // Further numbers (a weight, a colour) are allowed but not kept.
      double xyz[3] = {0.0, 0.0, 0.0};
      int numbers = 0;
      while (in.MoreWords()) {
        double value = 0.0;
        if (!in.Number(value)) {
          return error(in.Line(), "a vertex needs three finite numbers");
        }
        if (numbers < 3) {
          xyz[numbers] = value;
        }
        ++numbers;
      }
      if (numbers < 3) {
        return error(in.Line(), "a vertex needs three finite numbers");
      }
      coordinates.insert(coordinates.end(), xyz, xyz + 3);
      if (static_cast<int64_t>(coordinates.size() / 3) > kMaxVertices) {
        return error(in.Line(), "too many vertices");
      }
      in.SkipLine();
    } else if (keyword == "f") {
      const int64_t known = static_cast<int64_t>(coordinates.size() / 3);
      face.clear();
      while (in.MoreWords()) {
        int64_t index = 0;
        if (!in.Corner(index)) {
          return error(in.Line(), "face corner " + std::to_string(face.size() + 1) +
                                      " is not v, v/vt, v//vn or v/vt/vn of whole numbers "
                                      "other than 0");
        }
        if (index < 0) {
          index += known;
          if (index < 0) {
            return error(in.Line(), missingVertex(group));
          }
        } else {
          index -= 1;
          if (index >= kMaxVertices) {
            return error(in.Line(), missingVertex(group));
          }
          if (index >= known && index > highest) {
            highest = index;
            highestLine = in.Line();
            highestGroup = group;
          }
        }
        face.push_back(static_cast<int32_t>(index));
      }
      in.SkipLine();
      // Fewer corners enclose nothing.
      if (face.size() < 3) {
        continue;
      }
      if (current == kNone) {
        const auto [it, added] = byName.try_emplace(group, oSurfaces.size());
        if (added) {
          oSurfaces.push_back({group, {}});
          corners.emplace_back();
        }
        current = it->second;
      }
      std::vector<int32_t>& out = corners[current];
      if (out.size() / 3 + (face.size() - 2) > kMaxTriangles) {
        return error(in.Line(), "too many triangles");
      }
      // A fan from the first corner: n corners, n - 2 triangles.
      for (size_t k = 1; k + 1 < face.size(); ++k) {
        out.push_back(face[0]);
        out.push_back(face[k]);
        out.push_back(face[k + 1]);
      }
    } else if (keyword == "g" || keyword == "o") {
      // The names of a group line are one name; an object's name is the rest of its line.
      std::string_view line = in.RestOfLine();
      std::string name;
      if (keyword == "o") {
        name = Trim(line);
      } else {
        for (std::string_view word = NextWord(line); !word.empty(); word = NextWord(line)) {
          if (!name.empty()) {
            name += ' ';
          }
          name += word;
        }
      }
      group = name.empty() ? "default" : std::move(name);
      current = kNone;
    } else {
      // Anything else (normals, texture coordinates, points, lines, materials, comments) is not
      // read.
      in.SkipLine();
    }
  }

  const int64_t vertexCount = static_cast<int64_t>(coordinates.size() / 3);
  if (highest >= vertexCount) {
    return error(highestLine, missingVertex(highestGroup));
  }
  // Each surface keeps only the vertices it uses, in order of first use.
  std::vector<int32_t> local(static_cast<size_t>(vertexCount), -1);
  std::vector<int32_t> order;
  for (size_t s = 0; s < oSurfaces.size(); ++s) {
    KELFeaTriangleMesh& mesh = oSurfaces[s].mesh;
    mesh.triangles.resize(corners[s].size());
    order.clear();
    for (size_t k = 0; k < corners[s].size(); ++k) {
      const int32_t global = corners[s][k];
      if (local[global] < 0) {
        local[global] = static_cast<int32_t>(order.size());
        order.push_back(global);
      }
      mesh.triangles[k] = local[global];
    }
    mesh.vertices.resize(3 * order.size());
    for (size_t v = 0; v < order.size(); ++v) {
      std::copy_n(coordinates.begin() + 3 * static_cast<ptrdiff_t>(order[v]), 3,
                  mesh.vertices.begin() + 3 * static_cast<ptrdiff_t>(v));
      local[order[v]] = -1;
    }
    std::vector<int32_t>().swap(corners[s]);
  }
  return S_OK;
}

std::string NotARegularFile(mode_t iMode) {
  if (S_ISDIR(iMode)) {
    return "is a directory";
  }
  const char* kind = S_ISFIFO(iMode)   ? "a FIFO"
                     : S_ISCHR(iMode)  ? "a character device"
                     : S_ISBLK(iMode)  ? "a block device"
                     : S_ISSOCK(iMode) ? "a socket"
                                       : "of another kind";
  return std::string("is not a regular file (") + kind + ")";
}

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

std::string SystemReason() {
  return std::error_code(errno, std::generic_category()).message();
}

}  // namespace

HRESULT KELFeaReadMeshFileBytes(const std::string& iPath, std::string& oBytes,
                                std::string* oError) {
  oBytes.clear();
  // Looked at before the file is opened, because opening can block (a FIFO waits for a writer)
  // and reading may never end (a device); a directory has no bytes to read.
  struct stat info {};
  if (::stat(iPath.c_str(), &info) != 0) {
    return Fail(oError, "cannot open: " + SystemReason());
  }
  if (!S_ISREG(info.st_mode)) {
    return Fail(oError, NotARegularFile(info.st_mode));
  }
  // Opened without waiting and looked at again: the name may have been given to a FIFO or a
  // device since.
  const int fd = ::open(iPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return Fail(oError, "cannot open: " + SystemReason());
  }
  const FileCloser closer{fd};
  if (::fstat(fd, &info) != 0) {
    return Fail(oError, "cannot open: " + SystemReason());
  }
  if (!S_ISREG(info.st_mode)) {
    return Fail(oError, NotARegularFile(info.st_mode));
  }
  // One byte more than the size, so that the end shows without growing; a file that grows while
  // it is read is read to its end.
  oBytes.resize(static_cast<size_t>(info.st_size) + 1);
  size_t used = 0;
  for (;;) {
    if (used == oBytes.size()) {
      oBytes.resize(2 * oBytes.size());
    }
    const ssize_t got = ::read(fd, oBytes.data() + used, oBytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      oBytes.clear();
      return Fail(oError, "cannot read: " + SystemReason());
    }
    if (got == 0) {
      break;
    }
    used += static_cast<size_t>(got);
  }
  oBytes.resize(used);
  return S_OK;
}

HRESULT KELFeaReadStl(std::string_view iBytes, std::vector<KELFeaImportedSurface>& oSurfaces,
                      std::string* oError) {
  oSurfaces.clear();
  HRESULT hr = E_FAIL;
  if (iBytes.size() >= 84) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(iBytes.data());
    const uint64_t expected = 84 + 50 * static_cast<uint64_t>(LittleEndian32(bytes + 80));
    if (expected == iBytes.size()) {
      hr = ReadBinaryStl(iBytes, oSurfaces, oError);
    } else if (LooksLikeAsciiStl(iBytes)) {
      hr = ReadAsciiStl(iBytes, oSurfaces, oError);
    } else {
      hr = Fail(oError, "binary STL of " + std::to_string((expected - 84) / 50) +
                            " triangles needs " + std::to_string(expected) + " bytes, has " +
                            std::to_string(iBytes.size()));
    }
  } else if (LooksLikeAsciiStl(iBytes)) {
    hr = ReadAsciiStl(iBytes, oSurfaces, oError);
  } else {
    hr = Fail(oError, "neither ASCII nor binary STL");
  }
  if (FAILED(hr)) {
    oSurfaces.clear();
  }
  return hr;
}

HRESULT KELFeaReadObj(std::string_view iText, std::vector<KELFeaImportedSurface>& oSurfaces,
                      std::string* oError) {
  oSurfaces.clear();
  const HRESULT hr = ReadObj(iText, oSurfaces, oError);
  if (FAILED(hr)) {
    oSurfaces.clear();
  }
  return hr;
}

HRESULT KELFeaImportMeshFile(const std::string& iPath,
                             std::vector<KELFeaImportedSurface>& oSurfaces, std::string* oError) {
  oSurfaces.clear();
  const std::filesystem::path path(iPath);
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != ".stl" && extension != ".obj") {
    if (oError) {
      *oError = "not a mesh file (.stl, .obj): " + iPath;
    }
    return E_INVALIDARG;
  }
  std::string bytes;
  if (FAILED(KELFeaReadMeshFileBytes(iPath, bytes, oError))) {
    return E_FAIL;
  }
  const HRESULT hr = extension == ".stl" ? KELFeaReadStl(bytes, oSurfaces, oError)
                                         : KELFeaReadObj(bytes, oSurfaces, oError);
  if (SUCCEEDED(hr)) {
    for (KELFeaImportedSurface& surface : oSurfaces) {
      if (surface.name.empty()) {
        surface.name = path.stem().string();
      }
    }
  }
  return hr;
}
