// The tool's manual pages and shell completions, made from the argument definitions the tool
// parses with: an option added to a subcommand is in its page and its completion at the next
// build, with the help text it shows in --help.
#include <cstddef>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "KELFeaTool.h"

namespace {
// One option of a subcommand as a page and a completion show it.
struct ManOption {
  std::vector<std::string> names;    // "-o", "--json"; the one name of a positional value
  std::string value;                 // what the option takes, as the usage line writes it; empty
                                     // for a flag
  std::vector<std::string> choices;  // the values it accepts, when they are a fixed set
  std::string help;
  bool positional = false;
  bool required = false;
};

// The value's name after the option in the usage line ("[-o OUT.json]" gives "OUT.json"), or
// "VALUE" when the line does not show it.
std::string UsageValue(const std::string& iUsage, const std::string& iName) {
  for (size_t at = iUsage.find(iName); at != std::string::npos; at = iUsage.find(iName, at + 1)) {
    const bool starts = at == 0 || iUsage[at - 1] == ' ' || iUsage[at - 1] == '[';
    const size_t after = at + iName.size();
    if (!starts || after >= iUsage.size() || iUsage[after] != ' ')
      continue;
    const size_t end = iUsage.find_first_of(" ]", after + 1);
    const std::string value = iUsage.substr(after + 1, end - after - 1);
    if (!value.empty() && value[0] != '-' && value[0] != '[')
      return value;
  }
  return "VALUE";
}

// The fixed set of values in the type's description ("TEXT:{on,off}"), if any.
std::vector<std::string> Choices(const std::string& iType) {
  std::vector<std::string> choices;
  const size_t open = iType.find('{');
  const size_t close = iType.find('}', open);
  if (open == std::string::npos || close == std::string::npos)
    return choices;
  std::string item;
  for (size_t i = open + 1; i <= close; ++i) {
    if (iType[i] == ',' || i == close) {
      if (!item.empty())
        choices.push_back(item);
      item.clear();
    } else {
      item += iType[i];
    }
  }
  return choices;
}

// The subcommand's options as its parser holds them, in the order --help lists them: the
// positional values first, then help, then the others.
// With oFooter, also the text that --help shows after the options.
std::vector<ManOption> Options(const KELFeaToolCommand& iCommand, std::string* oFooter = nullptr) {
  CLI::App app(iCommand.summary, std::string("kelfea ") + iCommand.name);
  app.allow_extras();
  [[maybe_unused]] const KELFeaToolRun run = iCommand.define(app);
  if (oFooter != nullptr)
    *oFooter = app.get_footer();
  std::vector<ManOption> positionals, others;
  for (const CLI::Option* option : app.get_options()) {
    ManOption o;
    o.help = option->get_description();
    o.required = option->get_required();
    o.choices = Choices(option->get_type_name());
    if (!option->nonpositional()) {
      o.positional = true;
      o.names.push_back(option->get_name(true));
      positionals.push_back(o);
      continue;
    }
    for (const std::string& s : option->get_snames())
      o.names.push_back("-" + s);
    for (const std::string& l : option->get_lnames())
      o.names.push_back("--" + l);
    if (option->get_expected_min() > 0)
      o.value = UsageValue(iCommand.usage, o.names.back());
    others.push_back(o);
  }
  positionals.insert(positionals.end(), others.begin(), others.end());
  return positionals;
}

// ---------------------------------------------------------------------------------------------
// Manual pages
// ---------------------------------------------------------------------------------------------

// Text as roff shows it: a backslash is a character, a hyphen a minus (so that options copied
// from the page work), and a line never starts a request.
std::string Roff(const std::string& iText) {
  std::string out;
  for (char c : iText) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\''))
    out.insert(0, "\\&");
  return out;
}

std::string Header(const std::string& iPage, const std::string& iName, const char* iSummary) {
  std::string upper;
  for (char c : iPage)
    upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return ".TH " + upper +
         " 1 \"\" \"kelfea " KELFEA_VERSION "\" \"User Commands\"\n.nh\n.SH NAME\n" + Roff(iName) +
         " \\- " + Roff(iSummary) + "\n";
}

// The statuses every command shares; an option that adds one says so in its help.
const char* const kExitStatus =
    ".SH EXIT STATUS\n"
    ".TP\n0\nThe command did what was asked.\n"
    ".TP\n1\nIt ran, and what it found or met is a failure (a service's report, a failed "
    "search or check), or standard output lost what was written to it.\n"
    ".TP\n2\nBad arguments, an input that cannot be read or is malformed, or an output that "
    "cannot be written.\n"
    ".PP\nAn option that makes a command exit with another status says so above.\n";

