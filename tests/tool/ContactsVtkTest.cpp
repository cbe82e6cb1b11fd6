// kelfea contacts --vtk read back as other programs read it: by VTK's own reader (what a viewer
// gets, Debian's python3-vtk9) and by meshio (what a script gets, python3-meshio), binary and
// text, and the names beside the grid, which must name the pairs that -o lists.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ToolTestSupport.h"

namespace {
using namespace tool_test;
using Json = nlohmann::json;

// Cell data as a reader gave it: name -> values.
using CellData = std::map<std::string, std::vector<int>>;

class ContactsVtkTest : public ToolTest {
 protected:
  // The Python with VTK's and meshio's modules: KELFEA_PYTHON, else Debian's, else the PATH's;
  // empty when none of them has both.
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
          RunProgram({python, "-c", "import vtk, meshio"}, dir_ / "probe.out", dir_ / "probe.err",
                     60) == 0)
        return python;
    }
    return "";
  }

  // What a reader ("vtk" or "meshio") makes of the file: its status, its standard output in oOut.
  int Read(const std::string& iReader, const std::string& iFile, std::string& oOut) const {
    const int status = RunProgram(
        {python_, KELFeaSourcePath("tests/tool/read-contacts-vtu.py"), iReader, Expand(iFile)},
        dir_ / "read.out", dir_ / "read.err", 120);
    oOut = KELFeaReadFile(dir_ / "read.out");
    return status;
  }

  Json ReadJson(const std::string& iName) const {
    return Json::parse(KELFeaReadFile(dir_ / iName));
  }

  std::string python_;
};

// Both readers are part of what the grid is tested against, so a machine without them fails
// rather than passing untested (tools/bootstrap.sh installs them).
#define KELFEA_NEED_READERS()                                                                 \
  python_ = Python();                                                                         \
  if (python_.empty())                                                                        \
  FAIL() << "no Python with VTK's and meshio's modules (Debian packages python3-vtk9 and "    \
            "python3-meshio, which tools/bootstrap.sh installs; KELFEA_PYTHON names another " \
            "Python): the grid cannot be read back"

CellData Cells(const std::string& iRead) {
  CellData cells;
  std::istringstream in(iRead);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cell ", 0) != 0 || line.rfind("cell types", 0) == 0)
      continue;
    const size_t colon = line.find(':');
    std::istringstream values(line.substr(colon + 1));
    std::vector<int>& out = cells[line.substr(5, colon - 5)];
    for (int v; values >> v;)
      out.push_back(v);
  }
  return cells;
}

// The names beside a grid name exactly the pairs of -o, and every cell's `pair` and `surface`
// find their entries there, from the same base: a cell's surface is the side of its pair that
// `side` says.
void ExpectNamesResolve(const CellData& iCells, const Json& iNames, const Json& iListed) {
  const Json& pairs = iNames.at("pairs");
  const Json& surfaces = iNames.at("surfaces");
  ASSERT_EQ(pairs.size(), iListed.at("pairs").size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Json& listed = iListed.at("pairs")[i];
    EXPECT_EQ(pairs[i], (Json{{"pair", listed.at("pair")},
                              {"master", listed.at("master")},
                              {"slave", listed.at("slave")}}));
  }
  const std::vector<int>& pair = iCells.at("pair");
  const std::vector<int>& side = iCells.at("side");
  const std::vector<int>& surface = iCells.at("surface");
  ASSERT_EQ(iNames.at("cells"), pair.size());
  ASSERT_EQ(side.size(), pair.size());
  ASSERT_EQ(surface.size(), pair.size());
  for (size_t c = 0; c < pair.size(); ++c) {
    ASSERT_GE(pair[c], 1);
    ASSERT_LE(pair[c], static_cast<int>(pairs.size()));
    ASSERT_GE(surface[c], 1);
    ASSERT_LE(surface[c], static_cast<int>(surfaces.size()));
    EXPECT_EQ(surfaces[surface[c] - 1], pairs[pair[c] - 1].at(side[c] == 0 ? "master" : "slave"))
        << "cell " << c;
  }
}

