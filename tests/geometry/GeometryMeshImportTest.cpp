// Import of part geometry from STL and OBJ files, and a search on imported parts.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KELFeaMeshImport.h"
#include "KELFeaSurfacePairSearch.h"
#include "KELFeaTestFixture.h"

namespace {

// Checks the STL and OBJ readers at two levels: text or bytes handed straight to KELFeaReadStl and
// KELFeaReadObj, and real files on disk passed to KELFeaImportMeshFile. Good input is compared by
// surface name, vertex list and triangle indices; bad input by return code, emptied result and
// error text. The fixture gives a test its own scratch directory, made after the base SetUp and
// removed before the base TearDown, and Write puts files there. One test goes a step further and
// runs KELFeaFindSurfacePairs on two imported cubes, so that names, vertex order and outward
// normals are tried together.
class GeometryMeshImport : public KELFeaTest {
 protected:
  void SetUp() override {
    KELFeaTest::SetUp();
    // Process id and test name together keep test processes running side by side, and tests within
    // one process, out of each other's files.
    directory_ = std::filesystem::temp_directory_path() /
                 ("kelfea-geometry-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    // remove_all deletes symbolic links themselves and does not follow them, so a test may link to
    // a path outside the directory, as one does to /dev/null.
    std::filesystem::remove_all(directory_);
    KELFeaTest::TearDown();
  }
  // Binary mode keeps line ends and STL bytes exactly as given. The stream is a temporary that
  // dies at the end of its statement, so the file is flushed and closed before the path is
  // returned and can be opened at once.
  std::string Write(const std::string& iName, const std::string& iBytes) {
    const std::filesystem::path path = directory_ / iName;
    std::ofstream(path, std::ios::binary) << iBytes;
    return path.string();
  }

  std::filesystem::path directory_;
};

// The second facet is in upper case, has a zero normal and writes its last vertex as "+0 1e0 1.0",
// so keywords, normals and number forms are tried in one text. The first solid has a name of two
// words, the second has none.
const char* kTwoSolids =
    "solid top plate\n"
    "  facet normal 0 0 1\n    outer loop\n"
    "      vertex 0 0 1\n      vertex 1 0 1\n      vertex 1 1 1\n"
    "    endloop\n  endfacet\n"
    "  FACET NORMAL 0 0 0\n    OUTER LOOP\n"
    "      VERTEX 0 0 1\n      VERTEX 1 1 1\n      VERTEX +0 1e0 1.0\n"
    "    ENDLOOP\n  ENDFACET\n"
    "endsolid top plate\n"
    "solid\n"
    "  facet normal 0 0 -1\n    outer loop\n"
    "      vertex 0 0 0\n      vertex 0 1 0\n      vertex 1 0 0\n"
    "    endloop\n  endfacet\n"
    "endsolid\n";

void AppendFloat(std::string& ioBytes, float iValue) {
  unsigned char b[4];
  uint32_t bits;
  std::memcpy(&bits, &iValue, 4);
  for (int k = 0; k < 4; ++k) {
    // Shifting the bits out, lowest byte first, gives the little-endian order of binary STL on any
    // host: 1.0f, with bits 0x3f800000, becomes 00 00 80 3f.
    b[k] = static_cast<unsigned char>(bits >> (8 * k));
  }
  ioBytes.append(reinterpret_cast<const char*>(b), 4);
}

// A binary STL of the given triangles; the header starts with "solid" as some writers do.
std::string BinaryStl(const std::vector<std::array<float, 9>>& iTriangles) {
  std::string bytes = "solid written by a careless exporter";
  // The header must fill exactly 80 bytes, because the triangle count is read right after it and
  // the size check counts from there.
  bytes.resize(80, ' ');
  const uint32_t n = static_cast<uint32_t>(iTriangles.size());
  for (int k = 0; k < 4; ++k) {
    bytes.push_back(static_cast<char>(n >> (8 * k)));
  }
  for (const auto& t : iTriangles) {
    // The normal is left at zero. With these 12 bytes, 36 for the corners and 2 for the attribute
    // count a triangle takes 50 bytes, so a file of one triangle has 80 + 4 + 50 = 134 bytes.
    for (int k = 0; k < 3; ++k) {
      AppendFloat(bytes, 0.0f);
    }
    for (float v : t) {
      AppendFloat(bytes, v);
    }
    bytes.append(2, '\0');
  }
  return bytes;
}

TEST_F(GeometryMeshImport, AsciiStlGivesOneSurfacePerSolidWithSharedVertices) {
  std::vector<KELFeaImportedSurface> surfaces;
  ASSERT_EQ(KELFeaReadStl(kTwoSolids, surfaces), S_OK);
  ASSERT_EQ(surfaces.size(), 2u);
  EXPECT_EQ(surfaces[0].name, "top plate");
  EXPECT_EQ(surfaces[0].mesh.TriangleCount(), 2);
  EXPECT_EQ(surfaces[0].mesh.VertexCount(), 4);  // the diagonal's corners are shared
  // The second facet's corners (0, 0, 1) and (1, 1, 1) are found again as vertices 0 and 2; its
  // third corner is new and becomes 3.
  EXPECT_EQ(surfaces[0].mesh.triangles, (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
  // The reader leaves an unnamed solid's name empty; a name from the file's stem is put in by
  // KELFeaImportMeshFile, as FilesByExtension checks.
  EXPECT_EQ(surfaces[1].name, "");
  EXPECT_EQ(surfaces[1].mesh.TriangleCount(), 1);
  EXPECT_EQ(surfaces[1].mesh.vertices, (std::vector<double>{0, 0, 0, 0, 1, 0, 1, 0, 0}));
}

TEST_F(GeometryMeshImport, BinaryStlIsRecognisedBySizeEvenWhenItsHeaderSaysSolid) {
  std::vector<KELFeaImportedSurface> surfaces;
  const std::string bytes = BinaryStl(
      {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {1, 0, 0, 1, 1, 0, 0, 1, 0}, {5, 5, 5, 6, 5, 5, 5, 6, 5.5f}});
  ASSERT_EQ(KELFeaReadStl(bytes, surfaces), S_OK);
  ASSERT_EQ(surfaces.size(), 1u);
  EXPECT_EQ(surfaces[0].mesh.TriangleCount(), 3);
  // The first two triangles share (1, 0, 0) and (0, 1, 0) and so have 4 vertices between them; the
  // third stands apart and adds 3.
  EXPECT_EQ(surfaces[0].mesh.VertexCount(), 7);
  // Index 8 is the last corner of the third triangle, and + 2 picks its z. 5.5 is exact as a
  // float, so it can be compared without a tolerance.
  EXPECT_EQ(surfaces[0].mesh.vertices[3 * surfaces[0].mesh.triangles[8] + 2], 5.5);
}

TEST_F(GeometryMeshImport, MalformedStlIsRefusedWithAReason) {
  const std::string good = BinaryStl({{0, 0, 0, 1, 0, 0, 0, 1, 0}});
  std::string nanTriangle = BinaryStl({{0, 0, 0, 1, 0, 0, 0, 1, 0}});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first triangle starts at byte 84, after header and count; skipping the 12 bytes of its
  // normal lands on the x of its first corner. The size stays right, so the refusal comes from the
  // value and not from the length.
  std::memcpy(&nanTriangle[84 + 12], &nan, 4);
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", "", "neither ASCII nor binary STL"},
      {"truncated binary", good.substr(0, good.size() - 1), "needs 134 bytes, has 133"},
      {"binary with a NaN", nanTriangle, "not a finite number in triangle 1"},
      {"facet of two vertices",
       "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\n",
       "line 6: a facet needs three vertices"},
      {"word for a number", "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 zero 0\n",
       "line 4: a vertex needs three finite numbers"},
      {"infinite coordinate", "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 inf 0\n",
       "line 4: a vertex needs three finite numbers"},
      {"ends inside a facet", "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n",
       "the file ends inside a facet"},
      {"not STL at all", "hello", "neither ASCII nor binary STL"},
  };
  for (const Case& c : cases) {
    // Starting with one surface in the vector shows that a failed read clears what the caller
    // passed in, rather than just adding nothing.
    std::vector<KELFeaImportedSurface> surfaces(1);
    std::string error;
    EXPECT_EQ(KELFeaReadStl(c.bytes, surfaces, &error), E_FAIL) << c.name;
    EXPECT_TRUE(surfaces.empty()) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

TEST_F(GeometryMeshImport, ObjGivesOneSurfacePerGroup) {
  // A relative index counts back from the vertices given so far, so -1 after five vertices is
  // vertex 5. "bottom" appears twice but stays one surface in the place of its first use, and the
  // line element "l 1 2" adds nothing.
  const char* text =
      "mtllib never-opened.mtl\n"
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
      "f 1 2 3\n"  // before any group: "default"
      "g bottom\n"
      "f 1 4 3 2\n"  // a quad, fanned
      "g side\n"
      "f 1/1 2/1 -1/1\n"  // relative index, texture coordinates ignored
      "g bottom\n"
      "f 5 4 1\n"  // the group again: the same surface
      "l 1 2\n";
  std::vector<KELFeaImportedSurface> surfaces;
  std::string error;
  ASSERT_EQ(KELFeaReadObj(text, surfaces, &error), S_OK) << error;
  ASSERT_EQ(surfaces.size(), 3u);
  EXPECT_EQ(surfaces[0].name, "default");
  EXPECT_EQ(surfaces[0].mesh.TriangleCount(), 1);
  EXPECT_EQ(surfaces[1].name, "bottom");
  // Vertices renumbered in order of first use: 1 4 3 2 5.
  EXPECT_EQ(surfaces[1].mesh.triangles, (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 4, 1, 0}));
  EXPECT_EQ(surfaces[1].mesh.vertices,
            (std::vector<double>{0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(surfaces[2].name, "side");
  EXPECT_EQ(surfaces[2].mesh.vertices, (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

TEST_F(GeometryMeshImport, ObjCoordinatesAreReadCorrectlyRounded) {
  // Decimal coordinates come back as the doubles nearest to them, as a model file gives them.
  const char* text = "v 0.0065 1e-3 -0.1\nv 0.3 0.7 2.675\nv 1.1 0 0.000496 1.0\nf 1 2 3\n";
  std::vector<KELFeaImportedSurface> surfaces;
  std::string error;
  ASSERT_EQ(KELFeaReadObj(text, surfaces, &error), S_OK) << error;
  ASSERT_EQ(surfaces.size(), 1u);
  EXPECT_EQ(surfaces[0].mesh.vertices,
            (std::vector<double>{0.0065, 1e-3, -0.1, 0.3, 0.7, 2.675, 1.1, 0, 0.000496}));
}

TEST_F(GeometryMeshImport, MalformedObjIsRefusedWithItsLine) {
  // Shared tail of the message for a malformed corner. The cases put the line and the corner's
  // number in front of it, both counted from 1.
  const char* kCorner = "is not v, v/vt, v//vn or v/vt/vn of whole numbers other than 0";
  struct Case {
    const char* name;
    const char* text;
    std::string error;
  };
  // 4294967299 is 2^32 + 3: cut to 32 bits it would become 3 and pass as a real vertex. Nineteen
  // digits starting with 1 still fit a signed 64-bit integer and so name a missing vertex, while
  // twenty nines do not fit and make the corner itself malformed. The face "f 1 x" has too few
  // corners for a triangle, yet its corners are still checked.
  const Case cases[] = {
      {"index past the end", "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nf 1 2 9\n",
       "OBJ, line 5: face of \"a\" refers to a missing vertex"},
      // Named by the line of the highest vertex named, as vertices may follow their faces.
      {"highest index past the end", "f 1 2 4\nf 1 2 7\nf 3 2 1\nv 0 0 0\nv 1 0 0\nv 0 1 0\n",
       "OBJ, line 2: face of \"default\" refers to a missing vertex"},
      {"relative index before the start", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -4\n",
       "OBJ, line 4: face of \"default\" refers to a missing vertex"},
      {"index beyond any mesh", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4294967299\n",
       "OBJ, line 4: face of \"default\" refers to a missing vertex"},
      {"coordinate that is no number", "v 0 0 0\nv 1 zero 0\nv 0 1 0\nf 1 2 3\n",
       "OBJ, line 2: a vertex needs three finite numbers"},
      {"non-finite coordinate", "v 0 0 nan\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
       "OBJ, line 1: a vertex needs three finite numbers"},
      {"two signs", "v 0 0 +-1\n", "OBJ, line 1: a vertex needs three finite numbers"},
      {"vertex of two coordinates", "v 0 0\n", "OBJ, line 1: a vertex needs three finite numbers"},
      {"zero face index", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n",
       std::string("OBJ, line 4: face corner 1 ") + kCorner},
      {"zero texture index", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2/0 3\n",
       std::string("OBJ, line 4: face corner 2 ") + kCorner},
      {"word for an index", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3x\n",
       std::string("OBJ, line 4: face corner 3 ") + kCorner},
      {"corner without a normal", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3//\n",
       std::string("OBJ, line 4: face corner 3 ") + kCorner},
      {"corner of four parts", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1/1/1 2 3\n",
       std::string("OBJ, line 4: face corner 1 ") + kCorner},
      {"bad corner of a face too small to read", "v 0 0 0\nf 1 x\n",
       std::string("OBJ, line 2: face corner 2 ") + kCorner},
      {"index past 64 bits", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999\n",
       std::string("OBJ, line 4: face corner 3 ") + kCorner},
      {"index of eighteen digits and a letter", "v 0 0 0\nv 1 0 0\nf 1 2 123456789012345678x\n",
       std::string("OBJ, line 3: face corner 3 ") + kCorner},
      {"index of nineteen digits", "v 0 0 0\nv 1 0 0\nf 1 2 1234567890123456789\n",
       "OBJ, line 3: face of \"default\" refers to a missing vertex"},
  };
  for (const Case& c : cases) {
    std::vector<KELFeaImportedSurface> surfaces(1);
    std::string error;
    EXPECT_EQ(KELFeaReadObj(c.text, surfaces, &error), E_FAIL) << c.name;
    EXPECT_TRUE(surfaces.empty()) << c.name;
    // The whole message must match here, unlike in the STL test, which looks for the reason
    // anywhere in the text.
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST_F(GeometryMeshImport, ObjObjectsNamesAndCornerForms) {
  // The colours after the sixth vertex, the trailing blanks of "lid" and the usemtl and s lines
  // must leave no trace. The second "o lid" goes back to the surface begun by the first, so three
  // surfaces come out.
  const char* text =
      "# written by hand\n"
      "f 4 5 6\n"  // vertices given later
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1 0.5 0.5 0.5\n"
      "vt 0 0\nvn 0 0 1\n"
      "o  lid  \n"
      "usemtl steel\ns 1\n"
      "f 1//1 +2/1/1 3/1\n"
      "g rim left\n"
      "f -3 -2 -1\n"
      "f 1 2\n"  // two corners enclose nothing
      "p 1\nl 1 2\n"
      "o lid\n"
      "f 2 3 5\n";
  std::vector<KELFeaImportedSurface> surfaces;
  std::string error;
  ASSERT_EQ(KELFeaReadObj(text, surfaces, &error), S_OK) << error;
  ASSERT_EQ(surfaces.size(), 3u);
  EXPECT_EQ(surfaces[0].name, "default");
  EXPECT_EQ(surfaces[0].mesh.vertices, (std::vector<double>{0, 0, 1, 1, 0, 1, 0, 1, 1}));
  EXPECT_EQ(surfaces[1].name, "lid");
  // Corners 1, 2, 3 become 0, 1, 2. The face 2 3 5, read after the return to "lid", reuses 1 and 2
  // and adds vertex 5 as 3.
  EXPECT_EQ(surfaces[1].mesh.triangles, (std::vector<int32_t>{0, 1, 2, 1, 2, 3}));
  EXPECT_EQ(surfaces[1].mesh.vertices, (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(surfaces[2].name, "rim left");
  // Of the two faces in this group, -3 -2 -1 means vertices 4, 5, 6 and gives the one triangle;
  // the face of two corners is dropped without an error.
  EXPECT_EQ(surfaces[2].mesh.TriangleCount(), 1);
}

// A face of n corners at the vertices 1..n, then a triangle at three vertices of its own: the fan
// must have n - 2 triangles and the next face must read its own vertices, whatever n is.
TEST_F(GeometryMeshImport, ObjFacesOfAnyNumberOfCornersAreFanned) {
  // 3 is the smallest face that gives a triangle, 255 to 257 straddle 256, and 1000 lies well
  // beyond.
  for (const int n : {3, 255, 256, 257, 1000}) {
    std::string text;
    for (int k = 0; k < n + 3; ++k) {
      // x equals the vertex's position in the file, counted from 0, so a coordinate read back
      // tells which vertex a corner came from.
      text += "v " + std::to_string(k) + " " + std::to_string(k % 7) + " 0\n";
    }
    text += "f";
    for (int k = 1; k <= n; ++k) {
      text += " " + std::to_string(k);
    }
    text += "\nf " + std::to_string(n + 1) + " " + std::to_string(n + 2) + " " +
            std::to_string(n + 3) + "\n";
    std::vector<KELFeaImportedSurface> surfaces;
    std::string error;
    ASSERT_EQ(KELFeaReadObj(text, surfaces, &error), S_OK) << n << ": " << error;
    ASSERT_EQ(surfaces.size(), 1u) << n;
    const KELFeaTriangleMesh& mesh = surfaces[0].mesh;
    ASSERT_EQ(mesh.TriangleCount(), n - 2 + 1) << n;
    ASSERT_EQ(mesh.VertexCount(), n + 3) << n;
    std::vector<int32_t> fan;
    for (int t = 0; t < n - 2; ++t) {
      // Each fan triangle starts at corner 0: five corners give 0 1 2, 0 2 3 and 0 3 4.
      fan.insert(fan.end(), {0, t + 1, t + 2});
    }
    // This compares just the fan's 3 * (n - 2) indices; the count asserted above guarantees that
    // the mesh holds that many, and the last triangle is checked below.
    EXPECT_TRUE(std::equal(fan.begin(), fan.end(), mesh.triangles.begin())) << n;
    for (int c = 0; c < 3; ++c) {
      // The separate triangle follows the fan's n - 2 triangles. Its corners n + 1 to n + 3 are
      // counted from 1 in the face, so their x values are n to n + 2.
      const int32_t vertex = mesh.triangles[3 * (n - 2) + c];
      EXPECT_EQ(mesh.vertices[3 * vertex], n + c) << n;
      EXPECT_EQ(mesh.vertices[3 * vertex + 1], (n + c) % 7) << n;
    }
  }
}

// The text with each "\n" made into iEnd.
std::string WithLineEnds(std::string_view iText, std::string_view iEnd) {
  std::string out;
  for (const char c : iText) {
    if (c == '\n') {
      out += iEnd;
    } else {
      out += c;
    }
  }
  return out;
}

TEST_F(GeometryMeshImport, LineEndsAreAllAlike) {
  const std::string goodObj = "# plate\nv 0 0 0\nv 1 0 0\nv 1 1 0\ng top plate\nf 1 2 3\n";
  const std::string badObj = "# plate\nv 0 0 0\nv 1 x 0\nv 1 1 0\nf 1 2 3\n";
  const std::string badStl = "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 x 0\n";
  std::vector<KELFeaImportedSurface> objLf;
  std::vector<KELFeaImportedSurface> stlLf;
  // The results for plain LF serve as the reference for the other line ends.
  ASSERT_EQ(KELFeaReadObj(goodObj, objLf), S_OK);
  ASSERT_EQ(KELFeaReadStl(kTwoSolids, stlLf), S_OK);
  ASSERT_EQ(objLf.size(), 1u);
  EXPECT_EQ(objLf[0].name, "top plate");
  auto same = [](const std::vector<KELFeaImportedSurface>& a,
                 const std::vector<KELFeaImportedSurface>& b) {
    // Sizes are compared first because std::equal takes the length from a alone and would run past
    // the end of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& x, auto& y) {
             return x.name == y.name && x.mesh.vertices == y.mesh.vertices &&
                    x.mesh.triangles == y.mesh.triangles;
           });
  };
  for (const char* end : {"\n", "\r\n", "\r"}) {
    // For "\r" the character at index 1 is the terminating zero, which tells a lone CR from CR LF.
    const std::string shown = end[0] == '\r' ? (end[1] ? "CR LF" : "CR") : "LF";
    std::vector<KELFeaImportedSurface> surfaces;
    std::string error;
    ASSERT_EQ(KELFeaReadObj(WithLineEnds(goodObj, end), surfaces, &error), S_OK) << shown << error;
    EXPECT_TRUE(same(surfaces, objLf)) << shown;
    // The same vector still holds the OBJ result here, so the comparison below also shows that a
    // read replaces the old surfaces instead of adding to them.
    ASSERT_EQ(KELFeaReadStl(WithLineEnds(kTwoSolids, end), surfaces, &error), S_OK)
        << shown << error;
    EXPECT_TRUE(same(surfaces, stlLf)) << shown;
    EXPECT_EQ(KELFeaReadObj(WithLineEnds(badObj, end), surfaces, &error), E_FAIL) << shown;
    EXPECT_EQ(error, "OBJ, line 3: a vertex needs three finite numbers") << shown;
    EXPECT_EQ(KELFeaReadStl(WithLineEnds(badStl, end), surfaces, &error), E_FAIL) << shown;
    EXPECT_EQ(error, "ASCII STL, line 4: a vertex needs three finite numbers") << shown;
  }
  // Ends of every kind in one file, an empty line between CR LF and CR among them.
  std::vector<KELFeaImportedSurface> surfaces;
  std::string error;
  EXPECT_EQ(KELFeaReadObj("v 0 0 0\r\nv 1 0 0\rv 0 1 0\nf 1 2 3\r\n\rv 1 x 0\n", surfaces, &error),
            E_FAIL);
  EXPECT_EQ(error, "OBJ, line 6: a vertex needs three finite numbers");
  // A lone CR ends a line wherever it stands: what follows it is a line of its own, never more
  // numbers or corners of the line before.
  EXPECT_EQ(KELFeaReadObj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2\r3\n", surfaces, &error), S_OK);
  EXPECT_TRUE(surfaces.empty());
  EXPECT_EQ(KELFeaReadObj("v 0 0\r0\n", surfaces, &error), E_FAIL);
  EXPECT_EQ(error, "OBJ, line 1: a vertex needs three finite numbers");
}

// A unit cube at height iZ as OBJ, one group per face, faces as quads.
std::string CubeObj(double iZ) {
  std::string text;
  for (int i = 0; i < 8; ++i) {
    // The bits of i are the corner's x, y and z, and OBJ numbers it i + 1: i = 5 is vertex 6 at
    // (1, 0, iZ + 1). std::to_string writes a double with six decimals, enough to keep a height of
    // 1.0005.
    text += "v " + std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " " +
            std::to_string(iZ + ((i >> 2) & 1)) + "\n";
  }
  // The corners run so that the normals point out of the cube: zmax goes 5 6 8 7, which turns
  // towards +z, and zmin 1 3 4 2 towards -z. Reversing a face would turn it away from its partner
  // in the search.
  text +=
      "g xmin\nf 1 5 7 3\ng xmax\nf 2 4 8 6\ng ymin\nf 1 2 6 5\ng ymax\nf 3 7 8 4\n"
      "g zmin\nf 1 3 4 2\ng zmax\nf 5 6 8 7\n";
  return text;
}

TEST_F(GeometryMeshImport, ImportedPartsAreSearched) {
  std::vector<KELFeaImportedSurface> lower;
  std::vector<KELFeaImportedSurface> upper;
  std::string error;
  ASSERT_EQ(KELFeaImportMeshFile(Write("lower.OBJ", CubeObj(0.0)), lower, &error), S_OK) << error;
  ASSERT_EQ(KELFeaImportMeshFile(Write("upper.obj", CubeObj(1.0005)), upper, &error), S_OK)
      << error;
  ASSERT_EQ(lower.size(), 6u);
  KELFeaSurfacePairQuery query;
  for (const auto& s : lower) {
    // The query keeps pointers to the meshes, so lower and upper must stay alive and unchanged
    // until the search has returned. The number in front tells the two parts apart.
    query.surfaces.push_back({1, &s.mesh});
  }
  for (const auto& s : upper) {
    query.surfaces.push_back({2, &s.mesh});
  }
  const std::vector<KELFeaSurfacePairFound> found = KELFeaFindSurfacePairs(query);
  // The one pair expected is the lower cube's top and the upper cube's bottom, 1.0005 - 1 = 0.0005
  // apart over the full unit square.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(lower[found[0].master].name, "zmax");
  // Results index the query's list, where the upper cube's surfaces follow the six of the lower
  // one; the size asserted above makes the 6 right.
  EXPECT_EQ(upper[found[0].slave - 6].name, "zmin");
  EXPECT_NEAR(found[0].gap, 0.0005, 1e-12);
  EXPECT_NEAR(found[0].area, 1.0, 1e-12);
}

TEST_F(GeometryMeshImport, FilesByExtension) {
  std::vector<KELFeaImportedSurface> surfaces;
  std::string error;
  ASSERT_EQ(KELFeaImportMeshFile(Write("bracket.stl", BinaryStl({{0, 0, 0, 1, 0, 0, 0, 1, 0}})),
                                 surfaces, &error),
            S_OK)
      << error;
  ASSERT_EQ(surfaces.size(), 1u);
  EXPECT_EQ(surfaces[0].name, "bracket");  // binary STL names nothing: the file's stem
  ASSERT_EQ(KELFeaImportMeshFile(Write("two.Stl", kTwoSolids), surfaces, &error), S_OK);
  EXPECT_EQ(surfaces[0].name, "top plate");
  // The second solid has no name, so it takes the file's stem even though the first solid keeps
  // its own.
  EXPECT_EQ(surfaces[1].name, "two");

  // An extension that is not supported is reported as a bad argument, unlike a file that cannot be
  // opened or read, which gives E_FAIL. The earlier surfaces are cleared in this case too.
  EXPECT_EQ(KELFeaImportMeshFile(Write("part.step", "ISO-10303-21;"), surfaces, &error),
            E_INVALIDARG);
  EXPECT_TRUE(surfaces.empty());
  EXPECT_EQ(KELFeaImportMeshFile((directory_ / "missing.stl").string(), surfaces, &error), E_FAIL);
  EXPECT_EQ(error, "cannot open: No such file or directory");
}

// Anything but a regular file is refused before it is read: a FIFO would wait for a writer for
// ever, a device read until memory runs out. A link to a regular file is read as the file.
TEST_F(GeometryMeshImport, OnlyRegularFilesAreRead) {
  const std::string fifo = (directory_ / "pipe.obj").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path folder = directory_ / "folder.stl";
  std::filesystem::create_directory(folder);
  const std::filesystem::path device = directory_ / "null.stl";
  std::filesystem::create_symlink("/dev/null", device);
  const std::string socketPath = (directory_ / "socket.obj").string();
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array; the strict comparison leaves room for the terminating zero
  // that strcpy writes.
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding is what creates the socket's entry in the file system; nothing needs to listen on it.
  ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  const std::filesystem::path link = directory_ / "link.obj";
  // The link ends in .obj and its target in .txt, so a successful read shows that the format
  // follows the name passed in and not the link's target.
  std::filesystem::create_symlink(Write("plate.txt", CubeObj(0.0)), link);

  // These paths end in .obj or .stl, so the refusal comes from the kind of file and not from its
  // extension. The device is reached through a link, which shows that the link's target is what
  // gets judged.
  const std::pair<std::filesystem::path, const char*> refused[] = {
      {fifo, "is not a regular file (a FIFO)"},
      {folder, "is a directory"},
      {device, "is not a regular file (a character device)"},
      {socketPath, "is not a regular file (a socket)"},
  };
  for (const auto& [path, reason] : refused) {
    std::vector<KELFeaImportedSurface> surfaces(1);
    std::string error;
    EXPECT_EQ(KELFeaImportMeshFile(path.string(), surfaces, &error), E_FAIL) << path;
    EXPECT_TRUE(surfaces.empty()) << path;
    EXPECT_EQ(error, reason) << path;
  }
  ::close(socket);
  std::vector<KELFeaImportedSurface> surfaces;
  std::string error;
  ASSERT_EQ(KELFeaImportMeshFile(link.string(), surfaces, &error), S_OK) << error;
  // The cube has one group per face, hence six surfaces.
  EXPECT_EQ(surfaces.size(), 6u);
}

}  // namespace
