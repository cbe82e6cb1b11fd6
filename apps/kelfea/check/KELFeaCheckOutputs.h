// What kelfea check writes beside the report blocks: the checker's messages as the tool shows
// them, the warnings about the input (KELFeaCheckInputs.cpp), the CSV rows, the interaction
// diagram of a connection and the HTML page of a whole file; and the loop that checks the
// connections, on one thread or several.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ConnectionStrengthData.h"
#include "KELMpeXMLParser.h"
#include "ZUMIDOMNode.h"
#include "ZUMString.h"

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

// ---------------------------------------------------------------------------------------------
// Warnings about the input
// ---------------------------------------------------------------------------------------------

// The warnings about the input of one connection, each a text without its line's end: its
// attributes that are missing (of those its kind needs) and so take their default, whose text is
// no number (or flag), that are not finite, whose value is far outside what the SI units of a
// connections file allow (a strength in MPa, a diameter in mm), in the order of the fields, then
// the attributes that name no field, in the element's order, each with the field it resembles.
// All of them come from one walk of iElement's attributes as the reader parsed them; iData is the
// record InitializeFromXML read from iElement.
std::vector<std::string> InputWarnings(const ZUMIDOMNode_var& iElement,
                                       const ConnectionStrengthData& iData);

// The field name that iName resembles (letter case aside, a few letters apart, or part of it),
// or null.
const char* ResemblingField(const std::string& iName);

// The warning lines of a connection for standard error: "kelfea check: #7 NAME: TEXT".
std::string WarningLines(size_t iIndex, const std::string& iName,
                         const std::vector<std::string>& iWarnings);

// A connection as read, with what the checker made of it.
struct Evaluation {
  size_t index = 0;  // position in the file, from 1
  ConnectionStrengthData data;
  Ratio area;  // the effective tensile area
  Ratio axial, preload, bending, shear;
  bool computed = false;  // the factor of safety came through
  double factor = 0.0;
  unsigned char failed = 1;
  std::vector<std::string> warnings;  // about its input (InputWarnings)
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
  size_t warnings = 0;  // about the input
  size_t warned = 0;    // connections with a warning
};

// "8 connections read, 8 checked: 6 reach their required factor, 2 do not".
std::string Counts(const Tally& iTally);
// "3 warnings about the input, on 2 connections".
std::string WarningCounts(const Tally& iTally);
// The summary's lines, for standard error.
std::string SummaryText(const Tally& iTally);

// The self-contained HTML page of the connections of iSource, failing ones first.
std::string HtmlPage(const std::string& iSource, const Tally& iTally,
                     std::vector<Evaluation> iConnections);

// The checker's messages (the text of its message sink) as the tool shows them: every line that
// reports what could not be done, and the residual diagnostics of the check
// ("...CheckFailureForFOS: Root1 is valid !" and "...: Root3 is valid !"), a few per connection,
// only with iVerbose. The lines go to iStream as they stand. False when the stream takes less or
// reports an error.
bool PrintMessages(const ZUMString& iMessages, std::FILE* iStream, bool iVerbose);

// ---------------------------------------------------------------------------------------------
// Checking the connections
// ---------------------------------------------------------------------------------------------

// A connection once checked: what the run does with it after its block and messages.
struct CheckedConnection {
  size_t index = 0;      // position in the file, from 1
  bool checked = false;  // the factor of safety came through
  unsigned char failed = 1;
  double factor = 0.0;
  bool reported = false;  // its whole block reached the report stream, which shows no error
  // What the run's own work on the connection left (CheckWork::afterCheck).
  std::optional<Evaluation> evaluation;
  std::string csvRow;
  std::optional<std::string> failure;  // why an output of the connection failed
  std::vector<std::string> warnings;   // about its input, shown after its block
};

// What a run does with each connection beyond its block and messages.
struct CheckWork {
  // On the thread that checked the connection, right after it: work that needs the record and
  // writes nothing to the two streams (an evaluation, a CSV row, a plot file). May be empty.
  std::function<void(const ConnectionStrengthData&, CheckedConnection&)> afterCheck;
  // On the calling thread, in file order, right after the connection's block and messages have
  // been written: what must follow them in that order (counts, rows, messages). May be empty.
  std::function<void(CheckedConnection&)> inOrder;
  // Whether inOrder writes to any stream or file. When it does not, blocks that follow one
  // another with no messages in between may be handed to the report stream together, with the
  // effect of writing them one by one; when it does, every block is written on its own, in its
  // place among inOrder's writes.
  bool inOrderWrites = false;
  // The checker's routine diagnostics too (PrintMessages).
  bool verbose = false;
};

// The child elements of iRoot, in document order.
std::vector<ZUMIDOMNode_var> ConnectionElements(const ZUMIDOMNode_var& iRoot);

// Threads at most, whatever is asked for.
constexpr unsigned kMostCheckThreads = 64;

// The threads that KELFEA_THREADS asks for: 0 when it is not set or empty (the run chooses);
// false, with the reason in oWhy, when it is no whole number from 1 to kMostCheckThreads.
bool ThreadsFromEnvironment(unsigned& oThreads, std::string* oWhy = nullptr);

// How many threads check iCount connections. iRequested, when not 0, is taken as it is (no more
// than kMostCheckThreads, nor than there are pieces of work to share); otherwise a file too small
// to gain from threads gets one, a larger one up to the processors there are, at most 16.
unsigned CheckThreads(size_t iCount, unsigned iRequested);

// Every connection of iConnections through the checker, as kelfea check takes them: the record
// read from its element, its factor of safety, its block on iReport (with a factor of 0.0 when
// it could not be computed), its warnings (InputWarnings) and its messages through PrintMessages
// on iMessages,
// then iWork. With one thread that is one connection after the other. With more, the
// connections are checked side by side, each one's block and messages into memory, and written
// in file order by the calling thread, with the writes one thread makes or, for blocks with
// nothing between them, writes with the same effect on the stream (CheckWork::inOrderWrites), so
// that both streams hand the same bytes to their files in the same order either way (so also to
// a file that takes both). The number of connections whose block did not reach iReport or whose
// factor could not be computed; when several blocks went in one write that failed, each counts.
size_t CheckConnections(const std::vector<ZUMIDOMNode_var>& iConnections, unsigned iThreads,
                        std::FILE* iReport, std::FILE* iMessages, const CheckWork& iWork = {});

// Counts a connection checked, in file order; one that was not checked or fails is listed with
// its evaluation, which it must have.
void Count(Tally& ioTally, const CheckedConnection& iConnection);

// Whether a connection is to be evaluated in any case: when it was not checked or fails.
inline bool NeedsEvaluation(const CheckedConnection& iConnection) {
  return !iConnection.checked || iConnection.failed != 0;
}

}  // namespace kelfea_check
