// What the installed tool brings beside its commands: help by command name, the manual pages and
// shell completions made from the argument definitions, and "-o -" for standard output.
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ToolTestSupport.h"

namespace {
using namespace tool_test;

// A saved model's references to geometry files as absolute names: a model written into a stream
// names them so (no folder to be relative to), one written into iFolder may name them from there.
std::string AbsoluteGeometry(const std::string& iText, const fs::path& iFolder) {
  const std::regex reference("\"geometry\": \"([^\"]+)\"");
  std::string out;
  auto last = iText.cbegin();
  for (auto it = std::sregex_iterator(iText.begin(), iText.end(), reference);
       it != std::sregex_iterator(); ++it) {
    const fs::path name((*it)[1].str());
    const fs::path absolute = name.is_absolute() ? name : fs::weakly_canonical(iFolder / name);
    out.append(last, (*it)[0].first);
    out += "\"geometry\": \"" + absolute.string() + "\"";
    last = (*it)[0].second;
  }
  out.append(last, iText.cend());
  return out;
}

class ToolManualTest : public ToolTest {
 protected:
  // The options and positional values that "kelfea COMMAND --help" lists.
  std::set<std::string> HelpedNames(const std::string& iCommand) const {
    const KELFeaToolResult r = Run({iCommand, "--help"});
    EXPECT_EQ(r.status, 0);
    std::set<std::string> names;
    static const std::regex kLine("^  (\\S+)");
    static const std::regex kOption("(^|,)(--?[A-Za-z][A-Za-z-]*)");
    size_t start = 0;
    for (size_t end = r.out.find('\n'); end != std::string::npos;
         start = end + 1, end = r.out.find('\n', start)) {
      const std::string line = r.out.substr(start, end - start);
      std::smatch m;
      if (!std::regex_search(line, m, kLine))
        continue;
      const std::string first = m[1].str();
      if (first[0] != '-') {
        names.insert(first);
        continue;
      }
      for (std::sregex_iterator it(first.begin(), first.end(), kOption), stop; it != stop; ++it)
        names.insert((*it)[2].str());
    }
    return names;
  }

  // Runs a bash script; its standard output.
  std::string Bash(const std::string& iScript) const {
    const std::string bash = FindOnPath({"bash"});
    EXPECT_FALSE(bash.empty()) << "no bash";
    const fs::path out = dir_ / "bash-out.txt", err = dir_ / "bash-err.txt";
    EXPECT_EQ(RunProgram({bash, "--norc", "-c", iScript}, out, err, 30), 0) << KELFeaReadFile(err);
    EXPECT_EQ(KELFeaReadFile(err), "");
    return KELFeaReadFile(out);
  }
};

// "kelfea help COMMAND" is "kelfea COMMAND --help"; "kelfea help" is "kelfea --help".
TEST_F(ToolManualTest, HelpByCommandNameIsThatCommandsHelp) {
  for (const auto& [command, usage] : kUsage) {
    SCOPED_TRACE(command);
    const KELFeaToolResult byName = Run({"help", command});
    const KELFeaToolResult byOption = Run({command, "--help"});
    EXPECT_EQ(byName.status, 0);
    EXPECT_EQ(byName.err, "");
    EXPECT_EQ(byName.out, byOption.out);
    EXPECT_NE(byName.out.find(usage), std::string::npos);
  }
  const KELFeaToolResult all = Run({"help"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, Run({"--help"}).out);
  EXPECT_EQ(Run({"help", "--help"}).out, all.out);
  EXPECT_NE(all.out.find("kelfea help [COMMAND]\n"), std::string::npos);
}

// The words of the tool's own take the arguments they name and no more: exit 2, in words,
// nothing on standard output.
TEST_F(ToolManualTest, ToolWordsRefuseWhatTheyDoNotTake) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--version", "extra"},
       "kelfea --version: unexpected argument 'extra'\nusage: kelfea --version\n"},
      {{"help", "nosuch"}, "kelfea help: unknown command 'nosuch' (see kelfea --help)\n"},
      {{"help", "swap", "extra"},
       "kelfea help: unexpected argument 'extra'\nusage: kelfea help [COMMAND]\n"},
      {{"--man", "nosuch"}, "kelfea --man: unknown command 'nosuch' (see kelfea --help)\n"},
      {{"--man", "swap", "extra"},
       "kelfea --man: unexpected argument 'extra'\nusage: kelfea --man [COMMAND]\n"},
      {{"--completion", "fish"}, "kelfea --completion: give the shell, bash or zsh\n"},
      {{"--completion"}, "kelfea --completion: give the shell, bash or zsh\n"},
      {{"--write-manual"}, "usage: kelfea --write-manual FOLDER\n"},
      {{"--write-manual", "$DIR/file"}, "kelfea --write-manual: $DIR/file/man1: Not a directory\n"},
      {{"nosuch"}, "kelfea: unknown command 'nosuch' (see kelfea --help)\n"},
  };
  Write("file", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const KELFeaToolResult r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Expand(c.err));
  }
}

