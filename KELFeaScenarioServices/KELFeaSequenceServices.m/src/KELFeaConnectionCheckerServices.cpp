#include "KELFeaConnectionCheckerServices.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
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
constexpr char kRoot1Valid[] =
    "KELFeaConnectionCheckerServices::CheckFailureForFOS: Root1 is valid !\n";
constexpr char kRoot3Valid[] =
    "KELFeaConnectionCheckerServices::CheckFailureForFOS: Root3 is valid !\n";
// The mends of the check: a required factor that is no finite number, and a factor of safety
// that is none or not above zero, say so instead of passing.
const char kRequiredNotFinite[] =
    "KELFeaConnectionCheckerServices::CheckFailureForFOS: saftyFactor is not a finite number!\n";
const char kFactorNotPositive[] =
    "KELFeaConnectionCheckerServices::CheckFailureForFOS: factor of safety is not a positive "
    "finite number!\n";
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

// A NaN or an infinity among a service's inputs, or coming out of its formula, gives no ratio
// that means anything: left to the guards alone (which let a NaN through) it would drop a load
// from the check, or make an infinite strength carry everything.
bool Finite(double a, double b, double c, double d = 0.0) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// pow(iRoot, 3.0). A slot the solver did not fill holds 0.0, whose cube is itself; the library
// call would give the same (of the same sign) after a longer way.
double Cube(double iRoot) {
  return iRoot == 0.0 ? iRoot : std::pow(iRoot, 3.0);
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

// The cubic solver of ThirdOrdEqRoots, one equation at a time: one real root by Newton's method
// from 0 (a flat spot is stepped over by 1), then the quadratic left after dividing it out. The
// iteration is kept apart so that the check can take its two equations side by side, each
// iterated exactly as alone: their steps do not wait on each other, and the processor overlaps
// them.
class CubicSolution {
 public:
  CubicSolution(double a, double b, double c, double d, double iTolerance)
      : a_(a), b_(b), c_(c), d_(d), tol_(iTolerance) {}

  bool Iterating() const { return state_ == State::Iterating; }

  // One pass of the iteration.
  void Iterate() {
    if (i_ >= 1000) {
      // Out of passes after a flat spot: the last step is taken as it stands.
      state_ = State::Converged;
      return;
    }
    const double x = x_;
    const double f = ((x * a_) * x) * x + (x * b_) * x + x * c_ + d_;
    const double slope = ((3.0 * a_) * x) * x + (b_ + b_) * x + c_;
    if (tol_ > std::fabs(slope)) {
      x_ = x + 1.0;
      ++i_;
      return;
    }
    step_ = -(f / slope);
    if (tol_ > std::fabs(step_)) {
      state_ = State::Converged;
      return;
    }
    x_ = x + step_;
    if (i_ > 998) {
      state_ = State::Failed;
      return;
    }
    ++i_;
  }

  // Once the iteration has ended: the roots, as ThirdOrdEqRoots gives them.
  int Roots(double* oRoots) const {
    if (state_ == State::Failed)
      return 0;
    const double a = a_;
    const double b = b_;
    const double c = c_;
    const double tol = tol_;
    const double x = x_ + step_;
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

 private:
  enum class State { Iterating, Converged, Failed };
  const double a_, b_, c_, d_, tol_;
  double x_ = 0.0;
  double step_ = 0.0;
  int i_ = 0;
  State state_ = State::Iterating;
};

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
  // The preload ratio is taken now, so that both equations can be solved side by side; its
  // failure text, if any, still follows the axial equation's diagnostics.
  double preload = 0.0;
  ZUMString preloadFailure;
  const bool hasPreloadRatio = SUCCEEDED(KELFeaConnectionCheckerServices::CalculateAxialLoadRatio(
      preload, iData.axialLoad, area, strength, iData.preLoad, true,
      ioMessage != nullptr ? &preloadFailure : nullptr));

  const double axialTerm = (axial + bending) * (axial + bending);
  const double bending2 = bending * bending;
  const double crossTerm = (preload + preload) * bending;
  // Ratios so large that a coefficient overflows leave an equation without a root, and the other
  // one would then decide alone, as if the load behind it were not there. Each equation is
  // refused where its ratios are formed.
  if (!Finite(shear3, axialTerm, 0.0)) {
    Append(ioMessage, kFactorNotPositive);
    return E_FAIL;
  }
  const bool preloadSound = hasPreloadRatio && Finite(bending2, crossTerm, preload * preload - 1.0);
  CubicSolution axialSolution(shear3, axialTerm, 0.0, -1.0, SoundTolerance().GetSolverTolerance());
  int axialCount = 0;
  int preloadCount = 0;
  if (preloadSound) {
    CubicSolution preloadSolution(shear3, bending2, crossTerm, preload * preload - 1.0,
                                  SoundTolerance().GetSolverTolerance());
    while (axialSolution.Iterating() || preloadSolution.Iterating()) {
      if (axialSolution.Iterating())
        axialSolution.Iterate();
      if (preloadSolution.Iterating())
        preloadSolution.Iterate();
    }
    axialCount = axialSolution.Roots(axialRoots);
    preloadCount = preloadSolution.Roots(preloadRoots);
  } else {
    while (axialSolution.Iterating())
      axialSolution.Iterate();
    axialCount = axialSolution.Roots(axialRoots);
  }
  // Every slot is looked at, written or not: a slot the solver left at 0.0 has a residual of
  // -1.0 and is listed too.
  for (const double root : axialRoots) {
    const double residual = std::pow(root, 2.0) * axialTerm + Cube(root) * shear3 - 1.0;
    if (iZero > residual)
      Append(ioMessage, kRoot1Valid);
  }
  if (!hasPreloadRatio) {
    if (ioMessage != nullptr)
      *ioMessage += preloadFailure;
    return E_FAIL;
  }
  if (!preloadSound) {
    Append(ioMessage, kFactorNotPositive);
    return E_FAIL;
  }
  for (const double root : preloadRoots) {
    const double residual = std::pow(root, 2.0) * bending2 + Cube(root) * shear3 +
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
  // The interaction sum of loads that act against each other (a negative shear), or ratios so
  // large that the equations overflow, give no factor of safety a connection can be judged by.
  const double factor = 1.0 / oUtilisation;
  if (!(factor > 0.0) || !std::isfinite(factor)) {
    Append(ioMessage, kFactorNotPositive);
    return E_FAIL;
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
// then a line of 78 hyphens and an empty line. The block is put together in memory, byte for
// byte what the formatted print gives in the C locale, and written in one piece: a model of many
// connections is reported in a fraction of the time that a formatted print per line takes.

// A mantissa times a million does not fit in 64 bits.
__extension__ typedef unsigned __int128 Wide;

const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of iValue at oText; their number.
size_t Digits(uint64_t iValue, char* oText) {
  static constexpr uint64_t kPowers[] = {1u,
                                         10u,
                                         100u,
                                         1000u,
                                         10000u,
                                         100000u,
                                         1000000u,
                                         10000000u,
                                         100000000u,
                                         1000000000u,
                                         10000000000u,
                                         100000000000u,
                                         1000000000000u,
                                         10000000000000u,
                                         100000000000000u,
                                         1000000000000000u,
                                         10000000000000000u,
                                         100000000000000000u,
                                         1000000000000000000u,
                                         10000000000000000000u};
  // From the number of bits times log10(2) (1233 / 4096, a little below), which gives the number
  // of digits or one less.
  const unsigned bits = 64 - static_cast<unsigned>(__builtin_clzll(iValue | 1));
  const size_t estimate = (bits * 1233) >> 12;
  const size_t count = std::max<size_t>(estimate + (iValue >= kPowers[estimate] ? 1 : 0), 1);
  char* p = oText + count;
  while (iValue >= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs + (iValue % 100) * 2, 2);
    iValue /= 100;
  }
  if (iValue >= 10)
    std::memcpy(p - 2, kDigitPairs + iValue * 2, 2);
  else
    p[-1] = static_cast<char>('0' + iValue);
  return count;
}

// The longest text FixedSixDecimals writes: a sign, 14 digits, the point and six decimals.
constexpr size_t kFixedSixLongest = 22;

// "%.6f" of iValue at oText when iValue is finite and below 2^64 millionths, the common case: its
// length. 0 for any other value, with nothing written. The double is m * 2^e exactly; a million
// times it is m * 5^6 * 2^(e+6), an integer times a power of two, which is rounded to the
// nearest integer (the even one on a tie) as the formatted print rounds the exact value.
size_t FixedSixDecimals(double iValue, char* oText) {
  uint64_t bits = 0;
  std::memcpy(&bits, &iValue, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0x7FF)
    return 0;
  int exponent = -1074;
  if (biased != 0) {
    mantissa |= uint64_t{1} << 52;
    exponent = biased - 1075;
  }
  const int shift = exponent + 6;
  if (shift > 11)
    return 0;                                                // at least 2^64 millionths
  const Wide scaled = static_cast<Wide>(mantissa) * 15625u;  // < 2^67
  Wide millionths = 0;
  if (shift >= 0) {
    millionths = scaled << shift;
  } else if (shift > -100) {
    const int down = -shift;
    millionths = scaled >> down;
    const Wide rest = scaled & ((static_cast<Wide>(1) << down) - 1);
    const Wide half = static_cast<Wide>(1) << (down - 1);
    if (rest > half || (rest == half && (millionths & 1) != 0))
      ++millionths;
  }
  if ((millionths >> 64) != 0)
    return 0;
  const uint64_t whole = static_cast<uint64_t>(millionths) / 1000000;
  const uint64_t fraction = static_cast<uint64_t>(millionths) % 1000000;
  char* p = oText;
  if (negative)
    *p++ = '-';
  p += Digits(whole, p);
  *p++ = '.';
  const uint64_t high = fraction / 10000;
  const uint64_t low = fraction - high * 10000;
  const uint64_t middle = low / 100;
  std::memcpy(p, kDigitPairs + high * 2, 2);
  std::memcpy(p + 2, kDigitPairs + middle * 2, 2);
  std::memcpy(p + 4, kDigitPairs + (low - middle * 100) * 2, 2);
  return static_cast<size_t>(p + 6 - oText);
}

// The block in memory: room for all of it but a number of more than kFixedSixLongest
// characters, which makes room for itself.
class ReportBlock {
 public:
  explicit ReportBlock(size_t iNameLength) {
    const size_t room = 1024 + iNameLength;
    if (room > sizeof local_) {
      heap_.reset(new char[room]);
      begin_ = heap_.get();
      end_ = begin_ + room;
    } else {
      end_ = begin_ + sizeof local_;
    }
    p_ = begin_;
  }

  // "%s"
  void Text(const char* iLabel, const char* iValue, size_t iLength) {
    Label(iLabel);
    Reserve(iLength + kLineRoom);
    std::memcpy(p_, iValue, iLength);
    p_ += iLength;
    std::memcpy(p_, "     \n", 6);
    p_ += 6;
  }
  // "%d"
  void Flag(const char* iLabel, unsigned char iValue) {
    Label(iLabel);
    p_ += Digits(iValue, p_);
    std::memcpy(p_, "     \n", 6);
    p_ += 6;
  }
  // "%8.6f": six decimals, right-aligned in at least eight characters. The common form is never
  // shorter than eight ("0.000000").
  void Number(const char* iLabel, double iValue) {
    Label(iLabel);
    const size_t length = FixedSixDecimals(iValue, p_);
    if (length != 0)
      p_ += length;
    else
      General(iValue);
    std::memcpy(p_, "  \n", 3);
    p_ += 3;
  }
  void End() {
    Reserve(sizeof kSeparator);
    std::memcpy(p_, kSeparator, sizeof kSeparator - 1);
    p_ += sizeof kSeparator - 1;
    *p_++ = '\n';
  }

  // False when the stream takes less than the whole block or reports an error, which includes
  // an error left on it by an earlier write: what reached the stream is then not the report.
  bool WriteTo(FILE* iStream) const {
    const size_t size = static_cast<size_t>(p_ - begin_);
    const size_t written = std::fwrite(begin_, 1, size, iStream);
    return written == size && std::ferror(iStream) == 0;
  }

 private:
  static constexpr size_t kLabelLength = 23;
  // Enough for a line but a long number's or a name's: the label, the longest common number and
  // the line's end.
  static constexpr size_t kLineRoom = kLabelLength + kFixedSixLongest + 8;

  void Label(const char* iLabel) {
    Reserve(kLineRoom);
    std::memcpy(p_, iLabel, kLabelLength);
    p_ += kLabelLength;
  }

  // A value that the common form does not cover (infinities, NaNs, huge values), converted as
  // the formatted print converts it: to 309 digits, the sign, the point and six decimals.
  void General(double iValue) {
    char digits[400];
    const std::to_chars_result r =
        std::to_chars(digits, digits + sizeof digits, iValue, std::chars_format::fixed, 6);
    const size_t length = static_cast<size_t>(r.ptr - digits);
    const size_t pad = length < 8 ? 8 - length : 0;
    Reserve(pad + length + kLineRoom);
    std::memset(p_, ' ', pad);
    p_ += pad;
    std::memcpy(p_, digits, length);
    p_ += length;
  }

  void Reserve(size_t iMore) {
    if (static_cast<size_t>(end_ - p_) >= iMore)
      return;
    const size_t used = static_cast<size_t>(p_ - begin_);
    const size_t room = 2 * static_cast<size_t>(end_ - begin_) + iMore;
    std::unique_ptr<char[]> grown(new char[room]);
    std::memcpy(grown.get(), begin_, used);
    heap_ = std::move(grown);
    begin_ = heap_.get();
    p_ = begin_ + used;
    end_ = begin_ + room;
  }

  char local_[2048];
  std::unique_ptr<char[]> heap_;
  char* begin_ = local_;
  char* end_ = nullptr;
  char* p_ = nullptr;
};

bool WriteBlock(const ConnectionStrengthData& iData, double iFactorOfSafety, FILE* iStream) {
  // "%s" stops at the first NUL of the name, and so does this.
  const char* name = iData.connectName.CastToCharPtr();
  const size_t nameLength = std::strlen(name);
  ReportBlock block(nameLength);
  block.Text("Connection Name     :  ", name, nameLength);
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
  const double area =
      std::pow(iNominalDiameter * 1000.0 - 0.9382 / iThreadsPerLength, 2.0) * 0.7854 / 1000000.0;
  if (!Finite(iNominalDiameter, iThreadsPerLength, area)) {
    Append(ioMessage, kTensileAreaFailure);
    return E_FAIL;
  }
  oArea = area;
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
  // Only the force the ratio is of counts: the axial ratio of a bolt does not fail for its
  // preload.
  const double force = iUsePreLoad ? iPreLoad : iAxialLoad;
  const double ratio = force / (iArea * iStrength);
  if (!Finite(force, iArea, iStrength, ratio)) {
    Append(ioMessage, kAxialRatioFailure);
    return E_FAIL;
  }
  oRatio = ratio;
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
  const double ratio = (iBendingLoad * iDiameter) / ((iStrength + iStrength) * inertia);
  if (!Finite(iBendingLoad, iDiameter, iStrength, ratio)) {
    Append(ioMessage, kBendingRatioFailure);
    return E_FAIL;
  }
  oRatio = ratio;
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
  const double ratio = iShearLoad / ((iArea * 0.5) * iStrength);
  if (!Finite(iShearLoad, iArea, iStrength, ratio)) {
    Append(ioMessage, kShearRatioFailure);
    return E_FAIL;
  }
  oRatio = ratio;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Cubic solver
// ---------------------------------------------------------------------------------------------

int KELFeaConnectionCheckerServices::ThirdOrdEqRoots(double a, double b, double c, double d,
                                                     double* oRoots) {
  if (oRoots == nullptr)
    return 0;
  CubicSolution solution(a, b, c, d, SoundTolerance().GetSolverTolerance());
  while (solution.Iterating())
    solution.Iterate();
  return solution.Roots(oRoots);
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
  // A required factor of NaN or an infinity is no requirement to judge by: -inf would pass
  // anything.
  if (!std::isfinite(ipData->saftyFactor)) {
    Append(ioMessage, kRequiredNotFinite);
    return E_FAIL;
  }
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
