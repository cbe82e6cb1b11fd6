#include "KELFeaConnectionCheckerServices.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "ZUMTolerance.h"

KELFeaConnectionCheckerServices::KELFeaConnectionCheckerServices() = default;
KELFeaConnectionCheckerServices::~KELFeaConnectionCheckerServices() = default;
KELFeaConnectionCheckerServices::KELFeaConnectionCheckerServices(
    const KELFeaConnectionCheckerServices&) {}

KELFeaConnectionCheckerServices& KELFeaConnectionCheckerServices::operator=(
    const KELFeaConnectionCheckerServices&) {
  return *this;
}

namespace {
const char kTensileAreaFailure[] =
    "KELFeaConnectionCheckerServices::CalculateTensileStressArea got failure!\n";
const char kAxialRatioFailure[] =
    "KELFeaConnectionCheckerServices::CalculateAxialLoadRatio got failure!\n";
const char kBendingRatioFailure[] =
    "KELFeaConnectionCheckerServices::CalculateBendingLoadRatio got failure!\n";
const char kShearRatioFailure[] =
    "KELFeaConnectionCheckerServices::CalculateShearLoadRatio got failure!\n";
const char kNoRecord[] =
    "KELFeaConnectionCheckerServices::CheckFailureForFOS: pData connection stength data is not "
    "available!\n";
const char kRoot1Valid[] =
    "KELFeaConnectionCheckerServices::CheckFailureForFOS: Root1 is valid !\n";
const char kRoot3Valid[] =
    "KELFeaConnectionCheckerServices::CheckFailureForFOS: Root3 is valid !\n";
const char kNothingToDump[] =
    "KELFeaConnectionCheckerServices::DumpDummyData: No Data or File to dump !\n";
const char kSeparator[] =
    "------------------------------------------------------------------------------\n";

void Append(ZUMString* ioMessage, const char* iText) {
  if (ioMessage != nullptr)
    *ioMessage += iText;
}

// A tolerance object that reports itself invalid goes to the host first, which gives it values
// that can be used.
ZUMTolerance SoundTolerance() {
  ZUMTolerance tolerance;
  if (!tolerance.IsValid())
    ZUMToleranceError(tolerance);
  return tolerance;
}

double ZeroTolerance() {
  return SoundTolerance().GetZeroTolerance();
}

// The first of the first iCount roots that is positive: the load factor at which the
// interaction limit is reached.
bool FirstPositive(const double* iRoots, int iCount, double& oRoot) {
  for (int i = 0; i < iCount; ++i) {
    if (iRoots[i] > 0.0) {
      oRoot = iRoots[i];
      return true;
    }
  }
  return false;
}

// The utilisation of a connection, the reciprocal of its factor of safety: the effective area,
// the four load ratios, the axial equation (all loads grow together) and the preload equation
// (the preload stays, bending and shear grow), and the one of the two that governs. Shared by
// the check and the report so that both send the same texts in the same order. iZero is the
// caller's zero tolerance, for the residual diagnostics.
HRESULT ComputeUtilisation(const ConnectionStrengthData& iData, double iZero, double& oUtilisation,
                           ZUMString* ioMessage) {
  const bool pin = iData.isPin != 0;
  const bool symmetry = iData.isSymmetry != 0;

  double area = 0.0;
  if (!pin && iData.knownTensileArea == 0) {
    if (FAILED(KELFeaConnectionCheckerServices::CalculateTensileStressArea(
            area, iData.nominalDiameter, iData.threadCount, ioMessage)))
      return E_FAIL;
    if (symmetry)
      area = area * 0.5;
  } else {
    // A pin always carries on its stated area, whole, whatever the flags say.
    area = iData.tensileArea;
    if (!pin && symmetry)
      area = area * 0.5;
  }
  const double strength = iData.pinboltStrength;

  double bending = 0.0;
  if (FAILED(KELFeaConnectionCheckerServices::CalculateBendingLoadRatio(
          bending, iData.bendingLoad, iData.nominalDiameter, strength, ioMessage)))
    return E_FAIL;
  double shear = 0.0;
  if (FAILED(KELFeaConnectionCheckerServices::CalculateShearLoadRatio(shear, iData.shearLoad, area,
                                                                      strength, ioMessage)))
    return E_FAIL;
  const double shear3 = std::pow(shear, 3.0);
  double axialRoots[3] = {0.0, 0.0, 0.0};
  double preloadRoots[3] = {0.0, 0.0, 0.0};

  double axial = 0.0;
  if (FAILED(KELFeaConnectionCheckerServices::CalculateAxialLoadRatio(
          axial, iData.axialLoad, area, strength, iData.preLoad, false, ioMessage)))
    return E_FAIL;
  const double axialTerm = (axial + bending) * (axial + bending);
  const int axialCount =
      KELFeaConnectionCheckerServices::ThirdOrdEqRoots(shear3, axialTerm, 0.0, -1.0, axialRoots);
  // Every slot is looked at, written or not: a slot the solver left at 0.0 has a residual of
  // -1.0 and is listed too.
  for (const double root : axialRoots) {
    const double residual = std::pow(root, 2.0) * axialTerm + std::pow(root, 3.0) * shear3 - 1.0;
    if (iZero > residual)
      Append(ioMessage, kRoot1Valid);
  }

  double preload = 0.0;
  if (FAILED(KELFeaConnectionCheckerServices::CalculateAxialLoadRatio(
          preload, iData.axialLoad, area, strength, iData.preLoad, true, ioMessage)))
    return E_FAIL;
  const double bending2 = bending * bending;
  const double crossTerm = (preload + preload) * bending;
  const int preloadCount = KELFeaConnectionCheckerServices::ThirdOrdEqRoots(
      shear3, bending2, crossTerm, preload * preload - 1.0, preloadRoots);
  for (const double root : preloadRoots) {
    const double residual = std::pow(root, 2.0) * bending2 + std::pow(root, 3.0) * shear3 +
                            crossTerm * root + preload * preload - 1.0;
    if (iZero > residual)
      Append(ioMessage, kRoot3Valid);
  }

  double axialFactor = 0.0;
  double preloadFactor = 0.0;
  const bool hasAxial = FirstPositive(axialRoots, axialCount, axialFactor);
  const bool hasPreload = FirstPositive(preloadRoots, preloadCount, preloadFactor);
  const double axialUtilisation = hasAxial ? 1.0 / axialFactor : 0.0;
  const double preloadUtilisation = hasPreload ? 1.0 / preloadFactor : 0.0;
  if (hasAxial && hasPreload) {
    // The preload governs when it is above the axial load scaled up to the limit: the joint
    // does not open before the preload is overcome.
    oUtilisation = preload > axial / axialUtilisation ? preloadUtilisation : axialUtilisation;
  } else if (hasAxial) {
    oUtilisation = axialUtilisation;
  } else if (hasPreload) {
    oUtilisation = preloadUtilisation;
  } else {
    oUtilisation = shear * shear * shear + (axial + bending) * (axial + bending);
  }
  return S_OK;
}

// The report block. Its lines are, in order, with the conversions of the C formatted output:
//   "Connection Name     :  %s     \n"      "Is Pin              =  %d     \n"
//   "Axial Force         =  %8.6f  \n"      "Shear Force         =  %8.6f  \n"
//   "Bending Mom         =  %8.6f  \n"      "Pre Load            =  %8.6f  \n"
//   "Nominal Diameter    =  %8.6f  \n"      "Known Tensile Area  =  %d     \n"
//   "Tensile Area        =  %8.6f  \n"      "Threads Per Length  =  %8.6f  \n"
//   "Pin Bolt Strength   =  %8.6f  \n"      "Inputed FOS         =  %8.6f  \n"
//   "Is Symmetry         =  %d     \n"      "Pass Or Fail        =  %d     \n"
//   "Calculated FOS      =  %8.6f  \n"
// then a line of 78 hyphens and an empty line. The block is put together in memory with the
// same conversions done by std::to_chars, which formats as the C locale does, and written in one
// piece: a model of many connections is reported in a fraction of the time that a formatted
// print per line takes, byte for byte the same.
class ReportBlock {
 public:
  explicit ReportBlock(size_t iNameLength) { text_.reserve(600 + iNameLength); }

