// Fuzz entry over the XML reader and the connection checker. An input is a connections document;
// an input that starts with "#cubic\n" gives the cubic solver its four coefficients instead.
// Beyond what the sanitizers catch, the checker's own promises are checked and a broken one
// stops the run.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ConnectionStrengthData.h"
#include "KELFeaConnectionCheckerServices.h"
#include "KELMpeXMLParser.h"

namespace {
using Checker = KELFeaConnectionCheckerServices;

// Enough connections to reach every path; more only repeat them.
constexpr int kMaxConnections = 64;
constexpr char kCubicMark[] = "#cubic\n";

void Require(bool iHolds, const char* iWhat) {
  if (!iHolds) {
    std::fprintf(stderr, "broken promise: %s\n", iWhat);
    std::abort();
  }
}

std::FILE* Discard() {
  static std::FILE* stream = std::fopen("/dev/null", "w");
  return stream;
}

bool AllFinite(const double* iValues, int iCount) {
  for (int i = 0; i < iCount; ++i) {
    if (!std::isfinite(iValues[i]))
      return false;
  }
  return true;
}

void CheckCubic(double a, double b, double c, double d) {
  double roots[3] = {-7.25, -7.25, -7.25};
  const int count = Checker::ThirdOrdEqRoots(a, b, c, d, roots);
  Require(count >= 0 && count <= 3, "root count out of range");
  for (int i = count; i < 3; ++i)
    Require(roots[i] == -7.25, "slot beyond the count was written");
  if (AllFinite(roots, count)) {
    for (int i = 1; i < count; ++i)
      Require(roots[i - 1] <= roots[i], "roots not in ascending order");
  }
}

void CheckConnection(const ZUMIDOMNode_var& iNode, int iIndex) {
  ZUMString sink("stale text of an earlier connection\n");
  const int answer = Checker::OutputPinBoltCheckerData(iNode, Discard(), &sink);
  Require(answer == 0 || answer == 1, "answer is neither 0 nor 1");
  Require(std::strncmp(sink.CastToCharPtr(), "stale", 5) != 0, "sink was not cleared");

  ConnectionStrengthData data;
  Require(data.InitializeFromXML(iNode) == S_OK, "reading a connection failed");
  unsigned char computed = 7, failed = 7;
  double factor = -7.25;
  ZUMString checkSink;
  const HRESULT hr = Checker::CheckFailureForFOS(&data, computed, failed, factor, &checkSink);
  if (hr == S_OK) {
    Require(computed == 1 && (failed == 0 || failed == 1), "flags of a computed check");
  } else {
    Require(hr == E_FAIL && computed == 0 && failed == 1 && factor == -7.25,
            "flags or factor of a failed check");
  }
  // The report and the check agree on whether the factor could be computed, and say the same.
  Require((answer == 0) == (hr == S_OK), "report and check disagree");
  Require(sink == checkSink, "report and check sent different texts");

  if (iIndex < 4) {
    // One block: 17 lines, plus the line breaks inside the name.
    char* text = nullptr;
    size_t size = 0;
    std::FILE* memory = open_memstream(&text, &size);
    if (memory != nullptr) {
      Require(Checker::DumpDummyData(&data, factor, memory, nullptr) == S_OK, "block not written");
      std::fclose(memory);
      size_t lines = 0;
      for (size_t i = 0; i < size; ++i)
        lines += text[i] == '\n' ? 1 : 0;
      size_t nameLines = 0;
      for (const char* p = data.connectName.CastToCharPtr(); *p != '\0'; ++p)
        nameLines += *p == '\n' ? 1 : 0;
      Require(lines == 17 + nameLines, "block is not 17 lines");
      std::free(text);
    }
  }
  CheckCubic(data.axialLoad, data.shearLoad, data.bendingLoad, data.preLoad);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  const size_t mark = sizeof kCubicMark - 1;
  if (iSize >= mark + 4 * sizeof(double) && std::memcmp(iData, kCubicMark, mark) == 0) {
    double c[4];
    std::memcpy(c, iData + mark, sizeof c);
    CheckCubic(c[0], c[1], c[2], c[3]);
    return 0;
  }

  ZUMIDOMNode_var root;
  KELMpeXMLError error;
  const HRESULT hr = KELMpeXMLParser::LoadBuffer(iData, iSize, root, &error);
  if (FAILED(hr)) {
    Require(!root, "a failed load handed out a node");
    Require(error.line >= 1 && error.column >= 1, "a parse error without a position");
    return 0;
  }
  Require(!!root, "a successful load without a root");
  int index = 0;
  for (ZUMIDOMNode_var node = root.GetFirstChildElement(); !!node && index < kMaxConnections;
       node = node.GetNextSiblingElement(), ++index)
    CheckConnection(node, index);
  // The root itself, as a connection, and an empty handle.
  CheckConnection(root, kMaxConnections);
  ZUMString sink("x");
  Require(
      Checker::OutputPinBoltCheckerData(ZUMIDOMNode_var(), Discard(), &sink) == 1 && sink.IsEmpty(),
      "an empty handle");
  return 0;
}
