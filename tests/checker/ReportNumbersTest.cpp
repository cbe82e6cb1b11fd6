// The numbers of the report block are put together without the formatted print; they must be
// its bytes for every double, and a block of any size must come out whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CheckerTestSupport.h"
#include "KELFeaConnectionCheckerServices.h"

namespace {
using namespace checker_test;
using Checker = KELFeaConnectionCheckerServices;

class ReportNumbersTest : public CheckerTest {};

std::string Printf(const char* iFormat, const char* iLabel, double iValue) {
  const int n = std::snprintf(nullptr, 0, iFormat, iLabel, iValue);
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, iFormat, iLabel, iValue);
  return out;
}

// The block as the C formatted output writes it.
std::string PrintfBlock(const ConnectionStrengthData& d, double iFactor) {
  std::string out = "Connection Name     :  " + d.connectName.str() + "     \n";
  auto flag = [&](const char* iLabel, unsigned char iValue) {
    out += std::string(iLabel) + std::to_string(iValue) + "     \n";
  };
  auto number = [&](const char* iLabel, double iValue) {
    out += Printf("%s%8.6f  \n", iLabel, iValue);
  };
  flag("Is Pin              =  ", d.isPin);
  number("Axial Force         =  ", d.axialLoad);
  number("Shear Force         =  ", d.shearLoad);
  number("Bending Mom         =  ", d.bendingLoad);
  number("Pre Load            =  ", d.preLoad);
  number("Nominal Diameter    =  ", d.nominalDiameter);
  flag("Known Tensile Area  =  ", d.knownTensileArea);
  number("Tensile Area        =  ", d.tensileArea);
  number("Threads Per Length  =  ", d.threadCount);
  number("Pin Bolt Strength   =  ", d.pinboltStrength);
  number("Inputed FOS         =  ", d.saftyFactor);
  flag("Is Symmetry         =  ", d.isSymmetry);
  flag("Pass Or Fail        =  ", d.isFailed);
  number("Calculated FOS      =  ", iFactor);
  return out + "------------------------------------------------------------------------------\n\n";
}

double FromBits(uint64_t iBits) {
  double value = 0.0;
  std::memcpy(&value, &iBits, sizeof value);
  return value;
}

// Doubles of every kind the block can meet, many near the places where formatting changes.
std::vector<double> Values() {
  std::vector<double> values = {0.0,
                                -0.0,
                                INFINITY,
                                -INFINITY,
                                NAN,
                                -NAN,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max()};
  // Halfway between two sixth decimals, which is rounded to the even one: odd multiples of 2^-7
  // are the halves of millionths that a double holds exactly, with any whole part.
  for (int k = 1; k < 256; k += 2) {
    for (double whole : {0.0, 1.0, 999.0, 123456789.0, -4096.0})
      values.push_back(whole + std::ldexp(static_cast<double>(k), -7));
  }
  // Around 2^64 millionths, where the short way ends.
  double above = 18446744073709.551616;
  double below = above;
  for (int i = 0; i < 200; ++i) {
    values.insert(values.end(), {above, -above, below, -below});
    above = std::nextafter(above, INFINITY);
    below = std::nextafter(below, 0.0);
  }
  for (int e = -20; e <= 22; ++e) {
    const double p = std::pow(10.0, e);
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY), -p});
  }
  // 0.0000005 and its neighbours, around the smallest value that rounds up.
  for (double v = 4.9999e-7; v < 5.0001e-7; v += 1e-12)
    values.push_back(v);
  // Every bit pattern, and values of every magnitude.
  std::mt19937_64 random(42);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(FromBits(random()));
    const double mantissa = static_cast<double>(random() >> 11) / 9007199254740992.0 - 0.5;
    values.push_back(std::ldexp(mantissa, static_cast<int>(random() % 140) - 70));
  }
  return values;
}

std::string Written(const std::vector<ConnectionStrengthData>& iRecords,
                    const std::vector<double>& iFactors) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  for (size_t i = 0; i < iRecords.size(); ++i)
    EXPECT_EQ(Checker::DumpDummyData(&iRecords[i], iFactors[i], stream, nullptr), S_OK) << i;
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

