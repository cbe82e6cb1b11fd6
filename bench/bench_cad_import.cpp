// STEP import of a large bolted assembly, phase by phase, beside the geometry kernel's own read
// and mesh of the same file in the same run.
//
//   BM_KernelRead       the kernel's STEP reader with the assembly structure and names, as the
//                       import sets it up: parse and transfer into a document
//   BM_KernelMesh       the kernel's mesher on every distinct solid of that document, with the
//                       import's parameters; argument 1: in parallel, 0: on one thread
//   BM_KelfeaImport     KELFeaImportStep, the whole import; the counters read_s, mesh_s and
//                       convert_s are its own phases (convert: flattening, naming, placing and
//                       copying the triangles out), timed in the reader process
//   BM_KelfeaImportSmall  the whole import of a small file at the default deflection, one after
//                       another in this process: the shipped example (argument 0, run from the
//                       source tree or with KELFEA_SOURCE_DIR set) and 50 parts (argument 1)
//   BM_KelfeaImportLarge  a ball of 4 m with a bolt beside it: argument 0 at the default
//                       deflection (relative to each part's size), 1 at an absolute 0.1 mm, the
//                       default of old
//   BM_ReaderCost       what the reader process costs: the import of the example (argument 0),
//                       of 50 parts (1) or of the 360 parts (2), at the default deflection, its
//                       kernel work in the calling process (second argument 0) or in the reader
//                       process (1); third argument 0: one import after another in this process, 1:
//                       each in a fresh process that imports and writes the model file, as `kelfea
//                       import` does (this program started anew with --import-once)
//
// The linear deflection is kDeflection (1 micrometre) for all of them, so that the assembly comes
// to about a million triangles.
//
// The assembly: 18 stacks, each of two plates 100 x 100 x 10 mm with a 3 x 3 grid of holes and
// nine bolts with their nuts through them, 360 parts in all. Every stack's plates, bolt and nut
// are products of their own (sizes differ from stack to stack), the bolts and nuts of one stack
// nine instances each, as an assembly of standard parts would have them; so the kernel meshes 72
// distinct solids and the import places 360. The file is written once, before the first
// benchmark, into a scratch folder.
//
// After the benchmarks a summary gives the reader process's cost on each file (goal: at most 5 %),
// and the import's conversion against the kernel's own read and
// mesh (parallel): the goal is at most 20 %.
#include <benchmark/benchmark.h>

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <BRep_Builder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Vec.hxx>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "KELFeaCadImport.h"
#include "KELFeaCadKernel.h"
#include "KELFeaCadModel.h"
#include "KELFeaStepBuilder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kDeflection = 1.0e-6;  // metres
constexpr int kStacks = 18;

// Mean seconds per iteration of each benchmark, for the summary.
struct Mean {
  double seconds = 0.0;
  int64_t iterations = 0;
  void Add(double iSeconds) {
    seconds += iSeconds;
    ++iterations;
  }
  double Value() const { return iterations > 0 ? seconds / static_cast<double>(iterations) : 0.0; }
};
Mean gKernelRead, gKernelMesh, gKernelMeshSerial, gImportRead, gImportMesh, gImportConvert,
    gImportRelease, gImportTotal;

void Silence() {
  Message::DefaultMessenger()->ChangePrinters().Clear();
}

gp_Trsf At(double iX, double iY, double iZ) {
  gp_Trsf t;
  t.SetTranslation(gp_Vec(iX, iY, iZ));
  return t;
}

