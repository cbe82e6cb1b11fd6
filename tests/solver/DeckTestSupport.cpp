/*
 * Builds small box models for the deck tests, runs the solver on the decks written from them, and
 * parses what it prints back into numbers. The fixture's helpers fill the model and its side
 * tables (solids, materials, loads), which are keyed by object id. A test can then splice extra
 * print requests and node sets into the deck text before RunCcx executes it in a temporary folder.
 * The resulting CcxRun keeps the .dat text, and its query methods go through one block parser.
 * Parts must be added in the order the deck lists them, since node sets pair the two by index.
 */
#include "DeckTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

std::string CcxPath() {
  // A non-empty KELFEA_CCX decides alone: if it names nothing executable the result is empty, with
  // no fallback to PATH.
  const char* given = std::getenv("KELFEA_CCX");
  if (given != nullptr && *given != '\0')
    return access(given, X_OK) == 0 ? given : "";
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/ccx";
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

CcxRun RunCcx(const std::string& iDeck, const std::string& iJob) {
  CcxRun run;
  const std::string ccx = CcxPath();
  if (ccx.empty())
    return run;
  // The process id keeps test processes running at once apart, the job name keeps the runs of one
  // process apart.
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("kelfea-deck-" + std::to_string(getpid()) + "-" + iJob);
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The temporary stream is closed at the end of this statement, so the deck is complete on disk
  // before the solver starts.
  std::ofstream(dir / (iJob + ".inp"), std::ios::binary) << iDeck;
  // popen reads standard output only, hence 2>&1 to catch messages sent to standard error as well.
  const std::string command =
      "cd '" + dir.string() + "' && OMP_NUM_THREADS=1 '" + ccx + "' -i " + iJob + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return run;
  char buffer[4096];
  size_t n;
  // Reads to end of file before pclose, so the solver can't stall on a full pipe.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.ran = true;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (size_t at = 0; (at = run.output.find("*WARNING", at)) != std::string::npos; ++at)
    ++run.warnings;
  for (size_t at = 0; (at = run.output.find("*ERROR", at)) != std::string::npos; ++at)
    ++run.errors;
  // If the solver wrote no .dat file, the text stays empty and the queries below find no blocks.
  std::ifstream dat(dir / (iJob + ".dat"), std::ios::binary);
  std::stringstream text;
  text << dat.rdbuf();
  run.dat = text.str();
  if (std::getenv("KELFEA_KEEP_CCX") == nullptr)
    fs::remove_all(dir);
  return run;
}

namespace {
// Upper case, as the solver prints set names.
std::string Upper(std::string iText) {
  for (char& c : iText)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return iText;
}

// The lines of the iOccurrence-th block whose header holds iWhat and "for set iSet".
std::vector<std::string> Block(const std::string& iDat, const std::string& iWhat,
                               const std::string& iSet, int iOccurrence) {
  std::vector<std::vector<std::string>> blocks;
  std::stringstream in(iDat);
  std::string line;
  std::vector<std::string>* current = nullptr;
  // The trailing space stops a set from matching a longer name: "LEFT " does not match "LEFT2 ".
  const std::string set = "for set " + Upper(iSet) + " ";
  while (std::getline(in, line)) {
    // Any header ends the block before it, wanted or not, so the values of another set never run
    // into this one.
    if (line.find(" and time ") != std::string::npos) {
      current = nullptr;
      if (line.find(iWhat) != std::string::npos &&
          (iSet.empty() || line.find(set) != std::string::npos)) {
        // Growing the vector may move its elements, so the pointer is taken anew after each
        // insertion.
        blocks.emplace_back();
        current = &blocks.back();
      }
      continue;
    }
    if (current != nullptr && line.find_first_not_of(" \r") != std::string::npos)
      current->push_back(line);
  }
  if (blocks.empty())
    return {};
  // A negative occurrence picks the last block; one past the end gives no lines.
  const size_t k = iOccurrence < 0 ? blocks.size() - 1 : static_cast<size_t>(iOccurrence);
  return k < blocks.size() ? blocks[k] : std::vector<std::string>{};
}
}  // namespace

// Without a matching block the totals stay zero.
std::array<double, 3> CcxRun::Totals(const std::string& iSet, int iOccurrence) const {
  std::array<double, 3> total{};
  for (const std::string& line : Block(dat, "total force", iSet, iOccurrence)) {
    std::stringstream values(line);
    values >> total[0] >> total[1] >> total[2];
  }
  return total;
}

std::vector<std::vector<double>> CcxRun::Rows(const std::string& iWhat) const {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : Block(dat, iWhat, "", -1)) {
    std::stringstream in(line);
    rows.emplace_back();
    for (double v; in >> v;)
      rows.back().push_back(v);
  }
  return rows;
}

