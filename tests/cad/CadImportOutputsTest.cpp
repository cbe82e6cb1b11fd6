// What an import writes with a geometry folder: file names that fit the file system and stay
// apart, and the model with its geometry files landing together or not at all.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CadTestSupport.h"
#include "KELFeaCadModel.h"
#include "KELFeaFileOutput.h"

namespace {

namespace fs = std::filesystem;

// One triangle, shifted so that two assemblies write different bytes.
KELFeaTriangleMesh Triangle(double iShift) {
  KELFeaTriangleMesh mesh;
  mesh.vertices = {iShift, 0, 0, 1, 0, 0, 0, 1, 0};
  mesh.triangles = {0, 1, 2};
  return mesh;
}

KELFeaCadAssembly Parts(const std::vector<std::string>& iNames, double iShift = 0.0) {
  KELFeaCadAssembly assembly;
  assembly.unit = "m";
  for (const std::string& name : iNames) {
    assembly.parts.push_back({name, {{"Face 1", Triangle(iShift)}}});
  }
  return assembly;
}

// Every file under the folder with its bytes, hidden ones included: what a failed run must leave
// as it found it.
std::map<std::string, std::string> Contents(const fs::path& iFolder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(iFolder)) {
    files[fs::relative(e.path(), iFolder).string()] =
        e.is_regular_file() ? ReadText(e.path().string()) : std::string("(folder)");
  }
  return files;
}

// The writer's hook lowers the size limit when the Nth temporary file of a run is created, so
// that writing that file fails for want of room while the others are fine.
int gFailAt = 0;
int gCreated = 0;
void FailNthFile(KELFeaOutputMoment iMoment, const char*) {
  if (iMoment != KELFeaOutputMoment::TemporaryCreated || ++gCreated != gFailAt)
    return;
  const struct rlimit limit = {1, RLIM_INFINITY};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

class CadImportOutputs : public CadTest {
 protected:
  void TearDown() override {
    KELFeaSetOutputHook(nullptr);
    const struct rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &none);
    ::signal(SIGXFSZ, SIG_DFL);
    CadTest::TearDown();
  }

  // KELFeaWriteCadModel with the Nth file of the run failing.
  HRESULT WriteFailing(int iNth, const KELFeaCadAssembly& iAssembly, const std::string& iGeometry,
                       std::string& oError) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit then fails with EFBIG
    gCreated = 0;
    gFailAt = iNth;
    KELFeaSetOutputHook(&FailNthFile);
    const HRESULT hr =
        KELFeaWriteCadModel(iAssembly, false, Path("model.json"), Path(iGeometry), &oError);
    KELFeaSetOutputHook(nullptr);
    const struct rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &none);
    return hr;
  }
};

TEST_F(CadImportOutputs, FileNamesFitTheFileSystemAndStayApart) {
  const std::string longA = std::string(300, 'x') + " A";
  const std::string longB = std::string(300, 'x') + " B";
  const KELFeaCadAssembly odd =
      Parts({"Bolt/1", "Bolt 1", "BOLT 1", "tab\there\x01", "CON", "nul", "Com1", "lpt9", "con 1",
             longA, longB, "Wheel", "wheel", "Wheel 2"});
  const std::vector<std::string> names = KELFeaCadGeometryFileNames(odd);
  ASSERT_EQ(names.size(), odd.parts.size());
  const std::vector<std::string> shortOnes(names.begin(), names.begin() + 9);
  EXPECT_EQ(shortOnes, (std::vector<std::string>{"bolt-1.obj", "bolt-1-2.obj", "bolt-1-3.obj",
                                                 "tab-here.obj", "con-part.obj", "nul-part.obj",
                                                 "com1-part.obj", "lpt9-part.obj", "con-1.obj"}));
  // A name too long for a file is cut and told apart by a hash of the whole name.
  for (const std::string& name : {names[9], names[10]}) {
    EXPECT_EQ(name.size(), kKELFeaCadGeometryStemBytes + 4) << name;
    EXPECT_EQ(name.compare(0, 191, std::string(191, 'x')), 0) << name;
  }
  EXPECT_NE(names[9], names[10]);
  // Names that differ in case only, and a name that a number made unique takes from a later one.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 11, names.end()),
            (std::vector<std::string>{"wheel.obj", "wheel-2.obj", "wheel-2-2.obj"}));
  // The same parts give the same names in every run.
  EXPECT_EQ(KELFeaCadGeometryFileNames(odd), names);

  // They are files a folder can hold, one each.
  std::string error;
  ASSERT_EQ(KELFeaWriteCadModel(odd, false, Path("model.json"), Path("geometry"), &error), S_OK)
      << error;
  std::set<std::string> written;
  for (const fs::directory_entry& e : fs::directory_iterator(Path("geometry"))) {
    written.insert(e.path().filename().string());
  }
  EXPECT_EQ(written, std::set<std::string>(names.begin(), names.end()));
  EXPECT_TRUE(KELFeaLoadModelFile(Path("model.json")) != nullptr);
  ExpectNoReports();
}

// A re-import that fails at any of its files, the model included, leaves the model and every
// geometry file from before byte for byte, and no file of its own.
TEST_F(CadImportOutputs, AFailedReimportLeavesTheEarlierFiles) {
  const KELFeaCadAssembly before = Parts({"Lower plate", "Upper plate", "Bolt"});
  const KELFeaCadAssembly after = Parts({"Lower plate", "Upper plate", "Bolt"}, 0.5);
  std::string error;
  ASSERT_EQ(KELFeaWriteCadModel(before, false, Path("model.json"), Path("geometry"), &error), S_OK)
      << error;
  const std::map<std::string, std::string> earlier = Contents(directory_);
  const struct {
    int nth;
    std::string file;
  } faults[] = {
      {1, "geometry/lower-plate.obj"}, {2, "geometry/upper-plate.obj"}, {4, "model.json"}};
  for (const auto& fault : faults) {
    error.clear();
    EXPECT_EQ(WriteFailing(fault.nth, after, "geometry", error), E_FAIL) << fault.file;
    EXPECT_EQ(error, "cannot write " + Path(fault.file) + ": File too large");
    EXPECT_EQ(Contents(directory_), earlier) << fault.file;
  }
  // Without a fault the run writes every file anew.
  ASSERT_EQ(WriteFailing(0, after, "geometry", error), S_OK) << error;
  EXPECT_EQ(ReadText(Path("geometry/bolt.obj")), KELFeaCadPartObj(after.parts[2]));
  EXPECT_EQ(Contents(directory_).size(), earlier.size());
  ExpectNoReports();
}

// A geometry folder that the failed run created goes again with it.
TEST_F(CadImportOutputs, AFailedRunRemovesTheFolderItCreated) {
  std::string error;
  EXPECT_EQ(WriteFailing(2, Parts({"A", "B"}), "new/geometry", error), E_FAIL);
  EXPECT_EQ(error, "cannot write " + Path("new/geometry/b.obj") + ": File too large");
  EXPECT_TRUE(Contents(directory_).empty());
  ExpectNoReports();
}

}  // namespace
