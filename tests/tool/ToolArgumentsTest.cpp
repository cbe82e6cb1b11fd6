// The tool's arguments, help and version, its standard output, and what it says before a
// service's report: run as the built program.
#include <regex>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "ToolTestSupport.h"

namespace {
using namespace tool_test;

class ToolArgumentsTest : public ToolTest {};

// A value that is missing, empty, repeated or taken from the next option, an unknown option and
// a value too many: refused with exit 2, naming the option, before anything is read or written.
TEST_F(ToolArgumentsTest, RefusedArgumentsNameTheOptionAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // stderr before the usage line
  };
  const Case cases[] = {
      {{"swap", "$EX", "--to", "perturbation", "-o", ""}, "-o: the value is empty"},
      {{"swap", "$EX", "--to", "perturbation", "-o", "--and-back"},
       "-o: '--and-back' looks like an option, not a value"},
      {{"swap", "$EX", "--to", "perturbation", "-o", "$DIR/a.json", "-o", "$DIR/b.json"},
       "-o is given 2 times; give it once"},
      {{"swap", "$EX", "--to", "general", "--to", "perturbation"},
       "--to is given 2 times; give it once"},
      {{"swap", "$EX", "--to", "general", "--and-back", "--and-back"},
       "--and-back is given 2 times; give it once"},
      {{"swap", "$EX", "--to", "sideways"}, "--to: sideways not in {perturbation,general}"},
      {{"swap", "$EX"}, "--to is required"},
      {{"contacts", "$EX", "-o"}, "-o needs a value"},
      {{"contacts", "$EX", "--stl"}, "unknown option --stl"},
      {{"contacts", "-x", "$EX"}, "unknown option -x"},
      {{"show", "$EX", "$EX"}, "unexpected argument '$EX'"},
      {{"flags", "-"}, "MODEL.json: '-' looks like an option, not a value"},
      {{"set-lcp", "$EX", "Preload", "maybe", "-o", "$DIR/x.json"},
       "on|off: maybe not in {on,off}"},
      {{"set-lcp", "$EX", "Preload", "on"}, "-o is required"},
      {{"check", "-", "--plot", ""}, "--plot: the value is empty"},
      {{"check", "-", "--csv=-x"}, "--csv: '-x' looks like an option, not a value"},
      {{"preview-contacts"}, "MODEL.json is required"},
      // "--" ends the options: what follows is a value, and a value too many is named as one.
      {{"show", "--"}, "MODEL.json is required"},
      {{"show", "--", "$EX", "-x"}, "unexpected argument '-x'"},
      {{"show", "--", "$EX", "--"}, "unexpected argument '--'"},
      {{"show", "-x", "--", "$EX"}, "unknown option -x"},
      {{"swap", "--", "$EX", "--to", "general"}, "unexpected argument '--to'"},
      {{"swap", "$EX", "--to", "general", "-o", "--"},
       "-o: '--' looks like an option, not a value"},
  };
  for (const Case& c : cases) {
    const std::string command = c.args[0];
    SCOPED_TRACE(c.message);
    const KELFeaToolResult r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Expand("kelfea " + command + ": " + c.message + "\n") + kUsage.at(command));
    EXPECT_TRUE(Snapshot().empty()) << "a file was written";
  }
}

// Help on every subcommand, on standard output with exit 0, also beside a mistake.
TEST_F(ToolArgumentsTest, HelpOnEverySubcommand) {
  const KELFeaToolResult all = Run({"--help"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.err, "");
  for (const auto& [command, usage] : kUsage) {
    const std::string line = usage.substr(std::string("usage: ").size());
    EXPECT_NE(all.out.find("  " + line.substr(0, line.size() - 1)), std::string::npos) << command;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {command, "-h"}, {command, "--help"}, {command, "--no-such-option", "-h"}}) {
      SCOPED_TRACE(args.back() + " " + command);
      const KELFeaToolResult r = Run(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find(usage), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("-h,--help"), std::string::npos) << r.out;
    }
  }
}

TEST_F(ToolArgumentsTest, VersionIsTheProjectsVersion) {
  const std::string cmake = KELFeaReadFile(KELFeaSourcePath("CMakeLists.txt"));
  std::smatch version;
  ASSERT_TRUE(std::regex_search(cmake, version, std::regex("project\\(KELFea VERSION ([0-9.]+)")));
  const KELFeaToolResult r = Run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kelfea " + version[1].str() + "\n");
}

// Whatever a subcommand prints, output that is lost makes it fail, with the reason.
TEST_F(ToolArgumentsTest, LostStandardOutputFailsEveryCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string who;  // how the message starts
  };
  const Case cases[] = {
      {{"--help"}, "kelfea"},
      {{"--version"}, "kelfea"},
      {{"swap", "--help"}, "kelfea swap"},
      {{"show", "$EX"}, "kelfea show"},
      {{"flags", "$EX"}, "kelfea flags"},
      {{"swap", "$EX", "--to", "perturbation", "--and-back"}, "kelfea swap"},
      {{"contacts", "$DATA/blocks.json"}, "kelfea contacts"},
      {{"preview-contacts", "$EX"}, "kelfea preview-contacts"},
      {{"check", "$XML"}, "kelfea check"},
  };
  const fs::path full = "/dev/full";
  KELFeaToolRunOptions options;
  options.stdoutPath = &full;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const KELFeaToolResult r = Run(c.args, options);
    EXPECT_EQ(r.status, 1);
    const std::string message =
        c.who + ": cannot write to standard output: No space left on device\n";
    ASSERT_GE(r.err.size(), message.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message) << r.err;
  }
}

