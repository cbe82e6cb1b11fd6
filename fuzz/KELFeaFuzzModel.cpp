// Fuzz entry over the model file loader and writer. An input is the text of a model file. A text
// the loader refuses must be refused with a KELFeaModelFileError and leave no component behind;
// a text it accepts is saved, the saved text loaded again and saved again, and the two saved texts
// must be the same: saving gives the canonical text, and the canonical text gives itself back.
//
// The loader reads a part's geometry file by the name the text gives, relative to the current
// directory. So that an input never makes it read whatever lies around, each input is loaded
// inside a directory of this target's own that holds nothing but the geometry files below, and
// an input that names a geometry file by a path (a name with a '/') is passed over.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "KELFeaModel.h"

namespace {

void Require(bool iHolds, const char* iWhat, const std::string& iDetail = "") {
  if (!iHolds) {
    std::fprintf(stderr, "broken promise: %s\n%s\n", iWhat, iDetail.c_str());
    std::abort();
  }
}

// Geometry files that inputs may name. The OBJ groups are the surfaces of the bundled example, so
// that its parts load when they name "plates.obj", and one more, so that a list of the file's
// surfaces is cut short; an STL solid without a name takes the file's stem, and two solids of one
// name are one surface.
const char kObj[] =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
    "f 1 2 3\n"
    "g Top face\nf 1 2 3\n"
    "g Bottom face\nf 1 3 2\n"
    "g Bolt hole\nf 1 2 4\n"
    "g Clamped end\nf 2 3 4\n"
    "g Head underside\nf 1 2 3 4\n"
    "g Shank\nf 1 3 4\n"
    "g Nut face\nf 1 4 2\n"
    "g Washer face\nf 2 4 3\n"
    "g Top face\nf 2 4 3\n";
const char kAsciiStl[] =
    "solid Top face\n"
    " facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n"
    "  endloop\n endfacet\n"
    "endsolid\n"
    "solid\n"
    " facet normal 0 0 1\n  outer loop\n   vertex 0 0 1\n   vertex 1 0 1\n   vertex 0 1 1\n"
    "  endloop\n endfacet\n"
    "endsolid\n"
    "solid Top face\n"
    " facet normal 0 0 1\n  outer loop\n   vertex 1 1 0\n   vertex 0 1 0\n   vertex 1 0 0\n"
    "  endloop\n endfacet\n"
    "endsolid\n";

// A binary STL of one triangle (80 header bytes, the count, normal, corners, attribute word).
std::string BinaryStl() {
  std::string bytes(80, ' ');
  const uint32_t count = 1;
  const float facet[12] = {0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0};
  bytes.append(reinterpret_cast<const char*>(&count), sizeof count);
  bytes.append(reinterpret_cast<const char*>(facet), sizeof facet);
  bytes.append(2, '\0');
  return bytes;
}

// The directory every input is loaded in; made once, removed when the process ends normally.
class Sandbox {
 public:
  Sandbox() {
    char name[] = "/tmp/kelfea-fuzz-model-XXXXXX";
    Require(mkdtemp(name) != nullptr, "cannot make the geometry directory");
    dir_ = name;
    Write("plates.obj", kObj);
    Write("faces.stl", kAsciiStl);
    Write("block.stl", BinaryStl());
  }
  ~Sandbox() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  void Write(const char* iName, const std::string& iBytes) {
    std::ofstream out(dir_ / iName, std::ios::binary);
    out << iBytes;
    Require(out.good(), "cannot write a geometry file");
  }
  std::filesystem::path dir_;
};

// Makes the sandbox the current directory while it lives, and the previous one again after, also
// when an exception leaves the scope.
class InSandbox {
 public:
  InSandbox() : home_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    static const Sandbox sandbox;
    Require(home_ >= 0 && chdir(sandbox.Dir().c_str()) == 0, "cannot enter the geometry directory");
  }
  ~InSandbox() {
    Require(fchdir(home_) == 0, "cannot leave the geometry directory");
    close(home_);
  }
  InSandbox(const InSandbox&) = delete;
  InSandbox& operator=(const InSandbox&) = delete;

