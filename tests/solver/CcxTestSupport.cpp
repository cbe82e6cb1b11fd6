/*
 * Builds small ccx input decks as text and gives tests a scratch folder to run them in. A block
 * turns grid indices into node and element numbers, and its mesh, face lists, surface cards and
 * part record rest on that one numbering, so they agree. The cantilever joins these pieces into a
 * deck and also describes that deck as a map, step k standing for loads[k] in both. The fixture
 * makes the folder in SetUp, and its file helpers work there until TearDown removes it.
 */
#include "CcxTestSupport.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
std::string Real(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.12g", v);
  return text;
}
}  // namespace

// Nodes run with x fastest, then y, then z, the order in which Node() counts, so the numbers rise
// by one. The divisions need nx, ny and nz above zero.
std::string CcxBlock::Mesh() const {
  std::ostringstream out;
  out << "*NODE\n";
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i)
        out << Node(i, j, k) << ", " << Real(origin[0] + size[0] * i / nx) << ", "
            << Real(origin[1] + size[1] * j / ny) << ", " << Real(origin[2] + size[2] * k / nz)
            << "\n";
  out << "*ELEMENT, TYPE=C3D8, ELSET=" << elset << "\n";
  int64_t e = firstElement;
  // Corners go round the lower z face, then round the upper one in the same sense. With the
  // default sizes, element 1 is 1, 2, 13, 12, 34, 35, 46, 45.
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        out << e++ << ", " << Node(i, j, k) << ", " << Node(i + 1, j, k) << ", "
            << Node(i + 1, j + 1, k) << ", " << Node(i, j + 1, k) << ", " << Node(i, j, k + 1)
            << ", " << Node(i + 1, j, k + 1) << ", " << Node(i + 1, j + 1, k + 1) << ", "
            << Node(i, j + 1, k + 1) << "\n";
  return out.str();
}

std::vector<int64_t> CcxBlock::FaceX(int i) const {
  std::vector<int64_t> nodes;
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      nodes.push_back(Node(i, j, k));
  return nodes;
}

std::vector<int64_t> CcxBlock::FaceZ(int k) const {
  std::vector<int64_t> nodes;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i)
      nodes.push_back(Node(i, j, k));
  return nodes;
}

std::string CcxBlock::SurfaceZ(const std::string& iName, bool iTop) const {
  std::ostringstream out;
  out << "*SURFACE, NAME=" << iName << ", TYPE=ELEMENT\n";
  // The top layer starts after nx * ny * (nz - 1) elements: with the defaults it is 21 to 40.
  const int k = iTop ? nz - 1 : 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i)
      out << firstElement + i + nx * (j + static_cast<int64_t>(ny) * k) << ", "
          << (iTop ? "S2" : "S1") << "\n";
  return out.str();
}

KELFeaDeck::Part CcxBlock::Part(const std::string& iName) const {
  return {iName, elset, firstNode, NodeCount(), firstElement, ElementCount()};
}

std::string CcxNodeSet(const std::string& iName, const std::vector<int64_t>& iNodes) {
  std::string out = "*NSET, NSET=" + iName + "\n";
  for (int64_t n : iNodes)
    out += std::to_string(n) + ",\n";
  return out;
}

std::string CcxSpreadLoad(const std::vector<int64_t>& iNodes, int iDof, double iForce) {
  std::string out = "*CLOAD\n";
  // Each node gets the same share, at a corner or not: 100 over 9 nodes is 11.1111111111 each. An
  // empty list leaves the bare card and divides nothing.
  for (int64_t n : iNodes)
    out += std::to_string(n) + ", " + std::to_string(iDof) + ", " +
           Real(iForce / static_cast<double>(iNodes.size())) + "\n";
  return out;
}

std::string CcxSteel(const std::vector<std::string>& iElsets) {
  std::string out = "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000, 0.3\n";
  for (const std::string& e : iElsets)
    out += "*SOLID SECTION, ELSET=" + e + ", MATERIAL=STEEL\n";
  return out;
}

std::string CcxCantilever::Deck() const {
  std::string deck = "*HEADING\ncantilever\n" + block.Mesh() + CcxNodeSet("FIX", block.FaceX(0)) +
                     CcxNodeSet("TIP", block.FaceX(block.nx)) + CcxSteel({block.elset});
  for (double load : loads) {
    // The first number is the starting increment of a step lasting 1, so 4 increments give "0.25,
    // 1". increments must not be 0.
    deck += nonlinear ? "*STEP, NLGEOM, INC=100\n*STATIC\n" + Real(1.0 / increments) + ", 1\n"
                      : "*STEP\n*STATIC\n";
    // Without supports the block is held along x only, which leaves it free to move in z.
    deck += supported ? "*BOUNDARY\nFIX, 1, 3, 0\n" : "*BOUNDARY\nFIX, 1, 1, 0\n";
    deck += CcxSpreadLoad(block.FaceX(block.nx), 3, -load);
    deck +=
        "*NODE PRINT, NSET=FIX, TOTALS=ONLY\nRF\n*NODE PRINT, NSET=TIP\nRF\n*NODE FILE\nU\n*EL "
        "FILE\nS\n*END STEP\n";
  }
  return deck;
}

KELFeaDeck CcxCantilever::Map() const {
  KELFeaDeck deck;
  deck.text = Deck();
  deck.parts.push_back(block.Part("Beam"));
  for (size_t k = 0; k < loads.size(); ++k) {
    KELFeaDeck::Step step;
    step.scenario = "Load " + std::to_string(k + 1);
    step.appliedForce = {0.0, 0.0, -loads[k]};
    step.supports = {"FIX"};
    deck.steps.push_back(step);
  }
  return deck;
}

void CcxTest::SetUp() {
  KELFeaTest::SetUp();
  const std::string pattern =
      (std::filesystem::temp_directory_path() / "kelfea-solver-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  folder_ = name.data();
}

void CcxTest::TearDown() {
  std::error_code ec;
  // With an error code, a failed removal does not throw, and the base TearDown still runs.
  std::filesystem::remove_all(folder_, ec);
  KELFeaTest::TearDown();
}

std::string CcxTest::Write(const std::string& iName, const std::string& iText) const {
  const std::string path = folder_ + "/" + iName;
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(path, std::ios::binary) << iText;
  return path;
}

std::string CcxTest::Read(const std::string& iName) const {
  std::ifstream in(folder_ + "/" + iName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string CcxTest::FakeSolver(const std::string& iName, const std::string& iBody) const {
  const std::string path = Write(iName, "#!/bin/sh\n" + iBody + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}