// A service's report names variables of its code; the tool says first, in a user's words, what
// is wrong, and keeps the output unwritten.
TEST_F(ToolArgumentsTest, ServiceFailuresAreExplainedFirst) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"set-lcp", "$EX", "Preload", "on", "-o", "$DIR/out.json"},
       "kelfea set-lcp: scenario 'Preload' has no static perturbation step (its step is "
       "KELFeaStaticStep): only a perturbation step is solved by LCP or full Newton\n"
       "report: KELFeaSequenceStepServices::SetLCPforPertStep: spStaticPertStep (assertion)\n"
       "kelfea set-lcp: $DIR/out.json not written\n"},
      {{"preview-contacts", "$DATA/thermal-only.json"},
       "kelfea preview-contacts: $DATA/thermal-only.json holds no mechanical cm-sequence "
       "(KELFeaMechanicalSequence), whose general contacts the agent would replace\n"
       "report: KELFeaGeneralContactToTempSurfaceContactAgent::"
       "CreateSurfaceContactsFromGeneralContact: NULL_var != spCmSequence (assertion)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const KELFeaToolResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Expand(c.err));
    EXPECT_TRUE(Snapshot().empty()) << "a file was written";
  }
}

// "--" ends the options of every subcommand, so that a file whose name begins with "-" can be
// named: each command run on "-NAME" after "--" does what it does on a copy named NAME.
TEST_F(ToolArgumentsTest, DoubleDashEndsTheOptionsOfEverySubcommand) {
  CopyExample();
  ASSERT_EQ(Run({"swap", "$DIR/m.json", "--to", "perturbation", "-o", "$DIR/pert.json"}).status, 0);
  fs::copy_file(KELFeaSourcePath("tests/tool/data/blocks.json"), dir_ / "blocks.json");
  fs::copy_file(KELFeaSourcePath("examples/connections.xml"), dir_ / "c.xml");
  fs::copy_file(KELFeaSourcePath("examples/bolted-joint.step"), dir_ / "a.step");
  for (const std::string name : {"m.json", "pert.json", "blocks.json", "c.xml", "a.step"})
    fs::copy_file(dir_ / name, dir_ / ("-" + name));
  struct Case {
    std::vector<std::string> plain;  // the same run with "NAME" for "-- -NAME"
    std::vector<std::string> dashed;
    std::string output;  // the file the run writes, if any
  };
  const Case cases[] = {
      {{"show", "m.json"}, {"show", "--", "-m.json"}, ""},
      {{"flags", "m.json"}, {"flags", "--", "-m.json"}, ""},
      {{"preview-contacts", "m.json"}, {"preview-contacts", "--", "-m.json"}, ""},
      {{"swap", "m.json", "--to", "perturbation", "-o", "out.json"},
       {"swap", "--to", "perturbation", "-o", "out.json", "--", "-m.json"},
       "out.json"},
      {{"set-lcp", "pert.json", "Service load", "off", "-o", "out.json"},
       {"set-lcp", "-o", "out.json", "--", "-pert.json", "Service load", "off"},
       "out.json"},
      {{"contacts", "blocks.json", "-o", "out.json"},
       {"contacts", "-o", "out.json", "--", "-blocks.json"},
       "out.json"},
      {{"check", "c.xml", "--csv", "out.csv"},
       {"check", "--csv", "out.csv", "--", "-c.xml"},
       "out.csv"},
      {{"check", "c.xml"}, {"check", "--", "-"}, ""},  // "-" is still standard input
      {{"import", "a.step", "-o", "out.json"},
       {"import", "-o", "out.json", "--", "-a.step"},
       "out.json"},
  };
  ToolProcessOptions options;
  options.folder = dir_;
  options.input = dir_ / "c.xml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dashed[0] + " " + c.dashed.back());
    const ToolEnd plain = RunToolIn(c.plain, options);
    const std::string written = c.output.empty() ? "" : KELFeaReadFile(dir_ / c.output);
    if (!c.output.empty())
      fs::remove(dir_ / c.output);
    ASSERT_TRUE(plain.Exited(0)) << plain.status << " " << plain.err;
    const ToolEnd dashed = RunToolIn(c.dashed, options);
    EXPECT_TRUE(dashed.Exited(0)) << dashed.status << " " << dashed.err;
    // What names the input says "-NAME" where the plain run says "NAME".
    const std::string input = c.dashed.back() == "-" ? "" : c.dashed.back();
    auto plainly = [&](std::string iText) {
      for (size_t at; !input.empty() && (at = iText.find(input)) != std::string::npos;)
        iText.erase(at, 1);
      return iText;
    };
    EXPECT_EQ(plainly(dashed.out), plain.out);
    EXPECT_EQ(dashed.err, plain.err);
    if (!c.output.empty()) {
      EXPECT_EQ(plainly(KELFeaReadFile(dir_ / c.output)), written);
      fs::remove(dir_ / c.output);
    }
  }
}
}  // namespace
