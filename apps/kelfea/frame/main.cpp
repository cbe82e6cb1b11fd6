#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "KELFeaFileOutput.h"
#include "KELFeaTool.h"

namespace {
std::vector<KELFeaToolCommand>& Registry() {
  static std::vector<KELFeaToolCommand> commands;
  return commands;
}

void PrintHelp(std::FILE* out) {
  std::fprintf(out,
               "usage: kelfea COMMAND [ARGS...]\n"
               "       kelfea COMMAND --help\n"
               "       kelfea help [COMMAND]\n"
               "       kelfea --help | --version\n\ncommands:\n");
  // A usage too long for the column puts its summary under it.
  const int column = 44;
  for (const KELFeaToolCommand& c : Registry()) {
    if (std::strlen(c.usage) <= static_cast<size_t>(column))
      std::fprintf(out, "  kelfea %-*s %s\n", column, c.usage, c.summary);
    else
      std::fprintf(out, "  kelfea %s\n  %-*s %s\n", c.usage, column + 7, "", c.summary);
  }
}

// A subcommand's help starts with its usage line as the command list shows it.
class UsageFormatter : public CLI::Formatter {
 public:
  explicit UsageFormatter(std::string iUsage) : usage_(std::move(iUsage)) {}
  std::string make_usage(const CLI::App*, std::string) const override {
    return "usage: kelfea " + usage_ + "\n";
  }

 private:
  std::string usage_;
};

// The parser's complaint in a user's words, naming the option.
std::string Complaint(const CLI::ParseError& iError) {
  const std::string what = iError.what();
  std::smatch m;
  static const std::regex kMissing("^(.*): [0-9]+ required .* missing$");
  static const std::regex kRepeated("^(.*): At Most 1 required but received ([0-9]+)$");
  if (std::regex_match(what, m, kMissing))
    return m[1].str() + " needs a value";
  if (std::regex_match(what, m, kRepeated))
    return m[1].str() + " is given " + m[2].str() + " times; give it once";
  return what;
}

// What is left over after the parse: an option no subcommand knows, or one value too many (after
// "--" every argument is a value).
std::string Extra(const std::string& iArgument) {
  const std::string_view mark = kKelfeaAfterOptions;
  if (iArgument.compare(0, mark.size(), mark) == 0)
    return "unexpected argument '" + iArgument.substr(mark.size()) + "'";
  if (iArgument.size() > 1 && iArgument[0] == '-')
    return "unknown option " + iArgument;
  return "unexpected argument '" + iArgument + "'";
}

// The parser's left-overs but for the "--" that ended the options, which it keeps among them.
std::vector<std::string> Remaining(const CLI::App& iApp, bool iEnded) {
  std::vector<std::string> remaining = iApp.remaining();
  if (iEnded) {
    const auto mark = std::find(remaining.begin(), remaining.end(), "--");
    if (mark != remaining.end())
      remaining.erase(mark);
  }
  return remaining;
}

// Whether iArgument is an option that takes the next argument as its value ("-o", "--json", not
// "-oX" or "--json=X").
bool TakesTheNext(const CLI::App& iApp, const std::string& iArgument) {
  if (iArgument.size() < 2 || iArgument[0] != '-' || iArgument.find('=') != std::string::npos ||
      (iArgument[1] != '-' && iArgument.size() != 2))
    return false;
  const CLI::Option* option = iApp.get_option_no_throw(iArgument);
  return option != nullptr && option->get_expected_min() > 0;
}

// The subcommand's arguments for the parser (reversed, as it takes them). "--" ends the options:
// what follows is a value even when it begins with "-" ("kelfea show -- -odd.json"). Those
// values carry a mark, which the check of the positional arguments takes off, so that it tells
// them from a value that an option took from the next option ("-o --and-back"). A "--" right
// after an option that lacks its value is that option's value, refused as such ("-o --").
std::vector<std::string> ParserArguments(const CLI::App& iApp, int argc, char** argv,
                                         bool& oEnded) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto mark = std::find(args.begin(), args.end(), "--");
  oEnded = mark != args.end() && !(mark != args.begin() && TakesTheNext(iApp, *(mark - 1)));
  if (oEnded) {
    for (auto it = mark + 1; it != args.end(); ++it) {
      if (!it->empty() && (*it)[0] == '-')
        it->insert(0, kKelfeaAfterOptions);
    }
  }
  std::reverse(args.begin(), args.end());
  return args;
}

