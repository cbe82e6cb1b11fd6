// The kelfea command-line tool: each subcommand lives in its own source file and registers
// itself here.
#pragma once

#include <string>
#include <vector>

struct KELFeaToolCommand {
  const char* name;
  const char* usage;    // e.g. "show MODEL.json"
  const char* summary;  // one line for --help
  // Arguments after the subcommand name. Returns the process exit status.
  int (*run)(const std::vector<std::string>& args);
};

// Registers a subcommand; used through a static KELFeaToolRegistration in each command file.
struct KELFeaToolRegistration {
  explicit KELFeaToolRegistration(const KELFeaToolCommand& command);
};

const std::vector<KELFeaToolCommand>& KELFeaToolCommands();

// Exit status for unreadable or malformed input files.
constexpr int kKelfeaExitBadInput = 2;