// Each command's page names every option and value its --help lists, the tool's page every
// command; the pages are well-formed roff (groff warns of nothing), and the build's pages, the
// ones installed, are what the tool makes.
TEST_F(ToolManualTest, ManPagesListEveryOptionAndAreTheBuildsPages) {
  const std::string groff = FindOnPath({"groff"});
  ASSERT_FALSE(groff.empty()) << "no groff (tools/bootstrap.sh installs groff-base)";
  const fs::path built = KELFeaToolPath().parent_path() / "manual" / "man1";
  auto roff = [](std::string iText) {
    for (size_t at = iText.find('-'); at != std::string::npos; at = iText.find('-', at + 2))
      iText.replace(at, 1, "\\-");
    return iText;
  };
  auto wellFormed = [&](const std::string& iName, const std::string& iPage) {
    const fs::path page = Write(iName, iPage);
    const fs::path out = dir_ / "groff-out.txt", err = dir_ / "groff-err.txt";
    EXPECT_EQ(RunProgram({groff, "-man", "-ww", "-z", page.string()}, out, err, 30), 0);
    EXPECT_EQ(KELFeaReadFile(err), "") << iName;
  };
  const KELFeaToolResult tool = Run({"--man"});
  EXPECT_EQ(tool.status, 0);
  EXPECT_EQ(tool.out, KELFeaReadFile(built / "kelfea.1"));
  wellFormed("kelfea.1", tool.out);
  for (const auto& [command, usage] : kUsage) {
    SCOPED_TRACE(command);
    const KELFeaToolResult r = Run({"--man", command});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, KELFeaReadFile(built / ("kelfea-" + command + ".1")));
    EXPECT_NE(r.out.find(".TH KELFEA-"), std::string::npos);
    EXPECT_NE(r.out.find(roff(usage.substr(std::string("usage: kelfea ").size()))),
              std::string::npos)
        << "the usage line";
    const std::set<std::string> names = HelpedNames(command);
    EXPECT_GE(names.size(), 3u) << "the help lists a value and -h, --help at least";
    for (const std::string& name : names) {
      const std::string shown = name[0] == '-' ? "\\fB" + roff(name) + "\\fR" : roff(name);
      EXPECT_NE(r.out.find(shown), std::string::npos) << name;
    }
    EXPECT_NE(tool.out.find("\\fBkelfea\\-" + roff(command) + "\\fR(1)"), std::string::npos);
    wellFormed("kelfea-" + command + ".1", r.out);
  }
}