int BadArguments(const KELFeaToolCommand& iCommand, const std::string& iWhy) {
  std::fprintf(stderr, "kelfea %s: %s\nusage: kelfea %s\n", iCommand.name, iWhy.c_str(),
               iCommand.usage);
  return kKelfeaExitBadInput;
}

// Every run ends here: what was written to standard output and lost makes it fail.
int Finish(const char* iCommand, int iStatus) {
  const std::string lost = KELFeaToolOutputLost();
  if (lost.empty())
    return iStatus;
  std::fprintf(stderr, "kelfea%s%s: cannot write to standard output: %s\n", *iCommand ? " " : "",
               iCommand, lost.c_str());
  return iStatus == 0 ? 1 : iStatus;
}

int RunCommand(const KELFeaToolCommand& iCommand, int argc, char** argv) {
  CLI::App app(iCommand.summary, std::string("kelfea ") + iCommand.name);
  app.formatter(std::make_shared<UsageFormatter>(iCommand.usage));
  // Left-overs are reported by the tool, in its words.
  app.allow_extras();
  const KELFeaToolRun run = iCommand.define(app);
  // Help wins over every mistake beside it: whoever asks for it is finding out how to put them
  // right.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(app.help().c_str(), stdout);
      return Finish(iCommand.name, 0);
    }
  }
  bool ended = false;
  try {
    // argv[0] is the subcommand's name, in the place of the program's.
    app.parse(ParserArguments(app, argc, argv, ended));
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return Finish(iCommand.name, 0);
  } catch (const CLI::ParseError& e) {
    // An unknown option leaves a value unclaimed; the option is the one to name.
    if (const std::vector<std::string> left = Remaining(app, ended); !left.empty())
      return BadArguments(iCommand, Extra(left.front()));
    return BadArguments(iCommand, Complaint(e));
  }
  if (const std::vector<std::string> left = Remaining(app, ended); !left.empty())
    return BadArguments(iCommand, Extra(left.front()));
  // An output written to standard output is all it carries: whatever the command prints there
  // (its report, the lines before a failure) goes to standard error instead, so that a pipe
  // reading the output never meets it. The C library lets a program set the stream.
  if (KELFeaToolStandardOutputTaken()) {
    std::fflush(stdout);
    stdout = stderr;
  }
  int status = kKelfeaExitBadInput;
  try {
    status = run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelfea %s: %s\n", iCommand.name, e.what());
  }
  return Finish(iCommand.name, status);
}
}  // namespace

KELFeaToolRegistration::KELFeaToolRegistration(const KELFeaToolCommand& command) {
  Registry().push_back(command);
}

const std::vector<KELFeaToolCommand>& KELFeaToolCommands() {
  return Registry();
}

namespace {
// For tests only: KELFEA_TEST_HOLD_OUTPUT names a FIFO. Once the first output's temporary file
// exists, the tool writes its name and a newline into the FIFO and waits there for a signal, so
// that a test can send one while an output is half done, without guessing at times.
const char* gHoldFifo = nullptr;

void HoldAtTemporary(KELFeaOutputMoment iMoment, const char* iFile) {
  if (iMoment != KELFeaOutputMoment::TemporaryCreated)
    return;
  const int fd = ::open(gHoldFifo, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    const std::string line = std::string(iFile) + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
  }
  for (;;)
    ::pause();
}

// What the surroundings may do to a run. A file size limit makes writes fail with "File too
// large", which the tool reports like a full disk, instead of ending it with the signal and the
// temporary file left behind; an interrupt, a termination or a hang-up removes the temporary
// files before the tool ends with that signal.
void SetUpSurroundings() {
  std::signal(SIGXFSZ, SIG_IGN);
  KELFeaRemoveTemporariesOnSignals();
  if (const char* fifo = std::getenv("KELFEA_TEST_HOLD_OUTPUT"); fifo != nullptr && *fifo) {
    gHoldFifo = fifo;
    KELFeaSetOutputHook(HoldAtTemporary);
  }
}
}  // namespace

