// kelfea check on several threads: a file of some thousands of connections, good and bad mixed,
// gives byte for byte what one thread gives, on both streams, in every output file, with the
// same exit status, and the same bytes in the same order where both streams go into one file.
// KELFEA_THREADS sets the number of threads (1: one after the other).
#include <stdlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ToolTestSupport.h"

namespace {
using namespace tool_test;

// A connections file of iCount elements, the same on every run: bolts and pins near their
// capacity, and spread among them connections that cannot be checked (no thread, no strength,
// malformed and out-of-range numbers, no diameter), malformed flags, extra attributes,
// attributes in another order, names that a CSV file quotes, and names longer than a stream's
// buffer.
std::string MixedConnections(int iCount) {
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&state]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>(state >> 33);
  };
  const double diameters[] = {0.006, 0.008, 0.010, 0.012, 0.016, 0.020, 0.024};
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<connections>\n";
  for (int i = 1; i <= iCount; ++i) {
    const bool pin = next() % 10 < 3;
    const double d = diameters[next() % 7];
    const double capacity = 0.6 * d * d * (pin ? 355e6 : 640e6);
    std::map<std::string, std::string> a;
    std::vector<std::string> order = {
        "connectName",     "isPin",           "axialLoad",        "shearLoad",   "bendingLoad",
        "preLoad",         "nominalDiameter", "knownTensileArea", "tensileArea", "threadCount",
        "pinboltStrength", "saftyFactor",     "isSymmetry",       "isFailed"};
    a["connectName"] = (pin ? "Pin " : "Bolt ") + std::to_string(i);
    a["isPin"] = pin ? "1" : "0";
    a["axialLoad"] = std::to_string(capacity * (next() % 60) / 100.0);
    a["shearLoad"] = std::to_string(capacity * (next() % 50) / 100.0);
    a["bendingLoad"] = std::to_string(capacity * d * (next() % 30) / 800.0);
    a["preLoad"] = pin ? "0" : std::to_string(capacity * (next() % 70) / 100.0);
    a["nominalDiameter"] = std::to_string(d);
    a["knownTensileArea"] = pin ? "1" : "0";
    a["tensileArea"] = pin ? std::to_string(0.785398 * d * d) : "0";
    a["threadCount"] = std::to_string(1.0 / (1.0 + 0.25 * (next() % 5)));
    a["pinboltStrength"] = pin ? "355e6" : "640e6";
    a["saftyFactor"] = next() % 8 == 0 ? "0" : "1.5";
    a["isSymmetry"] = next() % 10 == 0 ? "TRUE" : "0";
    a["isFailed"] = "0";
    switch (next() % 40) {
      case 0:
        a["threadCount"] = "0";  // no tensile stress area
        break;
      case 1:
        a["pinboltStrength"] = "high";  // read as 0: no ratio
        break;
      case 2:
        a["axialLoad"] = "1e400";
        break;
      case 3:
        a["shearLoad"] = "nan";
        break;
      case 4:
        a["isPin"] = "yes";
        break;
      case 5:
        a.erase("nominalDiameter");
        order.erase(order.begin() + 6);
        break;
      case 6:
        a["extra"] = "1";
        order.push_back("extra");
        break;
      case 7:
        std::swap(order[2], order[9]);
        break;
      case 8:
        a["connectName"] = "Bolt, &quot;" + std::to_string(i) + "&quot; &amp; nut";
        break;
      case 9:
        a["connectName"] = std::string(5000 + i % 3000, 'L');
        break;
      case 10:
        a["preLoad"] = "-inf";
        break;
      default:
        break;
    }
    text += "  <connection";
    for (const std::string& name : order)
      text += " " + name + "=\"" + a[name] + "\"";
    text += "/>\n";
  }
  return text + "</connections>\n";
}

class CheckThreadsTest : public ToolTest {
 protected:
  void TearDown() override {
    ::unsetenv("KELFEA_THREADS");
    ToolTest::TearDown();
  }

  // kelfea check ARGS with KELFEA_THREADS set to iThreads (unset when empty).
  KELFeaToolResult RunWith(const std::string& iThreads, const std::vector<std::string>& iArgs) {
    if (iThreads.empty())
      ::unsetenv("KELFEA_THREADS");
    else
      ::setenv("KELFEA_THREADS", iThreads.c_str(), 1);
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), iArgs.begin(), iArgs.end());
    KELFeaToolResult r = Run(args);
    ::unsetenv("KELFEA_THREADS");
    return r;
  }

  // Both streams of a run into one file, as "2>&1" puts them.
  std::string RunIntoOneFile(const std::string& iThreads, const std::vector<std::string>& iArgs) {
    ::setenv("KELFEA_THREADS", iThreads.c_str(), 1);
    std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$0\" check \"$@\" 2>&1",
                                     KELFeaToolPath().string()};
    for (const std::string& a : iArgs)
      args.push_back(Expand(a));
    const fs::path both = dir_ / "tool-std-both.txt";
    EXPECT_NE(RunProgram(args, both, dir_ / "tool-std-none.txt", 120), -1);
    ::unsetenv("KELFEA_THREADS");
    return KELFeaReadFile(both);
  }
};