// Bash completes the command, an option of it and the choices of an option; zsh reads its
// script.
TEST_F(ToolManualTest, CompletionsCompleteCommandsOptionsAndChoices) {
  const fs::path built = KELFeaToolPath().parent_path() / "manual";
  const KELFeaToolResult bash = Run({"--completion", "bash"});
  EXPECT_EQ(bash.status, 0);
  EXPECT_EQ(bash.out, KELFeaReadFile(built / "bash" / "kelfea"));
  const fs::path script = Write("kelfea.bash", bash.out);
  struct Case {
    std::string words;  // COMP_WORDS, the last one being completed
    std::string expected;
  };
  const Case cases[] = {
      {"kelfea sw", "swap\n"},
      {"kelfea --v", "--version\n"},
      {"kelfea swap m.json --j", "--json\n--journal\n"},
      {"kelfea swap m.json --to p", "perturbation\n"},
      {"kelfea contacts m.json --fix", "--fix-orientation\n"},
      {"kelfea import a.step --analysis ''", "bolted\n"},
      {"kelfea help s", "set-lcp\nshow\nsolve\nstep\nswap\n"},
      {"kelfea help swap ''", ""},
      {"kelfea nosuch -", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(Bash("cd '" + dir_.string() + "' && source '" + script.string() +
                   "' && COMP_WORDS=(" + c.words +
                   ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _kelfea && "
                   "{ ((${#COMPREPLY[@]} == 0)) || printf '%s\\n' \"${COMPREPLY[@]}\"; }"),
              c.expected);
  }
  EXPECT_EQ(Bash("source '" + script.string() + "' && complete -p kelfea"),
            "complete -o bashdefault -o filenames -F _kelfea kelfea\n");
  // A file name where the command takes a file.
  Write("model.json", "{}");
  EXPECT_EQ(Bash("cd '" + dir_.string() + "' && source '" + script.string() +
                 "' && COMP_WORDS=(kelfea swap m.json -o mod) && COMP_CWORD=4 && _kelfea && "
                 "printf '%s\\n' \"${COMPREPLY[@]}\""),
            "model.json\n");

  const KELFeaToolResult zsh = Run({"--completion", "zsh"});
  EXPECT_EQ(zsh.status, 0);
  EXPECT_EQ(zsh.out, KELFeaReadFile(built / "zsh" / "_kelfea"));
  EXPECT_EQ(zsh.out.rfind("#compdef kelfea\n", 0), 0u);
  const std::string zshell = FindOnPath({"zsh"});
  ASSERT_FALSE(zshell.empty()) << "no zsh (tools/bootstrap.sh installs it)";
  const fs::path out = dir_ / "zsh-out.txt", err = dir_ / "zsh-err.txt";
  EXPECT_EQ(RunProgram({zshell, "-n", Write("_kelfea", zsh.out).string()}, out, err, 30), 0);
  EXPECT_EQ(KELFeaReadFile(err), "");
  for (const auto& [command, usage] : kUsage)
    EXPECT_NE(zsh.out.find("    " + command + ")\n"), std::string::npos) << command;
}

// "-o -" writes the one output to standard output, byte for byte what "-o FILE" writes (but for
// the references to geometry files, which a stream gives by their absolute names), and the report
// that standard output carries otherwise goes to standard error.
TEST_F(ToolManualTest, DashOutputIsStandardOutputAndTheReportGoesToStandardError) {
  const fs::path perturbation = dir_ / "p.json";
  ASSERT_EQ(Run({"swap", "$EX", "--to", "perturbation", "-o", perturbation.string()}).status, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"swap", "$EX", "--to", "perturbation"},
      {"swap", "$EX", "--to", "perturbation", "--and-back"},
      {"contacts", "$EX"},
      {"set-lcp", perturbation.string(), "Service load", "off"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0] + " " + command.back());
    std::vector<std::string> toFile = command, toStdout = command;
    toFile.insert(toFile.end(), {"-o", "$DIR/out.json"});
    toStdout.insert(toStdout.end(), {"-o", "-"});
    const KELFeaToolResult file = Run(toFile);
    const KELFeaToolResult standard = Run(toStdout);
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(standard.status, 0);
    EXPECT_EQ(standard.out, AbsoluteGeometry(KELFeaReadFile(dir_ / "out.json"), dir_));
    EXPECT_FALSE(standard.out.empty());
    EXPECT_EQ(standard.err, file.err + file.out);
  }
}

// Standard output takes one output: a second one there is refused before anything is read, and
// a standard output that cannot take the output fails the run in words.
TEST_F(ToolManualTest, DashOutputRefusals) {
  const KELFeaToolResult twice =
      Run({"swap", "$EX", "--to", "perturbation", "-o", "-", "--json", "/dev/stdout"});
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.out, "");
  EXPECT_EQ(twice.err, "kelfea swap: cannot write /dev/stdout (--json): -o writes it too\n");

  const fs::path full = "/dev/full";
  KELFeaToolRunOptions options;
  options.stdoutPath = &full;
  const KELFeaToolResult lost = Run({"contacts", "$EX", "-o", "-"}, options);
  EXPECT_EQ(lost.status, 2);
  EXPECT_NE(lost.err.find("pairs found: 4\n"), std::string::npos) << lost.err;
  EXPECT_NE(lost.err.find("kelfea contacts: cannot write /dev/stdout: No space left on device\n"),
            std::string::npos)
      << lost.err;
  EXPECT_TRUE(Snapshot().empty());
}
}  // namespace