// A help text, which starts in lower case, at the start of a sentence.
std::string Capitalised(std::string iText) {
  if (!iText.empty() && iText[0] >= 'a' && iText[0] <= 'z')
    iText[0] = static_cast<char>(iText[0] - 'a' + 'A');
  return iText;
}

std::string Sentence(const std::string& iText) {
  return Capitalised(iText) + ".";
}

std::string CommandPage(const KELFeaToolCommand& iCommand) {
  std::string page = Header(std::string("kelfea-") + iCommand.name,
                            std::string("kelfea-") + iCommand.name, iCommand.summary);
  std::string footer;
  const std::vector<ManOption> options = Options(iCommand, &footer);
  page += ".SH SYNOPSIS\n.B kelfea\n" + Roff(iCommand.usage) + "\n.SH DESCRIPTION\n" +
          Roff(Sentence(iCommand.summary)) + "\n";
  // The footer's lines are broken for a terminal; the page fills its own.
  for (char& c : footer) {
    if (c == '\n')
      c = ' ';
  }
  if (!footer.empty())
    page += ".PP\n" + Roff(footer) + "\n";
  bool anyPositional = false, anyOption = false;
  for (const ManOption& o : options) {
    if (o.positional && !anyPositional) {
      page += ".SH ARGUMENTS\n";
      anyPositional = true;
    }
    if (!o.positional && !anyOption) {
      page += ".SH OPTIONS\n";
      anyOption = true;
    }
    page += ".TP\n";
    if (o.positional) {
      page += ".I " + Roff(o.names.front()) + "\n";
    } else {
      std::string names;
      for (const std::string& n : o.names)
        names += (names.empty() ? "" : ", ") + ("\\fB" + Roff(n) + "\\fR");
      page += names + (o.value.empty() ? "" : " \\fI" + Roff(o.value) + "\\fR") + "\n";
    }
    page += Roff(o.help) + (o.required && !o.positional ? " (required)" : "") + "\n";
  }
  page += kExitStatus;
  page += ".SH SEE ALSO\n.BR kelfea (1)\n";
  return page;
}

std::string ToolPage() {
  std::string page = Header("kelfea", "kelfea",
                            "step swapping, contact set-up and connection checks for a simulation "
                            "model");
  page +=
      ".SH SYNOPSIS\n.B kelfea\n\\fICOMMAND\\fR [\\fIARGS\\fR...]\n.br\n.B kelfea\n"
      "\\fICOMMAND\\fR \\fB\\-\\-help\\fR\n.br\n.B kelfea help\n[\\fICOMMAND\\fR]\n.br\n"
      ".B kelfea\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n"
      ".SH DESCRIPTION\nRuns the services of the library on model files (JSON), STEP assemblies "
      "and connection files (XML). Each command has a page of its own, named in the list below.\n"
      ".SH COMMANDS\n";
  for (const KELFeaToolCommand& c : KELFeaToolCommands())
    page += ".TP\n.B kelfea " + Roff(c.usage) + "\n" + Roff(Capitalised(c.summary)) +
            "; see \\fBkelfea\\-" + Roff(c.name) + "\\fR(1).\n";
  page +=
      ".TP\n.B kelfea help \\fR[\\fICOMMAND\\fR]\nThe help of the command, as "
      "\\fBkelfea\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR shows it; without one, the list of "
      "commands.\n"
      ".SH OPTIONS\n.TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nThe list of commands.\n"
      ".TP\n\\fB\\-\\-version\\fR\nThe version of the tool.\n";
  page += kExitStatus;
  page += ".SH SEE ALSO\n";
  const std::vector<KELFeaToolCommand>& commands = KELFeaToolCommands();
  for (size_t i = 0; i < commands.size(); ++i)
    page += ".BR kelfea\\-" + Roff(commands[i].name) + " (1)" +
            (i + 1 < commands.size() ? "," : "") + "\n";
  return page;
}

// ---------------------------------------------------------------------------------------------
// Completions
// ---------------------------------------------------------------------------------------------

std::string Join(const std::vector<std::string>& iWords) {
  std::string out;
  for (const std::string& w : iWords)
    out += (out.empty() ? "" : " ") + w;
  return out;
}

std::string CommandNames() {
  std::vector<std::string> names;
  for (const KELFeaToolCommand& c : KELFeaToolCommands())
    names.push_back(c.name);
  names.push_back("help");
  return Join(names);
}

