// Runs the kelfea tool of the same build as a program, for the tests of its commands.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct KELFeaToolResult {
  int status = -1;  // exit status; 128 + the signal when a signal ended it; -1 when it never ran
  std::string out;
  std::string err;
};

// The tool of the same build, or the program that the environment variable KELFEA_TOOL names.
std::filesystem::path KELFeaToolPath();

// A file of the source tree, from the environment variable KELFEA_SOURCE_DIR (the tests run in
// the source tree otherwise).
std::filesystem::path KELFeaSourcePath(const std::string& iRelative);

// Runs "kelfea ARGS..." with iInput on standard input; standard output and error are caught in
// files of iScratch. With iStdout, standard output goes to that file instead (/dev/full, say) and
// `out` stays empty.
KELFeaToolResult KELFeaRunTool(const std::vector<std::string>& iArgs,
                               const std::filesystem::path& iScratch,
                               const std::string& iInput = "",
                               const std::filesystem::path* iStdout = nullptr);

std::string KELFeaReadFile(const std::filesystem::path& iPath);
