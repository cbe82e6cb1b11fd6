// Replays fuzz inputs through the fuzz entry without the fuzzing engine: each argument is a file
// or a directory of files. Fails when no input was found, so that a misplaced corpus shows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize);

namespace {
bool Replay(const std::filesystem::path& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", iPath.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  // A buffer of its own size, so that the sanitizers see any read past the input.
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  size_t replayed = 0;
  bool readable = true;
  for (int i = 1; i < argc; ++i) {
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
        readable = Replay(file) && readable;
        ++replayed;
      }
    } else {
      readable = Replay(arg) && readable;
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return replayed > 0 && readable ? 0 : 1;
}
