/// @file
/// The pin and bolt connection checker.
#pragma once

#include <cstdio>

#include "ConnectionStrengthData.h"
#include "KELFeaSequenceServices_export.h"
#include "ZUMIDOMNode.h"
#include "ZUMString.h"
#include "ZUMTypes.h"

/// Pin and bolt connection checker: load ratios, the factor of safety from two cubic interaction
/// equations, the verdict against the required factor, and a plain-text report per connection.
///
/// Pure computations on a ConnectionStrengthData: no model object, no state between calls, no
/// report to the error manager. Every service but the cubic solver takes an optional message sink
/// (null for none) to which it appends fixed texts; none of them clears it except
/// OutputPinBoltCheckerData. docs/checker.md gives the formulas. The class is never instantiated.
class KELFEA_SERVICES_EXPORT KELFeaConnectionCheckerServices {
 public:
  /// Copies nothing: the class has no data.
  KELFeaConnectionCheckerServices(const KELFeaConnectionCheckerServices& iOther);
  /// Copies nothing. @return this object.
  KELFeaConnectionCheckerServices& operator=(const KELFeaConnectionCheckerServices& iOther);

  /// @name Load ratios
  /// Each writes its output only on S_OK; on E_FAIL (an area, section or strength below the zero
  /// tolerance, an input it uses that is NaN or infinite, or a result that would be) it appends
  /// its failure text to the sink.
  /// @{

  /// Tensile stress area of a threaded section.
  /// @param[out] oArea the area, square metres.
  /// @param[in] iNominalDiameter the nominal diameter, metres.
  /// @param[in] iThreadsPerLength threads per millimetre.
  /// @param[in,out] ioMessage the message sink, or null.
  /// @return S_OK or E_FAIL.
  static HRESULT CalculateTensileStressArea(double& oArea, double iNominalDiameter,
                                            double iThreadsPerLength, ZUMString* ioMessage);
  /// The axial force (or, with iUsePreLoad, the preload) over the section's tensile capacity.
  /// @param[out] oRatio the ratio.
  /// @param[in] iAxialLoad the axial force.
  /// @param[in] iArea the tensile area.
  /// @param[in] iStrength the material strength.
  /// @param[in] iPreLoad the preload force.
  /// @param[in] iUsePreLoad true: the ratio of the preload; false: of the axial force.
  /// @param[in,out] ioMessage the message sink, or null.
  /// @return S_OK or E_FAIL.
  static HRESULT CalculateAxialLoadRatio(double& oRatio, double iAxialLoad, double iArea,
                                         double iStrength, double iPreLoad, bool iUsePreLoad,
                                         ZUMString* ioMessage);
  /// The outer-fibre bending stress of a solid circular section over the strength.
  /// @param[out] oRatio the ratio.
  /// @param[in] iBendingLoad the bending moment.
  /// @param[in] iDiameter the section's diameter.
  /// @param[in] iStrength the material strength.
  /// @param[in,out] ioMessage the message sink, or null.
  /// @return S_OK or E_FAIL.
  static HRESULT CalculateBendingLoadRatio(double& oRatio, double iBendingLoad, double iDiameter,
                                           double iStrength, ZUMString* ioMessage);
  /// The shear force over the shear capacity, half the tensile capacity.
  /// @param[out] oRatio the ratio.
  /// @param[in] iShearLoad the shear force.
  /// @param[in] iArea the tensile area.
  /// @param[in] iStrength the material strength.
  /// @param[in,out] ioMessage the message sink, or null.
  /// @return S_OK or E_FAIL.
  static HRESULT CalculateShearLoadRatio(double& oRatio, double iShearLoad, double iArea,
                                         double iStrength, ZUMString* ioMessage);
  /// @}

  /// Real roots of a*x^3 + b*x^2 + c*x + d in ascending order.
  /// @param[in] a, b, c, d the coefficients.
  /// @param[out] oRoots room for three roots; slots beyond the count keep what they held.
  /// @return the number of roots written, 0 when the iteration does not converge.
  static int ThirdOrdEqRoots(double a, double b, double c, double d, double* oRoots);

  /// The factor of safety of a connection and its verdict against the required factor.
  /// @param[in] ipData the connection; null gives E_FAIL with the outputs untouched.
  /// @param[out] oComputed 1 once the factor is computed; set to 0 first.
  /// @param[out] oFailed 1 when the factor is below the required one (a required factor below
  /// the zero tolerance always passes, zero and negative ones included); set to 1 first, so it
  /// stays 1 on any failure.
  /// @param[out] oFactor the factor of safety; written on S_OK only.
  /// @param[in,out] ioMessage the message sink, or null: a failure text, and diagnostic
  /// "Root1 is valid" / "Root3 is valid" lines that say nothing about the verdict.
  /// @return S_OK, or E_FAIL when the connection cannot be checked: a ratio cannot be formed (an
  /// input is missing, NaN or infinite), the required factor is NaN or infinite, or the factor
  /// of safety comes out as no positive finite number (loads that act against each other, or
  /// overflow).
  static HRESULT CheckFailureForFOS(const ConnectionStrengthData* ipData, unsigned char& oComputed,
                                    unsigned char& oFailed, double& oFactor, ZUMString* ioMessage);

  /// @name Report
  /// A block of 17 lines per connection on the caller's stream, which is neither flushed nor
  /// closed here.
  /// @{

  /// Writes the block of a connection with a given factor of safety.
  /// @param[in] ipData the connection.
  /// @param[in] iFactorOfSafety the factor to print.
  /// @param[in,out] iStream the stream.
  /// @param[in,out] ioMessage the message sink, or null.
  /// @return E_FAIL, nothing written, for a null record or stream; E_FAIL also when the stream
  /// reports a write error; otherwise S_OK.
  static HRESULT DumpDummyData(const ConnectionStrengthData* ipData, double iFactorOfSafety,
                               FILE* iStream, ZUMString* ioMessage);
  /// Reads the connection of an element, computes its factor of safety and writes its block
  /// (with a factor of 0.0 when the computation fails, as for CheckFailureForFOS). "Pass Or Fail"
  /// shows the element's isFailed, not a verdict.
  /// @param[in] iNode the element.
  /// @param[in,out] iStream the stream.
  /// @param[in,out] ioMessage the message sink, or null.
  /// @return E_FAIL, nothing written, for a null stream or an empty handle; E_FAIL after the
  /// block when the factor cannot be computed or the stream reports a write error; otherwise S_OK.
  static HRESULT TestDummyData(const ZUMIDOMNode_var& iNode, FILE* iStream, ZUMString* ioMessage);
  /// Clears the sink, then TestDummyData.
  /// @param[in] iNode the element.
  /// @param[in,out] iStream the stream.
  /// @param[in,out] ioMessage the message sink, or null.
  /// @return 0 when TestDummyData succeeded, 1 otherwise.
  static int OutputPinBoltCheckerData(const ZUMIDOMNode_var& iNode, FILE* iStream,
                                      ZUMString* ioMessage);
  /// @}

 private:
  KELFeaConnectionCheckerServices();
  virtual ~KELFeaConnectionCheckerServices();
};