// Every connection's block and messages, the summary and the status: one thread and several
// give the same, quiet and verbose, strict or not.
TEST_F(CheckThreadsTest, ManyThreadsWriteWhatOneThreadWrites) {
  Write("c.xml", MixedConnections(6000));
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"$DIR/c.xml"}, 1},
      {{"$DIR/c.xml", "--verbose"}, 1},
      {{"$DIR/c.xml", "--strict"}, 1},
      {{"$DIR/c.xml", "--verbose", "--strict"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const KELFeaToolResult serial = RunWith("1", c.args);
    ASSERT_EQ(serial.status, c.status) << serial.err.substr(serial.err.size() - 400);
    // The file is what it is meant to be: failures said on standard error, a report of every
    // connection, long names included.
    EXPECT_NE(serial.err.find("CalculateTensileStressArea got failure!\n"), std::string::npos);
    EXPECT_NE(serial.err.find("could not be checked:\n"), std::string::npos);
    EXPECT_NE(serial.out.find("Connection Name     :  " + std::string(5000, 'L')),
              std::string::npos);
    for (const std::string threads : {"2", "7", ""}) {
      SCOPED_TRACE("KELFEA_THREADS=" + threads);
      const KELFeaToolResult run = RunWith(threads, c.args);
      EXPECT_EQ(run.status, serial.status);
      EXPECT_TRUE(run.out == serial.out) << "standard output differs";
      EXPECT_TRUE(run.err == serial.err) << "standard error differs";
    }
  }
  // Standard input is read into memory and checked alike.
  const std::string text = KELFeaReadFile(dir_ / "c.xml");
  KELFeaToolRunOptions input;
  input.input = text;
  ::setenv("KELFEA_THREADS", "1", 1);
  const KELFeaToolResult serial = Run({"check", "-", "--verbose"}, input);
  ::setenv("KELFEA_THREADS", "5", 1);
  const KELFeaToolResult threaded = Run({"check", "-", "--verbose"}, input);
  EXPECT_EQ(threaded.status, serial.status);
  EXPECT_TRUE(threaded.out == serial.out);
  EXPECT_TRUE(threaded.err == serial.err);

  // Into one file, the blocks and the messages interleave as one thread writes them.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"$DIR/c.xml"},
        std::vector<std::string>{"$DIR/c.xml", "--verbose"}}) {
    const std::string one = RunIntoOneFile("1", args);
    EXPECT_GT(one.size(), 1000000u);
    EXPECT_TRUE(RunIntoOneFile("6", args) == one) << args.back();
  }
}

// The CSV file, the page and the diagrams come out the same too.
TEST_F(CheckThreadsTest, OutputFilesAreThoseOfOneThread) {
  Write("c.xml", MixedConnections(700));
  std::map<std::string, std::string> files[2];
  KELFeaToolResult runs[2];
  const char* threads[2] = {"1", "3"};
  for (int k = 0; k < 2; ++k) {
    const std::string out = std::string("out") + threads[k];
    fs::create_directories(dir_ / out);
    runs[k] = RunWith(threads[k], {"$DIR/c.xml", "--csv", "$DIR/" + out + "/c.csv", "--html",
                                   "$DIR/" + out + "/c.html", "--plot", "$DIR/" + out + "/plots"});
    for (const auto& [name, content] : Snapshot()) {
      if (name.rfind(out + "/", 0) == 0)
        files[k][name.substr(out.size() + 1)] = content;
    }
  }
  EXPECT_EQ(runs[0].status, 1);
  EXPECT_EQ(runs[1].status, runs[0].status);
  EXPECT_TRUE(runs[1].out == runs[0].out);
  EXPECT_TRUE(runs[1].err == runs[0].err);
  EXPECT_EQ(files[0].size(), 700u + 3u) << runs[0].err.substr(runs[0].err.size() - 300);
  // The diagrams, their folder, the CSV file and the page.
  ASSERT_EQ(files[1].size(), files[0].size());
  for (const auto& [name, content] : files[0])
    EXPECT_TRUE(files[1][name] == content) << name;
}

// The number of threads is a whole number from 1 to 64; anything else is refused before anything
// is read.
TEST_F(CheckThreadsTest, ThreadCountIsChecked) {
  Write("c.xml", MixedConnections(10));
  for (const std::string bad : {"0", "65", "-2", "two", "3x", " 4"}) {
    SCOPED_TRACE(bad);
    const KELFeaToolResult r = RunWith(bad, {"$DIR/c.xml"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "kelfea check: KELFEA_THREADS=" + bad + ": not a number of threads from 1 to 64\n");
  }
  // More threads than there is work for, and a file with no connections, are fine.
  const KELFeaToolResult one = RunWith("1", {"$DIR/c.xml"});
  const KELFeaToolResult many = RunWith("64", {"$DIR/c.xml"});
  EXPECT_EQ(many.status, one.status);
  EXPECT_EQ(many.out, one.out);
  EXPECT_EQ(many.err, one.err);
  Write("none.xml", "<connections/>");
  const KELFeaToolResult none = RunWith("8", {"$DIR/none.xml"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.err, "kelfea check: 0 connections read, 0 checked\n");
}
}  // namespace
