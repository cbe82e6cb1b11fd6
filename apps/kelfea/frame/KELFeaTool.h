// The kelfea command-line tool: each subcommand lives in its own source file and registers
// itself here, with the arguments it takes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class KELFeaModel;

namespace CLI {
class App;
class Option;
}  // namespace CLI

// What runs a subcommand once its arguments are parsed; answers the exit status.
using KELFeaToolRun = std::function<int()>;

struct KELFeaToolCommand {
  const char* name;
  const char* usage;    // e.g. "show MODEL.json"
  const char* summary;  // one line for --help
  // Declares the subcommand's arguments on iCommand, bound to values that the returned runner
  // reads after the parse.
  KELFeaToolRun (*define)(CLI::App& iCommand);
};

// Registers a subcommand; used through a static KELFeaToolRegistration in each command file.
struct KELFeaToolRegistration {
  explicit KELFeaToolRegistration(const KELFeaToolCommand& command);
};

const std::vector<KELFeaToolCommand>& KELFeaToolCommands();

// Exit status for bad arguments, unreadable or malformed input files and outputs that cannot be
// written.
constexpr int kKelfeaExitBadInput = 2;

// ---------------------------------------------------------------------------------------------
// Arguments. Every value is a single one: given twice, empty, or looking like an option
// ("-o --and-back") it is refused, naming the option, so that a slip never turns into a file of
// a strange name or a silently dropped choice.
// ---------------------------------------------------------------------------------------------

// Put before an argument that came after "--", which ends the options: it is a value whatever it
// looks like. Taken off again by the check of the positional values.
inline constexpr char kKelfeaAfterOptions[] = "\x1f--";

// A required positional value; with iStandardInput, "-" is taken too (it reads standard input).
CLI::Option* KELFeaToolArgument(CLI::App& ioCommand, const std::string& iName, std::string& oValue,
                                const std::string& iHelp, bool iStandardInput = false);
// An option with one value, at most once.
CLI::Option* KELFeaToolOption(CLI::App& ioCommand, const std::string& iName, std::string& oValue,
                              const std::string& iHelp);
// A flag, at most once.
CLI::Option* KELFeaToolFlag(CLI::App& ioCommand, const std::string& iName, bool& oValue,
                            const std::string& iHelp);
// An option naming the one output of a command, where "-" means standard output (oValue is then
// "/dev/stdout"). Standard output then carries that output alone: what the run would print there
// (its report) goes to standard error. Meant for a command's one output: two options whose "-"
// both meant standard output would mix there.
CLI::Option* KELFeaToolOutputOption(CLI::App& ioCommand, const std::string& iName,
                                    std::string& oValue, const std::string& iHelp);
// Whether an option of the parsed arguments took standard output ("-").
bool KELFeaToolStandardOutputTaken();

// ---------------------------------------------------------------------------------------------
// The tool's manual pages and shell completions, made from the definitions above so that they
// say what the parser takes
// ---------------------------------------------------------------------------------------------

// The manual page (roff) of a subcommand, or of the tool itself for null.
std::string KELFeaToolManPage(const KELFeaToolCommand* iCommand);
// The completion script for "bash" or "zsh"; empty for another shell.
std::string KELFeaToolCompletion(const std::string& iShell);

// ---------------------------------------------------------------------------------------------
// Output files and standard output
// ---------------------------------------------------------------------------------------------

// The files one run reads and writes. Every output is checked before anything is loaded or
// written: a place that cannot take the output, an output that would replace a file the run
// reads, and two outputs into one file are refused, so that a run never stops halfway through
// its outputs for a reason it could have seen at the start. Outputs that exist and are no
// regular files (devices, FIFOs, a terminal) are written into and never replaced, so they clash
// with nothing.
class KELFeaToolPlaces {
 public:
  explicit KELFeaToolPlaces(const char* iCommand);
  ~KELFeaToolPlaces();
  KELFeaToolPlaces(const KELFeaToolPlaces&) = delete;
  KELFeaToolPlaces& operator=(const KELFeaToolPlaces&) = delete;

  // A file the run reads, as the user knows it ("the model", "the connections file"); the
  // output of the option iReplacedBy, if any, may replace it.
  void Read(const std::string& iPath, const std::string& iWhat,
            const std::string& iReplacedBy = "");
  // The model file; the output of the option iReplacedBy, if any, may replace it (a command
  // that saves the model it changed). Every other output is refused there: a report written over
  // the model would lose it. The geometry files its parts name are known once it is loaded:
  // ReadGeometry (KELFeaToolLoadModel with the places does it).
  void ReadModel(const std::string& iPath, const std::string& iReplacedBy = "");
  // The geometry files the loaded model's parts were read from, which no output may replace.
  // False, after saying why on stderr, when an output given before lands on one.
  bool ReadGeometry(const KELFeaModel& iModel);

  // An output file of the option; nothing for an empty path (the option was not given). False,
  // after saying why on stderr, when it is refused.
  bool Write(const std::string& iOption, const std::string& iPath);
  // A folder that the option writes files into, created when missing. False, after saying why,
  // when it is no folder or cannot be made or written.
  bool WriteInto(const std::string& iOption, const std::string& iFolder);

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// Flushes standard output; false when anything written to it so far was lost. The first reason
// is kept for the end of the run, when the tool says so and exits 1.
bool KELFeaToolFlushOutput();
// Why standard output lost what was written to it (after a last flush); empty when it did not.
std::string KELFeaToolOutputLost();
