// STL and Wavefront OBJ import. OBJ parsing is left to the OBJ loader; its faces are split and
// checked here, so that a face pointing at a missing vertex is an error and never a read out of
// bounds.
#include "KELFeaMeshImport.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_map>

namespace {

// Puts the reason into oError when the caller asked for one and returns E_FAIL, so a reader can
// fail in a single return statement. oError may be null and is left untouched on success.
HRESULT Fail(std::string* oError, const std::string& iWhy) {
  if (oError) {
    *oError = iWhy;
  }
  return E_FAIL;
}

// Builds a mesh from corners given one by one, sharing corners whose coordinates are equal.
class MeshBuilder {
 public:
  // Holds a reference to the mesh, not a copy: the mesh must stay at the same address for as long
  // as triangles are added.
  explicit MeshBuilder(KELFeaTriangleMesh& ioMesh) : mesh_(ioMesh) {}

  // Adds three indices per triangle, in the order of the corners given, so the facing of the
  // source triangle is kept. A triangle with equal corners is added too.
  void AddTriangle(const std::array<std::array<double, 3>, 3>& iCorners) {
    for (const auto& corner : iCorners) {
      mesh_.triangles.push_back(Vertex(corner));
    }
  }

 private:
  // Coordinates are compared as bit patterns, so only exactly equal corners are shared; there is
  // no tolerance that could pull close corners together.
  struct Key {
    std::array<uint64_t, 3> bits;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    // Mixes the words one after another, so that points with the same coordinates in another order
    // tend to hash apart. A collision costs time only, since operator== decides.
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
    // The count before insertion is the index the new vertex will get: with 4 vertices stored, a
    // new corner becomes 4. For a known corner try_emplace changes nothing and the earlier index
    // is returned.
    const auto [it, added] = index_.try_emplace(key, mesh_.VertexCount());
    if (added) {
      mesh_.vertices.insert(mesh_.vertices.end(), iPoint.begin(), iPoint.end());
    }
    return it->second;
  }