// blocks.json: Base/Top (8 triangles, 10 points) pairs with two block bottoms (2 triangles, 4
// points each); the four triangles of Base/Top under the blocks are in contact, the four beyond
// them are not.
const Json kSurfaces = Json::parse(R"([{"part": "Base", "surface": "Top"},
                                       {"part": "Touching block", "surface": "Bottom"},
                                       {"part": "Near block", "surface": "Bottom"}])");

TEST_F(ContactsVtkTest, AViewerAndAScriptGetEachTriangleOnceWithItsPairs) {
  KELFEA_NEED_READERS();
  ASSERT_EQ(
      Run({"contacts", "$DATA/blocks.json", "-o", "$DIR/pairs.json", "--vtk", "$DIR/binary.vtu"})
          .status,
      0);
  ASSERT_EQ(Run({"contacts", "$DATA/blocks.json", "--vtk", "$DIR/text.vtu", "--ascii"}).status, 0);
  // The default is binary; both forms read the same.
  EXPECT_NE(KELFeaReadFile(dir_ / "binary.vtu").find("<AppendedData encoding=\"base64\">"),
            std::string::npos);
  EXPECT_EQ(KELFeaReadFile(dir_ / "text.vtu").find("AppendedData"), std::string::npos);
  // Numbers only: no field data, which is where names would break a reader.
  const std::string expected =
      "points 18 cells 12\n"
      "cell types 5\n"
      "cell pair: 1 1 2 2 1 1 1 1 1 1 2 2\n"
      "cell side: 0 0 0 0 0 0 0 0 1 1 1 1\n"
      "cell inContact: 1 1 1 1 0 0 0 0 1 1 1 1\n"
      "cell contactPairs: 1 1 1 1 0 0 0 0 1 1 1 1\n"
      "cell pairCount: 2 2 2 2 2 2 2 2 1 1 1 1\n"
      "cell surface: 1 1 1 1 1 1 1 1 2 2 3 3\n";
  const Json listed = ReadJson("pairs.json");
  for (const char* name : {"binary", "text"}) {
    const Json names = ReadJson(std::string(name) + ".names.json");
    EXPECT_EQ(names.at("grid"), std::string(name) + ".vtu");
    EXPECT_EQ(names.at("surfaces"), kSurfaces);
    for (const char* reader : {"vtk", "meshio"}) {
      SCOPED_TRACE(std::string(name) + " read by " + reader);
      std::string out;
      EXPECT_EQ(Read(reader, "$DIR/" + std::string(name) + ".vtu", out), 0) << out;
      EXPECT_EQ(out, expected);
      ExpectNamesResolve(Cells(out), names, listed);
    }
  }
}

// --whole-surfaces: a surface once per pair, as both forms read and both readers get.
TEST_F(ContactsVtkTest, WholeSurfacesRepeatASurfacePerPair) {
  KELFEA_NEED_READERS();
  const std::string expected =
      "points 28 cells 20\n"
      "cell types 5\n"
      "cell pair: 1 1 1 1 1 1 1 1 1 1 2 2 2 2 2 2 2 2 2 2\n"
      "cell side: 0 0 0 0 0 0 0 0 1 1 0 0 0 0 0 0 0 0 1 1\n"
      "cell inContact: 1 1 0 0 0 0 0 0 1 1 0 0 1 1 0 0 0 0 1 1\n"
      "cell surface: 1 1 1 1 1 1 1 1 2 2 1 1 1 1 1 1 1 1 3 3\n";
  for (const bool ascii : {false, true}) {
    std::vector<std::string> args{
        "contacts",       "$DATA/blocks.json", "-o", "$DIR/pairs.json", "--vtk",
        "$DIR/whole.vtu", "--whole-surfaces"};
    if (ascii)
      args.push_back("--ascii");
    ASSERT_EQ(Run(args).status, 0);
    const Json names = ReadJson("whole.names.json");
    EXPECT_EQ(names.at("surfaces"), kSurfaces);
    for (const char* reader : {"vtk", "meshio"}) {
      SCOPED_TRACE(std::string(ascii ? "--ascii" : "binary") + " read by " + reader);
      std::string out;
      EXPECT_EQ(Read(reader, "$DIR/whole.vtu", out), 0) << out;
      EXPECT_EQ(out, expected);
      ExpectNamesResolve(Cells(out), names, ReadJson("pairs.json"));
    }
  }
}

