// kelfea check under an address-space limit that leaves no room for the threads it is asked for:
// it checks on fewer, down to one, with the exit status and the outputs of one thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CheckerTestSupport.h"
#include "KELFeaToolRun.h"

// AddressSanitizer reserves terabytes of address space for its shadow, so no limit of the
// address space lets a program under it run at all.
#if defined(__SANITIZE_ADDRESS__)
#define KELFEA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELFEA_UNDER_ASAN 1
#endif
#endif

namespace {
using namespace checker_test;
namespace fs = std::filesystem;

class CheckThreadsGiveWayTest : public CheckerTest {
 protected:
  void SetUp() override {
    CheckerTest::SetUp();
    dir_ = fs::path(::testing::TempDir()) / ("kelfea_giveway_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    CheckerTest::TearDown();
  }

  // kelfea check FILE in a child process with KELFEA_THREADS=iThreads and, when iLimit is not 0,
  // at most iLimit bytes of address space.
  KELFeaToolResult Run(const fs::path& iFile, const char* iThreads, rlim_t iLimit) {
    const fs::path out = dir_ / "out.txt";
    const fs::path err = dir_ / "err.txt";
    const std::string tool = KELFeaToolPath().string();
    KELFeaToolResult result;
    const pid_t pid = fork();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
        _exit(126);
      ::setenv("KELFEA_THREADS", iThreads, 1);
      if (iLimit != 0) {
        const rlimit limit{iLimit, iLimit};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
          _exit(126);
      }
      ::execl(tool.c_str(), tool.c_str(), "check", iFile.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
      return result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = KELFeaReadFile(out);
    result.err = KELFeaReadFile(err);
    return result;
  }

  fs::path dir_;
};

TEST_F(CheckThreadsGiveWayTest, AnAddressSpaceLimitGivesTheOutputsOfOneThread) {
#ifdef KELFEA_UNDER_ASAN
  GTEST_SKIP() << "an address-space limit cannot work under AddressSanitizer";
#else
  // Large enough for the check's threads and for the reader's pieces (5 MB), with warnings and
  // connections below their required factor, so that every output has something to say.
  std::string text = "<?xml version=\"1.0\"?>\n<connections>\n";
  for (int i = 0; i < 20000; ++i) {
    text += "  <connection connectName=\"Bolt " + std::to_string(i) +
            "\" isPin=\"0\" axialLoad=\"" + std::to_string(1000 + (i * 37) % 9000) +
            "\" shearLoad=\"" + std::to_string((i * 53) % 7000) +
            "\" bendingLoad=\"5\" preLoad=\"" + std::to_string((i * 71) % 12000) +
            "\" nominalDiameter=\"0.008\" knownTensileArea=\"0\" tensileArea=\"0\" "
            "threadCount=\"0.8\" pinboltStrength=\"640e6\" saftyFactor=\"1.5\" isSymmetry=\"0\" "
            "isFailed=\"0\"" +
            (i % 97 == 0 ? " safetyFactr=\"2\"" : "") + "/>\n";
  }
  text += "</connections>\n";
  const fs::path file = dir_ / "connections.xml";
  std::ofstream(file, std::ios::binary) << text;
  ASSERT_GT(fs::file_size(file), size_t{4} << 20);

  const KELFeaToolResult one = Run(file, "1", 0);
  ASSERT_EQ(one.status, 0) << one.err.substr(0, 300);
  ASSERT_NE(one.err.find("warnings about the input"), std::string::npos);
  // 400 MB: room for the tool and one thread's work, not for sixteen threads' stacks and memory
  // pools beside it.
  constexpr rlim_t kLimit = rlim_t{400} << 20;
  const KELFeaToolResult limitedOne = Run(file, "1", kLimit);
  ASSERT_EQ(limitedOne.status, 0) << "one thread needs more room than the limit gives";
  for (const char* threads : {"4", "16", "64"}) {
    SCOPED_TRACE(threads);
    const KELFeaToolResult many = Run(file, threads, kLimit);
    EXPECT_EQ(many.status, one.status) << many.err.substr(0, 300);
    EXPECT_TRUE(many.out == one.out);
    EXPECT_TRUE(many.err == one.err);
  }
#endif
}
}  // namespace