  // "%s"
  void Text(const char* iLabel, const char* iValue) {
    text_ += iLabel;
    text_ += iValue;
    text_ += "     \n";
  }
  // "%d"
  void Flag(const char* iLabel, unsigned char iValue) {
    text_ += iLabel;
    char digits[8];
    const std::to_chars_result r =
        std::to_chars(digits, digits + sizeof digits, static_cast<int>(iValue));
    text_.append(digits, r.ptr);
    text_ += "     \n";
  }
  // "%8.6f": six decimals, right-aligned in at least eight characters.
  void Number(const char* iLabel, double iValue) {
    text_ += iLabel;
    // Room for the longest double in fixed notation: 309 digits, sign, point, six decimals.
    char digits[400];
    const std::to_chars_result r =
        std::to_chars(digits, digits + sizeof digits, iValue, std::chars_format::fixed, 6);
    const size_t length = static_cast<size_t>(r.ptr - digits);
    if (length < 8)
      text_.append(8 - length, ' ');
    text_.append(digits, length);
    text_ += "  \n";
  }
  void End() {
    text_ += kSeparator;
    text_ += "\n";
  }

  // False when the stream takes less than the whole block or reports an error, which includes
  // an error left on it by an earlier write: what reached the stream is then not the report.
  bool WriteTo(FILE* iStream) const {
    const size_t written = std::fwrite(text_.data(), 1, text_.size(), iStream);
    return written == text_.size() && std::ferror(iStream) == 0;
  }

