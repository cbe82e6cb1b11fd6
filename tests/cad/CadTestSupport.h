// What the CAD import tests share: a scratch folder per test, STEP files written there from the
// kernel's primitives, and the measures (area, enclosed volume, bounds) that compare an imported
// mesh with the B-rep it came from.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <utility>
#include <filesystem>
#include <string>
#include <vector>

#include "KELFeaCadImport.h"
#include "KELFeaModel.h"
#include "KELFeaStepBuilder.h"
#include "KELFeaTestFixture.h"

class CadTest : public KELFeaTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A path in the test's scratch folder.
  std::string Path(const std::string& iName) const { return (directory_ / iName).string(); }
  // Writes iBuilder's document as iName in the scratch folder and answers its path.
  std::string Write(KELFeaStepBuilder& iBuilder, const std::string& iName);
  // Writes raw bytes as iName in the scratch folder and answers its path.
  std::string WriteBytes(const std::string& iName, const std::string& iBytes);

  // Imports iPath and expects iExpected as the result.
  KELFeaCadAssembly Import(const std::string& iPath, const KELFeaCadImportOptions& iOptions = {},
                           HRESULT iExpected = S_OK);

  std::filesystem::path directory_;
};

// The part of that name; fails the test (and answers an empty part) when there is none.
const KELFeaCadPart& PartNamed(const KELFeaCadAssembly& iAssembly, const std::string& iName);
// The surface of that name; fails the test when there is none.
const KELFeaTriangleMesh& SurfaceNamed(const KELFeaCadPart& iPart, const std::string& iName);
std::string ReadText(const std::string& iPath);
std::vector<std::string> PartNames(const KELFeaCadAssembly& iAssembly);
std::vector<std::string> SurfaceNames(const KELFeaCadPart& iPart);

double MeshArea(const KELFeaTriangleMesh& iMesh);
// Volume enclosed by the part's surfaces, positive when the triangles turn outward.
double EnclosedVolume(const KELFeaCadPart& iPart);
// Lowest and highest coordinates of the part's vertices: x, y, z, then x, y, z.
std::array<double, 6> Bounds(const KELFeaCadPart& iPart);

// Contacts of an imported assembly: each side as "part/surface".
using Pair = std::pair<std::string, std::string>;
// The pair with its sides in name order, for comparing pairs whatever side is the master.
Pair Unordered(std::string iA, std::string iB);
// The pairs the platform's search finds with the library's parameters, sides in name order.
std::set<Pair> TouchingFaces(const KELFeaCadAssembly& iAssembly);
// An interaction's two sides, master first.
Pair Sides(const ZUMISpecObject_var& iInteraction);
// The resources of that type in the sequence's cm-sequence.
std::vector<ZUMISpecObject_var> OfType(const ZUMISimSequence_var& iSequence, const char* iType);
