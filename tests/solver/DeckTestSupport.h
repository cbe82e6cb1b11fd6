// Box models for the deck tests, and the solver run in a folder of its own.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KELFeaCcxDeck.h"
#include "KELFeaModelFixture.h"
#include "KELFeaStructuredMesh.h"

// What one solver run left: its exit status and output, the warnings and errors it printed, and
// its .dat file.
struct CcxRun {
  bool ran = false;  // false when the solver is not installed
  int status = -1;
  std::string output;
  int warnings = 0;
  int errors = 0;
  std::string dat;

  // The total of the "forces (fx,fy,fz)" (or "displacements") block printed for set iSet at the
  // step's end, the last such block when the set is printed in several steps; iOccurrence counts
  // from 0 among them.
  std::array<double, 3> Totals(const std::string& iSet, int iOccurrence = -1) const;
  // The numbers of each line of the last block whose header names iWhat, whatever its set.
  std::vector<std::vector<double>> Rows(const std::string& iWhat) const;
  // Every value line of the block of iWhat ("displacements", "forces", "stresses") for set iSet,
  // by node (element * 100 + integration point for stresses), the first three values.
  std::map<long, std::array<double, 3>> Values(const std::string& iWhat, const std::string& iSet,
                                               int iOccurrence = -1) const;
};

// The path of the solver, or "" when it is missing.
std::string CcxPath();
// Writes iDeck as JOB.inp in a fresh folder and runs the solver on it.
CcxRun RunCcx(const std::string& iDeck, const std::string& iJob);

class KELFeaDeckTest : public KELFeaModelTest {
 public:
  void SetUp() override;
  void TearDown() override;
  // A fresh model in place of the fixture's, for a test that compares two.
  void Reset();

  // A part meshed as a box, with the six surfaces "x-" ... "z+" and material iMaterial (added to
  // the model's materials when new: steel-like in the model's unit unless given).
  KELIFeaPart_var Box(const std::string& iName, const KELFeaBoxMeshSpec& iSpec,
                      const std::string& iMaterial = "Steel");
  void Material(const std::string& iName, double iYoung, double iPoisson,
                std::optional<double> iDensity = std::nullopt);
  // A step at the end of the cm-sequence: general static (linear unless iNonLinear) or, with
  // iPerturbation, static perturbation.
  ZUMISimScenario_var Step(const std::string& iName, bool iNonLinear = false,
                           bool iPerturbation = false);
  KELIFeaSurface_var SurfaceOf(const KELIFeaPart_var& iPart, const std::string& iName);
  // Load data of a kind on the named surfaces of a part.
  static KELFeaLoadData On(KELFeaLoadData::Kind iKind, std::vector<KELIFeaSurface_var> iSurfaces);
  // The deck with extra lines put before each step's end (output requests of a test).
  static std::string WithStepLines(const std::string& iDeck, const std::string& iLines);
  // The deck with extra model lines put before the first step (a test's node sets).
  static std::string WithModelLines(const std::string& iDeck, const std::string& iLines);
  // A node set of the deck nodes of iPart whose coordinate iAxis is iValue.
  std::string NodeSetAt(const KELFeaDeck& iDeck, size_t iPart, int iAxis, double iValue,
                        const std::string& iName) const;
  // A load feature created in iScenario with its data.
  ZUMISpecObject_var Load(const ZUMISimScenario_var& iScenario, const std::string& iName,
                          const KELFeaLoadData& iData);

  KELIFeaCmSequence_var cm_;
  std::vector<KELIFeaPart_var> parts_;
};