std::map<long, std::array<double, 3>> CcxRun::Values(const std::string& iWhat,
                                                     const std::string& iSet,
                                                     int iOccurrence) const {
  std::map<long, std::array<double, 3>> values;
  for (const std::string& line : Block(dat, iWhat, iSet, iOccurrence)) {
    std::stringstream in(line);
    long key = 0, point = 0;
    std::array<double, 3> v{};
    // Stresses are printed per element and integration point, the rest per node.
    if (iWhat == "stresses" && !(in >> key >> point))
      continue;
    // For stresses the key was already read above. Element 7, point 3 is stored under 703; a node
    // has point 0, so node 7 is stored under 700.
    if ((iWhat == "stresses" || in >> key) && in >> v[0] >> v[1] >> v[2])
      values[key * 100 + point] = v;
  }
  return values;
}

void KELFeaDeckTest::SetUp() {
  KELFeaModelTest::SetUp();
  cm_ = Build().Sequence("Analysis");
}

// Handles go first, then the builder, which was made on the old model, and only then is that model
// replaced.
void KELFeaDeckTest::Reset() {
  cm_ = NULL_var;
  parts_.clear();
  build_.reset();
  model_ = std::make_unique<KELFeaModel>();
  build_ = std::make_unique<KELFeaModelBuilder>(*model_);
  cm_ = Build().Sequence("Analysis");
}

void KELFeaDeckTest::TearDown() {
  cm_ = NULL_var;
  parts_.clear();
  KELFeaModelTest::TearDown();
}

void KELFeaDeckTest::Material(const std::string& iName, double iYoung, double iPoisson,
                              std::optional<double> iDensity) {
  Model().Analysis().materials.push_back({iName, iYoung, iPoisson, iDensity});
}

KELIFeaPart_var KELFeaDeckTest::Box(const std::string& iName, const KELFeaBoxMeshSpec& iSpec,
                                    const std::string& iMaterial) {
  KELIFeaPart_var part = Build().Part(iName);
  auto mesh = std::make_shared<KELFeaSolidMesh>(KELFeaStructuredBoxMesh(iSpec));
  // Iterates by reference because the surface's index comes from its address within the vector.
  for (const KELFeaSolidMesh::Surface& surface : mesh->surfaces) {
    KELIFeaSurface_var s = Build().Surface(part, surface.name);
    KELIFeaSurfaceMesh_var(s)->SetMesh(mesh->SurfaceTriangles(&surface - mesh->surfaces.data()));
  }
  const std::string id = KELFeaModel::IdOf(ZUMBaseUnknown_var(part));
  Model().Analysis().solids[id] = mesh;
  if (!iMaterial.empty()) {
    // A material already present under this name is kept, so a test can define "Steel" with a
    // density before calling Box.
    if (Model().Analysis().Material(iMaterial) == nullptr)
      Material(iMaterial, Model().LengthUnit().name == "mm" ? 210000.0 : 210e9, 0.3);
    Model().Analysis().partMaterial[id] = iMaterial;
  }
  parts_.push_back(part);
  return part;
}

