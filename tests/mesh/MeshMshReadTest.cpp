// Volume mesh files of format 4.1: what the reader makes of well-formed files (its own small ones
// and the mesher's), and how it refuses malformed ones, each with its words and its line.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "KELFeaMshFile.h"
#include "KELFeaTestFixture.h"

namespace {

namespace fs = std::filesystem;

// Two tetrahedra on the common face 2-3-4. "Bottom" and "Back" are faces of the first, "Outer"
// two faces of the second; the volume's group is named after the part.
const char* const kTwoTetrahedra = R"($MeshFormat
4.1 0 8
$EndMeshFormat
$PhysicalNames
4
2 1 "Bottom"
2 2 "Back"
2 3 "Outer"
3 4 "Block"
$EndPhysicalNames
$Entities
0 0 3 1
1 0 0 0 1 1 0 1 1 0
2 0 0 0 1 0 1 1 2 0
3 0 0 0 1 1 1 1 3 0
1 0 0 0 1 1 1 1 4 3 1 2 3
$EndEntities
$Nodes
1 5 1 5
3 1 0 5
1
2
3
4
5
0 0 0
1 0 0
0 1 0
0 0 1
1 1 1
$EndNodes
$Elements
4 6 1 6
2 1 2 1
1 1 2 3
2 2 2 1
2 1 2 4
2 3 2 2
3 3 4 5
4 2 4 5
3 1 4 2
5 1 2 3 4
6 2 3 4 5
$EndElements
)";

// One tetrahedron of 10 nodes, its middle nodes in the file's order (edges 1-2, 2-3, 3-1, 4-1,
// 4-3, 4-2), and its base as a triangle of 6 nodes.
const char* const kQuadratic = R"($MeshFormat
4.1 0 8
$EndMeshFormat
$PhysicalNames
1
2 1 "Base"
$EndPhysicalNames
$Entities
0 0 1 1
1 0 0 0 1 1 0 1 1 0
1 0 0 0 1 1 1 0 1 1
$EndEntities
$Nodes
1 10 1 10
3 1 0 10
1
2
3
4
5
6
7
8
9
10
0 0 0
1 0 0
0 1 0
0 0 1
0.5 0 0
0.5 0.5 0
0 0.5 0
0 0 0.5
0 0.5 0.5
0.5 0 0.5
$EndNodes
$Elements
2 2 1 2
2 1 9 1
1 1 2 3 5 6 7
3 1 11 1
2 1 2 3 4 5 6 7 8 9 10
$EndElements
)";

// iText with its lines iEdits replaced (numbered from 1); a replacement may be several lines.
std::string Edited(const std::string& iText, const std::map<int, std::string>& iEdits) {
  std::istringstream in(iText);
  std::string out;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    const auto it = iEdits.find(++number);
    // The line end is added back to replacements too. An edit to "" therefore leaves a blank line
    // rather than removing one, and the lines after it keep their numbers.
    out += (it != iEdits.end() ? it->second : line) + "\n";
  }
  return out;
}

// The coordinates lie flat as x, y, z, so node 4 starts at position 12. The index counts from 0,
// unlike the tags in the file. The cast comes before the multiplication so that the product is
// formed in size_t and not in 32 bits.
std::array<double, 3> Node(const KELFeaSolidMesh& iMesh, int32_t iIndex) {
  const double* p = &iMesh.nodes[static_cast<size_t>(iIndex) * 3];
  return {p[0], p[1], p[2]};
}