 private:
  std::string text_;
};

bool WriteBlock(const ConnectionStrengthData& iData, double iFactorOfSafety, FILE* iStream) {
  // "%s" stops at the first NUL of the name, and so does this.
  const char* name = iData.connectName.CastToCharPtr();
  ReportBlock block(std::strlen(name));
  block.Text("Connection Name     :  ", name);
  block.Flag("Is Pin              =  ", iData.isPin);
  block.Number("Axial Force         =  ", iData.axialLoad);
  block.Number("Shear Force         =  ", iData.shearLoad);
  block.Number("Bending Mom         =  ", iData.bendingLoad);
  block.Number("Pre Load            =  ", iData.preLoad);
  block.Number("Nominal Diameter    =  ", iData.nominalDiameter);
  block.Flag("Known Tensile Area  =  ", iData.knownTensileArea);
  block.Number("Tensile Area        =  ", iData.tensileArea);
  block.Number("Threads Per Length  =  ", iData.threadCount);
  block.Number("Pin Bolt Strength   =  ", iData.pinboltStrength);
  block.Number("Inputed FOS         =  ", iData.saftyFactor);
  block.Flag("Is Symmetry         =  ", iData.isSymmetry);
  block.Flag("Pass Or Fail        =  ", iData.isFailed);
  block.Number("Calculated FOS      =  ", iFactorOfSafety);
  block.End();
  return block.WriteTo(iStream);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Load ratios
// ---------------------------------------------------------------------------------------------

HRESULT KELFeaConnectionCheckerServices::CalculateTensileStressArea(double& oArea,
                                                                    double iNominalDiameter,
                                                                    double iThreadsPerLength,
                                                                    ZUMString* ioMessage) {
  const double zero = ZeroTolerance();
  if (zero > iNominalDiameter * 1000.0 || zero > iThreadsPerLength) {
    Append(ioMessage, kTensileAreaFailure);
    return E_FAIL;
  }
  // In millimetres: the pitch is 1/n, 0.7854 stands for a quarter of pi, and the result goes
  // back to square metres.
  oArea =
      std::pow(iNominalDiameter * 1000.0 - 0.9382 / iThreadsPerLength, 2.0) * 0.7854 / 1000000.0;
  return S_OK;
}

HRESULT KELFeaConnectionCheckerServices::CalculateAxialLoadRatio(double& oRatio, double iAxialLoad,
                                                                 double iArea, double iStrength,
                                                                 double iPreLoad, bool iUsePreLoad,
                                                                 ZUMString* ioMessage) {
  const double zero = ZeroTolerance();
  if (zero > iArea * iStrength) {
    Append(ioMessage, kAxialRatioFailure);
    return E_FAIL;
  }
  oRatio = (iUsePreLoad ? iPreLoad : iAxialLoad) / (iArea * iStrength);
  return S_OK;
}

HRESULT KELFeaConnectionCheckerServices::CalculateBendingLoadRatio(
    double& oRatio, double iBendingLoad, double iDiameter, double iStrength, ZUMString* ioMessage) {
  const double zero = ZeroTolerance();
  // Second moment of area of a solid circular section.
  const double inertia = std::pow(iDiameter * 0.5, 4.0) * (std::acos(-1.0) * 0.25);
  if (zero > inertia * iStrength) {
    Append(ioMessage, kBendingRatioFailure);
    return E_FAIL;
  }
  oRatio = (iBendingLoad * iDiameter) / ((iStrength + iStrength) * inertia);
  return S_OK;
}

HRESULT KELFeaConnectionCheckerServices::CalculateShearLoadRatio(double& oRatio, double iShearLoad,
                                                                 double iArea, double iStrength,
                                                                 ZUMString* ioMessage) {
  const double zero = ZeroTolerance();
  if (zero > iArea * iStrength) {
    Append(ioMessage, kShearRatioFailure);
    return E_FAIL;
  }
  oRatio = iShearLoad / ((iArea * 0.5) * iStrength);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Cubic solver
// ---------------------------------------------------------------------------------------------

int KELFeaConnectionCheckerServices::ThirdOrdEqRoots(double a, double b, double c, double d,
                                                     double* oRoots) {
  if (oRoots == nullptr)
    return 0;
  const double tol = SoundTolerance().GetSolverTolerance();

  // One real root by Newton's method from 0; a flat spot is stepped over by 1.
  double x = 0.0;
  double step = 0.0;
  for (int i = 0; i < 1000; ++i) {
    const double f = ((x * a) * x) * x + (x * b) * x + x * c + d;
    const double slope = ((3.0 * a) * x) * x + (b + b) * x + c;
    if (tol > std::fabs(slope)) {
      x = x + 1.0;
      continue;
    }
    step = -(f / slope);
    if (tol > std::fabs(step))
      break;
    x = x + step;
    if (i > 998)
      return 0;
  }
  x = x + step;
  oRoots[0] = x;

  // The quadratic left after dividing the root out.
  const double q1 = x * a + b;
  const double q0 = (x * b + c) + (x * a) * x;
  const double disc = q1 * q1 - (a * 4.0) * q0;
  if (0.0 > disc)
    return 1;

  double y = 0.0;
  if (tol > std::fabs(a)) {
    if (tol > std::fabs(q1))
      return 1;
    y = -(q0 / q1);
  } else if (tol > disc) {
    y = (q1 * -0.5) / a;
  } else {
    const double s = std::sqrt(disc);
    const double y1 = ((s - q1) * 0.5) / a;
    const double y2 = ((-q1 - s) * 0.5) / a;
    const double lo = std::min(std::min(y2, y1), x);
    const double hi = std::max(std::max(y2, y1), x);
    bool found = false;
    double mid = 0.0;
    for (const double candidate : {x, y1, y2}) {
      if (!(tol > std::fabs(candidate - lo)) && !(tol > std::fabs(candidate - hi))) {
        mid = candidate;
        found = true;
      }
    }
    if (!found) {
      // Every candidate sits on the smallest or the largest: a repeated root, which is then
      // also the middle one.
      mid = std::max(std::min(x, y1), std::min(std::max(x, y1), y2));
    }
    oRoots[0] = lo;
    oRoots[1] = mid;
    oRoots[2] = hi;
    return 3;
  }

  if (y > x) {
    oRoots[1] = y;
  } else {
    oRoots[0] = y;
    oRoots[1] = x;
  }
  return 2;
}

// ---------------------------------------------------------------------------------------------
// Factor-of-safety check
// ---------------------------------------------------------------------------------------------

HRESULT KELFeaConnectionCheckerServices::CheckFailureForFOS(const ConnectionStrengthData* ipData,
                                                            unsigned char& oComputed,
                                                            unsigned char& oFailed, double& oFactor,
                                                            ZUMString* ioMessage) {
  if (ipData == nullptr) {
    Append(ioMessage, kNoRecord);
    return E_FAIL;
  }
  oComputed = 0;
  oFailed = 1;
  const double zero = ZeroTolerance();

  double utilisation = 0.0;
  if (FAILED(ComputeUtilisation(*ipData, zero, utilisation, ioMessage)))
    return E_FAIL;
  oFactor = 1.0 / utilisation;

  // A required factor that counts as nothing is always met.
  if (zero > ipData->saftyFactor)
    oFailed = 0;
  else
    oFailed = 1.0 / ipData->saftyFactor >= utilisation ? 0 : 1;
  oComputed = 1;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Report
// ---------------------------------------------------------------------------------------------

HRESULT KELFeaConnectionCheckerServices::DumpDummyData(const ConnectionStrengthData* ipData,
                                                       double iFactorOfSafety, FILE* iStream,
                                                       ZUMString* ioMessage) {
  if (ipData == nullptr || iStream == nullptr) {
    Append(ioMessage, kNothingToDump);
    return E_FAIL;
  }
  return WriteBlock(*ipData, iFactorOfSafety, iStream) ? S_OK : E_FAIL;
}

HRESULT KELFeaConnectionCheckerServices::TestDummyData(const ZUMIDOMNode_var& iNode, FILE* iStream,
                                                       ZUMString* ioMessage) {
  if (iStream == nullptr || !iNode)
    return E_FAIL;
  ConnectionStrengthData data;
  data.InitializeFromXML(iNode);

  // The block is written even when the factor cannot be computed, so that a report lists every
  // connection; the caller still learns of the failure from the result.
  const double zero = ZeroTolerance();
  double factor = 0.0;
  double utilisation = 0.0;
  const bool computed = SUCCEEDED(ComputeUtilisation(data, zero, utilisation, ioMessage));
  if (computed)
    factor = 1.0 / utilisation;
  const bool written = WriteBlock(data, factor, iStream);
  return computed && written ? S_OK : E_FAIL;
}

int KELFeaConnectionCheckerServices::OutputPinBoltCheckerData(const ZUMIDOMNode_var& iNode,
                                                              FILE* iStream, ZUMString* ioMessage) {
  if (ioMessage != nullptr)
    *ioMessage = "";
  if (!iNode)
    return 1;
  return TestDummyData(iNode, iStream, ioMessage) == S_OK ? 0 : 1;
}