  KELFeaTriangleMesh& mesh_;
  std::unordered_map<Key, int32_t, KeyHash> index_;
};

// Assembles the value byte by byte, so it depends neither on the machine's byte order nor on the
// alignment of p. Four bytes must be readable.
uint32_t LittleEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Far more triangles than any index of a mesh can address.
constexpr uint64_t kMaxTriangles = std::numeric_limits<int32_t>::max() / 3;

// Relies on the caller having checked that iBytes holds 84 + 50 * count bytes; nothing here tests
// a facet against the end of the data. The surface is appended only once all its triangles are
// read, and its name stays empty.
HRESULT ReadBinaryStl(std::string_view iBytes, std::vector<KELFeaImportedSurface>& oSurfaces,
                      std::string* oError) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(iBytes.data());
  const uint32_t count = LittleEndian32(bytes + 80);
  // Three indices are stored per triangle, and 3 * 715827882 = 2147483646 is the last multiple of
  // three that an int32_t holds.
  if (count > kMaxTriangles) {
    return Fail(oError, "binary STL with too many triangles");
  }
  KELFeaImportedSurface surface;
  MeshBuilder builder(surface.mesh);
  for (uint32_t t = 0; t < count; ++t) {
    // Records of 50 bytes follow the 80-byte header and the 4-byte count, so triangle 2 starts at
    // 84 + 100 = 184. Its corners take bytes 12 to 47 of the record; the last two bytes are not
    // read.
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

// Newlines are not stripped, because callers cut the text into lines first. Stripping '\r' is what
// lets files with CRLF line ends through.
std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r\f\v");
  if (first == std::string_view::npos) {
    return {};
  }
  const size_t last = s.find_last_not_of(" \t\r\f\v");
  return s.substr(first, last - first + 1);
}

// Splits off the first word of s.
std::string_view NextWord(std::string_view& s) {
  s = Trim(s);
  // Without a separator find_first_of gives npos, which the minimum turns into the rest of s. An
  // empty result therefore means that the line has no more words.
  const size_t end = std::min(s.size(), s.find_first_of(" \t\r\f\v"));
  const std::string_view word = s.substr(0, end);
  s.remove_prefix(end);
  return word;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Independent of the locale; a leading '+' is allowed as writers emit it.
bool ParseNumber(std::string_view iWord, double& oValue) {
  if (!iWord.empty() && iWord.front() == '+') {
    iWord.remove_prefix(1);
  }
  const char* end = iWord.data() + iWord.size();
  const auto [ptr, ec] = std::from_chars(iWord.data(), end, oValue);
  // The whole word must be used up, so "1.5mm" is refused, as are an empty word, a value out of
  // double's range, and "nan" or "inf", which from_chars itself accepts.
  return ec == std::errc() && ptr == end && std::isfinite(oValue);
}

// A state machine fed one line at a time, where the first word must suit the current state. Words
// after a recognised keyword are mostly ignored, such as the normal after "facet". On failure
// oSurfaces may hold part of the file; KELFeaReadStl clears it.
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
  while (!iText.empty()) {
    const size_t end = std::min(iText.size(), iText.find('\n'));
    std::string_view line = iText.substr(0, end);
    // Skips the newline as well; the minimum covers a last line that ends without one.
    iText.remove_prefix(std::min(iText.size(), end + 1));
    ++lineNumber;
    const std::string_view keyword = NextWord(line);
    if (keyword.empty()) {
      continue;
    }
    switch (where) {
      case Where::Outside:
        if (!EqualsNoCase(keyword, "solid")) {
          return error("expected \"solid\"");
        }
        // The rest of the line is the solid's name and may be empty. Appending can move the
        // earlier surfaces, which is harmless because "endsolid" has already dropped the builder
        // that referred to one of them.
        oSurfaces.push_back({std::string(Trim(line)), {}});
        // One builder per solid: corners are shared within a solid and not between solids.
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
          // Must come before the coordinates are parsed, since a fourth vertex would be written
          // past the end of corners.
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
          // With exactly three vertices required, each corner has been overwritten and nothing of
          // the previous facet is left in corners.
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
        // The limit applies to each solid separately. It is tested before adding, so the count can
        // reach kMaxTriangles but not pass it.
        if (oSurfaces.back().mesh.TriangleCount() >= static_cast<int>(kMaxTriangles)) {
          return error("too many triangles");
        }
        builder->AddTriangle(corners);
        where = Where::InSolid;
        break;
    }
  }
  // Ending within a solid is accepted, so a missing last "endsolid" is no error; ending between
  // "facet" and "endfacet" is.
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
  // Leading blanks are skipped within the first 512 bytes only, whereas the search for a NUL byte
  // covers the whole file.
  const std::string_view start = Trim(iBytes.substr(0, std::min<size_t>(iBytes.size(), 512)));
  return start.size() >= 5 && EqualsNoCase(start.substr(0, 5), "solid") &&
         iBytes.find('\0') == std::string_view::npos;
}

// The OBJ loader reads a coordinate it cannot parse as zero, which would move a vertex without a
// word, and its number parser does not always round to the nearest double; vertex lines are
// checked here first, and their first three numbers kept, correctly rounded, in oCoordinates.
HRESULT CheckObjVertices(std::string_view iText, std::string* oError,
                         std::vector<double>& oCoordinates) {
  size_t lineNumber = 0;
  while (!iText.empty()) {
    const size_t end = std::min(iText.size(), iText.find('\n'));
    std::string_view line = iText.substr(0, end);
    iText.remove_prefix(std::min(iText.size(), end + 1));
    ++lineNumber;
    // The whole word has to match, so "vn" and "vt" lines are passed over.
    if (NextWord(line) != "v") {
      continue;
    }
    int numbers = 0;
    for (std::string_view word = NextWord(line); !word.empty(); word = NextWord(line)) {
      double value = 0.0;
      if (!ParseNumber(word, value)) {
        // Forces the error below even if three good numbers came first, as in "v 1 2 3 x".
        numbers = -1;
        break;
      }
      // Further numbers on the line must parse but are not kept: "v 1 2 3 0.5" stores 1, 2, 3.
      // This leaves three values per vertex, which the size comparison in KELFeaReadObj needs.
      if (numbers < 3)
        oCoordinates.push_back(value);
      ++numbers;
    }
    if (numbers < 3) {
      return Fail(oError, "OBJ, line " + std::to_string(lineNumber) +
                              ": a vertex needs three finite numbers");
    }
  }
  return S_OK;
}

}  // namespace