// The unit normal and area of triangle iTriangle of a surface mesh.
std::pair<std::array<double, 3>, double> NormalAndArea(const KELFeaTriangleMesh& iMesh,
                                                       int iTriangle) {
  // Takes the cross product of the two edges that leave the first corner. Its direction follows
  // the order of the corners, and its length is twice the area. For the corners (0,0,0), (0,1,0),
  // (1,0,0) the edges are a = (0,1,0) and b = (1,0,0), which gives n = (0,0,-1), length 1 and area
  // 0.5. Swapping two corners turns the normal round, which is what the tests of outward faces
  // rely on.
  const double* v[3];
  for (int k = 0; k < 3; ++k)
    v[k] = &iMesh.vertices[static_cast<size_t>(iMesh.triangles[iTriangle * 3 + k]) * 3];
  const double a[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
  const double b[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
  const std::array<double, 3> n = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                   a[0] * b[1] - a[1] * b[0]};
  // A triangle with no area has length 0 here, and the division below then gives NaN components.
  // Callers pass triangles that have an area.
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  return {{n[0] / length, n[1] / length, n[2] / length}, length / 2};
}

// Every face that only one element has: the boundary of the volume, as element * 4 + face.
std::vector<int64_t> BoundaryFaces(const KELFeaSolidMesh& iMesh) {
  // Groups the faces by their corner nodes. A face between two tetrahedra collects two entries and
  // a face on the outside collects one.
  std::map<std::array<int32_t, 3>, std::vector<int64_t>> byCorners;
  // The stride between elements is 4 or 10. The face corners are looked up among the element's own
  // nodes, so the middle nodes of a quadratic element play no part in the key.
  const int n = iMesh.nodesPerElement;
  for (int64_t e = 0; e < iMesh.ElementCount(); ++e) {
    for (int f = 0; f < 4; ++f) {
      const int* c = KELFeaSolidMesh::FaceCorners(f);
      std::array<int32_t, 3> key;
      for (int k = 0; k < 3; ++k)
        key[k] = iMesh.elements[static_cast<size_t>(e * n + c[k])];
      // Two neighbours list their common face in different orders. Sorted, both give the same key:
      // in kTwoTetrahedra the face 2-3-4 becomes {1, 2, 3} from either side.
      std::sort(key.begin(), key.end());
      // The code element * 4 + face is the one that the surfaces of the mesh use, so the results
      // can be compared directly. Face 2 of element 1 is 6.
      byCorners[key].push_back(e * 4 + f);
    }
  }
  std::vector<int64_t> boundary;
  for (const auto& [key, faces] : byCorners) {
    if (faces.size() == 1)
      boundary.push_back(faces[0]);
  }
  // The map hands out the faces in the order of their corner nodes. Callers compare against a list
  // sorted by face code, so the result is put in that order.
  std::sort(boundary.begin(), boundary.end());
  return boundary;
}

// The middle nodes of every element of 10 nodes lie halfway along the edges that the solver's
// order gives them: 1-2, 2-3, 3-1, 1-4, 2-4, 3-4.
void ExpectSolverOrder(const KELFeaSolidMesh& iMesh) {
  // The stride of 10 below holds only for quadratic elements. A fatal failure in this helper
  // returns from the helper alone: the calling test is marked as failed but carries on.
  ASSERT_EQ(iMesh.nodesPerElement, 10);
  // Pairs of corner positions counted from 0. Row k belongs to the node at position 4 + k of the
  // element, so the order of the rows is what is being tested. Row 4, {1, 3}, says that position 8
  // lies between the second and fourth corners.
  static const int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  for (int64_t e = 0; e < iMesh.ElementCount(); ++e) {
    const int32_t* element = &iMesh.elements[static_cast<size_t>(e) * 10];
    for (int k = 0; k < 6; ++k) {
      const auto a = Node(iMesh, element[kEdges[k][0]]), b = Node(iMesh, element[kEdges[k][1]]);
      const auto m = Node(iMesh, element[4 + k]);
      // The tolerance leaves room for coordinates that went through decimal text. The edges
      // compared here are far longer than 1e-9, so a middle node of another edge does not pass.
      for (int d = 0; d < 3; ++d)
        ASSERT_NEAR(m[d], (a[d] + b[d]) / 2, 1e-9) << "element " << e << " middle node " << k;
    }
  }
}

class MeshMshReadTest : public KELFeaTest {};

TEST_F(MeshMshReadTest, ReadsTetrahedraAndTheirSurfacesAsElementFaces) {
  // The tags 1 to 5 of the file become the indices 0 to 4, in the order in which the nodes stand
  // in $Nodes. The tetrahedron written as 2 3 4 5 is therefore 1, 2, 3, 4 below.
  const KELFeaSolidMesh mesh = KELFeaParseMsh(kTwoTetrahedra);
  EXPECT_TRUE(mesh.IsWellFormed());
  EXPECT_EQ(mesh.nodesPerElement, 4);
  EXPECT_EQ(mesh.nodes, (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(mesh.elements, (std::vector<int32_t>{0, 1, 2, 3, 1, 2, 3, 4}));
  // The file names four groups, but "Block" has dimension 3 and makes no surface. The check is
  // fatal because the lines below index the three entries.
  ASSERT_EQ(mesh.surfaces.size(), 3u);
  // Corners 1-2-3 are face 0 of the first element, 1-2-4 its face 1; the outer ones are faces
  // 2 (3-4-5) and 3 (4-2-5) of the second.
  EXPECT_EQ(mesh.surfaces[0].name, "Bottom");
  EXPECT_EQ(mesh.surfaces[0].faces, (std::vector<int64_t>{0}));
  EXPECT_EQ(mesh.surfaces[1].name, "Back");
  EXPECT_EQ(mesh.surfaces[1].faces, (std::vector<int64_t>{1}));
  EXPECT_EQ(mesh.surfaces[2].name, "Outer");
  // The second element has index 1, so its faces start at 1 * 4 = 4, and its faces 2 and 3 are 6
  // and 7.
  EXPECT_EQ(mesh.surfaces[2].faces, (std::vector<int64_t>{6, 7}));
  // Whichever way round the file writes a triangle, its face points out of the volume.
  EXPECT_EQ(NormalAndArea(mesh.SurfaceTriangles(0), 0).first, (std::array<double, 3>{0, 0, -1}));
  EXPECT_EQ(NormalAndArea(mesh.SurfaceTriangles(1), 0).first, (std::array<double, 3>{0, -1, 0}));
}

// The same mesh however the file spells it: tags far apart (looked up by hash), CR LF line ends,
// blank lines, sections the reader has no use for, a group without elements, parametric nodes.
TEST_F(MeshMshReadTest, ReadsTheSameMeshWhateverTheSpelling) {
  const KELFeaSolidMesh expected = KELFeaParseMsh(kTwoTetrahedra);
  // Built character by character from the same text, so that the line ends are the only difference
  // from the expected mesh.
  std::string crlf;
  for (char c : std::string(kTwoTetrahedra))
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The edits must keep the file consistent with itself. Renaming node 5 to 9000000000 touches its
  // declaration, the highest tag in the $Nodes header, and the three elements that name it. That
  // tag does not fit in 32 bits, yet the node still gets index 4, because indices follow the order
  // in the file. In the parametric block three more numbers follow the coordinates on a line, and
  // they must not end up among the nodes.
  const std::vector<std::pair<const char*, std::string>> spellings = {
      {"sparse tags", Edited(kTwoTetrahedra, {{19, "1 5 1 9000000000"},
                                              {25, "9000000000"},
                                              {43, "6 2 3 4 9000000000"},
                                              {39, "3 3 4 9000000000"},
                                              {40, "4 2 4 9000000000"}})},
      {"CR LF", crlf},
      {"blank lines and other sections",
       Edited(kTwoTetrahedra, {{3, "$EndMeshFormat\n\n$NodeData\n1\n\"T\"\n$EndNodeData\n"},
                               {31, "$EndNodes\n$Periodic\n0\n$EndPeriodic"}})},
      {"parametric block of a volume", Edited(kTwoTetrahedra, {{20, "3 1 1 5"},
                                                               {26, "0 0 0 0 0 0"},
                                                               {27, "1 0 0 0 0 0"},
                                                               {28, "0 1 0 0 0 0"},
                                                               {29, "0 0 1 0 0 0"},
                                                               {30, "1 1 1 0 0 0"}})},
  };
  for (const auto& [name, text] : spellings) {
    SCOPED_TRACE(name);
    const KELFeaSolidMesh mesh = KELFeaParseMsh(text);
    EXPECT_EQ(mesh.nodes, expected.nodes);
    EXPECT_EQ(mesh.elements, expected.elements);
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(mesh.surfaces.size(), expected.surfaces.size());
    for (size_t s = 0; s < mesh.surfaces.size(); ++s) {
      EXPECT_EQ(mesh.surfaces[s].name, expected.surfaces[s].name);
      EXPECT_EQ(mesh.surfaces[s].faces, expected.surfaces[s].faces);
    }
  }
  // Groups of one name are one surface; a group whose entities hold no triangle is an empty one.
  const KELFeaSolidMesh joined =
      KELFeaParseMsh(Edited(kTwoTetrahedra, {{5, "5"},
                                             {7, "2 2 \"Bottom\""},
                                             {9, "2 9 \"Lid\""},
                                             {10, "3 4 \"Block\"\n$EndPhysicalNames"}}));
  // Five names are declared. The groups 1 and 2 are both "Bottom" and merge, "Block" is a volume,
  // and "Outer" and "Lid" remain, which makes three. The merged surface holds face 0 from the
  // first group and face 1 from the second. No entity refers to group 9, so "Lid" is there without
  // faces.
  ASSERT_EQ(joined.surfaces.size(), 3u);
  EXPECT_EQ(joined.surfaces[0].name, "Bottom");
  EXPECT_EQ(joined.surfaces[0].faces, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(joined.surfaces[2].name, "Lid");
  EXPECT_TRUE(joined.surfaces[2].faces.empty());
}

TEST_F(MeshMshReadTest, QuadraticTetrahedraTakeTheSolversOrderOfMiddleNodes) {
  const KELFeaSolidMesh mesh = KELFeaParseMsh(kQuadratic);
  EXPECT_TRUE(mesh.IsWellFormed());
  // The file gives the last two middle nodes as edges 4-3 and 4-2, while the solver wants 2-4
  // before 3-4. The indices 8 and 9 therefore change places and the first eight stay as they are.
  EXPECT_EQ(mesh.elements, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 9, 8}));
  // Checks the same order by geometry, so an error in the list above would not go unnoticed.
  ExpectSolverOrder(mesh);
  ASSERT_EQ(mesh.surfaces.size(), 1u);
  EXPECT_EQ(mesh.surfaces[0].faces, (std::vector<int64_t>{0}));
  // A triangle of 3 nodes names the same face by its corners.
  const KELFeaSolidMesh linear =
      KELFeaParseMsh(Edited(kQuadratic, {{39, "2 1 2 1"}, {40, "1 1 2 3"}}));
  // The edits turn the base into element type 2 with three nodes, while the tetrahedron keeps its
  // ten. The opposite mix, six nodes on a tetrahedron of four, is refused in the test of malformed
  // files.
  ASSERT_EQ(linear.surfaces.size(), 1u);
  EXPECT_EQ(linear.surfaces[0].faces, mesh.surfaces[0].faces);
}

// One refusal: the edits that spoil the good file, and the message and line expected for it.
struct Malformed {
  const char* name;
  std::map<int, std::string> edits;  // lines of kTwoTetrahedra replaced
  // The words without the "line N: " in front, which the test adds from the line below.
  const char* what;
  int line;
};

TEST_F(MeshMshReadTest, RefusesMalformedFilesWithTheirLine) {
  // A row changes as little as it can, so that the fault meant is the first one met. Where a count
  // would be wrong first, it is edited along with the rest: "two kinds" raises the number of
  // blocks from 4 to 5 so that the new block is read at all. "inside out" swaps the corners 2 and
  // 3, which turns the edge determinant from 1 to -1. "flat" names node 3 twice. Blanked lines
  // keep the numbering of the others.
  const std::vector<Malformed> cases = {
      {"no format",
       {{1, "$Nodes"}},
       "not a mesh file of format 4.1: it does not begin with $MeshFormat",
       1},
      {"old version", {{2, "2.2 0 8"}}, "format version \"2.2\" (this reader reads 4.1)", 2},
      {"binary", {{2, "4.1 1 8"}}, "a binary mesh file (this reader reads the ASCII form)", 2},
      {"file type", {{2, "4.1 3 8"}}, "file type 3 (0 for ASCII)", 2},
      {"format end",
       {{3, "$EndMeshFormats"}},
       "expected $EndMeshFormat, found \"$EndMeshFormats\"",
       3},
      {"unquoted name",
       {{6, "2 1 Bottom"}},
       "expected the name in double quotes, found \"Bottom\"",
       6},
      {"group named twice",
       {{7, "2 1 \"Back\""}},
       "a second name for the physical group 1 of dimension 2",
       7},
      {"dimension", {{7, "4 2 \"Back\""}}, "the dimension 4 is outside 0..3", 7},
      {"more names than counted",
       {{10, "3 5 \"More\""}},
       "expected $EndPhysicalNames, found \"3 5 \"More\"\"",
       10},
      {"section twice",
       {{11, "$PhysicalNames"}},
       "a second $PhysicalNames (the first at line 4)",
       11},
      {"partitioned",
       {{11, "$PartitionedEntities"}},
       "a partitioned mesh (this reader reads the mesh of one part, unpartitioned)",
       11},
      {"bounding list cut short",
       {{16, "1 0 0 0 1 1 1 1 4 3 1 2"}},
       "expected a bounding entity's tag before the end of the line",
       16},
      {"entity twice", {{15, "2 0 0 0 1 1 1 1 3 0"}}, "a second entity 2 of dimension 2", 15},
      {"second volume",
       {{12, "0 0 3 2"}, {16, "1 0 0 0 1 1 1 1 4 3 1 2 3\n2 0 0 0 1 1 1 1 4 0"}},
       "a second volume (entity 2): a mesh file holds the one volume of a part",
       17},
      {"stray text",
       {{17, "$EndEntities\nstray"}},
       "expected a section ($Name), found \"stray\"",
       18},
      {"elements first", {{18, "$Elements"}}, "$Elements before $Nodes", 18},
      {"nodes beyond the file",
       {{19, "1 5000000 1 5"}},
       "$Nodes declares 5000000 nodes, more than the rest of the file can hold",
       19},
      {"tags backwards",
       {{19, "1 5 5 1"}},
       "node tags 5..1 (tags run from 1, the lowest first)",
       19},
      {"block beyond the count",
       {{20, "3 1 0 6"}},
       "a block of 6 nodes, beyond the 5 that $Nodes declares",
       20},
      {"parametric flag", {{20, "3 1 2 5"}}, "the parametric flag 2 is outside 0..1", 20},
      {"node twice", {{22, "1"}}, "a second node 1", 22},
      {"tag outside the range",
       {{22, "9"}},
       "node tag 9 outside the tags 1..5 that $Nodes declares",
       22},
      {"negative tag",
       {{22, "-2"}},
       "expected a node tag (a whole number from 0), found \"-2\"",
       22},
      {"not a number",
       {{26, "0 0 nan"}},
       "expected a coordinate (a finite number), found \"nan\"",
       26},
      {"too large",
       {{26, "0 0 1e999"}},
       "expected a coordinate (a finite number), found \"1e999\"",
       26},
      {"coordinate missing", {{27, "1 0"}}, "expected a coordinate before the end of the line", 27},
      {"coordinate too many", {{28, "0 1 0 7"}}, "more on the line than expected: \"7\"", 28},
      {"fewer nodes than counted",
       {{19, "1 6 1 6"}},
       "$Nodes declares 6 nodes, its blocks hold 5",
       31},
      {"element type",
       {{41, "3 1 5 2"}},
       "element type 5 (this reader reads tetrahedra of 4 and 10 nodes, types 4 and 11, and "
       "triangles of 3 and 6 nodes, types 2 and 9)",
       41},
      {"type of another dimension",
       {{41, "3 1 2 2"}},
       "elements of type 2 (a triangle of 3 nodes) in an entity of dimension 3",
       41},
      {"undeclared volume",
       {{41, "3 7 4 2"}},
       "the volume 7 is not among the file's $Entities",
       41},
      {"undeclared surface",
       {{34, "2 8 2 1"}},
       "the surface 8 is not among the file's $Entities",
       34},
      {"element block beyond the count",
       {{41, "3 1 4 3"}},
       "a block of 3 elements, beyond the 6 that $Elements declares",
       41},
      {"unknown node",
       {{42, "5 1 2 3 9"}},
       "element 5 names the node 9, which $Nodes does not hold",
       42},
      {"node missing", {{43, "6 2 3 4"}}, "expected a node tag before the end of the line", 43},
      {"inside out",
       {{42, "5 1 3 2 4"}},
       "the tetrahedron 5 is inside out (its corners give a negative volume)",
       42},
      {"flat", {{42, "5 1 2 3 3"}}, "the tetrahedron 5 is flat (its corners give no volume)", 42},
      {"no element face",
       {{35, "1 1 2 5"}},
       "the triangle 1 is no face of a tetrahedron (no element has the corners 1, 2 and 5)",
       35},
      {"inner face",
       {{35, "1 2 3 4"}},
       "the triangle 1 lies inside the volume: two tetrahedra have the corners 2, 3 and 4, so it "
       "has no outside",
       35},
      {"face twice in a surface",
       {{40, "4 3 5 4"}},
       "the triangle 4 repeats a face that \"Outer\" already has",
       40},
      {"six nodes on four",
       {{36, "2 2 9 1"}, {37, "2 1 2 4 1 2 3"}},
       "the triangle 2 has 6 nodes, on tetrahedra of 4",
       37},
      {"two kinds",
       {{33, "5 6 1 6"},
        {41, "3 1 4 1"},
        {42, "5 1 2 3 4\n3 1 11 1"},
        {43, "6 2 3 4 5 1 1 1 1 1 1"}},
       "tetrahedra of 10 nodes after tetrahedra of 4 (line 41): a mesh has elements of one kind",
       43},
      {"fewer elements than counted",
       {{33, "4 7 1 7"}},
       "$Elements declares 7 elements, its blocks hold 6",
       44},
      {"elements end", {{44, "$EndNodes"}}, "expected $EndElements, found \"$EndNodes\"", 44},
      {"cut short", {{44, ""}}, "the file ends inside $Elements (no $EndElements)", 44},
      {"unknown section unended",
       {{44, "$EndElements\n$Comments\nsome text"}},
       "the file ends inside $Comments (no $EndComments)",
       46},
      {"no tetrahedra",
       {{33, "1 1 1 1"},
        {36, ""},
        {37, ""},
        {38, ""},
        {39, ""},
        {40, ""},
        {41, ""},
        {42, ""},
        {43, ""}},
       "no tetrahedra: the file holds no volume mesh",
       0},
      {"no elements",
       {{32, ""},
        {33, ""},
        {34, ""},
        {35, ""},
        {36, ""},
        {37, ""},
        {38, ""},
        {39, ""},
        {40, ""},
        {41, ""},
        {42, ""},
        {43, ""},
        {44, ""}},
       "no $Elements section",
       0},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      KELFeaParseMsh(Edited(kTwoTetrahedra, c.edits));
      // Reached only when the parse returned. An exception of another type is not caught here, and
      // the test framework reports it as a failure of the whole test.
      ADD_FAILURE() << "read";
    } catch (const KELFeaMshError& e) {
      EXPECT_EQ(e.line, c.line);
      const std::string what =
          c.line > 0 ? "line " + std::to_string(c.line) + ": " + c.what : std::string(c.what);
      EXPECT_EQ(e.what(), what);
    }
  }
  // Texts that are not edits of kTwoTetrahedra. In the last one the corners 1, 2, 3 still match a
  // face of the tetrahedron, but node 8 stands where node 7 belongs, so only the check of the
  // middle nodes can refuse it.
  const std::vector<std::pair<const char*, std::string>> others = {
      {"empty", ""},
      {"no nodes", "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n"},
      {"middle nodes of another face", Edited(kQuadratic, {{40, "1 1 2 3 5 6 8"}})},
  };
  // Matched to the list above by position, so a new case needs an entry at the same place in both.
  // The messages are complete here, with the line in front.
  const std::vector<std::pair<std::string, int>> expected = {
      {"not a mesh file of format 4.1: it does not begin with $MeshFormat", 0},
      {"no $Nodes section", 0},
      {"line 40: the triangle 1 has middle nodes other than those of the element face it lies on",
       40},
  };
  for (size_t i = 0; i < others.size(); ++i) {
    SCOPED_TRACE(others[i].first);
    try {
      KELFeaParseMsh(others[i].second);
      ADD_FAILURE() << "read";
    } catch (const KELFeaMshError& e) {
      EXPECT_EQ(e.what(), expected[i].first);
      EXPECT_EQ(e.line, expected[i].second);
    }
  }
}

// Files of one test in a folder of their own, gone afterwards.
class MeshMshFileTest : public KELFeaTest {
 protected:
  void SetUp() override {
    KELFeaTest::SetUp();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name keep test programs that run side by side, and the tests
    // within one, out of each other's folders.
    dir_ = fs::path(::testing::TempDir()) /
           (std::string("kelfea-msh-") + std::to_string(::getpid()) + "-" + info->name());
    // A run that was cut short may have left a folder under the same name. Old files in it could
    // make a test pass on yesterday's output.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Runs after a failed assertion or a skip as well, so the folder goes in those cases too.
    fs::remove_all(dir_);
    KELFeaTest::TearDown();
  }
  fs::path dir_;
};

TEST_F(MeshMshFileTest, AFileThatCannotBeReadIsRefusedWithTheReasonAlone) {
  // The second case passes the folder itself, which exists since SetUp. Neither message repeats
  // the path, so a caller that wants it in its output has to add it.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {dir_ / "missing.msh", "cannot open: No such file or directory"},
      {dir_, "is a directory"},
  };
  for (const auto& [path, why] : cases) {
    try {
      KELFeaReadMshFile(path.string());
      ADD_FAILURE() << path;
    } catch (const KELFeaMshError& e) {
      EXPECT_EQ(e.what(), why);
      EXPECT_EQ(e.line, 0);
    }
  }
}

