// The reader process of the STEP import: a reader that crashes, hangs, runs out of memory or
// hands back half a result ends the import with words, never with a signal of the caller's; the
// budgets come from the environment; numbers the kernel cannot hold are refused with their line;
// a mesh beyond the triangle limit is refused before meshing.
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "CadTestSupport.h"
#include "KELFeaToolRun.h"

#if defined(__SANITIZE_ADDRESS__)
#define CAD_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CAD_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// Sets an environment variable for the scope, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* iName, const char* iValue) : name_(iName) {
    if (const char* old = std::getenv(iName)) {
      old_ = old;
    }
    if (iValue != nullptr) {
      ::setenv(iName, iValue, 1);
    } else {
      ::unsetenv(iName);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class CadReader : public CadTest {
 protected:
  std::string BoxFile() {
    KELFeaStepBuilder b("MM");
    b.Product(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), "Box");
    return Write(b, "box.step");
  }
  // Imports with stdout and stderr captured; expects them empty, and no reader process left.
  HRESULT QuietImport(const std::string& iPath, KELFeaCadAssembly& oAssembly, std::string& oError,
                      const KELFeaCadImportOptions& iOptions = {}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const HRESULT hr = KELFeaImportStep(iPath, iOptions, oAssembly, &oError);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    const std::string err = ::testing::internal::GetCapturedStderr();
#ifndef CAD_TEST_ADDRESS_SANITIZER
    EXPECT_EQ(err, "");
#endif
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    return hr;
  }
  void ExpectRefused(const std::string& iPath, const std::string& iError, HRESULT iCode = E_FAIL,
                     const KELFeaCadImportOptions& iOptions = {}) {
    KELFeaCadAssembly a;
    a.parts.resize(1);
    std::string error;
    EXPECT_EQ(QuietImport(iPath, a, error, iOptions), iCode);
    EXPECT_EQ(error, iError);
    EXPECT_TRUE(a.parts.empty());
    EXPECT_TRUE(a.warnings.empty());
  }
  static std::string Read(const std::string& iPath) {
    std::ifstream in(iPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// Each way a reader can end without a result, through the test faults, which act in the reader
// after the file is read and translated, where the kernel's crashes were found; the next import
// runs as ever.
TEST_F(CadReader, ReaderThatFailsEndsInWords) {
  const std::string path = BoxFile();
  const std::string failed = path + ": the STEP reader failed on this file (";
  const struct {
    const char* fault;
    const char* time;
    const char* memory;
    std::string why;
  } cases[] = {
      {"segv", nullptr, nullptr, "it ended by signal 11: SIGSEGV"},
      {"hang", "0.5", nullptr, "it ran past its time budget of 0.5 s; KELFEA_STEP_TIME sets it"},
      {"truncate", nullptr, nullptr, "it ended without a complete result"},
      {"exit", nullptr, nullptr, "it ended with exit status 1"},
#ifndef CAD_TEST_ADDRESS_SANITIZER
      // The memory budget needs a limit on the address space, which a sanitizer build lacks.
      {"oom", nullptr, "256",
       "it ran out of its memory budget of 256 MiB; KELFEA_STEP_MEMORY sets it"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const ScopedEnv fault("KELFEA_STEP_TEST_FAULT", c.fault);
    const ScopedEnv time("KELFEA_STEP_TIME", c.time);
    const ScopedEnv memory("KELFEA_STEP_MEMORY", c.memory);
    ExpectRefused(path, failed + c.why + ")");
  }
  KELFeaCadAssembly a;
  std::string error;
  EXPECT_EQ(QuietImport(path, a, error), S_OK) << error;
  EXPECT_EQ(PartNames(a), (std::vector<std::string>{"Box"}));
}

// Without a descriptor left for the pipe, no reader starts, and the import says so.
TEST_F(CadReader, ReaderThatCannotStart) {
#ifdef CAD_TEST_ADDRESS_SANITIZER
  // The sanitizers' runtime probes memory through a pipe of its own, which the limit refuses too.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  const std::string path = BoxFile();
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // The lowest free descriptor: the file can still be opened, the pipe's two ends cannot.
  const int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  const rlimit tight{static_cast<rlim_t>(lowest + 1), old.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  KELFeaCadAssembly a;
  std::string error;
  const HRESULT hr = KELFeaImportStep(path, {}, a, &error);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(error, path + ": the STEP reader could not be started: Too many open files");
  EXPECT_TRUE(a.parts.empty());
}

// A progress callback that leaves errno at EINTR or EAGAIN, as many a call does, does not make the
// caller take the end of the reader's records for a read to try again: the import ends as ever,
// not at its time budget.
TEST_F(CadReader, ProgressThatLeavesErrnoSet) {
  const std::string path = BoxFile();
  const ScopedEnv time("KELFEA_STEP_TIME", "5");
  for (const int value : {EINTR, EAGAIN}) {
    SCOPED_TRACE(value);
    KELFeaCadImportOptions options;
    options.progress = [value](double) { errno = value; };
    KELFeaCadAssembly a;
    std::string error;
    EXPECT_EQ(QuietImport(path, a, error, options), S_OK) << error;
    EXPECT_EQ(a.parts.size(), 1u);
  }
}

// The assembly handed back is the one the kernel made: names, warnings, every coordinate.
TEST_F(CadReader, ResultCrossesWhole) {
  KELFeaStepBuilder b("MM");
  const TDF_Label rig = b.Assembly("Rig");
  const TDF_Label box = b.Product(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), "Box");
  b.Place(rig, box);
  gp_Trsf t;
  t.SetTranslation(gp_Vec(100, 0, 0));
  b.Place(rig, box, t);
  b.Place(rig, b.Product(BRepPrimAPI_MakeSphere(5).Shape(), "Ball \xC3\xA9"));
  const KELFeaCadAssembly a = Import(Write(b, "rig.step"));
  EXPECT_EQ(PartNames(a), (std::vector<std::string>{"Box (1)", "Box (2)", "Ball \xC3\xA9"}));
  EXPECT_EQ(a.unit, "m");
  const KELFeaTriangleMesh& one = SurfaceNamed(PartNamed(a, "Box (1)"), "Face 1");
  const KELFeaTriangleMesh& two = SurfaceNamed(PartNamed(a, "Box (2)"), "Face 1");
  ASSERT_EQ(one.vertices.size(), two.vertices.size());
  ASSERT_FALSE(one.vertices.empty());
  EXPECT_EQ(one.triangles, two.triangles);
  for (size_t i = 0; i < one.vertices.size(); i += 3) {
    EXPECT_DOUBLE_EQ(two.vertices[i] - one.vertices[i], 0.1);
  }
  EXPECT_TRUE(one.IsWellFormed());
  // Wound outward: the enclosed volume is the ball's, within what the deflection takes off.
  const double ball = 4.0 / 3.0 * 3.14159265 * 1.25e-7;
  EXPECT_NEAR(EnclosedVolume(PartNamed(a, "Ball \xC3\xA9")), ball, 0.05 * ball);
  EXPECT_GT(a.seconds.read, 0.0);
  EXPECT_GT(a.seconds.mesh, 0.0);
}

// The budgets as the environment gives them: a value that is no positive number is refused before
// the file is opened.
TEST_F(CadReader, BudgetsFromTheEnvironment) {
  const std::string path = BoxFile();
  const struct {
    const char* name;
    const char* value;
    const char* error;
  } cases[] = {
      {"KELFEA_STEP_TIME", "ten", "KELFEA_STEP_TIME: 'ten' is no positive number of seconds"},
      {"KELFEA_STEP_TIME", "0", "KELFEA_STEP_TIME: '0' is no positive number of seconds"},
      {"KELFEA_STEP_TIME", "", "KELFEA_STEP_TIME: '' is no positive number of seconds"},
      {"KELFEA_STEP_TIME", "inf", "KELFEA_STEP_TIME: 'inf' is no positive number of seconds"},
      {"KELFEA_STEP_MEMORY", "-5", "KELFEA_STEP_MEMORY: '-5' is no positive number of MiB"},
      {"KELFEA_STEP_MEMORY", "8G", "KELFEA_STEP_MEMORY: '8G' is no positive number of MiB"},
      {"KELFEA_STEP_TRIANGLES", "many",
       "KELFEA_STEP_TRIANGLES: 'many' is no positive number of triangles"},
      {"KELFEA_STEP_TRIANGLES", "0",
       "KELFEA_STEP_TRIANGLES: '0' is no positive number of triangles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const ScopedEnv env(c.name, c.value);
    ExpectRefused(path, c.error, E_INVALIDARG);
  }
  // Fractions are fine, and a budget that suffices changes nothing.
  const ScopedEnv time("KELFEA_STEP_TIME", "120.5");
  const ScopedEnv memory("KELFEA_STEP_MEMORY", "4096");
  const ScopedEnv triangles("KELFEA_STEP_TRIANGLES", "1e6");
  KELFeaCadAssembly a;
  std::string error;
  EXPECT_EQ(QuietImport(path, a, error), S_OK) << error;
}

// Numbers a double cannot hold, NaN and infinity spelt as runtimes print them, and integers beyond
// the kernel's are refused with the line where they stand; where they cannot be numbers (in a
// string, a comment) or merely underflow to zero, the file imports.
TEST_F(CadReader, NumbersTheKernelCannotHold) {
  const std::string good = Read(BoxFile());
  const size_t at = good.find("CARTESIAN_POINT('',(");
  ASSERT_NE(at, std::string::npos);
  const size_t start = good.find('(', good.find('(', at) + 1) + 1;
  const size_t comma = good.find(',', start);
  const int line = static_cast<int>(std::count(good.begin(), good.begin() + start, '\n')) + 1;
  // The first coordinate of the first point replaced by iNumber.
  auto with = [&](const std::string& iNumber) {
    return good.substr(0, start) + iNumber + good.substr(comma);
  };
  const struct {
    const char* name;
    std::string number;
    std::string error;  // empty: the file imports
  } cases[] = {
      {"nan.step", "NAN", "NAN is no finite number (STEP has no infinity and no NaN)"},
      {"minus-inf.step", "-INF", "INF is no finite number (STEP has no infinity and no NaN)"},
      {"infinity.step", "Infinity",
       "Infinity is no finite number (STEP has no infinity and no NaN)"},
      {"ms-inf.step", "1.#INF", "1.#INF is no finite number (STEP has no infinity and no NaN)"},
      {"huge.step", "1.E+309", "the real 1.E+309 is beyond the range of a double"},
      {"huge-digits.step", "-" + std::string(400, '9') + ".",
       "the real -999999999999999999999999999999999999999... is beyond the range of a double"},
      {"huge-integer.step", "4294967296", "the integer 4294967296 is beyond the range of 32 bits"},
      {"past-32-bits.step", "2147483648", "the integer 2147483648 is beyond the range of 32 bits"},
      {"largest-integer.step", "2147483647", ""},
      // An empty comment ends where it ends: what follows it is read.
      {"after-empty-comment.step", "/**/NAN",
       "NAN is no finite number (STEP has no infinity and no NaN)"},
      {"tiny.step", "1.E-400", ""},
      {"largest.step", "1.7976931348623157E308", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteBytes(c.name, with(c.number));
    if (c.error.empty()) {
      KELFeaCadAssembly a;
      std::string error;
      EXPECT_TRUE(SUCCEEDED(QuietImport(path, a, error))) << error;
    } else {
      ExpectRefused(path, path + ":" + std::to_string(line) + ": " + c.error);
    }
  }
  // An entity number beyond 32 bits, on the line of its definition.
  const size_t hash = good.find("\n#", good.find("DATA;")) + 1;
  const int entityLine = static_cast<int>(std::count(good.begin(), good.begin() + hash, '\n')) + 1;
  const std::string id = WriteBytes(
      "id.step", good.substr(0, hash) + "#99999999999 = " + good.substr(good.find('=', hash) + 1));
  ExpectRefused(id, id + ":" + std::to_string(entityLine) +
                        ": the entity number #99999999999 is beyond the range of 32 bits");
  // Words of numbers inside a string and a comment are no numbers.
  std::string quoted = good;
  for (size_t box = quoted.find("'Box'"); box != std::string::npos; box = quoted.find("'Box'")) {
    quoted.replace(box, 5, "'NAN INF 1.E+999'");
  }
  quoted.insert(quoted.find("DATA;"), "/* INF 1.E+999 'x */\n");
  const std::string text = WriteBytes("quoted.step", quoted);
  KELFeaCadAssembly a;
  std::string error;
  EXPECT_EQ(QuietImport(text, a, error), S_OK) << error;
  EXPECT_EQ(PartNames(a), (std::vector<std::string>{"NAN INF 1.E+999"}));
}

// A deflection whose mesh would pass the triangle limit is refused before meshing, with a
// deflection that would fit; where only the angle makes it so, the message says that.
TEST_F(CadReader, MeshBeyondTheTriangleLimit) {
  KELFeaStepBuilder b("M");
  b.Product(BRepPrimAPI_MakeSphere(1.0).Shape(), "Ball");
  const std::string path = Write(b, "ball.step");
  KELFeaCadImportOptions fine;
  fine.linearDeflection = 1e-9;
  KELFeaCadImportOptions narrow;
  narrow.angularDeflection = 1e-6;
  const struct {
    const char* name;
    KELFeaCadImportOptions options;
    std::string error;
  } cases[] = {
      {"deflection", fine,
       "a linear deflection of 1e-09 m would make about 9.5e+09 triangles, more than the "
       "import's limit of 20 million (KELFEA_STEP_TRIANGLES sets it); a deflection of 4.8e-07 m "
       "or more would fit"},
      {"angle", narrow,
       "a linear deflection of 0.0001 m would make about 7.6e+13 triangles, more than the "
       "import's limit of 20 million (KELFEA_STEP_TRIANGLES sets it) at an angular deflection "
       "of 1e-06 rad; a larger angle would fit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(path, path + ": " + c.error, E_FAIL, c.options);
  }
  // A ball of free-form faces is estimated from their boxes.
  KELFeaStepBuilder free("M");
  free.Product(BRepBuilderAPI_NurbsConvert(BRepPrimAPI_MakeSphere(1.0).Shape()).Shape(), "Ball");
  const std::string freePath = Write(free, "free-ball.step");
  ExpectRefused(freePath,
                freePath +
                    ": a linear deflection of 1e-09 m would make about 1.2e+10 triangles, more "
                    "than the import's limit of 20 million (KELFEA_STEP_TRIANGLES sets it); a "
                    "deflection of 5.9e-07 m or more would fit",
                E_FAIL, fine);
  // A ring's faces grow with their area as a ball's do.
  KELFeaStepBuilder ring("M");
  ring.Product(BRepPrimAPI_MakeTorus(1.0, 0.2).Shape(), "Ring");
  const std::string ringPath = Write(ring, "ring.step");
  ExpectRefused(ringPath,
                ringPath +
                    ": a linear deflection of 1e-09 m would make about 3e+10 triangles, more than "
                    "the import's limit of 20 million (KELFEA_STEP_TRIANGLES sets it); a "
                    "deflection of 1.5e-06 m or more would fit",
                E_FAIL, fine);
}

// On the example, deflections far finer than its tolerances are made for are refused before
// meshing, also where the mesh's own triangles would stay few: the plane faces around the holes
// are what the mesher cannot hold. The deflection the message names fits, a little less does
// not, and the limit follows KELFEA_STEP_TRIANGLES.
TEST_F(CadReader, DeflectionsAgainstTheTriangleLimit) {
  const std::string example = KELFeaSourcePath("examples/bolted-joint.step").string();
  const std::string fill =
      " would cut curved edges into pieces so short against their plane faces that the mesher "
      "would need about ";
  const struct {
    const char* name;
    double deflection;
    const char* limit;  // KELFEA_STEP_TRIANGLES, or none
    std::string error;  // after "PATH: a linear deflection of ", or none
  } cases[] = {
      {"fine", 1e-4, nullptr, ""},
      {"fine at a low limit", 1e-4, "5000", ""},
      {"borderline, the deflection the message names", 8.6e-5, "5000", ""},
      {"borderline, a little finer", 8.5e-5, "5000",
       "8.5e-05 m" + fill +
           "5100 triangles' worth of memory, more than the import's limit of 5000 "
           "(KELFEA_STEP_TRIANGLES sets it); a deflection of 8.6e-05 m or more would fit"},
      {"too many triangles", 2e-5, "5000",
       "2e-05 m would make about 8200 triangles, more than the import's limit of 5000 "
       "(KELFEA_STEP_TRIANGLES sets it); a deflection of 8.6e-05 m or more would fit"},
      {"absurd", 1e-9, nullptr,
       "1e-09 m" + fill +
           "9.2e+07 triangles' worth of memory, more than the import's limit of 20 million "
           "(KELFEA_STEP_TRIANGLES sets it); a deflection of 4.7e-09 m or more would fit"},
      {"absurd at a higher limit", 1e-9, "50e6",
       "1e-09 m" + fill +
           "9.2e+07 triangles' worth of memory, more than the import's limit of 50 million "
           "(KELFEA_STEP_TRIANGLES sets it); a deflection of 1.9e-09 m or more would fit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv limit("KELFEA_STEP_TRIANGLES", c.limit);
    KELFeaCadImportOptions options;
    options.linearDeflection = c.deflection;
    if (c.error.empty()) {
      KELFeaCadAssembly a;
      std::string error;
      EXPECT_EQ(QuietImport(example, a, error, options), S_OK) << error;
      EXPECT_EQ(a.parts.size(), 6u);
    } else {
      ExpectRefused(example, example + ": a linear deflection of " + c.error, E_FAIL, options);
    }
  }
  // The tool says so and exits with 2, writing nothing.
  const KELFeaToolResult run =
      KELFeaRunTool({"import", example, "-o", Path("m.json"), "--deflection", "1e-9"}, directory_);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kelfea import: " + example + ": a linear deflection of 1e-09 m" + fill +
                         "9.2e+07 triangles' worth of memory, more than the import's limit of 20 "
                         "million (KELFEA_STEP_TRIANGLES sets it); a deflection of 4.7e-09 m or "
                         "more would fit\n");
  EXPECT_FALSE(std::filesystem::exists(Path("m.json")));
  ExpectNoReports();
}

// The example with one entity broken by hand, as files in the wild are: each crashed the tool
// before. A reference to nothing or to an entity of the wrong type, and an entity that holds
// itself, are named with their line before the kernel transfers anything; a curve of the wrong
// kind where the check sees nothing amiss still crashes the kernel, and ends the reader only.
TEST_F(CadReader, BrokenFilesNameTheEntity) {
  const struct {
    const char* file;
    std::string error;
  } cases[] = {
      {"bad-dangling-reference.step",
       ":900: #778 refers to #999999, which the file does not define"},
      {"bad-wrong-entity-type.step",
       ":1173: #1015: parameter 2 (bound) refers to no entity of a type it can take"},
      {"bad-edge-of-itself.step", ":73: #58 refers to itself"},
      {"bad-curve-of-another-kind.step",
       ": the STEP reader failed on this file (it ended by signal 11: SIGSEGV)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = KELFeaSourcePath(std::string("tests/cad/data/") + c.file).string();
    ExpectRefused(path, path + c.error);
  }
}

#ifndef CAD_TEST_ADDRESS_SANITIZER
// The smallest deflection allowed, on the example, takes the mesher far beyond any budget (23.7 GB
// in the calling process once). With the triangle limit raised past what the estimate refuses,
// the memory budget ends it in words, for the tool too. Not in a sanitizer build, which has no
// memory budget.
TEST_F(CadReader, MesherBeyondTheMemoryBudget) {
  const std::string example = KELFeaSourcePath("examples/bolted-joint.step").string();
  const ScopedEnv memory("KELFEA_STEP_MEMORY", "256");
  const ScopedEnv triangles("KELFEA_STEP_TRIANGLES", "1e12");
  const KELFeaToolResult run =
      KELFeaRunTool({"import", example, "-o", Path("m.json"), "--deflection", "1e-9"}, directory_);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "kelfea import: " + example +
                ": the STEP reader failed on this file (it ran out of its memory budget of "
                "256 MiB; KELFEA_STEP_MEMORY sets it)\n");
  EXPECT_FALSE(std::filesystem::exists(Path("m.json")));
}
#endif

// The tool on a reader that crashes: exit 2 and the sentence, nothing written, for import and
// contacts alike.
TEST_F(CadReader, ToolOnAReaderThatCrashes) {
  const std::string example = KELFeaSourcePath("examples/bolted-joint.step").string();
  const ScopedEnv fault("KELFEA_STEP_TEST_FAULT", "segv");
  const std::string why =
      example + ": the STEP reader failed on this file (it ended by signal 11: SIGSEGV)\n";
  const KELFeaToolResult import =
      KELFeaRunTool({"import", example, "-o", Path("m.json")}, directory_);
  EXPECT_EQ(import.status, 2);
  EXPECT_EQ(import.out, "");
  EXPECT_EQ(import.err, "kelfea import: " + why);
  EXPECT_FALSE(std::filesystem::exists(Path("m.json")));
  const KELFeaToolResult contacts = KELFeaRunTool({"contacts", example}, directory_);
  EXPECT_EQ(contacts.status, 2);
  EXPECT_EQ(contacts.err, "kelfea contacts: " + why);
  ExpectNoReports();
}

}  // namespace
