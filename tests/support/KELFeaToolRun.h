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

// How the tool is run beyond its arguments.
struct KELFeaToolRunOptions {
  std::string input;  // standard input
  // Standard output goes to that file instead (/dev/full, say) and `out` stays empty.
  const std::filesystem::path* stdoutPath = nullptr;
  // When not negative, the largest file the tool may write, in bytes; a write beyond it fails
  // with "File too large" (the signal that would otherwise end the tool is ignored), as on a
  // full disk or under a quota.
  long long fileSizeLimit = -1;
};

// The tool of the same build, or the program that the environment variable KELFEA_TOOL names.
std::filesystem::path KELFeaToolPath();

// A file of the source tree, from the environment variable KELFEA_SOURCE_DIR (the tests run in
// the source tree otherwise).
std::filesystem::path KELFeaSourcePath(const std::string& iRelative);

// Runs "kelfea ARGS..."; standard input, output and error are files of iScratch.
KELFeaToolResult KELFeaRunTool(const std::vector<std::string>& iArgs,
                               const std::filesystem::path& iScratch,
                               const KELFeaToolRunOptions& iOptions);

// Runs "kelfea ARGS..." with iInput on standard input; standard output and error are caught in
// files of iScratch. With iStdout, standard output goes to that file instead (/dev/full, say) and
// `out` stays empty.
KELFeaToolResult KELFeaRunTool(const std::vector<std::string>& iArgs,
                               const std::filesystem::path& iScratch,
                               const std::string& iInput = "",
                               const std::filesystem::path* iStdout = nullptr);

std::string KELFeaReadFile(const std::filesystem::path& iPath);
