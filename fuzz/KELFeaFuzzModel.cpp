// Fuzz entry over the model file loader and writer. An input is the text of a model file. A text
// the loader refuses must be refused with a KELFeaModelFileError and leave no component behind;
// a text it accepts is saved, the saved text loaded again and saved again, and the two saved texts
// must be the same: saving gives the canonical text, and the canonical text gives itself back.
// The saved text also has to say what the input said, but for the layout, the ids the writer
// chooses, how numbers are written and meshes taken from geometry files, which go inline.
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
#include <map>
#include <memory>
#include <set>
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

// Walks an accepted input and its saved text side by side. Ids are paired up as they are met and
// references collected, to be checked against the pairing once every id is known.
class SameContent {
 public:
  using Json = nlohmann::json;

  void Check(const Json& iInput, const Json& iSaved) {
    Value(iInput, iSaved, "", "");
    std::map<std::string, std::string> forward;
    std::map<std::string, std::string> backward;
    for (const auto& [input, saved] : ids_) {
      Require(forward.emplace(input, saved).second && backward.emplace(saved, input).second,
              "the saved text pairs ids up differently:", input + " and " + saved);
    }
    for (const Ref& ref : refs_) {
      auto it = forward.find(ref.input);
      Require(it != forward.end() && it->second == ref.saved,
              "a saved reference names another object:",
              ref.where + ": " + ref.input + " saved as " + ref.saved);
    }
  }

 private:
  struct Ref {
    std::string input;
    std::string saved;
    std::string where;
  };

  void Differ(const std::string& iWhere) {
    Require(false, "the saved text says something else at", iWhere);
  }

  void Reference(const Json& iInput, const Json& iSaved, const std::string& iWhere) {
    if (iInput.is_null() || iSaved.is_null()) {
      if (!(iInput.is_null() && iSaved.is_null()))
        Differ(iWhere);
      return;
    }
    if (!iInput.is_string() || !iSaved.is_string())
      Differ(iWhere);
    refs_.push_back(Ref{iInput.get<std::string>(), iSaved.get<std::string>(), iWhere});
  }

  void Value(const Json& iInput, const Json& iSaved, const std::string& iKey,
             const std::string& iWhere) {
    static const std::set<std::string> kReferences = {
        "current", "currentSequence", "property", "stabilization", "feature", "scenario", "bolt"};
    static const std::set<std::string> kReferenceLists = {"master", "slave", "propertyAssignments"};
    if (kReferences.count(iKey) != 0) {
      Reference(iInput, iSaved, iWhere);
      return;
    }
    if (kReferenceLists.count(iKey) != 0) {
      if (!iInput.is_array() || !iSaved.is_array() || iInput.size() != iSaved.size())
        Differ(iWhere);
      for (size_t i = 0; i < iInput.size(); ++i)
        Reference(iInput[i], iSaved[i], iWhere + "/" + std::to_string(i));
      return;
    }
    if (iKey == "id" && iInput.is_string() && iSaved.is_string()) {
      ids_.emplace_back(iInput.get<std::string>(), iSaved.get<std::string>());
      return;
    }
    if (iInput.is_number() && iSaved.is_number()) {
      if (iInput.get<double>() != iSaved.get<double>())
        Differ(iWhere);
      return;
    }
    if (iInput.type() != iSaved.type())
      Differ(iWhere);
    if (iInput.is_array()) {
      if (iInput.size() != iSaved.size())
        Differ(iWhere);
      for (size_t i = 0; i < iInput.size(); ++i)
        Value(iInput[i], iSaved[i], "", iWhere + "/" + std::to_string(i));
    } else if (iInput.is_object()) {
      // A part with a geometry file is saved with its surfaces' meshes inline instead, and an
      // empty mesh is no mesh.
      const bool geometry = iInput.contains("geometry");
      size_t kept = 0;
      for (auto it = iInput.begin(); it != iInput.end(); ++it) {
        // An empty list of materials is no materials.
        if ((geometry && it.key() == "geometry") || (it.key() == "mesh" && Empty(it.value())) ||
            (it.key() == "materials" && iWhere.empty() && it.value().is_array() &&
             it.value().empty()))
          continue;
        ++kept;
        if (!iSaved.contains(it.key()))
          Differ(iWhere + "/" + it.key());
        if (geometry && it.key() == "surfaces")
          Surfaces(it.value(), iSaved["surfaces"], iWhere + "/surfaces");
        else
          Value(it.value(), iSaved[it.key()], it.key(), iWhere + "/" + it.key());
      }
      if (iSaved.size() != kept)
        Differ(iWhere);
    } else if (iInput != iSaved) {
      Differ(iWhere);
    }
  }

  void Surfaces(const Json& iInput, const Json& iSaved, const std::string& iWhere) {
    if (!iSaved.is_array() || iInput.size() != iSaved.size())
      Differ(iWhere);
    for (size_t i = 0; i < iInput.size(); ++i) {
      const std::string at = iWhere + "/" + std::to_string(i);
      if (!iSaved[i].is_object() || iSaved[i].size() != (iSaved[i].contains("mesh") ? 3u : 2u))
        Differ(at);
      Value(iInput[i]["id"], iSaved[i]["id"], "id", at + "/id");
      Value(iInput[i]["name"], iSaved[i]["name"], "name", at + "/name");
    }
  }

  static bool Empty(const Json& iMesh) {
    return iMesh.is_object() && iMesh.value("vertices", Json::array()).empty() &&
           iMesh.value("triangles", Json::array()).empty();
  }

  std::vector<std::pair<std::string, std::string>> ids_;
  std::vector<Ref> refs_;
};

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
  SameContent().Check(nlohmann::json::parse(iText), nlohmann::json::parse(saved));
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
