// VTK XML unstructured grids (.vtu) as the tool writes them: arrays of numbers only, as text or
// as base64 blocks in the appended section. String arrays are left out on purpose: some readers
// of the format refuse them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct KELFeaVtkArray {
  std::string name;
  const char* type = "Int32";  // "Float64", "Int64", "Int32" or "UInt8"
  int components = 1;
  std::vector<double> values;  // integers are exact in a double far beyond any mesh size
};

// Writes the arrays of a piece as they come and, for binary ones, collects their blocks, each its
// byte count (UInt64) followed by the values, little-endian.
class KELFeaVtkArrayWriter {
 public:
  KELFeaVtkArrayWriter(std::ostream& ioOut, bool iAscii) : mOut(ioOut), mAscii(iAscii) {}
  void Write(const KELFeaVtkArray& iArray, const char* iIndent);
  // The appended section, if any array went there.
  void Finish();

 private:
  std::ostream& mOut;
  bool mAscii;
  std::string mAppended;
};

// The opening of a grid's file, up to and including its <Piece ...> element.
void KELFeaVtkBegin(std::ostream& ioOut, long long iPoints, long long iCells);