HRESULT KELFeaReadStl(std::string_view iBytes, std::vector<KELFeaImportedSurface>& oSurfaces,
                      std::string* oError) {
  oSurfaces.clear();
  HRESULT hr = E_FAIL;
  if (iBytes.size() >= 84) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(iBytes.data());
    // Computed in 64 bits because 50 times a large count overflows 32. For 12 triangles the size
    // must be 84 + 600 = 684 bytes.
    const uint64_t expected = 84 + 50 * static_cast<uint64_t>(LittleEndian32(bytes + 80));
    // An exact size match is tested before the text check, so a binary file whose header begins
    // with "solid" is still read as binary.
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

// Runs in three steps: check the vertex lines, collect each surface's corners as file-wide
// indices, then renumber them per surface. If the loader accepts a file without faces, the result
// is S_OK with no surfaces.
HRESULT KELFeaReadObj(std::string_view iText, std::vector<KELFeaImportedSurface>& oSurfaces,
                      std::string* oError) {
  oSurfaces.clear();
  std::vector<double> exact;
  if (FAILED(CheckObjVertices(iText, oError, exact))) {
    return E_FAIL;
  }
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warning;
  std::string error;
  std::istringstream stream{std::string(iText)};
  // No material reader: a mesh file never makes the import open other files.
  if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, &stream, nullptr,
                        /*triangulate=*/false)) {
    return Fail(oError, "OBJ: " + std::string(Trim(error.empty() ? warning : error)));
  }
  // The loader's vertices in its order, which is the order of the vertex lines.
  const std::vector<double>& v = exact.size() == attrib.vertices.size() ? exact : attrib.vertices;
  const size_t vertexCount = v.size() / 3;
  // The exact values have passed ParseNumber already; this test matters when the loader's own
  // values are used.
  if (std::any_of(v.begin(), v.end(), [](double x) { return !std::isfinite(x); })) {
    return Fail(oError, "OBJ: a vertex coordinate that is not a finite number");
  }
  // Corners of the triangles of each surface, as indices into the file's vertices.
  std::vector<std::vector<int32_t>> corners;
  std::unordered_map<std::string, size_t> byName;
  for (const tinyobj::shape_t& shape : shapes) {
    if (shape.mesh.num_face_vertices.empty()) {
      continue;
    }
    const std::string name = shape.name.empty() ? "default" : shape.name;
    // Shapes of one name become one surface: "a", "b", "a" give two surfaces, the third shape
    // adding to the first. Unnamed shapes join any shape really named "default".
    const auto [it, added] = byName.try_emplace(name, oSurfaces.size());
    if (added) {
      oSurfaces.push_back({name, {}});
      // Keeps corners parallel to oSurfaces, index for index. The reference below is taken only
      // afterwards, as growing the vector may move its elements.
      corners.emplace_back();
    }
    std::vector<int32_t>& out = corners[it->second];
    size_t offset = 0;
    for (const unsigned char faceSize : shape.mesh.num_face_vertices) {
      if (offset + faceSize > shape.mesh.indices.size()) {
        oSurfaces.clear();
        return Fail(oError, "OBJ: inconsistent face list");
      }
      // All corners of the face are checked before any is stored, so the indices used with v and
      // local further down are in range.
      for (size_t k = 0; k < faceSize; ++k) {
        const int index = shape.mesh.indices[offset + k].vertex_index;
        if (index < 0 || static_cast<size_t>(index) >= vertexCount) {
          oSurfaces.clear();
          return Fail(oError, "OBJ: face of \"" + name + "\" refers to a missing vertex");
        }
      }
      // Splits the face into a fan around its first corner: a quad 0 1 2 3 gives 0 1 2 and 0 2 3.
      // A face of fewer than three corners gives nothing.
      for (size_t k = 1; k + 1 < faceSize; ++k) {
        if (out.size() / 3 >= kMaxTriangles) {
          oSurfaces.clear();
          return Fail(oError, "OBJ: too many triangles");
        }
        out.push_back(shape.mesh.indices[offset].vertex_index);
        out.push_back(shape.mesh.indices[offset + k].vertex_index);
        out.push_back(shape.mesh.indices[offset + k + 1].vertex_index);
      }
      offset += faceSize;
    }
  }
  // Each surface keeps only the vertices it uses, in order of first use.
  std::vector<int32_t> local(vertexCount, -1);
  for (size_t s = 0; s < oSurfaces.size(); ++s) {
    KELFeaTriangleMesh& mesh = oSurfaces[s].mesh;
    mesh.triangles.reserve(corners[s].size());
    for (const int32_t global : corners[s]) {
      if (local[global] < 0) {
        local[global] = mesh.VertexCount();
        mesh.vertices.insert(mesh.vertices.end(), v.begin() + 3 * global,
                             v.begin() + 3 * global + 3);
      }
      mesh.triangles.push_back(local[global]);
    }
    // Resets only the entries this surface touched, which is cheaper than refilling the whole
    // table for each surface. Without it the next surface would take over indices that belong to
    // this mesh.
    for (const int32_t global : corners[s]) {
      local[global] = -1;
    }
  }
  return S_OK;
}

HRESULT KELFeaImportMeshFile(const std::string& iPath,
                             std::vector<KELFeaImportedSurface>& oSurfaces, std::string* oError) {
  oSurfaces.clear();
  const std::filesystem::path path(iPath);
  std::string extension = path.extension().string();
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != ".stl" && extension != ".obj") {
    if (oError) {
      *oError = "not a mesh file (.stl, .obj): " + iPath;
    }
    return E_INVALIDARG;
  }
  // Binary mode keeps the bytes as stored; newline translation would change the length on which
  // the binary STL test depends.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return Fail(oError, "cannot open " + iPath);
  }
  std::ostringstream content;
  content << file.rdbuf();
  // An empty file sets the fail bit of content, not the bad bit of file, so it goes on to the
  // reader as an empty string.
  if (file.bad()) {
    return Fail(oError, "cannot read " + iPath);
  }
  const std::string bytes = content.str();
  const HRESULT hr = extension == ".stl" ? KELFeaReadStl(bytes, oSurfaces, oError)
                                         : KELFeaReadObj(bytes, oSurfaces, oError);
  if (SUCCEEDED(hr)) {
    for (KELFeaImportedSurface& surface : oSurfaces) {
      // Happens for binary STL and for solids without a name: "bracket.stl" gives "bracket".
      // Several nameless solids in one file all get the same name.
      if (surface.name.empty()) {
        surface.name = path.stem().string();
      }
    }
  }
  return hr;
}
