// What kelfea check writes beside the report blocks: the CSV rows, the interaction diagram of a
// connection and the HTML page of a whole file.
#pragma once

#include <string>
#include <vector>

#include "ConnectionStrengthData.h"

namespace kelfea_check {

// Shortest text that reads back as the same double, independent of the locale; without an
// exponent in the range where numbers of a model usually lie.
std::string Number(double iValue);
// For people: a fixed number of decimals.
std::string Fixed(double iValue, int iDecimals);

struct Ratio {
  bool known = false;
  double value = 0.0;
};

// A connection as read, with what the checker made of it.
struct Evaluation {
  size_t index = 0;  // position in the file, from 1
  ConnectionStrengthData data;
  Ratio area;  // the effective tensile area
  Ratio axial, preload, bending, shear;
  bool computed = false;  // the factor of safety came through
  double factor = 0.0;
  unsigned char failed = 1;
};

// The check's result for the data, with the load ratios and the effective area on which the
// checker works.
Evaluation Evaluate(size_t iIndex, const ConnectionStrengthData& iData, bool iComputed,
                    unsigned char iFailed, double iFactor);

// "pass", "fail" or "error" (the factor could not be computed).
const char* Verdict(const Evaluation& iEvaluation);

std::string CsvHeader();
std::string CsvRow(const Evaluation& iEvaluation);

// The SVG file of a connection's interaction diagram.
std::string PlotSvg(const Evaluation& iEvaluation);
// A file name that stays inside the plot folder whatever the connection is called.
std::string PlotFileName(size_t iIndex, size_t iCount, const std::string& iName);

// The counts that the summary and the page give.
struct Tally {
  size_t read = 0;
  size_t checked = 0;
  size_t reaching = 0;
  std::vector<Evaluation> notReaching;  // in file order
  std::vector<Evaluation> unchecked;
};

// "8 connections read, 8 checked: 6 reach their required factor, 2 do not".
std::string Counts(const Tally& iTally);
// The summary's lines, for standard error.
std::string SummaryText(const Tally& iTally);

// The self-contained HTML page of the connections of iSource, failing ones first.
std::string HtmlPage(const std::string& iSource, const Tally& iTally,
                     std::vector<Evaluation> iConnections);

}  // namespace kelfea_check