 private:
  int home_;
};

// Whether some member "geometry" anywhere in the text is a string holding a '/': a path that
// could lead out of the sandbox. The loader reads geometry only from such members, so a text
// without one cannot make it open anything outside. Read as events, so that hostile nesting
// costs no tree.
class GeometryPaths : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool found = false;

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t& iText) override {
    found = found || (geometry_ && iText.find('/') != string_t::npos);
    return Value();
  }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override { return Value(); }
  bool key(string_t& iKey) override {
    geometry_ = iKey == "geometry";
    return true;
  }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return Value(); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool Value() {
    geometry_ = false;
    return !found;
  }
  bool geometry_ = false;
};

bool NamesGeometryPath(const std::string& iText) {
  GeometryPaths scan;
  nlohmann::json::sax_parse(iText, &scan, nlohmann::json::input_format_t::json, false);
  return scan.found;
}

std::unique_ptr<KELFeaModel> LoadAccepted(const std::string& iText, const char* iWhat) {
  try {
    std::unique_ptr<KELFeaModel> model = KELFeaParseModel(iText);
    Require(!!model, "an accepted text without a model");
    return model;
  } catch (const KELFeaModelFileError& e) {
    Require(false, iWhat, std::string(e.what()) + "\n" + iText);
  }
  return nullptr;
}

std::string Save(const KELFeaModel& iModel, const char* iWhat) {
  try {
    return KELFeaSerializeModel(iModel);
  } catch (const std::exception& e) {
    Require(false, iWhat, e.what());
  }
  return {};
}

void RoundTrip(const std::string& iText) {
  std::unique_ptr<KELFeaModel> model;
  {
    InSandbox inside;
    try {
      model = KELFeaParseModel(iText);
    } catch (const KELFeaModelFileError& e) {
      Require(std::strlen(e.what()) > 0, "a refusal without a reason");
      Require(e.line >= 0 && e.column >= 0 && (e.line == 0) == (e.column == 0),
              "a refusal with half a position", e.what());
      return;
    }
  }
  Require(!!model, "an accepted text without a model");
  // A loaded model starts with nothing recorded against it.
  Require(model->Journal().empty() && model->Faults().CallCounts().empty(),
          "loading left entries in the journal or the fault plan");
  const std::string saved = Save(*model, "a loaded model could not be saved");
  model.reset();
  std::unique_ptr<KELFeaModel> again = LoadAccepted(saved, "the saved text was refused");
  const std::string resaved = Save(*again, "a reloaded model could not be saved");
  Require(resaved == saved, "saving the reloaded model gave another text",
          "first:\n" + saved + "second:\n" + resaved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  const std::string text(reinterpret_cast<const char*>(iData), iSize);
  if (NamesGeometryPath(text))
    return 0;
  const int64_t live = ZUMLiveComponents();
  try {
    RoundTrip(text);
  } catch (const std::exception& e) {
    Require(false, "an error other than a model file error", e.what());
  }
  Require(ZUMLiveComponents() == live, "components left alive after the models were destroyed",
          std::to_string(ZUMLiveComponents() - live) + " more than before");
  return 0;
}

// A crash while an input is loaded happens inside the sandbox; the engine's artifacts are to land
// where the fuzzer was started, so a relative artifact place is made absolute here, before the
// engine reads its flags.
extern "C" int LLVMFuzzerInitialize(int* ioArgc, char*** ioArgv) {
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  const std::string cwd = std::filesystem::current_path().string() + "/";
  bool placed = false;
  for (int i = 0; i < *ioArgc; ++i) {
    std::string arg = (*ioArgv)[i];
    for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
      const size_t length = std::strlen(flag);
      if (arg.compare(0, length, flag) == 0) {
        placed = true;
        if (arg.size() == length || arg[length] != '/')
          arg.insert(length, cwd);
      }
    }
    args.push_back(arg);
  }
  if (!placed)
    args.push_back("-artifact_prefix=" + cwd);
  for (std::string& arg : args)
    pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *ioArgc = static_cast<int>(args.size());
  *ioArgv = pointers.data();
  return 0;
}
