// Mesh import at its edges: binary STL read bit for bit, every refusal of an ASCII STL by its
// words, and OBJ indices at the ends of their ranges.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KELFeaMeshImport.h"
#include "KELFeaTestFixture.h"

namespace {

// A binary STL of the given triangles (nine coordinates each), with a zero normal.
std::string BinaryStl(const std::vector<std::array<float, 9>>& iTriangles) {
  std::string bytes(80, ' ');
  const uint32_t n = static_cast<uint32_t>(iTriangles.size());
  for (int k = 0; k < 4; ++k)
    bytes.push_back(static_cast<char>(n >> (8 * k)));
  auto put = [&](float iValue) {
    uint32_t bits;
    std::memcpy(&bits, &iValue, 4);
    for (int k = 0; k < 4; ++k)
      bytes.push_back(static_cast<char>(bits >> (8 * k)));
  };
  for (const auto& t : iTriangles) {
    for (int k = 0; k < 3; ++k)
      put(0.0f);
    for (float v : t)
      put(v);
    bytes.append(2, '\0');
  }
  return bytes;
}

// The corners of a mesh, triangle by triangle, as coordinates.
std::vector<double> Corners(const KELFeaTriangleMesh& iMesh) {
  std::vector<double> corners;
  for (int32_t v : iMesh.triangles)
    corners.insert(corners.end(), iMesh.vertices.begin() + 3 * v,
                   iMesh.vertices.begin() + 3 * v + 3);
  return corners;
}

class GeometryMeshImportEdge : public KELFeaTest {};

// Every byte of a coordinate counts, in its place; a file of no triangles is one empty surface,
// and a count beyond one byte is read whole.
TEST_F(GeometryMeshImportEdge, BinaryStlIsReadBitForBit) {
  const std::array<float, 9> odd = {0.1f,  -1.3f, 2.7e-5f, 123.456f, -0.0f,
                                    7.77f, 1e30f, -3.3f,   0.5f};
  std::vector<KELFeaImportedSurface> surfaces;
  std::string error;
  ASSERT_EQ(KELFeaReadStl(BinaryStl({odd}), surfaces, &error), S_OK) << error;
  ASSERT_EQ(surfaces.size(), 1u);
  std::vector<double> expected(odd.begin(), odd.end());
  EXPECT_EQ(Corners(surfaces[0].mesh), expected);

  ASSERT_EQ(KELFeaReadStl(BinaryStl({}), surfaces, &error), S_OK) << error;
  ASSERT_EQ(surfaces.size(), 1u);
  EXPECT_EQ(surfaces[0].mesh.TriangleCount(), 0);

  std::vector<std::array<float, 9>> many;
  for (int t = 0; t < 300; ++t) {
    const float x = static_cast<float>(t);
    many.push_back({x, 0, 0, x + 1, 0, 0, x, 1, 0.25f});
  }
  const std::string bytes = BinaryStl(many);
  ASSERT_EQ(KELFeaReadStl(bytes, surfaces, &error), S_OK) << error;
  ASSERT_EQ(surfaces.size(), 1u);
  ASSERT_EQ(surfaces[0].mesh.TriangleCount(), 300);
  const std::vector<double> corners = Corners(surfaces[0].mesh);
  EXPECT_EQ(std::vector<double>(corners.end() - 9, corners.end()),
            (std::vector<double>{299, 0, 0, 300, 0, 0, 299, 1, 0.25}));

  EXPECT_EQ(KELFeaReadStl(bytes.substr(0, bytes.size() - 1), surfaces, &error), E_FAIL);
  EXPECT_EQ(error, "binary STL of 300 triangles needs 15084 bytes, has 15083");
  EXPECT_TRUE(surfaces.empty());
  ExpectNoReports();
}

TEST_F(GeometryMeshImportEdge, AsciiStlIsRefusedByItsWords) {
  const std::string facet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n";
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"second solid of another word", "solid a\nendsolid a\nsolids b\n",
       "ASCII STL, line 3: expected \"solid\""},
      {"word in a solid", "solid a\nvertex 0 0 0\n",
       "ASCII STL, line 2: expected \"facet\" or \"endsolid\""},
      {"outer without loop", "solid a\nfacet normal 0 0 1\nouter\n",
       "ASCII STL, line 3: expected \"outer loop\""},
      {"loop without outer", "solid a\nfacet normal 0 0 1\ninner loop\n",
       "ASCII STL, line 3: expected \"outer loop\""},
      {"four vertices", "solid a\n" + facet + "vertex 0 1 0\nvertex 1 1 0\n",
       "ASCII STL, line 7: a facet with more than three vertices"},
      {"word in a loop", "solid a\n" + facet + "endfacet\n",
       "ASCII STL, line 6: expected \"vertex\" or \"endloop\""},
      {"loop not ended by endfacet", "solid a\n" + facet + "vertex 0 1 0\nendloop\nendsolid\n",
       "ASCII STL, line 8: expected \"endfacet\""},
      {"a vertex of two numbers", "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n",
       "ASCII STL, line 4: a vertex needs three finite numbers"},
      {"ends after its loop", "solid a\n" + facet + "vertex 0 1 0\nendloop\n",
       "ASCII STL, line 7: the file ends inside a facet"},
      {"ends in a facet before its loop", "solid a\nfacet normal 0 0 1\n",
       "ASCII STL, line 2: the file ends inside a facet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KELFeaImportedSurface> surfaces(1);
    std::string error;
    EXPECT_EQ(KELFeaReadStl(c.text, surfaces, &error), E_FAIL);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(surfaces.empty());
  }
  // The word alone is a solid of no facets; a second facet reads its own corners.
  std::vector<KELFeaImportedSurface> surfaces;
  std::string error;
  ASSERT_EQ(KELFeaReadStl("solid", surfaces, &error), S_OK) << error;
  ASSERT_EQ(surfaces.size(), 1u);
  EXPECT_EQ(surfaces[0].mesh.TriangleCount(), 0);
  const std::string two = "solid a\n" + facet + "vertex 0 1 0\nendloop\nendfacet\n" +
                          "facet normal 0 0 1\nouter loop\nvertex 5 0 0\nvertex 6 0 0\n" +
                          "vertex 5 1 0\nendloop\nendfacet\nendsolid a\n";
  ASSERT_EQ(KELFeaReadStl(two, surfaces, &error), S_OK) << error;
  ASSERT_EQ(surfaces.size(), 1u);
  EXPECT_EQ(Corners(surfaces[0].mesh),
            (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0, 0, 6, 0, 0, 5, 1, 0}));
  ExpectNoReports();
}

