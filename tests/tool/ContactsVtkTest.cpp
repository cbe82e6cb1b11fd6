// kelfea contacts --vtk read back by VTK's own reader (Debian's python3-vtk9), binary and text:
// what a viewer gets is each triangle once with the pairs it belongs to, and the pairs' names.
#include <cstdlib>
#include <string>
#include <vector>

#include "ToolTestSupport.h"

namespace {
using namespace tool_test;

class ContactsVtkTest : public ToolTest {
 protected:
  // The Python with VTK's module: KELFEA_PYTHON, else Debian's, else the PATH's; empty when none
  // of them has it.
  std::string Python() const {
    std::vector<std::string> candidates;
    if (const char* set = std::getenv("KELFEA_PYTHON"))
      candidates.push_back(set);
    candidates.push_back("/usr/bin/python3");
    const std::string onPath = FindOnPath({"python3"});
    if (!onPath.empty())
      candidates.push_back(onPath);
    for (const std::string& python : candidates) {
      if (::access(python.c_str(), X_OK) == 0 &&
          RunProgram({python, "-c", "import vtk"}, dir_ / "probe.out", dir_ / "probe.err", 60) == 0)
        return python;
    }
    return "";
  }

  // What the reader makes of the file: its status, its standard output in oOut.
  int Read(const std::string& iPython, const std::string& iFile, std::string& oOut) const {
    const int status =
        RunProgram({iPython, KELFeaSourcePath("tests/tool/read-contacts-vtu.py"), Expand(iFile)},
                   dir_ / "read.out", dir_ / "read.err", 120);
    oOut = KELFeaReadFile(dir_ / "read.out");
    return status;
  }
};

#define KELFEA_NEED_VTK(python)                                                              \
  if (python.empty())                                                                        \
  GTEST_SKIP() << "no Python with VTK's module (Debian package python3-vtk9; KELFEA_PYTHON " \
                  "names another Python): the grid is not read back"

// blocks.json: Base/Top (8 triangles, 10 points) pairs with two block bottoms (2 triangles, 4
// points each); the four triangles of Base/Top under the blocks are in contact, the four beyond
// them are not.
const char* const kNames =
    "field masterPart: Base|Base\n"
    "field masterSurface: Top|Top\n"
    "field slavePart: Touching block|Near block\n"
    "field slaveSurface: Bottom|Bottom\n"
    "field surfacePart: Base|Touching block|Near block\n"
    "field surfaceName: Top|Bottom|Bottom\n";

TEST_F(ContactsVtkTest, AViewerGetsEachTriangleOnceWithItsPairsAndTheNames) {
  const std::string python = Python();
  KELFEA_NEED_VTK(python);
  ASSERT_EQ(Run({"contacts", "$DATA/blocks.json", "--vtk", "$DIR/binary.vtu"}).status, 0);
  ASSERT_EQ(Run({"contacts", "$DATA/blocks.json", "--vtk", "$DIR/text.vtu", "--ascii"}).status, 0);
  // The default is binary; both forms read the same.
  EXPECT_NE(KELFeaReadFile(dir_ / "binary.vtu").find("<AppendedData encoding=\"base64\">"),
            std::string::npos);
  EXPECT_EQ(KELFeaReadFile(dir_ / "text.vtu").find("AppendedData"), std::string::npos);
  const std::string expected = std::string(
                                   "points 18 cells 12\n"
                                   "cell types 5\n"
                                   "cell pair: 1 1 2 2 1 1 1 1 1 1 2 2\n"
                                   "cell side: 0 0 0 0 0 0 0 0 1 1 1 1\n"
                                   "cell inContact: 1 1 1 1 0 0 0 0 1 1 1 1\n"
                                   "cell contactPairs: 1 1 1 1 0 0 0 0 1 1 1 1\n"
                                   "cell pairCount: 2 2 2 2 2 2 2 2 1 1 1 1\n"
                                   "cell surface: 0 0 0 0 0 0 0 0 1 1 2 2\n") +
                               kNames;
  for (const char* file : {"$DIR/binary.vtu", "$DIR/text.vtu"}) {
    std::string out;
    EXPECT_EQ(Read(python, file, out), 0) << out;
    EXPECT_EQ(out, expected) << file;
  }
}

// --whole-surfaces: a surface once per pair, as both forms read.
TEST_F(ContactsVtkTest, WholeSurfacesRepeatASurfacePerPair) {
  const std::string python = Python();
  KELFEA_NEED_VTK(python);
  const std::string expected = std::string(
                                   "points 28 cells 20\n"
                                   "cell types 5\n"
                                   "cell pair: 1 1 1 1 1 1 1 1 1 1 2 2 2 2 2 2 2 2 2 2\n"
                                   "cell side: 0 0 0 0 0 0 0 0 1 1 0 0 0 0 0 0 0 0 1 1\n"
                                   "cell inContact: 1 1 0 0 0 0 0 0 1 1 0 0 1 1 0 0 0 0 1 1\n"
                                   "cell surface: 0 0 0 0 0 0 0 0 1 1 0 0 0 0 0 0 0 0 2 2\n") +
                               kNames;
  for (const bool ascii : {false, true}) {
    std::vector<std::string> args{"contacts", "$DATA/blocks.json", "--vtk", "$DIR/whole.vtu",
                                  "--whole-surfaces"};
    if (ascii)
      args.push_back("--ascii");
    ASSERT_EQ(Run(args).status, 0);
    std::string out;
    EXPECT_EQ(Read(python, "$DIR/whole.vtu", out), 0) << out;
    EXPECT_EQ(out, expected) << (ascii ? "--ascii" : "binary");
  }
}

// Without pairs the grid is empty, and still a grid; the reader is a real one that refuses a
// file that is not.
TEST_F(ContactsVtkTest, AnEmptyGridReadsAndABrokenOneDoesNot) {
  const std::string python = Python();
  KELFEA_NEED_VTK(python);
  ASSERT_EQ(Run({"contacts", "$DATA/no-meshes.json", "--vtk", "$DIR/empty.vtu"}).status, 0);
  std::string out;
  EXPECT_EQ(Read(python, "$DIR/empty.vtu", out), 0) << out;
  EXPECT_EQ(out,
            "points 0 cells 0\n"
            "cell types \n"
            "cell pair: \n"
            "cell side: \n"
            "cell inContact: \n"
            "cell contactPairs: \n"
            "cell pairCount: \n"
            "cell surface: \n"
            "field masterPart: \n"
            "field masterSurface: \n"
            "field slavePart: \n"
            "field slaveSurface: \n"
            "field surfacePart: \n"
            "field surfaceName: \n");
  std::string text = KELFeaReadFile(dir_ / "empty.vtu");
  Write("broken.vtu", text.substr(0, text.size() / 2));
  EXPECT_EQ(Read(python, "$DIR/broken.vtu", out), 1);
  EXPECT_NE(out.find("broken.vtu: does not read"), std::string::npos) << out;
}
}  // namespace