// What the mesher writes for one volume with physical groups reads as a mesh whose surfaces are
// exactly its boundary: every boundary face in one surface, each of them pointing out of the box,
// the areas those of the box's sides.
TEST_F(MeshMshFileTest, ReadsWhatTheMesherWritesForABox) {
  const char* const kMesher = "/usr/bin/gmsh";
  // Without an executable mesher at this path the test is skipped rather than failed. The tests
  // above cover the reader without it.
  if (::access(kMesher, X_OK) != 0)
    GTEST_SKIP() << "no mesher at " << kMesher;
  // The stream is a temporary: it is closed, and its text written out, at the end of this
  // statement. The mesher started below therefore finds the whole file.
  std::ofstream(dir_ / "box.geo") << R"(SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 1, 0.5, 0.25};
Physical Volume("Block") = {1};
Physical Surface("Left") = {1};
Physical Surface("Right") = {2};
Physical Surface("Rest") = {3, 4, 5, 6};
Mesh.CharacteristicLengthMax = 0.2;
)";
  for (int order : {1, 2}) {
    SCOPED_TRACE("order " + std::to_string(order));
    const fs::path msh = dir_ / ("box" + std::to_string(order) + ".msh");
    // The paths are in single quotes because the temporary folder may contain spaces. The mesher's
    // output goes to a log in the test's folder, out of the test's own output.
    const std::string command = std::string(kMesher) + " -3 -format msh41 -order " +
                                std::to_string(order) + " '" + (dir_ / "box.geo").string() +
                                "' -o '" + msh.string() + "' > '" + (dir_ / "mesher.log").string() +
                                "' 2>&1";
    // Fatal, because without a successful run there is no mesh file to read.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const KELFeaSolidMesh mesh = KELFeaReadMshFile(msh.string());
    EXPECT_TRUE(mesh.IsWellFormed());
    EXPECT_EQ(mesh.nodesPerElement, order == 1 ? 4 : 10);
    // Guards against a mesh so coarse that the checks below would prove little.
    EXPECT_GT(mesh.ElementCount(), 20);
    if (order == 2)
      ExpectSolverOrder(mesh);
    ASSERT_EQ(mesh.surfaces.size(), 3u);
    std::vector<int64_t> all;
    // The sides at the two ends measure 0.5 * 0.25 = 0.125. The four others are two of 1 * 0.5 and
    // two of 1 * 0.25, together 1.5.
    const std::array<double, 3> kAreas = {0.125, 0.125, 1.5};
    // Only "Left" and "Right" are flat sides with one normal. "Rest" joins four sides that face
    // different ways, so it is checked by its area alone.
    const std::array<std::array<double, 3>, 2> kNormals = {{{-1, 0, 0}, {1, 0, 0}}};
    for (size_t s = 0; s < 3; ++s) {
      EXPECT_EQ(mesh.surfaces[s].name, (std::array<const char*, 3>{"Left", "Right", "Rest"})[s]);
      all.insert(all.end(), mesh.surfaces[s].faces.begin(), mesh.surfaces[s].faces.end());
      const KELFeaTriangleMesh triangles = mesh.SurfaceTriangles(s);
      // One triangle for a face, also at order 2, where a face has six nodes.
      ASSERT_EQ(static_cast<size_t>(triangles.TriangleCount()), mesh.surfaces[s].faces.size());
      double area = 0;
      for (int t = 0; t < triangles.TriangleCount(); ++t) {
        const auto [normal, a] = NormalAndArea(triangles, t);
        area += a;
        if (s < 2) {
          for (int d = 0; d < 3; ++d)
            ASSERT_NEAR(normal[d], kNormals[s][d], 1e-9) << "triangle " << t;
        }
      }
      EXPECT_NEAR(area, kAreas[s], 1e-9);
    }
    std::sort(all.begin(), all.end());
    // The equality works both ways. A boundary face that no surface has would be missing on the
    // left, an inner face would be extra, and a face in two surfaces would appear twice.
    EXPECT_EQ(all, BoundaryFaces(mesh));
  }
}

}  // namespace