// Indices at the ends of their ranges: the last vertex counted back from the end and one past it,
// the largest numbers a corner may hold and the first it may not, a missing vertex named by the
// first line that names the highest.
TEST_F(GeometryMeshImportEdge, ObjIndicesAtTheEndsOfTheirRanges) {
  const std::string three = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  const char* kCorner = "is not v, v/vt, v//vn or v/vt/vn of whole numbers other than 0";
  const std::string missing = "refers to a missing vertex";
  const struct {
    const char* name;
    std::string text;
    std::string error;  // empty: read
  } cases[] = {
      {"relative to the first", three + "f -3 -2 -1\n", ""},
      {"one past the last", three + "f 1 2 4\n", "OBJ, line 4: face of \"default\" " + missing},
      {"the highest named twice", "f 1 2 5\nf 5 1 2\n" + three,
       "OBJ, line 1: face of \"default\" " + missing},
      {"largest index", three + "f 1 2 9223372036854775807\n",
       "OBJ, line 4: face of \"default\" " + missing},
      {"one past the largest", three + "f 1 2 9223372036854775808\n",
       std::string("OBJ, line 4: face corner 3 ") + kCorner},
      {"nineteen digits past the largest", three + "f 1 2 9300000000000000000\n",
       std::string("OBJ, line 4: face corner 3 ") + kCorner},
      {"the same at the end of the text", three + "f 1 2 9300000000000000000",
       std::string("OBJ, line 4: face corner 3 ") + kCorner},
      {"largest at the end of the text", three + "f 1 2 9223372036854775807",
       "OBJ, line 4: face of \"default\" " + missing},
      {"largest negative", three + "f 1 2 -9223372036854775808\n",
       "OBJ, line 4: face of \"default\" " + missing},
      {"one past the largest negative", three + "f 1 2 -9223372036854775809\n",
       std::string("OBJ, line 4: face corner 3 ") + kCorner},
      {"a sign alone", three + "f 1 2 -\n", std::string("OBJ, line 4: face corner 3 ") + kCorner},
      // The characters next to the digits are none.
      {"a colon for a digit", three + "f 1 2 :\n",
       std::string("OBJ, line 4: face corner 3 ") + kCorner},
      {"a slash for a digit", three + "f 1 2 /1\n",
       std::string("OBJ, line 4: face corner 3 ") + kCorner},
      {"a colon after a sign", three + "f 1 2 -:\n",
       std::string("OBJ, line 4: face corner 3 ") + kCorner},
      {"a corner ending in a slash", three + "f 1 2 3/\n",
       std::string("OBJ, line 4: face corner 3 ") + kCorner},
      {"signs before a texture index", three + "f 1 2 3/+-1\n",
       std::string("OBJ, line 4: face corner 3 ") + kCorner},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KELFeaImportedSurface> surfaces(1);
    std::string error;
    EXPECT_EQ(KELFeaReadObj(c.text, surfaces, &error), c.error.empty() ? S_OK : E_FAIL);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(surfaces.size(), c.error.empty() ? 1u : 0u);
  }
  ExpectNoReports();
}