// Without pairs the grid is empty, and still a grid for VTK; the names say so before a reader is
// tried (meshio reads no grid without cells). Both readers are real ones that refuse a file
// that is not a grid.
TEST_F(ContactsVtkTest, AnEmptyGridReadsAndABrokenOneDoesNot) {
  KELFEA_NEED_READERS();
  ASSERT_EQ(Run({"contacts", "$DATA/no-meshes.json", "--vtk", "$DIR/empty.vtu"}).status, 0);
  std::string out;
  EXPECT_EQ(Read("vtk", "$DIR/empty.vtu", out), 0) << out;
  EXPECT_EQ(out,
            "points 0 cells 0\n"
            "cell types \n"
            "cell pair: \n"
            "cell side: \n"
            "cell inContact: \n"
            "cell contactPairs: \n"
            "cell pairCount: \n"
            "cell surface: \n");
  EXPECT_EQ(ReadJson("empty.names.json"),
            Json::parse(R"({"grid": "empty.vtu", "cells": 0, "pairs": [], "surfaces": []})"));

  // Cut in its XML: VTK's reader ends the process on a binary section cut short.
  std::string text = KELFeaReadFile(dir_ / "empty.vtu");
  Write("broken.vtu", text.substr(0, text.size() / 2));
  for (const char* reader : {"vtk", "meshio"}) {
    EXPECT_EQ(Read(reader, "$DIR/broken.vtu", out), 1) << reader;
    EXPECT_NE(out.find("broken.vtu: does not read"), std::string::npos) << out;
  }
}

// The names' place: the grid's name with ".names.json" for its ".vtu", or added to a name
// without one.
TEST_F(ContactsVtkTest, TheNamesGoBesideTheGrid) {
  struct Case {
    std::string grid, names;
  };
  const Case cases[] = {{"pairs.vtu", "pairs.names.json"},
                        {"Pairs.VTU", "Pairs.names.json"},
                        {"pairs", "pairs.names.json"},
                        {"pairs.vtu.xml", "pairs.vtu.xml.names.json"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    ASSERT_EQ(Run({"contacts", "$DATA/blocks.json", "--vtk", "$DIR/out/" + c.grid}).status, 0);
    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_ / "out"))
      files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected{c.grid, c.names};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    EXPECT_EQ(Json::parse(KELFeaReadFile(dir_ / "out" / c.names)).at("grid"), c.grid);
  }
}

// The names are an output like any other: checked before anything is written, so that they
// replace neither an input nor another output.
TEST_F(ContactsVtkTest, TheNamesAreCheckedWithTheOtherOutputs) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the end of stderr
  };
  const Case cases[] = {
      {{"contacts", "$DATA/blocks.json", "-o", "$DIR/pairs.names.json", "--vtk", "$DIR/pairs.vtu"},
       "kelfea contacts: cannot write $DIR/pairs.names.json (--vtk): -o writes it too\n"},
      {{"contacts", "$DIR/model.names.json", "--vtk", "$DIR/model.vtu"},
       "kelfea contacts: cannot write $DIR/model.names.json (--vtk): it is the model this run "
       "reads\n"},
      {{"contacts", "$DATA/blocks.json", "--vtk", "$DIR/folder.vtu"},
       "kelfea contacts: cannot write $DIR/folder.names.json (--vtk): is a directory\n"},
  };
  fs::copy_file(KELFeaSourcePath("tests/tool/data/blocks.json"), dir_ / "model.names.json");
  fs::create_directories(dir_ / "folder.names.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[3]);
    const std::map<std::string, std::string> before = Snapshot();
    const KELFeaToolResult r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::string err = Expand(c.err);
    ASSERT_GE(r.err.size(), err.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - err.size()), err) << r.err;
    EXPECT_EQ(Snapshot(), before);
  }
}

