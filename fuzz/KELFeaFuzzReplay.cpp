// Replays fuzz inputs through the fuzz entry without the fuzzing engine: each argument is a file
// or a directory of files. Fails when no input was found, so that a misplaced corpus shows.
//
// With --broken first, every input is a finding that is still open: each runs in a process of
// its own and has to end the way a finding does, aborted with "broken promise:". One that no
// longer breaks a promise fails the run, so that its mending shows and it moves into the corpus.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize);

namespace {
bool ReadInput(const std::filesystem::path& iPath, std::vector<uint8_t>& oData) {
  std::ifstream in(iPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", iPath.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  // A buffer of its own size, so that the sanitizers see any read past the input.
  oData.assign(bytes.begin(), bytes.end());
  return true;
}

bool Replay(const std::filesystem::path& iPath) {
  std::vector<uint8_t> data;
  if (!ReadInput(iPath, data))
    return false;
  LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
  return true;
}

// Runs the input in a child and answers whether it aborted on a broken promise.
bool StillBroken(const std::filesystem::path& iPath) {
  std::vector<uint8_t> data;
  if (!ReadInput(iPath, data))
    return false;
  int out[2];
  if (pipe(out) != 0) {
    std::perror("pipe");
    return false;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return false;
  }
  if (child == 0) {
    close(out[0]);
    dup2(out[1], STDERR_FILENO);
    LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    // A whole exit, so that the entry's exit handlers tidy up as they would in one run.
    std::exit(0);
  }
  close(out[1]);
  std::string said;
  char buffer[4096];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0)
      said.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const size_t promise = said.find("broken promise:");
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT && promise != std::string::npos) {
    const size_t end = said.find('\n', promise);
    std::printf("still broken: %s: %s\n", iPath.c_str(),
                said.substr(promise, end == std::string::npos ? end : end - promise).c_str());
    return true;
  }
  std::fprintf(stderr, "%s no longer breaks a promise (%s): move it into the corpus\n%s",
               iPath.c_str(), WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "it returned",
               said.c_str());
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  size_t replayed = 0;
  bool readable = true;
  const bool broken = argc > 1 && std::strcmp(argv[1], "--broken") == 0;
  const auto replay = broken ? StillBroken : Replay;
  for (int i = broken ? 2 : 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(arg, ec)) {
        if (entry.is_regular_file())
          files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        readable = replay(file) && readable;
        ++replayed;
      }
    } else {
      readable = replay(arg) && readable;
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return replayed > 0 && readable ? 0 : 1;
}
