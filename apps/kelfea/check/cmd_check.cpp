// kelfea check FILE.xml [--csv FILE] [--plot DIR] [--html FILE] [--strict] [--verbose]: the pin and
// bolt connection checker on every child element of a connections file, its report blocks on
// standard output, the checker's messages and a summary on standard error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "ConnectionStrengthData.h"
#include "KELFeaCheckOutputs.h"
#include "KELFeaFileOutput.h"
#include "KELFeaTool.h"
#include "KELMpeXMLParser.h"

namespace {
using namespace kelfea_check;

// Exit status of --strict when a connection does not reach its required factor.
constexpr int kExitBelowRequired = 3;

struct Options {
  std::string input;
  std::string csv;
  std::string plotDir;
  std::string html;
  bool strict = false;
  bool verbose = false;
};

// The whole of standard input: "-" reads connections piped in.
bool ReadStandardInput(std::string& oText) {
  char chunk[1 << 16];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
    oText.append(chunk, got);
  return std::ferror(stdin) == 0;
}

// ---------------------------------------------------------------------------------------------
// The command
// ---------------------------------------------------------------------------------------------

int Check(const Options& options) {
  unsigned threads = 0;
  std::string why;
  if (!ThreadsFromEnvironment(threads, &why)) {
    std::fprintf(stderr, "kelfea check: %s\n", why.c_str());
    return kKelfeaExitBadInput;
  }
  const bool fromStdin = options.input == "-";
  const std::string shownName = fromStdin ? std::string("<stdin>") : options.input;

  // Every output place is known good before anything is read or written.
  KELFeaToolPlaces places("check");
  if (fromStdin)
    places.Read("/dev/stdin", "the file on standard input");
  else
    places.Read(options.input, "the connections file");
  if (!places.Write("--csv", options.csv) || !places.Write("--html", options.html) ||
      !places.WriteInto("--plot", options.plotDir))
    return kKelfeaExitBadInput;

  ZUMIDOMNode_var root;
  KELMpeXMLError error;
  HRESULT hr = E_FAIL;
  if (fromStdin) {
    std::string text;
    if (!ReadStandardInput(text)) {
      std::fprintf(stderr, "kelfea check: %s: cannot read standard input\n", shownName.c_str());
      return kKelfeaExitBadInput;
    }
    hr = KELMpeXMLParser::LoadBuffer(text.data(), text.size(), root, &error);
  } else {
    hr = KELMpeXMLParser::LoadFile(options.input.c_str(), root, &error);
  }
  if (FAILED(hr)) {
    if (error.line > 0) {
      std::fprintf(stderr, "kelfea check: %s:%d:%d: %s\n", shownName.c_str(), error.line,
                   error.column, error.message.CastToCharPtr());
    } else {
      std::fprintf(stderr, "kelfea check: %s: %s\n", shownName.c_str(),
                   error.message.CastToCharPtr());
    }
    return kKelfeaExitBadInput;
  }

  // The plots' names come from the connections; in a folder that exists already, each is
  // checked like any output, so that none of them replaces an input or the CSV file.
  const std::filesystem::path plotDir(options.plotDir);
  std::vector<std::filesystem::path> plots;
  const std::vector<ZUMIDOMNode_var> elements = ConnectionElements(root);
  Tally tally;
  if (!options.plotDir.empty()) {
    const size_t count = elements.size();
    plots.reserve(count);
    for (const ZUMIDOMNode_var& n : elements) {
      ConnectionStrengthData data;
      data.InitializeFromXML(n);
      plots.push_back(plotDir / PlotFileName(plots.size() + 1, count, data.connectName.str()));
    }
    struct stat st;
    if (::stat(plotDir.c_str(), &st) == 0) {
      for (const std::filesystem::path& plot : plots) {
        if (!places.Write("--plot", plot.string()))
          return kKelfeaExitBadInput;
      }
    }
  }

  // Nothing is replaced before the run's end: the CSV file goes to a file of its own beside its
  // place until it is complete.
  std::unique_ptr<KELFeaOutputFile> csv;
  std::string failure;
  if (!options.csv.empty()) {
    csv = std::make_unique<KELFeaOutputFile>(options.csv);
    if (!csv->Open(&failure)) {
      std::fprintf(stderr, "kelfea check: %s\n", failure.c_str());
      return kKelfeaExitBadInput;
    }
    csv->Write(CsvHeader());
  }
  std::unique_ptr<KELFeaOutputFile> html;
  if (!options.html.empty()) {
    html = std::make_unique<KELFeaOutputFile>(options.html);
    if (!html->Open(&failure)) {
      std::fprintf(stderr, "kelfea check: %s\n", failure.c_str());
      return kKelfeaExitBadInput;
    }
  }
  if (!options.plotDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(plotDir, ec);
    if (ec) {
      std::fprintf(stderr, "kelfea check: cannot make the folder %s: %s\n", options.plotDir.c_str(),
                   ec.message().c_str());
      return kKelfeaExitBadInput;
    }
  }

  // Reports of large models go to files and pipes in large pieces; the messages, many and short,
  // too. A terminal keeps its line by line output.
  if (isatty(fileno(stdout)) == 0)
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
  if (isatty(fileno(stderr)) == 0)
    std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);