// The scratch folder of this run.
const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("kelfea-bench-cad-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// iStacks stacks of two plates with a iGrid x iGrid grid of holes, a bolt and a nut in each, as
// iName in the scratch folder.
std::string WriteStacks(int iStacks, int iGrid, const std::string& iName) {
  Silence();
  KELFeaStepBuilder b("MM");
  const TDF_Label root = b.Assembly("Bolted stacks");
  for (int s = 0; s < iStacks; ++s) {
    // Sizes differ a little from stack to stack, so that no two stacks share a product.
    const double shank = 12.0 + 0.05 * s;
    std::vector<KELFeaHole> holes;
    for (int i = 0; i < iGrid; ++i) {
      for (int j = 0; j < iGrid; ++j) {
        holes.push_back({20.0 + 60.0 * i / std::max(1, iGrid - 1),
                         20.0 + 60.0 * j / std::max(1, iGrid - 1), shank + 1.0});
      }
    }
    const TDF_Label stack = b.Assembly("Stack " + std::to_string(s + 1));
    for (int p = 0; p < 2; ++p) {
      const TDF_Label plate =
          b.Product(KELFeaPlate(100.0, 100.0, 10.0 + 0.01 * s, holes),
                    "Plate " + std::to_string(s + 1) + "." + std::to_string(p + 1));
      b.Place(stack, plate, At(0, 0, p * (10.0 + 0.01 * s)));
    }
    const TDF_Label bolt =
        b.Product(KELFeaBolt(shank, 34.0, shank * 1.5, 8.0), "Bolt " + std::to_string(s + 1));
    const TDF_Label nut =
        b.Product(KELFeaNut(shank, shank * 1.5, 10.0), "Nut " + std::to_string(s + 1));
    for (const KELFeaHole& h : holes) {
      b.Place(stack, bolt, At(h.x, h.y, 2.0 * (10.0 + 0.01 * s)));
      b.Place(stack, nut, At(h.x, h.y, 0.0));
    }
    b.Place(root, stack, At(150.0 * (s % 4), 150.0 * (s / 4), 0.0));
  }
  const std::string file = (ScratchDir() / iName).string();
  b.Write(file);
  return file;
}

const std::string& AssemblyFile() {
  static const std::string path = WriteStacks(kStacks, 3, "stacks.step");
  return path;
}

// 50 parts: five stacks of two plates with four bolts and nuts each.
const std::string& FiftyPartFile() {
  static const std::string path = WriteStacks(5, 2, "fifty.step");
  return path;
}

// The shipped example, from the source tree (KELFEA_SOURCE_DIR, else the current folder).
std::string ExampleFile() {
  const char* root = std::getenv("KELFEA_SOURCE_DIR");
  return (std::filesystem::path(root != nullptr ? root : ".") / "examples/bolted-joint.step")
      .string();
}

struct KernelDocument {
  Handle(XCAFApp_Application) application = XCAFApp_Application::GetApplication();
  Handle(TDocStd_Document) document;
  KernelDocument() {
    application->NewDocument("MDTV-XCAF", document);
    XCAFDoc_DocumentTool::SetLengthUnit(document, 0.001);
  }
  ~KernelDocument() { application->Close(document); }
  // Every distinct solid of the document.
  TopoDS_Compound Solids() const {
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
    TDF_LabelSequence labels;
    shapes->GetShapes(labels);
    TopTools_IndexedMapOfShape solids;
    for (TDF_LabelSequence::Iterator it(labels); it.More(); it.Next()) {
      if (XCAFDoc_ShapeTool::IsSimpleShape(it.Value())) {
        TopExp::MapShapes(XCAFDoc_ShapeTool::GetShape(it.Value()), TopAbs_SOLID, solids);
      }
    }
    TopoDS_Compound all;
    BRep_Builder builder;
    builder.MakeCompound(all);
    for (int i = 1; i <= solids.Extent(); ++i) {
      builder.Add(all, solids(i));
    }
    return all;
  }
};

void Read(KernelDocument& ioDocument) {
  STEPCAFControl_Reader reader;
  reader.SetNameMode(Standard_True);
  reader.SetColorMode(Standard_False);
  reader.SetLayerMode(Standard_False);
  reader.SetPropsMode(Standard_False);
  reader.SetGDTMode(Standard_False);
  reader.SetMatMode(Standard_False);
  reader.SetViewMode(Standard_False);
  reader.SetSHUOMode(Standard_False);
  reader.ReadFile(AssemblyFile().c_str());
  reader.Transfer(ioDocument.document);
}

void BM_KernelRead(benchmark::State& state) {
  const std::string& file = AssemblyFile();
  (void)file;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    KernelDocument document;
    Read(document);
    gKernelRead.Add(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_KernelRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KernelMesh(benchmark::State& state) {
  IMeshTools_Parameters parameters;
  parameters.Deflection = kDeflection / 0.001;
  parameters.Angle = kKELFeaCadDefaultAngle;
  parameters.InParallel = state.range(0) != 0 ? Standard_True : Standard_False;
  int64_t triangles = 0;
  for (auto _ : state) {
    // Every iteration meshes shapes fresh from the file, as the import does.
    state.PauseTiming();
    auto document = std::make_unique<KernelDocument>();
    Read(*document);
    const TopoDS_Compound solids = document->Solids();
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    BRepMesh_IncrementalMesh mesher(solids, parameters);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    (parameters.InParallel ? gKernelMesh : gKernelMeshSerial).Add(seconds);
    state.PauseTiming();
    triangles = 0;
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(solids, TopAbs_FACE, faces);
    for (int f = 1; f <= faces.Extent(); ++f) {
      TopLoc_Location location;
      const Handle(Poly_Triangulation)& t =
          BRep_Tool::Triangulation(TopoDS::Face(faces(f)), location);
      triangles += t.IsNull() ? 0 : t->NbTriangles();
    }
    document.reset();
    state.ResumeTiming();
  }
  state.counters["distinct_triangles"] = static_cast<double>(triangles);
  state.counters["threads"] =
      parameters.InParallel ? static_cast<double>(std::thread::hardware_concurrency()) : 1.0;
}
BENCHMARK(BM_KernelMesh)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KelfeaImport(benchmark::State& state) {
  KELFeaCadImportOptions options;
  options.linearDeflection = kDeflection;
  KELFeaCadAssembly assembly;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (FAILED(KELFeaImportStep(AssemblyFile(), options, assembly))) {
      state.SkipWithError("import failed");
      return;
    }
    gImportTotal.Add(std::chrono::duration<double>(Clock::now() - start).count());
    gImportRead.Add(assembly.seconds.read);
    gImportMesh.Add(assembly.seconds.mesh);
    gImportConvert.Add(assembly.seconds.convert);
    gImportRelease.Add(assembly.seconds.release);
  }
  int64_t triangles = 0;
  for (const KELFeaCadPart& part : assembly.parts) {
    for (const KELFeaImportedSurface& surface : part.surfaces) {
      triangles += surface.mesh.TriangleCount();
    }
  }
  state.counters["parts"] = static_cast<double>(assembly.parts.size());
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["read_s"] = gImportRead.Value();
  state.counters["mesh_s"] = gImportMesh.Value();
  state.counters["convert_s"] = gImportConvert.Value();
  state.counters["release_s"] = gImportRelease.Value();
}
BENCHMARK(BM_KelfeaImport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole import, at the default deflection, of a small file: what a user waits for at the
// terminal. Argument 0: the shipped example (6 parts); 1: 50 parts.
void BM_KelfeaImportSmall(benchmark::State& state) {
  const std::string path = state.range(0) == 0 ? ExampleFile() : FiftyPartFile();
  KELFeaCadAssembly assembly;
  for (auto _ : state) {
    if (FAILED(KELFeaImportStep(path, {}, assembly))) {
      state.SkipWithError(("import of " + path + " failed").c_str());
      return;
    }
  }
  state.counters["parts"] = static_cast<double>(assembly.parts.size());
}
BENCHMARK(BM_KelfeaImportSmall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A ball of 4 m across and a bolt: at an absolute 0.1 mm the ball alone makes 200,000 triangles;
// relative to its size it meshes at 1 mm, the bolt still at 0.1 mm.
const std::string& LargePartFile() {
  static const std::string path = [] {
    Silence();
    KELFeaStepBuilder b("MM");
    const TDF_Label root = b.Assembly("Site");
    b.Place(root, b.Product(BRepPrimAPI_MakeSphere(2000.0).Shape(), "Dome"));
    b.Place(root, b.Product(KELFeaBolt(12.0, 34.0, 18.0, 8.0), "Bolt"), At(3000.0, 0.0, 0.0));
    const std::string file = (ScratchDir() / "large.step").string();
    b.Write(file);
    return file;
  }();
  return path;
}

void BM_KelfeaImportLarge(benchmark::State& state) {
  KELFeaCadImportOptions options;
  if (state.range(0) == 1) {
    options.linearDeflection = kKELFeaCadDefaultDeflectionMetres;
  }
  KELFeaCadAssembly assembly;
  for (auto _ : state) {
    if (FAILED(KELFeaImportStep(LargePartFile(), options, assembly))) {
      state.SkipWithError("import of the large part failed");
      return;
    }
  }
  double triangles = 0.0;
  for (const KELFeaCadPart& part : assembly.parts) {
    for (const KELFeaImportedSurface& surface : part.surfaces) {
      triangles += surface.mesh.TriangleCount();
    }
  }
  state.counters["triangles"] = triangles;
}
BENCHMARK(BM_KelfeaImportLarge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One import and its model file: what `kelfea import FILE -o MODEL` does, with the kernel's work
// in the calling process or in the reader process.
int ImportOnce(bool iInReader, const std::string& iPath, const std::string& iModel) {
  KELFeaCadAssembly assembly;
  const HRESULT hr = iInReader ? KELFeaImportStep(iPath, {}, assembly)
                               : KELFeaCadImportInProcess(iPath, {}, assembly);
  if (FAILED(hr) || FAILED(KELFeaWriteCadModel(assembly, true, iModel, ""))) {
    return 2;
  }
  return 0;
}

// Mean seconds per import by file, place of the kernel's work and kind of process.
std::map<std::array<int64_t, 3>, Mean> gCost;

void BM_ReaderCost(benchmark::State& state) {
  const std::string path = state.range(0) == 0   ? ExampleFile()
                           : state.range(0) == 1 ? FiftyPartFile()
                                                 : AssemblyFile();
  const bool inReader = state.range(1) == 1;
  const bool fresh = state.range(2) == 1;
  const std::string model = (ScratchDir() / "cost.json").string();
  Mean& mean = gCost[{state.range(0), state.range(1), state.range(2)}];
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!fresh) {
      if (ImportOnce(inReader, path, model) != 0) {
        state.SkipWithError(("import of " + path + " failed").c_str());
        return;
      }
    } else {
      std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
      std::string once = "--import-once";
      std::string where = inReader ? "reader" : "in-process";
      std::string file = path;
      std::string out = model;
      char* args[] = {self.data(), once.data(), where.data(), file.data(), out.data(), nullptr};
      pid_t pid = 0;
      int status = 0;
      if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, args, environ) != 0 ||
          ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError(("import of " + path + " in a fresh process failed").c_str());
        return;
      }
    }
    mean.Add(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_ReaderCost)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void CostSummary() {
  const char* files[] = {"the example", "50 parts", "360 parts"};
  const char* processes[] = {"one after another", "a fresh process each"};
  for (int64_t file = 0; file < 3; ++file) {
    for (int64_t fresh = 0; fresh < 2; ++fresh) {
      const auto in = gCost.find({file, 0, fresh});
      const auto reader = gCost.find({file, 1, fresh});
      if (in == gCost.end() || reader == gCost.end() || in->second.iterations == 0 ||
          reader->second.iterations == 0) {
        continue;
      }
      const double a = in->second.Value();
      const double b = reader->second.Value();
      std::printf(
          "reader process, %s, %s: %.2f ms against %.2f ms, %+.1f %% (goal: at most 5 %%)\n",
          files[file], processes[fresh], 1e3 * b, 1e3 * a, 100.0 * (b - a) / a);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--import-once") {
    return ImportOnce(std::string(argv[2]) == "reader", argv[3], argv[4]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gKernelRead.iterations > 0 && gKernelMesh.iterations > 0 && gImportTotal.iterations > 0) {
    const double kernel = gKernelRead.Value() + gKernelMesh.Value();
    std::printf(
        "\nkernel read %.3f s + kernel mesh %.3f s = %.3f s\n"
        "import: read %.3f s, mesh %.3f s, convert %.3f s, whole %.3f s\n"
        "conversion against the kernel's read and mesh: %.1f %% (goal: at most 20 %%)\n"
        "whole import against the kernel's read and mesh: %.1f %%\n"
        "kernel mesh on %u hardware threads: %.1f times as fast as on one\n",
        gKernelRead.Value(), gKernelMesh.Value(), kernel, gImportRead.Value(), gImportMesh.Value(),
        gImportConvert.Value(), gImportTotal.Value(), 100.0 * gImportConvert.Value() / kernel,
        100.0 * gImportTotal.Value() / kernel, std::thread::hardware_concurrency(),
        gKernelMesh.Value() > 0.0 ? gKernelMeshSerial.Value() / gKernelMesh.Value() : 0.0);
  }
  CostSummary();
  std::filesystem::remove_all(ScratchDir());
  return 0;
}