TEST_F(ReportNumbersTest, EveryDoubleAsTheFormattedPrintWritesIt) {
  const std::vector<double> values = Values();
  std::vector<ConnectionStrengthData> records;
  std::vector<double> factors;
  std::string expected;
  for (size_t i = 0; i + 10 <= values.size(); i += 10) {
    ConnectionStrengthData d;
    d.Initialize("n", static_cast<unsigned char>(i % 256), values[i], values[i + 1], values[i + 2],
                 values[i + 3], values[i + 4], static_cast<unsigned char>(i % 7), values[i + 5],
                 values[i + 6], values[i + 7], values[i + 8], 1, 0);
    records.push_back(d);
    factors.push_back(values[i + 9]);
    expected += PrintfBlock(d, values[i + 9]);
  }
  const std::string written = Written(records, factors);
  ASSERT_EQ(written.size(), expected.size());
  // Where they differ, the first block that does.
  const size_t at =
      std::mismatch(written.begin(), written.end(), expected.begin()).first - written.begin();
  EXPECT_EQ(at, written.size()) << written.substr(at > 300 ? at - 300 : 0, 600) << "\n---\n"
                                << expected.substr(at > 300 ? at - 300 : 0, 600);
}

TEST_F(ReportNumbersTest, BlocksOfAnySizeComeOutWhole) {
  // Names from none to far more than a block's usual room, with the longest numbers after
  // them, so that the block grows while it is put together.
  std::vector<ConnectionStrengthData> records;
  std::vector<double> factors;
  std::string expected;
  const double huge = std::numeric_limits<double>::max();
  for (size_t length : {0, 1, 900, 1000, 1024, 1500, 2047, 2048, 2049, 3000, 9000}) {
    SCOPED_TRACE(length);
    const std::string name(length, static_cast<char>('a' + length % 26));
    ConnectionStrengthData d;
    d.Initialize(name.c_str(), 255, huge, -huge, huge, 1e300, -1e308, 255, huge, 1e200, -huge, NAN,
                 255, 255);
    records.push_back(d);
    factors.push_back(-huge);
    expected += PrintfBlock(d, -huge);
    ConnectionStrengthData small;
    small.Initialize(name.c_str(), 1, 1.5, 0.0, -0.0, 2.5e-7, 0.012, 0, 1e-4, 0.5, 6.4e8, 1.5, 0,
                     1);
    records.push_back(small);
    factors.push_back(1.806962);
    expected += PrintfBlock(small, 1.806962);
  }
  EXPECT_EQ(Written(records, factors), expected);
}

// Every end of the block against every end of the room it is put together in: a name of each
// length from none to past the first room, with numbers of the common form only, with the longest
// numbers last, and with long numbers followed by common lines.
TEST_F(ReportNumbersTest, BlocksEndingAtEveryPlaceOfTheirRoomComeOutWhole) {
  const double huge = std::numeric_limits<double>::max();
  struct Layout {
    const char* name;
    double values[10];  // the nine numbers of the record in block order, then the factor
  };
  const Layout layouts[] = {
      {"common", {1.5, -2.25, 0.0, 3.0e5, 0.012, 1e-4, 0.5, 6.4e8, 1.5, 1.806962}},
      {"long last", {1.5, -2.25, 0.0, 3.0e5, 0.012, 1e-4, 0.5, 6.4e8, 1.5, -huge}},
      {"long first", {huge, -1e300, 1e250, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}},
      {"long in the middle", {1.0, 2.0, 3.0, -1e200, huge, 4.0, 5.0, 6.0, 7.0, 8.0}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    std::vector<ConnectionStrengthData> records;
    std::vector<double> factors;
    std::string expected;
    const double* v = layout.values;
    for (size_t length = 0; length <= 2200; ++length) {
      const std::string name(length, static_cast<char>('a' + length % 26));
      ConnectionStrengthData d;
      d.Initialize(name.c_str(), 1, v[0], v[1], v[2], v[3], v[4], 0, v[5], v[6], v[7], v[8], 1, 0);
      records.push_back(d);
      factors.push_back(v[9]);
      expected += PrintfBlock(d, v[9]);
    }
    EXPECT_TRUE(Written(records, factors) == expected);
  }
}
}  // namespace