// Bash: the command at the first word, then the command's options, the choices of an option or
// a positional value with a fixed set, and file names for everything else.
std::string BashCompletion() {
  std::string script =
      "# bash completion for kelfea\n"
      "_kelfea() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local commands='" +
      CommandNames() +
      "'\n"
      "  COMPREPLY=()\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    COMPREPLY=($(compgen -W \"$commands --help --version\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  local options='' takes=''\n"
      "  case ${COMP_WORDS[1]} in\n"
      "    help)\n"
      "      if ((COMP_CWORD == 2)); then\n"
      "        COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
      "      fi\n"
      "      return ;;\n";
  std::string choices;
  for (const KELFeaToolCommand& c : KELFeaToolCommands()) {
    std::vector<std::string> names, takes;
    for (const ManOption& o : Options(c)) {
      if (o.positional) {
        // A positional value with a fixed set is offered once the word is no option.
        if (!o.choices.empty())
          choices +=
              "    " + std::string(c.name) + ":positional) words='" + Join(o.choices) + "' ;;\n";
        continue;
      }
      names.insert(names.end(), o.names.begin(), o.names.end());
      if (o.value.empty())
        continue;
      takes.insert(takes.end(), o.names.begin(), o.names.end());
      for (const std::string& n : o.names) {
        if (!o.choices.empty())
          choices +=
              "    " + std::string(c.name) + ":" + n + ") words='" + Join(o.choices) + "' ;;\n";
      }
    }
    script += "    " + std::string(c.name) + ") options='" + Join(names) + "' takes=' " +
              Join(takes) + " ' ;;\n";
  }
  script +=
      "    *) return ;;\n"
      "  esac\n"
      "  local words=''\n"
      "  if [[ $takes == *\" $prev \"* ]]; then\n"
      "    case ${COMP_WORDS[1]}:$prev in\n" +
      choices +
      "    esac\n"
      "    if [[ -n $words ]]; then\n"
      "      COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      "    else\n"
      "      COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "    fi\n"
      "    return\n"
      "  fi\n"
      "  if [[ $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  case ${COMP_WORDS[1]}:positional in\n" +
      choices +
      "  esac\n"
      "  COMPREPLY=($(compgen -f -- \"$cur\") $(compgen -W \"$words\" -- \"$cur\"))\n"
      "}\n"
      "complete -o filenames -o bashdefault -F _kelfea kelfea\n";
  return script;
}

// A text inside single quotes of an _arguments option description: the quote closed and escaped,
// and the brackets and colons that such a description itself uses escaped.
std::string ZshText(const std::string& iText) {
  std::string out;
  for (char c : iText) {
    if (c == '\'')
      out += "'\\''";
    else if (c == '[' || c == ']' || c == ':' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out;
}

std::string ZshCompletion() {
  std::string script =
      "#compdef kelfea\n"
      "# zsh completion for kelfea\n"
      "_kelfea() {\n"
      "  local -a commands\n"
      "  commands=(\n";
  for (const KELFeaToolCommand& c : KELFeaToolCommands())
    script += "    '" + ZshText(c.name) + ":" + ZshText(c.summary) + "'\n";
  script +=
      "    'help:the help of a command'\n"
      "  )\n"
      "  if (( CURRENT == 2 )); then\n"
      "    _describe -t commands 'kelfea command' commands\n"
      "    _arguments '(- *)--help[the list of commands]' '(- *)--version[the version]'\n"
      "    return\n"
      "  fi\n"
      "  local command=$words[2]\n"
      "  shift words\n"
      "  (( CURRENT-- ))\n"
      "  case $command in\n"
      "    help) (( CURRENT == 2 )) && _describe -t commands 'kelfea command' commands ;;\n";
  for (const KELFeaToolCommand& c : KELFeaToolCommands()) {
    script += "    " + std::string(c.name) + ")\n      _arguments -s";
    int position = 0;
    for (const ManOption& o : Options(c)) {
      const std::string action = o.choices.empty() ? "_files" : "(" + Join(o.choices) + ")";
      if (o.positional) {
        script += " \\\n        '" + std::to_string(++position) + ":" + ZshText(o.names.front()) +
                  ":" + action + "'";
        continue;
      }
      const std::string spec = "[" + ZshText(o.help) + "]" +
                               (o.value.empty() ? "" : ":" + ZshText(o.value) + ":" + action);
      if (o.names.size() == 1) {
        script += " \\\n        '" + o.names.front() + spec + "'";
      } else {
        script += " \\\n        '(" + Join(o.names) + ")'{";
        for (size_t i = 0; i < o.names.size(); ++i)
          script += (i ? "," : "") + o.names[i];
        script += "}'" + spec + "'";
      }
    }
    script += " ;;\n";
  }
  script +=
      "  esac\n"
      "}\n"
      "_kelfea \"$@\"\n";
  return script;
}
}  // namespace

std::string KELFeaToolManPage(const KELFeaToolCommand* iCommand) {
  return iCommand != nullptr ? CommandPage(*iCommand) : ToolPage();
}

std::string KELFeaToolCompletion(const std::string& iShell) {
  if (iShell == "bash")
    return BashCompletion();
  if (iShell == "zsh")
    return ZshCompletion();
  return "";
}