// A group line without a name goes back to "default"; corners keep their vertices whatever forms
// they come in.
TEST_F(GeometryMeshImportEdge, ObjGroupsWithoutNamesAndCornerForms) {
  const char* text =
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
      "g plate\nf 1/7/2 2//3 3/4\n"
      "g\nf 2 4 3\n"
      "o\t\nf +4/+1 -3 1\n";
  std::vector<KELFeaImportedSurface> surfaces;
  std::string error;
  ASSERT_EQ(KELFeaReadObj(text, surfaces, &error), S_OK) << error;
  ASSERT_EQ(surfaces.size(), 2u);
  EXPECT_EQ(surfaces[0].name, "plate");
  EXPECT_EQ(Corners(surfaces[0].mesh), (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(surfaces[1].name, "default");
  EXPECT_EQ(Corners(surfaces[1].mesh),
            (std::vector<double>{1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0}));
  ExpectNoReports();
}

// A block device is refused by its kind, like the other files that are not regular.
TEST_F(GeometryMeshImportEdge, ABlockDeviceIsNotRead) {
  const char* device = nullptr;
  for (const char* d : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1"}) {
    struct stat st;
    if (device == nullptr && ::stat(d, &st) == 0 && S_ISBLK(st.st_mode))
      device = d;
  }
  if (device == nullptr)
    GTEST_SKIP() << "no block device to point at";
  const std::filesystem::path link = std::filesystem::temp_directory_path() /
                                     ("kelfea-block-" + std::to_string(::getpid()) + ".stl");
  std::filesystem::remove(link);
  std::filesystem::create_symlink(device, link);
  std::vector<KELFeaImportedSurface> surfaces(1);
  std::string error;
  EXPECT_EQ(KELFeaImportMeshFile(link.string(), surfaces, &error), E_FAIL);
  EXPECT_EQ(error, "is not a regular file (a block device)");
  EXPECT_TRUE(surfaces.empty());
  std::filesystem::remove(link);
  ExpectNoReports();
}

}  // namespace