namespace {
const KELFeaToolCommand* Find(const std::string& iName) {
  for (const KELFeaToolCommand& c : Registry()) {
    if (iName == c.name)
      return &c;
  }
  return nullptr;
}

int UnknownCommand(const char* iAsked, const std::string& iName) {
  std::fprintf(stderr, "kelfea%s%s: unknown command '%s' (see kelfea --help)\n", *iAsked ? " " : "",
               iAsked, iName.c_str());
  return kKelfeaExitBadInput;
}

// A word of the tool's own (help, --version, ...) given more arguments than it takes.
int TooMany(const char* iWord, const char* iUsage, const char* iExtra) {
  std::fprintf(stderr, "kelfea %s: unexpected argument '%s'\nusage: kelfea %s\n", iWord, iExtra,
               iUsage);
  return kKelfeaExitBadInput;
}

// The manual pages and completions into iFolder, as the build installs them: man1/kelfea.1 and
// man1/kelfea-COMMAND.1, bash/kelfea, zsh/_kelfea.
int WriteManual(const std::string& iFolder) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"man1/kelfea.1", KELFeaToolManPage(nullptr)},
      {"bash/kelfea", KELFeaToolCompletion("bash")},
      {"zsh/_kelfea", KELFeaToolCompletion("zsh")}};
  for (const KELFeaToolCommand& c : Registry())
    files.emplace_back(std::string("man1/kelfea-") + c.name + ".1", KELFeaToolManPage(&c));
  for (const auto& [name, text] : files) {
    const std::filesystem::path path = std::filesystem::path(iFolder) / name;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::string failure;
    if (ec || !KELFeaWriteFile(path.string(), text, &failure)) {
      std::fprintf(
          stderr, "kelfea --write-manual: %s\n",
          ec ? (path.parent_path().string() + ": " + ec.message()).c_str() : failure.c_str());
      return kKelfeaExitBadInput;
    }
  }
  return 0;
}

// The words of the tool's own, before any subcommand: help, the version, and (for the build,
// not listed in the help) the manual pages and completions.
int RunToolWord(int argc, char** argv) {
  const std::string first = argv[1];
  const char* const extra = argc > 2 ? argv[2] : nullptr;
  if (first == "--version") {
    if (extra != nullptr)
      return TooMany("--version", "--version", extra);
    std::printf("kelfea %s\n", KELFEA_VERSION);
    return Finish("", 0);
  }
  if (first == "help") {
    if (extra == nullptr || std::strcmp(extra, "--help") == 0 || std::strcmp(extra, "-h") == 0) {
      PrintHelp(stdout);
      return Finish("", 0);
    }
    if (argc > 3)
      return TooMany("help", "help [COMMAND]", argv[3]);
    const KELFeaToolCommand* command = Find(extra);
    if (command == nullptr)
      return UnknownCommand("help", extra);
    char help[] = "--help";
    char* args[] = {argv[2], help, nullptr};
    return RunCommand(*command, 2, args);
  }
  if (first == "--man") {
    if (argc > 3)
      return TooMany("--man", "--man [COMMAND]", argv[3]);
    const KELFeaToolCommand* command = extra != nullptr ? Find(extra) : nullptr;
    if (extra != nullptr && command == nullptr)
      return UnknownCommand("--man", extra);
    std::fputs(KELFeaToolManPage(command).c_str(), stdout);
    return Finish("", 0);
  }
  if (first == "--completion") {
    const std::string script = KELFeaToolCompletion(extra != nullptr ? extra : "");
    if (script.empty() || argc > 3) {
      std::fprintf(stderr, "kelfea --completion: give the shell, bash or zsh\n");
      return kKelfeaExitBadInput;
    }
    std::fputs(script.c_str(), stdout);
    return Finish("", 0);
  }
  if (first == "--write-manual") {
    if (extra == nullptr || argc > 3) {
      std::fprintf(stderr, "usage: kelfea --write-manual FOLDER\n");
      return kKelfeaExitBadInput;
    }
    return WriteManual(extra);
  }
  return -1;
}
}  // namespace

int main(int argc, char** argv) {
  SetUpSurroundings();
  if (argc < 2) {
    PrintHelp(stderr);
    return kKelfeaExitBadInput;
  }
  const std::string first = argv[1];
  // Help wins over whatever follows it, as it does in a subcommand.
  if (first == "--help" || first == "-h") {
    PrintHelp(stdout);
    return Finish("", 0);
  }
  if (const int status = RunToolWord(argc, argv); status >= 0)
    return status;
  if (const KELFeaToolCommand* command = Find(first))
    return RunCommand(*command, argc - 1, argv + 1);
  return UnknownCommand("", first);
}