KELIFeaSurface_var KELFeaDeckTest::SurfaceOf(const KELIFeaPart_var& iPart,
                                             const std::string& iName) {
  ZUMListValKELIFeaSurface_var surfaces;
  iPart->ListSurfaces(surfaces);
  // This list counts from 1.
  for (int i = 1; i <= surfaces.Size(); ++i) {
    if (surfaces[i]->GetName().str() == iName)
      return surfaces[i];
  }
  return NULL_var;
}

ZUMISpecObject_var KELFeaDeckTest::Load(const ZUMISimScenario_var& iScenario,
                                        const std::string& iName, const KELFeaLoadData& iData) {
  ZUMISpecObject_var feature = Build().Resource(iScenario, KELFeaLoadTypeOfKind(iData.kind), iName);
  Model().Analysis().loads[KELFeaModel::IdOf(ZUMBaseUnknown_var(feature))] = iData;
  return feature;
}

ZUMISimScenario_var KELFeaDeckTest::Step(const std::string& iName, bool iNonLinear,
                                         bool iPerturbation) {
  ZUMISimScenario_var scenario = Build().Scenario(
      cm_, iName, iPerturbation ? "KELFeaStaticPerturbationStep" : "KELFeaStaticStep");
  // iNonLinear has no effect on a perturbation step.
  if (!iPerturbation) {
    KELIFeaScenario_var fea(scenario);
    ZUMBaseUnknown_var step;
    fea->GetStep(step);
    KELIMpaStaticStep_var(step)->SetNonLinearFlag(iNonLinear ? 1 : 0);
  }
  return scenario;
}

KELFeaLoadData KELFeaDeckTest::On(KELFeaLoadData::Kind iKind,
                                  std::vector<KELIFeaSurface_var> iSurfaces) {
  KELFeaLoadData data;
  data.kind = iKind;
  data.surfaces = std::move(iSurfaces);
  return data;
}

// The marker is 10 characters long, so the search resumes right behind it. A deck of two steps
// gets the lines twice, and its results are then told apart by occurrence.
std::string KELFeaDeckTest::WithStepLines(const std::string& iDeck, const std::string& iLines) {
  std::string text;
  size_t from = 0;
  for (size_t at; (at = iDeck.find("*END STEP\n", from)) != std::string::npos; from = at + 10)
    text += iDeck.substr(from, at - from) + iLines + "*END STEP\n";
  return text + iDeck.substr(from);
}

// The deck must contain a "** step " comment; without one the second substr throws
// std::out_of_range.
std::string KELFeaDeckTest::WithModelLines(const std::string& iDeck, const std::string& iLines) {
  const size_t at = iDeck.find("** step ");
  return iDeck.substr(0, at) + iLines + iDeck.substr(at);
}

std::string KELFeaDeckTest::NodeSetAt(const KELFeaDeck& iDeck, size_t iPart, int iAxis,
                                      double iValue, const std::string& iName) const {
  const std::string id = KELFeaModel::IdOf(ZUMBaseUnknown_var(parts_[iPart]));
  const KELFeaSolidMesh& mesh = *model_->Analysis().solids.at(id);
  std::string lines = "*NSET, NSET=" + iName + "\n";
  for (int64_t n = 0; n < mesh.NodeCount(); ++n) {
    // The relative part of the tolerance scales with the coordinate (2e-7 at 200), and the
    // absolute part still lets nodes match at 0. Mesh nodes count from 0, so in a part whose
    // firstNode is 9, node 0 is written as 9.
    if (std::abs(mesh.nodes[static_cast<size_t>(n * 3 + iAxis)] - iValue) <=
        1e-9 * std::abs(iValue) + 1e-12)
      lines += std::to_string(iDeck.parts[iPart].firstNode + n) + "\n";
  }
  return lines;
}
