// Reading volume meshes from mesh files of format 4.1 (ASCII). The text is read once, line by
// line; numbers are read independently of the locale, and every count, tag and index is checked
// before it is used, so that a malformed file is an error naming its line and never a read out
// of bounds or an allocation that the file's own size does not back.
//
// A surface's triangles become element faces by their corner nodes: the sorted corner triples of
// the triangles go into a hash table, and every face of every element is looked up there once, so
// the whole reading stays linear in the size of the file.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KELFeaMeshImport.h"
#include "KELFeaMshFile.h"

namespace {

[[noreturn]] void Fail(int iLine, const std::string& iWhy) {
  throw KELFeaMshError(iLine > 0 ? "line " + std::to_string(iLine) + ": " + iWhy : iWhy, iLine);
}

std::string Shown(std::string_view iText) {
  constexpr size_t kShown = 40;
  std::string out = "\"";
  for (char c : iText.substr(0, kShown)) {
    const unsigned char u = static_cast<unsigned char>(c);
    // A message goes to terminals and logs: no raw control bytes.
    if (u < 0x20 || u == 0x7F) {
      static const char* const kHex = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  if (iText.size() > kShown)
    out += "...";
  return out + "\"";
}

bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trimmed(std::string_view iText) {
  while (!iText.empty() && Blank(iText.front()))
    iText.remove_prefix(1);
  while (!iText.empty() && Blank(iText.back()))
    iText.remove_suffix(1);
  return iText;
}

// The lines of the text, counted from 1; a line may end in LF or CR LF.
class Lines {
 public:
  explicit Lines(std::string_view iText) : text_(iText) {}

  // The next line that is not blank, trimmed; false at the end of the text.
  bool Next(std::string_view& oLine) {
    while (pos_ < text_.size()) {
      size_t end = text_.find('\n', pos_);
      if (end == std::string_view::npos)
        end = text_.size();
      const std::string_view line = Trimmed(text_.substr(pos_, end - pos_));
      pos_ = end + 1;
      ++line_;
      if (!line.empty()) {
        oLine = line;
        return true;
      }
    }
    return false;
  }
  // The next line within section iSection, which must have one.
  std::string_view In(const std::string& iSection) {
    std::string_view line;
    if (!Next(line))
      Fail(line_, "the file ends inside $" + iSection + " (no $End" + iSection + ")");
    return line;
  }
  int Line() const { return line_; }
  size_t Left() const { return pos_ < text_.size() ? text_.size() - pos_ : 0; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 0;
};

// The words of one line, read as the numbers the format puts there.
class Words {
 public:
  Words(std::string_view iLine, int iLineNumber) : line_(iLine), number_(iLineNumber) {}

  uint64_t Unsigned(const char* iWhat) {
    const std::string_view word = Word(iWhat);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
      Fail(number_,
           std::string("expected ") + iWhat + " (a whole number from 0), found " + Shown(word));
    return value;
  }
  int64_t Signed(const char* iWhat) {
    const std::string_view word = Word(iWhat);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
      Fail(number_, std::string("expected ") + iWhat + " (a whole number), found " + Shown(word));
    return value;
  }
  // A whole number from iLow to iHigh.
  int Small(const char* iWhat, int iLow, int iHigh) {
    const int64_t value = Signed(iWhat);
    if (value < iLow || value > iHigh)
      Fail(number_, std::string(iWhat) + " " + std::to_string(value) + " is outside " +
                        std::to_string(iLow) + ".." + std::to_string(iHigh));
    return static_cast<int>(value);
  }
  double Real(const char* iWhat) {
    const std::string_view word = Word(iWhat);
    double value = 0.0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value))
      Fail(number_, std::string("expected ") + iWhat + " (a finite number), found " + Shown(word));
    return value;
  }
  std::string_view Word(const char* iWhat) {
    Skip();
    if (at_ == line_.size())
      Fail(number_, std::string("expected ") + iWhat + " before the end of the line");
    const size_t begin = at_;
    while (at_ < line_.size() && !Blank(line_[at_]))
      ++at_;
    return line_.substr(begin, at_ - begin);
  }
  // The rest of the line, trimmed.
  std::string_view Rest() {
    Skip();
    const std::string_view rest = line_.substr(at_);
    at_ = line_.size();
    return rest;
  }
  void End() {
    Skip();
    if (at_ != line_.size())
      Fail(number_, "more on the line than expected: " + Shown(line_.substr(at_)));
  }
  int Number() const { return number_; }

 private:
  void Skip() {
    while (at_ < line_.size() && Blank(line_[at_]))
      ++at_;
  }
  std::string_view line_;
  int number_;
  size_t at_ = 0;
};

// What an element type of the format is to this reader.
struct ElementType {
  int type;
  int nodes;
  int dimension;
  const char* name;
};
constexpr ElementType kElementTypes[] = {{4, 4, 3, "a tetrahedron of 4 nodes"},
                                         {11, 10, 3, "a tetrahedron of 10 nodes"},
                                         {2, 3, 2, "a triangle of 3 nodes"},
                                         {9, 6, 2, "a triangle of 6 nodes"},
                                         {15, 1, 0, "a point"},
                                         {1, 2, 1, "a line of 2 nodes"},
                                         {8, 3, 1, "a line of 3 nodes"}};

const ElementType* FindElementType(int64_t iType) {
  for (const ElementType& type : kElementTypes) {
    if (type.type == iType)
      return &type;
  }
  return nullptr;
}

// A triangle of a surface entity, as the file gives it.
struct Triangle {
  std::array<int32_t, 3> corners;  // node indices, sorted
  std::array<int32_t, 3> middles;  // node indices, sorted; -1 for a triangle of 3 nodes
  int line;
  uint64_t tag;
  int64_t entity;
  uint32_t slot = 0;  // its corner triple among the distinct ones
};

struct TripleHash {
  size_t operator()(const std::array<int32_t, 3>& iKey) const noexcept {
    uint64_t h = static_cast<uint32_t>(iKey[0]);
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(iKey[1]);
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(iKey[2]);
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

std::array<int32_t, 3> Sorted(int32_t a, int32_t b, int32_t c) {
  std::array<int32_t, 3> key{a, b, c};
  std::sort(key.begin(), key.end());
  return key;
}

// The middle node of the edge between corners iA and iB (0..3) of a tetrahedron of 10 nodes in
// the solver's order: 1-2, 2-3, 3-1, 1-4, 2-4, 3-4.
int MiddleOf(int iA, int iB) {
  static const int kMiddle[4][4] = {{-1, 4, 6, 7}, {4, -1, 5, 8}, {6, 5, -1, 9}, {7, 8, 9, -1}};
  return kMiddle[iA][iB];
}

class MshReader {
 public:
  explicit MshReader(std::string_view iText) : lines_(iText) {}

  KELFeaSolidMesh Read() {
    std::string_view line;
    if (!lines_.Next(line) || line != "$MeshFormat")
      Fail(lines_.Line(), "not a mesh file of format 4.1: it does not begin with $MeshFormat");
    ReadFormat();
    while (lines_.Next(line)) {
      const int at = lines_.Line();
      if (line.front() != '$' || line.rfind("$End", 0) == 0)
        Fail(at, "expected a section ($Name), found " + Shown(line));
      const std::string name(line.substr(1));
      if (name == "MeshFormat") {
        Fail(at, "a second $MeshFormat");
      } else if (name == "PhysicalNames") {
        Once(physicalNamesAt_, at, name);
        ReadPhysicalNames();
      } else if (name == "Entities") {
        Once(entitiesAt_, at, name);
        ReadEntities();
      } else if (name == "Nodes") {
        Once(nodesAt_, at, name);
        ReadNodes();
      } else if (name == "Elements") {
        Once(elementsAt_, at, name);
        if (nodesAt_ == 0)
          Fail(at, "$Elements before $Nodes");
        ReadElements();
      } else if (name == "PartitionedEntities") {
        Fail(at, "a partitioned mesh (this reader reads the mesh of one part, unpartitioned)");
      } else {
        // Sections of data this reader has no use for (node data, periodic links, ...) are
        // passed over whole, as the format asks of readers.
        Skip(name);
      }
    }
    if (nodesAt_ == 0)
      Fail(0, "no $Nodes section");
    if (elementsAt_ == 0)
      Fail(0, "no $Elements section");
    if (mesh_.elements.empty())
      Fail(0, "no tetrahedra: the file holds no volume mesh");
    Faces();
    Surfaces();
    return std::move(mesh_);
  }

 private:
  void Once(int& ioAt, int iLine, const std::string& iName) {
    if (ioAt != 0)
      Fail(iLine, "a second $" + iName + " (the first at line " + std::to_string(ioAt) + ")");
    ioAt = iLine;
  }

  // The next line of section iSection as words, knowing its number.
  Words Record(const char* iSection) {
    const std::string_view line = lines_.In(iSection);
    return Words(line, lines_.Line());
  }

  void Expect(const std::string& iSection) {
    const std::string_view line = lines_.In(iSection);
    if (line != "$End" + iSection)
      Fail(lines_.Line(), "expected $End" + iSection + ", found " + Shown(line));
  }

  void Skip(const std::string& iSection) {
    const std::string end = "$End" + iSection;
    while (lines_.In(iSection) != end) {
    }
  }

  void ReadFormat() {
    Words w = Record("MeshFormat");
    const std::string_view version = w.Word("the format version");
    if (version != "4.1")
      Fail(w.Number(), "format version " + Shown(version) + " (this reader reads 4.1)");
    const int64_t fileType = w.Signed("the file type");
    if (fileType == 1)
      Fail(w.Number(), "a binary mesh file (this reader reads the ASCII form)");
    if (fileType != 0)
      Fail(w.Number(), "file type " + std::to_string(fileType) + " (0 for ASCII)");
    w.Unsigned("the data size");
    w.End();
    Expect("MeshFormat");
  }

  void ReadPhysicalNames() {
    Words head = Record("PhysicalNames");
    const uint64_t count = head.Unsigned("the number of physical names");
    head.End();
    for (uint64_t i = 0; i < count; ++i) {
      Words w = Record("PhysicalNames");
      const int dimension = w.Small("the dimension", 0, 3);
      const int64_t tag = w.Signed("the physical tag");
      const std::string_view quoted = w.Rest();
      if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
        Fail(w.Number(), "expected the name in double quotes, found " + Shown(quoted));
      const std::string name(quoted.substr(1, quoted.size() - 2));
      if (!physicalNames_.emplace(std::make_pair(dimension, tag), name).second)
        Fail(w.Number(), "a second name for the physical group " + std::to_string(tag) +
                             " of dimension " + std::to_string(dimension));
      if (dimension == 2)
        surfaceGroups_.emplace_back(tag, name);
    }
    Expect("PhysicalNames");
  }

  // Of the entities, the surfaces' and the volume's physical groups matter here; points and
  // curves are read for their shape only.
  void ReadEntities() {
    Words head = Record("Entities");
    uint64_t counts[4];
    counts[0] = head.Unsigned("the number of points");
    counts[1] = head.Unsigned("the number of curves");
    counts[2] = head.Unsigned("the number of surfaces");
    counts[3] = head.Unsigned("the number of volumes");
    head.End();
    for (int dimension = 0; dimension < 4; ++dimension) {
      for (uint64_t i = 0; i < counts[dimension]; ++i) {
        Words w = Record("Entities");
        const int64_t tag = w.Signed("the entity tag");
        for (int k = 0; k < (dimension == 0 ? 3 : 6); ++k)
          w.Real(dimension == 0 ? "a coordinate" : "a bound of the box");
        const uint64_t physicals = w.Unsigned("the number of physical tags");
        std::vector<int64_t> groups;
        for (uint64_t p = 0; p < physicals; ++p)
          groups.push_back(w.Signed("a physical tag"));
        if (dimension > 0) {
          const uint64_t bounds = w.Unsigned("the number of bounding entities");
          for (uint64_t b = 0; b < bounds; ++b)
            w.Signed("a bounding entity's tag");
        }
        w.End();
        if (dimension >= 2 && !entities_[dimension - 2].emplace(tag, std::move(groups)).second)
          Fail(w.Number(), "a second entity " + std::to_string(tag) + " of dimension " +
                               std::to_string(dimension));
        if (dimension == 3 && entities_[1].size() > 1)
          Fail(w.Number(), "a second volume (entity " + std::to_string(tag) +
                               "): a mesh file holds the one volume of a part");
      }
    }
    Expect("Entities");
  }

  void ReadNodes() {
    Words head = Record("Nodes");
    const uint64_t blocks = head.Unsigned("the number of entity blocks");
    const uint64_t count = head.Unsigned("the number of nodes");
    const uint64_t lowest = head.Unsigned("the lowest node tag");
    const uint64_t highest = head.Unsigned("the highest node tag");
    head.End();
    // A node takes two lines of at least two bytes and six: a count beyond that is not in the
    // file, and nothing is reserved for it.
    if (count > lines_.Left() / 8 || count > static_cast<uint64_t>(INT32_MAX))
      Fail(head.Number(), "$Nodes declares " + std::to_string(count) +
                              " nodes, more than the rest of the file can hold");
    if (count > 0 && (lowest == 0 || highest < lowest))
      Fail(head.Number(), "node tags " + std::to_string(lowest) + ".." + std::to_string(highest) +
                              " (tags run from 1, the lowest first)");
    lowestTag_ = lowest;
    highestTag_ = highest;
    // Tags that run with few gaps index a table; others go through a hash map.
    dense_ = count > 0 && highest - lowest < 4 * count + 1024;
    if (dense_)
      denseIndex_.assign(static_cast<size_t>(highest - lowest + 1), -1);
    else
      sparseIndex_.reserve(static_cast<size_t>(count));
    mesh_.nodes.reserve(static_cast<size_t>(count) * 3);

    uint64_t read = 0;
    std::vector<uint64_t> tags;
    for (uint64_t b = 0; b < blocks; ++b) {
      Words w = Record("Nodes");
      const int dimension = w.Small("the entity dimension", 0, 3);
      w.Signed("the entity tag");
      const int parametric = w.Small("the parametric flag", 0, 1);
      const uint64_t inBlock = w.Unsigned("the number of nodes in the block");
      w.End();
      if (inBlock > count - read)
        Fail(w.Number(), "a block of " + std::to_string(inBlock) + " nodes, beyond the " +
                             std::to_string(count) + " that $Nodes declares");
      tags.clear();
      for (uint64_t i = 0; i < inBlock; ++i) {
        Words t = Record("Nodes");
        const uint64_t tag = t.Unsigned("a node tag");
        t.End();
        if (tag < lowestTag_ || tag > highestTag_)
          Fail(t.Number(), "node tag " + std::to_string(tag) + " outside the tags " +
                               std::to_string(lowestTag_) + ".." + std::to_string(highestTag_) +
                               " that $Nodes declares");
        const int32_t index = static_cast<int32_t>(read + i);
        if (!AddNode(tag, index))
          Fail(t.Number(), "a second node " + std::to_string(tag));
        tags.push_back(tag);
      }
      for (uint64_t i = 0; i < inBlock; ++i) {
        Words c = Record("Nodes");
        for (int k = 0; k < 3; ++k)
          mesh_.nodes.push_back(c.Real("a coordinate"));
        // Parametric coordinates on the entity, which this reader does not need.
        for (int k = 0; parametric == 1 && k < dimension; ++k)
          c.Real("a parametric coordinate");
        c.End();
      }
      read += inBlock;
    }
    const std::string_view end = lines_.In("Nodes");
    if (read != count)
      Fail(lines_.Line(), "$Nodes declares " + std::to_string(count) + " nodes, its blocks hold " +
                              std::to_string(read));
    if (end != "$EndNodes")
      Fail(lines_.Line(), "expected $EndNodes, found " + Shown(end));
  }

  bool AddNode(uint64_t iTag, int32_t iIndex) {
    if (dense_) {
      int32_t& slot = denseIndex_[static_cast<size_t>(iTag - lowestTag_)];
      if (slot >= 0)
        return false;
      slot = iIndex;
      return true;
    }
    return sparseIndex_.emplace(iTag, iIndex).second;
  }

  // The index of the node of tag iTag, or -1.
  int32_t NodeIndex(uint64_t iTag) const {
    if (iTag < lowestTag_ || iTag > highestTag_)
      return -1;
    if (dense_)
      return denseIndex_[static_cast<size_t>(iTag - lowestTag_)];
    const auto it = sparseIndex_.find(iTag);
    return it == sparseIndex_.end() ? -1 : it->second;
  }

  void ReadElements() {
    Words head = Record("Elements");
    const uint64_t blocks = head.Unsigned("the number of entity blocks");
    const uint64_t count = head.Unsigned("the number of elements");
    head.Unsigned("the lowest element tag");
    head.Unsigned("the highest element tag");
    head.End();
    if (count > lines_.Left() / 4)
      Fail(head.Number(), "$Elements declares " + std::to_string(count) +
                              " elements, more than the rest of the file can hold");
    uint64_t read = 0;
    int64_t nodes[10];
    for (uint64_t b = 0; b < blocks; ++b) {
      Words w = Record("Elements");
      const int dimension = w.Small("the entity dimension", 0, 3);
      const int64_t entity = w.Signed("the entity tag");
      const int64_t typeNumber = w.Signed("the element type");
      const uint64_t inBlock = w.Unsigned("the number of elements in the block");
      w.End();
      const ElementType* type = FindElementType(typeNumber);
      if (type == nullptr)
        Fail(w.Number(), "element type " + std::to_string(typeNumber) +
                             " (this reader reads tetrahedra of 4 and 10 nodes, types 4 and 11, "
                             "and triangles of 3 and 6 nodes, types 2 and 9)");
      if (type->dimension != dimension)
        Fail(w.Number(), std::string("elements of type ") + std::to_string(typeNumber) + " (" +
                             type->name + ") in an entity of dimension " +
                             std::to_string(dimension));
      if (dimension >= 2 && entities_[dimension - 2].count(entity) == 0)
        Fail(w.Number(), std::string(dimension == 3 ? "the volume " : "the surface ") +
                             std::to_string(entity) + " is not among the file's $Entities");
      if (inBlock > count - read)
        Fail(w.Number(), "a block of " + std::to_string(inBlock) + " elements, beyond the " +
                             std::to_string(count) + " that $Elements declares");
      if (dimension == 3) {
        if (tetBlockAt_ != 0 && mesh_.nodesPerElement != type->nodes)
          Fail(w.Number(), std::string("tetrahedra of ") + std::to_string(type->nodes) +
                               " nodes after tetrahedra of " +
                               std::to_string(mesh_.nodesPerElement) + " (line " +
                               std::to_string(tetBlockAt_) + "): a mesh has elements of one kind");
        mesh_.nodesPerElement = type->nodes;
        tetBlockAt_ = w.Number();
        mesh_.elements.reserve(mesh_.elements.size() +
                               static_cast<size_t>(inBlock) * static_cast<size_t>(type->nodes));
      }
      for (uint64_t i = 0; i < inBlock; ++i) {
        Words e = Record("Elements");
        const uint64_t tag = e.Unsigned("an element tag");
        for (int k = 0; k < type->nodes; ++k) {
          const uint64_t node = e.Unsigned("a node tag");
          nodes[k] = NodeIndex(node);
          if (nodes[k] < 0)
            Fail(e.Number(), "element " + std::to_string(tag) + " names the node " +
                                 std::to_string(node) + ", which $Nodes does not hold");
        }
        e.End();
        if (dimension == 3)
          AddTetrahedron(nodes, tag, e.Number());
        else if (dimension == 2)
          AddTriangle(nodes, type->nodes, tag, entity, e.Number());
      }
      read += inBlock;
    }
    const std::string_view end = lines_.In("Elements");
    if (read != count)
      Fail(lines_.Line(), "$Elements declares " + std::to_string(count) +
                              " elements, its blocks hold " + std::to_string(read));
    if (end != "$EndElements")
      Fail(lines_.Line(), "expected $EndElements, found " + Shown(end));
  }

  void AddTetrahedron(const int64_t* iNodes, uint64_t iTag, int iLine) {
    // The file's order of the middle nodes differs from the solver's in the last two: the file
    // has 3-4 before 2-4.
    static const int kFromFile[10] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 8};
    const size_t first = mesh_.elements.size();
    for (int k = 0; k < mesh_.nodesPerElement; ++k)
      mesh_.elements.push_back(static_cast<int32_t>(iNodes[kFromFile[k]]));
    // Faces are outward only on elements of positive volume; an element turned inside out (or
    // flat) would give its surfaces the wrong side and the solver a negative Jacobian.
    const double* p[4];
    for (int k = 0; k < 4; ++k)
      p[k] = &mesh_.nodes[static_cast<size_t>(mesh_.elements[first + k]) * 3];
    double a[3], b[3], c[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = p[1][k] - p[0][k];
      b[k] = p[2][k] - p[0][k];
      c[k] = p[3][k] - p[0][k];
    }
    const double volume = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                          a[2] * (b[0] * c[1] - b[1] * c[0]);
    if (!(volume > 0.0))
      Fail(iLine, "the tetrahedron " + std::to_string(iTag) +
                      (volume < 0.0 ? " is inside out (its corners give a negative volume)"
                                    : " is flat (its corners give no volume)"));
  }

  void AddTriangle(const int64_t* iNodes, int iCount, uint64_t iTag, int64_t iEntity, int iLine) {
    Triangle t;
    t.corners = Sorted(static_cast<int32_t>(iNodes[0]), static_cast<int32_t>(iNodes[1]),
                       static_cast<int32_t>(iNodes[2]));
    t.middles = iCount == 6
                    ? Sorted(static_cast<int32_t>(iNodes[3]), static_cast<int32_t>(iNodes[4]),
                             static_cast<int32_t>(iNodes[5]))
                    : std::array<int32_t, 3>{-1, -1, -1};
    t.line = iLine;
    t.tag = iTag;
    t.entity = iEntity;
    triangles_.push_back(t);
  }

  // Every triangle's element face: the face whose corners are its corners, of exactly one
  // element (a face of two is inside the volume and has no outside).
  void Faces() {
    struct Slot {
      int64_t face = -1;
      int64_t other = -1;  // a second element with the face
    };
    std::unordered_map<std::array<int32_t, 3>, uint32_t, TripleHash> byCorners;
    byCorners.reserve(triangles_.size());
    std::vector<Slot> slots;
    slots.reserve(triangles_.size());
    for (Triangle& t : triangles_) {
      const auto [it, fresh] = byCorners.emplace(t.corners, static_cast<uint32_t>(slots.size()));
      if (fresh)
        slots.emplace_back();
      t.slot = it->second;
    }
    const int n = mesh_.nodesPerElement;
    const int64_t elements = mesh_.ElementCount();
    for (int64_t e = 0; e < elements && !byCorners.empty(); ++e) {
      const int32_t* element = &mesh_.elements[static_cast<size_t>(e) * n];
      for (int f = 0; f < 4; ++f) {
        const int* c = KELFeaSolidMesh::FaceCorners(f);
        const auto it = byCorners.find(Sorted(element[c[0]], element[c[1]], element[c[2]]));
        if (it == byCorners.end())
          continue;
        Slot& slot = slots[it->second];
        if (slot.face < 0)
          slot.face = e * 4 + f;
        else
          slot.other = e;
      }
    }
    faces_.resize(triangles_.size());
    for (size_t i = 0; i < triangles_.size(); ++i) {
      const Triangle& t = triangles_[i];
      const Slot& slot = slots[t.slot];
      if (slot.face < 0)
        Fail(t.line, "the triangle " + std::to_string(t.tag) +
                         " is no face of a tetrahedron (no element has the corners " +
                         CornerTags(t) + ")");
      if (slot.other >= 0)
        Fail(t.line, "the triangle " + std::to_string(t.tag) +
                         " lies inside the volume: two tetrahedra have the corners " +
                         CornerTags(t) + ", so it has no outside");
      if (t.middles[0] >= 0) {
        if (n != 10)
          Fail(t.line,
               "the triangle " + std::to_string(t.tag) + " has 6 nodes, on tetrahedra of 4");
        const int32_t* element = &mesh_.elements[static_cast<size_t>(slot.face / 4) * n];
        const int* c = KELFeaSolidMesh::FaceCorners(static_cast<int>(slot.face % 4));
        const auto middles = Sorted(element[MiddleOf(c[0], c[1])], element[MiddleOf(c[1], c[2])],
                                    element[MiddleOf(c[2], c[0])]);
        if (middles != t.middles)
          Fail(t.line, "the triangle " + std::to_string(t.tag) +
                           " has middle nodes other than those of the element face it lies on");
      }
      faces_[i] = slot.face;
    }
  }

  std::string CornerTags(const Triangle& iTriangle) const {
    // The tags as the file writes them: the index of a node is its place in $Nodes.
    std::string text;
    for (int k = 0; k < 3; ++k)
      text += (k == 0 ? "" : k == 1 ? ", " : " and ") + std::to_string(TagOf(iTriangle.corners[k]));
    return text;
  }
  uint64_t TagOf(int32_t iIndex) const {
    if (dense_) {
      for (size_t i = 0; i < denseIndex_.size(); ++i) {
        if (denseIndex_[i] == iIndex)
          return lowestTag_ + i;
      }
    } else {
      for (const auto& [tag, index] : sparseIndex_) {
        if (index == iIndex)
          return tag;
      }
    }
    return 0;
  }

  // The surfaces: one per name among the physical groups of surfaces, in the order the names
  // first come in $PhysicalNames, each with the faces of the triangles of its entities.
  void Surfaces() {
    std::unordered_map<std::string, size_t> byName;
    std::unordered_map<int64_t, size_t> byGroup;
    for (const auto& [tag, name] : surfaceGroups_) {
      const auto [it, fresh] = byName.emplace(name, mesh_.surfaces.size());
      if (fresh)
        mesh_.surfaces.push_back(KELFeaSolidMesh::Surface{name, {}});
      byGroup.emplace(tag, it->second);
    }
    // Per surface entity, the surfaces it belongs to, each once.
    std::unordered_map<int64_t, std::vector<size_t>> ofEntity;
    for (const auto& [entity, groups] : entities_[0]) {
      std::vector<size_t>& surfaces = ofEntity[entity];
      for (int64_t group : groups) {
        const auto it = byGroup.find(group);
        if (it != byGroup.end() &&
            std::find(surfaces.begin(), surfaces.end(), it->second) == surfaces.end())
          surfaces.push_back(it->second);
      }
    }
    // A face comes into a surface once: a second triangle on the same corners in a surface is a
    // fault of the file, found through the few corner triples that more triangles share.
    std::vector<uint32_t> uses;
    for (const Triangle& t : triangles_) {
      if (t.slot >= uses.size())
        uses.resize(t.slot + 1, 0);
      ++uses[t.slot];
    }
    std::set<std::pair<uint32_t, size_t>> shared;
    for (size_t i = 0; i < triangles_.size(); ++i) {
      const Triangle& t = triangles_[i];
      for (size_t s : ofEntity[t.entity]) {
        if (uses[t.slot] > 1 && !shared.emplace(t.slot, s).second)
          Fail(t.line, "the triangle " + std::to_string(t.tag) + " repeats a face that " +
                           Quoted(mesh_.surfaces[s].name) + " already has");
        mesh_.surfaces[s].faces.push_back(faces_[i]);
      }
    }
  }

  static std::string Quoted(const std::string& iName) { return Shown(iName); }

  Lines lines_;
  KELFeaSolidMesh mesh_;
  int physicalNamesAt_ = 0, entitiesAt_ = 0, nodesAt_ = 0, elementsAt_ = 0, tetBlockAt_ = 0;
  std::map<std::pair<int, int64_t>, std::string> physicalNames_;
  std::vector<std::pair<int64_t, std::string>> surfaceGroups_;
  // Surface and volume entities by tag, with their physical tags.
  std::unordered_map<int64_t, std::vector<int64_t>> entities_[2];
  bool dense_ = false;
  uint64_t lowestTag_ = 0, highestTag_ = 0;
  std::vector<int32_t> denseIndex_;
  std::unordered_map<uint64_t, int32_t> sparseIndex_;
  std::vector<Triangle> triangles_;
  std::vector<int64_t> faces_;  // per triangle
};

}  // namespace

KELFeaSolidMesh KELFeaParseMsh(std::string_view iText) {
  return MshReader(iText).Read();
}

KELFeaSolidMesh KELFeaReadMshFile(const std::string& iPath) {
  std::string text;
  std::string reason;
  if (FAILED(KELFeaReadMeshFileBytes(iPath, text, &reason)))
    throw KELFeaMshError(reason, 0);
  return KELFeaParseMsh(text);
}