// A grid that streams into a FIFO (or a device) has no place beside it for its names: the grid
// is written, and the tool says that its names are not.
TEST_F(ContactsVtkTest, AGridIntoAFifoSaysItsNamesAreNotWritten) {
  const fs::path fifo = dir_ / "grid.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string received;
  std::thread reader([&] { received = KELFeaReadFile(fifo); });
  const KELFeaToolResult r = Run({"contacts", "$DATA/blocks.json", "--vtk", fifo.string()});
  if (received.empty()) {
    // A tool that never opened the FIFO would leave the reader waiting for a writer.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
      ::close(fd);
  }
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(received.find("<VTKFile type=\"UnstructuredGrid\""), std::string::npos);
  const std::string note = "kelfea contacts: " + fifo.string() +
                           " is no regular file, so the names of the grid's pairs and surfaces "
                           "are not written\n";
  ASSERT_GE(r.err.size(), note.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - note.size()), note);
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("tool-std", 0) != 0)
      files.push_back(name);
  }
  EXPECT_EQ(files, std::vector<std::string>{"grid.fifo"});
}

// The grid is written before its names. A grid that cannot be written leaves both files as they
// were (the names beside it still belong to it); names that cannot be written after the grid
// was say that the grid is new.
TEST_F(ContactsVtkTest, AFailedWriteSaysWhichFileIsNew) {
  // Names far longer than the grid they name: the names file alone goes over the limit.
  Json model = Json::parse(KELFeaReadFile(KELFeaSourcePath("tests/tool/data/blocks.json")));
  for (Json& part : model["parts"])
    part["name"] = std::string(3000, 'x') + part["name"].get<std::string>();
  Write("long.json", model.dump(2));
  KELFeaToolRunOptions options;
  const fs::path null = "/dev/null";
  options.stdoutPath = &null;
  options.fileSizeLimit = 6000;

  Write("grid.vtu", "previous grid\n");
  Write("grid.names.json", "previous names\n");
  KELFeaToolResult r = Run({"contacts", "$DIR/long.json", "--vtk", "$DIR/grid.vtu"}, options);
  EXPECT_EQ(r.status, 2);
  const std::string names = (dir_ / "grid.names.json").string();
  const std::string grid = (dir_ / "grid.vtu").string();
  const std::string said = "kelfea contacts: cannot write " + names + ": File too large (" + grid +
                           " was written, its names were not)\n";
  ASSERT_GE(r.err.size(), said.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - said.size()), said);
  EXPECT_NE(KELFeaReadFile(grid).find("<VTKFile"), std::string::npos);
  EXPECT_EQ(KELFeaReadFile(names), "previous names\n");

  Write("grid.vtu", "previous grid\n");
  options.fileSizeLimit = 512;
  const std::map<std::string, std::string> before = Snapshot();
  r = Run({"contacts", "$DIR/long.json", "--vtk", "$DIR/grid.vtu"}, options);
  EXPECT_EQ(r.status, 2);
  const std::string gridSaid = "kelfea contacts: cannot write " + grid + ": File too large\n";
  ASSERT_GE(r.err.size(), gridSaid.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - gridSaid.size()), gridSaid);
  EXPECT_EQ(Snapshot(), before);
}
}  // namespace
