// Small decks written here and solved by ccx in a scratch folder, for the tests of the runner,
// the readers and the report.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "KELFeaCcxDeck.h"
#include "KELFeaTestFixture.h"

// A block of 8-node bricks, nx * ny * nz, from `origin` with the sizes given, numbered from
// firstNode and firstElement.
struct CcxBlock {
  std::string elset = "EALL";
  int nx = 10, ny = 2, nz = 2;
  std::array<double, 3> origin{};
  std::array<double, 3> size{10.0, 1.0, 1.0};
  int64_t firstNode = 1;
  int64_t firstElement = 1;

  int64_t Node(int i, int j, int k) const {
    return firstNode + i + (nx + 1) * (j + (ny + 1) * static_cast<int64_t>(k));
  }
  int64_t NodeCount() const { return static_cast<int64_t>(nx + 1) * (ny + 1) * (nz + 1); }
  int64_t ElementCount() const { return static_cast<int64_t>(nx) * ny * nz; }
  // "*NODE" and "*ELEMENT" cards.
  std::string Mesh() const;
  // The nodes of the face i = 0 (x min) or i = nx (x max), and likewise for z.
  std::vector<int64_t> FaceX(int i) const;
  std::vector<int64_t> FaceZ(int k) const;
  // "*SURFACE" of the element faces at z min (S1) or z max (S2).
  std::string SurfaceZ(const std::string& iName, bool iTop) const;
  KELFeaDeck::Part Part(const std::string& iName) const;
};

std::string CcxNodeSet(const std::string& iName, const std::vector<int64_t>& iNodes);
// "*CLOAD" lines spreading iForce in direction iDof (1..3) over the nodes.
std::string CcxSpreadLoad(const std::vector<int64_t>& iNodes, int iDof, double iForce);
// Material STEEL (E 210000, nu 0.3) and a solid section for each element set.
std::string CcxSteel(const std::vector<std::string>& iElsets);

// The cantilever: a block clamped at x = 0 (set FIX) with forces at x = L (set TIP), one static
// step per load given (total force in -z); iNonlinear makes each step geometrically non-linear in
// iIncrements increments.
struct CcxCantilever {
  CcxBlock block;
  std::vector<double> loads{100.0};
  bool nonlinear = false;
  int increments = 1;
  bool supported = true;
  std::string Deck() const;
  KELFeaDeck Map() const;  // the deck's map as the deck writer gives it
};

// A test with a scratch folder of its own, removed after the test.
class CcxTest : public KELFeaTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes iText as the file iName of the scratch folder and answers its path.
  std::string Write(const std::string& iName, const std::string& iText) const;
  std::string Read(const std::string& iName) const;
  // A script that stands in for the solver (a shell script run by /bin/sh).
  std::string FakeSolver(const std::string& iName, const std::string& iBody) const;
  std::string folder_;
};
