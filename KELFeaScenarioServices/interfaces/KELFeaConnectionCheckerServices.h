// Pin and bolt connection checker: load ratios, the factor of safety from two cubic interaction
// equations, the verdict against the required factor, and a plain-text report per connection.
// Every service but the cubic solver takes an optional message sink to which it appends fixed
// texts; none of them clears it except OutputPinBoltCheckerData.
#pragma once

#include <cstdio>

#include "ConnectionStrengthData.h"
#include "KELFeaSequenceServices_export.h"
#include "ZUMIDOMNode.h"
#include "ZUMString.h"
#include "ZUMTypes.h"

class KELFEA_SERVICES_EXPORT KELFeaConnectionCheckerServices {
 public:
  KELFeaConnectionCheckerServices(const KELFeaConnectionCheckerServices& iOther);
  KELFeaConnectionCheckerServices& operator=(const KELFeaConnectionCheckerServices& iOther);

  // Load ratios. Each writes its output only on S_OK; on E_FAIL it appends its failure text.
  // Tensile stress area of a threaded section, in square metres, from the nominal diameter in
  // metres and the threads per millimetre.
  static HRESULT CalculateTensileStressArea(double& oArea, double iNominalDiameter,
                                            double iThreadsPerLength, ZUMString* ioMessage);
  // The axial force (or, with iUsePreLoad, the preload) over the section's tensile capacity.
  static HRESULT CalculateAxialLoadRatio(double& oRatio, double iAxialLoad, double iArea,
                                         double iStrength, double iPreLoad, bool iUsePreLoad,
                                         ZUMString* ioMessage);
  // The outer-fibre bending stress of a solid circular section over the strength.
  static HRESULT CalculateBendingLoadRatio(double& oRatio, double iBendingLoad, double iDiameter,
                                           double iStrength, ZUMString* ioMessage);
  // The shear force over the shear capacity, half the tensile capacity.
  static HRESULT CalculateShearLoadRatio(double& oRatio, double iShearLoad, double iArea,
                                         double iStrength, ZUMString* ioMessage);

  // Real roots of a*x^3 + b*x^2 + c*x + d in ascending order: the number written to oRoots
  // (room for three), 0 when the iteration does not converge. Slots beyond the count keep what
  // they held.
  static int ThirdOrdEqRoots(double a, double b, double c, double d, double* oRoots);

  // The factor of safety of a connection and its verdict against the required factor. oComputed
  // and oFailed are set to 0 and 1 first and stay so on any failure; oFactor is written on
  // S_OK only.
  static HRESULT CheckFailureForFOS(const ConnectionStrengthData* ipData, unsigned char& oComputed,
                                    unsigned char& oFailed, double& oFactor, ZUMString* ioMessage);

  // Report. A block of 17 lines per connection on the caller's stream, which is neither
  // flushed nor closed here. E_FAIL also when the stream reports a write error.
  static HRESULT DumpDummyData(const ConnectionStrengthData* ipData, double iFactorOfSafety,
                               FILE* iStream, ZUMString* ioMessage);
  // Reads the connection of iNode, computes its factor of safety and writes its block (with a
  // factor of 0.0 when the computation fails, and then E_FAIL).
  static HRESULT TestDummyData(const ZUMIDOMNode_var& iNode, FILE* iStream, ZUMString* ioMessage);
  // Clears the sink, then TestDummyData: 0 when it succeeded, 1 otherwise.
  static int OutputPinBoltCheckerData(const ZUMIDOMNode_var& iNode, FILE* iStream,
                                      ZUMString* ioMessage);

  // Messages, as a program shows them. Of the lines the services above append to a sink, the
  // residual diagnostics of the check ("...CheckFailureForFOS: Root1 is valid !" and "...: Root3
  // is valid !") are routine; every other line reports what could not be done. Writes the lines
  // of iMessages to iStream as they stand, the routine ones only while the session is verbose
  // (KELFeaVerbosity). The sink is left as it is. E_FAIL when the stream takes less or reports
  // an error.
  static HRESULT PrintMessages(const ZUMString& iMessages, FILE* iStream);

 private:
  KELFeaConnectionCheckerServices();
  virtual ~KELFeaConnectionCheckerServices();
};
