/*
 * Runs the subcommand named by the first argument. Commands enter a shared list through
 * KELFeaToolRegistration objects built during static initialisation; main looks the name up there,
 * hands over the remaining arguments and returns the command's exit code.
 */
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "KELFeaTool.h"

namespace {
// The list is built on first use, so a registration in another source file can add to it whatever
// the order of static initialisation; a plain global might not exist yet.
std::vector<KELFeaToolCommand>& Registry() {
  static std::vector<KELFeaToolCommand> commands;
  return commands;
}

void PrintHelp(std::FILE* out) {
  std::fprintf(out,
               "usage: kelfea COMMAND [ARGS...]\n"
               "       kelfea --help | --version\n\ncommands:\n");
  for (const KELFeaToolCommand& c : Registry()) {
    std::fprintf(out, "  kelfea %-44s %s\n", c.usage, c.summary);
  }
}
}  // namespace

KELFeaToolRegistration::KELFeaToolRegistration(const KELFeaToolCommand& command) {
  Registry().push_back(command);
}

const std::vector<KELFeaToolCommand>& KELFeaToolCommands() {
  return Registry();
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintHelp(stderr);
    return kKelfeaExitBadInput;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp(stdout);
    return 0;
  }
  if (args[0] == "--version") {
    std::printf("kelfea 0.1.0\n");
    return 0;
  }
  for (const KELFeaToolCommand& c : Registry()) {
    if (args[0] == c.name) {
      try {
        return c.run(std::vector<std::string>(args.begin() + 1, args.end()));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "kelfea %s: %s\n", c.name, e.what());
        return kKelfeaExitBadInput;
      }
    }
  }
  std::fprintf(stderr, "kelfea: unknown command '%s' (see kelfea --help)\n", args[0].c_str());
  return kKelfeaExitBadInput;
}