  std::vector<Evaluation> connections;
  bool extraWritten = true;
  const bool evaluateAll = csv || !plots.empty() || html;
  CheckWork work;
  // The solver's routine lines are a few per connection: a large file would bury what matters.
  work.verbose = options.verbose;
  // The evaluation, its CSV row and its diagram are made where the connection is checked; what
  // goes into the outputs of the whole run and onto standard error, in file order.
  work.afterCheck = [&](const ConnectionStrengthData& iData, CheckedConnection& ioConnection) {
    if (!evaluateAll && !NeedsEvaluation(ioConnection))
      return;
    ioConnection.evaluation = Evaluate(ioConnection.index, iData, ioConnection.checked,
                                       ioConnection.failed, ioConnection.factor);
    ioConnection.evaluation->warnings = ioConnection.warnings;
    if (csv)
      ioConnection.csvRow = CsvRow(*ioConnection.evaluation);
    std::string why;
    if (!plots.empty() && !KELFeaWriteFile(plots[ioConnection.index - 1].string(),
                                           PlotSvg(*ioConnection.evaluation), &why))
      ioConnection.failure = std::move(why);
  };
  // The CSV file can be a stream of the process's own, and a diagram that cannot be written is
  // said on standard error.
  work.inOrderWrites = csv || !plots.empty();
  work.inOrder = [&](CheckedConnection& ioConnection) {
    Count(tally, ioConnection);
    if (csv && ioConnection.evaluation)
      csv->Write(ioConnection.csvRow);
    if (ioConnection.failure) {
      std::fprintf(stderr, "kelfea check: %s\n", ioConnection.failure->c_str());
      extraWritten = false;
    }
    if (html && ioConnection.evaluation)
      connections.push_back(std::move(*ioConnection.evaluation));
  };
  const int status =
      CheckConnections(elements, CheckThreads(elements.size(), threads), stdout, stderr, work) != 0
          ? 1
          : 0;

  if (csv && !csv->Commit(&failure)) {
    std::fprintf(stderr, "kelfea check: %s\n", failure.c_str());
    extraWritten = false;
  }
  if (html) {
    html->Write(HtmlPage(shownName, tally, std::move(connections)));
    if (!html->Commit(&failure)) {
      std::fprintf(stderr, "kelfea check: %s\n", failure.c_str());
      extraWritten = false;
    }
  }
  // The summary comes after every message; the report is complete on standard output first.
  KELFeaToolFlushOutput();
  const std::string summary = SummaryText(tally);
  std::fwrite(summary.data(), 1, summary.size(), stderr);
  std::fflush(stderr);
  if (!extraWritten)
    return kKelfeaExitBadInput;
  if (!KELFeaToolOutputLost().empty())
    return 1;
  if (status == 0 && options.strict && (!tally.notReaching.empty() || tally.warnings != 0))
    return kExitBelowRequired;
  return status;
}

KELFeaToolRun Define(CLI::App& ioCommand) {
  auto options = std::make_shared<Options>();
  KELFeaToolArgument(ioCommand, "FILE.xml", options->input,
                     "the connections file; - reads it from standard input", true);
  KELFeaToolOption(ioCommand, "--csv", options->csv, "a CSV file with a row per connection");
  KELFeaToolOption(ioCommand, "--plot", options->plotDir,
                   "a folder for an interaction diagram per connection (made when missing)");
  KELFeaToolOption(ioCommand, "--html", options->html,
                   "a page with a sortable table of the connections and their diagrams");
  KELFeaToolFlag(ioCommand, "--strict", options->strict,
                 "exit 3 when a connection does not reach its required factor or a warning about "
                 "the input was given");
  KELFeaToolFlag(ioCommand, "--verbose", options->verbose,
                 "print the solver's routine messages too (\"... Root1 is valid !\")");
  ioCommand.footer(
      "A file of some thousands of connections is checked on several threads, one per processor "
      "up to 16;\nthe outputs are the same as on one. KELFEA_THREADS=N in the environment sets "
      "the number of\nthreads (1 to 64; 1 checks one connection after the other).");
  return [options] { return Check(*options); };
}

const KELFeaToolRegistration kCheck({"check",
                                     "check FILE.xml|- [--csv FILE] [--plot DIR] [--html FILE] "
                                     "[--strict] [--verbose]",
                                     "pin and bolt connection report, factor of safety per "
                                     "connection",
                                     &Define});
}  // namespace
